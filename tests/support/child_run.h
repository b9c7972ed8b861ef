// Runs a program as a child process the way a user or a service manager would: its output
// (standard output and error together), how it ended, how long it took and the most memory it
// held; optionally a signal once the child is ready for it, and a bound on its wall time. Also a
// child watched while it runs (ChildProcess) and the processor time a live process has used.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

struct ChildRun {
    std::string out;
    int status = -1; // exit status, -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    bool timedOut = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;      // user and system time of all its threads
    double cpuAfterSignal = -1; // of those, what it used after the signal; -1 without one
    long maxRssKb = 0;          // the most resident memory the program held (sampled while it ran)
};

struct ChildOptions {
    double timeout = 60;          // then the child is killed
    int signal = 0;               // sent once the child catches it and ready() holds
    std::function<bool()> ready;  // NULL: ready at once
    std::vector<std::string> env; // "NAME=value" added to the child's environment
    rlim_t addressSpace = 0;      // RLIMIT_AS of the child; 0: none
};

inline double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// True once the process has a handler for the signal.
inline bool CatchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The high-water mark of the process's resident memory in KB (0 when it cannot be read). A forked
// child's rusage would count the memory of the process that forked it; this mark starts afresh with
// the program the child executes.
inline long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

inline std::string ExecutablePath(pid_t pid) {
    char path[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The processor time in seconds that a live process has used so far, all its threads together
// (also those that ended), at the kernel's clock-tick resolution; -1 when it cannot be read.
inline double ProcessorSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The fields after the command name, which is in parentheses and may hold anything: the state,
    // ten more, then the user and system time in ticks.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name + 1));
    std::string skipped;
    for (int i = 0; i < 11; i++) fields >> skipped;
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// A child started in the background with its standard output on a pipe, for tests that watch it
// while it runs. A child that is still running when the object goes is killed.
struct ChildProcess {
    pid_t pid = -1;
    int out = -1;
    std::string text; // what it printed so far

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }

    // env: the child's whole environment ("NAME=value"); empty: this process's.
    bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {}) {
        std::vector<char *> args, envp;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const bool ok = posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                    env.empty() ? environ : envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        if (!ok) pid = -1;
        return ok;
    }

    // Reads until the text contains what (true), the output ends or the seconds have passed; with
    // no seconds, only what has arrived already.
    bool ReadUntil(const std::string &what, double seconds) {
        const double end = MonotonicSeconds() + seconds;
        while (text.find(what) == std::string::npos) {
            const double left = end - MonotonicSeconds();
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? int(left * 1000) + 1 : 0) <= 0) {
                if (left <= 0) return false;
                continue;
            }
            char buffer[1024];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, size_t(n));
        }
        return true;
    }

    // True while the child has not ended (an ended child is left for Finish to collect).
    bool Running() const {
        siginfo_t info{};
        return pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Sends the child the signal, then finishes as Finish does.
    int Stop(int signal, double seconds) {
        if (pid > 0) kill(pid, signal);
        return Finish(seconds);
    }

    // Waits up to the seconds for the child to end and reads what it printed last: its exit status,
    // -1 when it ended by a signal or had to be killed.
    int Finish(double seconds) {
        const double end = MonotonicSeconds() + seconds;
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && MonotonicSeconds() < end) usleep(10000);
        const bool ended = done == pid;
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
        ReadUntil("\x01", 0.05); // what is left in the pipe
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

inline ChildRun RunChild(const std::vector<std::string> &argv, const ChildOptions &options = {}) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const double start = MonotonicSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const std::string &e : options.env) putenv(const_cast<char *>(e.c_str()));
        if (options.addressSpace) {
            rlimit limit{options.addressSpace, options.addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    bool sent = options.signal == 0;
    double cpuAtSignal = -1;
    bool executed = false;
    int wstatus = 0;
    rusage usage{};
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, size_t(n));
    };
    for (;;) {
        drain();
        // Sampled once the program runs (after its exec), so that the mark is the program's own.
        if (executed || (executed = ExecutablePath(pid) != ExecutablePath(getpid()))) {
            long peak = PeakResidentKb(pid);
            if (peak > run.maxRssKb) run.maxRssKb = peak;
        }
        if (wait4(pid, &wstatus, WNOHANG, &usage) == pid) break;
        if (!sent && CatchesSignal(pid, options.signal) && (!options.ready || options.ready())) {
            cpuAtSignal = ProcessorSeconds(pid);
            kill(pid, options.signal);
            sent = true;
        }
        if (MonotonicSeconds() - start > options.timeout) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            wait4(pid, &wstatus, 0, &usage);
            break;
        }
        usleep(2000);
    }
    drain();
    close(fds[0]);
    run.wallSeconds = MonotonicSeconds() - start;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (cpuAtSignal >= 0) run.cpuAfterSignal = run.cpuSeconds - cpuAtSignal;
    return run;
}
