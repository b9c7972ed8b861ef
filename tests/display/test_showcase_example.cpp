// The showcase applet (examples/showcase.ksa), the one `make run` plays: on a private X server each
// scene is looked at in the window and a key ends it; on SDL's dummy drivers it plays its scenes and
// ends by itself with status 0, as `make run` does on a machine without a screen.
#include "support/child_run.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The showcase's 1280x720 window needs a screen larger than the fixture's usual one.
class ShowcaseExample : public XvfbPlayerTest {
protected:
    void SetUp() override {
        xserver.screen = "1600x900x24";
        XvfbPlayerTest::SetUp();
    }
};

int Red(uint32_t rgb) { return int(rgb >> 16 & 0xFF); }
int Green(uint32_t rgb) { return int(rgb >> 8 & 0xFF); }
int Blue(uint32_t rgb) { return int(rgb & 0xFF); }

// Near-white pixels in a rectangle: the titles are white on a dark sky.
int WhiteIn(const xvfb::shot &s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t p = s.At(x, y);
            n += Red(p) > 220 && Green(p) > 220 && Blue(p) > 220;
        }
    return n;
}

// Scene 1: the gold star (centre 870, 295), the gradient discs and the title over the sky.
bool EveningShown(const xvfb::shot &s) {
    const uint32_t star = s.At(870, 295);
    return Red(star) > 240 && Green(star) > 200 && Blue(star) < 40 && WhiteIn(s, 440, 40, 840, 120) > 500;
}

// Scene 2: the five tiles (centres at 200 + 220 i, 310 + 60 (i mod 2); they turn about them) are
// redder and less green than the night-blue picture, and the title stands above them.
bool LayersShown(const xvfb::shot &s) {
    int tiles = 0;
    for (int i = 0; i < 5; i++) {
        const uint32_t p = s.At(200 + 220 * i, 310 + 60 * (i % 2));
        tiles += Red(p) > 40 && Green(p) < 66;
    }
    return tiles == 5 && WhiteIn(s, 240, 60, 1040, 130) > 500;
}

TEST_F(ShowcaseExample, BothScenesShowAndAKeyEndsIt) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("showcase.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("scene 1:", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    const xvfb::shot evening = xserver.AwaitWindow(1280, 720, EveningShown, &w);
    EXPECT_TRUE(xvfb::SaveShot(evening, "showcase_scene1.png"));
    ASSERT_TRUE(!evening.empty() && EveningShown(evening)) << "scene 1 was not shown";
    // The sky keeps its colours around the drawing: dark blue at the top left corner.
    EXPECT_LT(Red(evening.At(5, 5)), 40);
    EXPECT_GT(Blue(evening.At(5, 5)), 40);

    ASSERT_TRUE(player.ReadUntil("scene 2:", xvfb::kPatience)) << player.text;
    const xvfb::shot layers = xserver.AwaitWindow(1280, 720, LayersShown);
    EXPECT_TRUE(xvfb::SaveShot(layers, "showcase_scene2.png"));
    ASSERT_TRUE(!layers.empty() && LayersShown(layers)) << "scene 2 was not shown";

    EXPECT_EQ(xserver.PressKey(w, "space", 640, 600), 0);
    ASSERT_TRUE(player.ReadUntil("the end:", xvfb::kPatience)) << player.text;
    EXPECT_EQ(player.Finish(30), 0) << player.text;
}

// This process's environment without a screen, with SDL's dummy drivers.
std::vector<std::string> HeadlessEnvironment() {
    std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    for (char **e = environ; *e; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" &&
            name != "SDL_AUDIODRIVER")
            env.push_back(entry);
    }
    return env;
}

TEST(ShowcaseHeadless, PlaysItsScenesAndEndsByItself) {
    ChildProcess player;
    ASSERT_TRUE(
        player.Start({KS_PLAYER_PATH, testfiles::Example("showcase.ksa"), "-quiet"}, HeadlessEnvironment()));
    ASSERT_TRUE(player.ReadUntil("the end:", xvfb::kPatience)) << player.text;
    EXPECT_EQ(player.Finish(30), 0) << player.text;
    for (const char *line : {"scene 1: ", "transition: ", "scene 2: "})
        EXPECT_NE(player.text.find(line), std::string::npos) << line << " in " << player.text;
}

} // namespace
