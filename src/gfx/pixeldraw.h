// One pixel and one-pixel lines into any bitmap or a caller's pixel buffer.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// maskmode 0: stores the colour into an RGB bitmap; otherwise `value` is a mask mode applied to the
// bit of a 1-bit mask (VISIBLE, VANILLACOPY, OR set it; INVISIBLE clears; XOR inverts; others keep).
void WritePixelToBitmap(bitmapinfo *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskmode);
// A one-pixel line at full strength, clipped to the bitmap.
void DrawLineInBitmap(bitmapinfo *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);

// The area of a caller's pixel buffer that a raw writer may touch.
struct rawcliprect {
    int32_t x, y, width, height;
};
// A one-pixel line in a caller's buffer of 2-, 3- or 4-byte pixels (row length in pixels): the colour
// 0xRRGGBB at full strength for level 255, else blended by level (2- and 4-byte pixels only). Only
// pixels inside the clip rectangle are written; without one, or with one outside the rows' width,
// nothing is drawn: the buffer's size is known only through it.
void DrawLineRaw(uint8_t *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                 uint32_t level, uint32_t pixelformat, int32_t rowlength, const rawcliprect *clip);
