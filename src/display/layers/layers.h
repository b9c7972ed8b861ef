// The layer engine: creating, deleting and finding layers, the images they show and their
// re-rendering, placement and visibility with merged refreshes, and composition of a BGPic's layers.
// Everything runs on the main thread.
#pragma once

#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layer.h"
#include "display/refresh/rects.h"
#include "display/refresh/refresh.h"

#include <cstdint>

// CreateLayerItem flags.
enum : uint32_t {
    LAYERF_HIDDEN = 0x1,
    LAYERF_DRAWNSTATE = 0x2, // build the display-scaled drawn state when the display scales layers
    LAYERF_QUIET = 0x4,      // the caller refreshes
    LAYERF_REPLACE = 0x8,    // replace the layer at the insert position
    LAYERF_KEEPPOSITIONS = 0x100,
    LAYERF_KEEPFILTERS = 0x200,
};

// What a new layer shows. The bitmaps and the block are taken over by CreateLayerItem in every case.
struct newlayerinfo {
    int32_t type;
    const ksidinfo *source; // NULL: the layer shows only its own bitmaps
    int32_t x, y;           // position as set (the anchor point)
    int32_t imagex, imagey; // where the untransformed image starts
    int32_t width, height;  // source size
    const drawtransforminfo *transform;
    const drawattrinfo *attrs;
    const char *name; // NULL: the attribute record's name
    bitmapset bitmaps;
    layerstateinfo *block; // NULL: a new empty one
    int32_t insertpos;     // -1 top, 1 bottom, n at position n
    uint32_t flags;        // LAYERF_
    uint32_t depth;
    int32_t key;
};

// ---- Records and lists ----

// Whether an object drawn on display d becomes a layer: layers are on and the drawing target is the
// display or a background picture (a selected brush or frame takes the draw into its own pixels).
bool DrawingMakesLayers(const displayarrayinfo *d);
// 0, ERR_MEM, ERR_NAMETOOLONG, ERR_NAMEUSED or a render error; *out may be NULL.
int CreateLayerItem(vmstateinfo *L, const newlayerinfo *request, ksLayer **out);
// A layer of a raster object (a brush, a brush's part, a background picture's part, a video frame):
// the part at sx, sy of width x height inside the object `id` shows at x, y (the anchor point, as
// set), with the transform and attributes (both may be NULL: the defaults). bitmaps, when it holds
// any, are the layer's own image (taken over in every case); without them the layer shows the
// object through its type's renderer. depth and key describe a pen image (key -1: no transparent
// pen). Nothing is refreshed with LAYERF_QUIET. Errors as CreateLayerItem's.
int CreateBitmapLayer(vmstateinfo *L, int32_t type, ksidinfo id, int32_t sx, int32_t sy, int32_t x, int32_t y,
                      int32_t width, int32_t height, const drawtransforminfo *transform,
                      const drawattrinfo *attrs, bitmapset *bitmaps, uint32_t depth, int32_t key,
                      int32_t insertpos, uint32_t flags, ksLayer **out);
// With noerase the area is not refreshed. list: where the area goes (NULL: redrawn at once).
void DeleteLayer(vmstateinfo *L, ksLayer *layer, int noerase, ksrect *bounds, rectctrlinfo *list,
                 int stopvideo);
// The video player's stop, which DeleteLayer calls for a VIDEO layer when asked to stop its video
// (NULL: none). The layers library sets it with its video links.
void SetDeletedVideoStop(void (*stop)(vmstateinfo *L, ksLayer *layer));
void FreeLayerResources(vmstateinfo *L, ksLayer *layer);
void FreeLayerState(vmstateinfo *L, int32_t type, layerstateinfo *block);
void FreeLayerStateImages(layerstateinfo *block);
// A zeroed block with the tail of `from` copied (NULL: empty). NULL on failure.
layerstateinfo *CopyLayerState(const layerstateinfo *from);

