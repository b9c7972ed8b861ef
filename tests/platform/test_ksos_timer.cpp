// Time values, the timer thread and its timers, the poll timer and the event-handling sleep.
#include <gtest/gtest.h>

#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/ksos_linux.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

namespace {

// ---- Time values ----

struct TimeCase {
    // For each pair, sum is a + b, difference is a - b, and compare is the sign of a against b.
    ksos_timeval a, b;
    ksos_timeval sum, difference;
    int compare;
};

TEST(KsosTime, ArithmeticAndComparison) {
    // The first row borrows: 5.000100 - 2.000200 gives 100 + 1000000 - 200 = 999900 microseconds
    // and 5 - 2 - 1 = 2 seconds. The second carries 999999 + 1 into a full second. The last goes
    // below zero, where the unsigned seconds wrap to 0xFFFFFFFF.
    const TimeCase cases[] = {
        {{5, 100}, {2, 200}, {7, 300}, {2, 999900}, 1},
        {{1, 999999}, {0, 1}, {2, 0}, {1, 999998}, 1},
        {{3, 500000}, {3, 500000}, {7, 0}, {0, 0}, 0},
        {{2, 0}, {2, 1}, {4, 1}, {0xFFFFFFFFu, 999999}, -1},
    };
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.seconds << "." << c.a.microseconds << " / " << c.b.seconds
                                        << "." << c.b.microseconds);
        // Both calls change their first argument in place, so each gets its own copy of a.
        ksos_timeval sum = c.a, difference = c.a;
        ksos_AddTime(&sum, &c.b);
        ksos_SubTime(&difference, &c.b);
        EXPECT_EQ(sum.seconds, c.sum.seconds);
        EXPECT_EQ(sum.microseconds, c.sum.microseconds);
        EXPECT_EQ(difference.seconds, c.difference.seconds);
        EXPECT_EQ(difference.microseconds, c.difference.microseconds);
        EXPECT_EQ(ksos_CmpTime(&c.a, &c.b), c.compare);
        // Swapping the operands must flip the sign; an equal pair gives 0 both ways.
        EXPECT_EQ(ksos_CmpTime(&c.b, &c.a), -c.compare);
    }
}

TEST(KsosTime, TimeOfDayAndDelay) {
    ksos_timeval before, after;
    ksos_GetTime(&before);
    ksos_Delay(3);
    ksos_Delay(-5); // no sleep at all
    ksos_GetTime(&after);
    EXPECT_LT(before.microseconds, 1000000u);
    ksos_SubTime(&after, &before);
    // Only the lower bound of 3 ms is checked, because a busy machine may sleep much longer.
    EXPECT_GE(after.seconds * 1000000ull + after.microseconds, 3000u);
}

// ---- Wake-ups of the main loop, counted for the tests ----

std::mutex g_wakeMutex;
std::condition_variable g_wakeCond;
// Guarded by g_wakeMutex. The count runs on through all tests of the process, so a reader compares
// it with the total it last saw instead of expecting it to start at 0.
int g_wakes = 0;

// Serves as the main loop's wake handler. The count changes under the lock, so a waiter cannot
// miss it between testing its condition and going to sleep.
void CountWake() {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    g_wakes++;
    g_wakeCond.notify_all();
}

// Waits for the next wake-up after `seen`; false when none came within the bound.
bool WaitForWake(int &seen) {
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    // The condition compares totals, so a wake-up that came before this call counts at once.
    // Several may merge into one: with seen at 3 and g_wakes at 6 the call returns immediately and
    // seen becomes 6. Callers therefore have to collect everything that has fired, not one timer
    // for each wake-up.
    bool woken = g_wakeCond.wait_for(lock, std::chrono::seconds(10), [&] { return g_wakes > seen; });
    seen = g_wakes;
    return woken;
}

struct Fired {
    int intervals = 0;
    int timeouts = 0;
};

// Collects what has fired, as the dispatcher does.
void Collect(Fired &fired, ksidinfo interval, ksidinfo timeout) {
    // A null cursor starts the walk and a null result ends it. The loop looks at kind and id
    // before it tests the cursor, so a timer reported together with the null result still counts.
    // Both are reset on each pass to keep the previous timer from being counted twice.
    ostimerinfo *cursor = nullptr;
    do {
        uint32_t kind = 0;
        ksidinfo id{};
        cursor = ksos_NextFiredTimer(cursor, &kind, &id);
        // Kind, number and handle must all match; other timers are passed over without being
        // counted.
        if (kind == KSOS_TIMER_INTERVAL && id.number == interval.number && id.handle == interval.handle)
            fired.intervals++;
        if (kind == KSOS_TIMER_TIMEOUT && id.number == timeout.number && id.handle == timeout.handle)
            fired.timeouts++;
    } while (cursor);
}

