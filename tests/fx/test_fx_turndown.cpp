// The turn-down effects: steps, frame counts and the scaled pieces of chosen frames (the folding
// half, the middle line, the unfolding half, odd sizes, steps above the size), and a failing scale
// that ends the effect with its error.
#include "fx/fx_fixture.h"
#include "fx/fx_moves.h"

#include <gtest/gtest.h>

namespace {

using fxmoves::move;
using fxmoves::Render;

constexpr int32_t W = 32;
constexpr int32_t SCALEDNEW = FXPIC_NEW | FXPIC_SCALED, SCALEDOLD = FXPIC_COVERED | FXPIC_SCALED;

TEST(FxTurnDown, StepsAndFrameCounts) {
    fxmoves::ExpectCounts({
        {"TURNDOWNTOP on 400 rows, NORMALSPEED", {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL}, 6, 67},
        {"TURNDOWNLEFT on 600 columns, FASTSPEED", {FX_TURNDOWNLEFT, 600, 8, FXSPEED_FAST}, 20, 30},
        {"TURNDOWNBOTTOM at 1000 on 400 rows", {FX_TURNDOWNBOTTOM, W, 400, 1000}, 400, 1},
        {"TURNDOWNRIGHT at the largest speed", {FX_TURNDOWNRIGHT, 400, 8, INT32_MAX}, 400, 1},
    });
}

// Each scaled piece is reported twice: drawn at its destination, then its source rectangle and the
// size it was scaled to.
TEST(FxTurnDown, PiecesOfTheFrames) {
    fxmoves::ExpectFrames({
        {"TURNDOWNTOP at 6: the new top half in rows 0-5, the old one in rows 6-199",
         {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL},
         1,
         {{FXPIC_NEW, 0, 0, W, 6, 0, 0},
          {SCALEDNEW, 0, 0, W, 200, W, 6},
          {FXPIC_COVERED, 0, 0, W, 194, 0, 6},
          {SCALEDOLD, 0, 0, W, 200, W, 194}}},
        {"TURNDOWNTOP at 192",
         {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL},
         32,
         {{FXPIC_NEW, 0, 0, W, 192, 0, 0},
          {SCALEDNEW, 0, 0, W, 200, W, 192},
          {FXPIC_COVERED, 0, 0, W, 8, 0, 192},
          {SCALEDOLD, 0, 0, W, 200, W, 8}}},
        {"TURNDOWNTOP at 198 folds to 200 and skips the covered piece",
         {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL},
         33,
         {{FXPIC_NEW, 0, 0, W, 200, 0, 0}, {SCALEDNEW, 0, 0, W, 200, W, 200}}},
        {"TURNDOWNTOP at 204 unfolds the bottom half from row 200",
         {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL},
         34,
         {{FXPIC_NEW, 0, 0, W, 4, 0, 200}, {SCALEDNEW, 0, 200, W, 200, W, 4}}},
        {"TURNDOWNTOP's last frame: the unfolded half, then the whole new picture",
         {FX_TURNDOWNTOP, W, 400, FXSPEED_NORMAL},
         67,
         {{FXPIC_NEW, 0, 0, W, 200, 0, 200},
          {SCALEDNEW, 0, 200, W, 200, W, 200},
          {FXPIC_NEW, 0, 0, W, 400, 0, 0}}},
        {"401 rows unfold 201 source rows",
         {FX_TURNDOWNTOP, W, 401, FXSPEED_NORMAL},
         34,
         {{FXPIC_NEW, 0, 0, W, 4, 0, 200}, {SCALEDNEW, 0, 200, W, 201, W, 4}}},
        {"a step above the size: the unfolding piece, then the whole new picture in frame 1",
         {FX_TURNDOWNTOP, W, 400, 1000},
         1,
         {{FXPIC_NEW, 0, 0, W, 200, 0, 200},
          {SCALEDNEW, 0, 200, W, 200, W, 200},
          {FXPIC_NEW, 0, 0, W, 400, 0, 0}}},
        {"TURNDOWNBOTTOM at 6: the new bottom half grows up from the bottom edge",
         {FX_TURNDOWNBOTTOM, W, 400, FXSPEED_NORMAL},
         1,
         {{FXPIC_NEW, 0, 0, W, 6, 0, 394},
          {SCALEDNEW, 0, 200, W, 200, W, 6},
          {FXPIC_COVERED, 0, 0, W, 194, 0, 200},
          {SCALEDOLD, 0, 200, W, 200, W, 194}}},
        {"TURNDOWNBOTTOM at 204 unfolds the top half up to row 200",
         {FX_TURNDOWNBOTTOM, W, 400, FXSPEED_NORMAL},
         34,
         {{FXPIC_NEW, 0, 0, W, 4, 0, 196}, {SCALEDNEW, 0, 0, W, 200, W, 4}}},
        {"TURNDOWNLEFT at 20 squeezes columns",
         {FX_TURNDOWNLEFT, 600, 8, FXSPEED_FAST},
         1,
         {{FXPIC_NEW, 0, 0, 20, 8, 0, 0},
          {SCALEDNEW, 0, 0, 300, 8, 20, 8},
          {FXPIC_COVERED, 0, 0, 280, 8, 20, 0},
          {SCALEDOLD, 0, 0, 300, 8, 280, 8}}},
        {"TURNDOWNRIGHT at 320 on 601 columns unfolds the left half from the middle",
         {FX_TURNDOWNRIGHT, 601, 8, FXSPEED_FAST},
         16,
         {{FXPIC_NEW, 0, 0, 20, 8, 282, 0}, {SCALEDNEW, 0, 0, 301, 8, 20, 8}}},
    });
}

// A scale that cannot be made (a target wider than any bitmap) ends the frame with its error: the
// frame is not counted and nothing is left allocated (the sanitizers watch).
TEST(FxTurnDown, AFailingScaleEndsTheEffectWithItsError) {
    bitmapinfo *fresh = fxtest::Picture(fxtest::NewPixel);
    ASSERT_NE(fresh, nullptr);
    transitionfxinfo ctx{};
    ctx.effect = FX_TURNDOWNTOP, ctx.speed = FXSPEED_NORMAL, ctx.transpen = -1;
    ctx.width = ctx.bgwidth = 70000, ctx.height = ctx.bgheight = 8;
    ctx.src = fresh;
    ctx.realtime = 1; // no layer: nothing is drawn but the scaling runs
    ctx.phase = FXPHASE_SETUP;
    ASSERT_EQ(RenderTurnDown(&ctx, nullptr), 0);
    ctx.phase = FXPHASE_NEXT;
    int done = 0;
    EXPECT_NE(RenderTurnDown(&ctx, &done), 0);
    EXPECT_EQ(ctx.frame, 0);
    EXPECT_EQ(done, 0);
    FreeTurnDownFx(&ctx, 0);
    ksos_FreeMem(ctx.priv);
    DeleteRGBBitmap(fresh);
}

} // namespace
