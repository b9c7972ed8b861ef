// The example applet examples/text.ksa run by the player on a private X server: xdotool types a
// line into its InKeyStr(#ALPHANUMERICAL, 10, False, True), which must keep only the letters, digits
// and spaces, print the result and leave the typed line drawn in the window.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

using TextExample = XvfbPlayerTest;

constexpr uint32_t kGreen = 0x00FF00;

// Green pixels of the prompt's row in columns [x0, x1).
int GreenIn(const xvfb::shot &s, int x0, int x1) {
    int n = 0;
    for (int y = 120; y < 128; y++)
        for (int x = x0; x < x1 && x < s.width; x++) n += (s.At(x, y) & 0xFFFFFF) == kGreen;
    return n;
}

TEST_F(TextExample, InKeyStrTakesTheTypedLine) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("text.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("ready\n", xvfb::kPatience)) << player.text;
    const xvfb::windowid w = xserver.AwaitWindowNamed("Text");
    ASSERT_NE(w, 0u) << "the window did not appear";
    // "Name: " is six topaz characters from x = 10: the typed line starts at 58.
    constexpr int kLineStart = 10 + 6 * 8;
    const xvfb::shot before =
        xserver.AwaitWindow(320, 240, [](const xvfb::shot &s) { return GreenIn(s, 10, 58) > 20; });
    ASSERT_GT(GreenIn(before, 10, kLineStart), 20) << "the prompt is shown";
    xserver.PointAt(w, 100, 100);
    ASSERT_EQ(xserver.Xdotool({"type", "--delay", "30", "Hello 123!"}), 0);
    ASSERT_EQ(xserver.Xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(player.ReadUntil("typed: Hello 123\n", xvfb::kPatience)) << player.text;
    // Nine characters of eight pixels are drawn behind the prompt, nothing after them.
    const xvfb::shot shown = xserver.AwaitWindow(
        320, 240, [&](const xvfb::shot &s) { return GreenIn(s, kLineStart, kLineStart + 9 * 8) > 60; });
    EXPECT_TRUE(xvfb::SaveShot(shown, "text_example.png"));
    EXPECT_GT(GreenIn(shown, kLineStart, kLineStart + 5 * 8), 40) << "Hello";
    EXPECT_GT(GreenIn(shown, kLineStart + 6 * 8, kLineStart + 9 * 8), 20) << "123";
    EXPECT_EQ(GreenIn(shown, kLineStart + 9 * 8 + 1, 320), 0) << "the refused ! is not drawn";
    // The title, the Print line and the text objects are there too.
    int lit = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 320; x++) lit += (shown.At(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 300);
    EXPECT_EQ(xserver.PressKey(w, "space", 100, 100), 0);
    EXPECT_NE(player.Finish(60), -1) << player.text;
}

} // namespace
