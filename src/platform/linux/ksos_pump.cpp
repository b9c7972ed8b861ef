// The application object and the event pump: platform set-up and clean-up, the run of the main
// chunk with the timer thread, the pump that the runtime's event loop calls, the blocking wait and
// the wake-up of that wait from other threads, the quit keys and the console's interrupt.
//
// The application object is SDL's video subsystem, set up with the first window or requester (the
// dummy video driver when no display is available). Before that no platform event can arrive, and
// a waiting main loop blocks on the pump's own wake-up descriptor (an eventfd), which every
// wake-up and the signal handlers signal. Once the application exists, a wake-up also pushes an
// SDL user event, so that a wait inside SDL ends too. Every SDL event the pump takes goes to the
// windows' translation (ksos_winevent.cpp, ksos_input.cpp); after a pump the windows' flags are acted
// on: the quit keys, close requests without a "closewindow" handler, mode switches and user resizes.
//
// Signals: one policy for every form of applet (plain, packed, linked), installed before anything
// else of a run (ksos_InstallSignalPolicy) and kept in the table below. The console's interrupt
// (SIGINT) is a quit request while CtrlCQuit is on; a terminate signal (SIGTERM, SIGHUP, SIGQUIT)
// always is, so that shutdown runs and removes the private folder. A quit request ends the run
// with status 0, also when it arrived during start-up. A second terminate signal ends the process
// by that signal at once, after its handler removed the private folder. SIGPIPE and SIGXFSZ are
// ignored: a write to a closed pipe or past the file-size limit fails (EPIPE, EFBIG) and is
// reported where it was made.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_sdl.h"
#include "platform/os/ksos_audio.h"
#include "platform/os/ksos_netwatch.h"
#include "platform/os/ksos_present.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"

namespace {

// Longest single wait inside SDL: SDL does not see the wake-up descriptor, so an interrupt that
// arrives meanwhile is noticed after at most this long.
constexpr int kSdlWaitSlice = 100;
// The pump runs at most once in this many microseconds.
constexpr uint32_t kPumpInterval = 10000;
// Video drivers without a blocking wait (the headless ones) make SDL's timed wait poll every
// millisecond; with those the loop sleeps on the wake-up descriptor and pumps this often instead.
constexpr int kHeadlessWaitSlice = 10;

std::atomic<int> g_wakeFd{-1};
// Signalled by the signal handlers only (an eventfd), so that a wait inside a command ends on a quit
// request without waking for every timer tick: created and closed on the main thread.
std::atomic<int> g_quitFd{-1};
std::atomic<int> g_interrupted{0};
std::atomic<int> g_terminated{0};
// Terminate signals taken until clean-up (the pump resets g_terminated): the signal handlers count,
// clean-up on the main thread resets.
std::atomic<int> g_terminateSignals{0};
std::atomic<uint32_t> g_wakeEventType{0}; // the SDL user event of wake-ups; 0 before SDL is up
bool g_sdlUp = false;
bool g_sdlWaitBlocks = false; // the video driver's timed wait sleeps until an event comes

// The signals the runtime handles, with what they did before (restored at clean-up).
struct handledsignal {
    int number;
    void (*handler)(int);
    unsigned flags;
    bool installed;
    struct sigaction old;
};
ksos_timeval g_lastPump;
ksos_pumplinks g_links;
std::atomic<int32_t> g_quitFlags[3] = {1, 0, 0}; // CtrlCQuit, LeftMouseQuit, EscapeQuit

void SignalFd(const std::atomic<int> &descriptor) {
    int fd = descriptor.load();
    if (fd < 0) return;
    uint64_t one = 1;
    // Only a counter at its limit refuses the write, and then a wake-up is pending anyway.
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
}
void SignalWakeFd() { SignalFd(g_wakeFd); }

// Async-signal-safe: atomic stores and a write. A computing script polls at its next backward jump
// or call.
void OnInterrupt(int) {
    int saved = errno;
    g_interrupted = 1;
    vm_RequestPoll();
    SignalWakeFd();
    SignalFd(g_quitFd);
    errno = saved;
}

// The private folder that a second terminate signal removes, while one exists: written on the main
// thread (the path before the flag), read by the signal handlers.
char g_privateDirPath[KSOS_PATH_MAX];
std::atomic<int> g_privateDirSet{0};

// Async-signal-safe removal of the private folder and the files in it (it holds no folders).
void RemovePrivateDirNow() {
    if (!g_privateDirSet.load()) return;
    const int fd = open(g_privateDirPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
                at += entry->d_reclen;
                const char *name = entry->d_name;
                if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) unlinkat(fd, name, 0);
            }
        }
        close(fd);
    }
    rmdir(g_privateDirPath);
}

