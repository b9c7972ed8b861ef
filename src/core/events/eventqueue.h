// The platform event queue: every input from outside the script (mouse, keys, window changes, drops,
// menus, quit requests, events of plugins) is queued here first, by any thread, and consumed by the
// dispatcher on the main thread. The one locked event structure of the runtime.
#pragma once

#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

// Platform event types. Entries carry a display unless the comment says otherwise.
enum : uint32_t {
    OSEV_SUPERSEDED = 0, // a later size change of the same display replaced it
    OSEV_LEFTMOUSE = 1,  // x, y, pressed
    OSEV_RIGHTMOUSE = 2, // x, y, pressed
    OSEV_KEY = 3,        // pressed, qualifiers, key code
    OSEV_MOVEWINDOW = 4,
    OSEV_SIZEWINDOW = 5,
    OSEV_INACTIVEWINDOW = 6,
    OSEV_CLOSEWINDOW = 7,
    OSEV_ACTIVEWINDOW = 8,
    OSEV_HIDEWINDOW = 9,
    OSEV_SHOWWINDOW = 10,
    OSEV_WHEELUP = 11,
    OSEV_WHEELDOWN = 12,
    OSEV_MODESWITCH = 13,
    OSEV_DROPFILES = 14, // x, y; payload: zero-terminated paths ended by an empty one
    OSEV_CLIPBOARD = 15,
    OSEV_MIDMOUSE = 16, // x, y, pressed
    OSEV_ORIENTATION = 17,
    OSEV_SHOWKEYBOARD = 18,
    OSEV_HIDEKEYBOARD = 19,
    OSEV_HOTKEY = 20,
    OSEV_TRAYICON = 21,
    OSEV_TOUCH = 22,      // x, y
    OSEV_QUIT = 23,       // no display
    OSEV_MAINCALL = 24,   // no display; payload: oseventmaincallinfo
    OSEV_APPMESSAGE = 25, // payload: message and sender texts
    OSEV_MENUSELECT = 26, // value3 selected; payload: the item's identifier text
    OSEV_DOCKCLICK = 27,
    OSEV_CHARACTER = 28,     // value3 character code
    OSEV_RAWKEY = 29,        // pressed, qualifiers, key code
    OSEV_ACCELEROMETER = 30, // x, y
    OSEV_GYROSCOPE = 31,     // x, y
    OSEV_SHOWSYSTEMBARS = 32,
    OSEV_HIDESYSTEMBARS = 33,
    OSEV_FIRSTCUSTOM = 34, // types registered by plugins: no display, the poster's payload
};

// Qualifier masks of key events; a qualifier is held only when all bits of its mask are set.
enum : uint32_t {
    KSQUAL_LSHIFT = 0x80010000u,
    KSQUAL_RSHIFT = 0x80020000u,
    KSQUAL_LALT = 0x80040000u,
    KSQUAL_RALT = 0x80080000u,
    KSQUAL_LCOMMAND = 0x80100000u,
    KSQUAL_RCOMMAND = 0x80200000u,
    KSQUAL_LCONTROL = 0x80400000u,
    KSQUAL_RCONTROL = 0x80800000u,
};

// The payload of a main-thread call: called as function(state, argument); non-zero ends the
// dispatch with that code.
typedef int (*osmaincallfunc)(vmstateinfo *L, void *argument);
struct oseventmaincallinfo {
    osmaincallfunc function;
    void *argument;
};
static_assert(sizeof(oseventmaincallinfo) == 16);

// One queued event (allocated zeroed by PostOSEvent, freed by the queue).
struct oseventinfo {
    oseventinfo *next;
    uint32_t type;
    uint32_t value1, value2, value3;
    ksos_timeval posted;
    double postedseconds;      // wall-clock seconds when queued
    displayarrayinfo *display; // NULL for events without a display or of a freed display
    void *payload;             // owned by the entry
};

// What PeekOSEvent copies out.
struct oseventcopyinfo {
    displayarrayinfo *display;
    uint32_t type;
    int32_t x, y;
    uint32_t state;
    uint32_t keycode;
    uint32_t qualifiers;
    double postedseconds;
    void *payload;
};

// What the queue needs from the display code; installed at start-up.
struct eventqueuelinks {
    // Non-zero when the display scales its content to the window (automatic or layer scaling) and
    // has no scale factor: such a window reports no size change.
    int (*suppresssizechange)(displayarrayinfo *display);
};
void SetEventQueueLinks(const eventqueuelinks *links); // copied; NULL clears them

constexpr uint32_t KS_EVENT_EXPIRY_DEFAULT = 60000;
constexpr uint32_t KS_EVENT_EXPIRY_OFF = 0xFFFFFFFFu;

// Creates the queue (or opens it again after CloseEventQueue): 0 or ERR_SEMAPHORE.
int InitEventQueue();
// Shutdown: drops every entry with its payload and refuses further posts.
void CloseEventQueue(vmstateinfo *L);

// Any thread: 1 queued, 0 refused (no queue, shut down, a suppressed size change), -1 out of memory
// (the payload stays with the caller).
int PostOSEvent(displayarrayinfo *display, uint32_t type, uint32_t value1, uint32_t value2, uint32_t value3,
                void *payload);
// Drops the leading entries older than the expiry age. Main thread. Returns 0.
int ExpireOSEvents(vmstateinfo *L);
// Drops the first n + 1 entries (every entry for n = 0xFFFFFFFF) with their payloads; lock = 0
// means that the caller holds the queue's mutex. Returns 0.
int DropOSEvents(vmstateinfo *L, uint32_t n, int lock);
// n + 1 when an n-th entry (from 0) exists and was copied, else 0 (copy untouched). The caller
// holds the mutex. With take set, the payload passes to the copy.
uint32_t PeekOSEvent(vmstateinfo *L, uint32_t n, oseventcopyinfo *copy, int take);
// Entries of a display that is being freed keep waiting without a display.
void ForgetDisplayEvents(displayarrayinfo *display);

// Milliseconds; KS_EVENT_EXPIRY_OFF keeps entries forever. Main thread.
void SetEventExpiryAge(uint32_t milliseconds);
uint32_t GetEventExpiryAge();

// The queue's recursive mutex, for the dispatcher and the scans that walk the queue.
void LockOSEventQueue();
void UnlockOSEventQueue();
// The oldest entry; the caller holds the mutex.
oseventinfo *OSEventQueueHead();
