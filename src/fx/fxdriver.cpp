// The transition driver: checks the drawing target, resolves the effect, prepares the source and
// the target (a background picture, an object drawn straight onto the display, or a layer whose own
// images the effect draws into), picks the renderer and runs the frames, synchronously or through
// an async-draw object; then the end handling puts the target into its final state and frees the
// request on every path.
#include "fx/fxdriver.h"

#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicraster.h"
#include "display/display.h"
#include "display/framepacing.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/refresh/bgpicselect.h"
#include "display/refresh/refresh.h"
#include "fx/renderers/fxrenderers.h"
#include "gfx/asyncdraw.h"
#include "gfx/blit.h"
#include "gfx/blitdisplay.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/pens.h"
#include "image/brush.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Set while the frame loop of a background-picture transition runs (main thread).
int g_bgTransition = 0;

bool Overlaps(int32_t x, int32_t y, int32_t w, int32_t h, int32_t bw, int32_t bh) {
    return x + w > 0 && y + h > 0 && x < bw && y < bh;
}

// The picture the display composes as it shows it now, into an RGB bitmap of w x h at x, y.
void GrabDisplayRect(transitionfxinfo *ctx, bitmapinfo *rgb, int32_t x, int32_t y, int32_t w, int32_t h) {
    displayarrayinfo *d = ctx->display;
    if (!d || !d->bgpic || !rgb) return;
    bitmapinfo *whole = CreateRGBBitmap(uint32_t(ctx->bgwidth), uint32_t(ctx->bgheight), 0, nullptr);
    if (!whole) return;
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    const int32_t right = std::min(x + w, ctx->bgwidth), bottom = std::min(y + h, ctx->bgheight);
    if (right > left && bottom > top) {
        const redrawtargetinfo dest{whole, nullptr, nullptr, 0};
        RedrawDisplayRect(ctx->state, d, d->bgpic, &dest, left, top, right - left, bottom - top, 0);
        ClipCopyRect(whole, nullptr, left, top, rgb, nullptr, left - x, top - y, right - left, bottom - top,
                     ctx->bgwidth, ctx->bgheight, w, h);
    }
    DeleteRGBBitmap(whole);
}

void FreeFxSourceBitmaps(transitionfxinfo *ctx) {
    if (ctx->ownsrgb && ctx->src) DeleteRGBBitmap(ctx->src);
    if (ctx->ownsmask && ctx->mask) DeleteMaskBitmap(ctx->mask);
    if (ctx->ownsalpha && ctx->alpha) DeleteAlphaBitmap(ctx->alpha);
    if (ctx->ownschunky && ctx->chunky) DeleteChunkyBitmap(ctx->chunky);
    if (ctx->ownspalette && ctx->palette) ksos_FreeMem(ctx->palette);
    ctx->src = ctx->mask = ctx->alpha = ctx->chunky = nullptr;
    ctx->palette = nullptr;
    ctx->ownsrgb = ctx->ownsmask = ctx->ownsalpha = ctx->ownschunky = ctx->ownspalette = 0;
}

void ReleaseLock(transitionfxinfo *ctx) {
    if (ctx->lockref && *ctx->lockref) --*ctx->lockref;
    ctx->lockref = nullptr;
    if (ctx->emulocked && ctx->emubgpic && ctx->emubgpic->lock) --ctx->emubgpic->lock;
    ctx->emulocked = 0;
}

// Gives the layer back its own images.
void RestoreLayerBitmaps(transitionfxinfo *ctx) {
    if (!ctx->layerbitmaps) return;
    if (bitmapset *img = FxLayerImages(ctx)) DeleteBitmapSet(img);
    // Shadow, border and filtered planes made from the effect's images are made again from its own.
    if (ctx->layer)
        FreeLayerCachedImages(ctx->layer, LAYERCACHE_SHADOW | LAYERCACHE_BORDER | LAYERCACHE_FILTERED);
    if (ctx->layer && ctx->restorelayerlevel) ctx->layer->transparency = ctx->savedtransparency;
    ctx->layerbitmaps = 0;
}

void RefreshLayerArea(transitionfxinfo *ctx) {
    if (!ctx->layer || !ctx->display || ctx->display != CurrentDisplay()) return;
    const ksrect r = GetLayerBounds(ctx->layer, ctx->layer->drawn);
    RefreshDisplayRect(ctx->state, r.x, r.y, r.width, r.height, 0);
}

