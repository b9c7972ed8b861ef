// The motion transitions example run by the player on a private X server: every scroll, stretch,
// zoom, roll, wallpaper, water and strudel effect, looked up by its constant's name, runs to its end
// through DisplayTransitionFX, DisplayBrushFX, HideLayerFX and ShowLayerFX; then for each family an
// async ShowLayerFX stops at its middle frame while the window is saved, and ends with the layer
// whole.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

using MotionTransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kGreen = 0x20A040, kRed = 0xD02020;

TEST_F(MotionTransitionsExample, RunsEveryEffectAndStopsEachFamilyHalfWay) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions_motion.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("swept", 4 * xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    auto red = [](const xvfb::shot &s, int x, int y) { return s.At(x, y) == kRed; };
    const xvfb::shot swept = xserver.AwaitWindow(
        kWidth, kHeight, [&](const xvfb::shot &s) { return red(s, 21, 21) && red(s, 200, 160); }, &w);
    ASSERT_EQ(swept.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(swept, "transitions_motion_swept.png"));
    ExpectSpots(swept, {
                           {"the picture of the last transition", 5, 5, kGreen},
                           {"the brush drawn straight", 200, 160, kRed},
                           {"the layer shown again", 138, 98, kRed},
                           {"beside the layer", 141, 101, kGreen},
                       });
    EXPECT_EQ(xserver.PressKey(w, "s"), 0);
    struct family {
        const char *name;
        std::function<bool(const xvfb::shot &)> middle;
    };
    // The layer is 120 x 80 at 20, 20 over the green picture.
    const family families[] = {
        {"scroll", [&](const xvfb::shot &s) { return red(s, 5, 60) && s.At(130, 60) == kGreen; }},
        {"zoom", [&](const xvfb::shot &s) { return red(s, 80, 60) && s.At(25, 25) == kGreen; }},
        {"roll", [&](const xvfb::shot &s) { return red(s, 80, 25) && s.At(80, 90) == kGreen; }},
        {"water", [](const xvfb::shot &s) { return s.At(80, 60) != kRed && s.At(80, 60) != kGreen; }},
        {"strudel", [](const xvfb::shot &s) { return s.At(80, 60) != kRed && s.At(80, 60) != kGreen; }},
    };
    int k = 1;
    for (const family &f : families) {
        SCOPED_TRACE(f.name);
        const std::string mark = "middle" + std::to_string(k++);
        ASSERT_TRUE(player.ReadUntil(mark, xvfb::kPatience)) << player.text;
        const xvfb::shot middle = xserver.AwaitWindow(kWidth, kHeight, f.middle);
        ASSERT_EQ(middle.rgb.size(), size_t(kWidth) * kHeight) << "the middle frame did not show";
        EXPECT_TRUE(xvfb::SaveShot(middle, std::string("transitions_motion_") + f.name + ".png"));
        EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    }
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    const xvfb::shot end = xserver.AwaitWindow(
        kWidth, kHeight, [&](const xvfb::shot &s) { return red(s, 21, 21) && red(s, 138, 98); });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_motion_end.png"));
    ExpectSpots(end, {
                         {"the layer's top left", 20, 20, kRed},
                         {"the layer's bottom right", 139, 99, kRed},
                         {"beside the layer", 141, 101, kGreen},
                         {"the brush drawn straight", 200, 160, kRed},
                     });
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

} // namespace
