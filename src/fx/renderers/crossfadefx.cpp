// CROSSFADE: mixes the new picture over what the display showed, the level rising from the step to
// 255. Direct mode mixes into a work bitmap and blits it; real-time layer mode scales the layer's
// alpha plane and lets the layer engine show the result.
#include "fx/renderers/fxrenderers.h"

#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

struct crossfadestateinfo {
    int32_t level;
    bitmapinfo *work, *workpens;
    bitmapinfo *alpha; // the source's transparency (real-time mode)
};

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

// The new picture mixed over the old one into work, row by row over 32-bit pixels of one format;
// false (nothing done) when the pictures cannot be read that way.
bool MixOverBack(bitmapinfo *work, bitmapinfo *fresh, bitmapinfo *back, int32_t w, int32_t h, int32_t level) {
    if (!work || !fresh || !back) return false;
    bitmaplockinfo wl{}, nl{}, bl{};
    if (!LockBitmapPixels(work, 0, &wl)) return false;
    const bool locked =
        LockBitmapPixels(fresh, LOCKF_READONLY, &nl) && LockBitmapPixels(back, LOCKF_READONLY, &bl);
    auto fits = [&](const bitmaplockinfo &l) {
        return l.locked && l.bytesperpixel == 4 && l.pixelformat == wl.pixelformat &&
               l.width >= uint32_t(w) && l.height >= uint32_t(h);
    };
    const bool ok = locked && fits(wl) && fits(nl) && fits(bl);
    if (ok) {
        // Each byte moves from the old picture's b toward the new one's n as b + floor((n - b) * level
        // / 256), the graphics core's mixing, written as (b (256 - level) + n level) / 256 so that it
        // stays within 16 bits and the compiler can take many bytes at once.
        const auto keep = uint16_t(256 - level), take = uint16_t(level);
        for (int32_t y = 0; y < h; y++) {
            uint8_t *out = wl.pixels + size_t(y) * wl.rowlength * 4;
            const uint8_t *in = nl.pixels + size_t(y) * nl.rowlength * 4;
            const uint8_t *old = bl.pixels + size_t(y) * bl.rowlength * 4;
            for (size_t i = 0, n = size_t(w) * 4; i < n; i++)
                out[i] = uint8_t(uint16_t(uint16_t(old[i] * keep) + uint16_t(in[i] * take)) >> 8);
        }
    }
    if (bl.locked) UnlockBitmapPixels(&bl);
    if (nl.locked) UnlockBitmapPixels(&nl);
    UnlockBitmapPixels(&wl);
    return ok;
}

void DrawCrossfadeFrame(transitionfxinfo *ctx, crossfadestateinfo *s) {
    const int32_t e = ctx->reverse ? 255 - s->level : s->level;
    ctx->fadelevel = e;
    if (ctx->realtime) {
        bitmapset *img = FxLayerImages(ctx);
        if (img && img->alpha) ScaleAlphaPlane(s->alpha, img->alpha, ctx->height, uint32_t(e));
        return;
    }
    // An RGB picture is mixed straight from the source; the rest goes through the work copy.
    const bool mixed = s->level < 255 && ctx->src &&
                       MixOverBack(s->work, ctx->src, ctx->back, ctx->width, ctx->height, s->level);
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
    if (ctx->noflush) return;
    blitsetinfo b{};
    b.source = s->work;
    b.destx = ctx->x, b.desty = ctx->y;
    b.width = ctx->width, b.height = ctx->height;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

} // namespace

int RenderCrossfadeFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        const int32_t step = ctx->speed <= 0 ? 10 : std::min(ctx->speed, 120);
        ctx->speed = step;
        if (int error = AllocFxPrivate(ctx, sizeof(crossfadestateinfo))) return error;
        auto *s = FxPrivate<crossfadestateinfo>(ctx);
        if (ctx->realtime) {
            if (int error = PrepareCrossfadeLayer(ctx, s)) return error;
        } else {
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
        s->level = std::min<int64_t>(int64_t(ctx->speed) * ctx->frame, 255);
        if (s->level >= 255) *done = 1;
        DrawCrossfadeFrame(ctx, s);
        return 0;
    }
    ClearFxLayerHidden(ctx);
    s->level += ctx->speed;
    if (s->level >= 255) s->level = 255, *done = 1;
    DrawCrossfadeFrame(ctx, s);
    if (ctx->realtime && !ctx->noflush)
        ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    else
        EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}

void FreeCrossfadeFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<crossfadestateinfo>(ctx);
    if (!s) return;
    DeleteBitmapSet(&s->work, nullptr, &s->alpha, &s->workpens, nullptr);
}