// The emulated picture composed with its own layers into the request's own copy of the source, at
// the size of the source (the picture's shown set follows a display that scales its layers): RGB
// into an RGB source, pens with the picture's palette and depth into a pen source. False when
// nothing could be rendered (no memory, or a pen picture for which the source has no pens).
bool RenderEmulatedPicture(transitionfxinfo *ctx) {
    bgpicarrayinfo *emu = ctx->emubgpic;
    const bool pens = !ctx->src && ctx->chunky;
    if (!ctx->display || (!ctx->src && !pens)) return false;
    if (pens && (!emu->bitmaps.chunky || emu->bitmaps.rgb)) return false;
    // The layer's own image stays as it is: the request renders into a copy it owns.
    bitmapinfo *source = pens ? ctx->chunky : ctx->src;
    const int32_t w = int32_t(source->width), h = int32_t(source->height);
    if (pens && !ctx->ownschunky) {
        bitmapinfo *copy = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 0);
        if (!copy) return false;
        CopyPlaneRect(ctx->chunky, 0, 0, copy, 0, 0, w, h, 0, 0);
        ctx->chunky = copy, ctx->ownschunky = 1;
    } else if (!pens && !ctx->ownsrgb) {
        bitmapinfo *copy = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        if (!copy) return false;
        CopyBitmapRect(ctx->src, 0, 0, copy, 0, 0, w, h);
        ctx->src = copy, ctx->ownsrgb = 1;
    }
    if (pens) {
        if (!ctx->ownspalette) {
            auto *palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
            if (!palette) return false;
            ctx->palette = palette, ctx->ownspalette = 1;
        }
        if (emu->master.palette) std::memcpy(ctx->palette, emu->master.palette, 256 * sizeof(uint32_t));
        ctx->depth = int32_t(emu->depth);
        // The layer's images show the pens in the picture's colours from now on.
        if (bitmapset *img = ctx->layerbitmaps ? FxLayerImages(ctx) : nullptr)
            if (img->palette) std::memcpy(img->palette, ctx->palette, 256 * sizeof(uint32_t));
    }
    if (!pens && !emu->bitmaps.rgb) {
        // A pen picture behind an RGB source: its colours, without its layers.
        if (emu->bitmaps.chunky && emu->master.palette)
            BlitChunkyToBitmap(emu->bitmaps.chunky, 0, 0, ctx->src, 0, 0, std::min(w, emu->shownwidth),
                               std::min(h, emu->shownheight), emu->master.palette, KS_NOPEN, nullptr);
        return true;
    }
    const redrawtargetinfo dest{pens ? nullptr : ctx->src, pens ? ctx->chunky : nullptr, ctx->palette,
                                pens ? uint32_t(ctx->depth) : 24u};
    // Composed without the layer that stands in for it (when it is the display's own picture).
    const uint32_t hidden = ctx->layer ? ctx->layer->hidden : 0;
    if (ctx->layer) ctx->layer->hidden = 1;
    RedrawDisplayRect(ctx->state, ctx->display, emu, &dest, 0, 0, w, h, 0);
    if (ctx->layer) ctx->layer->hidden = hidden;
    return true;
}

// Takes the layer's current image as the source (not owned: the layer's block keeps it).
int GetFxSourceFromLayer(transitionfxinfo *ctx) {
    ksLayer *layer = ctx->layer;
    layerimageinfo image{};
    // The layer's own image, not the effect's images that it shows meanwhile.
    const bitmapset work = layer->drawn->work;
    layer->drawn->work = bitmapset{};
    const int error = GetLayerImage(ctx->state, layer, layer->drawn, -1, LAYERIMG_TRANSFORM, &image);
    layer->drawn->work = work;
    if (error) return error;
    ctx->src = image.bitmaps.rgb, ctx->mask = image.bitmaps.mask, ctx->alpha = image.bitmaps.alpha;
    ctx->chunky = image.bitmaps.rgb ? nullptr : image.bitmaps.chunky;
    ctx->palette = image.bitmaps.palette ? image.bitmaps.palette : layer->palette;
    ctx->transpen = ctx->chunky ? image.key : -1;
    ctx->depth = ctx->chunky ? int32_t(image.depth) : 24;
    ctx->width = image.width, ctx->height = image.height;
    ctx->x = layer->drawn->left, ctx->y = layer->drawn->top;
    return ctx->src || ctx->chunky ? 0 : ERR_WRONGUSAGE;
}

// The layer gets fresh images that the effect draws into: a cleared visibility plane, or for a
// hiding effect the whole source already shown.
int PrepareLayerFxBitmaps(transitionfxinfo *ctx) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img) return ERR_INTERNAL;
    DeleteBitmapSet(img);
    const uint32_t w = uint32_t(ctx->width), h = uint32_t(ctx->height);
    ctx->layerbitmaps = 1;
    ctx->savedtransparency = ctx->layer->transparency;
    if (ctx->chunky) {
        img->chunky = CreateChunkyBitmap(w, h, 1);
        img->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
        if (!img->chunky) return ERR_ALLOCCHUNKY;
        if (!img->palette) return ERR_MEM;
        if (ctx->palette) std::memcpy(img->palette, ctx->palette, 256 * sizeof(uint32_t));
        if (ctx->transpen >= 0)
            FillPlaneRect(img->chunky, 0, 0, int32_t(w), int32_t(h), uint8_t(ctx->transpen));
    } else {
        img->rgb = CreateRGBBitmap(w, h, 0, nullptr);
        if (!img->rgb) return ERR_BITMAP;
    }
    if (ctx->chunky && IsFadeTypeFx(ctx->effect)) {
        // A pen layer fades through its transparency level: it shows its image as it is, through
        // its transparent pen alone.
        CopyPlaneRect(ctx->chunky, 0, 0, img->chunky, 0, 0, int32_t(w), int32_t(h), 0, 0);
        return 0;
    }
    const bool fadergb = IsFadeTypeFx(ctx->effect) && !ctx->chunky;
    if (!ctx->alpha && !fadergb) {
        img->mask = CreateMaskBitmap(img->rgb, w, h, 1, nullptr, 0);
        if (!img->mask) return ERR_ALLOCMASK;
        if (ctx->async && ctx->mask) {
            ctx->progressmask = CreateMaskBitmap(nullptr, w, h, 1, nullptr, 0);
            if (!ctx->progressmask) return ERR_ALLOCMASK;
        }
    } else {
        img->alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
        if (!img->alpha) return ERR_ALLOCALPHA;
        if (ctx->async) {
            ctx->progressalpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
            if (!ctx->progressalpha) return ERR_ALLOCALPHA;
        }
        if (IsFadeTypeFx(ctx->effect) && ctx->reverse) {
            CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb,
                                  img->rgb ? nullptr : img->chunky, 0, 0, int32_t(w), int32_t(h));
            MakeAlphaFromSource(img->alpha, ctx->mask, ctx->alpha, int32_t(w), int32_t(h));
        }
        if (fadergb) return 0;
    }
    if (ctx->reverse) BlitToFxLayer(ctx, 0, 0, 0, 0, int32_t(w), int32_t(h), FXLAYER_NOSHOW);
    return 0;
}

