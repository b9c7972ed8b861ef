// The whole-set raster operations that background pictures need: copying a region of a bitmap set
// into new bitmaps, scaling a set to a new size, filling with a colour, a gradient or a tiled
// texture, and drawing a picture onto a fill through its alpha plane. Each locks its bitmaps,
// calls the pixel kernels and unlocks; a failed lock leaves the pixels as they were.
#pragma once

#include "core/applet/declarations.h"
#include "gfx/bitmap.h"

#include <cstdint>

// New bitmaps for the rectangle of every member of the set (the palette copied too). 0, ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_MEM; on failure *out holds nothing.
int CopyBitmapSetRegion(const bitmapset &source, int32_t x, int32_t y, int32_t width, int32_t height,
                        bitmapset *out);
// New bitmaps of every member scaled from sw x sh to dw x dh (bilinear RGB when smooth; planes
// nearest). The palette is not copied. Same errors as above.
int ScaleBitmapSetTo(const bitmapset &source, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth,
                     bitmapset *out);
// Colour 0xRRGGBB as an opaque pixel.
void FillRGBRectColor(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color);
void DrawGradientOver(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height,
                      const ksgradientinfo *gradient);
// Tiles the texture (RGB, or pens when both chunky bitmaps are given) over the rectangle; offset x, y
// is the texture position of the rectangle's corner.
void TileTextureOver(bitmapinfo *rgb, bitmapinfo *chunky, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapinfo *texturergb, bitmapinfo *texturechunky, const uint32_t *palette, int32_t ox,
                     int32_t oy, int32_t tilewidth, int32_t tileheight);
// The source blended over the destination by the source's alpha plane (both at 0, 0).
void CompositeThroughAlpha(bitmapinfo *source, bitmapinfo *dest, bitmapinfo *alpha, int32_t width,
                           int32_t height);
