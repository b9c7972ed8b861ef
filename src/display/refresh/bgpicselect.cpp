// DisplayBGPic's switch of a display's picture, selections of a BGPic as drawing target and their end.
#include "display/refresh/bgpicselect.h"

#include "core/args.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displaymonitors.h"
#include "display/displayoptions.h"
#include "display/displaywindow.h"
#include "display/layers/layers.h"
#include "display/refresh/dbuffer.h"
#include "display/refresh/refresh.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>

namespace {

// The current drawing target and the record that stands for a BGPic's own pixels while they are
// selected. Main thread only.
bgpicarrayinfo *g_target = nullptr;
// There is just one such record, so only one picture's pixels can be selected at a time; its
// targetobject tells whose they are.
bgpicarrayinfo g_pixelTarget{};

// Used to keep a picture on one display at a time; self is skipped because it may show the record
// already.
bool ShownElsewhere(const bgpicarrayinfo *record, const displayarrayinfo *self) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d != self && d->bgpic == record) return true;
    return false;
}

// The window takes the new picture's size: kept in place, or centred on its monitor.
int ResizeWindow(displayarrayinfo *d, int32_t width, int32_t height, int32_t x, int32_t y) {
    // When autoscale or layerscale sets a fixed size, the window keeps that size whatever the
    // picture's size is. Its bitmap is remade in either case, before the early return.
    const bool scaled = (d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0;
    if (int err = RemakeWindowBitmap(d)) return err;
    if (scaled || (d->width == width && d->height == height)) return 0;
    d->width = width, d->height = height;
    // The margin is the last column that counts, not the width: 639 for a picture 640 wide.
    d->rightmargin = width - 1;
    if (!d->window || d->state == DISPSTATE_CLOSED) return 0;
    ksos_monitorinfo m{};
    if (int err = GetMonitorRect(d->monitor, &m)) return err;
    // Centring uses the outer size with borders. On a monitor at 0 that is 1920 wide, an outer
    // width of 640 gives x = (1920 - 640) / 2 = 640. Given coordinates count from the monitor's
    // corner.
    const int32_t outerw = width + d->window->borderwidth, outerh = height + d->window->borderheight;
    d->x = (x == KS_KEEPPOSITION2 || x == KS_KEEPPOSITION) ? m.x + (m.width - outerw) / 2 : m.x + x;
    d->y = (y == KS_KEEPPOSITION2 || y == KS_KEEPPOSITION) ? m.y + (m.height - outerh) / 2 : m.y + y;
    d->window->x = d->x, d->window->y = d->y;
    d->window->width = width, d->window->height = height;
    ksos_SizeMoveDisplay(d->window);
    return 0;
}

// Here either keep value leaves a coordinate as it is, while ResizeWindow centres for both. The
// window is left alone altogether only when both coordinates are KS_KEEPPOSITION2.
void MoveWindow(displayarrayinfo *d, int32_t x, int32_t y) {
    if (!d->window || d->state == DISPSTATE_CLOSED) return;
    if (x == KS_KEEPPOSITION2 && y == KS_KEEPPOSITION2) return;
    ksos_monitorinfo m{};
    if (GetMonitorRect(d->monitor, &m)) return;
    if (x != KS_KEEPPOSITION2 && x != KS_KEEPPOSITION) d->x = m.x + x;
    if (y != KS_KEEPPOSITION2 && y != KS_KEEPPOSITION) d->y = m.y + y;
    d->window->x = d->x, d->window->y = d->y;
    ksos_PlaceDisplayWindow(d->window);
}

// The kind alone is not enough, as it does not say which object is selected; the target record and
// its object settle that.
bool PixelTargetOf(const displayarrayinfo *d, const bgpicarrayinfo *record) {
    return d->targetkind == KS_TYPE_BRUSH && g_target == &g_pixelTarget &&
           g_pixelTarget.targetobject == record;
}

} // namespace

bgpicarrayinfo *CurrentDrawTarget() {
    // With nothing selected, drawing goes to the current display's picture; without a display the
    // result is NULL, which callers must expect.
    if (g_target) return g_target;
    displayarrayinfo *d = CurrentDisplay();
    return d ? d->bgpic : nullptr;
}
void SetCurrentDrawTarget(bgpicarrayinfo *target) { g_target = target; }

