// The brush library's SetMaskMode and SetAlphaIntensity set the modes that the graphics library keeps
// for drawing into masks and alpha channels; values out of range change nothing.
#include "drawlibs_fixture.h"

#include "gfx/drawmodes.h"

namespace {

using BrushDrawModes = DrawLibrariesTest;

TEST_F(BrushDrawModes, MaskModeAndAlphaIntensity) {
    const struct {
        const char *command;
        double value;
        bool percent; // the value as the text "value%"
        int error;
        int32_t intensity; // after the call
        uint32_t maskmode;
    } rows[] = {
        {"SetAlphaIntensity", -1, false, 0, -1, 0},
        {"SetAlphaIntensity", 50, true, 0, 127, 0},
        {"SetAlphaIntensity", -2, false, ERR_WRONGUSAGE, 127, 0},
        {"SetAlphaIntensity", 256, false, ERR_WRONGUSAGE, 127, 0},
        {"SetMaskMode", 4, false, 0, 127, 4},
        {"SetMaskMode", 6, false, ERR_WRONGUSAGE, 127, 4},
        {"SetMaskMode", -1, false, ERR_WRONGUSAGE, 127, 4},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(Call(r.command,
                       [&](vmstateinfo *S) {
                           if (r.percent)
                               vm_PushString(S, (std::to_string(int(r.value)) + "%").c_str());
                           else
                               vm_PushNumber(S, r.value);
                       }),
                  r.error)
            << r.command << " " << r.value;
        EXPECT_EQ(GetAlphaIntensitySetting(), r.intensity) << r.command << " " << r.value;
        EXPECT_EQ(GetMaskModeSetting(), r.maskmode) << r.command << " " << r.value;
    }
}

} // namespace
