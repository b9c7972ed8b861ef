// Path rendering: a path's items measured and rasterised by a vector engine into fill and border
// coverage planes, composed like the shape renderer's planes (shadow, edge, fill with colours,
// gradients or textures) and then drawn into the drawing target, handed to the layer engine as a
// vector-path layer, or returned as a bitmap set. Also the shapes of the draw library forced through
// the path renderer and the rendering of a list of paths at one transform. Main thread only.
#pragma once

#include "draw/vector/pathrecords.h"
#include "draw/vector/pathrequest.h"
#include "draw/vector/vectorengine.h"
#include "gfx/bitmap.h"
#include "gfx/drawrecords.h"
#include "vm/vm.h"

#include <cstdint>

struct ksLayer;

// Renders the path at (x, y) (position constants allowed). transform and attrs may be NULL (the
// defaults, or the options table at optionsindex when a script state is given). With output the
// rendering goes there; with layers on it becomes a vector-path layer; otherwise it is drawn into the
// current drawing target. 0 or an error code (ERR_EMPTYPATH, ERR_DRAWPATH, ERR_VFONT, ERR_MEM,
// ERR_BITMAP, ERR_ALLOCALPHA, ...); nothing is drawn on failure.
int RenderPath(vmstateinfo *L, ksLayer *layer, void *layerstate, int32_t x, int32_t y,
               pathrenderinfo *request, int32_t palettemode, drawtransforminfo *transform,
               drawattrinfo *attrs, uint32_t flags, pathrenderoutput *output, int optionsindex);

// One path of a list rendered together (vector brushes).
struct pathlistentry {
    const uint8_t *items; // the path's item buffer
    int32_t capacity;
    const pathstyleinfo *style;     // its style with the draw style it is drawn with
    uint32_t color;                 // 0xAARRGGBB; top byte 255 makes the path invisible
    const vectordriverinfo *engine; // NULL: the built-in engine
    int32_t x, y;                   // where the path's origin lies in the list's coordinates
};

// Renders every path of the list, each with its colour and style, through the 2x2 matrix
// (m00, m01, m10, m11: a point maps to (m00 x + m10 y, m01 x + m11 y); NULL the identity) about the
// list's origin, the later paths over the earlier ones, into one new RGB bitmap with alpha plane
// that covers them all. *outx, *outy: where the bitmap's top-left lies in transformed list
// coordinates. The caller frees the set. 0 or RenderPath's error (nothing is left allocated).
int RenderPathList(const pathlistentry *paths, int32_t count, const double *matrix, bitmapset *out,
                   int32_t *outx, int32_t *outy, int32_t *outwidth, int32_t *outheight);

// The draw library's shapes drawn as a temporary path (while ForcePathUse is on): type KS_TYPE_BOX,
// _CIRCLE, _ELLIPSE, _POLYGON or _ARC; a = width, radius or vertex count, b = height or the second
// radius; corners (4 levels) for boxes, vertices (x, y pairs relative to (x, y)) for polygons.
int DrawShapeAsPath(vmstateinfo *L, int32_t type, int32_t x, int32_t y, uint32_t color, int optionsindex,
                    int32_t a, int32_t b, int32_t startangle, int32_t endangle, int32_t clockwise,
                    const int32_t *corners, const double *vertices);

// Whether the draw library's shapes go through DrawShapeAsPath.
bool IsPathUseForced(void);
void SetPathUseForced(bool on);

// The engine a layer or brush names: "default" (any case) or "" is the built-in one; otherwise a
// loaded plugin with the vector capability whose file name is the name (".ksp" added when missing,
// compared without case). NULL when there is none.
const vectordriverinfo *FindVectorEngine(const char *name);
bool IsInbuiltVectorEngine(const vectordriverinfo *engine);

// Vector-engine font handles kept in the fonts of the font cache: the handle of the engine for the
// font whose FreeType face the text library opened (made on first use). 0, ERR_VFONT or ERR_MEM.
struct fontinfo;
int GetVectorFontHandle(fontinfo *font, const vectordriverinfo *engine, uint64_t *handle);
// The cached font that holds the handle for any engine, or NULL.
fontinfo *FindFontByVectorHandle(uint64_t handle);
// Releases every engine's handle in every cached font.
void FreeVectorFontHandles(void);