int CountNodes() { return static_cast<int>(kslinux::CountTimerNodes()); }

class TimerThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the thread starts, so that its first wake-up is already counted.
        ksos_SetWakeMainLoopHandler(CountWake);
        ASSERT_EQ(ksos_InitTimers(), 0);
        ASSERT_EQ(ksos_StartTimerThread(), 0);
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        // Wake-ups from earlier tests are skipped by starting from the current total.
        seen = g_wakes;
    }
    void TearDown() override {
        // The timers go first, while the handler and links are still in place.
        ksos_CleanupTimers();
        ksos_SetEventLoopLinks(nullptr);
        ksos_SetWakeMainLoopHandler(nullptr);
    }
    int seen = 0;
};

TEST_F(TimerThreadTest, IntervalRepeatsTimeoutFiresOnce) {
    int object = 0;
    const ksidinfo interval = {1, nullptr};
    const ksidinfo timeout = {0, &object}; // an automatic id
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, interval, 2), 0);
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, timeout, 2), 0);

    Fired fired;
    // Waiting for four intervals of 2 ms gives a timeout of the same length time to fire again,
    // which the count of exactly 1 below would reveal.
    while (fired.intervals < 4 || fired.timeouts < 1) {
        ASSERT_TRUE(WaitForWake(seen)) << "intervals " << fired.intervals << ", timeouts " << fired.timeouts;
        Collect(fired, interval, timeout);
    }
    EXPECT_EQ(fired.timeouts, 1);
    // The reported timeout is gone: only the interval's node is left, and removing it is no error.
    EXPECT_EQ(CountNodes(), 1);
    EXPECT_EQ(ksos_ControlTimer(KSOS_TIMEROP_REMOVETIMEOUT, timeout, 0), 0);

    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_REMOVEINTERVAL, interval, 0), 0);
    EXPECT_EQ(CountNodes(), 0);
}

TEST_F(TimerThreadTest, IdentitiesNeedBothFieldsAndKinds) {
    int object = 0;
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, ksidinfo{1, nullptr}, 10000), 0);
    // The same id as the interval above, yet it makes a second node, because the kind is part of a
    // timer's identity.
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{1, nullptr}, 10000), 0);
    // Another handle, another kind, an unknown operation: nothing is removed.
    EXPECT_EQ(ksos_ControlTimer(KSOS_TIMEROP_REMOVEINTERVAL, ksidinfo{1, &object}, 0), 0);
    // Changing an interval that does not exist is no error and must not create one: the count
    // stays at 2.
    EXPECT_EQ(ksos_ControlTimer(KSOS_TIMEROP_CHANGEINTERVAL, ksidinfo{2, nullptr}, 5), 0);
    EXPECT_EQ(ksos_ControlTimer(17, ksidinfo{1, nullptr}, 0), 0);
    EXPECT_EQ(CountNodes(), 2);
    EXPECT_EQ(ksos_ControlTimer(KSOS_TIMEROP_REMOVETIMEOUT, ksidinfo{1, nullptr}, 0), 0);
    EXPECT_EQ(CountNodes(), 1);
}

TEST_F(TimerThreadTest, ChangedIntervalFiresAtItsNewPeriod) {
    const ksidinfo interval = {7, nullptr};
    // With a period of one hour, a firing within the 10 s bound of WaitForWake can only come from
    // the changed period. The change also has to take effect while the first long wait is still
    // pending.
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, interval, 3600000), 0);
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_CHANGEINTERVAL, interval, 2), 0);
    Fired fired;
    while (fired.intervals < 2) {
        ASSERT_TRUE(WaitForWake(seen));
        Collect(fired, interval, ksidinfo{});
    }
}

TEST_F(TimerThreadTest, StoppingTheThreadFreesEveryTimer) {
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, ksidinfo{1, nullptr}, 10000), 0);
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{2, nullptr}, 10000), 0);
    // Stopping the thread drops both pending timers although neither has fired, so the restart
    // below begins with an empty list.
    ksos_StopTimerThread();
    EXPECT_EQ(CountNodes(), 0);
    // It can be started again.
    ASSERT_EQ(ksos_StartTimerThread(), 0);
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{3, nullptr}, 1), 0);
    Fired fired;
    while (fired.timeouts == 0) {
        ASSERT_TRUE(WaitForWake(seen));
        Collect(fired, ksidinfo{}, ksidinfo{3, nullptr});
    }
}

// ---- The timer service of a main chunk ----

