// The tile and strip wipes on a real display (SDL's dummy driver): every frame shows the same
// pixels drawn straight onto the display and drawn into a layer's own images; a redraw of an
// earlier frame of an async layer transition shows what that many frames in a row showed; hiding a
// layer with PUZZLE takes one tile away per frame.
#include "fx/fx_fixture.h"
#include "gfx/asyncdraw.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

struct tilecase {
    int32_t effect, speed;
};

// Speeds that keep the frame counts of the 320 x 240 scene small.
constexpr tilecase kCases[] = {
    {FX_PUZZLE, 40},   {FX_DIAGONAL, 20}, {FX_SPIRAL, 30}, {FX_SWISS, 10},
    {FX_QUADRECT, 10}, {FX_HSPLIT, 10},   {FX_VSPLIT, 10}, {FX_UPNDOWN, 30},
};

class FxTileScreens : public FxTest, public ::testing::WithParamInterface<tilecase> {
protected:
    // Every frame up to `last` is captured.
    static void WantEveryFrame(int32_t last) {
        fxtest::Wanted().resize(size_t(last));
        std::iota(fxtest::Wanted().begin(), fxtest::Wanted().end(), 1);
    }
    asyncdrawarrayinfo *Handle() {
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    int DrawFrame(asyncdrawarrayinfo *h, int32_t n = -1) {
        return Call("AsyncDrawFrame", [h, n](vmstateinfo *S) {
            vm_PushLightUserdata(S, h);
            if (n >= 0) vm_PushNumber(S, n);
        });
    }
};

// With an opaque source the display shows the same picture at each frame in both modes.
TEST_P(FxTileScreens, DirectAndLayerModesShowTheSamePixelsAtEachFrame) {
    const tilecase c = GetParam();
    std::map<int32_t, fxtest::frame> modes[2];
    int32_t counts[2] = {0, 0};
    for (int layers = 0; layers < 2; layers++) {
        TearDown();
        SetUp();
        OpenScene(layers != 0);
        WantEveryFrame(400);
        srand48(3);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(c.effect), double(c.speed)}), 0);
        counts[layers] = fxtest::SeenFrameCount();
        EXPECT_EQ(fxtest::LastRequest().realtime, uint32_t(layers)) << "drawn into the layer's images";
        modes[layers] = fxtest::Captured();
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u)
            << "the new picture whole";
    }
    ASSERT_EQ(counts[0], counts[1]);
    ASSERT_GE(counts[0], 2);
    ASSERT_EQ(modes[0].size(), size_t(counts[0]));
    for (int32_t n = 1; n <= counts[0]; n++)
        ASSERT_EQ(fxtest::Differences(modes[0][n], modes[1][n]), 0u) << "frame " << n;
    // The effect shows something of both pictures in its middle.
    const fxtest::frame &middle = modes[0][counts[0] / 2];
    EXPECT_GT(fxtest::Differences(middle, fxtest::Expected(fxtest::OldPixel)), 0u);
    EXPECT_GT(fxtest::Differences(middle, fxtest::Expected(fxtest::NewPixel)), 0u);
}

// An async ShowLayerFX (and HideLayerFX) stepped to its last frame but one, then sent back to
// earlier frames: each redraw shows what stepping there showed.
TEST_P(FxTileScreens, ARedrawOfFrameNEqualsNFramesInARow) {
    const tilecase c = GetParam();
    for (const char *command : {"ShowLayerFX", "HideLayerFX"}) {
        SCOPED_TRACE(command);
        const bool hiding = std::string(command) == "HideLayerFX";
        TearDown();
        SetUp();
        OpenScene(true);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
        if (!hiding) {
            ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        }
        srand48(3);
        ASSERT_EQ(Fx(command, {1}, {{"type", double(c.effect)}, {"speed", double(c.speed)}, {"async", 1}}),
                  0);
        asyncdrawarrayinfo *h = Handle();
        ASSERT_NE(h, nullptr);
        const auto count = int32_t(AsyncDrawControl(h, ADCTRL_FRAMECOUNT, 0));
        ASSERT_GE(count, 3);
        const int32_t picks[] = {1, count / 3, count / 2, count - 2};
        std::map<int32_t, fxtest::frame> stepped;
        for (int32_t n = 1; n < count; n++) {
            ASSERT_EQ(DrawFrame(h), 0);
            stepped[n] = Window();
        }
        EXPECT_EQ(fxtest::LastRequest().realtime, 1u);
        EXPECT_EQ(fxtest::LastRequest().reverse, uint32_t(hiding));
        EXPECT_GT(fxtest::Differences(stepped[1], stepped[count - 1]), 0u);
        EXPECT_GT(fxtest::Differences(stepped[count / 2], stepped[count - 1]), 0u);
        for (const int32_t n : picks) {
            ASSERT_EQ(DrawFrame(h, n), 0);
            EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), n);
            EXPECT_EQ(fxtest::Differences(Window(), stepped[n]), 0u) << "frame " << n;
        }
        ASSERT_EQ(Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
    }
}

