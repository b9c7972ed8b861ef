// The system library's timers and waits on a fake clock: the clock only moves when a wait sleeps
// or the test advances it, so every figure is exact.
#include "../core/attribute_command.h"
#include "core/objecttypes.h"
#include "services/system/stopwatch.h"
#include "syslib_fixture.h"

#include <vector>

namespace {

// Runs the wait and timer commands against a clock made of two globals: g_now, the time in
// microseconds, and g_sleeps, the milliseconds asked for by each sleep. FakeSleep returns at once
// but moves g_now on by the full amount, so a wait ends just as it would in real time. The Timers
// fixture resets both globals and installs this clock for each test, and TearDown takes it out
// again. Tests move time with Advance, call commands through Start, Elapsed and OnId, then compare
// elapsed times and recorded sleeps. The Stopwatch test stands outside the fixture and does not
// install the fake clock.
int64_t g_now = 1000000;
std::vector<uint32_t> g_sleeps;

int64_t FakeNow() { return g_now; }
int FakeSleep(vmstateinfo *, uint32_t ms) {
    g_sleeps.push_back(ms);
    // A sleep of 20 moves g_now from 1000000 to 1020000. The cast comes before the product, which
    // would wrap in 32 bits from 4294968 ms on.
    g_now += int64_t(ms) * 1000;
    return 0;
}

class Timers : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        // Both globals outlive a single test, so without this reset the sleeps of one test would
        // show up in the next.
        g_now = 1000000;
        g_sleeps.clear();
        const systemclockinfo fake{FakeNow, FakeSleep};
        SetSystemClock(&fake);
    }
    void TearDown() override {
        SetSystemClock(nullptr);
        SystemLibTest::TearDown();
    }
    static void Advance(int64_t ms) { g_now += ms * 1000; }

    int Start(int id, int elapse) {
        return Call("StartTimer", [=](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushNumber(S, elapse);
        });
    }
    double Elapsed(int id) {
        // gtest's ASSERT macros return without a value, so a helper that returns double has to use
        // EXPECT.
        EXPECT_EQ(Call("GetTimer", [=](vmstateinfo *S) { vm_PushNumber(S, id); }), 0);
        return Result();
    }
    int OnId(const char *command, int id) {
        return Call(command, [=](vmstateinfo *S) { vm_PushNumber(S, id); });
    }
};

TEST_F(Timers, WaitConvertsItsUnits) {
    // Units 1 and 5 pass the time through as milliseconds, unit 0 counts seconds (1 gives 1000),
    // and unit 2 counts steps of 20 ms (2 gives 40). Leaving the unit out acts like unit 2. A time
    // of zero or below does not sleep at all.
    struct Case {
        int time;
        int unit; // -1: not given
        std::vector<uint32_t> sleeps;
    } cases[] = {
        {1, -1, {20}}, {1, 0, {1000}}, {7, 5, {7}}, {3, 1, {3}}, {2, 2, {40}}, {0, -1, {}}, {-5, 0, {}},
    };
    for (const Case &c : cases) {
        g_sleeps.clear();
        ASSERT_EQ(Call("Wait",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, c.time);
                           // For -1 the argument is left off, so the command's own default is what
                           // gets tested.
                           if (c.unit >= 0) vm_PushNumber(S, c.unit);
                       }),
                  0);
        EXPECT_EQ(g_sleeps, c.sleeps) << c.time << " " << c.unit;
    }
}

TEST_F(Timers, AWaitEndsWithTheSleepsError) {
    // This sleep fails without moving the time, and Wait must hand its code on unchanged. The
    // lambda captures nothing, so it converts to a plain function pointer.
    const systemclockinfo aborting{FakeNow, [](vmstateinfo *, uint32_t) { return int(ERR_USERABORT); }};
    SetSystemClock(&aborting);
    EXPECT_EQ(Call("Wait", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), ERR_USERABORT);
}

TEST_F(Timers, StartingAgainRestartsAndKeepsTheElapseValue) {
    ASSERT_EQ(Start(1, 500), 0);
    Advance(300);
    EXPECT_EQ(Elapsed(1), 300);
    // Starting a timer that already exists sets its time back to 0 but ignores the new value: 500
    // stays, not 100.
    ASSERT_EQ(Start(1, 100), 0);
    EXPECT_EQ(Elapsed(1), 0);
    uint32_t elapse = 0;
    ASSERT_EQ(GetTimerElapseById(ksidinfo{1, nullptr}, &elapse), 0);
    EXPECT_EQ(elapse, 500u);
    EXPECT_EQ(Start(2, -1), ERR_WRONGUSAGE);
}