void OnTerminate(int number) {
    int saved = errno;
    g_terminated = 1;
    if (g_terminateSignals.fetch_add(1) != 0) {
        // The run did not end on the first one: it ends now, by the signal, without its folder.
        RemovePrivateDirNow();
        signal(number, SIG_DFL);
        raise(number); // delivered when this handler returns, since the signal is blocked in it
    }
    SignalWakeFd();
    SignalFd(g_quitFd);
    errno = saved;
}

handledsignal g_signals[] = {
    {SIGINT, OnInterrupt, SA_RESTART, false, {}},
    {SIGTERM, OnTerminate, SA_RESTART, false, {}},
    {SIGHUP, OnTerminate, SA_RESTART, false, {}},
    {SIGQUIT, OnTerminate, SA_RESTART, false, {}},
    {SIGPIPE, SIG_IGN, 0, false, {}},
    {SIGXFSZ, SIG_IGN, 0, false, {}},
};
// The ignored signals stay ignored after clean-up: standard output that is still buffered is
// written when the process exits, and a reader that went away or a file-size limit must not turn
// that into a death by signal.
bool KeptToTheEnd(const handledsignal &h) { return h.handler == SIG_IGN; }

void WakeMainLoop() {
    SignalWakeFd();
    if (uint32_t type = g_wakeEventType.load()) {
        SDL_Event event{};
        event.type = type;
        SDL_PushEvent(&event);
    }
}

// True when a wake-up was pending; the descriptor is reset.
bool TakeWake() {
    int fd = g_wakeFd.load();
    if (fd < 0) return false;
    uint64_t count = 0;
    return read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count != 0;
}

// Sleeps until the wake-up descriptor is signalled, a watched socket reports or, with a timeout (ms,
// -1 for none), that long. The sockets are watched here rather than by the watcher thread, so that
// an arrival wakes this thread without a hand-over.
void BlockOnWake(int timeout = -1) {
    int fd = g_wakeFd.load();
    if (fd < 0) {
        // Without a descriptor nothing could wake the wait: poll slowly instead.
        ksos_Delay(timeout < 0 ? kSdlWaitSlice : timeout);
        return;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {ksos_NetWatchFd(), POLLIN, 0}};
    // An interrupt ends the poll with EINTR; its handler has signalled the descriptor as well.
    poll(p, p[1].fd >= 0 ? 2 : 1, timeout);
}

// The console's interrupt counts as control and C: with CtrlCQuit on it is a quit request. A
// terminate signal is one in any case. True when one was taken.
bool TakeInterrupt() {
    const bool terminated = g_terminated.exchange(0) != 0;
    const bool interrupted = g_interrupted.exchange(0) != 0;
    if (!terminated && !interrupted) return false;
    if ((terminated || g_quitFlags[0].load()) && g_links.postquitrequest) g_links.postquitrequest();
    return true;
}

void DispatchEvent(const SDL_Event &event) {
    // Wake-ups and SDL's own quit (the last window closed) need no action here: closing is decided
    // through the windows' close requests.
    if (event.type == SDL_CLIPBOARDUPDATE) {
        kslinux::ClipboardChangedOutside();
        return;
    }
    if (!kslinux::TranslateWindowEvent(event)) kslinux::TranslateInputEvent(event);
}

