// The example applets examples/display.ksa and examples/bgpic.ksa run by the player on a private X
// server: their windows show exactly the pictures that the renderer computes; a full screen shows
// in the middle of its backfill picture loaded from a file. The windows are saved as PNG next to the
// test binaries.
#include "../gfx/picture_files.h"
#include "assemble_applet.h"
#include "gfx/kernels/gradient.h"
#include "gfx/kernels/pixelformat.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;

// The background the example asks for: angle 90 from 0x102060 to 0xF0A020.
std::vector<uint32_t> ExpectedGradient(int kWidth = ::kWidth, int kHeight = ::kHeight) {
    ksgradientinfo g{};
    InitGradientInfo(&g, 0);
    g.style = GRADIENT_LINEAR;
    g.angle = 90;
    g.startcolor = 0x102060;
    g.endcolor = 0xF0A020;
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    gradientfillinfo r{pixels.data(), 4, PIXFMT_ARGB32, 0, 0, kWidth, kHeight, uint32_t(kWidth), &g};
    RenderGradient(&r);
    return pixels;
}

size_t Differing(const std::vector<uint32_t> &shown, const std::vector<uint32_t> &expected) {
    size_t differing = 0;
    for (size_t i = 0; i < expected.size() && i < shown.size(); i++) differing += shown[i] != expected[i];
    return differing;
}

// Runs the player on an applet and waits for a 640x480 window showing the expected picture.
class ExampleWindowTest : public XvfbPlayerTest {
protected:
    // The example's window once it shows the picture (*shown: what it showed last); 0 when it did not.
    xvfb::windowid AwaitPicture(const std::vector<uint32_t> &expected, xvfb::shot *shown) {
        xvfb::windowid w = 0;
        *shown = xserver.AwaitWindow(
            kWidth, kHeight, [&](const xvfb::shot &s) { return s.rgb == expected; }, &w);
        return w;
    }
};

using DisplayExample = ExampleWindowTest;

TEST_F(DisplayExample, ShowsTheGradientAndEndsOnAKey) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("display.ksa")));

    const std::vector<uint32_t> expected = ExpectedGradient();
    xvfb::shot shown;
    const xvfb::windowid w = AwaitPicture(expected, &shown);
    if (w) {
        EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    }
    const int status = player.Finish(30);

    ASSERT_EQ(shown.rgb.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "display_example.png"));
    EXPECT_EQ(shown.At(0, 0), expected[0]);
    EXPECT_EQ(shown.At(kWidth - 1, 0), expected[kWidth - 1]);
    EXPECT_EQ(shown.At(kWidth / 2, kHeight / 2), expected[size_t(kHeight / 2) * kWidth + kWidth / 2]);
    EXPECT_EQ(Differing(shown.rgb, expected), 0u);
    // The key ends the applet by itself (under the sanitizers the X libraries' own leaks may set a
    // status other than 0; a kill gives -1).
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

TEST_F(DisplayExample, EndsWhenItsWindowIsAskedToClose) {
    ASSERT_TRUE(StartPlayer(testfiles::Example("display.ksa")));
    xvfb::shot shown;
    const xvfb::windowid w = AwaitPicture(ExpectedGradient(), &shown);
    if (w) xserver.AskToClose(w);
    const int status = player.Finish(30);
    ASSERT_NE(w, 0u) << "no 640x480 window appeared";
    EXPECT_NE(status, -1) << "the player did not end on the close request";
}

// A 320x240 gradient shown scaled in a 600x300 window that keeps its proportions: the picture is
// stretched to 400x300 between black borders of 100 pixels.
TEST_F(DisplayExample, AScaledDisplayIsLetterboxedInItsWindow) {
    TempDir dir;
    const std::string applet = AssembleApplet(dir, "letterbox.ksa", R"(.function main
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  NEWTABLE r2 0 0
  SETINDEX r2 "width" 320
  SETINDEX r2 "height" 240
  SETINDEX r2 "scalemode" 1
  SETINDEX r2 "keepproportions" 1
  SETINDEX r2 "scalewidth" 600
  SETINDEX r2 "scaleheight" 300
  SETINDEX r2 "fillstyle" 2
  SETINDEX r2 "gradientangle" 90
  SETINDEX r2 "gradientstartcolor" 1056864
  SETINDEX r2 "gradientendcolor" 15769632
  GETGLOBAL r0 "createdisplay"
  LOADCONST r1 2
  CALL r0 3 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 2
  CALL r0 2 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)");
    ASSERT_TRUE(StartPlayer(applet));
    constexpr int w = 600, h = 300;
    const std::vector<uint32_t> gradient = ExpectedGradient(320, 240);
    // Drawn once the centre shows a colour of the picture.
    const xvfb::shot shown =
        xserver.AwaitWindow(w, h, [&](const xvfb::shot &s) { return s.At(w / 2, h / 2) != 0; });
    auto at = [&](int px, int py) { return shown.At(px, py); };
    player.Stop(SIGTERM, 30);
    ASSERT_EQ(shown.rgb.size(), size_t(w) * h) << "no 600x300 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "display_letterbox.png"));
    for (int px : {0, 50, 99, 500, 550, 599}) EXPECT_EQ(at(px, h / 2), 0u) << "border column " << px;
    // Inside, every column shows the picture's column it maps to (nearest neighbour, one column of
    // tolerance for the rounding of the stretch).
    for (int px = 100; px < 500; px += 7) {
        const int sx = (px - 100) * 320 / 400;
        bool match = false;
        for (int c = std::max(0, sx - 1); c <= std::min(319, sx + 1); c++)
            match = match || at(px, h / 2) == gradient[c];
        EXPECT_TRUE(match) << "column " << px << " shows " << std::hex << at(px, h / 2);
    }
}

