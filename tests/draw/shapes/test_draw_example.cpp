// The example applet examples/draw.ksa run by the player on a private X server: its 640x480 window
// shows the same sheet of shapes twice, drawn into an off-screen brush (top half) and as shape and
// line layers (bottom half). The halves must agree, and pixels worked out from the shapes' geometry
// must hold in both; only the shadows differ: as layers, a shape's shadow is the layer's, blurred by
// its radius. The window is saved as a PNG next to the test binaries.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kWidth = 640, kHeight = 480, kHalf = 240;

struct probe {
    int x, y;
    uint32_t colour;
    const char *what;
};
// In the top half; the bottom half is the same 240 rows lower.
const probe kProbes[] = {
    {80, 55, 0xFF0000, "rounded box's fill"},
    {20, 20, 0xFFFFFF, "the fill's corner rounds away (radius 8.75) inside the edge's (radius 9.5)"},
    {17, 17, 0x000000, "outside the rounded edge and its shadow"},
    {146, 60, 0x404040, "shadow 6 pixels south-east, past the edge"},
    {335, 55, 0xFFFF00, "plain disc's centre"},
    {300, 20, 0x000000, "disc's box corner"},
    {425, 55, 0x00FFFF, "anti-aliased disc's centre"},
    {540, 55, 0xFF00FF, "the turned ellipse's centre"},
    {575, 20, 0xFF00FF, "near its upper tip, whole in either half"},
    {500, 95, 0xFF00FF, "near its lower tip"},
    {590, 8, 0x000000, "past its upper tip"},
    {85, 185, 0xFF8000, "pie: the quarter from 3 to 6 o'clock"},
    {85, 145, 0x000000, "pie: not the quarter above 3 o'clock"},
    {145, 145, 0x80FF00, "three quarters: the upper left"},
    {185, 185, 0x000000, "three quarters: not the lower right"},
    {270, 170, 0xFFFFFF, "star's centre"},
    {500, 130, 0xFFFFFF, "thin line"},
    {500, 165, 0x00FF00, "line of thickness 3"},
    {500, 199, 0xFF8000, "arrow of thickness 6: its shaft reaches 6 pixels to each side"},
    {500, 211, 0xFF8000, "arrow of thickness 6: the other side"},
    {500, 212, 0x000000, "below the arrow's shaft"},
    {570, 193, 0xFF8000, "the arrow's head, wider than its shaft"},
};

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
    return true;
}

// The grey of a shadow: equal channels, at most the shadow's 0x40 and not black.
bool Shadow(uint32_t c) {
    const uint32_t v = c & 255;
    return v > 0 && v <= 0x40 && c == v * 0x010101u;
}

// A probe in the shadow holds in the layers' half when the pixel is still shadow grey.
bool Holds(const probe &p, uint32_t at, int dy) {
    return at == p.colour || (dy && Shadow(p.colour) && Shadow(at));
}

bool ProbesHold(const xvfb::shot &s, int dy) {
    for (const probe &p : kProbes)
        if (!Holds(p, s.At(p.x, p.y + dy), dy)) return false;
    return true;
}

using DrawExample = XvfbPlayerTest;

TEST_F(DrawExample, BothHalvesShowTheSheet) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("draw.ksa")));
    auto ready = [&](const xvfb::shot &s) {
        return s.width == kWidth && s.height == kHeight && ProbesHold(s, 0) && ProbesHold(s, kHalf);
    };
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, ready, &w);
    if (w) {
        EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    }
    const int status = player.Finish(30);
    ASSERT_EQ(shown.width, kWidth) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "draw_example.png"));
    for (const probe &p : kProbes) {
        EXPECT_EQ(shown.At(p.x, p.y), p.colour) << p.what << " (drawn into the brush)";
        EXPECT_TRUE(Holds(p, shown.At(p.x, p.y + kHalf), kHalf))
            << p.what << " (as layers): " << std::hex << shown.At(p.x, p.y + kHalf);
    }
    // The layers compose what the brush took directly: the same pixels, give or take the rounding
    // of the two blends, but for the soft edges of the layers' shadows.
    size_t differing = 0, soft = 0;
    for (int y = 0; y < kHalf; y++)
        for (int x = 0; x < kWidth; x++) {
            const uint32_t top = shown.At(x, y), bottom = shown.At(x, y + kHalf);
            if (Near(top, bottom, 2)) continue;
            if ((Shadow(top) || top == 0) && (Shadow(bottom) || bottom == 0))
                soft++;
            else
                differing++;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(soft, 0u) << "a layer's shadow is blurred";
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
