// The flow renderers: the new image is revealed band by band from one edge while the line at the
// front of the band is repeated over the rest of the rectangle, so that the image seems to run like
// paint. Direct mode composes each frame in work bitmaps (so that a transparent image is drawn over
// the old picture, never over earlier frames) and presents the part that changed.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/movefx.h"

#include "display/display.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"

#include <algorithm>

namespace {

struct flowstateinfo {
    bitmapinfo *workrgb;
    bitmapinfo *workpens;
    int32_t position;
};

// The geometry of one flow id: lines are rows (H ids) or columns (V ids); a forward flow moves away
// from the top or left edge, a backward one from the bottom or right edge.
struct flowaxis {
    bool vertical; // the band moves along x
    bool backward; // 71, 73
    int32_t size;  // S
    int32_t across;
};

flowaxis AxisOf(const transitionfxinfo *ctx) {
    const bool vertical = ctx->effect == FX_VFLOWLEFT || ctx->effect == FX_VFLOWRIGHT;
    const bool backward = ctx->effect == FX_HFLOWBOTTOM || ctx->effect == FX_VFLOWRIGHT;
    return flowaxis{vertical, backward, vertical ? ctx->width : ctx->height,
                    vertical ? ctx->height : ctx->width};
}

bool Opaque(const transitionfxinfo *ctx) {
    return !ctx->mask && !ctx->alpha && !(ctx->chunky && !ctx->src && ctx->transpen != -1);
}

// The rectangle of lines first .. first + count - 1, full across.
struct lines {
    int32_t x, y, w, h;
};
lines Lines(const flowaxis &a, int32_t first, int32_t count) {
    return a.vertical ? lines{first, 0, count, a.across} : lines{0, first, a.across, count};
}

// Draws lines from .. from + count - 1 of the new image at line to: into the layer's images in layer
// mode (not shown, progress planes untouched), into the work bitmaps in direct mode.
void DrawLines(transitionfxinfo *ctx, const flowaxis &a, int32_t from, int32_t count, int32_t to) {
    if (count < 1) return;
    const lines s = Lines(a, from, count), d = Lines(a, to, count);
    if (ctx->realtime) {
        BlitToFxLayer(ctx, s.x, s.y, d.x, d.y, s.w, s.h, FXLAYER_NOSHOW | FXLAYER_NOPROGRESS);
        return;
    }
    auto *st = FxPrivate<flowstateinfo>(ctx);
    blitsetinfo b{};
    b.source = ctx->src;
    b.sourcechunky = ctx->src ? nullptr : ctx->chunky;
    b.sourcepalette = ctx->palette;
    b.sourcex = s.x, b.sourcey = s.y;
    b.destrgb = st->workrgb, b.destchunky = st->workrgb ? nullptr : st->workpens;
    b.destpalette = ctx->palette;
    b.destx = d.x, b.desty = d.y;
    b.width = s.w, b.height = s.h;
    b.sourcewidth = b.destwidth = ctx->width;
    b.sourceheight = b.destheight = ctx->height;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = ctx->mask, b.alpha = ctx->alpha, b.transparentpen = ctx->transpen;
    BlitBitmapSet(ctx->state, &b);
}

// Lines first .. first + count - 1 of the new image in their own place.
void Band(transitionfxinfo *ctx, const flowaxis &a, int32_t first, int32_t count) {
    // A rectangle smaller than the step: the band is the rectangle.
    if (first < 0) count += first, first = 0;
    count = std::min(count, a.size - first);
    if (count < 1) return;
    const lines r = Lines(a, first, count);
    ReportFxMove(ctx, FXPIC_NEW, r.x, r.y, r.w, r.h, r.x, r.y);
    DrawLines(ctx, a, first, count, first);
}

// Every line first .. last gets line `line` of the new image. An opaque image in direct mode draws
// the line once and doubles the copied run inside the work bitmap.
void Flow(transitionfxinfo *ctx, const flowaxis &a, int32_t line, int32_t first, int32_t last) {
    first = std::max(first, 0), last = std::min(last, a.size - 1);
    if (line < 0 || line >= a.size || first > last) return;
    ReportFxMove(ctx, FXPIC_FLOW, line, 0, 0, 0, first, last);
    auto *st = FxPrivate<flowstateinfo>(ctx);
    if (ctx->realtime || !Opaque(ctx)) {
        for (int32_t r = first; r <= last; r++) DrawLines(ctx, a, line, 1, r);
        return;
    }
    DrawLines(ctx, a, line, 1, first);
    for (int32_t done = 1; first + done <= last;) {
        const int32_t n = std::min(done, last + 1 - first - done);
        const lines s = Lines(a, first, n), d = Lines(a, first + done, n);
        CopyBitmapOrPlaneRect(st->workrgb, st->workrgb ? nullptr : st->workpens, s.x, s.y, st->workrgb,
                              st->workrgb ? nullptr : st->workpens, d.x, d.y, s.w, s.h);
        done += n;
    }
}

// Direct mode: the old picture under lines first .. the end back into the work bitmaps.
void RestoreOld(transitionfxinfo *ctx, const flowaxis &a, int32_t first) {
    auto *st = FxPrivate<flowstateinfo>(ctx);
    first = std::max(first, 0);
    const lines r = Lines(a, first, a.size - first);
    ClipCopyRect(ctx->back, ctx->back ? nullptr : ctx->backchunky, r.x, r.y, st->workrgb, st->workpens, r.x,
                 r.y, r.w, r.h, ctx->width, ctx->height, ctx->width, ctx->height);
}

// Direct mode: lines first .. first + count - 1 of the work bitmaps onto the display.
void Present(transitionfxinfo *ctx, const flowaxis &a, int32_t first, int32_t count) {
    first = std::max(first, 0), count = std::min(count, a.size - first);
    if (count < 1) return;
    auto *st = FxPrivate<flowstateinfo>(ctx);
    const lines r = Lines(a, first, count);
    blitsetinfo b{};
    b.source = st->workrgb;
    b.sourcechunky = st->workrgb ? nullptr : st->workpens;
    b.sourcepalette = ctx->display ? ctx->display->blit.bgpalette : ctx->palette;
    b.sourcex = r.x, b.sourcey = r.y;
    b.destx = ctx->x + r.x, b.desty = ctx->y + r.y;
    b.width = r.w, b.height = r.h;
    b.sourcewidth = ctx->width, b.sourceheight = ctx->height;
    b.destwidth = ctx->bgwidth, b.destheight = ctx->bgheight;
    b.flags = ctx->blitflags;
    b.transparentpen = -1;
    BlitBitmapSet(ctx->state, &b);
}

int Setup(transitionfxinfo *ctx) {
    if (int error = AllocFxPrivate(ctx, sizeof(flowstateinfo))) return error;
    auto *st = FxPrivate<flowstateinfo>(ctx);
    const flowaxis a = AxisOf(ctx);
    if (!ctx->realtime) {
        const bool pens = ctx->display && ctx->display->blit.background.chunky;
        if (int error =
                CreateBitmapForDepth(uint32_t(std::max(ctx->width, 1)), uint32_t(std::max(ctx->height, 1)),
                                     pens ? 1u : 0u, &st->workrgb, &st->workpens))
            return error;
    }
    const int32_t step = a.vertical ? std::clamp(GetFxStep(ctx->speed, a.size, 30, 10, 80), 1, 30)
                                    : std::clamp(GetFxStep(ctx->speed, a.size, 50, 20, 120), 1, 30);
    ctx->speed = step;
    const bool fromstart = a.backward == bool(ctx->reverse);
    st->position = fromstart ? step : a.size - step;
    ctx->framecount = GetFxFrameCount(ctx->reverse ? a.size - 2 * step : a.size - step, step, 0);
    return 0;
}

// The layer made fully transparent: the end of a hiding flow.
void ClearLayer(transitionfxinfo *ctx) {
    ReportFxMove(ctx, FXPIC_CLEAR, 0, 0, ctx->width, ctx->height, 0, 0);
    BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FxLayerFlags(ctx, FXLAYER_HIDE, FXLAYER_HIDE));
}

