// The masked and scaling transitions run by the player on a private X server: every effect of the
// dissolve, pixel-zoom, strange-push, wipe, zoom, flip-coin and crush families is looked up by its
// constant's name and runs to its end (objects through DisplayBrushFX, background pictures through
// DisplayTransitionFX), and for each object family an async ShowLayerFX waits at its middle frame
// while the window is saved.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using MaskedTransitionsExample = XvfbPlayerTest;

constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kGreen = 0x20A040, kRed = 0xD02020, kBlue = 0x102060;

// The share of the layer's rectangle (100, 80, 120 x 80) that shows the red brush.
double RedShare(const xvfb::shot &s) {
    int red = 0;
    for (int y = 80; y < 160; y++)
        for (int x = 100; x < 220; x++) red += s.At(x, y) == kRed;
    return red / double(120 * 80);
}

// The window has settled (the same picture twice in a row: the player waits for a key) and shows
// what `shows` asks for; a picture still on its way to the window does not count.
std::function<bool(const xvfb::shot &)> Settled(std::function<bool(const xvfb::shot &)> shows) {
    auto previous = std::make_shared<std::vector<uint32_t>>();
    return [previous, shows](const xvfb::shot &s) {
        const bool same = s.rgb == *previous;
        *previous = s.rgb;
        return same && shows(s);
    };
}

TEST_F(MaskedTransitionsExample, RunsEveryEffectAndStopsAtTheMiddles) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("transitions_fx3b.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("objects", xvfb::kPatience)) << player.text;
    xvfb::windowid w = 0;
    const xvfb::shot objects = xserver.AwaitWindow(
        kWidth, kHeight, [](const xvfb::shot &s) { return s.At(160, 120) == kRed; }, &w);
    ASSERT_EQ(objects.rgb.size(), size_t(kWidth) * kHeight) << "no 320x240 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(objects, "transitions_fx3b_objects.png"));
    ExpectSpots(objects, {{"the last brush, whole", 100, 80, kRed},
                          {"its bottom right", 219, 159, kRed},
                          {"beside it", 221, 120, kBlue},
                          {"above it", 160, 78, kBlue}});
    EXPECT_EQ(xserver.PressKey(w, "o"), 0);
    ASSERT_TRUE(player.ReadUntil("pictures", xvfb::kPatience)) << player.text;
    const xvfb::shot pictures = xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) {
        return s.At(160, 120) == kGreen && s.At(0, 0) == kGreen;
    });
    EXPECT_TRUE(xvfb::SaveShot(pictures, "transitions_fx3b_pictures.png"));
    ExpectSpots(pictures, {{"the last picture's top left", 0, 0, kGreen},
                           {"its bottom right", 319, 239, kGreen},
                           {"where the brush was", 160, 120, kGreen}});
    EXPECT_EQ(xserver.PressKey(w, "p"), 0);
    struct middle {
        const char *effect;
        double low, high; // the share of the layer shown
        std::vector<windowspot> spots;
    };
    // Dissolve at threshold 128 of 255 noise values; a flat brush in blocks is the flat brush; the
    // strange push's combs 60 wide meet at x 160; the clock at frame 20 of 40; the sun's ellipse
    // 90 x 60; the star 240 wide has left the layer's corners only.
    const middle middles[] = {
        {"#DISSOLVE", 0.46, 0.55, {}},
        {"#PIXELZOOM1", 1.0, 1.0, {}},
        {"#HSTRANGEPUSH",
         0.5,
         0.5,
         {{"odd row, left comb", 159, 81, kRed},
          {"odd row past it", 160, 81, kGreen},
          {"even row, right comb", 160, 80, kRed},
          {"even row before it", 159, 80, kGreen}}},
        {"#CLOCKWIPE", 0.45, 0.55, {{"three o'clock", 215, 120, kRed}, {"nine o'clock", 105, 120, kGreen}}},
        {"#SUN", 0.4, 0.48, {{"the centre", 160, 120, kRed}, {"a corner", 101, 81, kGreen}}},
        {"#STAR", 0.6, 0.95, {{"the centre", 160, 120, kRed}, {"the top left corner", 100, 80, kGreen}}},
    };
    for (const middle &m : middles) {
        SCOPED_TRACE(m.effect);
        ASSERT_TRUE(player.ReadUntil(m.effect, xvfb::kPatience)) << player.text;
        const xvfb::shot shown = xserver.AwaitWindow(
            kWidth, kHeight, Settled([&](const xvfb::shot &s) { return s.At(5, 5) == kGreen; }));
        ASSERT_EQ(shown.rgb.size(), size_t(kWidth) * kHeight) << "the middle frame did not appear";
        EXPECT_GE(RedShare(shown), m.low);
        EXPECT_LE(RedShare(shown), m.high);
        ExpectSpots(shown, m.spots);
        EXPECT_TRUE(xvfb::SaveShot(shown, std::string("transitions_fx3b_middle_") + (m.effect + 1) + ".png"));
        EXPECT_EQ(xserver.PressKey(w, "m"), 0);
    }
    ASSERT_TRUE(player.ReadUntil("done", xvfb::kPatience)) << player.text;
    const xvfb::shot end =
        xserver.AwaitWindow(kWidth, kHeight, [](const xvfb::shot &s) { return RedShare(s) == 1.0; });
    EXPECT_TRUE(xvfb::SaveShot(end, "transitions_fx3b_end.png"));
    ExpectSpots(end, {{"the layer's top left", 100, 80, kRed},
                      {"the layer's bottom right", 219, 159, kRed},
                      {"beside the layer", 221, 161, kGreen},
                      {"above the layer", 150, 78, kGreen}});
    EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    EXPECT_NE(player.Finish(30), -1) << "the key did not end the example";
}

} // namespace
