// Serial throughput over pseudo-terminals, each way, three subjects side by side:
//  - kestrelle: an applet (assembled here with ksasm) that writes 64 MiB in WriteSerialData calls of
//    4096 bytes, or reads 64 MiB in ReadSerialData calls of 4096 bytes, run by the player;
//  - pyserial: a Python script making the same calls through serial.Serial;
//  - C loop: write()/read() of 4096 bytes on the slave in this process (the floor).
// The other end of the line is a C thread on the master that drains or feeds it. A run is timed
// from the subject's "ready" (port open) to the last byte (writes) or its "done" (reads); each
// figure is the best of three runs. Goals: kestrelle at least pyserial's rate and at least 0.8 of
// the C loop.
//
// Usage: ks_bench_serial [MEGABYTES]   (default 64)
#include "support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kChunk = 4096;
size_t g_total = size_t(64) << 20; // bytes per run (main thread sets it before any run)

double Now() { return MonotonicSeconds(); }

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            exit(1);
        }
        path = name;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        close(master);
        close(slave);
    }
};

// Reads from fd until count bytes came; the time of the last byte.
double Drain(int fd, size_t count) {
    std::vector<char> buffer(65536);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got += size_t(n);
    }
    return Now();
}

void Feed(int fd, size_t count) {
    std::vector<char> buffer(65536, 'f');
    size_t put = 0;
    while (put < count) {
        const ssize_t n = write(fd, buffer.data(), std::min(buffer.size(), count - put));
        if (n <= 0) break;
        put += size_t(n);
    }
}

// One timed transfer: the subject's side of the line (start it, let it say ready and done) against
// the C thread on the master. Seconds, or a negative number when the run failed.
using Subject = std::function<bool(const Pty &, bool writing, ChildProcess *child)>;

double TimeRun(const Subject &start, bool writing) {
    Pty pty;
    ChildProcess child;
    // The reading end drains from the start, so that the subject never waits on a full line.
    double lastByte = 0;
    std::thread drainer;
    if (writing) drainer = std::thread([&] { lastByte = Drain(pty.master, g_total); });
    if (!start(pty, writing, &child) || !child.ReadUntil("ready", 120)) {
        fprintf(stderr, "the subject did not start: %s\n", child.text.c_str());
        if (drainer.joinable()) {
            close(pty.master);
            drainer.join();
        }
        return -1;
    }
    const double begin = Now();
    double end;
    if (writing) {
        drainer.join();
        end = lastByte;
        child.ReadUntil("done", 600);
    } else {
        std::thread feeder([&] { Feed(pty.master, g_total); });
        child.ReadUntil("done", 600);
        end = Now();
        feeder.join();
    }
    return child.Finish(60) == 0 ? end - begin : -1;
}

// The C loop: the same calls in this process, on a thread that reports like a child.
double TimeCLoop(bool writing) {
    Pty pty;
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::vector<char> buffer(kChunk, 'c');
    double lastByte = 0;
    std::thread other([&] {
        if (writing)
            lastByte = Drain(pty.master, g_total);
        else
            Feed(pty.master, g_total);
    });
    const double begin = Now();
    size_t moved = 0;
    while (moved < g_total) {
        const ssize_t n = writing ? write(fd, buffer.data(), kChunk) : read(fd, buffer.data(), kChunk);
        if (n <= 0) break;
        moved += size_t(n);
    }
    const double done = Now();
    other.join();
    close(fd);
    return (writing ? lastByte : done) - begin;
}

std::string g_player, g_ksasm, g_python, g_work;