ksLayer *GetLayerByIndex(bgpicarrayinfo *bgpic, int32_t position);
int32_t CountLayers(const bgpicarrayinfo *bgpic);
// 1-based position of the first layer of that name (case-insensitive), 0 for none.
int32_t FindLayerIndexByName(const bgpicarrayinfo *bgpic, const char *name);
// Position in the current BGPic (bottom = 1), -1 when the layer is not there.
int32_t GetLayerIndex(const ksLayer *layer);
// Argument idx: a name or a 1-based position. 0, ERR_FINDLAYER, ERR_LAYERRANGE or ERR_STRORNUM.
int ResolveLayerArg(vmstateinfo *L, int idx, bgpicarrayinfo *bgpic, ksLayer **out);
// The level-th (1 = topmost) layer of type made from id goes; none: 0 and nothing happens.
int FindUndoLayer(vmstateinfo *L, int32_t type, ksidinfo id, int32_t level, int noerase, ksrect *bounds);
void FreeAllLayers(vmstateinfo *L, bgpicarrayinfo *bgpic, int purge, int dropbuttons);
int EnableDisplayLayers(displayarrayinfo *display);
// The purge bit of what a layer of that type shows (0: none).
uint32_t LayerPurgeBit(int32_t type);

// ---- Images and rendering states ----

// What an image of a layer consists of.
struct layerimageinfo {
    bitmapset bitmaps;
    pictureinfo *picture;
    uint32_t depth;
    int32_t key;
    int32_t width, height;
    uint32_t filtered; // the block's filtered set: it starts at the image's origin (no part offset)
};

// The previous image rectangle of a re-render (width -1: none) and whether it refreshes.
struct layerrenderrectinfo {
    int32_t x, y, width, height;
    uint32_t norefresh;
};

// Render flags.
enum : uint32_t {
    LRENDER_TEXTOBJECT = 0x8,
    LRENDER_INTOLAYER = 0x10,
    LRENDER_DRAWN = 0x40,
    LRENDER_PIXELFILTERS = 0x400,
};

// A type's renderer: draws the layer's source with the transform in layer-render mode and delivers
// the result through UpdateLayerImage. The image look-up gives the untransformed image of an object
// (the object found even when its free is pending).
struct layerrendererinfo {
    int (*render)(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                  const drawtransforminfo *transform, uint32_t flags);
    int (*image)(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, int32_t frame,
                 layerimageinfo *out);
};
// The renderer of raster layers: the untransformed image through the transform (the render of a
// raster type's entry; an entry without a render uses it too).
int RenderRasterLayer(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                      const drawtransforminfo *transform, uint32_t flags);
// Renders the layer's image by its type's renderer (raster types through RenderRasterLayer) into
// the block, which the caller has made the layer's drawn block; the pixel-filter flag is added when
// the layer has a pixel filter on. ERR_WRONGUSAGE for a type without a renderer, else the render's.
int RenderLayerImage(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                     const drawtransforminfo *transform, uint32_t flags);
// NULL removes the type's renderer.
void SetLayerRenderer(int32_t type, const layerrendererinfo *renderer);
const layerrendererinfo *GetLayerRenderer(int32_t type);

// GetLayerImage flags.
enum : uint32_t {
    LAYERIMG_FILTERS = 0x1,
    LAYERIMG_TRANSFORM = 0x2,
};
int GetLayerImage(vmstateinfo *L, ksLayer *layer, const layerstateinfo *block, int32_t frame, uint32_t flags,
                  layerimageinfo *out);
void BuildTransformMatrix(drawtransforminfo *transform, int32_t sourcewidth, int32_t sourceheight);

// RenderLayerState modes.
enum : uint32_t {
    LSTATE_DRAWN = 0x1,
    LSTATE_NOREFRESH = 0x2,
    LSTATE_NOPREVIOUS = 0x4,
    LSTATE_PIXELFILTERS = 0x8,
};
int RenderLayerState(vmstateinfo *L, ksLayer *layer, uint32_t mode);
int RerenderLayer(vmstateinfo *L, ksLayer *layer);
int RerenderAllLayers(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic);
// A renderer's result into the layer's drawn block (the block takes the bitmaps).
void UpdateLayerImage(vmstateinfo *L, ksLayer *layer, layerrenderrectinfo *rect, int32_t x, int32_t y,
                      int32_t width, int32_t height, const bitmapset *bitmaps, uint32_t depth, int32_t key,
                      uint32_t flags);
