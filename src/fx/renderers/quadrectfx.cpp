// QUADRECT opens a rectangle in the centre of the top-left and the bottom-right quadrants, then in
// the top-right and the bottom-left ones; SWISS grows a rectangle from each corner until they meet.
// The rectangles keep the picture's aspect ratio, and each frame draws only the frame-shaped band
// between this frame's rectangle and the previous one. Hiding a layer hides the bands.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/tilefx.h"

#include <cmath>

namespace {

struct quadrectstateinfo {
    int32_t pw, ph;   // the previous quadrant rectangle
    int32_t progress; // pixels
    int32_t base;     // the progress at which the second diagonal started
    int32_t switched; // the second diagonal runs
    int32_t mirrored; // the diagonal starts at the top right
};

struct swissstateinfo {
    int32_t progress;
    int32_t pw, ph; // the previous corner rectangle
};

// The rectangle of a progress d: d along the longer side, the ratio's share of it (at least 1)
// along the shorter one.
void RectangleOf(const transitionfxinfo *ctx, int32_t d, int32_t *rw, int32_t *rh) {
    const int32_t small = std::min(ctx->width, ctx->height), big = std::max(ctx->width, ctx->height);
    const double ratio = big > 0 ? double(small) / double(big) : 0.0;
    const int32_t s = std::max(int32_t(std::trunc(ratio * double(d) + 1.0)), 1);
    if (ctx->width >= ctx->height)
        *rw = d, *rh = s;
    else
        *rw = s, *rh = d;
}

int SetupGrowing(transitionfxinfo *ctx, size_t bytes, int32_t distance) {
    if (int error = AllocFxPrivate(ctx, bytes)) return error;
    ctx->speed = FxStripStep(ctx->speed, std::max(ctx->width, ctx->height), 120, 60, 240);
    ctx->framecount = GetFxFrameCount(distance, ctx->speed, 1);
    return 0;
}

int32_t Advance(int32_t progress, int32_t step) {
    return int32_t(std::min<int64_t>(int64_t(progress) + step, INT32_MAX));
}

} // namespace

int RenderQuadRect(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height, big = std::max(w, h);
    if (ctx->phase == FXPHASE_SETUP) return SetupGrowing(ctx, sizeof(quadrectstateinfo), big);
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<quadrectstateinfo>(ctx);
    if (ctx->frame == 0) *s = quadrectstateinfo{};
    ClearFxLayerHidden(ctx);
    const int32_t w2 = w / 2, h2 = h / 2;
    s->progress = Advance(s->progress, ctx->speed);
    int32_t rw, rh;
    RectangleOf(ctx, s->progress - s->base, &rw, &rh);
    // Kept to a quadrant: once the width fills it, so does the height.
    const int32_t qw = std::min(rw, w2), qh = rw < w2 ? rh : h2;
    // The quadrant's second copy of an odd size starts past the middle pixel, on both diagonals.
    const int32_t across = w2 + w % 2, down = h2 + h % 2;
    int32_t x0 = (w2 - qw) / 2 + (s->mirrored ? across : 0), y0 = (h2 - qh) / 2;
    const int32_t bw = (qw - s->pw) / 2 + 1, gy = (qh - s->ph) / 2;
    for (int quadrant = 0; quadrant < 2; quadrant++) {
        DrawFxPiece(ctx, x0, y0, bw, qh);
        DrawFxPiece(ctx, x0 + bw, y0, s->pw, gy + 1);
        DrawFxPiece(ctx, x0 + qw - bw, y0, bw, qh);
        DrawFxPiece(ctx, x0 + bw, y0 + qh - gy - 1, s->pw, gy + 1);
        x0 += s->mirrored ? -across : across;
        y0 += down;
    }
    if (s->progress >= big / 2 && !s->switched) {
        // The next frame starts the other two quadrants from their centres.
        s->base = s->progress, s->switched = s->mirrored = 1;
        s->pw = s->ph = 0;
    } else if (s->progress < big) {
        s->pw = qw, s->ph = qh;
    } else {
        *done = 1;
        DrawWholeFxPicture(ctx);
    }
    return EndTileFrame(ctx);
}

int RenderSwiss(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height, big = std::max(w, h);
    if (ctx->phase == FXPHASE_SETUP) return SetupGrowing(ctx, sizeof(swissstateinfo), big / 2);
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<swissstateinfo>(ctx);
    if (ctx->frame == 0) *s = swissstateinfo{};
    ClearFxLayerHidden(ctx);
    s->progress = Advance(s->progress, ctx->speed);
    int32_t rw, rh;
    RectangleOf(ctx, s->progress, &rw, &rh);
    if (s->progress >= big / 2) {
        *done = 1;
        DrawWholeFxPicture(ctx);
    } else {
        const int32_t pw = s->pw, ph = s->ph, dw = rw - pw, dh = rh - ph;
        DrawFxPiece(ctx, pw, 0, dw, rh);          // top left, right part
        DrawFxPiece(ctx, 0, ph, rw, dh);          // top left, lower part
        DrawFxPiece(ctx, 0, h - rh, rw, dh);      // bottom left, upper part
        DrawFxPiece(ctx, pw, h - ph, dw, ph);     // bottom left, right part
        DrawFxPiece(ctx, w - rw, h - rh, rw, dh); // bottom right, upper part
        DrawFxPiece(ctx, w - rw, h - ph, dw, ph); // bottom right, left part
        DrawFxPiece(ctx, w - rw, 0, dw, rh);      // top right, left part
        DrawFxPiece(ctx, w - rw, ph, rw, dh);     // top right, lower part
    }
    s->pw = rw, s->ph = rh;
    return EndTileFrame(ctx);
}
