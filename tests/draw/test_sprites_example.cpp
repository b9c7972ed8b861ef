// The example applet examples/sprites.ksa run by the player on a private X server: its window shows
// the brush of sprite.png drawn 48 times with rotation, scaling and transparency, and a few pixels
// of every copy (each quadrant's centre) have the colours that the test computes from the same
// transform. A key press ends it. The window is saved as a PNG next to the test binaries.
#include "sprites_layout.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

using namespace spriteslayout;

using SpritesExample = XvfbPlayerTest;

TEST_F(SpritesExample, DrawsTheBrushWithTheDrawingOptionsAndEndsOnAKey) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("sprites.ksa")));

    const std::vector<sampleinfo> samples = ExpectedSamples();
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(
        kWidth, kHeight, [&](const xvfb::shot &s) { return !CountMissedSamples(s.rgb, samples); }, &w);
    // The key goes in between the rows.
    const int pressed = w ? xserver.PressKey(w, "space", 5, 125) : -1;
    const int status = player.Finish(30);

    ASSERT_EQ(shown.rgb.size(), size_t(kWidth) * kHeight) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "sprites_example.png"));
    EXPECT_EQ(MissedSamplesReport(shown.rgb, samples), "");
    EXPECT_EQ(shown.At(5, 125), kBackground); // between the rows
    EXPECT_EQ(pressed, 0);
    // It ends by itself (under the sanitizers the X libraries' own leaks may set the status).
    EXPECT_NE(status, -1) << "the key press did not end the example";
}

} // namespace
