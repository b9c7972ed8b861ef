// A vector brush on screen: a red circle with a green square centred on it becomes one brush, which
// a window shows at its natural size and scaled twice by ScaleBrush (rendered anew each time), all
// on a dark background. The window is saved as PNG; the centres are green, the rings red, the
// corners background, and the edge of the largest circle has as fine steps as the smallest one's.
#include "../assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kWidth = 320, kHeight = 160;
constexpr uint32_t kBackground = 0x102030, kRed = 0xFF0000, kGreen = 0x00FF00;

// Path 1: a closed circle of radius 20 about (20, 20); path 2: a 10 x 10 square. Brush 1: both, the square
// at CENTER; brushes 2 and 3 copies scaled to 80 x 80 and 120 x 120. Shown at (10, 10), (60, 10) and
// (150, 10).
const char *kApplet = R"(.function main
  GETGLOBAL r0 "closedisplay"
  LOADCONST r1 1
  CALL r0 2 1
  NEWTABLE r2 0 0
  SETINDEX r2 "width" 320
  SETINDEX r2 "height" 160
  SETINDEX r2 "color" 1056816
  GETGLOBAL r0 "createdisplay"
  LOADCONST r1 2
  CALL r0 3 1
  GETGLOBAL r0 "opendisplay"
  LOADCONST r1 2
  CALL r0 2 1
  GETGLOBAL r0 "setfont"
  LOADCONST r1 ":::default_sans"
  LOADCONST r2 14
  CALL r0 3 1
  GETGLOBAL r0 "setfillstyle"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "startpath"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "addcircletopath"
  LOADCONST r1 1
  LOADCONST r2 20
  LOADCONST r3 20
  LOADCONST r4 20
  CALL r0 5 1
  GETGLOBAL r0 "closepath"
  LOADCONST r1 1
  CALL r0 2 1
  GETGLOBAL r0 "startpath"
  LOADCONST r1 2
  CALL r0 2 1
  GETGLOBAL r0 "addboxtopath"
  LOADCONST r1 2
  LOADCONST r2 0
  LOADCONST r3 0
  LOADCONST r4 10
  LOADCONST r5 10
  CALL r0 6 1
  NEWTABLE r31 0 0
  SETINDEX r31 "id" 1
  SETINDEX r31 "color" 16711680
  NEWTABLE r32 0 0
  SETINDEX r32 "id" 2
  SETINDEX r32 "x" -100000
  SETINDEX r32 "y" -100000
  SETINDEX r32 "color" 65280
  NEWTABLE r33 0 0
  SETINDEX r33 0 r31
  SETINDEX r33 1 r32
  GETGLOBAL r0 "converttobrush"
  LOADCONST r1 49
  LOADCONST r2 0
  LOADCONST r3 1
  MOVE r4 r33
  CALL r0 5 1
  GETGLOBAL r0 "copybrush"
  LOADCONST r1 1
  LOADCONST r2 2
  CALL r0 3 1
  GETGLOBAL r0 "scalebrush"
  LOADCONST r1 2
  LOADCONST r2 80
  LOADCONST r3 80
  CALL r0 4 1
  GETGLOBAL r0 "copybrush"
  LOADCONST r1 1
  LOADCONST r2 3
  CALL r0 3 1
  GETGLOBAL r0 "scalebrush"
  LOADCONST r1 3
  LOADCONST r2 120
  LOADCONST r3 120
  CALL r0 4 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 10
  LOADCONST r3 10
  CALL r0 4 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 2
  LOADCONST r2 60
  LOADCONST r3 10
  CALL r0 4 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 3
  LOADCONST r2 150
  LOADCONST r3 10
  CALL r0 4 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)";

// How many rows of the circle at left (size x size, from y 10) start at another x than the row
// above: a rendering's edge moves on nearly every row, a resampled one only every scale-th row.
int EdgeSteps(const xvfb::shot &s, int left, int size) {
    int steps = 0, previous = -1;
    for (int y = 10; y < 10 + size; y++) {
        int x = left;
        while (x < left + size && s.At(x, y) == kBackground) x++;
        if (previous >= 0 && x != previous) steps++;
        previous = x;
    }
    return steps;
}

using VectorBrushWindow = XvfbPlayerTest;

TEST_F(VectorBrushWindow, AVectorBrushIsRenderedAnewAtEveryScale) {
    TempDir dir;
    ASSERT_TRUE(StartPlayer(AssembleApplet(dir, "vectorbrush.ksa", kApplet)));
    const auto drawn = [](const xvfb::shot &s) { return !s.empty() && s.At(150 + 60, 10 + 60) == kGreen; };
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, drawn, &w);
    if (w) xserver.AskToClose(w);
    player.Finish(30);
    ASSERT_NE(w, 0u) << "no window of the display's size appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "vector_brush_window.png"));
    ASSERT_FALSE(shown.empty());
    ExpectSpots(shown, {
                           {"natural size: centre", 30, 30, kGreen},
                           {"natural size: ring", 14, 30, kRed},
                           {"natural size: corner", 11, 11, kBackground},
                           {"twice: centre", 100, 50, kGreen},
                           {"twice: square's edge", 91, 41, kGreen},
                           {"twice: ring", 70, 50, kRed},
                           {"twice: corner", 62, 12, kBackground},
                           {"three times: centre", 210, 70, kGreen},
                           {"three times: square's edge", 196, 56, kGreen},
                           {"three times: ring", 160, 70, kRed},
                           {"three times: corner", 153, 13, kBackground},
                       });
    // Rendered anew, the edge of the circle three times as large has about three times the steps;
    // resampled, it would have the same number, each three pixels high.
    const int natural = EdgeSteps(shown, 10, 40), large = EdgeSteps(shown, 150, 120);
    EXPECT_GT(natural, 10);
    EXPECT_GT(large, 2 * natural) << natural << " steps at the natural size";
}

} // namespace