// Drawing target check: 0 to go on, -1 to return at once with success, else an error code.
int CheckFxTarget(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    bgpicarrayinfo *target = CurrentDrawTarget();
    switch (d->targetkind) {
    case KS_TYPE_DISPLAY: return 0;
    case KS_TYPE_BGPIC: {
        const bool own = target && target->targetobject == d->bgpic;
        if (ctx->async && d->layers && own) return 0;
        if (ctx->kind == KS_TYPE_BGPIC && own) return EndSelectTarget(ctx->state, 0);
        return ERR_SELECTBG;
    }
    case KS_TYPE_BRUSH:
        if (d->doublebuffer) return ERR_ENDDOUBLEBUFFER;
        return target && target->targetkind == KS_TYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case KS_TYPE_ANIM: return ERR_SELECTANIM;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: return d->blit.refreshbatch ? ERR_BEGINREFRESH : -1;
    }
}

int ResolveEffect(transitionfxinfo *ctx) {
    // A layer standing in for a background picture takes the background effects too.
    const bool wholepicture = ctx->kind == KS_TYPE_BGPIC || (ctx->kind == KS_TYPE_LAYER && ctx->bgpicemu);
    if (ctx->effect == FX_RANDOMEFFECT) ctx->effect = PickRandomFx(!wholepicture);
    if (!wholepicture && IsBackgroundFx(ctx->effect)) ctx->effect = FX_HSTRIPES;
    if (ctx->reverse) {
        static constexpr int32_t kPairs[][2] = {{24, 25}, {26, 27}, {30, 31}, {32, 33}};
        for (const auto &p : kPairs)
            if (ctx->effect == p[0] || ctx->effect == p[1]) {
                ctx->effect = ctx->effect == p[0] ? p[1] : p[0];
                break;
            }
        if (ctx->effect >= 38 && ctx->effect <= 46)
            ctx->effect += 50;
        else if (ctx->effect >= 88 && ctx->effect <= 96)
            ctx->effect -= 50;
    }
    return 0;
}

// BGPIC: the new picture becomes the display's, the old one stays in its buffers until the frames
// have drawn the new one over it.
int SetupBGPic(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    bgpicarrayinfo *pic = nullptr;
    if (int error = FindBGPic(ctx->state, ctx->id, &pic, 0)) return error;
    if (!d->bgpic || BGPicHasTransparency(pic) || BGPicHasTransparency(d->bgpic)) return ERR_WRONGUSAGE;
    const int32_t oldw = d->bgpic->width, oldh = d->bgpic->height;
    ctx->old = CreateRGBBitmap(uint32_t(oldw), uint32_t(oldh), 0, nullptr);
    if (!ctx->old) return ERR_BITMAP;
    const redrawtargetinfo whole{ctx->old, nullptr, nullptr, 0};
    RedrawDisplayRect(ctx->state, d, d->bgpic, &whole, 0, 0, oldw, oldh, 0);
    if (int error = SetDisplayBGPic(ctx->state, ctx->id, ctx->bgx, ctx->bgy)) return error;
    ctx->bgpic = d->bgpic;
    SyncBlitRecord(d);
    const int32_t w = pic->width, h = pic->height;
    ctx->flushx = ctx->x, ctx->flushy = ctx->y;
    ctx->width = w, ctx->height = h, ctx->x = 0, ctx->y = 0;
    if (pic->bitmaps.rgb) {
        ctx->src = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        if (!ctx->src) return ERR_BITMAP;
        ctx->ownsrgb = 1;
        CopyBitmapRect(pic->bitmaps.rgb, 0, 0, ctx->src, 0, 0, w, h);
    } else {
        ctx->chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 0);
        if (!ctx->chunky) return ERR_ALLOCCHUNKY;
        ctx->ownschunky = 1;
        CopyPlaneRect(pic->bitmaps.chunky, 0, 0, ctx->chunky, 0, 0, w, h, 0, 0);
        ctx->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
        if (!ctx->palette) return ERR_MEM;
        ctx->ownspalette = 1;
        if (pic->master.palette) std::memcpy(ctx->palette, pic->master.palette, 256 * sizeof(uint32_t));
        ctx->depth = int32_t(pic->depth);
    }
    // The display shows the old picture while the frames run.
    blitdisplayinfo &b = d->blit;
    ClipCopyRect(ctx->old, nullptr, 0, 0, b.background.rgb, b.background.chunky, 0, 0, oldw, oldh, oldw, oldh,
                 w, h);
    // What the old picture does not cover keeps the composition.
    SettleBackBuffer(nullptr, d, nullptr);
    if (d->backrgb && d->backrgb != b.background.rgb)
        ClipCopyRect(ctx->old, nullptr, 0, 0, d->backrgb, nullptr, 0, 0, oldw, oldh, oldw, oldh, w, h);
    ShowBufferRect(d, ctx->old, nullptr, nullptr, 0, 0, std::min(oldw, w), std::min(oldh, h));
    if (oldw == w && oldh == h) {
        ctx->back = ctx->old;
        ctx->old = nullptr;
    }
    return 0;
}

