// Display windows on a real X server (a private Xvfb): the bitmap that the platform layer presents
// is what the X server shows at the display's position, a shaped window shows only its shape, a
// pointer can be made from an image, and the window manager's close request reaches the event
// queue. The screen is saved as a PNG next to the test binaries.
#include "platform/os/ksos_present.h"
#include "support/sdl_on_xvfb.h"
#include "vm/vm_errcodes.h"
#include "window_fixture.h"

#include <SDL_syswm.h>

#include <functional>

namespace {

class XWindowTest : public SdlOnXvfb<WindowTest> {
protected:
    // The screen once it shows what the test expects (`wrong` counts the pixels that are not), or
    // as it was when the wait's bound passed. Each look handles the window's events first and, with
    // present, shows the window's bitmap again (the picture presented before the window was mapped
    // does not reach the screen).
    xvfb::shot Screen(const std::function<int(const xvfb::shot &)> &wrong, bool present = true) {
        return xserver.AwaitScreen([&](const xvfb::shot &s) { return wrong(s) == 0; },
                                   [&] {
                                       ksos_PumpEvents(nullptr);
                                       if (present)
                                           ksos_PresentDisplayRect(win, 0, 0, win->width, win->height);
                                   });
    }

    // Opens a borderless window of width x 64 (96 x 64 unless told) at 40, 30 over a bitmap of the
    // picture.
    void OpenPictureWindow(uint32_t (*picture)(uint32_t, uint32_t), int32_t width = 96) {
        bitmap = MakeBitmap(uint32_t(width), 64, picture);
        win->x = 40, win->y = 30, win->width = width, win->height = 64;
        win->flags = KSOS_WF_BORDERLESS;
        win->title = "Kestrelle";
        win->bitmap = bitmap;
        ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
    }
    // The pixels of OpenPictureWindow's window that do not show the picture.
    static int Unlike(const xvfb::shot &screen, uint32_t (*picture)(uint32_t, uint32_t)) {
        int n = 0;
        for (uint32_t py = 0; py < 64; py++)
            for (uint32_t px = 0; px < 96; px++)
                n += screen.At(40 + int(px), 30 + int(py)) != (picture(px, py) & 0xFFFFFF);
        return n;
    }

