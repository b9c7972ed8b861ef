// CROSSFADE: mixes the new picture over what the display showed, the level rising from the step to
// 255. Direct mode mixes into a work bitmap and blits it; real-time layer mode scales the layer's
// alpha plane and lets the layer engine show the result. A display adapter that declares the
// crossfade feature gets the finished picture on every frame instead and mixes it itself.
#include "fx/renderers/fxrenderers.h"

#include "core/plugins/pluginabi.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/sprites/sprites.h"
#include "draw/drawoptions.h"
#include "gfx/asyncdraw.h"
#include "gfx/blit.h"
#include "gfx/blitdisplay.h"
#include "gfx/blitset.h"
#include "gfx/clipregion.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/kernels/blendrow.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

namespace {

// The display feature of adapters that mix a crossfade themselves from the finished picture.
constexpr uint32_t kCrossfadeFeature = 2;

// What the fast path on a layer relies on in a layer drawn below it.
struct layersnapshot {
    const ksLayer *layer;
    int32_t x, y, width, height;
    const bitmapinfo *rgb, *mask, *alpha;
};

struct crossfadestateinfo {
    int32_t level;
    uint32_t fast;
    int32_t layerx, layery; // the target layer's drawn position when the fast path was chosen
    bitmapinfo *work, *workpens;
    bitmapinfo *copy, *composite; // the fast path's pictures: the old one, and the new one over it
    bitmapinfo *alpha;            // the source's transparency (real-time mode)
    int32_t below;                // the layers below the target (real-time fast path)
    layersnapshot *first, *again;
};

uint32_t QueryDisplayFeatures(uint32_t features) {
    const plugindescinfo *adapter = DisplayAdapterPlugin();
    return adapter ? adapter->displayfeatures & features : 0;
}

bool ShownBelow(const ksLayer *other, const ksLayer *layer) {
    const layerstateinfo *a = other->drawn, *b = layer->drawn;
    if (other->hidden || !a || !b) return false;
    return BoxesOverlap(a->left, a->top, a->left + a->width - 1, a->top + a->height - 1, b->left, b->top,
                        b->left + b->width - 1, b->top + b->height - 1);
}

// Whether a shown layer below the target, overlapping it, is the target of an async draw.
bool HasAsyncLayerBelow(const bgpicarrayinfo *bgpic, const ksLayer *layer) {
    for (const ksos_Node *n = bgpic->layers.head; IsLayerNode(n) && n != &layer->node; n = n->succ) {
        const ksLayer *other = LayerOfNode(const_cast<ksos_Node *>(n));
        if (ShownBelow(other, layer) && IsAsyncDrawTarget(other)) return true;
    }
    return false;
}

// The shown layers below the target that overlap it: their count, and into snapshots (when given)
// what each looks like.
int32_t CollectLayersBelow(const bgpicarrayinfo *bgpic, const ksLayer *layer, layersnapshot *snapshots) {
    int32_t count = 0;
    for (const ksos_Node *n = bgpic->layers.head; IsLayerNode(n) && n != &layer->node; n = n->succ) {
        const ksLayer *other = LayerOfNode(const_cast<ksos_Node *>(n));
        if (!ShownBelow(other, layer)) continue;
        if (snapshots) {
            const layerstateinfo *b = other->drawn;
            snapshots[count] = {other,     b->left,        b->top,          b->width,
                                b->height, b->content.rgb, b->content.mask, b->content.alpha};
        }
        count++;
    }
    return count;
}

// The target layer shows its image plainly: no transparency level, shadow, border, transform,
// filter or clip region, and nothing over it.
bool LayerShowsPlainly(const transitionfxinfo *ctx) {
    const ksLayer *l = ctx->layer;
    const bgpicarrayinfo *bgpic = ctx->bgpic;
    if (!l || !l->drawn || !bgpic) return false;
    return l->transparency == 0 && !l->shadow.enabled && !l->border.enabled &&
           IsIdentityMatrix(l->transform.matrix) && l->transformed == l->asset && !LayerHasFilters(l) &&
           !l->drawn->clipregion && IsLayerUncovered(bgpic, l) && !HasAsyncLayerBelow(bgpic, l);
}

// Whether the fast path may be taken (phase 0).
bool FastPathAllowed(const transitionfxinfo *ctx) {
    if (!QueryDisplayFeatures(kCrossfadeFeature) || ctx->scaled || !ctx->back || !ctx->src) return false;
    if (ctx->realtime) return LayerShowsPlainly(ctx);
    const bgpicarrayinfo *bgpic = ctx->display ? ctx->display->bgpic : nullptr;
    const auto *clip = bgpic ? static_cast<const clipregionarrayinfo *>(bgpic->clipregion) : nullptr;
    return !ctx->async && bgpic && !(clip && clip->mask) &&
           !SpritesOverlapRect(bgpic, ctx->x, ctx->y, ctx->width, ctx->height);
}

// The fast path's pictures: the old picture in copy and composite, the new one drawn over one of
// them (over copy when a layer is hidden: the composite, the end, is then the old picture).
int PrepareFastPath(transitionfxinfo *ctx, crossfadestateinfo *s) {
    if (ctx->realtime) {
        s->below = CollectLayersBelow(ctx->bgpic, ctx->layer, nullptr);
        if (s->below > 0) {
            s->first =
                static_cast<layersnapshot *>(ksos_AllocMem(sizeof(layersnapshot) * size_t(s->below), 1));
            s->again =
                static_cast<layersnapshot *>(ksos_AllocMem(sizeof(layersnapshot) * size_t(s->below), 1));
            if (!s->first || !s->again) return ERR_MEM;
            CollectLayersBelow(ctx->bgpic, ctx->layer, s->first);
        }
        s->layerx = ctx->layer->drawn->left, s->layery = ctx->layer->drawn->top;
    }
    const auto w = uint32_t(ctx->width), h = uint32_t(ctx->height);
    s->work = CreateRGBBitmap(w, h, 0, nullptr);
    s->copy = CreateRGBBitmap(w, h, 0, nullptr);
    s->composite = CreateRGBBitmap(w, h, 0, nullptr);
    if (!s->work || !s->copy || !s->composite) return ERR_MEM;
    CopyBitmapRect(ctx->back, 0, 0, s->composite, 0, 0, ctx->width, ctx->height);
    CopyBitmapRect(ctx->back, 0, 0, s->copy, 0, 0, ctx->width, ctx->height);
    blitsetinfo b{};
    b.source = ctx->src;
    b.sourcechunky = ctx->src ? nullptr : ctx->chunky;
    b.sourcepalette = ctx->palette;
    b.destrgb = ctx->reverse && ctx->realtime ? s->copy : s->composite;
    b.width = b.sourcewidth = b.destwidth = ctx->width;
    b.height = b.sourceheight = b.destheight = ctx->height;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = ctx->mask, b.alpha = ctx->alpha, b.transparentpen = ctx->transpen;
    BlitBitmapSet(ctx->state, &b);
    ctx->blitflags = BLITF_IGNOREREGION | BLITF_NOREPAIR;
    s->fast = 1;
    return 0;
}

// On a layer the fast path holds while the layers below and the target itself stay as they were.
bool FastPathHolds(const transitionfxinfo *ctx, crossfadestateinfo *s) {
    if (!LayerShowsPlainly(ctx)) return false;
    if (ctx->layer->drawn->left != s->layerx || ctx->layer->drawn->top != s->layery) return false;
    if (CollectLayersBelow(ctx->bgpic, ctx->layer, nullptr) != s->below) return false;
    if (s->below == 0) return true;
    CollectLayersBelow(ctx->bgpic, ctx->layer, s->again);
    return std::memcmp(s->first, s->again, sizeof(layersnapshot) * size_t(s->below)) == 0;
}

// Real-time mode: the source into the layer's images and its transparency as an alpha plane.
int PrepareCrossfadeLayer(transitionfxinfo *ctx, crossfadestateinfo *s) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img) return ERR_INTERNAL;
    CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb,
                          img->rgb ? nullptr : img->chunky, 0, 0, ctx->width, ctx->height);
    if (!s->alpha) s->alpha = CreateAlphaBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr, 0);
    if (!s->alpha) return ERR_MEM;
    MakeAlphaFromSource(s->alpha, ctx->mask, ctx->alpha, ctx->width, ctx->height);
    return 0;
}

