// Scroll: the move request a scroll hands to the move engine, the motion of a hiding layer and its
// place afterwards, broken-off scrolls and the speeds the engine refuses.
#include "display/sprites/moveobject.h"
#include "fx/fx_fixture.h"
#include "gfx/asyncdraw.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct scrollstep {
    int32_t x, y;      // the layer's position after the frame
    int32_t effect;    // the move request's effect
    int32_t parameter; // the transition's parameter
};
std::vector<scrollstep> *g_steps = nullptr; // main thread

class FxScroll : public FxTest {
protected:
    void SetUp() override {
        FxTest::SetUp();
        steps.clear();
        g_steps = &steps;
        SetFxFrameObserver([](transitionfxinfo *ctx) {
            fxtest::Observe(ctx);
            if (ctx->effect < 47 || ctx->effect > 54) return;
            const auto *r = FxPrivate<moveobjectinfo>(ctx);
            const ksLayer *layer = ctx->layer;
            g_steps->push_back(
                {layer ? layer->asset->x : r->x, layer ? layer->asset->y : r->y, r->effect, ctx->parameter});
        });
    }
    void TearDown() override {
        g_steps = nullptr;
        FxTest::TearDown();
    }
    ksLayer *Layer(int n) { return GetLayerByIndex(d->bgpic, n); }
    // Brush 1 as layer 1 at x, y.
    void AddBrushLayer(int32_t x, int32_t y) {
        ASSERT_EQ(Fx("DisplayBrushFX", {1, double(x), double(y), 0, 500}), 0);
        steps.clear();
    }
    std::vector<scrollstep> steps;
};

// Parameters outside 0-7 (the random one included) become 0 in both requests: a straight move.
TEST_F(FxScroll, ParameterOutsideTheMoveEffectsMovesStraight) {
    struct row {
        double parameter;
        int32_t effect;
    };
    for (const row &r : {row{8, 0}, row{-1, 0}, row{3, 3}, row{7, 7}, row{1e6, 0}}) {
        SCOPED_TRACE(r.parameter);
        TearDown();
        SetUp();
        OpenScene(false);
        ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 47, 40, r.parameter}), 0);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front().effect, r.effect);
        EXPECT_EQ(steps.front().parameter, r.effect);
        if (r.effect == 0) {
            // Straight in from the left: y stays, x rises by the speed to the place.
            for (const scrollstep &s : steps) EXPECT_EQ(s.y, 0);
            for (size_t i = 1; i < steps.size(); i++) EXPECT_GT(steps[i].x, steps[i - 1].x);
        }
        EXPECT_EQ(steps.back().x, 0);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    }
}

// Each direction starts outside on its side and ends on the place (direct mode and with layers).
TEST_F(FxScroll, DirectionsStartOutsideAndEndInPlace) {
    struct row {
        int32_t effect;
        int xsign, ysign; // where the first step lies relative to the place
    };
    const row rows[] = {{47, -1, 0}, {48, 1, 0}, {49, 0, -1}, {50, 0, 1},
                        {51, 1, -1}, {52, 1, 1}, {53, -1, 1}, {54, -1, -1}};
    for (int layers = 0; layers < 2; layers++)
        for (const row &r : rows) {
            SCOPED_TRACE(std::to_string(r.effect) + (layers ? " with layers" : " direct"));
            TearDown();
            SetUp();
            OpenScene(layers != 0);
            ASSERT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(r.effect), 60}), 0);
            ASSERT_GE(steps.size(), 2u);
            auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
            EXPECT_EQ(sign(steps.front().x), r.xsign);
            EXPECT_EQ(sign(steps.front().y), r.ysign);
            EXPECT_EQ(steps.back().x, 0);
            EXPECT_EQ(steps.back().y, 0);
            EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
        }
}

