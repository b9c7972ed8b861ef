// The event loop and its sources: the result tables of CheckEvent and WaitEvent, nesting, intervals
// and timeouts on the real timer thread, custom event types, adapter events, the event poll with
// and without a display adapter, and adapter timers. Commands are called as the interpreter calls
// them; handlers are native functions.
#include "core/events/eventloop.h"

#include "eventlib_base.h"
#include "ksasm/ksasm.h"
#include "vm/internal/call.h"
#include "vm/vm_debuginfo.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The library with the timer thread running.
class EventLoopTest : public EventLibraryTest {
protected:
    // The base class sets up the library first, and the timer thread is started on top of it. A
    // failed start ends the test here, before a wait for a timer could hang.
    void SetUp() override {
        EventLibraryTest::SetUp();
        ASSERT_EQ(ksos_StartTimerThread(), 0);
    }

    // Reads one number field and leaves the stack as it was. The index t must be absolute, because
    // the key is pushed before the table is read and a negative index would then point elsewhere.
    double Number(int t, const char *field) {
        vm_PushString(L, field);
        vm_RawGet(L, t);
        double n = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        return n;
    }
    // A value that is no string comes back as its type name in angle brackets. A missing field
    // therefore cannot pass for an empty text, and a failed comparison shows what was there.
    std::string Text(int t, const char *field) {
        vm_PushString(L, field);
        vm_RawGet(L, t);
        std::string s;
        if (vm_GetType(L, -1) == VMT_STRING) {
            // Copied into the std::string before the value is popped, since the VM need not keep a
            // string that nothing refers to.
            s = vm_ToString(L, -1);
        } else {
            s = '<';
            s += vm_GetTypeName(L, vm_GetType(L, -1));
            s += '>';
        }
        vm_SetTop(L, -2);
        return s;
    }
    // Tells a field that is missing from one that holds 0, which Number alone does not settle.
    int Type(int t, const char *field) {
        vm_PushString(L, field);
        vm_RawGet(L, t);
        int type = vm_GetType(L, -1);
        vm_SetTop(L, -2);
        return type;
    }

    // Appends a RunCallback event whose handler is a native function.
    void QueueCall(vmnativefunc handler) {
        // The event is built inside Run so that an error thrown by the VM comes back as a code,
        // which the assertion then reports.
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_PushNativeClosure(S, handler, 0);
                      callbackeventinfo event{};
                      event.kind = CBK_RUNCALLBACK;
                      // The event holds a registry reference instead of the function itself, which
                      // keeps the closure alive while the event waits in the queue.
                      event.handler = static_cast<uint32_t>(vm_CreateRef(S, VM_REGISTRYINDEX));
                      event.userdata = KS_NOREF;
                      std::strcpy(event.action, "RunCallback");
                      if (AppendCallbackEvent(&event, 1) != 0) vm_Throw(S, ERR_MEM);
                  }),
                  0);
    }

    // Blocks until the platform timers have something for the dispatcher, then dispatches.
    void DispatchAfterTimers() {
        // A wait can end for some other reason than a timer, so it is repeated until dispatching
        // has put a callback event in the queue. The handler itself is not run here.
        while (!CallbackQueueHead()) {
            ASSERT_EQ(ksos_WaitEvents(L), 0);
            ASSERT_EQ(DispatchPlatformEvents(L, 0), 0);
        }
    }
};

// ---- Result tables ----

