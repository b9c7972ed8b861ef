// Frame pacing: VWait without a display adapter sleeps until the display's next frame is due.
#pragma once

#include "gfx/blitdisplay.h"
#include "gfx/framesettings.h"

#include <cstdint>

// The clock and the sleep of the pacing; tests replace them. NULL restores the monotonic clock and
// a sleep of the calling thread.
struct frameclockinfo {
    int64_t (*now)(void); // microseconds of a clock that never jumps
    void (*sleep)(int64_t microseconds);
};
void SetFrameClock(const frameclockinfo *clock);

// Sleeps until the display's next frame is due: frames are due every 1,000,000 / fpslimit
// microseconds on a fixed timeline (display->lastframe holds when the last one was due), so a
// late wake-up or a slow frame shortens the next wait instead of slowing the rate. A frame later
// than one more period, or a gap of a second or more, starts the timeline again at once.
void PaceFrameRate(blitdisplayinfo *display);

// VWait and the waits of transitions, anims and Flip: nothing while DisableVWait is in force, else
// the display layer's WaitDisplayVSync for the current display (PaceFrameRate without the link).
void WaitVSyncIfEnabled(vmstateinfo *L, uint32_t flags);
