// Distortions: the coefficients and boxes of the four methods (identity perspective, default arc,
// polar radii and angles, barrel argument counts), their refusals, the members a result gets, the
// nearest and smooth sampling at worked pixels, the horizon, the cap, pens and the solver.
#include "effectfixture.h"

#include "gfx/effects/distort.h"
#include "support/rgbfixture.h"

#include <cmath>

using namespace fxtest;

namespace {

constexpr double kPi = 3.141592653589793;

// The coefficients and box of a method on a w x h source (the coefficients freed again).
struct computed {
    int32_t error;
    double c[10];
    int32_t width, height, ox, oy;
};
computed Compute(int32_t method, std::vector<double> args, int32_t w, int32_t h) {
    distortrasterinfo source{w, h, 0, 0, nullptr, 0};
    distortinfo d{};
    d.method = method, d.argumentcount = int32_t(args.size()), d.arguments = args.data(), d.source = &source;
    ComputeDistortCoefficients(&d);
    computed out{d.error, {}, d.destwidth, d.destheight, d.destoffsetx, d.destoffsety};
    if (d.coefficients) std::copy(d.coefficients, d.coefficients + 10, out.c);
    FreeEffectMemory(d.coefficients);
    return out;
}

std::vector<double> Corners(double w, double h, std::vector<double> points) {
    const double source[8] = {0, 0, w, 0, w, h, 0, h};
    std::vector<double> args;
    for (int32_t i = 0; i < 4; i++)
        args.insert(args.end(),
                    {source[2 * i], source[2 * i + 1], points[size_t(2 * i)], points[size_t(2 * i + 1)]});
    return args;
}

// A w x h picture with words naming their position (x in bits 0-7, y in 8-15, red 0x80).
bitmapinfo *Coordinates(int32_t w, int32_t h) {
    bitmapinfo *b = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) Pixels(b)[y * RowLength(b) + x] = uint32_t(0x800000 | (y << 8) | x);
    return b;
}

uint32_t At(bitmapinfo *b, int32_t x, int32_t y) { return Pixels(b)[y * RowLength(b) + x]; }
uint8_t PlaneAt(bitmapinfo *p, int32_t x, int32_t y) {
    const auto *r = static_cast<rasterinfo *>(p->raster);
    return r->pixels[uint32_t(y) * r->bytesperrow + uint32_t(x)];
}
bool MaskAt(bitmapinfo *m, int32_t x, int32_t y) { return (PlaneAt(m, x / 8, y) >> (7 - x % 8)) & 1; }

