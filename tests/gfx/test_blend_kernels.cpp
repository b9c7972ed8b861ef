// Composite and coverage kernels, and the vector row blend against the scalar one.
#include "gfx/kernels/blendrow.h"
#include "gfx/kernels/composite.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rowsimd.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

// One pixel composited in a 1x1 rectangle.
template <typename T>
T CompositeOne(int mode, uint32_t format, T d, const T *s, uint8_t a, uint8_t da, uint32_t colour) {
    // The kernel gets pointers to d, a and da, which are copies owned by this call, so the blended
    // pixel comes back only through the return value and a change to da is lost. The pixel size of
    // T picks the kernel table, and mode indexes it without a range check.
    compositeinfo c{};
    c.source = reinterpret_cast<const uint8_t *>(s);
    c.destination = reinterpret_cast<uint8_t *>(&d);
    c.width = c.height = 1;
    c.sourcerowlength = c.destrowlength = 1;
    c.alpha = &a;
    c.destalpha = &da;
    c.alphabytesperrow = c.destalphabytesperrow = 4;
    c.pixelformat = format;
    c.colour = colour;
    (sizeof(T) == 4 ? kCompositeKernels32 : kCompositeKernels16)[mode](&c);
    return d;
}

// The source is passed by pointer here so that a test can pass null and have the colour field
// drawn instead.
uint32_t Composite32(int mode, uint32_t format, uint32_t d, const uint32_t *s, uint8_t a, uint8_t da = 0,
                     uint32_t colour = 0) {
    return CompositeOne<uint32_t>(mode, format, d, s, a, da, colour);
}

// The source is a value in this variant, so 16-bit tests always blend a pixel and never the
// colour.
uint16_t Composite16(int mode, uint32_t format, uint16_t d, uint16_t s, uint8_t a, uint8_t da = 0) {
    return CompositeOne<uint16_t>(mode, format, d, &s, a, da, 0);
}

TEST(GfxComposite, Mode0Alpha128GivesHalfBothWays) {
    for (uint32_t format : {10u, 11u, 12u, 13u}) {
        uint32_t white = ConvertColorToPixel(0xFFFFFF, format, 0), black = 0;
        // Both directions meet at 0x7F because the shift rounds down: 0 + floor(255 * 128 / 256) =
        // 127, and 255 + floor(-255 * 128 / 256) = 255 - 128 = 127.
        uint32_t half = ConvertColorToPixel(0x7F7F7F, format, 0);
        EXPECT_EQ(Composite32(0, format, black, &white, 128), half) << format;
        EXPECT_EQ(Composite32(0, format, white, &black, 128), half) << format;
    }
    uint16_t white16 = 0xFFFF;
    // RGB565 white over black: 248 * 128 / 256 = 124 -> 15 of 31; 252 -> 126 -> 31 of 63.
    EXPECT_EQ(Composite16(0, PIXFMT_RGB16, 0, white16, 128), (15 << 11) | (31 << 5) | 15);
}

TEST(GfxComposite, FourthByteAndEdgeAlphas) {
    // Each colour channel of s is 0x33 below that of d, so alpha 254 already lands on the source
    // colour. Only the fourth byte then tells the three outcomes apart: 0x80 copied, 0x40 kept, 0
    // blended.
    const uint32_t s = 0x80112233, d = 0x40445566;
    const struct {
        int mode;
        uint8_t a;
        uint32_t result;
    } cases[] = {
        {0, 255, 0x80112233}, // copied whole
        {0, 0, 0x40445566},   // kept
        {0, 254, 0x00112233}, // blended: 0x44 + floor((0x11 - 0x44) 254 / 256) = 0x11, fourth byte 0
        {1, 1, 0x80112233},   {1, 0, 0x40445566},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Composite32(c.mode, 10, d, &s, c.a), c.result) << c.mode << " " << +c.a;
    // Mode 1 without a source writes the colour field wherever alpha is non-zero.
    EXPECT_EQ(Composite32(1, 10, d, nullptr, 1, 0, 0x00ABCDEF), 0x00ABCDEFu);
    // Mode 2 reaches the plain colour here because the destination alpha is 0, so no old pixel is
    // mixed in.
    EXPECT_EQ(Composite32(2, 10, d, nullptr, 255, 0, 0x00ABCDEF), 0x00ABCDEFu);
}

