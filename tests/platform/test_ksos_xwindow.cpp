// Display windows on a real X server (a private Xvfb): the bitmap that the platform layer presents
// is what the X server shows at the display's position, a shaped window shows only its shape, a
// pointer can be made from an image, and the window manager's close request reaches the event
// queue. The screen is saved as a PNG next to the test binaries.
// GoogleTest first: the X headers define macros (None, Bool, Status) that its headers also use.
#include "vm/vm_errcodes.h"
#include "window_fixture.h"
#include "xvfb_server.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>

// D-Bus, which SDL's X11 driver opens for input methods, keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// The screen's pixels as 0xRRGGBB words.
struct screenimage {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

bool SavePng(const screenimage &image, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
    bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < image.height; y++) {
            for (int x = 0; x < image.width; x++) {
                uint32_t p = image.At(x, y);
                row[x * 3] = static_cast<uint8_t>(p >> 16);
                row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

class XWindowTest : public WindowTest {
protected:
    XvfbServer server;
    Display *x = nullptr;

    void SetUp() override {
        std::string why;
        if (!server.Start(&why)) GTEST_SKIP() << why;
        server.UseForSdl();
        x = XOpenDisplay(server.Display().c_str());
        ASSERT_NE(x, nullptr);
        WindowTest::SetUp();
    }

    void TearDown() override {
        if (!x) return;
        WindowTest::TearDown();
        XCloseDisplay(x);
    }

    // What the X server shows, read from the root window.
    screenimage Screen() {
        XSync(x, False);
        Window root = DefaultRootWindow(x);
        XWindowAttributes attrs;
        XGetWindowAttributes(x, root, &attrs);
        XImage *image = XGetImage(x, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
        screenimage s;
        if (!image) return s;
        s.width = attrs.width, s.height = attrs.height;
        s.pixels.resize(static_cast<size_t>(s.width) * s.height);
        for (int y = 0; y < s.height; y++)
            for (int i = 0; i < s.width; i++)
                s.pixels[static_cast<size_t>(y) * s.width + i] = XGetPixel(image, i, y) & 0xFFFFFF;
        XDestroyImage(image);
        return s;
    }

    // Pumps for a while so that the window is mapped and drawn, then presents once more.
    void Settle() {
        for (int i = 0; i < 10; i++) {
            ksos_PumpEvents(nullptr);
            ksos_Delay(5);
        }
        ksos_PresentDisplayRect(win, 0, 0, win->width, win->height);
        XSync(x, False);
    }

    Window XWindowOf() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        return SDL_GetWindowWMInfo(Sdl(), &info) ? info.info.x11.window : 0;
    }
};

// Four quadrants of plain colours with a gradient band across the middle.
uint32_t Pattern(uint32_t px, uint32_t py) {
    if (py >= 28 && py < 36) return 0xFF000000u | (px * 2 << 16) | (255 - px * 2) << 8 | 0x40;
    static const uint32_t quadrants[4] = {0xFFE03020u, 0xFF20C040u, 0xFF3050F0u, 0xFFF0F0F0u};
    return quadrants[(py >= 32) * 2 + (px >= 48)];
}

TEST_F(XWindowTest, ThePresentedBitmapIsWhatTheServerShows) {
    bitmap = MakeBitmap(96, 64, Pattern);
    win->x = 40, win->y = 30, win->width = 96, win->height = 64;
    win->flags = KSOS_WF_BORDERLESS;
    win->title = "Kestrelle";
    win->bitmap = bitmap;
    ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
    Settle();

    screenimage screen = Screen();
    ASSERT_EQ(screen.width, 1024);
    EXPECT_TRUE(SavePng(screen, std::string(KS_TEST_BINARY_DIR) + "/platform_xvfb_window.png"));
    int wrong = 0;
    for (uint32_t py = 0; py < 64; py++)
        for (uint32_t px = 0; px < 96; px++)
            if (screen.At(40 + px, 30 + py) != (Pattern(px, py) & 0xFFFFFF)) wrong++;
    EXPECT_EQ(wrong, 0) << "first pixel on screen " << std::hex << screen.At(40, 30);

    // A new picture replaces the old one.
    for (uint32_t py = 0; py < 64; py++) {
        auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
        for (uint32_t px = 0; px < 96; px++) row[px] = 0xFF102030u;
    }
    ksos_PresentDisplayRect(win, 0, 0, 1, 1);
    screen = Screen();
    EXPECT_EQ(screen.At(40, 30), 0x102030u);
    EXPECT_EQ(screen.At(135, 93), 0x102030u);

    // A pointer made from an image.
    uint32_t pixels[16 * 16];
    for (uint32_t &p : pixels) p = 0xFFFF0000u;
    void *cursor = nullptr;
    ASSERT_EQ(ksos_CreatePointer(pixels, 0, 8, 8, &cursor, 16, 16), 0);
    ksos_SetPointer(win, cursor, 2);
    EXPECT_EQ(win->cursor, cursor);
    ksos_SetPointer(win, nullptr, 0);
    ksos_FreePointer(cursor);
}

TEST_F(XWindowTest, AScaledDisplayIsLetterboxedAndStretchedWithoutInterpolation) {
    bitmap = MakeBitmap(32, 24, [](uint32_t px, uint32_t py) {
        return 0xFF000000u | (px * 8 << 16) | (py * 10 << 8) | 0x80;
    });
    win->x = 300, win->y = 200, win->width = 200, win->height = 48;
    win->flags = KSOS_WF_BORDERLESS | KSOS_WF_KEEPPROPORTIONS;
    win->scaling = 1;
    win->bitmap = bitmap;
    ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
    Settle();
    EXPECT_EQ(std::vector<int32_t>(win->letterbox, win->letterbox + 4), (std::vector<int32_t>{68, 0, 68, 0}));

    screenimage screen = Screen();
    EXPECT_TRUE(SavePng(screen, std::string(KS_TEST_BINARY_DIR) + "/platform_xvfb_letterbox.png"));
    int wrong = 0;
    for (int py = 0; py < 48; py++) {
        for (int px = 0; px < 200; px++) {
            bool inside = px >= 68 && px < 132;
            uint32_t want =
                inside ? (0xFFFFFFu & (0xFF000000u | ((px - 68) / 2 * 8 << 16) | ((py / 2) * 10 << 8) | 0x80))
                       : 0;
            if (screen.At(300 + px, 200 + py) != want) wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(XWindowTest, ClosingTheWindowPostsTheCloseEvent) {
    Open(10, 10, 64, 48);
    Settle();
    g_rec.events.clear();

    // What a window manager sends when the user closes the window.
    Window window = XWindowOf();
    ASSERT_NE(window, 0u);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &close);
    XSync(x, False);

    for (int i = 0; i < 200 && win->closerequested == 0; i++) {
        ksos_PumpEvents(nullptr);
        ksos_Delay(5);
    }
    ASSERT_EQ(win->closerequested, 1u);
    bool posted = false;
    for (const postedevent &e : g_rec.events) posted |= e.type == 7;
    EXPECT_TRUE(posted);

    // Without a "closewindow" handler the next pump ends the run; the window stays until the
    // display code closes it.
    ksos_Delay(11);
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 1);
    EXPECT_EQ(g_rec.quitrequests, 1);
    EXPECT_NE(win->sys->window, nullptr);
}

TEST_F(XWindowTest, AShapedWindowShowsOnlyItsShape) {
    screenimage before = Screen();
    bitmap = MakeBitmap(64, 48, [](uint32_t, uint32_t) { return 0xFF00FF00u; });
    // The mask: the left half of every row (rows of 16-bit words, most significant bit first).
    std::vector<uint8_t> mask(4 * 2 * 48, 0);
    for (int y = 0; y < 48; y++) mask[y * 8] = mask[y * 8 + 1] = mask[y * 8 + 2] = mask[y * 8 + 3] = 0xFF;
    win->x = 200, win->y = 100, win->width = 64, win->height = 48;
    win->flags = KSOS_WF_BORDERLESS;
    win->bitmap = bitmap;
    ASSERT_EQ(ksos_OpenDisplay(win, 1, mask.data(), nullptr), 0);
    EXPECT_EQ(win->shaped, 1u);
    Settle();

    screenimage after = Screen();
    EXPECT_TRUE(SavePng(after, std::string(KS_TEST_BINARY_DIR) + "/platform_xvfb_shaped.png"));
    int wrong = 0;
    for (int py = 0; py < 48; py++)
        for (int px = 0; px < 64; px++) {
            uint32_t want = px < 32 ? 0x00FF00u : before.At(200 + px, 100 + py);
            if (after.At(200 + px, 100 + py) != want) wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
