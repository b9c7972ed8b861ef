// The callback queue, its pop and purge, and the invoker that builds each event's message table
// and calls the handler protected.
#include "core/events/callbacks.h"

#include "core/attrs.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <memory>

namespace {

// Keeps posted events in a singly linked queue and turns them into handler calls.
// AppendCallbackEvent moves a record to the end. PopCallbackEvent takes the first entry whose
// handler is not already running, marks it in progress, hands it to InvokeEventCallback and then
// unlinks and frees it. The invoker builds a message table, lets FillMessageTable add the fields
// of the event's kind, and calls the handler protected. Handlers can re-enter the queue, so the
// list, its tail link and the in-progress marks must stay consistent across nested pops and
// purges. The rest of the program is reached through the optional functions in g_links.
constexpr evtfuncinfo kEmptySlot = {KS_NOREF, KS_NOREF};

// Oldest entry first. An entry stays linked while its handler runs, so the front of the list can
// hold entries in progress.
callbackeventinfo *g_head = nullptr;
// The next field of the last entry, or NULL when an entry went since the last append (the tail is
// then found again); main thread. Appending a pass's events costs one walk, not one each.
callbackeventinfo **g_tailLink = nullptr;
// Each member may be NULL, so it has to be tested before use, either at the call or, as for
// qualifiers, by the caller.
callbacklinks g_links;
// Subtracted from the time in every message's "timestamp".
double g_timeBase = 0;

// ---- Message-table fields (the table is at the absolute index t) ----

void SetNumber(vmstateinfo *L, int t, const char *name, double value) {
    // Key first, then value: the raw set takes both off the stack again. The two pushes are why t
    // has to be absolute; an index relative to the top would shift.
    vm_PushString(L, name);
    vm_PushNumber(L, value);
    vm_RawSet(L, t);
}

// Takes the length explicitly so that text with zero bytes inside arrives whole, as the "args"
// field of a command line needs.
void SetStringLen(vmstateinfo *L, int t, const char *name, const char *text, size_t length) {
    vm_PushString(L, name);
    vm_PushStringLen(L, text, length);
    vm_RawSet(L, t);
}

void SetString(vmstateinfo *L, int t, const char *name, const char *text) {
    SetStringLen(L, t, name, text, std::strlen(text));
}

// An identity as scripts see it: the handle as light userdata, else the number.
void SetObjectId(vmstateinfo *L, int t, const char *name, const ksidinfo &id) {
    vm_PushString(L, name);
    if (id.handle)
        vm_PushLightUserdata(L, id.handle);
    else
        vm_PushNumber(L, id.number);
    vm_RawSet(L, t);
}

// Pushes exactly one value in either case, nil for KS_NOREF, so callers can count on the stack
// height.
void PushReference(vmstateinfo *L, uint32_t ref) {
    if (ref == KS_NOREF) {
        vm_PushNil(L);
        return;
    }
    vm_PushNumber(L, ref);
    vm_RawGet(L, VM_REGISTRYINDEX);
}

// Overwrites the caller's variable with KS_NOREF, which turns a second release of the same field
// into a no-op.
void ReleaseReference(vmstateinfo *L, uint32_t &ref) {
    if (ref != KS_NOREF && g_links.releaseref) g_links.releaseref(L, ref);
    ref = KS_NOREF;
}

// The object must begin with an objectheaderinfo. NULL gives number 0 without a handle, which
// scripts then see as the number 0.
ksidinfo HeaderId(void *object) {
    return object ? static_cast<objectheaderinfo *>(object)->id : ksidinfo{0, nullptr};
}

// The identity of the event's display: recorded, and stored as "id" when the display code is there.
void SetDisplayId(vmstateinfo *L, int t, callbackeventinfo *event) {
    // Leaving early also leaves hasid at the 0 that InvokeEventCallback set, so no identity is
    // reported.
    if (!g_links.displayid || !event->display) return;
    event->resultid = g_links.displayid(event->display);
    event->hasid = 1;
    SetObjectId(L, t, "id", event->resultid);
}

// "x" and "y" as the display code reports them (a window's place, the mouse's), when it is there.
void SetPosition(vmstateinfo *L, int t, void (*position)(displayarrayinfo *, int32_t *, int32_t *),
                 displayarrayinfo *display) {
    if (!position || !display) return;
    int32_t x = 0, y = 0;
    position(display, &x, &y);
    SetNumber(L, t, "x", x);
    SetNumber(L, t, "y", y);
}

void SetEntryId(vmstateinfo *L, int t, callbackeventinfo *event) {
    event->resultid = event->id;
    event->hasid = 1;
    SetObjectId(L, t, "id", event->id);
}

// Packs the held keys into bits 0 to 7, in the order of the mask table. The caller must have
// checked that the qualifiers link is set.
void SetHeldModifiers(vmstateinfo *L, int t, displayarrayinfo *display) {
    static const uint32_t masks[8] = {0x80010000u, 0x80020000u, 0x80040000u, 0x80080000u,
                                      0x80400000u, 0x80800000u, 0x80100000u, 0x80200000u};
    uint32_t held = g_links.qualifiers(display);
    uint32_t modifiers = 0;
    // Each mask shares the top bit with the others, so the whole mask is compared: a plain
    // non-zero test would report all eight as soon as that bit is set. Held 0x80090000 matches
    // masks 0 and 3 and gives 1 + 8 = 9.
    for (int i = 0; i < 8; i++)
        if ((held & masks[i]) == masks[i]) modifiers |= 1u << i;
    SetNumber(L, t, "modifiers", modifiers);
}

// The list is a run of zero-terminated strings closed by an empty one. "a", "b", "" gives
// dropfiles[0] = "a", dropfiles[1] = "b" and numdropfiles = 2; NULL gives an empty table and 0.
void SetDropFiles(vmstateinfo *L, int t, const char *list) {
    // The key waits below the new table while that is filled; the final raw set into t then finds
    // both on the stack.
    vm_PushString(L, "dropfiles");
    vm_NewTable(L);
    int files = vm_GetTop(L);
    uint32_t count = 0;
    for (const char *path = list; path && *path; path += std::strlen(path) + 1) {
        vm_PushNumber(L, count++);
        vm_PushString(L, path);
        vm_RawSet(L, files);
    }
    vm_RawSet(L, t);
    SetNumber(L, t, "numdropfiles", count);
}

struct MemDeleter {
    // The buffer comes from ksos_AllocMem and has to go back through its counterpart, not through
    // delete.
    void operator()(void *p) const { ksos_FreeMem(p); }
};

// "command", "args", "rawargs" and "argc" of a user message's command line.
void SetCommandLine(vmstateinfo *L, int t, const char *text) {
    // Example: play "my song" loud gives command play, rawargs "my song" loud with its quotes,
    // argc 2, and args as my song, a zero byte, loud (12 bytes).
    if (!text) text = "";
    const char *blank = std::strchr(text, ' ');
    if (!blank) {
        SetString(L, t, "command", text);
        SetString(L, t, "args", "");
        SetString(L, t, "rawargs", "");
        SetNumber(L, t, "argc", 0);
        return;
    }
    const char *raw = blank + 1;
    size_t rawlength = std::strlen(raw);
    // Large enough for any input: each character of the raw text writes at most one byte, and
    // quotes write none.
    std::unique_ptr<char, MemDeleter> args(static_cast<char *>(ksos_AllocMem(rawlength + 1, 0)));
    // Caught by the protected run in InvokeEventCallback, which returns it as the event's result
    // code.
    if (!args) vm_Throw(L, ERR_MEM);
    size_t length = 0;
    // Counts separators plus one, so a command followed by a single blank and nothing else has
    // argc 1 with an empty argument.
    uint32_t argc = 1;
    bool quoted = false;
    for (const char *c = raw; *c; c++) {
        // A quote only toggles the state and is dropped. An unclosed one keeps all later blanks
        // inside the same argument.
        if (*c == '"') {
            quoted = !quoted;
        } else if (*c == ' ' && !quoted) {
            // Each unquoted blank ends an argument, so two in a row produce an empty one between
            // them.
            args.get()[length++] = '\0';
            argc++;
        } else {
            args.get()[length++] = *c;
        }
    }
    SetStringLen(L, t, "command", text, static_cast<size_t>(blank - text));
    SetStringLen(L, t, "args", args.get(), length);
    SetString(L, t, "rawargs", raw);
    SetNumber(L, t, "argc", argc);
}

// The fields that depend on the kind; records the identity for WaitEvent and CheckEvent.
void FillMessageTable(vmstateinfo *L, int t, callbackeventinfo *event) {
    const callbacklinks &links = g_links;
    displayarrayinfo *display = event->display;
    switch (event->kind) {
    case CBK_BUTTON:
        if (links.pushbuttonfields) {
            ksidinfo id{};
            links.pushbuttonfields(L, event, &id);
            event->resultid = id;
            event->hasid = 1;
        }
        break;
    case CBK_KEY:
        SetString(L, t, "key", event->key);
        SetDisplayId(L, t, event);
        if (links.qualifiers && display &&
            (std::strcmp(event->action, "OnRawKeyDown") == 0 ||
             std::strcmp(event->action, "OnRawKeyUp") == 0))
            SetHeldModifiers(L, t, display);
        break;
    case CBK_DISPLAY: SetDisplayId(L, t, event); break;
    case CBK_SIZEWINDOW:
        if (links.displaysize && display) {
            int32_t width = 0, height = 0;
            links.displaysize(display, &width, &height);
            double scale = links.displayscalefactor ? links.displayscalefactor(display) : 1.0;
            // Reported with the scale taken out: a width of 800 at factor 2 becomes 400. The mode
            // switch message below passes the size undivided.
            SetNumber(L, t, "width", vm_NumberToInt32(width / scale));
            SetNumber(L, t, "height", vm_NumberToInt32(height / scale));
        }
        SetDisplayId(L, t, event);
        break;
    case CBK_MOVEWINDOW:
        SetPosition(L, t, links.displayposition, display);
        SetDisplayId(L, t, event);
        break;
    case CBK_INTERVAL:
    case CBK_TIMEOUT:
    case CBK_FILLMUSICBUFFER:
        SetEntryId(L, t, event);
        if (event->kind == CBK_FILLMUSICBUFFER) {
            SetNumber(L, t, "samples", event->value1);
            SetNumber(L, t, "count", event->value2);
        }
        break;
    case CBK_MOUSEMOVE:
        SetPosition(L, t, links.mouseposition, display);
        SetDisplayId(L, t, event);
        break;
    case CBK_MEDIA:
        SetEntryId(L, t, event);
        if (std::strcmp(event->action, "OnSampleLoop") == 0 ||
            std::strcmp(event->action, "OnSampleEnd") == 0) {
            SetNumber(L, t, "time", event->value1);
            // An entry marked by MarkMusicEndEventsStale still reaches its handler, but no longer
            // changes the music's state here.
            SetNumber(L, t, "starts", event->value2);
        } else if (std::strcmp(event->action, "OnMusicEnd") == 0 && !(event->flags & CBF_STALE) &&
                   links.setmusicended) {
            links.setmusicended(L, event->id);
        }
        break;
    case CBK_MODESWITCH:
        if (links.displaymode && display) SetNumber(L, t, "mode", links.displaymode(display));
        if (links.displaysize && display) {
            int32_t width = 0, height = 0;
            links.displaysize(display, &width, &height);
            SetNumber(L, t, "width", width);
            SetNumber(L, t, "height", height);
        }
        SetDisplayId(L, t, event);
        break;
    case CBK_DROPFILE: {
        SetDisplayId(L, t, event);
        int32_t x = event->x, y = event->y;
        // Converts the copies in place; the entry keeps its own coordinates.
        if (links.topixels && display) links.topixels(display, &x, &y);
        SetNumber(L, t, "x", x);
        SetNumber(L, t, "y", y);
        SetDropFiles(L, t, static_cast<const char *>(event->payload));
        break;
    }
    case CBK_CONNECT:
        SetObjectId(L, t, "serverid", HeaderId(event->object));
        SetObjectId(L, t, "clientid", HeaderId(event->object2));
        break;
    case CBK_DISCONNECT:
    case CBK_RECEIVEDATA:
    case CBK_RECEIVEUDPDATA:
        event->resultid = HeaderId(event->object);
        event->hasid = 1;
        SetObjectId(L, t, "id", event->resultid);
        break;
    case CBK_USERMESSAGE: SetCommandLine(L, t, event->text); break;
    case CBK_ORIENTATION:
        SetDisplayId(L, t, event);
        if (links.orientation && display) SetNumber(L, t, "orientation", links.orientation(display));
        break;
    case CBK_CUSTOM:
        // Only types of kind 0 fill the table. Those of kind 1 branch off in InvokeBody before a
        // table exists.
        if (event->eventtype && event->eventtype->kind == 0 && event->eventtype->fill)
            event->eventtype->fill(L, event->eventtype->id, event->custompayload);
        break;
    case CBK_APPMESSAGE:
        // Two zero-terminated strings back to back: the message, then the sender right after its
        // terminator. The payload must hold both.
        if (const char *message = static_cast<const char *>(event->payload)) {
            SetString(L, t, "message", message);
            SetString(L, t, "sender", message + std::strlen(message) + 1);
        }
        break;
    case CBK_MENUSELECT:
        SetDisplayId(L, t, event);
        SetString(L, t, "item", event->payload ? static_cast<const char *>(event->payload) : "");
        SetNumber(L, t, "selected", event->state);
        break;
    case CBK_RUNFINISHED:
    case CBK_RUNOUTPUT:
        if (links.pushrunfields) links.pushrunfields(L, event);
        break;
    case CBK_DIRCHANGED:
    case CBK_DIRENTRY: PushDirectoryEventFields(L, event, event->object); break;
    default: // touch, accelerometer, gyroscope, RunCallback: no further fields
        break;
    }
}

// Carries the arguments through the void pointer of the protected run and brings the handler's
// code back. That code is separate from the run's own status, which reports errors outside the
// handler's call.
struct InvokeCall {
    callbackeventinfo *event;
    int discardresults;
    uint32_t usecalltime;
    int code;
};

// The handler's call with the nesting counter raised around it.
int CallHandler(vmstateinfo *L, int nargs, int nresults) {
    // The protected call returns errors as a code instead of unwinding past this function, so the
    // counter is lowered after a failed handler too.
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 1);
    int code = vm_ProtectedCall(L, nargs, nresults, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 0);
    return code;
}

