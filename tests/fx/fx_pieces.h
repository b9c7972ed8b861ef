// Running one renderer by hand with a request of the given size and no pictures, and recording
// the rectangles it reports per frame through the piece observer.
#pragma once

#include "fx/fxrequest.h"
#include "fx/renderers/fxrenderers.h"
#include "platform/os/ksos.h"

#include <array>
#include <vector>

namespace fxtest {

using piece = std::array<int32_t, 4>;

struct handrun {
    int setup = -1;
    int32_t step = 0, framecount = 0, framesdrawn = 0;
    std::vector<std::vector<piece>> pieces; // per frame from 0
};

inline std::vector<std::vector<piece>> *&RecordedPieces() {
    static std::vector<std::vector<piece>> *pieces = nullptr;
    return pieces;
}

inline void RecordPiece(const transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    auto *p = RecordedPieces();
    if (!p) return;
    if (p->size() <= size_t(ctx->frame)) p->resize(size_t(ctx->frame) + 1);
    (*p)[size_t(ctx->frame)].push_back({sx, sy, w, h});
}

// Phase 0, then frames until done (at most framecount + 5).
inline handrun RunByHand(int32_t effect, int32_t w, int32_t h, int32_t speed, uint32_t reverse = 0,
                         uint32_t realtime = 0, int32_t parameter = -1) {
    handrun out;
    transitionfxinfo ctx{};
    ctx.effect = effect, ctx.width = w, ctx.height = h, ctx.speed = speed, ctx.reverse = reverse;
    ctx.realtime = realtime, ctx.parameter = parameter;
    ctx.transpen = -1;
    const fxrendererinfo pair = GetFxRenderer(effect);
    if (!pair.renderer) return out;
    ctx.renderer = pair.renderer;
    RecordedPieces() = &out.pieces;
    SetFxPieceObserver(RecordPiece);
    ctx.phase = FXPHASE_SETUP;
    out.setup = pair.renderer(&ctx, nullptr);
    out.step = ctx.speed, out.framecount = ctx.framecount;
    ctx.phase = FXPHASE_NEXT;
    int done = 0;
    while (out.setup == 0 && !done && ctx.frame < ctx.framecount + 5) pair.renderer(&ctx, &done);
    out.framesdrawn = ctx.frame;
    SetFxPieceObserver(nullptr);
    RecordedPieces() = nullptr;
    if (pair.freefn) pair.freefn(&ctx, 1);
    ksos_FreeMem(ctx.priv);
    return out;
}

} // namespace fxtest