// The largest speed a script can give: the effect ends with the new picture whole in both modes.
TEST_P(FxTileScreens, TheLargestSpeedEndsWithTheNewPicture) {
    for (int layers = 0; layers < 2; layers++) {
        TearDown();
        SetUp();
        OpenScene(layers != 0);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(GetParam().effect), 2147483647.0}), 0);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u)
            << "layers " << layers;
        EXPECT_LE(fxtest::FramesSeen(), std::max(fxtest::SeenFrameCount(), 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxTileScreens, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<tilecase> &info) {
                             return "id" + std::to_string(info.param.effect);
                         });

// HideLayerFX with PUZZLE: each frame turns one tile of the layer back into the old picture; the
// tiles of the column and row past the picture's edge change nothing.
TEST_F(FxTest, HidingALayerWithPuzzleTakesOneTilePerFrame) {
    OpenScene(true);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
    fxtest::Captured().clear();
    fxtest::Wanted().resize(100);
    std::iota(fxtest::Wanted().begin(), fxtest::Wanted().end(), 1);
    srand48(8);
    ASSERT_EQ(Fx("HideLayerFX", {1, FX_PUZZLE, 40}), 0);
    constexpr int32_t t = 40, columns = fxtest::kWidth / t + 1, rows = fxtest::kHeight / t + 1;
    ASSERT_EQ(fxtest::SeenFrameCount(), columns * rows);
    EXPECT_EQ(fxtest::LastRequest().realtime, 1u);
    EXPECT_EQ(fxtest::LastRequest().reverse, 1u);
    fxtest::frame before = fxtest::Expected(fxtest::NewPixel);
    int changed = 0;
    std::set<int32_t> cells;
    for (int32_t n = 1; n <= columns * rows; n++) {
        SCOPED_TRACE(::testing::Message() << "frame " << n);
        const fxtest::frame &now = fxtest::Captured()[n];
        ASSERT_EQ(now.size(), before.size());
        int32_t cell = -1;
        bool one = true;
        for (int32_t y = 0; y < fxtest::kHeight; y++)
            for (int32_t x = 0; x < fxtest::kWidth; x++) {
                const size_t i = size_t(y) * fxtest::kWidth + size_t(x);
                if (now[i] == before[i]) continue;
                const int32_t at = y / t * columns + x / t;
                one = one && (cell < 0 || cell == at) && now[i] == fxtest::OldPixel(x, y);
                cell = at;
            }
        EXPECT_TRUE(one) << "one tile, back to the old picture";
        if (cell >= 0) {
            changed++;
            EXPECT_TRUE(cells.insert(cell).second) << "a tile hidden twice";
            // The whole tile went.
            for (int32_t y = cell / columns * t; y < std::min(cell / columns * t + t, fxtest::kHeight); y++)
                for (int32_t x = cell % columns * t; x < std::min(cell % columns * t + t, fxtest::kWidth);
                     x++)
                    ASSERT_EQ(now[size_t(y) * fxtest::kWidth + size_t(x)], fxtest::OldPixel(x, y));
        }
        before = now;
    }
    EXPECT_EQ(changed, (fxtest::kWidth / t) * (fxtest::kHeight / t));
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
    EXPECT_TRUE(GetLayerByIndex(d->bgpic, 1)->hidden);
}

} // namespace
