// UPNDOWN fills eight columns pairwise, one column of each pair by a band moving down from the top
// and the other by a band moving up from the bottom; HSPLIT and VSPLIT open each half of the picture
// from its centre line outwards with two strips that move apart. Hiding a layer hides the strips.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/tilefx.h"

namespace {

struct upndownstateinfo {
    int32_t progress; // pixels
    int32_t pass;     // the pass of the previous frame
};

struct splitstateinfo {
    int32_t a, b; // the inner and the outer strip's position inside a half
};

// The columns a pass fills: the one filled downwards, the one filled upwards.
constexpr int32_t kUpNDownPairs[4][2] = {{0, 1}, {3, 2}, {4, 5}, {7, 6}};

} // namespace

int RenderUpNDown(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(upndownstateinfo))) return error;
        ctx->speed = FxStripStep(ctx->speed, std::max(w, h), 60, 30, 120);
        ctx->framecount =
            GetFxFrameCount(int32_t(std::min<int64_t>(4 * int64_t(h), INT32_MAX)), ctx->speed, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<upndownstateinfo>(ctx);
    const int32_t step = ctx->speed;
    if (ctx->frame == 0) s->progress = 0, s->pass = 0;
    ClearFxLayerHidden(ctx);
    if (h < 1) {
        *done = 1;
        return EndTileFrame(ctx);
    }
    const int32_t cw = w / 8 + 1;
    // A band of a column: step + 2 rows, so that the bands of consecutive frames overlap by 2.
    auto band = [&](int32_t column, int32_t row) { DrawFxPiece(ctx, column * cw, row, cw, step + 2); };
    const int32_t p = s->progress;
    const int32_t pass = p / h, r = p % h;
    const int32_t *pair = kUpNDownPairs[std::min(pass, 3)];
    if (p >= h && pass != s->pass) {
        band(0, r);
        band(1, 0);
        if (pass >= 4) {
            // Also when a step larger than the height jumps over pass 4.
            DrawWholeFxPicture(ctx);
            *done = 1;
            pair = kUpNDownPairs[0];
        } else {
            s->pass = pass;
            band(pair[0], 0);
            band(pair[1], h - step - 1);
        }
    }
    const int32_t q = std::max(h - r - step, 1);
    band(pair[0], r);
    band(pair[1], q - 1);
    s->progress = int32_t(std::min<int64_t>(int64_t(p) + step, INT32_MAX));
    return EndTileFrame(ctx);
}

int RenderSplit(transitionfxinfo *ctx, int *done) {
    const bool vertical = ctx->effect == FX_VSPLIT;
    const int32_t size = vertical ? ctx->height : ctx->width;
    const int32_t quarter = size / 4, half = size / 2;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(splitstateinfo))) return error;
        const int32_t step = FxStripStep(ctx->speed, std::max(ctx->width, ctx->height), 120, 60, 240);
        ctx->speed = step;
        auto *s = FxPrivate<splitstateinfo>(ctx);
        s->a = step + quarter, s->b = quarter - step;
        ctx->framecount = GetFxFrameCount(step + quarter, step, 1);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<splitstateinfo>(ctx);
    const int32_t step = ctx->speed;
    ClearFxLayerHidden(ctx);
    if (ctx->frame == 0) s->a = step + quarter, s->b = quarter - step;
    s->a -= step, s->b += step;
    if (s->a < 1) s->a = 0, *done = 1;
    const int32_t a = s->a, b = s->b; // this frame still draws an outer strip past the half
    if (s->b > half) s->b = half;
    // The second half starts past the middle pixel of an odd size.
    for (const int32_t o : {0, half + size % 2})
        for (const int32_t at : {a + o, b + o}) {
            if (vertical)
                DrawFxPiece(ctx, 0, at, ctx->width, step);
            else
                DrawFxPiece(ctx, at, 0, step, ctx->height);
        }
    if (*done) DrawWholeFxPicture(ctx);
    return EndTileFrame(ctx);
}
