// How a drawn object's colours reach its intermediate bitmap and the drawing target: drawn in pens (a
// chunky bitmap, a palette and a colour key) or in colours, how the EDGE and SHADOW form styles and
// thick outlines become layer attributes, texture fills, shadow geometry, and the small tests that
// decide whether a shape needs the intermediate bitmap at all. Main thread only.
#pragma once

#include "draw/shapes/shaperequest.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

// What the shape code needs to know of the drawing target's palette: the palette (256 entries
// 0xRRGGBB, NULL when the target draws in colours), its depth, and whether it is the display's own
// palette plane.
struct shapetargetinfo {
    const uint32_t *palette;
    uint32_t depth; // 1..8 when palette is given
    uint32_t paletteplane;
};

// The request of PrepareShapePens.
struct shapepeninfo {
    // in
    int32_t width, height;
    int32_t palettemode;
    uint32_t fillcolor, shadowcolor, bordercolor; // 0xRRGGBB
    int32_t drawpen, shadowpen, borderpen;
    const uint32_t *values; // text: the pens (pen mode) or colours it uses; NULL for shapes and paths
    int32_t valuecount;
    uint32_t antialias, shadowon, borderon;
    int32_t fillstyle;
    const ksidinfo *texture; // FILLTEXTURE: the brush
    const drawattrinfo *attrs;
    uint32_t renderflags;
    // in/out: 0 opaque .. 255 invisible; in pens 255 minus the pen
    uint32_t filltransparency, shadowtransparency, bordertransparency;
    // out
    bitmapinfo *chunky;
    uint32_t *palette; // 256 entries, ksos_AllocMem
    uint32_t colourkey;
    uint32_t pensused;
};

// Decides between pens and colours and, for pens, makes the chunky bitmap (filled with the colour
// key) and the palette. 0 (pens used or not), ERR_PENRANGE, ERR_MEM, ERR_ALLOCCHUNKY or a FindBrush
// error; on failure nothing is left allocated.
int PrepareShapePens(vmstateinfo *L, const shapetargetinfo *target, shapepeninfo *pens);
// Frees what PrepareShapePens made.
void FreeShapePens(shapepeninfo *pens);

// With layers on: EDGE and SHADOW become the layer's border and shadow, an unfilled outline of
// width w >= 2 a one-pixel outline with a layer border of w / 2, and a translucent colour the
// layer's transparency. 0 or ERR_PENRANGE.
int MoveFormStyleToAttrs(drawstyleinfo *style, drawattrinfo *attrs, int32_t palettemode,
                         const shapetargetinfo *target, uint32_t *colour);

// Tiles the style's texture over the rectangle of the RGB and/or chunky bitmap; a pure scale in the
// transform scales the texture first (smooth when asked), a scaled size below 1 draws nothing. 0 or
// a FindBrush or ScaleBitmapSet error.
int PrepareTextureFill(vmstateinfo *L, bitmapinfo *rgb, bitmapinfo *chunky, int32_t x, int32_t y,
                       int32_t width, int32_t height, const drawstyleinfo *style,
                       const drawtransforminfo *transform, int smooth);

// Integer vertices (x, y pairs) mapped about c = (trunc(width * anchorx), trunc(height * anchory)):
// each becomes trunc(m00 dx + m10 dy) + cx, trunc(m01 dx + m11 dy) + cy with (dx, dy) = p - c; the
// bounds are returned (width = max + 1 - min); with shift the minimum is subtracted. A product
// beyond the 32-bit range is clamped to it.
void TransformPolygonPoints(const matrix2dinfo *matrix, int32_t width, int32_t height, int32_t *vertices,
                            int32_t count, int shift, int32_t *minx, int32_t *miny, int32_t *outwidth,
                            int32_t *outheight, double anchorx, double anchory);
// The f64 vertices (x, y pairs) mapped by the matrix about (anchorx * width, anchory * height); the
// bounds are returned; the extent adds 65536 (fixedpoint) or 1 to max - min; with shift the minimum
// is subtracted from every vertex.
void TransformPathPoints(const matrix2dinfo *matrix, double *vertices, int32_t count, int shift,
                         int fixedpoint, double *minx, double *miny, double *outwidth, double *outheight,
                         double width, double height, double anchorx, double anchory);

void GetShadowOffsets(int32_t size, int32_t direction, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom);
void AddShadowExtent(int32_t direction, int32_t size, int32_t *width, int32_t *height);
bool IsPaletteDrawTarget(const shapetargetinfo *target, int32_t palettemode);
bool CanDrawDirectly(uint32_t shadowon, uint32_t borderon, int32_t fillstyle, const drawattrinfo *attrs,
                     uint32_t renderflags);
bool HasDrawEffects(const drawattrinfo *attrs);
void ClampCornerLevels(int32_t levels[4]);
