// The gate and push effects: steps, frame counts and the rectangles of chosen frames, the steps
// above the size, and the offset of the target that only the flush uses.
#include "fx/fx_moves.h"

#include <gtest/gtest.h>

namespace {

using fxmoves::move;
using fxmoves::Render;

constexpr int32_t W = 64; // the width of the H gates' targets (the columns do not matter)

// A gate needs enough steps to cover half the size, a push enough for the whole size, rounded up.
// VOPENGATE on 640 columns moves 21 a frame and takes 16 frames, since 15 steps reach only 315 of
// 320. On 5 rows the larger half, 3 rows, decides: 3 frames at step 1.
TEST(FxGates, StepsAndFrameCounts) {
    // Each row gives effect, width, height and speed, then the expected step and frame count. A
    // speed above the size comes out as the full size, for gates too, not as half of it. The
    // INT32_MAX rows matter because such a step, added uncapped to a positive 32-bit position,
    // would overflow.
    fxmoves::ExpectCounts({
        {"HOPENGATE on 480 rows, NORMALSPEED", {FX_HOPENGATE, W, 480, FXSPEED_NORMAL}, 6, 40},
        {"HCLOSEGATE on 480 rows, NORMALSPEED", {FX_HCLOSEGATE, W, 480, FXSPEED_NORMAL}, 6, 40},
        {"VOPENGATE on 640 columns, FASTSPEED", {FX_VOPENGATE, 640, 10, FXSPEED_FAST}, 21, 16},
        {"HOPENGATE on 5 rows at step 1", {FX_HOPENGATE, W, 5, 1}, 1, 3},
        {"PUSHRIGHT at 40 on 640 columns", {FX_PUSHRIGHT, 640, 10, 40}, 40, 16},
        {"PUSHTOP on 480 rows, SLOWSPEED", {FX_PUSHTOP, W, 480, FXSPEED_SLOW}, 4, 120},
        {"HOPENGATE at 2000 on 480 rows ends in frame 1", {FX_HOPENGATE, W, 480, 2000}, 480, 1},
        {"VCLOSEGATE at 2000 on 480 columns ends in frame 1", {FX_VCLOSEGATE, 480, 10, 2000}, 480, 1},
        {"PUSHBOTTOM at 2000 on 480 rows ends in frame 1", {FX_PUSHBOTTOM, W, 480, 2000}, 480, 1},
        {"PUSHLEFT at the largest speed", {FX_PUSHLEFT, 640, 10, INT32_MAX}, 640, 1},
        {"HCLOSEGATE at the largest speed", {FX_HCLOSEGATE, W, 480, INT32_MAX}, 480, 1},
    });
}

// In the labels u is the edge of the upper half and l that of the lower one. At step 6 on 480
// rows, frame 1 has u = 240 - 6 = 234 and l = 240 + 6 = 246.
TEST(FxGates, RectanglesOfTheFrames) {
    // A rectangle is the picture, its source x, y, width and height, then the target x and y. An
    // opening gate lists only strips one step thick, at u and at l - step, so the rows uncovered
    // before must stay from earlier frames. On 5 rows the halves are 2 and 3 rows, so in frame 1
    // the upper one has not moved yet and both strips are row 2. At 2000, u and l stop at 0 and
    // 480, and both strips are the whole picture.
    fxmoves::ExpectFrames({
        {"HOPENGATE frame 1: u 234, l 246",
         {FX_HOPENGATE, W, 480, FXSPEED_NORMAL},
         1,
         {{FXPIC_COVERED, 0, 0, W, 240, 0, -6},
          {FXPIC_NEW, 0, 234, W, 6, 0, 234},
          {FXPIC_NEW, 0, 240, W, 6, 0, 240},
          {FXPIC_COVERED, 0, 240, W, 240, 0, 246}}},
        {"HOPENGATE frame 40: u 0, l 480",
         {FX_HOPENGATE, W, 480, FXSPEED_NORMAL},
         40,
         {{FXPIC_COVERED, 0, 0, W, 240, 0, -240},
          {FXPIC_NEW, 0, 0, W, 6, 0, 0},
          {FXPIC_NEW, 0, 474, W, 6, 0, 474},
          {FXPIC_COVERED, 0, 240, W, 240, 0, 480}}},
        {"HOPENGATE on 5 rows at 1: u 2, l 3, the new picture first in row 2",
         {FX_HOPENGATE, W, 5, 1},
         1,
         {{FXPIC_COVERED, 0, 0, W, 2, 0, 0},
          {FXPIC_NEW, 0, 2, W, 1, 0, 2},
          {FXPIC_NEW, 0, 2, W, 1, 0, 2},
          {FXPIC_COVERED, 0, 2, W, 3, 0, 3}}},
        {"VOPENGATE frame 1 moves columns",
         {FX_VOPENGATE, 640, 10, FXSPEED_FAST},
         1,
         {{FXPIC_COVERED, 0, 0, 320, 10, -21, 0},
          {FXPIC_NEW, 299, 0, 21, 10, 299, 0},
          {FXPIC_NEW, 320, 0, 21, 10, 320, 0},
          {FXPIC_COVERED, 320, 0, 320, 10, 341, 0}}},
        {"HCLOSEGATE frame 39: the halves at u 234 and l 246",
         {FX_HCLOSEGATE, W, 480, FXSPEED_NORMAL},
         39,
         {{FXPIC_NEW, 0, 0, W, 240, 0, -6}, {FXPIC_NEW, 0, 240, W, 240, 0, 246}}},
        {"HCLOSEGATE ends on the frame the halves meet, drawing the whole new picture",
         {FX_HCLOSEGATE, W, 480, FXSPEED_NORMAL},
         40,
         {{FXPIC_NEW, 0, 0, W, 480, 0, 0}}},
        {"PUSHRIGHT at 40, frame 10: new at 240, old at -400",
         {FX_PUSHRIGHT, 640, 10, 40},
         10,
         {{FXPIC_NEW, 0, 0, 640, 10, 240, 0}, {FXPIC_COVERED, 0, 0, 640, 10, -400, 0}}},
        {"PUSHRIGHT at 40, frame 16: in place",
         {FX_PUSHRIGHT, 640, 10, 40},
         16,
         {{FXPIC_NEW, 0, 0, 640, 10, 0, 0}, {FXPIC_COVERED, 0, 0, 640, 10, -640, 0}}},
        {"PUSHLEFT frame 1: the new picture enters at the left",
         {FX_PUSHLEFT, 640, 10, 40},
         1,
         {{FXPIC_NEW, 0, 0, 640, 10, -600, 0}, {FXPIC_COVERED, 0, 0, 640, 10, 40, 0}}},
        {"PUSHTOP at 2000: the new picture in place in frame 1",
         {FX_PUSHTOP, W, 480, 2000},
         1,
         {{FXPIC_NEW, 0, 0, W, 480, 0, 0}, {FXPIC_COVERED, 0, 0, W, 480, 0, 480}}},
        {"HOPENGATE at 2000: opened in frame 1",
         {FX_HOPENGATE, W, 480, 2000},
         1,
         {{FXPIC_COVERED, 0, 0, W, 240, 0, -240},
          {FXPIC_NEW, 0, 0, W, 480, 0, 0},
          {FXPIC_NEW, 0, 0, W, 480, 0, 0},
          {FXPIC_COVERED, 0, 240, W, 240, 0, 480}}},
        {"HCLOSEGATE at 2000: the whole new picture in frame 1",
         {FX_HCLOSEGATE, W, 480, 2000},
         1,
         {{FXPIC_NEW, 0, 0, W, 480, 0, 0}}},
    });
}

// "dx" and "dy" place the target: the renderers still draw from its origin; only the flush moves.
TEST(FxGates, TheTargetOffsetLeavesTheRectanglesAlone) {
    for (int32_t effect : {FX_HOPENGATE, FX_HCLOSEGATE, FX_VOPENGATE, FX_VCLOSEGATE, FX_PUSHLEFT,
                           FX_PUSHRIGHT, FX_PUSHTOP, FX_PUSHBOTTOM}) {
        SCOPED_TRACE(effect);
        // Speed 20 is far below both sides, so the effects run over several frames: 3 for an H
        // gate on 120 rows, 10 for a sideways push over 200 columns. The copy differs from the
        // first request in its offset alone.
        fxmoves::request at0{effect, 200, 120, 20}, moved = at0;
        moved.x = 300, moved.y = 30;
        const fxmoves::recorded a = Render(at0), b = Render(moved);
        // The whole recordings are compared, not chosen frames, so an offset that leaked into a
        // single target position would show.
        EXPECT_EQ(a.framecount, b.framecount);
        EXPECT_EQ(a.frames, b.frames);
    }
}

} // namespace