// A custom type that makes its own call: push, call, finish.
void InvokePushingType(vmstateinfo *L, InvokeCall *call) {
    callbackeventinfo *event = call->event;
    eventtypeinfo *type = event->eventtype;
    // The push callback returns the number of arguments it pushed for the call. -1 means there is
    // nothing to call and counts as success; any other negative value is a negated error code, so
    // -5 is reported as 5.
    int n = type->callbacks.push ? type->callbacks.push(L, type->id, event->custompayload) : -1;
    if (n < 0)
        call->code = n == -1 ? 0 : -n;
    else
        call->code = CallHandler(L, n, 0);
    // Runs after a declined or failed push as well, not only after a call.
    if (type->callbacks.finish) type->callbacks.finish(L, type->id, event->custompayload);
    vm_SetTop(L, static_cast<int>(event->savedtop));
}

// The message table goes below the handler, so that with results wanted it stays there with the
// results above it.
void InvokeBody(vmstateinfo *L, void *data) {
    auto *call = static_cast<InvokeCall *>(data);
    callbackeventinfo *event = call->event;
    if (event->kind == CBK_CUSTOM && event->eventtype && event->eventtype->kind == 1) {
        InvokePushingType(L, call);
        return;
    }

    vm_NewTable(L);
    int t = vm_GetTop(L);
    SetString(L, t, "action", event->action);
    FillMessageTable(L, t, event);
    // Without a user value the field is left out of the table.
    if (event->userdata != KS_NOREF) {
        vm_PushString(L, "userdata");
        PushReference(L, event->userdata);
        vm_RawSet(L, t);
    }
    // Either the moment of the call or the moment of posting, relative to the time base: posted at
    // 12.5 with a base of 10 gives 2.5.
    double now = call->usecalltime ? ksos_GetTimeSeconds() : event->postedseconds;
    SetNumber(L, t, "timestamp", now - g_timeBase);

    // The call consumes the handler and the copied table reference above it, while the original at
    // t survives underneath.
    PushReference(L, event->handler);
    vm_PushValue(L, t);
    bool music = event->kind == CBK_FILLMUSICBUFFER && g_links.setfillmusicrunning;
    // The flag covers just the handler's run, and is cleared after an error too because
    // CallHandler returns normally.
    if (music) g_links.setfillmusicrunning(1);
    call->code = CallHandler(L, 1, call->discardresults ? 0 : -1);
    if (music) g_links.setfillmusicrunning(0);
    if (call->discardresults) vm_SetTop(L, static_cast<int>(event->savedtop));
}

