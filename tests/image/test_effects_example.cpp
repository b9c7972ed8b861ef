// The example applet examples/effects.ksa run by the player on a private X server: its window shows
// effects.png and fourteen processed copies in a grid of 160x120 cells, and a shadow brush under the
// picture in the last cell. The window's pixels are compared with the same commands run in-process
// on the same file: every cell but the shadow's equals the kernels' results drawn on the display's
// black background. The window is saved as a PNG next to the test binaries.
#include "brush_commands_fixture.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kCellWidth = 160, kCellHeight = 120;

// The cells as the applet makes them: a command and its arguments after the brush, or none.
struct cellrow {
    const char *command;
    std::vector<std::string> args;
};
const std::vector<cellrow> kCells = {
    {nullptr, {}},
    {"TintBrush", {"16711680", "128"}},
    {"InvertBrush", {}},
    {"BrushToGray", {}},
    {"SolarizeBrush", {"128"}},
    {"GammaBrush", {"2.0", "1.0", "0.5"}},
    {"ModulateBrush", {"1.2", "2.0", "1.5"}},
    {"ContrastBrush", {"1", "3"}},
    {"BlurBrush", {"3"}},
    {"EmbossBrush", {"2"}},
    {"SepiaToneBrush", {"200"}},
    {"PixelateBrush", {"8"}},
    {"SwirlBrush", {"180"}},
    {"PerspectiveDistortBrush", {"20", "0", "100", "0", "120", "90", "0", "90"}},
    {"BarrelDistortBrush", {"0.2", "0", "0"}},
};

// The brush library in this process, outside any test of its own.
struct InProcess : BrushCommands {
    void TestBody() override {}
    using BrushCommands::Find;
    using BrushCommands::Pixels;
    using BrushCommands::Run2;
    using BrushCommands::SetUp;
    using BrushCommands::TearDown;
};

// The window the applet should show, and which pixels are compared (the shadow's cell is not).
std::vector<uint32_t> ExpectedWindow(std::vector<bool> *compared) {
    std::vector<uint32_t> window(size_t(kWidth) * kHeight, 0);
    compared->assign(window.size(), true);
    InProcess vm;
    vm.SetUp();
    const std::string file = testfiles::Example("effects.png");
    for (size_t i = 0; i < kCells.size(); i++) {
        const int n = int(i) + 2;
        EXPECT_EQ(vm.Run2("LoadBrush", {std::to_string(n), "$" + file}), 0);
        if (kCells[i].command) {
            std::vector<std::string> args = kCells[i].args;
            args.insert(args.begin(), std::to_string(n));
            EXPECT_EQ(vm.Run2(kCells[i].command, args), 0) << kCells[i].command;
        }
        const brusharrayinfo *b = vm.Find(n);
        if (!b) continue;
        const std::vector<uint32_t> pixels = vm.Pixels(n);
        const int left = int(i % 4) * kCellWidth + 20, top = int(i / 4) * kCellHeight + 15;
        for (int y = 0; y < b->height; y++)
            for (int x = 0; x < b->width && left + x < kWidth; x++) {
                const uint32_t p = pixels[size_t(y) * size_t(b->width) + size_t(x)];
                // Every compared cell is opaque or masked: a hidden pixel shows the background.
                window[size_t(top + y) * kWidth + size_t(left + x)] = p >> 24 ? p & 0xFFFFFF : 0;
            }
    }
    vm.TearDown();
    for (int y = 3 * kCellHeight; y < kHeight; y++)
        for (int x = 3 * kCellWidth; x < kWidth; x++) (*compared)[size_t(y) * kWidth + size_t(x)] = false;
    return window;
}

using EffectsExample = XvfbPlayerTest;

TEST_F(EffectsExample, ShowsTheKernelsResultsInAGrid) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    std::vector<bool> compared;
    const std::vector<uint32_t> expected = ExpectedWindow(&compared);
    ASSERT_TRUE(StartPlayer(testfiles::Example("effects.ksa")));
    auto matches = [&](const xvfb::shot &s) {
        if (s.rgb.size() != expected.size()) return false;
        for (size_t i = 0; i < expected.size(); i++)
            if (compared[i] && s.rgb[i] != expected[i]) return false;
        return true;
    };
    xvfb::windowid w = 0;
    const xvfb::shot shown = xserver.AwaitWindow(kWidth, kHeight, matches, &w);
    if (w) {
        EXPECT_EQ(xserver.PressKey(w, "space"), 0);
    }
    const int status = player.Finish(30);

    ASSERT_EQ(shown.rgb.size(), expected.size()) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfb::SaveShot(shown, "effects_example.png"));
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) differing += compared[i] && shown.rgb[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    // The shadow: yellow glow around the picture, the picture itself on top.
    const int sx = 3 * kCellWidth, sy = 3 * kCellHeight;
    EXPECT_EQ(shown.At(sx + 20, sy + 15), expected[size_t(15) * kWidth + 20])
        << "the picture over the shadow";
    // Just outside the picture's left edge the glow is strong, and it fades outwards.
    const uint32_t glow = shown.At(sx + 19, sy + 60), fainter = shown.At(sx + 15, sy + 60);
    EXPECT_GT(glow >> 16 & 0xFF, 0x40u);
    EXPECT_EQ(glow >> 16 & 0xFF, glow >> 8 & 0xFF) << "yellow";
    EXPECT_EQ(glow & 0xFF, 0u) << "yellow";
    EXPECT_LT(fainter >> 16 & 0xFF, glow >> 16 & 0xFF);
    EXPECT_EQ(shown.At(sx + 2, sy + 2), 0u) << "outside the shadow";
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
