// Water and strudel: the whole picture distorted while the new picture is mixed over what the
// display showed. The water effects send circular waves out from the centre; the strudel twists the
// picture around its centre, most near the centre. The graphics core's kernels do the per-pixel
// work; the renderers keep their tables, count the frames and place the result. In real-time layer
// mode the kernels distort the new picture into the layer and fade its alpha plane instead.
#include "fx/renderers/fxrenderers.h"

#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/effects/displace.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

enum : int32_t {
    FX_WATER1 = 134,
    FX_STRUDEL = 138,
};

struct waterstateinfo {
    bitmapinfo *out;   // direct mode: the frame
    bitmapinfo *alpha; // real-time mode, RGB layers: the source's transparency
    int32_t counter;   // frames (water) or degrees (strudel) reached
    uint32_t *distances;
    double *sine, *cosine;
    double wavelength;
};

bool IsStrudel(const transitionfxinfo *ctx) { return ctx->effect == FX_STRUDEL; }
// The counter at the end: 2N frames of water, 720 degrees of strudel.
int32_t FinalCount(const transitionfxinfo *ctx) { return IsStrudel(ctx) ? 720 : 2 * ctx->speed; }
bool PenLayer(const transitionfxinfo *ctx) {
    const bitmapset *img = ctx->layer && ctx->layer->drawn ? &ctx->layer->drawn->work : nullptr;
    return ctx->realtime && img && !img->rgb;
}

double *AllocTable() { return static_cast<double *>(ksos_AllocMem(kTrigEntries * sizeof(double), 0)); }

int MakeLayerAlpha(transitionfxinfo *ctx, waterstateinfo *s) {
    if (!ctx->realtime || PenLayer(ctx)) return 0;
    if (!s->alpha) s->alpha = CreateAlphaBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr, 0);
    if (!s->alpha) return ERR_MEM;
    MakeAlphaFromSource(s->alpha, ctx->mask, ctx->alpha, ctx->width, ctx->height);
    return 0;
}

int SetupWater(transitionfxinfo *ctx, waterstateinfo *s) {
    static constexpr double kWavelengths[] = {32.0, 64.0, 16.0, 8.0};
    switch (ctx->speed) {
    case FXSPEED_SLOW: ctx->speed = 50; break;
    case FXSPEED_FAST: ctx->speed = 10; break;
    case FXSPEED_NORMAL: ctx->speed = 25; break;
    default: ctx->speed = std::clamp(ctx->speed, 5, 100); break;
    }
    s->wavelength = kWavelengths[std::clamp(ctx->effect - FX_WATER1, 0, 3)];
    // The distance map is sized in 64 bits: a picture whose map could not be addressed fails.
    const uint64_t bytes =
        uint64_t(uint32_t(ctx->width)) * uint64_t(uint32_t(ctx->height)) * sizeof(uint32_t);
    if (bytes > kMaxBitmapBytes) return ERR_MEM;
    s->distances = static_cast<uint32_t *>(ksos_AllocMem(size_t(std::max<uint64_t>(bytes, 4)), 0));
    s->sine = s->distances ? AllocTable() : nullptr;
    if (!s->sine) return ERR_MEM;
    rippleinfo r{};
    r.distances = s->distances, r.sine = s->sine;
    r.width = ctx->width, r.height = ctx->height;
    r.centrex = ctx->width / 2, r.centrey = ctx->height / 2;
    PrepareWaterRipple(&r);
    ctx->framecount = GetFxFrameCount(2 * ctx->speed, 1, 1);
    return 0;
}

int SetupStrudel(transitionfxinfo *ctx, waterstateinfo *s) {
    switch (ctx->speed) {
    case FXSPEED_SLOW: ctx->speed = 4; break;
    case FXSPEED_FAST: ctx->speed = 16; break;
    case FXSPEED_NORMAL: ctx->speed = 8; break;
    default: ctx->speed = std::clamp(ctx->speed, 2, 16); break;
    }
    s->sine = AllocTable();
    s->cosine = s->sine ? AllocTable() : nullptr;
    if (!s->cosine) return ERR_MEM;
    swirlinfo w{};
    w.sine = s->sine, w.cosine = s->cosine;
    PrepareSwirl(&w);
    ctx->framecount = GetFxFrameCount(720, ctx->speed, 1);
    return 0;
}

