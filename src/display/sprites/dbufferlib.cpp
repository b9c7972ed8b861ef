// The double-buffer commands: BeginDoubleBuffer, EndDoubleBuffer and Flip. On this platform double
// buffering is done in software: the platform's own double-buffer calls do nothing, so a request
// for hardware falls back to software without an error.
#include "core/args.h"
#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/refresh/bgpicselect.h"
#include "display/refresh/dbuffer.h"
#include "display/sprites/spritelib.h"
#include "display/sprites/sprites.h"
#include "vm/vm_errcodes.h"

namespace {

// The pixels the last Flip copied into the shown picture. Main thread only.
int64_t g_lastFlipPixels = 0;

bool HasVideoOverlay(const bgpicarrayinfo *b) {
    for (auto *n = b ? static_cast<const shownspriteinfo *>(b->shownsprites) : nullptr; n; n = n->next)
        if (n->video) return true;
    return false;
}

// The refusals of BeginDoubleBuffer in their order.
int CheckBeginDoubleBuffer(const displayarrayinfo *d) {
    if (int err = CheckScreenTarget()) return err;
    const bgpicarrayinfo *b = d->bgpic;
    if (!b) return ERR_FINDDISPLAY;
    if (d->layers || (b->layers.head && b->layers.head->succ)) return ERR_LAYERSOFF;
    if (d->blit.refreshbatch) return ERR_BEGINREFRESH;
    if (CountShownSprites(b) > 0) return ERR_NOSPRITES;
    if (BGPicHasTransparency(b)) return ERR_DBTRANSWIN;
    if (HasVideoOverlay(b) || d->videoframes) return ERR_VIDATTACHED;
    return 0;
}

int BeginDoubleBuffer(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    // Hardware double buffering needs an adapter that offers it; there is none here, so software
    // double buffering follows whatever was asked.
    (void)OptArgInt(L, 1, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (int err = CheckBeginDoubleBuffer(d)) return err;
    return StartSoftwareDoubleBuffer(d);
}

int EndDoubleBuffer(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    return StopDoubleBuffer(L, d);
}

int Flip(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const int vsync = OptArgInt(L, 1, 1);
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->doublebuffer) return ERR_NODOUBLEBUFFER;
    if (d->hwdoublebuffer) return ksos_Flip(d);
    g_lastFlipPixels = FlipSoftwareDoubleBuffer(L, d, vsync);
    return 0;
}

const commandinfo kCommands[] = {
    {"BeginDoubleBuffer", BeginDoubleBuffer},
    {"EndDoubleBuffer", EndDoubleBuffer},
    {"Flip", Flip},
    {nullptr, nullptr},
};

} // namespace

int64_t LastFlipPixels() { return g_lastFlipPixels; }

int RegisterDoubleBufferCommands(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    return RegisterCommandTable(kCommands, "brush");
}