TEST_F(EventLoopTest, CheckEventWithNothingPendingReturnsTheEmptyTable) {
    // With nothing pending the command still returns a table, so a script can read its fields
    // without testing for nil first.
    ASSERT_EQ(Call("checkevent"), 0);
    ASSERT_EQ(results, 1);
    ASSERT_EQ(vm_GetType(L, 1), VMT_TABLE);
    EXPECT_EQ(Number(1, "triggered"), 0);
    EXPECT_EQ(Number(1, "nresults"), 0);
    EXPECT_EQ(Text(1, "action"), "");
    // The type is checked as well, so that an id of 0 is known to be really there.
    EXPECT_EQ(Type(1, "id"), VMT_NUMBER);
    EXPECT_EQ(Number(1, "id"), 0);
    // The results field is left out altogether instead of holding an empty table.
    EXPECT_EQ(Type(1, "results"), VMT_NIL);

    // The plural command returns no value at all, unlike checkevent.
    EXPECT_EQ(Call("checkevents"), 0);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(Call("checkevent", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_TOOMANYARGS);
}

int ReturnsNothing(vmstateinfo *) { return 0; }
// The nil comes first on purpose: it tests that a nil result keeps its place and is counted.
int ReturnsNilAndFive(vmstateinfo *L) {
    vm_PushNil(L);
    vm_PushNumber(L, 5);
    return 2;
}

TEST_F(EventLoopTest, TheResultTableIsTheMessageTableWithTheHandlersResults) {
    QueueCall(ReturnsNothing);
    ASSERT_EQ(Call("checkevent"), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(Number(1, "triggered"), 1);
    EXPECT_EQ(Number(1, "nresults"), 0);
    EXPECT_EQ(Text(1, "action"), "RunCallback");
    EXPECT_EQ(Type(1, "timestamp"), VMT_NUMBER); // a field of the message table
    // A handler that returns nothing leaves the field out, just as when no event ran.
    EXPECT_EQ(Type(1, "results"), VMT_NIL);

    QueueCall(ReturnsNilAndFive);
    ASSERT_EQ(Call("waitevent"), 0);
    ASSERT_EQ(results, 1);
    // The count includes the nil. A script needs it, because the nil leaves a hole in the results
    // table that walking the table would not show.
    EXPECT_EQ(Number(1, "nresults"), 2);
    ASSERT_EQ(Type(1, "results"), VMT_TABLE);
    // The message table is at stack index 1, so the results table lands at index 2, where the
    // reads below expect it.
    vm_PushString(L, "results");
    vm_RawGet(L, 1);
    // The results are numbered from 0: the nil is at 0 and the 5 at 1.
    vm_RawGetIndex(L, 2, 0);
    EXPECT_EQ(vm_GetType(L, -1), VMT_NIL);
    vm_RawGetIndex(L, 2, 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 5);
    EXPECT_EQ(CallbackQueueHead(), nullptr);
}

// Set by the handler and read by the test, since a native function called through the event queue
// has no other way to report back.
int g_nestedWait, g_nestedCheck;
// Calls both commands through their global names from inside a running handler. The error code of
// waitevent is stored instead of passed on, so the outer command can finish normally.
int NestingHandler(vmstateinfo *L) {
    vm_PushString(L, "waitevent");
    vm_GetTable(L, VM_GLOBALSINDEX);
    g_nestedWait = vm_Call(L, 0, 0);
    vm_PushString(L, "checkevent");
    vm_GetTable(L, VM_GLOBALSINDEX);
    g_nestedCheck = vm_Call(L, 0, 1) == 0 && vm_GetType(L, -1) == VMT_TABLE;
    return 0;
}

TEST_F(EventLoopTest, WaitEventInsideAHandlerIsRefusedCheckEventWorks) {
    // The start values match neither expected result, so the test fails if the handler does not
    // run.
    g_nestedWait = -1;
    g_nestedCheck = 0;
    QueueCall(NestingHandler);
    ASSERT_EQ(Call("waitevent"), 0);
    EXPECT_EQ(g_nestedWait, ERR_WRONGUSAGE);
    EXPECT_EQ(g_nestedCheck, 1);
    // The flag is down again afterwards.
    QueueCall(ReturnsNothing);
    EXPECT_EQ(Call("waitevent"), 0);
}

// ---- Intervals and timeouts ----

int g_ticks;
// Shared by all timer tests. Each test that counts sets g_ticks to 0 first.
int CountTick(vmstateinfo *) {
    g_ticks++;
    return 0;
}
// The argument order is number, function, period in milliseconds.
void PushTimerArgs(vmstateinfo *S, double id, double ms) {
    vm_PushNumber(S, id);
    vm_PushNativeClosure(S, CountTick, 0);
    vm_PushNumber(S, ms);
}

TEST_F(EventLoopTest, SetIntervalChecksItsPeriodAndReplacesAnIntervalOfTheSameNumber) {
    // A period of 0 is refused, and the empty list below shows that nothing was created before the
    // check.
    EXPECT_EQ(Call("setinterval", [](vmstateinfo *S) { PushTimerArgs(S, 1, 0); }), ERR_WRONGUSAGE);
    EXPECT_EQ(FirstInterval(), nullptr);
    EXPECT_EQ(Call("setinterval",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 2);
                       vm_PushNumber(S, 100);
                   }),
              ERR_FUNCEXPECTED);

    ASSERT_EQ(Call("setinterval", [](vmstateinfo *S) { PushTimerArgs(S, 1, 100); }), 0);
    EXPECT_EQ(results, 0);
    ASSERT_EQ(Call("setinterval", [](vmstateinfo *S) { PushTimerArgs(S, 1, 100); }), 0);
    ASSERT_NE(FirstInterval(), nullptr);
    // The second interval took the place of the first. The single timer node shows that the old
    // timer was released too and does not go on firing unseen.
    EXPECT_EQ(FirstInterval()->next, nullptr);
    EXPECT_EQ(kslinux::CountTimerNodes(), 1u);

    // Nil asks for a handle; the handle and numbers that name nothing give the find errors.
    ASSERT_EQ(Call("setinterval",
                   [](vmstateinfo *S) {
                       vm_PushNil(S);
                       vm_PushNativeClosure(S, CountTick, 0);
                       vm_PushNumber(S, 100);
                   }),
              0);
    ASSERT_EQ(results, 1);
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    // Taken off the VM's stack before the next commands use it.
    void *handle = vm_ToUserdata(L, 1);
    // Clears by handle when one is given and by number otherwise, matching the two ways in which
    // timers are named.
    auto clear = [&](const char *cmd, void *h, double n) {
        return Call(cmd, [&](vmstateinfo *S) {
            if (h)
                vm_PushLightUserdata(S, h);
            else
                vm_PushNumber(S, n);
        });
    };
    EXPECT_EQ(clear("clearinterval", handle, 0), 0);
    // The handle is used up by the first clear. A stale handle gives a different error from an
    // unknown number, which is tested next.
    EXPECT_EQ(clear("clearinterval", handle, 0), ERR_FINDARRAY);
    EXPECT_EQ(clear("clearinterval", nullptr, 9), ERR_FINDINTERVAL);
    // The number that was not found is kept beside the error code.
    EXPECT_EQ(GetErrorNumber(), 9);
    // Intervals and timeouts are numbered separately: interval 1 exists at this point, but timeout
    // 1 does not.
    EXPECT_EQ(clear("cleartimeout", nullptr, 1), ERR_FINDTIMEOUT);
    EXPECT_EQ(clear("clearinterval", nullptr, 1), 0);
    EXPECT_EQ(kslinux::CountTimerNodes(), 0u);
}

