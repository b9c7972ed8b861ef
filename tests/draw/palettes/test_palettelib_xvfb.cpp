// Palette commands reach the screen: a pen picture made from a palette object is shown in a
// window by the player under a private X server; cycling the palette object and setting it on the
// display, then setting one pen, recolours the window. The window is saved as PNG.
#include "../../assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kWidth = 96, kHeight = 64;

// Palette 1: red, green, blue, white (depth 2); BGPic 1 filled with pen 2 (blue) is shown in
// display 2. The palette is cycled (pen 2 becomes green) and set on the display; then pen 1 gets
// the colour 0xC08040, which the picture does not use, and the applet waits for the window to
// close.
const char *kApplet = R"(.function main
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  NEWTABLE r2 0 0
  SETINDEX r2 0 16711680
  SETINDEX r2 1 65280
  SETINDEX r2 2 255
  SETINDEX r2 3 16777215
  NEWTABLE r3 0 0
  SETINDEX r3 "depth" 2
  GETGLOBAL r0 "createpalette"
  LOADCONST r1 1
  CALL r0 4 1
  NEWTABLE r4 0 0
  SETINDEX r4 "palette" 1
  SETINDEX r4 "fillpen" 2
  GETGLOBAL r0 "createbgpic"
  LOADCONST r1 1
  LOADCONST r2 96
  LOADCONST r3 64
  CALL r0 5 1
  NEWTABLE r2 0 0
  SETINDEX r2 "bgpic" 1
  GETGLOBAL r0 "createdisplay"
  LOADCONST r1 2
  CALL r0 3 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 2
  CALL r0 2 1
  GETGLOBAL r0 "cyclepalette"
  LOADCONST r1 1
  LOADCONST r2 0
  LOADCONST r3 3
  CALL r0 4 1
  GETGLOBAL r0 "setpalette"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "setpen"
  LOADCONST r1 1
  LOADCONST r2 12615744
  CALL r0 3 1
  GETGLOBAL r0 "consoleprint"
  LOADCONST r1 "ready"
  CALL r0 2 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)";

using PaletteWindow = XvfbPlayerTest;

TEST_F(PaletteWindow, CycledPaletteSetOnTheDisplayRecoloursThePicture) {
    TempDir dir;
    ASSERT_TRUE(StartPlayer(AssembleApplet(dir, "palettewindow.ksa", kApplet)));
    // After the cycle pen 2 is the former pen 1, green; pen 1 (now red) became 0xC08040 but no
    // pixel uses it.
    const auto allGreen = [](const xvfb::shot &s) {
        for (uint32_t p : s.rgb)
            if (p != 0x00FF00) return false;
        return !s.rgb.empty();
    };
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, allGreen, &w);
    if (w) xserver.AskToClose(w);
    player.Finish(30);
    ASSERT_NE(w, 0u) << "no window of the picture's size appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "palette_window.png"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.At(0, 0), 0x00FF00u);
    EXPECT_EQ(shown.At(kWidth - 1, kHeight - 1), 0x00FF00u);
    EXPECT_TRUE(allGreen(shown)) << "first pixel " << std::hex << shown.At(0, 0);
}

} // namespace
