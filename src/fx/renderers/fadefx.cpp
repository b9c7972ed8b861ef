// FADE and BLEND: FADE tints what the display showed towards a colour until only the colour is left
// and lets the new picture emerge from it; BLEND runs the same two halves on the new picture alone.
// The colour is the effect's parameter (0xRRGGBB), a random one for RANDOMPARAMETER.
#include "fx/renderers/fxrenderers.h"

#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct fadestateinfo {
    bitmapinfo *out, *work;
    bitmapinfo *alpha; // the source's transparency (real-time mode)
    bitmapinfo *sourcergb, *sourcepens;
    uint32_t *sourcepalette;
    int32_t counter;
    uint32_t switched;
    uint32_t colour;
    // Pen layers: the source's palette, a 256 x 1 picture of it for tinting, and the pen that shows
    // the colour (1 when pen 0 is the transparent one).
    uint32_t palettecopy[256];
    bitmapinfo *paletteimage;
    uint8_t penzero;
};

int32_t TintLevel(int32_t counter) { return counter < 256 ? counter : 511 - counter; }

bool IsPenLayer(const bitmapset *img) { return img && img->chunky && !img->rgb; }

// A pen layer's image in the colour's pen, its transparent pixels kept transparent.
void FillPenLayer(transitionfxinfo *ctx, fadestateinfo *s, bitmapset *img) {
    if (ctx->transpen < 0 || !ctx->chunky) {
        FillPlaneRect(img->chunky, 0, 0, ctx->width, ctx->height, s->penzero);
        return;
    }
    FillPlaneRect(img->chunky, 0, 0, ctx->width, ctx->height, uint8_t(ctx->transpen));
    CopyPlaneRect(ctx->chunky, 0, 0, img->chunky, 0, 0, ctx->width, ctx->height, 11,
                  uint32_t(s->penzero) << 8 | uint32_t(ctx->transpen & 0xFF));
}

// The layer's palette: the source's, tinted toward the colour by v (a 256 x 1 picture of it tinted).
void TintLayerPalette(fadestateinfo *s, bitmapset *img, int32_t v) {
    std::memcpy(img->palette, s->palettecopy, sizeof s->palettecopy);
    if (v < 1) return;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(s->paletteimage, 0, &lock)) return;
    auto *pixels = reinterpret_cast<uint32_t *>(lock.pixels);
    for (int i = 0; i < 256; i++) pixels[i] = 0xFF000000u | s->palettecopy[i];
    UnlockBitmapPixels(&lock);
    TintBitmap(s->paletteimage, 0, 0, 256, 1, s->colour, uint32_t(v));
    if (!LockBitmapPixels(s->paletteimage, LOCKF_READONLY, &lock)) return;
    pixels = reinterpret_cast<uint32_t *>(lock.pixels);
    for (int i = 0; i < 256; i++) img->palette[i] = pixels[i] & 0xFFFFFF;
    UnlockBitmapPixels(&lock);
}

// Real-time mode: the source's transparency as an alpha plane (a pen layer: its palette kept for
// tinting); with fill the layer shows the colour.
int PrepareFadeLayer(transitionfxinfo *ctx, fadestateinfo *s, bool fill) {
    bitmapset *img = FxLayerImages(ctx);
    if (IsPenLayer(img)) {
        if (!img->palette) return ERR_INTERNAL;
        std::memcpy(s->palettecopy, ctx->palette ? ctx->palette : img->palette, sizeof s->palettecopy);
        if (!s->paletteimage) s->paletteimage = CreateRGBBitmap(256, 1, 0, nullptr);
        if (!s->paletteimage) return ERR_BITMAP;
        s->penzero = ctx->transpen == 0 ? 1 : 0;
        if (fill) FillPenLayer(ctx, s, img);
        return 0;
    }
    if (!img || !img->rgb || !img->alpha) return ERR_INTERNAL;
    if (!s->alpha) s->alpha = CreateAlphaBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr, 0);
    if (!s->alpha) return ERR_MEM;
    MakeAlphaFromSource(s->alpha, ctx->mask, ctx->alpha, ctx->width, ctx->height);
    if (fill)
        FillRGBRect(img->rgb, 0, 0, ctx->width, ctx->height, 0xFF000000u | s->colour);
    else
        CopyPlaneRect(s->alpha, 0, 0, img->alpha, 0, 0, ctx->width, ctx->height, 0, 0);
    return 0;
}

// Whether the layer shows the fading colour at this counter.
bool ColourHalf(const transitionfxinfo *ctx, int32_t counter) {
    if (ctx->reverse) return counter >= 257;
    return ctx->effect == FX_FADE && counter <= 255;
}

// A pen layer: the colour half shows the colour's pen at the layer's transparency 255 - v; the
// other half the source in its palette tinted by v.
void DrawRealtimePenFrame(transitionfxinfo *ctx, fadestateinfo *s, bitmapset *img) {
    const int32_t v = TintLevel(s->counter);
    ctx->restorelayerlevel = 1;
    if (ColourHalf(ctx, s->counter)) {
        FillPenLayer(ctx, s, img);
        std::memcpy(img->palette, s->palettecopy, sizeof s->palettecopy);
        img->palette[s->penzero] = s->colour;
        ctx->layer->transparency = uint32_t(255 - v);
        ctx->fadelevel = v;
        return;
    }
    CopyPlaneRect(ctx->chunky, 0, 0, img->chunky, 0, 0, ctx->width, ctx->height, 0, 0);
    TintLayerPalette(s, img, v);
    if (ctx->effect == FX_FADE) ctx->layer->transparency = 0;
    ctx->fadelevel = 255;
}

