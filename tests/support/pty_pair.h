// A pseudo-terminal pair for the serial tests: the code under test opens the slave by its path, the
// test holds the master, writes and reads the other end of the line through it and reads the line
// settings back with tcgetattr on it (for a pseudo-terminal the master answers with the slave's).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

struct PtyPair {
    int master = -1;
    int slave = -1; // held open, so that the line and its settings live while the port closes
    std::string path;

    PtyPair() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    ~PtyPair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }

    termios Settings() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    void Apply(const termios &t) const { tcsetattr(slave, TCSANOW, &t); }

    static double Now() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    // Writes all bytes into the line from the master's side.
    bool Send(const std::string &bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // What the port wrote: reads until count bytes came or the seconds passed.
    std::string Receive(size_t count, double seconds = 10) const {
        std::string got;
        const double end = Now() + seconds;
        while (got.size() < count && Now() < end) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

    // Bytes waiting on the slave's side, once at least count are there or the seconds passed (the
    // master's writes reach the line discipline a moment later).
    int QueuedAtSlave(int count, double seconds = 10) const {
        const double end = Now() + seconds;
        int queued = 0;
        while (ioctl(slave, FIONREAD, &queued) == 0 && queued < count && Now() < end) {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return queued;
    }
};

// Every byte value 0..255 once.
inline std::string AllByteValues() {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; i++) bytes[size_t(i)] = char(i);
    return bytes;
}
