// The event loop, its result table, the event poll of computing scripts and of long-running
// commands, and the blocking wait.
#include "core/events/eventloop.h"

#include "core/args.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "core/events/eventqueue.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_netwatch.h"
#include "platform/os/ksos_present.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

namespace {

constexpr uint32_t kExpiryPeriod = 10; // seconds between expiry runs of the line hook

eventlooplinks g_links;
ksos_timeval g_lastExpiry;
// Set for as long as a WaitEventRun is on the stack, so a handler that asks for another one is
// refused.
bool g_waitEventRunning = false;
int g_lineHookDisabled = 0;
int g_noEventLoop = 0;

// The handler alone decides whether an adapter is active; the adapter's wait is tested separately
// in WaitForEvents.
bool AdapterActive() { return g_links.adapterhandleevents != nullptr; }

// t is used after two pushes, so it has to be an absolute stack index; one relative to the top
// would point elsewhere by then.
void SetNumberField(vmstateinfo *L, int t, const char *name, double value) {
    vm_PushString(L, name);
    vm_PushNumber(L, value);
    vm_RawSet(L, t);
}

void SetStringField(vmstateinfo *L, int t, const char *name, const char *text) {
    vm_PushString(L, name);
    vm_PushString(L, text);
    vm_RawSet(L, t);
}

// "action", "id", "nresults" and "triggered" of the result table at t.
void FinishResultTable(vmstateinfo *L, int t, const char *action, const callbackeventinfo &event,
                       int nresults, int triggered) {
    SetStringField(L, t, "action", action);
    // The field is set in either case: an event without an id reports 0.
    vm_PushString(L, "id");
    if (event.hasid)
        PushObjectId(L, &event.resultid);
    else
        vm_PushNumber(L, 0);
    vm_RawSet(L, t);
    SetNumberField(L, t, "nresults", nresults);
    SetNumberField(L, t, "triggered", triggered);
}

} // namespace

void SetEventLoopLinks(const eventlooplinks *links) { g_links = links ? *links : eventlooplinks{}; }

void SetEventLoopPluginHooks(int (*runpluginhooks)(vmstateinfo *L, int kind)) {
    g_links.runpluginhooks = runpluginhooks;
}

void SetEventLoopAdapter(int (*handleevents)(vmstateinfo *L, int reason),
                         int (*waitevents)(vmstateinfo *L, int reason, uint32_t *scratch)) {
    g_links.adapterhandleevents = handleevents;
    g_links.adapterwaitevents = waitevents;
}

// Takes one event through PopCallbackEvent and turns what its handler left on the stack into a
// single table. The record starts zeroed, so a kind still 0 afterwards means that nothing was
// popped.
int CollectEventResults(vmstateinfo *L, int mode) {
    callbackeventinfo event{};
    int result = PopCallbackEvent(L, mode == EVLOOP_ALL ? nullptr : &event);
    if (result != 0 || mode == EVLOOP_ALL) return result;
    bool popped = event.kind != 0;
    // Returning 0 with nothing pushed keeps RunEventLoop waiting; EVLOOP_CHECK goes on to the
    // table with triggered 0.
    if (mode == EVLOOP_WAIT && !popped) return 0;

    vm_EnsureStack(L, 4);
    // A custom type that made its own call left no message table.
    bool pushing = event.kind == CBK_CUSTOM && event.eventtype && event.eventtype->kind == 1;
    if (!popped || pushing) {
        vm_NewTable(L);
        FinishResultTable(L, vm_GetTop(L), "", event, 0, 0);
        return 1;
    }

    // The message table the handler received, with the handler's results above it.
    int t = static_cast<int>(event.savedtop) + 1;
    // With savedtop 3 the message table is at 4; a top of 6 then means two results, at 5 and 6,
    // which become results[0] and results[1].
    int nresults = vm_GetTop(L) - t;
    if (nresults >= 1) {
        vm_NewTable(L);
        int results = vm_GetTop(L);
        for (int i = 0; i < nresults; i++) {
            vm_PushNumber(L, i);
            vm_PushValue(L, t + 1 + i);
            vm_RawSet(L, results);
        }
        vm_PushString(L, "results");
        vm_PushValue(L, results);
        vm_RawSet(L, t);
    }
    // Cuts off the handler's values and the results table, so that the message table is the one
    // value returned.
    vm_SetTop(L, t);
    FinishResultTable(L, t, event.action, event, nresults, 1);
    return 1;
}

