// Vector-path layers: the kept path and its renderer.
#include "draw/vector/pathlayers.h"

#include "display/layers/layers.h"
#include "display/layers/layertypedata.h"
#include "draw/shapes/shapelayers.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A path layer's tail: the layer style's path keys first (so that the style commands read and
// write them as any path layer's), then the draw style and the engine the path was drawn with.
struct pathtail {
    // These values count over the copy in style: GetPathLayerRequest takes the fill fields from
    // here, so a change made through the layer style's keys shows in the next render.
    pathlayerdata keys;
    drawstyleinfo style;
    // Borrowed, not freed with the tail. A render falls back to it when keys.vectorengine is empty
    // or names no engine that is found.
    const vectordriverinfo *engine;
};

void FreeTail(void *tail) {
    auto *t = static_cast<pathtail *>(tail);
    if (!t) return;
    ksos_FreeMem(t->keys.items);
    ksos_FreeMem(t->keys.dashes);
    ksos_FreeMem(t);
}

// A copy with its own items and dashes (NULL when memory runs out).
pathtail *NewTail(const pathtail &from) {
    auto *to = static_cast<pathtail *>(ksos_AllocMem(sizeof(pathtail), 1));
    if (!to) return nullptr;
    *to = from;
    // The struct copy leaves both pointers on the source's buffers. They are cleared before the
    // setters run, because FreeTail after a failure would otherwise free memory that belongs to
    // from.
    to->keys.items = nullptr, to->keys.itembytes = 0;
    to->keys.dashes = nullptr, to->keys.dashcount = 0;
    if (SetPathItems(&to->keys, from.keys.items, from.keys.itembytes) ||
        SetPathDashes(&to->keys, from.keys.dashes, from.keys.dashcount)) {
        FreeTail(to);
        return nullptr;
    }
    return to;
}

void *CopyTail(const void *tail) { return NewTail(*static_cast<const pathtail *>(tail)); }

const layertailops kPathTailOps = {CopyTail, FreeTail};

const pathtail *FindPathTail(const layerstateinfo *block) {
    // The address of the ops table serves as the type tag, so the cast is reached only for a block
    // whose tail is a pathtail.
    if (!block || block->tailops != &kPathTailOps || !block->tail) return nullptr;
    return static_cast<const pathtail *>(block->tail);
}

// The bytes of an item buffer up to and with its end marker.
size_t ItemBytes(const uint8_t *items, int32_t capacity) {
    if (!items) return 0;
    size_t total = 0;
    const uint8_t *end = items + std::max(capacity, 0);
    for (const uint8_t *at = items;;) {
        // A size of 0 is the only way out of the loop.
        const size_t size = PathItemSize(at, end);
        if (!size) break;
        at += size, total += size;
    }
    // The extra 4 bytes are the end marker, capped by the buffer: a MoveTo and a LineTo of 24
    // bytes each give 52 when the capacity is 64, and 48 when it is 48.
    return std::min<size_t>(total + 4, static_cast<size_t>(std::max(capacity, 0)));
}

} // namespace

