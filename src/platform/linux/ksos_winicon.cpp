// The icon of every display window: one ARGB image that the runtime hands over (the application
// icon), set on each window as it opens and on the windows already open when it changes.
#include "platform/linux/ksos_sdl.h"

#include <cstring>
#include <vector>

namespace {

// Main thread: the window icon's pixels (0xAARRGGBB, rows packed) and size; empty for none.
std::vector<uint32_t> g_iconPixels;
int g_iconWidth = 0, g_iconHeight = 0;

} // namespace

namespace kslinux {

void ApplyWindowIcon(SDL_Window *window) {
    if (!window || g_iconPixels.empty()) return;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(g_iconPixels.data(), g_iconWidth, g_iconHeight,
                                                              32, g_iconWidth * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

} // namespace kslinux

void ksos_SetWindowIconImage(const uint32_t *argb, int32_t width, int32_t height) {
    g_iconPixels.clear();
    g_iconWidth = g_iconHeight = 0;
    if (!argb || width < 1 || height < 1 || width > 4096 || height > 4096) return;
    g_iconPixels.assign(argb, argb + size_t(width) * size_t(height));
    g_iconWidth = width, g_iconHeight = height;
    for (displaywindowinfo *record : kslinux::OpenWindows()) kslinux::ApplyWindowIcon(record->sys->window);
}