// Acts on what the window's events left in its record: quit keys, a switch between window and full
// screen, a size the user gave it, a close request. True when the run must stop; an error of the
// display code goes to *error.
bool ActOnWindow(vmstateinfo *L, displaywindowinfo *record, bool *abort, int *error) {
    const ksos_displaylinks &display = kslinux::DisplayLinks();
    const ksos_inputlinks &input = kslinux::InputLinks();
    if ((record->ctrlcpressed && ksos_GetQuitFlag(KSOS_QUIT_CTRLC)) ||
        (record->escapepressed && ksos_GetQuitFlag(KSOS_QUIT_ESCAPE)) ||
        ((record->buttons & 1) && ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE)))
        *abort = true;
    if (record->fullscreenrequest != -1) {
        int fullscreen = record->fullscreenrequest == 1;
        record->fullscreenrequest = -1;
        if (display.switchmode) {
            if (int code = display.switchmode(L, record->display, fullscreen)) {
                if (error) *error = code;
                return true;
            }
        }
    }
    if (record->resizepending) {
        record->resizepending = 0;
        if (display.resize) {
            if (int code = display.resize(L, record->display, record->width, record->height)) {
                if (error) *error = code;
                return true;
            }
        }
    }
    if (record->closerequested && !(input.hasclosehandler && input.hasclosehandler(record->display)))
        *abort = true;
    record->closerequested = record->ctrlcpressed = record->escapepressed = 0;
    return false;
}

// Blocks until the next platform event or wake-up arrives and dispatches that one event.
void WaitForOneEvent() {
    for (;;) {
        if (TakeInterrupt()) return;
        SDL_Event event;
        if (g_sdlUp && SDL_PollEvent(&event)) {
            DispatchEvent(event);
            return;
        }
        if (TakeWake() || ksos_NetWatchHarvest()) return;
        if (g_sdlUp && !g_sdlWaitBlocks) {
            BlockOnWake(kHeadlessWaitSlice);
            if (kslinux::WatchClipboardOwner()) return;
            continue;
        }
        if (g_sdlUp) {
            // SDL cannot wait on the sockets: the watcher thread wakes this wait meanwhile.
            ksos_NetWatchGate(1);
            const int got = SDL_WaitEventTimeout(&event, kSdlWaitSlice);
            ksos_NetWatchGate(0);
            if (got) {
                DispatchEvent(event);
                return;
            }
            if (kslinux::WatchClipboardOwner()) return;
            continue;
        }
        BlockOnWake();
    }
}

void RestoreSignals() {
    for (handledsignal &h : g_signals) {
        if (!h.installed || KeptToTheEnd(h)) continue;
        sigaction(h.number, &h.old, nullptr);
        h.installed = false;
    }
}

void InstallSignals() {
    for (handledsignal &h : g_signals) {
        if (h.installed) continue;
        struct sigaction old;
        // A run that ignores a signal (started in the background, under nohup) keeps ignoring it.
        if (sigaction(h.number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = h.handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = static_cast<int>(h.flags);
        if (sigaction(h.number, &action, &h.old) == 0) h.installed = true;
    }
}

} // namespace

void kslinux::SignalMainLoop() { SignalWakeFd(); }

void ksos_SetPumpLinks(const ksos_pumplinks *links) { g_links = links ? *links : ksos_pumplinks{}; }

void ksos_InstallSignalPolicy(void) { InstallSignals(); }

void kslinux::SetSignalPrivateDir(const char *native) {
    g_privateDirSet = 0;
    if (native && *native && kslinux::CopyBounded(g_privateDirPath, sizeof g_privateDirPath, native))
        g_privateDirSet = 1;
}

int ksos_InitCocoa(void) { return ksos_InitPlatform(); }

int ksos_InitPlatform(void) {
    if (int result = ksos_InitTimers()) return result;
    if (g_wakeFd.load() < 0) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return ERR_SEMAPHORE;
        g_wakeFd = fd;
    }
    if (g_quitFd.load() < 0) {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return ERR_SEMAPHORE;
        g_quitFd = fd;
    }
    ksos_SetWakeMainLoopHandler(WakeMainLoop);
    InstallSignals();
    ksos_GetTime(&g_lastPump);
    return 0;
}