// The new picture whole in the display's buffers and its window.
void ShowWholeBGPic(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    if (!d || !ctx->bgpic || d->bgpic != ctx->bgpic) return;
    SyncBlitRecord(d);
    bitmapset &pic = ctx->bgpic->bitmaps;
    if (ctx->src && pic.rgb) CopyBitmapRect(ctx->src, 0, 0, pic.rgb, 0, 0, ctx->width, ctx->height);
    if (ctx->chunky && pic.chunky)
        CopyPlaneRect(ctx->chunky, 0, 0, pic.chunky, 0, 0, ctx->width, ctx->height, 0, 0);
    RefreshDisplayRect(ctx->state, 0, 0, ctx->width, ctx->height, 0);
}

// A layer of the source's own bitmaps (copies) for an object shown while layers are on; the request
// continues as a layer transition.
int CreateSourceLayer(transitionfxinfo *ctx, int32_t type, const ksidinfo *source, uint32_t depth,
                      int32_t key) {
    newlayerinfo r{};
    r.type = type;
    r.source = source;
    r.x = r.imagex = ctx->x, r.y = r.imagey = ctx->y;
    r.width = ctx->width, r.height = ctx->height;
    r.insertpos = -1;
    r.flags = LAYERF_DRAWNSTATE | LAYERF_QUIET | LAYERF_HIDDEN;
    r.depth = depth;
    r.key = key;
    if (!source) {
        r.bitmaps.rgb = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
        if (!r.bitmaps.rgb) return ERR_BITMAP;
        CopyBitmapRect(ctx->src, 0, 0, r.bitmaps.rgb, 0, 0, ctx->width, ctx->height);
        FreeFxSourceBitmaps(ctx);
    }
    ksLayer *layer = nullptr;
    if (int error = CreateLayerItem(ctx->state, &r, &layer)) return error;
    layer->given = ctx->id;
    ctx->layer = layer;
    ctx->createdlayer = 1;
    ctx->kind = KS_TYPE_LAYER;
    return 0;
}

// A part of a background picture, cut out into the request's own bitmap.
int SetupPicturePart(transitionfxinfo *ctx) {
    bgpicarrayinfo *pic = nullptr;
    if (int error = FindBGPic(ctx->state, ctx->id, &pic, 0)) return error;
    if (ctx->width < 1 || ctx->height < 1 || ctx->srcx < 0 || ctx->srcy < 0 || ctx->srcx >= pic->width ||
        ctx->srcy >= pic->height)
        return ERR_WRONGUSAGE;
    ctx->width = std::min(ctx->width, pic->width - ctx->srcx);
    ctx->height = std::min(ctx->height, pic->height - ctx->srcy);
    ctx->src = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
    if (!ctx->src) return ERR_BITMAP;
    ctx->ownsrgb = 1;
    if (pic->bitmaps.rgb)
        CopyBitmapRect(pic->bitmaps.rgb, ctx->srcx, ctx->srcy, ctx->src, 0, 0, ctx->width, ctx->height);
    else if (pic->bitmaps.chunky && pic->master.palette)
        BlitChunkyToBitmap(pic->bitmaps.chunky, ctx->srcx, ctx->srcy, ctx->src, 0, 0, ctx->width, ctx->height,
                           pic->master.palette, KS_NOPEN, nullptr);
    if (ctx->layers) return CreateSourceLayer(ctx, KS_TYPE_BGPICPART, nullptr, 0, -1);
    return 0;
}

int SetupObject(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    brusharrayinfo *brush = nullptr;
    if (int error = FindBrush(ctx->state, &ctx->id, &brush, 0)) return error;
    brush->lockcount++;
    ctx->lockref = &brush->lockcount;
    ctx->x = ResolveXPosition(ctx->x, brush->width, 0, 0);
    ctx->y = ResolveYPosition(ctx->y, brush->height, 0, 0);
    if (d->layers) {
        ctx->width = brush->width, ctx->height = brush->height;
        return CreateSourceLayer(ctx, KS_TYPE_BRUSH, &ctx->id, brush->pens ? brush->depth : 0,
                                 brush->pens && brush->transparent != KS_NOPEN ? int32_t(brush->transparent)
                                                                               : -1);
    }
    ctx->src = brush->rgb, ctx->mask = brush->mask, ctx->alpha = brush->alpha;
    ctx->chunky = brush->rgb ? nullptr : brush->pens;
    ctx->palette = brush->palette;
    ctx->transpen = ctx->chunky && brush->transparent != KS_NOPEN ? int32_t(brush->transparent) : -1;
    ctx->depth = ctx->chunky ? int32_t(brush->depth) : 24;
    ctx->width = brush->width, ctx->height = brush->height;
    return 0;
}

