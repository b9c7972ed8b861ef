// The "event" script library: init, the commands in table order, the constant table and the
// shutdown. The runtime it binds lives beside it: the event loop (eventloop), the sources of
// events (evtsources), direct input and the blocking waits (eventinput), buttons and the legacy
// label events.
#include "core/events/eventlib.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/events/buttons.h"
#include "core/events/callbacks.h"
#include "core/events/eventinput.h"
#include "core/events/eventloop.h"
#include "core/events/evtsources.h"
#include "core/events/ipcports.h"
#include "core/events/legacy.h"
#include "core/events/platforminput.h"
#include "core/plugins/pluginhooks.h"
#include "core/shutdown.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <string>
#include <vector>

namespace {

// ---- Links of the platform pump ----

void SetUserAbortLink() { vm_SetUserAbort(1); }

// Together with its neighbours, this gives the platform pump plain functions for the user-abort
// flag and the quit request. InitEventLibrary hands them over when the library starts and
// FreeEventLibrary takes them back.
int UserAbortLink() { return vm_GetUserAbort(); }

int PostQuitRequestLink() { return PostQuitRequest(); }

// ---- InstallEventHandler ----

// What a handler table says about one name: absent, remove, or install (the function on the stack).
enum class HandlerChange { None, Remove, Install };

// The push below moves the stack top, so t must be an absolute index. For None and Remove the
// stack ends as it began. For Install the function stays on top and the caller must take it off:
// ReplaceHandlerRef turns it into a reference, CheckHandlerTable pops it.
HandlerChange LookupHandlerName(vmstateinfo *L, int t, const char *name) {
    vm_PushString(L, name);
    vm_GetTable(L, t);
    switch (vm_GetType(L, -1)) {
    case VMT_NIL: vm_SetTop(L, -2); return HandlerChange::None;
    // The number itself is not read, so 0 and 1 both remove the handler.
    case VMT_NUMBER: vm_SetTop(L, -2); return HandlerChange::Remove;
    case VMT_FUNCTION: return HandlerChange::Install;
    // A string or a table as the value ends here. The raise does not come back, which is why this
    // branch returns nothing.
    default: vm_SetTop(L, -2); vm_RaiseError(L, ERR_FUNCEXPECTED);
    }
}

// Empties a slot field that may already be empty. Queued callback events can still name the
// reference, so they are purged while the number is valid; released first, the number could be
// given to another value and a stale event would then reach that one.
void ReleaseSlotRef(vmstateinfo *L, uint32_t &ref) {
    if (ref == KS_NOREF) return;
    PurgeCallbackEvents(L, PURGE_REFERENCE, &ref);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, static_cast<int>(ref));
    ref = KS_NOREF;
}

// Applies the table's entry for the slot's name; with hasuserdata the userdata is argument 2.
void ReplaceHandlerRef(vmstateinfo *L, int t, const char *name, evtfuncinfo *slot, bool hasuserdata) {
    // A name missing from the table leaves its slot untouched, so a script can install handlers in
    // several calls without losing the earlier ones.
    HandlerChange change = LookupHandlerName(L, t, name);
    if (change == HandlerChange::None) return;
    uint32_t handler = KS_NOREF;
    // The new reference is made while the old one is still held, so the two numbers differ.
    // UpdateDisplayWatches relies on this when it compares a slot's old and new numbers to notice
    // a replaced handler.
    if (change == HandlerChange::Install) handler = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
    ReleaseSlotRef(L, slot->handler);
    slot->handler = handler;
    // Installing without argument 2 keeps the userdata the slot already had. Removing a handler
    // goes on to release its userdata too.
    if (change == HandlerChange::Install && !hasuserdata) return;
    ReleaseSlotRef(L, slot->userdata);
    if (change == HandlerChange::Install) {
        // The slot gets its own reference to the shared userdata. One table may fill several
        // slots, and releasing the userdata of one must not take it from the others.
        vm_PushValue(L, 2);
        slot->userdata = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
    }
}