void CopyOut(callbackeventinfo *copyout, const callbackeventinfo *event) {
    *copyout = *event;
    // What the entry owns goes with it.
    copyout->next = nullptr;
    // FreeEntry releases the payload right after the copy is made, so a pointer kept here would
    // dangle.
    copyout->payload = nullptr;
    copyout->text = nullptr;
}

// Frees the payload and the record only; the registry references in the entry are not released
// here.
void FreeEntry(vmstateinfo *L, callbackeventinfo *event) {
    FreeEventPayload(L, event->platformtype, event->payload);
    ksos_FreeMem(event);
}

} // namespace

// Needs one initialiser per slot: an element left out would be zero-filled instead of receiving
// KS_NOREF.
evtfuncinfo GlobalEventSlots[KS_NUM_GLOBAL_SLOTS] = {
    kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot,
    kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot, kEmptySlot,
};

const char *const GlobalEventNames[KS_NUM_GLOBAL_SLOTS] = {
    "onsampleloop",    "onsampleend",   "onmusicend",       "onarexx",    "onconnect",
    "ondisconnect",    "onreceivedata", "onreceiveudpdata", "onvideoend", "onusermessage",
    "fillmusicbuffer", "runfinished",   "directorychanged", "runoutput",
};

void SetCallbackLinks(const callbacklinks *links) { g_links = links ? *links : callbacklinks{}; }

