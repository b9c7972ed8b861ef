// Solarize, gamma, contrast and modulate: the worked values in every 4-byte format, the 2-byte
// kernels against the 4-byte arithmetic on the expanded channels, and the drivers' neutral
// parameters, repeat counts and failures.
#include "effectfixture.h"

#include "gfx/effects/tone.h"
#include "support/rgbfixture.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace fxtest;

namespace {

// Each of these four factories binds its settings by value, since the returned kernel runs after
// the factory's parameters are gone. The common signature lets one table hold every effect, and
// the pixel size of the format passed at call time picks the 4-byte or the 2-byte version.
pointkernel Solarize(int32_t t) {
    return [t](uint8_t *p, int32_t w, int32_t h, int32_t r, uint32_t f) {
        (BytesOf(f) == 4 ? SolarizePixels32 : SolarizePixels16)(p, w, h, r, f, t);
    };
}
pointkernel Gamma(double r, double g, double b) {
    return [=](uint8_t *p, int32_t w, int32_t h, int32_t row, uint32_t f) {
        const double gamma[3] = {r, g, b};
        // The chosen pointers may point into these local tables, so the tables must stay in scope
        // until the kernel has returned. They are rebuilt on every call.
        uint8_t tables[3][256];
        const uint8_t *chosen[3];
        const uint32_t flags = MakeGammaTables(gamma, tables, chosen);
        const gammainfo info{p, w, h, row, int32_t(f), chosen[0], chosen[1], chosen[2], flags};
        (BytesOf(f) == 4 ? ApplyGammaPixels32 : ApplyGammaPixels16)(&info);
    };
}
// Sign 1 pushes greys away from the middle (50 to 36, 200 to 213) and sign -1 pulls them towards
// it (50 to 63, 200 to 186).
pointkernel Contrast(int32_t sign) {
    return [sign](uint8_t *p, int32_t w, int32_t h, int32_t r, uint32_t f) {
        (BytesOf(f) == 4 ? AdjustContrastPixels32 : AdjustContrastPixels16)(p, w, h, r, f, sign);
    };
}
// The three settings are whole percentages with 100 as neutral. For hue, 100 points are half a
// turn, so 200 turns red into cyan.
pointkernel Modulate(int32_t l, int32_t s, int32_t hue) {
    return [=](uint8_t *p, int32_t w, int32_t h, int32_t r, uint32_t f) {
        const modulateinfo m{p, w, h, r, int32_t(f), l, s, hue};
        (BytesOf(f) == 4 ? ModulatePixels32 : ModulatePixels16)(&m);
    };
}

TEST(ToneKernels, WorkedValues) {
    // Contrast works on the brightest channel and keeps the ratios: 200 becomes 213, so 100
    // becomes 106.5, stored as 106, and 50 becomes 53. Saturation 0 gives the midpoint of the
    // largest and smallest channel, (200 + 50) / 2 = 125. Even 100/100/100 loses a step in two
    // channels here, so the kernel itself is not an identity at neutral settings.
    struct row {
        const char *what;
        pointkernel k;
        uint32_t in, out;
    } cases[] = {
        {"solarize 255", Solarize(255), Rgb(255, 128, 0), Rgb(255, 128, 0)},
        {"solarize 0", Solarize(0), Rgb(0, 1, 200), Rgb(0, 254, 55)},
        {"solarize 100", Solarize(100), Rgb(100, 101, 7), Rgb(100, 154, 7)},
        {"gamma 2", Gamma(2, 2, 2), Rgb(1, 64, 128), Rgb(16, 128, 181)},
        {"gamma 0 red", Gamma(0, 1, 1), Rgb(255, 64, 128), Rgb(0, 64, 128)},
        {"gamma 2 2 .5", Gamma(2, 2, 0.5), Rgb(64, 64, 128), Rgb(128, 128, 64)},
        {"contrast + grey 50", Contrast(1), Rgb(50, 50, 50), Rgb(36, 36, 36)},
        {"contrast + grey 128", Contrast(1), Rgb(128, 128, 128), Rgb(128, 128, 128)},
        {"contrast + grey 200", Contrast(1), Rgb(200, 200, 200), Rgb(213, 213, 213)},
        {"contrast + colour", Contrast(1), Rgb(200, 100, 50), Rgb(213, 106, 53)},
        {"contrast - grey 50", Contrast(-1), Rgb(50, 50, 50), Rgb(63, 63, 63)},
        {"contrast - grey 128", Contrast(-1), Rgb(128, 128, 128), Rgb(127, 127, 127)},
        {"contrast - grey 200", Contrast(-1), Rgb(200, 200, 200), Rgb(186, 186, 186)},
        {"modulate no saturation", Modulate(100, 0, 100), Rgb(200, 100, 50), Rgb(125, 125, 125)},
        {"modulate half turn", Modulate(100, 100, 200), Rgb(255, 0, 0), Rgb(0, 254, 255)},
        {"modulate 100 inexact", Modulate(100, 100, 100), Rgb(200, 100, 50), Rgb(200, 99, 49)},
        {"modulate black", Modulate(150, 100, 100), 0, 0},
    };
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            const uint32_t w = RunOne(c.k, f, c.in);
            // Colour brings the word back to one channel order, so a single expected value serves
            // every format.
            EXPECT_EQ(Colour(f, w), c.out) << c.what << " format " << f;
            EXPECT_EQ(Fourth(f, w), 0u) << c.what;
        }
}

