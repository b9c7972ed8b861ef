// Generic object display: the one routine through which raster objects (brushes, brush parts,
// background-picture parts, anim frames, video frames, caller bitmaps) reach the current drawing
// target with the standard drawing options, and the transform of an object's rasters.
#pragma once

#include "core/objects.h"
#include "draw/drawoptions.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

struct pictureinfo;

// The rasters of one object as its library hands them over. The bitmaps stay the object's unless
// `temporary` is set, in which case the drawing call frees them.
struct drawsourceinfo {
    bitmapset bitmaps;
    int32_t depth;             // palette depth, 0 for RGB objects
    uint32_t transparentpen;   // 0xFFFFFFFF: none
    uint32_t transparentcolor; // of an RGB object, 0xFFFFFFFF: none
    int32_t width, height;
    uint32_t temporary;
    uint32_t hardware;    // an adapter brush
    uint32_t vector;      // drawn by its picture rather than from rasters
    uint32_t transformed; // a vector object that was itself transformed
    pictureinfo *picture; // a vector object's picture, which renders it at any transform
    const void *object;   // the looked-up record (to end a selection from it)
};

// DrawObjectTransformed flags.
enum : uint32_t {
    DRAWOBJ_PREPARE = 1,           // no drawing and no anchor: lookups, layer creation, raster outputs
    DRAWOBJ_NODIRECT = 4,          // with layers on, never draw directly after inserting the layer
    DRAWOBJ_REPLACE = 8,           // include free-pending objects; rebuild the matrix; replace a layer
    DRAWOBJ_RERENDER = 16,         // the layer engine re-renders a transformed layer
    DRAWOBJ_INCLUDEPENDING = 2048, // include free-pending objects (videos)
};

// A library's look-up for the kind: fills *out (zeroed by the caller) or returns its error code.
// frame counts from 0 (anims); flags are the drawing call's.
typedef int (*drawsourcefunc)(vmstateinfo *L, ksidinfo id, int32_t frame, uint32_t flags,
                              drawsourceinfo *out);
// Registers (or with NULL removes) the look-up of an object kind; a kind has at most one.
void RegisterDrawSource(int32_t type, drawsourcefunc lookup);
drawsourcefunc FindDrawSource(int32_t type);

// One drawing call. Positions may be position constants.
struct drawobjectinfo {
    int32_t type;
    ksidinfo id;
    bitmapinfo *rgb; // videos and kinds without a look-up: the caller's bitmap
    int32_t frame;   // anims, from 0
    int32_t srcx, srcy;
    int32_t x, y;
    int32_t width, height;              // parts, videos and other kinds
    int32_t withlayers;                 // background-picture parts: as composed with its layers
    int optionsindex;                   // argument index of the options table, 0 = none
    const drawtransforminfo *transform; // pre-parsed options, or NULL
    const drawattrinfo *attrs;
    // Raster outputs: when outrgb is given nothing is drawn.
    bitmapinfo **outrgb, **outchunky;
    uint32_t **outpalette;
    int32_t *outdepth;
    int32_t *ownrgb, *ownchunky;
    uint32_t flags;
};

// 0 or an error code. The looked-up object is never changed.
int DrawObjectTransformed(vmstateinfo *L, const drawobjectinfo *request);

// Draws a finished bitmap set (RGB with its mask or alpha plane, pens with their palette, or only an
// alpha plane through which the colour 0xRRGGBB is drawn) at (x, y) into the current drawing target
// through its clip region, as every object is drawn, and shows the rectangle when the target is the
// display. The set stays the caller's. 0 or ERR_FINDDISPLAY.
int DrawBitmapSetToTarget(vmstateinfo *L, const bitmapset *set, uint32_t colour, int32_t x, int32_t y,
                          int32_t width, int32_t height);

struct displayarrayinfo;
struct clipregionarrayinfo;
// The RGB picture a draw with layers off writes into (NULL when there is none) and the clip region
// that limits it (*clip NULL when none). Drawers that write the picture's pixels themselves call
// FinishTargetDraw with the rectangle afterwards, as DrawBitmapSetToTarget does.
bitmapinfo *DrawTargetPicture(displayarrayinfo *d, const clipregionarrayinfo **clip);
// The pen plane a draw with layers off writes into when the target draws in pens (a selected palette
// brush without colours, a palette display's picture), with its palette, depth and clip region; NULL
// for targets with colours.
bitmapinfo *DrawTargetPens(displayarrayinfo *d, const uint32_t **palette, int32_t *depth,
                           const clipregionarrayinfo **clip);
void FinishTargetDraw(displayarrayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height);

// A brush at (x, y) with the options table at argument index (0 = none).
int DrawBrushSimple(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int optionsindex);

// The rasters of a width x height rectangle at (srcx, srcy) of `source` drawn through the record's
// matrix: new bitmaps in *out (the caller frees them), the new top-left corner (the anchor point
// (x + width * anchorx, y + height * anchory) stays fixed) and the new size. 0 or an error code.
int TransformImageData(const bitmapset *source, uint32_t transparentpen, int32_t srcx, int32_t srcy,
                       int32_t x, int32_t y, int32_t width, int32_t height,
                       const drawtransforminfo *transform, int smooth, bitmapset *out, int32_t *outx,
                       int32_t *outy, int32_t *outwidth, int32_t *outheight);