const callbacklinks &GetCallbackLinks() { return g_links; }

// Must come from the same clock as ksos_GetTimeSeconds, since call times are measured against it.
void SetEventTimeBase(double seconds) { g_timeBase = seconds; }
double GetEventTimeBase() { return g_timeBase; }

// Moves the record into the queue. On success the entry owns its payload and the caller's record
// is blank; on ERR_MEM the record is untouched and still the caller's.
int AppendCallbackEvent(callbackeventinfo *record, uint32_t usecalltime) {
    auto *entry = static_cast<callbackeventinfo *>(ksos_AllocMem(sizeof(callbackeventinfo), 1));
    if (!entry) return ERR_MEM;
    *entry = *record;
    entry->next = nullptr;
    entry->usecalltime = usecalltime;
    // With a valid tail link the walk below ends at once; without one it starts over from the
    // head.
    callbackeventinfo **link = g_tailLink ? g_tailLink : &g_head;
    while (*link) link = &(*link)->next;
    *link = entry;
    g_tailLink = &entry->next;
    *record = callbackeventinfo{};
    // Zeroing alone does not say "no user value", so the reference is set to KS_NOREF explicitly.
    record->userdata = KS_NOREF;
    return 0;
}

// Returns the error of building or calling, else ERR_USERABORT when an abort is pending, else 0.
// With discardresults 0 the table and the results stay on the stack above savedtop for the caller.
int InvokeEventCallback(vmstateinfo *L, callbackeventinfo *event, int discardresults, uint32_t usecalltime) {
    event->savedtop = static_cast<uint32_t>(vm_GetTop(L));
    event->hasid = 0;
    // The table is built and the call made inside a protected run of its own: an error while
    // building (no memory) comes back as a code, and the entry's in-progress mark is cleared by the
    // caller as after any other failed call.
    InvokeCall call = {event, discardresults, usecalltime, 0};
    int status = vm_RunProtected(L, InvokeBody, &call);
    // The body was cut short, so its half-built stack is dropped and the run's status replaces the
    // handler's code.
    if (status != 0) {
        vm_SetTop(L, static_cast<int>(event->savedtop));
        call.code = status;
    }
    // One-shot handlers let go of their function and user value.
    if (event->kind == CBK_RUNCALLBACK || event->kind == CBK_TIMEOUT) {
        ReleaseReference(L, event->handler);
        ReleaseReference(L, event->userdata);
    }
    // The handle is cleared once the process is freed, so that a copy taken by PopCallbackEvent
    // does not carry it on.
    if (event->kind == CBK_RUNFINISHED && g_links.freerunprocess && event->id.handle) {
        g_links.freerunprocess(L, event->id.handle);
        event->id.handle = nullptr;
    }
    if (call.code != 0) return call.code;
    return g_links.userabort && g_links.userabort() ? ERR_USERABORT : 0;
}

