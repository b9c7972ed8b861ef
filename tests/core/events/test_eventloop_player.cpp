// The event loop in the real player, with assembled applets: intervals and timeouts end in their
// handlers, the refusals come back as the system's errors, the console's interrupt ends a script
// that computes forever, and a blocking wait sleeps.
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct ChildRun {
    std::string out;
    int status = -1;       // exit status, -1 when killed
    double cpuSeconds = 0; // user and system time of the child
    double wallSeconds = 0;
    double afterInterrupt = -1; // from the signal to the end of the run; -1 without one
};

double Seconds(const timeval &tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// True once the process catches the signal (its handler is installed).
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// Runs the player on the applet; with a signal other than 0, sends it once the player catches it.
// A run that has not ended after 20 seconds is killed.
ChildRun RunPlayer(const std::string &applet, int signal = 0) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execl(KS_PLAYER_PATH, KS_PLAYER_PATH, applet.c_str(), "-PRINTERROR", "-QUIET",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    bool sent = signal == 0;
    double sentAt = 0;
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
        pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
        if (done == pid) {
            if (signal != 0 && sent) run.afterInterrupt = Now() - sentAt;
            break;
        }
        if (!sent && Catches(pid, signal)) {
            // Let the script run into its loop first.
            usleep(50000);
            sentAt = Now();
            kill(pid, signal);
            sent = true;
        }
        if (Now() - start > 20) {
            kill(pid, SIGKILL);
            wait4(pid, &wstatus, 0, &usage);
            break;
        }
        usleep(2000);
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    run.wallSeconds = Now() - start;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return run;
}

std::string WriteApplet(const TempDir &dir, const char *name, const std::string &program) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(program, &chunk, &error)) << ksasm::FormatError(name, error);
    ksasm::AppletWriter w;
    w.Version(9, 1).Program(chunk);
    std::string path = dir / name, message;
    EXPECT_TRUE(w.WriteFile(path, false, &message)) << message;
    return path;
}

} // namespace

TEST(EventLoopPlayer, AnIntervalFiresFiveTimesAndItsHandlerClearsItAndEndsTheApplet) {
    TempDir dir;
    std::string applet = WriteApplet(dir, "interval.ksa", R"(
.function main
  LOADCONST r0 0
  SETGLOBAL r0 "count"
  GETGLOBAL r0 "setinterval"
  LOADCONST r1 1
  CLOSURE r2 tick
  LOADCONST r3 5
  CALL r0 4 1
loop:
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  JUMP loop
  RETURN r0 1
  .function tick
    GETGLOBAL r0 "count"
    ADD r0 r0 1
    SETGLOBAL r0 "count"
    EQ 0 r0 5
    JUMP out
    GETGLOBAL r1 "clearinterval"
    LOADCONST r2 1
    CALL r1 2 1
    GETGLOBAL r1 "end"
    MOVE r2 r0
    CALL r1 2 1
  out:
    RETURN r0 1
  .end
.end
)");
    ChildRun run = RunPlayer(applet);
    EXPECT_EQ(run.status, 5); // End(count)
    EXPECT_EQ(run.out, "");
}

TEST(EventLoopPlayer, ATimeoutFiresOnce) {
    // After the first timeout ran, the next event is the second timeout, and the first handler
    // ran exactly once. A failed check calls a function that does not exist, named after it.
    TempDir dir;
    std::string applet = WriteApplet(dir, "timeout.ksa", R"(
.function main
  LOADCONST r0 0
  SETGLOBAL r0 "count"
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 once
  LOADCONST r3 10
  CALL r0 4 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 2
  CLOSURE r2 other
  LOADCONST r3 60
  CALL r0 4 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 2
  GETINDEX r1 r0 "id"
  EQ 1 r1 2
  JUMP idgood
  GETGLOBAL r2 "first_timeout_fired_again"
  CALL r2 1 1
idgood:
  GETGLOBAL r1 "count"
  EQ 1 r1 1
  JUMP countgood
  GETGLOBAL r2 "first_handler_count_wrong"
  CALL r2 1 1
countgood:
  RETURN r0 1
  .function once
    GETGLOBAL r0 "count"
    ADD r0 r0 1
    SETGLOBAL r0 "count"
    RETURN r0 1
  .end
  .function other
    RETURN r0 1
  .end
.end
)");
    ChildRun run = RunPlayer(applet);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
}

