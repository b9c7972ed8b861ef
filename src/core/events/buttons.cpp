// Buttons: the records and their commands, the hit test, and the press, release, over and out
// rules that the dispatcher applies.
#include "core/events/buttons.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Keeps the buttons of each picture in a linked list and turns mouse presses, releases and pointer
// moves into callback events. Pictures and layers are reached through the optional function
// pointers in g_links, which are tested before use. ConnectButtons hooks the press and hover
// functions into the dispatcher; these walk the candidates with NextButtonHit, test them with
// HitTestButtons and queue the result with MakeEvent. Handlers and user data are registry
// references that a button owns until UnlinkButton lets them go and frees the record.
buttonlinks g_links;

// The position in this table and in kActions is the BH_ index into a button's handlers, so the
// order of both tables and of the BH_ values must agree.
const char *const kHandlerNames[KS_NUM_BUTTON_HANDLERS] = {
    "onmouseover",      "onmouseout",     "onmousedown",    "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

const char *const kActions[KS_NUM_BUTTON_HANDLERS] = {
    "OnMouseOver",      "OnMouseOut",     "OnMouseDown",    "OnMouseUp",
    "OnRightMouseDown", "OnRightMouseUp", "OnMidMouseDown", "OnMidMouseUp",
};

ksBGPicButton **ListOf(void *bgpic) {
    return bgpic && g_links.buttonlist ? g_links.buttonlist(bgpic) : nullptr;
}

// Without a layer or a link the zeroed record stands: not visible and of no size, so such a layer
// is never hit.
buttonlayerinfo LayerGeometry(void *layer) {
    buttonlayerinfo info{};
    if (layer && g_links.layergeometry) g_links.layergeometry(layer, &info);
    return info;
}

// With noautohide a button stays active while its layer is hidden.
bool LayerShown(const ksBGPicButton *b) { return b->noautohide || LayerGeometry(b->layer).visible; }

bool Active(const ksBGPicButton *b) {
    if (!b->enabled) return false;
    if (b->kind == BUTTON_SIMPLE) return true;
    return b->kind == BUTTON_LAYER && LayerShown(b);
}

void ClearPressed(ksBGPicButton *b) { b->leftpressed = b->rightpressed = b->midpressed = 0; }

// The pressed flag of a mouse button (platform types 1 left, 2 right, 16 middle).
uint32_t *PressedFlag(ksBGPicButton *b, uint32_t type) {
    switch (type) {
    case OSEV_LEFTMOUSE: return &b->leftpressed;
    case OSEV_RIGHTMOUSE: return &b->rightpressed;
    default: return &b->midpressed;
    }
}

int HandlerFor(uint32_t type, bool pressed) {
    switch (type) {
    case OSEV_LEFTMOUSE: return pressed ? BH_MOUSEDOWN : BH_MOUSEUP;
    case OSEV_RIGHTMOUSE: return pressed ? BH_RIGHTMOUSEDOWN : BH_RIGHTMOUSEUP;
    default: return pressed ? BH_MIDMOUSEDOWN : BH_MIDMOUSEUP;
    }
}

// Appends a kind 1 event for the button's handler; nothing when it has none.
int MakeEvent(displayarrayinfo *display, void *bgpic, ksBGPicButton *b, int handler, uint32_t usecalltime,
              double postedseconds) {
    // The caller has changed the button's state by now, so a button without this handler still
    // takes the press and hides those behind it.
    if (b->handlers[handler] == KS_NOREF) return 0;
    callbackeventinfo event{};
    event.kind = CBK_BUTTON;
    event.display = display;
    event.object = b;
    event.object2 = bgpic;
    event.handler = b->handlers[handler];
    event.userdata = b->userdata;
    event.postedseconds = postedseconds;
    // The event starts zeroed and the last byte is never written, so the name stays terminated
    // even when it is cut.
    std::strncpy(event.action, kActions[handler], sizeof event.action - 1);
    return AppendCallbackEvent(&event, usecalltime);
}

bool HitLayer(displayarrayinfo *display, int32_t x, int32_t y, const ksBGPicButton *b) {
    if (g_links.topicture) g_links.topicture(display, &x, &y, 1);
    buttonlayerinfo g = LayerGeometry(b->layer);
    auto inside = [](int32_t px, int32_t py, int32_t l, int32_t t, int32_t w, int32_t h) {
        // Right and bottom edges lie outside: left 10 with width 5 covers 10 to 14. The sums are
        // taken in 64 bits because left + width may exceed the 32-bit range.
        return px >= l && int64_t(px) < int64_t(l) + w && py >= t && int64_t(py) < int64_t(t) + h;
    };
    if (!inside(x, y, g.left, g.top, g.width, g.height)) return false;
    if (g.hasclip) {
        if (!inside(x, y, g.clipleft, g.cliptop, g.clipwidth, g.clipheight)) return false;
        if (g.clipmask) {
            // The mask holds one bit per pixel, the highest bit leftmost. For mx = 10, my = 2 and
            // a modulo of 4 the byte is 2 * 4 + 1 = 9 and the bit 0x80 >> 2 = 0x20. The clip test
            // above has ruled out negative offsets, which the unsigned casts rely on.
            const auto mx = static_cast<uint32_t>(x - g.clipleft), my = static_cast<uint32_t>(y - g.cliptop);
            if (!(g.clipmask[size_t(my) * g.clipmodulo + mx / 8] & (0x80u >> (mx % 8)))) return false;
        }
    }
    if (!b->pixelexact) return true;
    return g_links.layerpixelhit && g_links.layerpixelhit(b->layer, x - g.left, y - g.top);
}

// The button of that id in the picture's list, or the find error.
int FindButton(void *bgpic, ksidinfo id, ksBGPicButton **out) {
    ksBGPicButton **list = ListOf(bgpic);
    for (ksBGPicButton *b = list ? *list : nullptr; b; b = b->next) {
        if (SameObjectId(b->id, id)) {
            *out = b;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    // The number fills the "%d" of the message; an id that is a handle has no number to show and
    // gets the other error.
    SetErrorNumber(id.number);
    return ERR_FINDBUTTON;
}

int CurrentTarget(int forcreate, void **bgpic) {
    *bgpic = nullptr;
    if (!g_links.target) return ERR_BGPICBUTTON;
    return g_links.target(forcreate, bgpic);
}

void ReleaseRef(vmstateinfo *L, uint32_t &ref) {
    if (ref == KS_NOREF) return;
    // Queued events carry the same reference number, so they are purged before the number is
    // released. KS_NOREF then makes a second call do nothing.
    PurgeCallbackEvents(L, PURGE_REFERENCE, &ref);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, static_cast<int>(ref));
    ref = KS_NOREF;
}

// ---- The message table of button events ----

void PushButtonFields(vmstateinfo *L, const callbackeventinfo *event, ksidinfo *id) {
    const auto *b = static_cast<const ksBGPicButton *>(event->object);
    if (!b) return;
    *id = b->id;
    SetFieldObjectId(L, "id", &b->id);
    SetFieldInt(L, "x", b->left);
    SetFieldInt(L, "y", b->top);
    // Right and bottom are inclusive: left 10 and right 19 give 10. A layer button keeps the
    // default rectangle 0, 0, -1, -1 and so reports a width and height of 0.
    SetFieldInt(L, "width", static_cast<int>(int64_t(b->right) - b->left + 1));
    SetFieldInt(L, "height", static_cast<int>(int64_t(b->bottom) - b->top + 1));
    SetFieldUInt(L, "mousedown", b->leftpressed);
    SetFieldUInt(L, "rightmousedown", b->rightpressed);
    SetFieldUInt(L, "midmousedown", b->midpressed);
    const callbacklinks &cl = GetCallbackLinks();
    if (event->display && cl.displayid) {
        ksidinfo display = cl.displayid(event->display);
        SetFieldObjectId(L, "display", &display);
    }
    if (b->kind == BUTTON_LAYER) {
        int32_t position = g_links.layerposition ? g_links.layerposition(event->object2, b->layer) : -1;
        const char *name = g_links.layername && b->layer ? g_links.layername(b->layer) : nullptr;
        SetFieldInt(L, "layer", position);
        SetFieldString(L, "layername", name ? name : "");
    }
}

// ---- MakeButton ----

struct newbuttoninfo {
    uint32_t kind = BUTTON_SIMPLE;
    int32_t left = 0, top = 0, right = -1, bottom = -1;
    void *layer = nullptr;
    uint32_t pixelexact = 0, noautohide = 0, zorder = 0;
    int events = 0; // argument index of the event table
};

int ReadSimpleForm(vmstateinfo *L, void *bgpic, newbuttoninfo *nb) {
    CheckArgs(L, 7, 8, 0, 0);
    int32_t x = ArgInt(L, 3), y = ArgInt(L, 4);
    int32_t width = ArgInt(L, 5), height = ArgInt(L, 6);
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    int32_t areaw = 0, areah = 0;
    if (g_links.bgpicsize) g_links.bgpicsize(bgpic, &areaw, &areah);
    if (g_links.resolvex) x = g_links.resolvex(x, width, areaw);
    if (g_links.resolvey) y = g_links.resolvey(y, height, areah);
    nb->left = x;
    nb->top = y;
    // The inclusive right edge is worked out in 64 bits and held at INT32_MAX: x = 2147483640 with
    // width 100 would give 2147483739 and becomes 2147483647.
    nb->right = static_cast<int32_t>(int64_t(x) + width - 1 > INT32_MAX ? INT32_MAX : int64_t(x) + width - 1);
    nb->bottom =
        static_cast<int32_t>(int64_t(y) + height - 1 > INT32_MAX ? INT32_MAX : int64_t(y) + height - 1);
    nb->events = 7;
    return 0;
}

uint32_t OptionField(vmstateinfo *L, int t, const char *name) {
    int value = 0;
    GetFieldInt(L, t, name, &value, nullptr);
    return value != 0;
}

int ReadLayerForm(vmstateinfo *L, void *bgpic, newbuttoninfo *nb) {
    CheckArgs(L, 4, 7, 0, 0);
    nb->kind = BUTTON_LAYER;
    if (!g_links.findlayer) return ERR_LAYERRANGE;
    if (int result = g_links.findlayer(L, bgpic, 3, &nb->layer)) return result;
    // A table as argument 4 is both option table and event table, with user data as argument 5.
    // Otherwise arguments 4 and 5 are flags, the event table is argument 6 and user data argument
    // 7; zorder then stays 0.
    if (vm_GetType(L, 4) == VMT_TABLE) {
        nb->pixelexact = OptionField(L, 4, "pixelexact");
        nb->noautohide = OptionField(L, 4, "noautohide");
        nb->zorder = OptionField(L, 4, "zorder");
        nb->events = 4;
    } else {
        nb->pixelexact = ArgFlag(L, 4);
        nb->noautohide = ArgFlag(L, 5);
        nb->events = 6;
    }
    // A layer carries one button at most. A button of the same id has been unlinked before this
    // point, so making a button again on its own layer passes.
    if (g_links.layerbutton && g_links.layerbutton(nb->layer)) return ERR_WRONGUSAGE;
    return 0;
}

// Checks the eight names of the event table: ERR_FUNCEXPECTED or ERR_WRONGUSAGE when none is there.
int CheckEventTable(vmstateinfo *L, int t) {
    if (vm_GetType(L, t) != VMT_TABLE) return ERR_WRONGUSAGE;
    int present = 0;
    for (const char *name : kHandlerNames) {
        vm_PushString(L, name);
        vm_GetTable(L, t);
        int type = vm_GetType(L, -1);
        vm_SetTop(L, -2);
        if (type == VMT_NIL) continue;
        if (type != VMT_FUNCTION) {
            // The message gets the argument index of the event table, not the name of the wrong
            // field.
            SetErrorNumber(t);
            return ERR_FUNCEXPECTED;
        }
        present++;
    }
    return present ? 0 : ERR_WRONGUSAGE;
}

void TakeHandlers(vmstateinfo *L, int t, ksBGPicButton *b) {
    for (int i = 0; i < KS_NUM_BUTTON_HANDLERS; i++) {
        vm_PushString(L, kHandlerNames[i]);
        vm_GetTable(L, t);
        // Taking the reference is relied on to remove the value from the stack, so only the other
        // branch drops it.
        if (vm_GetType(L, -1) == VMT_FUNCTION)
            b->handlers[i] = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
        else
            vm_SetTop(L, -2);
    }
}

} // namespace

void SetButtonLinks(const buttonlinks *links) { g_links = links ? *links : buttonlinks{}; }

const buttonlinks &GetButtonLinks() { return g_links; }

void ConnectButtons() {
    // The current links are read, changed and set again, so the entries that others have connected
    // stay in place.
    dispatchlinks dl = GetDispatchLinks();
    dl.buttonhittest = DispatchButtonPress;
    dl.buttonhover = DispatchButtonHover;
    SetDispatchLinks(&dl);
    callbacklinks cl = GetCallbackLinks();
    cl.pushbuttonfields = PushButtonFields;
    SetCallbackLinks(&cl);
}

// Gives the candidates front to back in two phases: first the list, leaving out layer buttons with
// zorder, then the layers from the top down, giving just those left out. The button returned last
// must stay linked until the next call, which reads its next pointer.
ksBGPicButton *NextButtonHit(buttoniterinfo *it, int activeonly) {
    while (!it->firstphasedone) {
        if (!it->current) {
            ksBGPicButton **list = ListOf(it->bgpic);
            it->current = list ? *list : nullptr;
        } else {
            it->current = it->current->next;
        }
        if (!it->current) {
            it->firstphasedone = 1;
            break;
        }
        ksBGPicButton *b = it->current;
        if (b->kind == BUTTON_LAYER && b->zorder) continue;
        if (!activeonly || Active(b)) return b;
    }
    for (;;) {
        if (!g_links.toplayer || !g_links.layerbelow || !g_links.layerbutton) return nullptr;
        // A null layer means start at the top, so after a null result a further call would begin
        // the layers again; callers stop at the first null.
        it->layer = it->layer ? g_links.layerbelow(it->bgpic, it->layer) : g_links.toplayer(it->bgpic);
        if (!it->layer) return nullptr;
        ksBGPicButton *b = g_links.layerbutton(it->layer);
        if (!b || !b->zorder) continue;
        if (!activeonly || Active(b)) return b;
    }
}

int HitTestButtons(displayarrayinfo *display, int32_t x, int32_t y, const ksBGPicButton *b) {
    if (b->kind == BUTTON_SIMPLE) {
        if (g_links.topicture) g_links.topicture(display, &x, &y, 0);
        // The right and bottom edges belong to a simple button, unlike the width-based test for
        // layers.
        return x >= b->left && x <= b->right && y >= b->top && y <= b->bottom;
    }
    if (b->kind == BUTTON_LAYER) return HitLayer(display, x, y, b) ? 1 : 0;
    return 0;
}

int UnlinkButton(vmstateinfo *L, void *bgpic, ksBGPicButton *button) {
    ksBGPicButton **list = ListOf(bgpic);
    // Walking the address of each link lets the head and later buttons be taken out in the same
    // way.
    ksBGPicButton **link = list;
    while (link && *link && *link != button) link = &(*link)->next;
    if (!link || !*link) {
        if (button->id.handle) return ERR_FINDARRAY;
        SetErrorNumber(button->id.number);
        return ERR_FINDBUTTON;
    }
    *link = button->next;
    // Without a machine (it is gone at shutdown) there are no references or events to let go.
    if (L) {
        for (uint32_t &ref : button->handlers) ReleaseRef(L, ref);
        ReleaseRef(L, button->userdata);
        // Queued events point at the record itself, so they must go before it is freed.
        PurgeCallbackEvents(L, CBK_BUTTON, button);
    }
    // The layer's pointer back is cleared before the record is freed, as NextButtonHit and
    // ReadLayerForm reach buttons through it.
    if (button->layer && g_links.setlayerbutton) g_links.setlayerbutton(button->layer, nullptr);
    ksos_FreeMem(button);
    return 0;
}

void FreeButtons(vmstateinfo *L, void *bgpic) {
    // The head is removed until the list is empty; the head is always found, so each pass shortens
    // the list.
    ksBGPicButton **list = ListOf(bgpic);
    while (list && *list) UnlinkButton(L, bgpic, *list);
}

void ResetButtonStates(void *bgpic) {
    ksBGPicButton **list = ListOf(bgpic);
    for (ksBGPicButton *b = list ? *list : nullptr; b; b = b->next) ClearPressed(b);
}

int DispatchButtonPress(vmstateinfo *, displayarrayinfo *display, const oseventcopyinfo *entry) {
    void *bgpic = g_links.displaybgpic ? g_links.displaybgpic(display) : nullptr;
    if (!bgpic) return 0;
    const bool pressed = entry->state != 0;
    buttoniterinfo it{bgpic, nullptr, nullptr, 0};
    ksBGPicButton *taken = nullptr;
    for (ksBGPicButton *b; !taken && (b = NextButtonHit(&it, 1));) {
        if (!HitTestButtons(display, entry->x, entry->y, b)) continue;
        uint32_t *flag = PressedFlag(b, entry->type);
        // A release counts only for a button that took the press. Pressed on A and released over
        // B, B is passed over because its flag is 0, and the search goes on behind it.
        if (!pressed && !*flag) continue;
        *flag = pressed ? 1 : 0;
        taken = b;
    }
    if (taken)
        return MakeEvent(display, bgpic, taken, HandlerFor(entry->type, pressed), 0, entry->postedseconds);
    // A release that no button took: no button stays pressed by that mouse button.
    ksBGPicButton **list = ListOf(bgpic);
    // This visits the whole list, including buttons on hidden layers that the walk above skips;
    // disabled buttons had their flags cleared when they were disabled.
    if (!pressed && list)
        for (ksBGPicButton *b = *list; b; b = b->next)
            if (b->enabled) *PressedFlag(b, entry->type) = 0;
    return 0;
}

int DispatchButtonHover(vmstateinfo *, displayarrayinfo *display) {
    void *bgpic = g_links.displaybgpic ? g_links.displaybgpic(display) : nullptr;
    if (!bgpic) return 0;
    int32_t x = 0, y = 0;
    if (g_links.pointer) g_links.pointer(display, &x, &y);

    // First walk: the frontmost button under the pointer and the first one still held down. Both
    // must be known before the second walk changes any over flag.
    ksBGPicButton *hit = nullptr, *held = nullptr;
    buttoniterinfo it{bgpic, nullptr, nullptr, 0};
    for (ksBGPicButton *b; (b = NextButtonHit(&it, 1));) {
        if (!hit && HitTestButtons(display, x, y, b)) hit = b;
        if (!held && (b->leftpressed || b->rightpressed || b->midpressed)) held = b;
    }
    it = buttoniterinfo{bgpic, nullptr, nullptr, 0};
    for (ksBGPicButton *b; (b = NextButtonHit(&it, 1));) {
        // While a button is held, only that one gets over and out events, so dragging across
        // others stays silent.
        if (held && b != held) continue;
        if (b != hit) {
            if (!b->over) continue;
            // The flag changes before the event is queued, so the next call does not report the
            // same leave again.
            b->over = 0;
            if (int result = MakeEvent(display, bgpic, b, BH_MOUSEOUT, 1, 0)) return result;
            continue;
        }
        if (b->over) continue;
        if (!held) {
            // Another button that still shows the pointer over it hears first that it left.
            bool told = false;
            buttoniterinfo other{bgpic, nullptr, nullptr, 0};
            // Inactive buttons are walked too, so that their stale over flags are cleared. At most
            // one out event is sent here, and it is queued ahead of the over event below.
            for (ksBGPicButton *o; (o = NextButtonHit(&other, 0));) {
                if (o == b || !o->over) continue;
                o->over = 0;
                bool eligible = o->enabled && (o->kind != BUTTON_LAYER || LayerShown(o));
                if (told || !eligible || o->handlers[BH_MOUSEOUT] == KS_NOREF) continue;
                told = true;
                if (int result = MakeEvent(display, bgpic, o, BH_MOUSEOUT, 1, 0)) return result;
            }
        }
        b->over = 1;
        if (int result = MakeEvent(display, bgpic, b, BH_MOUSEOVER, 1, 0)) return result;
    }
    return 0;
}

// ---- Commands ----

int MakeButtonCommand(vmstateinfo *L) {
    // These are the outer bounds of both forms; each form checks its own narrower count once the
    // kind is known.
    CheckArgs(L, 4, 8, 0, 0);
    newobjectidinfo newid = CheckNewObjectId(L, 1);
    const int kind = ArgInt(L, 2);
    void *bgpic = nullptr;
    if (int result = CurrentTarget(1, &bgpic)) return result;
    if (!newid.automatic) {
        ksBGPicButton *old = nullptr;
        // The old button goes before the form is read, so the layer it held is free when
        // ReadLayerForm checks it.
        if (FindButton(bgpic, ksidinfo{newid.number, nullptr}, &old) == 0) UnlinkButton(L, bgpic, old);
    }
    newbuttoninfo nb;
    int result = kind == BUTTON_SIMPLE  ? ReadSimpleForm(L, bgpic, &nb)
                 : kind == BUTTON_LAYER ? ReadLayerForm(L, bgpic, &nb)
                                        : ERR_WRONGUSAGE;
    if (result != 0) return result;
    // The table is checked before the record is allocated, so no half-made button has to be undone
    // on a wrong handler.
    if (int check = CheckEventTable(L, nb.events)) return check;
    ksBGPicButton **list = ListOf(bgpic);
    if (!list) return ERR_BGPICBUTTON;

    auto *b = static_cast<ksBGPicButton *>(ksos_AllocMem(sizeof(ksBGPicButton), 1));
    if (!b) return ERR_MEM;
    // An automatic id uses the record's own address as its handle, which no other button has while
    // this one exists.
    b->id = newid.automatic ? ksidinfo{0, b} : ksidinfo{newid.number, nullptr};
    b->kind = nb.kind;
    b->left = nb.left, b->top = nb.top, b->right = nb.right, b->bottom = nb.bottom;
    b->enabled = 1;
    // TakeHandlers fills only the handlers that are present; the rest must already read KS_NOREF,
    // which MakeEvent and ReleaseRef take as none.
    for (uint32_t &ref : b->handlers) ref = KS_NOREF;
    b->userdata = KS_NOREF;
    b->layer = nb.layer;
    b->pixelexact = nb.pixelexact, b->noautohide = nb.noautohide, b->zorder = nb.zorder;
    TakeHandlers(L, nb.events, b);
    // User data is the argument right after the event table: for a simple button the table is
    // argument 7, so a count of 8 means that there is some.
    if (vm_GetTop(L) > nb.events) {
        vm_PushValue(L, nb.events + 1);
        b->userdata = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
    }
    // New buttons go to the head, so among overlapping buttons in the list the one made last is
    // hit first.
    b->next = *list;
    *list = b;
    if (b->layer && g_links.setlayerbutton) g_links.setlayerbutton(b->layer, b);
    return newid.automatic ? PushObjectId(L, &b->id) : 0;
}

namespace {

// Shared frame of the commands that take one button id: the action runs only once the button is
// found, and its result becomes the command's. UnlinkButton has the same signature and is passed
// directly.
int WithButton(vmstateinfo *L, int (*action)(vmstateinfo *, void *, ksBGPicButton *)) {
    CheckArgs(L, 1, 1, 0, 0);
    ksidinfo id = CheckObjectId(L, 1);
    void *bgpic = nullptr;
    if (int result = CurrentTarget(0, &bgpic)) return result;
    ksBGPicButton *b = nullptr;
    if (int result = FindButton(bgpic, id, &b)) return result;
    return action(L, bgpic, b);
}

} // namespace

int DeleteButtonCommand(vmstateinfo *L) { return WithButton(L, UnlinkButton); }

int EnableButtonCommand(vmstateinfo *L) {
    return WithButton(L, [](vmstateinfo *, void *, ksBGPicButton *b) {
        b->enabled = 1;
        ClearPressed(b);
        return 0;
    });
}

int DisableButtonCommand(vmstateinfo *L) {
    return WithButton(L, [](vmstateinfo *, void *, ksBGPicButton *b) {
        b->enabled = 0;
        // A release after this finds no flag set, so a press from before the button was disabled
        // brings no up event, even if it is enabled again meanwhile.
        ClearPressed(b);
        return 0;
    });
}

int DumpButtonsCommand(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    void *bgpic = nullptr;
    if (int result = CurrentTarget(0, &bgpic)) return result;
    ksBGPicButton **list = ListOf(bgpic);
    int count = 0;
    // The count is printed ahead of the rows, so the list is walked twice.
    for (ksBGPicButton *b = list ? *list : nullptr; b; b = b->next) count++;
    ksidinfo id = g_links.bgpicid ? g_links.bgpicid(bgpic) : ksidinfo{0, nullptr};
    ksos_ConsolePrintf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(ksBGPicButton): %d\nButtons: %d\n",
                       id.number, bgpic, static_cast<int>(sizeof(ksBGPicButton)), count);
    int n = 1;
    for (ksBGPicButton *b = list ? *list : nullptr; b; b = b->next, n++)
        ksos_ConsolePrintf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n,
                           static_cast<int>(b->kind), b->left, b->top, b->right, b->bottom);
    return 0;
}
