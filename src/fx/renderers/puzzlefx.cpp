// PUZZLE shows the new picture one square tile per frame in a random order; DIAGONAL adds one tile
// per tile row and frame, row i + 1 starting a frame after row i, so that the tiles shown form a
// staircase running from the top-left corner to the bottom-right one. Hiding a layer hides the tiles.
#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/tilefx.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstdlib>

namespace {

struct puzzlestateinfo {
    int32_t index;         // tiles shown so far: the next entry of the order
    int32_t tiles;         // columns x rows
    int32_t columns, rows; // w / tile + 1, h / tile + 1
    int32_t *order;        // a permutation of 0 .. tiles - 1, owned
};

struct diagonalstateinfo {
    int32_t front; // the staircase's front along the width, in pixels
    int32_t rows;  // tile rows in use
};

// Fills order with a permutation of 0 .. tiles - 1 from one drand48() draw per entry: the draw names
// a tile; a tile already taken gives way to the nearest free one below it, or, when every tile from
// 0 up to the named one is taken, to the nearest free one above it. Taken tiles are kept in a bit
// set, so each probe costs one look-up. false when the bit set cannot be had.
bool MakePuzzleOrder(int32_t *order, int32_t tiles) {
    auto *taken = static_cast<uint8_t *>(ksos_AllocMem(size_t(tiles) / 8 + 1, 1));
    if (!taken) return false;
    auto isTaken = [taken](int32_t c) { return (taken[c >> 3] >> (c & 7)) & 1; };
    for (int32_t i = 0; i < tiles; i++) {
        const double r = drand48();
        // drand48() < 1 keeps the named tile below tiles; the bound holds it there all the same.
        const int32_t named = std::min(int32_t(std::trunc(double(tiles) * r)), tiles - 1);
        int32_t c = named;
        while (c >= 0 && isTaken(c)) c--;
        if (c < 0)
            for (c = named + 1; isTaken(c);) c++;
        taken[c >> 3] = uint8_t(taken[c >> 3] | (1u << (c & 7)));
        order[i] = c;
    }
    ksos_FreeMem(taken);
    return true;
}

int SetupPuzzle(transitionfxinfo *ctx) {
    if (int error = AllocFxPrivate(ctx, sizeof(puzzlestateinfo))) return error;
    auto *s = FxPrivate<puzzlestateinfo>(ctx);
    const int32_t t = std::max(GetFxStep(ctx->speed, ctx->width, 20, 10, 30), 5);
    ctx->speed = t;
    s->columns = std::max(ctx->width, 0) / t + 1;
    s->rows = std::max(ctx->height, 0) / t + 1;
    const int64_t tiles = int64_t(s->columns) * s->rows;
    if (tiles > INT32_MAX / int64_t(sizeof(int32_t))) return ERR_MEM;
    s->tiles = int32_t(tiles);
    ksos_FreeMem(s->order); // a set-up again after a resize draws a new order
    s->order = static_cast<int32_t *>(ksos_AllocMem(size_t(s->tiles) * sizeof(int32_t), 0));
    if (!s->order || !MakePuzzleOrder(s->order, s->tiles)) return ERR_MEM;
    ctx->framecount = GetFxFrameCount(s->tiles - 1, 1, 0);
    return 0;
}

} // namespace

int RenderPuzzle(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) return SetupPuzzle(ctx);
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<puzzlestateinfo>(ctx);
    if (ctx->frame == 0) s->index = 0;
    if (s->index >= s->tiles - 1) *done = 1; // the last tile is still drawn
    ClearFxLayerHidden(ctx);
    if (s->index < s->tiles) {
        const int32_t t = ctx->speed, tile = s->order[s->index++];
        DrawFxPiece(ctx, tile % s->columns * t, tile / s->columns * t, t, t);
    }
    return EndTileFrame(ctx);
}

void FreePuzzleFx(transitionfxinfo *ctx, int) {
    if (auto *s = FxPrivate<puzzlestateinfo>(ctx)) {
        ksos_FreeMem(s->order);
        s->order = nullptr;
    }
}

int RenderDiagonal(transitionfxinfo *ctx, int *done) {
    const int32_t w = ctx->width, h = ctx->height;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(diagonalstateinfo))) return error;
        int32_t step = std::max(GetFxStep(ctx->speed, w, 60, 20, 130), 1);
        if (step > w / 4) step = 1;
        ctx->speed = step;
        FxPrivate<diagonalstateinfo>(ctx)->front = step;
        ctx->framecount =
            GetFxFrameCount(int32_t(std::min<int64_t>(int64_t(w) + h - step, INT32_MAX)), step, 0);
        return 0;
    }
    if (ctx->phase != FXPHASE_NEXT) return 0;
    auto *s = FxPrivate<diagonalstateinfo>(ctx);
    const int32_t t = ctx->speed;
    // A replay starts the staircase anew, its rows too.
    if (ctx->frame == 0) s->front = t, s->rows = 0;
    ClearFxLayerHidden(ctx);
    const int32_t end = int32_t(std::min<int64_t>(int64_t(w) + h, INT32_MAX));
    if (s->front >= end) s->front = end, *done = 1;
    s->rows = std::min(s->rows + 1, std::max(h, 0) / t + 1);
    for (int32_t i = 0; i < s->rows; i++) DrawFxPiece(ctx, s->front - t * (i + 1), t * i, t, t);
    s->front = int32_t(std::min<int64_t>(int64_t(s->front) + t, INT32_MAX));
    return EndTileFrame(ctx);
}