// What examples/bgpic.ksa shows: BGPic 11 (0x203040) with the top-left quarter of a 640x480 gradient
// (angle 90, 0x102060 to 0xF0A020) drawn into it at 160, 120.
std::vector<uint32_t> ExpectedBGPic() {
    const std::vector<uint32_t> gradient = ExpectedGradient();
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0x203040);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
            pixels[size_t(y + 120) * kWidth + x + 160] = gradient[size_t(y) * kWidth + x];
    return pixels;
}

using BGPicExample = ExampleWindowTest;

TEST_F(BGPicExample, ShowsThePictureItDrewInto) {
    ASSERT_TRUE(StartPlayer(testfiles::Example("bgpic.ksa")));
    const std::vector<uint32_t> expected = ExpectedBGPic();
    xvfb::shot shown;
    AwaitPicture(expected, &shown);
    // It ends on the signal by itself.
    const int status = player.Stop(SIGTERM, 30);
    ASSERT_EQ(shown.rgb.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "bgpic_example.png"));
    EXPECT_EQ(Differing(shown.rgb, expected), 0u);
    EXPECT_NE(status, -1);
}

// A 320x200 full screen of one colour on the 1024x768 screen, backed by a 4x2 picture file scaled
// over the whole screen: the display in the middle, each picture pixel a 256x384 block around it.
using BackfillPicture = XvfbPlayerTest;

TEST_F(BackfillPicture, AFullScreenShowsInTheMiddleOfItsScaledPictureFile) {
    TempDir dir;
    const std::vector<uint32_t> picture = {0xFFC02020, 0xFF20C020, 0xFF2020C0, 0xFFE0E0E0,
                                           0xFF404040, 0xFFC0C020, 0xFF20C0C0, 0xFFC020C0};
    const std::string file = dir / "backfill.png";
    ASSERT_TRUE(picturefiles::WriteRgbaPng(file, 4, 2, picture));
    const std::string applet = AssembleApplet(dir, "backfill.ksa", R"(.function main
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  NEWTABLE r2 0 0
  SETINDEX r2 "width" 320
  SETINDEX r2 "height" 200
  SETINDEX r2 "color" 3194960
  SETINDEX r2 "mode" "fullscreen"
  NEWTABLE r3 0 0
  SETINDEX r3 "type" "picture"
  SETINDEX r3 "brushfile" ")" + file + R"("
  SETINDEX r3 "scalepicture" 1
  SETINDEX r3 "hidetitlebar" 1
  SETINDEX r2 "backfill" r3
  GETGLOBAL r0 "createdisplay"
  LOADCONST r1 2
  CALL r0 3 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 2
  CALL r0 2 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)");
    ASSERT_TRUE(StartPlayer(applet));
    constexpr int sw = 1024, sh = 768, w = 320, h = 200;
    // What each point of the screen must show.
    auto expected = [&](int px, int py) {
        if (px >= (sw - w) / 2 && px < (sw + w) / 2 && py >= (sh - h) / 2 && py < (sh + h) / 2)
            return 0x30C050u;
        return picture[size_t(py / (sh / 2) * 4 + px / (sw / 4))] & 0xFFFFFF;
    };
    auto wrong = [&](const xvfb::shot &screen) {
        int n = 0;
        for (int py = 0; py < sh; py += 8)
            for (int px = 0; px < sw; px += 8) n += screen.At(px, py) != expected(px, py);
        return n;
    };
    const xvfb::shot screen = xserver.AwaitScreen([&](const xvfb::shot &s) { return wrong(s) == 0; });
    player.Stop(SIGTERM, 30);
    ASSERT_EQ(screen.rgb.size(), size_t(sw) * sh) << "the screen could not be read";
    EXPECT_TRUE(xvfb::SaveShot(screen, "backfill_picture.png"));
    EXPECT_EQ(wrong(screen), 0);
}

} // namespace