// With copyout it handles one event, keeps the results and reports through the copy. Without it,
// it goes on until the queue has nothing left to run or an event returns non-zero.
int PopCallbackEvent(vmstateinfo *L, callbackeventinfo *copyout) {
    callbackeventinfo **link = &g_head;
    for (;;) {
        // Entries in progress belong to outer invocations that are still running.
        while (*link && (*link)->inprogress) link = &(*link)->next;
        callbackeventinfo *event = *link;
        if (!event) break;

        int result;
        // A label event calls no handler. It records the jump target and returns -1, which ends
        // the loop in both modes so that the caller can act on the jump.
        if (event->kind == CBK_LABEL) {
            if (g_links.setlabeljump) g_links.setlabeljump(static_cast<int32_t>(event->value1));
            if (copyout) CopyOut(copyout, event);
            result = -1;
        } else {
            // Ends the timeout before its handler runs, not after.
            if (event->kind == CBK_TIMEOUT && g_links.endtimeout) g_links.endtimeout(L, event->object);
            // Keeps a nested pop from running the entry again and a purge from freeing it while
            // the handler is using it.
            event->inprogress = 1;
            result = InvokeEventCallback(L, event, copyout == nullptr, event->usecalltime);
            event->inprogress = 0;
            // Copied after the call so that it includes the identity, the saved stack top and the
            // released references of a one-shot handler.
            if (copyout) CopyOut(copyout, event);
        }
        // The link is the head or the next field of an entry in progress: neither can have gone
        // while the handler ran, but what follows the entry may have changed.
        *link = event->next;
        // The tail link may be the next field of the entry about to be freed; the next append
        // would write through it.
        g_tailLink = nullptr;
        FreeEntry(L, event);
        if (copyout || result != 0) return result;
    }
    // Kind 0 tells the caller that no event was taken.
    if (copyout) copyout->kind = 0;
    return 0;
}