// These four handlers share one poll timer, so InstallEventHandler asks for them as a group,
// before and after its changes.
bool AnyNetworkHandler() {
    for (int slot : {GSLOT_ONCONNECT, GSLOT_ONDISCONNECT, GSLOT_ONRECEIVEDATA, GSLOT_ONRECEIVEUDPDATA})
        if (GlobalEventSlots[slot].handler != KS_NOREF) return true;
    return false;
}

// The display's window changes that follow its handlers: the drop target and the clipboard watch.
int UpdateDisplayWatches(displayarrayinfo *display, uint32_t oldDrop, uint32_t oldClipboard) {
    const dispatchlinks &links = GetDispatchLinks();
    displayinputinfo *input = links.displayinput ? links.displayinput(display) : nullptr;
    if (!input) return 0;
    input->hasclosehandler = input->slots[DSLOT_CLOSEWINDOW].handler != KS_NOREF ? 1 : 0;
    displaywindowinfo *window = links.displaywindow ? links.displaywindow(display) : nullptr;
    // Reference numbers are compared here, not just presence: going from one drop handler to
    // another also updates the drop target, again with the value true.
    const uint32_t drop = input->slots[DSLOT_ONDROPFILE].handler;
    if (drop != oldDrop && window)
        if (int result = ksos_UpdateDropTarget(window, drop != KS_NOREF)) return result;
    // With a display adapter its window takes the drops: the plugins' drop hooks are told when a
    // handler comes or goes (a handler replaced by another is neither).
    if ((drop != KS_NOREF) != (oldDrop != KS_NOREF) && links.adapterwindow)
        if (void *handle = links.adapterwindow(display)) RunPluginHooks(nullptr, 4, handle, drop != KS_NOREF);
    // As with drops, a replaced clipboard handler counts as a change. An unchanged reference skips
    // the platform call.
    if (input->slots[DSLOT_CLIPBOARDCHANGE].handler != oldClipboard)
        if (int result = ksos_WatchClipboard(window)) return result;
    return 0;
}

// Reports whether handlers exist for the ends of samples, music and videos and for sample loops.
// It reads the global slots as they are now, so it has to run after they were updated. The pair of
// zeros ends the list.
void TellMediaWhichEndsAreWanted(vmstateinfo *L) {
    const rtattrpair pairs[] = {
        {12, GlobalEventSlots[GSLOT_ONSAMPLELOOP].handler != KS_NOREF},
        {13, GlobalEventSlots[GSLOT_ONSAMPLEEND].handler != KS_NOREF},
        {18, GlobalEventSlots[GSLOT_ONMUSICEND].handler != KS_NOREF},
        {23, GlobalEventSlots[GSLOT_ONVIDEOEND].handler != KS_NOREF},
        {0, 0},
    };
    SetRuntimeAttrs(L, pairs);
}

// Every name of the table must be absent, a number or a function before anything changes.
void CheckHandlerTable(vmstateinfo *L, int t, displayinputinfo *input) {
    auto check = [&](const char *name) {
        // This pass wants just the type check. The function found is popped again, or the stack
        // would grow by one entry for each handler in the table.
        if (LookupHandlerName(L, t, name) == HandlerChange::Install) vm_SetTop(L, -2);
    };
    if (input)
        for (const char *name : DisplayEventNames) check(name);
    for (const char *name : GlobalEventNames) check(name);
    // Registered event types are matched by their lower-case name: a type called MyEvent is found
    // under the key myevent. ReplaceHandlerRef must be given the same spelling, or a name could be
    // installed without having been checked here.
    for (eventtypeinfo *type = FirstEventType(); type; type = type->next)
        if (!type->removed && type->name) check(LowerCaseText(type->name).c_str());
}

// ---- Commands, in table order ----

int WaitLeftMouse(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WaitMouseClick(L, 1);
}

