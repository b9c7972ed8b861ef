// Reading the desktop's pixels: through the X server when the player runs on X11. A Wayland session
// gives no client the desktop's pixels, so there (and without any display server) the answer is
// ERR_UNSUPPORTEDFEAT.
#include "platform/os/ksos.h"
#include "platform/os/ksos_present.h"

#include "vm/vm_errcodes.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Xlib is opened on first use, like SDL (ksos_sdlapi.h): linking it would load it and its own
// libraries at every start for a command that few applets call.
struct xlibapi {
    decltype(&::XOpenDisplay) XOpenDisplay;
    decltype(&::XCloseDisplay) XCloseDisplay;
    decltype(&::XGetImage) XGetImage;
};

const xlibapi *OpenXlib() {
    static xlibapi api;
    static const xlibapi *opened = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void *handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        api.XOpenDisplay = reinterpret_cast<decltype(api.XOpenDisplay)>(dlsym(handle, "XOpenDisplay"));
        api.XCloseDisplay = reinterpret_cast<decltype(api.XCloseDisplay)>(dlsym(handle, "XCloseDisplay"));
        api.XGetImage = reinterpret_cast<decltype(api.XGetImage)>(dlsym(handle, "XGetImage"));
        if (api.XOpenDisplay && api.XCloseDisplay && api.XGetImage)
            opened = &api;
        else
            dlclose(handle);
    });
    return opened;
}

// The X server to read from, with the Xlib that speaks to it, or NULL on Wayland and without one.
Display *OpenDesktop(const xlibapi **xlib) {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    const bool x11 = driver && std::strcmp(driver, "x11") == 0;
    if (std::getenv("WAYLAND_DISPLAY") && !x11) return nullptr;
    if (!std::getenv("DISPLAY") || !(*xlib = OpenXlib())) return nullptr;
    return (*xlib)->XOpenDisplay(nullptr);
}

} // namespace

extern "C" {

int ksos_GetDesktopRect(int32_t *x, int32_t *y, int32_t *width, int32_t *height) {
    const xlibapi *xlib = nullptr;
    Display *d = OpenDesktop(&xlib);
    if (!d) return ERR_UNSUPPORTEDFEAT;
    *x = 0, *y = 0;
    *width = DisplayWidth(d, DefaultScreen(d));
    *height = DisplayHeight(d, DefaultScreen(d));
    xlib->XCloseDisplay(d);
    return 0;
}

int ksos_GrabDesktop(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t *pixels) {
    if (width < 1 || height < 1 || x < 0 || y < 0) return ERR_WRONGUSAGE;
    ksos_PresentPendingDisplays(0); // the desktop shows what our windows were last given
    const xlibapi *xlib = nullptr;
    Display *d = OpenDesktop(&xlib);
    if (!d) return ERR_UNSUPPORTEDFEAT;
    XImage *image =
        xlib->XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    int result = ERR_MEM;
    if (image) {
        for (int32_t j = 0; j < height; j++)
            for (int32_t i = 0; i < width; i++)
                pixels[size_t(j) * size_t(width) + size_t(i)] = uint32_t(XGetPixel(image, i, j)) & 0xFFFFFF;
        XDestroyImage(image);
        result = 0;
    }
    xlib->XCloseDisplay(d);
    return result;
}

} // extern "C"