TEST(Distort, RefusedArguments) {
    const struct {
        const char *name;
        int32_t method;
        std::vector<double> args;
    } cases[] = {
        {"arc angle 0", DISTORT_ARC, {0}},
        {"arc angle below 1e-6", DISTORT_ARC, {1e-7}},
        {"arc top radius 0", DISTORT_ARC, {90, 0, 0}},
        {"arc with 5", DISTORT_ARC, {90, 0, 10, 5, 1}},
        {"polar with 3", DISTORT_POLAR, {10, 0, 5}},
        {"polar with 7", DISTORT_POLAR, {10, 0, 5, 5, 0, 90, 1}},
        {"polar inner above outer", DISTORT_POLAR, {5, 8}},
        {"barrel with 3", DISTORT_BARREL, {0, 0, 1}},
        {"barrel with 5", DISTORT_BARREL, {0, 0, 0, 1, 2}},
        {"barrel with 7", DISTORT_BARREL, {0, 0, 0, 1, 2, 3, 4}},
        {"barrel with 9", DISTORT_BARREL, {0, 0, 0, 1, 0, 0, 0, 1, 4}},
        {"perspective with 8", DISTORT_PERSPECTIVE, {0, 0, 1, 1, 2, 2, 3, 3}},
        {"singular perspective", DISTORT_PERSPECTIVE, Corners(10, 10, {5, 5, 5, 5, 5, 5, 5, 5})},
        {"not a number", DISTORT_BARREL, {0, 0, NAN, 1}},
        {"unknown method", 5, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(Compute(c.method, c.args, 10, 10).error, ERR_WRONGUSAGE) << c.name;
}

TEST(Distort, CoefficientsAndBoxes) {
    // Perspective onto its own corners: the identity, box (w + 2) x (h + 2) at (-1, -1).
    const computed p = Compute(DISTORT_PERSPECTIVE, Corners(20, 10, {0, 0, 20, 0, 20, 10, 0, 10}), 20, 10);
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(std::make_tuple(p.width, p.height, p.ox, p.oy), std::make_tuple(22, 12, -1, -1));
    EXPECT_NEAR(p.c[0], 1, 1e-9);
    EXPECT_NEAR(p.c[4], 1, 1e-9);
    EXPECT_NEAR(p.c[2], 0, 1e-9);
    EXPECT_EQ(p.c[8], 1);
    // Arc without arguments: 90 degrees centred on the top (c0 = -pi/2), so the box is symmetric
    // about x = 0 and lies above it; c1 becomes w 2 pi / (pi / 2).
    const computed a = Compute(DISTORT_ARC, {}, 20, 10);
    EXPECT_EQ(a.error, 0);
    EXPECT_NEAR(a.c[0], -kPi / 2, 1e-12);
    EXPECT_NEAR(a.c[1], 80, 1e-9);
    EXPECT_LE(std::abs(2 * a.ox + a.width), 1);
    EXPECT_LE(a.oy + a.height, 1);
    // Polar on 10 x 6 about (2, 1): outer -1 is the farthest corner (8, 5) away, 0 the nearest edge.
    EXPECT_NEAR(Compute(DISTORT_POLAR, {-1, 0, 2, 1}, 10, 6).c[0], std::sqrt(89.0), 1e-12);
    EXPECT_NEAR(Compute(DISTORT_POLAR, {0, 0, 2, 1}, 10, 6).c[0], 1, 1e-12);
    // Equal angles: a full circle, c6 = w / 2 pi.
    const computed full = Compute(DISTORT_POLAR, {4, 0, 5, 3, 30, 30}, 10, 6);
    EXPECT_NEAR(full.c[6], 10 / (2 * kPi), 1e-12);
    // Barrel: the source's size at (0, 0), the centre ((w - 1) / 2, (h - 1) / 2) unless given.
    const computed b = Compute(DISTORT_BARREL, {0.2, 0, 0, 0.8}, 20, 10);
    EXPECT_EQ(std::make_tuple(b.width, b.height, b.ox, b.oy), std::make_tuple(20, 10, 0, 0));
    EXPECT_DOUBLE_EQ(b.c[0], 0.2 * 0.2 * 0.2 * 0.2); // A (2 / min(w, h))^3
    EXPECT_EQ(std::make_pair(b.c[8], b.c[9]), std::make_pair(9.5, 4.5));
    EXPECT_EQ(Compute(DISTORT_BARREL, {0, 0, 0, 1, 3, 4}, 20, 10).c[9], 4);
}

TEST(Distort, ANearHorizonBeyondTheCapIsRefused) {
    // The middle row of a 16 x 16 picture widened to nearly twice the top: the horizon lies just
    // beyond the bottom edge, whose corners land about 160000 pixels out. The call fails before
    // any bitmap is made.
    bitmapinfo *b = Coordinates(16, 16);
    const auto args = Corners(16, 8, {0, 0, 16, 0, 23.999, 1, -7.999, 1});
    bitmapset out{};
    int32_t w = 0, h = 0;
    EXPECT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 16, 16, DISTORT_PERSPECTIVE, 16, args.data(), 1,
                               -1, &out, &w, &h),
              ERR_WRONGUSAGE);
    EXPECT_EQ(out.rgb, nullptr);
    DeleteRGBBitmap(b);
}

