// The whole-picture transitions run by the player on a private X server: the moves example looks
// every flow and background effect up by its constant's name and runs it to its end on a brush,
// on a background picture and on layers shown and hidden; then a layer that stands in for a
// background picture runs PUSHLEFT asynchronously and waits at its middle frame while the window is
// saved, and its end shows the layer whole.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

using WholePictureTransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kViolet = 0x8030C0, kRed = 0xD02020, kYellow = 0xF0D020;

TEST_F(WholePictureTransitionsExample, RunsEveryWholePictureTransitionToItsEnd) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions_moves.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("middle", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    // Halfway through PUSHLEFT on the stand-in layer: the new picture has come in over the left
    // half and pushed the covered picture (the last background effect's BGPic 4) into the right.
    const xvfb::shot middle = xserver.AwaitWindow(
        kWidth, kHeight,
        // Frame 4 itself: its edge between columns 159 and 160 (frame 3 has it at 120).
        [](const xvfb::shot &s) { return s.At(159, 120) == kYellow && s.At(160, 120) == kViolet; }, &w);
    ASSERT_EQ(middle.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(middle, "transitions_moves_middle.png"));
    ExpectSpots(middle, {
                            {"the new picture's right edge", 159, 10, kYellow},
                            {"the covered picture's left edge", 160, 10, kViolet},
                            {"the covered picture's bottom right", 319, 239, kViolet},
                            {"the new picture's top left", 0, 0, kYellow},
                        });
    EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    const xvfb::shot end = xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) {
        return s.At(300, 200) == kYellow && s.At(200, 10) == kYellow;
    });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_moves_end.png"));
    ExpectSpots(end, {
                         {"the layer's top left", 0, 0, kYellow},
                         {"the layer's bottom right", 319, 239, kYellow},
                     });
    for (uint32_t p : end.rgb) ASSERT_NE(p, kRed) << "a flow layer was left behind";
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

} // namespace
