// The fixture of the layer tests on a window of a private X server: display 1 as a borderless
// window at 0, 0 with layers on, and the check that the screen and the window bitmap show exactly
// what a recomposition of the display from scratch gives (the screen saved as PNG).
#pragma once

#include "display/refresh/refresh.h"
#include "layer_fixture.h"
#include "platform/os/ksos_present.h"
#include "support/sdl_on_xvfb.h"

#include <vector>

template <class Base>
class LayersOnXTest : public SdlOnXvfb<Base> {
protected:
    void OpenLayerWindow(int32_t width, int32_t height, uint32_t color) {
        ASSERT_EQ(this->Create(1, {{"width", double(width)},
                                   {"height", double(height)},
                                   {"x", 0},
                                   {"y", 0},
                                   {"borderless", 1},
                                   {"color", double(color)},
                                   {"layers", 1}}),
                  0);
        ASSERT_EQ(this->WithId("OpenDisplay", 1), 0);
        this->d = this->Display(1);
        ASSERT_NE(this->d, nullptr);
        w = width, h = height;
    }

    // The whole display composed from scratch into a new bitmap.
    std::vector<uint32_t> Recompose() {
        bitmapinfo *rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 1, nullptr);
        const redrawtargetinfo dest{rgb, nullptr, nullptr, 0};
        RedrawDisplayRect(this->L, this->d, this->d->bgpic, &dest, 0, 0, w, h, 0);
        std::vector<uint32_t> out;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) out.push_back(this->Pixel(rgb, x, y));
        DeleteRGBBitmap(rgb);
        return out;
    }

    // Waits (with the server's deadline) until the screen shows the recomposition, saves the screen
    // as png and checks the screen and the window bitmap pixel by pixel.
    void ExpectScreenShowsRecomposition(const char *png) {
        const std::vector<uint32_t> want = Recompose();
        const auto wrong = [&](const xvfb::shot &s) {
            int n = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) n += s.At(x, y) != want[size_t(y) * size_t(w) + size_t(x)];
            return n;
        };
        const xvfb::shot screen =
            this->xserver.AwaitScreen([&](const xvfb::shot &s) { return wrong(s) == 0; },
                                      [] {
                                          int error = 0;
                                          ksos_HandleEvents(nullptr, &error);
                                          ksos_PresentPendingDisplays(0);
                                      });
        EXPECT_TRUE(xvfb::SaveShot(screen, png));
        EXPECT_EQ(wrong(screen), 0);
        int differ = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                differ += this->Window(x, y) != want[size_t(y) * size_t(w) + size_t(x)];
        EXPECT_EQ(differ, 0);
    }

    int32_t w = 0, h = 0;
};