// The pixels and planes one kernel call reads and writes, locked for the call's scope.
struct kernelplanes {
    bitmaplockinfo fresh{}, old{}, dest{};
    scopedplanelock freshpens, oldpens, alpha, destalpha;
    kernelplanes(transitionfxinfo *ctx, waterstateinfo *s, bitmapset *img)
        : freshpens(ctx->src ? nullptr : ctx->chunky, 0),
          oldpens(!ctx->realtime && !ctx->back ? ctx->backchunky : nullptr, 0),
          alpha(ctx->realtime ? s->alpha : nullptr, 0),
          destalpha(ctx->realtime && img ? img->alpha : nullptr, 1) {
        if (ctx->src) LockBitmapPixels(ctx->src, LOCKF_READONLY, &fresh);
        if (!ctx->realtime && ctx->back) LockBitmapPixels(ctx->back, LOCKF_READONLY, &old);
        bitmapinfo *target = ctx->realtime ? (img ? img->rgb : nullptr) : s->out;
        if (target) LockBitmapPixels(target, 0, &dest);
    }
    ~kernelplanes() {
        for (bitmaplockinfo *l : {&dest, &old, &fresh})
            if (l->locked) UnlockBitmapPixels(l);
    }
    kernelplanes(const kernelplanes &) = delete;
    kernelplanes &operator=(const kernelplanes &) = delete;
};

// Whether a locked picture can be read as words of the destination's format over w x h.
bool Fits(const bitmaplockinfo &l, const bitmaplockinfo &dest, int32_t w, int32_t h) {
    return l.locked && l.pixels && l.bytesperpixel == dest.bytesperpixel &&
           l.pixelformat == dest.pixelformat && l.width >= uint32_t(w) && l.height >= uint32_t(h);
}

// One distorted frame of counter c into the destination; nothing when a lock or format does not
// fit (the frame is placed all the same).
template <typename Record>
void RunKernel(transitionfxinfo *ctx, waterstateinfo *s, bitmapset *img, Record *rec, int32_t c) {
    kernelplanes k(ctx, s, img);
    const bitmaplockinfo &d = k.dest;
    if (!d.locked || !d.pixels || (d.bytesperpixel != 4 && d.bytesperpixel != 2)) return;
    const int32_t w = ctx->width, h = ctx->height;
    if (d.width < uint32_t(w) || d.height < uint32_t(h)) return;
    rec->width = w, rec->height = h;
    rec->pixelformat = int32_t(d.pixelformat);
    rec->destination = d.pixels, rec->destrowlength = int32_t(d.rowlength);
    if (ctx->src) {
        if (!Fits(k.fresh, d, w, h)) return;
        rec->source = k.fresh.pixels, rec->sourcerowlength = int32_t(k.fresh.rowlength);
    } else {
        if (!k.freshpens) return;
        rec->source = k.freshpens.pixels, rec->sourcerowlength = int32_t(k.freshpens.bytesperrow);
        rec->sourcepalette = ctx->palette;
    }
    if (ctx->realtime) {
        if (!k.alpha || !k.destalpha) return;
        rec->sourcealpha = k.alpha.pixels, rec->sourcealphabytesperrow = int32_t(k.alpha.bytesperrow);
        rec->destalpha = k.destalpha.pixels, rec->destalphabytesperrow = int32_t(k.destalpha.bytesperrow);
        rec->fadeout = ctx->reverse ? 1 : 0;
    } else if (ctx->back) {
        if (!Fits(k.old, d, w, h)) return;
        rec->second = k.old.pixels, rec->secondrowlength = int32_t(k.old.rowlength);
    } else {
        if (!k.oldpens || !ctx->bgpic) return;
        rec->second = k.oldpens.pixels, rec->secondrowlength = int32_t(k.oldpens.bytesperrow);
        rec->secondpens = 1, rec->secondpalette = ctx->bgpic->master.palette;
    }
    if constexpr (sizeof(Record) == sizeof(rippleinfo)) {
        (d.bytesperpixel == 4 ? RipplePixels32 : RipplePixels16)(rec, c);
    } else {
        (d.bytesperpixel == 4 ? SwirlPixels32 : SwirlPixels16)(rec, c);
    }
}

void Distort(transitionfxinfo *ctx, waterstateinfo *s, bitmapset *img, int32_t c) {
    if (IsStrudel(ctx)) {
        swirlinfo w{};
        w.sine = s->sine, w.cosine = s->cosine;
        RunKernel(ctx, s, img, &w, c);
        return;
    }
    rippleinfo r{};
    r.distances = s->distances, r.sine = s->sine;
    r.wavelength = s->wavelength, r.amplitudestep = 0.05, r.halfframes = ctx->speed;
    r.centrex = ctx->width / 2, r.centrey = ctx->height / 2;
    r.radius = std::max(r.centrex, r.centrey);
    RunKernel(ctx, s, img, &r, c);
}