// A transparent object drawn in pieces straight onto the display is first flattened over what the
// display shows, so that a piece drawn twice looks the same.
int FlattenSource(transitionfxinfo *ctx) {
    if (!ctx->mask && !ctx->alpha && !(ctx->chunky && ctx->transpen >= 0)) return 0;
    if (!Overlaps(ctx->x, ctx->y, ctx->width, ctx->height, ctx->bgwidth, ctx->bgheight)) return 0;
    bitmapinfo *flat = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
    if (!flat) return ERR_BITMAP;
    GrabDisplayRect(ctx, flat, ctx->x, ctx->y, ctx->width, ctx->height);
    blitsetinfo b{};
    b.source = ctx->src;
    b.sourcechunky = ctx->src ? nullptr : ctx->chunky;
    b.sourcepalette = ctx->palette;
    b.destrgb = flat;
    b.width = b.sourcewidth = b.destwidth = ctx->width;
    b.height = b.sourceheight = b.destheight = ctx->height;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = ctx->mask, b.alpha = ctx->alpha, b.transparentpen = ctx->transpen;
    BlitBitmapSet(ctx->state, &b);
    FreeFxSourceBitmaps(ctx);
    ctx->src = flat, ctx->ownsrgb = 1, ctx->transpen = -1, ctx->depth = 24;
    return 0;
}

// On a display that scales its layers the stand-in layer is drawn at the display's scale, so the
// picture it stands in for is shown at that size too: its renewed pixels then cover the layer's
// images one to one. The display's own factors stay those of its own picture.
int ScaleEmulatedPicture(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    bgpicarrayinfo *emu = ctx->emubgpic;
    if (!d->layerscale || d->scalewidth < 1 || d->scaleheight < 1) return 0;
    if (d->scalewidth != emu->shownwidth || d->scaleheight != emu->shownheight) {
        const double scalex = d->scalex, scaley = d->scaley;
        const int error = ScaleBGPicToDisplay(ctx->state, d, emu, 0);
        d->scalex = scalex, d->scaley = scaley;
        if (error) return error;
    }
    ctx->emuwidth = emu->shownwidth, ctx->emuheight = emu->shownheight;
    return 0;
}

int SetupLayer(transitionfxinfo *ctx) {
    displayarrayinfo *d = ctx->display;
    if (!d->layers) return ERR_NOLAYERS;
    if (!ctx->layer) {
        ctx->layer = GetLayerByIndex(d->bgpic, ctx->id.number);
        if (!ctx->layer) return ERR_LAYERRANGE;
    }
    if (IsAsyncDrawTarget(ctx->layer)) return ERR_ALREADYASYNC;
    ctx->bgpic = d->bgpic;
    // The effect draws into the layer's own images and the layer engine shows them.
    ctx->realtime = 1;
    if (ctx->bgpicemu && ctx->bgpic) ctx->bgpic->needsrefresh = 0;
    // The picture the layer stands in for stays while the effect may take it again.
    if (ctx->bgpicemu && ctx->emubgpic) ctx->emubgpic->lock++, ctx->emulocked = 1;
    if (ctx->bgpicemu && ctx->emubgpic)
        if (int error = ScaleEmulatedPicture(ctx)) return error;
    if (int error = GetFxSourceFromLayer(ctx)) return error;
    return PrepareLayerFxBitmaps(ctx);
}

int SetupBackImage(transitionfxinfo *ctx) {
    if (!FxNeedsBackImage(ctx->effect, ctx->realtime) || ctx->kind == KS_TYPE_BGPIC) return 0;
    ctx->back = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 1, nullptr);
    if (!ctx->back) return ERR_BITMAP;
    const uint32_t hidden = ctx->layer ? ctx->layer->hidden : 0;
    if (ctx->layer) ctx->layer->hidden = 1;
    GrabDisplayRect(ctx, ctx->back, ctx->x, ctx->y, ctx->width, ctx->height);
    if (ctx->layer) ctx->layer->hidden = hidden;
    return 0;
}

// A synchronous transition ended early because the display's size changed.
void Abandon(transitionfxinfo *ctx, int *again) {
    ctx->finished = 1;
    if (ctx->kind != KS_TYPE_BGPIC && again) *again = 1;
    if (ctx->layer && ctx->createdlayer) {
        RestoreLayerBitmaps(ctx);
        DeleteLayer(ctx->state, ctx->layer, 1, nullptr, nullptr, 0);
        ctx->layer = nullptr;
    } else if (ctx->layer && ctx->kind == KS_TYPE_LAYER) {
        ctx->layer->hidden = 1;
    }
}

int RunFrames(transitionfxinfo *ctx, int *again) {
    displayarrayinfo *d = ctx->display;
    const int32_t w0 = d->bgpic ? d->bgpic->width : 0, h0 = d->bgpic ? d->bgpic->height : 0;
    if (ctx->kind == KS_TYPE_BGPIC) g_bgTransition = 1;
    int error = 0;
    bool completed = false;
    for (;;) {
        int code = 0;
        if (PollEvents(ctx->state, 2, &code) || vm_GetUserAbort()) {
            error = code;
            break;
        }
        if (!d->bgpic || d->bgpic->width != w0 || d->bgpic->height != h0) {
            Abandon(ctx, again);
            break;
        }
        int done = 0;
        if ((error = ctx->renderer(ctx, &done)) != 0) break;
        if (fxframeobserver observe = GetFxFrameObserver()) observe(ctx);
        WaitVSyncIfEnabled(ctx->state, 0);
        if (done) {
            completed = true;
            break;
        }
    }
    g_bgTransition = 0;
    if (completed) FinishAsyncFx(ctx, 1);
    return error;
}

} // namespace

