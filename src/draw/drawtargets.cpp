// The selection of drawing targets: the object is resolved into its planes, a target record stands
// for it as the current drawing target, and the display's target slots name the plane drawing
// writes into. Before each drawing command the selected plane is made ready.
#include "draw/drawtargets.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "display/refresh/bgpicselect.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"
#include "vm/vm_errcodes.h"

namespace {

// The record that stands for the selected object (allocated on first use, never in the BGPic list)
// and what was asked for. Main thread only.
bgpicarrayinfo *g_objectTarget = nullptr;
int32_t g_requestedKind = 0;
int32_t g_selectMode = SELMODE_NORMAL;
uint32_t g_comboValue = 0;
const animtargetlinks *g_animTargets = nullptr; // installed by the anim library (main thread)

// The selected object's planes as the selection sees them.
struct objectplanes {
    void *object = nullptr;
    bitmapset set{};
    int32_t width = 0, height = 0;
    uint32_t depth = 0;
};

bool ObjectSelected(const displayarrayinfo *d) {
    return d && g_objectTarget && CurrentDrawTarget() == g_objectTarget && d->targetkind != KS_TYPE_DISPLAY;
}

int NotFoundAs(const ksidinfo *id, int error) {
    if (id->handle) return ERR_FINDARRAY;
    SetErrorNumber(id->number);
    return error;
}

int ResolveBrush(vmstateinfo *L, const ksidinfo *id, objectplanes *out) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, id, &b, FINDBRUSH_HARDWARE)) return error;
    if (b->kind == 1) return ERR_BRUSHTYPE;
    // No display adapter here draws into its own bitmaps.
    if (b->hardware) return ERR_HWBRUSH;
    out->object = b;
    out->set = {b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->width = b->width, out->height = b->height, out->depth = b->depth;
    return 0;
}

int ResolveBGPic(vmstateinfo *L, const ksidinfo *id, objectplanes *out) {
    bgpicarrayinfo *r = nullptr;
    if (int error = FindBGPic(L, *id, &r, 0)) return error;
    if (r->scalable || r->picture) return ERR_BGPICTYPE;
    if (IsBGPicDisplayed(r)) return ERR_SELECTBGPIC2;
    out->object = r;
    out->set = r->master;
    out->width = r->masterwidth, out->height = r->masterheight, out->depth = r->depth;
    return 0;
}

// A layer of the display's BGPic by position: an anim layer's frame (the layer's own anim), or the
// image of a layer made the layer's own brush. Only anim layers take a frame.
int ResolveLayer(vmstateinfo *L, const ksidinfo *id, uint32_t frame, objectplanes *out) {
    const displayarrayinfo *d = CurrentDisplay();
    ksLayer *layer = d && d->bgpic && !id->handle ? GetLayerByIndex(d->bgpic, id->number) : nullptr;
    if (!layer) return ERR_LAYERRANGE;
    out->object = layer;
    if (layer->type == KS_TYPE_ANIM) {
        if (!frame) return ERR_MISSINGPARAMTR;
        if (!g_animTargets) return ERR_WRONGUSAGE;
        return g_animTargets->resolvelayer(L, layer, frame, &out->set, &out->width, &out->height,
                                           &out->depth);
    }
    if (frame) return ERR_NOANMLAYER;
    layerimageinfo image{};
    if (int error = RebuildLayerFromSource(L, layer, -1, &image)) return error;
    out->set = image.bitmaps;
    out->width = image.width, out->height = image.height;
    out->depth = image.bitmaps.chunky ? image.depth : (image.bitmaps.mask || image.bitmaps.alpha ? 32u : 24u);
    return 0;
}

int Resolve(vmstateinfo *L, int32_t type, const ksidinfo *id, uint32_t frame, objectplanes *out) {
    switch (type) {
    case KS_TYPE_BRUSH: return ResolveBrush(L, id, out);
    case KS_TYPE_BGPIC: return ResolveBGPic(L, id, out);
    case KS_TYPE_ANIM:
        if (!g_animTargets) return NotFoundAs(id, ERR_FINDANIM);
        return g_animTargets->resolve(L, id, frame, 0, &out->set, &out->width, &out->height, &out->depth,
                                      &out->object);
    case KS_TYPE_LAYER: return ResolveLayer(L, id, frame, out);
    default: return ERR_WRONGUSAGE;
    }
}