void Blit(transitionfxinfo *ctx, bitmapinfo *rgb, bitmapinfo *pens) {
    if (ctx->noflush || (!rgb && !pens)) return;
    blitsetinfo b{};
    b.source = rgb;
    b.sourcechunky = rgb ? nullptr : pens;
    b.sourcepalette = ctx->palette;
    b.destx = ctx->x, b.desty = ctx->y;
    b.width = b.sourcewidth = ctx->width, b.height = b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

// The last frame: the new picture whole, or in a hiding layer nothing.
void DrawLastFrame(transitionfxinfo *ctx, waterstateinfo *s, bitmapset *img) {
    if (!ctx->realtime) {
        Blit(ctx, ctx->src, ctx->chunky);
        return;
    }
    if (!img) return;
    if (!ctx->reverse)
        CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb,
                              img->rgb ? nullptr : img->chunky, 0, 0, ctx->width, ctx->height);
    if (PenLayer(ctx)) {
        ctx->layer->transparency = ctx->reverse ? 255 : 0;
        ctx->restorelayerlevel = 1;
    } else if (img->alpha) {
        if (ctx->reverse)
            FillPlaneRect(img->alpha, 0, 0, ctx->width, ctx->height, 0);
        else if (s->alpha)
            CopyPlaneRect(s->alpha, 0, 0, img->alpha, 0, 0, ctx->width, ctx->height, 0, 0);
    }
}

int RenderDistortion(transitionfxinfo *ctx, int *done) {
    auto *s = FxPrivate<waterstateinfo>(ctx);
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(waterstateinfo))) return error;
        s = FxPrivate<waterstateinfo>(ctx);
        if (!ctx->realtime) {
            s->out = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
            if (!s->out) return ERR_BITMAP;
        }
        if (int error = IsStrudel(ctx) ? SetupStrudel(ctx, s) : SetupWater(ctx, s)) return error;
        return MakeLayerAlpha(ctx, s);
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    const int32_t step = IsStrudel(ctx) ? ctx->speed : 1, last = FinalCount(ctx);
    // The layer shows from the first frame on, a redrawn one too.
    ClearFxLayerHidden(ctx);
    if (ctx->phase == FXPHASE_NEXT) {
        s->counter = int32_t(std::min<int64_t>(int64_t(s->counter) + step, last));
    } else {
        DeleteBitmapSet(nullptr, nullptr, &s->alpha, nullptr, nullptr);
        if (int error = MakeLayerAlpha(ctx, s)) return error;
        s->counter = int32_t(std::clamp<int64_t>(int64_t(step) * ctx->frame, 0, last));
    }
    const int32_t level = s->counter * 255 / last;
    ctx->fadelevel = ctx->reverse ? 255 - level : level;
    if (PenLayer(ctx)) {
        ctx->layer->transparency = uint32_t(255 - ctx->fadelevel);
        ctx->restorelayerlevel = 1;
    }
    bitmapset *img = FxLayerImages(ctx);
    if (s->counter >= last) {
        *done = 1;
        DrawLastFrame(ctx, s, img);
    } else {
        // A pen layer shows the source's pens under its fading transparency level.
        if (PenLayer(ctx) && img)
            CopyPlaneRect(ctx->chunky, 0, 0, img->chunky, 0, 0, ctx->width, ctx->height, 0, 0);
        else
            Distort(ctx, s, img, s->counter);
        if (!ctx->realtime) Blit(ctx, s->out, nullptr);
    }
    if (ctx->realtime && !ctx->noflush)
        ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    else
        EndFxFrame(ctx);
    if (ctx->phase == FXPHASE_NEXT) ctx->frame++;
    return 0;
}

void FreeDistortion(transitionfxinfo *ctx) {
    auto *s = FxPrivate<waterstateinfo>(ctx);
    if (!s) return;
    if (s->distances) ksos_FreeMem(s->distances);
    if (s->sine) ksos_FreeMem(s->sine);
    if (s->cosine) ksos_FreeMem(s->cosine);
    s->distances = nullptr, s->sine = s->cosine = nullptr;
    DeleteBitmapSet(&s->out, nullptr, &s->alpha, nullptr, nullptr);
}

} // namespace

int RenderWaterFx(transitionfxinfo *ctx, int *done) { return RenderDistortion(ctx, done); }
void FreeWaterFx(transitionfxinfo *ctx, int) { FreeDistortion(ctx); }
int RenderStrudelFx(transitionfxinfo *ctx, int *done) { return RenderDistortion(ctx, done); }
void FreeStrudelFx(transitionfxinfo *ctx, int) { FreeDistortion(ctx); }