int AddPathLayer(vmstateinfo *L, const pathrenderinfo *rq, int32_t x, int32_t y, int32_t imagex,
                 int32_t imagey, int32_t width, int32_t height, const drawtransforminfo *transform,
                 const drawattrinfo *attrs, bitmapset *set, uint32_t flags) {
    pathtail kept{};
    // kept only borrows the request's buffers, hence the cast. NewTail makes the copies that the
    // layer owns, so kept itself must not reach FreeTail.
    kept.keys.items = const_cast<uint8_t *>(rq->items);
    kept.keys.itembytes = ItemBytes(rq->items, rq->capacity);
    kept.keys.color = rq->color;
    const drawstyleinfo &ds = rq->style.drawstyle;
    kept.keys.fill.fillstyle = ds.fillstyle, kept.keys.fill.formstyle = ds.formstyle;
    kept.keys.fill.gradient = ds.gradient, kept.keys.fill.texture = ds.texture;
    kept.keys.fill.texturex = ds.texturex, kept.keys.fill.texturey = ds.texturey;
    kept.keys.linejoin = rq->style.join, kept.keys.linecap = rq->style.cap;
    kept.keys.fillrule = rq->style.fillrule;
    kept.keys.dashoffset = rq->style.dashoffset, kept.keys.miterlimit = rq->style.miterlimit;
    kept.keys.dashes = rq->style.dashcount > 0 ? rq->style.dashes : nullptr;
    kept.keys.dashcount = kept.keys.dashes ? rq->style.dashcount : 0;
    // The inbuilt engine leaves the name empty, which sends later renders to the engine pointer
    // instead. A name longer than the array is cut to fit.
    if (rq->engine && rq->engine != GetInbuiltVectorEngine() && rq->engine->name)
        std::snprintf(kept.keys.vectorengine, sizeof kept.keys.vectorengine, "%s", rq->engine->name);
    kept.style = ds;
    kept.engine = rq->engine;
    layerstateinfo *block = CopyLayerState(nullptr);
    pathtail *tail = block ? NewTail(kept) : nullptr;
    if (!block || !tail) {
        // The tail is attached further down, so after a failed NewTail the block is freed without
        // one.
        if (block) FreeLayerState(L, KS_TYPE_VECTORPATH, block);
        DeleteBitmapSet(set);
        return ERR_MEM;
    }
    block->tail = tail, block->tailops = &kPathTailOps;
    newlayerinfo n{};
    n.type = KS_TYPE_VECTORPATH;
    n.x = x, n.y = y, n.imagex = imagex, n.imagey = imagey;
    n.width = std::max(width, 1), n.height = std::max(height, 1);
    n.transform = transform;
    n.attrs = attrs;
    // The bitmaps pass to n, and the caller's set is emptied next so that the two do not both own
    // them.
    n.bitmaps = *set;
    *set = bitmapset{};
    n.block = block;
    n.insertpos = -1;
    n.flags = (flags & PATHRENDER_REBUILD) ? uint32_t{LAYERF_REPLACE} : uint32_t{LAYERF_DRAWNSTATE};
    n.key = -1;
    ksLayer *layer = nullptr;
    if (int err = CreateLayerItem(L, &n, &layer)) return err;
    // A rebuild replaces a layer and leaves the redraw to its caller; only a newly added, visible
    // layer is drawn here.
    if (layer && !layer->hidden && !(flags & PATHRENDER_REBUILD)) RedrawLayer(L, layer, 1);
    return 0;
}

void DeliverPathLayerImage(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int32_t width,
                           int32_t height, bitmapset *set) {
    const layerstateinfo *asset = layer->asset;
    // The layer position is that of the anchor point, so the anchor's share of the source size is
    // added: x 10, source width 100 and anchorx 0.5 give 60.
    DeliverLayerImage(L, layer, x + static_cast<int32_t>(asset->sourcewidth * layer->anchorx),
                      y + static_cast<int32_t>(asset->sourceheight * layer->anchory), width, height, set);
}

bool GetPathLayerRequest(const layerstateinfo *block, pathrenderinfo *rq, const char **enginename,
                         const vectordriverinfo **engine) {
    const pathtail *t = FindPathTail(block);
    // On false the outputs are untouched, so KeptRequest can try a second block with the same
    // variables.
    if (!t || !t->keys.items) return false;
    const pathlayerdata &k = t->keys;
    *rq = pathrenderinfo{};
    // Items and dashes stay the tail's property; the request is valid only while the block keeps
    // them.
    rq->items = k.items, rq->capacity = static_cast<int32_t>(k.itembytes);
    rq->style.join = k.linejoin, rq->style.cap = k.linecap, rq->style.fillrule = k.fillrule;
    rq->style.dashoffset = k.dashoffset, rq->style.miterlimit = k.miterlimit;
    rq->style.dashes = k.dashes, rq->style.dashcount = k.dashcount;
    rq->style.drawstyle = t->style;
    drawstyleinfo &ds = rq->style.drawstyle;
    ds.fillstyle = k.fill.fillstyle, ds.formstyle = k.fill.formstyle;
    ds.gradient = k.fill.gradient, ds.texture = k.fill.texture;
    ds.texturex = k.fill.texturex, ds.texturey = k.fill.texturey;
    rq->color = k.color;
    rq->engine = t->engine;
    *enginename = k.vectorengine;
    *engine = t->engine;
    return true;
}

void InstallPathLayerTails(bool on) { SetPathLayerTailOps(on ? &kPathTailOps : nullptr); }
