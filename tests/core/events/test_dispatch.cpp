// The platform-event dispatcher with two stand-in displays, the real timer thread and message queue.
#include "core/events/dispatch.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Two displays: each stand-in record is its input state.
displayinputinfo g_inputA, g_inputB;
// A display pointer here is really the address of its input state, so Input gets from one to the
// other with a cast and no lookup table is needed.
displayarrayinfo *const A = reinterpret_cast<displayarrayinfo *>(&g_inputA);
displayarrayinfo *const B = reinterpret_cast<displayarrayinfo *>(&g_inputB);

displayarrayinfo *First() { return A; }
// The display list is A, then B, then null as its end.
displayarrayinfo *Next(displayarrayinfo *d) { return d == A ? B : nullptr; }
displayinputinfo *Input(displayarrayinfo *d) { return reinterpret_cast<displayinputinfo *>(d); }

struct World {
    std::vector<std::string> hits; // button hit tests
    int hovers = 0;
    int maincalls = 0;
    std::vector<void *> freedRecords;
    int timeoutObject = 0;
    int intervalObject = 0;
    // Starts without a function, so a firing interval makes no event until a test sets a reference
    // here.
    uint32_t intervalHandler = KS_NOREF;
} g_world;

// Queues an event with the same action text as the display's own click, so their places in the
// queue show which came first. It does so for pressed and released buttons alike, and the result
// of the append goes back to the dispatcher.
int HitTest(vmstateinfo *, displayarrayinfo *display, const oseventcopyinfo *entry) {
    g_world.hits.push_back(display == A ? "A" : "B");
    // A button under the pointer reports its own click after the display's.
    callbackeventinfo event{};
    event.kind = CBK_BUTTON;
    event.display = display;
    event.x = entry->x;
    std::strcpy(event.action, "OnMouseDown");
    return AppendCallbackEvent(&event, 0);
}

// Recognises the timeout by its handle and fills the slot just in that case. 70 and 71 are plain
// numbers that the test finds again in the queued event; no function is behind them.
void *FindTimeout(ksidinfo id, evtfuncinfo *slot) {
    if (id.handle != &g_world.timeoutObject) return nullptr;
    *slot = {70, 71};
    return &g_world.timeoutObject;
}

// Reads the handler at the time of the call, so a test can give the interval a function while its
// timer is running.
void *FindInterval(ksidinfo id, evtfuncinfo *slot) {
    if (id.handle != &g_world.intervalObject) return nullptr;
    *slot = {g_world.intervalHandler, KS_NOREF};
    return &g_world.intervalObject;
}

// Guards g_wakes, which the wake handler raises while the test waits for it. The counter isn't
// reset between tests, so a test compares it with a value it has read before.
std::mutex g_wakeMutex;
std::condition_variable g_wakeCond;
int g_wakes = 0;
void CountWake() {
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    g_wakes++;
    g_wakeCond.notify_all();
}