// The 2-byte kernels compute exactly what the 4-byte ones do on the expanded channels, then cut.
TEST(ToneKernels, TwoByteKernelsAreTheFourByteArithmetic) {
    const pointkernel kernels[] = {Solarize(90), Gamma(2, 0.7, 1),       Gamma(0.3, 0.3, 0.3), Contrast(1),
                                   Contrast(-1), Modulate(120, 80, 150), Modulate(100, 0, 100)};
    std::mt19937 rng(11);
    for (const pointkernel &k : kernels)
        for (int32_t i = 0; i < 200; i++) {
            // The colour is cut before either kernel sees it, so both start from channels that 2
            // bytes can hold exactly.
            const uint32_t colour = Cut565(rng() & 0xFFFFFF);
            const uint32_t wide = Colour(PIXFMT_ARGB32, RunOne(k, PIXFMT_ARGB32, colour));
            for (uint32_t f : kFormats16) {
                uint32_t want = Cut565(wide);
                // Solarize is recognised by its address in the array, so it has to stay the first
                // entry, and the 90 in flip has to match its threshold. Red 200 gives 0xF8 - 200 =
                // 48, while 88 is not above 90 and stays.
                if (&k == &kernels[0]) { // solarize writes the complement of the channel's own bits
                    auto flip = [](uint32_t v, uint32_t top) { return v > 90 ? top - v : v; };
                    want = Rgb(flip(colour >> 16, 0xF8), flip(colour >> 8 & 255, 0xFC),
                               flip(colour & 255, 0xF8));
                }
                ASSERT_EQ(Colour(f, RunOne(k, f, colour)), want)
                    << std::hex << colour << " format " << std::dec << f;
            }
        }
}

