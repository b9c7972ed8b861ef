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
#include "xvfb_server.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "xvfb_capture.h" // after GoogleTest, as its X headers require

// D-Bus, which SDL's X11 driver opens for input methods, keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

constexpr int kWidth = 640, kHeight = 480, kSide = 40;
constexpr uint32_t kBackground = 0x202040;

struct quadrantinfo {
    double x, y; // centre relative to the picture's centre
    uint32_t colour;
};
constexpr quadrantinfo kQuadrants[] = {
    {-10, -10, 0xFF0000}, {10, -10, 0x00FF00}, {-10, 10, 0x0000FF}, {10, 10, 0xFFFF00}};

// y, rotation step, first scale, scale step, transparency step of each row of 12.
struct rowinfo {
    int y;
    double rotatestep, scale, scalestep, transparencystep;
};
constexpr rowinfo kRows[] = {
    {70, 30, 1, 0, 0}, {180, 0, 0.5, 0.1, 0}, {290, 0, 1, 0, 20}, {400, 30, 0.6, 0.04, 15}};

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

uint32_t Blend(uint32_t colour, int transparency) {
    const double opacity = (255 - transparency) / 255.0;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double c = (colour >> shift) & 255, b = (kBackground >> shift) & 255;
        out |= uint32_t(std::lround(b + (c - b) * opacity)) << shift;
    }
    return out;
}

bool Near(uint32_t a, uint32_t b) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 3) return false;
    return true;
}

struct sampleinfo {
    int x, y;
    uint32_t colour;
};

// The options' matrix (a point (x, y) maps to (a x + c y, b x + d y); rotate r turns by 360 - r
// degrees) applied to each quadrant's centre about the anchor, the picture's centre.
std::vector<sampleinfo> ExpectedSamples() {
    std::vector<sampleinfo> samples;
    for (const rowinfo &row : kRows)
        for (int i = 0; i < 12; i++) {
            const double s = row.scale + row.scalestep * i;
            const double t = (360.0 - std::fmod(row.rotatestep * i, 360.0)) * M_PI / 180.0;
            const double a = std::cos(t) * s, b = std::sin(t) * s, c = -std::sin(t) * s, d = std::cos(t) * s;
            for (const quadrantinfo &q : kQuadrants)
                samples.push_back({int(std::floor(50 + 50 * i + a * q.x + c * q.y)),
                                   int(std::floor(row.y + b * q.x + d * q.y)),
                                   Blend(q.colour, int(row.transparencystep * i))});
        }
    return samples;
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
        RegisterDrawSource(DRAWOBJ_BRUSH, PictureSource);
    }
    void TearDown() override {
        if (!started) return;
        RegisterDrawSource(DRAWOBJ_BRUSH, nullptr);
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
            r.type = DRAWOBJ_BRUSH, r.id = {1, nullptr}, r.x = x, r.y = y, r.optionsindex = 2;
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
    // The X server shows the presented picture within moments.
    for (int tries = 0; tries < 100 && bad; tries++) {
        ksos_PumpEvents(L);
        XSync(x, False);
        shown = GrabWindow(x);
        if (shown.empty()) {
            usleep(20000);
            continue;
        }
        bad = 0;
        for (const sampleinfo &s : samples) bad += !Near(shown[size_t(s.y) * kWidth + s.x], s.colour);
        if (bad) usleep(20000);
    }
    XCloseDisplay(x);
    ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight) << "no 640x480 window appeared";
    EXPECT_TRUE(xvfbcapture::SavePng(shown, kWidth, kHeight,
                                     std::string(KS_TEST_BINARY_DIR) + "/sprites_objects.png"));
    for (const sampleinfo &s : samples)
        EXPECT_TRUE(Near(shown[size_t(s.y) * kWidth + s.x], s.colour))
            << "at " << s.x << "," << s.y << ": " << std::hex << shown[size_t(s.y) * kWidth + s.x] << " want "
            << s.colour;
    EXPECT_EQ(shown[size_t(125) * kWidth + 5], kBackground); // between the rows
}

} // namespace