bool IsBackgroundFx(int32_t e) {
    return (e >= 74 && e <= 81) || (e >= 101 && e <= 104) || e == 111 || e == 112 || (e >= 118 && e <= 131) ||
           e == 133;
}

int32_t PickRandomFx(int restricted) {
    int32_t id;
    do {
        id = int32_t(drand48() * 141.0);
    } while (id == FX_NONAME || id >= FX_RANDOMEFFECT || (restricted && IsBackgroundFx(id)));
    return id;
}

int RunTransitionFx(const transitionfxinfo *request, int *again) {
    if (request->effect < 0 || request->effect > FX_RANDOMEFFECT) return ERR_WRONGUSAGE;
    if (!request->async && IsModalForbidden()) return ERR_FORBIDMODAL;
    auto *ctx = static_cast<transitionfxinfo *>(ksos_AllocMem(sizeof(transitionfxinfo), 1));
    if (!ctx) return ERR_MEM;
    *ctx = *request;
    ctx->givenspeed = ctx->speed;
    if (ctx->kind != KS_TYPE_TEXTOBJECT) ctx->transpen = -1, ctx->depth = 24, ctx->lockref = nullptr;
    if (ctx->lockref) ++*ctx->lockref; // the text object the command found stays while the copy lives
    if (ctx->effect == FX_NONAME) ctx->effect = FX_RANDOMEFFECT;
    ctx->display = CurrentDisplay();
    // A background picture whose pixels held the old picture during the frames gets the new one
    // back whole on every way out: completed, stopped, abandoned or failed.
    auto restore = [&]() {
        if (ctx->kind == KS_TYPE_BGPIC && ctx->bgpic) ShowWholeBGPic(ctx);
    };
    auto fail = [&](int error) {
        restore();
        FreeAsyncFx(ctx, 0);
        return error;
    };
    displayarrayinfo *d = ctx->display;
    if (!d || !d->bgpic) return fail(0);
    if (d->doublebuffer)
        if (int error = StopDoubleBuffer(ctx->state, d)) return fail(error);
    if (int check = CheckFxTarget(ctx)) return fail(check < 0 ? 0 : check);
    ResolveEffect(ctx);
    SyncBlitRecord(d);
    ctx->bgwidth = d->bgpic->width, ctx->bgheight = d->bgpic->height;
    ctx->scaled = IsDisplayScaled(&d->blit) ? 1 : 0;
    int error = 0;
    switch (ctx->kind) {
    case KS_TYPE_BGPIC: error = SetupBGPic(ctx); break;
    case KS_TYPE_BRUSH: error = SetupObject(ctx); break;
    case KS_TYPE_BGPICPART: error = SetupPicturePart(ctx); break;
    case KS_TYPE_TEXTOBJECT:
        // The library hands the text object's images, placed at its drawing offset; with layers on
        // the object becomes a text-object layer there, as DisplayTextObject makes it.
        if (!ctx->src)
            error = ERR_WRONGUSAGE;
        else if (d->layers)
            error = CreateSourceLayer(ctx, KS_TYPE_TEXTOBJECT, &ctx->id, 0, -1);
        break;
    case KS_TYPE_LAYER:
    case KS_TYPE_HIDELAYER:
    case KS_TYPE_REMOVELAYER: break;
    default: error = ERR_WRONGUSAGE; break;
    }
    if (error) return fail(error);
    if (ctx->kind != KS_TYPE_BGPIC) ctx->flushx = ctx->x, ctx->flushy = ctx->y;
    ctx->bgwidth = d->bgpic->width, ctx->bgheight = d->bgpic->height;
    if (ctx->kind == KS_TYPE_LAYER || ctx->kind == KS_TYPE_HIDELAYER || ctx->kind == KS_TYPE_REMOVELAYER)
        if ((error = SetupLayer(ctx)) != 0) return fail(error);
    // The fades but CROSSFADE draw through the source's transparency themselves; the crossfade mixes
    // whole pictures, so a transparent object is mixed as it looks over the display. The stretches,
    // zooms and rolls draw the source away from its place (scaled, or on the roll's band) and put
    // the covered picture under its transparency themselves: a flattened source would carry a
    // scaled or displaced copy of the old picture along.
    const bool composes =
        (ctx->effect >= 55 && ctx->effect <= 69) || (ctx->effect >= 84 && ctx->effect <= 87);
    if (ctx->kind != KS_TYPE_BGPIC && !ctx->realtime && !composes &&
        (!IsFadeTypeFx(ctx->effect) || ctx->effect == FX_CROSSFADE))
        if ((error = FlattenSource(ctx)) != 0) return fail(error);
    if ((error = SetupBackImage(ctx)) != 0) return fail(error);
    // Direct blits fill the buffers; each frame reaches the window once.
    ctx->dest = nullptr;
    ctx->explicitflush = 1;
    ctx->blitflags = BLITF_BACKGROUND | BLITF_NOSHOW;
    if (ctx->kind == KS_TYPE_BGPIC && d->layers) ctx->blitflags |= BLITF_FORCEBACKGROUND;
    const fxrendererinfo pair = ctx->effect <= FX_LASTEFFECT ? GetFxRenderer(ctx->effect) : fxrendererinfo{};
    if (!pair.renderer)
        return fail(ctx->effect == FX_NONAME || ctx->effect > FX_LASTEFFECT ? ERR_WRONGUSAGE : ERR_UNIMPLCMD);
    ctx->renderer = pair.renderer, ctx->freefn = pair.freefn;
    ctx->phase = FXPHASE_SETUP;
    if ((error = ctx->renderer(ctx, nullptr)) != 0) return fail(error);
    ctx->phase = FXPHASE_NEXT;
    if (!ctx->async) {
        error = RunFrames(ctx, again);
        restore();
        FreeAsyncFx(ctx, 1);
        return error;
    }
    asyncdrawarrayinfo *object = nullptr;
    if ((error = CreateAsyncDraw(ADF_FX, StepAsyncFx, nullptr, FinishAsyncFx, FreeAsyncFx, HandleAsyncFxEvent,
                                 ctx, &object)) != 0)
        return fail(error);
    if (ctx->layer) ctx->layer->transitionbusy = 1;
    vm_PushLightUserdata(ctx->state, object);
    return 1;
}

