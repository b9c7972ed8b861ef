// The fixture of the tests that run the player on an applet under a private X server and look at
// its window: the server (see xvfb.h) is up and connected before the test body runs, the player is
// the `kestrelle` executable started with the environment that puts SDL on that server, and a
// player still running when the test ends is killed before the server goes.
#pragma once

#include "support/child_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class XvfbPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { xvfb::StartForTest(&xserver); }

    // Starts the player on the applet with "-quiet" and the extra arguments; its console goes to
    // player.text (ReadUntil), its errors to the test's. False when it cannot be started.
    bool StartPlayer(const std::string &applet, const std::vector<std::string> &extra = {});

    // Waits up to `seconds` for a width x height window whose picture satisfies `finished`, saves
    // that picture as `png`, presses space in the window and lets the player end (up to 30 s);
    // *status is its end (-1: it did not end). Returns the picture (width 0: no window appeared).
    xvfb::shot AwaitWindowThenSpace(int width, int height,
                                    const std::function<bool(const xvfb::shot &)> &finished, double seconds,
                                    const std::string &png, int *status);

    // A pixel the window must show, and what stands there.
    struct windowspot {
        const char *what;
        int x, y;
        uint32_t rgb;
    };
    // Every spot shows its colour (RGB; alpha is not looked at).
    static void ExpectSpots(const xvfb::shot &shown, const std::vector<windowspot> &spots);

    xvfb::server xserver; // declared first: goes after the player
    ChildProcess player;
};
