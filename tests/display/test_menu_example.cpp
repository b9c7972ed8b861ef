// The example applet examples/menu.ksa run by the player on a private X server and driven by
// xdotool: the window has a menu strip above the display's picture; choosing items with the mouse,
// F10 and the arrows, and Ctrl+Q prints their menu events, and Quit ends the run. A drop-down menu
// is saved as a screenshot.
#include "support/test_files.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using MenuExample = XvfbPlayerTest;

// The strip's band: its height is the window's height less the display's 240.
constexpr int kDisplayWidth = 320, kDisplayHeight = 240;
// Where the items of the File menu lie (window pixels, from the top of the band): the titles sit
// in the band, the drop-down's items follow one another below it.
constexpr int kFileX = 20;

TEST_F(MenuExample, ItemsChosenWithMouseAndKeysArePrintedUntilQuit) {
    if (!xvfb::XdotoolForTest(xserver)) return;
    ASSERT_TRUE(StartPlayer(testfiles::Example("menu.ksa"), {"-forceflush"}));
    ASSERT_TRUE(player.ReadUntil("ready\n", xvfb::kPatience)) << player.text;
    const xvfb::windowid w = xserver.AwaitWindowNamed("Menu");
    ASSERT_NE(w, 0u) << "the window did not appear";
    const xvfb::shot whole = xserver.Grab(w);
    ASSERT_EQ(whole.width, kDisplayWidth);
    const int band = whole.height - kDisplayHeight;
    ASSERT_GT(band, 8) << "the window is not taller than the display";
    const int item = band - 8 + 6; // the line height plus the item's padding
    // The rows of the File menu's items, from the top of the window.
    auto row = [&](int index, int separators) { return band + 2 + index * item + separators * 7 + item / 2; };

    // The strip shows from the start: its band is light grey across the window.
    const xvfb::shot first =
        xserver.Await([&] { return xserver.Grab(w); },
                      [&](const xvfb::shot &s) { return !s.empty() && s.At(300, band / 2) == 0xE4E4E4; });
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.At(300, band / 2), 0xE4E4E4u) << "no strip above the picture";
    // A press on the title opens the menu; the drop-down covers the picture (which is black).
    xserver.PointAt(w, kFileX, band / 2);
    ASSERT_EQ(xserver.Xdotool({"mousedown", "1"}), 0);
    xserver.PointAt(w, kFileX + 20, row(2, 1)); // Medium, highlighted
    const xvfb::shot open = xserver.Await([&] { return xserver.Grab(w); },
                                          [&](const xvfb::shot &s) {
                                              return !s.empty() && s.At(kFileX + 60, row(2, 1)) != 0 &&
                                                     s.At(kFileX + 60, row(4, 2)) != 0;
                                          });
    ASSERT_FALSE(open.empty());
    EXPECT_NE(open.At(kFileX + 60, row(4, 2)), 0u) << "no drop-down over the picture";
    xvfb::SaveShot(open, "menu_example_open.png");
    // Releasing on Small chooses it (a radio item that was not checked: state 1).
    xserver.PointAt(w, kFileX + 20, row(1, 1));
    ASSERT_EQ(xserver.Xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(player.ReadUntil("menu: small 1\n", xvfb::kPatience)) << player.text;
    // The picture is whole again, and a click at its top-left corner arrives as (0, 0).
    ASSERT_TRUE(xvfb::WaitUntil([&] {
        const xvfb::shot s = xserver.Grab(w);
        return !s.empty() && s.At(kFileX + 60, row(4, 2)) == 0;
    }));
    xserver.PointAt(w, 0, band);
    ASSERT_EQ(xserver.Xdotool({"click", "1"}), 0);
    ASSERT_TRUE(player.ReadUntil("mouse down: 0 0\n", xvfb::kPatience)) << player.text;
    // Keys: F10 opens File at Open...; Down to Small, Medium, Large, Grid; Return toggles Grid.
    for (const char *key : {"F10", "Down", "Down", "Down", "Down", "Return"})
        ASSERT_EQ(xserver.PressKey(w, key, 300, band + 200), 0) << key;
    ASSERT_TRUE(player.ReadUntil("menu: grid 1\n", xvfb::kPatience)) << player.text;
    // Clicking the title and then the checked radio item (Small) posts nothing; Grid toggles back.
    xserver.PointAt(w, kFileX, band / 2);
    ASSERT_EQ(xserver.Xdotool({"click", "1"}), 0);
    xserver.PointAt(w, kFileX + 20, row(1, 1));
    ASSERT_EQ(xserver.Xdotool({"click", "1"}), 0);
    xserver.PointAt(w, kFileX, band / 2);
    ASSERT_EQ(xserver.Xdotool({"click", "1"}), 0);
    xserver.PointAt(w, kFileX + 20, row(4, 2));
    ASSERT_EQ(xserver.Xdotool({"click", "1"}), 0);
    ASSERT_TRUE(player.ReadUntil("menu: grid 0\n", xvfb::kPatience)) << player.text;
    // Ctrl+Q is the hot key of Quit.
    ASSERT_EQ(xserver.PressKey(w, "ctrl+q", 300, band + 200), 0);
    ASSERT_TRUE(player.ReadUntil("bye\n", xvfb::kPatience)) << player.text;
    EXPECT_NE(player.Finish(60), -1) << player.text;
    EXPECT_EQ(player.text,
              "ready\nmenu: small 1\nmouse down: 0 0\nmenu: grid 1\nmenu: grid 0\nmenu: quit 0\nbye\n");
}

} // namespace