// Runs the dispatcher with a null VM state. That works because these tests stop at the callback
// queue: they look at the entries waiting there and don't pop them, so handler references can be
// arbitrary numbers.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_world = World{};
        InitDisplayInput(&g_inputA);
        InitDisplayInput(&g_inputB);
        ASSERT_EQ(InitEventQueue(), 0);
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        ASSERT_EQ(ksos_InitTimers(), 0);
        dispatchlinks links{};
        links.firstdisplay = First;
        links.nextdisplay = Next;
        links.displayinput = Input;
        links.buttonhittest = HitTest;
        links.buttonhover = [](vmstateinfo *, displayarrayinfo *) {
            g_world.hovers++;
            return 0;
        };
        links.findtimeout = FindTimeout;
        links.findinterval = FindInterval;
        SetDispatchLinks(&links);
        callbacklinks cblinks{};
        cblinks.freerunprocess = [](vmstateinfo *, void *record) { g_world.freedRecords.push_back(record); };
        SetCallbackLinks(&cblinks);
    }
    void TearDown() override {
        // Cleans up in the reverse order of SetUp: the timers go before the queues, and the links
        // stay installed until both event queues have been emptied.
        ksos_CleanupTimers();
        ksos_FreeMessageQueue();
        FreeCallbackQueue(nullptr);
        CloseEventQueue(nullptr);
        SetDispatchLinks(nullptr);
        SetCallbackLinks(nullptr);
        ksos_SetWakeMainLoopHandler(nullptr);
        // The global slots outlive a test. Left set, they would make events in tests that expect
        // none.
        for (evtfuncinfo &slot : GlobalEventSlots) slot = {KS_NOREF, KS_NOREF};
    }
    // The dispatcher just has to see that a handler exists, so any reference other than KS_NOREF
    // will do.
    static void Handle(displayinputinfo &input, int slot, uint32_t ref) {
        input.slots[slot] = {ref, KS_NOREF};
    }

    // "action@display" of every queued callback event, with the key text for key events.
    std::vector<std::string> Events() {
        std::vector<std::string> list;
        for (callbackeventinfo *e = CallbackQueueHead(); e; e = e->next) {
            std::string text = e->action;
            if (e->display) text += e->display == A ? "@A" : "@B";
            if (e->kind == CBK_KEY) text += std::string("[") + e->key + "]";
            list.push_back(text);
        }
        return list;
    }
    int QueuedPlatformEvents() {
        int n = 0;
        // The list must not change during the walk, so the lock is held until the count is done.
        LockOSEventQueue();
        for (oseventinfo *e = OSEventQueueHead(); e; e = e->next) n++;
        UnlockOSEventQueue();
        return n;
    }
};

using List = std::vector<std::string>;

TEST_F(DispatchTest, QuitRequestEndsThePassAndLeavesTheRestQueued) {
    Handle(g_inputA, DSLOT_ONKEYDOWN, 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 1, 0, 'a', nullptr), 1);
    // The quit entry sits between two key presses. The one before it still becomes an event, and
    // the one after it must stay queued and not be lost.
    ASSERT_EQ(PostOSEvent(nullptr, OSEV_QUIT, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 1, 0, 'b', nullptr), 1);
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), ERR_USERABORT);
    EXPECT_EQ(Events(), (List{"OnKeyDown@A[a]"}));
    // That is the second key press; the quit entry itself has been used up, so the next pass
    // succeeds.
    EXPECT_EQ(QueuedPlatformEvents(), 1);
    // The next pass picks up what was left.
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(), (List{"OnKeyDown@A[a]", "OnKeyDown@A[b]"}));
}

TEST_F(DispatchTest, OneSizeChangePerDisplay) {
    Handle(g_inputA, DSLOT_SIZEWINDOW, 1);
    Handle(g_inputB, DSLOT_SIZEWINDOW, 2);
    // The three entries for A become one event. B keeps its own, as entries are merged per
    // display.
    for (displayarrayinfo *d : {A, A, A, B}) ASSERT_EQ(PostOSEvent(d, OSEV_SIZEWINDOW, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(), (List{"SizeWindow@A", "SizeWindow@B"}));
}

TEST_F(DispatchTest, KeyTextsOfKeyAndRawKeyEvents) {
    // ONRAWKEYUP is left out on purpose of the check further down: a released raw key finds no
    // handler and makes no event.
    for (int slot : {DSLOT_ONKEYDOWN, DSLOT_ONKEYUP, DSLOT_ONRAWKEYDOWN, DSLOT_VANILLAKEY})
        Handle(g_inputA, slot, 1);
    // The first number tells pressed (1) from released (0), and the third is the key code. The
    // same key gives different texts: as a normal key press TAB becomes spaces and RETURN a line
    // feed, while the raw event carries the key's name.
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 1, 0, 272, nullptr), 1); // TAB
    ASSERT_EQ(PostOSEvent(A, OSEV_RAWKEY, 1, 0, 272, nullptr), 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 1, 0, 274, nullptr), 1); // RETURN
    ASSERT_EQ(PostOSEvent(A, OSEV_RAWKEY, 1, 0, 274, nullptr), 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 0, 0, 275, nullptr), 1);    // ESC released
    ASSERT_EQ(PostOSEvent(A, OSEV_RAWKEY, 0, 0, 275, nullptr), 1); // no onrawkeyup handler
    ASSERT_EQ(PostOSEvent(A, OSEV_KEY, 1, 0, 276, nullptr), 1);    // SPACE
    // A character arrives as a code point and is stored as UTF-8: 0xE9 is 11101001 in binary, its
    // upper two bits go into 0xC3 and its lower six into 0xA9.
    ASSERT_EQ(PostOSEvent(A, OSEV_CHARACTER, 0, 0, 0xE9, nullptr), 1);
    ASSERT_EQ(PostOSEvent(B, OSEV_KEY, 1, 0, 'x', nullptr), 1); // no handler on B
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(),
              (List{"OnKeyDown@A[        ]", "OnRawKeyDown@A[TAB]", "OnKeyDown@A[\n]",
                    "OnRawKeyDown@A[RETURN]", "OnKeyUp@A[ESC]", "OnKeyDown@A[ ]", "VanillaKey@A[\xC3\xA9]"}));
}

