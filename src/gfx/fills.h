// The drivers that put colour into an RGB bitmap other than by copying: solid fills, texture tiling,
// gradient fills, compositing a bitmap (or a colour) through a mask or alpha plane, blending a colour
// through an 8-bit coverage plane, and scaling an alpha plane by a transparency level. Rectangles are
// clipped to every bitmap before a kernel runs; nothing is reported, a failed lock skips the drawing.
#pragma once

#include "gfx/bitmap.h"
#include "gfx/kernels/gradient.h"

#include <cstdint>

// Solid fill with the colour 0xAARRGGBB, or the adapter's RectFill when it owns the destination.
void FillRGBRect(bitmapinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);

// Tiles the rectangle (x, y, width, height) with a tile of tilewidth x tileheight taken from the
// texture, starting inside the tile at (offsetx, offsety) (brought into the tile first: -1 is the
// last column). The destination is RGB (texture RGB, or chunky expanded through the palette) or, when
// destchunky is given, pens (the texture is then chunky too). raw != 0: dest is a 32-bit pixel array
// whose rows are exactly width long (x = y = 0), the texture a 32-bit array of texturerowlength pixels
// per row, or when that is NULL the texture chunky through the palette.
void TileTextureRect(void *dest, bitmapinfo *destchunky, int32_t x, int32_t y, int32_t width, int32_t height,
                     void *texture, bitmapinfo *texturechunky, const uint32_t *palette, int32_t offsetx,
                     int32_t offsety, int32_t tilewidth, int32_t tileheight, int32_t raw,
                     int32_t texturerowlength);

void DrawGradientRect(bitmapinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height,
                      const ksgradientinfo *gradient);

// The source blended into the destination through its alpha plane or mask (plane addressed at the
// source position); the adapter's BltBitMap when it owns the bitmaps and asks for composites.
void CompositeBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, bitmapinfo *plane);
// The software composite by mode (COMPOSITE_BLEND, COMPOSITE_COPY, COMPOSITE_OVERALPHA): without a
// source the colour 0xAARRGGBB is drawn; destalpha is the destination's own alpha plane (mode 2).
void CompositeBitmapRectSoft(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, bitmapinfo *plane,
                             bitmapinfo *destalpha, uint32_t compositemode, uint32_t colour);
// The same kernel call on buffers the caller holds; 2- and 4-byte pixels only. The caller clips.
void CompositeRawPixels(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, int32_t sourcerowlength, int32_t destrowlength,
                        const uint8_t *plane, int32_t planebytesperrow, const uint8_t *destalpha,
                        int32_t destalphabytesperrow, uint32_t pixelformat, uint32_t bytesperpixel,
                        uint32_t compositemode, uint32_t colour);

// Every byte of the source's rows (padding included) becomes byte * level / 255 in the destination;
// both planes share the source's row size and may be the same plane.
void ScaleAlphaPlane(bitmapinfo *source, bitmapinfo *dest, int32_t height, uint32_t level);

// The colour 0xAARRGGBB (or the texture's pixels) through the coverage plane by coverage mode
// (COVERAGE_..., gfx/kernels/coverage.h): level is the alpha level of modes 2 and 3, coverage16 and
// its pitch the 16-bit rows of mode 3, secondplane the destination alpha plane they update. Raw
// coverage bytes, when given, replace the coverage plane. Into a chunky destination the pen (the colour's low byte)
// is written wherever the raw coverage is non-zero.
void DrawColorThroughAlpha(bitmapinfo *coverage, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, uint32_t colour, uint32_t mode,
                           bitmapinfo *secondplane, uint32_t level, const uint16_t *coverage16,
                           int32_t coverage16pitch, bitmapinfo *texture, const uint8_t *rawcoverage,
                           int32_t rawbytesperrow);
