// Parts of a background picture reach a real window as layers of their own: the player, under a
// private X server, shows a red picture's part scaled twice, another half transparent over black,
// and a third whose layer it removes again. The window is saved as PNG.
#include "../assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 120, kHeight = 80;
constexpr uint32_t kRed = 0xFF0000, kBlack = 0x000000;

// DisplayBGPicPart(2, 0, 0, size, size, x, y, [options]); the options table is already in r8.
std::string Part(int size, int x, int y, bool options) {
    std::string text =
        "  GETGLOBAL r0 \"displaybgpicpart\"\n  LOADCONST r1 2\n  LOADCONST r2 0\n  LOADCONST r3 0\n";
    for (int r = 4; const int v : {size, size, x, y})
        text += "  LOADCONST r" + std::to_string(r++) + " " + std::to_string(v) + "\n";
    return text + (options ? "  CALL r0 9 1\n" : "  CALL r0 8 1\n");
}

// Display 2 with layers shows BGPic 1 (black); BGPic 2 is 20 x 20 red. Its whole is shown scaled
// 2x at (10, 10), then at (70, 10) with transparency 128, then its 10 x 10 part at (70, 50), whose
// layer (the third) is removed; the applet waits for the window to close.
std::string Applet() {
    return R"(.function main
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "createbgpic"
  LOADCONST r1 1
  LOADCONST r2 120
  LOADCONST r3 80
  LOADCONST r4 0
  CALL r0 5 1
  GETGLOBAL r0 "createbgpic"
  LOADCONST r1 2
  LOADCONST r2 20
  LOADCONST r3 20
  LOADCONST r4 16711680
  CALL r0 5 1
  NEWTABLE r2 0 0
  SETINDEX r2 "bgpic" 1
  SETINDEX r2 "layers" 1
  GETGLOBAL r0 "createdisplay"
  LOADCONST r1 2
  CALL r0 3 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 2
  CALL r0 2 1
  NEWTABLE r8 0 0
  SETINDEX r8 "scalex" 2
  SETINDEX r8 "scaley" 2
)" + Part(20, 10, 10, true) +
           "  NEWTABLE r8 0 0\n  SETINDEX r8 \"transparency\" 128\n" + Part(20, 70, 10, true) +
           Part(10, 70, 50, false) + R"(  GETGLOBAL r0 "removelayer"
  LOADCONST r1 3
  CALL r0 2 1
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
}

bool HalfRed(uint32_t p) { return std::abs(int(p >> 16) - 0x7F) <= 2 && (p & 0xFFFF) == 0; }

using BGPicPartWindow = XvfbPlayerTest;

TEST_F(BGPicPartWindow, PartsShowAsLayersWithTheirOptionsAndGoWithTheirLayer) {
    TempDir dir;
    ASSERT_TRUE(StartPlayer(AssembleApplet(dir, "bgpicpartwindow.ksa", Applet())));
    const auto finished = [](const xvfb::shot &s) {
        return !s.empty() && s.At(49, 49) == kRed && HalfRed(s.At(80, 20)) && s.At(72, 52) == kBlack;
    };
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, finished, &w);
    if (w) xserver.AskToClose(w);
    player.Finish(30);
    ASSERT_NE(w, 0u) << "no window of the picture's size appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "bgpicpart_window.png"));
    ASSERT_FALSE(shown.empty());
    ExpectSpots(shown, {{"scaled part, top left", 10, 10, kRed},
                        {"scaled part, bottom right", 49, 49, kRed},
                        {"beside the scaled part", 50, 50, kBlack},
                        {"above the scaled part", 30, 9, kBlack},
                        {"beside the transparent part", 90, 20, kBlack},
                        {"the removed layer's place", 72, 52, kBlack}});
    EXPECT_TRUE(HalfRed(shown.At(70, 10))) << std::hex << shown.At(70, 10);
    EXPECT_TRUE(HalfRed(shown.At(89, 29))) << std::hex << shown.At(89, 29);
}

} // namespace
