// The composite kernels: a source (or one colour) drawn through its 8-bit alpha plane by blending,
// by copying where alpha is non-zero, or over a destination that has an alpha plane of its own.
// Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstdint>

enum : uint32_t {
    COMPOSITE_BLEND = 0,     // source blended by its alpha plane
    COMPOSITE_COPY = 1,      // source (or colour) copied where alpha is non-zero
    COMPOSITE_OVERALPHA = 2, // source (or colour) over a destination with its own alpha plane
};

struct compositeinfo {
    const uint8_t *source; // NULL: every pixel takes `colour`
    int32_t sourcex, sourcey;
    int32_t planex, planey; // in the source alpha plane
    int32_t sourcerowlength;
    uint8_t *destination;
    int32_t destx, desty;
    int32_t destrowlength;
    int32_t width, height;
    const uint8_t *alpha;     // the source's alpha plane
    const uint8_t *destalpha; // mode 2: the destination's alpha at the destination position (read only)
    int32_t alphabytesperrow, destalphabytesperrow;
    uint32_t pixelformat; // shared by source and destination
    uint32_t colour;      // a pixel value of that format
};

typedef void (*compositekernel)(const compositeinfo *info);
// Indexed by the composite mode 0-2.
extern const compositekernel kCompositeKernels32[3];
extern const compositekernel kCompositeKernels16[3];

void CompositePixels32(const compositeinfo *info);
void CompositePixels32Mode1(const compositeinfo *info);
void CompositePixels32Mode2(const compositeinfo *info);
void CompositePixels16(const compositeinfo *info);
void CompositePixels16Mode1(const compositeinfo *info);
void CompositePixels16Mode2(const compositeinfo *info);
