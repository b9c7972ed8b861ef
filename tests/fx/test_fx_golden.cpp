// Golden frames of every built effect: the new picture (brush 1) shown over the old one (the
// display's picture) with DisplayBrushFX, once drawn straight onto a display without layers and
// once into a layer's own images on a display with layers. The first, middle and second-to-last
// frames must equal the stored PNGs of tests/fixtures/fx/ exactly, in both modes, and the last frame
// must equal the new picture.
#include "fx/fx_fixture.h"

#include <cstdio>

namespace {

// The effects whose renderers exist.
std::vector<int32_t> BuiltEffects() {
    std::vector<int32_t> ids;
    for (int32_t id = 0; id <= 46; id++) ids.push_back(id);
    for (int32_t id = 55; id <= 69; id++) ids.push_back(id);
    for (int32_t id = FX_HFLOWTOP; id <= FX_VFLOWRIGHT; id++) ids.push_back(id);
    for (int32_t id : {82, 83}) ids.push_back(id);
    for (int32_t id = 84; id <= 87; id++) ids.push_back(id);
    for (int32_t id = 88; id <= 96; id++) ids.push_back(id);
    for (int32_t id : {97, 98, 99, 100, 114}) ids.push_back(id);
    for (int32_t id = 105; id <= 110; id++) ids.push_back(id);
    for (int32_t id : {115, 116, 117}) ids.push_back(id);
    for (int32_t id : {132}) ids.push_back(id);
    for (int32_t id = 134; id <= 139; id++) ids.push_back(id);
    return ids;
}

// Modes whose frames are not the same pixels: the fade-type effects mix in the layer engine.
bool SameInBothModes(int32_t id) { return !IsFadeTypeFx(id); }

struct run {
    int error = -1;
    int32_t framecount = 0;
    std::map<int32_t, fxtest::frame> frames;
    fxtest::frame last;
};

class FxGolden : public FxTest, public ::testing::WithParamInterface<int32_t> {
protected:
    run Show(bool layers, int32_t effect) {
        OpenScene(layers);
        fxtest::Captured().clear();
        Seed();
        run r;
        // The fades go through a fixed colour; the rest choose their parameter from the seeded rand().
        const double parameter = IsFadeTypeFx(effect) ? 0x203040 : -1;
        r.error = Fx("DisplayBrushFX", {1, 0, 0, double(effect), -1, parameter});
        r.framecount = fxtest::SeenFrameCount();
        r.frames = fxtest::Captured();
        r.last = Window();
        return r;
    }
};

TEST_P(FxGolden, FramesMatchTheStoredPicturesInBothModes) {
    const fxtest::frame fresh = fxtest::Expected(fxtest::NewPixel);
    {
        const int32_t id = GetParam();
        run modes[2];
        for (int layers = 0; layers < 2; layers++) {
            TearDown();
            SetUp();
            modes[layers] = Show(layers != 0, id);
            ASSERT_EQ(modes[layers].error, 0);
            EXPECT_EQ(fxtest::Differences(modes[layers].last, fresh), 0u) << "last frame, layers " << layers;
        }
        const int32_t count = modes[0].framecount;
        ASSERT_GE(count, 1);
        EXPECT_EQ(modes[1].framecount, count);
        const int32_t picks[3] = {1, std::max(1, count / 2), std::max(1, count - 1)};
        for (int layers = 0; layers < 2; layers++) {
            if (layers && SameInBothModes(id)) {
                for (int32_t n : picks)
                    EXPECT_EQ(fxtest::Differences(modes[1].frames[n], modes[0].frames[n]), 0u)
                        << "frame " << n << ": direct and layer modes differ";
                continue;
            }
            for (int32_t n : picks) {
                char name[64];
                std::snprintf(name, sizeof name, "fx%03d_%s_%d", id, layers ? "layer" : "direct", n);
                fxtest::ExpectGolden(modes[layers].frames[n], name);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, FxGolden, ::testing::ValuesIn(BuiltEffects()));

} // namespace
