// Frame pacing with a fake clock, and VWait through the display.
#include "display/framepacing.h"
#include "support/fakedisplay.h"

#include <gtest/gtest.h>

namespace {

// A clock that only moves when the test (or a sleep) moves it.
int64_t gNow = 0;
std::vector<int64_t> gSleeps;
int64_t Now() { return gNow; }
void Sleep(int64_t microseconds) {
    gSleeps.push_back(microseconds);
    gNow += microseconds;
}

class FramePacing : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 10000000, gSleeps.clear();
        frameclockinfo clock{Now, Sleep};
        SetFrameClock(&clock);
    }
    void TearDown() override {
        SetFrameClock(nullptr);
        FrameSettings().fpslimit = 60;
        FrameSettings().vwaitoff = 0;
    }
};

TEST_F(FramePacing, SleepsTheRestOfTheFrame) {
    const struct {
        int32_t limit;
        int64_t gap; // microseconds between the two waits
        std::vector<int64_t> sleeps;
        int64_t due; // when the second frame counts as due, after the first
    } cases[] = {
        {60, 5000, {11666}, 16666}, // the rest of the frame, to the microsecond
        {60, 2000000, {}, 2000000}, // a gap of a second or more never sleeps
        {60, 17000, {}, 16666},     // late by less than a frame: the timeline stays
        {60, 40000, {}, 40000},     // late by more: the timeline starts again
        {1000, 0, {1000}, 1000},    // a 1 ms frame
        {2000000, 0, {}, 0},        // a frame of 0
        {0, 0, {}, 0},              // no limit: no division by zero
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        FrameSettings().fpslimit = c.limit;
        blitdisplayinfo d{};
        gSleeps.clear();
        PaceFrameRate(&d); // the first frame never sleeps
        const int64_t first = gNow;
        EXPECT_EQ(d.lastframe, first);
        gNow += c.gap;
        PaceFrameRate(&d);
        EXPECT_EQ(gSleeps, c.sleeps);
        EXPECT_EQ(d.lastframe, first + c.due);
    }
}

// A loop whose wake-ups come late and whose frames vary still averages the limit: every late
// microsecond is taken off the next wait.
TEST_F(FramePacing, HoldsTheRateOverManyFrames) {
    blitdisplayinfo d{};
    PaceFrameRate(&d);
    const int64_t start = gNow;
    const int64_t work[] = {3000, 15000, 17500, 9000, 1000};
    for (int i = 0; i < 600; i++) {
        gNow += work[i % 5];
        PaceFrameRate(&d);
        gNow += 700; // every sleep or present ends 0.7 ms late
    }
    const double seconds = double(gNow - start) / 1e6;
    EXPECT_NEAR(600 / seconds, 60.0, 0.1);
}

TEST_F(FramePacing, VWaitGoesThroughTheDisplayAndStopsWhenDisabled) {
    FakeDisplay fake;
    WaitVSyncIfEnabled(nullptr, 0);
    gNow += 5000;
    WaitVSyncIfEnabled(nullptr, 0);
    EXPECT_EQ(gSleeps, std::vector<int64_t>{11666});
    FrameSettings().vwaitoff = 1;
    gSleeps.clear();
    WaitVSyncIfEnabled(nullptr, 0);
    EXPECT_TRUE(gSleeps.empty());
}

} // namespace