TEST_F(DispatchTest, DisplayClickComesBeforeTheButtonClick) {
    Handle(g_inputA, DSLOT_ONMOUSEDOWN, 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_LEFTMOUSE, 10, 20, 1, nullptr), 1);
    ASSERT_EQ(PostOSEvent(B, OSEV_LEFTMOUSE, 10, 20, 0, nullptr), 1); // B has no handler: only buttons
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    // For A the display's event is followed by the one from HitTest. B has no handler, so its
    // single event comes from HitTest.
    EXPECT_EQ(Events(), (List{"OnMouseDown@A", "OnMouseDown@A", "OnMouseDown@B"}));
    // Both entries read OnMouseDown@A in the list, so the kind is what proves the order.
    EXPECT_EQ(CallbackQueueHead()->kind, CBK_DISPLAY);
    EXPECT_EQ(CallbackQueueHead()->next->kind, CBK_BUTTON);
    EXPECT_EQ(g_world.hits, (List{"A", "B"}));
}

TEST_F(DispatchTest, EntriesWithoutHandlerOrDisplayMakeNoEvent) {
    ASSERT_EQ(PostOSEvent(A, OSEV_CLOSEWINDOW, 0, 0, 0, nullptr), 1);
    // Payloads are freed when no event takes them (watched by the leak check).
    ASSERT_EQ(PostOSEvent(A, OSEV_DROPFILES, 1, 2, 0, ksos_AllocMem(4, 1)), 1);
    ASSERT_EQ(PostOSEvent(nullptr, OSEV_MENUSELECT, 0, 0, 0, ksos_AllocMem(4, 1)), 1);
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_TRUE(Events().empty());
    Handle(g_inputA, DSLOT_ONDROPFILE, 1);
    ASSERT_EQ(PostOSEvent(A, OSEV_DROPFILES, 1, 2, 0, ksos_AllocMem(4, 1)), 1);
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(), (List{"OnDropFile@A"}));
    // The event owns the payload now; it is released when TearDown frees the callback queue.
    EXPECT_NE(CallbackQueueHead()->payload, nullptr); // the payload went with the event
    EXPECT_EQ(CallbackQueueHead()->platformtype, OSEV_DROPFILES);
    EXPECT_EQ(QueuedPlatformEvents(), 0);
}

// Returns the number its argument points to, so each posted call chooses its own result.
int MainCall(vmstateinfo *, void *argument) {
    g_world.maincalls++;
    return *static_cast<int *>(argument);
}

TEST_F(DispatchTest, MainThreadCallsAndTheirErrors) {
    int results[2] = {0, 1234};
    // Taken by reference, since the address of the array element is posted and read later, during
    // the dispatch.
    for (int &result : results) {
        // The call record comes from the heap and is handed over with the post; the test doesn't
        // free it.
        auto *call = static_cast<oseventmaincallinfo *>(ksos_AllocMem(sizeof(oseventmaincallinfo), 1));
        *call = {MainCall, &result};
        ASSERT_EQ(PostOSEvent(nullptr, OSEV_MAINCALL, 0, 0, 0, call), 1);
    }
    // The first call succeeds and the pass goes on; the second returns 1234, which becomes the
    // result of the pass.
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 1234);
    EXPECT_EQ(g_world.maincalls, 2);
}

