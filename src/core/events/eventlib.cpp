// The "event" script library: init, the event-loop, interval and timeout commands in table order,
// the constant table and the shutdown.
#include "core/events/eventlib.h"

#include "core/args.h"
#include "core/events/callbacks.h"
#include "core/events/eventloop.h"
#include "core/events/evtsources.h"
#include "core/events/platforminput.h"
#include "core/shutdown.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

namespace {

// ---- Links of the platform pump ----

void SetUserAbortLink() { vm_SetUserAbort(1); }

int UserAbortLink() { return vm_GetUserAbort(); }

int PostQuitRequestLink() { return PostQuitRequest(); }

// ---- Commands ----

int CheckEvent(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return CheckEventRun(L, EVLOOP_CHECK);
}

int WaitEvent(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WaitEventRun(L);
}

// SetInterval and SetTimeout: id, function, milliseconds[, userdata].
int SetTimerObject(vmstateinfo *L, bool interval) {
    CheckArgs(L, 3, 4, 0, 0);
    newobjectidinfo newid = CheckNewObjectId(L, 1);
    int milliseconds = vm_CheckInteger(L, 3);
    if (milliseconds < 1) return ERR_WRONGUSAGE;
    vm_CheckFunction(L, 2);
    ksidinfo id{newid.number, nullptr};
    int result;
    if (interval) {
        if (!newid.automatic) FreeIntervalObject(L, id);
        result = CreateIntervalObject(L, &id, newid.automatic, static_cast<uint32_t>(milliseconds), 0);
    } else {
        if (!newid.automatic) RemoveTimeoutObject(L, id);
        result = CreateTimeoutObject(L, &id, newid.automatic, static_cast<uint32_t>(milliseconds));
    }
    if (result != 0) return result;
    return newid.automatic ? PushObjectId(L, &id) : 0;
}

int SetInterval(vmstateinfo *L) { return SetTimerObject(L, true); }

int SetTimeout(vmstateinfo *L) { return SetTimerObject(L, false); }

int ClearInterval(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeIntervalObject(L, CheckObjectId(L, 1));
}

int ClearTimeout(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return RemoveTimeoutObject(L, CheckObjectId(L, 1));
}

int ChangeIntervalCommand(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    ksidinfo id = CheckObjectId(L, 1);
    int milliseconds = vm_CheckInteger(L, 2);
    return ChangeInterval(L, id, static_cast<uint32_t>(milliseconds));
}

int CheckEvents(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return CheckEventRun(L, EVLOOP_ALL);
}

const commandinfo kCommands[] = {
    {"CheckEvent", CheckEvent},
    {"WaitEvent", WaitEvent},
    {"SetInterval", SetInterval},
    {"SetTimeout", SetTimeout},
    {"ClearInterval", ClearInterval},
    {"ClearTimeout", ClearTimeout},
    {"ChangeInterval", ChangeIntervalCommand},
    {"CheckEvents", CheckEvents},
    {nullptr, nullptr},
};

const constantinfo kConstants[] = {
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, 8},
    {"DIRMONITOR_ADD", nullptr, 0},
    {"DIRMONITOR_REMOVE", nullptr, 1},
    {"DIRMONITOR_CHANGE", nullptr, 2},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {"MODLSHIFT", nullptr, 1},
    {"MODRSHIFT", nullptr, 2},
    {"MODLALT", nullptr, 4},
    {"MODRALT", nullptr, 8},
    {"MODLCONTROL", nullptr, 16},
    {"MODRCONTROL", nullptr, 32},
    {"MODLCOMMAND", nullptr, 64},
    {"MODRCOMMAND", nullptr, 128},
    {nullptr, nullptr, 0},
};

} // namespace

int InitEventLibrary(vmstateinfo *L) {
    for (evtfuncinfo &slot : GlobalEventSlots) slot = {KS_NOREF, KS_NOREF};
    SetEventTimeBase(ksos_GetTimeSeconds());
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int result = RegisterCommandTable(kCommands, "event")) return result;
    vm_RegisterConstants(L, kConstants, 0);
    if (int result = RegisterEventSourceLists()) return result;
    ResetEventExpiryClock();

    SetEventSourcesMainState(L);
    SetEventSourcesShutdown(0);
    ksos_pumplinks pump{SetUserAbortLink, UserAbortLink, PostQuitRequestLink};
    ksos_SetPumpLinks(&pump);
    ConnectPlatformInput();
    SetLibraryCleanup(CLEANUP_EVENT, FreeEventLibrary);
    return 0;
}

void FreeEventLibrary(vmstateinfo *L) {
    RemoveEventPoll();
    SetEventSourcesShutdown(1);
    FreeCallbackQueue(L);
    FreeEventSources(L);
    ksos_SetPumpLinks(nullptr);
    DisconnectPlatformInput();
}
