// A generated picture object (a 40x40 picture of four coloured quadrants) drawn 48 times into a real
// window on a private X server through object display with the drawing options: the first row
// turns it in steps of 30 degrees, the second scales it from 0.5 in steps of 0.1, the third makes
// it more transparent in steps of 20, the fourth does all three. The test computes where each
// quadrant's centre lands from the same transform (the options' matrix about the centre anchor)
// and its colour through the transparency, reads those pixels back from the X server and saves the
// window as a PNG next to the test binaries.
// GoogleTest first: the X headers define macros (None, Bool, Status) that its headers also use.
#include <gtest/gtest.h>

#include "display/display_fixture.h"
#include "draw/objectdisplay.h"
#include "sprites_layout.h"
#include "xvfb_server.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

#include "xvfb_capture.h" // after GoogleTest, as its X headers require

// D-Bus, which SDL's X11 driver opens for input methods, keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace spriteslayout;

bitmapset g_picture;

int PictureSource(vmstateinfo *, ksidinfo, int32_t, uint32_t, drawsourceinfo *out) {
    out->bitmaps = g_picture;
    out->width = out->height = kSide;
    out->transparentpen = 0xFFFFFFFFu;
    return 0;
}

void MakePicture() {
    g_picture.rgb = CreateRGBBitmap(kSide, kSide, 0, nullptr);
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(g_picture.rgb, 0, &lock), 0u);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            reinterpret_cast<uint32_t *>(lock.pixels)[y * lock.rowlength + x] =
                0xFF000000u | kQuadrants[(y >= kSide / 2) * 2 + (x >= kSide / 2)].colour;
    UnlockBitmapPixels(&lock);
}

// The pixels of the first mapped top-level window of the display's size; empty when none.
std::vector<uint32_t> GrabWindow(::Display *x) {
    Window w = xvfbcapture::FindWindow(x, kWidth, kHeight);
    return w ? xvfbcapture::Grab(x, w, kWidth, kHeight) : std::vector<uint32_t>{};
}

class SpritesOnX : public DisplayLibTest {
protected:
    void SetUp() override {
        if (!server.Start(&why)) GTEST_SKIP() << why;
        setenv("DISPLAY", server.Display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        DisplayLibTest::SetUp();
        started = true;
        MakePicture();
        RegisterDrawSource(KS_TYPE_BRUSH, PictureSource);
    }
    void TearDown() override {
        if (!started) return;
        RegisterDrawSource(KS_TYPE_BRUSH, nullptr);
        DeleteBitmapSet(&g_picture);
        DisplayLibTest::TearDown();
    }

    int Show(int32_t x, int32_t y, const std::vector<tagvalue> &tags) {
        int code = 0;
        const int status = Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            vm_PushNumber(S, 1);
            PushTags(S, tags);
            drawobjectinfo r{};
            r.type = KS_TYPE_BRUSH, r.id = {1, nullptr}, r.x = x, r.y = y, r.optionsindex = 2;
            code = DrawObjectTransformed(S, &r);
        });
        return status ? status : code;
    }

    XvfbServer server;
    std::string why;
    bool started = false;
};

TEST_F(SpritesOnX, OnePictureTurnedScaledAndTransparent) {
    ASSERT_EQ(Create(1, {{"width", kWidth}, {"height", kHeight}, {"fillstyle", 1}, {"color", kBackground}}),
              0);
    ASSERT_EQ(WithId("OpenDisplay", 1), 0);
    for (const rowinfo &row : kRows)
        for (int i = 0; i < 12; i++) {
            const double s = row.scale + row.scalestep * i;
            ASSERT_EQ(Show(50 + 50 * i, row.y,
                           {{"anchorx", 0.5},
                            {"anchory", 0.5},
                            {"rotate", row.rotatestep * i},
                            {"scalex", s},
                            {"scaley", s},
                            {"transparency", row.transparencystep * i}}),
                      0);
        }
    ::Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const std::vector<sampleinfo> samples = ExpectedSamples();
    std::vector<uint32_t> shown;
    size_t bad = samples.size();
    // The X server shows the presented picture within moments; a busy machine may take seconds.
    for (const double end = xvfbcapture::SecondsNow() + 30; bad && xvfbcapture::SecondsNow() < end;) {
        ksos_PumpEvents(L);
        XSync(x, False);
        shown = GrabWindow(x);
        if (shown.empty()) {
            usleep(20000);
            continue;
        }
        bad = CountMissedSamples(shown, samples);
        if (bad) usleep(20000);
    }
    XCloseDisplay(x);
    ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfbcapture::SavePng(shown, kWidth, kHeight,
                                     std::string(KS_TEST_BINARY_DIR) + "/sprites_objects.png"));
    EXPECT_EQ(MissedSamplesReport(shown, samples), "");
    EXPECT_EQ(shown[size_t(125) * kWidth + 5], kBackground); // between the rows
}

} // namespace
