// Shape and line layers: the kept description and the images handed to the layer engine.
#include "draw/shapes/shapelayers.h"

#include "display/layers/layers.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

namespace {

layerrenderrectinfo *g_renderRect; // main thread: the rectangle of the engine's render in progress
uint32_t g_renderFlags;            // main thread: its flags

void *CopyTail(const void *tail) {
    const auto *from = static_cast<const shapelayerstateinfo *>(tail);
    auto *to = static_cast<shapelayerstateinfo *>(ksos_AllocMem(sizeof(shapelayerstateinfo), 0));
    if (!to) return nullptr;
    *to = *from;
    to->points = nullptr;
    if (from->points && from->count > 0) {
        const size_t bytes = sizeof(double) * 2 * static_cast<size_t>(from->count);
        to->points = static_cast<double *>(ksos_AllocMem(bytes, 0));
        if (!to->points) {
            ksos_FreeMem(to);
            return nullptr;
        }
        std::memcpy(to->points, from->points, bytes);
    }
    return to;
}

void FreeTail(void *tail) {
    auto *state = static_cast<shapelayerstateinfo *>(tail);
    if (!state) return;
    ksos_FreeMem(state->points);
    ksos_FreeMem(state);
}

const layertailops kShapeTailOps = {CopyTail, FreeTail};

} // namespace

bool RecordShapeState(const shapedrawinfo *s, shapelayerstateinfo *out) {
    *out = shapelayerstateinfo{};
    out->x = s->x, out->y = s->y, out->width = s->width, out->height = s->height;
    if (s->style) out->style = *s->style;
    std::copy(s->linedata, s->linedata + 4, out->linedata);
    std::copy(s->linedata2, s->linedata2 + 2, out->linedata2);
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
    void *tail = block ? CopyTail(state) : nullptr;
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
    n.bitmaps = *set;
    *set = bitmapset{};
    n.block = block;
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
