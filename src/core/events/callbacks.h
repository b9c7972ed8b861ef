// The callback queue and the callback invoker: events for which the script installed a handler wait
// here as callback events until the script waits for or checks events; each is then turned into a
// protected call of its handler with one argument, the message table. Main thread only, no lock.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

// Registry reference that names nothing.
constexpr uint32_t KS_NOREF = 0xFFFFFFFFu;

// A handler slot: the registry references of the function and of its user value (KS_NOREF: none).
struct evtfuncinfo {
    uint32_t handler;
    uint32_t userdata;
};

// The global handler slots, in this order.
enum : int {
    GSLOT_ONSAMPLELOOP,
    GSLOT_ONSAMPLEEND,
    GSLOT_ONMUSICEND,
    GSLOT_ONAREXX,
    GSLOT_ONCONNECT,
    GSLOT_ONDISCONNECT,
    GSLOT_ONRECEIVEDATA,
    GSLOT_ONRECEIVEUDPDATA,
    GSLOT_ONVIDEOEND,
    GSLOT_ONUSERMESSAGE,
    GSLOT_FILLMUSICBUFFER,
    GSLOT_RUNFINISHED,
    GSLOT_DIRECTORYCHANGED,
    GSLOT_RUNOUTPUT,
    KS_NUM_GLOBAL_SLOTS
};
extern evtfuncinfo GlobalEventSlots[KS_NUM_GLOBAL_SLOTS]; // both references KS_NOREF at start
extern const char *const GlobalEventNames[KS_NUM_GLOBAL_SLOTS];

// Callback kinds: they select the fields of the message table.
enum : uint32_t {
    CBK_BUTTON = 1,
    CBK_KEY = 2,
    CBK_DISPLAY = 3,
    CBK_SIZEWINDOW = 4,
    CBK_MOVEWINDOW = 5,
    CBK_INTERVAL = 6,
    CBK_TIMEOUT = 7,
    CBK_MOUSEMOVE = 8,
    CBK_MEDIA = 9,
    CBK_LABEL = 11,
    CBK_MODESWITCH = 12,
    CBK_DROPFILE = 13,
    CBK_CONNECT = 14,
    CBK_DISCONNECT = 15,
    CBK_RECEIVEDATA = 16,
    CBK_RECEIVEUDPDATA = 17,
    CBK_USERMESSAGE = 18,
    CBK_ORIENTATION = 19,
    CBK_FILLMUSICBUFFER = 20,
    CBK_CUSTOM = 21,
    CBK_TOUCH = 22,
    CBK_APPMESSAGE = 23,
    CBK_MENUSELECT = 24,
    CBK_RUNFINISHED = 25,
    CBK_DIRCHANGED = 26,
    CBK_ACCELEROMETER = 27,
    CBK_GYROSCOPE = 28,
    CBK_RUNOUTPUT = 29,
    CBK_RUNCALLBACK = 30,
    CBK_DIRENTRY = 34,
};

// PurgeCallbackEvents selectors besides a callback kind.
enum : uint32_t {
    PURGE_DISPLAY = 31,
    PURGE_REFERENCE = 32,
    PURGE_ALL = 33,
};

// Callback-event flags.
constexpr uint8_t CBF_STALE = 1; // an "OnMusicEnd" whose music was freed

struct eventtypeinfo;

// One callback event. Producers fill a zeroed record and append a copy (AppendCallbackEvent).
struct callbackeventinfo {
    callbackeventinfo *next;
    displayarrayinfo *display;
    uint32_t kind;
    void *object;      // button, interval, timeout, connection, server or UDP object
    void *object2;     // a button's background picture; OnConnect's new connection
    uint32_t handler;  // KS_NOREF: none
    uint32_t userdata; // KS_NOREF: none
    uint32_t value1, value2;
    ksidinfo id; // timer, music and message events
    uint32_t qualifiers;
    int32_t x, y;
    uint32_t state;
    char action[64];
    char key[32];
    const char *text;      // inside the payload (OnUserMessage's command line)
    uint32_t platformtype; // selects how the payload is freed
    void *payload;         // owned by the entry
    uint32_t savedtop;
    uint32_t hasid; // resultid is the identity reported to WaitEvent and CheckEvent
    ksidinfo resultid;
    eventtypeinfo *eventtype; // custom events
    void *custompayload;      // handed to the custom type's callbacks, never freed here
    double postedseconds;
    uint32_t usecalltime; // "timestamp" is the call time, else postedseconds
    uint32_t inprogress;
    uint8_t flags;
};

// Event types that plugins register. Kind 0 types fill the message table; kind 1 types push their
// own call.
typedef void (*eventfillfunc)(vmstateinfo *L, uint32_t type, void *payload);
struct eventtypecallbacksinfo {
    // Pushes the function and its arguments; returns the argument count, or a negative value to
    // skip the call (-1: no error, -n: error n).
    int (*push)(vmstateinfo *L, uint32_t type, void *payload);
    void (*finish)(vmstateinfo *L, uint32_t type, void *payload);
    void (*free)(vmstateinfo *L, uint32_t type, void *payload); // a payload dropped undelivered
};
struct eventtypeinfo {
    eventtypeinfo *next;
    char *name;
    uint32_t id;   // 34 and up
    uint32_t kind; // 0 or 1
    uint32_t removed;
    evtfuncinfo slot;
    eventfillfunc fill;               // kind 0
    eventtypecallbacksinfo callbacks; // kind 1
};