// After a layer's source or palette changed: an untransformed, unscaled layer drops its cached
// effect images (the shadow too when the content changed) and is redrawn; others render anew.
int UpdateLayerScaling(vmstateinfo *L, ksLayer *layer, int contentchanged);
// A video layer shows a new frame (taken over in every case): the layer is made anew at its place
// with its positions, filters and attributes, and *layer becomes the new record.
int RecreateLayerInPlace(vmstateinfo *L, displayarrayinfo *display, ksLayer **layer, bitmapinfo *frame);
// The display's layer-scale factors changed: every distinct drawn block goes.
void DropDrawnStates(vmstateinfo *L, bgpicarrayinfo *bgpic);
// Whether the display scales layers into a separate drawn state.
bool DisplayScalesLayers(const displayarrayinfo *display, const bgpicarrayinfo *bgpic);

// What the layer engine asks of the brush library when a layer becomes a drawing target.
struct layerbrushlinks {
    // A new free-pending brush with an automatic handle made of the bitmaps, which it takes in every
    // case. 0 or an error code.
    int (*makebrush)(vmstateinfo *L, bitmapset *bitmaps, int32_t width, int32_t height, ksidinfo *out);
    // The layer's brush made its own: a copy for this layer unless it is free pending and no other
    // layer shows it; the brush used is marked free pending and loses its vector picture. Its
    // image in *out. 0 or an error code.
    int (*ownbrush)(vmstateinfo *L, ksLayer *layer, layerimageinfo *out);
};
void SetLayerBrushLinks(const layerbrushlinks *links); // NULL removes them
// The bitmaps to draw into when a layer is selected as drawing target or its palette changes: text,
// shape, line and path layers first become brush layers of a new brush. 0, ERR_RENDERADLAYER,
// ERR_VIDEOLAYER, ERR_WRONGUSAGE (a type without a source to draw into), ERR_BITMAP or the render's
// error.
int RebuildLayerFromSource(vmstateinfo *L, ksLayer *layer, int32_t frame, layerimageinfo *out);

// ---- Placement, visibility and refresh ----

// PlaceLayer flags.
enum : uint32_t {
    PLACEF_NOREFRESH = 0x1,
    PLACEF_XOFFSET = 0x2,
    PLACEF_YOFFSET = 0x4,
    PLACEF_DRAWNONLY = 0x8,
};

// An area goes to the list, else by the drawing target's kind to the display's refresh list (a
// selected BGPic; the list does not grow, and a full one becomes the whole picture) or at once to
// the window (the display).
void QueueLayerArea(vmstateinfo *L, const ksrect &area, rectctrlinfo *list);
// Image, border and shadow rectangles of a block united.
ksrect GetLayerBounds(const ksLayer *layer, const layerstateinfo *block);
void PlaceLayer(vmstateinfo *L, ksLayer *layer, ksrect *accumulator, int32_t x, int32_t y, uint32_t flags,
                rectctrlinfo *list);
void RedrawLayer(vmstateinfo *L, ksLayer *layer, int fast);
bool IsLayerUncovered(const bgpicarrayinfo *bgpic, const ksLayer *layer);
void AddLayerToRectList(rectctrlinfo *list, const ksLayer *layer, const layerstateinfo *block);
// The current drawing target allows layer commands: 0, or ERR_SELECTALPHACHANNEL, ERR_SELECTMASK,
// ERR_SELECTBRUSH, ERR_SELECTANIM, ERR_NOLAYERS.
int CheckLayerTarget();
// ShowLayer / HideLayer / MoveLayer on a resolved layer.
int ShowHideLayer(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int hide);
// The module's rectangle list of the current command.
rectctrlinfo *LayerRectList();
// Merges the module list and refreshes it (unless a BGPic is the drawing target or a transition
// runs on a layer of the current BGPic).
void FlushLayerRects(vmstateinfo *L);

// Composition: draws the visible layers of the BGPic into a rectangle of dest (installed as the
// refresh code's layer hook by the library).
void ComposeLayers(vmstateinfo *L, displayarrayinfo *display, bgpicarrayinfo *bgpic,
                   const redrawtargetinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height,
                   uint32_t flags);

// ---- Collision ----

// One object of a collision test: its rectangle on the BGPic and its transparency planes.
struct collisionobjectinfo {
    int32_t x, y, width, height;
    bitmapinfo *mask, *alpha, *pens;
    int32_t transparentpen; // of the pen plane, -1 none
    int32_t offsetx, offsety;
    const clipregionarrayinfo *clip;
};
int CheckPixelCollision(const collisionobjectinfo *a, const collisionobjectinfo *b);

// The engine's start and end: the module list and the composition hook (the "layers" library's init
// and cleanup call them).
int StartLayerEngine();
void StopLayerEngine();
