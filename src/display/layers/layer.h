// The layer record and its state blocks. With layers on, everything a script draws on a BGPic is
// kept as a layer: what was drawn, where, how it was transformed and which effects apply. The BGPic
// holds its layers in a list, bottom first; the display is recomposed from the BGPic and its
// layers wherever something changed.
//
// Ownership:
// - A layer owns its name, its layer palette, its object data list and its state blocks. The three
//   state pointers (as set, transformed, drawn) may point at the same block: a transformed block
//   equal to the as-set block means "identity transform", a drawn block equal to the transformed
//   block means "no display scaling". Whoever frees or walks the blocks visits each distinct block
//   once (ForEachDistinctBlock); no block is freed twice.
// - A block owns every bitmap and palette in it (content, work, filtered, border and shadow sets),
//   its per-type tail and a clip region whose `ownsclip` is set; a clip region without that flag
//   is the drawing target's and is only pointed at.
// - The object a layer shows (its source) is not owned: it stays alive through the protocol of
//   shown objects (core/shownobjects.h). Freeing it while a layer shows it only marks it free
//   pending; DeleteLayer and FreeAllLayers run the purge of the kind, so the object goes with the
//   last layer that shows it.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"
#include "gfx/drawrecords.h"
#include "gfx/picture/picture.h"
#include "platform/os/ksos.h"

#include <cstdint>

struct clipregionarrayinfo;
struct objectdatainfo;

// A layer position of 100000 keeps the position; a value within 4999 of it is an offset.
constexpr int32_t KS_USELAYERPOSITION = 100000;
constexpr int32_t KS_LAYERPOSITIONRANGE = 4999;
// Longest layer name (characters of the runtime's encoding; bytes).
constexpr size_t KS_MAXLAYERNAME = 255;

// Shadow directions.
enum : int32_t {
    SHDWNORTH = 0,
    SHDWNORTHEAST = 1,
    SHDWEAST = 2,
    SHDWSOUTHEAST = 3,
    SHDWSOUTH = 4,
    SHDWSOUTHWEST = 5,
    SHDWWEST = 6,
    SHDWNORTHWEST = 7,
};

// The per-type data of a text, shape or path layer belongs to the code that renders that type: it
// hands in how the data is copied (NULL on failure) and freed.
struct layertailops {
    void *(*copy)(const void *tail);
    void (*free)(void *tail);
};

struct layerstateinfo {
    // The geometry first: composition reads it of every layer it passes.
    int32_t x, y; // position as set: the anchor point
    int32_t sourcewidth, sourceheight;
    int32_t left, top;                 // where the image starts
    int32_t anchoredleft, anchoredtop; // x - trunc(sourcewidth * anchorx), likewise y
    int32_t width, height;             // image size
    int32_t borderx, bordery, borderwidth, borderheight;
    clipregionarrayinfo *clipregion;
    uint32_t ownsclip;  // the region is this block's own transformed copy
    bitmapset content;  // what the drawing command made (or re-rendered)
    bitmapset work;     // buffers of the image's size for drawing into the layer; shown first
    bitmapset filtered; // the image with the layer's pixel filters
    bitmapinfo *borderalpha, *borderpens;
    bitmapinfo *shadowalpha, *shadowpens;
    uint32_t *borderpalette;
    pictureinfo *picture; // a reference (ReleasePicture), or NULL
    uint32_t bordercolor;
    // Per-type tails: bitmap types and videos (the offset of the shown part), anims (the frame),
    // lines (the end points), and the renderer's own data of text, shape and path layers.
    int32_t partx, party;
    int32_t frame;
    int32_t x1, y1, x2, y2;
    void *tail;
    const layertailops *tailops;
};

struct ksLayer {
    // What the BGPic code reads (copy-on-write walks, EndSelect): node, type, source and flags.
    ksos_Node node;
    int32_t type;
    ksidinfo source; // the object drawn; re-pointed to private copies
    // The source's record as its store last found it for the layer's renderer, and the store's
    // generation then (see FindBrushKept); NULL: not found yet.
    void *sourcerecord;
    uint64_t sourcegeneration;
    uint32_t hidden;
    uint32_t deferred; // made during SelectBGPic on the display's own BGPic: shown from EndSelect
    // The rest belongs to the layer engine. What composition reads of every layer it passes comes
    // first, in the record's first cache lines: the blocks, the transparency, shadow and border.
    layerstateinfo *asset, *transformed, *drawn;
    uint32_t transparency; // 0 opaque .. 255 invisible
    uint32_t globaltransparency;
    drawshadowinfo shadow;
    uint32_t shadowfade; // 0 none, else 1 + fade value
    drawborderinfo border;
    uint32_t borderfade;
    ksidinfo given; // the identifier as the script gave it (Undo matches on it)
    char *name;     // ksos_AllocMem, or NULL
    uint32_t transitionbusy;
    uint32_t nocliptransform;
    drawtransforminfo transform;
    double anchorx, anchory;
    filterinfo filters[kFilterCount];
    uint32_t geometryfilter; // pixelate, swirl, waterripple, xflip or yflip is on
    uint32_t pixelfilter;    // a filter other than those is on
    objectdatainfo *data;
    uint32_t palettemode, drawpen, dithermode, forceremap;
    uint32_t borderfromsource;
    void *button;      // ksBGPicButton, or NULL
    uint32_t *palette; // 256 entries, ksos_AllocMem, or NULL
    int32_t key;       // transparent pen of the pen image, -1 none
    uint32_t depth;
};

// Calls op once for each distinct block of the layer (as set first).
template <typename Op>
void ForEachDistinctBlock(ksLayer *layer, Op op) {
    layerstateinfo *seen[3] = {nullptr, nullptr, nullptr};
    layerstateinfo *blocks[3] = {layer->asset, layer->transformed, layer->drawn};
    int count = 0;
    for (layerstateinfo *b : blocks) {
        if (!b || b == seen[0] || b == seen[1]) continue;
        seen[count++] = b;
        op(b);
    }
}

// Any filter of the layer is on: its marks, which every change of the filters sets (the filter
// records themselves lie over many cache lines that composition need not touch).
inline bool LayerHasFilters(const ksLayer *layer) { return layer->geometryfilter || layer->pixelfilter; }

inline ksLayer *LayerOfNode(ksos_Node *node) { return reinterpret_cast<ksLayer *>(node); }
inline bool IsLayerNode(const ksos_Node *node) { return node && node->succ; }
