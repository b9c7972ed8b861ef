// The event pump: blocking waits that end on a wake-up from another thread or on the console's
// interrupt, the quit request it turns the interrupt into, the 10-ms pump interval, the run of the
// main chunk with the timer thread, and the application object on the dummy video driver.
#include "platform/linux/ksos_linux.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_quitRequests{0};
std::atomic<int> g_abort{0};

void SetAbort() { g_abort = 1; }
int GetAbort() { return g_abort.load(); }
int PostQuit() {
    g_quitRequests++;
    g_abort = 1;
    return 1;
}

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_quitRequests = 0;
        g_abort = 0;
        ASSERT_EQ(ksos_InitPlatform(), 0);
        ksos_pumplinks links{SetAbort, GetAbort, PostQuit};
        ksos_SetPumpLinks(&links);
    }
    void TearDown() override {
        ksos_SetPumpLinks(nullptr);
        ksos_CleanupCocoa();
    }
};

TEST_F(PumpTest, AWakeUpFromAnotherThreadEndsTheWait) {
    std::thread waker([] {
        ksos_Delay(20);
        ksos_WakeMainLoop();
    });
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
    waker.join();

    // A wake-up that comes before the wait is not lost.
    ksos_WakeMainLoop();
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
}

TEST_F(PumpTest, TheInterruptIsAQuitRequestWhileCtrlCQuitIsOn) {
    raise(SIGINT);
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
    EXPECT_EQ(g_quitRequests, 1);

    ksos_SetQuitFlag(nullptr, KSOS_QUIT_CTRLC, 0);
    raise(SIGINT);
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0); // still ends the wait
    EXPECT_EQ(g_quitRequests, 1);
}

// A terminate signal is a quit request whatever CtrlCQuit says, so that shutdown runs. The handler
// stays: a second terminate signal before clean-up ends the process by that signal (the player's
// tests send it), so each signal here is the first of a fresh set-up.
TEST_F(PumpTest, TerminateSignalsAreQuitRequestsEvenWithCtrlCQuitOff) {
    int expected = 0;
    for (int number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(number);
        ksos_SetQuitFlag(nullptr, KSOS_QUIT_CTRLC, 0);
        EXPECT_EQ(ksos_CheckBreak(), 0);
        raise(number);
        // Before anything pumps (while loading), the request is seen and stays pending.
        EXPECT_EQ(ksos_CheckBreak(), 1);
        EXPECT_EQ(ksos_CheckBreak(), 1);
        EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
        EXPECT_EQ(g_quitRequests, ++expected);
        EXPECT_EQ(ksos_CheckBreak(), 0);
        struct sigaction now;
        sigaction(number, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
        ksos_CleanupPlatform();
        ASSERT_EQ(ksos_InitPlatform(), 0);
    }
}

TEST_F(PumpTest, TheInterruptBreaksLoadingOnlyWhileCtrlCQuitIsOn) {
    ksos_SetQuitFlag(nullptr, KSOS_QUIT_CTRLC, 0);
    raise(SIGINT);
    EXPECT_EQ(ksos_CheckBreak(), 0);
    ksos_SetQuitFlag(nullptr, KSOS_QUIT_CTRLC, 1);
    EXPECT_EQ(ksos_CheckBreak(), 1);
}

// A write to a pipe whose reader is gone fails instead of ending the process; so does a write past
// the file-size limit.
TEST_F(PumpTest, ABrokenPipeIsIgnoredAndTheWriteFails) {
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGXFSZ, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

// A call that finds the pump due pumps, takes the pending interrupt and reports the abort; a call
// within 10 ms of that pump does not pump, so a new interrupt waits for the next due call. Whether
// a second call came within 10 ms can only be known by timing it, so a pair that a busy machine
// stretched past 10 ms is tried again.
TEST_F(PumpTest, HandleEventsPumpsAtMostEvery10MsAndReportsTheAbort) {
    int error = 0;
    bool pairWithin10Ms = false;
    for (int attempt = 0; attempt < 200 && !pairWithin10Ms; ++attempt) {
        g_quitRequests = 0;
        g_abort = 0;
        ksos_Delay(12);
        raise(SIGINT);
        ksos_timeval start;
        ksos_GetTime(&start);
        ASSERT_EQ(ksos_HandleEvents(nullptr, &error), 1);
        ASSERT_EQ(g_quitRequests, 1);
        EXPECT_EQ(error, 0);
        g_abort = 0;
        raise(SIGINT);
        const int second = ksos_HandleEvents(nullptr, &error);
        ksos_timeval end;
        ksos_GetTime(&end);
        ksos_SubTime(&end, &start);
        if (end.seconds == 0 && end.microseconds < 10000) {
            pairWithin10Ms = true;
            EXPECT_EQ(second, 0);
            EXPECT_EQ(g_quitRequests, 1);
        }
        // The interrupt of the second call is taken by the next due pump.
        ksos_Delay(12);
        EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 1);
    }
    EXPECT_TRUE(pairWithin10Ms) << "no two calls came within 10 ms of each other";
}

TEST_F(PumpTest, QuitFlagsKeepTheirValuesAndIgnoreOtherCodes) {
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_CTRLC), 1);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_ESCAPE), 0);
    ksos_SetQuitFlag(nullptr, 3, 1);
    ksos_SetQuitFlag(nullptr, 7, 1);
    ksos_SetQuitFlag(nullptr, KSOS_QUIT_ESCAPE, 1);
    EXPECT_EQ(ksos_GetQuitFlag(3), 0);
    EXPECT_EQ(ksos_GetQuitFlag(7), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_ESCAPE), 1);
}

// The main chunk runs while the timer thread runs: a timeout it sets wakes its wait.
int g_fired;
int WaitForATimeout(vmstateinfo *) {
    g_fired = 0;
    ksidinfo id{7, nullptr};
    if (ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, id, 5) != 0) return -1;
    while (!g_fired) {
        ksos_WaitEvents(nullptr);
        uint32_t kind;
        ksidinfo fired{};
        ostimerinfo *cursor = nullptr;
        do {
            cursor = ksos_NextFiredTimer(cursor, &kind, &fired);
            if (kind == KSOS_TIMER_TIMEOUT && fired.number == 7) g_fired = 1;
        } while (cursor);
    }
    return 42;
}

TEST_F(PumpTest, RunMainLoopRunsTheChunkWithTheTimerThread) {
    EXPECT_EQ(ksos_RunMainLoop(nullptr, WaitForATimeout), 42);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(kslinux::CountTimerNodes(), 0u);
}

TEST_F(PumpTest, TheApplicationRunsOnTheDummyDriverWithoutADisplay) {
    const char *saved[3] = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    std::string values[3];
    bool had[3];
    for (int i = 0; i < 3; i++) {
        const char *v = getenv(saved[i]);
        had[i] = v != nullptr;
        values[i] = v ? v : "";
        unsetenv(saved[i]);
    }
    EXPECT_EQ(ksos_InitApplication(nullptr), 0);
    EXPECT_EQ(ksos_InitApplication(nullptr), 0); // a second call changes nothing

    // Waits now go through SDL and still end on a wake-up or the interrupt.
    std::thread waker([] {
        ksos_Delay(20);
        ksos_WakeMainLoop();
    });
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
    waker.join();
    raise(SIGINT);
    EXPECT_EQ(ksos_WaitEvents(nullptr), 0);
    EXPECT_EQ(g_quitRequests, 1);

    ksos_ReleaseAppDelegate();
    for (int i = 0; i < 3; i++)
        if (had[i]) setenv(saved[i], values[i].c_str(), 1);
}

} // namespace