int WaitRightMouse(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WaitMouseClick(L, 2);
}

int WaitKeyDown(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    // A bad key name raises here, before the wait begins. The optional second argument selects the
    // raw key states and is off by default.
    int32_t key = CheckKeyArg(L, 1);
    return WaitKeyClick(L, key, OptArgFlag(L, 2, false));
}

int IsKeyDown(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    int32_t key = CheckKeyArg(L, 1);
    vm_PushNumber(L, KeyState(key, OptArgFlag(L, 2, false)));
    return 1;
}

int WhileRightMouseDown(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WhileMouseHeld(L, 2);
}

int WhileMouseDown(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WhileMouseHeld(L, 1);
}

// Pushes the number 1 or 0, not a boolean. Without a current display the answer is 0.
int PushButtonState(vmstateinfo *L, int button) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, MouseButtonHeld(button));
    return 1;
}

int IsLeftMouse(vmstateinfo *L) { return PushButtonState(L, 1); }

int IsRightMouse(vmstateinfo *L) { return PushButtonState(L, 2); }

int SetEventTimeout(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int milliseconds = ArgInt(L, 1);
    // -1 turns expiry off and 0 is a legal age. The check keeps other negative values from
    // becoming huge ages in the unsigned cast below.
    if (milliseconds < -1) return ERR_WRONGUSAGE;
    SetEventExpiryAge(milliseconds == -1 ? KS_EVENT_EXPIRY_OFF : static_cast<uint32_t>(milliseconds));
    return 0;
}

// The three quit commands differ just in the flag they name; the script's number is passed on as
// it is.
int SetQuitFlag(vmstateinfo *L, int which) {
    CheckArgs(L, 1, 1, 0, 0);
    ksos_SetQuitFlag(L, which, ArgInt(L, 1));
    return 0;
}

int LeftMouseQuit(vmstateinfo *L) { return SetQuitFlag(L, KSOS_QUIT_LEFTMOUSE); }

int EscapeQuit(vmstateinfo *L) { return SetQuitFlag(L, KSOS_QUIT_ESCAPE); }

int CtrlCQuit(vmstateinfo *L) { return SetQuitFlag(L, KSOS_QUIT_CTRLC); }

int FreeEventCache(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // Events wait in two places: the platform queue, and the callback queue that the dispatcher
    // fills from it. Both are emptied, since clearing one would still let older events reach the
    // script from the other.
    DropOSEvents(L, 0xFFFFFFFFu, 1);
    PurgeCallbackEvents(L, PURGE_ALL, nullptr);
    return 0;
}

int CheckEvent(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return CheckEventRun(L, EVLOOP_CHECK);
}

int WaitEvent(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WaitEventRun(L);
}

int PushMouseCoordinate(vmstateinfo *L, bool wantx) {
    CheckArgs(L, 0, 0, 0, 0);
    int32_t x = 0, y = 0;
    CurrentMousePosition(&x, &y);
    vm_PushNumber(L, wantx ? x : y);
    return 1;
}

int MouseX(vmstateinfo *L) { return PushMouseCoordinate(L, true); }

int MouseY(vmstateinfo *L) { return PushMouseCoordinate(L, false); }

