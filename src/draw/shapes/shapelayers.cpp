// Shape and line layers: the kept description and the images handed to the layer engine.
#include "draw/shapes/shapelayers.h"

#include "display/layers/layers.h"
#include "display/layers/layertypedata.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Turns a drawn shape into a layer whose block carries a tail holding the style keys and the
// description. RecordShapeState fills a description that still borrows the request's points;
// AddShapeLayer derives the keys from it, has NewTail copy both with their arrays, and hands block
// and images to CreateLayerItem. The address of kShapeTailOps marks a tail as this kind, and
// FindShapeLayerState tests it before casting. For a re-render, BeginLayerRender has to store
// rectangle and flags first, because DeliverLayerImage passes them on with the new images.
layerrenderrectinfo *g_renderRect; // main thread: the rectangle of the engine's render in progress
uint32_t g_renderFlags;            // main thread: its flags

// A shape layer's tail: the layer style's shape keys first (so that the style commands read and
// write them as any shape layer's), then the description the shape was drawn from.
struct shapetail {
    shapelayerdata keys;
    shapelayerstateinfo state;
};

// NewTail also calls this on a half-built tail, so both array pointers must be either null or
// owned by this tail alone.
void FreeTail(void *tail) {
    auto *t = static_cast<shapetail *>(tail);
    if (!t) return;
    ksos_FreeMem(t->keys.vertices);
    ksos_FreeMem(t->state.points);
    ksos_FreeMem(t);
}

// A copy with its own vertices (NULL when memory runs out).
shapetail *NewTail(const shapelayerdata &keys, const shapelayerstateinfo &state) {
    auto *to = static_cast<shapetail *>(ksos_AllocMem(sizeof(shapetail), 1));
    if (!to) return nullptr;
    to->keys = keys, to->state = state;
    // The struct assignment copied the source's pointers. They are cleared before anything can
    // fail, or FreeTail would release arrays that belong to the source.
    to->keys.vertices = nullptr, to->state.points = nullptr;
    bool ok = true;
    if (state.points && state.count > 0) {
        // Two doubles per point: 5 points take 80 bytes.
        const size_t bytes = sizeof(double) * 2 * static_cast<size_t>(state.count);
        if ((to->state.points = static_cast<double *>(ksos_AllocMem(bytes, 0))))
            std::memcpy(to->state.points, state.points, bytes);
        ok = to->state.points != nullptr;
    }
    if (ok && keys.vertices && keys.numvertices > 0)
        ok = SetShapeVertices(&to->keys, keys.vertices, keys.numvertices) == 0;
    if (!ok) {
        FreeTail(to);
        return nullptr;
    }
    return to;
}

void *CopyTail(const void *tail) {
    const auto *from = static_cast<const shapetail *>(tail);
    return NewTail(from->keys, from->state);
}

// The keys of a freshly drawn shape: its colour, fill and geometry as the style keys name them.
void FillShapeKeys(const shapelayerstateinfo &state, shapelayerdata *keys) {
    *keys = shapelayerdata{};
    // Drops the top byte, where RecordShapeState packs the fill transparency: 0x80FF0000 becomes
    // 0xFF0000.
    keys->color = state.color & 0xFFFFFFu;
    keys->fill.fillstyle = state.style.fillstyle;
    keys->fill.formstyle = state.style.formstyle;
    keys->fill.gradient = state.style.gradient;
    keys->fill.texture = state.style.texture;
    keys->fill.texturex = state.style.texturex, keys->fill.texturey = state.style.texturey;
    keys->sizex = state.width, keys->sizey = state.height;
    std::copy(state.corners, state.corners + 4, keys->corners);
    keys->radiusa = state.rx, keys->radiusb = state.ry;
    keys->startangle = state.startangle, keys->endangle = state.endangle, keys->clockwise = state.clockwise;
    keys->thickness = state.thickness, keys->arrowhead = state.arrowhead;
}

const layertailops kShapeTailOps = {CopyTail, FreeTail};

} // namespace

void InstallShapeLayerTails(void) { AddShapeLayerTailOps(&kShapeTailOps); }

const shapelayerstateinfo *FindShapeLayerState(const layerstateinfo *block, const shapelayerdata **keys) {
    // Tails of other kinds share the same untyped pointer, so the ops address is the only proof
    // that the cast is valid. The results point into the block and last no longer than its tail.
    if (!block || block->tailops != &kShapeTailOps || !block->tail) return nullptr;
    const auto *t = static_cast<const shapetail *>(block->tail);
    if (keys) *keys = &t->keys;
    return &t->state;
}

