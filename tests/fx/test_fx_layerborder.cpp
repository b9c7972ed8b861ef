// A layer with a border shown through an effect: the layer engine shows it whole, its border fades
// in with the effect's progress (trunc(frame × 255 / framecount), counted from 0) or, for the fades,
// with their level, and at the end it stands at full strength.
#include "fx/fx_fixture.h"

namespace {

struct borderframe {
    uint32_t borderfade, shadowfade;
    int32_t fadelevel;
    uint32_t pixel; // a border pixel left of the layer
};

fxtest::frame &Middle() {
    static fxtest::frame f;
    return f;
}

std::vector<borderframe> &Seen() {
    static std::vector<borderframe> seen;
    return seen;
}

constexpr int32_t kLayerX = 40, kLayerY = 30, kBorder = 4;

class FxLayerBorder : public FxTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FxLayerBorder, FadesInWithTheEffect) {
    const int32_t effect = GetParam();
    OpenScene(true);
    ASSERT_EQ(Fx("InsertLayer", {0, KS_TYPE_BRUSH, 1, kLayerX, kLayerY, 1}), 0);
    ASSERT_EQ(Fx("SetLayerBorder", {1, 1, 0xFFFFFF, kBorder}), 0);
    Seen().clear();
    fxtest::Wanted() = {-1};
    SetFxFrameObserver([](transitionfxinfo *ctx) {
        fxtest::Observe(ctx);
        const fxtest::frame shown = fxtest::ReadWindow(ctx->display->windowbitmap);
        if (ctx->frame == ctx->framecount / 2) Middle() = shown;
        Seen().push_back({ctx->layer->borderfade, ctx->layer->shadowfade, ctx->fadelevel,
                          shown[size_t(100) * fxtest::kWidth + (kLayerX - 2)]});
    });
    ASSERT_EQ(Fx("ShowLayerFX", {1, double(effect), FXSPEED_FAST}), 0);
    const int32_t count = fxtest::SeenFrameCount();
    ASSERT_EQ(Seen().size(), size_t(count));
    ASSERT_GE(count, 3);
    for (int32_t k = 1; k <= count; k++) {
        const borderframe &f = Seen()[size_t(k - 1)];
        if (IsFadeTypeFx(effect)) {
            EXPECT_EQ(f.borderfade, uint32_t(f.fadelevel) + 1) << "frame " << k;
            EXPECT_EQ(f.shadowfade, uint32_t(f.fadelevel) + 1) << "frame " << k;
        } else {
            EXPECT_EQ(f.borderfade, uint32_t((k - 1) * 255 / count) + 1) << "frame " << k;
        }
    }
    // Where the effect reaches the layer's left edge at once, the border there brightens from the
    // old picture's blue toward white.
    if (effect != FX_RECTCENTER) {
        const auto green = [](uint32_t p) { return (p >> 8) & 0xFF; };
        EXPECT_LT(green(Seen().front().pixel), green(Seen()[size_t(count / 2)].pixel));
        EXPECT_LT(green(Seen()[size_t(count / 2)].pixel), 0xFFu);
    }
    // The middle frame, saved to be looked at.
    EXPECT_TRUE(fxtest::WritePng(Middle(), "fx_layerborder_" + std::to_string(effect) + ".png"));
    // At the end the fade levels are gone and the border is whole.
    ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->borderfade, 0u);
    EXPECT_EQ(layer->shadowfade, 0u);
    EXPECT_EQ(Window()[size_t(100) * fxtest::kWidth + (kLayerX - 2)], 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(SlicesAndFades, FxLayerBorder,
                         ::testing::Values(FX_VSTRIPES, FX_RECTCENTER, FX_CROSSFADE));

} // namespace
