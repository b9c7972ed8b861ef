// Roll and wallpaper: the new picture unrolls from the top or left edge like a roll of paper.
// Behind the roll the picture lies flat; on the roll a band of lines shows the part still rolled
// up, squeezed and mirrored (the graphics core's roll kernel draws it); ahead of it the display
// keeps what it showed. Wallpaper is the same with a thicker roll. A hiding transition rolls the
// picture up again.
#include "fx/renderers/rollfx.h"

#include "fx/renderers/fxrenderers.h"

#include "fx/fxmasks.h"
#include "fx/fxsetlayer.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/effects/dissolve.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kNoLine = -100000;

struct lines {
    int32_t first, count; // along the roll's direction
};

bool HasTransparency(const transitionfxinfo *ctx) {
    return ctx->mask || ctx->alpha || (ctx->chunky && !ctx->src && ctx->transpen >= 0);
}

// The rectangle (image coordinates) of a run of lines.
void LineRect(const transitionfxinfo *ctx, const rollstateinfo *s, lines l, int32_t *x, int32_t *y,
              int32_t *w, int32_t *h) {
    if (s->columns)
        *x = l.first, *y = 0, *w = l.count, *h = ctx->height;
    else
        *x = 0, *y = l.first, *w = ctx->width, *h = l.count;
}

// Lines first..last inclusive, cut to the picture.
lines Span(const rollstateinfo *s, int64_t first, int64_t last) {
    first = std::max<int64_t>(first, 0), last = std::min<int64_t>(last, s->size - 1);
    return last < first ? lines{0, 0} : lines{int32_t(first), int32_t(last - first + 1)};
}

uint32_t Quiet(const transitionfxinfo *ctx) {
    return ctx->phase == FXPHASE_REDRAW || ctx->noflush || ctx->explicitflush ? uint32_t(FXLAYER_NOSHOW) : 0u;
}

