// The display layer's share of the event system: displays and their background pictures as the
// event system sees them (identity, size, position, pointer, qualifiers, scale factors), and the
// picture side of buttons. Layers do not exist yet: buttons find no layer.
#include "display/displayevents.h"

#include "core/events/buttons.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

namespace {

displaywindowinfo *OpenWindow(displayarrayinfo *d) {
    return d && d->window && d->state != DISPSTATE_CLOSED ? d->window : nullptr;
}

// The pointer in window pixels (relative to the content area).
void WindowPointer(displayarrayinfo *d, int32_t *x, int32_t *y) { GetDisplayMousePos(d, x, y); }

int32_t Truncate(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

// Window pixels to display pixels: the content offset (the letterbox's left and top border) off,
// then divided by the scale factors (1 unless the display scales its picture).
void ToPicture(displayarrayinfo *d, int32_t *x, int32_t *y, int autoscaleonly) {
    double vx = double(*x) - d->letterbox[0], vy = double(*y) - d->letterbox[1];
    if ((!autoscaleonly || d->autoscale) && d->scalex > 0 && d->scaley > 0) vx /= d->scalex, vy /= d->scaley;
    *x = Truncate(vx), *y = Truncate(vy);
}

void ToPixels(displayarrayinfo *d, int32_t *x, int32_t *y) { ToPicture(d, x, y, 0); }

void MousePosition(displayarrayinfo *d, int32_t *x, int32_t *y) {
    WindowPointer(d, x, y);
    ToPicture(d, x, y, 0);
}

ksidinfo DisplayId(displayarrayinfo *d) { return d->header.id; }

void DisplaySize(displayarrayinfo *d, int32_t *width, int32_t *height) {
    *width = d->width;
    *height = d->height;
}

double DisplayScaleFactor(displayarrayinfo *d) { return d->hasscalefactor ? d->scalefactor : 1.0; }

void DisplayPosition(displayarrayinfo *d, int32_t *x, int32_t *y) {
    *x = d->x;
    *y = d->y;
}

int32_t DisplayMode(displayarrayinfo *d) { return d->fullscreen ? 2 : 1; }

int32_t Orientation(displayarrayinfo *d) { return d->orientation; }

uint32_t Qualifiers(displayarrayinfo *d) { return GetDisplayQualifiers(d); }

displayarrayinfo *NextDisplay(displayarrayinfo *d) { return d->next; }
displayinputinfo *InputOf(displayarrayinfo *d) { return d->input; }

// ---- Buttons ----

int ButtonTarget(int, void **bgpic) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return ERR_BGPICBUTTON;
    *bgpic = d->bgpic;
    return 0;
}

ksidinfo BGPicId(void *bgpic) { return static_cast<bgpicarrayinfo *>(bgpic)->header.id; }

// The picture's untyped button field holds the head of its button list.
ksBGPicButton **ButtonList(void *bgpic) {
    return reinterpret_cast<ksBGPicButton **>(&static_cast<bgpicarrayinfo *>(bgpic)->buttons);
}

void BGPicSize(void *bgpic, int32_t *width, int32_t *height) {
    *width = static_cast<bgpicarrayinfo *>(bgpic)->width;
    *height = static_cast<bgpicarrayinfo *>(bgpic)->height;
}

void *DisplayBGPic(displayarrayinfo *d) { return d ? d->bgpic : nullptr; }

int32_t ResolveX(int32_t x, int32_t size, int32_t area) { return ResolveXPosition(x, size, area, 0); }
int32_t ResolveY(int32_t y, int32_t size, int32_t area) { return ResolveYPosition(y, size, area, 0); }

void *AdapterWindow(displayarrayinfo *d) { return HasDisplayAdapter() ? d->adapterwindow : nullptr; }

} // namespace

void ConnectDisplayEvents() {
    dispatchlinks dl = GetDispatchLinks();
    dl.firstdisplay = FirstDisplay;
    dl.nextdisplay = NextDisplay;
    dl.displayinput = InputOf;
    dl.currentdisplay = CurrentDisplay;
    dl.displaywindow = OpenWindow;
    dl.adapterwindow = AdapterWindow;
    SetDispatchLinks(&dl);

    callbacklinks cl = GetCallbackLinks();
    cl.displayid = DisplayId;
    cl.displaysize = DisplaySize;
    cl.displayscalefactor = DisplayScaleFactor;
    cl.displayposition = DisplayPosition;
    cl.mouseposition = MousePosition;
    cl.topixels = ToPixels;
    cl.displaymode = DisplayMode;
    cl.orientation = Orientation;
    cl.qualifiers = Qualifiers;
    SetCallbackLinks(&cl);

    buttonlinks bl{};
    bl.target = ButtonTarget;
    bl.bgpicid = BGPicId;
    bl.buttonlist = ButtonList;
    bl.bgpicsize = BGPicSize;
    bl.displaybgpic = DisplayBGPic;
    bl.pointer = WindowPointer;
    bl.topicture = ToPicture;
    bl.resolvex = ResolveX;
    bl.resolvey = ResolveY;
    SetButtonLinks(&bl);
}