TEST_F(EventLoopTest, IntervalsFireUntilClearedAndWaitEventReportsThem) {
    g_ticks = 0;
    ASSERT_EQ(Call("setinterval", [](vmstateinfo *S) { PushTimerArgs(S, 4, 2); }), 0);
    // Each waitevent runs one tick and returns its table.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Call("waitevent"), 0);
        ASSERT_EQ(results, 1);
        EXPECT_EQ(Text(1, "action"), "Interval");
        EXPECT_EQ(Number(1, "id"), 4);
        EXPECT_EQ(Number(1, "triggered"), 1);
    }
    // Exactly three, even if the 2 ms timer fired more often in the meantime, because every wait
    // runs one handler only.
    EXPECT_EQ(g_ticks, 3);
    ASSERT_EQ(Call("clearinterval", [](vmstateinfo *S) { vm_PushNumber(S, 4); }), 0);
    // Clearing also removes ticks that were already queued, so the handler cannot run after its
    // interval is gone.
    EXPECT_EQ(CallbackQueueHead(), nullptr);
}

TEST_F(EventLoopTest, ATimeoutFiresOnceAndClearingItDropsItsWaitingEvent) {
    g_ticks = 0;
    ASSERT_EQ(Call("settimeout", [](vmstateinfo *S) { PushTimerArgs(S, 1, 1); }), 0);
    ASSERT_EQ(Call("waitevent"), 0);
    EXPECT_EQ(Text(1, "action"), "Timeout");
    EXPECT_EQ(g_ticks, 1);
    EXPECT_EQ(FirstTimeout(), nullptr); // gone with its event

    ASSERT_EQ(Call("settimeout", [](vmstateinfo *S) { PushTimerArgs(S, 2, 1); }), 0);
    // Brings the fired timeout into the callback queue without running it, which is the state the
    // clear below has to handle.
    DispatchAfterTimers();
    ASSERT_NE(CallbackQueueHead(), nullptr);
    ASSERT_EQ(Call("cleartimeout", [](vmstateinfo *S) { vm_PushNumber(S, 2); }), 0);
    EXPECT_EQ(CallbackQueueHead(), nullptr);
    EXPECT_EQ(FirstTimeout(), nullptr);
    // Still 1 from the first timeout: the second was cleared between firing and running.
    EXPECT_EQ(g_ticks, 1);
}

// ---- Adapter timers ----

