// The scaler kernel: a rectangle's RGB pixels, 1-bit mask and 8-bit plane resampled to another size,
// by nearest neighbour or bilinear.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

// Positions are 16.16 fixed point, so source sizes stay below 32768 pixels each way.
struct scalepixelsinfo {
    const uint8_t *source; // first pixel of the source rectangle, or NULL when only a mask or plane is scaled
    uint8_t *destination;
    const uint8_t *sourcemask; // the mask row of the rectangle's first line, or NULL
    uint8_t *destmask;
    const uint8_t *sourceplane; // first byte of the rectangle in the alpha or pen plane, or NULL
    uint8_t *destplane;
    int32_t x; // the rectangle's left column, added to every source mask column
    int32_t y; // its top row (the pointers already point at it)
    int32_t sourcewidth, sourceheight;
    int32_t destwidth, destheight;
    int32_t sourcerowlength, destrowlength; // pixels
    int32_t sourcemaskbytesperrow, destmaskbytesperrow;
    int32_t sourceplanebytesperrow, destplanebytesperrow;
    int32_t smooth; // bilinear when source pixels are given (never for pen planes)
    int32_t pixelformat;
    int32_t bytesperpixel;
    int32_t *columntable; // destination width + 1 entries, written in smooth mode
    int32_t *rowtable;    // destination height + 1 entries, written in smooth mode
};

// Nearest mode: column step trunc(ratio * 65536) added per column, rows from a single-precision
// accumulator. Smooth mode: bilinear through 16.16 tables that map corners onto corners.
void ScalePixels(const scalepixelsinfo *info);
void ScaleMaskPixels(const scalepixelsinfo *info, float columnratio, float rowratio);
void ScalePlanePixels(const scalepixelsinfo *info, float columnratio, float rowratio);
