// The stretch and zoom, roll, water and strudel effects draw whole frames: a redraw of frame n
// equals n frames in a row in real-time layer mode, showing and hiding. Every scroll, stretch, zoom,
// roll, water and strudel id runs at the largest speed to its end (the sanitizers watch the sums).
#include "fx/fx_fixture.h"
#include "fx/renderers/fxrenderers.h"
#include "gfx/asyncdraw.h"

#include <gtest/gtest.h>

namespace {

// The effects of the redraw test: 24 ids in three ranges, 55-69, 84-87 and 134-138. The scroll ids
// 47-54 are left out here; LaneIds adds them for the other tests.
std::vector<int32_t> WholeFrameIds() {
    std::vector<int32_t> ids;
    for (int32_t id = 55; id <= 69; id++) ids.push_back(id);
    for (int32_t id = 84; id <= 87; id++) ids.push_back(id);
    for (int32_t id = 134; id <= 138; id++) ids.push_back(id);
    return ids;
}

class FxMotionRedraw : public FxTest, public ::testing::WithParamInterface<int32_t> {
protected:
    // Takes the handle from the results of the last call, so it must be read before another
    // command runs. Null when that call returned nothing.
    asyncdrawarrayinfo *Handle() {
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    // With n = 0 no frame number is pushed and the effect goes on by one frame; with n > 0 it
    // draws frame n directly.
    int Frame(asyncdrawarrayinfo *h, int32_t n) {
        return Call("AsyncDrawFrame", [h, n](vmstateinfo *S) {
            vm_PushLightUserdata(S, h);
            if (n > 0) vm_PushNumber(S, n);
        });
    }
};

TEST_P(FxMotionRedraw, RedrawOfFrameNEqualsNFramesInARow) {
    const int32_t id = GetParam();
    for (const char *command : {"ShowLayerFX", "HideLayerFX"}) {
        fxtest::frame stepped, jumped;
        int32_t n = 0;
        // Both runs start from a newly built scene, so the jumped one cannot profit from frames
        // the stepped one drew.
        for (int jump = 0; jump < 2; jump++) {
            SCOPED_TRACE(std::string(command) + (jump ? " jumped" : " stepped"));
            TearDown();
            SetUp();
            OpenScene(true);
            ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 500}), 0);
            // Only a hidden layer can be brought in by ShowLayerFX; for HideLayerFX it stays
            // visible.
            if (std::string(command) == "ShowLayerFX") {
                ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
            }
            ASSERT_EQ(Fx(command, {1}, {{"type", double(id)}, {"async", 1}}), 0);
            asyncdrawarrayinfo *h = Handle();
            ASSERT_NE(h, nullptr);
            // Half of the frame count, so 9 frames give n = 4. At least 1: a count of 1 would give
            // 0, where the stepped run draws nothing but Frame(h, 0) still advances one frame.
            n = std::max<int32_t>(1, int32_t(AsyncDrawControl(h, ADCTRL_FRAMECOUNT, 0)) / 2);
            if (jump) {
                ASSERT_EQ(Frame(h, n), 0);
            } else {
                for (int32_t i = 0; i < n; i++) ASSERT_EQ(Frame(h, 0), 0);
            }
            EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), uint32_t(n));
            (jump ? jumped : stepped) = Window();
            // The window is read before this, while frame n is still on it; the effect then ends
            // before the next pass tears down its scene.
            ASSERT_EQ(Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
        }
        EXPECT_EQ(fxtest::Differences(stepped, jumped), 0u) << command << " at frame " << n;
        // Frame n must differ from both the old and the new picture, or two runs that drew
        // nothing, or went straight to the end, would count as equal.
        EXPECT_GT(fxtest::Differences(stepped, fxtest::Expected(fxtest::OldPixel)), 0u) << command;
        EXPECT_GT(fxtest::Differences(stepped, fxtest::Expected(fxtest::NewPixel)), 0u) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxMotionRedraw, ::testing::ValuesIn(WholeFrameIds()));

