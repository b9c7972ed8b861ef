// Drawing one rendered glyph into a target: anti-aliased coverage or one-bit rows, in a colour or
// into a plane (kPlaneColor), cut to the clip rectangle and to the target. Shared by every font
// engine; nothing is reported: a target that cannot be locked is left unchanged.
#pragma once

#include "gfx/bitmap.h"
#include "text/fonts/fontrecords.h"

#include <cstdint>

// A glyph image: rows of coverage bytes or of bits (most significant first, starting at bit bitx).
struct glyphimageinfo {
    const uint8_t *pixels;
    int32_t pitch; // bytes per row
    int32_t bitx;  // one-bit images: the first column's bit within each row
    int32_t width, rows;
    int32_t onebit;
};

// Draws the glyph with its top-left corner at (x, y). In a colour: coverage blends the colour,
// bits set it (an RGB target). kPlaneColor: coverage replaces the values of an 8-bit plane where it
// is non-zero; bits are ORed into a mask plane.
void DrawGlyphImage(bitmapinfo *target, const glyphimageinfo &glyph, int32_t x, int32_t y,
                    const fontcliprect *clip, uint32_t colour);

// Cuts the rectangle (x, y, width, height) at the clip rectangle and the target's size. Returns
// false when nothing is left; *sx, *sy receive the offset into the source.
bool ClipGlyphRect(const bitmapinfo *target, const fontcliprect *clip, int32_t *x, int32_t *y, int32_t *width,
                   int32_t *height, int32_t *sx, int32_t *sy);
