// DISSOLVE and the pixel zooms on real displays: frame counts, the seeded order in which the pixels
// appear (direct and real-time layer mode), and the block sizes of each frame.
#include "fx/fx_sized_scene.h"
#include "fx/renderers/fxrenderers.h"
#include "gfx/drivers.h"
#include "platform/os/ksos.h"

#include <array>
#include <cstdlib>

namespace {

constexpr int32_t kW = 64, kH = 40;

// The noise a seeded dissolve draws: row by row, one rand() per pixel.
std::vector<uint8_t> SeededNoise(int32_t w, int32_t h) {
    srand(12345);
    std::vector<uint8_t> noise(size_t(w) * h);
    for (uint8_t &n : noise) n = uint8_t(rand() % 255);
    return noise;
}

// The picture `pixel` in blocks of side b from the top-left corner.
fxtest::frame Blocks(int32_t w, int32_t h, int32_t b, const fxscene::pixelfunc &pixel) {
    return fxscene::Expected(w, h, [&](int32_t x, int32_t y) { return pixel(x - x % b, y - y % b); });
}

class FxDissolve : public FxSizedTest {};

TEST_F(FxDissolve, FrameCountsAndSteps) {
    const countrow rows[] = {
        {"DISSOLVE, NORMALSPEED", FX_DISSOLVE, kW, kH, FXSPEED_NORMAL, 4, 64, 64, false},
        {"DISSOLVE, SLOWSPEED", FX_DISSOLVE, kW, kH, FXSPEED_SLOW, 2, 128, 128, false},
        {"DISSOLVE, FASTSPEED", FX_DISSOLVE, kW, kH, FXSPEED_FAST, 8, 32, 32, false},
        {"DISSOLVE at 20 (capped at 8)", FX_DISSOLVE, kW, kH, 20, 8, 32, 32, false},
        {"DISSOLVE at 0", FX_DISSOLVE, kW, kH, 0, 1, 256, 256, false},
        {"PIXELZOOM1 (the speed is not used)", FX_PIXELZOOM1, kW, kH, 3, -1, 25, 25, false},
        {"PIXELZOOM2", FX_PIXELZOOM2, kW, kH, FXSPEED_NORMAL, -1, 49, 49, true},
    };
    for (const countrow &r : rows) ExpectCounts(r);
}

// Frame k shows the pixels whose noise is below 4k; noise 254 appears only on the last frame.
TEST_F(FxDissolve, SeededNoiseDecidesTheOrderInBothModes) {
    const std::vector<uint8_t> noise = SeededNoise(kW, kH);
    size_t late = 0;
    for (uint8_t n : noise) late += n == 254;
    ASSERT_GT(late, 0u) << "the seed gives no pixel of noise 254";
    for (int layers = 0; layers < 2; layers++) {
        SCOPED_TRACE(layers ? "real-time layer mode" : "direct mode");
        TearDown();
        SetUp();
        OpenSized(kW, kH, layers != 0, fxscene::Flat, fxscene::Ramp);
        fxscene::Keep() = {1, 32, 63, 64};
        Seed();
        ASSERT_EQ(ShowBrush(FX_DISSOLVE, FXSPEED_NORMAL), 0);
        for (int32_t k : {1, 32, 63, 64}) {
            const int32_t t = std::min(4 * k, 256);
            const fxtest::frame want = fxscene::Expected(kW, kH, [&](int32_t x, int32_t y) {
                return noise[size_t(y) * kW + x] < t ? fxscene::Ramp(x, y) : fxscene::Flat(x, y);
            });
            EXPECT_EQ(fxtest::Differences(fxscene::Frames()[k], want), 0u) << "frame " << k;
        }
        // On frame 63 (t = 252) exactly the pixels of noise 252-254 still show the old picture.
        size_t old = 0;
        const fxtest::frame &f63 = fxscene::Frames()[63];
        for (size_t i = 0; i < f63.size(); i++) old += f63[i] == fxscene::Flat(0, 0);
        size_t above = 0;
        for (uint8_t n : noise) above += n >= 252;
        EXPECT_EQ(old, above);
    }
}

TEST_F(FxDissolve, PixelZoomBlocks) {
    struct row {
        const char *what;
        int32_t effect;
        bool picture; // through DisplayTransitionFX (a background effect)
        int32_t frames;
        std::vector<std::array<int32_t, 3>> checks; // frame, block side, 1 new / 0 old picture
    };
    const row rows[] = {
        {"PIXELZOOM1",
         FX_PIXELZOOM1,
         false,
         25,
         {{1, 24, 1}, {12, 13, 1}, {23, 2, 1}, {24, 1, 1}, {25, 1, 1}}},
        {"PIXELZOOM2",
         FX_PIXELZOOM2,
         true,
         49,
         {{1, 2, 0}, {23, 24, 0}, {24, 25, 1}, {47, 2, 1}, {48, 1, 1}, {49, 1, 1}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenSized(
            kW, kH, false, [](int32_t x, int32_t y) { return fxscene::Ramp(y, x) ^ 0x808080; },
            fxscene::Ramp);
        for (const auto &c : r.checks) fxscene::Keep().push_back(c[0]);
        ASSERT_EQ(r.picture ? ShowPicture(r.effect, FXSPEED_NORMAL) : ShowBrush(r.effect, FXSPEED_NORMAL), 0);
        EXPECT_EQ(fxtest::SeenFrameCount(), r.frames);
        EXPECT_EQ(fxtest::FramesSeen(), r.frames);
        for (const auto &c : r.checks) {
            const fxscene::pixelfunc pic =
                c[2] ? fxscene::pixelfunc(fxscene::Ramp)
                     : [](int32_t x, int32_t y) { return fxscene::Ramp(y, x) ^ 0x808080; };
            EXPECT_EQ(fxtest::Differences(fxscene::Frames()[c[0]], Blocks(kW, kH, c[1], pic)), 0u)
                << "frame " << c[0] << ", blocks of " << c[1];
        }
    }
}

// A pen brush whose left half is its transparent pen dissolves on a layer: the transparent pixels
// never show, the others appear in the seeded order and are all there at the end.
TEST_F(FxDissolve, TransparentPenStaysHiddenOnALayer) {
    OpenSized(kW, kH, true, fxscene::Flat, fxscene::Ramp);
    brusharrayinfo parts{};
    parts.pens = CreateChunkyBitmap(kW, kH, 1);
    parts.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
    ASSERT_TRUE(parts.pens && parts.palette);
    parts.palette[1] = 0xD02020;
    FillPlaneRect(parts.pens, kW / 2, 0, kW / 2, kH, 1);
    parts.width = kW, parts.height = kH, parts.depth = 8, parts.transparent = 0;
    ksidinfo bid{2, nullptr};
    ASSERT_EQ(AddBrushNode(&bid, 0, &parts, nullptr), 0);
    fxscene::Keep() = {32, 64};
    ASSERT_EQ(Fx("DisplayBrushFX", {2, 0, 0, double(FX_DISSOLVE), FXSPEED_NORMAL}), 0);
    for (int32_t k : {32, 64}) {
        const fxtest::frame &f = fxscene::Frames()[k];
        ASSERT_EQ(f.size(), size_t(kW) * kH);
        size_t shown = 0;
        for (int32_t y = 0; y < kH; y++)
            for (int32_t x = 0; x < kW; x++) {
                const uint32_t p = f[size_t(y) * kW + x];
                if (x < kW / 2) {
                    EXPECT_EQ(p, fxscene::Flat(x, y)) << "frame " << k << " at " << x << ", " << y;
                }
                shown += p == 0xD02020;
            }
        if (k == 64) {
            EXPECT_EQ(shown, size_t(kW / 2) * kH);
        }
        if (k == 32) {
            EXPECT_GT(shown, 0u);
            EXPECT_LT(shown, size_t(kW / 2) * kH);
        }
    }
}

// A hiding pixel zoom coarsens the layer and takes it away on its last frame.
TEST_F(FxDissolve, HidingPixelZoomRemovesTheLayer) {
    OpenSized(kW, kH, true, fxscene::Flat, fxscene::Ramp);
    ASSERT_EQ(ShowBrush(FX_HSTRIPES, 1000), 0);
    fxscene::Keep() = {1, 24, 25};
    fxscene::Frames().clear();
    ASSERT_EQ(Fx("HideLayerFX", {1, FX_PIXELZOOM1, -1}), 0);
    EXPECT_EQ(fxtest::Differences(fxscene::Frames()[1], Blocks(kW, kH, 2, fxscene::Ramp)), 0u);
    EXPECT_EQ(fxtest::Differences(fxscene::Frames()[24], Blocks(kW, kH, 25, fxscene::Ramp)), 0u);
    EXPECT_EQ(fxtest::Differences(fxscene::Frames()[25], fxscene::Expected(kW, kH, fxscene::Flat)), 0u);
}

} // namespace

namespace {

// The noise is sized in 64 bits: a picture whose noise would pass the largest block (or wrap 32
// bits) gets ERR_MEM, not a short buffer.
TEST(FxDissolveRenderer, NoiseBeyondTheCapIsOutOfMemory) {
    for (int32_t side : {40000, 65536}) {
        SCOPED_TRACE(side);
        transitionfxinfo ctx{};
        ctx.effect = FX_DISSOLVE, ctx.width = side, ctx.height = side, ctx.speed = FXSPEED_NORMAL;
        ctx.transpen = -1, ctx.realtime = 1;
        const fxrendererinfo pair = GetFxRenderer(FX_DISSOLVE);
        ASSERT_NE(pair.renderer, nullptr);
        ctx.phase = FXPHASE_SETUP;
        EXPECT_EQ(pair.renderer(&ctx, nullptr), ERR_MEM);
        pair.freefn(&ctx, 0);
        ksos_FreeMem(ctx.priv);
    }
}

} // namespace