// Thickness and arrowhead are not taken from the request; RenderLine sets them in the record
// afterwards.
bool RecordShapeState(const shapedrawinfo *s, shapelayerstateinfo *out) {
    *out = shapelayerstateinfo{};
    out->x = s->x, out->y = s->y, out->width = s->width, out->height = s->height;
    if (s->style) out->style = *s->style;
    std::copy(s->linedata, s->linedata + 4, out->linedata);
    std::copy(s->linedata2, s->linedata2 + 2, out->linedata2);
    // Transparency goes in the top byte: 0x80 with colour 0xFF0000 gives 0x80FF0000.
    out->color = s->color | (s->filltransparency << 24);
    std::copy(s->corners, s->corners + 4, out->corners);
    out->rx = s->rx, out->ry = s->ry, out->startangle = s->startangle, out->endangle = s->endangle;
    out->clockwise = s->clockwise;
    out->points = s->points; // copied with the tail
    out->count = s->count;
    out->linebased = s->linebased;
    return true;
}

int AddShapeLayer(vmstateinfo *L, const shapedrawinfo *shape, const shapelayerstateinfo *state, int32_t x,
                  int32_t y, int32_t imagex, int32_t imagey, int32_t width, int32_t height, bitmapset *set,
                  uint32_t flags) {
    layerstateinfo *block = CopyLayerState(nullptr);
    shapelayerdata keys{};
    FillShapeKeys(*state, &keys);
    // A polygon's vertices as whole pixels, in points (the closing vertex is implied).
    std::vector<int32_t> vertices;
    // The loop stops one short of count to skip the closing point, so a square recorded as 5
    // points yields 4 vertices. The keys borrow the local vector until NewTail copies it.
    if (state->points && state->count > 1 && shape->type == KS_TYPE_POLYGON) {
        for (int32_t i = 0; i + 1 < state->count; i++)
            vertices.push_back(static_cast<int32_t>(std::lrint(state->points[2 * i]))),
                vertices.push_back(static_cast<int32_t>(std::lrint(state->points[2 * i + 1])));
        keys.vertices = vertices.data(), keys.numvertices = static_cast<int32_t>(vertices.size() / 2);
    }
    void *tail = block ? NewTail(keys, *state) : nullptr;
    // The tail is not attached to the block yet and NewTail has cleaned up after itself, so block
    // and set are all that is left to release.
    if (!block || !tail) {
        if (block) FreeLayerState(L, shape->type, block);
        DeleteBitmapSet(set);
        return ERR_MEM;
    }
    block->tail = tail, block->tailops = &kShapeTailOps;
    newlayerinfo n{};
    n.type = shape->type;
    n.x = x, n.y = y, n.imagex = imagex, n.imagey = imagey;
    n.width = std::max(width, 1), n.height = std::max(height, 1);
    n.transform = shape->transform;
    n.attrs = shape->attrs;
    // Ownership moves by struct copy; emptying the caller's set keeps a later DeleteBitmapSet from
    // reaching the same images.
    n.bitmaps = *set;
    *set = bitmapset{};
    n.block = block;
    // A rebuild replaces a layer at the request's position, while a new layer passes -1. A rebuild
    // also skips the redraw below.
    n.insertpos = (flags & SHAPERENDER_REBUILD) ? shape->insertpos : -1;
    n.flags = (flags & SHAPERENDER_REBUILD) ? uint32_t{LAYERF_REPLACE} : uint32_t{LAYERF_DRAWNSTATE};
    n.key = -1;
    ksLayer *layer = nullptr;
    if (int err = CreateLayerItem(L, &n, &layer)) return err;
    if (layer && !layer->hidden && !(flags & SHAPERENDER_REBUILD)) RedrawLayer(L, layer, 1);
    return 0;
}

void BeginLayerRender(layerrenderrectinfo *rect, uint32_t flags) {
    g_renderRect = rect, g_renderFlags = flags;
}

void DeliverLayerImage(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t width, int32_t height,
                       bitmapset *set) {
    UpdateLayerImage(L, layer, g_renderRect, x, y, width, height, set, 0, -1, g_renderFlags);
    *set = bitmapset{};
}