int NextFrame(transitionfxinfo *ctx, int *done) {
    auto *st = FxPrivate<flowstateinfo>(ctx);
    const flowaxis a = AxisOf(ctx);
    const int32_t step = ctx->speed, size = a.size;
    const bool wasdone = *done != 0;
    ClearFxLayerHidden(ctx);
    int32_t &pos = st->position;
    // The end tests: forward ids end at the far edge, backward ones at 0; a hiding flow ends one step
    // short of the edge it runs to and clears the layer in that frame.
    bool clear = false;
    if (!ctx->reverse) {
        if (!a.backward && pos >= size) pos = size, *done = 1;
        if (a.backward && pos < 1) pos = 0, *done = 1;
    } else {
        if (!a.backward && pos <= step) pos = step, *done = 1;
        if (a.backward && pos >= size - step) pos = size - step, *done = 1;
        clear = *done || wasdone;
    }
    if (clear) {
        ClearLayer(ctx);
    } else if (!a.backward) {
        if (!ctx->realtime && !Opaque(ctx)) RestoreOld(ctx, a, pos - step);
        Band(ctx, a, pos - step, step);
        Flow(ctx, a, pos - 1, pos, size - 1);
        if (!ctx->realtime)
            Present(ctx, a, pos - step, size - (pos - step));
        else if (!ctx->noflush && !ctx->explicitflush) {
            const lines r = Lines(a, pos - step, size - (pos - step));
            ShowLayerRect(ctx, r.x, r.y, r.w, r.h, 0);
        }
    } else {
        if (!ctx->realtime && !Opaque(ctx)) RestoreOld(ctx, a, 0);
        Band(ctx, a, pos, std::min(step, size - pos));
        Flow(ctx, a, pos - 1, 0, pos - 1);
        if (!ctx->realtime)
            Present(ctx, a, 0, pos + step);
        else if (!ctx->noflush && !ctx->explicitflush) {
            const lines r = Lines(a, 0, std::min(pos + step, size));
            ShowLayerRect(ctx, r.x, r.y, r.w, r.h, 0);
        }
    }
    pos += (a.backward == bool(ctx->reverse)) ? step : -step;
    EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}