// The selector is either one of the PURGE constants or an event kind; with a kind, only entries
// posted for that object go. For PURGE_REFERENCE, object points to the reference number itself.
void PurgeCallbackEvents(vmstateinfo *L, uint32_t selector, void *object) {
    uint32_t ref = selector == PURGE_REFERENCE && object ? *static_cast<const uint32_t *>(object) : KS_NOREF;
    callbackeventinfo **link = &g_head;
    while (callbackeventinfo *event = *link) {
        bool match;
        switch (selector) {
        case PURGE_DISPLAY: match = event->display == object; break;
        case PURGE_REFERENCE: match = event->handler == ref || event->userdata == ref; break;
        case PURGE_ALL: match = true; break;
        default: match = event->kind == selector && event->object == object; break;
        }
        // Entries in progress stay even when they match: PopCallbackEvent still uses them after
        // the handler returns and frees them itself.
        if (match && !event->inprogress) {
            *link = event->next;
            g_tailLink = nullptr;
            FreeEntry(L, event);
        } else {
            link = &event->next;
        }
    }
}

void FreeEventPayload(vmstateinfo *L, uint32_t platformtype, void *payload) {
    if (!payload) return;
    // Payloads of platform types below 34 are plain ksos memory. From 34 on, the registered type's
    // free callback takes the payload, provided the type is of kind 1 and not removed.
    if (platformtype < 34) {
        ksos_FreeMem(payload);
        return;
    }
    eventtypeinfo *type = g_links.findeventtype ? g_links.findeventtype(platformtype) : nullptr;
    if (type && !type->removed && type->kind == 1 && type->callbacks.free)
        type->callbacks.free(L, platformtype, payload);
}

