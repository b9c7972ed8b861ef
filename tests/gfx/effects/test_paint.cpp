// Charcoal, monochrome and oil paint: the worked cases (uniform pictures, the threshold at 128/129,
// the white words of the formats, the window widths of oil paint) and the drivers' failures.
#include "effectfixture.h"

#include "gfx/effects/paint.h"
#include "support/rgbfixture.h"

#include <cmath>
#include <limits>

using namespace fxtest;

namespace {

bitmapinfo *SolidBitmap(int32_t w, int32_t h, uint32_t colour) {
    bitmapinfo *b = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) Pixels(b)[y * RowLength(b) + x] = 0xFF000000u | colour;
    return b;
}

TEST(Charcoal, AUniformPictureEndsWhite) {
    // The edges of a uniform picture are black, normalize keeps black, the inversion makes it white.
    const struct {
        int32_t w, h;
        uint32_t colour;
        double radius, sigma;
    } cases[] = {
        {3, 3, 0x336699, 0, 1}, {5, 4, 0xFFFFFF, 0, 1}, {8, 8, 0x000000, 1, 0.5}, {6, 3, 0x808080, -2, 1}};
    for (const auto &c : cases) {
        bitmapinfo *b = SolidBitmap(c.w, c.h, c.colour);
        EXPECT_EQ(ApplyCharcoal(b, nullptr, c.w, c.h, c.radius, c.sigma), 0);
        for (uint32_t p : Snapshot(b, c.w, c.h)) EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu) << c.w << "x" << c.h;
        DeleteRGBBitmap(b);
    }
}

TEST(Charcoal, FailuresOfItsStepsAreReported) {
    faultguard guard;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        int32_t allocations, locks;
        double radius;
        int error;
        bool unchanged;
    } cases[] = {
        {"radius not a number", -1, -1, nan, ERR_WRONGUSAGE, true},
        {"lock", -1, 0, 0, ERR_LOCKBMAP, true},
        // The edge step's scratch copy: its error comes back (the grey step has run).
        {"edge scratch", 0, -1, 0, ERR_MEM, false},
    };
    for (const auto &c : cases) {
        bitmapinfo *b = SolidBitmap(4, 4, 0x336699);
        const auto before = Snapshot(b, 4, 4);
        SetEffectFaults(c.allocations, c.locks);
        EXPECT_EQ(ApplyCharcoal(b, nullptr, 4, 4, c.radius, 1), c.error) << c.name;
        SetEffectFaults(-1, -1);
        EXPECT_EQ(Snapshot(b, 4, 4) == before, c.unchanged) << c.name;
        DeleteRGBBitmap(b);
    }
}

TEST(Monochrome, ThresholdWithoutDithering) {
    const struct {
        uint32_t colour, out;
    } cases[] = {{0x808080, 0x000000}, {0x818181, 0xFFFFFF}, {0xFF0000, 0x000000}, {0x00FF00, 0xFFFFFF}};
    for (const auto &c : cases) {
        bitmapinfo *b = SolidBitmap(2, 2, c.colour);
        EXPECT_EQ(ConvertBitmapToMonochrome(b, 2, 2, 0), 0);
        EXPECT_EQ(Pixels(b)[0] & 0xFFFFFF, c.out) << std::hex << c.colour;
        DeleteRGBBitmap(b);
    }
}

TEST(Monochrome, DitheringGivesTwoColoursThroughTheQuantiser) {
    // Grey 128 diffused over 16 x 16 pixels: black and white in about equal parts, nothing else.
    bitmapinfo *b = SolidBitmap(16, 16, 0x808080);
    EXPECT_EQ(ConvertBitmapToMonochrome(b, 16, 16, 1), 0);
    int32_t white = 0;
    for (uint32_t p : Snapshot(b, 16, 16)) {
        EXPECT_TRUE(p == 0 || p == 0x00FFFFFFu) << std::hex << p;
        white += p != 0;
    }
    EXPECT_GT(white, 96);
    EXPECT_LT(white, 160);
    DeleteRGBBitmap(b);
    // A picture that is black and white already stays as it is (fourth bytes become 0).
    bitmapinfo *bw = SolidBitmap(4, 1, 0xFFFFFF);
    Pixels(bw)[1] = 0xFF000000u;
    EXPECT_EQ(ConvertBitmapToMonochrome(bw, 4, 1, 1), 0);
    EXPECT_EQ(Snapshot(bw, 4, 1), (std::vector<uint32_t>{0x00FFFFFF, 0, 0x00FFFFFF, 0x00FFFFFF}));
    DeleteRGBBitmap(bw);
}

TEST(Monochrome, WhiteWordsOfTheFormats) {
    const struct {
        uint32_t format, white;
    } cases[] = {{PIXFMT_ARGB32, 0x00FFFFFF}, {PIXFMT_BGRA32, 0xFFFFFF00}, {PIXFMT_RGBA32, 0xFFFFFF00},
                 {PIXFMT_ABGR32, 0x00FFFFFF}, {PIXFMT_RGB16, 0xFFFF},      {PIXFMT_BGR16, 0xFFFF}};
    const uint8_t pens[3] = {0, 1, 7};
    for (const auto &c : cases) {
        picture p(c.format, 3, 1);
        p.Fill(0x123456);
        (BytesOf(c.format) == 4 ? ThresholdPixels32 : ThresholdPixels16)(p.data(), 3, 1, c.format,
                                                                         p.rowlength, pens);
        EXPECT_EQ(p.Get(0, 0), 0u) << c.format;
        EXPECT_EQ(p.Get(1, 0), c.white) << c.format;
        EXPECT_EQ(p.Get(2, 0), c.white) << c.format;
    }
    // An unknown 4-byte format paints 0 for both.
    uint32_t words[2] = {5, 5};
    ThresholdPixels32(reinterpret_cast<uint8_t *>(words), 2, 1, 99, 2, pens);
    EXPECT_EQ(words[1], 0u);
}

