// The transitions example run by the player on a private X server: every effect is looked up by
// its constant's name and runs to its end through DisplayTransitionFX, DisplayBrushFX (a brush with
// an alpha channel), ShowLayerFX, HideLayerFX, RemoveLayerFX and UndoFX; an async ShowLayerFX
// stepped by AsyncDrawFrame waits for a key at its middle frame while the window is saved, and its
// end shows the layer whole. Ctrl-C during a long transition, synchronous or async, ends the player
// with status 0 before the next line runs.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using TransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kGreen = 0x20A040, kRed = 0xD02020, kYellow = 0xF0D020;

TEST_F(TransitionsExample, RunsEveryKindOfTransitionToItsEnd) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("middle", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    // Halfway: the async layer's centre is shown, its corners not yet.
    const xvfb::shot middle = xserver.AwaitWindow(
        kWidth, kHeight,
        [](const xvfb::shot &s) { return s.At(160, 100) == kRed && s.At(125, 110) == kGreen; }, &w);
    ASSERT_EQ(middle.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(middle, "transitions_middle.png"));
    ExpectSpots(middle, {
                            {"the crossfaded picture", 5, 5, kGreen},
                            {"the brush with alpha, drawn whole", 30, 30, kYellow},
                            {"the removed layer's place", 300, 200, kGreen},
                            {"the undone layer's place", 15, 200, kGreen},
                        });
    EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    const xvfb::shot end = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &s) { return s.At(101, 61) == kRed && s.At(218, 138) == kRed; });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_end.png"));
    ExpectSpots(end, {
                         {"the layer's top left", 100, 60, kRed},
                         {"the layer's bottom right", 219, 139, kRed},
                         {"beside the layer", 221, 141, kGreen},
                         {"above the layer", 150, 58, kGreen},
                     });
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

TEST_F(TransitionsExample, CtrlCEndsALongTransition) {
    for (const char *mode : {"vlines", "asyncvlines"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(StartPlayer(testfiles::Example("transitions.ksa"), {"-forceflush", "-mode", mode}));
        ASSERT_TRUE(player.ReadUntil("vlines", xvfb::kPatience)) << player.text;
        // The transition runs: its first columns reach the window.
        const xvfb::shot running = xserver.AwaitWindow(
            kWidth, kHeight, [](const xvfb::shot &s) { return s.At(0, 100) == 0x8030C0; });
        ASSERT_EQ(running.rgb.size(), size_t(kWidth) * kHeight);
        EXPECT_EQ(player.Stop(SIGINT, 30), 0) << player.text;
        EXPECT_EQ(player.text.find("after"), std::string::npos) << "the next line ran";
    }
}

} // namespace
