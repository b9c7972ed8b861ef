// The example applet examples/anims.ksa run by the player on a private X server with layers on: an
// anim cut from a brush and the AVI of examples/make_anim.py play asynchronously (the AVI rotated by
// 30 degrees) for 42 steps, while a copy of the AVI shown as a layer steps a frame and a pixel to the
// right at each of them. The window is checked where each anim must stand and saved as
// anims_example.png next to the test binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBackground = 0x102040, kGreen = 0x00FF00, kYellow = 0xFFFF00, kPurple = 0x8000FF,
                   kWhite = 0xFFFFFF;

using AnimsExample = XvfbPlayerTest;

TEST_F(AnimsExample, EveryAnimStandsWhereItShould) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("anims.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("steps done\n", xvfb::kPatience)) << player.text;
    const auto finished = [](const xvfb::shot &s) { return s.At(80, 80) == kGreen; };
    int status = 0;
    const xvfb::shot shown = AwaitWindowThenSpace(640, 480, finished, 30, "anims_example.png", &status);
    ASSERT_EQ(shown.width, 640) << "no 640x480 window appeared";
    ExpectSpots(shown, {
                           {"anim 1 on its second (green) frame", 80, 80, kGreen},
                           {"anim 1's frame is 80 pixels wide", 118, 118, kGreen},
                           {"right of anim 1", 125, 80, kBackground},
                           {"the layer back on frame 3 (yellow), 42 pixels on", 86, 304, kYellow},
                           {"the layer's white square at x 16", 82 + 24, 300 + 20, kWhite},
                           {"where the layer started", 44, 304, kBackground},
                           {"below the layer", 86, 352, kBackground},
                           {"the rotated anim on its last (purple) frame", 330, 80, kPurple},
                           {"the rotated frame's white square", 353, 57, kWhite},
                           {"the corner the rotation turned away", 375, 95, kBackground},
                       });
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