    xvfb::windowid XWindowOf() {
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
    ASSERT_NO_FATAL_FAILURE(OpenPictureWindow(Pattern));
    const auto wrong = [](const xvfb::shot &screen) { return Unlike(screen, Pattern); };
    xvfb::shot screen = Screen(wrong);
    ASSERT_EQ(screen.width, 1024);
    EXPECT_TRUE(xvfb::SaveShot(screen, "platform_xvfb_window.png"));
    EXPECT_EQ(wrong(screen), 0) << "first pixel on screen " << std::hex << screen.At(40, 30);

    // A new picture replaces the old one. Nothing is left to show from the looks above.
    ksos_PresentPendingDisplays(0);
    for (uint32_t py = 0; py < 64; py++) {
        auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
        for (uint32_t px = 0; px < 96; px++) row[px] = 0xFF102030u;
    }
    // Only what is marked as changed reaches the window, at its next present.
    ksos_PresentDisplayRect(win, 0, 0, 1, 1);
    ksos_PresentPendingDisplays(0);
    screen = Screen([](const xvfb::shot &s) { return int(s.At(40, 30) != 0x102030u); }, false);
    EXPECT_EQ(screen.At(40, 30), 0x102030u);
    EXPECT_EQ(screen.At(135, 93), Pattern(95, 63) & 0xFFFFFF) << "more than the marked rectangle was shown";
    ksos_PresentDisplayRect(win, 0, 0, 96, 64);
    screen = Screen(
        [](const xvfb::shot &s) { return int(s.At(40, 30) != 0x102030u) + int(s.At(135, 93) != 0x102030u); },
        false);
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

// A window opened over a bitmap whose solid fill is still deferred shows the fill's colour without
// writing the bitmap (the start-up display's megabytes stay untouched). The first drawing after that
// shows the whole picture, although only its own rectangle was marked; so does the first drawing
// after a later deferred fill (a cleared display), which the window showed without its texture.
TEST_F(XWindowTest, ADeferredFillIsShownWithoutWritingTheBitmapAndTheNextDrawShowsEverything) {
    struct fillcase {
        uint32_t format;
        uint32_t first, second; // two fills' words in the bitmap's layout
    };
    // 0x3366CC and 0x20A040: A R G B from the high byte down (10), or in memory order (11).
    for (const fillcase c :
         {fillcase{10, 0xFF3366CCu, 0xFF20A040u}, fillcase{11, 0xCC6633FFu, 0x40A020FFu}}) {
        SCOPED_TRACE(c.format);
        ksos_SetDisplayPixelFormat(c.format);
        bitmap = ksos_AllocBitMap(80, 50, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(ksos_DeferBitMapFill(bitmap, c.first), 1);
        win->x = 60, win->y = 40, win->width = 80, win->height = 50;
        win->flags = KSOS_WF_BORDERLESS;
        win->bitmap = bitmap;
        ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);

        // Pixels of the window that are not the fill with, unless 0, a 10x10 square of `drawn`.
        const auto wrong = [](uint32_t fill, uint32_t drawn) {
            return [fill, drawn](const xvfb::shot &screen) {
                int n = 0;
                for (int py = 0; py < 50; py++)
                    for (int px = 0; px < 80; px++) {
                        const bool square = drawn && px >= 10 && px < 20 && py >= 10 && py < 20;
                        n += screen.At(60 + px, 40 + py) != (square ? drawn : fill);
                    }
                return n;
            };
        };
        const auto await = [&](const std::function<int(const xvfb::shot &)> &count, bool repaint) {
            const xvfb::shot screen = xserver.AwaitScreen([&](const xvfb::shot &s) { return count(s) == 0; },
                                                          [&] {
                                                              ksos_PumpEvents(nullptr);
                                                              if (repaint) kslinux::RepaintWindow(win);
                                                          });
            EXPECT_EQ(count(screen), 0) << std::hex << screen.At(60, 40);
        };
        // The first picture presented before the window was mapped does not reach the screen: it
        // is painted again.
        await(wrong(0x3366CCu, 0), true);
        EXPECT_EQ(bitmap->fillpending, 1u) << "showing the window wrote the bitmap";

        const auto drawsquare = [&](uint32_t word) {
            uint8_t *pixels = ksos_BitMapPixels(bitmap); // writes the deferred fill first
            for (int py = 10; py < 20; py++)
                for (int px = 10; px < 20; px++)
                    reinterpret_cast<uint32_t *>(pixels + py * bitmap->bytesperrow)[px] = word;
            ksos_PresentDisplayRect(win, 10, 10, 10, 10);
            ksos_PresentPendingDisplays(0);
        };
        drawsquare(0xFFFFFFFFu);
        await(wrong(0x3366CCu, 0xFFFFFF), false);

        // The display is cleared to another colour, shown, and drawn into again.
        ASSERT_EQ(ksos_DeferBitMapFill(bitmap, c.second), 1);
        ksos_PresentDisplayRect(win, 0, 0, 80, 50);
        ksos_PresentPendingDisplays(0);
        await(wrong(0x20A040u, 0), false);
        drawsquare(0x80808080u); // grey in either layout (the texture ignores alpha)
        await(wrong(0x20A040u, 0x808080u), false);

        ksos_CloseDisplay(win);
        ksos_FreeBitMap(bitmap);
        bitmap = nullptr;
    }
}

// Many small changes far apart: each marked 2x2 square reaches the window at the next present, and
// the pixels between them stay as they were (a merge of apart squares into one area would upload
// them too: a Flip of a hundred small rectangles would upload most of the picture).
TEST_F(XWindowTest, ApartChangesReachTheWindowAlone) {
    bitmap = MakeBitmap(96, 64, [](uint32_t, uint32_t) { return 0xFF204060u; });
    win->x = 40, win->y = 30, win->width = 96, win->height = 64;
    win->flags = KSOS_WF_BORDERLESS;
    win->title = "Kestrelle";
    win->bitmap = bitmap;
    ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
    xvfb::shot screen = Screen([](const xvfb::shot &s) { return int(s.At(40, 30) != 0x204060u); });
    ASSERT_EQ(screen.At(40, 30), 0x204060u);
    uint32_t colour = 0xFF204060u;
    for (const int count : {2, 40, 96}) {
        SCOPED_TRACE(count);
        ksos_PresentPendingDisplays(0);
        colour += 0x101010u;
        for (uint32_t py = 0; py < 64; py++) {
            auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
            for (uint32_t px = 0; px < 96; px++) row[px] = colour;
        }
        // Square i at (2 + 8 (i mod 12), 2 + 8 (i / 12)), the row filled from the top.
        for (int i = 0; i < count; i++)
            ksos_PresentDisplayRect(win, 2 + 8 * (i % 12), 2 + 8 * (i / 12), 2, 2);
        ksos_PresentPendingDisplays(0);
        const auto wrong = [&](const xvfb::shot &s) {
            int n = 0;
            for (int i = 0; i < count; i++) {
                const int x = 40 + 2 + 8 * (i % 12), y = 30 + 2 + 8 * (i / 12);
                n += s.At(x, y) != (colour & 0xFFFFFF);
                n += s.At(x + 1, y + 1) != (colour & 0xFFFFFF);
            }
            return n;
        };
        screen = Screen(wrong, false);
        EXPECT_EQ(wrong(screen), 0);
        // Between the squares (beside and above the last one, marked after the most others) and
        // below their last row the first picture stays.
        const int lastx = 2 + 8 * ((count - 1) % 12), lasty = 2 + 8 * ((count - 1) / 12);
        EXPECT_EQ(screen.At(40 + lastx - 4, 30 + lasty), 0x204060u);
        if (lasty > 4) {
            EXPECT_EQ(screen.At(40 + lastx, 30 + lasty - 4), 0x204060u);
        }
        EXPECT_EQ(screen.At(40 + 6, 30 + 2), 0x204060u);
        EXPECT_EQ(screen.At(40 + 2, 30 + 6), 0x204060u);
        EXPECT_EQ(screen.At(40 + 94, 30 + 62), 0x204060u);
    }
}

// Changes shown one to one go straight from the bitmap into the window's framebuffer, past the
// texture a whole repaint draws from. A repaint after such changes (a relayout, an exposure) shows
// the bitmap as it is now, not the texture's older picture.
TEST_F(XWindowTest, ARepaintAfterChangesShowsTheBitmapAsItIsNow) {
    ASSERT_NO_FATAL_FAILURE(OpenPictureWindow(Pattern));
    const auto shows = [](uint32_t (*picture)(uint32_t, uint32_t)) {
        return [picture](const xvfb::shot &s) { return Unlike(s, picture); };
    };
    xvfb::shot screen = Screen(shows(Pattern));
    ASSERT_EQ(Unlike(screen, Pattern), 0);
    // Two rounds of changes: a rectangle, then the whole bitmap marked piece by piece.
    const auto second = [](uint32_t px, uint32_t py) {
        return px < 48 && py < 32 ? 0xFF102030u : Pattern(px, py);
    };
    const auto third = [](uint32_t px, uint32_t py) { return 0xFF000000u | (px * 2 << 8) | py * 3; };
    const auto paint = [&](uint32_t (*picture)(uint32_t, uint32_t)) {
        for (uint32_t py = 0; py < 64; py++) {
            auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
            for (uint32_t px = 0; px < 96; px++) row[px] = picture(px, py);
        }
    };
    ksos_PresentPendingDisplays(0);
    paint(second);
    ksos_PresentDisplayRect(win, 0, 0, 48, 32);
    ksos_PresentPendingDisplays(0);
    screen = Screen(shows(second), false);
    ASSERT_EQ(Unlike(screen, second), 0);
    paint(third);
    for (int y = 0; y < 64; y += 16) ksos_PresentDisplayRect(win, 0, y, 96, 16);
    ksos_PresentPendingDisplays(0);
    screen = Screen(shows(third), false);
    ASSERT_EQ(Unlike(screen, third), 0);
    // The repaint draws the whole window again.
    ksos_RelayoutDisplay(win);
    screen = Screen(shows(third), false);
    EXPECT_TRUE(xvfb::SaveShot(screen, "platform_xvfb_repaint.png"));
    EXPECT_EQ(Unlike(screen, third), 0) << "first pixel on screen " << std::hex << screen.At(40, 30);
}

// On X11 the bitmap of a window shown one to one becomes the window's shared framebuffer: what is
// drawn into it afterwards and marked reaches the screen. A size change gives the bitmap its own
// pixels back with that picture, and one to one again the new framebuffer shows it.
TEST_F(XWindowTest, ABitmapThatIsTheFramebufferShowsItsDrawingsAndKeepsThemOverASizeChange) {
    ASSERT_NO_FATAL_FAILURE(OpenPictureWindow(Pattern));
    const auto shows = [](uint32_t (*picture)(uint32_t, uint32_t)) {
        return [picture](const xvfb::shot &s) { return Unlike(s, picture); };
    };
    ASSERT_EQ(Unlike(Screen(shows(Pattern)), Pattern), 0);
    ASSERT_NE(bitmap->ownpixels, nullptr);
    const auto second = [](uint32_t px, uint32_t py) {
        return px >= 20 && px < 70 && py >= 10 && py < 50 ? 0xFF80FF10u : Pattern(px, py);
    };
    for (uint32_t py = 0; py < 64; py++) {
        auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
        for (uint32_t px = 0; px < 96; px++) row[px] = second(px, py);
    }
    ksos_PresentDisplayRect(win, 20, 10, 50, 40);
    ksos_PresentPendingDisplays(0);
    xvfb::shot screen = Screen(shows(second), false);
    ASSERT_EQ(Unlike(screen, second), 0);

    const auto resize = [&](int32_t width) {
        win->width = width;
        ksos_PlaceDisplayWindow(win);
        xvfb::WaitUntil([&] {
            ksos_PumpEvents(nullptr);
            int w = 0, h = 0;
            SDL_GetWindowSize(Sdl(), &w, &h);
            return w == width;
        });
    };
    resize(120);
    EXPECT_EQ(bitmap->ownpixels, nullptr);
    int kept = 0;
    for (uint32_t py = 0; py < 64; py++) {
        const auto *row = reinterpret_cast<const uint32_t *>(bitmap->pixels + py * bitmap->bytesperrow);
        for (uint32_t px = 0; px < 96; px++) kept += row[px] == second(px, py);
    }
    EXPECT_EQ(kept, 96 * 64);
    resize(96);
    ksos_PresentDisplayRect(win, 0, 0, 1, 1);
    ksos_PresentPendingDisplays(0);
    EXPECT_NE(bitmap->ownpixels, nullptr);
    screen = Screen(shows(second), false);
    EXPECT_TRUE(xvfb::SaveShot(screen, "platform_xvfb_framebuffer.png"));
    EXPECT_EQ(Unlike(screen, second), 0);
}

// A bitmap whose rows are not the framebuffer's (a width that is no multiple of 4 pixels) keeps its
// own pixels, and its changes are copied into the framebuffer.
TEST_F(XWindowTest, ABitmapWhoseRowsAreNotTheFramebuffersIsCopiedIntoIt) {
    uint32_t (*picture)(uint32_t, uint32_t) = [](uint32_t px, uint32_t py) {
        return Pattern(px, py) ^ (px == 89 ? 0xFFFFFFu : 0u);
    };
    ASSERT_NO_FATAL_FAILURE(OpenPictureWindow(picture, 90));
    const auto wrong = [&](const xvfb::shot &s) {
        int n = 0;
        for (uint32_t py = 0; py < 64; py++)
            for (uint32_t px = 0; px < 90; px++)
                n += s.At(40 + int(px), 30 + int(py)) != (picture(px, py) & 0xFFFFFF);
        return n;
    };
    const xvfb::shot screen = Screen(wrong);
    EXPECT_EQ(wrong(screen), 0);
    EXPECT_EQ(bitmap->ownpixels, nullptr);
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

    const auto wrong = [](const xvfb::shot &screen) {
        int n = 0;
        for (int py = 0; py < 48; py++) {
            for (int px = 0; px < 200; px++) {
                const bool inside = px >= 68 && px < 132;
                const uint32_t want = inside ? (0xFFFFFFu & (0xFF000000u | ((px - 68) / 2 * 8 << 16) |
                                                             ((py / 2) * 10 << 8) | 0x80))
                                             : 0;
                n += screen.At(300 + px, 200 + py) != want;
            }
        }
        return n;
    };
    const xvfb::shot screen = Screen(wrong);
    EXPECT_EQ(std::vector<int32_t>(win->letterbox, win->letterbox + 4), (std::vector<int32_t>{68, 0, 68, 0}));
    EXPECT_TRUE(xvfb::SaveShot(screen, "platform_xvfb_letterbox.png"));
    EXPECT_EQ(wrong(screen), 0);
}

TEST_F(XWindowTest, ClosingTheWindowPostsTheCloseEvent) {
    Open(10, 10, 64, 48);
    // Shown: the fixture's picture is on the screen.
    const auto wrong = [](const xvfb::shot &screen) {
        int n = 0;
        for (uint32_t py = 0; py < 48; py++)
            for (uint32_t px = 0; px < 64; px++)
                n += screen.At(int(10 + px), int(10 + py)) != ((px << 16) | (py << 8));
        return n;
    };
    ASSERT_EQ(wrong(Screen(wrong)), 0);
    g_rec.events.clear();

    // What a window manager sends when the user closes the window.
    const xvfb::windowid window = XWindowOf();
    ASSERT_NE(window, 0u);
    xserver.AskToClose(window);
    xvfb::WaitUntil([&] {
        ksos_PumpEvents(nullptr);
        return win->closerequested != 0;
    });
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
    const xvfb::shot before = xserver.GrabScreen();
    bitmap = MakeBitmap(64, 48, [](uint32_t, uint32_t) { return 0xFF00FF00u; });
    // The mask: the left half of every row (rows of 16-bit words, most significant bit first).
    std::vector<uint8_t> mask(4 * 2 * 48, 0);
    for (int y = 0; y < 48; y++) mask[y * 8] = mask[y * 8 + 1] = mask[y * 8 + 2] = mask[y * 8 + 3] = 0xFF;
    win->x = 200, win->y = 100, win->width = 64, win->height = 48;
    win->flags = KSOS_WF_BORDERLESS;
    win->bitmap = bitmap;
    ASSERT_EQ(ksos_OpenDisplay(win, 1, mask.data(), nullptr), 0);
    EXPECT_EQ(win->shaped, 1u);

    const auto wrong = [&](const xvfb::shot &after) {
        int n = 0;
        for (int py = 0; py < 48; py++)
            for (int px = 0; px < 64; px++) {
                const uint32_t want = px < 32 ? 0x00FF00u : before.At(200 + px, 100 + py);
                n += after.At(200 + px, 100 + py) != want;
            }
        return n;
    };
    const xvfb::shot after = Screen(wrong);
    EXPECT_TRUE(xvfb::SaveShot(after, "platform_xvfb_shaped.png"));
    EXPECT_EQ(wrong(after), 0);
}

} // namespace
