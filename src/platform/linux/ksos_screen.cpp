// Mouse pointers and screens on SDL: pointers made from ARGB images, the built-in busy pointer, the
// per-display pointer state, warping the pointer; the monitor list, the full-screen mode of a
// display, and the services this desktop cannot give (screen fades and screen grabs), which answer
// with their documented failure values.
#include <SDL.h>

#include <cmath>
#include <new>
#include <vector>

#include "platform/linux/ksos_sdl.h"
#include "vm/vm_errcodes.h"

namespace {

// Keeps each display's pointer choice in its window record and hands it to SDL through
// ApplyPointer, so a choice made for a window that is not the main one is only stored. The screen
// functions turn the record's monitor number into an SDL display index, pick or list modes there,
// and leave the chosen mode in the record's sys part. ksos_CreateDefaultPointers has to run before
// the busy pointer can be shown, and FreeDefaultPointers while SDL is still up.
SDL_Cursor *g_busy = nullptr;
bool g_cursorSet = false;

// The hot spot is the middle of the image, just below and to the right of the drawn stopwatch.
constexpr int kBusySize = 46;
constexpr int kBusyHot = 23;

// Mixes straight, not premultiplied, alpha. Half-transparent red 0x80FF0000 over opaque black
// gives red 255 * 128 / 255 = 128 and alpha 128 + 127 = 255, so 0xFF800000.
uint32_t Blend(uint32_t under, uint32_t over) {
    uint32_t a = over >> 24;
    if (a == 255 || (under >> 24) == 0) return over;
    auto mix = [&](int shift) {
        uint32_t o = (over >> shift) & 255, u = (under >> shift) & 255;
        return ((o * a + u * (255 - a)) / 255) << shift;
    };
    uint32_t alpha = a + (under >> 24) * (255 - a) / 255;
    return (alpha << 24) | mix(16) | mix(8) | mix(0);
}

// The busy pointer: a stopwatch in the top-left quarter of a 46 x 46 image (shadow, dark rim,
// white dial with minute ticks, red crown and hand); the rest is transparent.
void DrawStopwatch(uint32_t *pixels) {
    const double cx = 11.5, cy = 12.5, r = 8.5;
    for (int y = 0; y < kBusySize; y++) {
        for (int x = 0; x < kBusySize; x++) {
            uint32_t p = 0;
            // Distances are taken from the pixel's centre, hence the 0.5. Later tests overwrite
            // earlier ones, so their order is the stacking order: the rim covers the crown's row
            // 3, and rows 1 and 2 stay red.
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d = std::sqrt(dx * dx + dy * dy);
            double sdx = dx - 1.0, sdy = dy - 1.0;
            if (std::sqrt(sdx * sdx + sdy * sdy) <= r + 1.0) p = 0x50000000u; // shadow
            if (x >= 10 && x <= 12 && y >= 1 && y <= 3) p = 0xFFCC2020u;      // crown
            if (d <= r + 1.0) p = 0xFF303030u;                                // rim
            if (d <= r - 0.5) {
                p = 0xFFFFFFFFu; // dial
                double angle = std::atan2(dy, dx);
                // Adding a full turn keeps the angle positive, since fmod keeps the sign. The
                // remainder within 30 degrees is near 0 or near the top at each of twelve marks,
                // drawn from radius 6.5 to 8.
                double tick = std::fmod(angle + 2 * M_PI, M_PI / 6);
                if (d >= r - 2.0 && (tick < 0.12 || tick > M_PI / 6 - 0.12)) p = 0xFF303030u;
                // The hand points up and to the right.
                double along = (dx - dy) / std::sqrt(2.0), across = (dx + dy) / std::sqrt(2.0);
                // The axes are turned by 45 degrees, with y growing downward. Pixel (15, 8) has dx
                // 4 and dy -4, so along is about 5.7 and across 0: it belongs to the hand.
                if (along >= 0 && along <= r - 2.0 && std::fabs(across) <= 0.8) p = 0xFFD02020u;
            }
            pixels[y * kBusySize + x] = Blend(0, p);
        }
    }
}

// The surface only borrows the pixels, in rows without padding. SDL makes its own copy for the
// cursor, so surface and pixels may go afterwards. Null means that SDL refused.
SDL_Cursor *CursorFromARGB(const uint32_t *pixels, int width, int height, int hotx, int hoty) {
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t *>(pixels), width, height,
                                                              32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return nullptr;
    SDL_Cursor *cursor = SDL_CreateColorCursor(surface, hotx, hoty);
    SDL_FreeSurface(surface);
    return cursor;
}

// Makes the display's pointer state current when its window has the focus.
void ApplyPointer(const displaywindowinfo *record) {
    if (!ksos_IsMainWindow(const_cast<displaywindowinfo *>(record))) return;
    if (record->pointerhidden) {
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        // A record without a cursor shows the system's default pointer.
        SDL_SetCursor(record->cursor ? static_cast<SDL_Cursor *>(record->cursor) : SDL_GetDefaultCursor());
        SDL_ShowCursor(SDL_ENABLE);
    }
    g_cursorSet = true;
}

// Falls back to the first display when the stored number is out of range: monitor 2 with two
// displays (0 and 1) gives 0.
int MonitorIndex(const displaywindowinfo *record) {
    int count = SDL_GetNumVideoDisplays();
    return count > 0 && static_cast<int>(record->monitor) < count ? static_cast<int>(record->monitor) : 0;
}

} // namespace