TEST(EventLoopPlayer, RefusalsComeBackAsWrongUsage) {
    struct Case {
        const char *name;
        const char *program;
    } cases[] = {
        {"nested.ksa", R"(
.function main
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 handler
  LOADCONST r3 1
  CALL r0 4 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  RETURN r0 1
  .function handler
    GETGLOBAL r0 "waitevent"
    CALL r0 1 1
    RETURN r0 1
  .end
.end
)"},
        {"zero.ksa", R"(
.function main
  GETGLOBAL r0 "setinterval"
  LOADCONST r1 1
  CLOSURE r2 handler
  LOADCONST r3 0
  CALL r0 4 1
  RETURN r0 1
  .function handler
    RETURN r0 1
  .end
.end
)"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        ChildRun run = RunPlayer(WriteApplet(dir, c.name, c.program));
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.out.find("Wrong usage/parameters for this command!"), std::string::npos)
            << c.name << ": " << run.out;
    }
}

TEST(EventLoopPlayer, CheckEventWithNothingPendingReturnsItsEmptyResult) {
    TempDir dir;
    std::string applet = WriteApplet(dir, "check.ksa", R"(
.function main
  GETGLOBAL r0 "checkevent"
  CALL r0 1 2
  GETINDEX r1 r0 "triggered"
  EQ 1 r1 0
  JUMP a
  GETGLOBAL r2 "triggered_not_0"
  CALL r2 1 1
a:
  GETINDEX r1 r0 "nresults"
  EQ 1 r1 0
  JUMP b
  GETGLOBAL r2 "nresults_not_0"
  CALL r2 1 1
b:
  GETINDEX r1 r0 "action"
  EQ 1 r1 ""
  JUMP c
  GETGLOBAL r2 "action_not_empty"
  CALL r2 1 1
c:
  GETINDEX r1 r0 "id"
  EQ 1 r1 0
  JUMP d
  GETGLOBAL r2 "id_not_0"
  CALL r2 1 1
d:
  RETURN r0 1
.end
)");
    ChildRun run = RunPlayer(applet);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
}

TEST(EventLoopPlayer, TheConsolesInterruptEndsAnEndlessComputationQuietlyAndPromptly) {
    // Loops that never wait, with line information as a compiler writes it: a backward jump, a
    // numeric loop, and endless tail calls. The quit request ends each within about 10 ms of the
    // interrupt; the bound (which includes the player's shutdown) is generous for a loaded machine
    // and the sanitizers.
    struct Case {
        const char *name;
        const char *program;
    } cases[] = {
        {"jump.ksa", R"(
.function main
.line 3
  LOADCONST r0 0
loop:
.line 4
  ADD r0 r0 1
.line 5
  JUMP loop
  RETURN r0 1
.end
)"},
        {"forstep.ksa", R"(
.function main
.line 1
  LOADCONST r0 0
  LOADCONST r1 1e300
  LOADCONST r2 1
  JUMP check
body:
.line 2
  ADD r3 r3 r0
check:
.line 3
  FORSTEP r0 body
  RETURN r0 1
.end
)"},
        {"tailcalls.ksa", R"(
.function main
.line 1
  CLOSURE r0 f
  SETGLOBAL r0 "f"
  TAILCALL r0 1 0
  RETURN r0 0
  .function f
  .line 5
    GETGLOBAL r0 "f"
    TAILCALL r0 1 0
    RETURN r0 0
  .end
.end
)"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        ChildRun run = RunPlayer(WriteApplet(dir, c.name, c.program), SIGINT);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_GE(run.afterInterrupt, 0) << c.name;
        EXPECT_LT(run.afterInterrupt, 2.0) << c.name;
    }
}