int StepAsyncFx(void *user, uint32_t *done) {
    auto *ctx = static_cast<transitionfxinfo *>(user);
    const bool scroll = ctx->effect >= 47 && ctx->effect <= 54;
    if (ctx->bgpicemu && !IsBackgroundFx(ctx->effect) && !scroll && ctx->emubgpic &&
        ctx->emubgpic->needsrefresh) {
        // The picture the layer stands in for was drawn on: the frames so far again from it (the
        // background moves take it again in their own frames).
        RefreshFxBitmaps(ctx, FXREFRESH_NEW);
        if (int error = RedrawFxFrame(ctx, ctx->frame, 0)) return error;
        RefreshLayerArea(ctx);
    } else if (ctx->realtime && ctx->layer) {
        ctx->x = ctx->layer->drawn->left, ctx->y = ctx->layer->drawn->top;
    }
    int finished = 0;
    const int error = ctx->renderer(ctx, &finished);
    if (finished) *done = 1;
    if (fxframeobserver observe = GetFxFrameObserver()) observe(ctx);
    return error;
}

void FinishAsyncFx(void *user, uint32_t completed) {
    auto *ctx = static_cast<transitionfxinfo *>(user);
    if (ctx->finishdone) return;
    RestoreLayerBitmaps(ctx);
    ReleaseLock(ctx);
    // The layer's shadow and border stand at full strength in its final state.
    if (ctx->layer) ctx->layer->shadowfade = 0, ctx->layer->borderfade = 0;
    switch (ctx->kind) {
    case KS_TYPE_REMOVELAYER:
        if (ctx->layer) DeleteLayer(ctx->state, ctx->layer, 0, nullptr, nullptr, 0);
        ctx->layer = nullptr;
        break;
    case KS_TYPE_HIDELAYER:
        if (ctx->layer) ctx->layer->hidden = 1;
        RefreshLayerArea(ctx);
        break;
    case KS_TYPE_LAYER:
        if (ctx->layer) ctx->layer->hidden = 0;
        RefreshLayerArea(ctx);
        break;
    default: break;
    }
    (void)completed;
    ctx->finishdone = 1;
}

void FreeAsyncFx(void *user, uint32_t completed) {
    auto *ctx = static_cast<transitionfxinfo *>(user);
    RestoreLayerBitmaps(ctx);
    ReleaseLock(ctx);
    if (!completed && ctx->kind == KS_TYPE_LAYER && !ctx->finishdone && ctx->layer) ctx->layer->hidden = 1;
    if (ctx->priv) {
        if (ctx->freefn) ctx->freefn(ctx, int(completed));
        ksos_FreeMem(ctx->priv);
        ctx->priv = nullptr;
    }
    FreeFxSourceBitmaps(ctx);
    if (ctx->back) DeleteRGBBitmap(ctx->back);
    if (ctx->backchunky) DeleteChunkyBitmap(ctx->backchunky);
    if (ctx->old) DeleteRGBBitmap(ctx->old);
    if (ctx->oldchunky) DeleteChunkyBitmap(ctx->oldchunky);
    if (ctx->oldpalette) ksos_FreeMem(ctx->oldpalette);
    if (ctx->progressmask) DeleteMaskBitmap(ctx->progressmask);
    if (ctx->progressalpha) DeleteAlphaBitmap(ctx->progressalpha);
    if (ctx->layer) {
        ctx->layer->transitionbusy = 0;
        ctx->layer->shadowfade = 0, ctx->layer->borderfade = 0, ctx->layer->borderfromsource = 0;
        if (!completed) RefreshLayerArea(ctx);
    }
    ksos_FreeMem(ctx);
}

