// Whole-bitmap pixel effects over the kernels: tint, grey, invert and the mask of a colour key. Each
// driver locks the bitmap, works on 2- and 4-byte pixels (other sizes stay unchanged) and releases it.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Level 255 paints the rectangle in the colour; other levels move each channel p toward the colour's
// c by floor((c - p) * level / 256). 0 or ERR_LOCKBMAP.
int TintBitmap(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               uint32_t level);
// g = trunc(0.299 R + 0.587 G + 0.114 B); monochrome makes g 0 below 129, else 255. 0 or ERR_LOCKBMAP.
int ConvertBitmapToGray(bitmapinfo *rgb, int32_t width, int32_t height, int monochrome);
// Inverts the colour of every pixel of the area. 0 or ERR_LOCKBMAP.
int InvertBitmap(bitmapinfo *rgb, int32_t width, int32_t height);
// A new mask, clear where the pixel's colour (alpha ignored) equals the key; NULL on failure.
bitmapinfo *CreateMaskFromColorKey(bitmapinfo *rgb, int32_t width, int32_t height, uint32_t colour);
