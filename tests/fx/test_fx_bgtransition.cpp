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

// "dx" and "dy" of DisplayTransitionFX move only the frame-end flush: the frames are drawn from the
// picture's origin, and the window takes each frame only from (dx, dy) on; the end shows the new
// picture whole.
TEST_F(FxTest, TheTargetOffsetMovesOnlyTheFlush) {
    const fxtest::frame newpicture = fxtest::Expected(fxtest::NewPixel);
    for (const bool offset : {false, true}) {
        SCOPED_TRACE(offset);
        TearDown();
        SetUp();
        OpenScene(false);
        fxtest::Wanted() = {3};
        std::vector<tagvalue> options{{"type", FX_REVEALLEFT}, {"speed", 10}};
        if (offset) options.push_back({"dx", 20}), options.push_back({"dy", 50});
        ASSERT_EQ(Fx("DisplayTransitionFX", {3}, options), 0);
        // Frame 3 of REVEALLEFT at 10 pixels a frame drew the new picture's left 30 columns.
        const fxtest::frame &third = fxtest::Captured()[3];
        ASSERT_EQ(third.size(), size_t(fxtest::kWidth) * fxtest::kHeight);
        auto at = [&](int32_t x, int32_t y) { return third[size_t(y) * fxtest::kWidth + x] & 0xFFFFFF; };
        EXPECT_EQ(at(25, 100), fxtest::NewPixel(25, 100)) << "inside the flushed rectangle";
        EXPECT_EQ(at(5, 100), offset ? fxtest::OldPixel(5, 100) : fxtest::NewPixel(5, 100)) << "left of dx";
        EXPECT_EQ(at(25, 10), offset ? fxtest::OldPixel(25, 10) : fxtest::NewPixel(25, 10)) << "above dy";
        EXPECT_EQ(fxtest::Differences(Window(), newpicture), 0u) << "the end";
    }
}

} // namespace
