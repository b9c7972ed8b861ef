// The records of the standard drawing options (transform, shadow, border, filters and the other
// attributes of a drawn object). The drawing code fills them from a script's options table; the
// layer engine keeps them with every layer, which is why they sit below both.
#pragma once

#include "gfx/geometry.h"

#include <cstdint>

inline bool IsIdentityMatrix(const matrix2dinfo &m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1; }
inline bool IsPureScaleMatrix(const matrix2dinfo &m) { return m.b == 0 && m.c == 0 && m.a >= 0 && m.d >= 0; }

// The geometric options of one drawing call. The matrix is the one field the drawing code reads;
// scale, size and rotation stay so that a layer can rebuild the matrix for another object size.
struct drawtransforminfo {
    matrix2dinfo matrix;
    double scalex, scaley;
    int32_t width, height; // wanted output size, 0 = none
    double rotate;         // degrees, reduced by a floating remainder of 360 (the sign stays)
    double transform[4];   // the raw values of "transform"
    int32_t explicitmatrix;
    int32_t smoothscale;
    int32_t rotatedandscaled;
    double anchorx, anchory; // 0 (left, top) .. 1 (right, bottom)
};

struct drawshadowinfo {
    int32_t enabled;
    uint32_t color; // 0xTTRRGGBB: top byte 0 opaque, 255 invisible
    int32_t pen;
    int32_t size;
    int32_t direction;
    double radius;
    double sigma;
};

struct drawborderinfo {
    int32_t enabled;
    uint32_t color;
    int32_t size;
    int32_t pen;
};

// One entry of the filter list, indexed by filter number. The layer engine's filter reader fills the
// entries; the drawing options themselves only write the tint entry.
struct filterinfo {
    uint8_t enabled;
    uint32_t color; // the tint filter's colour
    int32_t level;  // the tint filter's level
    // Every other filter: its run order (higher first) and its integer/level and real arguments.
    uint8_t priority;
    int32_t ints[4];
    float reals[4];
};
constexpr int kFilterCount = 21;
constexpr int kFilterTint = 16;

// The non-geometric options of one drawing call.
struct drawattrinfo {
    char name[256]; // layer name
    int32_t hidden;
    int32_t insertpos;    // 0 = on top
    int32_t transparency; // 0 opaque .. 255 invisible
    int32_t globaltransparency;
    drawshadowinfo shadow;
    drawborderinfo border;
    filterinfo filters[kFilterCount];
    int32_t attributesactive; // the object must be composed through the attribute stage
};
