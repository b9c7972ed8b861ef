// The screen grab on a private X server: ksos_GrabScreen gives the root window's pixels of the
// rectangle, as the server itself reports them.
#include "platform/os/ksos.h"
#include "support/sdl_on_xvfb.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

namespace {

// Paints the server's root window in one colour, takes a reference image from the server, and
// compares grabs of several rectangles with it pixel by pixel.
TEST(ScreenGrab, ReadsTheRootWindowOfTheXServer) {
    xvfb::server xserver;
    if (!xvfb::StartForTest(&xserver)) return;
    const auto pointed = xvfb::PointSdlAt(xserver);
    xserver.PaintDesktop(0x5A3C1E);
    const xvfb::shot screen = xserver.GrabScreen();
    ASSERT_FALSE(screen.empty());
    struct rect {
        int x, y, width, height;
    };
    // The rectangles cover the origin, an inner area of odd width, and the bottom right corner,
    // where x + width equals the screen's width exactly.
    for (const rect r :
         {rect{0, 0, 16, 8}, rect{100, 50, 33, 17}, rect{screen.width - 5, screen.height - 3, 5, 3}}) {
        osbitmapinfo *grab = ksos_GrabScreen(nullptr, r.x, r.y, r.width, r.height);
        ASSERT_NE(grab, nullptr);
        EXPECT_EQ(int(grab->width), r.width);
        EXPECT_EQ(int(grab->height), r.height);
        int wrong = 0;
        const uint8_t *rows = ksos_BitMapPixels(grab);
        // Rows are found through bytesperrow, since a row may be longer than its pixels; the mask
        // ignores the top byte.
        for (int j = 0; j < r.height; j++)
            for (int i = 0; i < r.width; i++)
                wrong += (reinterpret_cast<const uint32_t *>(rows + size_t(j) * grab->bytesperrow)[i] &
                          0xFFFFFF) != screen.At(r.x + i, r.y + j);
        EXPECT_EQ(wrong, 0) << r.x << "," << r.y;
        ksos_FreeBitMap(grab);
    }
    // An empty or partly outside rectangle gives null; it is not clipped.
    EXPECT_EQ(ksos_GrabScreen(nullptr, 0, 0, 0, 4), nullptr);
    EXPECT_EQ(ksos_GrabScreen(nullptr, -1, 0, 4, 4), nullptr);
    xserver.Stop();
}

} // namespace