std::vector<uint32_t> g_registered;
std::vector<void *> g_freedTimers;
// The addresses of these elements serve as distinct timer handles; their values are unused. There
// is room for eight registrations between two clears of g_registered.
int g_timerTokens[8];
// Packs the period and the one-shot flag into one number: a 30 ms interval gives 300 and a 40 ms
// timeout 401. The n-th registration returns the n-th token, so a test knows each timer's handle
// in advance.
void *FakeRegisterTimer(vmstateinfo *, uint32_t ms, uint32_t oneshot) {
    g_registered.push_back(ms * 10 + oneshot);
    return &g_timerTokens[g_registered.size() - 1];
}
void FakeFreeTimer(void *timer) { g_freedTimers.push_back(timer); }
const timeradapterinfo kFakeAdapter{FakeRegisterTimer, FakeFreeTimer};

TEST_F(EventLoopTest, AdapterTimersRunTheirHandlersAtOnce) {
    // These records are global, and the token index depends on the size of g_registered, so they
    // are emptied first.
    g_registered.clear();
    g_freedTimers.clear();
    g_ticks = 0;
    // The adapter has to be set before the timers are created. They then go to it, and the
    // platform's own timer list stays empty.
    SetTimerAdapterSlot(&kFakeAdapter);
    ASSERT_EQ(Call("setinterval", [](vmstateinfo *S) { PushTimerArgs(S, 1, 30); }), 0);
    ASSERT_EQ(Call("settimeout", [](vmstateinfo *S) { PushTimerArgs(S, 1, 40); }), 0);
    EXPECT_EQ(g_registered, (std::vector<uint32_t>{300, 401}));
    EXPECT_EQ(kslinux::CountTimerNodes(), 0u);

    // The handler runs inside TimerFired, without the callback queue or a waitevent. An interval
    // can fire again and again.
    EXPECT_EQ(TimerFired(L, &g_timerTokens[0]), 0);
    EXPECT_EQ(TimerFired(L, &g_timerTokens[0]), 0);
    EXPECT_EQ(g_ticks, 2);
    // A timeout is removed as it fires, and its adapter timer is freed with it. The interval's
    // timer is not freed.
    EXPECT_EQ(TimerFired(L, &g_timerTokens[1]), 0);
    EXPECT_EQ(g_ticks, 3);
    EXPECT_EQ(FirstTimeout(), nullptr);
    EXPECT_EQ(g_freedTimers, (std::vector<void *>{&g_timerTokens[1]}));
    // A handle that no longer belongs to a timer is ignored without an error, so a late call from
    // the adapter does no harm.
    EXPECT_EQ(TimerFired(L, &g_timerTokens[1]), 0); // gone
    EXPECT_EQ(g_ticks, 3);

    ASSERT_EQ(Call("changeinterval",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 50);
                   }),
              0);
    // The change registers a new adapter timer for 50 ms, which becomes the third token.
    EXPECT_EQ(g_registered.back(), 500u);
    EXPECT_EQ(FirstInterval()->adaptertimer, &g_timerTokens[2]);
    // The record keeps the period it was created with; the new time is held only by the adapter's
    // timer.
    EXPECT_EQ(FirstInterval()->period, 30u);
    // During shutdown a firing timer is ignored even though the interval still exists.
    SetEventSourcesShutdown(1);
    EXPECT_EQ(TimerFired(L, &g_timerTokens[2]), 0);
    EXPECT_EQ(g_ticks, 3);
}

// ---- Custom event types ----

std::vector<std::string> g_customCalls;
// Leaves a handler and its argument on the stack and logs the call. The payload is read as a
// zero-terminated string, so only such payloads may be posted with this callback.
int PushCustom(vmstateinfo *L, uint32_t type, void *payload) {
    g_customCalls.push_back("push " + std::to_string(type) + " " + static_cast<const char *>(payload));
    vm_PushNativeClosure(L, ReturnsNothing, 0);
    vm_PushString(L, static_cast<const char *>(payload));
    return 1;
}
void FinishCustom(vmstateinfo *, uint32_t type, void *) {
    g_customCalls.push_back("finish " + std::to_string(type));
}
void FreeCustom(vmstateinfo *, uint32_t type, void *) {
    g_customCalls.push_back("free " + std::to_string(type));
}

