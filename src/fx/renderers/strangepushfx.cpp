// HSTRANGEPUSH and VSTRANGEPUSH: the new picture's odd rows slide in from the left (top) edge and its
// even rows from the right (bottom) edge, two interlaced combs that cross in the middle and make
// the whole picture when they reach the far edges.
#include "fx/renderers/fxrenderers.h"

#include "fx/renderers/fxwork.h"
#include "gfx/blit.h"
#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

namespace {

// Lives in the effect's private block from setup until FreeStrangePushFx. The planes have the
// picture's size and stay fixed while pos moves; the work pair is filled only outside real-time
// layer mode.
struct strangepushstateinfo {
    int64_t pos; // how far each comb has come in
    fxworkpair work;
    bitmapinfo *planes[2]; // alpha planes or masks: 0 keeps the odd rows, 1 the even rows
};

void FreePlanes(strangepushstateinfo *s) {
    for (bitmapinfo *&plane : s->planes) DeleteBitmapSet(nullptr, &plane, nullptr, nullptr, nullptr);
}

} // namespace

// The two combs of the source's visibility: plane i has rows i, i + 2, i + 4 ... cleared.
int BuildInterlacePlanes(transitionfxinfo *ctx) {
    // The private block must already hold a strangepushstateinfo; an error return leaves the
    // planes made so far in it.
    auto *s = FxPrivate<strangepushstateinfo>(ctx);
    const uint32_t w = uint32_t(ctx->width), h = uint32_t(ctx->height);
    for (int i = 0; i < 2; i++) {
        bitmapinfo *plane = nullptr;
        if (ctx->alpha) {
            plane = CreateAlphaBitmap(w, h, 0, nullptr, 0);
            if (!plane) return ERR_ALLOCALPHA;
            // Stored before the lock below can fail, so that FreePlanes can still reach it.
            s->planes[i] = plane;
            CopyPlaneRect(ctx->alpha, 0, 0, plane, 0, 0, ctx->width, ctx->height, 0, 0);
        } else {
            plane = CreateMaskBitmap(nullptr, w, h, 0, nullptr, 0);
            if (!plane) return ERR_ALLOCMASK;
            s->planes[i] = plane;
            // The source's own transparency goes in first, the transparent pen ahead of a mask; a
            // source with neither starts fully visible. Clearing rows afterwards can only take
            // pixels away.
            if (ctx->chunky && ctx->transpen >= 0)
                BuildMaskFromPlane(ctx->chunky, 0, 0, plane, 0, 0, ctx->width, ctx->height, MASKVANILLACOPY,
                                   0, uint32_t(ctx->transpen));
            else if (ctx->mask)
                CombineMaskRect(ctx->mask, 0, 0, plane, 0, 0, ctx->width, ctx->height, MASKVANILLACOPY,
                                nullptr, 0);
            else
                ApplyMaskModeRect(plane, 0, 0, ctx->width, ctx->height, MASKVISIBLE);
        }
        scopedplanelock lock(plane, 1);
        if (!lock) return ERR_LOCKBMAP;
        // Alpha takes a byte per pixel, a mask a bit per pixel rounded up: a width of 20 clears 20
        // bytes or 3.
        const size_t rowbytes = ctx->alpha ? size_t(w) : (size_t(w) + 7) / 8;
        for (uint32_t y = uint32_t(i); y < h; y += 2)
            std::fill_n(lock.pixels + size_t(y) * lock.bytesperrow, rowbytes, uint8_t(0));
    }
    return 0;
}

namespace {

void FillWorkFromBack(transitionfxinfo *ctx, strangepushstateinfo *s) {
    if (s->work.pens && ctx->backchunky)
        CopyPlaneRect(ctx->backchunky, 0, 0, s->work.pens, 0, 0, ctx->width, ctx->height, 0, 0);
    else if (s->work.rgb && ctx->back)
        CopyBitmapRect(ctx->back, 0, 0, s->work.rgb, 0, 0, ctx->width, ctx->height);
}

int SetupWork(transitionfxinfo *ctx, strangepushstateinfo *s) {
    // In real-time mode the combs go straight into the layer, so no work picture is needed.
    if (!ctx->realtime) {
        if (int error = CreateFxWorkPair(ctx, &s->work, ctx->backchunky != nullptr)) return error;
        FillWorkFromBack(ctx, s);
    }
    return BuildInterlacePlanes(ctx);
}

// A comb: the source rectangle (sx, sy, w x h) at (dx, dy) through the plane.
void DrawComb(transitionfxinfo *ctx, strangepushstateinfo *s, int plane, int32_t sx, int32_t sy, int32_t dx,
              int32_t dy, int32_t w, int32_t h) {
    // Exactly one of alpha and mask is set, matching the kind BuildInterlacePlanes made; pens
    // serve only when there is no RGB source.
    fxplaceinfo p{};
    p.rgb = ctx->src, p.pens = ctx->src ? nullptr : ctx->chunky, p.palette = ctx->palette;
    (ctx->alpha ? p.alpha : p.mask) = s->planes[plane];
    p.sx = sx, p.sy = sy, p.px = dx, p.py = dy, p.w = w, p.h = h;
    p.srcw = ctx->width, p.srch = ctx->height;
    if (ctx->realtime) {
        PlaceFxInLayer(ctx, p);
        return;
    }
    // Direct mode composes both combs in the work picture, which the caller then places on the
    // display in one go.
    blitsetinfo b{};
    b.source = p.rgb;
    b.sourcechunky = p.pens;
    b.sourcepalette = p.palette;
    b.sourcex = sx, b.sourcey = sy;
    b.destrgb = s->work.rgb, b.destchunky = s->work.rgb ? nullptr : s->work.pens;
    b.destx = dx, b.desty = dy;
    b.width = w, b.height = h;
    b.sourcewidth = b.destwidth = ctx->width, b.sourceheight = b.destheight = ctx->height;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = p.mask, b.alpha = p.alpha;
    BlitBitmapSet(ctx->state, &b);
}

} // namespace

