// The platform-event dispatcher: one pass on the main thread turns everything that happened outside
// the script since the last pass (music needing data, fired timers, messages of other threads,
// pointer movement, network activity, the platform event queue) into callback events and the few
// built-in actions. It never calls a script handler itself.
#pragma once

#include "core/events/callbacks.h"
#include "core/events/eventqueue.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <atomic>
#include <cstdint>

struct displayarrayinfo;

// The handler slots of a display, in this order.
enum : int {
    DSLOT_ONKEYDOWN,
    DSLOT_ONKEYUP,
    DSLOT_ONMOUSEMOVE,
    DSLOT_CLOSEWINDOW,
    DSLOT_MOVEWINDOW,
    DSLOT_SIZEWINDOW,
    DSLOT_ACTIVEWINDOW,
    DSLOT_INACTIVEWINDOW,
    DSLOT_HIDEWINDOW,
    DSLOT_SHOWWINDOW,
    DSLOT_ONMOUSEDOWN,
    DSLOT_ONMOUSEUP,
    DSLOT_ONRIGHTMOUSEDOWN,
    DSLOT_ONRIGHTMOUSEUP,
    DSLOT_ONWHEELDOWN,
    DSLOT_ONWHEELUP,
    DSLOT_MODESWITCH,
    DSLOT_ONDROPFILE,
    DSLOT_CLIPBOARDCHANGE,
    DSLOT_ONMIDMOUSEDOWN,
    DSLOT_ONMIDMOUSEUP,
    DSLOT_ORIENTATIONCHANGE,
    DSLOT_SHOWKEYBOARD,
    DSLOT_HIDEKEYBOARD,
    DSLOT_HOTKEY,
    DSLOT_TRAYICON,
    DSLOT_ONTOUCH,
    DSLOT_ONAPPLICATIONMESSAGE,
    DSLOT_ONMENUSELECT,
    DSLOT_ONDOCKYCLICK,
    DSLOT_VANILLAKEY,
    DSLOT_ONRAWKEYDOWN,
    DSLOT_ONRAWKEYUP,
    DSLOT_ONACCELEROMETER,
    DSLOT_ONGYROSCOPE,
    DSLOT_SHOWSYSTEMBARS,
    DSLOT_HIDESYSTEMBARS,
    KS_NUM_DISPLAY_SLOTS
};
extern const char *const DisplayEventNames[KS_NUM_DISPLAY_SLOTS];

// Key codes: named keys 256..313, characters below 256.
constexpr uint32_t KS_NUM_KEYCODES = 314;
struct keynameinfo {
    const char *name;
    uint32_t code;
};
constexpr int KS_NUM_KEYNAMES = 58;
constexpr int KS_KEYNAME_ESC_ROW = 4; // key events (not raw ones) search from here on
extern const keynameinfo KeyNameTable[KS_NUM_KEYNAMES];

// The key text of a code: its name from the table (from the ESC row on when fromesc is set), else
// a line feed for RETURN and ENTER, eight blanks for TAB, one for SPACE, or the character in the
// runtime's string encoding. out holds 32 bytes.
void KeyCodeText(uint32_t code, int fromesc, char *out);

