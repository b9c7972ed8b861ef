// Stretch and zoom: the steps, frame counts and rectangles of each frame, a shrinking layer, and a
// transparent new picture drawn straight onto the display.
#include "fx/fx_fixture.h"
#include "fx/fx_pieces.h"
#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"

#include <gtest/gtest.h>

namespace {

using fxtest::piece;

TEST(FxStretchZoom, StepsFramesAndRectangles) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        uint32_t reverse;
        int32_t step, frames;
        std::vector<std::pair<int32_t, piece>> rects; // frame (from 1) -> rectangle drawn
        bool lastdrawsnothing;
    };
    const row rows[] = {
        {"ZOOMCENTER 640 x 480, NORMALSPEED",
         61,
         640,
         480,
         -1,
         0,
         21,
         31,
         {{1, {309, 232, 21, 15}}, {30, {5, 4, 630, 472}}, {31, {0, 0, 640, 480}}},
         false},
        {"STRETCHRIGHT grows from the right edge",
         56,
         300,
         100,
         -1,
         0,
         10,
         30,
         {{1, {290, 0, 10, 100}}, {2, {280, 0, 20, 100}}, {30, {0, 0, 300, 100}}},
         false},
        {"STRETCHBOTTOM at 30",
         58,
         50,
         100,
         30,
         0,
         30,
         4,
         {{1, {0, 70, 50, 30}}, {4, {0, 0, 50, 100}}},
         false},
        {"HSTRETCHCENTER at 25",
         59,
         40,
         100,
         25,
         0,
         25,
         4,
         {{1, {0, 37, 40, 25}}, {4, {0, 0, 40, 100}}},
         false},
        {"a zoom higher than wide grows the height by the step",
         61,
         100,
         200,
         50,
         0,
         50,
         4,
         {{1, {37, 75, 25, 50}}, {2, {25, 50, 50, 100}}},
         false},
        {"ZOOMSOUTHEAST hiding shrinks to its corner and draws nothing last",
         65,
         100,
         100,
         30,
         1,
         30,
         4,
         {{1, {30, 30, 70, 70}}, {2, {60, 60, 40, 40}}, {3, {90, 90, 10, 10}}},
         true},
        {"STRETCHRIGHT hiding moves the edge to the right",
         56,
         100,
         10,
         40,
         1,
         40,
         3,
         {{1, {40, 0, 60, 10}}, {2, {80, 0, 20, 10}}},
         true},
        // A step beyond the size acts as the size: the effect ends in its first frame.
        {"ZOOMNORTHWEST at 2147483647", 69, 640, 480, INT32_MAX, 0, 640, 1, {{1, {0, 0, 640, 480}}}, false},
        {"STRETCHTOP at 2147483647 hiding", 57, 640, 480, INT32_MAX, 1, 480, 1, {}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const fxtest::handrun got = fxtest::RunByHand(r.effect, r.w, r.h, r.speed, r.reverse);
        ASSERT_EQ(got.setup, 0);
        EXPECT_EQ(got.step, r.step);
        EXPECT_EQ(got.framecount, r.frames);
        EXPECT_EQ(got.framesdrawn, r.frames) << "done on the last counted frame";
        for (const auto &[frame, rect] : r.rects) {
            ASSERT_GT(got.pieces.size(), size_t(frame - 1)) << "frame " << frame;
            EXPECT_EQ(got.pieces[size_t(frame - 1)], std::vector<piece>{rect}) << "frame " << frame;
        }
        if (r.lastdrawsnothing) {
            EXPECT_TRUE(got.pieces.size() < size_t(r.frames) || got.pieces[size_t(r.frames - 1)].empty());
        }
    }
}

class FxStretchZoomScene : public FxTest {};

// HideLayerFX with ZOOMSOUTHEAST: after each frame the window shows the old picture above and left of
// the shrinking rectangle, and at the end nothing of the layer.
TEST_F(FxStretchZoomScene, HidingLayerShrinksTowardsItsCorner) {
    OpenScene(true);
    ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 500}), 0);
    fxtest::Wanted() = {1, 2, 3, 4, 5};
    ASSERT_EQ(Fx("HideLayerFX", {1, 65, 64}), 0);
    const int32_t frames = fxtest::SeenFrameCount();
    EXPECT_EQ(frames, 5); // 320 - 64 = 256 at 64 a frame, and the end
    for (int32_t n = 1; n < frames; n++) {
        SCOPED_TRACE(n);
        const fxtest::frame &f = fxtest::Captured()[n];
        ASSERT_EQ(f.size(), size_t(fxtest::kWidth) * fxtest::kHeight);
        const int32_t c = 320 - 64 * n, s = c * 240 / 320, left = 320 - c, top = 240 - s;
        auto at = [&](int32_t x, int32_t y) { return f[size_t(y) * fxtest::kWidth + size_t(x)]; };
        // The strips above and to the left of the rectangle show the old picture again.
        EXPECT_EQ(at(left - 1, 239), fxtest::OldPixel(left - 1, 239));
        EXPECT_EQ(at(319, top - 1), fxtest::OldPixel(319, top - 1));
        // Inside: the new picture scaled into the rectangle (its bottom-right pixel is the picture's).
        EXPECT_EQ(at(319, 239), fxtest::NewPixel(319, 239));
    }
    EXPECT_TRUE(GetLayerByIndex(d->bgpic, 1)->hidden);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
}

// The new picture with transparent pixels (the right three quarters, through a mask or an alpha
// plane) zoomed straight onto the display: where a frame's scaled picture is transparent the window
// shows the covered picture, not the opaque pixels an earlier, smaller frame put there.
TEST_F(FxStretchZoomScene, TransparentPixelsShowTheCoveredPicture) {
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind ? "alpha plane" : "mask");
        TearDown();
        SetUp();
        OpenScene(false);
        brusharrayinfo parts{};
        parts.rgb = fxtest::Picture(fxtest::NewPixel);
        parts.width = fxtest::kWidth, parts.height = fxtest::kHeight;
        if (kind) {
            parts.alpha = CreateAlphaBitmap(fxtest::kWidth, fxtest::kHeight, 1, nullptr, 0);
            FillPlaneRect(parts.alpha, 0, 0, 80, fxtest::kHeight, 255);
        } else {
            parts.mask = CreateMaskBitmap(parts.rgb, fxtest::kWidth, fxtest::kHeight, 1, nullptr, 0);
            ApplyMaskModeRect(parts.mask, 0, 0, 80, fxtest::kHeight, MASKVISIBLE);
        }
        parts.depth = kind ? 32 : 24;
        parts.transparent = KS_NOPEN;
        ksidinfo bid{2, nullptr};
        ASSERT_EQ(AddBrushNode(&bid, 0, &parts, nullptr), 0);
        fxtest::Wanted() = {3, 10};
        ASSERT_EQ(Fx("DisplayBrushFX", {2, 0, 0, 61, -1}), 0);
        const size_t p = size_t(120) * fxtest::kWidth + 150;
        // Frame 3: 30 x 22 at 145: (150, 120) is column 53 of the picture, opaque.
        EXPECT_EQ(fxtest::Captured()[3][p], fxtest::NewPixel(53, 120));
        // Frame 10: 100 x 75 at 110: column 128, transparent: the covered picture.
        EXPECT_EQ(fxtest::Captured()[10][p], fxtest::OldPixel(150, 120));
    }
}

} // namespace
