// Transitions on a display that scales its picture to a window twice its size: the request knows
// the display is scaled, and each kind of renderer ends with the new picture in the window's
// picture (and a background picture's transition in the display's picture too).
#include "fx/fx_fixture.h"

namespace {

struct scaledcase {
    const char *command;
    int32_t effect;
    bool layers;
};

class FxScaled : public FxTest, public ::testing::WithParamInterface<scaledcase> {};

TEST_P(FxScaled, EndsWithTheNewPictureInTheScaledWindow) {
    const scaledcase &c = GetParam();
    OpenScene(
        c.layers,
        {{"scalemode", 1}, {"scalewidth", 2.0 * fxtest::kWidth}, {"scaleheight", 2.0 * fxtest::kHeight}});
    fxtest::Wanted() = {-1};
    const bool picture = std::string(c.command) == "DisplayTransitionFX";
    if (picture)
        ASSERT_EQ(Fx(c.command, {3, double(c.effect), FXSPEED_FAST}), 0);
    else
        ASSERT_EQ(Fx(c.command, {1, 0, 0, double(c.effect), FXSPEED_FAST}), 0);
    EXPECT_EQ(fxtest::LastRequest().scaled, 1u);
    EXPECT_EQ(fxtest::LastRequest().frame, fxtest::LastRequest().framecount);
    // The window's picture (the platform scales it to the window) is the new picture.
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u);
    if (picture) {
        EXPECT_EQ(fxtest::Differences(fxtest::ReadWindow(d->bgpic->bitmaps.rgb),
                                      fxtest::Expected(fxtest::NewPixel)),
                  0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, FxScaled,
                         ::testing::Values(scaledcase{"DisplayTransitionFX", FX_HSTRIPES, false},
                                           scaledcase{"DisplayTransitionFX", FX_CROSSFADE, false},
                                           scaledcase{"DisplayTransitionFX", FX_CROSSFADE, true},
                                           scaledcase{"DisplayBrushFX", FX_RECTCENTER, false},
                                           scaledcase{"DisplayBrushFX", FX_CROSSFADE, false},
                                           scaledcase{"DisplayBrushFX", FX_FADE, false},
                                           scaledcase{"DisplayBrushFX", FX_VBLINDS8, true},
                                           scaledcase{"DisplayBrushFX", FX_CROSSFADE, true}));

} // namespace