// Returns 0 even if SDL makes no cursor; g_busy then stays null and the busy kind shows the
// default pointer. Further calls do nothing while the pointer exists.
int ksos_CreateDefaultPointers(void) {
    if (g_busy) return 0;
    static uint32_t pixels[kBusySize * kBusySize];
    DrawStopwatch(pixels);
    g_busy = CursorFromARGB(pixels, kBusySize, kBusySize, kBusyHot, kBusyHot);
    return 0;
}

void kslinux::FreeDefaultPointers() {
    if (g_busy) SDL_FreeCursor(g_busy);
    g_busy = nullptr;
    // Keeps ksos_ResetPointer from calling SDL until a pointer has been applied again.
    g_cursorSet = false;
}

int ksos_CreatePointer(const uint32_t *pixels, int, int32_t hotx, int32_t hoty, void **cursor, int32_t width,
                       int32_t height) {
    *cursor = nullptr;
    // The application is brought up only after the arguments have passed. The caller owns the new
    // pointer and gives it back with ksos_FreePointer.
    if (!pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
        !kslinux::EnsureApplication())
        return ERR_POINTERIMG;
    SDL_Cursor *made = CursorFromARGB(pixels, width, height, hotx, hoty);
    if (!made) return ERR_POINTERIMG;
    *cursor = made;
    return 0;
}

void ksos_FreePointer(void *cursor) {
    if (cursor) SDL_FreeCursor(static_cast<SDL_Cursor *>(cursor));
}

void ksos_SetPointer(displaywindowinfo *record, void *cursor, int kind) {
    // Kind 1 is the busy pointer, 0 the default, and other kinds use the given handle. The record
    // stores the handle without owning it, so it must outlive its use here.
    record->cursor = kind == 1 ? g_busy : kind == 0 ? nullptr : cursor;
    record->pointerhidden = 0;
    ApplyPointer(record);
}

void ksos_ShowPointer(displaywindowinfo *record) {
    record->pointerhidden = 0;
    ApplyPointer(record);
}

void ksos_HidePointer(displaywindowinfo *record) {
    record->pointerhidden = 1;
    ApplyPointer(record);
}

// The records keep their own choice, so the next ApplyPointer for the main window brings it back.
void ksos_ResetPointer(void) {
    if (g_cursorSet) SDL_SetCursor(SDL_GetDefaultCursor());
}

void ksos_MovePointer(displaywindowinfo *record, int32_t x, int32_t y) {
    if (!record->sys->window) return;
    SDL_WarpMouseInWindow(record->sys->window, kslinux::ToPoints(x, record->coordscale),
                          kslinux::ToPoints(y, record->coordscale));
}

int ksos_SetScreenMode(displaywindowinfo *record, int32_t width, int32_t height, int32_t, int kind) {
    if (!kslinux::ApplicationUp()) return ERR_SCREEN;
    int monitor = MonitorIndex(record);
    int count = SDL_GetNumDisplayModes(monitor);
    if (count < 1) return ERR_SCREEN;
    SDL_DisplayMode best{}, mode{};
    int bestw = 100000, besth = 100000;
    for (int i = 0; i < count; i++) {
        if (SDL_GetDisplayMode(monitor, i, &mode) != 0) continue;
        // Takes a mode that covers the request and is smaller in both directions than the one
        // held. For 1000 x 700 among 1920 x 1080, 1280 x 720 and 800 x 600, the second wins. Of
        // modes with equal size the first listed stays.
        if (mode.w >= width && mode.h >= height && mode.w < bestw && mode.h < besth) {
            best = mode;
            bestw = mode.w, besth = mode.h;
        }
    }
    // No mode was large enough: the desktop's own mode is used.
    if (best.w == 0 && SDL_GetDesktopDisplayMode(monitor, &best) != 0) return ERR_SCREEN;
    // Stored even when no window is open yet.
    record->sys->mode = best;
    record->sys->backfilled = (kind & KSOS_SCREEN_BACKFILLED) != 0;
    SDL_Window *window = record->sys->window;
    if (window && record->fullscreen && SDL_SetWindowDisplayMode(window, &best) != 0) return ERR_SCREEN;
    if (window) ksos_UpdateScaleFactor(record);
    return 0;
}

