// The drawing road in the real player on a private X server: drawing marks rectangles and the window
// shows them when the script waits, or, while it computes without waiting, once the oldest change
// is a refresh period old. A script that draws in an endless loop shows its drawing without waiting
// and ends on Ctrl-C; a script that draws many rectangles and then waits shows every one of them.
#include "assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 240, kSide = 24;
constexpr uint32_t kBackground = 0x203040, kColours[2] = {0xE02828, 0x30C040};

// CreateBrush(id, side, side, colour).
std::string MakeBrush(int id, int width, int height, uint32_t colour) {
    return "  GETGLOBAL r0 \"createbrush\"\n  LOADCONST r1 " + std::to_string(id) + "\n  LOADCONST r2 " +
           std::to_string(width) + "\n  LOADCONST r3 " + std::to_string(height) + "\n  LOADCONST r4 " +
           std::to_string(colour) + "\n  CALL r0 5 1\n";
}

std::string Program(const std::string &body) {
    return ".display " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n.function main\n" +
           MakeBrush(1, kSide, kSide, kColours[0]) + MakeBrush(2, kSide, kSide, kColours[1]) +
           MakeBrush(3, kWidth, kHeight, kBackground) + R"(  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 3
  LOADCONST r2 0
  LOADCONST r3 0
  CALL r0 4 1
)" + body + "  RETURN r0 1\n.end\n";
}

using RoadOnX = XvfbPlayerTest;

TEST_F(RoadOnX, AnEndlessDrawingLoopShowsWithoutWaitingAndEndsOnControlC) {
    TempDir dir;
    const std::string applet = AssembleApplet(dir, "endless.ksa", Program(R"(loop:
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 100
  LOADCONST r3 80
  CALL r0 4 1
  JUMP loop
)"));
    if (!xserver.Running()) return;
    ASSERT_TRUE(StartPlayer(applet));
    // The window opens before the script runs. The background is drawn right before the loop: once
    // the window shows any drawing, the script is in its loop, drawing and never waiting.
    const xvfb::shot started =
        xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) { return s.At(5, 5) == kBackground; });
    ASSERT_FALSE(started.empty()) << "no window appeared";
    const double cpu0 = ProcessorSeconds(player.pid), wall0 = xvfb::SecondsNow();
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) {
        return s.At(100 + kSide / 2, 80 + kSide / 2) == kColours[0];
    });
    const double cpu = ProcessorSeconds(player.pid) - cpu0, wall = xvfb::SecondsNow() - wall0;
    ASSERT_EQ(shown.rgb.size(), size_t(kWidth) * kHeight) << "no window appeared";
    EXPECT_EQ(shown.At(100 + kSide / 2, 80 + kSide / 2), kColours[0]) << "the drawing never showed";
    EXPECT_EQ(shown.At(5, 5), kBackground);
    // The player shows a change within a refresh period of its own running: well within 100 ms of
    // processor time (on an idle machine the wall time is the same; a loaded one may not run it).
    EXPECT_LT(cpu, 0.1) << "shown after " << wall << " s";
    RecordProperty("shown_after_ms", int(wall * 1000));
    EXPECT_TRUE(player.Running()) << "the script stopped drawing";
    // Ctrl-C ends it (under the sanitizers the X libraries' own leaks may set the status).
    EXPECT_NE(player.Stop(SIGINT, 30), -1) << "Ctrl-C did not end the endless loop";
}

TEST_F(RoadOnX, AScriptThatDrawsThenWaitsShowsEveryRectangle) {
    TempDir dir;
    // Sixty brushes at x = 37 i mod 340 - 10, y = 53 i mod 260 - 10, brush 1 + i mod 2, some across
    // the edges and many overlapping: far more rectangles than the window keeps apart.
    const std::string applet = AssembleApplet(dir, "drawn.ksa", Program(R"(  LOADCONST r5 0
  LOADCONST r6 60
  LOADCONST r7 1
  JUMP check
body:
  GETGLOBAL r0 "displaybrush"
  MOD r1 r5 2
  ADD r1 r1 1
  MUL r2 r5 37
  MOD r2 r2 340
  SUB r2 r2 10
  MUL r3 r5 53
  MOD r3 r3 260
  SUB r3 r3 10
  CALL r0 4 1
check:
  FORSTEP r5 body
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
)"));
    std::vector<uint32_t> expected(size_t(kWidth) * kHeight, kBackground);
    for (int i = 1; i <= 60; i++) {
        const int x = (i * 37) % 340 - 10, y = (i * 53) % 260 - 10;
        for (int py = std::max(y, 0); py < std::min(y + kSide, kHeight); py++)
            for (int px = std::max(x, 0); px < std::min(x + kSide, kWidth); px++)
                expected[size_t(py) * kWidth + size_t(px)] = kColours[i % 2];
    }
    if (!xserver.Running()) return;
    ASSERT_TRUE(StartPlayer(applet));
    const xvfb::shot shown =
        xserver.AwaitWindow(kWidth, kHeight, [&](const xvfb::shot &s) { return s.rgb == expected; });
    ASSERT_EQ(shown.rgb.size(), expected.size()) << "no window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "road_drawn.png"));
    size_t differ = 0;
    for (size_t i = 0; i < expected.size(); i++) differ += shown.rgb[i] != expected[i];
    EXPECT_EQ(differ, 0u) << "pixels of the window differ from the picture";
}

} // namespace
