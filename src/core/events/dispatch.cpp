// The platform-event dispatcher, the display event names and the key-name table.
#include "core/events/dispatch.h"

#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>

// Turns what the platform and the runtime have noticed into callback events. A pass collects
// music, timers, platform messages, pointer movement and network activity, then drains the locked
// platform queue, and last runs the hover links; a nonzero code from a step ends it. Script
// handlers are not called here: a source is matched with a handler slot and its event is appended
// to the callback queue. A queue entry's payload passes to at most one event. The setters near the
// end keep each display's held and latched input states. The names below stand in slot order.
const char *const DisplayEventNames[KS_NUM_DISPLAY_SLOTS] = {
    "onkeydown",      "onkeyup",           "onmousemove",          "closewindow",     "movewindow",
    "sizewindow",     "activewindow",      "inactivewindow",       "hidewindow",      "showwindow",
    "onmousedown",    "onmouseup",         "onrightmousedown",     "onrightmouseup",  "onwheeldown",
    "onwheelup",      "modeswitch",        "ondropfile",           "clipboardchange", "onmidmousedown",
    "onmidmouseup",   "orientationchange", "showkeyboard",         "hidekeyboard",    "hotkey",
    "trayicon",       "ontouch",           "onapplicationmessage", "onmenuselect",    "ondockyclick",
    "vanillakey",     "onrawkeydown",      "onrawkeyup",           "onaccelerometer", "ongyroscope",
    "showsystembars", "hidesystembars",
};

// Row order matters: KeyCodeText can start its search at KS_KEYNAME_ESC_ROW, so the whitespace
// keys must stay in front of ESC. The row count must match KS_NUM_KEYNAMES too, since a row left
// out would become a NULL name with code 0, which a search for code 0 would find and copy.
const keynameinfo KeyNameTable[KS_NUM_KEYNAMES] = {
    {"TAB", 272},       {"RETURN", 274},   {"ENTER", 273},    {"SPACE", 276},  {"ESC", 275},
    {"UP", 256},        {"DOWN", 257},     {"RIGHT", 258},    {"LEFT", 259},   {"HELP", 260},
    {"BACKSPACE", 271}, {"DEL", 277},      {"F1", 261},       {"F2", 262},     {"F3", 263},
    {"F4", 264},        {"F5", 265},       {"F6", 266},       {"F7", 267},     {"F8", 268},
    {"F9", 269},        {"F10", 270},      {"F11", 278},      {"F12", 279},    {"F13", 287},
    {"F14", 288},       {"F15", 289},      {"F16", 290},      {"INSERT", 280}, {"HOME", 281},
    {"END", 282},       {"PAGEUP", 283},   {"PAGEDOWN", 284}, {"PRINT", 285},  {"PAUSE", 286},
    {"NP0", 291},       {"NP1", 292},      {"NP2", 293},      {"NP3", 294},    {"NP4", 295},
    {"NP5", 296},       {"NP6", 297},      {"NP7", 298},      {"NP8", 299},    {"NP9", 300},
    {"NPMUL", 301},     {"NPADD", 302},    {"NPSUB", 303},    {"NPDEC", 304},  {"NPDIV", 305},
    {"LSHIFT", 306},    {"RSHIFT", 307},   {"LALT", 308},     {"RALT", 309},   {"LCOMMAND", 310},
    {"RCOMMAND", 311},  {"LCONTROL", 312}, {"RCONTROL", 313},
};

