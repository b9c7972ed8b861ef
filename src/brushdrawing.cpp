// Connects the brush library (image layer) with the object display (drawing layer above it): the
// object display finds brushes through a draw source, and DisplayBrush hands its request over.
#include "brushdrawing.h"

#include "draw/objectdisplay.h"
#include "image/brush.h"
#include "image/brushlib.h"

namespace {

int BrushSource(vmstateinfo *L, ksidinfo id, int32_t, uint32_t flags, drawsourceinfo *out) {
    brusharrayinfo *b = nullptr;
    const uint32_t pending =
        (flags & (DRAWOBJ_REPLACE | DRAWOBJ_INCLUDEPENDING)) ? uint32_t{FINDBRUSH_PENDING} : 0u;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_HARDWARE | pending)) return error;
    out->bitmaps = {b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->depth = b->pens ? int32_t(b->depth) : 0;
    out->transparentpen = b->pens ? b->transparent : 0xFFFFFFFF;
    out->width = b->width, out->height = b->height;
    out->hardware = b->hardware;
    out->vector = b->kind == 1;
    out->object = b;
    return 0;
}

int DisplayThroughObjectDisplay(vmstateinfo *L, const brushdisplayinfo *r) {
    drawobjectinfo d{};
    d.type = r->type;
    d.id = r->id;
    d.srcx = r->srcx, d.srcy = r->srcy, d.x = r->x, d.y = r->y;
    d.width = r->width, d.height = r->height;
    d.optionsindex = r->optionsindex;
    return DrawObjectTransformed(L, &d);
}

} // namespace

int InitBrushLibraryWithDrawing(vmstateinfo *L) {
    RegisterDrawSource(KS_TYPE_BRUSH, BrushSource);
    SetBrushDisplayHook(DisplayThroughObjectDisplay);
    return InitBrushLibrary(L);
}
