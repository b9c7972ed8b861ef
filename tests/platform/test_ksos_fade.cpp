// Screen fades on a private X server: the CRTC gamma ramps go to black and come back exactly as they
// were, one fade holds the reservation at a time, an unanswered fade ends by itself, and a fade
// without an X11 session is the token 0. Xvfb keeps the ramps without applying them to its
// framebuffer, so the picture kept for a look is the grabbed screen mapped through the live ramp.
#include "platform/linux/ksos_fade.h"
#include "platform/os/ksos.h"
#include "support/sdl_on_xvfb.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <vector>

// After GoogleTest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#undef None
#undef Bool
#undef Status

namespace {

// One CRTC's ramp as three channels after one another.
using ramp = std::vector<unsigned>;

class ScreenFade : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb::StartForTest(&xserver)) return;
        sdl = xvfb::PointSdlAt(xserver);
        Display *x = xserver.X();
        XRRScreenResources *resources = XRRGetScreenResources(x, DefaultRootWindow(x));
        ASSERT_NE(resources, nullptr);
        ASSERT_GE(resources->ncrtc, 1);
        crtc = resources->crtcs[0];
        XRRFreeScreenResources(resources);
        size = XRRGetCrtcGammaSize(x, crtc);
        ASSERT_GT(size, 1) << "this X server has no CRTC gamma";
        // A ramp of our own, different per channel, so that a restore is seen to be exact.
        XRRCrtcGamma *g = XRRAllocGamma(size);
        for (int i = 0; i < size; i++) {
            g->red[i] = static_cast<unsigned short>(i * 65535 / (size - 1));
            g->green[i] = static_cast<unsigned short>(i * 50000 / (size - 1));
            g->blue[i] = static_cast<unsigned short>(i * 30000 / (size - 1) + 7);
        }
        XRRSetCrtcGamma(x, crtc, g);
        XRRFreeGamma(g);
        xserver.Sync();
        original = Ramp();
    }
    void TearDown() override {
        kslinux::SetFadeReservationTime(10000);
        sdl.reset();
        xserver.Stop();
    }
    ramp Ramp() const {
        Display *x = xserver.X();
        XRRCrtcGamma *g = XRRGetCrtcGamma(x, crtc);
        ramp r;
        if (!g) return r;
        for (const unsigned short *channel : {g->red, g->green, g->blue})
            for (int i = 0; i < size; i++) r.push_back(channel[i]);
        XRRFreeGamma(g);
        return r;
    }
    bool Black() const {
        for (unsigned v : Ramp())
            if (v) return false;
        return true;
    }
    // The screen as the ramp shows it: every channel through its curve.
    xvfb::shot Shown(const xvfb::shot &screen, const ramp &r) const {
        xvfb::shot s = screen;
        for (uint32_t &pixel : s.rgb) {
            uint32_t out = 0;
            for (int c = 0; c < 3; c++) {
                const uint32_t value = (pixel >> (16 - 8 * c)) & 0xFF;
                const size_t index = size_t(c) * size_t(size) + value * size_t(size - 1) / 255;
                out |= (r[index] >> 8) << (16 - 8 * c);
            }
            pixel = out;
        }
        return s;
    }

    xvfb::server xserver;
    std::unique_ptr<xvfb::scopedenv> sdl;
    RRCrtc crtc = 0;
    int size = 0;
    ramp original;
};

TEST_F(ScreenFade, GoesToBlackAndComesBackExactly) {
    if (!xserver.Running()) return;
    uint32_t token = 0;
    ksos_FadeOut(&token, 1);
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(Black());
    EXPECT_TRUE(kslinux::FadeReserved());

    // The reservation is held: another fade-out is refused, a wrong token does nothing.
    uint32_t second = 99;
    ksos_FadeOut(&second, 1);
    EXPECT_EQ(second, 0u);
    ksos_FadeIn(token + 1, 1);
    EXPECT_TRUE(Black());

    ksos_FadeIn(token, 1);
    EXPECT_EQ(Ramp(), original);
    EXPECT_FALSE(kslinux::FadeReserved());

    // A new reservation has a new token.
    uint32_t again = 0;
    ksos_FadeOut(&again, 1);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, token);
    ksos_FadeIn(again, 1);
    EXPECT_EQ(Ramp(), original);
}

TEST_F(ScreenFade, AsynchronousFadesRunOnTheirOwn) {
    if (!xserver.Running()) return;
    xserver.PaintDesktop(0x5A9CDE);
    const xvfb::shot screen = xserver.GrabScreen();
    ASSERT_FALSE(screen.empty());
    uint32_t token = 0;
    ksos_FadeOut(&token, 0);
    ASSERT_NE(token, 0u);
    // A ramp on the way down (about half way when the machine lets us see it), then black: what the
    // screen shows at each, side by side.
    ramp during, seen;
    EXPECT_TRUE(xvfb::WaitUntil([&] { return (during = Ramp()) != original; }));
    xvfb::WaitUntil([&] {
        seen = Ramp();
        if (seen.empty() || seen[size_t(size - 1)] == 0) return true;
        during = seen;
        return seen[size_t(size - 1)] < 65535 * 6 / 10;
    });
    EXPECT_TRUE(xvfb::WaitUntil([&] { return Black(); }));
    const int w = 160, h = 120;
    xvfb::shot panels;
    panels.width = 3 * w, panels.height = h;
    panels.rgb.resize(size_t(3 * w * h));
    const xvfb::shot views[3] = {Shown(screen, original), Shown(screen, during), Shown(screen, Ramp())};
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) panels.rgb[size_t(y * 3 * w + p * w + x)] = views[p].At(x, y);
    EXPECT_TRUE(xvfb::SaveShot(panels, "screen_fade.png"));
    EXPECT_EQ(views[2].At(5, 5), 0u);

    ksos_FadeIn(token, 0);
    EXPECT_TRUE(xvfb::WaitUntil([&] { return Ramp() == original; }));
    EXPECT_TRUE(xvfb::WaitUntil([] { return !kslinux::FadeReserved(); }));
}

TEST_F(ScreenFade, AnUnansweredFadeEndsWithItsReservation) {
    if (!xserver.Running()) return;
    kslinux::SetFadeReservationTime(100);
    uint32_t token = 0;
    ksos_FadeOut(&token, 1);
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(xvfb::WaitUntil([] { return !kslinux::FadeReserved(); }));
    EXPECT_EQ(Ramp(), original);
    ksos_FadeIn(token, 1); // too late: nothing left to do
    EXPECT_EQ(Ramp(), original);
}

TEST(ScreenFadeWithoutX11, TheTokenIsZero) {
    xvfb::scopedenv dummy(xvfb::variables{{"SDL_VIDEODRIVER", "dummy"}});
    uint32_t token = 99;
    ksos_FadeOut(&token, 1);
    EXPECT_EQ(token, 0u);
    ksos_FadeIn(token, 1);
}

} // namespace