TEST(Distort, IdentityPerspectiveKeepsTheSourcePixels) {
    bitmapinfo *b = Coordinates(6, 4);
    const auto args = Corners(6, 4, {0, 0, 6, 0, 6, 4, 0, 4});
    bitmapset out{};
    int32_t w = 0, h = 0;
    ASSERT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 6, 4, DISTORT_PERSPECTIVE, 16, args.data(), 0,
                               -1, &out, &w, &h),
              0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(8, 6));
    ASSERT_NE(out.mask, nullptr);
    EXPECT_EQ(out.alpha, nullptr);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 6; x++) {
            EXPECT_EQ(At(out.rgb, x + 1, y + 1) & 0xFFFFFF, At(b, x, y) & 0xFFFFFF) << x << "," << y;
            EXPECT_TRUE(MaskAt(out.mask, x + 1, y + 1));
        }
    // The outer ring lies outside the source: transparent.
    EXPECT_FALSE(MaskAt(out.mask, 0, 0));
    EXPECT_EQ(At(out.rgb, 7, 5), 0u);
    DeleteBitmapSet(&out);
    DeleteRGBBitmap(b);
}

TEST(Distort, BarrelIdentityAndItsCentre) {
    for (int32_t smooth : {0, 1}) {
        bitmapinfo *b = Coordinates(8, 6);
        const double identity[4] = {0, 0, 0, 1};
        bitmapset out{};
        int32_t w = 0, h = 0;
        ASSERT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 8, 6, DISTORT_BARREL, 4, identity, smooth,
                                   -1, &out, &w, &h),
                  0);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(8, 6));
        // Smooth gives an alpha plane and no mask, not smooth a mask and no alpha plane.
        EXPECT_EQ(out.alpha != nullptr, smooth == 1);
        EXPECT_EQ(out.mask != nullptr, smooth == 0);
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 8; x++) {
                ASSERT_EQ(At(out.rgb, x, y) & 0xFFFFFF, At(b, x, y) & 0xFFFFFF)
                    << smooth << " " << x << "," << y;
                if (smooth) {
                    ASSERT_EQ(PlaneAt(out.alpha, x, y), 255);
                }
            }
        DeleteBitmapSet(&out);
        // A strong barrel moves pixels but the one whose centre is the distortion's centre, (3.5, 2.5)
        // on 8 x 6, samples itself.
        const double strong[4] = {0.3, 0, 0, 0.7};
        ASSERT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 8, 6, DISTORT_BARREL, 4, strong, 0, -1, &out,
                                   &w, &h),
                  0);
        int32_t moved = 0;
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 8; x++)
                moved += (At(out.rgb, x, y) & 0xFFFFFF) != (At(b, x, y) & 0xFFFFFF);
        EXPECT_GT(moved, 8);
        DeleteBitmapSet(&out);
        DeleteRGBBitmap(b);
    }
    bitmapinfo *even = Coordinates(8, 8);
    const double strong[4] = {0.5, 0.1, 0, 0.4};
    bitmapset out{};
    int32_t w = 0, h = 0;
    ASSERT_EQ(DistortBitmapSet(even, nullptr, nullptr, nullptr, 8, 8, DISTORT_BARREL, 4, strong, 0, -1, &out,
                               &w, &h),
              0);
    EXPECT_EQ(At(out.rgb, 3, 3) & 0xFFFF, 0x0303u);
    DeleteBitmapSet(&out);
    DeleteRGBBitmap(even);
}

