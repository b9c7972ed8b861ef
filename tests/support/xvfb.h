// A private X server for the window tests: Xvfb on a free display number with one connection of the
// test's own, ready only once that connection stands; what the tests do with it (find a window,
// read its pixels or the whole screen back until they show what the test waits for, point, press
// keys through xdotool, ask a window to close) and the screenshots they keep as PNG. Whether a
// machine without Xvfb skips these tests or fails them is decided here too (KS_REQUIRE_XVFB).
// Xlib's headers stay out of this one: their macros (None, Bool, Status) clash with GoogleTest's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

struct _XDisplay; // Xlib's Display

namespace xvfb {

using windowid = unsigned long; // Xlib's Window

// How long the tests wait for a picture, a window or a connection. Generous: under the sanitizers
// on a loaded machine a player can take many seconds to start, and a correct run ends every wait
// as soon as its condition holds.
constexpr double kPatience = 60;

// Pixels read back from the server as 0xRRGGBB words, row after row; empty when none could be read.
struct shot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    bool empty() const { return rgb.empty(); }
    uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Saves the shot as an 8-bit RGB PNG of that name in the build folder, for a look.
bool SaveShot(const shot &s, const std::string &name);

// True when KS_REQUIRE_XVFB is set to anything but "" or "0": `make test` sets it, since
// scripts/setup installs Xvfb and xdotool, and there a window test that cannot get its server fails.
// Without it (a developer's machine) such a test is skipped with the reason.
bool Required();

double SecondsNow();
// Asks holds() every 20 ms until it is true or the seconds have passed: whether it came true.
bool WaitUntil(const std::function<bool()> &holds, double seconds = kPatience);

using variables = std::vector<std::pair<std::string, std::string>>;

// Environment variables set for the life of the object; what was there before comes back after.
class scopedenv {
public:
    explicit scopedenv(const variables &set);
    ~scopedenv();
    scopedenv(const scopedenv &) = delete;
    scopedenv &operator=(const scopedenv &) = delete;

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_; // name, (was set, value)
};

class server {
public:
    server() = default;
    server(const server &) = delete;
    server &operator=(const server &) = delete;
    ~server() { Stop(); }

    // The screen Xvfb makes, as its -screen option takes it: width x height x depth. Set it before
    // Start (a test of a larger window needs a larger screen).
    std::string screen = "1024x768x24";

    // Starts Xvfb (a screen of `screen`) on a free display number and connects to it, trying again
    // until the seconds have passed (a fresh server under load can refuse for a moment); false with
    // the reason when Xvfb does not run or cannot be reached.
    bool Start(std::string *why, double seconds = kPatience);
    void Stop();
    bool Running() const { return x_ != nullptr; }
    const std::string &Name() const { return name_; } // ":N"
    _XDisplay *X() const { return x_; }

    // The variables that put SDL on this server: the X11 video driver with software rendering into
    // the server's own framebuffer (the GL drivers keep allocations past the end that the leak
    // checker would report).
    variables SdlVariables() const;

    // Runs xdotool on this server: its exit status, -1 when it does not run.
    int Xdotool(const std::vector<std::string> &args) const;

    // The first mapped top-level window of the size, or with the title; 0 when there is none.
    windowid FindWindow(int width, int height) const;
    windowid FindWindowNamed(const std::string &title) const;
    // A window's pixels, or the whole screen's; empty when the window has gone.
    shot Grab(windowid w) const;
    shot GrabScreen() const;

    // Looks with look() until done(shot) holds or the seconds have passed, and returns the last
    // shot; pump (when given) runs before every look, for windows of this process.
    shot Await(const std::function<shot()> &look, const std::function<bool(const shot &)> &done,
               const std::function<void()> &pump = nullptr, double seconds = kPatience) const;
    // The same on the first mapped top-level window of the size (*found: the window, 0 when none
    // appeared) and on the whole screen.
    shot AwaitWindow(int width, int height, const std::function<bool(const shot &)> &done,
                     windowid *found = nullptr, const std::function<void()> &pump = nullptr,
                     double seconds = kPatience) const;
    shot AwaitScreen(const std::function<bool(const shot &)> &done,
                     const std::function<void()> &pump = nullptr, double seconds = kPatience) const;
    // The mapped top-level window with the title once there is one; 0 when none came in time.
    windowid AwaitWindowNamed(const std::string &title, double seconds = kPatience) const;

    // Moves the pointer to a point of the window; keys and clicks go to the window under the pointer,
    // since there is no window manager.
    void PointAt(windowid w, int x, int y) const;
    // Presses and releases a key (an xdotool key name) with the pointer at x, y of the window:
    // xdotool's exit status.
    int PressKey(windowid w, const std::string &key, int x = 10, int y = 10) const;
    // Asks the window to close as a window manager does when its close button is clicked.
    void AskToClose(windowid w) const;
    // Paints the desktop (the root window) in one colour.
    void PaintDesktop(uint32_t rgb) const;
    // Waits until the server has handled every request of this connection.
    void Sync() const;

private:
    bool Spawn(int number, std::string *why);
    bool AwaitReady(int number, double end);
    void StopProcess();

    pid_t pid_ = -1;
    std::string name_;
    _XDisplay *x_ = nullptr;
};

// Starts the server for the running test: true when it is up; otherwise the test is skipped with
// the reason, or fails where Required(). Call it from SetUp or the test body and return on false.
bool StartForTest(server *s);
// The same for the tests that drive input through xdotool.
bool XdotoolForTest(const server &s);

} // namespace xvfb
