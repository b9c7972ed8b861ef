// The example applet examples/layers.ksa run by the player on a private X server for a fixed number
// of frames: thirty layers with shadows and borders moved every frame through one move list, the
// top one rotated and scaled. What the window shows after those frames (built by the merged
// refreshes of the move lists) equals the whole window recomposed from the layer list. Both are
// saved as PNGs next to the test binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kBackground = 0x102030, kMark = 0xFF00FF;

using LayersExample = XvfbPlayerTest;

bool InMark(int x, int y) { return x >= 636 && y >= 476; }

TEST_F(LayersExample, MovedLayersLookAsTheRecomposedList) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("layers.ksa"), {"-forceflush", "-frames", "40"}));
    ASSERT_TRUE(player.ReadUntil("frames done", 120)) << player.text;
    xvfb::windowid w = 0;
    const xvfb::shot moved = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &) { return true; }, &w);
    ASSERT_EQ(moved.rgb.size(), size_t(kWidth) * kHeight) << "no 640x480 window appeared";
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    ASSERT_TRUE(player.ReadUntil("recomposed", 60)) << player.text;
    const xvfb::shot recomposed = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &s) { return !s.empty() && s.At(638, 478) == kMark; });
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    const int status = player.Finish(30);

    EXPECT_TRUE(xvfb::SaveShot(moved, "layers_example.png"));
    EXPECT_TRUE(xvfb::SaveShot(recomposed, "layers_example_recomposed.png"));
    ASSERT_EQ(recomposed.At(638, 478), kMark) << "the recomposition never reached the window";
    int differ = 0, background = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            if (InMark(x, y)) continue;
            differ += moved.At(x, y) != recomposed.At(x, y);
            background += moved.At(x, y) == kBackground;
            colours.insert(moved.At(x, y));
        }
    EXPECT_EQ(differ, 0) << "pixels where the merged refreshes left something else";
    // Thirty 40x40 layers with borders and shadows cover a good part of the window, not all of it.
    EXPECT_GT(background, kWidth * kHeight / 4);
    EXPECT_LT(background, kWidth * kHeight - 30 * 40 * 40);
    EXPECT_GT(colours.size(), 30u);
    EXPECT_NE(status, -1) << "the key press did not end the example";
}

} // namespace
