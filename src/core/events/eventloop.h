// The event loop behind WaitEvent, CheckEvent and CheckEvents, the table they return, and the two
// ways the runtime stays responsive while the script computes or sleeps: the interpreter's event
// poll, and the blocking wait with its wake-up.
#pragma once

#include "vm/vm.h"

#include <cstdint>

// Why events are handled; a display adapter's HandleEvents receives it.
enum : int {
    EVREASON_LINEHOOK = 1,
    EVREASON_BLOCKING = 2, // blocking waits, sleeps and long-running commands
    EVREASON_CHECKEVENT = 4,
    EVREASON_EVENTLOOP = 8,
};

// RunEventLoop modes.
enum : int {
    EVLOOP_WAIT = 0,  // WaitEvent: block until a handler ran
    EVLOOP_CHECK = 1, // CheckEvent: one dispatch, always a result table
    EVLOOP_ALL = 2,   // CheckEvents: everything pending, no result
};

// What the loop needs from display adapters, plugin hooks and the video dump; installed at
// start-up. With adapterhandleevents set a display adapter is active and its entry points replace
// the platform's pump. A NULL function is not called.
struct eventlooplinks {
    int (*adapterhandleevents)(vmstateinfo *L, int reason);
    int (*adapterwaitevents)(vmstateinfo *L, int reason, uint32_t *scratch);
    int (*runpluginhooks)(vmstateinfo *L, int kind); // the enabled plugin hooks of a kind: 0 or a code
    int (*videodumprunning)(void);
};
void SetEventLoopLinks(const eventlooplinks *links); // copied; NULL clears them
// Sets only the plugin hooks' link (NULL: none); the other links stay as they are.
void SetEventLoopPluginHooks(int (*runpluginhooks)(vmstateinfo *L, int kind));
// Sets only the display adapter's pump and wait (NULL gives them back to the platform); the other
// links stay as they are.
void SetEventLoopAdapter(int (*handleevents)(vmstateinfo *L, int reason),
                         int (*waitevents)(vmstateinfo *L, int reason, uint32_t *scratch));

// One result (the table) pushed: 1; nothing: 0; a legacy label jump: -1; else an error code.
int RunEventLoop(vmstateinfo *L, int mode);
int CollectEventResults(vmstateinfo *L, int mode);

// Lets events be handled: non-zero when the caller must stop (quit or error, the error in *code).
int PollEvents(vmstateinfo *L, int reason, int *code);
// The interpreter's poll while a script computes (the machine's poll link, about once a millisecond
// of script execution): PollEvents with the line-hook reason, nothing while the line hook is disabled.
int VMEventPoll(vmstateinfo *L, int *code);
// Makes VMEventPoll the machine's poll, for every coroutine; RemoveEventPoll takes it away.
void InstallEventPoll();
void RemoveEventPoll();
// Blocks until the main loop is woken: 0 or an error code.
int WaitForEvents(vmstateinfo *L, int reason);
// Ends a blocked WaitForEvents. Any thread.
void WakeEventLoop();

// While set, the line hook does nothing (DisableLineHook).
void SetLineHookDisabled(int on);
int IsLineHookDisabled();
// While set, CheckEvent and CheckEvents only call the display adapter.
void SetNoEventLoop(int on);
int IsNoEventLoop();
// Makes now the time of the last expiry run of the platform event queue.
void ResetEventExpiryClock();

// The commands' halves: WaitEvent refuses to nest (ERR_WRONGUSAGE); CheckEvent and CheckEvents
// consult the display adapter first.
int WaitEventRun(vmstateinfo *L);
int CheckEventRun(vmstateinfo *L, int mode);
