// Lines of the draw library: thin and thick lines with optional arrowheads, anti-aliased or not,
// under the drawing transform, clipped to the target before they reach the raster kernels (whose
// coordinates are limited to 16 bits of whole pixels). A thick line with arrowheads becomes one
// filled arrow polygon that the shape renderer draws. Main thread only.
#pragma once

#include "draw/shapes/shaperequest.h"
#include "vm/vm.h"

#include <cstdint>

enum : int32_t {
    ARROWHEAD_NONE = 0,
    ARROWHEAD_SINGLE = 1, // at (x2, y2)
    ARROWHEAD_DOUBLE = 2, // at both ends
};

// Clips the segment from (a1, b1) to (a2, b2) to lo <= a <= hi, moving the ends along the segment
// (the other coordinate interpolated and truncated). Returns 1 when some part lies inside, 0 when
// both ends lie on the same outside side. Clipping in x and then in y (coordinates swapped) clips
// to a rectangle.
int ClipLineToRange(int32_t *a1, int32_t *b1, int32_t *a2, int32_t *b2, int32_t lo, int32_t hi);

// The outline of a thick arrow (a shaft 2 w wide, heads 6 w wide at their base): vertices as x, y
// pairs into out (room for 12 vertices), closed. Returns the vertex count.
int32_t BuildArrowPolygon(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t thickness,
                          int32_t arrowhead, double *out);

// Draws a line: 0, ERR_WRONGUSAGE (arrowhead above 2) or the renderer's error. thickness below 1
// draws one pixel, above 64 draws 64. (x, y) is the top-left of the line's box as the command
// passes it; the ends may be position constants.
int RenderLine(vmstateinfo *L, ksLayer *layer, void *layerstate, const drawstyleinfo *style, int32_t x,
               int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t thickness,
               int32_t arrowhead, int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs,
               uint32_t flags);
