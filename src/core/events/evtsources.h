// Event sources that the runtime keeps as objects or registrations: interval and timeout objects
// (platform timers or a timer adapter), event types registered by plugins with their immediate
// posting, and the posters through which adapters, the platform and menus feed input in: adapter
// events, the quit request and the menu selection.
#pragma once

#include "core/events/callbacks.h"
#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

// One interval or timeout (allocated zeroed). Its platform timer is keyed by the object's identity.
struct intervalinfo {
    objectheaderinfo header;
    intervalinfo *next;
    uint32_t handler;   // registry reference of the function, KS_NOREF for none
    uint32_t period;    // the milliseconds given at creation
    uint32_t userdata;  // registry reference, KS_NOREF for none
    void *adaptertimer; // the timer adapter's handle; NULL with platform timers
};
static_assert(sizeof(intervalinfo) == 64);

// The entry points of the timer adapter, when a plugin provides the timers.
struct timeradapterinfo {
    // A running timer of that period (one-shot when oneshot is 1), or NULL.
    void *(*registertimer)(vmstateinfo *L, uint32_t milliseconds, uint32_t oneshot);
    void (*freetimer)(void *timer);
};
// The plugin manager sets the adapter while plugins initialise; NULL: platform timers.
void SetTimerAdapterSlot(const timeradapterinfo *adapter);

// Registers the interval and the timeout list with the object registry. 0 or ERR_MEM.
int RegisterEventSourceLists();

// 0; ERR_FINDARRAY for a handle; ERR_FINDINTERVAL / ERR_FINDTIMEOUT with the number (%d).
int FindInterval(ksidinfo id, intervalinfo **out);
int FindTimeout(ksidinfo id, intervalinfo **out);
intervalinfo *FirstInterval();
intervalinfo *FirstTimeout();

// Creates the object and starts its timer: 0 or an error (ERR_MEM, ERR_TIMER). Unless nofunction is
// set, the handler is argument 2 of the running command and the userdata argument 4 when the command
// got exactly four arguments. An id with a handle of NULL and number 0 marked automatic receives the
// record's address as handle.
int CreateIntervalObject(vmstateinfo *L, ksidinfo *id, int automatic, uint32_t milliseconds, int nofunction);
int CreateTimeoutObject(vmstateinfo *L, ksidinfo *id, int automatic, uint32_t milliseconds);
// Unlinks and frees the object with its references, data items, waiting events and timer: 0 or the
// find errors.
int FreeIntervalObject(vmstateinfo *L, ksidinfo id);
int RemoveTimeoutObject(vmstateinfo *L, ksidinfo id);
// A new period for a running interval (the stored period stays as created). 0 or an error.
int ChangeInterval(vmstateinfo *L, ksidinfo id, uint32_t milliseconds);
// A timer of the timer adapter fired: its handler runs at once. 0 or the handler's error.
int TimerFired(vmstateinfo *L, void *timer);

// Custom event types. RegisterEventType: for kind 0 callbacks points to the fill callback (an
// eventfillfunc), for kind 1 to an eventtypecallbacksinfo. Returns the new id (34 and up), or 0
// when the name is taken (a display or global event name, or a type that is not removed) or there
// is no memory.
uint32_t RegisterEventType(const char *name, uint32_t kind, const void *callbacks);
// One item of FindEventType's tag list; the list ends with tag 0.
struct eventtypetaginfo {
    uint32_t tag; // 1: value is the address of a uint32_t that receives the userdata reference
    uint64_t value;
};
static_assert(sizeof(eventtypetaginfo) == 16);
// The handler reference of the type of that name that is not removed, or KS_NOREF.
uint32_t FindEventType(const char *name, const eventtypetaginfo *tags);
evtfuncinfo *FindEventTypeSlot(const char *name); // NULL when none
// Marks the type removed (it keeps its id) and returns it; NULL when no type has that id.
eventtypeinfo *RemoveEventType(uint32_t id);
// The type of that id, removed or not; NULL when none.
eventtypeinfo *FindEventTypeById(uint32_t id);
eventtypeinfo *FirstEventType();
// Delivers a custom event at once: the handler's result or 0.
int PostUserEvent(vmstateinfo *L, uint32_t id, void *payload);

// Codes of adapter events.
enum : uint32_t {
    ADEV_QUIT = 0,
    ADEV_MAINCALL = 1,
    ADEV_WAKE = 2,
    ADEV_MOUSE = 3,
    ADEV_KEY = 4,
    ADEV_CLOSE = 5,
    ADEV_SIZE = 6,
    ADEV_MOVE = 7,
    ADEV_SHOW = 8,
    ADEV_ACTIVATE = 9,
    ADEV_CHARACTER = 10,
    ADEV_DROPFILES = 11,
    ADEV_RAWKEY = 12,
    ADEV_WHEEL = 13,
    ADEV_MENU = 14,
    ADEV_USERMESSAGE = 15,
    ADEV_TRAYICON = 16,
    ADEV_FIRSTCUSTOM = 34,
};

// What adapter events need from the display code; installed at start-up. Without findbyhandle no
// display is found.
struct adaptereventlinks {
    displayarrayinfo *(*findbyhandle)(void *windowhandle);
    // Resizes the display in place (position kept): 0 or an error.
    int (*resize)(vmstateinfo *L, displayarrayinfo *display, int32_t width, int32_t height);
    void (*setposition)(displayarrayinfo *display, int32_t x, int32_t y);
    void (*setstate)(displayarrayinfo *display, int32_t state); // 1 open, 2 minimised
    void (*present)(vmstateinfo *L, displayarrayinfo *display);
    // The window/full-screen switch may act: allowed for the display, not opened with
    // "nomodeswitch", no requester open on it.
    int (*canswitchmode)(displayarrayinfo *display);
};
void SetAdapterEventLinks(const adaptereventlinks *links); // copied; NULL clears them

// Any thread. 0, ERR_ADDSYSEVENT (the queue had no memory), ERR_FINDDISPLAY (with the window
// handle's display missing), ERR_MEM or a resize error. Every code wakes the event loop.
int PostAdapterEvent(vmstateinfo *L, uint32_t code, void *data);
int PostAdapterEventMain(uint32_t code, void *data);
// Sets the user-abort flag and queues a quit request: what PostOSEvent returns.
int PostQuitRequest();
// Queues a menu selection with a copy of the item's identifier text; what PostOSEvent returns, 0
// when the copy cannot be made. The identifier is the item record's third pointer field.
int PostMenuSelectEvent(displayarrayinfo *display, const void *menuitem, uint32_t selected);

// Start-up: the state that PostAdapterEventMain uses; shutdown: from now on nothing is posted and
// adapter timers are ignored.
void SetEventSourcesMainState(vmstateinfo *L);
void SetEventSourcesShutdown(int on);
int IsEventSourcesShutdown();
// Shutdown: every interval, timeout and custom type is freed with its references and data items.
void FreeEventSources(vmstateinfo *L);