TEST(EventLoopPlayer, TerminateSignalsEndAnEndlessComputationPromptly) {
    // A terminate signal is a quit request whatever CtrlCQuit says: the pump posts the quit event,
    // which sets the user abort that ends the loop, and shutdown runs (status 0, nothing printed).
    TempDir dir;
    std::string applet = WriteApplet(dir, "endless.ksa", R"(
.function main
.line 1
  LOADCONST r0 0
loop:
.line 2
  ADD r0 r0 1
.line 3
  JUMP loop
  RETURN r0 1
.end
)");
    for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
        ChildRun run = RunPlayer(applet, signal);
        EXPECT_EQ(run.status, 0) << strsignal(signal);
        EXPECT_EQ(run.out, "") << strsignal(signal);
        EXPECT_GE(run.afterInterrupt, 0) << strsignal(signal);
        EXPECT_LT(run.afterInterrupt, 2.0) << strsignal(signal);
    }
}

TEST(EventLoopPlayer, TimeoutsThatFireWhileTheScriptComputesReachItOnceEach) {
    // Three timeouts of 1, 2 and 3 ms fire while the script computes for much longer; CheckEvents
    // then runs each handler once (a second CheckEvents finds nothing). The handlers add 1, 8 and
    // 64: the exit status 73 says that each ran exactly once.
    TempDir dir;
    std::string applet = WriteApplet(dir, "during.ksa", R"(
.function main
.line 1
  LOADCONST r0 0
  SETGLOBAL r0 "mask"
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 one
  LOADCONST r3 1
  CALL r0 4 1
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 2
  CLOSURE r2 eight
  LOADCONST r3 2
  CALL r0 4 1
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 3
  CLOSURE r2 sixtyfour
  LOADCONST r3 3
  CALL r0 4 1
  LOADCONST r4 0
  LOADCONST r1 0
  LOADCONST r2 2000000
  LOADCONST r3 1
  JUMP check
body:
.line 2
  ADD r4 r4 r1
check:
.line 3
  FORSTEP r1 body
.line 4
  GETGLOBAL r0 "checkevents"
  CALL r0 1 1
  GETGLOBAL r0 "checkevents"
  CALL r0 1 1
  GETGLOBAL r0 "end"
  GETGLOBAL r1 "mask"
  CALL r0 2 1
  RETURN r0 1
  .function one
    GETGLOBAL r0 "mask"
    ADD r0 r0 1
    SETGLOBAL r0 "mask"
    RETURN r0 1
  .end
  .function eight
    GETGLOBAL r0 "mask"
    ADD r0 r0 8
    SETGLOBAL r0 "mask"
    RETURN r0 1
  .end
  .function sixtyfour
    GETGLOBAL r0 "mask"
    ADD r0 r0 64
    SETGLOBAL r0 "mask"
    RETURN r0 1
  .end
.end
)");
    ChildRun run = RunPlayer(applet);
    EXPECT_EQ(run.status, 73) << run.out;
    EXPECT_EQ(run.out, "");
}

TEST(EventLoopPlayer, WaitingForATimeoutSleeps) {
    // The CPU time of a run that waits 200 ms for a timeout, against a run that returns at once:
    // a wait that polled would spend most of the 200 ms on the processor.
    TempDir dir;
    std::string quick = WriteApplet(dir, "quick.ksa", ".function main\n  RETURN r0 1\n.end\n");
    std::string waiting = WriteApplet(dir, "wait.ksa", R"(
.function main
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 handler
  LOADCONST r3 200
  CALL r0 4 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  RETURN r0 1
  .function handler
    RETURN r0 1
  .end
.end
)");
    // The least CPU time of three runs each: on a busy machine one start-up alone can cost tens of
    // milliseconds more than another, while a polling wait costs more in every run.
    double baseCpu = 1e9, runCpu = 1e9;
    for (int i = 0; i < 3; i++) {
        ChildRun base = RunPlayer(quick);
        ChildRun run = RunPlayer(waiting);
        ASSERT_EQ(base.status, 0) << base.out;
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_GE(run.wallSeconds, 0.2);
        baseCpu = std::min(baseCpu, base.cpuSeconds);
        runCpu = std::min(runCpu, run.cpuSeconds);
    }
    EXPECT_LT(runCpu - baseCpu, 0.08) << "waiting run " << runCpu << " s, quick run " << baseCpu << " s";
}