// The target layer was replaced or re-rendered: the source is taken again; at the same size the
// current frame is redrawn, at a new size the renderer starts again and goes on at the frame that
// corresponds to how far it had come.
int RebuildAsyncFx(transitionfxinfo *ctx) {
    const int32_t oldw = ctx->width, oldh = ctx->height, oldframe = ctx->frame, oldcount = ctx->framecount;
    // The copies the request made (a renewed emulated picture) go; the layer's image is taken anew.
    FreeFxSourceBitmaps(ctx);
    if (int error = GetFxSourceFromLayer(ctx)) return error;
    bitmapset *img = FxLayerImages(ctx);
    const bool resized = ctx->width != oldw || ctx->height != oldh;
    const bool scroll = ctx->effect >= 47 && ctx->effect <= 54;
    if (!resized) {
        if (img && !img->rgb && !img->chunky)
            if (int error = PrepareLayerFxBitmaps(ctx)) return error;
        // A stand-in layer shows the picture it stands for, not the layer's own image.
        if (ctx->bgpicemu && ctx->emubgpic) {
            ctx->emubgpic->needsrefresh = 1;
            RefreshFxBitmaps(ctx, FXREFRESH_NEW);
        }
        if (scroll) {
            // The motion draws nothing of its own: the moved layer is the replaced one.
            RenewScrollFxLayer(ctx);
            RefreshLayerArea(ctx);
            return 0;
        }
        if (ctx->frame > 0) return RedrawFxFrame(ctx, ctx->frame, 0);
        return 0;
    }
    if (img) DeleteBitmapSet(img);
    if (ctx->progressmask) DeleteMaskBitmap(ctx->progressmask), ctx->progressmask = nullptr;
    if (ctx->progressalpha) DeleteAlphaBitmap(ctx->progressalpha), ctx->progressalpha = nullptr;
    if (int error = PrepareLayerFxBitmaps(ctx)) return error;
    if (ctx->priv) {
        if (ctx->freefn) ctx->freefn(ctx, 0);
        ksos_FreeMem(ctx->priv);
        ctx->priv = nullptr;
    }
    ctx->phase = FXPHASE_SETUP, ctx->frame = 0, ctx->framecount = 0, ctx->speed = ctx->givenspeed;
    if (int error = ctx->renderer(ctx, nullptr)) return error;
    ctx->phase = FXPHASE_NEXT;
    if (oldframe < 1 || oldcount < 1) return 0;
    const int32_t mapped = std::clamp(int32_t(lrint(double(oldframe) * ctx->framecount / oldcount)), 1,
                                      std::max(1, ctx->framecount));
    ctx->resized = 1;
    const int error = RedrawFxFrame(ctx, mapped, 1);
    ctx->resized = 0;
    RefreshLayerArea(ctx);
    return error;
}

uint32_t HandleAsyncFxEvent(int code, intptr_t arg, void *user) {
    auto *ctx = static_cast<transitionfxinfo *>(user);
    switch (code) {
    case ADCTRL_LAYERREPLACED:
    case ADCTRL_LAYERREBUILT: {
        auto *layer = reinterpret_cast<ksLayer *>(arg);
        if (!ctx->realtime || !layer || layer != ctx->layer) return 0;
        if (code == ADCTRL_LAYERREPLACED) {
            // The new node goes in just before the old one.
            // The list header passes for a node whose pred is NULL.
            if (!layer->node.pred || !layer->node.pred->pred) return 0;
            ksLayer *fresh = LayerOfNode(layer->node.pred);
            if (fresh->drawn && layer->drawn) {
                fresh->drawn->work = layer->drawn->work;
                layer->drawn->work = bitmapset{};
            }
            fresh->transitionbusy = 1;
            ctx->layer = fresh;
        }
        return uint32_t(RebuildAsyncFx(ctx));
    }
    case ADCTRL_FRAMECOUNT: return uint32_t(ctx->framecount);
    case ADCTRL_CURRENTFRAME: return uint32_t(ctx->frame);
    case ADCTRL_DRAWFRAME: return uint32_t(RedrawFxFrame(ctx, *reinterpret_cast<int32_t *>(arg), 0));
    case ADCTRL_REDRAWLAYER: RefreshLayerArea(ctx); return 0;
    case ADCTRL_GETLAYER: *reinterpret_cast<void **>(arg) = ctx->layer; return 0;
    case ADCTRL_GETTARGET:
        if (ctx->bgpicemu) *reinterpret_cast<void **>(arg) = ctx->emubgpic;
        return 0;
    case ADCTRL_BGPICFRAME: ctx->noflush = uint32_t(arg); return 0;
    default: return 0;
    }
}

int IsBGTransitionRunning() { return g_bgTransition; }

uint32_t RefreshFxBitmaps(transitionfxinfo *ctx, uint32_t which) {
    uint32_t renewed = 0;
    if ((which & FXREFRESH_COVERED) && ctx->bgpic && ctx->bgpic->needsrefresh && ctx->back) {
        // What the display shows under the layer, recomposed without it.
        const uint32_t hidden = ctx->layer ? ctx->layer->hidden : 0;
        if (ctx->layer) ctx->layer->hidden = 1;
        GrabDisplayRect(ctx, ctx->back, ctx->x, ctx->y, ctx->width, ctx->height);
        if (ctx->layer) ctx->layer->hidden = hidden;
        ctx->bgpic->needsrefresh = 0;
        renewed |= FXREFRESH_COVERED;
    }
    bgpicarrayinfo *emu = ctx->emubgpic;
    if ((which & FXREFRESH_NEW) && emu && emu->needsrefresh && RenderEmulatedPicture(ctx)) {
        emu->needsrefresh = 0;
        renewed |= FXREFRESH_NEW;
    }
    return renewed;
}
