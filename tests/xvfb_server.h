// A private X server for tests that need a real window system: Xvfb on a free display number
// (`Xvfb :N -screen 0 1024x768x24 -nolisten tcp`), stopped again when the object goes. Start()
// answers false with the reason where Xvfb cannot start, so that such tests can skip.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer() { Stop(); }

    // The display name (":N") once started.
    const std::string &Display() const { return display_; }

    // Points SDL at this server for the rest of the process: the X11 driver with software
    // rendering into the server's own framebuffer (the GL drivers keep allocations past the end
    // that the leak checker would report).
    void UseForSdl() const {
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }

    bool Start(std::string *why) {
        for (int n = 90 + static_cast<int>(getpid() % 400), tries = 0; tries < 20; n++, tries++) {
            if (Exists(LockPath(n)) || Exists(SocketPath(n))) continue;
            if (!Spawn(n, why)) return false;
            if (WaitReady(n)) {
                display_ = NumberedPath(":", n, "");
                return true;
            }
            Stop(); // another server took the number meanwhile, or this one died: try the next
        }
        *why = "Xvfb did not come up on any free display number";
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        display_.clear();
    }

private:
    // Built by appending: prepending a literal to a temporary trips a false -Wrestrict in g++ 12.
    static std::string NumberedPath(const char *prefix, int n, const char *suffix) {
        std::string path = prefix;
        path += std::to_string(n);
        path += suffix;
        return path;
    }
    static std::string SocketPath(int n) { return NumberedPath("/tmp/.X11-unix/X", n, ""); }
    static std::string LockPath(int n) { return NumberedPath("/tmp/.X", n, "-lock"); }
    static bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

    bool Spawn(int n, std::string *why) {
        const std::string name = NumberedPath(":", n, "");
        const char *argv[] = {"Xvfb",        name.c_str(), "-screen", "0",
                              "1024x768x24", "-nolisten",  "tcp",     nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            *why = std::string("Xvfb cannot start: ") + std::strerror(rc);
            return false;
        }
        return true;
    }

    // Ready when its socket accepts a connection and the display's lock file names this server (a
    // server of another test that took the same number meanwhile answers on the socket too); false
    // when it exits or takes over 30 s (a busy machine can hold a fresh server up for seconds).
    bool WaitReady(int n) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        for (const time_t end = now.tv_sec + 30; now.tv_sec < end; clock_gettime(CLOCK_MONOTONIC, &now)) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (Connects(SocketPath(n)) && LockOwner(n) == pid_) return true;
            usleep(10000);
        }
        return false;
    }

    // The process id that the display's lock file holds (as text), -1 when it cannot be read.
    static pid_t LockOwner(int n) {
        char text[32] = {};
        int fd = open(LockPath(n).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        return got > 0 ? static_cast<pid_t>(std::atol(text)) : -1;
    }

    static bool Connects(const std::string &path) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    pid_t pid_ = -1;
    std::string display_;
};

// Runs xdotool with the arguments against the X server (synthetic clicks, keys, pointer moves):
// its exit status, -1 when it does not run.
inline int RunXdoTool(const std::string &display, const std::vector<std::string> &args) {
    const std::string env = "DISPLAY=" + display;
    char *envp[] = {const_cast<char *>(env.c_str()), nullptr};
    std::vector<char *> argv = {const_cast<char *>("xdotool")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
