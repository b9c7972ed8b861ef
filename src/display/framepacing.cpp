// Frame pacing of displays without an adapter's vertical wait.
#include "display/framepacing.h"

#include <chrono>
#include <thread>

namespace {

void SleepMicroseconds(int64_t microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// Main thread only: the clock and sleep of the pacing (tests replace them).
frameclockinfo g_clock{ksos_GetMonotonicTime, SleepMicroseconds};

} // namespace

void SetFrameClock(const frameclockinfo *clock) {
    g_clock = clock ? *clock : frameclockinfo{ksos_GetMonotonicTime, SleepMicroseconds};
}

void PaceFrameRate(blitdisplayinfo *display) {
    const int64_t now = g_clock.now();
    const int64_t elapsed = now - display->lastframe;
    const int32_t limit = FrameSettings().fpslimit;
    // Whole microseconds, so a limit of 60 gives 16666. A limit of 0 or less gives 0, which avoids
    // the division and makes the next test return without sleeping.
    const int64_t frame = limit > 0 ? 1000000 / limit : 0;
    // A lastframe of 0 means no timeline yet, and a negative elapsed time means the clock reads
    // earlier than the timeline; neither may reach the sleep.
    if (display->lastframe == 0 || elapsed < 0 || elapsed >= 1000000 || frame <= 0 || elapsed >= 2 * frame) {
        display->lastframe = now;
        return;
    }
    if (elapsed < frame) g_clock.sleep(frame - elapsed);
    // Advances by one period, not to the current time. At a limit of 50, a call 25000 after
    // lastframe skips the sleep and adds 20000, leaving 5000 already counted towards the next
    // frame.
    display->lastframe += frame;
}

void WaitVSyncIfEnabled(vmstateinfo *L, uint32_t flags) {
    if (FrameSettings().vwaitoff) return;
    const displayblitlinks &links = DisplayBlitLinks();
    blitdisplayinfo *display = links.CurrentDisplay ? links.CurrentDisplay() : nullptr;
    if (!display) return;
    if (links.WaitDisplayVSync)
        links.WaitDisplayVSync(L, display, flags);
    else
        PaceFrameRate(display);
}
