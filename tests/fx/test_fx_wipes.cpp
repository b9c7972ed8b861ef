// The clock, sun and star wipes on real displays: counted frames equal the frames drawn, the
// shapes of the first frames, the corners the sweep turns, a masked source revealed only inside its
// mask, and a picture smaller than the step (points far outside the rectangle).
#include "fx/fx_sized_scene.h"

#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"

#include <array>

namespace {

class FxWipes : public FxSizedTest {
protected:
    uint32_t At(int32_t frame, int32_t x, int32_t y) {
        const fxtest::frame &f = fxscene::Frames()[frame];
        const size_t i = size_t(y) * size_t(fxscene::SceneWidth()) + size_t(x);
        return i < f.size() ? f[i] : 0xFFFFFFFFu;
    }
};

TEST_F(FxWipes, CountedFramesAreTheFramesDrawn) {
    const countrow rows[] = {
        {"CLOCKWIPE 100 x 100, NORMALSPEED: 10 pixels of perimeter a frame", FX_CLOCKWIPE, 100, 100,
         FXSPEED_NORMAL, 10, 40, 41, false},
        {"CLOCKWIPE SLOWSPEED", FX_CLOCKWIPE, 100, 100, FXSPEED_SLOW, 5, 80, 81, false},
        {"CLOCKWIPE at 50: 30", FX_CLOCKWIPE, 100, 100, 50, 30, 14, 15, false},
        {"SUN 200 x 100, NORMALSPEED", FX_SUN, 200, 100, FXSPEED_NORMAL, 16, 10, 20, false},
        {"SUN at 2147483647: capped at 100", FX_SUN, 200, 100, 2147483647, 100, 2, 4, false},
        {"STAR 100 x 100, NORMALSPEED: size 400 at the end", FX_STAR, 100, 100, FXSPEED_NORMAL, 8, 49, 49,
         false},
        {"STAR 60 x 120, FASTSPEED", FX_STAR, 60, 120, FXSPEED_FAST, 20, 24, 24, false},
    };
    for (const countrow &r : rows) ExpectCounts(r);
}

TEST_F(FxWipes, ShapesOfTheFrames) {
    struct probe {
        int32_t frame, x, y;
        bool shown; // the new picture, else the old one
    };
    struct row {
        const char *what;
        int32_t effect, w, h;
        std::vector<probe> probes;
    };
    const row rows[] = {
        // The first wedge runs from twelve o'clock to (60, 0); the fifth turns the corner (99, 0).
        {"CLOCKWIPE 100 x 100",
         FX_CLOCKWIPE,
         100,
         100,
         {{1, 55, 3, true},
          {1, 45, 3, false},
          {1, 65, 3, false},
          {1, 51, 40, true},
          {4, 85, 3, true},
          {4, 97, 1, false},
          {5, 97, 1, true},
          {5, 98, 4, false},
          {20, 50, 90, true},
          {20, 10, 50, false},
          {39, 45, 3, false},
          {39, 10, 10, true}}},
        // The first ellipse is 26 x 14 from (87, 43).
        {"SUN 200 x 100",
         FX_SUN,
         200,
         100,
         {{1, 100, 50, true},
          {1, 89, 50, true},
          {1, 85, 50, false},
          {1, 111, 50, true},
          {1, 115, 50, false},
          {1, 100, 45, true},
          {1, 100, 41, false},
          {1, 0, 0, false}}},
        // On frame 48 the star is 394 x 395: its top arms run along row 1, above them row 0 stays.
        {"STAR 100 x 100: its centre first, the corners last",
         FX_STAR,
         100,
         100,
         {{1, 50, 50, true},
          {1, 50, 30, false},
          {24, 0, 0, false},
          {24, 50, 50, true},
          {48, 0, 2, true},
          {48, 0, 0, false}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        OpenSized(r.w, r.h, false, fxscene::Flat, fxscene::Ramp);
        for (const probe &p : r.probes) fxscene::Keep().push_back(p.frame);
        ASSERT_EQ(ShowBrush(r.effect, FXSPEED_NORMAL), 0);
        for (const probe &p : r.probes)
            EXPECT_EQ(At(p.frame, p.x, p.y), p.shown ? fxscene::Ramp(p.x, p.y) : fxscene::Flat(p.x, p.y))
                << "frame " << p.frame << " at " << p.x << ", " << p.y;
    }
}

// A brush with a mask (its left half) on a layer: each wipe shows it only inside both the shape and
// the mask, and on the last frame the whole left half.
TEST_F(FxWipes, MaskedSourceShowsInsideShapeAndMask) {
    struct row {
        int32_t effect, frame;
        std::array<int32_t, 2> both, shapeonly, maskonly;
    };
    const row rows[] = {{FX_CLOCKWIPE, 20, {48, 95}, {60, 50}, {10, 10}},
                        {FX_SUN, 1, {45, 50}, {55, 50}, {2, 2}},
                        {FX_STAR, 1, {48, 50}, {52, 50}, {2, 2}}};
    for (const row &r : rows) {
        const int32_t effect = r.effect;
        SCOPED_TRACE(effect);
        TearDown();
        SetUp();
        OpenSized(100, 100, true, fxscene::Flat, fxscene::Ramp);
        bitmapinfo *mask = CreateMaskBitmap(nullptr, 100, 100, 1, nullptr, 0);
        ASSERT_NE(mask, nullptr);
        ApplyMaskModeRect(mask, 0, 0, 50, 100, MASKVISIBLE);
        brusharrayinfo parts{};
        parts.rgb = fxscene::Picture(100, 100, fxscene::Ramp), parts.mask = mask;
        parts.width = parts.height = 100, parts.depth = 24, parts.transparent = KS_NOPEN;
        ksidinfo bid{2, nullptr};
        ASSERT_EQ(AddBrushNode(&bid, 0, &parts, nullptr), 0);
        fxscene::Keep() = {r.frame, -1};
        ASSERT_EQ(Fx("DisplayBrushFX", {2, 0, 0, double(effect), -1}), 0);
        const int32_t last = fxtest::SeenFrameCount();
        EXPECT_EQ(At(r.frame, r.both[0], r.both[1]), fxscene::Ramp(r.both[0], r.both[1])) << "inside both";
        EXPECT_EQ(At(r.frame, r.shapeonly[0], r.shapeonly[1]), fxscene::Flat(0, 0)) << "outside the mask";
        EXPECT_EQ(At(r.frame, r.maskonly[0], r.maskonly[1]), fxscene::Flat(0, 0)) << "outside the shape";
        EXPECT_EQ(fxtest::Differences(fxscene::Frames()[last],
                                      fxscene::Expected(100, 100,
                                                        [](int32_t x, int32_t y) {
                                                            return x < 50 ? fxscene::Ramp(x, y)
                                                                          : fxscene::Flat(x, y);
                                                        })),
                  0u);
    }
}

// A picture smaller than the step: the sweep starts at (35, 0) and turns to (9, 56), far outside
// the 10 x 10 rectangle; the fill clips the points, the wedge's rectangle is cut to the picture.
TEST_F(FxWipes, PicturesSmallerThanTheStep) {
    struct row {
        int32_t effect, w, h, speed;
    };
    for (const row &r : {row{FX_CLOCKWIPE, 10, 10, 30}, row{FX_CLOCKWIPE, 1, 1, 30}, row{FX_SUN, 3, 2, 100},
                         row{FX_STAR, 1, 5, 100}, row{FX_STAR, 7, 1, 1}}) {
        SCOPED_TRACE(r.effect);
        for (int layers = 0; layers < 2; layers++) {
            TearDown();
            SetUp();
            OpenSized(r.w, r.h, layers != 0, fxscene::Flat, fxscene::Ramp);
            ASSERT_EQ(ShowBrush(r.effect, r.speed), 0);
            EXPECT_EQ(fxtest::FramesSeen(), fxtest::SeenFrameCount());
            EXPECT_EQ(fxtest::Differences(SizedWindow(), fxscene::Expected(r.w, r.h, fxscene::Ramp)), 0u);
        }
    }
}

} // namespace
