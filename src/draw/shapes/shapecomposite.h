// Composing a drawn object into the planes of its destination: a polygon or line is scan-converted
// into a shape mask and every covered pixel is plotted with the colour (or a fill bitmap's pixel),
// the mask bit and the alpha or pen value 255 - transparency. Reached by the shape, path and line
// renderers and through the plugin interface's polygon entry. Main thread only.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct shapecompositeinfo {
    int32_t x, y, width, height; // where the object lies in the destination planes
    bitmapinfo *rgb;             // destination RGB plane, may be NULL
    const double *vertices;      // x, y pairs in pixels relative to (x, y)
    int32_t count;
    uint32_t colour;       // 0xRRGGBB
    uint32_t transparency; // 0 opaque .. 255; pen planes: 255 - pen
    int32_t filled;
    bitmapinfo *mask;  // destination mask, may be NULL
    bitmapinfo *plane; // destination alpha or pen plane, may be NULL
    int32_t maskmode;  // how the mask bits are set (MASKVANILLACOPY for a colour fill)
    // Clip rectangle in destination coordinates (clipon) and its optional 1-bit mask.
    int32_t clipon, clipx, clipy, clipwidth, clipheight;
    const uint8_t *clipmask;
    int32_t clipmaskrowbytes;
    bitmapinfo *fillrgb;     // colours of a gradient or texture fill, object-sized, may be NULL
    const int32_t *lineends; // 4 values: a line from (0, 1) to (2, 3) instead of the polygon
    int32_t linemode;
    int32_t antialias;
    int32_t linewidth;
};

// Plots the object; a failed lock or allocation leaves the planes untouched. Nothing is reported.
void CompositeShapeToTarget(const shapecompositeinfo *info);