// Each round dispatches platform events, collects a result and, for EVLOOP_WAIT only, blocks and
// pumps before looking again. A non-zero code ends the loop, whether it is 1 for a pushed table or
// an error.
int RunEventLoop(vmstateinfo *L, int mode) {
    // Callback events already waiting are served before new platform events. EVLOOP_CHECK is
    // passed as EVLOOP_WAIT here, because its empty table must not be returned before a dispatch
    // was tried.
    if (int result = CollectEventResults(L, mode == EVLOOP_ALL ? EVLOOP_ALL : EVLOOP_WAIT)) return result;
    for (;;) {
        if (int result = DispatchPlatformEvents(L, 0)) return result;
        int result = CollectEventResults(L, mode);
        if (result != 0 || mode != EVLOOP_WAIT) return result;

        // While a video dump runs the loop does not block but goes straight on to pumping.
        if (!(g_links.videodumprunning && g_links.videodumprunning())) {
            if (int waited = WaitForEvents(L, 0)) return waited;
        }

        if (AdapterActive()) {
            int handled = g_links.adapterhandleevents(L, EVREASON_EVENTLOOP);
            // A quit becomes the machine's abort flag and a plain 0, so the caller sees neither a
            // result nor an error.
            if (handled == ERR_USERABORT) {
                vm_SetUserAbort(1);
                return 0;
            }
            if (handled != 0 || vm_GetUserAbort()) return handled;
        } else {
            int code = 0;
            if (ksos_HandleEvents(L, &code)) return code;
        }

        if (int collected = CollectEventResults(L, EVLOOP_WAIT)) return collected;
    }
}

int PollEvents(vmstateinfo *L, int reason, int *code) {
    *code = 0;
    if (reason & EVREASON_LINEHOOK) {
        if (g_links.runpluginhooks) {
            if (int result = g_links.runpluginhooks(L, 1)) {
                *code = result;
                return 1;
            }
        }
        ksos_timeval now;
        ksos_GetTime(&now);
        ksos_timeval since = now;
        // ksos_SubTime works in place, hence the copy: now is still needed as the new expiry time.
        // With the last run at 100 s, a poll at 109.9 s gives 9 and skips, one at 110 s runs.
        ksos_SubTime(&since, &g_lastExpiry);
        if (since.seconds >= kExpiryPeriod) {
            ExpireOSEvents(L);
            g_lastExpiry = now;
        }
    }
    if (AdapterActive()) {
        ksos_NetWatchGate(1); // the adapter's pump does not take the sockets' reports
        int result = g_links.adapterhandleevents(L, reason);
        // *code is still 0 here, which lets the caller tell a quit from an error.
        if (result == ERR_USERABORT) {
            vm_SetUserAbort(1);
            return 1;
        }
        *code = result;
        return result != 0 || vm_GetUserAbort() ? 1 : 0;
    }
    return ksos_HandleEvents(L, code);
}

int VMEventPoll(vmstateinfo *L, int *code) {
    *code = 0;
    // This also holds back the plugin hooks and the expiry run, since both happen inside
    // PollEvents.
    if (g_lineHookDisabled) return 0;
    return PollEvents(L, EVREASON_LINEHOOK, code);
}

void InstallEventPoll() { vm_SetPollLink(VMEventPoll); }

void RemoveEventPoll() { vm_SetPollLink(nullptr); }

int WaitForEvents(vmstateinfo *L, int reason) {
    if (g_links.adapterwaitevents) {
        // The adapter's wait knows nothing of the sockets: the watcher thread reports them.
        ksos_NetWatchGate(1);
        uint32_t scratch = 0;
        return g_links.adapterwaitevents(L, reason, &scratch);
    }
    return ksos_WaitEvents(L);
}

void WakeEventLoop() { ksos_WakeMainLoop(); }

void SetLineHookDisabled(int on) { g_lineHookDisabled = on; }

int IsLineHookDisabled() { return g_lineHookDisabled; }

void SetNoEventLoop(int on) { g_noEventLoop = on; }

int IsNoEventLoop() { return g_noEventLoop; }

void ResetEventExpiryClock() { ksos_GetTime(&g_lastExpiry); }

int WaitEventRun(vmstateinfo *L) {
    // A nested wait would take events that the outer one is waiting for.
    if (g_waitEventRunning) return ERR_WRONGUSAGE;
    // Cleared also when an error unwinds through the loop.
    struct RunningMark {
        RunningMark() { g_waitEventRunning = true; }
        ~RunningMark() { g_waitEventRunning = false; }
    } mark;
    return RunEventLoop(L, EVLOOP_WAIT);
}

int CheckEventRun(vmstateinfo *L, int mode) {
    ksos_PresentPendingDisplays(0); // a script that polls shows everything it drew
    if (AdapterActive()) {
        int result = g_links.adapterhandleevents(L, EVREASON_CHECKEVENT);
        if (result == ERR_USERABORT) {
            vm_SetUserAbort(1);
            return 0;
        }
        if (result != 0) return result;
        if (vm_GetUserAbort()) return 0;
    }
    // Tested after the adapter had its turn. The 0 means that not even EVLOOP_CHECK pushes a table
    // in this state.
    if (g_noEventLoop) return 0;
    return RunEventLoop(L, mode);
}
