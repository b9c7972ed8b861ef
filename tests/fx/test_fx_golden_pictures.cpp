// Golden frames of the effects that only background pictures run: the new picture (BGPic 3) shown
// over the old one (BGPic 2) with DisplayTransitionFX. The first, middle and second-to-last frames
// must equal the stored PNGs of tests/fixtures/fx/ exactly, and the last frame the new picture.
#include "fx/fx_fixture.h"

#include <cstdio>

namespace {

std::vector<int32_t> PictureEffects() {
    std::vector<int32_t> ids;
    for (int32_t id = FX_ZOOMIN; id <= FX_HLOWFLIPCOIN; id++) ids.push_back(id);
    ids.push_back(FX_PIXELZOOM2);
    return ids;
}

class FxGoldenPictures : public FxTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FxGoldenPictures, FramesMatchTheStoredPictures) {
    const int32_t id = GetParam();
    OpenScene(false);
    fxtest::Captured().clear();
    Seed();
    // The fill colour of the zooms and coins is the parameter.
    ASSERT_EQ(Fx("DisplayTransitionFX", {3, double(id), -1, 0x304050}), 0);
    EXPECT_EQ(fxtest::Differences(Window(), fxtest::Expected(fxtest::NewPixel)), 0u) << "last frame";
    const int32_t count = fxtest::SeenFrameCount();
    ASSERT_GE(count, 1);
    EXPECT_EQ(fxtest::FramesSeen(), count);
    for (int32_t n : {1, std::max(1, count / 2), std::max(1, count - 1)}) {
        char name[64];
        std::snprintf(name, sizeof name, "fx%03d_picture_%d", id, n);
        fxtest::ExpectGolden(fxtest::Captured()[n], name);
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxGoldenPictures, ::testing::ValuesIn(PictureEffects()));

} // namespace
