// Frame pacing and refresh batches.
#include "gfx/framepacing.h"

#include "vm/vm_errcodes.h"

namespace {

// Holds a frame back until the frame rate limit allows it, and groups drawing into refresh
// batches. WaitVSyncIfEnabled uses the display layer's wait when it is linked and PaceFrameRate
// otherwise, which measures with gClock and keeps its last reading in display->lastframe. A batch
// runs from BeginDisplayRefresh to EndDisplayRefresh, with display->refreshbatch as the state they
// share.
void DelayMilliseconds(int32_t milliseconds) { ksos_Delay(milliseconds); }

frameclockinfo gClock{ksos_GetMonotonicTime, DelayMilliseconds};

} // namespace

framesettingsinfo &FrameSettings() {
    static framesettingsinfo settings;
    return settings;
}

void SetFrameClock(const frameclockinfo *clock) {
    gClock = clock ? *clock : frameclockinfo{ksos_GetMonotonicTime, DelayMilliseconds};
}

void PaceFrameRate(blitdisplayinfo *display) {
    const int64_t elapsed = gClock.now() - display->lastframe;
    const int32_t limit = FrameSettings().fpslimit;
    // A lastframe of 0 means that no frame has been paced yet. That, a clock reading below
    // lastframe, a gap of 1000000 or more and a limit below 1 all skip the wait.
    if (display->lastframe != 0 && elapsed >= 0 && elapsed < 1000000 && limit > 0) {
        // A limit of 60 gives 16666; with 10000 elapsed, the remaining 6666 become 6 after the
        // division, and a remainder below 1000 becomes 0.
        const int64_t frame = 1000000 / limit;
        if (frame > elapsed) gClock.sleep(static_cast<int32_t>((frame - elapsed) / 1000));
    }
    display->lastframe = gClock.now();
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

int BeginDisplayRefresh(blitdisplayinfo *display, int force) {
    if (display->batchneeded || IsDisplayScaled(display)) force = 1;
    if (!force || VideoDumpState().exists) return 0;
    switch (display->targetkind) {
    case KS_TYPE_BGPIC: return ERR_SELECTBG;
    case KS_TYPE_BRUSH:
        if (display->doublebuffered) return ERR_ENDDOUBLEBUFFER;
        return display->animselected ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (display->refreshbatch) return ERR_WRONGUSAGE;
    display->refreshbatch = 1;
    return 0;
}

int EndDisplayRefresh(vmstateinfo *L, blitdisplayinfo *display) {
    if (!display->refreshbatch) return 0;
    display->refreshbatch = 0;
    if (DisplayBlitLinks().PresentDisplay) DisplayBlitLinks().PresentDisplay(L, display);
    return 0;
}
