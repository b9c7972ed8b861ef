// The example applet examples/picture.ksa run by the player on a private X server: its window shows
// the decoded picture.png at 100, 80 on the display's black background, pixel for pixel, until a
// key is pressed; then the player ends by itself. The window is saved as a PNG next to the test
// binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <png.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kLeft = 100, kTop = 80;

// The example's picture through libpng's own reader: 0xRRGGBB words.
std::vector<uint32_t> DecodeExamplePicture(int *width, int *height) {
    std::vector<uint32_t> pixels;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const std::string path = testfiles::Example("picture.png");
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

using PictureExample = XvfbPlayerTest;

TEST_F(PictureExample, ShowsTheDecodedPictureUntilAKeyIsPressed) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("picture.ksa")));

    const std::vector<uint32_t> expected = ExpectedWindow();
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(
        kWidth, kHeight, [&](const xvfb::shot &s) { return s.rgb == expected; }, &w);
    // A click wakes the applet's wait but does not end it: the picture stays until the key.
    xvfb::shot later;
    bool running = false;
    if (w) {
        xserver.PointAt(w, 10, 10);
        EXPECT_EQ(xserver.Xdotool({"click", "1"}), 0);
        later = xserver.Grab(w);
        running = player.Running();
        EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    }
    const int status = player.Finish(30);

    ASSERT_EQ(shown.rgb.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "picture_example.png"));
    EXPECT_EQ(shown.At(kLeft, kTop), expected[size_t(kTop) * kWidth + kLeft]);
    EXPECT_EQ(shown.At(kLeft + 80, kTop + 60), 0xFFFFFFu); // the disc's middle
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) differing += shown.rgb[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_TRUE(running) << "the player ended before the key";
    EXPECT_TRUE(later.rgb == expected) << "the picture did not stay until the key";
    // The key ends the applet by itself (under the sanitizers the X libraries' own leaks may set a
    // status other than 0; a kill gives -1).
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