// HideLayerFX with SCROLLNORTHWEST moves the layer from its place out to the top left, then puts it
// back at its place, hidden.
TEST_F(FxScroll, HidingMovesOutAndPlacesTheLayerBack) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    ASSERT_EQ(Fx("HideLayerFX", {1, 54, 50}), 0);
    ASSERT_GE(steps.size(), 2u);
    for (size_t i = 1; i < steps.size(); i++) {
        EXPECT_LT(steps[i].x, steps[i - 1].x);
        EXPECT_LT(steps[i].y, steps[i - 1].y);
    }
    EXPECT_LE(steps.back().x, -fxtest::kWidth);
    ksLayer *layer = Layer(1);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->hidden);
    EXPECT_EQ(layer->asset->x, 0);
    EXPECT_EQ(layer->asset->y, 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
    // Shown again where it was.
    ASSERT_EQ(Fx("ShowLayerFX", {1, 47, 80}), 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
}

// A broken-off async scroll releases the engine's part (LSan) and leaves the layer at its place.
TEST_F(FxScroll, BrokenOffScrollReleasesAndPlacesBack) {
    OpenScene(true);
    AddBrushLayer(0, 0);
    ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", 48}, {"speed", 20}, {"async", 1}}), 0);
    auto *h = static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1));
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Call("AsyncDrawFrame", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_GT(steps.back().x, 0) << "on its way in from the right";
    ASSERT_EQ(Call("CancelAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
    EXPECT_TRUE(Layer(1)->hidden);
    EXPECT_EQ(Layer(1)->asset->x, 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
}

// Speeds the move engine refuses: its error, the move request freed once by the driver (ASan).
TEST_F(FxScroll, RefusedSpeedsFail) {
    for (int layers = 0; layers < 2; layers++)
        for (double speed : {0.0, -7.0}) {
            SCOPED_TRACE(speed);
            TearDown();
            SetUp();
            OpenScene(layers != 0);
            EXPECT_EQ(Fx("DisplayBrushFX", {1, 0, 0, 47, speed}), ERR_WRONGUSAGE);
            EXPECT_TRUE(steps.empty());
        }
}

} // namespace

namespace {

// A layer smaller than the display, away from the corner: every scroll hides it and shows it again
// at its place, synchronously and stepped asynchronously.
TEST_F(FxScroll, EveryDirectionHidesAndShowsASmallLayerInPlace) {
    OpenScene(true);
    bitmapinfo *black = CreateRGBBitmap(120, 80, 0, nullptr);
    FillRGBRect(black, 0, 0, 120, 80, 0xFF000000u);
    MakeBrush(2, black, nullptr);
    ASSERT_EQ(Fx("DisplayBrushFX", {2, 20, 20, 0, 500}), 0);
    ksLayer *layer = Layer(1);
    ASSERT_NE(layer, nullptr);
    const fxtest::frame shown = Window();
    for (int32_t effect = 47; effect <= 54; effect++) {
        SCOPED_TRACE(effect);
        ASSERT_EQ(Fx("HideLayerFX", {1, double(effect), 40}), 0);
        EXPECT_TRUE(layer->hidden);
        EXPECT_EQ(layer->asset->x, 20);
        EXPECT_EQ(layer->asset->y, 20);
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::OldPixel)), 0u);
        ASSERT_EQ(Fx("ShowLayerFX", {1, double(effect), 40}), 0);
        EXPECT_FALSE(layer->hidden);
        EXPECT_EQ(layer->asset->x, 20);
        EXPECT_EQ(fxtest::Differences(Window(), shown), 0u);
    }
    // Async: each step reaches the window.
    ASSERT_EQ(Call("HideLayer", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    ASSERT_EQ(Fx("ShowLayerFX", {1}, {{"type", 47}, {"speed", 20}, {"async", 1}}), 0);
    auto *h = static_cast<asyncdrawarrayinfo *>(vm_ToUserdata(L, 1));
    for (int i = 0; i < 6; i++)
        ASSERT_EQ(Call("AsyncDrawFrame", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
    const fxtest::frame middle = Window();
    EXPECT_EQ(layer->asset->x, 0);
    EXPECT_EQ(middle[size_t(60) * fxtest::kWidth + 5], 0u) << "the layer's black at its new place";
    ASSERT_EQ(Call("FinishAsyncDraw", [h](vmstateinfo *S) { vm_PushLightUserdata(S, h); }), 0);
    EXPECT_EQ(fxtest::Differences(Window(), shown), 0u);
}

} // namespace

namespace {

// Golden frames of the scrolls: the first, middle and second-to-last frames of DisplayBrushFX at
// NORMALSPEED, straight onto the display (stored PNGs) and through a layer (the same pixels); the
// last frame is the new picture.
class FxScrollGolden : public FxTest, public ::testing::WithParamInterface<int32_t> {
protected:
    std::map<int32_t, fxtest::frame> Run(bool layers, int32_t *frames) {
        TearDown();
        SetUp();
        OpenScene(layers);
        if (*frames > 0) fxtest::Wanted() = {1, std::max(1, *frames / 2), std::max(1, *frames - 1)};
        Seed();
        EXPECT_EQ(Fx("DisplayBrushFX", {1, 0, 0, double(GetParam()), -1, -1}), 0);
        *frames = fxtest::FramesSeen();
        EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u) << "last frame";
        return fxtest::Captured();
    }
};

TEST_P(FxScrollGolden, FramesMatchTheStoredPictures) {
    int32_t frames = 0;
    Run(false, &frames); // counts the frames: the move engine decides when a scroll ends
    ASSERT_GE(frames, 3);
    const int32_t counted = frames;
    std::map<int32_t, fxtest::frame> direct = Run(false, &frames), layer = Run(true, &frames);
    EXPECT_EQ(frames, counted) << "the same motion through a layer";
    for (int32_t n : {1, counted / 2, counted - 1}) {
        char name[64];
        std::snprintf(name, sizeof name, "fx%03d_direct_%d", GetParam(), n);
        ASSERT_EQ(direct[n].size(), size_t(fxtest::kWidth) * fxtest::kHeight) << name;
        EXPECT_EQ(fxtest::Differences(layer[n], direct[n]), 0u) << name << ": direct and layer modes differ";
        if (fxtest::WritingGoldens()) {
            ASSERT_TRUE(fxtest::WritePng(direct[n], fxtest::GoldenPath(name))) << name;
            continue;
        }
        const fxtest::frame want = fxtest::ReadPng(fxtest::GoldenPath(name));
        ASSERT_FALSE(want.empty()) << "missing golden " << name;
        EXPECT_EQ(fxtest::Differences(direct[n], want), 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Scrolls, FxScrollGolden, ::testing::Range(47, 55));

} // namespace