TEST_F(EventLoopTest, EventTypesAreRefusedForTakenNamesAndNeverReuseIds) {
    // An id of 0 means refusal. Built-in names are taken in any spelling of upper and lower case.
    EXPECT_EQ(RegisterEventType("OnMouseMove", 0, nullptr), 0u);
    EXPECT_EQ(RegisterEventType("onmousemove", 0, nullptr), 0u);
    EXPECT_EQ(RegisterEventType("RUNFINISHED", 0, nullptr), 0u);
    uint32_t a = RegisterEventType("A", 0, nullptr);
    EXPECT_EQ(a, 34u);
    EXPECT_EQ(RegisterEventType("a", 0, nullptr), 0u);
    ASSERT_EQ(RemoveEventType(a), FindEventTypeById(a));
    EXPECT_EQ(FindEventTypeSlot("A"), nullptr);
    EXPECT_EQ(FindEventType("A", nullptr), KS_NOREF);
    uint32_t again = RegisterEventType("A", 0, nullptr);
    // The name is free again after the removal, but the id moves on from 34 to 35, so an event
    // posted with the old id cannot reach the new type.
    EXPECT_EQ(again, 35u);
    EXPECT_EQ(RemoveEventType(99), nullptr);

    // The handler and user value references through the tag list.
    evtfuncinfo *slot = FindEventTypeSlot("a");
    ASSERT_NE(slot, nullptr);
    *slot = {12, 13};
    uint32_t userdata = 0;
    // The list holds pairs of tag and value and ends with tag 0. Tag 1 carries the address that
    // receives the user value, and the unknown tag 7 is skipped. The slot's 12 and 13 are plain
    // numbers, not real references, so the slot is reset once they have been read.
    eventtypetaginfo tags[3] = {{7, 0}, {1, reinterpret_cast<uintptr_t>(&userdata)}, {0, 0}};
    EXPECT_EQ(FindEventType("A", tags), 12u);
    EXPECT_EQ(userdata, 13u);
    *slot = {KS_NOREF, KS_NOREF};
}

TEST_F(EventLoopTest, PostUserEventDeliversAtOnceAndFreesKindOnePayloads) {
    g_customCalls.clear();
    eventtypecallbacksinfo callbacks{PushCustom, FinishCustom, FreeCustom};
    uint32_t id = RegisterEventType("Pushed", 1, &callbacks);
    ASSERT_EQ(id, 34u);
    char payload[] = "data";
    // The stack height is compared afterwards, because PostUserEvent must remove everything that
    // the push callback and the handler left.
    int top = vm_GetTop(L);
    EXPECT_EQ(PostUserEvent(L, id, payload), 0);
    // The order matters: the payload is needed until the handler has finished, so it is freed
    // last.
    EXPECT_EQ(g_customCalls, (std::vector<std::string>{"push 34 data", "finish 34", "free 34"}));
    EXPECT_EQ(vm_GetTop(L), top);

    // A kind 0 type without a handler delivers nothing; a removed type neither.
    uint32_t quiet = RegisterEventType("Quiet", 0, nullptr);
    EXPECT_EQ(PostUserEvent(L, quiet, payload), 0);
    RemoveEventType(id);
    g_customCalls.clear();
    // A removed id is no error. The post returns 0 and calls none of the old callbacks.
    EXPECT_EQ(PostUserEvent(L, id, payload), 0);
    EXPECT_TRUE(g_customCalls.empty());
}

TEST_F(EventLoopTest, AQueuedKindOneEventGivesAnUntriggeredTable) {
    g_customCalls.clear();
    eventtypecallbacksinfo callbacks{PushCustom, FinishCustom, nullptr};
    uint32_t id = RegisterEventType("Queued", 1, &callbacks);
    // Static because this event is queued and its payload is read later, by checkevent.
    static char payload[] = "q";
    ASSERT_EQ(PostAdapterEvent(L, id, payload), 0);
    ASSERT_EQ(Call("checkevent"), 0);
    ASSERT_EQ(results, 1);
    // The handler did run, as the log below shows, but a custom event of this kind does not fill
    // in the result table.
    EXPECT_EQ(Number(1, "triggered"), 0);
    EXPECT_EQ(Text(1, "action"), "");
    // No free callback was registered, so the sequence ends with finish.
    EXPECT_EQ(g_customCalls, (std::vector<std::string>{"push 34 q", "finish 34"}));
}

// ---- Adapter events ----

struct FakeDisplay {
    displayinputinfo input;
} g_display;
// Serves only as an identity. It points to a FakeDisplay, so it must not be read as a
// displayarrayinfo; the input state is reached through InputOf.
displayarrayinfo *const kDisplay = reinterpret_cast<displayarrayinfo *>(&g_display);
int g_windowHandle;