TEST(Distort, BeyondALiftedHorizonIsTransparent) {
    // Row 8 of a 16 x 16 picture spread three times as wide as row 0, one pixel below it: the
    // horizon falls at source row 12, and the rows below it fold back above the top edge.
    bitmapinfo *b = Coordinates(16, 16);
    for (int32_t i = 0; i < 16 * RowLength(b); i++) Pixels(b)[i] |= 0xFF000000u;
    const auto args = Corners(16, 8, {0, 0, 16, 0, 32, 1, -16, 1});
    bitmapset out{};
    int32_t w = 0, h = 0;
    ASSERT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 16, 16, DISTORT_PERSPECTIVE, 16, args.data(), 0,
                               -1, &out, &w, &h),
              0);
    // Every hidden pixel is 0; visible ones came from the source (red 0x80 set).
    int32_t hidden = 0, shown = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            if (MaskAt(out.mask, x, y)) {
                shown++;
                EXPECT_EQ(At(out.rgb, x, y) & 0xFF0000, 0x800000u);
            } else {
                hidden++;
                EXPECT_EQ(At(out.rgb, x, y), 0u);
            }
        }
    EXPECT_GT(hidden, 0);
    EXPECT_GT(shown, 0);
    // The pixels whose point lies on the far side of the horizon (r of the other sign than the
    // picture's) are among the hidden ones, and there are some.
    const computed c = Compute(DISTORT_PERSPECTIVE, args, 16, 16);
    int32_t beyond = 0;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const double px = x + c.ox + 0.5, py = y + c.oy + 0.5;
            if (c.c[8] * (c.c[6] * px + c.c[7] * py + 1) >= 0) continue;
            beyond++;
            EXPECT_FALSE(MaskAt(out.mask, x, y)) << x << "," << y;
        }
    EXPECT_GT(beyond, 0);
    DeleteBitmapSet(&out);
    DeleteRGBBitmap(b);
}

TEST(Distort, SmoothEdgesDarkenNextToMaskedPixels) {
    // 4 x 4 white, the right half masked out, scaled to 8 x 8: magnified pixels take the bilinear
    // sample, and those between a shown and a hidden column mix in black.
    bitmapinfo *b = CreateRGBBitmap(4, 4, 0, nullptr);
    for (int32_t i = 0; i < 4 * RowLength(b); i++) Pixels(b)[i] = 0xFFFFFF;
    bitmapinfo *mask = CreateMaskBitmap(b, 4, 4, 1, nullptr, 0);
    auto *bits = static_cast<rasterinfo *>(mask->raster);
    for (uint32_t y = 0; y < 4; y++) bits->pixels[y * bits->bytesperrow] = 0xC0;
    const auto args = Corners(4, 4, {0, 0, 8, 0, 8, 8, 0, 8});
    bitmapset out{};
    int32_t w = 0, h = 0;
    ASSERT_EQ(DistortBitmapSet(b, mask, nullptr, nullptr, 4, 4, DISTORT_PERSPECTIVE, 16, args.data(), 1, -1,
                               &out, &w, &h),
              0);
    ASSERT_NE(out.mask, nullptr);
    // Destination column 5 is source u = 1.75 (box offset -1): 0.75 of the hidden column 2.
    const uint32_t edge = At(out.rgb, 5, 3) & 0xFF;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    EXPECT_EQ(At(out.rgb, 2, 3) & 0xFF, 255u); // inside the shown half
    DeleteBitmapSet(&out);
    DeleteMaskBitmap(mask);
    DeleteRGBBitmap(b);
}

TEST(Distort, PenPicturesResampleThroughTheirPlane) {
    bitmapinfo *pens = CreateChunkyBitmap(6, 4, 1);
    auto *r = static_cast<rasterinfo *>(pens->raster);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 6; x++) r->pixels[y * r->bytesperrow + x] = uint8_t(10 * y + x);
    const double identity[4] = {0, 0, 0, 1};
    for (int32_t smooth : {0, 1}) {
        bitmapset out{};
        int32_t w = 0, h = 0;
        ASSERT_EQ(DistortBitmapSet(nullptr, nullptr, nullptr, pens, 6, 4, DISTORT_BARREL, 4, identity, smooth,
                                   -1, &out, &w, &h),
                  0);
        ASSERT_NE(out.chunky, nullptr);
        EXPECT_EQ(out.rgb, nullptr);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 6; x++) EXPECT_EQ(PlaneAt(out.chunky, x, y), 10 * y + x) << smooth;
        DeleteBitmapSet(&out);
    }
    // Polar of the pens with a fill: pixels outside the source keep the fill pen.
    bitmapset out{};
    int32_t w = 0, h = 0;
    const double polar[2] = {3, 0};
    ASSERT_EQ(
        DistortBitmapSet(nullptr, nullptr, nullptr, pens, 6, 4, DISTORT_POLAR, 2, polar, 0, 77, &out, &w, &h),
        0);
    EXPECT_EQ(PlaneAt(out.chunky, 0, 0), 77);
    DeleteBitmapSet(&out);
    DeleteChunkyBitmap(pens);
}

