// The frame settings and refresh batches.
#include "gfx/framesettings.h"

#include "vm/vm_errcodes.h"

// Holds the one settings object that callers of FrameSettings share and change in place, and opens
// and closes refresh batches through display->refreshbatch, presenting the display when a batch
// ends.
framesettingsinfo &FrameSettings() {
    static framesettingsinfo settings;
    return settings;
}

int BeginDisplayRefresh(blitdisplayinfo *display, int force) {
    if (display->batchneeded || IsDisplayScaled(display)) force = 1;
    if (!force || VideoDumpState().exists) return 0;
    // The target is tested before refreshbatch, so with a mask selected the caller gets
    // ERR_SELECTMASK even while a batch is open.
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