int RenderStrangePushFx(transitionfxinfo *ctx, int *done) {
    const bool horizontal = ctx->effect == FX_HSTRANGEPUSH;
    const int32_t size = horizontal ? ctx->width : ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        // Rounded up to an even step; a step beyond the size acts as the size (done in frame 1).
        int64_t step = std::max(GetFxStep(ctx->speed, size, 60, 30, 120), 1);
        step = std::min<int64_t>(step, int64_t(size) + 1);
        // In the vertical effect an even step keeps each comb on screen rows of the same parity
        // from frame to frame. An opaque source is drawn without refilling the work picture, so an
        // odd step would leave the previous frame's rows between the new ones.
        step += step & 1;
        ctx->speed = int32_t(step);
        if (int error = AllocFxPrivate(ctx, sizeof(strangepushstateinfo))) return error;
        auto *s = FxPrivate<strangepushstateinfo>(ctx);
        if (int error = SetupWork(ctx, s)) return error;
        // The first frame already shows one step of movement. In reverse this can be negative when
        // the step exceeds the size; the frame code clamps it to 0.
        s->pos = ctx->reverse ? size - step : step;
        ctx->framecount = GetFxFrameCount(int32_t(std::max<int64_t>(size - step, 0)), int32_t(step), 0);
        return 0;
    }
    auto *s = FxPrivate<strangepushstateinfo>(ctx);
    const int64_t step = ctx->speed;
    if (ctx->phase == FXPHASE_REDRAW) {
        // The pictures may have changed, so planes and work picture are built again from the
        // current ones.
        FreePlanes(s);
        DeleteFxWorkPair(&s->work);
        if (int error = SetupWork(ctx, s)) return error;
        // The frame counter rises after each drawn frame, so this gives the position last shown:
        // with a step of 8 and frame 3, 24.
        const int64_t moved = step * ctx->frame;
        s->pos = ctx->reverse ? size - moved : moved;
    }
    ClearFxLayerHidden(ctx);
    // With size 100 and step 30 the positions are 30, 60, 90, then 120 cut to 100, which ends the
    // effect.
    if (!ctx->reverse && s->pos >= size) *done = 1, s->pos = size;
    if (ctx->reverse && s->pos < 1) *done = 1, s->pos = 0;
    const int32_t pos = int32_t(s->pos), w = ctx->width, h = ctx->height;
    // Transparent pixels would let the previous combs show through, so the background is copied
    // again before drawing.
    if (ctx->realtime)
        SetFxLayerVisible(ctx, false);
    else if (FxSourceHasTransparency(ctx))
        FillWorkFromBack(ctx, s);
    if (horizontal) {
        // With w = 100 and pos = 30, source columns 70 to 99 land at 0 to 29, and the other comb's
        // columns 0 to 29 at 70 to 99. At pos = w both offsets are 0 and the rows interlock.
        DrawComb(ctx, s, 0, w - pos, 0, 0, 0, pos, h);
        DrawComb(ctx, s, 1, 0, 0, w - pos, 0, pos, h);
    } else {
        DrawComb(ctx, s, 0, 0, h - pos, 0, 0, w, pos);
        DrawComb(ctx, s, 1, 0, 0, 0, h - pos, w, pos);
    }
    if (!ctx->realtime) {
        fxplaceinfo p{};
        p.rgb = s->work.rgb, p.pens = s->work.pens;
        // Work pens start as a copy of the background's pens, hence its palette when there is one.
        p.palette = ctx->bgpic ? ctx->bgpic->master.palette : ctx->palette;
        p.w = p.srcw = w, p.h = p.srch = h;
        p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
        PlaceFxOnDisplay(ctx, p);
    }
    // A redraw advances too, so the next normal frame continues one step further on; only the
    // frame counter stays.
    s->pos += ctx->reverse ? -step : step;
    if (ctx->phase == FXPHASE_NEXT) {
        EndFxFrame(ctx);
        ctx->frame++;
    }
    return 0;
}

void FreeStrangePushFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<strangepushstateinfo>(ctx);
    // Without a private block there is nothing to release.
    if (!s) return;
    FreePlanes(s);
    DeleteFxWorkPair(&s->work);
}
