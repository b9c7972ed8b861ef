// The system library's timers and waits: the stopwatch over the monotonic clock, the timer objects
// (plain records read against the clock, not operating-system timers), Wait and WaitTimer, and the
// runtime switches LegacyControl, DisableLineHook and EnableLineHook.
#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/errors.h"
#include "core/events/eventloop.h"
#include "core/objects.h"
#include "core/textcase.h"
#include "display/displaybridge.h"
#include "platform/os/ksos.h"
#include "services/system/stopwatch.h"
#include "services/system/syscommands.h"
#include "services/system/system.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kUnitSeconds = 0;
constexpr int kUnitTicks = 2;
// One tick is a fiftieth of a second, so Wait(50) with its default unit lasts 50 * 20 = 1000
// milliseconds.
constexpr int64_t kMillisPerTick = 20;

// One script timer. Nothing runs in the background: watch measures the time since the start, and
// the commands compare it with elapse whenever they are called. Records are linked through next
// from g_timers in the order of their creation, and the list owns them until StopTimer or
// FreeAllTimers.
struct timerarrayinfo {
    objectheaderinfo header;
    timerarrayinfo *next;
    stopwatchinfo watch;
    uint32_t elapse;   // milliseconds; 0: none
    uint32_t waitmark; // scratch flag of WaitTimer
};
// The list is handed to RegisterObjectList, and shared code that sees the records as
// objectrecordinfo would follow a wrong pointer if next moved. Keep new fields behind it.
static_assert(offsetof(timerarrayinfo, next) == offsetof(objectrecordinfo, next));

timerarrayinfo *g_timers = nullptr;

int64_t RealNow() { return ksos_GetMonotonicTime(); }
// Stopwatches and waits both go through this pair, so that replacing it with SetSystemClock
// changes them together. The time is in microseconds, the sleep in milliseconds.
systemclockinfo g_clock{RealNow, DisplaySleep};

// The compatibility switches of LegacyControl.
int g_lineBasedShapes = 0;
int g_singleMusic = 1;

// Sleeps through the clock (events are handled meanwhile): 0 or its error.
int Sleep(vmstateinfo *L, int64_t milliseconds) {
    // Callers pass the remaining time without checking it, so zero or a negative value means that
    // the moment has already passed.
    if (milliseconds <= 0) return 0;
    return g_clock.sleep(L, uint32_t(std::min<int64_t>(milliseconds, UINT32_MAX)));
}

timerarrayinfo *FindTimer(ksidinfo id) {
    for (timerarrayinfo *t = g_timers; t; t = t->next)
        if (SameObjectId(t->header.id, id)) return t;
    return nullptr;
}

// The timer of that identity, or nullptr with *err set to the lookup's error.
timerarrayinfo *LookUpTimer(ksidinfo id, int *err) {
    timerarrayinfo *t = FindTimer(id);
    if (t) return t;
    // A timer with an automatic identity has no number to report, so it gets a different error
    // from a numbered one, whose number is stored for the message.
    if (id.handle) {
        *err = ERR_FINDARRAY;
    } else {
        SetErrorNumber(id.number);
        *err = ERR_FINDTIMER;
    }
    return nullptr;
}

void RestartTimer(timerarrayinfo *t) {
    // Needed before the start, because StartStopwatch keeps the time collected so far. The fresh
    // value also ends a pause.
    t->watch = stopwatchinfo{};
    StartStopwatch(&t->watch);
}

// A timer without an elapse value never comes due, and a paused one makes no progress; waiting for
// either would not end by itself.
bool Waitable(const timerarrayinfo *t) { return t->elapse != 0 && !t->watch.paused; }

void ClearWaitMarks() {
    for (timerarrayinfo *t = g_timers; t; t = t->next) t->waitmark = 0;
}

// Marks the timers that the list at index 1 names, from index 0 up to the first Nil. 0 or the
// lookup error of the first entry that names no timer.
int MarkListedTimers(vmstateinfo *L) {
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, 1, i);
        ksidinfo id{0, nullptr};
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) return 0;
        if (type == VMT_LIGHTUSERDATA)
            id.handle = vm_ToUserdata(L, -1);
        else if (type == VMT_NUMBER)
            id.number = ArgInt(L, -1);
        else
            return ERR_WRONGUSAGE;
        // Removes the entry just read, so that a long list doesn't pile up on the stack.
        vm_SetTop(L, -2);
        int err = 0;
        timerarrayinfo *t = LookUpTimer(id, &err);
        if (!t) return err;
        if (Waitable(t)) t->waitmark = 1;
    }
}