TEST(GfxComposite, Mode2OverADestinationAlpha) {
    const uint32_t s = 0x00C86432, d = 0x00204060;
    // da = 0: w = 0, out = a: the source colour exactly.
    EXPECT_EQ(Composite32(2, 10, d, &s, 128, 0), 0x00C86432u);
    // da = 255: out = 255, w = 127, channel floor((128 s + 127 d + 127) / 255).
    auto ch = [](uint32_t sv, uint32_t dv) { return (128 * sv + 127 * dv + 127) / 255; };
    // Worked through, the channels are floor(29791 / 255) = 0x74, floor(21055 / 255) = 0x52 and
    // floor(18719 / 255) = 0x49, which makes 0x00745249.
    uint32_t expect = (ch(0xC8, 0x20) << 16) | (ch(0x64, 0x40) << 8) | ch(0x32, 0x60);
    EXPECT_EQ(Composite32(2, 10, d, &s, 128, 255), expect);
    // Format 11 is given the same channels one byte higher. The result must be the same pixel
    // shifted by 8, with the lowest byte 0.
    const uint32_t s11 = s << 8;
    EXPECT_EQ(Composite32(2, 11, d << 8, &s11, 128, 255), expect << 8);
    // Source alpha 0 must leave the pixel as it was, even over an opaque destination.
    EXPECT_EQ(Composite32(2, 10, d, &s, 0, 255), d);
}

TEST(GfxComposite, Rgb15BlendsLikeRgb16WithTheDroppedBitClear) {
    // Greens differing only in the lowest RGB565 bit, which RGB15 cannot hold.
    uint16_t s565 = (20 << 11) | (40 << 5) | 9, d565 = (3 << 11) | (10 << 5) | 30;
    // Greens 40 and 10 are even, so the OR turns them into 41 and 11. The conversion has to drop
    // that bit again, or the RGB15 inputs would no longer match the RGB565 ones.
    uint16_t s15 = static_cast<uint16_t>(ConvertRGB565ToPixel16(PIXFMT_RGB15, s565 | (1 << 5)));
    uint16_t d15 = static_cast<uint16_t>(ConvertRGB565ToPixel16(PIXFMT_RGB15, d565 | (1 << 5)));
    // Alphas 0 and 255 are left out since they keep or copy the pixel; these four all go through
    // the arithmetic.
    for (uint8_t a : {1, 77, 128, 254}) {
        uint16_t r16 = Composite16(0, PIXFMT_RGB16, d565, s565, a);
        uint16_t r15 = Composite16(0, PIXFMT_RGB15, d15, s15, a);
        // At alpha 128 the RGB565 green is 10 + 30 / 2 = 25, while RGB15 mixes 5 and 20 to 12,
        // which reads back as 24. Clearing the lowest green bit turns 25 into 24, so the two
        // agree.
        EXPECT_EQ(ConvertPixel16ToRGB565(PIXFMT_RGB15, r15), r16 & ~(1 << 5)) << +a;
    }
}