class TimerServiceTest : public ::testing::Test {
protected:
    // Unlike TimerThreadTest this starts no thread, because when the service starts it is what the
    // tests examine.
    void SetUp() override {
        ksos_SetWakeMainLoopHandler(CountWake);
        ASSERT_EQ(ksos_InitTimers(), 0);
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        seen = g_wakes;
    }
    void TearDown() override {
        // Also runs after a test that has ended the service itself, so ending it a second time has
        // to be tolerated.
        kslinux::EndTimerService();
        ksos_CleanupTimers();
        ksos_SetWakeMainLoopHandler(nullptr);
    }
    // Waits until the timeout `id` has fired once.
    void ExpectFired(ksidinfo id) {
        Fired fired;
        while (fired.timeouts == 0) {
            // A failed assertion returns from this helper only, which is enough to leave the
            // endless loop.
            ASSERT_TRUE(WaitForWake(seen));
            Collect(fired, ksidinfo{}, id);
        }
    }
    int seen = 0;
};

TEST_F(TimerServiceTest, TheThreadStartsWithTheFirstTimerAndStopsWithTheService) {
    ASSERT_EQ(kslinux::BeginTimerService(), 0);
    EXPECT_FALSE(kslinux::TimerThreadRunning()); // a run without timers never starts it
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{1, nullptr}, 1), 0);
    EXPECT_TRUE(kslinux::TimerThreadRunning());
    ExpectFired(ksidinfo{1, nullptr});
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, ksidinfo{2, nullptr}, 10000), 0);
    kslinux::EndTimerService();
    EXPECT_FALSE(kslinux::TimerThreadRunning());
    EXPECT_EQ(CountNodes(), 0);
}

TEST_F(TimerServiceTest, TimersSetBeforeTheServiceFireOnceItBegins) {
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{3, nullptr}, 1), 0);
    // The timer is merely kept for now. BeginTimerService then starts the thread at once because a
    // timer is waiting, whereas in the test above it started none.
    EXPECT_FALSE(kslinux::TimerThreadRunning());
    ASSERT_EQ(kslinux::BeginTimerService(), 0);
    EXPECT_TRUE(kslinux::TimerThreadRunning());
    ExpectFired(ksidinfo{3, nullptr});
}

// ---- Sleep and the poll timer through fake event-loop links ----

struct LoopProbe {
    int waits = 0;
    int polls = 0;
    // The count of polls begins at 1, so the default of -1 is not matched and event handling goes
    // on.
    int stopAfterPolls = -1; // pollevents says stop on this call
    int pollcode = 0;
    int created = 0;
    int freed = 0;
    ksidinfo freedid{};
} g_loop;

// Stands in for the event loop's wait. It takes the total on entry, so a wake-up just before the
// call goes unnoticed; the 50 ms limit turns that into a short delay instead of a hang, and the
// caller's loop looks again.
int FakeWait(vmstateinfo *, int reason) {
    EXPECT_EQ(reason, 1);
    g_loop.waits++;
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    int seen = g_wakes;
    g_wakeCond.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_wakes > seen; });
    return 0;
}

int FakePoll(vmstateinfo *, int reason, int *code) {
    EXPECT_EQ(reason, 2);
    *code = 0;
    // Returning 1 ends the caller's sleep and hands over pollcode; with stopAfterPolls at 1 that
    // happens on the first call.
    if (++g_loop.polls == g_loop.stopAfterPolls) {
        *code = g_loop.pollcode;
        return 1;
    }
    return 0;
}

// The id carries the address of g_loop as its handle, by which the test recognises it when
// FakeFree gets it back.
int FakeCreate(vmstateinfo *, uint32_t milliseconds, ksidinfo *id) {
    EXPECT_EQ(milliseconds, 20u);
    g_loop.created++;
    *id = ksidinfo{0, &g_loop};
    return 0;
}

void FakeFree(vmstateinfo *, ksidinfo id) {
    g_loop.freed++;
    g_loop.freedid = id;
}

class SleepTest : public TimerThreadTest {
protected:
    void SetUp() override {
        TimerThreadTest::SetUp();
        // Clears the counts left by an earlier test, since g_loop is shared by all of them.
        g_loop = LoopProbe{};
        ksos_eventlooplinks links = {FakeWait, FakePoll, FakeCreate, FakeFree};
        ksos_SetEventLoopLinks(&links);
    }
};

TEST_F(TimerServiceTest, ASleepHandlesEventsOnlyWhileTheServiceIsOn) {
    g_loop = LoopProbe{};
    ksos_eventlooplinks links = {FakeWait, FakePoll, FakeCreate, FakeFree};
    ksos_SetEventLoopLinks(&links);
    // Before the main chunk runs a sleep only delays.
    EXPECT_EQ(ksos_Sleep(nullptr, 2), 0);
    EXPECT_EQ(g_loop.waits, 0);
    EXPECT_FALSE(kslinux::TimerThreadRunning());
    ASSERT_EQ(kslinux::BeginTimerService(), 0);
    // The same call as before the service began, but now it waits through the links and its timer
    // starts the thread.
    EXPECT_EQ(ksos_Sleep(nullptr, 2), 0);
    EXPECT_GE(g_loop.waits, 1);
    EXPECT_TRUE(kslinux::TimerThreadRunning());
    ksos_SetEventLoopLinks(nullptr);
}

