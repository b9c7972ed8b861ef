// The slide and card renderers: whole-picture moves without scaling. Slide moves the covered picture
// out of the target, leaving a plain colour behind, then moves the new picture in from the same
// side; card shows the two pictures as two strips whose sizes and source rows change every frame,
// so that the new picture seems to roll in from one edge over the covered one.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/movefx.h"

#include "draw/palettes/palettes.h"

#include <algorithm>

namespace {

struct slidestateinfo {
    int32_t offset;
    int32_t lastdx, lastdy;
    uint32_t coveredshown; // the covered picture was drawn partly inside in the last frame
};

struct cardstateinfo {
    int32_t position;
};

bool Inside(const fxpicture &pic, int32_t x, int32_t y, const transitionfxinfo *ctx) {
    return x < ctx->width && y < ctx->height && int64_t(x) + pic.width > 0 && int64_t(y) + pic.height > 0;
}

void EndMoveFrame(transitionfxinfo *ctx) {
    if (ctx->phase != FXPHASE_NEXT) return;
    EndFxFrame(ctx);
    ctx->frame++;
}

} // namespace

int RenderSlide(transitionfxinfo *ctx, int *done) {
    const bool horizontal = ctx->effect == FX_SLIDELEFT || ctx->effect == FX_SLIDERIGHT;
    const int32_t w = ctx->width, h = ctx->height, size = horizontal ? w : h;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(slidestateinfo))) return error;
        if (ctx->parameter == FX_RANDOMPARAMETER) ctx->parameter = 0;
        const int32_t step = std::clamp(GetFxStep(ctx->speed, size, 60, 30, 120), 1, 30);
        ctx->speed = step;
        FxPrivate<slidestateinfo>(ctx)->offset = step;
        ctx->framecount = GetFxFrameCount(2 * size - step, step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    auto *st = FxPrivate<slidestateinfo>(ctx);
    const bool redraw = ctx->phase == FXPHASE_REDRAW;
    const int32_t step = ctx->speed;
    if (redraw)
        st->offset = FxProgress(step, ctx->frame, 2 * size);
    else
        ClearFxLayerHidden(ctx);
    bool finished = false;
    if (st->offset >= 2 * size) st->offset = 2 * size, finished = true;
    if (finished && done) *done = 1;
    const bool first = st->offset <= size;
    const int32_t p = first ? st->offset : 2 * size - st->offset;
    int32_t px = 0, py = 0;
    switch (ctx->effect) {
    case FX_SLIDELEFT: px = p; break;
    case FX_SLIDERIGHT: px = -p; break;
    case FX_SLIDETOP: py = p; break;
    default: py = -p; break;
    }
    if (ctx->bgpicemu) RefreshFxBitmaps(ctx, first ? FXREFRESH_COVERED | FXREFRESH_NEW : FXREFRESH_NEW);
    // The colour as a pen of the palette of the picture on show in this half.
    const uint32_t *palette = first ? ctx->oldpalette : ctx->palette;
    const int32_t depth = first ? ctx->olddepth : ctx->depth;
    const uint32_t colour = uint32_t(ctx->parameter) & 0xFFFFFF;
    const int32_t pen =
        palette ? std::max(FindNearestPen(colour, palette, uint32_t(std::max(depth, 1))), 0) : 0;
    const uint32_t flags = FxLayerFlags(ctx, 0, FXLAYER_NOSHOW);
    if (redraw) FillFxRect(ctx, 0, 0, w, h, colour, pen, FXLAYER_NOSHOW);
    const fxpicture fresh = NewFxPicture(ctx), covered = CoveredFxPicture(ctx);
    if (finished) {
        DrawWholeFxPicture(ctx, FXPIC_NEW, fresh, 0, 0, flags);
    } else if (first) {
        if (!redraw) {
            switch (ctx->effect) {
            case FX_SLIDELEFT:
            case FX_SLIDETOP:
                FillFxRect(ctx, st->lastdx, st->lastdy, horizontal ? step : w, horizontal ? h : step, colour,
                           pen, flags);
                break;
            case FX_SLIDERIGHT: FillFxRect(ctx, w - p, 0, step, h, colour, pen, flags); break;
            default: FillFxRect(ctx, 0, h - p, w, step, colour, pen, flags); break;
            }
        }
        st->coveredshown = Inside(covered, px, py, ctx);
        if (st->coveredshown) DrawWholeFxPicture(ctx, FXPIC_COVERED, covered, px, py, flags);
    } else {
        // A step that does not divide the size can leave a piece of the covered picture that the new
        // one does not reach in the first frame of the second half: it gets the colour, as the
        // redraw of that frame has it.
        if (!redraw && st->coveredshown) {
            FillFxRect(ctx, st->lastdx, st->lastdy, covered.width, covered.height, colour, pen, flags);
            st->coveredshown = 0;
        }
        if (Inside(fresh, px, py, ctx)) DrawWholeFxPicture(ctx, FXPIC_NEW, fresh, px, py, flags);
    }
    st->lastdx = px, st->lastdy = py;
    st->offset += step;
    EndMoveFrame(ctx);
    return 0;
}

int RenderCard(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(cardstateinfo))) return error;
        const int32_t step = std::clamp(GetFxStep(ctx->speed, std::max(w, h), 60, 30, 120), 1, 30);
        ctx->speed = step;
        FxPrivate<cardstateinfo>(ctx)->position = step;
        ctx->framecount = GetFxFrameCount(h - step, step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    auto *st = FxPrivate<cardstateinfo>(ctx);
    const int32_t step = ctx->speed;
    if (ctx->phase == FXPHASE_REDRAW)
        st->position = FxProgress(step, ctx->frame, h);
    else
        ClearFxLayerHidden(ctx);
    if (st->position >= h) {
        st->position = h;
        if (done) *done = 1;
    }
    const bool top = ctx->effect == FX_CARDTOP;
    const bool first = st->position < h / 2;
    const int32_t d = first ? st->position : h - st->position;
    int32_t a = h - d, b = d, s = h - 2 * d;
    if (top == first) a = d, b = h - d, s = 0;
    const fxpicture fresh = NewFxPicture(ctx), covered = CoveredFxPicture(ctx);
    const uint32_t flags = FxLayerFlags(ctx, 0, FXLAYER_NOSHOW);
    DrawFxPicture(ctx, top ? FXPIC_NEW : FXPIC_COVERED, top ? fresh : covered, 0, d, w, a, 0, 0, flags);
    DrawFxPicture(ctx, top ? FXPIC_COVERED : FXPIC_NEW, top ? covered : fresh, 0, s, w, b, 0, a, flags);
    st->position += step;
    EndMoveFrame(ctx);
    return 0;
}