// One pixel through the coverage kernel.
struct coverage1 {
    // Pixel and alpha are returned together because some modes update the destination alpha along
    // with the colour.
    uint32_t pixel;
    uint8_t alpha;
};
coverage1 Coverage32(uint32_t mode, uint32_t d, uint32_t colour, uint8_t c, uint8_t da, uint32_t level,
                     uint16_t v = 0) {
    // Zero initialisation leaves the source pointer null, so the kernel draws the colour. As in
    // CompositeOne, the kernel works on this call's own copies of d and da.
    coverageblendinfo b{};
    b.destination = reinterpret_cast<uint8_t *>(&d);
    b.destrowlength = 1;
    b.width = b.height = 1;
    b.coverage = &c;
    b.coveragebytesperrow = 4;
    b.destalpha = &da;
    b.destalphabytesperrow = 4;
    b.pixelformat = PIXFMT_ARGB32;
    b.colour = colour;
    b.mode = mode;
    b.level = level;
    // The 16-bit coverage is supplied in all modes, but the table shows it deciding the result in
    // mode 3, whose rows have c = 0 and still draw.
    b.coverage16 = &v;
    b.coverage16pitch = 2;
    BlendColorThroughAlpha32(&b);
    return {d, da};
}

// In the mode 4 rows coverage counts fourfold: 64 already gives the full colour, and 32 gives the
// 0x7F that mode 1 gives at 128.
TEST(GfxCoverage, ModesByTable) {
    const uint32_t white = 0xFFFFFF, black = 0;
    const struct {
        uint32_t mode;
        uint32_t d, colour;
        uint8_t c, da;
        // The level scales the coverage: in the row with level 128, coverage 100 over alpha 0
        // stores alpha 50.
        uint32_t level;
        // The low byte of 356 is 100, so that row must give the same pixel and alpha as the mode 2
        // row with c = 100 and da = 200.
        uint16_t v;
        uint32_t pixel;
        // Over a non-zero da the alpha moves towards the coverage by the same rounding-down blend
        // as the colour: 200 + floor((100 - 200) * 100 / 256) = 160, and 9 + floor(246 * 255 /
        // 256) = 254.
        uint8_t alpha;
    } cases[] = {
        {1, black, white, 128, 0, 255, 0, 0x7F7F7F, 0},
        {1, black, white, 255, 0, 255, 0, 0xFFFFFF, 0},
        {1, 0xAA123456, white, 0, 0, 255, 0, 0xAA123456, 0},
        {2, black, white, 255, 9, 255, 0, 0xFEFEFE, 254}, // c = 255 over da != 0 still blends
        {2, black, white, 100, 200, 255, 0, 0x636363, 160},
        {2, 0x123456, white, 100, 0, 128, 0, 0xFFFFFF, 50}, // da = 0: the colour exactly
        {2, 0x123456, white, 0, 7, 128, 0, 0x123456, 7},
        {4, black, white, 64, 0, 255, 0, 0xFFFFFF, 0},
        {4, black, white, 32, 0, 255, 0, 0x7F7F7F, 0},
        {4, 0x123456, white, 0, 0, 255, 0, 0x123456, 0},
        {0, black, white, 1, 0, 255, 0, 0xFFFFFF, 0},
        {9, black, white, 1, 0, 255, 0, 0xFFFFFF, 0},       // unknown modes copy
        {3, black, white, 0, 0, 255, 300, 0xFFFFFF, 44},    // da = 0: low byte of 300
        {3, black, white, 0, 200, 255, 356, 0x636363, 160}, // c = 356 mod 256 = 100
    };
    for (const auto &k : cases) {
        coverage1 r = Coverage32(k.mode, k.d, k.colour, k.c, k.da, k.level, k.v);
        EXPECT_EQ(r.pixel, k.pixel) << "mode " << k.mode << " c " << +k.c;
        EXPECT_EQ(r.alpha, k.alpha) << "mode " << k.mode << " c " << +k.c;
    }
}

