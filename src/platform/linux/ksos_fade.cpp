// Screen fades through the gamma ramps of the X server's CRTCs (RandR). A fade-out saves every CRTC's
// ramp and scales it down to black in 0.5 s; the fade-in scales it back up in 1.0 s and puts the
// saved ramps back exactly. One fade holds a reservation: while it lasts, another fade-out gets the
// token 0. A reservation ends after 10 s even when no fade-in comes, and at exit, with the ramps put
// back, so the screen is never left black by a player that forgot (or failed) to fade in.
//
// The fade runs on an X connection of its own in a worker thread, closed as soon as the ramps are back;
// a synchronous call waits for its step to finish. Without an X11 session (Wayland, SDL's dummy driver) or without CRTC gamma there is
// no fade: the token is 0 and fading in does nothing.
#include "platform/linux/ksos_fade.h"
#include "platform/os/ksos.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using fadeclock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFadeOutTime{500}, kFadeInTime{1000};
constexpr std::chrono::milliseconds kStep{20};

// Xlib and libXrandr are opened on first use, as for the screen grab: few applets fade.
struct xrandrapi {
    decltype(&::XOpenDisplay) XOpenDisplay;
    decltype(&::XCloseDisplay) XCloseDisplay;
    decltype(&::XSync) XSync;
    decltype(&::XRRQueryExtension) XRRQueryExtension;
    decltype(&::XRRGetScreenResources) XRRGetScreenResources;
    decltype(&::XRRFreeScreenResources) XRRFreeScreenResources;
    decltype(&::XRRGetCrtcGammaSize) XRRGetCrtcGammaSize;
    decltype(&::XRRGetCrtcGamma) XRRGetCrtcGamma;
    decltype(&::XRRSetCrtcGamma) XRRSetCrtcGamma;
    decltype(&::XRRAllocGamma) XRRAllocGamma;
    decltype(&::XRRFreeGamma) XRRFreeGamma;
};

template <typename T>
bool Bind(void *handle, T &slot, const char *name) {
    slot = reinterpret_cast<T>(dlsym(handle, name));
    return slot != nullptr;
}

const xrandrapi *OpenXrandr() {
    static xrandrapi api;
    static const xrandrapi *opened = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void *xrandr = x11 ? dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!xrandr) {
            if (x11) dlclose(x11);
            return;
        }
        bool ok = Bind(x11, api.XOpenDisplay, "XOpenDisplay") &&
                  Bind(x11, api.XCloseDisplay, "XCloseDisplay") && Bind(x11, api.XSync, "XSync") &&
                  Bind(xrandr, api.XRRQueryExtension, "XRRQueryExtension") &&
                  Bind(xrandr, api.XRRGetScreenResources, "XRRGetScreenResources") &&
                  Bind(xrandr, api.XRRFreeScreenResources, "XRRFreeScreenResources") &&
                  Bind(xrandr, api.XRRGetCrtcGammaSize, "XRRGetCrtcGammaSize") &&
                  Bind(xrandr, api.XRRGetCrtcGamma, "XRRGetCrtcGamma") &&
                  Bind(xrandr, api.XRRSetCrtcGamma, "XRRSetCrtcGamma") &&
                  Bind(xrandr, api.XRRAllocGamma, "XRRAllocGamma") &&
                  Bind(xrandr, api.XRRFreeGamma, "XRRFreeGamma");
        if (ok)
            opened = &api;
        else
            dlclose(xrandr), dlclose(x11);
    });
    return opened;
}