void SaveDisplayTarget(displayarrayinfo *d, int keeplayers, int32_t targetwidth) {
    // Only the first save counts. A second one would store the values set for the selection and
    // lose the display's own.
    if (d->saved.active) return;
    d->saved = {1, d->layers, d->cursorx, d->cursory, d->leftmargin, d->rightmargin};
    if (keeplayers != 1) d->layers = 0;
    d->cursorx = d->cursory = d->leftmargin = 0;
    // Drawing starts at 0,0 with margins that span the target rather than the display.
    d->rightmargin = targetwidth - 1;
}

void RestoreDisplayTarget(displayarrayinfo *d) {
    if (!d->saved.active) return;
    d->layers = d->saved.layers;
    d->cursorx = d->saved.cursorx, d->cursory = d->saved.cursory;
    d->leftmargin = d->saved.leftmargin, d->rightmargin = d->saved.rightmargin;
    // Clearing the record marks it unused, so the next selection can save again and a second
    // restore does nothing.
    d->saved = {};
}

int SwitchDisplayBGPic(vmstateinfo *L, displayarrayinfo *d, bgpicarrayinfo *record, int32_t x, int32_t y) {
    // Choosing the picture already shown only moves the window; buffers, selection and layers stay
    // as they are.
    if (record == d->bgpic) {
        MoveWindow(d, x, y);
        return 0;
    }
    if (ShownElsewhere(record, d)) return ERR_MULTIBGPIC;
    // The double buffer has the old picture's size and contents.
    if (int err = EndDoubleBufferForChange(L, d)) return err;
    // A selection still running has saved the display's state for the old picture, so it has to
    // end while d->bgpic still points to that picture.
    if (d->targetkind != KS_TYPE_DISPLAY) {
        if (int err = EndSelectTarget(L, 0)) return err;
    }
    bgpicarrayinfo *old = d->bgpic;
    d->bgpic = record;
    // The new picture is held before the old one is let go, so until the switch has succeeded both
    // are held and the old one can be put back.
    RetainShownObject(&record->shown);
    FreeWindowShapePlanes(d);
    int err = UpdateDisplayScaleFactors(L, d, record);
    if (!err) err = BuildDisplayBuffers(d, record);
    if (!err) err = ResizeWindow(d, record->shownwidth, record->shownheight, x, y);
    // The old picture was never released, so undoing the switch takes only the pointer, the new
    // picture's hold and the buffers.
    if (err) {
        d->bgpic = old;
        ReleaseShownObject(L, &kBGPicShownKind, &record->shown);
        BuildDisplayBuffers(d, old);
        return err;
    }
    if (d->ownbgpic && old) {
        // The picture the display was made with goes with it once it is no longer shown.
        d->ownbgpic = 0;
        // The display still holds old at this point, and old is used once more for the release
        // below; that hold must not be dropped before this call.
        FreeBGPicObject(L, old->header.id, 0);
    }
    if (old) ReleaseShownObject(L, &kBGPicShownKind, &old->shown);
    PurgePendingBGPics(L);
    PresentDisplay(d);
    return 0;
}

int SetDisplayBGPic(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y) {
    bgpicarrayinfo *record = nullptr;
    if (int err = FindBGPic(L, id, &record, 0)) return err;
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    return SwitchDisplayBGPic(L, d, record, x, y);
}

void ReadXYTableArg(vmstateinfo *L, int idx, displayarrayinfo *d, int32_t *x, int32_t *y) {
    *x = *y = KS_KEEPPOSITION2;
    // The table counts only as the last argument. Without it, or without one of its fields, the
    // coordinate stays KS_KEEPPOSITION2, which MoveWindow leaves unchanged.
    if (vm_GetTop(L) != idx || vm_GetType(L, idx) != VMT_TABLE) return;
    int v = 0, found = 0;
    GetFieldInt(L, idx, "x", &v, &found);
    if (found) *x = v;
    // Cleared again so that a hit on x cannot pass for one on y.
    found = 0;
    GetFieldInt(L, idx, "y", &v, &found);
    if (found) *y = v;
    if (!d || !d->hasscalefactor) return;
    // Positions are scaled with the display: x 100 at a factor of 1.5 becomes 150. The two keep
    // values are markers, not positions, and must come through unchanged; zero and negative values
    // are not scaled either.
    for (int32_t *v : {x, y})
        if (*v > 0 && *v != KS_KEEPPOSITION && *v != KS_KEEPPOSITION2)
            *v = vm_NumberToInt32(*v * d->scalefactor);
}

