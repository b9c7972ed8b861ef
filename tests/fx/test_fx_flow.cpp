// The flow effects: their steps and frame counts, the band and the flowed lines of the frames, a
// transparent picture flowed over the old picture in direct mode, and the hiding flow that clears
// its layer.
#include "fx/fx_fixture.h"
#include "fx/fx_moves.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"

#include <gtest/gtest.h>

namespace {

using fxmoves::move;
using fxmoves::Render;

TEST(FxFlow, StepsAndFrameCounts) {
    fxmoves::ExpectCounts({
        {"HFLOWTOP on 200 rows, NORMALSPEED", {FX_HFLOWTOP, 50, 200, FXSPEED_NORMAL}, 4, 50},
        {"HFLOWBOTTOM on 200 rows, FASTSPEED", {FX_HFLOWBOTTOM, 50, 200, FXSPEED_FAST}, 10, 20},
        {"VFLOWLEFT on 300 columns, SLOWSPEED", {FX_VFLOWLEFT, 300, 20, FXSPEED_SLOW}, 3, 100},
        {"speed 100 is cut to 30", {FX_HFLOWTOP, 50, 200, 100}, 30, 7},
        {"speed 0 gives 1", {FX_HFLOWTOP, 50, 200, 0}, 1, 200},
        {"a rectangle smaller than the step ends in frame 1", {FX_HFLOWTOP, 50, 3, 10}, 10, 1},
        {"hiding VFLOWRIGHT on 100 columns", {FX_VFLOWRIGHT, 100, 20, FXSPEED_NORMAL, -1, true, true}, 3, 33},
    });
}

TEST(FxFlow, BandsAndFlowedLines) {
    fxmoves::ExpectFrames({
        {"HFLOWTOP frame 1: rows 0-3, row 3 over rows 4-199",
         {FX_HFLOWTOP, 50, 200, FXSPEED_NORMAL},
         1,
         {{FXPIC_NEW, 0, 0, 50, 4, 0, 0}, {FXPIC_FLOW, 3, 0, 0, 0, 4, 199}}},
        {"a rectangle smaller than the step: its first frame draws it whole",
         {FX_HFLOWTOP, 50, 3, 10, -1, false, true},
         1,
         {{FXPIC_NEW, 0, 0, 50, 3, 0, 0}}},
        {"HFLOWTOP frame 50: the last band, nothing left to flow",
         {FX_HFLOWTOP, 50, 200, FXSPEED_NORMAL},
         50,
         {{FXPIC_NEW, 0, 196, 50, 4, 0, 196}}},
        {"HFLOWBOTTOM frame 1: rows 196-199, row 195 over rows 0-195",
         {FX_HFLOWBOTTOM, 50, 200, FXSPEED_NORMAL},
         1,
         {{FXPIC_NEW, 0, 196, 50, 4, 0, 196}, {FXPIC_FLOW, 195, 0, 0, 0, 0, 195}}},
        {"HFLOWBOTTOM frame 50: rows 0-3",
         {FX_HFLOWBOTTOM, 50, 200, FXSPEED_NORMAL},
         50,
         {{FXPIC_NEW, 0, 0, 50, 4, 0, 0}}},
        {"VFLOWLEFT frame 2: columns 20-39, column 39 onwards",
         {FX_VFLOWLEFT, 600, 10, FXSPEED_NORMAL},
         2,
         {{FXPIC_NEW, 20, 0, 20, 10, 20, 0}, {FXPIC_FLOW, 39, 0, 0, 0, 40, 599}}},
        {"VFLOWRIGHT frame 1: columns 580-599, column 579 over 0-579",
         {FX_VFLOWRIGHT, 600, 10, FXSPEED_NORMAL},
         1,
         {{FXPIC_NEW, 580, 0, 20, 10, 580, 0}, {FXPIC_FLOW, 579, 0, 0, 0, 0, 579}}},
        {"hiding VFLOWRIGHT moves from column 3 to the right",
         {FX_VFLOWRIGHT, 100, 20, FXSPEED_NORMAL, -1, true, true},
         1,
         {{FXPIC_NEW, 3, 0, 3, 20, 3, 0}, {FXPIC_FLOW, 2, 0, 0, 0, 0, 2}}},
        {"hiding VFLOWRIGHT frame 32: columns 96-98",
         {FX_VFLOWRIGHT, 100, 20, FXSPEED_NORMAL, -1, true, true},
         32,
         {{FXPIC_NEW, 96, 0, 3, 20, 96, 0}, {FXPIC_FLOW, 95, 0, 0, 0, 0, 95}}},
        {"hiding VFLOWRIGHT reaches w - step: the layer is cleared in that frame",
         {FX_VFLOWRIGHT, 100, 20, FXSPEED_NORMAL, -1, true, true},
         33,
         {{FXPIC_CLEAR, 0, 0, 100, 20, 0, 0}}},
        {"hiding HFLOWTOP runs up from row 196",
         {FX_HFLOWTOP, 50, 200, FXSPEED_NORMAL, -1, true, true},
         1,
         {{FXPIC_NEW, 0, 192, 50, 4, 0, 192}, {FXPIC_FLOW, 195, 0, 0, 0, 196, 199}}},
    });
}

class FxFlowPixels : public FxTest {};

// A picture with an alpha plane, drawn straight onto the display: every frame puts the old picture
// back under the band and below it first, so a flowed line is the new line over the old picture,
// the same in every frame, never over what earlier frames drew.
TEST_F(FxFlowPixels, ATransparentPictureFlowsOverTheOldPicture) {
    OpenScene(false);
    bitmapinfo *fresh = fxtest::Picture(fxtest::NewPixel);
    bitmapinfo *old = fxtest::Picture(fxtest::OldPixel);
    bitmapinfo *alpha = CreateAlphaBitmap(fxtest::kWidth, fxtest::kHeight, 1, nullptr, 0);
    ASSERT_TRUE(fresh && old && alpha);
    FillPlaneRect(alpha, 0, 0, fxtest::kWidth, fxtest::kHeight, 128);
    std::vector<fxtest::frame> frames;
    ASSERT_EQ(Run([&](vmstateinfo *S) {
                  transitionfxinfo ctx{};
                  ctx.state = S, ctx.display = d, ctx.bgpic = d->bgpic;
                  ctx.effect = FX_HFLOWTOP, ctx.speed = FXSPEED_NORMAL, ctx.parameter = -1;
                  ctx.width = ctx.bgwidth = fxtest::kWidth, ctx.height = ctx.bgheight = fxtest::kHeight;
                  ctx.src = fresh, ctx.alpha = alpha, ctx.back = old, ctx.transpen = -1;
                  ctx.blitflags = BLITF_BACKGROUND | BLITF_NOSHOW;
                  ctx.explicitflush = 1;
                  ctx.renderer = RenderFlow;
                  ctx.phase = FXPHASE_SETUP;
                  if (RenderFlow(&ctx, nullptr) != 0) vm_Throw(S, ERR_INTERNAL);
                  ctx.phase = FXPHASE_NEXT;
                  for (int n = 0; n < 3; n++) {
                      int done = 0;
                      RenderFlow(&ctx, &done);
                      frames.push_back(fxtest::ReadWindow(d->windowbitmap));
                  }
                  FreeFlowFx(&ctx, 1);
                  ksos_FreeMem(ctx.priv);
              }),
              0);
    DeleteRGBBitmap(fresh), DeleteRGBBitmap(old), DeleteAlphaBitmap(alpha);
    ASSERT_EQ(frames.size(), 3u);
    // Row 150, column 5: green new lines (rows 3, 7, 11) over the dark blue old picture.
    const size_t at = size_t(150) * fxtest::kWidth + 5;
    const uint32_t blended = frames[0][at];
    EXPECT_NE(blended, fxtest::OldPixel(5, 150));
    EXPECT_NE(blended, fxtest::NewPixel(5, 3));
    EXPECT_EQ(frames[1][at], blended) << "frame 2 blended over frame 1";
    EXPECT_EQ(frames[2][at], blended) << "frame 3 blended over frame 2";
    // The band of frame 3 (rows 8-11) is the new picture over the old one as well.
    EXPECT_EQ(frames[2][size_t(9) * fxtest::kWidth + 5], blended);
}

// HideLayerFX with VFLOWRIGHT on a layer: layer mode; the layer is hidden at the end and the old
// picture shows again.
TEST_F(FxFlowPixels, HidingFlowRunsOnTheLayer) {
    OpenScene(true);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
    fxtest::FramesSeen() = 0;
    ASSERT_EQ(Fx("HideLayerFX", {1, FX_VFLOWRIGHT, FXSPEED_FAST}), 0);
    EXPECT_EQ(fxtest::LastRequest().effect, FX_VFLOWRIGHT);
    EXPECT_EQ(fxtest::LastRequest().realtime, 1u);
    EXPECT_EQ(fxtest::LastRequest().reverse, 1u);
    EXPECT_EQ(fxtest::FramesSeen(), fxtest::SeenFrameCount());
    EXPECT_TRUE(GetLayerByIndex(d->bgpic, 1)->hidden);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
}

} // namespace
