// Desktop displays: the window style they open with, the options they refuse, and the desktop
// under them copied into their picture when the start opens them (read from a private X server).
#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "display/displayopen.h"
#include "display/displaywindow.h"
#include "display_fixture.h"
#include "xvfb_server.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace {

TEST_F(DisplayLibTest, ADesktopDisplayCoversItsMonitorWithTheDesktopStyle) {
    ASSERT_EQ(
        Create(1, {{"desktop", 1}, {"sizeable", 1}, {"disableblanker", 1}, {"mode", 0, "fakefullscreen"}}),
        0);
    displayarrayinfo *d = Display(1);
    ksos_monitorinfo m{};
    ASSERT_EQ(GetMonitorRect(0, &m), 0);
    EXPECT_EQ(d->width, m.width);
    EXPECT_EQ(d->height, m.height);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    // borderless, fixed, nomodeswitch, nohide, active, alwaysontop; disableblanker kept
    EXPECT_EQ(d->style, 0x40042Du | DSTYLE_DISABLEBLANKER);
    EXPECT_EQ(d->mode.mode, DISPMODE_WINDOWED);
    EXPECT_EQ(d->fullscreen, 0u);
}

TEST_F(DisplayLibTest, ADesktopDisplayCannotBeScaled) {
    ASSERT_EQ(Create(1, {{"desktop", 1}, {"scalemode", 1}}), 0);
    EXPECT_EQ(WithId("OpenDisplay", 1), ERR_DDAUTOSCALE);
    EXPECT_EQ(Display(1)->state, DISPSTATE_CLOSED);
}

TEST_F(DisplayLibTest, ADesktopDisplayIsRefusedWithADisplayAdapter) {
    plugindescinfo adapter{};
    adapter.capabilities = PLUGINCAPS_DISPLAYADAPTER;
    ASSERT_EQ(InstallDisplayAdapter(&adapter, 0, nullptr), 0);
    const int created = Create(1, {{"desktop", 1}});
    const int opened = created ? created : WithId("OpenDisplay", 1);
    InstallDisplayAdapter(nullptr, 0, nullptr);
    ASSERT_EQ(created, 0);
    EXPECT_EQ(opened, ERR_DISPLAYADAPTERSUPPORT);
}

// The root window of a private X server painted in one colour is what the first desktop display of
// the start shows.
TEST_F(DisplayLibTest, TheFirstDesktopDisplayOfTheStartShowsTheDesktop) {
    // Another video driver would open its windows on the private server, which goes away first.
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "runs under the dummy video driver only";
    XvfbServer server;
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    ::Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);
    XSetWindowBackground(x, root, 0x123456);
    XClearWindow(x, root);
    XSync(x, False);
    const char *olddisplay = std::getenv("DISPLAY");
    const std::string saved = olddisplay ? olddisplay : "";
    setenv("DISPLAY", server.Display().c_str(), 1);
    // Without a session bus address the bus library would start one for this X display.
    const bool busgiven = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    if (!busgiven) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);

    ASSERT_EQ(Create(1, {{"desktop", 1}, {"color", 0xFF0000}}), 0);
    displayarrayinfo *d = Display(1);
    const int err = OpenDisplayWindow(L, d, OPEN_FIRSTSTARTUP | OPEN_EXPLICITMODE);
    if (olddisplay)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (!busgiven) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    XCloseDisplay(x);
    if (err == ERR_MEM) GTEST_SKIP() << "the dummy video driver's monitor is larger than the X screen";
    ASSERT_EQ(err, 0);
    const auto *bm = static_cast<const osbitmapinfo *>(d->bgpic->bitmaps.rgb->raster);
    auto at = [&](uint32_t px, uint32_t py) {
        return reinterpret_cast<const uint32_t *>(bm->pixels + size_t(py) * bm->bytesperrow)[px] & 0xFFFFFF;
    };
    EXPECT_EQ(at(0, 0), 0x123456u);
    EXPECT_EQ(at(bm->width - 1, bm->height - 1), 0x123456u);
    // The window shows it too.
    const auto *shown = static_cast<const osbitmapinfo *>(d->windowbitmap->raster);
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(shown->pixels)[0] & 0xFFFFFF, 0x123456u);
}

} // namespace
