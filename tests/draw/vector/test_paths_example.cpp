// The example applet examples/paths.kasm run by the player on a private X server: its 640x480
// window shows the gradient drop with its white edge, the word set as a path, the turned drop of a
// vector-path layer and a vector brush at three sizes. The test assembles the example with a SaveSnapshot of the display where
// the example marks it, so that the window can be compared with the display's own bitmap. The
// window is saved as a PNG next to the test binaries.
#include "../../gfx/picture_files.h"
#include "assemble_applet.h"
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kBackground = 0x102030;
const char kMarker[] = "  ; (the window test takes its snapshot of the display here)";

std::string ExampleSource() {
    std::ifstream in(testfiles::Fixture("../../examples/paths.kasm"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using PathsExample = XvfbPlayerTest;

TEST_F(PathsExample, TheWindowShowsTheDisplaysPaths) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    TempDir dir;
    std::string source = ExampleSource();
    const size_t at = source.find(kMarker);
    ASSERT_NE(at, std::string::npos) << "the example lost its snapshot mark";
    const std::string snapshot = dir / "display.png";
    source.insert(at, "  GETGLOBAL r0 \"savesnapshot\"\n  LOADCONST r1 \"" + snapshot +
                          "\"\n  LOADCONST r2 1\n  LOADCONST r3 1\n  CALL r0 4 1\n");
    const std::string applet = AssembleApplet(dir, "paths.ksa", source);
    ASSERT_TRUE(StartPlayer(applet));
    const std::vector<windowspot> spots = {
        {"the background", 5, 5, kBackground},
        {"the drop's white edge at its left end", 50, 140, 0xFFFFFF},
        {"past the drop's edge", 45, 140, kBackground},
        {"the letter K's stem", 52, 360, 0xFFDD00},
        {"between the word's letters", 45, 300, kBackground},
        {"the disc of the brush at half size", 59, 253, 0xE00000},
        {"the disc of the brush at full size", 149, 251, 0xE00000},
        {"the star of the brush at full size", 148, 225, 0xFFDD00},
        {"the disc of the brush at double size", 340, 251, 0xE00000},
        {"the star's top point at double size", 342, 198, 0xFFDD00},
        {"beside that point", 342, 185, kBackground},
    };
    auto ready = [&](const xvfb::shot &s) {
        if (s.width != kWidth || s.height != kHeight) return false;
        for (const windowspot &p : spots)
            if (s.At(p.x, p.y) != p.rgb) return false;
        return true;
    };
    int status = -1;
    const xvfb::shot shown = AwaitWindowThenSpace(kWidth, kHeight, ready, 30, "paths_example.png", &status);
    ASSERT_EQ(shown.width, kWidth) << "no 640x480 window appeared";
    ExpectSpots(shown, spots);
    EXPECT_NE(status, -1) << "the player did not end on the key";
    // The window shows the display's bitmap as it was when the script waited.
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> display = picturefiles::DecodeFile(snapshot, &w, &h);
    ASSERT_EQ(w, uint32_t(kWidth));
    ASSERT_EQ(h, uint32_t(kHeight));
    size_t differing = 0, drawn = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            differing += shown.At(x, y) != display[size_t(y) * kWidth + x];
            drawn += display[size_t(y) * kWidth + x] != kBackground;
        }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(drawn, 20000u) << "the paths cover a good part of the display";
}

} // namespace