int InstallEventHandler(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    // The argument count decides, so an explicit Nil as second argument still counts as userdata.
    const bool hasuserdata = vm_GetTop(L) >= 2;
    displayarrayinfo *display = CurrentEventDisplay();
    displayinputinfo *input = CurrentEventInput();
    // An error raised halfway through the replacements would leave some slots new and some old, so
    // the whole table is checked first. Without a current display, input is NULL and display event
    // names are neither checked nor installed.
    CheckHandlerTable(L, 1, input);

    // The old state has to be read before the loops below overwrite the slots; the watches and the
    // poll timer react to the difference.
    const uint32_t oldDrop = input ? input->slots[DSLOT_ONDROPFILE].handler : KS_NOREF;
    const uint32_t oldClipboard = input ? input->slots[DSLOT_CLIPBOARDCHANGE].handler : KS_NOREF;
    const bool networkBefore = AnyNetworkHandler();
    if (input)
        for (int i = 0; i < KS_NUM_DISPLAY_SLOTS; i++)
            ReplaceHandlerRef(L, 1, DisplayEventNames[i], &input->slots[i], hasuserdata);
    for (int i = 0; i < KS_NUM_GLOBAL_SLOTS; i++)
        ReplaceHandlerRef(L, 1, GlobalEventNames[i], &GlobalEventSlots[i], hasuserdata);
    for (eventtypeinfo *type = FirstEventType(); type; type = type->next)
        if (!type->removed && type->name)
            ReplaceHandlerRef(L, 1, LowerCaseText(type->name).c_str(), &type->slot, hasuserdata);

    if (display)
        if (int result = UpdateDisplayWatches(display, oldDrop, oldClipboard)) return result;
    const bool networkNow = AnyNetworkHandler();
    // The timer follows the change between no network handler and at least one. Adding a second
    // handler, or swapping one for another in a single call, leaves it running; removing the last
    // one stops it.
    if (!networkBefore && networkNow) {
        if (int result = ksos_StartPollTimer(L, KSOS_POLL_EVENTHANDLERS)) return result;
    } else if (networkBefore && !networkNow) {
        ksos_StopPollTimer(L, KSOS_POLL_EVENTHANDLERS);
    }
    TellMediaWhichEndsAreWanted(L);
    return 0;
}

// SetInterval and SetTimeout: id, function, milliseconds[, userdata].
int SetTimerObject(vmstateinfo *L, bool interval) {
    // The function and the optional userdata stay on the stack at 2 and 4; the create calls
    // receive the state but neither value as a parameter.
    CheckArgs(L, 3, 4, 0, 0);
    newobjectidinfo newid = CheckNewObjectId(L, 1);
    int milliseconds = ArgInt(L, 3);
    if (milliseconds < 1) return ERR_WRONGUSAGE;
    vm_CheckFunction(L, 2);
    ksidinfo id{newid.number, nullptr};
    int result;
    if (interval) {
        // A script-chosen id may already be in use, so its old object goes first and the new one
        // replaces it. The argument checks come earlier, so a wrong call leaves the old timer
        // alone.
        if (!newid.automatic) FreeIntervalObject(L, id);
        result = CreateIntervalObject(L, &id, newid.automatic, static_cast<uint32_t>(milliseconds), 0);
    } else {
        if (!newid.automatic) RemoveTimeoutObject(L, id);
        result = CreateTimeoutObject(L, &id, newid.automatic, static_cast<uint32_t>(milliseconds));
    }
    if (result != 0) return result;
    // With an automatic id the create call fills in id, and the script gets it as the return
    // value. With a chosen id nothing is returned.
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
    int milliseconds = ArgInt(L, 2);
    return ChangeInterval(L, id, static_cast<uint32_t>(milliseconds));
}

int WaitMidMouse(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return WaitMouseClick(L, 3);
}

int IsMidMouse(vmstateinfo *L) { return PushButtonState(L, 3); }

int ResetKeyStates(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    ResetDisplayInput(CurrentEventDisplay());
    return 0;
}

int JoyDir(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int32_t direction = KSOS_JOY_NODIR;
    if (int result = ksos_ReadJoystick(ArgInt(L, 1), &direction, nullptr)) return result;
    vm_PushNumber(L, direction);
    return 1;
}

