// Intervals, timeouts, custom event types and the posters of adapter events, quit requests and menu
// selections.
#include "core/events/evtsources.h"

#include "core/errors/errors.h"
#include "core/events/dispatch.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <atomic>
#include <cstring>

namespace {

// Main-thread data.
intervalinfo *g_intervals = nullptr;
intervalinfo *g_timeouts = nullptr;
// In registration order with ascending ids. Removed types stay in the list, only marked, until
// FreeEventSources.
eventtypeinfo *g_types = nullptr;
// While null, timers run through ksos_ControlTimer and are known by object id; with an adapter
// they are known by the handle kept in adaptertimer.
const timeradapterinfo *g_timerAdapter = nullptr;
adaptereventlinks g_links;
vmstateinfo *g_mainState = nullptr;
// Read by posters on other threads.
std::atomic<int> g_shutdown{0};

// The same value as OSEV_FIRSTCUSTOM, so registered ids follow on from the queue's built-in types.
constexpr uint32_t kFirstCustomType = 34;

// ---- References ----

uint32_t RefArgument(vmstateinfo *L, int idx) {
    // The reference is made from a pushed copy of the argument. A negative result becomes
    // KS_NOREF, so callers have a single value to test for.
    vm_PushValue(L, idx);
    int ref = vm_CreateRef(L, VM_REGISTRYINDEX);
    return ref < 0 ? KS_NOREF : static_cast<uint32_t>(ref);
}

// Resets the caller's variable, which makes a second release of the same field do nothing.
void ReleaseRef(vmstateinfo *L, uint32_t &ref) {
    if (ref != KS_NOREF) vm_ReleaseRef(L, VM_REGISTRYINDEX, static_cast<int>(ref));
    ref = KS_NOREF;
}

// ---- Interval and timeout lists ----

intervalinfo **ListOf(int32_t type) { return type == KS_TYPE_INTERVAL ? &g_intervals : &g_timeouts; }

void Append(intervalinfo **list, intervalinfo *record) {
    while (*list) list = &(*list)->next;
    *list = record;
}

// False means that the record was not in the list. The record is read only after its address
// matched, and EndTimeout relies on that.
bool Unlink(intervalinfo **list, intervalinfo *record) {
    for (; *list; list = &(*list)->next) {
        if (*list == record) {
            *list = record->next;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

int Find(int32_t type, ksidinfo id, intervalinfo **out) {
    for (intervalinfo *r = *ListOf(type); r; r = r->next) {
        if (SameObjectId(r->header.id, id)) {
            *out = r;
            return 0;
        }
    }
    // An id with a handle has no number to report, so it gets its own error; for a numbered id the
    // number is stored for the message first.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return type == KS_TYPE_INTERVAL ? ERR_FINDINTERVAL : ERR_FINDTIMEOUT;
}

intervalinfo *FindByAdapterTimer(intervalinfo *list, void *timer) {
    for (intervalinfo *r = list; r; r = r->next)
        if (r->adaptertimer == timer) return r;
    return nullptr;
}

// The platform timer is registered under the object's id, so the header must be filled in before
// this call.
int StartTimer(vmstateinfo *L, intervalinfo *record, bool oneshot) {
    if (g_timerAdapter) {
        record->adaptertimer = g_timerAdapter->registertimer(L, record->period, oneshot ? 1 : 0);
        return record->adaptertimer ? 0 : ERR_TIMER;
    }
    return ksos_ControlTimer(oneshot ? KSOS_TIMEROP_ADDTIMEOUT : KSOS_TIMEROP_ADDINTERVAL, record->header.id,
                             record->period);
}

// Makes the references, then the record, then the timer, and undoes the earlier steps when a later
// one fails. *id is written only on success.
int CreateObject(vmstateinfo *L, int32_t type, ksidinfo *id, int automatic, uint32_t milliseconds,
                 bool function) {
    uint32_t handler = KS_NOREF, userdata = KS_NOREF;
    if (function) {
        handler = RefArgument(L, 2);
        // The handler is argument 2, and user data is taken only when there are exactly four
        // arguments.
        if (vm_GetTop(L) == 4) userdata = RefArgument(L, 4);
    }
    auto *record = static_cast<intervalinfo *>(ksos_AllocMem(sizeof(intervalinfo), 1));
    if (!record) {
        ReleaseRef(L, handler);
        ReleaseRef(L, userdata);
        return ERR_MEM;
    }
    record->header.type = type;
    // An automatic id uses the record's own address as its handle, which no other live record can
    // share; its number is 0.
    record->header.id = automatic ? ksidinfo{0, record} : ksidinfo{id->number, nullptr};
    record->handler = handler;
    record->userdata = userdata;
    record->period = milliseconds;
    // Listed before the timer starts, so that an event of this timer can already be matched to its
    // object.
    Append(ListOf(type), record);
    if (int result = StartTimer(L, record, type == KS_TYPE_TIMEOUT)) {
        ReleaseRef(L, record->handler);
        ReleaseRef(L, record->userdata);
        Unlink(ListOf(type), record);
        ksos_FreeMem(record);
        return result;
    }
    *id = record->header.id;
    return 0;
}

// Stops the object's timer and drops its waiting events; the record stays allocated.
void StopObject(vmstateinfo *L, intervalinfo *record) {
    bool interval = record->header.type == KS_TYPE_INTERVAL;
    // With an adapter the work ends here: the purge and ksos_ControlTimer below are for platform
    // timers. Clearing the handle keeps it from being freed twice.
    if (g_timerAdapter) {
        if (record->adaptertimer) g_timerAdapter->freetimer(record->adaptertimer);
        record->adaptertimer = nullptr;
        return;
    }
    // Waiting events are matched by the record's address, so this has to happen before the caller
    // frees the record, or they would point to freed memory.
    PurgeCallbackEvents(L, interval ? CBK_INTERVAL : CBK_TIMEOUT, record);
    ksos_ControlTimer(interval ? KSOS_TIMEROP_REMOVEINTERVAL : KSOS_TIMEROP_REMOVETIMEOUT, record->header.id,
                      0);
}

int FreeObject(vmstateinfo *L, int32_t type, ksidinfo id) {
    intervalinfo *record = nullptr;
    if (int result = Find(type, id, &record)) return result;
    // Once unlinked the object can no longer be found by its id. Its memory goes last, because
    // StopObject still reads the type, the id and the timer handle.
    Unlink(ListOf(type), record);
    ReleaseRef(L, record->handler);
    ReleaseRef(L, record->userdata);
    FreeObjectDataList(L, record->header.data);
    record->header.data = nullptr;
    StopObject(L, record);
    ksos_FreeMem(record);
    return 0;
}

// Takes the head off before freeing it, so the list is intact at every step and ends up null.
void FreeList(vmstateinfo *L, intervalinfo **list) {
    while (intervalinfo *record = *list) {
        *list = record->next;
        ReleaseRef(L, record->handler);
        ReleaseRef(L, record->userdata);
        FreeObjectDataList(L, record->header.data);
        record->header.data = nullptr;
        StopObject(L, record);
        ksos_FreeMem(record);
    }
}

// ---- Links for the dispatcher, the invoker and the timer service ----

void *FindTimerObject(int32_t type, ksidinfo id, evtfuncinfo *slot) {
    // Hands out copies of the references while the record keeps owning them. Unlike Find, a miss
    // sets no error number and just returns null.
    for (intervalinfo *r = *ListOf(type); r; r = r->next) {
        if (SameObjectId(r->header.id, id)) {
            *slot = {r->handler, r->userdata};
            return r;
        }
    }
    return nullptr;
}

void *DispatchFindTimeout(ksidinfo id, evtfuncinfo *slot) {
    return FindTimerObject(KS_TYPE_TIMEOUT, id, slot);
}

void *DispatchFindInterval(ksidinfo id, evtfuncinfo *slot) {
    return FindTimerObject(KS_TYPE_INTERVAL, id, slot);
}

// A popped timeout event: its object goes; the invoker releases the references it took over.
void EndTimeout(vmstateinfo *L, void *object) {
    auto *record = static_cast<intervalinfo *>(object);
    // An object that has already left the list, for example through RemoveTimeoutObject, is
    // ignored here without being read.
    if (!record || !Unlink(&g_timeouts, record)) return;
    FreeObjectDataList(L, record->header.data);
    if (g_timerAdapter && record->adaptertimer) g_timerAdapter->freetimer(record->adaptertimer);
    ksos_FreeMem(record);
}

// The reference arrives by value, so the reset in ReleaseRef does not reach the caller's own copy.
void ReleaseRefLink(vmstateinfo *L, uint32_t ref) { ReleaseRef(L, ref); }

int UserAbortLink() { return vm_GetUserAbort(); }

int CreatePollInterval(vmstateinfo *L, uint32_t milliseconds, ksidinfo *id) {
    ksidinfo made{};
    // The last argument asks for an interval without a function, so no script arguments are read
    // and the handler stays KS_NOREF. TimerFired skips such an interval.
    int result = CreateIntervalObject(L, &made, 1, milliseconds, 1);
    if (result == 0) *id = made;
    return result;
}

void FreePollInterval(vmstateinfo *L, ksidinfo id) { FreeIntervalObject(L, id); }

// ---- Custom types ----

bool NameTaken(const char *name) {
    // Names are compared without regard to case against the built-in events and the registered
    // types. The name of a removed type is free again.
    for (const char *taken : DisplayEventNames)
        if (CompareNoCase(taken, name) == 0) return true;
    for (const char *taken : GlobalEventNames)
        if (CompareNoCase(taken, name) == 0) return true;
    for (eventtypeinfo *t = g_types; t; t = t->next)
        if (!t->removed && CompareNoCase(t->name, name) == 0) return true;
    return false;
}

eventtypeinfo *FindTypeByName(const char *name) {
    for (eventtypeinfo *t = g_types; t; t = t->next)
        if (!t->removed && CompareNoCase(t->name, name) == 0) return t;
    return nullptr;
}

// ---- Adapter events ----

template <typename T>
T Field(const void *data, size_t offset) {
    // Copying the bytes reads a field at any offset of the untyped message without relying on its
    // alignment.
    T value;
    std::memcpy(&value, static_cast<const uint8_t *>(data) + offset, sizeof value);
    return value;
}

// 1 queued (or refused while shutting down), -1 no memory.
int Post(displayarrayinfo *display, uint32_t type, uint32_t v1, uint32_t v2, uint32_t v3,
         void *payload = nullptr) {
    return PostOSEvent(display, type, v1, v2, v3, payload) < 0 ? -1 : 1;
}

// The abort flag is raised first, so it is set even if the queue has no memory. posted changes
// only on failure, which keeps an earlier -1.
void Quit(int &posted) {
    vm_SetUserAbort(1);
    if (Post(nullptr, OSEV_QUIT, 0, 0, 0) < 0) posted = -1;
}

uint64_t PackedNow() {
    ksos_timeval now;
    ksos_GetTime(&now);
    // Seconds fill the upper 32 bits and microseconds the lower: 2 s and 5 microseconds give
    // 0x0000000200000005. Packed values therefore compare in time order.
    return static_cast<uint64_t>(now.seconds) << 32 | now.microseconds;
}

char *CopyText(const char *text) {
    // A null text is copied as an empty one, so a null result can only mean that memory ran out.
    if (!text) text = "";
    size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

const char *MenuItemIdentifier(const void *menuitem) {
    // The identifier is read as the third pointer-sized field of the item, at offset 16 with
    // 8-byte pointers.
    return menuitem ? Field<const char *>(menuitem, 2 * sizeof(void *)) : nullptr;
}

// The qualifier masks share their top bit, so a non-zero test is not enough: 0x80010000 &
// 0x80400000 is 0x80000000, which is not the full mask and counts as not held.
bool Held(uint32_t qualifiers, uint32_t mask) { return (qualifiers & mask) == mask; }

// Codes that need a display: the entry of one event, *posted -1 when the queue had no memory.
int PostDisplayEvent(vmstateinfo *L, uint32_t code, const void *data, displayarrayinfo *display,
                     int &posted) {
    const dispatchlinks &dl = GetDispatchLinks();
    // Null without the link, and possibly with it, so each use below tests it first.
    displayinputinfo *input = dl.displayinput ? dl.displayinput(display) : nullptr;
    switch (code) {
    case ADEV_MOUSE: {
        auto x = Field<uint32_t>(data, 8), y = Field<uint32_t>(data, 12);
        auto button = Field<uint32_t>(data, 16), pressed = Field<uint32_t>(data, 20);
        static const uint32_t types[3] = {OSEV_LEFTMOUSE, OSEV_RIGHTMOUSE, OSEV_MIDMOUSE};
        // Buttons 1 to 3 select the event type by button - 1. Other values are taken as a move,
        // which only updates the input state and queues nothing.
        if (button >= 1 && button <= 3) {
            if (input) SetInputButton(input, int(button), pressed);
            posted = Post(display, types[button - 1], x, y, pressed);
            // Only a press of the left button can quit, and its mouse event is queued ahead of the
            // quit event.
            if (button == 1 && pressed && ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE)) Quit(posted);
        } else if (input) {
            input->lastmove = PackedNow();
            input->mousemoved = 1;
        }
        return 0;
    }
    case ADEV_KEY: {
        auto key = Field<uint32_t>(data, 8), pressed = Field<uint32_t>(data, 12),
             qualifiers = Field<uint32_t>(data, 16);
        // The 0 marks an ordinary key; ADEV_RAWKEY passes 1 in the same place.
        if (input) SetInputKey(input, key, 0, static_cast<uint8_t>(pressed));
        posted = Post(display, OSEV_KEY, pressed, qualifiers, key);
        if (pressed) {
            // Either control key is enough, but all bits of its mask must be present.
            bool control = Held(qualifiers, KSQUAL_LCONTROL) || Held(qualifiers, KSQUAL_RCONTROL);
            if ((key == 275 && ksos_GetQuitFlag(KSOS_QUIT_ESCAPE)) ||
                ((key == 'C' || key == 'c') && control && ksos_GetQuitFlag(KSOS_QUIT_CTRLC)))
                Quit(posted);
        } else if (key == 274 && (Held(qualifiers, KSQUAL_LCOMMAND) || Held(qualifiers, KSQUAL_RCOMMAND)) &&
                   g_links.canswitchmode && g_links.canswitchmode(display)) {
            // Reached only on a key release. posted is touched just on failure, so a -1 from the
            // key event above is not overwritten by a later success.
            if (Post(display, OSEV_MODESWITCH, 0, 0, 0) < 0) posted = -1;
        }
        return 0;
    }
    case ADEV_CLOSE: posted = Post(display, OSEV_CLOSEWINDOW, 0, 0, 0); return 0;
    case ADEV_SIZE:
        // The resize comes before the event, so handlers see the new size; if it fails, its code
        // is returned and no event is queued.
        if (g_links.resize) {
            if (int result = g_links.resize(L, display, Field<int32_t>(data, 8), Field<int32_t>(data, 12)))
                return result;
        }
        posted = Post(display, OSEV_SIZEWINDOW, 0, 0, 0);
        return 0;
    case ADEV_MOVE:
        // The position is updated before the event is queued, so a handler that asks for it gets
        // the new one.
        if (g_links.setposition)
            g_links.setposition(display, Field<int32_t>(data, 8), Field<int32_t>(data, 12));
        posted = Post(display, OSEV_MOVEWINDOW, 0, 0, 0);
        return 0;
    case ADEV_SHOW: {
        bool shown = Field<uint32_t>(data, 8) != 0;
        posted = Post(display, shown ? OSEV_SHOWWINDOW : OSEV_HIDEWINDOW, 0, 0, 0);
        if (g_links.setstate) g_links.setstate(display, shown ? 1 : 2);
        return 0;
    }
    case ADEV_ACTIVATE: {
        bool active = Field<uint32_t>(data, 8) != 0;
        posted = Post(display, active ? OSEV_ACTIVEWINDOW : OSEV_INACTIVEWINDOW, 0, 0, 0);
        if (input) input->active = active ? 1 : 0;
        return 0;
    }
    // The code travels in value3, which PeekOSEvent hands out as keycode.
    case ADEV_CHARACTER: posted = Post(display, OSEV_CHARACTER, 0, 0, Field<uint32_t>(data, 8)); return 0;
    case ADEV_DROPFILES:
        // The pointer from the message is queued as it is, not a copy, and belongs to the entry
        // once queued.
        posted = Post(display, OSEV_DROPFILES, Field<uint32_t>(data, 8), Field<uint32_t>(data, 12), 0,
                      Field<void *>(data, 16));
        return 0;
    case ADEV_RAWKEY: {
        // This message carries no qualifiers that are read, so 0 is posted in their place.
        auto key = Field<uint32_t>(data, 8), pressed = Field<uint32_t>(data, 12);
        if (input) SetInputKey(input, key, 1, static_cast<uint8_t>(pressed));
        posted = Post(display, OSEV_RAWKEY, pressed, 0, key);
        return 0;
    }
    case ADEV_WHEEL:
        // 1 and above count as up, 0 and below as down; the amount itself is not passed on.
        posted = Post(display, Field<int32_t>(data, 12) < 1 ? OSEV_WHEELDOWN : OSEV_WHEELUP, 0, 0, 0);
        return 0;
    case ADEV_MENU: {
        // The queue frees its payloads, so it gets a copy and never the item's own text.
        char *identifier = CopyText(MenuItemIdentifier(Field<const void *>(data, 8)));
        if (!identifier) return ERR_MEM;
        // Bit 1 of the flags is the selected state: 2 and 3 give 1, while 0 and 1 give 0.
        posted = Post(display, OSEV_MENUSELECT, 0, 0, (Field<uint32_t>(data, 16) >> 1) & 1, identifier);
        if (posted < 0) ksos_FreeMem(identifier);
        return 0;
    }
    default: return 0;
    }
}

// A range test, so the codes that need a display have to stay consecutive from ADEV_MOUSE to
// ADEV_MENU.
bool NeedsDisplay(uint32_t code) { return (code >= ADEV_MOUSE && code <= ADEV_MENU); }

} // namespace

// ---- Adapter slot and lists ----

void SetTimerAdapterSlot(const timeradapterinfo *adapter) { g_timerAdapter = adapter; }

int RegisterEventSourceLists() {
    // Both lists must be registered before any link is installed; a failure returns with the links
    // untouched.
    if (int result = RegisterObjectList(&g_intervals)) return result;
    if (int result = RegisterObjectList(&g_timeouts)) return result;

    // The current links are read, changed in a few fields and set again, because setting a fresh
    // structure would clear those installed elsewhere.
    dispatchlinks dl = GetDispatchLinks();
    dl.findtimeout = DispatchFindTimeout;
    dl.findinterval = DispatchFindInterval;
    SetDispatchLinks(&dl);
    callbacklinks cl = GetCallbackLinks();
    cl.releaseref = ReleaseRefLink;
    cl.userabort = UserAbortLink;
    cl.endtimeout = EndTimeout;
    cl.findeventtype = FindEventTypeById;
    SetCallbackLinks(&cl);
    ksos_eventlooplinks el{WaitForEvents, PollEvents, CreatePollInterval, FreePollInterval};
    ksos_SetEventLoopLinks(&el);
    return 0;
}

int FindInterval(ksidinfo id, intervalinfo **out) { return Find(KS_TYPE_INTERVAL, id, out); }

int FindTimeout(ksidinfo id, intervalinfo **out) { return Find(KS_TYPE_TIMEOUT, id, out); }

intervalinfo *FirstInterval() { return g_intervals; }

intervalinfo *FirstTimeout() { return g_timeouts; }

// Turns nofunction round for CreateObject: when it is 0 the handler and user data are read from
// the script's arguments.
int CreateIntervalObject(vmstateinfo *L, ksidinfo *id, int automatic, uint32_t milliseconds, int nofunction) {
    return CreateObject(L, KS_TYPE_INTERVAL, id, automatic, milliseconds, !nofunction);
}

int CreateTimeoutObject(vmstateinfo *L, ksidinfo *id, int automatic, uint32_t milliseconds) {
    return CreateObject(L, KS_TYPE_TIMEOUT, id, automatic, milliseconds, true);
}

int FreeIntervalObject(vmstateinfo *L, ksidinfo id) { return FreeObject(L, KS_TYPE_INTERVAL, id); }

int RemoveTimeoutObject(vmstateinfo *L, ksidinfo id) { return FreeObject(L, KS_TYPE_TIMEOUT, id); }

int ChangeInterval(vmstateinfo *L, ksidinfo id, uint32_t milliseconds) {
    intervalinfo *record = nullptr;
    if (int result = FindInterval(id, &record)) return result;
    if (g_timerAdapter) {
        // The new timer is registered before the old one is freed, so a failure leaves the
        // interval running as before.
        void *timer = g_timerAdapter->registertimer(L, milliseconds, 0);
        if (!timer) return ERR_TIMER;
        if (record->adaptertimer) g_timerAdapter->freetimer(record->adaptertimer);
        record->adaptertimer = timer;
    }
    return ksos_ControlTimer(KSOS_TIMEROP_CHANGEINTERVAL, id, milliseconds);
}

int TimerFired(vmstateinfo *L, void *timer) {
    // A null timer has to be refused, since it would match the first record that has no adapter
    // timer.
    if (g_shutdown || !timer) return 0;
    if (intervalinfo *interval = FindByAdapterTimer(g_intervals, timer)) {
        if (interval->handler == KS_NOREF) return 0;
        callbackeventinfo event{};
        event.kind = CBK_INTERVAL;
        // The interval lives on, so the event may point to it and its references stay with the
        // record.
        event.object = interval;
        event.handler = interval->handler;
        event.userdata = interval->userdata;
        event.id = interval->header.id;
        std::strcpy(event.action, "Interval");
        return InvokeEventCallback(L, &event, 1, 1);
    }
    if (intervalinfo *timeout = FindByAdapterTimer(g_timeouts, timer)) {
        // The timeout leaves the list before its handler runs, so the handler can no longer find
        // or remove it.
        Unlink(&g_timeouts, timeout);
        FreeObjectDataList(L, timeout->header.data);
        g_timerAdapter->freetimer(timeout->adaptertimer);
        // All that the handler needs is copied before the record is freed. object stays null,
        // unlike for an interval, so nothing refers to the freed record.
        callbackeventinfo event{};
        event.kind = CBK_TIMEOUT;
        event.handler = timeout->handler;
        event.userdata = timeout->userdata;
        event.id = timeout->header.id;
        std::strcpy(event.action, "Timeout");
        ksos_FreeMem(timeout);
        // The invoker releases both references of the one-shot handler.
        return InvokeEventCallback(L, &event, 1, 1);
    }
    return 0;
}

// ---- Custom types ----

uint32_t RegisterEventType(const char *name, uint32_t kind, const void *callbacks) {
    // 0 stands for failure and cannot clash with a real id, as those begin at 34.
    if (!name || NameTaken(name)) return 0;
    size_t length = std::strlen(name);
    // The structure and its name share one block, so one free releases both. A name of three
    // letters adds four bytes with its terminator.
    auto *type = static_cast<eventtypeinfo *>(ksos_AllocMem(sizeof(eventtypeinfo) + length + 1, 1));
    if (!type) return 0;
    type->name = reinterpret_cast<char *>(type + 1);
    std::memcpy(type->name, name, length + 1);
    type->kind = kind;
    // Set explicitly, because the zeroed block would otherwise hold 0, which does not mean no
    // reference.
    type->slot = {KS_NOREF, KS_NOREF};
    if (callbacks && kind == 0)
        std::memcpy(&type->fill, callbacks, sizeof type->fill);
    else if (callbacks && kind == 1)
        std::memcpy(&type->callbacks, callbacks, sizeof type->callbacks);
    eventtypeinfo **link = &g_types;
    uint32_t id = kFirstCustomType;
    // The new id is the last one plus 1: after 34 and 35 comes 36, even if 35 was removed, because
    // removed types keep their place in the list.
    while (*link) {
        id = (*link)->id + 1;
        link = &(*link)->next;
    }
    type->id = id;
    *link = type;
    return id;
}

// KS_NOREF is returned both for an unknown name and for a type that has no handler yet.
uint32_t FindEventType(const char *name, const eventtypetaginfo *tags) {
    eventtypeinfo *type = name ? FindTypeByName(name) : nullptr;
    if (!type) return KS_NOREF;
    // The list ends at a zero tag. The value of a tag 1 is the address of a 32-bit variable that
    // receives the user data reference.
    for (const eventtypetaginfo *tag = tags; tag && tag->tag != 0; tag++) {
        if (tag->tag == 1 && tag->value)
            *reinterpret_cast<uint32_t *>(static_cast<uintptr_t>(tag->value)) = type->slot.userdata;
    }
    return type->slot.handler;
}

evtfuncinfo *FindEventTypeSlot(const char *name) {
    eventtypeinfo *type = name ? FindTypeByName(name) : nullptr;
    return type ? &type->slot : nullptr;
}

eventtypeinfo *RemoveEventType(uint32_t id) {
    eventtypeinfo *type = FindEventTypeById(id);
    // Only marked, so its id still resolves through FindEventTypeById while its name no longer
    // does.
    if (type) type->removed = 1;
    return type;
}

eventtypeinfo *FindEventTypeById(uint32_t id) {
    // Removed types are found too, so callers that must not use them have to test removed, as
    // PostUserEvent does.
    for (eventtypeinfo *t = g_types; t; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

eventtypeinfo *FirstEventType() { return g_types; }

int PostUserEvent(vmstateinfo *L, uint32_t id, void *payload) {
    eventtypeinfo *type = FindEventTypeById(id);
    // Leaves before any callback, the type's free function included, so the payload is not
    // released in this case.
    if (!type || type->removed) return 0;
    int result = 0;
    // A type of kind 1 is invoked even without a script handler, because it can make its own call.
    if (type->slot.handler != KS_NOREF || type->kind == 1) {
        callbackeventinfo event{};
        event.kind = CBK_CUSTOM;
        event.handler = type->slot.handler;
        event.userdata = type->slot.userdata;
        event.eventtype = type;
        event.custompayload = payload;
        // One byte less than the field is copied into a zeroed event, so a longer name is cut but
        // stays terminated.
        std::strncpy(event.action, type->name, sizeof event.action - 1);
        result = InvokeEventCallback(L, &event, 1, 1);
    }
    // Runs after the invoker has returned, whatever its result, so the payload is valid throughout
    // the call.
    if (type->kind == 1 && type->callbacks.free) type->callbacks.free(L, type->id, payload);
    return result;
}

// ---- Posting ----

void SetAdapterEventLinks(const adaptereventlinks *links) { g_links = links ? *links : adaptereventlinks{}; }

int PostAdapterEvent(vmstateinfo *L, uint32_t code, void *data) {
    if (g_shutdown) return 0;
    int result = 0;
    // Starts at 1 so that a message which queues nothing, such as a mouse move, does not count as
    // a failed post.
    int posted = 1;
    displayarrayinfo *display = nullptr;
    if (NeedsDisplay(code)) {
        void *handle = data ? Field<void *>(data, 0) : nullptr;
        display = g_links.findbyhandle && handle ? g_links.findbyhandle(handle) : nullptr;
        // A missing display is an error for window and mouse codes, but not for the three keyboard
        // codes.
        if (!display && code != ADEV_KEY && code != ADEV_CHARACTER && code != ADEV_RAWKEY)
            result = ERR_FINDDISPLAY;
    }

    if (result == 0) {
        if (display) {
            result = PostDisplayEvent(L, code, data, display, posted);
        } else if (code == ADEV_QUIT) {
            Quit(posted);
        } else if (code == ADEV_MAINCALL && data) {
            // The payload must outlive this call and be freed by the queue, so the caller's
            // structure is copied. If the post fails the copy is still owned here.
            auto *call = static_cast<oseventmaincallinfo *>(ksos_AllocMem(sizeof(oseventmaincallinfo), 0));
            if (!call) return ERR_MEM;
            std::memcpy(call, data, sizeof *call);
            posted = Post(nullptr, OSEV_MAINCALL, 0, 0, 0, call);
            if (posted < 0) ksos_FreeMem(call);
        } else if (code == ADEV_USERMESSAGE && data) {
            auto *bytes = Field<const char *>(data, 0);
            auto length = Field<uint32_t>(data, 8);
            // "x", a zero byte, the message, and a terminating zero: the dispatcher reads the
            // message as a zero-terminated command line, which must end inside the block.
            auto *block = static_cast<char *>(ksos_AllocMem(static_cast<size_t>(length) + 3, 1));
            if (!block) return ERR_MEM;
            block[0] = 'x';
            if (bytes && length) std::memcpy(block + 2, bytes, length);
            ksos_PostMessage(KSOS_MSG_USERMESSAGE, ksidinfo{0, block}, 0, 0, 0, 0);
        } else if (code == ADEV_TRAYICON) {
            const dispatchlinks &dl = GetDispatchLinks();
            // The message names no display, so the event goes to the first one; if there is none,
            // nothing is queued.
            displayarrayinfo *first = dl.firstdisplay ? dl.firstdisplay() : nullptr;
            if (first) posted = Post(first, OSEV_TRAYICON, 0, 0, 0);
        } else if (code >= ADEV_FIRSTCUSTOM) {
            // The code is used as the event type directly, and data itself becomes the payload.
            posted = Post(nullptr, code, 0, 0, 0, data);
        }
    }

    // Comes after the posting, so that the woken loop finds the entry. It also runs when result
    // holds an error from the display branch.
    WakeEventLoop();
    // data cannot be null here, because the display was found through it.
    if (result == 0 && display && code == ADEV_SHOW && Field<uint32_t>(data, 8) && g_links.present)
        g_links.present(L, display);
    if (result != 0) return result;
    // Only running out of memory is reported; a refused post counts as success.
    return posted < 0 ? ERR_ADDSYSEVENT : 0;
}

int PostAdapterEventMain(uint32_t code, void *data) { return PostAdapterEvent(g_mainState, code, data); }

int PostQuitRequest() {
    // Raised before the post, so the abort holds even when the queue refuses the event.
    vm_SetUserAbort(1);
    return PostOSEvent(nullptr, OSEV_QUIT, 0, 0, 0, nullptr);
}

int PostMenuSelectEvent(displayarrayinfo *display, const void *menuitem, uint32_t selected) {
    char *identifier = CopyText(MenuItemIdentifier(menuitem));
    if (!identifier) return 0;
    int result = PostOSEvent(display, OSEV_MENUSELECT, 0, 0, selected, identifier);
    // The queue owns the text only for a result of 1; after a refusal or a lack of memory it has
    // to be freed here.
    if (result != 1) ksos_FreeMem(identifier);
    return result;
}

// ---- Lifecycle ----

void SetEventSourcesMainState(vmstateinfo *L) { g_mainState = L; }

void SetEventSourcesShutdown(int on) { g_shutdown = on ? 1 : 0; }
int IsEventSourcesShutdown() { return g_shutdown; }

void FreeEventSources(vmstateinfo *L) {
    FreeList(L, &g_intervals);
    FreeList(L, &g_timeouts);
    while (eventtypeinfo *type = g_types) {
        // The head moves on before the block is freed. Removed types are freed here as well, and
        // pointers from FindEventTypeSlot and RemoveEventType are invalid from then on.
        g_types = type->next;
        ReleaseRef(L, type->slot.handler);
        ReleaseRef(L, type->slot.userdata);
        ksos_FreeMem(type);
    }
}
