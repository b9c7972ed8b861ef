// A pausable stopwatch over the monotonic clock, and the clock that the system library's timers and
// waits read (replaceable, so that tests can drive time themselves).
#pragma once

#include "vm/vm.h"

#include <cstdint>

struct stopwatchinfo {
    int64_t start;   // microseconds of the clock when the running segment began; 0 while paused
    int64_t elapsed; // microseconds of the earlier segments
    uint32_t paused; // 1 while paused
};

// Elapsed milliseconds: the earlier segments plus the running one.
int64_t GetStopwatchMillis(const stopwatchinfo *watch);
// Runs on from the elapsed time (paused cleared, start = now).
void StartStopwatch(stopwatchinfo *watch);
// Pauses; with reset the elapsed time becomes 0, else the running segment is added to it.
void PauseStopwatch(stopwatchinfo *watch, int reset);

// The clock: now() in microseconds of a monotonic clock, and sleep(), which waits while the main
// loop keeps handling events (0 or an error such as ERR_USERABORT).
struct systemclockinfo {
    int64_t (*now)(void);
    int (*sleep)(vmstateinfo *L, uint32_t milliseconds);
};
// Copies the clock; NULL restores the real one.
void SetSystemClock(const systemclockinfo *clock);
const systemclockinfo &GetSystemClock();
