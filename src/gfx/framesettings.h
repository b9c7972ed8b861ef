// The frame settings of the graphics library (SetFPSLimit, Enable/DisableVWait), which the display's
// frame pacing follows, and refresh batches (BeginRefresh, EndRefresh).
#pragma once

#include "gfx/blitdisplay.h"

#include <cstdint>

// The graphics library's pacing settings: SetFPSLimit and Enable/DisableVWait change them.
struct framesettingsinfo {
    int32_t fpslimit = 60;
    uint32_t vwaitoff = 0; // DisableVWait: no vertical wait at all
};
framesettingsinfo &FrameSettings();

// BeginRefresh: 0 when batching is not needed (without force) or a video dump runs; ERR_SELECTBG,
// ERR_ENDDOUBLEBUFFER, ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK or ERR_SELECTALPHACHANNEL by
// the drawing target; ERR_WRONGUSAGE when a batch is already open; else 0 with the batch open.
int BeginDisplayRefresh(blitdisplayinfo *display, int force);
// EndRefresh: closes an open batch and presents the whole display. Always 0.
int EndDisplayRefresh(vmstateinfo *L, blitdisplayinfo *display);