TEST(GfxCoverage, SourcePixelsAnd16BitDestinations) {
    // With source pixels, mode 1 mixes the source image in by the coverage.
    uint32_t d[2] = {0, 0}, src[2] = {0x00FF0000, 0x000000FF};
    // Two pixels use two of the four bytes; the rest fill the row to its stride of 4. Coverage 255
    // must copy the red pixel whole, and 128 must bring blue to 127.
    uint8_t cov[4] = {255, 128};
    // The colour and destination alpha pointer stay zero, so red and blue in the result can only
    // have come from the source, and mode 1 has to work without an alpha plane.
    coverageblendinfo b{};
    b.destination = reinterpret_cast<uint8_t *>(d);
    b.destrowlength = 2;
    b.width = 2;
    b.height = 1;
    b.coverage = cov;
    b.coveragebytesperrow = 4;
    b.pixelformat = PIXFMT_ARGB32;
    b.mode = COVERAGE_BLEND;
    b.source = reinterpret_cast<const uint8_t *>(src);
    b.sourcerowlength = 2;
    BlendColorThroughAlpha32(&b);
    EXPECT_EQ(d[0], 0x00FF0000u);
    EXPECT_EQ(d[1], 0x0000007Fu);

    uint16_t d16 = 0;
    uint8_t c = 128;
    coverageblendinfo h{};
    h.destination = reinterpret_cast<uint8_t *>(&d16);
    h.destrowlength = 1;
    h.width = h.height = 1;
    h.coverage = &c;
    h.coveragebytesperrow = 4;
    h.pixelformat = PIXFMT_RGB16;
    // The colour is already a pixel in the destination format: 0xFFFF has all three RGB565 fields
    // full.
    h.colour = 0xFFFF;
    h.mode = COVERAGE_BLEND;
    BlendColorThroughAlpha16(&h);
    // These are the halves that composite mode 0 gives at alpha 128, packed as 0x7BEF.
    EXPECT_EQ(d16 >> 11, 15);
    EXPECT_EQ((d16 >> 5) & 63, 31);
    EXPECT_EQ(d16 & 31, 15);
}