// The event system's share of a display record. Posters on other threads write the input state
// (button, key and activity flags, the last pointer movement).
struct displayinputinfo {
    evtfuncinfo slots[KS_NUM_DISPLAY_SLOTS];
    std::atomic<uint32_t> leftbutton, rightbutton, middlebutton; // 1 while held
    std::atomic<uint32_t> mousemoved;      // set by posters, cleared by the button hover step
    std::atomic<uint32_t> hasclosehandler; // a closewindow handler or the legacy close event
    std::atomic<uint64_t> lastmove;        // ksos_timeval of the last pointer movement, packed
    std::atomic<uint8_t> keys[KS_NUM_KEYCODES];
    std::atomic<uint8_t> rawkeys[KS_NUM_KEYCODES];
    std::atomic<uint32_t> active; // the window has the keyboard focus
    // Set by every press and cleared by the blocking waits, so that a press whose release arrives
    // in the same pump still ends a wait for a click or a key.
    std::atomic<uint32_t> buttonpressed[3]; // left, right, middle
    std::atomic<uint8_t> keypressed[KS_NUM_KEYCODES];
    std::atomic<uint8_t> rawkeypressed[KS_NUM_KEYCODES];
};
// Empty slots, no button, key or flag set.
void InitDisplayInput(displayinputinfo *input);
// A button's (1 left, 2 right, 3 middle; others are ignored) or a key's new state (raw: the raw key
// states); a non-zero state also sets the latch. Keys outside the key codes are ignored.
void SetInputButton(displayinputinfo *input, int button, uint32_t held);
void SetInputKey(displayinputinfo *input, uint32_t key, int raw, uint8_t pressed);
// Clears every button, key and latch.
void ClearInputStates(displayinputinfo *input);

// Network poll stages, in the order the dispatcher runs them.
enum : int {
    NETPOLL_UDP,        // a datagram waits: OnReceiveUDPData
    NETPOLL_CONNECT,    // a server accepts a client: OnConnect
    NETPOLL_RECEIVE,    // data waits on a connection: OnReceiveData
    NETPOLL_DISCONNECT, // the peer closed a connection: OnDisconnect
};

// What the dispatcher needs from the subsystems that own the records; installed at start-up. A NULL
// function is not called, as if that subsystem had nothing to report.
struct dispatchlinks {
    // Displays in display-list order, and each one's input state.
    displayarrayinfo *(*firstdisplay)(void);
    displayarrayinfo *(*nextdisplay)(displayarrayinfo *display);
    displayinputinfo *(*displayinput)(displayarrayinfo *display);
    // The display the display library made current (NULL: none), and a display's platform window
    // (NULL while it is not open).
    displayarrayinfo *(*currentdisplay)(void);
    displaywindowinfo *(*displaywindow)(displayarrayinfo *display);
    // A playing, callback-fed music that needs data: 1 with its id and the two figures, else 0.
    int (*findmusicneedingdata)(vmstateinfo *L, ksidinfo *music, uint32_t *missing, uint32_t *second);
    // The timeout or interval object of a platform timer id, with its handler slot; NULL when none.
    void *(*findtimeout)(ksidinfo id, evtfuncinfo *slot);
    void *(*findinterval)(ksidinfo id, evtfuncinfo *slot);
    // Non-zero when a finished program's record asks for a RunFinished event.
    int (*runwantsfinishevent)(void *record);
    // One network stage: appends its events with the global slot. 0 or ERR_MEM.
    int (*pollnetwork)(vmstateinfo *L, int stage, const evtfuncinfo *slot);
    // Legacy label events: the scan of the locked platform event queue, and the hover labels.
    void (*legacyscan)(vmstateinfo *L);
    void (*legacyhover)(vmstateinfo *L);
    // Buttons: the hit test of a pointer-button entry, and the over and out update (0 or ERR_MEM).
    int (*buttonhittest)(vmstateinfo *L, displayarrayinfo *display, const oseventcopyinfo *entry);
    int (*buttonhover)(vmstateinfo *L, displayarrayinfo *display);
    // Display adapters: non-zero while one is active, and the switch between window and full
    // screen of one of its displays (0 or an error).
    int (*adapteractive)(void);
    int (*switchadapterdisplay)(vmstateinfo *L, displayarrayinfo *display);
    // The display adapter's handle of the display's window while an adapter is active, else NULL.
    void *(*adapterwindow)(displayarrayinfo *display);
};
void SetDispatchLinks(const dispatchlinks *links); // copied; NULL clears them
const dispatchlinks &GetDispatchLinks();

// One pass: 0, ERR_MEM, ERR_USERABORT (a quit request; the entries behind it stay queued) or the
// error of an action performed for the queue.
int DispatchPlatformEvents(vmstateinfo *L, int skiplegacyhover);
