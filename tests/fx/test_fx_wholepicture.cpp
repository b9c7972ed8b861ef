// The whole-picture effects on the display: the background effects (gates, push, slide, card,
// turn-down) on a background picture through DisplayTransitionFX, with golden frames, and on a layer
// that stands in for a background picture ("bgpicemu") with the same frames; a redraw of frame n
// equals n frames in a row for every flow and background effect in real-time layer mode; the
// largest script speed; the options of the stand-in layer and the pictures it renews.
#include "fx/fx_fixture.h"
#include "fx/fxdriver.h"
#include "gfx/asyncdraw.h"
#include "gfx/fills.h"

#include <cstdio>
#include <set>

namespace {

std::vector<int32_t> BackgroundEffects() {
    std::vector<int32_t> ids;
    for (int32_t id = FX_HOPENGATE; id <= FX_PUSHBOTTOM; id++) ids.push_back(id);
    for (int32_t id = FX_SLIDELEFT; id <= FX_SLIDEBOTTOM; id++) ids.push_back(id);
    for (int32_t id : {FX_CARDTOP, FX_CARDBOTTOM}) ids.push_back(id);
    for (int32_t id = FX_TURNDOWNTOP; id <= FX_TURNDOWNRIGHT; id++) ids.push_back(id);
    return ids;
}

std::vector<int32_t> AllEffects() {
    std::vector<int32_t> ids;
    for (int32_t id = FX_HFLOWTOP; id <= FX_VFLOWRIGHT; id++) ids.push_back(id);
    for (int32_t id : BackgroundEffects()) ids.push_back(id);
    return ids;
}

bool IsFlow(int32_t id) { return id >= FX_HFLOWTOP && id <= FX_VFLOWRIGHT; }

class FxWholePicture : public FxTest {
protected:
    asyncdrawarrayinfo *Handle() {
        return results >= 1 ? static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1)) : nullptr;
    }
    // Layer 1: brush 1 (the new picture) over the whole display, hidden.
    void HiddenLayer() {
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 0, 100}), 0);
        ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        fxtest::Captured().clear();
        fxtest::FramesSeen() = 0;
    }
    // ShowLayerFX of layer 1; the background effects with the layer standing in for BGPic 3.
    int ShowLayer(int32_t effect, double speed, bool async) {
        std::vector<tagvalue> options = {{"type", double(effect)}, {"speed", speed}};
        if (async) options.push_back({"async", 1});
        if (!IsFlow(effect)) options.insert(options.end(), {{"bgpicemu", 1}, {"bgpic", 3}});
        return Fx("ShowLayerFX", {1}, options);
    }
    int Step(asyncdrawarrayinfo *h, int32_t frame = -1) {
        return Call("AsyncDrawFrame", [h, frame](vmstateinfo *S) {
            vm_PushLightUserdata(S, h);
            if (frame >= 0) vm_PushNumber(S, frame);
        });
    }
    int End(asyncdrawarrayinfo *h) {
        return Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); });
    }
};

class FxBackgroundGolden : public FxWholePicture, public ::testing::WithParamInterface<int32_t> {};

// The first, middle and second-to-last frames on the background picture equal the stored PNGs; the
// stand-in layer shows the same frames; both end with the new picture.
TEST_P(FxBackgroundGolden, FramesOnAPictureAndOnAStandInLayer) {
    const int32_t id = GetParam();
    const fxtest::frame fresh = fxtest::Expected(fxtest::NewPixel);
    OpenScene(false);
    ASSERT_EQ(Fx("DisplayTransitionFX", {3, double(id), FXSPEED_NORMAL, 0x4080C0}), 0);
    EXPECT_EQ(fxtest::LastRequest().effect, id);
    const int32_t count = fxtest::SeenFrameCount();
    ASSERT_GE(count, 3);
    EXPECT_EQ(fxtest::FramesSeen(), count);
    EXPECT_EQ(fxtest::Differences(Window(), fresh), 0u) << "the last frame";
    const std::map<int32_t, fxtest::frame> direct = fxtest::Captured();
    const int32_t picks[3] = {1, count / 2, count - 1};
    for (int32_t n : picks) {
        char name[64];
        std::snprintf(name, sizeof name, "fx%03d_bgpic_%d", id, n);
        const auto got = direct.find(n);
        ASSERT_NE(got, direct.end()) << name;
        if (fxtest::WritingGoldens()) {
            ASSERT_TRUE(fxtest::WritePng(got->second, fxtest::GoldenPath(name))) << name;
            continue;
        }
        const fxtest::frame want = fxtest::ReadPng(fxtest::GoldenPath(name));
        ASSERT_FALSE(want.empty()) << "missing golden " << name;
        EXPECT_EQ(fxtest::Differences(got->second, want), 0u) << name;
    }
    TearDown();
    SetUp();
    OpenScene(true);
    HiddenLayer();
    Seed();
    ASSERT_EQ(Fx("ShowLayerFX", {1},
                 {{"type", double(id)}, {"parameter", 0x4080C0}, {"bgpicemu", 1}, {"bgpic", 3}}),
              0);
    EXPECT_EQ(fxtest::LastRequest().effect, id) << "not replaced by HSTRIPES";
    EXPECT_EQ(fxtest::LastRequest().realtime, 1u);
    EXPECT_EQ(fxtest::SeenFrameCount(), count);
    for (int32_t n : picks)
        EXPECT_EQ(fxtest::Differences(fxtest::Captured()[n], direct.at(n)), 0u)
            << "frame " << n << " of the stand-in layer";
    EXPECT_EQ(fxtest::Differences(Window(), fresh), 0u);
}