int ksos_RestoreScreenMode(displaywindowinfo *record) {
    record->sys->mode = SDL_DisplayMode{};
    record->sys->backfilled = false;
    if (record->sys->window) {
        SDL_SetWindowDisplayMode(record->sys->window, nullptr);
        ksos_UpdateScaleFactor(record);
    }
    return 0;
}

int ksos_GetScreenModes(displaywindowinfo *record, ksos_screenmodeinfo *entries) {
    if (!kslinux::ApplicationUp()) return 0;
    int monitor = MonitorIndex(record);
    int count = SDL_GetNumDisplayModes(monitor), listed = 0;
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(monitor, i, &mode) != 0) continue;
        // Without entries this counts every readable mode, an upper bound for the caller's array.
        // The filling pass drops repeated sizes: 1920 x 1080 at 60 and 50 Hz counts as 2 but is
        // listed once.
        if (!entries) {
            listed++;
            continue;
        }
        bool seen = false;
        for (int j = 0; j < listed && !seen; j++)
            seen = entries[j].width == mode.w && entries[j].height == mode.h;
        if (seen) continue;
        entries[listed].width = mode.w;
        entries[listed].height = mode.h;
        listed++;
    }
    return listed;
}

ksos_monitorinfo *ksos_GetMonitorInfo(displaywindowinfo *record) {
    if (!kslinux::ApplicationUp()) return nullptr;
    // Refreshes coordscale before the bounds are converted with it.
    if (record) ksos_UpdateScaleFactor(record);
    ksos_monitorinfo *first = nullptr, **link = &first;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; i++) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        auto *node = static_cast<ksos_monitorinfo *>(ksos_AllocMem(sizeof(ksos_monitorinfo), 1));
        if (!node) {
            // A partial list is never returned: the nodes made so far are freed.
            while (first) {
                ksos_monitorinfo *next = first->next;
                ksos_FreeMem(first);
                first = next;
            }
            return nullptr;
        }
        double s = record ? record->coordscale : 1.0; // no window yet: device pixels
        node->x = kslinux::ToUnits(bounds.x, s);
        node->y = kslinux::ToUnits(bounds.y, s);
        node->width = kslinux::ToUnits(bounds.w, s);
        node->height = kslinux::ToUnits(bounds.h, s);
        *link = node;
        // link points at the place for the next node, which keeps SDL's order. The last next is
        // not written here, so nodes must come zeroed from ksos_AllocMem.
        link = &node->next;
    }
    return first;
}

// The desktop's pixels in the rectangle (desktop units) as a new opaque bitmap, read from the X
// server's root window; NULL where the desktop cannot be read (no X server) or on a bad rectangle.
osbitmapinfo *ksos_GrabScreen(displaywindowinfo *, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return nullptr;
    std::vector<uint32_t> pixels;
    try {
        // Multiplied as size_t, since 50000 x 50000 would overflow 32 bits.
        pixels.resize(size_t(width) * size_t(height));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (ksos_GrabDesktop(x, y, width, height, pixels.data()) != 0) return nullptr;
    osbitmapinfo *bitmap = ksos_AllocBitMap(uint32_t(width), uint32_t(height), 0, nullptr, nullptr, nullptr);
    if (!bitmap) return nullptr;
    uint8_t *rows = ksos_BitMapPixels(bitmap);
    for (int32_t j = 0; j < height; j++) {
        // Bitmap rows may be padded, so they advance by bytesperrow, while the grabbed pixels lie
        // without gaps.
        auto *row = reinterpret_cast<uint32_t *>(rows + size_t(j) * bitmap->bytesperrow);
        // The alpha byte is forced to opaque: 0x00123456 becomes 0xFF123456.
        for (int32_t i = 0; i < width; i++)
            row[i] = 0xFF000000u | pixels[size_t(j) * size_t(width) + size_t(i)];
    }
    return bitmap;
}
