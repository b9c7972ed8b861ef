// SPIRAL reveals the new picture along a clockwise spiral over a grid of 7 columns and 6 rows: a
// band runs down the right column, left along the bottom row, up the left column, right along the
// top row and so on inwards, twelve legs in all, one band per frame. The frame count comes from a
// dry run of the spiral that draws nothing. Hiding a layer hides the bands.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/tilefx.h"

namespace {

constexpr int32_t kColumns = 7, kRows = 6;

struct spiralstateinfo {
    int32_t position; // the band's place along the leg: a row on column legs, a column on row legs
    int32_t leg;      // 0 .. 11
    int32_t columnx;  // left edge of the current column leg's column
    int32_t rowy;     // top edge of the current row leg's row
    int32_t widths[kColumns];
    int32_t heights[kRows];
    int32_t dryrun; // counting the frames: nothing is drawn or flushed
};

// The step: a table for the three named speeds, a positive speed up to 30, 1 otherwise.
int32_t SpiralStep(int32_t speed) {
    static constexpr int32_t kNamed[3] = {5, 15, 10}; // SLOWSPEED, FASTSPEED, NORMALSPEED
    if (speed > 0) return std::min(speed, 30);
    if (speed >= FXSPEED_SLOW && speed <= FXSPEED_NORMAL) return kNamed[speed - FXSPEED_SLOW];
    return 1;
}

void StartSpiral(transitionfxinfo *ctx, spiralstateinfo *s) {
    s->position = 0, s->leg = 0;
    s->columnx = ctx->width - s->widths[0], s->rowy = 0;
}

// One frame: the band at the current position, then the position one step on towards the leg's
// end (clamped to it), or, at the end, the next leg.
void SpiralFrame(transitionfxinfo *ctx, spiralstateinfo *s, int *done) {
    const int32_t w = ctx->width, h = ctx->height, st = ctx->speed;
    const int32_t W = s->widths[0], R = s->heights[0];
    const bool columnleg = s->leg % 2 == 0;
    if (!s->dryrun) {
        // Leg 2 runs up the left column and leg 3 along the top row; the other legs run along the
        // current column or row.
        if (columnleg)
            DrawFxPiece(ctx, s->leg == 2 ? 0 : s->columnx, s->position, W, st);
        else
            DrawFxPiece(ctx, s->position, s->leg == 3 ? 0 : s->rowy, st, R);
    }
    // Each leg: its direction and its end.
    struct legend {
        int32_t dir, end;
    };
    const legend legs[12] = {
        {1, h - 1}, {-1, 0},        {-1, 0},        {1, w - W},  {1, h - R},  {-1, W},
        {-1, R},    {1, w - 2 * W}, {1, h - 2 * R}, {-1, 2 * W}, {-1, 2 * R}, {1, w - 3 * W},
    };
    const legend &leg = legs[s->leg];
    if (s->position != leg.end) {
        // A leg that starts past its end (a tiny picture) is clamped to it at once.
        const bool before = leg.dir > 0 ? s->position < leg.end : s->position > leg.end;
        if (!before)
            s->position = leg.end;
        else
            s->position =
                leg.dir > 0 ? std::min(s->position + st, leg.end) : std::max(s->position - st, leg.end);
        return;
    }
    switch (s->leg) {
    case 0: s->position = s->columnx - st, s->rowy = h - R; break;
    case 1: s->position = s->rowy - st; break;
    case 2: s->position = W; break;
    case 3: s->position = R, s->columnx = w - 2 * W; break;
    case 4: s->position = s->columnx - st, s->rowy = h - 2 * R; break;
    case 5: s->position = s->rowy - st, s->columnx = W; break;
    case 6: s->position = 2 * W, s->rowy = R; break;
    case 7: s->position = 2 * R, s->columnx = w - 3 * W; break;
    case 8: s->position = s->columnx - st, s->rowy = 3 * R; break;
    case 9: s->position = s->rowy - st, s->columnx = 2 * W; break;
    case 10: s->position = 3 * W, s->rowy = 2 * R; break;
    default: *done = 1; return;
    }
    s->leg++;
}

} // namespace

int RenderSpiral(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(spiralstateinfo))) return error;
        auto *s = FxPrivate<spiralstateinfo>(ctx);
        ctx->speed = SpiralStep(ctx->speed);
        for (int32_t &cw : s->widths) cw = std::max(ctx->width, 0) / kColumns + 1;
        for (int32_t &rh : s->heights) rh = std::max(ctx->height, 0) / kRows + 1;
        // The dry run: the frames the spiral takes, drawn nowhere, the layer left alone.
        s->dryrun = 1;
        StartSpiral(ctx, s);
        int32_t frames = 0;
        for (int finished = 0; !finished; frames++) SpiralFrame(ctx, s, &finished);
        s->dryrun = 0;
        StartSpiral(ctx, s);
        ctx->framecount = frames;
        ctx->frame = 0;
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<spiralstateinfo>(ctx);
    // A replay starts the spiral anew, at its first leg.
    if (ctx->frame == 0) StartSpiral(ctx, s);
    ClearFxLayerHidden(ctx);
    SpiralFrame(ctx, s, done);
    return EndTileFrame(ctx);
}