void DrawRealtimeFrame(transitionfxinfo *ctx, fadestateinfo *s) {
    bitmapset *img = FxLayerImages(ctx);
    if (IsPenLayer(img) && ctx->chunky && ctx->layer) {
        DrawRealtimePenFrame(ctx, s, img);
        return;
    }
    const int32_t v = TintLevel(s->counter);
    if (ColourHalf(ctx, s->counter)) {
        FillRGBRect(img->rgb, 0, 0, ctx->width, ctx->height, 0xFF000000u | s->colour);
        ScaleAlphaPlane(s->alpha, img->alpha, ctx->height, uint32_t(v));
        ctx->fadelevel = v;
    } else {
        CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb, nullptr, 0, 0,
                              ctx->width, ctx->height);
        CopyPlaneRect(s->alpha, 0, 0, img->alpha, 0, 0, ctx->width, ctx->height, 0, 0);
        if (v > 0) TintBitmap(img->rgb, 0, 0, ctx->width, ctx->height, s->colour, uint32_t(v));
        ctx->fadelevel = 255;
    }
}

void DrawDirectFrame(transitionfxinfo *ctx, fadestateinfo *s) {
    const int32_t v = TintLevel(s->counter);
    if (s->sourcergb)
        CopyBitmapRect(s->sourcergb, 0, 0, s->work, 0, 0, ctx->width, ctx->height);
    else if (s->sourcepens)
        BlitChunkyToBitmap(s->sourcepens, 0, 0, s->work, 0, 0, ctx->width, ctx->height, s->sourcepalette,
                           0xFFFFFFFFu, nullptr);
    if (v >= 1) TintBitmap(s->work, 0, 0, ctx->width, ctx->height, s->colour, uint32_t(v));
    CopyBitmapOrPlaneRect(ctx->back, nullptr, 0, 0, s->out, nullptr, 0, 0, ctx->width, ctx->height);
    blitsetinfo in{};
    in.source = s->work;
    in.destrgb = s->out;
    in.width = in.sourcewidth = in.destwidth = ctx->width;
    in.height = in.sourceheight = in.destheight = ctx->height;
    in.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    // Only the new picture has the source's transparency.
    if (s->switched || ctx->effect == FX_BLEND) in.mask = ctx->mask, in.alpha = ctx->alpha;
    BlitBitmapSet(ctx->state, &in);
    if (ctx->noflush) return;
    blitsetinfo b{};
    b.source = s->out;
    b.destx = ctx->x, b.desty = ctx->y;
    b.width = b.sourcewidth = ctx->width;
    b.height = b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

// The new picture becomes the picture being tinted.
void SwitchToNewPicture(transitionfxinfo *ctx, fadestateinfo *s) {
    s->sourcergb = ctx->src, s->sourcepens = ctx->src ? nullptr : ctx->chunky,
    s->sourcepalette = ctx->palette;
    s->switched = 1;
}

} // namespace

int RenderFadeFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        const int32_t step = ctx->speed < 1 ? 10 : std::min(ctx->speed, 255);
        ctx->speed = step;
        if (int error = AllocFxPrivate(ctx, sizeof(fadestateinfo))) return error;
        auto *s = FxPrivate<fadestateinfo>(ctx);
        s->colour = ctx->parameter == FX_RANDOMPARAMETER ? uint32_t(rand() % 16777216)
                                                         : uint32_t(ctx->parameter) & 0xFFFFFFu;
        s->counter = step;
        if (ctx->realtime) {
            if (int error = PrepareFadeLayer(ctx, s, ctx->effect == FX_FADE && !ctx->reverse)) return error;
        } else {
            s->out = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
            s->work = CreateRGBBitmap(uint32_t(ctx->width), uint32_t(ctx->height), 0, nullptr);
            if (!s->out || !s->work) return ERR_BITMAP;
            if (ctx->effect == FX_FADE)
                s->sourcergb = ctx->back;
            else
                SwitchToNewPicture(ctx, s);
        }
        ctx->framecount = GetFxFrameCount(511 - step, step, 0);
        return 0;
    }
    auto *s = FxPrivate<fadestateinfo>(ctx);
    if (ctx->phase == FXPHASE_REDRAW) {
        s->counter = int32_t(std::min<int64_t>(int64_t(ctx->speed) * ctx->frame, 511));
        if (s->counter >= 511) *done = 1;
        if (ctx->realtime) {
            DrawRealtimeFrame(ctx, s);
        } else {
            if (ctx->effect == FX_FADE && s->counter < 256)
                s->sourcergb = ctx->back, s->sourcepens = nullptr, s->switched = 0;
            else
                SwitchToNewPicture(ctx, s);
            DrawDirectFrame(ctx, s);
        }
        return 0;
    }
    ClearFxLayerHidden(ctx);
    if (s->counter >= 511) s->counter = 511, *done = 1;
    if (ctx->realtime) {
        DrawRealtimeFrame(ctx, s);
        if (!ctx->noflush) ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
        s->counter += ctx->speed;
    } else {
        DrawDirectFrame(ctx, s);
        s->counter += ctx->speed;
        if (s->counter >= 256 && !s->switched) SwitchToNewPicture(ctx, s);
        EndFxFrame(ctx);
    }
    ctx->frame++;
    return 0;
}

void FreeFadeFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<fadestateinfo>(ctx);
    if (!s) return;
    DeleteBitmapSet(&s->out, nullptr, &s->alpha, nullptr, nullptr);
    DeleteBitmapSet(&s->work, nullptr, nullptr, nullptr, nullptr);
    DeleteBitmapSet(&s->paletteimage, nullptr, nullptr, nullptr, nullptr);
}