// With a record the event is queued; with NULL the handler runs at once and its results are
// dropped. Both use the call time as timestamp. Without an installed handler it returns 0 and
// leaves the record alone.
int QueueFillMusicBufferEvent(vmstateinfo *L, callbackeventinfo *record, ksidinfo music, uint32_t samples,
                              uint32_t count) {
    const evtfuncinfo &slot = GlobalEventSlots[GSLOT_FILLMUSICBUFFER];
    if (slot.handler == KS_NOREF) return 0;
    callbackeventinfo local{};
    callbackeventinfo *event = record ? record : &local;
    event->kind = CBK_FILLMUSICBUFFER;
    event->handler = slot.handler;
    event->userdata = slot.userdata;
    event->id = music;
    event->value1 = samples;
    event->value2 = count;
    // Takes 16 bytes with the terminator, which the action field has to hold.
    std::strcpy(event->action, "FillMusicBuffer");
    if (record) return AppendCallbackEvent(record, 1);
    return InvokeEventCallback(L, &local, 1, 1);
}

// Marks instead of removing, so the OnMusicEnd handlers still run; FillMessageTable then skips
// only the state change.
void MarkMusicEndEventsStale(ksidinfo music) {
    for (callbackeventinfo *event = g_head; event; event = event->next)
        if (event->kind == CBK_MEDIA && SameObjectId(event->id, music) &&
            std::strcmp(event->action, "OnMusicEnd") == 0)
            event->flags |= CBF_STALE;
}

// Expects the table to fill on top of the stack. For a queued event InvokeBody has stored "action"
// already, and the same value is written again.
void PushDirectoryEventFields(vmstateinfo *L, callbackeventinfo *event, void *monitor) {
    int t = vm_GetTop(L);
    SetString(L, t, "action", event->action);
    // The monitor code knows the monitor's identity; without it the message's id stands in.
    if (g_links.pushmonitorfields)
        g_links.pushmonitorfields(L, event, monitor);
    else
        SetObjectId(L, t, "id", event->id);
}

// Frees entries in progress too, so it must not run inside a handler: PopCallbackEvent would go on
// using the freed entry.
void FreeCallbackQueue(vmstateinfo *L) {
    g_tailLink = nullptr;
    while (callbackeventinfo *event = g_head) {
        // Unlinked before it is freed, so a type's free callback does not find the dying entry in
        // the queue.
        g_head = event->next;
        FreeEntry(L, event);
    }
}

// The queue keeps ownership; the pointer is good only until that entry is popped, purged or freed.
callbackeventinfo *CallbackQueueHead() { return g_head; }
