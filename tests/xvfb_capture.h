// What the window tests do on a private X server: start the player on an applet, find its
// top-level window by size, read the window's pixels back and save them as PNG for a look, press
// keys with xdotool and wait for the player to end.
// Include it after GoogleTest: the X headers define macros (None, Bool, Status) that its headers use.
#pragma once

#include "xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace xvfbcapture {

inline bool SavePng(const std::vector<uint32_t> &pixels, int width, int height, const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                const uint32_t p = pixels[size_t(y) * width + x];
                row[x * 3] = uint8_t(p >> 16), row[x * 3 + 1] = uint8_t(p >> 8), row[x * 3 + 2] = uint8_t(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return ok;
}

// The player makes and drops windows of its own while it starts, and one can go between the listing
// of the windows and the look at it: the X errors that follow only mean "not this one", where Xlib's
// default handler would end the test program and leave the player and the server running. The
// requests below wait for their replies, so their errors arrive while this is in place.
struct ignorexerrors {
    XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    ignorexerrors() = default;
    ignorexerrors(const ignorexerrors &) = delete;
    ignorexerrors &operator=(const ignorexerrors &) = delete;
    ~ignorexerrors() { XSetErrorHandler(old); }
};

// The first mapped top-level window of the given size; 0 when none.
inline Window FindWindow(Display *x, int width, int height) {
    const ignorexerrors ignore;
    Window root = DefaultRootWindow(x), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width == width &&
            a.height == height)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// The window's pixels as 0xRRGGBB words, or nothing when it cannot be read.
inline std::vector<uint32_t> Grab(Display *x, Window w, int width, int height) {
    const ignorexerrors ignore;
    std::vector<uint32_t> pixels;
    XImage *image = XGetImage(x, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int i = 0; i < width; i++) pixels[size_t(y) * width + i] = XGetPixel(image, i, y) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
}

inline double SecondsNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Reads the top-level window of the size back every 50 ms until done(pixels) holds or the seconds
// have passed: its last pixels, empty when no such window appeared, and the window in *found (0
// when none). The bound is generous: on a busy machine a player under the sanitizers can take many
// seconds to start, and a correct run ends the wait as soon as the picture is there.
inline std::vector<uint32_t> AwaitWindow(Display *x, int width, int height,
                                         const std::function<bool(const std::vector<uint32_t> &)> &done,
                                         Window *found = nullptr, double seconds = 60) {
    const double end = SecondsNow() + seconds;
    std::vector<uint32_t> shown;
    Window w = 0;
    while ((shown.empty() || !done(shown)) && SecondsNow() < end) {
        usleep(50000);
        if ((w = FindWindow(x, width, height))) shown = Grab(x, w, width, height);
    }
    if (found) *found = w;
    return shown;
}

// Starts the player on an applet under the X server, standard output to /dev/null; -1 on failure.
inline pid_t StartPlayer(const std::string &display, const std::string &applet, const char *player) {
    const std::string env[] = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_RENDER_DRIVER=software",
                               "SDL_FRAMEBUFFER_ACCELERATION=0", "SDL_AUDIODRIVER=dummy"};
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const char *argv[] = {player, applet.c_str(), "-quiet", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, player, &actions, nullptr, const_cast<char **>(argv), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits up to the seconds for the player to end by itself: its exit status, or -1 when it had to
// be killed.
inline int WaitForExit(pid_t player, double seconds) {
    int status = 0;
    for (const double end = SecondsNow() + seconds; SecondsNow() < end; usleep(50000))
        if (waitpid(player, &status, WNOHANG) == player) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(player, SIGKILL);
    waitpid(player, &status, 0);
    return -1;
}

// Presses a key (an xdotool key name) in the window: keys reach the window under the pointer, since
// there is no window manager. xdotool's exit status.
inline int PressKey(Display *x, Window w, const std::string &display, const std::string &key) {
    XWarpPointer(x, 0, w, 0, 0, 0, 0, 10, 10);
    XSync(x, False); // the server has moved the pointer before xdotool's key arrives
    return RunXdoTool(display, {"key", key});
}

} // namespace xvfbcapture