// What the display showed (direct mode), or the layer made invisible there.
void ClearLines(transitionfxinfo *ctx, const rollstateinfo *s, lines l) {
    if (l.count < 1) return;
    int32_t x, y, w, h;
    LineRect(ctx, s, l, &x, &y, &w, &h);
    if (ctx->realtime) {
        BlitToFxLayer(ctx, 0, 0, x, y, w, h, FXLAYER_HIDE | Quiet(ctx));
        return;
    }
    if (ctx->noflush || (!ctx->back && !ctx->backchunky)) return;
    blitsetinfo b{};
    b.source = ctx->back;
    b.sourcechunky = ctx->back ? nullptr : ctx->backchunky;
    b.sourcepalette = ctx->bgpic ? ctx->bgpic->master.palette : nullptr;
    b.sourcex = x, b.sourcey = y;
    b.destx = ctx->x + x, b.desty = ctx->y + y;
    b.width = w, b.height = h;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

// The new picture flat over the lines: composed over the old picture when it has transparency.
void FlatLines(transitionfxinfo *ctx, rollstateinfo *s, lines l) {
    if (l.count < 1) return;
    int32_t x, y, w, h;
    LineRect(ctx, s, l, &x, &y, &w, &h);
    if (ctx->realtime) {
        BlitToFxLayer(ctx, x, y, x, y, w, h, Quiet(ctx));
        return;
    }
    if (!HasTransparency(ctx) || (!s->brgb && !s->bpens)) {
        if (!ctx->noflush) DrawFxPiece(ctx, x, y, w, h);
        return;
    }
    if (ctx->noflush) return;
    composefxrectinfo r{};
    r.src = ctx->src, r.sx = x, r.sy = y;
    r.tx = ctx->x + x, r.ty = ctx->y + y, r.width = w, r.height = h;
    r.srcwidth = ctx->width, r.srcheight = ctx->height;
    r.targetwidth = ctx->bgwidth, r.targetheight = ctx->bgheight;
    r.targetflags = ctx->blitflags, r.layerflags = FXLAYER_NOPROGRESS;
    r.mask = ctx->mask, r.alpha = ctx->alpha, r.pens = ctx->src ? nullptr : ctx->chunky;
    r.work = s->brgb, r.workpens = s->bpens;
    r.palette = ctx->palette, r.transpen = ctx->transpen;
    ComposeFxRect(ctx, &r);
}

// The band at the record's position into pair A (and the band planes): lines written and the first.
lines DrawRollBand(transitionfxinfo *ctx, rollstateinfo *s) {
    rollinfo r{};
    r.lines = s->angles, r.linecount = s->n;
    r.width = ctx->width, r.height = ctx->height;
    r.direction = s->columns;
    r.position = int32_t(s->pos);
    r.transparentpen = ctx->chunky && !ctx->src ? ctx->transpen : -1;
    bitmaplockinfo src{}, band{};
    scopedplanelock srcpens(ctx->src ? nullptr : ctx->chunky, 0), bandpens(s->argb ? nullptr : s->apens, 1);
    scopedplanelock srcmask(ctx->mask, 0), srcalpha(ctx->alpha, 0);
    scopedplanelock bandmask(s->bandmask, 1), bandalpha(s->bandalpha, 1);
    bool ok = ctx->src ? LockBitmapPixels(ctx->src, LOCKF_READONLY, &src) != 0 : bool(srcpens);
    ok = ok && (s->argb ? LockBitmapPixels(s->argb, 0, &band) != 0 : bool(bandpens));
    if (ok && ctx->src) {
        r.source = src.pixels, r.sourcerowlength = int32_t(src.rowlength);
        r.sourcebytesperpixel = int32_t(src.bytesperpixel);
    } else if (ok) {
        r.source = srcpens.pixels, r.sourcerowlength = int32_t(srcpens.bytesperrow),
        r.sourcebytesperpixel = 1;
        r.palette = ctx->palette;
    }
    if (ok && s->argb) {
        r.destination = band.pixels, r.destrowlength = int32_t(band.rowlength);
        r.pixelformat = int32_t(band.pixelformat);
        r.kind = int32_t(band.bytesperpixel);
        // An RGB source must be of the band's own format; a pen source is converted through its palette.
        ok = !ctx->src || (src.pixelformat == band.pixelformat && src.bytesperpixel == band.bytesperpixel);
        ok = ok && band.width >= uint32_t(ctx->width) && band.height >= uint32_t(ctx->height);
    } else if (ok) {
        r.destination = bandpens.pixels, r.destrowlength = int32_t(bandpens.bytesperrow), r.kind = 1;
        ok = !ctx->src;
    }
    if (srcmask && bandmask) {
        r.sourcemask = srcmask.pixels, r.sourcemaskbytesperrow = int32_t(srcmask.bytesperrow);
        r.destmask = bandmask.pixels, r.destmaskbytesperrow = int32_t(bandmask.bytesperrow);
    } else if (srcalpha && bandalpha) {
        r.sourcealpha = srcalpha.pixels, r.sourcealphabytesperrow = int32_t(srcalpha.bytesperrow);
        r.destalpha = bandalpha.pixels, r.destalphabytesperrow = int32_t(bandalpha.bytesperrow);
    } else if (bandmask && r.transparentpen >= 0) {
        r.destmask = bandmask.pixels, r.destmaskbytesperrow = int32_t(bandmask.bytesperrow);
    }
    if (ok) RollPixels(&r);
    if (band.locked) UnlockBitmapPixels(&band);
    if (src.locked) UnlockBitmapPixels(&src);
    if (!ok || r.linesdrawn < 1) return lines{kNoLine, 0};
    return lines{r.firstline, r.linesdrawn};
}

// The band's lines onto the target: straight from pair A for an opaque source; else over the new
// picture's lines (and in direct mode the old picture's), through the band's transparency.
void PlaceBand(transitionfxinfo *ctx, rollstateinfo *s, lines l) {
    if (l.count < 1) return;
    int32_t x, y, w, h;
    LineRect(ctx, s, l, &x, &y, &w, &h);
    NoteFxPiece(ctx, x, y, w, h);
    const bitmapset band{s->argb, s->bandmask, s->bandalpha, s->apens, nullptr};
    const bool transparent = HasTransparency(ctx);
    const int32_t bandpen = ctx->chunky && !ctx->src ? ctx->transpen : -1;
    if (ctx->realtime) {
        if (transparent) BlitToFxLayer(ctx, x, y, x, y, w, h, Quiet(ctx));
        BlitSetToFxLayer(ctx, &band, bandpen, ctx->width, ctx->height, x, y, x, y, w, h,
                         Quiet(ctx) | (transparent ? uint32_t(FXLAYER_COMBINE) : 0u));
        return;
    }
    if (ctx->noflush) return;
    uint32_t *bgpalette = ctx->bgpic ? ctx->bgpic->master.palette : nullptr;
    blitsetinfo b{};
    b.source = s->argb;
    b.sourcechunky = s->argb ? nullptr : s->apens;
    b.sourcepalette = ctx->palette;
    b.sourcex = x, b.sourcey = y;
    b.width = w, b.height = h;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    if (transparent && (s->brgb || s->bpens)) {
        // Old lines, new lines through their transparency, the band through its own, in pair B.
        blitsetinfo plain = b;
        plain.destrgb = s->brgb, plain.destchunky = s->bpens, plain.destpalette = bgpalette;
        plain.destx = x, plain.desty = y;
        plain.destwidth = ctx->width, plain.destheight = ctx->height;
        plain.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
        blitsetinfo old = plain;
        old.source = ctx->back, old.sourcechunky = ctx->back ? nullptr : ctx->backchunky;
        old.sourcepalette = bgpalette;
        BlitBitmapSet(ctx->state, &old);
        blitsetinfo fresh = plain;
        fresh.source = ctx->src, fresh.sourcechunky = ctx->src ? nullptr : ctx->chunky;
        fresh.mask = ctx->mask, fresh.alpha = ctx->alpha, fresh.transparentpen = ctx->transpen;
        BlitBitmapSet(ctx->state, &fresh);
        blitsetinfo roll = plain;
        roll.mask = s->bandalpha ? nullptr : s->bandmask, roll.alpha = s->bandalpha,
        roll.transparentpen = bandpen;
        BlitBitmapSet(ctx->state, &roll);
        b.source = s->brgb, b.sourcechunky = s->brgb ? nullptr : s->bpens, b.sourcepalette = bgpalette;
    }
    b.destx = ctx->x + x, b.desty = ctx->y + y;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    BlitBitmapSet(ctx->state, &b);
}

int SetupRoll(transitionfxinfo *ctx, rollstateinfo *s) {
    s->columns = ctx->effect == 85 || ctx->effect == 87;
    s->size = s->columns ? ctx->width : ctx->height;
    s->n = std::max(20, s->size / (ctx->effect <= 85 ? 12 : 2));
    switch (ctx->speed) {
    case FXSPEED_SLOW: s->step = 1; break;
    case FXSPEED_FAST: s->step = 5; break;
    case FXSPEED_NORMAL: s->step = 2; break;
    default: s->step = ctx->speed < 5 ? 1 : std::min(ctx->speed / 5, 8); break;
    }
    ctx->speed = s->step;
    const auto w = uint32_t(ctx->width), h = uint32_t(ctx->height);
    const uint32_t pens = !ctx->src && (ctx->realtime || ctx->backchunky) ? 1 : 0;
    if (int error = CreateBitmapForDepth(w, h, pens, &s->argb, &s->apens)) return error;
    // Pair B composes the band over the old picture: only a source with transparency needs it.
    if (HasTransparency(ctx) && !ctx->realtime)
        if (int error = CreateBitmapForDepth(w, h, ctx->backchunky ? 1 : 0, &s->brgb, &s->bpens))
            return error;
    if (ctx->mask || (ctx->chunky && !ctx->src && ctx->transpen >= 0))
        if (!(s->bandmask = CreateMaskBitmap(nullptr, w, h, 1, nullptr, 0))) return ERR_ALLOCMASK;
    if (ctx->alpha && !(s->bandalpha = CreateAlphaBitmap(w, h, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    s->prevf = kNoLine, s->end = int64_t(s->size) + s->step;
    if (ctx->reverse) s->pos = s->size, s->prevf = s->size - 1;
    s->angles = static_cast<double *>(ksos_AllocMem(sizeof(double) * size_t(s->n), 0));
    if (!s->angles) return ERR_MEM;
    const double pi = 3.14159265358979323846;
    for (int32_t k = 0; k < s->n; k++) s->angles[k] = std::asin(1 - 2.0 * k / s->n) + pi / 2;
    ctx->framecount = GetFxFrameCount(s->size, s->step, 1);
    return 0;
}

} // namespace

int RenderRollFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(rollstateinfo))) return error;
        return SetupRoll(ctx, FxPrivate<rollstateinfo>(ctx));
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    auto *s = FxPrivate<rollstateinfo>(ctx);
    const bool redraw = ctx->phase == FXPHASE_REDRAW, hiding = ctx->reverse != 0;
    // The layer shows from the first frame on, a redrawn one too.
    ClearFxLayerHidden(ctx);
    if (!redraw) {
        s->pos += hiding ? -s->step : s->step;
    } else {
        const int64_t u = int64_t(s->step) * std::max(ctx->frame, 0);
        s->pos = hiding ? s->size - u : u;
        if (!ctx->resized) ClearLines(ctx, s, lines{0, s->size});
        s->prevf = hiding ? s->size - 1 : kNoLine, s->fb = 0;
    }
    if (!hiding && s->pos >= s->size) {
        // Complete: the rest of the picture flat.
        const int32_t from = !redraw && s->pos != s->step ? s->fb : 0;
        FlatLines(ctx, s, Span(s, from, s->size - 1));
        *done = 1;
    } else if (hiding && s->pos < 1) {
        ClearLines(ctx, s, lines{0, s->size});
        *done = 1;
    } else {
        const lines band = DrawRollBand(ctx, s);
        const int32_t f = band.first, c = band.count;
        if (redraw) {
            if (!hiding)
                FlatLines(ctx, s, c > 0 ? Span(s, 0, int64_t(f) + c - 1) : Span(s, 0, s->pos - 1));
            else
                FlatLines(ctx, s, c > 0 ? Span(s, 0, int64_t(f) - 1) : lines{0, s->size});
        }
        if (!hiding && c == 0) {
            if (s->fb >= 0 && s->fb < s->size) {
                FlatLines(ctx, s, Span(s, s->fb, s->pos));
                s->fb = int32_t(std::min<int64_t>(s->pos, s->size));
            }
        } else if (!hiding) {
            if (s->prevf != kNoLine && !redraw) FlatLines(ctx, s, Span(s, s->prevf, f));
            PlaceBand(ctx, s, band);
            s->prevf = f, s->prevcount = c, s->fb = f;
        } else if (c > 0) {
            PlaceBand(ctx, s, band);
            // The lines the roll has just left.
            ClearLines(ctx, s,
                       Span(s, int64_t(f) + c, int64_t(f) + c + (int64_t(s->prevf) - f + s->step) - 1));
            if (redraw) ClearLines(ctx, s, Span(s, int64_t(f) + c, s->size - 1));
            s->prevf = f;
        }
    }
    // A redrawn frame drew its pieces unshown: it reaches the display whole.
    EndFxFrame(ctx);
    if (redraw) return 0;
    ctx->frame++;
    return 0;
}

void FreeRollFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<rollstateinfo>(ctx);
    if (!s) return;
    DeleteBitmapSet(&s->argb, &s->bandmask, &s->bandalpha, &s->apens, nullptr);
    DeleteBitmapSet(&s->brgb, nullptr, nullptr, &s->bpens, nullptr);
    if (s->angles) ksos_FreeMem(s->angles);
    s->angles = nullptr;
}