// The AVX2 path against the scalar one over every length up to 70 (full steps of eight, tails), start
// offsets that put the rows off their 32-byte and 16-byte boundaries, weights in runs of 0 and 255,
// arbitrary ones, and the channel extremes that put the biased sum at both ends of its lane.
TEST(GfxBlendRow, Avx2PathGivesTheScalarBytes) {
    // Running AVX2 instructions on a processor without them would crash the test program, so the
    // check must come before the first call.
    if (!gfxrow::HasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // The fixed seed makes a failing round repeat with the same pixels and weights.
    std::mt19937 rng(73);
    // The furthest pixel blended is at index 5 + 70 - 1 = 74, so at least five stay beyond the
    // row. Comparing whole vectors also catches a write outside it.
    std::vector<uint32_t> dest(80), source(80), a(80), b(80);
    std::vector<uint8_t> weight(80);
    const uint32_t extremes[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0x00FF00FFu};
    for (int round = 0; round < 60; round++) {
        for (size_t i = 0; i < dest.size(); i++) {
            dest[i] = round % 3 == 0 ? extremes[rng() % 5] : rng();
            source[i] = round % 3 == 0 ? extremes[rng() % 5] : rng();
            const uint32_t r = rng() % 4;
            // Every fifth round uses only weights 1 to 3. In the others about a quarter are 0, a
            // quarter 255 and the rest arbitrary.
            weight[i] = static_cast<uint8_t>(round % 5 == 0 ? rng() % 3 + 1
                                             : r == 0       ? 0
                                             : r == 1       ? 255
                                                            : rng());
        }
        if (round % 11 == 0) std::fill(weight.begin(), weight.end(), 255);
        // This runs after the fill with 255, so round 0 has 40 zeros followed by 40 weights of
        // 255, a clean switch from one run to the other.
        if (round % 13 == 0) std::fill(weight.begin(), weight.begin() + 40, 0);
        for (int32_t n = 0; n <= 70; n++)
            for (size_t offset : {0, 1, 3, 5})
                for (uint32_t keep : {0x00FFFFFFu, 0xFFFFFF00u})
                    for (bool withsource : {true, false}) {
                        // The blend works in place, so both rows must be reset before each pair of
                        // calls, or earlier results would feed into later ones.
                        a = dest, b = dest;
                        const uint32_t *s = withsource ? source.data() + offset : nullptr;
                        gfxblend::BlendRow32Scalar(a.data() + offset, s, source[7], weight.data() + offset, n,
                                                   keep);
                        gfxblend::BlendRow32Avx2(b.data() + offset, s, source[7], weight.data() + offset, n,
                                                 keep);
                        ASSERT_EQ(a, b) << "round " << round << " n " << n << " offset " << offset;
                    }
    }
    // Every weight against every pair of channel values.
    std::vector<uint32_t> d(256), s(256), x(256), y(256);
    std::vector<uint8_t> w(256);
    for (uint32_t k = 0; k < 256; k++) {
        // Multiplying by 0x01010101 puts one value in all four bytes, such as 0x7F7F7F7F. One row
        // thus holds all 256 source values at weight k, and the loop below runs it over each
        // destination value.
        for (uint32_t v = 0; v < 256; v++) s[v] = v * 0x01010101u, w[v] = static_cast<uint8_t>(k);
        for (uint32_t dv = 0; dv < 256; dv++) {
            std::fill(d.begin(), d.end(), dv * 0x01010101u);
            x = d, y = d;
            gfxblend::BlendRow32Scalar(x.data(), s.data(), 0, w.data(), 256, 0x00FFFFFFu);
            gfxblend::BlendRow32Avx2(y.data(), s.data(), 0, w.data(), 256, 0x00FFFFFFu);
            ASSERT_EQ(x, y) << "weight " << k << " destination " << dv;
        }
    }
}

TEST(GfxBlendRow, VectorPathGivesTheScalarBytes) {
    std::mt19937 rng(22);
    std::vector<uint32_t> dest(64), source(64), a(64), b(64);
    std::vector<uint8_t> weight(64);
    for (int round = 0; round < 200; round++) {
        // 200 rounds over 40 lengths try each length from 0 to 39 five times, and leave at least
        // 25 pixels after the row to show stray writes.
        int n = round % 40;
        for (auto &v : dest) v = rng();
        for (auto &v : source) v = rng();
        // Mix runs of 0 and 255 with arbitrary weights so that all three cases meet in one group.
        for (auto &w : weight) {
            uint32_t r = rng() % 4;
            w = static_cast<uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng());
        }
        if (round % 7 == 0) std::fill(weight.begin(), weight.end(), 255);
        // The two masks select the low three bytes and the high three, matching colour channels
        // placed at either end of the pixel.
        for (uint32_t keep : {0x00FFFFFFu, 0xFFFFFF00u}) {
            for (bool withsource : {true, false}) {
                a = dest;
                b = dest;
                const uint32_t *s = withsource ? source.data() : nullptr;
                gfxblend::BlendRow32Scalar(a.data(), s, source[0], weight.data(), n, keep);
                gfxblend::BlendRow32Vector(b.data(), s, source[0], weight.data(), n, keep);
                ASSERT_EQ(a, b) << "round " << round << " n " << n;
            }
        }
    }
    // Every weight against every channel difference sign, against the defining formula.
    for (uint32_t k = 1; k < 255; k++) {
        // With the destination values below, these give positive, negative and zero differences.
        // The sign matters because the shift rounds down: at weight 1 a difference of -255 moves
        // the channel by -1, but +255 moves it by 0.
        for (uint32_t sv : {0u, 1u, 127u, 200u, 255u}) {
            for (uint32_t dv : {0u, 3u, 128u, 255u}) {
                uint32_t expect =
                    dv + static_cast<uint32_t>(((static_cast<int32_t>(sv) - static_cast<int32_t>(dv)) *
                                                static_cast<int32_t>(k)) >>
                                               8);
                // The factor 0x010101 repeats the value in three channels and leaves the fourth
                // byte 0, so the comparison also shows any carry between channels.
                uint32_t r = gfxblend::BlendPixel32(dv * 0x010101u, sv * 0x010101u, k, 0x00FFFFFF);
                ASSERT_EQ(r, expect * 0x010101u) << k << " " << sv << " " << dv;
            }
        }
    }
}