INSTANTIATE_TEST_SUITE_P(Effects, FxBackgroundGolden, ::testing::ValuesIn(BackgroundEffects()));

class FxWholePictureRedraw : public FxWholePicture, public ::testing::WithParamInterface<int32_t> {};

// AsyncDrawFrame(h, n) draws frame n from scratch: the window and the layer's images equal n frames
// drawn in a row, at the first, a middle and the second-to-last frame.
TEST_P(FxWholePictureRedraw, ARedrawOfFrameNEqualsNFramesInARow) {
    const int32_t id = GetParam();
    int32_t count = 0;
    for (int32_t pick = 0; pick < 3; pick++) {
        fxtest::frame windows[2], images[2];
        int32_t n = 0;
        for (int jump = 0; jump < 2; jump++) {
            TearDown();
            SetUp();
            OpenScene(true);
            HiddenLayer();
            ASSERT_EQ(ShowLayer(id, 12, true), 0);
            asyncdrawarrayinfo *h = Handle();
            ASSERT_NE(h, nullptr);
            count = int32_t(AsyncDrawControl(h, ADCTRL_FRAMECOUNT, 0));
            ASSERT_GE(count, 3);
            n = pick == 0 ? 1 : pick == 1 ? count / 2 : count - 1;
            if (jump) {
                // Somewhere else first, so that the redraw cannot lean on what is there.
                for (int i = 0; i < count - n; i++) ASSERT_EQ(Step(h), 0);
                ASSERT_EQ(Step(h, n), 0);
            } else {
                for (int i = 0; i < n; i++) ASSERT_EQ(Step(h), 0);
            }
            EXPECT_EQ(AsyncDrawControl(h, ADCTRL_CURRENTFRAME, 0), uint32_t(n));
            windows[jump] = Window();
            ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
            ASSERT_NE(layer, nullptr);
            images[jump] = fxtest::ReadWindow(layer->drawn->work.rgb);
            ASSERT_EQ(End(h), 0);
        }
        SCOPED_TRACE(n);
        EXPECT_EQ(fxtest::Differences(windows[0], windows[1]), 0u) << "the window";
        EXPECT_EQ(fxtest::Differences(images[0], images[1]), 0u) << "the layer's images";
        EXPECT_GT(fxtest::Differences(windows[0], fxtest::Expected(fxtest::OldPixel)), 0u) << "nothing drawn";
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxWholePictureRedraw, ::testing::ValuesIn(AllEffects()));

// The largest script speed: the step is cut to the size (gates, push and turn-down then end in
// their first frame; the others have steps of at most 30), and no arithmetic overflows (the sanitizer build stops at the first undefined operation).
TEST_F(FxWholePicture, TheLargestSpeedEndsEveryEffect) {
    const fxtest::frame fresh = fxtest::Expected(fxtest::NewPixel);
    for (int32_t id : AllEffects()) {
        SCOPED_TRACE(id);
        for (int layer = 0; layer < 2; layer++) {
            TearDown();
            SetUp();
            OpenScene(layer != 0);
            if (layer) {
                HiddenLayer();
                ASSERT_EQ(ShowLayer(id, 2147483647.0, false), 0);
            } else if (IsFlow(id)) {
                ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(id), 2147483647.0}), 0);
            } else {
                ASSERT_EQ(Fx("DisplayTransitionFX", {3, double(id), 2147483647.0}), 0);
            }
            EXPECT_EQ(fxtest::LastRequest().effect, id);
            // The steps without an upper limit of their own: gates, push and turn-down.
            if ((id >= FX_HOPENGATE && id <= FX_PUSHBOTTOM) || id >= FX_TURNDOWNTOP) {
                EXPECT_EQ(fxtest::FramesSeen(), 1);
            }
            EXPECT_EQ(fxtest::Differences(Window(), fresh), 0u);
        }
    }
}