class FxMotionLargestSpeed : public FxTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FxMotionLargestSpeed, RunsToItsEnd) {
    const int32_t id = GetParam();
    const double speed = 2147483647.0;
    struct mode {
        const char *what;
        bool layers;
        const char *command;
        std::vector<double> args;
        // Gives the colour each pixel must have once the effect has ended.
        uint32_t (*end)(int32_t, int32_t);
    };
    // The first two rows run the same command and differ only in whether layers are on. Hiding
    // must leave the old picture, the others the new one.
    const mode modes[] = {
        {"direct", false, "DisplayBrushFX", {1, 0, 0, double(id), speed}, fxtest::NewPixel},
        {"layer", true, "DisplayBrushFX", {1, 0, 0, double(id), speed}, fxtest::NewPixel},
        {"hiding", true, "HideLayerFX", {1, double(id), speed}, fxtest::OldPixel},
    };
    for (const mode &m : modes) {
        SCOPED_TRACE(m.what);
        TearDown();
        SetUp();
        OpenScene(m.layers);
        // HideLayerFX needs a layer to take away, so brush 1 is put up as layer 1 first.
        if (std::string(m.command) == "HideLayerFX") {
            ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 500}), 0);
        }
        ASSERT_EQ(Fx(m.command, m.args), 0);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(m.end)), 0u);
    }
}

// WholeFrameIds plus the scroll ids 47-54, 32 in all.
std::vector<int32_t> LaneIds() {
    std::vector<int32_t> ids;
    for (int32_t id = 47; id <= 69; id++) ids.push_back(id);
    for (int32_t id = 84; id <= 87; id++) ids.push_back(id);
    for (int32_t id = 134; id <= 138; id++) ids.push_back(id);
    return ids;
}

INSTANTIATE_TEST_SUITE_P(Effects, FxMotionLargestSpeed, ::testing::ValuesIn(LaneIds()));

} // namespace

namespace {

class FxMotionLayers : public FxTest {};

// Each effect hides a small layer away from the corner and shows it again: the window shows the
// old picture, then exactly what it showed before.
TEST_F(FxMotionLayers, EveryEffectHidesAndShowsASmallLayer) {
    // One scene serves all ids and speeds: each round must leave the layer visible again for the
    // next, so a wrong picture may show up in later rounds too.
    OpenScene(true);
    bitmapinfo *black = CreateRGBBitmap(120, 80, 0, nullptr);
    FillRGBRect(black, 0, 0, 120, 80, 0xFF000000u);
    MakeBrush(3, black, nullptr);
    // The 120 x 80 layer at 20, 20 covers columns 20-139 and rows 20-99, so an effect that ignores
    // the layer's position would disturb the picture around it.
    ASSERT_EQ(Fx("InsertLayer", {0, KS_TYPE_BRUSH, 3, 20, 20}), 0);
    const fxtest::frame shown = Window();
    // Were the layer not visible here, the comparisons below would hold even if no effect did
    // anything.
    ASSERT_GT(fxtest::Differences(shown, fxtest::Expected(fxtest::OldPixel)), 0u);
    for (int32_t id : LaneIds()) {
        SCOPED_TRACE(id);
        for (double speed : {-2.0, 40.0}) {
            ASSERT_EQ(Fx("HideLayerFX", {1, double(id), speed}), 0);
            EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u) << "hidden";
            ASSERT_EQ(Fx("ShowLayerFX", {1, double(id), speed}), 0);
            EXPECT_EQ(fxtest::Differences(Window(), shown), 0u) << "shown";
        }
    }
}

} // namespace

namespace {

// Every effect id has its renderer; 113 is the random pick, resolved before any table is read.
TEST(FxTable, EveryEffectHasItsRenderer) {
    // Checks both directions: an id without a renderer fails unless it is FX_NONAME, and FX_NONAME
    // fails if it has one.
    for (int32_t id = 0; id <= FX_LASTEFFECT; id++)
        EXPECT_EQ(GetFxRenderer(id).renderer == nullptr, id == FX_NONAME) << "effect " << id;
}

} // namespace
