// The display code's regard for a background picture's transition while its frames run: the
// buffers hold the transition's own picture, part old and part new; a whole-display present or
// refresh meanwhile shows that picture, not the new picture whole nor the old one; at the end the
// new picture stands whole.
#include "display/displaywindow.h"
#include "display/refresh/refresh.h"
#include "fx/fx_fixture.h"

namespace {

class FxBGTransition : public FxTest, public ::testing::WithParamInterface<bool> {};

// What the window showed just before and just after the present at frame 3.
fxtest::frame &Before() {
    static fxtest::frame f;
    return f;
}
fxtest::frame &After() {
    static fxtest::frame f;
    return f;
}

TEST_P(FxBGTransition, APresentMeanwhileShowsTheTransitionsPicture) {
    const bool layers = GetParam();
    OpenScene(layers);
    Before().clear(), After().clear();
    SetFxFrameObserver([](transitionfxinfo *ctx) {
        fxtest::Observe(ctx);
        if (ctx->frame != 3 || !ctx->display) return;
        Before() = fxtest::ReadWindow(ctx->display->windowbitmap);
        PresentDisplay(ctx->display);
        if (!ctx->display->layers) RefreshDisplayRect(ctx->state, 0, 0, fxtest::kWidth, fxtest::kHeight, 0);
        After() = fxtest::ReadWindow(ctx->display->windowbitmap);
    });
    ASSERT_EQ(Fx("DisplayTransitionFX", {3, FX_REVEALLEFT, 10}), 0);
    ASSERT_EQ(Before().size(), size_t(fxtest::kWidth) * fxtest::kHeight);
    // Frame 3 of REVEALLEFT at 10 pixels a frame: the new picture's left 30 columns, the old rest.
    const fxtest::frame oldpicture = fxtest::Expected(fxtest::OldPixel);
    const fxtest::frame newpicture = fxtest::Expected(fxtest::NewPixel);
    EXPECT_NE(fxtest::Differences(Before(), oldpicture), 0u);
    EXPECT_NE(fxtest::Differences(Before(), newpicture), 0u);
    EXPECT_EQ(fxtest::Differences(After(), Before()), 0u) << "the present drew over the transition";
    EXPECT_EQ(fxtest::Differences(Window(), newpicture), 0u);
}

INSTANTIATE_TEST_SUITE_P(LayersOffAndOn, FxBGTransition, ::testing::Bool());

} // namespace