// The mix of two rows by one level: every byte (the fourth too) is (o (256 - level) + f level) >> 8,
// on every path, for every row length around the vector widths, and into either input row.
// The rectangle blends (each path, narrow rectangles that prefetch and wide ones that do not) give
// the bytes of the scalar row blend row by row, inside rows longer than the rectangle whose pixels
// around it stay untouched; with no source the colour is blended.
TEST(GfxBlendRect, EveryPathGivesTheRowBlendsBytes) {
    // A case with zero width or height must leave the destination exactly as it was.
    struct rectcase {
        int32_t width, height;
        bool withsource;
    };
    const rectcase cases[] = {{1, 1, true},   {7, 5, true},    {64, 64, true}, {64, 3, false},
                              {257, 4, true}, {300, 2, false}, {13, 0, true},  {0, 9, true}};
    std::mt19937 rng(41);
    for (const rectcase &c : cases) {
        // The three row lengths differ so that a path stepping by the wrong one reads or writes
        // the wrong pixels. The weight row is counted in bytes, the other two in pixels.
        const int64_t destrow = c.width + 11, sourcerow = c.width + 5, weightrow = c.width + 3;
        // One spare row above and one below the rectangle show writes that start too early or run
        // on too long.
        const size_t rows = size_t(c.height) + 2;
        std::vector<uint32_t> dest(size_t(destrow) * rows), source(size_t(sourcerow) * rows);
        std::vector<uint8_t> weight(size_t(weightrow) * rows);
        for (auto &v : dest) v = rng();
        for (auto &v : source) v = rng();
        for (auto &w : weight) w = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() % 2) * 255 : rng());
        // The expected image starts as a full copy of the destination, so the border pixels are
        // compared as well.
        std::vector<uint32_t> want = dest;
        for (int32_t j = 0; j < c.height; j++)
            gfxblend::BlendRow32Scalar(want.data() + (j + 1) * destrow + 2,
                                       c.withsource ? source.data() + (j + 1) * sourcerow + 1 : nullptr,
                                       0x00123456u, weight.data() + (j + 1) * weightrow + 3, c.width,
                                       0x00FFFFFFu);
        std::vector<void (*)(const gfxblend::blendrect32 &)> paths = {gfxblend::BlendRect32Vector,
                                                                      gfxblend::BlendRect32};
        if (gfxrow::HasAvx2()) paths.push_back(gfxblend::BlendRect32Avx2);
        for (auto *path : paths) {
            std::vector<uint32_t> got = dest;
            gfxblend::blendrect32 r{};
            // The origin is row 1, column 2, the same place where the scalar loop starts at j = 0.
            // The source and weight origins below must match that loop too.
            r.dest = got.data() + destrow + 2, r.destrowlength = destrow;
            r.source = c.withsource ? source.data() + sourcerow + 1 : nullptr, r.sourcerowlength = sourcerow;
            r.colour = 0x00123456u;
            r.weight = weight.data() + weightrow + 3, r.weightbytesperrow = weightrow;
            r.width = c.width, r.height = c.height, r.keep = 0x00FFFFFFu;
            path(r);
            EXPECT_EQ(got, want) << c.width << "x" << c.height << (c.withsource ? "" : " colour");
        }
    }
}

