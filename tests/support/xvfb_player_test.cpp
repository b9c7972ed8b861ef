// The player under the private X server (see xvfb_player_test.h).
#include "support/xvfb_player_test.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

// Launches the player on the fixture's X server, waits for its window to show the wanted picture,
// then presses space and collects the exit status. StartPlayer comes first, as the later wait
// finds the window by size alone.
bool XvfbPlayerTest::StartPlayer(const std::string &applet, const std::vector<std::string> &extra) {
    std::vector<std::string> argv = {testfiles::Player(), applet, "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    for (const auto &[name, value] : xserver.SdlVariables()) env.push_back(name + "=" + value);
    return player.Start(argv, env);
}

xvfb::shot XvfbPlayerTest::AwaitWindowThenSpace(int width, int height,
                                                const std::function<bool(const xvfb::shot &)> &finished,
                                                double seconds, const std::string &png, int *status) {
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(width, height, finished, &w, nullptr, seconds);
    // On a timeout w may still be 0; no key is sent then, but Finish still runs.
    if (w) {
        EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    }
    *status = player.Finish(30);
    // An empty shot has width 0 and is not saved; a last shot that never satisfied finished still
    // is.
    if (shown.width == width) {
        EXPECT_TRUE(xvfb::SaveShot(shown, png));
    }
    return shown;
}

// Every spot must lie inside shown, because At indexes without a bounds check.
void XvfbPlayerTest::ExpectSpots(const xvfb::shot &shown, const std::vector<windowspot> &spots) {
    for (const windowspot &s : spots) EXPECT_EQ(shown.At(s.x, s.y) & 0xFFFFFF, s.rgb) << s.what;
}