TEST_F(DispatchTest, PointerMovementAndHover) {
    Handle(g_inputB, DSLOT_ONMOUSEMOVE, 1);
    g_inputA.mousemoved = 1; // moved, but no handler: only the hover update
    g_inputB.mousemoved = 1;
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(), (List{"OnMouseMove@B"}));
    EXPECT_EQ(CallbackQueueHead()->usecalltime, 1u);
    // The hover update runs for both displays, with or without a move handler.
    EXPECT_EQ(g_world.hovers, 2);
    // The flag has to be cleared even where no event was made, or the same movement would count
    // again in the next pass.
    EXPECT_EQ(g_inputA.mousemoved, 0u);
    EXPECT_EQ(g_inputB.mousemoved, 0u);
}

TEST_F(DispatchTest, MessagesBecomeEvents) {
    GlobalEventSlots[GSLOT_ONSAMPLEEND] = {1, KS_NOREF};
    GlobalEventSlots[GSLOT_ONUSERMESSAGE] = {2, KS_NOREF};
    int programA = 0, programB = 0;
    ksos_PostMessage(KSOS_MSG_SAMPLEEND, ksidinfo{4, nullptr}, 1000, 3, 250, 0);
    ksos_PostMessage(KSOS_MSG_SAMPLELOOP, ksidinfo{4, nullptr}, 1000, 3, 250, 0); // no handler
    // With no handler to pass the program record to, the dispatcher gives it to the freerunprocess
    // link.
    ksos_PostMessage(KSOS_MSG_RUNFINISHED, ksidinfo{0, &programA}, 0, 0, 0, 0);   // no handler
    // Two reference numbers, function then user value. The message brings its own handler, so
    // RunCallback needs no global slot, and the block stays with the event as its payload.
    auto *refs = static_cast<uint32_t *>(ksos_AllocMem(8, 1));
    refs[0] = 5;
    refs[1] = 6;
    ksos_PostMessage(KSOS_MSG_RUNCALLBACK, ksidinfo{0, refs}, 0, 0, 0, 0);
    char *text = static_cast<char *>(ksos_AllocMem(12, 1));
    // Two strings in one block of ten bytes: "x" with its zero, then "cmd a b" with its zero. The
    // event's text is the second one.
    std::memcpy(text, "x\0cmd a b", 10);
    ksos_PostMessage(KSOS_MSG_USERMESSAGE, ksidinfo{0, text}, 0, 0, 0, 0);
    ksos_PostMessage(KSOS_MSG_RUNOUTPUT, ksidinfo{0, ksos_AllocMem(8, 1)}, 0, 0, 0, 0); // freed
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    // Set after the first pass, so programA has been freed by then and programB becomes an event.
    GlobalEventSlots[GSLOT_RUNFINISHED] = {3, KS_NOREF};
    ksos_PostMessage(KSOS_MSG_RUNFINISHED, ksidinfo{0, &programB}, 0, 0, 0, 0);

    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    // The list covers both passes, since nothing is popped in between; RunFinished is from the
    // second.
    EXPECT_EQ(Events(), (List{"OnSampleEnd", "RunCallback", "OnUserMessage", "RunFinished"}));
    EXPECT_EQ(g_world.freedRecords, (std::vector<void *>{&programA}));
    callbackeventinfo *e = CallbackQueueHead();
    EXPECT_EQ(e->kind, CBK_MEDIA);
    EXPECT_EQ(e->id.number, 4);
    // Matches two full rounds of 1000 plus 250 in the third, for the three starts the message
    // reports.
    EXPECT_EQ(e->value1, 2250u);
    EXPECT_EQ(e->value2, 3u);
    e = e->next;
    EXPECT_EQ(e->kind, CBK_RUNCALLBACK);
    EXPECT_EQ(e->handler, 5u);
    EXPECT_EQ(e->userdata, 6u);
    EXPECT_EQ(e->payload, refs);
    e = e->next;
    EXPECT_EQ(e->kind, CBK_USERMESSAGE);
    EXPECT_STREQ(e->text, "cmd a b");
    e = e->next;
    EXPECT_EQ(e->id.handle, &programB);
}