// A NULL id stands for the display's own picture and is accepted only when layers are selected.
// Drawing into the pixels needs a named picture, looked up with FINDBGPIC_MODIFY.
int SelectBGPicTarget(vmstateinfo *L, const ksidinfo *id, int32_t mode) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    bgpicarrayinfo *record = d->bgpic;
    if (id) {
        if (int err = FindBGPic(L, *id, &record, mode == SELMODE_LAYERS ? 0u : uint32_t(FINDBGPIC_MODIFY)))
            return err;
    } else if (mode != SELMODE_LAYERS) {
        return ERR_WRONGUSAGE;
    }
    // Selecting what is already selected changes nothing, so the saved state and the collected
    // rectangles survive.
    if (mode == SELMODE_LAYERS && d->targetkind == KS_TYPE_BGPIC && g_target == record) return 0;
    if (mode != SELMODE_LAYERS && PixelTargetOf(d, record)) return 0;
    // While double buffering the running target is not ended here; EndSelectTarget goes back to
    // the drawing picture when dbuffer.suspended is set.
    if (d->targetkind != KS_TYPE_DISPLAY && !d->doublebuffer) {
        if (int err = EndSelectTarget(L, 0)) return err;
    }
    if (mode == SELMODE_LAYERS && !d->layers) return ERR_NOLAYERS;
    // Another display's picture cannot be selected for its layers; the current display's own
    // picture can.
    if (mode == SELMODE_LAYERS && record != d->bgpic && IsBGPicDisplayed(record)) return ERR_SELECTBGPIC;
    // A shown picture's pixels belong to its display: they are changed through the display.
    if (mode != SELMODE_LAYERS && IsBGPicDisplayed(record)) return ERR_SELECTBGPIC2;
    d->target = {};
    if (mode == SELMODE_LAYERS) {
        // Done before the state is saved and the target set, so a failure leaves no half-made
        // selection. EndSelectTarget flushes this list.
        if (int err = InitRectList(&d->refresh)) return err;
        SaveDisplayTarget(d, 1, record->width);
        g_target = record;
        d->targetkind = KS_TYPE_BGPIC;
        return 0;
    }
    // The BGPic's own pixels: drawing goes into its master set through a target record.
    InitTargetBGPic(&g_pixelTarget, KS_TYPE_BGPIC, record, 0, &record->header.id, &record->master,
                    record->masterwidth, record->masterheight, record->depth, 1);
    g_pixelTarget.fill.wholepicture = 0;
    record->fill.wholepicture = 0;
    d->target = record->master;
    // Layers are switched off while the pixels are drawn into and come back with
    // RestoreDisplayTarget.
    SaveDisplayTarget(d, 0, record->masterwidth);
    g_target = &g_pixelTarget;
    // Recorded as a brush, although it is a picture: KS_TYPE_BGPIC is kept for the layer
    // selection, and PixelTargetOf and EndSelectTarget tell the two apart by this.
    d->targetkind = KS_TYPE_BRUSH;
    return 0;
}

