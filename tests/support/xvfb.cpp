// The private X server of the window tests and what they do with it (see xvfb.h).
// GoogleTest first: the X headers define macros (None, Bool, Status) that its headers also use.
#include "support/xvfb.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace xvfb {

namespace {

constexpr useconds_t kLookInterval = 20000; // between two looks of a wait

// Built by appending: prepending a literal to a temporary trips a false -Wrestrict in g++ 12.
std::string NumberedPath(const char *prefix, int n, const char *suffix) {
    std::string path = prefix;
    path += std::to_string(n);
    path += suffix;
    return path;
}
std::string LockPath(int n) { return NumberedPath("/tmp/.X", n, "-lock"); }
std::string SocketPath(int n) { return NumberedPath("/tmp/.X11-unix/X", n, ""); }
bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The process id that the display's lock file holds (as text), -1 when it cannot be read.
pid_t LockOwner(int n) {
    char text[32] = {};
    const int fd = open(LockPath(n).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    return got > 0 ? static_cast<pid_t>(std::atol(text)) : -1;
}

// Waits up to the seconds for the child to end: true when it has (and is reaped).
bool Reaped(pid_t pid, double seconds) {
    return WaitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, seconds);
}

// Windows come and go while a player starts, and one can go between the listing of the windows and
// the look at it: the X errors that follow only mean "not this one", where Xlib's default handler
// would end the test program and leave the player and the server running. The requests made while
// this is in place wait for their replies, so their errors arrive while it is.
struct ignorexerrors {
    XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    ignorexerrors() = default;
    ignorexerrors(const ignorexerrors &) = delete;
    ignorexerrors &operator=(const ignorexerrors &) = delete;
    ~ignorexerrors() { XSetErrorHandler(old); }
};

// The first mapped top-level window for which match(window, attributes) holds; 0 when none.
Window FindTopLevel(Display *x, const std::function<bool(Window, const XWindowAttributes &)> &match) {
    const ignorexerrors ignore;
    Window root = DefaultRootWindow(x), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && match(children[i], a))
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// The window's title: _NET_WM_NAME (UTF-8) where it is set, else WM_NAME whatever its encoding.
std::string WindowTitle(Display *x, Window w) {
    std::string title;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char *>(data), count);
    if (data) XFree(data);
    XTextProperty name{};
    if (title.empty() && XGetWMName(x, w, &name) && name.value && name.format == 8)
        title.assign(reinterpret_cast<const char *>(name.value), name.nitems);
    if (name.value) XFree(name.value);
    return title;
}

// Reports a missing server or tool: a skip with the reason, or a failure where the run requires it.
void Unavailable(const std::string &why) {
    if (Required())
        [&] { FAIL() << why << " (KS_REQUIRE_XVFB is set: scripts/setup installs Xvfb and xdotool)"; }();
    else
        [&] { GTEST_SKIP() << why << " (set KS_REQUIRE_XVFB=1 to make this a failure)"; }();
}

} // namespace

double SecondsNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool WaitUntil(const std::function<bool()> &holds, double seconds) {
    for (const double end = SecondsNow() + seconds;; usleep(kLookInterval)) {
        if (holds()) return true;
        if (SecondsNow() > end) return false;
    }
}

