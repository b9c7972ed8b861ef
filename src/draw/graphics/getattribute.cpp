// GetAttribute: the common rules (argument count, ATTRCOUNT, handlers by type, plugin types) and the
// rows of the object kinds the graphics library answers for: displays, background pictures, pointer
// images, clip regions, asynchronous drawing objects, event handlers, intervals and timeouts. Every
// other library registers the rows of its own objects in the same table at its init.
#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/errors.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/evtsources.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "display/displaymonitors.h"
#include "draw/graphics/graphicscmds.h"
#include "draw/graphics/pointers.h"
#include "gfx/asyncdraw.h"
#include "gfx/clipregion.h"
#include "gfx/drawmodes.h"
#include "gfx/picture/loader.h"
#include "text/textlib/textattrs.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <strings.h>

namespace {

// Returns 1, the number of values pushed, so that a row can end with it directly. Handlers return
// either such a count or an error code through the same int.
int Push(vmstateinfo *L, double v) {
    vm_PushNumber(L, v);
    return 1;
}

int PushText(vmstateinfo *L, const char *s) {
    vm_PushString(L, s);
    return 1;
}

int32_t CountLayers(const bgpicarrayinfo *b) {
    int32_t n = 0;
    // The list ends in a tail node whose succ is null; the loop stops there without counting it.
    // Two layers followed by the tail give 2, and an empty list or a null head gives 0.
    for (const ksos_Node *node = b->layers.head; node && node->succ; node = node->succ) n++;
    return n;
}

// Decides between pens and colours: up to 8 bits the picture has a palette and transparentpen is a
// pen, above that the same field is read as a colour.
bool IsPenPicture(const bgpicarrayinfo *b) { return b->depth <= 8; }

// The rows that a background picture answers, and a display for the picture it shows.
int PictureRows(vmstateinfo *L, const bgpicarrayinfo *b, int32_t attribute) {
    // Shared by DisplayRows and BGPicRows, which handle their own attributes first. BGPicRows
    // sends everything it does not know here, so the default is its final answer.
    switch (attribute) {
    case ATTRLAYERS: return Push(L, CountLayers(b));
    case ATTRSPRITES: return Push(L, 0); // no sprites yet
    case ATTRDEPTH: return Push(L, b->depth);
    case ATTRPALETTE:
        // A picture deeper than 8 bits passes no palette, whatever its master set holds.
        PushAttributePalette(L, IsPenPicture(b) ? b->master.palette : nullptr, b->depth);
        return 1;
    case ATTRTRANSPARENTPEN:
        PushAttributeUnsigned(L, IsPenPicture(b) ? b->transparentpen : KS_NOPEN);
        return 1;
    case ATTRCYCLE: PushAttributeCycleRanges(L, b->cycleranges, b->cyclecount); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- Event handlers: the identifier is the event's name ----

const evtfuncinfo *FindHandlerSlot(vmstateinfo *L, const char *name) {
    // Names are matched without regard to case, first against the display's events, then the
    // global ones, then the registered event types. The first match wins, and null means that no
    // event has that name.
    displayarrayinfo *d = CurrentDisplay();
    for (int i = 0; i < KS_NUM_DISPLAY_SLOTS; i++)
        if (strcasecmp(name, DisplayEventNames[i]) == 0) {
            // A known display event without a display or its input state gets an empty slot
            // instead of null, so the query answers 0 and not ERR_UNKNOWNTAG.
            static const evtfuncinfo kEmpty{KS_NOREF, KS_NOREF};
            return d && d->input ? &d->input->slots[i] : &kEmpty;
        }
    for (int i = 0; i < KS_NUM_GLOBAL_SLOTS; i++)
        if (strcasecmp(name, GlobalEventNames[i]) == 0) return &GlobalEventSlots[i];
    (void)L;
    return FindEventTypeSlot(name);
}

// Handlers and user data are held as registry references. The raw read replaces the pushed key
// with the referenced value, so exactly one result is left; KS_NOREF yields the number 0.
int PushReferenceOrZero(vmstateinfo *L, uint32_t ref) {
    if (ref == KS_NOREF) return Push(L, 0);
    vm_PushNumber(L, ref);
    vm_RawGet(L, VM_REGISTRYINDEX);
    return 1;
}

int EventHandlerRows(vmstateinfo *L, int32_t, int32_t attribute) {
    // Argument 2 is read as text here, which is why CmdGetAttribute leaves that argument to the
    // handlers instead of converting it to an object identifier first.
    const char *name = ArgString(L, 2);
    const evtfuncinfo *slot = FindHandlerSlot(L, name);
    if (!slot) {
        SetErrorString(name);
        return ERR_UNKNOWNTAG;
    }
    if (attribute == ATTRFUNCTION) return PushReferenceOrZero(L, slot->handler);
    if (attribute == ATTRUSERDATA) return PushReferenceOrZero(L, slot->userdata);
    return ERR_UNKNOWNATTR;
}

// ---- Displays: identifier 0 is the current display ----

int FindDisplayArg(vmstateinfo *L, displayarrayinfo **out) {
    const ksidinfo id = CheckObjectId(L, 2);
    // The handle has to be empty as well: an identifier made of a handle may carry number 0 and
    // must go through the normal lookup.
    if (id.number == 0 && !id.handle) {
        *out = CurrentDisplay();
        if (*out) return 0;
        SetErrorNumber(0);
        return ERR_FINDDISPLAY;
    }
    return FindDisplay(id, out);
}

// Both sizes must be set; with only one of them the scale attributes report the display's own
// size.
bool Scaled(const displayarrayinfo *d) { return d->scalewidth > 0 && d->scaleheight > 0; }

// Attributes that read the monitor the display is on.
int MonitorRows(vmstateinfo *L, const displayarrayinfo *d, int32_t attribute) {
    ksos_monitorinfo m{};
    if (int err = GetDisplayMonitorRect(d, &m)) return err;
    switch (attribute) {
    // The largest content size is what the borders leave over: a monitor 1920 wide and a total
    // borderwidth of 16 give 1904. The host attributes return the full monitor size.
    case ATTRMAXWIDTH: return Push(L, m.width - d->borderwidth);
    case ATTRMAXHEIGHT: return Push(L, m.height - d->borderheight);
    case ATTRHOSTWIDTH: return Push(L, m.width);
    // DisplayRows sends only four attributes here, so the default can only be ATTRHOSTHEIGHT. A
    // new monitor attribute needs its own case above.
    default: return Push(L, m.height);
    }
}

bool DoubleBuffering(const displayarrayinfo *d) { return d->doublebuffer != 0; }

// Where drawing goes: the double buffer; the display itself; or the selected object's kind (a
// background picture selected with its layers is kind 1, the pixels of an object are the kind of
// that object), its identifier and, for off-screen objects, the display's output type.
int OutputDevice(vmstateinfo *L, const displayarrayinfo *d) {
    // Each path pushes exactly three values and returns 3. Selecting an off-screen target suspends
    // the double buffer and clears doublebuffer, so such a display goes on to the selected object
    // below.
    if (DoubleBuffering(d) && !d->dbuffer.suspended && !d->dbuffer.hwsuspended) {
        for (int32_t v : {KS_TYPE_DOUBLEBUFFER, 0, 0}) Push(L, v);
        return 3;
    }
    if (d->targetkind == KS_TYPE_DISPLAY) {
        Push(L, KS_TYPE_DISPLAY);
        PushObjectId(L, &d->header.id);
        Push(L, 0);
        return 3;
    }
    // The current drawing target belongs to the current display. For another display only its own
    // background picture can be named.
    const bgpicarrayinfo *target = d == CurrentDisplay() ? CurrentDrawTarget() : d->bgpic;
    const bool offscreen = d->targetkind != KS_TYPE_BGPIC;
    // The target record knows the object's type while the display knows which plane is drawn into.
    // With a brush's mask selected the results are KS_TYPE_BRUSH, the brush's identifier and
    // KS_TYPE_MASK. A palette brush selected as an image gives KS_TYPE_ALPHACHANNEL as the third
    // value, because SelectRenderTarget files its pens under that kind.
    Push(L, offscreen && target && target->targetkind ? target->targetkind : d->targetkind);
    if (target)
        PushObjectId(L, &target->header.id);
    else
        vm_PushNumber(L, -1);
    Push(L, offscreen ? d->targetkind : 0);
    return 3;
}

int StyleBit(vmstateinfo *L, const displayarrayinfo *d, uint32_t bit) {
    return Push(L, (d->style & bit) != 0);
}

int DisplayRows(vmstateinfo *L, int32_t, int32_t attribute) {
    displayarrayinfo *d = nullptr;
    if (int err = FindDisplayArg(L, &d)) return err;
    // A closed display may still be queried. The host calls below get its window only while it is
    // open, otherwise null.
    const bool open = d->state != DISPSTATE_CLOSED && d->window;
    // Width and height are those of the background picture, which may differ from the display's;
    // the raw attributes return the display's own size. Without a picture both pairs agree.
    const int32_t bgw = d->bgpic ? d->bgpic->width : d->width, bgh = d->bgpic ? d->bgpic->height : d->height;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, bgw);
    case ATTRHEIGHT: return Push(L, bgh);
    case ATTRRAWWIDTH: return Push(L, d->width);
    case ATTRRAWHEIGHT: return Push(L, d->height);
    case ATTRMAXWIDTH:
    case ATTRMAXHEIGHT:
    case ATTRHOSTWIDTH:
    case ATTRHOSTHEIGHT: return MonitorRows(L, d, attribute);
    case ATTRBGPIC:
        if (!d->bgpic) return Push(L, -1);
        return PushObjectId(L, &d->bgpic->header.id);
    case ATTRXPOS: return Push(L, d->x);
    case ATTRYPOS: return Push(L, d->y);
    case ATTRCURSORX: return Push(L, d->cursorx);
    case ATTRCURSORY: return Push(L, d->cursory);
    case ATTRMARGINLEFT: return Push(L, d->leftmargin);
    case ATTRMARGINRIGHT: return Push(L, d->rightmargin);
    case ATTRBORDERLEFT: return Push(L, d->borderleft);
    case ATTRBORDERTOP: return Push(L, d->bordertop);
    // borderwidth is the sum of both sides, so the right border is what remains after the left: 16
    // in all with 8 on the left gives 8. The bottom border is worked out the same way.
    case ATTRBORDERRIGHT: return Push(L, d->borderwidth - d->borderleft);
    case ATTRBORDERBOTTOM: return Push(L, d->borderheight - d->bordertop);
    case ATTRPOINTER: {
        const pointerarrayinfo *p = DisplayPointerImage(d);
        return p ? PushObjectId(L, &p->header.id) : Push(L, -1);
    }
    case ATTRSTATE: return Push(L, d->state);
    // The active flag is atomic, hence the load. A display without input state counts as inactive.
    case ATTRACTIVE: return Push(L, d->input && d->input->active.load() != 0);
    case ATTRMODE: return Push(L, d->fullscreen ? 2 : 1);
    // autoscale is tested first, so it decides the answer if layerscale is set as well.
    case ATTRSCALEMODE: return Push(L, d->autoscale ? 1 : d->layerscale ? 2 : 0);
    case ATTRSCALEWIDTH: return Push(L, Scaled(d) ? d->scalewidth : d->width);
    case ATTRSCALEHEIGHT: return Push(L, Scaled(d) ? d->scaleheight : d->height);
    // smoothscale only matters while one of the two scale modes is on; without either, 0 is
    // reported whatever it holds.
    case ATTRINTERPOLATE: return Push(L, (d->autoscale || d->layerscale) ? d->smoothscale : 0);
    case ATTRSCALESWITCH: return Push(L, (d->options & DOPT_SCALESWITCH) != 0);
    case ATTRBORDERLESS: return StyleBit(L, d, DSTYLE_BORDERLESS);
    case ATTRSIZEABLE: return StyleBit(L, d, DSTYLE_SIZEABLE);
    case ATTRFIXED: return StyleBit(L, d, DSTYLE_FIXED);
    case ATTRNOMODESWITCH: return StyleBit(L, d, DSTYLE_NOMODESWITCH);
    case ATTRNOHIDE: return StyleBit(L, d, DSTYLE_NOHIDE);
    case ATTRNOCLOSE: return StyleBit(L, d, DSTYLE_NOCLOSE);
    case ATTRTITLE: return PushText(L, d->title);
    case ATTROUTPUTDEVICE: return OutputDevice(L, d);
    case ATTRDOUBLEBUFFER: return Push(L, DoubleBuffering(d));
    case ATTRHOSTDEPTH: return Push(L, ksos_GetDisplayAttr(open ? d->window : nullptr, 1));
    // This setting and the alpha intensity are not kept per display, so the identifier given makes
    // no difference to them.
    case ATTRMASKMODE: return Push(L, GetMaskModeSetting());
    case ATTRALPHAINTENSITY: return Push(L, GetAlphaIntensitySetting());
    case ATTRLAYERSON: return Push(L, d->layers != 0);
    case ATTRORIENTATION: return Push(L, d->orientation);
    case ATTRKEYBOARD:
    case ATTRDENSITY:
    case ATTRSYSTEMBARS: return Push(L, 0); // no on-screen keyboard, density class or system bars here
    // The display stores its monitor counted from 0, scripts count from 1: the first monitor is
    // reported as 1.
    case ATTRMONITOR: return Push(L, d->monitor + 1);
    case ATTRADAPTER: return PushText(L, GetLoaderName(DisplayAdapterPlugin()));
    case ATTRMENU: return Push(L, -1);
    case ATTRHOSTMONITORS: return Push(L, CountMonitors());
    case ATTRMAXIMIZED: return Push(L, 0);
    case ATTRHOSTTITLEBARHEIGHT: return Push(L, ksos_GetDisplayAttr(open ? d->window : nullptr, 12));
    // The returned count must match the number of values pushed, so the loop bound and the 5 below
    // change together.
    case ATTRHOSTTASKBAR:
        for (int i = 0; i < 5; i++) Push(L, 0);
        return 5;
    case ATTRHOSTSCALEX:
    case ATTRHOSTSCALEY:
    case ATTRHOSTSCALE: {
        // All three scale attributes share one factor, which starts at 1 so that it has a defined
        // value before the host is asked.
        double scale = 1;
        ksos_GetBackingScale(&scale);
        return Push(L, scale);
    }
    case ATTRXDPI:
    case ATTRYDPI: {
        int32_t x = 0, y = 0;
        ksos_GetScreenDPI(&x, &y);
        return Push(L, attribute == ATTRXDPI ? x : y);
    }
    case ATTRIMMERSIVEMODE: return Push(L, d->immersive);
    case ATTRLAYERS:
    case ATTRSPRITES:
    case ATTRDEPTH:
    case ATTRPALETTE:
    case ATTRTRANSPARENTPEN:
    case ATTRCYCLE:
        // These attributes describe the picture that the display shows, so a display and its
        // picture answer them alike.
        if (d->bgpic) return PictureRows(L, d->bgpic, attribute);
        // Without a picture the answer keeps its usual kind: an empty table for the palette and
        // the cycle ranges, KS_NOPEN for the pen and 0 for the depth and the counts.
        if (attribute == ATTRPALETTE || attribute == ATTRCYCLE)
            vm_NewTable(L);
        else if (attribute == ATTRTRANSPARENTPEN)
            PushAttributeUnsigned(L, KS_NOPEN);
        else
            vm_PushNumber(L, 0);
        return 1;
    // The pen, the palette mode and the dither mode come from the shared drawing modes, not from
    // the display named in the call.
    case ATTRPEN: return Push(L, DrawModes().pen);
    case ATTRPALETTEMODE: return Push(L, DrawModes().palettemode);
    case ATTRDITHERMODE: return Push(L, DrawModes().dithermode);
    default: return PushFontAttribute(L, attribute, CurrentTextFont()); // whichever display is named
    }
}

// ---- Background pictures (pictures marked for freeing too) ----

int BGPicRows(vmstateinfo *L, int32_t, int32_t attribute) {
    bgpicarrayinfo *b = nullptr;
    if (int err = FindBGPic(L, CheckObjectId(L, 2), &b, FINDBGPIC_PENDING)) return err;
    // Mask and alpha are looked up in the base set, whereas the palette row in PictureRows reads
    // the master set. Code that replaces a plane has to keep the sets in step, as ReplacePlanes
    // does for the drawing targets.
    const bitmapset &set = b->base;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, b->width);
    case ATTRHEIGHT: return Push(L, b->height);
    case ATTRTRANSPARENTCOLOR:
        // The counterpart of ATTRTRANSPARENTPEN: a palette picture has no transparent colour and a
        // deeper one no transparent pen, so at most one of the two attributes returns the stored
        // value.
        PushAttributeUnsigned(L, IsPenPicture(b) ? KS_NOPEN : b->transparentpen);
        return 1;
    case ATTRTYPE: return Push(L, b->scalable ? 1 : 0); // a scalable picture is a vector image
    case ATTRHASMASK: return Push(L, set.mask != nullptr);
    case ATTRHASALPHA: return Push(L, set.alpha != nullptr);
    case ATTRCLIPREGION: {
        const auto *region = static_cast<const clipregionarrayinfo *>(b->clipregion);
        // A picture without a clip region answers -1 in place of an identifier.
        return region ? PushObjectId(L, &region->header.id) : Push(L, -1);
    }
    case ATTRLOADER: return PushText(L, GetLoaderName(static_cast<const plugindescinfo *>(b->loader)));
    default: return PictureRows(L, b, attribute);
    }
}

