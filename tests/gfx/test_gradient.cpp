// The gradient renderer: positions of the linear geometry, stop look-up with pad and reflect,
// the radial radius edge cases and the pixel formats it writes.
#include "gfx/kernels/gradient.h"
#include "gfx/kernels/pixelformat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The defaults go in first and the arguments then replace some of them; called the other way
// round, the initialisation could wipe the chosen values.
ksgradientinfo Gradient(int32_t style, double angle, uint32_t from = 0x000000, uint32_t to = 0xFFFFFF) {
    ksgradientinfo g{};
    InitGradientInfo(&g, 0);
    g.style = style;
    g.angle = angle;
    g.startcolor = from;
    g.endcolor = to;
    return g;
}

// The rectangle covers the whole buffer, with a row length equal to the width. The fill pattern
// makes an unwritten pixel stand out. The record points to g, so g has to live until the call
// returns.
std::vector<uint32_t> Render(const ksgradientinfo &g, int32_t w, int32_t h, uint32_t format = PIXFMT_ARGB32) {
    std::vector<uint32_t> pixels(size_t(w) * h, 0xDEADBEEF);
    gradientfillinfo r{pixels.data(), 4, format, 0, 0, w, h, uint32_t(w), &g};
    RenderGradient(&r);
    return pixels;
}

// Positions are fixed-point numbers in which 65536 stands for 1.0, one per pixel and row by row.
std::vector<int32_t> Positions(const ksgradientinfo &g, int32_t w, int32_t h) {
    std::vector<int32_t> p(size_t(w) * h, 0);
    ComputeGradientPositions(&g, w, h, p.data());
    return p;
}

// Pixels are sampled at their centres: 0.5 / 2 = 0.25 is position 16384, and 1.5 / 2 = 0.75 is
// 49152. The greys are cut, not rounded: 255 * 0.25 = 63.75 gives 0x3F.
TEST(Gradient, LinearAngle90OnWidth2ReadsQuarterAndThreeQuarterGrey) {
    const auto px = Render(Gradient(GRADIENT_LINEAR, 90), 2, 1);
    EXPECT_EQ(px[0], 0x003F3F3Fu);
    EXPECT_EQ(px[1], 0x00BFBFBFu);
    const auto pos = Positions(Gradient(GRADIENT_LINEAR, 90), 2, 1);
    EXPECT_EQ(pos[0], 16384);
    EXPECT_EQ(pos[1], 49152);
}

TEST(Gradient, Linear45SpansTheDiagonal) {
    const auto pos = Positions(Gradient(GRADIENT_LINEAR, 45), 100, 100);
    // The first pixel's centre lies 0.5 / 100 along the diagonal: 0.005 * 65536 = 327.68, cut to
    // 327. The last lies at 0.995, which gives 65208.
    EXPECT_EQ(pos[0], 327);
    EXPECT_EQ(pos[99 * 100 + 99], 65208);
}

struct sameangles {
    double a, b;
};
class GradientAngles : public ::testing::TestWithParam<sameangles> {};

// Angles repeat after a full turn in both directions: -315 + 360 = 45, and 850 - 720 = 130. Whole
// images are compared, so even a rounding difference in one pixel fails.
TEST_P(GradientAngles, GiveTheSamePixels) {
    EXPECT_EQ(Render(Gradient(GRADIENT_LINEAR, GetParam().a), 7, 5),
              Render(Gradient(GRADIENT_LINEAR, GetParam().b), 7, 5));
}
INSTANTIATE_TEST_SUITE_P(Equivalent, GradientAngles,
                         ::testing::Values(sameangles{-90, 270}, sameangles{360, 0}, sameangles{-315, 45},
                                           sameangles{720 + 130, 130}));

TEST(Gradient, Angle0RunsTopToBottomAnd270RightToLeft) {
    const auto down = Render(Gradient(GRADIENT_LINEAR, 0), 1, 4);
    EXPECT_LT(down[0] & 0xFF, down[3] & 0xFF);
    const auto left = Render(Gradient(GRADIENT_LINEAR, 270), 4, 1);
    EXPECT_GT(left[0] & 0xFF, left[3] & 0xFF);
}

// Eight pixels have their centres at 1/16, 3/16 and so on. The first two lie below the stop at
// 0.25 and the last two (13/16 and 15/16) above the one at 0.75, so they take the end stops'
// colours unmixed.
TEST(Gradient, PadsBelowTheFirstAndAboveTheLastStop) {
    ksgradientinfo g = Gradient(GRADIENT_LINEAR, 90);
    g.numstops = 2;
    g.stops[0] = {0xFF0000, 0.25};
    g.stops[1] = {0x0000FF, 0.75};
    const auto px = Render(g, 8, 1);
    EXPECT_EQ(px[0], 0x00FF0000u);
    EXPECT_EQ(px[1], 0x00FF0000u);
    EXPECT_EQ(px[6], 0x000000FFu);
    EXPECT_EQ(px[7], 0x000000FFu);
}

