// The built-in vector engine over FreeType's outline rasteriser and stroker: the eight engine
// operations on path items, and the analytic shape rasteriser of rounded boxes, circles, ellipses and
// arcs (pie slices), filled or stroked, under a 2x2 transform. Main thread only.
#pragma once

#include "draw/vector/vectorengine.h"

#include <cstddef>
#include <cstdint>

void GetPathExtentsInbuilt(vectorextentsinfo *request);
int DrawPathInbuilt(vectordrawinfo *request);
void TranslatePathInbuilt(vectortranslateinfo *request);
void GetCurrentPointInbuilt(const uint8_t *items, vectorstyleinfo *style, double *x, double *y);
void *CreateVectorFontInbuilt(void *face);
void FreeVectorFontInbuilt(void *font);
void *OpenFontInbuilt(const void *data, size_t size);
void CloseFontInbuilt(void *face);
// Releases the outlines the engine keeps of the paths it measured and drew last (before FreeType
// goes).
void ClearVectorEngineCache(void);

// The request of RasterizeShapeOutline.
struct shapeoutlineinfo {
    uint8_t *pixels; // coverage plane; NULL: only measure
    int32_t bytesperrow;
    int32_t type; // KS_TYPE_BOX, _CIRCLE, _ELLIPSE or _ARC
    int32_t rx, ry;
    int32_t startangle, endangle; // degrees; may be swapped by the call
    int32_t width, height;
    uint32_t clockwise;              // may be inverted by the call
    int32_t planewidth, planeheight; // out when measuring
    int32_t grow;                    // edge size: box + 2 grow, radii + grow
    const double *matrix;            // m00, m01, m10, m11
    const int32_t *corners;          // box corner levels
    uint32_t fill;
    int32_t linewidth;
};

// Renders or measures the shape. 0; ERR_WRONGUSAGE when a value cannot be drawn (not finite,
// beyond the fixed-point range); ERR_MEM when the measured plane exceeds the bitmap limits. A zero
// radius draws and measures nothing and succeeds; a FreeType failure leaves the plane untouched.
int RasterizeShapeOutline(shapeoutlineinfo *request);
