// One applet shown two ways: through the recording display adapter with video bitmaps on, where
// the brush lives in the adapter's memory, is drawn by the adapter's BltBitMap and is read back
// through ReadVideoPixels to be rotated, and in a real window on a private X server without the
// adapter. The picture the adapter composes from its blits equals the window, pixel for pixel; both
// are saved as PNG next to the test binaries.
#include "../gfx/picture_files.h"
#include "adapter_player.h"
#include "assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640, kHeight = 480, kBrushWidth = 40, kBrushHeight = 30;

// A brush picture with a different colour in every pixel, opaque.
std::vector<uint32_t> BrushPixels() {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < kBrushHeight; y++)
        for (int x = 0; x < kBrushWidth; x++)
            pixels.push_back(0xFF000000u | uint32_t(x * 6) << 16 | uint32_t(y * 8) << 8 | 0x40u);
    return pixels;
}

// The brush plain at 20, 20, then turned by 30 degrees at 120, 40; a key ends the run.
std::string AppletText(const std::string &png) {
    return R"(.function main
  GETGLOBAL r0 "loadbrush"
  LOADCONST r1 1
  LOADCONST r2 ")" +
           png +
           R"("
  CALL r0 3 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 20
  LOADCONST r3 20
  CALL r0 4 1
  GETGLOBAL r0 "rotatebrush"
  LOADCONST r1 1
  LOADCONST r2 30
  CALL r0 3 1
  GETGLOBAL r0 "displaybrush"
  LOADCONST r1 1
  LOADCONST r2 120
  LOADCONST r3 40
  CALL r0 4 1
  NEWTABLE r1 0 0
  CLOSURE r2 finish
  SETINDEX r1 "onkeydown" r2
  GETGLOBAL r0 "installeventhandler"
  CALL r0 2 1
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  GETGLOBAL r0 "finished"
  EQ 0 r0 1
  JUMP wait
  RETURN r0 1
  .function finish
  .params 1
    LOADCONST r1 1
    SETGLOBAL r1 "finished"
    RETURN r0 1
  .end
.end
)";
}

// The adapter's picture file: "KSPF", width, height, then 0xAARRGGBB words (little-endian).
xvfb::shot ReadAdapterFrame(const std::string &path) {
    xvfb::shot s;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    uint32_t size[2] = {};
    if (!in.read(magic, 4) || std::string(magic, 4) != "KSPF" || !in.read(reinterpret_cast<char *>(size), 8))
        return s;
    if (size[0] == 0 || size[1] == 0 || size[0] > 4096 || size[1] > 4096) return s;
    std::vector<uint32_t> words(size_t(size[0]) * size[1]);
    if (!in.read(reinterpret_cast<char *>(words.data()), std::streamsize(words.size() * 4))) return s;
    for (uint32_t &w : words) w &= 0xFFFFFF;
    s.width = int(size[0]), s.height = int(size[1]);
    s.rgb = std::move(words);
    return s;
}

using AdapterWindow = XvfbPlayerTest;

TEST_F(AdapterWindow, TheAdaptersComposedPictureEqualsTheWindowWithoutIt) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    TempDir dir;
    InstallPlayerWithAdapter(dir);
    const std::string png = dir / "brush.png";
    ASSERT_TRUE(picturefiles::WriteRgbaPng(png, kBrushWidth, kBrushHeight, BrushPixels()));
    const std::string applet = AssembleApplet(dir, "adapted.ksa", AppletText(png));

    // Through the adapter, with video bitmaps (capability 0x10); its wait refuses, which ends the
    // run once everything is drawn.
    std::string trace;
    const std::string frame = dir / "frame.bin";
    RunWithAdapter(dir, applet, "KSPADAPTER_CAPS=0x10 KSPADAPTER_REFUSE=WaitEvents KSPADAPTER_FRAME=" + frame,
                   &trace);
    const xvfb::shot adapted = ReadAdapterFrame(frame);
    ASSERT_EQ(adapted.width, kWidth) << trace;
    ASSERT_EQ(adapted.height, kHeight);
    EXPECT_TRUE(xvfb::SaveShot(adapted, "adapter_composed.png"));
    // The loaded brush is a video bitmap: the adapter made it, drew it onto the display's picture and
    // handed its pixels back for the rotation.
    for (const std::string &call :
         {std::string("AllocVideoBitMap 40x30 flags 0x8 tags 1 window 0 first ff000040"),
          std::string("BltBitMap bitmap 0,0 20,20 40x30 flags 0xb video 1 first ff000040"),
          std::string("ReadVideoPixels 40x30")})
        EXPECT_NE(trace.find(call), std::string::npos) << call << "\n" << trace;
    EXPECT_EQ(adapted.At(20, 20), 0x000040u) << "the brush's first pixel";
    EXPECT_EQ(adapted.At(20 + 39, 20 + 29), uint32_t(39 * 6) << 16 | uint32_t(29 * 8) << 8 | 0x40u);

    // The same applet in a window of its own.
    ASSERT_TRUE(StartPlayer(applet));
    int status = 0;
    const xvfb::shot shown = AwaitWindowThenSpace(
        kWidth, kHeight, [&](const xvfb::shot &s) { return s.rgb == adapted.rgb; }, 20,
        "adapter_compared_window.png", &status);
    ASSERT_EQ(shown.width, kWidth) << "no window appeared";
    size_t differing = 0;
    for (size_t i = 0; i < shown.rgb.size(); i++) differing += shown.rgb[i] != adapted.rgb[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_NE(status, -1) << "the player did not end on the key";
}

} // namespace