int JoyFire(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int port = ArgInt(L, 1);
    const int button = OptArgInt(L, 2, 1);
    // The mask has 32 bits, so button 32 is the highest; a larger number would shift by 32 or
    // more, which is undefined for this type.
    if (button < 0 || button > 32) return ERR_WRONGUSAGE;
    uint32_t buttons = 0;
    if (int result = ksos_ReadJoystick(port, nullptr, &buttons)) return result;
    // Button 0 returns the whole mask, others their own bit. With a mask of 5 (binary 101),
    // buttons 1 and 3 give 1, button 2 gives 0 and button 0 gives 5.
    vm_PushNumber(L, button == 0 ? buttons : (buttons >> (button - 1)) & 1);
    return 1;
}

int CountJoysticks(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    int32_t count = 0;
    if (int result = ksos_ScanJoysticks(&count)) return result;
    vm_PushNumber(L, count);
    return 1;
}

int BreakEventHandler(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // Accepted for scripts that call it, but it has no effect beyond the argument check.
    return 0;
}

int CheckEvents(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return CheckEventRun(L, EVLOOP_ALL);
}

int CreatePort(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t length = 0;
    const char *name = ArgString(L, 1, &length);
    if (length > 127) return ERR_WRONGUSAGE;
    return OpenMessagePort(name);
}

// The command followed by every further argument in double quotes, each after a blank.
int SendMessage(vmstateinfo *L) {
    CheckArgs(L, 2, -1, 0, 0);
    const char *port = ArgString(L, 1);
    size_t length = 0;
    const char *text = ArgString(L, 2, &length);
    const std::string command(text, length);
    // Blanks separate the command from its arguments, so a blank inside the command would make its
    // end ambiguous.
    if (command.empty() || command.find(' ') != std::string::npos) return ERR_WRONGUSAGE;
    std::vector<std::string> arguments;
    for (int i = 3; i <= vm_GetTop(L); i++) {
        text = ArgString(L, i, &length);
        arguments.emplace_back(text, length);
    }
    return SendPortMessage(port, command, arguments.data(), int(arguments.size()));
}

int Unsupported(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return ERR_UNSUPPORTEDFEAT;
}

// Does not call the function. It stores references to the function and its userdata and posts a
// message, so the call happens later, when that message is handled.
int RunCallback(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckFunction(L, 1);
    // The function check comes before this allocation, so a wrong argument cannot leave the block
    // behind.
    auto *refs = static_cast<uint32_t *>(ksos_AllocMem(2 * sizeof(uint32_t), 0));
    if (!refs) return ERR_MEM;
    vm_PushValue(L, 1);
    refs[0] = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
    refs[1] = KS_NOREF;
    if (vm_GetTop(L) >= 2) {
        vm_PushValue(L, 2);
        refs[1] = static_cast<uint32_t>(vm_CreateRef(L, VM_REGISTRYINDEX));
    }
    // The block travels in the pointer half of the id. It and its references must outlive this
    // command, so neither is released here; a KS_NOREF second entry means no userdata.
    ksos_PostMessage(KSOS_MSG_RUNCALLBACK, ksidinfo{0, refs}, 0, 0, 0, 1);
    return 0;
}