// The new picture mixed over the old one into work at x, y, row by row over 32-bit pixels of one
// format; false (nothing done) when the pictures cannot be read that way.
bool MixOverBack(bitmapinfo *work, int32_t x, int32_t y, bitmapinfo *fresh, bitmapinfo *back, int32_t w,
                 int32_t h, int32_t level) {
    if (!work || !fresh || !back || x < 0 || y < 0) return false;
    bitmaplockinfo wl{}, nl{}, bl{};
    if (!LockBitmapPixels(work, 0, &wl)) return false;
    const bool locked =
        LockBitmapPixels(fresh, LOCKF_READONLY, &nl) && LockBitmapPixels(back, LOCKF_READONLY, &bl);
    auto fits = [&](const bitmaplockinfo &l) {
        return l.locked && l.bytesperpixel == 4 && l.pixelformat == wl.pixelformat &&
               l.width >= uint32_t(w) && l.height >= uint32_t(h);
    };
    const bool ok = locked && fits(wl) && fits(nl) && fits(bl) && wl.width - uint32_t(w) >= uint32_t(x) &&
                    wl.height - uint32_t(h) >= uint32_t(y);
    if (ok) {
        // Each byte moves from the old picture's b toward the new one's n as b + floor((n - b) * level
        // / 256), the graphics core's mixing.
        for (int32_t row = 0; row < h; row++)
            gfxblend::MixRow32(reinterpret_cast<uint32_t *>(wl.pixels) +
                                   (size_t(y) + size_t(row)) * wl.rowlength + size_t(x),
                               reinterpret_cast<const uint32_t *>(bl.pixels) + size_t(row) * bl.rowlength,
                               reinterpret_cast<const uint32_t *>(nl.pixels) + size_t(row) * nl.rowlength, w,
                               uint32_t(level));
    }
    if (bl.locked) UnlockBitmapPixels(&bl);
    if (nl.locked) UnlockBitmapPixels(&nl);
    UnlockBitmapPixels(&wl);
    return ok;
}

