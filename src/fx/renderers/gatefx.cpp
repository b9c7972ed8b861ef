// The gate and push renderers: whole-picture moves of background transitions. The opening gates
// split the covered picture at its middle line and slide the halves apart over the new picture, the
// closing gates bring the new picture in as two halves that meet at the middle, and push moves the
// new picture in from one edge while the covered one leaves at the other. Positions are relative to
// the target's top-left corner; the step has no upper limit of its own, and a step above the size
// acts as the size (the effect ends in its first frame and nothing overflows).
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/movefx.h"

namespace {

struct gatestateinfo {
    int32_t u, l; // the upper (left) and lower (right) edges
};

struct pushstateinfo {
    int32_t offset;
};

bool Vertical(int32_t effect) { return effect == FX_VOPENGATE || effect == FX_VCLOSEGATE; }

// The size a gate or push moves over, and its step written back into speed.
int32_t GateSize(const transitionfxinfo *ctx, bool vertical) { return vertical ? ctx->width : ctx->height; }

// Lines first .. first + count - 1 of a picture drawn at line to: rows of the H gates, columns of
// the V gates.
void DrawLines(transitionfxinfo *ctx, bool vertical, int32_t which, int32_t first, int32_t count, int32_t to,
               uint32_t flags) {
    const fxpicture pic = which == FXPIC_NEW ? NewFxPicture(ctx) : CoveredFxPicture(ctx);
    if (vertical)
        DrawFxPicture(ctx, which, pic, first, 0, count, ctx->height, to, 0, flags);
    else
        DrawFxPicture(ctx, which, pic, 0, first, ctx->width, count, 0, to, flags);
}

// The frame-end flush of the gates and push: a frame whose pieces were not shown as they were drawn
// (full mode, push) shows the whole layer in layer mode.
void EndGateFrame(transitionfxinfo *ctx, bool full) {
    if (full && ctx->realtime && !ctx->noflush && !ctx->explicitflush)
        ShowLayerRect(ctx, 0, 0, ctx->width, ctx->height, FXLAYER_WHOLE);
    else
        EndFxFrame(ctx);
    ctx->frame++;
}

int SetupGate(transitionfxinfo *ctx, bool open, bool vertical) {
    if (int error = AllocFxPrivate(ctx, sizeof(gatestateinfo))) return error;
    auto *st = FxPrivate<gatestateinfo>(ctx);
    const int32_t size = GateSize(ctx, vertical);
    const int32_t step = ClampFxStep(GetFxStep(ctx->speed, size, 80, 30, 200), size);
    ctx->speed = step;
    if (open) {
        const int32_t m = size / 2 + size % 2;
        st->u = m - step, st->l = size - m + step;
        ctx->framecount = GetFxFrameCount(m - step, step, 0);
    } else {
        st->u = step, st->l = size - step;
        ctx->framecount = GetFxFrameCount(size / 2 - step, step, 0);
        if (ctx->realtime)
            DrawWholeFxPicture(ctx, FXPIC_COVERED, CoveredFxPicture(ctx), 0, 0, FXLAYER_NOSHOW);
    }
    return 0;
}

int OpenGateFrame(transitionfxinfo *ctx, bool vertical, int *done) {
    auto *st = FxPrivate<gatestateinfo>(ctx);
    const int32_t size = GateSize(ctx, vertical), step = ctx->speed, m = size / 2 + size % 2, half = size / 2;
    const bool redraw = ctx->phase == FXPHASE_REDRAW;
    if (redraw) {
        const int32_t moved = FxProgress(step, ctx->frame, size);
        st->u = m - moved, st->l = size - m + moved;
    } else {
        ClearFxLayerHidden(ctx);
    }
    if (st->l >= size || st->u < 1) st->l = size, st->u = 0, *done = 1;
    const int32_t u = st->u, l = st->l;
    bool full = redraw;
    if (ctx->bgpicemu && (RefreshFxBitmaps(ctx, FXREFRESH_COVERED | FXREFRESH_NEW) & FXREFRESH_NEW))
        full = true;
    const uint32_t flags = FxLayerFlags(ctx, 0, FXLAYER_NOSHOW);
    if (full) DrawLines(ctx, vertical, FXPIC_NEW, u, l - u + 1, u, flags | FXLAYER_NOSHOW);
    DrawLines(ctx, vertical, FXPIC_COVERED, 0, half, u - half, flags);
    if (!full) {
        DrawLines(ctx, vertical, FXPIC_NEW, u, step, u, flags);
        DrawLines(ctx, vertical, FXPIC_NEW, l - step, step, l - step, flags);
    }
    DrawLines(ctx, vertical, FXPIC_COVERED, half, size - half, l, flags);
    st->u = u - step, st->l = l + step;
    if (!redraw) EndGateFrame(ctx, full);
    return 0;
}

int CloseGateFrame(transitionfxinfo *ctx, bool vertical, int *done) {
    auto *st = FxPrivate<gatestateinfo>(ctx);
    const int32_t size = GateSize(ctx, vertical), step = ctx->speed, half = size / 2, rest = size - half;
    const bool redraw = ctx->phase == FXPHASE_REDRAW;
    const uint32_t flags = FxLayerFlags(ctx, 0, FXLAYER_NOSHOW);
    if (redraw) {
        DrawWholeFxPicture(ctx, FXPIC_COVERED, CoveredFxPicture(ctx), 0, 0, FXLAYER_NOSHOW);
        const int32_t moved = FxProgress(step, ctx->frame, size);
        st->u = moved, st->l = size - moved;
    } else {
        ClearFxLayerHidden(ctx);
    }
    if (st->l <= rest || st->u >= half) st->l = rest, st->u = half;
    const int32_t u = st->u, l = st->l;
    bool full = redraw;
    if (ctx->bgpicemu && (RefreshFxBitmaps(ctx, FXREFRESH_COVERED | FXREFRESH_NEW) & FXREFRESH_COVERED)) {
        DrawLines(ctx, vertical, FXPIC_COVERED, u, l - u + 1, u, FXLAYER_NOSHOW);
        full = true;
    }
    if (l == rest && u == half) {
        *done = 1;
        DrawWholeFxPicture(ctx, FXPIC_NEW, NewFxPicture(ctx), 0, 0, flags);
    } else {
        DrawLines(ctx, vertical, FXPIC_NEW, 0, half, u - half, flags);
        DrawLines(ctx, vertical, FXPIC_NEW, half, size - half, l, flags);
    }
    st->u = u + step, st->l = l - step;
    if (!redraw) EndGateFrame(ctx, full);
    return 0;
}

} // namespace

