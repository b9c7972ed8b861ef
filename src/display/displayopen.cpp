// Opening and closing a display: the mode resolved (desktop displays, the modes that ask, full
// screens and their backfill), the switch between window and full screen, and closing the window
// while the display stays.
#include "display/displayopen.h"
#include "display/displayvideos.h"

#include "core/errors/errors.h"
#include "display/displaybackfill.h"
#include "display/displaybridge.h"
#include "display/displaydesktop.h"
#include "display/displaymonitors.h"
#include "display/displayrequest.h"
#include "display/displaysize.h"
#include "display/displaywindow.h"
#include "display/placement.h"
#include "vm/vm_errcodes.h"

namespace {

// Another display that is full screen on the same monitor.
bool MonitorTaken(const displayarrayinfo *self) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d != self && !d->backdrop && d->fullscreen && d->monitor == self->monitor) return true;
    return false;
}

// Keys and buttons released; the handlers stay.
void ClearInputState(displayinputinfo *input) {
    input->leftbutton = input->rightbutton = input->middlebutton = 0;
    for (auto &key : input->keys) key = 0;
    for (auto &key : input->rawkeys) key = 0;
}

} // namespace

int OpenDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    const bool adapter = HasDisplayAdapter();
    if (!adapter) {
        if (int err = ksos_OpenApplication(L)) return err;
    }
    if (d->mode.desktop) {
        if (int err = PrepareDesktopDisplay(d)) return err;
    } else if (int err = ResolveRequestedMode(L, d)) {
        return err;
    }
    switch (d->mode.mode) {
    case DISPMODE_WINDOWED: d->fullscreen = 0; break;
    case DISPMODE_FAKEFULLSCREEN:
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fakefullscreen = 1;
        break;
    case DISPMODE_FULLSCREEN:
        if (!adapter && MonitorTaken(d)) {
            SetErrorNumber(d->monitor + 1);
            return ERR_MONITORFULLSCREEN;
        }
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fullscreen = 1;
        break;
    default: return ERR_WRONGUSAGE; // requesters and scaled full screens come with their own work
    }
    ksos_backfillstyle backfill{};
    int usebackfill = 0;
    ResolveBackfill(d, &backfill, &usebackfill);
    if (d->fullscreen && !adapter) {
        if (!d->window) {
            if (int err = ksos_AllocWindowRecord(L, d, &d->window)) return err;
        }
        d->window->fullscreen = 1;
        const int32_t sw = d->mode.scrwidth > 0 ? d->mode.scrwidth : d->width;
        const int32_t sh = d->mode.scrheight > 0 ? d->mode.scrheight : d->height;
        const int kind =
            (usebackfill ? KSOS_SCREEN_BACKFILLED : 0) | (backfill.hidetitlebar ? KSOS_SCREEN_NOPANEL : 0);
        if (int err = ksos_SetScreenMode(d->window, sw, sh, d->mode.scrdepth, kind)) return err;
    }
    // A window comes back at the size it was closed with.
    const bool restore = d->restorewidth > 0 && d->restoreheight > 0 &&
                         (d->restorewidth != d->width || d->restoreheight != d->height);
    if (restore && !d->autoscale && !d->layerscale && !d->fullscreen) {
        if (int err = ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, d->restorewidth, d->restoreheight,
                                    static_cast<int>(d->smoothscale), 0, 0, 0))
            return err;
    }
    // The first display of the start shows the desktop that lies under it.
    if ((flags & OPEN_FIRSTSTARTUP) && d->mode.desktop) {
        if (int err = GrabDesktopPicture(d)) return err;
    }
    // The backdrop opens first, so that the full screen lies above it.
    if (usebackfill) {
        if (int err = OpenBackdrop(L, d, &backfill)) return err;
    }
    const int err = CreateDisplayWindow(L, d, static_cast<int>(d->reopen));
    if (err) FreeBackdrop(L, d);
    return err;
}

int SwitchDisplayMode(vmstateinfo *L, displayarrayinfo *d, int32_t mode, int32_t width, int32_t height) {
    if (mode == DISPMODE_FULLSCREEN && d->fullscreen && d->mode.scrwidth == width &&
        d->mode.scrheight == height)
        return 0;
    if (mode == DISPMODE_WINDOWED && !d->fullscreen && !d->fakefullscreen) return 0;
    const dispmodeinfo savedmode = d->mode;
    d->mode.mode = mode;
    d->mode.scrwidth = width, d->mode.scrheight = height;
    if (int err = CloseDisplayWindow(L, d, CLOSE_REOPEN | CLOSE_KEEPSCREENMODE | CLOSE_SAVEMENU)) return err;
    FreeBackdrop(L, d); // the new mode makes its own
    if (mode == DISPMODE_WINDOWED && d->placementsaved) {
        // Back to the window as it was before it went full screen.
        d->x = d->savedx, d->y = d->savedy;
        d->style = d->savedstyle;
        d->placementsaved = 0;
        d->fakefullscreen = 0;
    } else {
        if (mode == DISPMODE_FULLSCREEN && !d->placementsaved) {
            d->savedx = d->x, d->savedy = d->y, d->savedstyle = d->style;
            d->placementsaved = 1;
        }
        d->x = d->y = KS_CENTER;
        d->xrelative = d->yrelative = 1;
        if (mode == DISPMODE_WINDOWED) d->style &= ~(DSTYLE_BORDERLESS | DSTYLE_FIXED);
    }
    d->reopen = 1;
    if (int err = OpenDisplayWindow(L, d, OPEN_SWITCH | OPEN_EXPLICITMODE)) {
        d->mode = savedmode;
        return err;
    }
    return 0;
}

int CloseDisplayWindow(vmstateinfo *L, displayarrayinfo *d, uint32_t flags) {
    // Videos on the window stop delivering until a window is made again.
    if (DisplayVideoLinks().suspend) DisplayVideoLinks().suspend(d);
    if (HasDisplayAdapter()) {
        if (int err = CloseAdapterWindow(d)) return err;
    } else if (d->window) {
        ksos_CloseDisplay(d->window);
        if (d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE) && !d->backdrop)
            ksos_RestoreScreenMode(d->window);
    }
    // A full screen that does not come back full screen takes its backdrop away.
    if ((d->fullscreen && !(flags & CLOSE_KEEPSCREENMODE)) || (flags & CLOSE_FREEBACKDROP))
        FreeBackdrop(L, d);
    SaveDisplayPlacement(L, d);
    ClearInputState(d->input);
    if (!HasDisplayAdapter()) ksos_ResetInputState(d);
    d->state = DISPSTATE_CLOSED;
    d->reopen = 0;
    d->fullscreen = 0;
    return 0;
}