TEST(Monochrome, FailuresLeaveThePicture) {
    faultguard guard;
    const struct {
        int32_t allocations, locks;
        int error;
    } cases[] = {{0, -1, ERR_MEM}, {-1, 0, ERR_LOCKBMAP}};
    for (const auto &c : cases) {
        bitmapinfo *b = SolidBitmap(4, 4, 0x808080);
        const auto before = Snapshot(b, 4, 4);
        SetEffectFaults(c.allocations, c.locks);
        EXPECT_EQ(ConvertBitmapToMonochrome(b, 4, 4, 1), c.error);
        SetEffectFaults(-1, -1);
        EXPECT_EQ(Snapshot(b, 4, 4), before);
        DeleteRGBBitmap(b);
    }
}

TEST(OilPaint, WindowWidthsAndTheChosenWord) {
    // Greys 2 (x + 8 y) have distinct luminances, so every count is 1 and the first pixel of the window
    // (its top-left) is chosen where the window lies inside the picture: pixel (x, y) takes
    // (x - k/2, y - k/2) with its fourth byte. (At the borders repeated pixels count twice.)
    const struct {
        double radius;
        int32_t half;
    } cases[] = {{0, 1}, {0.5, 1}, {1, 1}, {2, 2}, {2.5, 3}};
    for (uint32_t format : kFormats32)
        for (const auto &c : cases) {
            picture p(format, 8, 8);
            for (int32_t y = 0; y < 8; y++)
                for (int32_t x = 0; x < 8; x++) {
                    const uint32_t v = uint32_t(2 * (x + 8 * y));
                    p.Set(x, y, Word(format, Rgb(v, v, v), uint32_t(x * 16 + y)));
                }
            const picture before = p;
            oilpaintinfo o{p.data(), 8, 8, p.rowlength, int32_t(format), c.radius};
            EXPECT_EQ(OilPaintPixels32(&o), 0);
            for (int32_t y = c.half; y < 8 - c.half; y++)
                for (int32_t x = c.half; x < 8 - c.half; x++)
                    ASSERT_EQ(p.Get(x, y), before.Get(x - c.half, y - c.half))
                        << format << " radius " << c.radius << " at " << x << "," << y;
        }
}

TEST(OilPaint, MostFrequentBrightnessWinsAndUniformStays) {
    // 3 x 3 window around (1, 1) of a 3 x 3 picture: four pixels of 0x404040 beat five distinct ones.
    for (uint32_t format : {PIXFMT_ARGB32, PIXFMT_RGB16}) {
        picture p(format, 3, 3);
        const uint32_t colours[9] = {0x101010, 0x404040, 0x202020, 0x404040, 0x909090,
                                     0x404040, 0x303030, 0x404040, 0x505050};
        for (int32_t i = 0; i < 9; i++) p.Set(i % 3, i / 3, Word(format, colours[i]));
        oilpaintinfo o{p.data(), 3, 3, p.rowlength, int32_t(format), 0};
        EXPECT_EQ((BytesOf(format) == 4 ? OilPaintPixels32 : OilPaintPixels16)(&o), 0);
        EXPECT_EQ(Colour(format, p.Get(1, 1)),
                  Cut565(0x404040) & (BytesOf(format) == 4 ? 0xFFFFFF : 0xF8FCF8));

        picture u(format, 5, 4);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 5; x++) u.Set(x, y, Word(format, 0x336699, 0x80));
        const picture same = u;
        oilpaintinfo uo{u.data(), 5, 4, u.rowlength, int32_t(format), 1.5};
        (BytesOf(format) == 4 ? OilPaintPixels32 : OilPaintPixels16)(&uo);
        EXPECT_EQ(u.bytes, same.bytes);
    }
}

TEST(OilPaint, FailuresLeaveThePicture) {
    faultguard guard;
    const struct {
        int32_t allocations, locks;
        double radius;
        int error;
    } cases[] = {{0, -1, 1, ERR_MEM},
                 {-1, 0, 1, ERR_LOCKBMAP},
                 {-1, -1, std::numeric_limits<double>::infinity(), ERR_WRONGUSAGE},
                 {-1, -1, 1e12, ERR_MEM}};
    for (const auto &c : cases) {
        bitmapinfo *b = SolidBitmap(4, 4, 0x808080);
        Pixels(b)[5] = 0xFF102030;
        const auto before = Snapshot(b, 4, 4);
        SetEffectFaults(c.allocations, c.locks);
        EXPECT_EQ(ApplyOilPaint(b, 4, 4, c.radius), c.error) << c.radius;
        SetEffectFaults(-1, -1);
        EXPECT_EQ(Snapshot(b, 4, 4), before);
        DeleteRGBBitmap(b);
    }
}

} // namespace