namespace {

// The links are tested for NULL before use, so an unset one switches its step off. The exception
// is runwantsfinishevent: without it each finished program counts as wanted.
dispatchlinks g_links;

// A character in the runtime's string encoding, zero-terminated (out holds at least 5 bytes).
void EncodeCharacter(uint32_t code, char *out) {
    auto *p = reinterpret_cast<unsigned char *>(out);
    // With an encoding other than UTF-8 the code is cut to its low byte. In UTF-8, 0xE9 becomes C3
    // A9 and 0x20AC becomes E2 82 AC. Codes from 0x110000 up match no branch and give an empty
    // string.
    if (code < 0x80 || ksos_GetStringEncoding() != KSOS_ENCODING_UTF8) {
        *p++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (code >> 6));
        *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (code >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
        *p++ = static_cast<unsigned char>(0xF0 | (code >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
    *p = 0;
}

// Reference 0 counts as a handler, so a slot must be set to KS_NOREF to be empty; zeroing it is
// not enough.
bool HasHandler(const evtfuncinfo &slot) { return slot.handler != KS_NOREF; }

// Fills the common fields of a new event from a slot.
void Prepare(callbackeventinfo *event, uint32_t kind, const evtfuncinfo &slot, const char *action) {
    *event = callbackeventinfo{};
    event->kind = kind;
    event->handler = slot.handler;
    event->userdata = slot.userdata;
    // The record was zeroed above and the last byte is never written, so the name stays
    // terminated. Names longer than 63 characters are cut, which can concern the names of custom
    // types.
    std::strncpy(event->action, action, sizeof event->action - 1);
}

// ---- Steps 1 to 5: sources that the runtime watches itself (use call time 1) ----

int CollectMusic(vmstateinfo *L) {
    if (!g_links.findmusicneedingdata) return 0;
    ksidinfo music{};
    uint32_t missing = 0, second = 0;
    // At most one music object is served in a pass.
    if (!g_links.findmusicneedingdata(L, &music, &missing, &second)) return 0;
    const evtfuncinfo &slot = GlobalEventSlots[GSLOT_FILLMUSICBUFFER];
    if (!HasHandler(slot)) return 0;
    callbackeventinfo event;
    Prepare(&event, CBK_FILLMUSICBUFFER, slot, "FillMusicBuffer");
    event.id = music;
    event.value1 = missing;
    event.value2 = second;
    // Use-call-time 1, here and in the other collectors, because these events have no posting
    // time: postedseconds stays 0 from Prepare.
    return AppendCallbackEvent(&event, 1);
}

int CollectTimers() {
    ostimerinfo *cursor = nullptr;
    // The kind is reset for each call, so a call that reports no timer falls into the last branch.
    // There, as elsewhere in this loop, continue jumps to the test of the cursor, and a NULL
    // cursor ends the loop.
    do {
        uint32_t kind = KSOS_TIMER_NONE;
        ksidinfo osid{};
        cursor = ksos_NextFiredTimer(cursor, &kind, &osid);
        ksidinfo id = osid;
        evtfuncinfo slot = {KS_NOREF, KS_NOREF};
        callbackeventinfo event;
        if (kind == KSOS_TIMER_TIMEOUT && g_links.findtimeout) {
            void *timeout = g_links.findtimeout(id, &slot);
            // Unlike an interval, a timeout is queued even when its slot has no handler: popping
            // its event is what unlinks and frees the timeout (the endtimeout callback link).
            if (!timeout) continue;
            Prepare(&event, CBK_TIMEOUT, slot, "Timeout");
            event.object = timeout;
        } else if (kind == KSOS_TIMER_INTERVAL && g_links.findinterval) {
            void *interval = g_links.findinterval(id, &slot);
            if (!interval || !HasHandler(slot)) continue;
            Prepare(&event, CBK_INTERVAL, slot, "Interval");
            event.object = interval;
        } else {
            continue;
        }
        event.id = id;
        if (int result = AppendCallbackEvent(&event, 1)) return result;
    } while (cursor);
    return 0;
}

void FreeRunProcess(vmstateinfo *L, void *record) {
    if (record && GetCallbackLinks().freerunprocess) GetCallbackLinks().freerunprocess(L, record);
}

int CollectMessages(vmstateinfo *L) {
    uint32_t type, value1, value2;
    ksidinfo osid;
    // The loop takes messages off even when no handler is installed, because the blocks and
    // program records they bring must still be freed.
    while (ksos_GetMessage(&type, &osid, &value1, &value2)) {
        // The block that the message owns (types 12 to 15), freed unless an event takes it.
        void *owned = type >= KSOS_MSG_RUNOUTPUT && type <= KSOS_MSG_DIRENTRY ? osid.handle : nullptr;
        callbackeventinfo event;
        bool made = false;
        const char *media = nullptr;
        int mediaslot = 0;
        // Each case decides whether an event is made and fills what is special to it. The media
        // cases just note a name and a slot, and the shared code below the switch does the rest.
        switch (type) {
        case KSOS_MSG_SAMPLEEND:
            media = "OnSampleEnd";
            mediaslot = GSLOT_ONSAMPLEEND;
            break;
        case KSOS_MSG_SAMPLELOOP:
            media = "OnSampleLoop";
            mediaslot = GSLOT_ONSAMPLELOOP;
            break;
        case KSOS_MSG_MUSICEND:
            media = "OnMusicEnd";
            mediaslot = GSLOT_ONMUSICEND;
            break;
        case KSOS_MSG_VIDEOEND:
            media = "OnVideoEnd";
            mediaslot = GSLOT_ONVIDEOEND;
            break;
        case KSOS_MSG_RUNFINISHED: {
            const evtfuncinfo &slot = GlobalEventSlots[GSLOT_RUNFINISHED];
            // The handle of this message is a program record, not a plain memory block, so it is
            // released through FreeRunProcess and is not part of owned. When an event is made, the
            // record travels on in event.id.
            bool wanted = !g_links.runwantsfinishevent || g_links.runwantsfinishevent(osid.handle);
            if (!HasHandler(slot) || !wanted) {
                FreeRunProcess(L, osid.handle);
            } else {
                Prepare(&event, CBK_RUNFINISHED, slot, "RunFinished");
                made = true;
            }
            break;
        }
        case KSOS_MSG_DIRCHANGED:
            if (HasHandler(GlobalEventSlots[GSLOT_DIRECTORYCHANGED])) {
                Prepare(&event, CBK_DIRCHANGED, GlobalEventSlots[GSLOT_DIRECTORYCHANGED], "DirectoryChanged");
                made = true;
            }
            break;
        case KSOS_MSG_RUNOUTPUT:
            if (HasHandler(GlobalEventSlots[GSLOT_RUNOUTPUT])) {
                Prepare(&event, CBK_RUNOUTPUT, GlobalEventSlots[GSLOT_RUNOUTPUT], "RunOutput");
                made = true;
            }
            break;
        case KSOS_MSG_RUNCALLBACK:
            if (owned) {
                // The block starts with two registry references, the function and then its user
                // value. The handler thus comes with the message and not from a global slot.
                const auto *refs = static_cast<const uint32_t *>(owned);
                evtfuncinfo slot = {refs[0], refs[1]};
                if (HasHandler(slot)) {
                    Prepare(&event, CBK_RUNCALLBACK, slot, "RunCallback");
                    made = true;
                }
            }
            break;
        case KSOS_MSG_USERMESSAGE:
            if (owned && HasHandler(GlobalEventSlots[GSLOT_ONUSERMESSAGE])) {
                Prepare(&event, CBK_USERMESSAGE, GlobalEventSlots[GSLOT_ONUSERMESSAGE], "OnUserMessage");
                // The block holds two zero-terminated strings in a row, and text points at the
                // second. For a block "ab", 0, "cd", 0 that is offset 3. The pointer leads into
                // the payload, so it is valid just as long as the payload is.
                const char *first = static_cast<const char *>(owned);
                event.text = first + std::strlen(first) + 1;
                made = true;
            }
            break;
        case KSOS_MSG_DIRENTRY:
            // Shares the slot and the action name with KSOS_MSG_DIRCHANGED; the kind tells the two
            // apart when the message table is filled.
            if (HasHandler(GlobalEventSlots[GSLOT_DIRECTORYCHANGED])) {
                Prepare(&event, CBK_DIRENTRY, GlobalEventSlots[GSLOT_DIRECTORYCHANGED], "DirectoryChanged");
                made = true;
            }
            break;
        default: break;
        }
        if (media && HasHandler(GlobalEventSlots[mediaslot])) {
            Prepare(&event, CBK_MEDIA, GlobalEventSlots[mediaslot], media);
            made = true;
        }
        if (!made) {
            ksos_FreeMem(owned);
            continue;
        }
        // For the block-carrying types the handle in this id is the same pointer as the payload;
        // the payload field is the one that owns it.
        event.id = osid;
        event.value1 = value1;
        event.value2 = value2;
        event.payload = owned;
        // The message is already off its queue, so after a failed append nothing else would free
        // the block or the program record.
        if (AppendCallbackEvent(&event, 1) != 0) {
            ksos_FreeMem(owned);
            if (type == KSOS_MSG_RUNFINISHED) FreeRunProcess(L, osid.handle);
            return ERR_MEM;
        }
    }
    return 0;
}

int CollectPointerMovement() {
    if (!g_links.firstdisplay || !g_links.nextdisplay || !g_links.displayinput) return 0;
    for (displayarrayinfo *d = g_links.firstdisplay(); d; d = g_links.nextdisplay(d)) {
        displayinputinfo *input = g_links.displayinput(d);
        // The flag is read but not cleared, because the hover step at the end of
        // DispatchPlatformEvents still needs it. However often the pointer moved since the last
        // pass, a display gets one event.
        if (!input || !HasHandler(input->slots[DSLOT_ONMOUSEMOVE]) || !input->mousemoved) continue;
        callbackeventinfo event;
        Prepare(&event, CBK_MOUSEMOVE, input->slots[DSLOT_ONMOUSEMOVE], "OnMouseMove");
        event.display = d;
        if (int result = AppendCallbackEvent(&event, 1)) return result;
    }
    return 0;
}

int CollectNetwork(vmstateinfo *L) {
    if (!g_links.pollnetwork) return 0;
    // The order matters to scripts: a connection is reported before data is looked for, and data
    // before the disconnect. A stage whose slot is empty is not polled.
    static const int stages[4][2] = {
        {NETPOLL_UDP, GSLOT_ONRECEIVEUDPDATA},
        {NETPOLL_CONNECT, GSLOT_ONCONNECT},
        {NETPOLL_RECEIVE, GSLOT_ONRECEIVEDATA},
        {NETPOLL_DISCONNECT, GSLOT_ONDISCONNECT},
    };
    for (const auto &stage : stages) {
        const evtfuncinfo &slot = GlobalEventSlots[stage[1]];
        if (!HasHandler(slot)) continue;
        if (int result = g_links.pollnetwork(L, stage[0], &slot)) return result;
    }
    return 0;
}

// ---- Step 9: the platform event queue (use call time 0) ----

struct windowevent {
    uint32_t type;
    int slot;
    uint32_t kind;
    const char *action;
};

// Maps a platform event type to its display slot, callback kind and action name. SecondStage takes
// the first row that matches, and the entry's payload goes with the event. Button, wheel, key and
// character events are not listed, as they have branches of their own.
const windowevent kWindowEvents[] = {
    {OSEV_MOVEWINDOW, DSLOT_MOVEWINDOW, CBK_MOVEWINDOW, "MoveWindow"},
    {OSEV_SIZEWINDOW, DSLOT_SIZEWINDOW, CBK_SIZEWINDOW, "SizeWindow"},
    {OSEV_INACTIVEWINDOW, DSLOT_INACTIVEWINDOW, CBK_DISPLAY, "InactiveWindow"},
    {OSEV_CLOSEWINDOW, DSLOT_CLOSEWINDOW, CBK_DISPLAY, "CloseWindow"},
    {OSEV_ACTIVEWINDOW, DSLOT_ACTIVEWINDOW, CBK_DISPLAY, "ActiveWindow"},
    {OSEV_HIDEWINDOW, DSLOT_HIDEWINDOW, CBK_DISPLAY, "HideWindow"},
    {OSEV_SHOWWINDOW, DSLOT_SHOWWINDOW, CBK_DISPLAY, "ShowWindow"},
    {OSEV_MODESWITCH, DSLOT_MODESWITCH, CBK_MODESWITCH, "ModeSwitch"},
    {OSEV_DROPFILES, DSLOT_ONDROPFILE, CBK_DROPFILE, "OnDropFile"},
    {OSEV_CLIPBOARD, DSLOT_CLIPBOARDCHANGE, CBK_DISPLAY, "ClipboardChange"},
    {OSEV_ORIENTATION, DSLOT_ORIENTATIONCHANGE, CBK_ORIENTATION, "OrientationChange"},
    {OSEV_SHOWKEYBOARD, DSLOT_SHOWKEYBOARD, CBK_DISPLAY, "ShowKeyboard"},
    {OSEV_HIDEKEYBOARD, DSLOT_HIDEKEYBOARD, CBK_DISPLAY, "HideKeyboard"},
    {OSEV_HOTKEY, DSLOT_HOTKEY, CBK_DISPLAY, "Hotkey"},
    {OSEV_TRAYICON, DSLOT_TRAYICON, CBK_DISPLAY, "TrayIcon"},
    {OSEV_TOUCH, DSLOT_ONTOUCH, CBK_TOUCH, "OnTouch"},
    {OSEV_APPMESSAGE, DSLOT_ONAPPLICATIONMESSAGE, CBK_APPMESSAGE, "OnApplicationMessage"},
    {OSEV_MENUSELECT, DSLOT_ONMENUSELECT, CBK_MENUSELECT, "OnMenuSelect"},
    {OSEV_DOCKCLICK, DSLOT_ONDOCKYCLICK, CBK_DISPLAY, "OnDockyClick"},
    {OSEV_ACCELEROMETER, DSLOT_ONACCELEROMETER, CBK_ACCELEROMETER, "OnAccelerometer"},
    {OSEV_GYROSCOPE, DSLOT_ONGYROSCOPE, CBK_GYROSCOPE, "OnGyroscope"},
    {OSEV_SHOWSYSTEMBARS, DSLOT_SHOWSYSTEMBARS, CBK_DISPLAY, "ShowSystemBars"},
    {OSEV_HIDESYSTEMBARS, DSLOT_HIDESYSTEMBARS, CBK_DISPLAY, "HideSystemBars"},
};

// One platform entry being turned into callback events; its payload passes to at most one event.
class EntryDispatch {
public:
    // The entry is held by reference and must outlive this object. The payload pointer is copied,
    // so that it can be set to NULL once an event has taken it.
    EntryDispatch(vmstateinfo *L, const oseventcopyinfo &entry, displayinputinfo *input)
        : L_(L), entry_(entry), input_(input), payload_(entry.payload) {}

    // Frees the payload when no event took it, for instance when the slot had no handler or the
    // type is unknown. Returning early is therefore enough to drop an entry.
    ~EntryDispatch() { FreeEventPayload(L_, entry_.type, payload_); }

    // A display event from the slot; with takepayload the entry's payload goes with it.
    int Make(int slotindex, uint32_t kind, const char *action, bool takepayload, const char *key = nullptr) {
        // Custom entries are dispatched without input state, so they have no display slots to look
        // in.
        if (!input_) return 0;
        const evtfuncinfo &slot = input_->slots[slotindex];
        if (!HasHandler(slot)) return 0;
        callbackeventinfo event;
        Prepare(&event, kind, slot, action);
        event.display = entry_.display;
        event.x = entry_.x;
        event.y = entry_.y;
        event.state = entry_.state;
        event.qualifiers = entry_.qualifiers;
        // Cuts the text to 31 characters and copies it, so the caller's buffer may go out of
        // scope.
        if (key) std::snprintf(event.key, sizeof event.key, "%s", key);
        return Append(&event, takepayload);
    }

    int MakeCustom(eventtypeinfo *type) {
        callbackeventinfo event;
        Prepare(&event, CBK_CUSTOM, type->slot, type->name ? type->name : "");
        event.eventtype = type;
        // Delivered custom payloads belong to the type or the poster, not to the queue.
        event.custompayload = payload_;
        // Without this the destructor would free the payload while the event still points to it.
        payload_ = nullptr;
        return Append(&event, false);
    }

private:
    int Append(callbackeventinfo *event, bool takepayload) {
        // The payload's type must travel with the event, since FreeEventPayload chooses by it how
        // to free the payload later. The posting time is stored because these events are appended
        // with use-call-time 0.
        event->platformtype = entry_.type;
        event->postedseconds = entry_.postedseconds;
        if (takepayload) {
            event->payload = payload_;
            payload_ = nullptr;
        }
        int result = AppendCallbackEvent(event, 0);
        // Takes the payload back so that the destructor frees it. This relies on a failed append
        // leaving event->payload as it was.
        if (result != 0 && takepayload) payload_ = event->payload; // freed with the entry
        return result;
    }

    vmstateinfo *L_;
    const oseventcopyinfo &entry_;
    displayinputinfo *input_;
    void *payload_;
};

// The first stage: pointer buttons and the wheel.
int PointerStage(EntryDispatch &dispatch, const oseventcopyinfo &entry) {
    // The events of this stage leave the payload alone, as SecondStage runs on the same entry
    // afterwards and may hand it on.
    bool pressed = entry.state != 0;
    switch (entry.type) {
    case OSEV_LEFTMOUSE:
        return pressed ? dispatch.Make(DSLOT_ONMOUSEDOWN, CBK_DISPLAY, "OnMouseDown", false)
                       : dispatch.Make(DSLOT_ONMOUSEUP, CBK_DISPLAY, "OnMouseUp", false);
    case OSEV_RIGHTMOUSE:
        return pressed ? dispatch.Make(DSLOT_ONRIGHTMOUSEDOWN, CBK_DISPLAY, "OnRightMouseDown", false)
                       : dispatch.Make(DSLOT_ONRIGHTMOUSEUP, CBK_DISPLAY, "OnRightMouseUp", false);
    case OSEV_MIDMOUSE:
        return pressed ? dispatch.Make(DSLOT_ONMIDMOUSEDOWN, CBK_DISPLAY, "OnMidMouseDown", false)
                       : dispatch.Make(DSLOT_ONMIDMOUSEUP, CBK_DISPLAY, "OnMidMouseUp", false);
    case OSEV_WHEELUP: return dispatch.Make(DSLOT_ONWHEELUP, CBK_DISPLAY, "OnWheelUp", false);
    case OSEV_WHEELDOWN: return dispatch.Make(DSLOT_ONWHEELDOWN, CBK_DISPLAY, "OnWheelDown", false);
    default: return 0;
    }
}

// The second stage: buttons, keys, window and system events.
int SecondStage(vmstateinfo *L, EntryDispatch &dispatch, const oseventcopyinfo &entry) {
    switch (entry.type) {
    case OSEV_LEFTMOUSE:
    case OSEV_RIGHTMOUSE:
    // A button press or release has already produced its display event in PointerStage; here the
    // same entry is also tested against the buttons, so one click can lead to both.
    case OSEV_MIDMOUSE: return g_links.buttonhittest ? g_links.buttonhittest(L, entry.display, &entry) : 0;
    case OSEV_KEY:
    case OSEV_RAWKEY: {
        bool raw = entry.type == OSEV_RAWKEY;
        char key[32];
        // Ordinary keys skip the names in front of ESC and get the character itself, while raw
        // keys get the name: code 274 gives "\n" for OnKeyDown and "RETURN" for OnRawKeyDown.
        KeyCodeText(entry.keycode, !raw, key);
        if (entry.state)
            return raw ? dispatch.Make(DSLOT_ONRAWKEYDOWN, CBK_KEY, "OnRawKeyDown", false, key)
                       : dispatch.Make(DSLOT_ONKEYDOWN, CBK_KEY, "OnKeyDown", false, key);
        return raw ? dispatch.Make(DSLOT_ONRAWKEYUP, CBK_KEY, "OnRawKeyUp", false, key)
                   : dispatch.Make(DSLOT_ONKEYUP, CBK_KEY, "OnKeyUp", false, key);
    }
    case OSEV_CHARACTER: {
        char key[32];
        // Encoded directly and not through KeyCodeText, whose table would turn character 256 into
        // the name "UP".
        EncodeCharacter(entry.keycode, key);
        return dispatch.Make(DSLOT_VANILLAKEY, CBK_KEY, "VanillaKey", false, key);
    }
    default:
        for (const windowevent &w : kWindowEvents)
            if (w.type == entry.type) return dispatch.Make(w.slot, w.kind, w.action, true);
        return 0;
    }
}

// Handles one entry taken off the queue (queue locked). 0 to go on, else the code that ends the pass.
int DispatchEntry(vmstateinfo *L, const oseventcopyinfo &entry) {
    const uint32_t type = entry.type;
    // Up to the display part below, each branch must free the payload itself or give it to an
    // EntryDispatch, as the entry has already been dropped from the queue.
    if (type == OSEV_MAINCALL) {
        auto *call = static_cast<oseventmaincallinfo *>(entry.payload);
        int result = call && call->function ? call->function(L, call->argument) : 0;
        // Freed after the call, because the function pointer and its argument are read from the
        // payload. A nonzero result of the function ends the pass.
        FreeEventPayload(L, type, entry.payload);
        return result;
    }
    if (type == OSEV_QUIT) {
        FreeEventPayload(L, type, entry.payload);
        // Ends the pass at once; entries behind the quit stay in the queue.
        return ERR_USERABORT;
    }
    if (type >= OSEV_FIRSTCUSTOM) {
        EntryDispatch dispatch(L, entry, nullptr);
        const callbacklinks &links = GetCallbackLinks();
        eventtypeinfo *custom = links.findeventtype ? links.findeventtype(type) : nullptr;
        // The lookup can return a removed type, hence the test. A kind 1 type needs no handler in
        // its slot, since it pushes its own function. In the other cases the destructor disposes
        // of the payload.
        if (custom && !custom->removed && (HasHandler(custom->slot) || custom->kind == 1))
            return dispatch.MakeCustom(custom);
        return 0;
    }
    // The adapter's display is switched before the event is queued, and also when the script has
    // no "ModeSwitch" handler.
    if (type == OSEV_MODESWITCH && entry.display && g_links.adapteractive && g_links.adapteractive() &&
        g_links.switchadapterdisplay) {
        if (int result = g_links.switchadapterdisplay(L, entry.display)) {
            FreeEventPayload(L, type, entry.payload);
            return result;
        }
    }
    displayinputinfo *input =
        entry.display && g_links.displayinput ? g_links.displayinput(entry.display) : nullptr;
    // Also reached by an entry without a display: with no slots to look in, it is dropped.
    if (!input) {
        FreeEventPayload(L, type, entry.payload);
        return 0;
    }
    // Created only now because the branches above free the payload themselves; an earlier object
    // would free it a second time.
    EntryDispatch dispatch(L, entry, input);
    if (int result = PointerStage(dispatch, entry)) return result;
    return SecondStage(L, dispatch, entry);
}

int DrainPlatformQueue(vmstateinfo *L) {
    for (;;) {
        oseventcopyinfo entry{};
        if (!PeekOSEvent(L, 0, &entry, 1)) return 0;
        // The entry is copied first and dropped before it is dispatched, so an entry that ends the
        // pass with an error is not seen again by the next one.
        DropOSEvents(L, 0, 0);
        if (int result = DispatchEntry(L, entry)) return result;
    }
}

} // namespace

// The buffer needs at least 10 bytes, for "BACKSPACE" and its zero. A code that is not found in
// the searched rows is written as a character.
void KeyCodeText(uint32_t code, int fromesc, char *out) {
    for (int i = fromesc ? KS_KEYNAME_ESC_ROW : 0; i < KS_NUM_KEYNAMES; i++) {
        if (KeyNameTable[i].code == code) {
            std::strcpy(out, KeyNameTable[i].name);
            return;
        }
    }
    // These are the codes of the first four table rows, so they arrive here just when the search
    // started behind them. A tab becomes eight spaces, and both return keys become a newline.
    switch (code) {
    case 273:
    case 274: std::strcpy(out, "\n"); return;
    case 272: std::strcpy(out, "        "); return;
    case 276: std::strcpy(out, " "); return;
    default: EncodeCharacter(code, out); return;
    }
}

void InitDisplayInput(displayinputinfo *input) {
    // Zeroed slots would look like handlers with registry reference 0, so this has to run before
    // the record is used for dispatching.
    for (evtfuncinfo &slot : input->slots) slot = {KS_NOREF, KS_NOREF};
    input->mousemoved = 0;
    input->hasclosehandler = 0;
    input->lastmove = 0;
    input->active = 0;
    ClearInputStates(input);
}

// Buttons are 1 left, 2 right and 3 middle; other numbers are ignored.
void SetInputButton(displayinputinfo *input, int button, uint32_t held) {
    if (button < 1 || button > 3) return;
    std::atomic<uint32_t> &state = button == 1   ? input->leftbutton
                                   : button == 2 ? input->rightbutton
                                                 : input->middlebutton;
    state = held;
    // The latch is set by a press and not reset by the release, so a click that begins and ends
    // between two checks can still be noticed. Button 3 uses index 2.
    if (held) input->buttonpressed[button - 1] = 1;
}

void SetInputKey(displayinputinfo *input, uint32_t key, int raw, uint8_t pressed) {
    // The key indexes the state arrays directly, so this bound keeps the writes inside them.
    if (key >= KS_NUM_KEYCODES) return;
    (raw ? input->rawkeys : input->keys)[key] = pressed;
    // A latch like the one for buttons: a release clears the held state above but leaves this set.
    if (pressed) (raw ? input->rawkeypressed : input->keypressed)[key] = 1;
}

// Forgets both held states and latches. Handler slots and the pending pointer movement are left as
// they are.
void ClearInputStates(displayinputinfo *input) {
    input->leftbutton = input->rightbutton = input->middlebutton = 0;
    for (auto &latch : input->buttonpressed) latch = 0;
    for (auto &key : input->keys) key = 0;
    for (auto &key : input->rawkeys) key = 0;
    for (auto &latch : input->keypressed) latch = 0;
    for (auto &latch : input->rawkeypressed) latch = 0;
}

// The struct is copied, so the caller's may be temporary. NULL empties all links, which leaves the
// platform queue, the platform messages and the timer scan at work.
void SetDispatchLinks(const dispatchlinks *links) { g_links = links ? *links : dispatchlinks{}; }

const dispatchlinks &GetDispatchLinks() { return g_links; }

// The collectors run before the queue is locked, so their events stand ahead of those drained from
// the platform queue in the same pass.
int DispatchPlatformEvents(vmstateinfo *L, int skiplegacyhover) {
    if (int result = CollectMusic(L)) return result;
    if (int result = CollectTimers()) return result;
    if (int result = CollectMessages(L)) return result;
    if (int result = CollectPointerMovement()) return result;
    if (int result = CollectNetwork(L)) return result;

    ExpireOSEvents(L);
    LockOSEventQueue();
    // Runs under the lock and before draining, while the waiting entries are still in the queue.
    if (g_links.legacyscan) g_links.legacyscan(L);
    int result = DrainPlatformQueue(L);
    // The result is kept until after the unlock; returning straight from the drain would leave the
    // queue locked.
    UnlockOSEventQueue();
    if (result != 0) return result;

    if (!skiplegacyhover && g_links.legacyhover) g_links.legacyhover(L);
    if (g_links.firstdisplay && g_links.nextdisplay && g_links.displayinput) {
        for (displayarrayinfo *d = g_links.firstdisplay(); d; d = g_links.nextdisplay(d)) {
            displayinputinfo *input = g_links.displayinput(d);
            if (!input || !input->mousemoved) continue;
            // Cleared here and not in CollectPointerMovement, so that one movement serves both the
            // "OnMouseMove" event and the button hover. It happens even without a hover link, else
            // the same movement would be reported again in the next pass.
            input->mousemoved = 0;
            if (!g_links.buttonhover) continue;
            if (int hover = g_links.buttonhover(L, d)) return hover;
        }
    }
    return 0;
}