TEST(ToneKernels, WideModulateEqualsThePixelByPixelDefinition) {
    struct row {
        // The rows cover neutral, grey, half-turn, black and over-bright settings. Hue 2000000000
        // lies about ten million turns away from neutral and checks that large values reduce alike
        // in both kernels.
        int32_t lightness, saturation, hue;
    } cases[] = {{100, 100, 100}, {100, 0, 100}, {100, 100, 200},      {123, 80, 120},
                 {0, 100, 100},   {300, 250, 0}, {50, 100, 2000000000}};
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            // A width of 23 leaves a remainder in each row for any grouping by 2, 4, 8 or 16
            // pixels, so leftover pixels are compared too.
            picture a(f, 23, 4);
            a.Random(uint32_t(c.hue + c.lightness));
            // These are the special cases of a hue calculation: black, white and grey have no hue,
            // the primaries have one largest channel, and yellow has two equal ones.
            const uint32_t edges[] = {0,
                                      0xFFFFFF,
                                      0x808080,
                                      Rgb(255, 0, 0),
                                      Rgb(0, 255, 0),
                                      Rgb(0, 0, 255),
                                      Rgb(255, 255, 0),
                                      Rgb(200, 100, 50)};
            for (int32_t i = 0; i < 8; i++) a.Set(i, 0, Word(f, edges[i]));
            // The kernels work in place, so the copy has to be taken before either one runs.
            picture b = a;
            const modulateinfo wide{a.data(),    23,           4,    a.rowlength, int32_t(f),
                                    c.lightness, c.saturation, c.hue};
            const modulateinfo plain{b.data(),    23,           4,    b.rowlength, int32_t(f),
                                     c.lightness, c.saturation, c.hue};
            ModulatePixels32(&wide);
            ModulatePixels32Scalar(&plain);
            EXPECT_EQ(a.bytes, b.bytes)
                << "format " << f << " " << c.lightness << "/" << c.saturation << "/" << c.hue;
        }
}

TEST(GammaTables, SharedByEqualGammas) {
    const double gamma[3] = {2, 2, 0.5};
    uint8_t tables[3][256];
    const uint8_t *chosen[3];
    EXPECT_EQ(MakeGammaTables(gamma, tables, chosen), GAMMA_RED | GAMMA_GREEN | GAMMA_BLUE);
    EXPECT_EQ(chosen[1], chosen[0]);
    EXPECT_NE(chosen[2], chosen[0]);
    EXPECT_EQ(chosen[0][1], 16);
    EXPECT_EQ(chosen[0][64], 128);
    EXPECT_EQ(chosen[0][128], 181);
    const double neutral[3] = {1, 3, 1};
    // The arrays are reused on purpose: chosen[0] still holds a pointer from the first call, so
    // finding null below shows that a neutral channel's entry is overwritten.
    EXPECT_EQ(MakeGammaTables(neutral, tables, chosen), uint32_t(GAMMA_GREEN));
    EXPECT_EQ(chosen[0], nullptr);
}

class ToneDrivers : public ::testing::Test {
protected:
    // As a fixture member the guard outlives the test body, even when a failed ASSERT leaves it
    // early.
    faultguard guard;
    bitmapinfo *bm = nullptr;
    void SetUp() override {
        bm = CreateRGBBitmap(5, 3, 0, nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use bm
        // without checking it.
        ASSERT_NE(bm, nullptr);
        std::mt19937 rng(3);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++) Pixels(bm)[y * RowLength(bm) + x] = rng() | 0xFF000000;
    }
    void TearDown() override { DeleteRGBBitmap(bm); }
    // Copies whole rows of RowLength words, not just the 5 visible pixels, so a write past the
    // picture's width shows up as a difference too.
    std::vector<uint32_t> Snapshot() {
        return std::vector<uint32_t>(Pixels(bm), Pixels(bm) + 3 * RowLength(bm));
    }
};

