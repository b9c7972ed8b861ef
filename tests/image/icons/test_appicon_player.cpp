// The application icon of an applet run by the player on a private X server: the icon block's
// images of 16, 32 and 512 pixels make the 32 x 32 one (the largest of at most 256) the display
// window's icon, as the window manager reads it from the window's _NET_WM_ICON property.
#include "../../gfx/picture_files.h"
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"
#include "support/child_run.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::vector<uint8_t> PngBytes(const TempDir &dir, int size, uint32_t colour) {
    const std::string path = dir / ("icon" + std::to_string(size) + ".png");
    EXPECT_TRUE(
        picturefiles::WriteRgbaPng(path, size, size, std::vector<uint32_t>(size_t(size) * size, colour)));
    return picturefiles::ReadBytes(path);
}

std::string AppletWithIcons(const TempDir &dir) {
    ksasm::Function main;
    ksasm::AppletDescription desc;
    ksasm::Error error;
    std::vector<uint8_t> chunk;
    EXPECT_TRUE(ksasm::ParseApplet(R"(.applet
.display 72 56
.function main
wait:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP wait
  RETURN r0 1
.end
)",
                                   &main, &desc, &error))
        << error.message;
    EXPECT_TRUE(ksasm::WriteChunk(main, &chunk, &error)) << error.message;
    ksasm::AppletWriter writer;
    EXPECT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &writer, &error)) << error.message;
    std::vector<ksasm::AppletIcon> icons(3);
    icons[0] = {16, 16, 0, PngBytes(dir, 16, 0xFFFF0000)};
    icons[1] = {32, 32, 2, PngBytes(dir, 32, 0xFF00FF00)};
    icons[2] = {512, 512, 0, PngBytes(dir, 512, 0xFF0000FF)};
    writer.Icons(icons);
    const std::string path = dir / "appicon.ksa";
    std::string message;
    EXPECT_TRUE(writer.WriteFile(path, false, &message)) << message;
    return path;
}

// Width and height of the window's icon as xprop prints them ("Icon (32 x 32):" or the raw
// cardinals); 0 when the window has none.
std::pair<int, int> IconSize(const std::string &display, xvfb::windowid w, std::string *printed) {
    const ChildRun run =
        RunChild({"/usr/bin/xprop", "-display", display, "-id", std::to_string(w), "_NET_WM_ICON"});
    *printed = run.out;
    int width = 0, height = 0;
    const size_t icon = run.out.find("Icon (");
    if (icon != std::string::npos) {
        std::sscanf(run.out.c_str() + icon, "Icon (%d x %d)", &width, &height);
    } else if (const size_t equals = run.out.find('='); equals != std::string::npos) {
        std::sscanf(run.out.c_str() + equals, "= %d, %d", &width, &height);
    }
    return {width, height};
}

using AppIconPlayer = XvfbPlayerTest;

TEST_F(AppIconPlayer, TheWindowCarriesTheLargestIconUpTo256) {
    if (!xserver.Running()) return;
    TempDir dir;
    ASSERT_TRUE(StartPlayer(AppletWithIcons(dir)));
    xvfb::windowid w = 0;
    ASSERT_TRUE(xvfb::WaitUntil([&] { return (w = xserver.FindWindow(72, 56)) != 0; }))
        << "no window appeared";
    std::pair<int, int> size;
    std::string printed;
    EXPECT_TRUE(xvfb::WaitUntil([&] { return (size = IconSize(xserver.Name(), w, &printed)).first != 0; }));
    EXPECT_EQ(size, std::make_pair(32, 32)) << printed.substr(0, 300);
}

} // namespace
