// Properties of the masked and scaling effects: a redraw of frame n on a layer (AsyncDrawFrame)
// shows what n frames in a row show, and every effect runs to its end at the largest speed.
#include "fx/fx_fixture.h"
#include "gfx/asyncdraw.h"

namespace {

class FxWholeFrames : public FxTest {
protected:
    asyncdrawarrayinfo *Handle() {
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    int Step(asyncdrawarrayinfo *h, int32_t n) {
        return Call("AsyncDrawFrame", [h, n](vmstateinfo *S) {
            vm_PushLightUserdata(S, h);
            if (n > 0) vm_PushNumber(S, n);
        });
    }
    int Cancel(asyncdrawarrayinfo *h) {
        return Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
};

// The effects that a layer runs itself (the background-only ones need a background picture).
constexpr int32_t kLayerEffects[] = {FX_CLOCKWIPE, FX_STAR,       FX_HSTRANGEPUSH, FX_VSTRANGEPUSH,
                                     FX_SUN,       FX_PIXELZOOM1, FX_DISSOLVE};

TEST_F(FxWholeFrames, RedrawOfFrameNEqualsNFramesInARow) {
    for (int32_t effect : kLayerEffects) {
        for (int32_t n : {1, 7}) {
            SCOPED_TRACE(std::to_string(effect) + ", frame " + std::to_string(n));
            fxtest::frame pictures[2];
            for (int jump = 0; jump < 2; jump++) {
                TearDown();
                SetUp();
                OpenScene(true);
                ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 1000}), 0);
                ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
                Seed();
                ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", double(effect)}, {"async", 1}}), 0);
                asyncdrawarrayinfo *h = Handle();
                ASSERT_NE(h, nullptr);
                if (jump) {
                    ASSERT_EQ(Step(h, n), 0);
                } else {
                    for (int32_t i = 0; i < n; i++) ASSERT_EQ(Step(h, 0), 0);
                }
                EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), n);
                pictures[jump] = Window();
                ASSERT_EQ(Cancel(h), 0);
            }
            EXPECT_EQ(fxtest::Differences(pictures[0], pictures[1]), 0u);
            EXPECT_GT(fxtest::Differences(pictures[0], fxtest::Expected(fxtest::OldPixel)), 0u);
        }
    }
}

// At speed 2147483647 each effect takes its largest step: no position overflows (the sanitizers
// watch), the effect ends in a few frames with the new picture whole.
TEST_F(FxWholeFrames, LargestSpeedEndsWithTheNewPicture) {
    const int32_t pictures[] = {FX_ZOOMIN,    FX_ZOOMOUT,      FX_CRUSHLEFT, FX_CRUSHRIGHT,
                                FX_CRUSHTOP,  FX_CRUSHBOTTOM,  FX_VFLIPCOIN, FX_VLOWFLIPCOIN,
                                FX_HFLIPCOIN, FX_HLOWFLIPCOIN, FX_PIXELZOOM2};
    const fxtest::frame fresh = fxtest::Expected(fxtest::NewPixel);
    for (int layers = 0; layers < 2; layers++) {
        for (int32_t effect : kLayerEffects) {
            SCOPED_TRACE(std::to_string(effect) + (layers ? " on a layer" : " direct"));
            TearDown();
            SetUp();
            OpenScene(layers != 0);
            ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(effect), 2147483647.0}), 0);
            EXPECT_EQ(fxtest::Differences(Window(), fresh), 0u);
        }
    }
    for (int32_t effect : pictures) {
        SCOPED_TRACE(effect);
        TearDown();
        SetUp();
        OpenScene(false);
        ASSERT_EQ(Fx("DisplayTransitionFX", {3, double(effect), 2147483647.0}), 0);
        EXPECT_EQ(fxtest::Differences(Window(), fresh), 0u);
        EXPECT_LE(fxtest::FramesSeen(), 49);
    }
}

// HideLayerFX with each effect takes the layer away: its middle frame shows both pictures, its last
// only what lies below.
TEST_F(FxWholeFrames, HidingTakesTheLayerAway) {
    for (int32_t effect : kLayerEffects) {
        SCOPED_TRACE(effect);
        TearDown();
        SetUp();
        OpenScene(true);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 1000}), 0);
        fxtest::Captured().clear();
        fxtest::FramesSeen() = 0;
        Seed();
        ASSERT_EQ(Fx("HideLayerFX", {1, double(effect)}), 0);
        const int32_t count = fxtest::SeenFrameCount();
        EXPECT_EQ(fxtest::FramesSeen(), count);
        const fxtest::frame &middle = fxtest::Captured()[std::max(1, count / 2)];
        EXPECT_GT(fxtest::Differences(middle, fxtest::Expected(fxtest::OldPixel)), 0u);
        EXPECT_GT(fxtest::Differences(middle, fxtest::Expected(fxtest::NewPixel)), 0u);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
    }
}

} // namespace
