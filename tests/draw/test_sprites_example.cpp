// The example applet examples/sprites.ksa run by the player on a private X server: its window shows
// the brush of sprite.png drawn 48 times with rotation, scaling and transparency, and a few pixels
// of every copy (each quadrant's centre) have the colours that the test computes from the same
// transform. A key press ends it. The window is saved as a PNG next to the test binaries.
#include "sprites_layout.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include "xvfb_capture.h" // after GoogleTest, as its X headers require

namespace {

using namespace spriteslayout;

TEST(SpritesExample, DrawsTheBrushWithTheDrawingOptionsAndEndsOnAKey) {
    XvfbServer server;
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    const std::string &display = server.Display();
    if (RunXdoTool(display, {"getmouselocation"}) != 0) GTEST_SKIP() << "xdotool does not run";
    // Under load the fresh server may refuse a connection for a moment.
    ::Display *x = nullptr;
    for (int i = 0; i < 50 && !x; i++)
        if (!(x = XOpenDisplay(display.c_str()))) usleep(100000);
    ASSERT_NE(x, nullptr) << "no connection to " << display;
    const std::string applet = std::string(KS_TEST_BINARY_DIR) + "/examples/sprites.ksa";
    const pid_t player = xvfbcapture::StartPlayer(display, applet, KS_PLAYER_PATH);
    ASSERT_GT(player, 0);

    const std::vector<sampleinfo> samples = ExpectedSamples();
    const std::vector<uint32_t> shown =
        xvfbcapture::AwaitWindow(x, kWidth, kHeight, [&](const std::vector<uint32_t> &pixels) {
            return !CountMissedSamples(pixels, samples);
        });
    XCloseDisplay(x);

    // Keys go to the window under the pointer (there is no window manager).
    const int moved = RunXdoTool(
        display, {"search", "--sync", "--name", "^Sprites$", "mousemove", "--window", "%1", "5", "125"});
    const int pressed = RunXdoTool(display, {"key", "space"});
    const int status = xvfbcapture::WaitForExit(player, 30);

    ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfbcapture::SavePng(shown, kWidth, kHeight,
                                     std::string(KS_TEST_BINARY_DIR) + "/sprites_example.png"));
    EXPECT_EQ(MissedSamplesReport(shown, samples), "");
    EXPECT_EQ(shown[size_t(125) * kWidth + 5], kBackground); // between the rows
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(pressed, 0);
    // It ends by itself (under the sanitizers the X libraries' own leaks may set the status).
    EXPECT_NE(status, -1) << "the key press did not end the example";
}

} // namespace