// The display's slots and the graphics core's view of them for the selected kind.
void FillSlots(displayarrayinfo *d, const objectplanes &p, int32_t kind) {
    d->target = {};
    if (kind == KS_TYPE_ALPHACHANNEL) {
        if (p.set.chunky)
            d->target.chunky = p.set.chunky, d->target.palette = p.set.palette;
        else
            d->target.alpha = p.set.alpha;
    } else if (kind == KS_TYPE_MASK) {
        d->target.mask = p.set.mask;
    } else {
        d->target.rgb = p.set.rgb;
        if (g_selectMode == SELMODE_COMBO) d->target.alpha = p.set.alpha, d->target.mask = p.set.mask;
    }
    blitdisplayinfo &b = d->blit;
    b.targetkind = kind;
    b.targetwidth = p.width, b.targetheight = p.height;
    b.combomode = g_comboValue;
    b.targetmask = d->target.mask, b.targetalpha = d->target.alpha, b.targetchunky = d->target.chunky;
    b.targetpalette = d->target.palette;
    b.targetdepth = int32_t(p.depth);
}

// The object's plane changed: its record, the target record and the slots follow.
void ReplacePlanes(bitmapinfo *mask, bitmapinfo *alpha, uint32_t depth) {
    bgpicarrayinfo *t = g_objectTarget;
    if (t->targetkind == KS_TYPE_BRUSH) {
        auto *b = static_cast<brusharrayinfo *>(t->targetobject);
        b->mask = mask, b->alpha = alpha, b->depth = depth;
    } else if (t->targetkind == KS_TYPE_ANIM) {
        if (g_animTargets) g_animTargets->replace(t->targetobject, t->targetframe, mask, alpha, depth);
    } else {
        // A BGPic's sets may hold the same handles: each that held the old plane takes the new one.
        auto *r = static_cast<bgpicarrayinfo *>(t->targetobject);
        for (bitmapset *s : {&r->base, &r->bitmaps}) {
            if (s->mask == r->master.mask) s->mask = mask;
            if (s->alpha == r->master.alpha) s->alpha = alpha;
        }
        r->master.mask = mask, r->master.alpha = alpha, r->depth = depth;
    }
    for (bitmapset *s : {&t->master, &t->base, &t->bitmaps}) s->mask = mask, s->alpha = alpha;
    t->depth = depth;
}

int PrepareAlpha(displayarrayinfo *d, const bitmapset &set) {
    if (set.alpha) return 0;
    const auto w = uint32_t(g_objectTarget->masterwidth), h = uint32_t(g_objectTarget->masterheight);
    bitmapinfo *alpha = CreateAlphaBitmap(w, h, 0, nullptr, 0);
    if (!alpha) return ERR_ALLOCALPHA;
    FillPlaneRect(alpha, 0, 0, int32_t(w), int32_t(h), 255);
    // The alpha plane replaces the mask.
    DeleteMaskBitmap(set.mask);
    ReplacePlanes(nullptr, alpha, 32);
    d->target.alpha = d->blit.targetalpha = alpha;
    return 0;
}

int PrepareMask(displayarrayinfo *d, const bitmapset &set) {
    if (set.mask) return 0;
    const auto w = uint32_t(g_objectTarget->masterwidth), h = uint32_t(g_objectTarget->masterheight);
    bitmapinfo *mask = CreateMaskBitmap(set.rgb, w, h, 1, nullptr, 0);
    if (!mask) return ERR_ALLOCMASK;
    ApplyMaskModeRect(mask, 0, 0, int32_t(w), int32_t(h), MASKVISIBLE);
    DeleteAlphaBitmap(set.alpha);
    ReplacePlanes(mask, nullptr, 32);
    d->target.mask = d->blit.targetmask = mask;
    return 0;
}

int IsBrushTarget(const ksidinfo *id) {
    const displayarrayinfo *d = CurrentDisplay();
    return ObjectSelected(d) && g_objectTarget->targetkind == KS_TYPE_BRUSH &&
           SameObjectId(g_objectTarget->header.id, *id);
}

} // namespace

