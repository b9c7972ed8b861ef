// Roll and wallpaper: band lengths, steps and frame counts, the first band cut at the top, and the
// work pair that only a transparent source needs.
#include "fx/fx_fixture.h"
#include "fx/renderers/rollfx.h"
#include "gfx/drivers.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using piece = std::array<int32_t, 4>;

struct rollrun {
    int32_t step = 0, framecount = 0, frames = 0, n = 0;
    bool usedpairb = false;
    std::map<int32_t, std::vector<piece>> bands; // frame -> band pieces
};

rollrun *g_run = nullptr; // the running test's record (main thread)

class FxRoll : public FxTest {
protected:
    // DisplayBrushFX of brush 2 (w x h of the new picture, an alpha plane when asked) on a display
    // without layers, recording the band pieces and the work bitmaps of each frame.
    rollrun Roll(int32_t effect, int32_t w, int32_t h, int32_t speed, bool alpha) {
        OpenScene(false);
        bitmapinfo *rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
        bitmapinfo *a = alpha ? CreateAlphaBitmap(uint32_t(w), uint32_t(h), 1, nullptr, 0) : nullptr;
        if (a) FillPlaneRect(a, 0, 0, w / 2, h, 255);
        MakeBrush(2, rgb, a);
        rollrun out;
        g_run = &out;
        SetFxPieceObserver([](const transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t pw, int32_t ph) {
            g_run->bands[ctx->frame + 1].push_back({sx, sy, pw, ph});
        });
        SetFxFrameObserver([](transitionfxinfo *ctx) {
            const auto *s = FxPrivate<rollstateinfo>(ctx);
            g_run->step = ctx->speed, g_run->framecount = ctx->framecount, g_run->frames = ctx->frame;
            g_run->n = s->n;
            g_run->usedpairb = g_run->usedpairb || s->brgb || s->bpens;
        });
        EXPECT_EQ(Fx("DisplayBrushFX", {2, 0, 0, double(effect), double(speed)}), 0);
        g_run = nullptr;
        return out;
    }
};

TEST_F(FxRoll, BandsStepsAndFrames) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        int32_t n, step, frames;
        int32_t frame; // a frame whose band lies whole inside the picture
        piece band;    // its band
    };
    const row rows[] = {
        {"ROLLTOP on 200 lines, NORMALSPEED", 84, 320, 200, -1, 20, 2, 100, 50, {0, 81, 320, 20}},
        {"WALLPAPERTOP on 200 lines", 86, 320, 200, -1, 100, 2, 100, 60, {0, 21, 320, 100}},
        {"speed 3: one line a frame", 84, 320, 200, 3, 20, 1, 200, 100, {0, 81, 320, 20}},
        {"speed 47: 9 capped to 8", 84, 320, 200, 47, 20, 8, 25, 10, {0, 61, 320, 20}},
        {"FASTSPEED", 84, 320, 200, -2, 20, 5, 40, 20, {0, 81, 320, 20}},
        {"SLOWSPEED", 84, 320, 200, -3, 20, 1, 200, 100, {0, 81, 320, 20}},
        {"ROLLLEFT on 320 columns", 85, 320, 100, -1, 26, 2, 160, 50, {75, 0, 26, 100}},
        {"WALLPAPERLEFT on 320 columns", 87, 320, 100, -1, 160, 2, 160, 100, {41, 0, 160, 100}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        const rollrun got = Roll(r.effect, r.w, r.h, r.speed, false);
        EXPECT_EQ(got.n, r.n);
        EXPECT_EQ(got.step, r.step);
        EXPECT_EQ(got.framecount, r.frames);
        EXPECT_EQ(got.frames, r.frames) << "done on the last counted frame";
        ASSERT_TRUE(got.bands.count(r.frame));
        EXPECT_EQ(got.bands.at(r.frame).back(), r.band);
        EXPECT_FALSE(got.usedpairb) << "an opaque source never composes in pair B";
    }
}

// The first band (position = step) writes only the lines from 0: the band's top 17 lines lie above.
TEST_F(FxRoll, FirstBandSkipsTheLinesAboveTheTop) {
    const rollrun got = Roll(84, 320, 200, -1, false);
    ASSERT_TRUE(got.bands.count(1));
    EXPECT_EQ(got.bands.at(1), (std::vector<piece>{{0, 0, 320, 3}}));
}

// A transparent source composes its band lines over the old picture in pair B.
TEST_F(FxRoll, TransparentSourceComposesInPairB) {
    const rollrun got = Roll(84, 320, 200, -2, true);
    EXPECT_TRUE(got.usedpairb);
    EXPECT_EQ(got.frames, 40);
}

} // namespace