// Where blitting the work bitmap would only copy it into the display's background buffer (layers
// off, unscaled, no target planes, no sprite over the rectangle, all of it inside the picture), the
// frame is mixed straight into that buffer instead: the same pixels without the copy. The frame's
// flush shows it.
bitmapinfo *BufferToMixInto(const transitionfxinfo *ctx) {
    const displayarrayinfo *d = ctx->display;
    if (!d || ctx->realtime || ctx->noflush || ctx->blitflags != (BLITF_BACKGROUND | BLITF_NOSHOW))
        return nullptr;
    const blitdisplayinfo &b = d->blit;
    if (b.targetkind != KS_TYPE_DISPLAY || b.layers || b.hwdoublebuffer || IsDisplayScaled(&b) ||
        b.targetmask || b.targetalpha || b.targetchunky || b.background.chunky || !b.background.rgb ||
        !d->bgpic)
        return nullptr;
    if (ctx->x < 0 || ctx->y < 0 || ctx->width > b.bgwidth - ctx->x || ctx->height > b.bgheight - ctx->y)
        return nullptr;
    if (SpritesOverlapRect(d->bgpic, ctx->x, ctx->y, ctx->width, ctx->height)) return nullptr;
    return b.background.rgb;
}

void BlitWork(transitionfxinfo *ctx, crossfadestateinfo *s) {
    blitsetinfo b{};
    b.source = s->work;
    b.destx = ctx->x, b.desty = ctx->y;
    b.width = ctx->width, b.height = ctx->height;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

// The fast path's frame: the finished picture handed over whole, the last one into the buffers.
void HandOverComposite(transitionfxinfo *ctx, crossfadestateinfo *s) {
    CopyBitmapRect(s->composite, 0, 0, s->work, 0, 0, ctx->width, ctx->height);
    if (s->level >= 255) ctx->blitflags = BLITF_BACKGROUND;
    if (!ctx->noflush) BlitWork(ctx, s);
}

void DrawCrossfadeFrame(transitionfxinfo *ctx, crossfadestateinfo *s) {
    const int32_t e = ctx->reverse ? 255 - s->level : s->level;
    ctx->fadelevel = e;
    if (ctx->realtime) {
        bitmapset *img = FxLayerImages(ctx);
        if (img && img->chunky && !img->rgb && ctx->layer) {
            // A pen layer fades through its transparency level.
            ctx->layer->transparency = uint32_t(255 - e);
            ctx->restorelayerlevel = 1;
        } else if (img && img->alpha) {
            ScaleAlphaPlane(s->alpha, img->alpha, ctx->height, uint32_t(e));
        }
        if (s->fast && !FastPathHolds(ctx, s)) s->fast = 0, ctx->blitflags = BLITF_BACKGROUND | BLITF_NOSHOW;
        if (s->fast) HandOverComposite(ctx, s);
        return;
    }
    if (s->fast) {
        HandOverComposite(ctx, s);
        return;
    }
    if (bitmapinfo *buffer = ctx->src ? BufferToMixInto(ctx) : nullptr) {
        if (s->level >= 255) {
            CopyBitmapRect(ctx->src, 0, 0, buffer, ctx->x, ctx->y, ctx->width, ctx->height);
            return;
        }
        if (MixOverBack(buffer, ctx->x, ctx->y, ctx->src, ctx->back, ctx->width, ctx->height, s->level))
            return;
    }
    // An RGB picture is mixed straight from the source; the rest goes through the work copy.
    const bool mixed = s->level < 255 && ctx->src &&
                       MixOverBack(s->work, 0, 0, ctx->src, ctx->back, ctx->width, ctx->height, s->level);
    if (s->work && !mixed) {
        if (ctx->src)
            CopyBitmapRect(ctx->src, 0, 0, s->work, 0, 0, ctx->width, ctx->height);
        else if (ctx->chunky)
            BlitChunkyToBitmap(ctx->chunky, 0, 0, s->work, 0, 0, ctx->width, ctx->height, ctx->palette, -1,
                               nullptr);
    }
    if (s->level < 255 && s->work && !mixed) {
        mixbitmapsinfo mix{};
        mix.destrgb = s->work;
        mix.sourcergb = ctx->back;
        mix.width = ctx->width, mix.height = ctx->height;
        mix.level = uint32_t(255 - s->level);
        MixBitmaps(&mix);
    }
    if (!ctx->noflush) BlitWork(ctx, s);
}

} // namespace

int RenderCrossfadeFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        const int32_t step = ctx->speed <= 0 ? 10 : std::min(ctx->speed, 120);
        ctx->speed = step;
        if (int error = AllocFxPrivate(ctx, sizeof(crossfadestateinfo))) return error;
        auto *s = FxPrivate<crossfadestateinfo>(ctx);
        if (FastPathAllowed(ctx))
            if (int error = PrepareFastPath(ctx, s)) return error;
        if (ctx->realtime) {
            if (int error = PrepareCrossfadeLayer(ctx, s)) return error;
        } else if (!s->fast) {
            s->work = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
            if (!s->work) return ERR_BITMAP;
        }
        ctx->framecount = GetFxFrameCount(255, step, 1);
        return 0;
    }
    auto *s = FxPrivate<crossfadestateinfo>(ctx);
    if (ctx->phase == FXPHASE_REDRAW) {
        if (ctx->realtime)
            if (int error = PrepareCrossfadeLayer(ctx, s)) return error;
        s->fast = 0;
        ctx->blitflags = BLITF_BACKGROUND | BLITF_NOSHOW;
        s->level = std::min<int64_t>(int64_t(ctx->speed) * ctx->frame, 255);
        if (s->level >= 255) *done = 1;
        DrawCrossfadeFrame(ctx, s);
        return 0;
    }
    ClearFxLayerHidden(ctx);
    s->level += ctx->speed;
    if (s->level >= 255) s->level = 255, *done = 1;
    DrawCrossfadeFrame(ctx, s);
    if (s->fast) {
        // The adapter shows what it was handed.
    } else if (ctx->realtime && !ctx->noflush) {
        ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    } else {
        EndFxFrame(ctx);
    }
    ctx->frame++;
    return 0;
}

void FreeCrossfadeFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<crossfadestateinfo>(ctx);
    if (!s) return;
    DeleteBitmapSet(&s->work, nullptr, &s->alpha, &s->workpens, nullptr);
    if (s->copy) DeleteRGBBitmap(s->copy);
    if (s->composite) DeleteRGBBitmap(s->composite);
    ksos_FreeMem(s->first);
    ksos_FreeMem(s->again);
    s->copy = s->composite = nullptr;
    s->first = s->again = nullptr;
}