const brushlinksinfo kDrawTargetBrushLinks{IsBrushTarget};

void SetAnimTargetLinks(const animtargetlinks *links) { g_animTargets = links; }

int SelectRenderTarget(vmstateinfo *L, int32_t type, const ksidinfo *id, int32_t kind, uint32_t frame,
                       int32_t selmode, uint32_t combo) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (ObjectSelected(d) && g_requestedKind == kind && g_objectTarget->targetkind == type &&
        g_objectTarget->targetframe == frame && SameObjectId(g_objectTarget->header.id, *id))
        return 0;
    if (d->targetkind != KS_TYPE_DISPLAY && !d->doublebuffer)
        if (int error = EndSelectTarget(L, 0)) return error;
    objectplanes p;
    if (int error = Resolve(L, type, id, frame, &p)) return error;
    int32_t slotkind = kind;
    if (p.set.chunky) {
        if (kind != KS_TYPE_BRUSH) return ERR_NOPALETTEIMAGE;
        slotkind = KS_TYPE_ALPHACHANNEL, selmode = SELMODE_NORMAL, combo = 0;
    }
    if (!g_objectTarget) {
        g_objectTarget = static_cast<bgpicarrayinfo *>(ksos_AllocMem(sizeof(bgpicarrayinfo), 1));
        if (!g_objectTarget) return ERR_MEM;
    }
    InitTargetBGPic(g_objectTarget, type, p.object, frame, id, &p.set, p.width, p.height, p.depth, 1);
    g_objectTarget->targetchanged = 0;
    SetCurrentDrawTarget(g_objectTarget);
    // Double buffering is suspended while another target is selected; EndSelect resumes it.
    if (d->doublebuffer) d->dbuffer.suspended = 1, d->doublebuffer = 0;
    SaveDisplayTarget(d, 0, p.width);
    d->targetkind = slotkind;
    g_requestedKind = kind, g_selectMode = selmode, g_comboValue = 0;
    if (slotkind == KS_TYPE_BRUSH) g_comboValue = combo;
    FillSlots(d, p, slotkind);
    return 0;
}

int PrepareMaskAlphaTarget(vmstateinfo *L) {
    displayarrayinfo *d = CurrentDisplay();
    if (!ObjectSelected(d)) return 0;
    bgpicarrayinfo *t = g_objectTarget;
    // Looked up again for modification, so that layers showing the object get their copy first.
    const ksidinfo id = t->header.id;
    bitmapset set{};
    if (t->targetkind == KS_TYPE_BRUSH) {
        brusharrayinfo *b = nullptr;
        if (int error = FindBrush(L, &id, &b, FINDBRUSH_MODIFY)) return error;
        set = {b->rgb, b->mask, b->alpha, b->pens, b->palette};
    } else if (t->targetkind == KS_TYPE_BGPIC) {
        bgpicarrayinfo *r = nullptr;
        if (int error = FindBGPic(L, id, &r, FINDBGPIC_MODIFY)) return error;
        set = r->master;
    } else if (t->targetkind == KS_TYPE_ANIM && g_animTargets) {
        int32_t w = 0, h = 0;
        uint32_t depth = 0;
        void *object = nullptr;
        if (int error = g_animTargets->resolve(L, &id, t->targetframe, 1, &set, &w, &h, &depth, &object))
            return error;
    } else if (t->targetkind == KS_TYPE_LAYER) {
        // The layer's own brush or anim, made so at the selection: nothing else shows it.
        set = t->master;
    } else {
        return ERR_WRONGUSAGE;
    }
    int error = 0;
    if (d->targetkind == KS_TYPE_ALPHACHANNEL && set.chunky) {
        const drawmodesinfo &m = DrawModes();
        if (m.palettemode == PALETTEMODE_PEN && (m.pen < 0 || uint64_t(m.pen) >= (uint64_t{1} << t->depth)))
            return ERR_PENRANGE;
    } else if (d->targetkind == KS_TYPE_ALPHACHANNEL) {
        error = PrepareAlpha(d, set);
    } else if (d->targetkind == KS_TYPE_MASK) {
        error = PrepareMask(d, set);
    }
    if (error) return error;
    t->targetchanged = 1;
    return 0;
}
