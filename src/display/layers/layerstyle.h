// Layer style and z-order: the style keys through which SetLayerStyle, GetLayerStyle and the
// shorthand commands read and change a layer, the application of one table as a transaction with the
// cheapest update that makes the display agree, and the moves of layers within their list.
#pragma once

#include "display/layers/layers.h"

// What one style table decided (the renderers' style readers report these bits too).
enum : uint32_t {
    LSTYLE_REDRAW = 0x1,
    LSTYLE_RECOLOUR = 0x2, // a single-colour image takes the new colour in place, else a rebuild
    LSTYLE_PENSWAP = 0x4,
    LSTYLE_REPOSITION = 0x8,
    LSTYLE_RETRANSFORM = 0x10,
    LSTYLE_REBUILD = 0x20,
    LSTYLE_SHADOWON = 0x40, // a text or shape style switched the layer's shadow or border on or off
    LSTYLE_SHADOWOFF = 0x80,
    LSTYLE_BORDERON = 0x100,
    LSTYLE_BORDEROFF = 0x200,
    LSTYLE_POSITIONSET = 0x400, // a renderer's keys placed the work block (line ends, vertices)
};

// The type-specific keys of a renderer's layer type (text, shape and path layers): the reader reads
// the table at index t into the work block (the layer as it is stays untouched), reports LSTYLE_ bits
// and the new colour of a recolour; the writer sets the type's fields into the table at the top of
// the stack. Errors are returned (0 on success).
struct layerstylelinks {
    int (*read)(vmstateinfo *L, const ksLayer *layer, layerstateinfo *work, int t, uint32_t *update,
                uint32_t *colour);
    void (*write)(vmstateinfo *L, const ksLayer *layer);
    // Recolours the type's own colour field of a block in place.
    void (*recolour)(layerstateinfo *block, uint32_t colour);
};
void SetLayerStyleLinks(int32_t type, const layerstylelinks *ops); // NULL removes them

// A "frame" value against a frame count: 1..count, 0 the next (the last wraps to the first), -1 the
// last. *frame is 0-based and changes only on success. 0 or ERR_ANIMFRAME.
int ResolveLayerFrame(int32_t value, int32_t count, int32_t *frame);

// The anim side of anim layers: the frame count of the anim a layer shows.
void SetLayerAnimFrameHook(int32_t (*count)(vmstateinfo *L, const ksLayer *layer));
// The frame count of an anim layer's anim (1 without the hook).
int32_t LayerAnimFrameCount(vmstateinfo *L, const ksLayer *layer);

// What the last style applications did, for tests and statistics: counts since the last reset.
struct layerstylecounts {
    int32_t queued, moved, retransformed, rebuilt, penswaps, recolours, refreshed;
};
layerstylecounts *LayerStyleCounts();
// Called with each area FlushLayerRects refreshes (NULL: none).
void SetLayerRefreshRecorder(void (*recorder)(const ksrect &area));
void RecordLayerRefresh(const ksrect &area);

// A layer argument as a position: a name's position (ERR_FINDLAYER raised when unknown) or a number
// truncated and not checked (ERR_STRORNUM raised for other values).
int32_t GetLayerIndexArg(vmstateinfo *L, int idx, bgpicarrayinfo *bgpic);
// Moves the layer to position z (0 top, 1 bottom, beyond the count or negative: top). 1 when the list
// changed.
int MoveLayerInList(bgpicarrayinfo *bgpic, ksLayer *layer, int32_t z);
// Exchanges the layers at two positions and refreshes what shows the new order. 0 or ERR_LAYERRANGE.
int SwapLayerNodes(vmstateinfo *L, bgpicarrayinfo *bgpic, int32_t i, int32_t j);
int32_t GetLayerPositionIn(const bgpicarrayinfo *bgpic, const ksLayer *layer);

// Exchanges pens in the block's pen raster: a becomes b; when b is the key c, c becomes a.
void SwapLayerPens(layerstateinfo *block, int32_t a, int32_t b, int32_t c);
// One table (at index t) applied to one layer; purge collects the purge bits of replaced sources.
int ApplyLayerStyle(vmstateinfo *L, int t, ksLayer *layer, uint32_t *purge);
// The driver of SetLayerStyle and the style commands: the (layer, table) pairs of the call frame's
// first count values.
int ApplyLayerStyleArgs(vmstateinfo *L, int count, int norefresh);
// Moves a layer and changes its frame in one step (x, y of KS_USELAYERPOSITION keep the place).
int SetLayerPosFrame(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t frame, int norefresh);
// Frees the work block a style application left when a key reader raised an error (the engine's
// end calls it).
void FreeLayerStyleScratch();
// Pushes the style table of a layer.
void PushLayerStyle(vmstateinfo *L, ksLayer *layer);

// The commands.
int Cmd_SetLayerStyle(vmstateinfo *L);
int Cmd_GetLayerStyle(vmstateinfo *L);
int Cmd_SwapLayers(vmstateinfo *L);
int Cmd_SetLayerZPos(vmstateinfo *L);
int Cmd_LayerToFront(vmstateinfo *L);
int Cmd_LayerToBack(vmstateinfo *L);
