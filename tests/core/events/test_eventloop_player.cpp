// The event loop in the real player, with assembled applets: intervals and timeouts end in their
// handlers, the refusals come back as the system's errors, the console's interrupt ends a script
// that computes forever, and a blocking wait sleeps.
#include "assemble_applet.h"
#include "support/child_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the player on the applet; with a signal other than 0, sends it once the player catches it
// and its script had a moment to run into its loop. A run that has not ended after 20 seconds is
// killed.
ChildRun RunPlayer(const std::string &applet, int signal = 0) {
    ChildOptions options;
    options.timeout = 20;
    if (signal) {
        options.signal = signal;
        options.ready = [] {
            usleep(50000); // the script runs into its loop meanwhile
            return true;
        };
    }
    return RunChild({KS_PLAYER_PATH, applet, "-PRINTERROR", "-QUIET"}, options);
}

std::string WriteApplet(const TempDir &dir, const char *name, const std::string &program) {
    return WriteProgramApplet(dir, name, program);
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
        // Promptly: the processor time it used after the interrupt, which a busy machine does not
        // stretch as it stretches the wall time (a script that went on computing would use all of
        // the 20 seconds until the kill).
        EXPECT_FALSE(run.timedOut) << c.name;
        EXPECT_GE(run.cpuAfterSignal, 0) << c.name;
        EXPECT_LT(run.cpuAfterSignal, 1.0) << c.name;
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
        // Promptly: the processor time used after the signal (see the interrupt's test).
        EXPECT_FALSE(run.timedOut) << strsignal(signal);
        EXPECT_GE(run.cpuAfterSignal, 0) << strsignal(signal);
        EXPECT_LT(run.cpuAfterSignal, 1.0) << strsignal(signal);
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
    // The processor time the player uses while it waits a second for a timeout, read while the wait
    // lasts: a wait that polled would keep a processor busy. The applet prints "waiting" just before
    // the wait and "woken" just after it, so a look that starts after the first and ends before the
    // second lies inside the wait. Start-up and shutdown, whose cost varies much on a busy machine,
    // stay outside it.
    TempDir dir;
    const std::string applet = WriteApplet(dir, "wait.ksa", R"(
.function main
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 1
  CLOSURE r2 handler
  LOADCONST r3 1000
  CALL r0 4 1
  GETGLOBAL r0 "consoleprintnr"
  LOADCONST r1 "waiting"
  CALL r0 2 1
  GETGLOBAL r0 "waitevent"
  CALL r0 1 1
  GETGLOBAL r0 "consoleprintnr"
  LOADCONST r1 " woken"
  CALL r0 2 1
  RETURN r0 1
  .function handler
    RETURN r0 1
  .end
.end
)");
    // A test held up for most of the second by a busy machine misses the wait: it looks again.
    int looks = 0;
    for (int attempt = 0; attempt < 3 && looks == 0; attempt++) {
        ChildProcess player;
        const double start = MonotonicSeconds();
        ASSERT_TRUE(player.Start({KS_PLAYER_PATH, applet, "-PRINTERROR", "-QUIET"}));
        ASSERT_TRUE(player.ReadUntil("waiting", 60)) << player.text;
        const double wall0 = MonotonicSeconds(), cpu0 = ProcessorSeconds(player.pid);
        usleep(300000);
        const double wall1 = MonotonicSeconds(), cpu1 = ProcessorSeconds(player.pid);
        const bool inside = !player.ReadUntil("woken", 0) && cpu0 >= 0 && cpu1 >= 0;
        EXPECT_TRUE(player.ReadUntil("woken", 60)) << player.text;
        EXPECT_GE(MonotonicSeconds() - start, 1.0) << "the wait ended before the timeout";
        EXPECT_EQ(player.Finish(60), 0) << player.text;
        if (!inside) continue;
        looks++;
        // A quarter of the look: far above what a sleeping wait uses, far below a polling one.
        EXPECT_LT(cpu1 - cpu0, 0.25 * (wall1 - wall0))
            << "the wait used " << cpu1 - cpu0 << " s of processor time in " << wall1 - wall0 << " s";
    }
    EXPECT_EQ(looks, 1) << "no look fell inside the wait";
}
