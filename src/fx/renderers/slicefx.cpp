// The slice renderers: stripes, blinds, curtains, bars, quarters, reveal and lines. Each uncovers the
// new image in thin rectangles, a few per frame, and draws nothing but the source.
#include "fx/renderers/fxrenderers.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Carries a family's sizes and positions from one frame to the next. In the setup phase a renderer
// allocates this state and reckons its frame count, and all but the lines also replace ctx->speed
// with a step in pixels. Each later call draws the slices for the current position, moves it on
// and ends through FinishFrame. A position that reaches its limit is clamped so that the last
// slices end at the image's edge, and *done is set in that same frame.
struct slicestateinfo {
    int32_t a, b, c, d; // the family's own fields (sizes, positions)
};

// Runs phase 0's allocation; false with *error set when it fails.
bool Setup(transitionfxinfo *ctx, int *error) {
    *error = AllocFxPrivate(ctx, sizeof(slicestateinfo));
    return *error == 0;
}

// The common tail of a frame: flush rule, next frame.
int FinishFrame(transitionfxinfo *ctx) {
    EndFxFrame(ctx);
    // The renderers set their start positions while frame is 0, so the count may only go up once
    // the frame's positions have been used and moved on.
    ctx->frame++;
    return 0;
}

// The random stripe size: r1 is drawn before r2, and a narrow image still gets a size of 1.
int32_t RandomStripeSize(int32_t size) {
    const int32_t r1 = rand();
    const int32_t r2 = rand();
    // The divisor is the size over 2 to 9. For 100 pixels and r2 % 8 = 3 it is 20, which gives
    // stripes of 1 to 19. An image too small for the division gives 0, which must not reach the
    // modulo.
    const int32_t divisor = size / (r2 % 8 + 2);
    return divisor > 0 ? std::max(1, r1 % divisor) : 1;
}

// The first effect of a family takes its stripe size from the parameter, fixed or random; the ones
// after it have fixed sizes of 2, 4, 8 and so on, by their distance from base.
int32_t StripeSize(transitionfxinfo *ctx, int32_t base, int32_t size) {
    const int32_t n = ctx->effect - base;
    if (n > 0) return 1 << n;
    if (ctx->parameter != FX_RANDOMPARAMETER) return std::max(1, ctx->parameter);
    return RandomStripeSize(size);
}

} // namespace