void ksos_ReleaseAppDelegate(void) {
    ksos_FreeJoysticks();
    if (!g_sdlUp) return;
    // Windows that are still open go before SDL does; their records stay with the display code.
    while (!kslinux::OpenWindows().empty()) ksos_CloseDisplay(kslinux::OpenWindows().back());
    kslinux::FreeDefaultPointers();
    SDL_EnableScreenSaver();
    // The timer thread wakes the main loop through SDL: it ends before SDL does.
    ksos_StopTimerThread();
    g_wakeEventType = 0;
    kslinux::WatchFramebuffers(false);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Quit();
    g_sdlUp = false;
}

void ksos_CleanupPlatform(void) {
    ksos_CleanupTimers();
    ksos_SetWakeMainLoopHandler(nullptr);
    RestoreSignals();
    for (std::atomic<int> *descriptor : {&g_wakeFd, &g_quitFd}) {
        int fd = descriptor->exchange(-1);
        if (fd >= 0) close(fd);
    }
    g_interrupted = 0;
    g_terminated = 0;
    g_terminateSignals = 0;
    for (int i = 0; i < 3; i++) g_quitFlags[i] = i == 0 ? 1 : 0;
}

void ksos_CleanupCocoa(void) {
    ksos_ReleaseAppDelegate();
    ksos_CleanupPlatform();
}

namespace {

// Without a session bus (no address set, no socket in the user's runtime folder) the message-bus
// library that SDL's video start-up calls would launch a private bus daemon for the X display:
// a process that outlives the player and costs its start-up a fork and an exec. The bus is
// switched off for the start-up only, so programs the script runs later look for it as usual.
bool SwitchOffMissingSessionBus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string socket = std::string(runtime) + "/bus";
        if (access(socket.c_str(), F_OK) == 0) return false;
    }
    return setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0;
}

} // namespace

namespace {

// SDL wakes its waiting main loop from other threads (our wake-ups) by sending an event to one of
// its windows over a connection of its own; a wake-up that races the destruction of that window
// finds no window, and the error comes back when that connection closes at the end, where Xlib's
// default handler would end the player with status 1. Nothing is lost (the wake-up descriptor
// woke the loop as well), so that one error is dropped and every other goes to Xlib's own handler.
// It is installed before SDL starts its X11 driver, which keeps the handler it finds and puts it
// back when it ends.
XErrorHandler g_xlibErrorHandler = nullptr;

int DropLateWakeUps(Display *display, XErrorEvent *error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return g_xlibErrorHandler ? g_xlibErrorHandler(display, error) : 0;
}

void FilterXErrors() {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (!std::getenv("DISPLAY") || (driver && *driver && std::strcmp(driver, "x11") != 0)) return;
    // The same Xlib that SDL opens; it stays loaded for the handler.
    void *xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!xlib) return;
    auto set = reinterpret_cast<decltype(&XSetErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
    if (!set) return;
    const XErrorHandler before = set(DropLateWakeUps);
    if (before != DropLateWakeUps) g_xlibErrorHandler = before;
}

} // namespace