TEST(GfxMixRow, EveryPathGivesTheFormulasBytes) {
    std::mt19937 random(7);
    // The two factors add up to 256, so level 0 gives o and level 256 gives f exactly. Level 255
    // falls just short: 255 over 0 becomes 65025 >> 8 = 254.
    auto mixed = [](uint32_t o, uint32_t f, uint32_t level) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= ((((o >> shift) & 0xFF) * (256 - level) + ((f >> shift) & 0xFF) * level) >> 8) << shift;
        return out;
    };
    using mixfunc = void (*)(uint32_t *, const uint32_t *, const uint32_t *, int32_t, uint32_t);
    std::vector<std::pair<const char *, mixfunc>> paths = {{"scalar", gfxblend::MixRow32Scalar},
                                                           {"vector", gfxblend::MixRow32Vector}};
    if (gfxrow::HasAvx2()) paths.push_back({"avx2", gfxblend::MixRow32Avx2});
    for (uint32_t level : {0u, 1u, 10u, 128u, 254u, 255u, 256u}) {
        for (int32_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 33}) {
            const auto count = static_cast<size_t>(n);
            // For n = 0 these vectors are empty and data() may be null, so a path must not touch
            // its rows at that length.
            std::vector<uint32_t> olds(count), fresh(count);
            for (int32_t i = 0; i < n; i++) olds[size_t(i)] = random(), fresh[size_t(i)] = random();
            // Both full swings, 0 to 255 and 255 to 0, are forced into the first two pixels; n > 2
            // keeps the indexes inside the row.
            if (n > 2) olds[0] = 0, fresh[0] = 0xFFFFFFFFu, olds[1] = 0xFFFFFFFFu, fresh[1] = 0;
            for (const auto &[name, mix] : paths) {
                SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " n " +
                             std::to_string(n));
                // The extra last pixel is a marker that a path writing a full vector at the tail
                // would overwrite.
                std::vector<uint32_t> out(size_t(n) + 1, 0xA5A5A5A5u), inplace = olds;
                mix(out.data(), olds.data(), fresh.data(), n, level);
                // Here the output is the old row itself, so a path must load a pixel before it
                // stores the result over it.
                mix(inplace.data(), inplace.data(), fresh.data(), n, level);
                for (int32_t i = 0; i < n; i++) {
                    ASSERT_EQ(out[size_t(i)], mixed(olds[size_t(i)], fresh[size_t(i)], level))
                        << "pixel " << i;
                    ASSERT_EQ(inplace[size_t(i)], out[size_t(i)]) << "pixel " << i;
                }
                EXPECT_EQ(out[size_t(n)], 0xA5A5A5A5u) << "written past the row";
            }
        }
    }
}

TEST(GfxRowSimd, WideFillsAndCopiesGiveThePlainBytes) {
    std::vector<uint32_t> a(100), b(100), c(100), source(100);
    // Each source pixel has its own value, so a copy that is shifted by even one pixel is noticed.
    std::iota(source.begin(), source.end(), 0x01020304u);
    // Starts 0 to 8 pass through all eight pixel positions within a 32-byte block.
    for (int32_t start = 0; start < 9; start++) {
        // Lengths go up one by one to 20, where short rows and tails matter, then by 7 up to 76.
        // The furthest end is 8 + 76 = 84, inside the 100 pixels.
        for (int32_t n = 0; n < 80; n += (n < 20 ? 1 : 7)) {
            std::fill(a.begin(), a.end(), 0xEEu);
            b = a;
            c = a;
            gfxrow::FillRow32Scalar(a.data() + start, n, 0x89ABCDEFu);
            gfxrow::FillRow32Sse2(b.data() + start, n, 0x89ABCDEFu);
            ASSERT_EQ(a, b) << start << " " << n;
            if (gfxrow::HasAvx2()) {
                gfxrow::FillRow32Avx2(c.data() + start, n, 0x89ABCDEFu);
                ASSERT_EQ(a, c) << start << " " << n;
            }
            // The rows still hold the fill colour from the step above, so a pixel the copy misses
            // shows up as 0x89ABCDEF. The source starts at pixel 3, which mostly gives it a
            // different alignment from the destination.
            std::copy(source.begin() + 3, source.begin() + 3 + n, a.begin() + start);
            gfxrow::CopyRow32Sse2(b.data() + start, source.data() + 3, n);
            ASSERT_EQ(a, b) << start << " " << n;
            if (gfxrow::HasAvx2()) {
                // This comparison relies on the AVX2 fill above having run on c; both sit behind
                // the same processor check, so a and c enter the copy equal.
                gfxrow::CopyRow32Avx2(c.data() + start, source.data() + 3, n);
                ASSERT_EQ(a, c) << start << " " << n;
            }
        }
    }
}

} // namespace