TEST_F(SleepTest, SleepEndsWhenItsTimerFires) {
    EXPECT_EQ(ksos_Sleep(nullptr, 0), 0);
    EXPECT_EQ(g_loop.waits, 0); // no timer, no wait
    EXPECT_EQ(ksos_Sleep(nullptr, 5), 0);
    EXPECT_GE(g_loop.waits, 1);
    // The sleep leaves no node of its own timer behind.
    EXPECT_EQ(CountNodes(), 0);
}

TEST_F(SleepTest, StopFromEventHandlingEndsTheSleep) {
    // A stop with code 0 comes back as ERR_USERABORT, while another code, here 1234, is passed on
    // unchanged. The sleep asks for a minute, so a prompt return shows that the stop cut it short.
    for (int code : {0, 1234}) {
        g_loop.polls = 0;
        g_loop.stopAfterPolls = 1;
        g_loop.pollcode = code;
        EXPECT_EQ(ksos_Sleep(nullptr, 60000), code ? code : ERR_USERABORT);
    }
}

TEST_F(SleepTest, PollTimerIsSharedByItsClients) {
    // The first client creates the timer and the second joins it. It is freed when the last one
    // stops, so the first stop leaves freed at 0.
    ASSERT_EQ(ksos_StartPollTimer(nullptr, KSOS_POLL_SOUND), 0);
    ASSERT_EQ(ksos_StartPollTimer(nullptr, KSOS_POLL_EVENTHANDLERS), 0);
    EXPECT_EQ(g_loop.created, 1);
    ksos_StopPollTimer(nullptr, KSOS_POLL_SOUND);
    EXPECT_EQ(g_loop.freed, 0);
    ksos_StopPollTimer(nullptr, KSOS_POLL_EVENTHANDLERS);
    EXPECT_EQ(g_loop.freed, 1);
    EXPECT_EQ(g_loop.freedid.handle, &g_loop);
    ksos_StopPollTimer(nullptr, KSOS_POLL_EVENTHANDLERS); // not running: nothing more
    EXPECT_EQ(g_loop.freed, 1);
}

// This fixture sets no event-loop links, so the poll timer becomes a node of the timer thread and
// wakes the loop from there.
TEST_F(TimerThreadTest, PollTimerWithoutIntervalObjectsWakesTheLoop) {
    ASSERT_EQ(ksos_StartPollTimer(nullptr, KSOS_POLL_SOUND), 0);
    EXPECT_EQ(CountNodes(), 1);
    EXPECT_TRUE(WaitForWake(seen));
    ksos_StopPollTimer(nullptr, KSOS_POLL_SOUND);
    EXPECT_EQ(CountNodes(), 0);
}

// ---- The timer thread as an ordinary user runs it ----

// Ordinary users are refused real-time scheduling; the timer thread then starts with the default
// policy. Run in a child process that gives up root first where the tests run as root.
TEST(KsosTimerDeathTest, StartsWithoutRealTimePriority) {
    // The threadsafe style runs the test binary anew for the child, which avoids carrying on from
    // a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 10 giving up root, 11 the real-time thread being
    // allowed after all, 12 starting the timers, 13 adding one, 14 no wake-up in time.
    // Supplementary groups and the group id are dropped before the user id, because after setuid
    // the process may no longer change them.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(10);
            // The system really refuses the real-time policy here.
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            sched_param param{};
            param.sched_priority = sched_get_priority_max(SCHED_RR);
            pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy(&attr, SCHED_RR);
            pthread_attr_setschedparam(&attr, &param);
            pthread_t probe;
            if (pthread_create(
                    &probe, &attr, [](void *) -> void * { return nullptr; }, nullptr) == 0)
                _exit(11);
            ksos_SetWakeMainLoopHandler(CountWake);
            if (ksos_InitTimers() != 0 || ksos_StartTimerThread() != 0) _exit(12);
            if (ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, ksidinfo{5, nullptr}, 1) != 0) _exit(13);
            int seen = 0;
            Fired fired;
            while (fired.timeouts == 0) {
                // Exits with a code instead of asserting, since the parent judges the child by its
                // exit status.
                if (!WaitForWake(seen)) _exit(14);
                Collect(fired, ksidinfo{}, ksidinfo{5, nullptr});
            }
            ksos_CleanupTimers();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
