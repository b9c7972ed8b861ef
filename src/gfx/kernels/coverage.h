// The coverage kernels: a colour (or source pixels) laid over RGB pixels through an 8-bit coverage
// plane, as hard copies, blends, or blends that also move the destination's alpha plane.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

enum : uint32_t {
    COVERAGE_COPY = 0,    // copy where coverage is non-zero (also any value outside 1-4)
    COVERAGE_BLEND = 1,   // blend by the coverage
    COVERAGE_ALPHA = 2,   // blend and update the destination's alpha plane by the level
    COVERAGE_ALPHA16 = 3, // as 2 with 16-bit coverage rows and always the colour
    COVERAGE_BLEND64 = 4, // as 1 with coverage on a scale of 0 to 64
};

struct coverageblendinfo {
    int32_t coveragex, coveragey; // also the position in the 16-bit rows and the source pixels
    uint8_t *destination;
    int32_t destx, desty;
    int32_t destrowlength;
    int32_t width, height;
    const uint8_t *coverage;
    uint8_t *destalpha; // modes 2 and 3, read and written
    int32_t coveragebytesperrow, destalphabytesperrow;
    uint32_t pixelformat;
    uint32_t colour; // a pixel value of that format
    uint32_t mode;
    uint32_t level;             // 0-255, scales the alpha written in modes 2 and 3
    const uint16_t *coverage16; // mode 3
    int32_t coverage16pitch;    // in 16-bit units
    const uint8_t *source;      // optional: colours from these pixels instead of `colour` (not mode 3)
    int32_t sourcerowlength;
};

void BlendColorThroughAlpha32(const coverageblendinfo *info);
void BlendColorThroughAlpha16(const coverageblendinfo *info);
