// Display windows on a private X server, in this process: the window of a scaled display whose
// picture has an alpha plane takes the scaled shape, and the same display opens unshaped where the
// video driver has no shaped windows; a full screen smaller than the screen shows at its own size
// in the middle of its backfill, and one of the screen's size fills the screen. The screens are
// saved as PNG next to the test binaries.
#include "bgpic_fixture.h"
#include "gfx/kernels/gradient.h"
#include "support/sdl_on_xvfb.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr uint32_t kPictureColor = 0x30C050;

class ShapedDisplayTest : public BGPicTest {
protected:
    // Display 1 at 100, 80 without a frame: BGPic 7 scaled to 64x64.
    void OpenShapedDisplay() {
        ASSERT_EQ(Create(1, {{"width", 4},
                             {"height", 4},
                             {"x", 100},
                             {"y", 80},
                             {"borderless", 1},
                             {"scalemode", 1},
                             {"scalewidth", 64},
                             {"scaleheight", 64}}),
                  0);
        ASSERT_NE(MakeHalfAlphaBGPic(7, kPictureColor), nullptr);
        SetCurrentDisplay(Display(1)); // as the start-up makes a declared display current
        ASSERT_EQ(WithId("DisplayBGPic", 7), 0);
        ASSERT_NE(Display(1)->shapealpha, nullptr);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    }
};

class DisplayOnX : public SdlOnXvfb<ShapedDisplayTest> {
protected:
    // Counts the pixels of a screen that are not what the test expects.
    using screencheck = std::function<int(const xvfb::shot &)>;
    // The whole screen once the X server shows what the windows asked for: events are handled until
    // `wrong` finds no wrong pixel or the wait's bound has passed.
    xvfb::shot Screen(const screencheck &wrong) {
        return xserver.AwaitScreen([&](const xvfb::shot &s) { return wrong(s) == 0; },
                                   [] {
                                       int error = 0;
                                       ksos_HandleEvents(nullptr, &error);
                                   });
    }
};

TEST_F(DisplayOnX, AScaledDisplayTakesTheScaledShapeOfItsPicture) {
    // A coloured desktop, so that what the shape leaves out is told from the window's black.
    xserver.PaintDesktop(0x800080);
    const xvfb::shot before = xserver.GrabScreen();
    ASSERT_EQ(before.At(100, 80), 0x800080u);
    OpenShapedDisplay();
    EXPECT_EQ(Display(1)->window->shaped, 1u);
    const auto wrong = [&](const xvfb::shot &after) {
        int n = 0;
        for (int py = 0; py < 64; py++)
            for (int px = 0; px < 64; px++) {
                const uint32_t want = px < 32 ? before.At(100 + px, 80 + py) : kPictureColor;
                n += after.At(100 + px, 80 + py) != want;
            }
        return n;
    };
    const xvfb::shot after = Screen(wrong);
    EXPECT_TRUE(xvfb::SaveShot(after, "display_xvfb_shaped.png"));
    EXPECT_EQ(wrong(after), 0);
}

// A 320x200 display of one colour full screen on the 1024x768 screen with a gradient backfill: the
// display in the middle at its own size, the backfill's gradient all around it.
TEST_F(DisplayOnX, ASmallFullScreenShowsInTheMiddleOfItsBackfill) {
    constexpr int w = 320, h = 200, left = (kScreenWidth - w) / 2, top = (kScreenHeight - h) / 2;
    ASSERT_EQ(
        Call("CreateDisplay",
             [](vmstateinfo *S) {
                 vm_PushNumber(S, 1);
                 PushTags(S, {{"width", w}, {"height", h}, {"color", 0x30C050}, {"mode", 0, "fullscreen"}});
                 vm_PushString(S, "backfill");
                 PushTags(S, {{"type", 0, "gradient"}, {"startcolor", 0x102060}, {"endcolor", 0xF0A020}});
                 vm_SetTable(S, -3);
             }),
        0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    ksgradientinfo g{};
    InitGradientInfo(&g, 0);
    g.startcolor = 0x102060, g.endcolor = 0xF0A020;
    std::vector<uint32_t> backfill(size_t(kScreenWidth) * kScreenHeight);
    gradientfillinfo r{backfill.data(), 4, PIXFMT_ARGB32, 0, 0, kScreenWidth, kScreenHeight,
                       kScreenWidth,    &g};
    RenderGradient(&r);
    const auto wrong = [&](const xvfb::shot &screen) {
        int n = 0;
        for (int py = 0; py < kScreenHeight; py += 4)
            for (int px = 0; px < kScreenWidth; px += 4) {
                const bool inside = px >= left && px < left + w && py >= top && py < top + h;
                const uint32_t want =
                    inside ? 0x30C050u : backfill[size_t(py) * kScreenWidth + px] & 0xFFFFFF;
                n += screen.At(px, py) != want;
            }
        return n;
    };
    const xvfb::shot screen = Screen(wrong);
    EXPECT_TRUE(xvfb::SaveShot(screen, "display_xvfb_backfill.png"));
    EXPECT_EQ(wrong(screen), 0);
    // Closing the full screen takes the backfill away with it.
    ASSERT_EQ(WithId("CloseDisplay", 1), 0);
    EXPECT_EQ(FirstDisplay()->next, nullptr);
}

// A full screen of the screen's own size is a full-screen window that covers everything.
TEST_F(DisplayOnX, AFullScreenOfTheScreensSizeFillsTheScreen) {
    ASSERT_EQ(Create(1, {{"width", kScreenWidth},
                         {"height", kScreenHeight},
                         {"color", 0x2040A0},
                         {"mode", 0, "fullscreen"}}),
              0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    const auto wrong = [&](const xvfb::shot &screen) {
        int n = 0;
        for (int py = 0; py < kScreenHeight; py += 8)
            for (int px = 0; px < kScreenWidth; px += 8) n += screen.At(px, py) != 0x2040A0u;
        return n;
    };
    EXPECT_EQ(wrong(Screen(wrong)), 0);
}

// The dummy driver of the test suite has no shaped windows: the display opens all the same.
TEST_F(ShapedDisplayTest, AShapedDisplayOpensUnshapedWithoutShapedWindows) {
    OpenShapedDisplay();
    displayarrayinfo *d = Display(1);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(d->window->shaped, 0u);
}

} // namespace