TEST_F(ToneDrivers, NeutralParametersNeedNoLock) {
    // SetUp stored 0xFF in the top byte of each pixel. The kernels write 0 there, so an unchanged
    // snapshot shows that no kernel ran.
    const auto before = Snapshot();
    SetEffectFaults(-1, 0); // any lock would fail
    EXPECT_EQ(ApplyGammaToBitmap(bm, 5, 3, 1, 1, 1), 0);
    EXPECT_EQ(ModulateBitmap(bm, 5, 3, 1, 1, 1), 0);
    EXPECT_EQ(Snapshot(), before);                                          // fourth bytes included
    EXPECT_EQ(AdjustBitmapContrast(bm, 5, 3, 1, 0, nullptr), ERR_LOCKBMAP); // repeat 0 still locks
    SetEffectFaults(-1, -1);
    EXPECT_EQ(AdjustBitmapContrast(bm, 5, 3, 1, 0, nullptr), 0);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ToneDrivers, RepeatCountAndThresholdClamp) {
    const auto before = Snapshot();
    // Three repeats in one call must equal three single calls, so each pass has to start from the
    // stored bytes of the one before, with no finer intermediate values carried over.
    ASSERT_EQ(AdjustBitmapContrast(bm, 5, 3, 1, 3, nullptr), 0);
    const auto thrice = Snapshot();
    std::copy(before.begin(), before.end(), Pixels(bm));
    for (int32_t i = 0; i < 3; i++) ASSERT_EQ(AdjustBitmapContrast(bm, 5, 3, 1, 1, nullptr), 0);
    EXPECT_EQ(Snapshot(), thrice);
    std::copy(before.begin(), before.end(), Pixels(bm));
    ASSERT_EQ(AdjustBitmapContrast(bm, 5, 3, 1, 1, nullptr), 0);
    // Guards the comparison above: a driver that ignored the repeat count would pass it, but would
    // fail here.
    EXPECT_NE(Snapshot(), thrice);
    // Solarize thresholds outside 0-255 act as the nearest end.
    for (auto [given, acts] : {std::pair{-5, 0}, std::pair{300, 255}}) {
        std::copy(before.begin(), before.end(), Pixels(bm));
        ASSERT_EQ(SolarizeBitmap(bm, 5, 3, acts), 0);
        const auto want = Snapshot();
        std::copy(before.begin(), before.end(), Pixels(bm));
        ASSERT_EQ(SolarizeBitmap(bm, 5, 3, given), 0);
        EXPECT_EQ(Snapshot(), want) << given;
    }
}

TEST_F(ToneDrivers, FailuresChangeNothing) {
    const auto before = Snapshot();
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // The gamma and modulate settings must not be neutral, because neutral ones return 0 without
    // reaching the lock that is meant to fail.
    const std::function<int()> calls[] = {
        [&] { return SolarizeBitmap(bm, 5, 3, 10); },
        [&] { return ApplyGammaToBitmap(bm, 5, 3, 2, 1, 1); },
        [&] { return AdjustBitmapContrast(bm, 5, 3, 0, 2, nullptr); },
        [&] { return ModulateBitmap(bm, 5, 3, 1.5, 1, 1); },
    };
    for (const auto &call : calls) {
        SetEffectFaults(-1, 0);
        EXPECT_EQ(call(), ERR_LOCKBMAP);
        SetEffectFaults(-1, -1);
        EXPECT_EQ(Snapshot(), before);
    }
    // Each non-finite value sits in a different position, so a check that covers just one of the
    // three parameters is caught.
    struct bad {
        double a, b, c;
    } bads[] = {{nan, 1, 1}, {1, inf, 1}, {1, 1, -inf}};
    for (const bad &b : bads) {
        EXPECT_EQ(ApplyGammaToBitmap(bm, 5, 3, b.a, b.b, b.c), ERR_WRONGUSAGE);
        EXPECT_EQ(ModulateBitmap(bm, 5, 3, b.a, b.b, b.c), ERR_WRONGUSAGE);
    }
    // This has to come before the next call, which succeeds and changes the pixels.
    EXPECT_EQ(Snapshot(), before);
    // Huge finite factors are whole percentages too and finish.
    EXPECT_EQ(ModulateBitmap(bm, 5, 3, 1, 1, 1e7), 0);
    // The factor 1e7 is 1000000000 percent and still fits in an int32_t, whose maximum is
    // 2147483647. 1e300 is finite but far beyond that range, so it is refused like the non-finite
    // values.
    EXPECT_EQ(ModulateBitmap(bm, 5, 3, 1e300, 1, 1), ERR_WRONGUSAGE);
}

} // namespace
