// Running a desktop helper program through pipes: posix_spawnp with an argument vector, the input
// written and the output read with poll until both are done or the deadline passes, then the exit
// status. The pipes are close-on-exec, so that no other child inherits them.
#include "platform/linux/ksos_piped.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct fdpair {
    int fd[2] = {-1, -1};
    ~fdpair() { CloseBoth(); }
    bool Open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void Close(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
    void CloseBoth() { Close(0), Close(1); }
};

// Writing to a pipe whose reader has gone raises SIGPIPE; the write reports EPIPE instead while the
// signal is blocked, and a pending one is taken before unblocking.
ssize_t WriteQuietly(int fd, const char *data, size_t size) {
    sigset_t pipeset, old;
    sigemptyset(&pipeset);
    sigaddset(&pipeset, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeset, &old);
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeset, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

int Spawn(const std::vector<std::string> &argv, int in, int out, pid_t *pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    kslinux::InitChildAttributes(&attributes);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> vector;
    for (const std::string &a : argv) vector.push_back(const_cast<char *>(a.c_str()));
    vector.push_back(nullptr);
    const int rc = posix_spawnp(pid, argv[0].c_str(), &actions, &attributes, vector.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

// The longest single poll: a far deadline (a dialog waits for its answer without one) is reached by
// several polls rather than by a count of milliseconds that an int cannot hold.
constexpr int kLongestPoll = 1000000;

// The milliseconds to poll for with that many seconds left, at most the cap, at least 1.
int PollMilliseconds(double left, int cap) { return left * 1000 >= cap ? cap : int(left * 1000) + 1; }

// Waits for the child until the deadline; kills it after. The exit status, or -1.
int Reap(pid_t pid, double deadline) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (Now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return -1;
        }
        poll(nullptr, 0, 5);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True while the child has not ended (it is not reaped here).
bool StillRunning(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

} // namespace

namespace kslinux {

void InitChildAttributes(posix_spawnattr_t *attributes) {
    posix_spawnattr_init(attributes);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    posix_spawnattr_setsigmask(attributes, &empty);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int RunPiped(const std::vector<std::string> &argv, const pipedrun &run) {
    if (argv.empty()) return -1;
    fdpair in, out;
    if ((run.input && !in.Open()) || (run.output && !out.Open())) return -1;
    pid_t pid = -1;
    if (Spawn(argv, in.fd[0], out.fd[1], &pid) != 0) return -1;
    in.Close(0);
    out.Close(1);
    const double deadline = Now() + run.seconds;
    size_t written = 0;
    bool overflow = false, stopped = false;
    if (!run.input) in.Close(1);
    if (run.output) run.output->clear();
    char chunk[65536];
    while (in.fd[1] >= 0 || out.fd[0] >= 0) {
        const double left = deadline - Now();
        if (left <= 0) break;
        if (run.tick && !run.tick(run.tickdata)) {
            stopped = true;
            break;
        }
        pollfd p[2] = {{in.fd[1], POLLOUT, 0}, {out.fd[0], POLLIN, 0}};
        if (poll(p, 2, PollMilliseconds(left, run.tick ? 10 : kLongestPoll)) < 0 && errno != EINTR) break;
        if (in.fd[1] >= 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                WriteQuietly(in.fd[1], run.input->data() + written, run.input->size() - written);
            if (n > 0) written += size_t(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == run.input->size()) in.Close(1);
        }
        if (out.fd[0] >= 0 && (p[1].revents & (POLLIN | POLLERR | POLLHUP))) {
            const ssize_t n = read(out.fd[0], chunk, sizeof chunk);
            if (n > 0 && run.output->size() + size_t(n) > run.cap) {
                overflow = true;
                out.Close(0);
            } else if (n > 0) {
                run.output->append(chunk, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                out.Close(0);
            }
        }
    }
    in.CloseBoth();
    out.CloseBoth();
    if (stopped) {
        kill(pid, SIGTERM);
        Reap(pid, Now() + 1);
        return kPipedStopped;
    }
    // A program that closed its output early may still run: the tick keeps serving the caller.
    while (run.tick && StillRunning(pid)) {
        if (Now() >= deadline) break;
        if (!run.tick(run.tickdata)) {
            kill(pid, SIGTERM);
            Reap(pid, Now() + 1);
            return kPipedStopped;
        }
        poll(nullptr, 0, 10);
    }
    const int status = Reap(pid, deadline);
    return overflow ? -1 : status;
}

bool ProgramOnPath(const char *name) {
    const char *path = getenv("PATH");
    if (!path || !*name || std::strchr(name, '/')) return false;
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        if (folder.empty()) folder = ".";
        const std::string file = folder + "/" + name;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace kslinux

namespace kslinux {

bool StartDetached(const std::vector<std::string> &argv) {
    pid_t pid = -1;
    if (argv.empty() || Spawn(argv, -1, -1, &pid) != 0) return false;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

} // namespace kslinux
