// The example applet examples/display.ksa run by the player on a private X server: its window
// shows exactly the gradient that the renderer computes. The window is saved as a PNG next to the
// test binaries.
// GoogleTest first: the X headers define macros (None, Bool, Status) that its headers also use.
#include "gfx/gradient.h"
#include "gfx/pixelformat.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include "xvfb_capture.h"

#include <csignal>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The background the example asks for: angle 90 from 0x102060 to 0xF0A020.
std::vector<uint32_t> ExpectedGradient() {
    ksgradientinfo g{};
    InitGradientInfo(&g, 0);
    g.style = GRADIENT_LINEAR;
    g.angle = 90;
    g.startcolor = 0x102060;
    g.endcolor = 0xF0A020;
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    gradientfillinfo r{pixels.data(), 4, PIXFMT_ARGB32, 0, 0, kWidth, kHeight, kWidth, &g};
    RenderGradient(&r);
    return pixels;
}

TEST(DisplayExample, ShowsTheGradientInItsWindow) {
    XvfbServer server;
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const std::string applet = std::string(KS_TEST_BINARY_DIR) + "/examples/display.ksa";
    const pid_t player = xvfbcapture::StartPlayer(server.Display(), applet, KS_PLAYER_PATH);
    ASSERT_GT(player, 0);

    const std::vector<uint32_t> expected = ExpectedGradient();
    std::vector<uint32_t> shown;
    // The window appears and is drawn within a few seconds even on a loaded machine.
    for (int i = 0; i < 200 && shown != expected; i++) {
        usleep(50000);
        if (Window w = xvfbcapture::FindWindow(x, kWidth, kHeight))
            shown = xvfbcapture::Grab(x, w, kWidth, kHeight);
    }
    kill(player, SIGTERM);
    int status = 0;
    waitpid(player, &status, 0);
    XCloseDisplay(x);

    ASSERT_EQ(shown.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfbcapture::SavePng(shown, kWidth, kHeight,
                                     std::string(KS_TEST_BINARY_DIR) + "/display_example.png"));
    EXPECT_EQ(shown[0], expected[0]);
    EXPECT_EQ(shown[kWidth - 1], expected[kWidth - 1]);
    EXPECT_EQ(shown[size_t(kHeight / 2) * kWidth + kWidth / 2],
              expected[size_t(kHeight / 2) * kWidth + kWidth / 2]);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    // The player ends normally on the terminate signal.
    EXPECT_TRUE(WIFEXITED(status));
}

} // namespace
