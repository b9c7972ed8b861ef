// Water and strudel: frame counts and steps, the wave's and the twist's growth to the middle frame
// and back, and the centre pixel that never moves.
#include "fx/fx_fixture.h"
#include "fx/fx_pieces.h"

#include <gtest/gtest.h>

namespace {

// A fine checker of two colours: any displacement shows.
uint32_t CheckerPixel(int32_t x, int32_t y) { return ((x / 3 + y / 3) & 1) ? 0xE0E0E0 : 0x202020; }

struct waterrun {
    int32_t speed = 0, framecount = 0, frames = 0;
    std::vector<int32_t> levels;
};
waterrun *g_run = nullptr; // main thread

class FxWater : public FxTest {
protected:
    waterrun Run(int32_t effect, int32_t speed) {
        waterrun out;
        g_run = &out;
        SetFxFrameObserver([](transitionfxinfo *ctx) {
            fxtest::Observe(ctx);
            g_run->speed = ctx->speed, g_run->framecount = ctx->framecount, g_run->frames = ctx->frame;
            g_run->levels.push_back(ctx->fadelevel);
        });
        EXPECT_EQ(Fx("DisplayBrushFX", {2, 0, 0, double(effect), double(speed)}), 0);
        g_run = nullptr;
        return out;
    }
    // The mix of the undisplaced pictures at the kernels' level: old + (new - old) * k / 256.
    static uint32_t Mixed(uint32_t fresh, uint32_t old, int32_t k) {
        uint32_t out = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int32_t n = int32_t(fresh >> shift & 0xFF), o = int32_t(old >> shift & 0xFF);
            out |= uint32_t(o + (((n - o) * k) >> 8)) << shift;
        }
        return out;
    }
    // Pixels of a frame that differ from the undisplaced mix at level k.
    static size_t Displaced(const fxtest::frame &f, int32_t k) {
        size_t n = 0;
        for (int32_t y = 0; y < fxtest::kHeight; y++)
            for (int32_t x = 0; x < fxtest::kWidth; x++)
                n += f[size_t(y) * fxtest::kWidth + size_t(x)] !=
                     Mixed(CheckerPixel(x, y), fxtest::OldPixel(x, y), k);
        return n;
    }
    void OpenChecker() {
        OpenScene(false);
        MakeBrush(2, fxtest::Picture(CheckerPixel), nullptr);
    }
};

TEST_F(FxWater, FramesAndSteps) {
    struct row {
        const char *what;
        int32_t effect, speed;
        int32_t stored, frames;
    };
    const row rows[] = {
        {"WATER1 NORMALSPEED: N 25", 134, -1, 25, 50}, {"WATER2 FASTSPEED: N 10", 135, -2, 10, 20},
        {"WATER3 SLOWSPEED: N 50", 136, -3, 50, 100},  {"WATER4 at 200: N 100", 137, 200, 100, 200},
        {"WATER1 at 1: N 5", 134, 1, 5, 10},           {"STRUDEL NORMALSPEED: 8 degrees", 138, -1, 8, 90},
        {"STRUDEL FASTSPEED: 16", 138, -2, 16, 45},    {"STRUDEL SLOWSPEED: 4", 138, -3, 4, 180},
        {"STRUDEL at 200: 16", 138, 200, 16, 45},      {"STRUDEL at 1: 2", 138, 1, 2, 360},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenChecker();
        const waterrun got = Run(r.effect, r.speed);
        EXPECT_EQ(got.speed, r.stored);
        EXPECT_EQ(got.framecount, r.frames);
        EXPECT_EQ(got.frames, r.frames);
        ASSERT_FALSE(got.levels.empty());
        EXPECT_EQ(got.levels.back(), 255);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(CheckerPixel)), 0u)
            << "the new picture whole";
    }
}

// WATER1 at NORMALSPEED: the amplitude grows for 25 frames and shrinks for 25, so the middle frame
// moves more pixels than the first and the last but one; the centre pixel is never displaced. The
// strudel twists most half-way (360 degrees at the centre), and its centre stays too.
TEST_F(FxWater, DistortionPeaksHalfWayAndTheCentreStays) {
    struct row {
        const char *what;
        int32_t effect, first, middle, late, last;
    };
    const row rows[] = {{"WATER1", 134, 1, 25, 49, 50}, {"STRUDEL", 138, 5, 45, 85, 90}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenChecker();
        fxtest::Wanted().clear();
        for (int32_t n = 1; n < r.last; n++) fxtest::Wanted().push_back(n);
        const waterrun got = Run(r.effect, -1);
        ASSERT_EQ(got.frames, r.last);
        auto k = [&](int32_t n) { return n * 255 / r.last; };
        const size_t early = Displaced(fxtest::Captured()[r.first], k(r.first));
        const size_t middle = Displaced(fxtest::Captured()[r.middle], k(r.middle));
        const size_t late = Displaced(fxtest::Captured()[r.late], k(r.late));
        EXPECT_GT(middle, early);
        EXPECT_GT(middle, late);
        const int32_t cx = fxtest::kWidth / 2, cy = fxtest::kHeight / 2;
        for (int32_t n = 1; n < r.last; n++)
            EXPECT_EQ(fxtest::Captured()[n][size_t(cy) * fxtest::kWidth + size_t(cx)],
                      Mixed(CheckerPixel(cx, cy), fxtest::OldPixel(cx, cy), k(n)))
                << "frame " << n;
    }
}

// A 1 x 1 picture has radius 0: its one pixel is never displaced and no NaN reaches an integer
// (UBSan); the tables of a picture whose distance map is beyond the cap are refused with ERR_MEM.
TEST_F(FxWater, OnePixelAndPicturesBeyondTheCap) {
    for (int32_t effect : {134, 138}) {
        SCOPED_TRACE(effect);
        TearDown();
        SetUp();
        OpenScene(false);
        MakeBrush(2, fxtest::Picture(CheckerPixel), nullptr);
        bitmapinfo *pixel = CreateRGBBitmap(1, 1, 0, nullptr);
        FillRGBRect(pixel, 0, 0, 1, 1, 0xFF000000u);
        MakeBrush(3, pixel, nullptr);
        EXPECT_EQ(Fx("DisplayBrushFX", {3, 7, 9, double(effect), -2}), 0);
        EXPECT_EQ(Window()[size_t(9) * fxtest::kWidth + 7], 0u) << "the black pixel whole";
    }
    EXPECT_EQ(fxtest::RunByHand(134, 40000, 40000, -1, 0, 1).setup, ERR_MEM);
}

} // namespace
