// The display list, the current display, lookups and freeing.
#include "core/errors/errors.h"
#include "display/bgpic/bgpicraster.h"
#include "display/display.h"
#include "display/displaybackfill.h"
#include "display/displayopen.h"
#include "display/menus/menustate.h"
#include "display/refresh/bgpicselect.h"
#include "display/refresh/dbuffer.h"
#include "display/satellites.h"
#include "display/videoframes.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <new>

namespace {
// The display list and the current display: changed on the main thread, the list under
// DisplayListLock(), which other threads hold while they walk it.
displayarrayinfo *g_first = nullptr;
displayarrayinfo *g_current = nullptr;
} // namespace

// The mutex is built on the first call, which the language makes thread-safe, so it is ready
// however early a caller comes.
std::mutex &DisplayListLock() {
    static std::mutex lock;
    return lock;
}

displayarrayinfo *FirstDisplay() { return g_first; }
displayarrayinfo *CurrentDisplay() { return g_current; }
void SetCurrentDisplay(displayarrayinfo *display) { g_current = display; }

void **DisplayListHead() { return reinterpret_cast<void **>(&g_first); }

// Appends at the end, so a walk meets the displays in the order they were linked. link is the
// address of the pointer to fill, which makes the empty list no special case.
void LinkDisplay(displayarrayinfo *display, int32_t number, int automatic) {
    std::lock_guard<std::mutex> hold(DisplayListLock());
    displayarrayinfo **link = &g_first;
    while (*link) link = &(*link)->next;
    display->next = nullptr;
    *link = display;
    display->header.type = KS_TYPE_DISPLAY;
    // An automatic display is identified by its record's address with number 0, a numbered one by
    // its number with a null handle.
    display->header.id = automatic ? ksidinfo{0, display} : ksidinfo{number, nullptr};
}

int FindDisplay(ksidinfo id, displayarrayinfo **out) {
    // The walk takes no lock, so it belongs on the main thread, where the list is changed.
    for (displayarrayinfo *d = g_first; d; d = d->next) {
        if (SameObjectId(d->header.id, id)) {
            *out = d;
            return 0;
        }
    }
    // An id with a handle has no number worth reporting; for the others the number is stored with
    // the error.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDDISPLAY;
}

displayarrayinfo *FindDisplayByHandle(const displaywindowinfo *window) {
    if (!window) return nullptr;
    for (displayarrayinfo *d = g_first; d; d = d->next)
        if (d->window == window) return d;
    return nullptr;
}

int InitDisplayRecord(displayarrayinfo *d) {
    d->input = new (std::nothrow) displayinputinfo;
    d->framelock = new (std::nothrow) std::mutex;
    // One of the two may have been allocated when ERR_MEM is returned; it stays in the record,
    // where FreeDisplayRecord deletes it.
    if (!d->input || !d->framelock) return ERR_MEM;
    InitDisplayInput(d->input);
    d->header.type = KS_TYPE_DISPLAY;
    d->targetkind = KS_TYPE_DISPLAY;
    d->x = d->y = KS_CENTER;
    d->width = 640, d->height = 480;
    d->state = DISPSTATE_CLOSED;
    d->fill.style = FILL_COLOR;
    InitGradientInfo(&d->fill.gradient, 0);
    d->scalex = d->scaley = 1.0;
    d->scalefactor = d->requestedscalefactor = 1.0;
    d->xrelative = d->yrelative = 1;
    std::strcpy(d->title, "Kestrelle");
    InitDisplayMode(&d->mode);
    return 0;
}

// Frees what the record owns but not the record itself, which the caller deletes. The frame lock
// goes last, so that it still exists during each call above it that is handed the record.
void FreeDisplayRecord(displayarrayinfo *d, int atshutdown) {
    // At shutdown the BGPic library frees every picture, the own one too.
    ReleaseDisplayBGPic(d, !atshutdown);
    FreeDisplayBuffers(d);
    FreeDoubleBuffer(d);
    FreeWindowShapePlanes(d);
    FreeRectList(&d->refresh);
    if (d->windowbitmap) DeleteRGBBitmap(d->windowbitmap);
    d->windowbitmap = nullptr;
    if (d->window) ksos_FreeWindowRecord(d->window);
    d->window = nullptr;
    ksos_FreeMem(d->placement);
    d->placement = nullptr;
    FreeDisplaySatellites(d);
    delete d->input;
    d->input = nullptr;
    FreeVideoFrames(d);
    FreeDisplayMenu(d);
    delete d->framelock;
    d->framelock = nullptr;
}