int EndSelectTarget(vmstateinfo *L, int noflush) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return 0;
    const int32_t kind = d->targetkind;
    // Kind and target are kept in locals and the selection is cleared first, so the rebuilding and
    // presenting below run with the display as the target again.
    bgpicarrayinfo *target = g_target;
    if (kind == KS_TYPE_BGPIC && target) target->needsrefresh = 1;
    d->target = {};
    d->targetkind = KS_TYPE_DISPLAY;
    g_target = nullptr;
    int err = 0;
    // Only the shown picture has something to bring to the window; another picture just keeps its
    // needsrefresh mark.
    if (kind == KS_TYPE_BGPIC && target == d->bgpic) {
        for (ksos_Node *n = target->layers.head; n && n->succ; n = n->succ)
            reinterpret_cast<ksLayer *>(n)->deferred = 0;
        // noflush skips only the drawing; the layers' deferred marks are cleared either way.
        if (!noflush) FlushRectList(L, &d->refresh);
    } else if (kind != KS_TYPE_BGPIC && target == &g_pixelTarget && target->targetkind == KS_TYPE_BGPIC) {
        auto *record = static_cast<bgpicarrayinfo *>(target->targetobject);
        // The drawing went into the master set: the scaled sets and a display showing it follow.
        err = RebuildBGPicScaledRasters(record, record->master, 1);
        if (!err && record == d->bgpic) {
            err = BuildDisplayBuffers(d, record);
            if (!err) PresentDisplay(d);
        }
        // Emptied so that no pointer to the picture outlives the selection.
        g_pixelTarget = bgpicarrayinfo{};
    }
    // Runs even after an error above, so the display always gets its layers, cursor and margins
    // back.
    RestoreDisplayTarget(d);
    // A layer drawn into shows its new image (an anim layer only when it shows the frame drawn into).
    if (!err && target && target != &g_pixelTarget && target->targetkind == KS_TYPE_LAYER &&
        target->targetchanged) {
        auto *layer = static_cast<ksLayer *>(target->targetobject);
        // The layer may have gone while it was selected.
        bool shown = false;
        // Compares addresses only; the layer is not read until it has been found in the list of
        // the picture now shown.
        for (ksos_Node *n = d->bgpic ? d->bgpic->layers.head : nullptr; n && n->succ; n = n->succ)
            shown = shown || reinterpret_cast<ksLayer *>(n) == layer;
        // The target counts frames from 1 and the asset from 0, so targetframe 3 matches asset
        // frame 2.
        if (shown && (layer->type != KS_TYPE_ANIM || layer->asset->frame == int32_t(target->targetframe) - 1))
            err = UpdateLayerScaling(L, layer, 1);
    }
    // A selection made while double buffering ends in the drawing picture again.
    if (d->dbuffer.suspended && d->dbuffer.target) SelectBackBufferTarget(d);
    return err;
}

void ReleaseDisplayBGPic(displayarrayinfo *d, int freeown) {
    bgpicarrayinfo *record = d->bgpic;
    d->bgpic = nullptr;
    // Covers both kinds of selection, the picture's layers and its own pixels, so that drawing
    // cannot go on into a picture the display has let go.
    if (g_target == record || (g_target == &g_pixelTarget && g_pixelTarget.targetobject == record))
        g_target = nullptr;
    // At shutdown (freeown 0) the BGPic library frees every picture, and may have done so already.
    if (!record || !freeown) return;
    if (d->ownbgpic) {
        d->ownbgpic = 0;
        FreeBGPicObject(nullptr, record->header.id, 0);
    }
    ReleaseShownObject(nullptr, &kBGPicShownKind, &record->shown);
}

int StopDoubleBuffer(vmstateinfo *L, displayarrayinfo *d) {
    // A selection made during double buffering is ended first, which puts the drawing picture back
    // as the target; only then is the buffer taken down.
    if (d->dbuffer.suspended)
        if (int err = EndSelectTarget(L, 0)) return err;
    if (!d->doublebuffer) return ERR_NODOUBLEBUFFER;
    // The platform's buffer goes first; if that fails, the software side is left as it was and the
    // error is returned.
    if (d->hwdoublebuffer) {
        if (int err = ksos_EndDoubleBuffer(d)) return err;
    }
    StopSoftwareDoubleBuffer(d);
    return 0;
}

int EndDoubleBufferForChange(vmstateinfo *L, displayarrayinfo *d) {
    // No double buffer is fine here, while StopDoubleBuffer reports it as ERR_NODOUBLEBUFFER;
    // callers that only want it gone use this one.
    if (!d->doublebuffer && !d->dbuffer.suspended) return 0;
    return StopDoubleBuffer(L, d);
}