// Frame n drawn from scratch into the layer: the part the frames so far revealed, then the flow.
int Redraw(transitionfxinfo *ctx) {
    auto *st = FxPrivate<flowstateinfo>(ctx);
    const flowaxis a = AxisOf(ctx);
    const int32_t step = ctx->speed, size = a.size, n = ctx->frame;
    const bool fromstart = a.backward == bool(ctx->reverse);
    if (n < 1) {
        // Nothing drawn yet: the layer as phase 0 left it.
        if (!ctx->reverse)
            BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_HIDE | FXLAYER_NOSHOW);
        else
            BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_NOSHOW);
        st->position = fromstart ? step : size - step;
        return 0;
    }
    const int32_t advanced = FxProgress(step, n, size);
    const int32_t p = fromstart ? advanced : size - advanced;
    if (!a.backward) {
        Band(ctx, a, 0, p);
        if (p < size && p >= 1) Flow(ctx, a, p - 1, p, size - 1);
    } else {
        Band(ctx, a, p, size - p);
        if (p >= 1) Flow(ctx, a, p - 1, 0, p - 1);
    }
    st->position = p + (fromstart ? step : -step);
    return 0;
}

} // namespace

int RenderFlow(transitionfxinfo *ctx, int *done) {
    switch (ctx->phase) {
    case FXPHASE_SETUP: return Setup(ctx);
    case FXPHASE_NEXT: return NextFrame(ctx, done);
    case FXPHASE_REDRAW: return Redraw(ctx);
    default: return 0;
    }
}

void FreeFlowFx(transitionfxinfo *ctx, int) {
    if (auto *st = FxPrivate<flowstateinfo>(ctx))
        DeleteBitmapSet(&st->workrgb, nullptr, nullptr, &st->workpens, nullptr);
}
