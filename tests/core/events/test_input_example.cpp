// The example applet examples/input.ksa run by the player on a private X server and driven by
// xdotool: every click, wheel turn and key it gets comes out as a console line, and Escape ends it.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using InputExample = XvfbPlayerTest;

TEST_F(InputExample, PrintsEveryClickWheelAndKeyUntilEscape) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    // Each console line leaves at once (the pipe would hold it back).
    ASSERT_TRUE(StartPlayer(testfiles::Example("input.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("ready\n", xvfb::kPatience)) << player.text;

    // The pointer goes to a point inside the window, and clicks and keys reach the window under the
    // pointer (there is no window manager).
    const xvfb::windowid w = xserver.AwaitWindowNamed("Input");
    ASSERT_NE(w, 0u) << "the window did not appear";
    xserver.PointAt(w, 40, 30);
    // Each step, and the line that says the applet has taken all of it, before the next.
    const struct {
        std::vector<std::string> step;
        const char *last;
    } steps[] = {
        {{"click", "1"}, "mouse up: 40 30\n"}, {{"click", "3"}, "right mouse up: 40 30\n"},
        {{"click", "4"}, "wheel up\n"},        {{"click", "5"}, "wheel down\n"},
        {{"key", "a"}, "key up: a\n"},         {{"key", "Escape"}, "bye\n"},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(xserver.Xdotool(s.step), 0) << s.step[0] << " " << s.step[1];
        ASSERT_TRUE(player.ReadUntil(s.last, xvfb::kPatience)) << s.step[0] << " " << s.step[1] << "\n"
                                                               << player.text;
    }
    // It ends by itself (under the sanitizers the X libraries' own leaks may set the status).
    EXPECT_NE(player.Finish(60), -1) << player.text;
    const std::vector<std::string> expected = {
        "ready",
        "mouse down: 40 30",
        "mouse up: 40 30",
        "right mouse down: 40 30",
        "right mouse up: 40 30",
        "wheel up",
        "wheel down",
        "key down: a",
        "key up: a",
        "key down: ESC",
        "bye",
    };
    EXPECT_EQ(Lines(player.text), expected) << player.text;
}

} // namespace