// With reportmissing 0 a display that does not exist counts as freed. The current display and one
// with satellites are refused before anything is changed.
int FreeDisplayObject(vmstateinfo *L, ksidinfo id, int reportmissing) {
    displayarrayinfo *d = nullptr;
    if (int err = FindDisplay(id, &d)) return reportmissing ? err : 0;
    if (d == g_current) return ERR_FREEADISPLAY;
    if (d->satellites) return ERR_SATFREEDISP;
    if (d->state != DISPSTATE_CLOSED) {
        // When closing fails the display stays linked with its record unfreed.
        if (int err = CloseDisplayWindow(L, d, CLOSE_FREEBACKDROP)) return err;
    }
    {
        // The lock covers the unlinking only. Once it is released, no thread that walks the list
        // under the lock can reach d, so the record can be freed outside it.
        std::lock_guard<std::mutex> hold(DisplayListLock());
        displayarrayinfo **link = &g_first;
        while (*link != d) link = &(*link)->next;
        *link = d->next;
    }
    FreeDisplayRecord(d, 0);
    delete d;
    return 0;
}

void FreeDisplayLibrary(vmstateinfo *L) {
    // Backdrops go with their full screens; they are freed first, while nothing holds the list.
    for (displayarrayinfo *d = g_first; d; d = d->next) FreeBackdrop(L, d);
    // std::mutex is not recursive: code called from here to the end of the function must not take
    // DisplayListLock() again on this thread.
    std::lock_guard<std::mutex> hold(DisplayListLock());
    for (displayarrayinfo *d = g_first; d; d = d->next)
        if (d->state != DISPSTATE_CLOSED && !d->backdrop)
            CloseDisplayWindow(L, d, CLOSE_FREEBACKDROP | CLOSE_NOFADEIN);
    while (g_first) {
        displayarrayinfo *d = g_first;
        // The head moves on before the record is freed, so the list does not start at a dead
        // display.
        g_first = d->next;
        FreeDisplayRecord(d, 1);
        delete d;
    }
    g_current = nullptr;
}

// Fills a snapshot: bitmap, palette and window pointers are borrowed and sizes are copied, so it
// has to be called again after one of them changes.
void SyncBlitRecord(displayarrayinfo *d) {
    blitdisplayinfo &b = d->blit;
    b.display = d;
    b.targetkind = d->targetkind;
    b.bgwidth = d->bgpic ? d->bgpic->width : 0;
    b.bgheight = d->bgpic ? d->bgpic->height : 0;
    // The drawing target's size: an object selected as target (its record), else the picture.
    const bgpicarrayinfo *target = d == CurrentDisplay() ? CurrentDrawTarget() : d->bgpic;
    b.targetwidth = target ? target->width : 0;
    b.targetheight = target ? target->height : 0;
    // With layers off the picture is both the background and what the window shows: RGB pixels,
    // or pens shown through the picture's palette.
    bitmapinfo *picture = d->bgpic ? d->bgpic->bitmaps.rgb : nullptr;
    // Pens are used only when there is no RGB bitmap, so at most one of picture and pens is set.
    bitmapinfo *pens = d->bgpic && !picture ? d->bgpic->bitmaps.chunky : nullptr;
    b.bgdepth = pens ? int32_t(d->bgpic->depth) : 24;
    b.bgpalette = pens ? d->bgpic->master.palette : nullptr;
    b.background = {picture, pens};
    b.back = {picture, pens};
    b.compose = {d->backrgb, d->backchunky};
    b.layers = d->layers;
    b.hwdoublebuffer = d->hwdoublebuffer;
    b.scaleengine = d->autoscale || d->layerscale;
    b.scaledwidth = d->scalewidth, b.scaledheight = d->scaleheight;
    // Both tests are needed, since a record can be marked open without having a platform window.
    b.open = d->state == DISPSTATE_OPEN && d->window;
    b.window = d->window;
    b.windowbuffer = d->windowbitmap;
    b.width = d->width, b.height = d->height;
    b.offsetleft = d->letterbox[0], b.offsettop = d->letterbox[1];
    b.offsetright = d->letterbox[2], b.offsetbottom = d->letterbox[3];
}

// Values below 1 and the two keep-position markers pass through unscaled, as they are not plain
// lengths. With factor 1.5, 200 becomes 300 while 0 and -20 stay as they are.
int32_t ScaleByFactor(int32_t v, double factor) {
    if (v < 1 || v == KS_KEEPPOSITION || v == KS_KEEPPOSITION2) return v;
    return vm_NumberToInt32(v * factor);
}