// Waits for the first marked timer to elapse, then returns the elapsed marked timers in list order
// (restarted when reset is set).
int WaitForMarkedTimers(vmstateinfo *L, bool reset) {
    int64_t shortest = -1;
    for (timerarrayinfo *t = g_timers; t; t = t->next) {
        if (!t->waitmark) continue;
        // Milliseconds are rounded down, so the wait can't end too early: after 40.7 ms of 100 the
        // stopwatch reads 40, the sleep takes 60, and the timer then stands at 100.7.
        const int64_t remaining = std::max<int64_t>(0, int64_t(t->elapse) - GetStopwatchMillis(&t->watch));
        if (shortest < 0 || remaining < shortest) shortest = remaining;
    }
    // With no marked timer shortest is still -1, the sleep returns at once and the script gets an
    // empty table.
    if (int err = Sleep(L, shortest)) return err;
    vm_NewTable(L);
    int n = 0;
    // Walks the list afresh from its head, because events handled during the sleep may have
    // changed it. More than one timer may be due by now, and all of those are returned.
    for (timerarrayinfo *t = g_timers; t; t = t->next) {
        if (!t->waitmark || GetStopwatchMillis(&t->watch) < int64_t(t->elapse)) continue;
        PushObjectId(L, &t->header.id);
        vm_RawSetIndex(L, -2, n++);
        if (reset) RestartTimer(t);
    }
    return 1;
}

int WaitOneTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int64_t time = OptArgInt(L, 2, -1);
    const bool reset = OptArgFlag(L, 3, true);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(id, &err);
    if (!t) return err;
    // Without a time, the timer's own elapse value is the target. If that is 0, the command
    // returns without waiting.
    if (time == -1) time = t->elapse;
    if (time < 0 || t->watch.paused) return ERR_WRONGUSAGE;
    // Time already run counts: for a target of 500 with 200 gone it sleeps 300, and with 700 gone
    // it doesn't sleep.
    if (int err2 = Sleep(L, time - GetStopwatchMillis(&t->watch))) return err2;
    if (reset) RestartTimer(t);
    return 0;
}

} // namespace

// ---- Stopwatch and clock ----

int64_t GetStopwatchMillis(const stopwatchinfo *watch) {
    int64_t micros = watch->elapsed;
    // While running, the part since start is not in elapsed yet and has to be added; during a
    // pause elapsed holds everything.
    if (!watch->paused) micros += g_clock.now() - watch->start;
    return micros / 1000;
}

// Leaves elapsed alone, so it resumes after a pause. For a start from zero the caller must clear
// elapsed first, as RestartTimer does.
void StartStopwatch(stopwatchinfo *watch) {
    watch->paused = 0;
    watch->start = g_clock.now();
}

void PauseStopwatch(stopwatchinfo *watch, int reset) {
    if (reset) {
        watch->elapsed = 0;
    } else {
        // A second pause must stop here: start is 0 during a pause, so adding now - start would
        // add the clock's entire reading.
        if (watch->paused) return;
        watch->elapsed += g_clock.now() - watch->start;
    }
    watch->start = 0;
    watch->paused = 1;
}

void SetSystemClock(const systemclockinfo *clock) {
    // A null clock brings the real one back. Swap clocks while no stopwatch runs, since start is a
    // reading of the clock in force at that time.
    g_clock = clock ? *clock : systemclockinfo{RealNow, DisplaySleep};
}
const systemclockinfo &GetSystemClock() { return g_clock; }

int GetTimerElapseById(ksidinfo id, uint32_t *elapse) {
    int err = 0;
    const timerarrayinfo *t = LookUpTimer(id, &err);
    if (!t) return err;
    *elapse = t->elapse;
    return 0;
}

int GetLineBasedShapes() { return g_lineBasedShapes; }
int GetSingleMusic() { return g_singleMusic; }

namespace {

// GetAttribute's row of timers: the elapse value the timer was given (0: none).
int TimerRows(vmstateinfo *L, int32_t, int32_t attribute) {
    uint32_t elapse = 0;
    // The timer is looked up before the attribute is checked, so a missing timer is reported
    // first.
    if (int err = GetTimerElapseById(CheckObjectId(L, 2), &elapse)) return err;
    if (attribute != ATTRELAPSE) return ERR_UNKNOWNATTR;
    vm_PushNumber(L, elapse);
    return 1;
}

} // namespace

namespace syslib {

int RegisterTimerList() {
    g_singleMusic = 1;
    RegisterAttributeHandler(KS_TYPE_TIMER, TimerRows);
    return RegisterObjectList(&g_timers);
}

void FreeAllTimers(vmstateinfo *L) {
    RegisterAttributeHandler(KS_TYPE_TIMER, nullptr);
    while (timerarrayinfo *t = g_timers) {
        // The head moves on before the record is freed, so g_timers never points to released
        // memory and ends as null.
        g_timers = t->next;
        FreeObjectDataList(L, t->header.data);
        ksos_FreeMem(t);
    }
}

// ---- Commands ----

int Wait(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int64_t time = ArgInt(L, 1);
    const int unit = OptArgInt(L, 2, kUnitTicks);
    if (time < 1) return 0;
    // Any unit other than seconds or ticks counts as milliseconds. The 64-bit product can't
    // overflow for an int argument, and Sleep limits it to 32 bits.
    const int64_t ms = unit == kUnitSeconds ? time * 1000 : unit == kUnitTicks ? time * kMillisPerTick : time;
    return Sleep(L, ms);
}

int GetTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    int err = 0;
    const timerarrayinfo *t = LookUpTimer(CheckObjectId(L, 1), &err);
    if (!t) return err;
    vm_PushNumber(L, double(GetStopwatchMillis(&t->watch)));
    return 1;
}

int PauseTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(CheckObjectId(L, 1), &err);
    if (!t) return err;
    PauseStopwatch(&t->watch, 0);
    return 0;
}

int ResumeTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(CheckObjectId(L, 1), &err);
    if (!t) return err;
    // Only a paused stopwatch may be started; on a running one the new start would discard the
    // time since the last one.
    if (t->watch.paused) StartStopwatch(&t->watch);
    return 0;
}

int StartTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int elapse = OptArgInt(L, 2, 0);
    if (elapse < 0) return ERR_WRONGUSAGE;
    if (!id.automatic) {
        // An existing timer restarts and keeps its elapse value.
        if (timerarrayinfo *t = FindTimer(ksidinfo{id.number, nullptr})) {
            RestartTimer(t);
            return 0;
        }
    }
    // Neither next nor watch.elapsed is assigned below, so the code relies on this memory arriving
    // zeroed.
    auto *t = static_cast<timerarrayinfo *>(ksos_AllocMem(sizeof(timerarrayinfo), 1));
    if (!t) return ERR_MEM;
    t->header.type = KS_TYPE_TIMER;
    // An automatic timer is identified by the address of its own record, which is also what the
    // script receives.
    t->header.id = id.automatic ? ksidinfo{0, t} : ksidinfo{id.number, nullptr};
    t->elapse = uint32_t(elapse);
    StartStopwatch(&t->watch);
    timerarrayinfo **tail = &g_timers;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, t);
    return 1;
}

int StopTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(CheckObjectId(L, 1), &err);
    if (!t) return err;
    // The loop needs no test for the end, because LookUpTimer has just found the record in this
    // list.
    timerarrayinfo **link = &g_timers;
    while (*link != t) link = &(*link)->next;
    *link = t->next;
    FreeObjectDataList(L, t->header.data);
    ksos_FreeMem(t);
    return 0;
}

int WaitTimer(vmstateinfo *L) {
    const int first = vm_GetType(L, 1);
    // A single identity takes the other form of the command, which checks its own arguments; no
    // argument or a table waits for several timers.
    if (first != VMT_NONE && first != VMT_TABLE) return WaitOneTimer(L);
    CheckArgs(L, 0, 2, 0, 0);
    const bool reset = OptArgFlag(L, 2, true);
    // Marks are not removed after a wait, so those of an earlier call would otherwise join this
    // one.
    ClearWaitMarks();
    bool all = first == VMT_NONE;
    if (!all) {
        vm_RawGetIndex(L, 1, 0);
        // An empty table means the same as no argument: wait for all waitable timers.
        all = vm_GetType(L, -1) == VMT_NIL;
        vm_SetTop(L, -2);
    }
    if (all) {
        for (timerarrayinfo *t = g_timers; t; t = t->next) t->waitmark = Waitable(t);
    } else if (int err = MarkListedTimers(L)) {
        return err;
    }
    return WaitForMarkedTimers(L, reset);
}

int ResetTimer(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int time = OptArgInt(L, 2, 0);
    if (time < 0) return ERR_WRONGUSAGE;
    int err = 0;
    timerarrayinfo *t = LookUpTimer(id, &err);
    if (!t) return err;
    // The stopwatch continues from the given time, so a value of 500 makes GetTimer read 500 right
    // away. A paused timer runs again afterwards.
    t->watch.elapsed = int64_t(time) * 1000;
    StartStopwatch(&t->watch);
    return 0;
}

int LegacyControl(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *name = ArgString(L, 1);
    const int value = ArgInt(L, 2);
    if (CompareNoCase(name, "linebasedshapes") == 0) {
        g_lineBasedShapes = value;
    } else if (CompareNoCase(name, "singlemusic") == 0) {
        g_singleMusic = value;
    } else {
        // Stores the unknown name for the error message.
        SetErrorString(name);
        return ERR_UNKNOWNTAG;
    }
    return 0;
}

int DisableLineHook(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    SetLineHookDisabled(1);
    return 0;
}

int EnableLineHook(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    SetLineHookDisabled(0);
    return 0;
}

int TimerElapsed(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const bool reset = OptArgFlag(L, 2, true);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(id, &err);
    if (!t) return err;
    const bool elapsed = Waitable(t) && GetStopwatchMillis(&t->watch) >= int64_t(t->elapse);
    // The restart begins at the time of this call, not at the moment the timer came due: with an
    // elapse of 100 polled at 130, the next one is due at 230.
    if (elapsed && reset) RestartTimer(t);
    vm_PushNumber(L, elapsed);
    return 1;
}

int SetTimerElapse(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int elapse = ArgInt(L, 2);
    const bool reset = OptArgFlag(L, 3, true);
    int err = 0;
    timerarrayinfo *t = LookUpTimer(id, &err);
    if (!t) return err;
    if (elapse < 0) return ERR_WRONGUSAGE;
    t->elapse = uint32_t(elapse);
    // Without the restart, the time already run counts against the new value: a timer at 800 that
    // gets 500 is due at once.
    if (reset) RestartTimer(t);
    return 0;
}

} // namespace syslib