// Only a player whose windows are on X11 fades that X server's screen.
bool OnX11() {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (driver) return std::strcmp(driver, "x11") == 0;
    return std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

struct crtcramp {
    RRCrtc crtc;
    std::vector<unsigned short> red, green, blue;
};

// One reservation: the X connection, the saved ramps and the worker that fades.
struct fadestate {
    const xrandrapi *x = nullptr;
    Display *display = nullptr;
    std::vector<crtcramp> saved;
    std::thread worker;
    bool outdone = false;  // the fade-out has reached black
    bool inasked = false;  // FadeIn came: fade back now
    bool finished = false; // the ramps are back and the reservation is over
    fadeclock::time_point expiry;
};

// Guarded by g_fadeLock (any thread calling the fade functions, and the worker).
std::mutex g_fadeLock;
std::condition_variable g_fadeChanged;
fadestate *g_fade = nullptr; // the current reservation, or NULL
uint32_t g_fadeToken = 0;    // its token (never 0)
std::chrono::milliseconds g_reservationTime{10000};
bool g_exitHook = false;

// Sets every saved ramp scaled by level (0 black .. 1 as saved).
void ApplyLevel(fadestate &f, double level) {
    for (const crtcramp &c : f.saved) {
        const int size = int(c.red.size());
        XRRCrtcGamma *g = f.x->XRRAllocGamma(size);
        if (!g) continue;
        for (int i = 0; i < size; i++) {
            g->red[i] = static_cast<unsigned short>(c.red[size_t(i)] * level);
            g->green[i] = static_cast<unsigned short>(c.green[size_t(i)] * level);
            g->blue[i] = static_cast<unsigned short>(c.blue[size_t(i)] * level);
        }
        f.x->XRRSetCrtcGamma(f.display, c.crtc, g);
        f.x->XRRFreeGamma(g);
    }
    f.x->XSync(f.display, False);
}

// Steps the level from `from` to `to` over `time`; the level is exact at the end.
void Ramp(fadestate &f, double from, double to, std::chrono::milliseconds time) {
    const fadeclock::time_point start = fadeclock::now();
    for (;;) {
        const double t = std::chrono::duration<double>(fadeclock::now() - start) / time;
        if (t >= 1.0) break;
        ApplyLevel(f, from + (to - from) * t);
        std::this_thread::sleep_for(kStep); // the pace of the fade itself, not a wait for anything
    }
    ApplyLevel(f, to);
}

void RunFade(fadestate *f) {
    Ramp(*f, 1.0, 0.0, kFadeOutTime);
    std::unique_lock<std::mutex> lock(g_fadeLock);
    f->outdone = true;
    g_fadeChanged.notify_all();
    g_fadeChanged.wait_until(lock, f->expiry, [f] { return f->inasked; });
    const bool asked = f->inasked;
    lock.unlock();
    if (asked)
        Ramp(*f, 0.0, 1.0, kFadeInTime);
    else
        ApplyLevel(*f, 1.0); // the reservation ran out: the screen comes back at once
    // The connection goes with the fade: an X server that ends later finds none of ours open.
    f->x->XCloseDisplay(f->display);
    f->display = nullptr;
    lock.lock();
    f->finished = true;
    g_fadeChanged.notify_all();
}

// Ends the reservation: asks for the fade-in, waits until the ramps are back, joins and frees it.
void EndFade(std::unique_lock<std::mutex> &lock) {
    fadestate *f = g_fade;
    if (!f) return;
    f->inasked = true;
    g_fadeChanged.notify_all();
    g_fadeChanged.wait(lock, [f] { return f->finished; });
    g_fade = nullptr;
    lock.unlock();
    if (f->worker.joinable()) f->worker.join();
    delete f;
    lock.lock();
}

// At exit a reservation still held is ended, so the ramps are back before the connection goes.
void EndFadeAtExit() {
    std::unique_lock<std::mutex> lock(g_fadeLock);
    EndFade(lock);
}

// The ramps of every CRTC that has gamma; false when there is none.
bool SaveRamps(fadestate &f) {
    int event = 0, error = 0;
    if (!f.x->XRRQueryExtension(f.display, &event, &error)) return false;
    XRRScreenResources *resources = f.x->XRRGetScreenResources(f.display, DefaultRootWindow(f.display));
    if (!resources) return false;
    for (int i = 0; i < resources->ncrtc; i++) {
        const RRCrtc crtc = resources->crtcs[i];
        const int size = f.x->XRRGetCrtcGammaSize(f.display, crtc);
        if (size < 1) continue;
        XRRCrtcGamma *g = f.x->XRRGetCrtcGamma(f.display, crtc);
        if (!g) continue;
        crtcramp c{crtc, {g->red, g->red + size}, {g->green, g->green + size}, {g->blue, g->blue + size}};
        f.saved.push_back(std::move(c));
        f.x->XRRFreeGamma(g);
    }
    f.x->XRRFreeScreenResources(resources);
    return !f.saved.empty();
}

} // namespace

namespace kslinux {

void SetFadeReservationTime(int32_t milliseconds) {
    std::lock_guard<std::mutex> lock(g_fadeLock);
    g_reservationTime = std::chrono::milliseconds(milliseconds);
}

bool FadeReserved() {
    std::lock_guard<std::mutex> lock(g_fadeLock);
    return g_fade && !g_fade->finished;
}

} // namespace kslinux

void ksos_FadeOut(uint32_t *token, int synchronous) {
    *token = 0;
    if (!OnX11()) return;
    const xrandrapi *x = OpenXrandr();
    if (!x) return;
    std::unique_lock<std::mutex> lock(g_fadeLock);
    if (g_fade && !g_fade->finished) return; // another fade holds the reservation
    EndFade(lock);                           // a finished one is cleared away
    auto *f = new (std::nothrow) fadestate;
    if (!f) return;
    f->x = x;
    f->display = x->XOpenDisplay(nullptr);
    if (!f->display || !SaveRamps(*f)) {
        if (f->display) x->XCloseDisplay(f->display);
        delete f;
        return;
    }
    f->expiry = fadeclock::now() + g_reservationTime;
    try {
        f->worker = std::thread(RunFade, f);
    } catch (...) {
        x->XCloseDisplay(f->display);
        delete f;
        return;
    }
    g_fade = f;
    if (++g_fadeToken == 0) g_fadeToken = 1;
    *token = g_fadeToken;
    if (!g_exitHook) g_exitHook = std::atexit(EndFadeAtExit) == 0;
    if (synchronous) g_fadeChanged.wait(lock, [f] { return f->outdone; });
}

void ksos_FadeIn(uint32_t token, int synchronous) {
    if (token == 0) return;
    std::unique_lock<std::mutex> lock(g_fadeLock);
    fadestate *f = g_fade;
    if (!f || token != g_fadeToken) return;
    f->inasked = true;
    g_fadeChanged.notify_all();
    if (synchronous) EndFade(lock);
}