TEST_F(Timers, PauseResumeAndReset) {
    ASSERT_EQ(Start(1, 0), 0);
    Advance(120);
    ASSERT_EQ(OnId("PauseTimer", 1), 0);
    Advance(5000);
    EXPECT_EQ(Elapsed(1), 120);
    ASSERT_EQ(OnId("ResumeTimer", 1), 0);
    Advance(30);
    // Time spent paused does not count: 120 before the pause plus 30 after it, with the 5000 left
    // out.
    EXPECT_EQ(Elapsed(1), 150);
    ASSERT_EQ(OnId("PauseTimer", 1), 0);
    // ResetTimer takes a start value and also sets a paused timer running, hence 2500 + 10 below.
    ASSERT_EQ(Call("ResetTimer",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 2500);
                   }),
              0);
    Advance(10);
    EXPECT_EQ(Elapsed(1), 2510); // running again
    // Without an elapse value a timer never elapses.
    ASSERT_EQ(OnId("TimerElapsed", 1), 0);
    EXPECT_EQ(Result(), 0);
}

TEST_F(Timers, TimerElapsedRestartsWhenItAnswersYes) {
    ASSERT_EQ(Start(1, 100), 0);
    // Checks both sides of the limit: 99 of 100 is not yet elapsed, while exactly 100 is.
    Advance(99);
    ASSERT_EQ(OnId("TimerElapsed", 1), 0);
    EXPECT_EQ(Result(), 0);
    Advance(1);
    ASSERT_EQ(OnId("TimerElapsed", 1), 0);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(Elapsed(1), 0);
}

TEST_F(Timers, WaitTimerReturnsElapsedTimersInListOrder) {
    ASSERT_EQ(Start(1, 300), 0);
    ASSERT_EQ(Start(2, 100), 0);
    ASSERT_EQ(Start(3, 200), 0);
    ASSERT_EQ(Start(4, 50), 0);
    // Timer 4 has the shortest value, 50, so a wait that wrongly counted paused timers would sleep
    // 50 in the last WaitTimer call below.
    ASSERT_EQ(OnId("PauseTimer", 4), 0);
    // The list names 3 before 2; the answer follows the timer list. The shortest wait is timer 2's.
    MakeList("ids", {"3", "2"});
    // Timer 3 needs 200 and timer 2 needs 100, so one sleep of 100 is enough. Timer 2 is returned
    // and restarted, while timer 3 runs on.
    ASSERT_EQ(Call("WaitTimer", [](vmstateinfo *S) { PushGlobal(S, "ids"); }), 0);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{100});
    KeepResult("r");
    EXPECT_EQ(ListText("r", 2), "2 nil");
    Advance(150); // timer 3 at 250, timer 2 restarted at 150
    // Both are past their values, 250 of 200 and 150 of 100, so both come back from one call and
    // both restart.
    ASSERT_EQ(Call("WaitTimer", [](vmstateinfo *S) { PushGlobal(S, "ids"); }), 0);
    KeepResult("r");
    EXPECT_EQ(ListText("r", 3), "2 3 nil");
    // No arguments: every running timer with an elapse value; the paused one is left out.
    g_sleeps.clear();
    // Timers 2 and 3 were just restarted and need 100 and 200, which leaves timer 1 with the
    // shortest wait.
    ASSERT_EQ(Call("WaitTimer"), 0);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{50}); // timer 1 needs 300 - 250
    KeepResult("r");
    EXPECT_EQ(ListText("r", 2), "1 nil");
    // An unknown id in the list ends the command with the lookup error.
    MakeList("ids", {"2", "9"});
    EXPECT_EQ(Call("WaitTimer", [](vmstateinfo *S) { PushGlobal(S, "ids"); }), ERR_FINDTIMER);
}