bool SaveShot(const shot &s, const std::string &name) {
    if (s.empty()) return false;
    std::vector<uint8_t> bytes(s.rgb.size() * 3);
    for (size_t i = 0; i < s.rgb.size(); i++) {
        bytes[i * 3] = uint8_t(s.rgb[i] >> 16);
        bytes[i * 3 + 1] = uint8_t(s.rgb[i] >> 8);
        bytes[i * 3 + 2] = uint8_t(s.rgb[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(s.width);
    image.height = uint32_t(s.height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, testfiles::Output(name).c_str(), 0, bytes.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool Required() {
    const char *v = std::getenv("KS_REQUIRE_XVFB");
    return v && *v && std::strcmp(v, "0") != 0;
}

scopedenv::scopedenv(const variables &set) {
    for (const auto &[name, value] : set) {
        const char *old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }
}

scopedenv::~scopedenv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

bool server::Start(std::string *why, double seconds) {
    Stop();
    const double end = SecondsNow() + seconds;
    for (int n = 90 + static_cast<int>(getpid() % 400), tries = 0; tries < 20; n++, tries++) {
        if (Exists(LockPath(n)) || Exists(SocketPath(n))) continue;
        if (!Spawn(n, why)) return false;
        if (AwaitReady(n, end)) return true;
        StopProcess(); // another server took the number meanwhile, or this one died: try the next
        if (SecondsNow() > end) break;
    }
    *why = "Xvfb did not come up and accept a connection on a free display number";
    return false;
}

// Xvfb with -noreset: by default an X server resets when its last client goes, and refuses new
// connections while it does, so that a connection made just after another one closed could fail.
// The server dies with the test program (a test killed on its timeout leaves no server behind).
bool server::Spawn(int n, std::string *why) {
    const std::string display = NumberedPath(":", n, "");
    const char *argv[] = {"Xvfb",      display.c_str(), "-screen",  "0",    screen.c_str(),
                          "-nolisten", "tcp",           "-noreset", nullptr};
    int report[2]; // the child writes errno here when Xvfb cannot be executed
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], const_cast<char **>(argv));
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    const bool failed = pid_ < 0 || read(report[0], &error, sizeof error) == sizeof error;
    if (pid_ < 0) error = errno;
    close(report[0]);
    if (failed) {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        *why = std::string("Xvfb cannot start: ") + std::strerror(error);
        return false;
    }
    return true;
}

// Ready when the display's lock file names this server (a server of another test that took the same
// number meanwhile would answer too) and a connection to it stands; false when the server exits or
// the end has come.
bool server::AwaitReady(int n, double end) {
    const std::string display = NumberedPath(":", n, "");
    bool died = false;
    WaitUntil(
        [&] {
            died = waitpid(pid_, nullptr, WNOHANG) == pid_;
            return died || (LockOwner(n) == pid_ && (x_ = XOpenDisplay(display.c_str())));
        },
        end - SecondsNow());
    if (died) pid_ = -1;
    if (!x_) return false;
    name_ = display;
    return true;
}

void server::StopProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM); // it removes its lock file and socket
    if (!Reaped(pid_, 10)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

void server::Stop() {
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    name_.clear();
    StopProcess();
}

variables server::SdlVariables() const {
    return {{"DISPLAY", name_},
            {"SDL_VIDEODRIVER", "x11"},
            {"SDL_RENDER_DRIVER", "software"},
            {"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
}

int server::Xdotool(const std::vector<std::string> &args) const {
    const std::string env = "DISPLAY=" + name_;
    char *envp[] = {const_cast<char *>(env.c_str()), nullptr};
    std::vector<char *> argv = {const_cast<char *>("xdotool")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

windowid server::FindWindow(int width, int height) const {
    return FindTopLevel(
        x_, [&](Window, const XWindowAttributes &a) { return a.width == width && a.height == height; });
}

windowid server::FindWindowNamed(const std::string &title) const {
    return FindTopLevel(x_, [&](Window w, const XWindowAttributes &) { return WindowTitle(x_, w) == title; });
}

shot server::Grab(windowid w) const {
    const ignorexerrors ignore;
    shot s;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x_, w, &a)) return s;
    XImage *image = XGetImage(x_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return s;
    s.width = a.width, s.height = a.height;
    s.rgb.resize(size_t(a.width) * size_t(a.height));
    for (int y = 0; y < a.height; y++)
        for (int i = 0; i < a.width; i++)
            s.rgb[size_t(y) * size_t(a.width) + size_t(i)] = XGetPixel(image, i, y) & 0xFFFFFF;
    XDestroyImage(image);
    return s;
}

shot server::GrabScreen() const { return Grab(DefaultRootWindow(x_)); }

shot server::Await(const std::function<shot()> &look, const std::function<bool(const shot &)> &done,
                   const std::function<void()> &pump, double seconds) const {
    shot s;
    WaitUntil(
        [&] {
            if (pump) pump();
            Sync();
            s = look();
            return !s.empty() && done(s);
        },
        seconds);
    return s;
}

shot server::AwaitWindow(int width, int height, const std::function<bool(const shot &)> &done,
                         windowid *found, const std::function<void()> &pump, double seconds) const {
    windowid w = 0;
    shot s = Await(
        [&] {
            w = FindWindow(width, height);
            return w ? Grab(w) : shot{};
        },
        [&](const shot &seen) { return seen.width == width && seen.height == height && done(seen); }, pump,
        seconds);
    if (found) *found = w;
    return s;
}

shot server::AwaitScreen(const std::function<bool(const shot &)> &done, const std::function<void()> &pump,
                         double seconds) const {
    return Await([&] { return GrabScreen(); }, done, pump, seconds);
}

windowid server::AwaitWindowNamed(const std::string &title, double seconds) const {
    windowid w = 0;
    WaitUntil([&] { return (w = FindWindowNamed(title)) != 0; }, seconds);
    return w;
}

void server::PointAt(windowid w, int x, int y) const {
    XWarpPointer(x_, 0, w, 0, 0, 0, 0, x, y);
    Sync(); // the server has moved the pointer before xdotool's clicks and keys arrive
}

int server::PressKey(windowid w, const std::string &key, int x, int y) const {
    PointAt(w, x, y);
    return Xdotool({"key", key});
}

void server::AskToClose(windowid w) const {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    Sync();
}

void server::PaintDesktop(uint32_t rgb) const {
    const Window root = DefaultRootWindow(x_);
    XSetWindowBackground(x_, root, rgb);
    XClearWindow(x_, root);
    Sync();
}

void server::Sync() const { XSync(x_, False); }

bool StartForTest(server *s) {
    std::string why;
    if (s->Start(&why)) return true;
    Unavailable(why);
    return false;
}

bool XdotoolForTest(const server &s) {
    if (s.Xdotool({"getmouselocation"}) == 0) return true;
    Unavailable("xdotool does not run");
    return false;
}

} // namespace xvfb
