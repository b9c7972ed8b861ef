// Runs a program as a child process the way a user or a service manager would: its output
// (standard output and error together), how it ended, how long it took and the most memory it
// held; optionally a signal once the child is ready for it, and a bound on its wall time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct ChildRun {
    std::string out;
    int status = -1; // exit status, -1 when ended by a signal
    int signal = 0;  // the signal that ended it
    bool timedOut = false;
    double wallSeconds = 0;
    long maxRssKb = 0; // the most resident memory the program held (sampled while it ran)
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
    return run;
}