// The row of null pointers ends the table. InitEventLibrary passes the table to two registrations,
// so a command added here reaches both.
const commandinfo kCommands[] = {
    {"WaitLeftMouse", WaitLeftMouse},
    {"WaitRightMouse", WaitRightMouse},
    {"WaitKeyDown", WaitKeyDown},
    {"IsKeyDown", IsKeyDown},
    {"WhileRightMouseDown", WhileRightMouseDown},
    {"WhileMouseDown", WhileMouseDown},
    {"WhileKeyDown", WhileKeyDownCommand},
    {"IsLeftMouse", IsLeftMouse},
    {"IsRightMouse", IsRightMouse},
    {"BreakWhileMouseOn", BreakWhileMouseOnCommand},
    {"SetEventTimeout", SetEventTimeout},
    {"GetEventCode", GetEventCodeCommand},
    {"LeftMouseQuit", LeftMouseQuit},
    {"EscapeQuit", EscapeQuit},
    {"CtrlCQuit", CtrlCQuit},
    {"EnableEvent", EnableEventCommand},
    {"DisableEvent", DisableEventCommand},
    {"RemoveButton", RemoveButtonCommand},
    {"RemoveKeyDown", RemoveKeyDownCommand},
    {"ModifyButton", ModifyButtonCommand},
    {"ModifyKeyDown", ModifyKeyDownCommand},
    {"WhileMouseOn", WhileMouseOnCommand},
    {"CreateButton", CreateButtonCommand},
    {"CreateKeyDown", CreateKeyDownCommand},
    {"FreeEventCache", FreeEventCache},
    {"ClearEvents", ClearEventsCommand},
    {"CheckEvent", CheckEvent},
    {"WaitEvent", WaitEvent},
    {"MouseX", MouseX},
    {"MouseY", MouseY},
    {"MakeButton", MakeButtonCommand},
    {"DeleteButton", DeleteButtonCommand},
    {"DisableButton", DisableButtonCommand},
    {"EnableButton", EnableButtonCommand},
    {"InstallEventHandler", InstallEventHandler},
    {"SetInterval", SetInterval},
    {"SetTimeout", SetTimeout},
    {"ClearInterval", ClearInterval},
    {"ClearTimeout", ClearTimeout},
    {"ChangeInterval", ChangeIntervalCommand},
    {"DumpButtons", DumpButtonsCommand},
    {"WaitMidMouse", WaitMidMouse},
    {"IsMidMouse", IsMidMouse},
    {"ResetKeyStates", ResetKeyStates},
    {"JoyDir", JoyDir},
    {"JoyFire", JoyFire},
    {"CountJoysticks", CountJoysticks},
    {"BreakEventHandler", BreakEventHandler},
    {"CheckEvents", CheckEvents},
    {"CreatePort", CreatePort},
    {"SendMessage", SendMessage},
    {"ShowKeyboard", Unsupported},
    {"HideKeyboard", Unsupported},
    {"RunCallback", RunCallback},
    {nullptr, nullptr},
};
// Values are unique just within a group, so JOYUP and SIMPLEBUTTON are both 0. The joystick
// directions run clockwise from up in eighths of a turn. The MOD values are single bits and can be
// combined: left shift with left Alt is 1 + 4 = 5.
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
    // Empty means KS_NOREF throughout this library, so the slots must hold it before anything
    // tests or releases them.
    for (evtfuncinfo &slot : GlobalEventSlots) slot = {KS_NOREF, KS_NOREF};
    SetEventTimeBase(ksos_GetTimeSeconds());
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int result = RegisterCommandTable(kCommands, "event")) return result;
    vm_RegisterStaticConstants(L, kConstants);
    if (int result = RegisterEventSourceLists()) return result;
    ResetEventExpiryClock();

    // The steps that can fail are behind us here. An earlier error return leaves the pump, the
    // input and the cleanup unconnected.
    SetEventSourcesMainState(L);
    SetEventSourcesShutdown(0);
    // The fields are filled by position: set abort, read abort, post quit. A change in the
    // struct's order must be repeated here.
    ksos_pumplinks pump{SetUserAbortLink, UserAbortLink, PostQuitRequestLink};
    ksos_SetPumpLinks(&pump);
    ConnectPlatformInput();
    ConnectButtons();
    ConnectLegacyEvents();
    SetLibraryCleanup(CLEANUP_EVENT, FreeEventLibrary);
    return 0;
}

void FreeEventLibrary(vmstateinfo *L) {
    // The poll goes first and the shutdown mark is set before the queue and the sources are freed,
    // so the teardown starts by stopping new work. InitEventLibrary clears the mark again.
    RemoveEventPoll();
    SetEventSourcesShutdown(1);
    FreeCallbackQueue(L);
    FreeEventSources(L);
    CloseMessagePort();
    ksos_SetPumpLinks(nullptr);
    DisconnectPlatformInput();
    FreeLegacyEvents();
}