TEST_F(FxWholePicture, StandInLayerOptions) {
    OpenScene(true);
    HiddenLayer();
    EXPECT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_PUSHLEFT}, {"bgpicemu", 1}}), ERR_MISSINGPARAMTR);
    EXPECT_NE(Fx("ShowLayerFX", {1}, {{"type", FX_PUSHLEFT}, {"bgpicemu", 1}, {"bgpic", 9}}), 0)
        << "no BGPic 9";
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_PUSHLEFT}, {"speed", 100}}), 0);
    EXPECT_EQ(fxtest::LastRequest().effect, FX_HSTRIPES) << "a plain layer takes no background effect";
    ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", FX_PUSHLEFT}, {"speed", 100}, {"bgpicemu", 0}, {"bgpic", 3}}),
              0);
    EXPECT_EQ(fxtest::LastRequest().effect, FX_HSTRIPES) << "bgpicemu 0";
    // At random, a stand-in layer may draw background effects.
    std::set<int32_t> drawn;
    srand48(99);
    for (int i = 0; i < 60; i++) {
        ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
        fxtest::FramesSeen() = 0;
        const int error = Fx("ShowLayerFX", {1},
                             {{"type", FX_RANDOMEFFECT}, {"speed", 2000}, {"bgpicemu", 1}, {"bgpic", 3}});
        // The families that other effects belong to may not be built in every tree.
        ASSERT_TRUE(error == 0 || error == ERR_UNIMPLCMD) << error;
        if (error == 0 && fxtest::FramesSeen() > 0) drawn.insert(fxtest::LastRequest().effect);
    }
    bool background = false;
    ASSERT_FALSE(drawn.empty());
    for (int32_t e : drawn) background = background || IsBackgroundFx(e);
    EXPECT_TRUE(background);
}

// While a stand-in layer's effect runs, a changed picture under the layer (the display's picture,
// marked for a refresh) and a changed emulated picture are taken again before the next frame.
TEST_F(FxWholePicture, TheStandInLayerRenewsChangedPictures) {
    OpenScene(true);
    HiddenLayer();
    ASSERT_EQ(ShowLayer(FX_PUSHLEFT, 40, true), 0);
    asyncdrawarrayinfo *h = Handle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Step(h), 0);
    // PUSHLEFT at 40: after frame 2 the new picture covers columns 0-79, the old one the rest.
    bgpicarrayinfo *shown = d->bgpic, *emulated = nullptr;
    ASSERT_EQ(FindBGPic(L, ksidinfo{3, nullptr}, &emulated, 0), 0);
    FillRGBRect(shown->bitmaps.rgb, 0, 0, fxtest::kWidth, fxtest::kHeight, 0xFF0000FFu);
    FillRGBRect(emulated->bitmaps.rgb, 0, 0, fxtest::kWidth, fxtest::kHeight, 0xFFFF00FFu);
    shown->needsrefresh = 1;
    emulated->needsrefresh = 1;
    ASSERT_EQ(Step(h), 0);
    const fxtest::frame w = Window();
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 10], 0xFF00FFu) << "the renewed new picture";
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 200], 0x0000FFu) << "the renewed covered picture";
    EXPECT_EQ(shown->needsrefresh, 0u);
    EXPECT_EQ(emulated->needsrefresh, 0u);
    void *target = nullptr;
    AsyncDrawControl(h, ADCTRL_GETTARGET, reinterpret_cast<intptr_t>(&target));
    EXPECT_EQ(target, emulated) << "the picture the layer stands in for";
    // It cannot be freed while the effect may take it again.
    auto freepicture = [](vmstateinfo *S) { vm_PushNumber(S, 3); };
    EXPECT_EQ(Call("FreeBGPic", freepicture), ERR_LOCKEDOBJ);
    ASSERT_EQ(End(h), 0);
    EXPECT_EQ(Call("FreeBGPic", freepicture), 0) << "the lock went with the effect";
}

// Any other effect on a stand-in layer draws its frames so far again from a changed emulated
// picture before the next one.
TEST_F(FxWholePicture, OtherEffectsOnAStandInLayerRedrawFromAChangedPicture) {
    OpenScene(true);
    HiddenLayer();
    ASSERT_EQ(Fx("ShowLayerFX", {1},
                 {{"type", FX_REVEALLEFT}, {"speed", 31}, {"async", 1}, {"bgpicemu", 1}, {"bgpic", 3}}),
              0);
    asyncdrawarrayinfo *h = Handle();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Step(h), 0);
    bgpicarrayinfo *emulated = nullptr;
    ASSERT_EQ(FindBGPic(L, ksidinfo{3, nullptr}, &emulated, 0), 0);
    FillRGBRect(emulated->bitmaps.rgb, 0, 0, fxtest::kWidth, fxtest::kHeight, 0xFFFF00FFu);
    emulated->needsrefresh = 1;
    ASSERT_EQ(Step(h), 0);
    // REVEALLEFT at 31: frames 1 and 2 revealed columns 0-63, both from the changed picture now.
    const fxtest::frame w = Window();
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 5], 0xFF00FFu) << "frame 1's columns drawn again";
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 40], 0xFF00FFu) << "frame 2's columns";
    EXPECT_EQ(w[size_t(100) * fxtest::kWidth + 200], fxtest::OldPixel(200, 100)) << "not revealed yet";
    ASSERT_EQ(End(h), 0);
}

} // namespace
