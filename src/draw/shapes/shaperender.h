// Shape rendering: the common renderer behind boxes, circles, ellipses, arcs, polygons and thick
// lines. A request becomes outlines (shapeoutline.h), coverage planes (the shape-mask rasteriser
// for the line-based family, the analytic outline rasteriser for anti-aliased curves), and a bitmap
// set in which shadow, edge and fill are composed; with layers off the set is drawn into the
// current drawing target, with layers on it becomes a shape layer that the layer engine can render
// again at any transform. Main thread only.
#pragma once

#include "draw/shapes/shapeoutline.h"
#include "draw/shapes/shaperequest.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>
#include <vector>

// The legacy switch "linebasedshapes" (0: anti-aliased curves of newer applets use the analytic
// rasteriser). The draw library installs the reader; without one the switch reads 0.
void SetLineBasedShapesLink(int (*reader)(void));
// Whether the analytic family may draw anti-aliased curves: the switch is 0 and the applet is of
// version 6.0 or later.
bool UseAnalyticCurves(void);

// The common renderer (flags: SHAPERENDER_). 0 or an error code; nothing is drawn on failure.
int RenderShape(vmstateinfo *L, shapedrawinfo *shape, uint32_t flags);

// Entry points. corners is clamped to 0..100 in place. In PEN mode on a palette target the style's
// ANTIALIAS bit is cleared (for the commands that is the global draw state).
int DrawBoxShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t x, int32_t y,
                 int32_t width, int32_t height, uint32_t color, int32_t corners[4], int32_t palettemode,
                 drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags);
int DrawEllipseShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t type,
                     int32_t x, int32_t y, int32_t rx, int32_t ry, uint32_t color, int32_t palettemode,
                     drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags);
int DrawArcShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t x, int32_t y,
                 int32_t rx, int32_t ry, int32_t startangle, int32_t endangle, uint32_t color,
                 int32_t clockwise, int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs,
                 uint32_t flags);
int DrawPolygonShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t type,
                     int32_t x, int32_t y, int32_t width, int32_t height, const int32_t linedata[4],
                     const int32_t linedata2[2], double *points, int32_t count, uint32_t color,
                     int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags);

// Reads a script table of alternating x, y numbers at argument index into a new buffer of
// kOutlineVertices vertices (ksos_FreeMem). count 0 reads until the first nil (a table with more
// than 999 vertices: ERR_INTERNAL); otherwise exactly count vertices. A value that is not a number:
// ERR_NUMTABLEARG naming "polygon". The polygon is closed and moved so that its minimum is 0; the
// outputs are the vertex count (closing vertex included), the buffer, the size over the rounded
// coordinates and the minimum. Every output may be NULL but the buffer.
int ReadPolygonTable(vmstateinfo *L, int argindex, int32_t count, int32_t *outcount, double **outpoints,
                     int32_t *outwidth, int32_t *outheight, double *outminx, double *outminy);

// The bitmap set a request renders to, before it is drawn or handed to a layer. 0 or an error
// code; *set is empty when the shape is kept for the layer engine. The caller frees the set. record
// (may be NULL) receives the shape's description as a layer keeps it.
int RenderShapeBitmaps(vmstateinfo *L, shapedrawinfo *shape, uint32_t flags, bitmapset *set,
                       shapelayerstateinfo *record);

struct shapemaskinfo;
// A bitmap set of the mask's size: the colour drawn through the mask's coverage at the opacity
// (0..255); alphaonly: just the alpha plane (the mask is scaled in place), for a blit that draws
// the colour through it. 0, ERR_BITMAP, ERR_ALLOCALPHA or ERR_LOCKBMAP.
int MakeColourSet(const shapemaskinfo *mask, uint32_t colour, uint32_t opacity, bitmapset *set,
                  bool alphaonly);

// Whether drawn shapes become layers: the display composes layers and draws into its picture.
bool ShapesBecomeLayers(void);

// Whether the current drawing target has a palette (the target picture's palette or the display's
// pen plane).
bool CurrentTargetHasPalette(void);

struct directplaneinfo;
// Composes the planes in order over an empty canvas, as the shapes are composed, into a new RGB
// bitmap with alpha plane of width x height (the path renderer). 0, ERR_BITMAP, ERR_ALLOCALPHA or
// ERR_LOCKBMAP.
int ComposePlanesToSet(const directplaneinfo *planes, int32_t count, int32_t width, int32_t height,
                       bitmapset *set);
// The colours of the style's gradient or texture fill, width x height (0xRRGGBB per pixel).
// 0, ERR_BITMAP, ERR_LOCKBMAP or a texture fill's error.
int FillStyleColours(vmstateinfo *L, const drawstyleinfo *style, const drawtransforminfo *transform,
                     int32_t width, int32_t height, std::vector<uint32_t> *out);