// ---- Intervals and timeouts: ATTRCOUNT is none of their attributes ----

int TimerObjectRows(vmstateinfo *L, int32_t type, int32_t attribute) {
    intervalinfo *o = nullptr;
    const ksidinfo id = CheckObjectId(L, 2);
    // One handler is registered for both types; the type passed through by CmdGetAttribute picks
    // the lookup. Both lookups yield the same record, so the rows below need no distinction.
    if (int err = type == KS_TYPE_INTERVAL ? FindInterval(id, &o) : FindTimeout(id, &o)) return err;
    switch (attribute) {
    case ATTRDURATION: return Push(L, o->period);
    case ATTRFUNCTION: return PushReferenceOrZero(L, o->handler);
    case ATTRUSERDATA: return PushReferenceOrZero(L, o->userdata);
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- The graphics library's own objects ----

int PointerRows(vmstateinfo *L, int32_t, int32_t attribute) {
    pointerarrayinfo *p = nullptr;
    if (int err = FindPointerImage(CheckObjectId(L, 2), &p)) return err;
    // None of these rows deals with ATTRCOUNT: CmdGetAttribute answers it before it calls a
    // handler.
    switch (attribute) {
    case ATTRWIDTH: return Push(L, p->width);
    case ATTRHEIGHT: return Push(L, p->height);
    case ATTRTYPE: return Push(L, p->kind);
    default: return ERR_UNKNOWNATTR;
    }
}

int AsyncDrawRows(vmstateinfo *L, int32_t, int32_t attribute) {
    asyncdrawarrayinfo *o = nullptr;
    if (int err = FindAsyncDraw(CheckObjectId(L, 2), &o)) return err;
    switch (attribute) {
    case ATTRTYPE: return Push(L, o->kind);
    // Neither number is stored in the record: both are asked of the object at the time of the
    // call. They arrive as 64-bit integers and are converted for the script's number type.
    case ATTRNUMFRAMES: return Push(L, static_cast<double>(AsyncDrawControl(o, ADCTRL_FRAMECOUNT, 0)));
    case ATTRCURFRAME: return Push(L, static_cast<double>(AsyncDrawControl(o, ADCTRL_CURRENTFRAME, 0)));
    default: return ERR_UNKNOWNATTR;
    }
}

int ClipRegionRows(vmstateinfo *L, int32_t, int32_t attribute) {
    clipregionarrayinfo *r = nullptr;
    // As with the other handlers, a failed lookup returns its error code before anything is
    // pushed.
    if (int err = FindClipRegion(CheckObjectId(L, 2), &r, 0)) return err;
    switch (attribute) {
    case ATTRWIDTH: return Push(L, r->width);
    case ATTRHEIGHT: return Push(L, r->height);
    case ATTRXPOS: return Push(L, r->x);
    case ATTRYPOS: return Push(L, r->y);
    default: return ERR_UNKNOWNATTR;
    }
}

} // namespace

// Handlers are found by type alone, so a type has to be registered before GetAttribute can reach
// its rows.
void RegisterBuiltinAttributeRows() {
    RegisterAttributeHandler(KS_TYPE_DISPLAY, DisplayRows);
    RegisterAttributeHandler(KS_TYPE_POINTER, PointerRows);
    RegisterAttributeHandler(KS_TYPE_CLIPREGION, ClipRegionRows);
    RegisterAttributeHandler(KS_TYPE_ASYNCDRAW, AsyncDrawRows);
    RegisterAttributeHandler(KS_TYPE_EVENTHANDLER, EventHandlerRows);
    RegisterAttributeHandler(KS_TYPE_BGPIC, BGPicRows);
    RegisterAttributeHandler(KS_TYPE_INTERVAL, TimerObjectRows);
    RegisterAttributeHandler(KS_TYPE_TIMEOUT, TimerObjectRows);
}

void UnregisterBuiltinAttributeRows() {
    // Registering null clears the entry, after which CmdGetAttribute treats the type as one
    // without a handler. The list has to name the same types as RegisterBuiltinAttributeRows, or a
    // stale handler stays in the table.
    for (int32_t type : {KS_TYPE_DISPLAY, KS_TYPE_POINTER, KS_TYPE_CLIPREGION, KS_TYPE_ASYNCDRAW,
                         KS_TYPE_EVENTHANDLER, KS_TYPE_BGPIC, KS_TYPE_INTERVAL, KS_TYPE_TIMEOUT})
        RegisterAttributeHandler(type, nullptr);
}

int CmdGetAttribute(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const int32_t type = ArgInt(L, 1);
    const int32_t attribute = ArgInt(L, 3);
    const uint32_t rows = ObjectTypeAttributeRows(type);
    attributehandler handler = FindAttributeHandler(type);
    // Valid types run from 0 up to the last plugin type: with three plugin types the highest is
    // KS_FIRST_PLUGIN_TYPE + 2. The sum is made in 64 bits so that it cannot overflow.
    const int64_t knowntypes = int64_t{KS_FIRST_PLUGIN_TYPE} + CountPluginObjectTypes();
    // Answered before argument 2 is looked at, since a count concerns no single object. Types
    // marked ATTRTYPE_NOCOUNT go on to their handler, where the attribute is treated like any
    // other.
    if (attribute == ATTRCOUNT && rows != ATTRTYPE_NOCOUNT && type >= 0 && type < knowntypes)
        return Push(L, CountObjectsOfType(type));
    // Types without a registered handler are passed on to the plugin object types, with the
    // identifier already read.
    if (!handler) {
        ksidinfo id = CheckObjectId(L, 2);
        return CallObjectTypeHandler(L, static_cast<uint32_t>(type), attribute, &id);
    }
    const int result = handler(L, type, attribute);
    // Some types answer an unknown attribute with -1 instead of an error. Only this one code is
    // translated; other errors, such as a failed lookup, still reach the caller.
    if (result == ERR_UNKNOWNATTR && rows == ATTRTYPE_UNKNOWNISNONE) return Push(L, -1);
    return result;
}