int RenderGate(transitionfxinfo *ctx, int *done) {
    const bool vertical = Vertical(ctx->effect);
    const bool open = ctx->effect == FX_HOPENGATE || ctx->effect == FX_VOPENGATE;
    int ignored = 0;
    if (!done) done = &ignored;
    switch (ctx->phase) {
    case FXPHASE_SETUP: return SetupGate(ctx, open, vertical);
    case FXPHASE_NEXT:
    case FXPHASE_REDRAW:
        return open ? OpenGateFrame(ctx, vertical, done) : CloseGateFrame(ctx, vertical, done);
    default: return 0;
    }
}

int RenderPush(transitionfxinfo *ctx, int *done) {
    const bool horizontal = ctx->effect == FX_PUSHLEFT || ctx->effect == FX_PUSHRIGHT;
    const int32_t w = ctx->width, h = ctx->height, size = horizontal ? w : h;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(pushstateinfo))) return error;
        const int32_t step = ClampFxStep(GetFxStep(ctx->speed, size, 40, 10, 100), size);
        ctx->speed = step;
        FxPrivate<pushstateinfo>(ctx)->offset = step;
        ctx->framecount = GetFxFrameCount(size - step, step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT && ctx->phase != FXPHASE_REDRAW) return 0;
    auto *st = FxPrivate<pushstateinfo>(ctx);
    const bool redraw = ctx->phase == FXPHASE_REDRAW;
    const int32_t step = ctx->speed;
    if (redraw)
        st->offset = FxProgress(step, ctx->frame, size);
    else
        ClearFxLayerHidden(ctx);
    // Both pictures are drawn whole every frame: what was renewed needs nothing more.
    if (ctx->bgpicemu) RefreshFxBitmaps(ctx, FXREFRESH_COVERED | FXREFRESH_NEW);
    if (st->offset >= size) {
        st->offset = size;
        if (done) *done = 1;
    }
    const int32_t o = st->offset;
    int32_t nx = 0, ny = 0, cx = 0, cy = 0;
    switch (ctx->effect) {
    case FX_PUSHLEFT: nx = o - w, cx = o; break;
    case FX_PUSHRIGHT: nx = w - o, cx = -o; break;
    case FX_PUSHTOP: ny = o - h, cy = o; break;
    default: ny = h - o, cy = -o; break;
    }
    DrawWholeFxPicture(ctx, FXPIC_NEW, NewFxPicture(ctx), nx, ny, FXLAYER_NOSHOW);
    DrawWholeFxPicture(ctx, FXPIC_COVERED, CoveredFxPicture(ctx), cx, cy, FXLAYER_NOSHOW);
    st->offset = o + step;
    if (!redraw) EndGateFrame(ctx, true);
    return 0;
}