// Neighbouring stripes grow from opposite ends: the even ones from the start, the odd ones from
// the far end, both by step pixels a frame.
int RenderStripes(transitionfxinfo *ctx, int *done) {
    const bool vertical = ctx->effect >= FX_VSTRIPES;
    const int32_t along = vertical ? ctx->height : ctx->width;
    const int32_t across = vertical ? ctx->width : ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        auto *s = FxPrivate<slicestateinfo>(ctx);
        s->a = StripeSize(ctx, vertical ? FX_VSTRIPES : FX_HSTRIPES, along);
        int32_t step = std::max(1, GetFxStep(ctx->speed, along, 70, 30, 200));
        // A one-pixel image still advances: the step is at least 1.
        if (step >= along) step = std::max(1, along - 1);
        // From here on speed holds the step in pixels, no longer the requested speed; the frames
        // read it from there.
        ctx->speed = step;
        ctx->framecount = GetFxFrameCount(along - step, step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    const int32_t step = ctx->speed, size = s->a;
    if (ctx->frame == 0) s->b = 0;
    ClearFxLayerHidden(ctx);
    // The last piece is pulled back to end at the edge and may overlap the one before. With 100
    // pixels and a step of 30 the positions are 0, 30, 60 and then 70 instead of 90.
    if (s->b >= along - step) s->b = along - step, *done = 1;
    const int32_t pos = s->b;
    for (int32_t t = 0; t < across; t += 2 * size) {
        if (vertical) {
            DrawFxPiece(ctx, t, pos, size, step);
            DrawFxPiece(ctx, t + size, along - pos - step, size, step);
        } else {
            DrawFxPiece(ctx, pos, t, step, size);
            DrawFxPiece(ctx, along - pos - step, t + size, step, size);
        }
    }
    s->b += step;
    return FinishFrame(ctx);
}

int RenderBlinds(transitionfxinfo *ctx, int *done) {
    const bool vertical = ctx->effect >= FX_VBLINDS8;
    // The slat size doubles with each effect id of the direction: 8, 16, 32 and so on.
    const int32_t b = 8 << (ctx->effect - (vertical ? FX_VBLINDS8 : FX_HBLINDS8));
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        auto *s = FxPrivate<slicestateinfo>(ctx);
        s->a = b;
        // Whole slats only. The frame loop runs to this count inclusive, so the rest of the image
        // gets a slat too: 100 pixels in slats of 8 make 12, and slat 12 covers the last 4.
        s->b = (vertical ? ctx->width : ctx->height) / b;
        const int32_t step = std::min(std::max(1, GetFxStep(ctx->speed, b, 8, 3, 20)), b / 2);
        ctx->speed = step;
        ctx->framecount = GetFxFrameCount(b - step, step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    const int32_t step = ctx->speed;
    if (ctx->frame == 0) s->c = step;
    ClearFxLayerHidden(ctx);
    // c is the far edge of the slice within its slat, so it starts at step, not 0. With slats of 8
    // and a step of 3 it goes 3, 6, 8, and the last slice covers pixels 5 to 7.
    if (s->c >= b) s->c = b, *done = 1;
    for (int32_t i = 0; i <= s->b; i++) {
        if (vertical)
            DrawFxPiece(ctx, b * i + s->c - step, 0, step, ctx->height);
        else
            DrawFxPiece(ctx, 0, b * i + s->c - step, ctx->width, step);
    }
    s->c += step;
    return FinishFrame(ctx);
}

int RenderCurtains(transitionfxinfo *ctx, int *done) {
    const bool vertical = ctx->effect == FX_VOPENCURTAIN || ctx->effect == FX_VCLOSECURTAIN;
    const bool open = ctx->effect == FX_VOPENCURTAIN || ctx->effect == FX_HOPENCURTAIN;
    const int32_t size = vertical ? ctx->width : ctx->height;
    auto piece = [&](int32_t at, int32_t length) {
        if (vertical)
            DrawFxPiece(ctx, at, 0, length, ctx->height);
        else
            DrawFxPiece(ctx, 0, at, ctx->width, length);
    };
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        // Pieces are step + 1 long and positions move by step + 1, so a step of 0 still advances
        // one pixel a frame.
        const int32_t s = std::max(0, GetFxStep(ctx->speed, size, 140, 60, 320));
        if (open) {
            const int32_t step = std::min(size / 4, s);
            ctx->speed = step;
            ctx->framecount = GetFxFrameCount(size - 1 - (size / 2 - 1) - step, step + 1, 0);
        } else {
            // A step larger than half the image is not cut to the half but drops to 1, so such a
            // curtain closes slowly.
            const int32_t step = s > size / 2 ? 1 : s;
            ctx->speed = step;
            ctx->framecount = GetFxFrameCount(size / 2, step + 1, 0);
        }
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *st = FxPrivate<slicestateinfo>(ctx);
    const int32_t step = ctx->speed;
    ClearFxLayerHidden(ctx);
    if (open) {
        if (ctx->frame == 0) st->a = size / 2, st->b = size / 2 - 1;
        // b leads towards the far edge and a towards the start, each with its own clamp. For size
        // 100 and step 9, b runs 49, 59, 69, 79, 89, 90 while a ends at 9, so the last pieces are
        // 90 to 99 and 0 to 9.
        if (st->b >= size - 1 - step) st->b = size - 1 - step, *done = 1;
        if (st->a < step) st->a = step;
        piece(st->b, step + 1);
        piece(st->a - step, step + 1);
        st->a -= step + 1, st->b += step + 1;
    } else {
        if (ctx->frame == 0) st->a = 0, st->b = size - 1;
        // The closing frame still draws at the middle, so the two sides meet or overlap there and
        // an odd size leaves no gap.
        if (st->a >= size / 2) st->a = size / 2, *done = 1;
        piece(st->a, step + 1);
        piece(st->b - step, step + 1);
        st->a += step + 1, st->b -= step + 1;
    }
    return FinishFrame(ctx);
}

// One position from 0 to 23 drives two stages over cells of 16 pixels: up to 8, upright bars widen
// to 9 pixels; after that, level bars grow from 2 to 16 lines and so cover the whole image.
int RenderBars(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        const int32_t step = std::min(8, GetFxStep(ctx->speed, 16, 16, 8, 40));
        ctx->speed = step;
        ctx->framecount = GetFxFrameCount(23, step + 1, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    if (ctx->frame == 0) s->a = 0;
    ClearFxLayerHidden(ctx);
    if (s->a >= 23) s->a = 23, *done = 1;
    const int32_t pos = s->a;
    if (pos <= 8) {
        for (int32_t x = 0; x + 16 <= w; x += 16) DrawFxPiece(ctx, x, 0, pos + 1, h);
        // The strip right of the last whole cell is drawn at full width from the first frame on,
        // as the loop skips it.
        DrawFxPiece(ctx, 16 * (w / 16), 0, w % 16, h);
    } else {
        // Position 23 gives 16 lines, a full cell, so the clamp to 23 is what completes the image.
        for (int32_t y = 0; y + 16 <= h; y += 16) DrawFxPiece(ctx, 0, y, w, pos - 7);
        DrawFxPiece(ctx, 0, 16 * (h / 16), w, h % 16);
    }
    s->a += ctx->speed + 1;
    return FinishFrame(ctx);
}

// The left half uncovers downwards and the right half upwards, each in an upper and a lower
// quarter at once.
int RenderQuarters(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        auto *s = FxPrivate<slicestateinfo>(ctx);
        s->a = w / 2, s->b = h / 2, s->d = w % 2;
        const int32_t step = std::max(0, std::min(h / 4, GetFxStep(ctx->speed, w, 70, 30, 200)));
        ctx->speed = step;
        ctx->framecount = GetFxFrameCount(h - 1 - s->b - step, step + 1, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    // At the limit the lower left piece ends on the last line: for a height of 100 and a step of 9
    // it is 40, and 50 + 40 + 9 = 99.
    const int32_t step = ctx->speed, halfw = s->a, halfh = s->b, limit = h - 1 - halfh - step;
    if (ctx->frame == 0) s->c = 0;
    ClearFxLayerHidden(ctx);
    if (s->c >= limit) s->c = limit, *done = 1;
    const int32_t pos = s->c;
    DrawFxPiece(ctx, 0, pos, halfw, step + 1);
    DrawFxPiece(ctx, 0, halfh + pos, halfw, step + 1);
    // An odd width needs a second pass for the last column, which the two halves miss: for 101,
    // the halves cover 0 to 99 and the pass with n = 1 draws column 100.
    for (int32_t right = halfw, n = 0; n < 1 + s->d; n++, right = 2 * halfw) {
        const int32_t width = n ? 1 : halfw;
        DrawFxPiece(ctx, right, h - 1 - pos - halfh - step, width, step + 1);
        DrawFxPiece(ctx, right, h - 1 - pos - step, width, step + 1);
    }
    s->c += step + 1;
    return FinishFrame(ctx);
}

int RenderReveal(transitionfxinfo *ctx, int *done) {
    const bool vertical = ctx->effect == FX_REVEALTOP || ctx->effect == FX_REVEALBOTTOM;
    const bool backward = ctx->effect == FX_REVEALRIGHT || ctx->effect == FX_REVEALBOTTOM;
    const int32_t size = vertical ? ctx->height : ctx->width;
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        const int32_t s = std::max(0, GetFxStep(ctx->speed, size, 70, 30, 200));
        // Too large a step is cut to half the height when vertical, but falls back to 1 when
        // horizontal.
        const int32_t step = vertical ? std::min(size / 2, s) : (s > size / 2 ? 1 : s);
        ctx->speed = step;
        ctx->framecount = GetFxFrameCount(size - 1 - step, step + 1, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    const int32_t step = ctx->speed;
    ClearFxLayerHidden(ctx);
    int32_t at;
    if (!backward) {
        if (ctx->frame == 0) s->a = 0;
        if (s->a >= size - 1 - step) s->a = size - 1 - step, *done = 1;
        at = s->a;
        s->a += step + 1;
    } else {
        if (ctx->frame == 0) s->a = size - 1;
        // Backwards, a is the far edge of the piece, so it stops at step to let the piece start at
        // 0. Size 100 and step 29 give 99, 69, 39, 29.
        if (s->a <= step) s->a = step, *done = 1;
        at = s->a - step;
        s->a -= step + 1;
    }
    if (vertical)
        DrawFxPiece(ctx, 0, at, ctx->width, step + 1);
    else
        DrawFxPiece(ctx, at, 0, step + 1, ctx->height);
    return FinishFrame(ctx);
}

// Single lines go forward over the even positions and come back over the odd ones; pairs do both
// passes at once from the two ends and need about half the frames.
int RenderLines(transitionfxinfo *ctx, int *done) {
    const bool rows = ctx->effect == FX_HLINES || ctx->effect == FX_HLINES2;
    const bool pairs = ctx->effect == FX_VLINES2 || ctx->effect == FX_HLINES2;
    const int32_t size = rows ? ctx->height : ctx->width;
    auto line = [&](int32_t at) {
        if (rows)
            DrawFxPiece(ctx, 0, at, ctx->width, 1);
        else
            DrawFxPiece(ctx, at, 0, 1, ctx->height);
    };
    if (ctx->phase == FXPHASE_SETUP) {
        int error;
        if (!Setup(ctx, &error)) return error;
        ctx->framecount = pairs ? GetFxFrameCount(size, 2, 0) : GetFxFrameCount(2 * size, 2, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<slicestateinfo>(ctx);
    ClearFxLayerHidden(ctx);
    if (pairs) {
        // a starts at the last odd position, 99 for a size of 100 or 101, so that the two passes
        // interleave.
        if (ctx->frame == 0) s->b = 0, s->a = (size & ~1) - 1;
        if (s->b >= size) *done = 1;
        if (s->a < 0) s->a = 0;
        // The frame that finds the end still draws, so both positions are brought back inside the
        // image and repeat lines already shown.
        if (s->b >= size) s->b = size - 1;
        line(s->b);
        line(s->a);
        s->b += 2, s->a -= 2;
    } else {
        if (ctx->frame == 0) s->a = 0;
        if (s->a >= 2 * size) s->a = 2 * size, *done = 1;
        int32_t c = s->a;
        if (c >= size) {
            c = 2 * size - s->a;
            if (c % 2 == 0) c++;
            c = std::min(c, size - 1);
        }
        line(c);
        s->a += 2;
    }
    return FinishFrame(ctx);
}