// Knows a single window handle. Any other gives null, which is how the tests produce an event
// without a display.
displayarrayinfo *FindByHandle(void *handle) { return handle == &g_windowHandle ? kDisplay : nullptr; }
displayinputinfo *InputOf(displayarrayinfo *) { return &g_display.input; }
displayarrayinfo *FirstDisplay() { return kDisplay; }
// Ends the list after the first display, so a walk over the displays visits exactly one.
displayarrayinfo *NextDisplay(displayarrayinfo *) { return nullptr; }

// A copy of one queued event without its links. The defaulted comparison lets whole queues be
// checked against a literal list, order included.
struct Posted {
    uint32_t type;
    displayarrayinfo *display;
    uint32_t v1, v2, v3;
    bool operator==(const Posted &) const = default;
};
// Copies the queue while holding its lock, so that the links stay valid during the walk, then
// empties it. Each call therefore returns just the events posted since the last one.
std::vector<Posted> DrainQueue() {
    std::vector<Posted> out;
    LockOSEventQueue();
    for (oseventinfo *e = OSEventQueueHead(); e; e = e->next)
        out.push_back({e->type, e->display, e->value1, e->value2, e->value3});
    UnlockOSEventQueue();
    DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
    return out;
}

class AdapterEventTest : public EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        // The fake display is global, so its key and button states are reset for every test.
        InitDisplayInput(&g_display.input);
        adaptereventlinks links{};
        links.findbyhandle = FindByHandle;
        SetAdapterEventLinks(&links);
        // Starts from the links already installed and replaces three of them, so the others stay
        // in force.
        dispatchlinks dl = GetDispatchLinks();
        dl.firstdisplay = FirstDisplay;
        dl.nextdisplay = NextDisplay;
        dl.displayinput = InputOf;
        SetDispatchLinks(&dl);
    }
    // The layout the dispatcher reads: the window handle first, then up to four numbers. The order
    // of the members must not change.
    struct Block {
        void *handle = &g_windowHandle;
        uint32_t f[4] = {};
    };
    // Fills in the numbers a code needs and leaves the rest 0. What each position means depends on
    // the code.
    int Post(uint32_t code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
        Block block;
        block.f[0] = a, block.f[1] = b, block.f[2] = c, block.f[3] = d;
        return PostAdapterEvent(L, code, &block);
    }
};

