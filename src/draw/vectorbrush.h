// Vector brushes made from paths: each entry keeps its own copy of a path's items and style, its
// place in the brush and a transparency, and the brush renders all of them anew for every
// transform instead of resampling its rasters. The entry list is the handle of the brush's callback
// picture, so it lives exactly as long as the picture: copies of the brush share it and the last
// one to let the picture go frees it. Main thread only.
#pragma once

#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

struct brusharrayinfo;
struct pathstyleinfo;
struct vectordriverinfo;

struct vectorbrushpathinfo {
    vectorbrushpathinfo *next;
    vmstateinfo *L;         // the machine that made it
    int32_t x, y;           // as given: may be position constants such as CENTER
    int32_t placex, placey; // resolved against the whole brush
    int32_t width, height;  // of the last rendering
    int32_t naturalwidth, naturalheight;
    int32_t totalwidth, totalheight; // of the whole brush, in the first entry only
    uint32_t colour;                 // 0xAARRGGBB: the top byte is a transparency level, 0 opaque
    uint8_t *items;                  // private copy of the path's items, end marker included
    size_t length;
    bitmapinfo *rgb, *alpha;        // the last rendering, freed after every composition
    double originx, originy;        // where the last rendering's first pixel lies, in transformed space
    double pathx, pathy;            // the path's own top-left corner, untransformed
    pathstyleinfo *style;           // private copy
    const vectordriverinfo *engine; // the engine current when the brush was made; NULL built-in
};

// Reads the path table at argument idx (items from index 0 up to the first Nil, each a table with
// "id", "x", "y" and "color"; or a single path identifier), renders the entries once and fills
// parts with the natural-size rasters, the callback picture and kind 1. 0, or ERR_TABEXPECTED3,
// ERR_EMPTYTABLE, ERR_MISSINGFIELD ("id"), the path look-up's error, ERR_MEM or a rendering error;
// on failure nothing is left in parts.
int MakeVectorBrushParts(vmstateinfo *L, int idx, brusharrayinfo *parts);

// Frees every entry with its rendering, item copy and style.
void FreeVectorBrushCache(vectorbrushpathinfo *first);

// Renders the entries at the 2 x 2 matrix {m00, m01, m10, m11}. *width and *height 0: the first
// rendering, which fixes the places and the natural and total sizes; otherwise the output size.
// 0 and a new RGB bitmap with its alpha plane, or ERR_BITMAP, ERR_ALLOCALPHA, ERR_MEM or the path
// renderer's error.
int RenderVectorBrush(vectorbrushpathinfo *first, const double matrix[4], bitmapinfo **rgb,
                      bitmapinfo **alpha, int32_t *width, int32_t *height);
