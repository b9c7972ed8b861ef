// The transform kernels: a region of pixels, with its mask and plane, inverse-mapped through a 2x2
// matrix (nearest or bilinear), turned by a quarter moving whole pixels, or mirrored in place.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

// The record of TransformPixels and RotatePixelsRightAngle. Source pointers already point at the
// region: pixels and plane at (x, y), the mask at row y (its columns are offset by x).
struct transformpixelsinfo {
    const uint8_t *source;
    uint8_t *destination;
    const uint8_t *sourcemask;
    uint8_t *destmask;
    const uint8_t *sourceplane;
    uint8_t *destplane;
    int32_t x, y;
    int32_t width, height; // of the source region
    int32_t sourcerowlength;
    int32_t destwidth, destheight;
    int32_t destrowlength;
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourceplanebytesperrow, destplanebytesperrow;
    const double *transform; // a, b, c, d, tx, ty
    int32_t smooth;
    int32_t pixelformat;
    int32_t bytesperpixel;
    int32_t rotation; // 0 general, 1 and 2 the quarter turns
};

// The inverse-mapping kernel (rotation 0).
void TransformPixels(const transformpixelsinfo *info);
// The quarter turns: rotation 1 takes destination (c, r) from source (w - 1 - r, c), rotation 2 from
// (r, h - 1 - c). The destination mask must be cleared: only set bits are written.
void RotatePixelsRightAngle(const transformpixelsinfo *info);

struct flippixelsinfo {
    uint8_t *pixels; // or NULL
    int32_t width, height;
    int32_t rowlength; // pixels
    uint8_t *mask;     // or NULL
    int32_t maskbytesperrow;
    uint8_t *plane; // or NULL
    int32_t planebytesperrow;
    int32_t mode; // 0 top to bottom, else left to right
    int32_t bytesperpixel;
    uint8_t *scratch; // one mask row, for a left-to-right mirror with a mask
};

// Mirrors the pixels, mask and plane in place; a centre row or column stays.
void FlipPixels(const flippixelsinfo *info);
