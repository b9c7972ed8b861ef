// The tile transitions example run by the player on a private X server: each tile and strip wipe is
// looked up by its constant's name and draws a brush, shows a layer, hides it and shows it again;
// the layers of every second effect end hidden. An async SPIRAL is paused for a look at its 20th
// frame. The window's end picture is saved and checked cell
// by cell.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TileTransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kBlue = 0x102060, kRed = 0xD02020, kYellow = 0xF0D020, kViolet = 0x8030C0;
const char *const kEffects[8] = {"PUZZLE", "DIAGONAL", "UPNDOWN", "HSPLIT",
                                 "VSPLIT", "QUADRECT", "SWISS",   "SPIRAL"};

TEST_F(TileTransitionsExample, EveryEffectDrawsABrushAndShowsAndHidesALayer) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions_tiles.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("middle", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    // 20 frames into the async SPIRAL: the violet layer's right column is shown, its top left not.
    const xvfb::shot middle = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &s) { return s.At(230, 60) == kViolet; }, &w);
    ASSERT_EQ(middle.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(middle, "transitions_tiles_middle.png"));
    ExpectSpots(middle, {
                            {"the layer's top right", 230, 12, kViolet},
                            {"the layer's bottom right", 230, 108, kViolet},
                            {"the layer's top left, not yet", 90, 15, kRed},
                            {"the layer's centre, not yet", 150, 50, kRed},
                        });
    EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    // The last layer (SPIRAL, odd) hidden again: its cell shows the display's colour.
    const xvfb::shot end = xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) {
        return s.At(40, 150) == kYellow && s.At(160, 60) == kBlue;
    });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_tiles_end.png"));
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(kEffects[i]);
        const int x = i % 4 * 80, y = i / 4 * 60;
        // Each cell: the 70 x 50 picture at 5, 5, the display's colour around it.
        const uint32_t layer = i % 2 ? kBlue : kYellow;
        ExpectSpots(end, {
                             {"the brush's top left", x + 5, y + 5, kRed},
                             {"the brush's bottom right", x + 74, y + 54, kRed},
                             {"beside the brush", x + 76, y + 30, kBlue},
                             {"the layer's top left", x + 5, y + 125, layer},
                             {"the layer's bottom right", x + 74, y + 174, layer},
                             {"below the layer", x + 40, y + 176, kBlue},
                         });
    }
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

} // namespace