// A fired timeout becomes a Timeout event; clearing the timeout purges that waiting event. An
// interval without a function gives no event.
TEST_F(DispatchTest, TimersBecomeEventsAndClearedTimeoutsArePurged) {
    // Installed before the timer thread starts, so no early wake-up is missed.
    ksos_SetWakeMainLoopHandler(CountWake);
    ASSERT_EQ(ksos_StartTimerThread(), 0);
    const ksidinfo timeout = {0, &g_world.timeoutObject};
    const ksidinfo interval = {0, &g_world.intervalObject};
    int seen;
    {
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        seen = g_wakes;
    }
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDINTERVAL, interval, 1), 0);
    ASSERT_EQ(ksos_ControlTimer(KSOS_TIMEROP_ADDTIMEOUT, timeout, 1), 0);

    // Dispatches at every wake-up until an event waits.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto dispatchUntilAnEvent = [&] {
        while (Events().empty()) {
            // An ASSERT inside the lambda leaves just the lambda, which is why the test asks
            // HasFatalFailure after each use.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            {
                std::unique_lock<std::mutex> lock(g_wakeMutex);
                // Waits for a wake-up newer than the last one seen. The limit of 100 milliseconds
                // lets the loop look at the deadline again even if none comes.
                g_wakeCond.wait_for(lock, std::chrono::milliseconds(100), [&] { return g_wakes > seen; });
                // Updated under the lock, which is released before the dispatch so that the wake
                // handler isn't blocked meanwhile.
                seen = g_wakes;
            }
            ASSERT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
        }
    };
    // Until the timeout has fired: the interval (without a handler) never makes an event.
    dispatchUntilAnEvent();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Events(), (List{"Timeout"}));
    EXPECT_EQ(CallbackQueueHead()->object, &g_world.timeoutObject);
    EXPECT_EQ(CallbackQueueHead()->handler, 70u);
    EXPECT_EQ(CallbackQueueHead()->userdata, 71u);

    // ClearTimeout: its waiting event is purged and its timer stopped.
    PurgeCallbackEvents(nullptr, CBK_TIMEOUT, &g_world.timeoutObject);
    EXPECT_EQ(ksos_ControlTimer(KSOS_TIMEROP_REMOVETIMEOUT, timeout, 0), 0);
    EXPECT_TRUE(Events().empty());

    // With a function the interval gives events.
    g_world.intervalHandler = 72;
    // The purge has emptied the queue, so this waits for a new event, and the interval is the one
    // timer left to make it.
    dispatchUntilAnEvent();
    ASSERT_FALSE(HasFatalFailure());
    // Looks at the first event alone, as the interval may have fired more than once by now.
    EXPECT_EQ(Events().front(), "Interval");
}

eventtypeinfo g_customType;
eventtypeinfo *FindCustom(uint32_t id) { return id == g_customType.id ? &g_customType : nullptr; }

TEST_F(DispatchTest, CustomEventTypes) {
    // The queued event points at this record, so it is global and is reset here for the test.
    g_customType = eventtypeinfo{};
    g_customType.id = 34;
    g_customType.name = const_cast<char *>("MyEvent");
    g_customType.slot = {9, KS_NOREF};
    // Extends the installed links, so the freerunprocess link from SetUp stays in place.
    callbacklinks cblinks = GetCallbackLinks();
    cblinks.findeventtype = FindCustom;
    SetCallbackLinks(&cblinks);

    int payload = 0, unknown = 0;
    ASSERT_EQ(PostOSEvent(nullptr, 34, 0, 0, 0, &payload), 1);
    ASSERT_EQ(PostOSEvent(nullptr, 35, 0, 0, 0, &unknown), 1); // not registered: left to the poster
    EXPECT_EQ(DispatchPlatformEvents(nullptr, 0), 0);
    EXPECT_EQ(Events(), (List{"MyEvent"}));
    EXPECT_EQ(CallbackQueueHead()->custompayload, &payload);
    // A poster's pointer travels in custompayload, apart from payload, which the queue frees with
    // its entry. Here it is the address of a local variable and must not be freed that way.
    EXPECT_EQ(CallbackQueueHead()->payload, nullptr);
    EXPECT_EQ(CallbackQueueHead()->eventtype, &g_customType);
}

} // namespace
