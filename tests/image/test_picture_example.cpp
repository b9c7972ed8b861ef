// The example applet examples/picture.ksa run by the player on a private X server: its window shows
// the decoded picture.png at 100, 80 on the display's black background, pixel for pixel, until a
// key is pressed; then the player ends by itself. The window is saved as a PNG next to the test
// binaries.
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include "xvfb_capture.h"

#include <png.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kLeft = 100, kTop = 80;

// The example's picture through libpng's own reader: 0xRRGGBB words.
std::vector<uint32_t> DecodeExamplePicture(int *width, int *height) {
    std::vector<uint32_t> pixels;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = std::string(KS_TEST_BINARY_DIR) + "/examples/picture.png";
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    for (uint32_t &p : pixels) p &= 0xFFFFFF;
    *width = int(image.width), *height = int(image.height);
    return pixels;
}

std::vector<uint32_t> ExpectedWindow() {
    int w = 0, h = 0;
    const std::vector<uint32_t> picture = DecodeExamplePicture(&w, &h);
    std::vector<uint32_t> window(size_t(kWidth) * kHeight, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            window[size_t(kTop + y) * kWidth + kLeft + x] = picture[size_t(y) * w + x];
    return window;
}

TEST(PictureExample, ShowsTheDecodedPictureUntilAKeyIsPressed) {
    XvfbServer server;
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    if (RunXdoTool(server.Display(), {"getmouselocation"}) != 0) GTEST_SKIP() << "xdotool does not run";
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const std::string applet = std::string(KS_TEST_BINARY_DIR) + "/examples/picture.ksa";
    const pid_t player = xvfbcapture::StartPlayer(server.Display(), applet, KS_PLAYER_PATH);
    ASSERT_GT(player, 0);

    const std::vector<uint32_t> expected = ExpectedWindow();
    Window w = 0;
    const std::vector<uint32_t> shown = xvfbcapture::AwaitWindow(
        x, kWidth, kHeight, [&](const std::vector<uint32_t> &pixels) { return pixels == expected; }, &w);
    // The picture stays until the key: a second look finds it unchanged.
    usleep(200000);
    const std::vector<uint32_t> later =
        w ? xvfbcapture::Grab(x, w, kWidth, kHeight) : std::vector<uint32_t>{};
    if (w) {
        EXPECT_EQ(xvfbcapture::PressKey(x, w, server.Display(), "space"), 0);
    }
    const int status = xvfbcapture::WaitForExit(player, 30);
    XCloseDisplay(x);

    ASSERT_EQ(shown.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfbcapture::SavePng(shown, kWidth, kHeight,
                                     std::string(KS_TEST_BINARY_DIR) + "/picture_example.png"));
    EXPECT_EQ(shown[size_t(kTop) * kWidth + kLeft], expected[size_t(kTop) * kWidth + kLeft]);
    EXPECT_EQ(shown[size_t(kTop + 60) * kWidth + kLeft + 80], 0xFFFFFFu); // the disc's middle
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(later == expected) << "the picture did not stay until the key";
    // The key ends the applet by itself (under the sanitizers the X libraries' own leaks may set a
    // status other than 0; a kill gives -1).
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