// With one stop there is nothing to mix, so its position of 0.5 has no influence.
TEST(Gradient, ASingleStopColoursEverything) {
    ksgradientinfo g = Gradient(GRADIENT_RADIAL, 0);
    g.numstops = 1;
    g.stops[0] = {0x123456, 0.5};
    for (uint32_t p : Render(g, 5, 3)) EXPECT_EQ(p, 0x00123456u);
}

TEST(Gradient, RadialWithARadiusOfZeroOrBelowTakesTheFirstColour) {
    ksgradientinfo g = Gradient(GRADIENT_RADIAL, 0, 0x112233, 0xAABBCC);
    g.border = 2; // f = -1: a negative radius
    for (uint32_t p : Render(g, 6, 4)) EXPECT_EQ(p, 0x00112233u);
    g.border = 1; // counts as 0.99: a tiny radius, everything beyond it has the last colour
    const auto px = Render(g, 64, 64);
    // The corner lies far outside the tiny circle and is padded with the last colour.
    EXPECT_EQ(px[0], 0x00AABBCCu);
}

TEST(Gradient, RadialRunsFromTheCentreOutward) {
    const auto px = Render(Gradient(GRADIENT_RADIAL, 0, 0xFF0000, 0x0000FF), 9, 9);
    EXPECT_EQ(px[4 * 9 + 4], 0x00FF0000u); // the centre pixel sits on the centre: position 0
    // On a 2x2 rectangle every pixel lies half the radius away: the colour half way.
    const auto pos = Positions(Gradient(GRADIENT_RADIAL, 0), 2, 2);
    // Each centre is half a pixel from the middle both ways, a distance of 0.707. The radius
    // reaches the corner at 1.414, so the ratio is 0.5, or 32768.
    for (int32_t p : pos) EXPECT_EQ(p, 32768);
}

// An odd size of 101 puts the centre of pixel 50 exactly on the middle, so row 50 runs straight
// through it.
TEST(Gradient, ConicalWithBalanceHalfHasTheStartColourHalfWayRound) {
    ksgradientinfo g = Gradient(GRADIENT_CONICAL, 0, 0xFFFFFF, 0x000000);
    g.balance = 0.5;
    const auto px = Render(g, 101, 101);
    // Directly left of the centre the angle is half a turn: position 0.5, the start colour.
    EXPECT_EQ(px[50 * 101 + 0] & 0xFF, 0xFFu);
    // Directly right of the centre: position 0 or 1, the end colour.
    EXPECT_LT(px[50 * 101 + 100] & 0xFF, 0x10u);
}

// Equal start and end colours take the position out of the result, leaving the byte order. The
// alpha byte stays 0 wherever the format puts it.
TEST(Gradient, WritesTheChannelOrderOfEachFormat) {
    const ksgradientinfo g = Gradient(GRADIENT_LINEAR, 0, 0x102030, 0x102030);
    EXPECT_EQ(Render(g, 1, 1, PIXFMT_ARGB32)[0], 0x00102030u);
    EXPECT_EQ(Render(g, 1, 1, PIXFMT_BGRA32)[0], 0x30201000u);
    EXPECT_EQ(Render(g, 1, 1, PIXFMT_RGBA32)[0], 0x10203000u);
    EXPECT_EQ(Render(g, 1, 1, PIXFMT_ABGR32)[0], 0x00302010u);
}

TEST(Gradient, LeavesThreeBytePixelsAndEmptyRectanglesAlone) {
    const ksgradientinfo g = Gradient(GRADIENT_LINEAR, 90);
    std::vector<uint8_t> buffer(12, 0xAB);
    // Three bytes per pixel is not a size the renderer writes, so it has to return before touching
    // the buffer.
    gradientfillinfo r{buffer.data(), 3, PIXFMT_ARGB32, 0, 0, 4, 1, 4, &g};
    RenderGradient(&r);
    for (uint8_t b : buffer) EXPECT_EQ(b, 0xAB);
    std::vector<uint32_t> pixels(4, 7);
    gradientfillinfo empty{pixels.data(), 4, PIXFMT_ARGB32, 0, 0, 4, 0, 4, &g};
    RenderGradient(&empty);
    for (uint32_t p : pixels) EXPECT_EQ(p, 7u);
}

TEST(Gradient, FillsOnlyTheRectangleInsideTheBuffer) {
    const ksgradientinfo g = Gradient(GRADIENT_LINEAR, 0, 0x404040, 0x404040);
    std::vector<uint32_t> pixels(16, 1);
    gradientfillinfo r{pixels.data(), 4, PIXFMT_ARGB32, 1, 2, 2, 1, 4, &g};
    RenderGradient(&r);
    // Rows are 4 words long, so x 1 and y 2 start at 2 * 4 + 1 = 9, and a width of 2 ends at 10.
    // The ones around them must survive.
    for (int i = 0; i < 16; i++) EXPECT_EQ(pixels[i], i == 9 || i == 10 ? 0x00404040u : 1u) << i;
}

} // namespace