// The running total lives in r0 and the data in r1, below the call's registers (a call's results
// and the callee's stack use the registers from its base upward).
std::string AppletText(const std::string &device, bool writing) {
    const std::string total = std::to_string(g_total);
    std::string text = ".applet\n.displayhidden\n.function main\n"
                       "  GETGLOBAL r2 \"openserialport\"\n  LOADCONST r3 1\n  LOADCONST r4 \"" +
                       device +
                       "\"\n  CALL r2 3 1\n"
                       "  GETGLOBAL r2 \"consoleprint\"\n  LOADCONST r3 \"ready\"\n  CALL r2 2 1\n"
                       "  LOADCONST r0 0\n";
    if (writing)
        text += "  LOADCONST r1 \"" + std::string(kChunk, 'k') +
                "\"\nloop:\n"
                "  GETGLOBAL r2 \"writeserialdata\"\n  LOADCONST r3 1\n  MOVE r4 r1\n  CALL r2 3 2\n"
                "  ADD r0 r0 r2\n";
    else
        text += "loop:\n"
                "  GETGLOBAL r2 \"readserialdata\"\n  LOADCONST r3 1\n  LOADCONST r4 4096\n  CALL r2 3 3\n"
                "  ADD r0 r0 r3\n";
    text += "  LT 1 r0 " + total +
            "\n  JUMP loop\n"
            "  GETGLOBAL r2 \"consoleprint\"\n  LOADCONST r3 \"done\"\n  CALL r2 2 1\n"
            "  RETURN r0 1\n.end\n";
    return text;
}

bool StartPlayer(const Pty &pty, bool writing, ChildProcess *child) {
    const std::string source = g_work + "/serial.kasm", applet = g_work + "/serial.ksa";
    FILE *f = fopen(source.c_str(), "w");
    if (!f) return false;
    fputs(AppletText(pty.path, writing).c_str(), f);
    fclose(f);
    const std::string assemble = g_ksasm + " " + source + " -o " + applet;
    if (system(assemble.c_str()) != 0) return false;
    return child->Start({g_player, applet, "-QUIET", "-PRINTERROR", "-FORCEFLUSH"});
}

bool StartPyserial(const Pty &pty, bool writing, ChildProcess *child) {
    const std::string script =
        "import sys, serial\n"
        "port = serial.Serial(sys.argv[1], 115200)\n"
        "print('ready', flush=True)\n"
        "total, goal = 0, int(sys.argv[2])\n"
        "data = b'p' * 4096\n"
        "while total < goal:\n" +
        std::string(writing ? "    total += port.write(data)\n" : "    total += len(port.read(4096))\n") +
        "port.close()\n"
        "print('done', flush=True)\n";
    return child->Start({g_python, "-c", script, pty.path, std::to_string(g_total)});
}

double Best(const std::function<double()> &run) {
    double best = -1;
    for (int i = 0; i < 3; i++) {
        const double t = run();
        if (t > 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) g_total = size_t(atoi(argv[1])) << 20;
    g_player = KS_PLAYER;
    g_ksasm = KS_KSASM;
    g_python = KS_PYTHON;
    char work[] = "/tmp/ks_bench_serial.XXXXXX";
    if (!mkdtemp(work)) return 1;
    g_work = work;
    signal(SIGPIPE, SIG_IGN);

    const double mb = double(g_total) / double(1 << 20);
    printf("serial throughput over a pseudo-terminal, %.0f MiB in calls of %zu bytes (MB/s = MiB/s)\n", mb,
           kChunk);
    printf("%-10s %12s %12s\n", "", "write MB/s", "read MB/s");
    double rates[3][2] = {};
    const char *names[3] = {"kestrelle", "pyserial", "C loop"};
    for (int way = 0; way < 2; way++) {
        const bool writing = way == 0;
        rates[0][way] = mb / Best([&] { return TimeRun(StartPlayer, writing); });
        rates[1][way] = mb / Best([&] { return TimeRun(StartPyserial, writing); });
        rates[2][way] = mb / Best([&] { return TimeCLoop(writing); });
    }
    for (int s = 0; s < 3; s++) printf("%-10s %12.1f %12.1f\n", names[s], rates[s][0], rates[s][1]);
    printf("kestrelle / pyserial: write %.2f, read %.2f (goal >= 1)\n", rates[0][0] / rates[1][0],
           rates[0][1] / rates[1][1]);
    printf("kestrelle / C loop:   write %.2f, read %.2f (goal >= 0.8)\n", rates[0][0] / rates[2][0],
           rates[0][1] / rates[2][1]);
    std::string cleanup = "rm -rf " + g_work;
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