TEST(Distort, GaussJordanKeepsSmallValuesWhenSwapping) {
    // Rows of very different magnitudes: a swap by sums and differences would lose the 1 beside 1e20.
    double r0[2] = {1, 1e20}, r1[2] = {1e20, 1}, v[2] = {1e20 + 1, 1e20 + 1};
    double *m[2] = {r0, r1}, *vectors[1] = {v};
    ASSERT_EQ(SolveGaussJordan(m, vectors, 2, 1), 1);
    EXPECT_DOUBLE_EQ(v[0], 1);
    EXPECT_DOUBLE_EQ(v[1], 1);
    // Singular.
    double s0[2] = {1, 2}, s1[2] = {2, 4}, sv[2] = {1, 2};
    double *sm[2] = {s0, s1}, *svs[1] = {sv};
    EXPECT_EQ(SolveGaussJordan(sm, svs, 2, 1), 0);
    // No work memory.
    faultguard guard;
    SetEffectFaults(0, -1);
    double t0[2] = {1, 0}, t1[2] = {0, 1}, tv[2] = {1, 2};
    double *tm[2] = {t0, t1}, *tvs[1] = {tv};
    EXPECT_EQ(SolveGaussJordan(tm, tvs, 2, 1), 0);
}

} // namespace

namespace {

// The smooth resampling of a magnified 8 x 8 picture whose red channel rises by 7 a column and
// green by 7 a row. Every sampling ellipse of a magnification has an area measure under 4, so the
// sample is bilinear: the ramp's exact value at the mapped position, truncated (the elliptical
// average rounds instead). The magnifications put every position off integer values by at least
// an eighth of a step, so a truncation never sits on a rounding edge. A reduction (ellipses over 4)
// averages, and some of its pixels round up where a bilinear sample would not.
int32_t RampPixelsOffBilinear(double scale, int32_t *checked) {
    bitmapinfo *b = CreateRGBBitmap(8, 8, 0, nullptr);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++)
            Pixels(b)[y * RowLength(b) + x] = uint32_t((10 + 7 * x) << 16 | (10 + 7 * y) << 8);
    const double e = 8 * scale;
    const auto args = Corners(8, 8, {0, 0, e, 0, e, e, 0, e});
    bitmapset out{};
    int32_t w = 0, h = 0, off = 0;
    *checked = 0;
    EXPECT_EQ(DistortBitmapSet(b, nullptr, nullptr, nullptr, 8, 8, DISTORT_PERSPECTIVE, 16, args.data(), 1,
                               -1, &out, &w, &h),
              0);
    // The box starts half a pixel before the picture: pixel i is the point i - 0.5, which maps to
    // (i - 0.5) / scale, and the sample between source pixels lies half a pixel before that.
    for (int32_t j = 0; out.rgb && j < h; j++)
        for (int32_t i = 0; i < w; i++) {
            const double su = (i - 0.5) / scale - 0.5, sv = (j - 0.5) / scale - 0.5;
            if (su < 0 || sv < 0 || su >= 7 || sv >= 7) continue; // both neighbours inside
            const uint32_t p = At(out.rgb, i, j);
            const auto r = int32_t(10 + 7 * su), g = int32_t(10 + 7 * sv);
            ++*checked;
            if (int32_t((p >> 16) & 0xFF) != r || int32_t((p >> 8) & 0xFF) != g) off++;
        }
    DeleteBitmapSet(&out);
    DeleteRGBBitmap(b);
    return off;
}

TEST(Distort, ASamplingEllipseUnderFourTakesTheBilinearSample) {
    for (double scale : {2.0, 4.0}) {
        int32_t checked = 0;
        EXPECT_EQ(RampPixelsOffBilinear(scale, &checked), 0) << scale;
        EXPECT_GT(checked, 100) << scale;
    }
    int32_t checked = 0;
    EXPECT_GT(RampPixelsOffBilinear(0.75, &checked), 0);
    EXPECT_GT(checked, 10);
}

} // namespace