int ksos_InitApplication(vmstateinfo *) {
    if (g_sdlUp) return 0;
    if (!kslinux::OpenSdl()) return ERR_SCREEN;
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if ((!driver || !*driver) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // The runtime handles the console's interrupt itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Every click reaches the script. SDL would drop a click that arrives within a few milliseconds of
    // the window taking the focus, which on X11 is a matter of timing: on a busy machine it loses the
    // first click after the pointer enters the window.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    FilterXErrors();
    const bool nobus = SwitchOffMissingSessionBus();
    const int initialised = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    if (nobus) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (initialised != 0) return ERR_SCREEN;
    uint32_t type = SDL_RegisterEvents(1);
    if (type == static_cast<uint32_t>(-1)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        SDL_Quit();
        return ERR_SCREEN;
    }
    g_wakeEventType = type;
    // The window systems' drivers block in their timed wait; the others (dummy, offscreen) poll.
    const char *current = SDL_GetCurrentVideoDriver();
    g_sdlWaitBlocks = current && (!strcmp(current, "x11") || !strcmp(current, "wayland"));
    kslinux::WatchFramebuffers(true);
    g_sdlUp = true;
    return 0;
}

int ksos_RunMainLoop(vmstateinfo *L, int (*runmain)(vmstateinfo *L)) {
    if (int result = kslinux::BeginTimerService()) return result;
    int result = runmain(L);
    ksos_PresentPendingDisplays(0); // the end shows what the script drew last
    kslinux::EndTimerService();
    return result;
}

void ksos_PumpEvents(vmstateinfo *) {
    if (g_sdlUp) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) DispatchEvent(event);
        kslinux::WatchClipboardOwner();
    }
    // Wake-ups that arrived meanwhile have done their work: the caller looks at everything now,
    // the sockets' reports included.
    TakeWake();
    ksos_NetWatchHarvest();
    TakeInterrupt();
    ksos_HandleAudioEvents();
    ksos_PresentPendingDisplays(1);
}

int ksos_HandleEvents(vmstateinfo *L, int *error) {
    if (kslinux::DisplayLinks().drawvideoframes) kslinux::DisplayLinks().drawvideoframes(L);
    // The interpreter's poll comes here about every millisecond while a script computes: a window
    // whose oldest change is a refresh period old is shown, so that drawing without waiting still
    // shows at the screen's rate.
    ksos_PresentPendingDisplays(1);
    ksos_timeval now;
    ksos_GetTime(&now);
    ksos_timeval elapsed = now;
    ksos_SubTime(&elapsed, &g_lastPump);
    if (ksos_ForceIteration() == 0 && elapsed.seconds == 0 && elapsed.microseconds < kPumpInterval) return 0;
    ksos_PumpEvents(L);
    g_lastPump = now;
    bool abort = false;
    // The display code may reopen windows meanwhile: walk a copy of the list.
    std::vector<displaywindowinfo *> windows = kslinux::OpenWindows();
    for (displaywindowinfo *record : windows)
        if (ActOnWindow(L, record, &abort, error)) return 1;
    if (abort) {
        if (g_links.postquitrequest)
            g_links.postquitrequest();
        else if (g_links.setuserabort)
            g_links.setuserabort();
        return 1;
    }
    return g_links.userabort && g_links.userabort() ? 1 : 0;
}

int ksos_WaitEvents(vmstateinfo *) {
    ksos_PresentPendingDisplays(0); // a script that waits shows everything it drew
    WaitForOneEvent();
    // The audio output's events come with a wake-up: they are posted before the caller looks.
    ksos_HandleAudioEvents();
    return 0;
}

int ksos_ForceIteration(void) { return 0; }

int kslinux::QuitRequestFd() { return g_quitFd.load(); }

bool kslinux::TakeQuitRequest() {
    // Emptied before the look: a signal that comes after it signals the descriptor again.
    int fd = g_quitFd.load();
    uint64_t count = 0;
    if (fd >= 0) {
        ssize_t got = read(fd, &count, sizeof count);
        (void)got;
    }
    if (ksos_CheckBreak() || (g_links.userabort && g_links.userabort())) {
        if (fd >= 0) SignalFd(g_quitFd); // the next wait ends at once as well
        return true;
    }
    return false;
}

bool kslinux::ApplicationUp() { return g_sdlUp; }

int ksos_CheckBreak(void) {
    if (g_terminated.load()) return 1;
    return g_interrupted.load() && g_quitFlags[0].load() ? 1 : 0;
}

void ksos_SetQuitFlag(vmstateinfo *, int which, int value) {
    if (which >= KSOS_QUIT_CTRLC && which <= KSOS_QUIT_ESCAPE) g_quitFlags[which - KSOS_QUIT_CTRLC] = value;
}

int ksos_GetQuitFlag(int which) {
    if (which >= KSOS_QUIT_CTRLC && which <= KSOS_QUIT_ESCAPE)
        return g_quitFlags[which - KSOS_QUIT_CTRLC].load();
    return 0;
}
