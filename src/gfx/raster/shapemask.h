// Shape masks: 8-bit coverage planes the size of a shape's bounding box, into which the drawing
// library rasterises filled and outlined shapes and thick lines before it composes them into the
// drawing target with the plotter (gfx/raster/plotter.h). The scan conversion is OpenCV's, reached
// through a module loaded on the first shape drawn (gfx/raster/shapemaskmodule.h).
//
// A caller creates a mask, draws into it once with RasterizeShape or RasterizeShapeSimple, plots it
// with PlotPlanePixels and frees it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The mask: width x height bytes in rows of `stride` bytes (the width rounded up to a multiple of 4),
// 0 outside a shape, 255 inside, a coverage in between on anti-aliased edges.
struct shapemaskinfo {
    uint8_t *pixels;
    int32_t width, height;
    int32_t stride;
    size_t capacity; // bytes of pixels held, at least stride * height
};

// Creates a mask of all zero bytes. *mask is NULL when a side is below 1 or memory runs out, and the
// two other outputs are then left alone; otherwise *firstrow (when given) receives the first row and
// *stride (when given) the row stride, 0 for a mask of one row.
void CreateShapeMask(int32_t width, int32_t height, shapemaskinfo **mask, uint8_t **firstrow,
                     int32_t *stride);
// Frees a mask; NULL does nothing.
void FreeShapeMask(shapemaskinfo *mask);

// Draws a polygon of count vertices, given as x, y pairs of 16.16 values (pixel positions times
// 65536; truncated toward zero). thickness 0 fills it; -1 and 1..255 draw its closed outline of that
// width (-1 and 1 the thin outline); any other thickness and a count below 1 draw nothing.
// antialias non-zero blends the edges. Returns 0 (also when nothing was drawn, or when the rasteriser
// gave up part way, which leaves what it drew), ERR_WRONGUSAGE when a value is not a number within
// the 32-bit range (nothing is drawn), ERR_MEM, or ERR_OPENLIB when the module cannot be loaded.
int RasterizeShape(shapemaskinfo *mask, const double *vertices, int32_t count, int32_t antialias,
                   int32_t thickness);
// Draws one segment between whole-pixel ends with the thickness (0 and 1 a thin line, 2..255 a band
// with round caps; anything else draws nothing). Returns 0 or ERR_OPENLIB.
int RasterizeShapeSimple(shapemaskinfo *mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t antialias, int32_t thickness);

// The 16.16 value RasterizeShape makes of one vertex value: truncated toward zero; false for NaN,
// infinities and values outside the signed 32-bit range.
bool ShapeVertexToFixed(double value, int32_t *out);

// The folder the module is loaded from (UTF-8, without the file name); NULL or "" means the folder
// of the executable. For programs that do not sit beside the module, such as the tests.
void SetShapeMaskModuleFolder(const char *folder);