// What the invoker needs from the rest of the runtime; installed at start-up by the subsystems that
// own these records. A NULL function is not called: its fields are left out of the message table,
// or nothing happens.
struct callbacklinks {
    // Registry references and the user-abort flag.
    void (*releaseref)(vmstateinfo *L, uint32_t ref);
    int (*userabort)(void);
    void (*setlabeljump)(int32_t distance);
    // Displays.
    ksidinfo (*displayid)(displayarrayinfo *display);
    void (*displaysize)(displayarrayinfo *display, int32_t *width, int32_t *height); // unscaled
    double (*displayscalefactor)(displayarrayinfo *display);
    void (*displayposition)(displayarrayinfo *display, int32_t *x, int32_t *y);
    // The pointer now, and a position of a window event, in display pixels.
    void (*mouseposition)(displayarrayinfo *display, int32_t *x, int32_t *y);
    void (*topixels)(displayarrayinfo *display, int32_t *x, int32_t *y);
    int32_t (*displaymode)(displayarrayinfo *display); // 2 full screen, 1 window
    int32_t (*orientation)(displayarrayinfo *display);
    uint32_t (*qualifiers)(displayarrayinfo *display); // KSQUAL_ masks now held
    // Buttons: sets the button's fields in the table on the top of the stack; its id goes to *id.
    void (*pushbuttonfields)(vmstateinfo *L, const callbackeventinfo *event, ksidinfo *id);
    // Music.
    void (*setmusicended)(vmstateinfo *L, ksidinfo music);
    void (*setfillmusicrunning)(int running);
    // Started programs: the fields of RunFinished and RunOutput, and freeing a program record.
    void (*pushrunfields)(vmstateinfo *L, const callbackeventinfo *event);
    void (*freerunprocess)(vmstateinfo *L, void *record);
    // Directory monitors: "directory", "monitoruserdata" and the change fields.
    void (*pushmonitorfields)(vmstateinfo *L, const callbackeventinfo *event, void *monitor);
    // A timeout whose event is popped: unlinked from its list, data items, adapter timer and
    // record freed.
    void (*endtimeout)(vmstateinfo *L, void *timeout);
    // The registered event type of that number (also a removed one), or NULL.
    eventtypeinfo *(*findeventtype)(uint32_t id);
};
void SetCallbackLinks(const callbacklinks *links); // copied; NULL clears them
const callbacklinks &GetCallbackLinks();

// "timestamp" counts seconds from this moment (the event library's start).
void SetEventTimeBase(double seconds);
double GetEventTimeBase();

// Appends a heap copy of the record with that use-call-time flag, then clears the record and sets
// its userdata to KS_NOREF. 0 or ERR_MEM.
int AppendCallbackEvent(callbackeventinfo *record, uint32_t usecalltime);
// Calls the event's handler with its message table: 0, the call's error, or ERR_USERABORT when a
// quit was requested meanwhile. With discardresults 0 a copy of the table stays on the stack above
// event->savedtop, followed by the handler's results.
int InvokeEventCallback(vmstateinfo *L, callbackeventinfo *event, int discardresults, uint32_t usecalltime);
// Pops and invokes the first entry not in progress: 0, -1 (a label event; value1 went to the
// label-jump slot) or an error. Without copyout every entry is popped until one fails; with one,
// only one, and the entry is copied there (kind 0 when the queue was empty).
int PopCallbackEvent(vmstateinfo *L, callbackeventinfo *copyout);
// Removes waiting entries (never those in progress): PURGE_DISPLAY the entries of the display,
// PURGE_REFERENCE those whose handler or userdata reference equals *(uint32_t *)object, PURGE_ALL
// every one; any other selector the entries of that kind with that object.
void PurgeCallbackEvents(vmstateinfo *L, uint32_t selector, void *object);
// Frees an entry's payload by the platform type it came from (custom types through their free
// callback; left alone when the type has none or was removed).
void FreeEventPayload(vmstateinfo *L, uint32_t platformtype, void *payload);
// A FillMusicBuffer event for the music: appended as a copy of record (cleared afterwards), or
// invoked at once when record is NULL. 0 or an error code.
int QueueFillMusicBufferEvent(vmstateinfo *L, callbackeventinfo *record, ksidinfo music, uint32_t samples,
                              uint32_t count);
// Waiting "OnMusicEnd" events of that music no longer mark it ended.
void MarkMusicEndEventsStale(ksidinfo music);
// The "id", "action", "directory" and "monitoruserdata" fields of a directory event.
void PushDirectoryEventFields(vmstateinfo *L, callbackeventinfo *event, void *monitor);
// Shutdown: every entry is freed with its payload.
void FreeCallbackQueue(vmstateinfo *L);
// The oldest entry (tests and diagnostics).
callbackeventinfo *CallbackQueueHead();
