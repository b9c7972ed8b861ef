// What the whole-picture renderers (flow, gates, push, slide, card, turn-down) draw in each frame,
// recorded through the move observer with a request that has no pictures (nothing is drawn), so
// that a table can name the rectangles of any frame at any size.
#pragma once

#include "fx/renderers/fxrenderers.h"
#include "fx/renderers/movefx.h"
#include "platform/os/ksos.h"

#include <gtest/gtest.h>

#include <vector>

namespace fxmoves {

struct move {
    int32_t which, sx, sy, w, h, dx, dy;
    bool operator==(const move &o) const {
        return which == o.which && sx == o.sx && sy == o.sy && w == o.w && h == o.h && dx == o.dx &&
               dy == o.dy;
    }
};

inline std::ostream &operator<<(std::ostream &out, const move &m) {
    return out << "{" << m.which << ": " << m.sx << "," << m.sy << " " << m.w << "x" << m.h << " at " << m.dx
               << "," << m.dy << "}";
}

struct recorded {
    int setup = -1;
    int32_t step = 0, framecount = 0, framesdrawn = 0, parameter = 0;
    std::vector<std::vector<move>> frames; // frames[n]: the moves of frame n (1-based; 0 is phase 0)
};

inline recorded *&Recording() {
    static recorded *r = nullptr;
    return r;
}

inline void Record(const transitionfxinfo *ctx, int32_t which, int32_t sx, int32_t sy, int32_t w, int32_t h,
                   int32_t dx, int32_t dy) {
    recorded *r = Recording();
    if (!r) return;
    // Phase 0 draws before frame 1; a frame's moves are filed under the frame it draws.
    const size_t n = ctx->phase == FXPHASE_SETUP ? 0 : size_t(ctx->frame) + 1;
    if (r->frames.size() <= n) r->frames.resize(n + 1);
    r->frames[n].push_back({which, sx, sy, w, h, dx, dy});
}

struct request {
    int32_t effect, w, h, speed;
    int32_t parameter = -1;
    bool reverse = false;
    bool realtime = false;
    int32_t x = 0, y = 0;
    // Pictures in pens: their palettes (the new and the covered picture's) and depth.
    const uint32_t *palette = nullptr, *oldpalette = nullptr;
    int32_t depth = 24;
};

// Phase 0, then frames until done (at most framecount + 5).
inline recorded Render(const request &q) {
    recorded out;
    transitionfxinfo ctx{};
    ctx.effect = q.effect, ctx.width = q.w, ctx.height = q.h, ctx.speed = q.speed,
    ctx.parameter = q.parameter;
    ctx.bgwidth = q.w, ctx.bgheight = q.h;
    ctx.reverse = q.reverse, ctx.realtime = q.realtime;
    ctx.x = q.x, ctx.y = q.y;
    ctx.palette = const_cast<uint32_t *>(q.palette), ctx.oldpalette = const_cast<uint32_t *>(q.oldpalette);
    ctx.depth = ctx.olddepth = q.depth;
    ctx.transpen = -1;
    const fxrendererinfo pair = GetFxRenderer(q.effect);
    if (!pair.renderer) return out;
    ctx.renderer = pair.renderer;
    Recording() = &out;
    SetFxMoveObserver(Record);
    ctx.phase = FXPHASE_SETUP;
    out.setup = pair.renderer(&ctx, nullptr);
    out.step = ctx.speed, out.framecount = ctx.framecount, out.parameter = ctx.parameter;
    ctx.phase = FXPHASE_NEXT;
    int done = 0;
    while (out.setup == 0 && !done && ctx.frame < ctx.framecount + 5)
        if (pair.renderer(&ctx, &done) != 0) break;
    out.framesdrawn = ctx.frame;
    SetFxMoveObserver(nullptr);
    Recording() = nullptr;
    if (pair.freefn) pair.freefn(&ctx, 1);
    ksos_FreeMem(ctx.priv);
    out.frames.resize(size_t(out.framesdrawn) + 1);
    return out;
}

// The moves of one picture in a frame.
inline std::vector<move> Of(const std::vector<move> &frame, int32_t which) {
    std::vector<move> out;
    for (const move &m : frame)
        if (m.which == which) out.push_back(m);
    return out;
}

// A table row of a step and a frame count: phase 0's step, the count, and done on that frame.
struct countrow {
    const char *what;
    request q;
    int32_t step, frames;
};

inline void ExpectCounts(const std::vector<countrow> &rows) {
    for (const countrow &r : rows) {
        SCOPED_TRACE(r.what);
        const recorded got = Render(r.q);
        ASSERT_EQ(got.setup, 0);
        EXPECT_EQ(got.step, r.step);
        EXPECT_EQ(got.framecount, r.frames);
        EXPECT_EQ(got.framesdrawn, r.frames) << "done on the last counted frame";
    }
}

// A table row of what one frame draws, in order.
struct framerow {
    const char *what;
    request q;
    int32_t frame;
    std::vector<move> moves;
};

inline void ExpectFrames(const std::vector<framerow> &rows) {
    for (const framerow &r : rows) {
        SCOPED_TRACE(r.what);
        const recorded got = Render(r.q);
        ASSERT_GT(got.frames.size(), size_t(r.frame));
        EXPECT_EQ(got.frames[size_t(r.frame)], r.moves);
    }
}

} // namespace fxmoves
