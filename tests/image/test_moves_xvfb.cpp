// The example applet examples/moves.ksa run by the player on a private X server: a sprite bounces
// to its place, a brush follows a curve as an asynchronous move, and a double-buffered loop moves a
// brush for 60 frames. The last frame shows every object where its move ended; the window is saved
// as moves_example.png next to the test binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBackground = 0x102040, kRed = 0xFF0000, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

using MovesExample = XvfbPlayerTest;

TEST_F(MovesExample, EveryMoveEndsWhereItShould) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("moves.ksa")));
    // The brush of the double-buffered loop reaches x 20 + 5 * 59 = 315 in its last frame.
    const auto finished = [](const xvfb::shot &s) {
        return s.At(325, 410) == kRed && s.At(345, 410) == kGreen;
    };
    int status = 0;
    const xvfb::shot shown = AwaitWindowThenSpace(640, 480, finished, 60, "moves_example.png", &status);
    ASSERT_EQ(shown.width, 640) << "no 640x480 window appeared";
    ExpectSpots(shown, {
                           {"the sprite's red frame where the bounce ended", 310, 110, kRed},
                           {"nothing left where the bounce went out to", 460, 110, kBackground},
                           {"the sprite's start", 25, 105, kBackground},
                           {"the curve's brush at its end", 335, 265, kWhite},
                           {"the curve's start", 25, 255, kBackground},
                           {"half way along the curve, below the line", 170, 265, kBackground},
                           {"the double-buffered brush, red quadrant", 325, 410, kRed},
                           {"the double-buffered brush, green quadrant", 345, 410, kGreen},
                           {"the double-buffered brush's trail", 30, 410, kBackground},
                       });
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
