// Sepia tone and normalize: the tone curve's worked values, the stretch of a single colour and of one
// pixel, the threshold clamp and the failed lock.
#include "effectfixture.h"

#include "gfx/effects/sepia.h"
#include "support/rgbfixture.h"

using namespace fxtest;

namespace {

TEST(SepiaKernels, ToneCurve) {
    struct row {
        int32_t threshold;
        uint32_t in, out;
    } cases[] = {
        {204, 0xFFFFFF, Rgb(255, 255, 221)},
        {204, 0x000000, Rgb(51, 29, 29)},
        {204, 0x808080, Rgb(179, 145, 93)},
        {0, Rgb(100, 150, 200), Rgb(255, 255, 140)},
    };
    for (const row &c : cases)
        for (uint32_t f : kFormats32) {
            picture p(f, 1, 1);
            p.Set(0, 0, Word(f, c.in));
            SepiaTonePixels32(p.data(), 1, 1, p.rowlength, f, c.threshold);
            EXPECT_EQ(Colour(f, p.Get(0, 0)), c.out) << c.threshold << " format " << f;
            EXPECT_EQ(Fourth(f, p.Get(0, 0)), 0u);
        }
    // 2-byte: black with threshold 204 computes (51, 29, 29) and packs it.
    for (uint32_t f : kFormats16) {
        picture p(f, 1, 1);
        p.Set(0, 0, 0);
        SepiaTonePixels16(p.data(), 1, 1, p.rowlength, f, 204);
        EXPECT_EQ(Colour(f, p.Get(0, 0)), Cut565(Rgb(51, 29, 29)));
    }
}

void Normalize(picture &p, int32_t black, int32_t white) {
    const normalizeinfo n{p.data(), p.width, p.height,          p.rowlength,
                          black,    white,   int32_t(p.format), int32_t(BytesOf(p.format))};
    NormalizePixels(&n);
}

TEST(NormalizeKernel, SingleColoursAndOnePixel) {
    for (uint32_t f : {PIXFMT_ARGB32, PIXFMT_ABGR32, PIXFMT_RGB16, PIXFMT_BGR16}) {
        // One colour: low = high, the colours stay.
        picture p(f, 4, 3);
        p.Fill(Rgb(200, 96, 48));
        Normalize(p, int32_t(0.02 * 12), int32_t(0.99 * 12));
        EXPECT_EQ(Colour(f, p.Get(3, 2)), Colour(f, Word(f, Rgb(200, 96, 48)))) << f;
        // One pixel: low is its level L and high 0, so channels from L up become 255, others 0.
        struct row {
            uint32_t in, out;
        } cases[] = {{0x808080, 0xFFFFFF}, {Rgb(200, 100, 48), Rgb(255, 0, 0)}, {0, 0}};
        for (const row &c : cases) {
            picture one(f, 1, 1);
            one.Set(0, 0, Word(f, c.in));
            Normalize(one, 0, 0);
            EXPECT_EQ(Colour(f, one.Get(0, 0)), BytesOf(f) == 4 ? c.out : Cut565(c.out)) << std::hex << c.in;
        }
    }
    // A ramp is stretched: levels below the black cut become 0, above the white cut 255.
    picture ramp(PIXFMT_ARGB32, 100, 1);
    for (int32_t x = 0; x < 100; x++)
        ramp.Set(x, 0, Rgb(uint32_t(x + 50), uint32_t(x + 50), uint32_t(x + 50)));
    Normalize(ramp, 2, 99);
    EXPECT_EQ(Colour(PIXFMT_ARGB32, ramp.Get(0, 0)), 0u);
    EXPECT_EQ(Colour(PIXFMT_ARGB32, ramp.Get(99, 0)), 0xFFFFFFu);
    EXPECT_LT(Colour(PIXFMT_ARGB32, ramp.Get(40, 0)), Colour(PIXFMT_ARGB32, ramp.Get(60, 0)));
}

TEST(SepiaDriver, ThresholdClampAndFailedLock) {
    faultguard guard;
    bitmapinfo *bm = CreateRGBBitmap(6, 4, 0, nullptr);
    ASSERT_NE(bm, nullptr);
    std::mt19937 rng(8);
    std::vector<uint32_t> original(size_t(4 * RowLength(bm)));
    for (auto &v : original) v = rng();
    auto run = [&](int32_t threshold) {
        std::copy(original.begin(), original.end(), Pixels(bm));
        EXPECT_EQ(ApplySepiaTone(bm, 6, 4, threshold), 0);
        return std::vector<uint32_t>(Pixels(bm), Pixels(bm) + original.size());
    };
    EXPECT_EQ(run(300), run(255));
    EXPECT_EQ(run(-1), run(0));
    EXPECT_NE(run(0), run(255));
    std::copy(original.begin(), original.end(), Pixels(bm));
    SetEffectFaults(-1, 0);
    EXPECT_EQ(ApplySepiaTone(bm, 6, 4, 100), ERR_LOCKBMAP);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), Pixels(bm)));
    DeleteRGBBitmap(bm);
}

} // namespace
