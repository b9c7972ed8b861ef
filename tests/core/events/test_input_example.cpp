// The example applet examples/input.ksa run by the player on a private X server and driven by
// xdotool: every click, wheel turn and key it gets comes out as a console line, and Escape ends it.
#include "core/child_run.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The player on examples/input.ksa under the X server, its console on a pipe.
bool StartInputExample(ChildProcess *player, const std::string &display) {
    const std::string applet = std::string(KS_TEST_BINARY_DIR) + "/examples/input.ksa";
    // Each console line leaves at once (the pipe would hold it back).
    return player->Start(
        {KS_PLAYER_PATH, applet, "-quiet", "-forceflush"},
        {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy"});
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(InputExample, PrintsEveryClickWheelAndKeyUntilEscape) {
    XvfbServer server;
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    const std::string &display = server.Display();
    if (RunXdoTool(display, {"getmouselocation"}) != 0) GTEST_SKIP() << "xdotool does not run";
    ChildProcess player;
    ASSERT_TRUE(StartInputExample(&player, display));
    ASSERT_TRUE(player.ReadUntil("ready\n", 60)) << player.text;

    // The window is found by its title; the pointer goes to a point inside it, and keys reach the
    // window under the pointer (there is no window manager).
    std::string window;
    for (int i = 0; i < 600 && window.empty(); i++) {
        if (RunXdoTool(display, {"search", "--sync", "--name", "^Input$", "mousemove", "--window", "%1", "40",
                                 "30"}) == 0)
            window = "found";
        else
            usleep(50000);
    }
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    const std::vector<std::vector<std::string>> steps = {
        {"click", "1"}, {"click", "3"}, {"click", "4"}, {"click", "5"}, {"key", "a"}, {"key", "Escape"},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(RunXdoTool(display, step), 0) << step[0] << " " << step[1];
        usleep(100000); // one step after the other, as a person would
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
