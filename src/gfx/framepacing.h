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
// ksos_Delay.
struct frameclockinfo {
    int64_t (*now)(void); // microseconds of a clock that never jumps
    void (*sleep)(int32_t milliseconds);
};
void SetFrameClock(const frameclockinfo *clock);

// Sleeps until a frame of 1,000,000 / fpslimit microseconds has passed since the display's last
// paced frame (integer milliseconds); a gap of a second or more never sleeps.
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