TEST_F(Timers, WaitTimerOnOneTimer) {
    ASSERT_EQ(Start(1, 0), 0);
    ASSERT_EQ(Start(2, 400), 0);
    Advance(100);
    ASSERT_EQ(OnId("WaitTimer", 1), 0); // no elapse value: no wait, restarted
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(Elapsed(1), 0);
    ASSERT_EQ(OnId("WaitTimer", 2), 0);
    // Timer 2 had already run 100 of its 400, so 300 remain.
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{300});
    Advance(1000); // long past its time: no wait
    ASSERT_EQ(OnId("WaitTimer", 2), 0);
    // The single entry is still the 300 from before.
    EXPECT_EQ(g_sleeps.size(), 1u);
    ASSERT_EQ(OnId("PauseTimer", 2), 0);
    // A paused timer would never reach its value, so waiting for it by id is refused, whereas the
    // call without arguments passes over it.
    EXPECT_EQ(OnId("WaitTimer", 2), ERR_WRONGUSAGE);
}

TEST_F(Timers, LookUpsFailByNumberOrHandle) {
    ASSERT_EQ(Call("StartTimer", [](vmstateinfo *S) { vm_PushNil(S); }), 0);
    ASSERT_EQ(results, 1);
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Call("GetTimer", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    ASSERT_EQ(Call("StopTimer", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    // The handle stops working once its timer is stopped. A stale handle gives ERR_FINDARRAY, an
    // unknown number ERR_FINDTIMER.
    EXPECT_EQ(Call("GetTimer", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), ERR_FINDARRAY);
    EXPECT_EQ(OnId("StopTimer", 7), ERR_FINDTIMER);
    EXPECT_EQ(Call("LegacyControl",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "nosuch");
                       vm_PushNumber(S, 1);
                   }),
              ERR_UNKNOWNTAG);
    ASSERT_EQ(Call("LegacyControl",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "LineBasedShapes");
                       vm_PushNumber(S, 1);
                   }),
              0);
    EXPECT_EQ(GetLineBasedShapes(), 1);
}

TEST(Stopwatch, RunsOnTheMonotonicClock) {
    stopwatchinfo watch{};
    StartStopwatch(&watch);
    PauseStopwatch(&watch, 0);
    // Real time gives no exact figure, so the test asks just that the reading is not negative and
    // stays the same while paused.
    const int64_t paused = GetStopwatchMillis(&watch);
    EXPECT_GE(paused, 0);
    EXPECT_EQ(GetStopwatchMillis(&watch), paused);
    // With 1 the reading drops to 0, even on a watch that is already paused; with 0 above it was
    // kept.
    PauseStopwatch(&watch, 1);
    EXPECT_EQ(GetStopwatchMillis(&watch), 0);
}

// GetAttribute's row of timers: the elapse value the timer was given, whatever time has passed.
TEST_F(Timers, GetAttributeReadsTheElapseValue) {
    ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    auto ask = [&](int id, int attribute) {
        return Call("GetAttribute", [=](vmstateinfo *S) {
            // The comma operator runs the pushes from left to right, so the arguments arrive as
            // type, id, attribute.
            vm_PushNumber(S, KS_TYPE_TIMER), vm_PushNumber(S, id), vm_PushNumber(S, attribute);
        });
    };
    ASSERT_EQ(Start(1, 500), 0);
    ASSERT_EQ(Start(2, 0), 0);
    Advance(300);
    const struct {
        int id, attribute, code;
        double result;
    } cases[] = {
        {1, ATTRELAPSE, 0, 500},
        {2, ATTRELAPSE, 0, 0}, // none given
        {1, ATTRWIDTH, ERR_UNKNOWNATTR, 0},
        {3, ATTRELAPSE, ERR_FINDTIMER, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ask(c.id, c.attribute), c.code) << c.id << " " << c.attribute;
        // Rows that expect an error have no answer to compare, so their result column is not read.
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.result) << c.id;
        }
    }
    // Unlike starting the timer again, SetTimerElapse does replace the stored value, here 500 by
    // 250.
    ASSERT_EQ(Call("SetTimerElapse", [](vmstateinfo *S) { vm_PushNumber(S, 1), vm_PushNumber(S, 250); }), 0);
    ASSERT_EQ(ask(1, ATTRELAPSE), 0);
    EXPECT_EQ(Result(), 250);
    ASSERT_EQ(OnId("StopTimer", 1), 0);
    EXPECT_EQ(ask(1, ATTRELAPSE), ERR_FINDTIMER);
}

} // namespace