TEST_F(AdapterEventTest, KeysPostKeyEventsAndQuitOnlyWhenTheirQuitKeyIsOn) {
    const uint32_t lcontrol = KSQUAL_LCONTROL;
    ASSERT_EQ(Post(ADEV_KEY, 275, 1, 0), 0);
    // The fields change places on the way: the down flag, second in the block, arrives as value1,
    // and the key code, first in the block, as value3.
    EXPECT_EQ(DrainQueue(), (std::vector<Posted>{{OSEV_KEY, kDisplay, 1, 0, 275}}));
    EXPECT_EQ(g_display.input.keys[275], 1);
    EXPECT_EQ(vm_GetUserAbort(), 0);

    // The same key code as before now also posts a quit event, which belongs to no display, and
    // raises the abort flag. The key event itself is still posted.
    ksos_SetQuitFlag(L, KSOS_QUIT_ESCAPE, 1);
    ASSERT_EQ(Post(ADEV_KEY, 275, 1, 0), 0);
    EXPECT_EQ(DrainQueue(),
              (std::vector<Posted>{{OSEV_KEY, kDisplay, 1, 0, 275}, {OSEV_QUIT, nullptr, 0, 0, 0}}));
    EXPECT_EQ(vm_GetUserAbort(), 1);

    // Lowered again so that the next check shows the effect of the next key alone.
    vm_SetUserAbort(0);
    ASSERT_EQ(Post(ADEV_KEY, 'c', 1, lcontrol), 0);
    EXPECT_EQ(DrainQueue().size(), 2u);
    EXPECT_EQ(vm_GetUserAbort(), 1);

    // Key codes without a display are dropped quietly; display codes fail.
    vm_SetUserAbort(0);
    int other;
    // A block with a handle that FindByHandle does not know.
    void *nohandle[3] = {&other, nullptr, nullptr};
    EXPECT_EQ(PostAdapterEvent(L, ADEV_KEY, nohandle), 0);
    EXPECT_EQ(PostAdapterEvent(L, ADEV_CLOSE, nohandle), ERR_FINDDISPLAY);
    EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(AdapterEventTest, WheelMouseWindowAndQuitCodes) {
    ASSERT_EQ(Post(ADEV_WHEEL, 0, 0), 0);
    // The second number gives the direction: 0 turned the wheel down, 1 turns it up.
    ASSERT_EQ(Post(ADEV_WHEEL, 0, 1), 0);
    // The numbers are x, y, button and down flag; button 2 is the right one.
    ASSERT_EQ(Post(ADEV_MOUSE, 10, 20, 2, 1), 0);
    ASSERT_EQ(Post(ADEV_MOUSE, 10, 20, 0, 0), 0); // a move
    ASSERT_EQ(Post(ADEV_ACTIVATE, 1), 0);
    ASSERT_EQ(Post(ADEV_CLOSE), 0);
    ASSERT_EQ(PostAdapterEvent(L, ADEV_QUIT, nullptr), 0);
    // Seven posts give six events. The plain move is not queued and only sets the mousemoved flag
    // checked below.
    EXPECT_EQ(DrainQueue(), (std::vector<Posted>{{OSEV_WHEELDOWN, kDisplay, 0, 0, 0},
                                                 {OSEV_WHEELUP, kDisplay, 0, 0, 0},
                                                 {OSEV_RIGHTMOUSE, kDisplay, 10, 20, 1},
                                                 {OSEV_ACTIVEWINDOW, kDisplay, 0, 0, 0},
                                                 {OSEV_CLOSEWINDOW, kDisplay, 0, 0, 0},
                                                 {OSEV_QUIT, nullptr, 0, 0, 0}}));
    EXPECT_EQ(g_display.input.rightbutton, 1u);
    EXPECT_EQ(g_display.input.mousemoved, 1u);
    EXPECT_EQ(g_display.input.active, 1u);
    EXPECT_EQ(vm_GetUserAbort(), 1);
}

TEST_F(AdapterEventTest, AUserMessageEndsInsideItsBlock) {
    // The adapter's bytes carry no terminating zero; the block the dispatcher reads has one.
    const char text[4] = {'r', 'u', 'n', '!'};
    // The length is 3 although the array holds four characters, so a copy that runs past the
    // length would show the "!".
    struct {
        const char *bytes;
        uint32_t length;
    } message{text, 3};
    ASSERT_EQ(PostAdapterEvent(L, ADEV_USERMESSAGE, &message), 0);
    uint32_t type = 0, v1, v2;
    ksidinfo id{};
    ASSERT_EQ(ksos_GetMessage(&type, &id, &v1, &v2), 1);
    EXPECT_EQ(type, static_cast<uint32_t>(KSOS_MSG_USERMESSAGE));
    const char *block = static_cast<const char *>(id.handle);
    // The block holds the "x", a zero, the three characters and a closing zero: 1 + 1 + 3 + 1 = 6
    // bytes. Comparing with an explicit length keeps the inner zero from ending the check early.
    EXPECT_EQ(std::string(block, 6), std::string("x\0run\0", 6));
    // Whoever takes the message out of the queue owns its block and has to free it.
    ksos_FreeMem(id.handle);
}

// ---- Event poll and line hook ----

int g_adapterResult;
std::vector<int> g_reasons;
// Stands in for the display adapter: it logs why it was asked and returns the code the test has
// chosen.
int FakeHandleEvents(vmstateinfo *, int reason) {
    g_reasons.push_back(reason);
    return g_adapterResult;
}

TEST_F(EventLoopTest, TheAdaptersAnswerStopsThePollOrSetsTheAbortFlag) {
    eventlooplinks links{};
    links.adapterhandleevents = FakeHandleEvents;
    SetEventLoopLinks(&links);
    g_reasons.clear();
    int code = -1;

    g_adapterResult = 0;
    EXPECT_EQ(PollEvents(L, EVREASON_BLOCKING, &code), 0);
    EXPECT_EQ(code, 0);
    g_adapterResult = ERR_MEM;
    // A return of 1 tells the caller to stop, and the code says with which error.
    EXPECT_EQ(PollEvents(L, EVREASON_BLOCKING, &code), 1);
    EXPECT_EQ(code, ERR_MEM);
    g_adapterResult = ERR_USERABORT;
    EXPECT_EQ(PollEvents(L, EVREASON_LINEHOOK, &code), 1);
    // An abort by the user is not passed on as an error: the poll stops with code 0, and the abort
    // flag carries the news.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vm_GetUserAbort(), 1);

    // CheckEvent asks with its own reason and returns nothing after an abort.
    vm_SetUserAbort(0);
    // The adapter still answers with the abort. The command itself succeeds but returns no table,
    // unlike the case where nothing is pending.
    EXPECT_EQ(Call("checkevent"), 0);
    EXPECT_EQ(results, 0);
    EXPECT_EQ(vm_GetUserAbort(), 1);
    vm_SetUserAbort(0);

    // With the line hook disabled the interpreter's poll does nothing at all.
    SetLineHookDisabled(1);
    g_adapterResult = ERR_MEM;
    code = -1;
    EXPECT_EQ(VMEventPoll(L, &code), 0);
    // The code was -1 before, so the 0 shows that it is written even when the poll does nothing.
    EXPECT_EQ(code, 0);
    SetLineHookDisabled(0);
    EXPECT_EQ(VMEventPoll(L, &code), 1);
    EXPECT_EQ(code, ERR_MEM);
    // One entry per question to the adapter: two blocking polls, one from the line hook, one from
    // checkevent, and the last VMEventPoll. The call made while the hook was disabled is missing,
    // so the adapter was not asked.
    EXPECT_EQ(g_reasons, (std::vector<int>{2, 2, 1, 4, 1}));
}

// ---- A debug hook beside the event poll ----

std::vector<int> g_hookLines;
int g_linePolls;

void RecordLineAndAskForAPoll(vmstateinfo *, vmdebuginfo *ar, int *, vmframeinfo *) {
    if (ar->event != VM_HOOK_LINE) return;
    // The line is stored before the count is tested, so a poll is asked for at the 1st, 51st and
    // 101st line and so on.
    g_hookLines.push_back(ar->currentline);
    // Every few lines the poll is asked for at once, as the console's interrupt does.
    if (g_hookLines.size() % 50 == 1) vm_RequestPoll();
}

// Counts only the questions that come from the line hook and lets the program run on.
int CountLinePolls(vmstateinfo *, int reason) {
    if (reason == EVREASON_LINEHOOK) g_linePolls++;
    return 0;
}

TEST_F(EventLoopTest, ADebugLineHookSeesEveryLineWhileTheEventPollRuns) {
    // The player's event poll is installed and served while a line hook of the debug interface is
    // set: the hook sees every line of a counted loop (line 3 before each run of the body on line
    // 2, and once more at the end), and the polls it asks for still run.
    eventlooplinks links{};
    links.adapterhandleevents = CountLinePolls;
    SetEventLoopLinks(&links);
    InstallEventPoll();
    g_hookLines.clear();
    g_linePolls = 0;
    chunkbytes chunk;
    ksasm::Error e;
    ASSERT_TRUE(ksasm::Assemble(R"(
.function main
.line 1
  LOADCONST r4 0
  LOADCONST r0 0
  LOADCONST r1 3000
  LOADCONST r2 1
  JUMP check
body:
.line 2
  ADD r4 r4 1
check:
.line 3
  FORSTEP r0 body
.line 4
  RETURN r4 2
.end
)",
                                &chunk.bytes, &e))
        << e.message;
    vm_SetTop(L, 0);
    ASSERT_EQ(vm_Load(L, ReadChunk, &chunk, "hooked"), 0);
    vm_SetHook(L, RecordLineAndAskForAPoll, VM_MASK_LINE, 0);
    const int code = vm_ProtectedCall(L, 0, 1, 0);
    // The hook and the poll are removed before the first assertion, so that a failure does not
    // leave them active for later tests.
    vm_SetHook(L, nullptr, 0, 0);
    RemoveEventPoll();
    ASSERT_EQ(code, 0);
    const int runs = static_cast<int>(vm_ToNumber(L, -1));
    EXPECT_EQ(runs, 3000);

    std::vector<int> expected;
    // The list has 3000 pairs of 3 and 2, then the last loop test and the return: 6002 entries.
    // Comparing the whole list finds a line that is lost, doubled or out of order when a poll
    // runs.
    for (int i = 0; i < runs; i++) expected.insert(expected.end(), {3, 2});
    expected.insert(expected.end(), {3, 4});
    EXPECT_EQ(g_hookLines, expected);
    // Only a lower bound, since the test does not depend on how many requests are served.
    EXPECT_GE(g_linePolls, 1);
}

TEST_F(EventLoopTest, AQuitRequestEndsWaitEventWithTheAbort) {
    // The request raises the abort flag at once, so the waitevent below has no need to wait for an
    // event and returns the abort as its error.
    ASSERT_EQ(PostQuitRequest(), 1);
    EXPECT_EQ(vm_GetUserAbort(), 1);
    EXPECT_EQ(Call("waitevent"), ERR_USERABORT);
}

} // namespace
