// The example applet examples/input.ksa run by the player on a private X server and driven by
// xdotool: every click, wheel turn and key it gets comes out as a console line, and Escape ends it.
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::vector<char *> Environment(const std::vector<std::string> &env) {
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    return envp;
}

// The player with its console on a pipe.
struct playerrun {
    pid_t pid = -1;
    int out = -1;
    std::string text;

    bool Start(const std::string &display) {
        const std::vector<std::string> env = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
                                              "SDL_RENDER_DRIVER=software", "SDL_AUDIODRIVER=dummy"};
        std::vector<char *> envp = Environment(env);
        const std::string applet = std::string(KS_TEST_BINARY_DIR) + "/examples/input.ksa";
        // Each console line leaves at once (the pipe would hold it back).
        const char *argv[] = {KS_PLAYER_PATH, applet.c_str(), "-quiet", "-forceflush", nullptr};
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        bool ok =
            posix_spawn(&pid, KS_PLAYER_PATH, &actions, nullptr, const_cast<char **>(argv), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        return ok;
    }

    // Reads until the text contains what (true) or the seconds have passed.
    bool ReadUntil(const std::string &what, double seconds) {
        const double end = Now() + seconds;
        while (text.find(what) == std::string::npos) {
            const double left = end - Now();
            if (left <= 0) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buffer[1024];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return text.find(what) != std::string::npos;
            text.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Waits for the end: the exit status, -1 when it had to be killed.
    int Finish(double seconds) {
        const double end = Now() + seconds;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                close(out);
                return -1;
            }
            usleep(10000);
        }
        ReadUntil("\x01", 0.05); // what is left in the pipe
        close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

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
    playerrun player;
    ASSERT_TRUE(player.Start(display));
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
