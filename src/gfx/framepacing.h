// Frame pacing (VWait without a display adapter) and refresh batches (BeginRefresh, EndRefresh).
#pragma once

#include "gfx/blitdisplay.h"

#include <cstdint>

// The graphics library's pacing settings: SetFPSLimit and Enable/DisableVWait change them.
struct framesettingsinfo {
    int32_t fpslimit = 60;
    uint32_t vwaitoff = 0; // DisableVWait: no vertical wait at all
};
framesettingsinfo &FrameSettings();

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

// BeginRefresh: 0 when batching is not needed (without force) or a video dump runs; ERR_SELECTBG,
// ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK or ERR_SELECTALPHACHANNEL by
// the drawing target; ERR_WRONGUSAGE when a batch is already open; else 0 with the batch open.
int BeginDisplayRefresh(blitdisplayinfo *display, int force);
// EndRefresh: closes an open batch and presents the whole display. Always 0.
int EndDisplayRefresh(vmstateinfo *L, blitdisplayinfo *display);
