// The callback queue and the invoker: message tables, popping, nesting, purging and the one-shot
// handlers, with native functions as handlers.
#include "core/events/callbacks.h"

#include "core/attrs.h"
#include "core/vmstate_fixture.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- What the handlers saw ----

const char *const kFields[] = {"action",   "id",       "key",     "modifiers", "x",    "y",
                               "width",    "height",   "time",    "starts",    "mode", "numdropfiles",
                               "serverid", "clientid", "command", "rawargs",   "argc", "orientation",
                               "samples",  "count",    "message", "sender",    "item", "selected",
                               "userdata", "timestamp"};

using Fields = std::map<std::string, std::string>;

// RecordingHandler fills this and a test reads it once the pop has returned. calls gets one map
// per handler run, in call order, and a field that was nil in the message table is missing from
// its map, so a test can compare a whole map and catch extra fields too. SetUp resets it once per
// test; a test that loops over cases has to reset it itself.
struct Seen {
    std::vector<Fields> calls;
    std::vector<std::string> dropfiles;
    bool argsmatch = false;
    int depth = 0;
} g_seen;

// Writes the value so that its type shows as well: the number 3 gives 3, the string "3" gives '3'
// in quotes, a light userdata gives ptr: and its address. A value of another type gives just the
// type's name.
std::string Describe(vmstateinfo *L, int idx) {
    switch (vm_GetType(L, idx)) {
    case VMT_NUMBER: {
        char buf[64];
        // With %.17g a whole number prints without a decimal point (320) and 2.5 prints as 2.5,
        // which is the form the expected maps use.
        snprintf(buf, sizeof buf, "%.17g", vm_ToNumber(L, idx));
        return buf;
    }
    case VMT_STRING: return std::string("'") + vm_ToString(L, idx) + "'";
    case VMT_LIGHTUSERDATA: {
        char buf[64];
        snprintf(buf, sizeof buf, "ptr:%p", vm_ToUserdata(L, idx));
        return buf;
    }
    default: return vm_GetTypeName(L, vm_GetType(L, idx));
    }
}

// Replaces the pushed name with the value found, so the stack grows by one. t has to be counted
// from the bottom: the push moves what a negative index would point at.
void GetField(vmstateinfo *L, int t, const char *name) {
    vm_PushString(L, name);
    vm_RawGet(L, t);
}

// Records every known field of the message table and returns two values.
int RecordingHandler(vmstateinfo *L) {
    // The message table is argument 1 and stays at index 1 throughout. Each step below cuts the
    // stack back to it, so the next value fetched lands at index 2.
    Fields fields;
    for (const char *name : kFields) {
        GetField(L, 1, name);
        if (vm_GetType(L, -1) != VMT_NIL) fields[name] = Describe(L, -1);
        vm_SetTop(L, 1);
    }
    // Read while the handler runs, because the depth is back at 0 once the pop has returned.
    g_seen.depth = GetRuntimeAttr(RTATTR_CALLBACKDEPTH);
    GetField(L, 1, "dropfiles");
    if (vm_GetType(L, -1) == VMT_TABLE) {
        // The list of files counts from 0 and has no stored length here, so the first index that
        // doesn't hold a string ends it. The list itself sits at index 2.
        for (int i = 0;; i++) {
            vm_PushNumber(L, i);
            vm_RawGet(L, 2);
            if (vm_GetType(L, -1) != VMT_STRING) break;
            g_seen.dropfiles.push_back(vm_ToString(L, -1));
            vm_SetTop(L, 2);
        }
    }
    // Removes the file list and also the value that ended the loop, which the break left on the
    // stack.
    vm_SetTop(L, 1);
    // "args" holds zero bytes: compare it as a table key with the expected bytes.
    GetField(L, 1, "args");
    if (vm_GetType(L, -1) == VMT_STRING) {
        // With the message table at 1 and the args string at 2, the new table is at 3. It gets one
        // entry, args -> 1. Looking up the expected bytes then finds a number just when both
        // strings agree in length and in each byte, while text read as a C string would end at the
        // first zero byte.
        vm_NewTable(L);
        vm_PushValue(L, 2);
        vm_PushNumber(L, 1);
        vm_RawSet(L, 3);
        // The five bytes are a, space, b, zero and c. The length is given because the zero byte
        // would otherwise end the string after three.
        vm_PushStringLen(L, "a b\0c", 5);
        vm_RawGet(L, 3);
        g_seen.argsmatch = vm_GetType(L, -1) == VMT_NUMBER;
    }
    vm_SetTop(L, 1);
    g_seen.calls.push_back(fields);
    // Two results, so that a pop that leaves results on the stack can be checked: 41 ends up right
    // above the message table and "r" above that.
    vm_PushNumber(L, 41);
    vm_PushString(L, "r");
    return 2;
}

// A native handler returns its number of results or, as here, an error code, which the pop is
// expected to hand back unchanged.
int FailingHandler(vmstateinfo *) { return ERR_TIMER; }

// Pops the rest of the queue from inside a handler, as a handler that checks events does.
int NestingHandler(vmstateinfo *L) {
    // Recorded before the nested pop, so the outer action comes first in g_seen.calls.
    RecordingHandler(L);
    vm_SetTop(L, 1);
    // Without a copy record the pop runs the waiting entries one after the other. This handler's
    // own entry is still being processed then and has to be passed over, or the handler would call
    // itself again.
    int result = PopCallbackEvent(L, nullptr);
    vm_PushNumber(L, result);
    return 1;
}

// Purges every waiting entry from inside a handler.
int PurgingHandler(vmstateinfo *L) {
    // The handler's own entry is still in progress during the purge below, so the purge has to
    // leave it to the pop that is running it.
    RecordingHandler(L);
    PurgeCallbackEvents(L, PURGE_ALL, nullptr);
    return 0;
}

// ---- Links with fixed answers ----

int g_displayRecord;
// The address of an int stands for a display. That works because the fake links ignore their
// display argument, so the pointer is compared and passed on but not read through here.
displayarrayinfo *const kDisplay = reinterpret_cast<displayarrayinfo *>(&g_displayRecord);

// The fake links write to these variables and the tests read them. SetUp clears the lists and
// g_abort; g_labeljump keeps its value from test to test.
std::vector<uint32_t> g_released;
int g_abort = 0;
int32_t g_labeljump = 0;
std::vector<void *> g_endedTimeouts;
std::vector<void *> g_freedRecords;

// An id with a number and no handle reaches the message table as a number; one with a handle, as
// in the interval case, arrives as a light userdata.
ksidinfo FakeDisplayId(displayarrayinfo *) { return ksidinfo{3, nullptr}; }
// The odd width tells scaled from unscaled sizes: with the factor 2.0 a SizeWindow event reports
// 320 x 240, while ModeSwitch reports 641 x 480 as it stands.
void FakeSize(displayarrayinfo *, int32_t *w, int32_t *h) { *w = 641, *h = 480; }
double FakeScale(displayarrayinfo *) { return 2.0; }
void FakePosition(displayarrayinfo *, int32_t *x, int32_t *y) { *x = 30, *y = 40; }
void FakeMouse(displayarrayinfo *, int32_t *x, int32_t *y) { *x = 5, *y = 6; }
// Halves the point in place, so a drop at 100,50 is reported as 50,25. The window position 30,40
// and the pointer position 5,6 are reported unhalved, which shows they don't pass through here.
void FakeToPixels(displayarrayinfo *, int32_t *x, int32_t *y) { *x /= 2, *y /= 2; }
int32_t FakeMode(displayarrayinfo *) { return 2; }
// Left shift and right control held: "modifiers" 1 + 32.
uint32_t FakeQualifiers(displayarrayinfo *) { return 0x80010000u | 0x80800000u; }

// Gives each test a fresh VM state from the base fixture, fake links and an event clock that
// starts at 1000 seconds. A test fills the member record, appends it and pops it inside Run, then
// looks at what the handlers and the links noted down.
class CallbackTest : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        g_seen = Seen{};
        g_released.clear();
        g_endedTimeouts.clear();
        g_freedRecords.clear();
        g_abort = 0;
        // Starts with each link empty. findeventtype and setmusicended stay unset here; the tests
        // that need them copy the current links, add theirs and install the result.
        callbacklinks links{};
        // The lambdas in this function capture nothing, so what they are told goes to variables at
        // file level rather than to the fixture.
        links.releaseref = [](vmstateinfo *, uint32_t ref) { g_released.push_back(ref); };
        links.userabort = [] { return g_abort; };
        links.setlabeljump = [](int32_t distance) { g_labeljump = distance; };
        links.displayid = FakeDisplayId;
        links.displaysize = FakeSize;
        links.displayscalefactor = FakeScale;
        links.displayposition = FakePosition;
        links.mouseposition = FakeMouse;
        links.topixels = FakeToPixels;
        links.displaymode = FakeMode;
        links.qualifiers = FakeQualifiers;
        links.endtimeout = [](vmstateinfo *, void *timeout) { g_endedTimeouts.push_back(timeout); };
        links.freerunprocess = [](vmstateinfo *, void *record) { g_freedRecords.push_back(record); };
        SetCallbackLinks(&links);
        // Timestamps count from this base: an event posted at second 1002.5 reports 2.5.
        SetEventTimeBase(1000.0);
    }
    void TearDown() override {
        // The queue is freed first, while the links are still installed and L still exists; the
        // base fixture's TearDown has to come last.
        FreeCallbackQueue(L);
        SetCallbackLinks(nullptr);
        SetEventTimeBase(0);
        VmStateTest::TearDown();
    }
    // Stores a native handler in the registry under the reference number ref.
    uint32_t Handler(vmnativefunc fn, uint32_t ref) {
        // The key goes on the stack before the function, as the raw set takes key and value from
        // the top. A second call with the same ref replaces the earlier function, so tests that
        // need another handler use a number of their own.
        Run([&](vmstateinfo *S) {
            vm_PushNumber(S, ref);
            vm_PushNativeClosure(S, fn, 0);
            vm_RawSet(S, VM_REGISTRYINDEX);
        });
        return ref;
    }
    // Stores a string the same way; its reference goes into record.userdata and comes back as the
    // "userdata" field.
    uint32_t UserValue(const char *text, uint32_t ref) {
        Run([&](vmstateinfo *S) {
            vm_PushNumber(S, ref);
            vm_PushString(S, text);
            vm_RawSet(S, VM_REGISTRYINDEX);
        });
        return ref;
    }
    // Appends an event of that kind and action for the recording handler.
    callbackeventinfo &Event(uint32_t kind, const char *action) {
        // Wipes the whole record, so that nothing set for an earlier event carries over. This only
        // fills the member record and returns a reference to it: the test sets further fields or
        // another handler and then calls AppendCallbackEvent itself. The record can be reused
        // right after that call, since the queue holds an entry of its own.
        record = callbackeventinfo{};
        record.kind = kind;
        record.handler = Handler(RecordingHandler, 10);
        // Without a user value the message table has no "userdata" field, and the expected maps
        // below rely on that.
        record.userdata = KS_NOREF;
        std::strcpy(record.action, action);
        return record;
    }
    // Without a copy record the pop goes on until the queue is empty or a handler fails. The start
    // value -99 would show up if the pop had not run.
    int PopAll() {
        int result = -99;
        Run([&](vmstateinfo *S) { result = PopCallbackEvent(S, nullptr); });
        return result;
    }
    // Counts entries still in the list, whether or not they are in progress.
    int CountQueued() {
        int n = 0;
        for (callbackeventinfo *e = CallbackQueueHead(); e; e = e->next) n++;
        return n;
    }
    callbackeventinfo record{};
};

// Each kind's message table carries the fields its kind lists.
TEST_F(CallbackTest, MessageTablesCarryTheFieldsOfTheirKind) {
    int object = 0, client = 0;
    // One header has a numeric id and the other a handle, so the connect case covers both forms:
    // serverid comes out as 12 and clientid as a pointer.
    objectheaderinfo serverheader = {77, {12, nullptr}, nullptr};
    objectheaderinfo clientheader = {77, {0, &client}, nullptr};
    char ptr[64];
    // Has to use the same format as Describe, as the two texts are compared.
    snprintf(ptr, sizeof ptr, "ptr:%p", static_cast<void *>(&object));
    const std::string automaticid = ptr;
    snprintf(ptr, sizeof ptr, "ptr:%p", static_cast<void *>(&client));
    const std::string clientid = ptr;

    struct Case {
        const char *name;
        // Runs when its case is reached, not when the table is built, so a payload is allocated
        // right before the queue takes it over.
        std::function<void(callbackeventinfo &)> make;
        Fields expected; // every field besides "timestamp"
    };
    const Case cases[] = {
        {"raw key",
         [&](callbackeventinfo &e) {
             // Of the cases in this table only the raw key expects "modifiers"; OnKeyUp has the
             // same kind but must come without them, so the action decides.
             e = Event(CBK_KEY, "OnRawKeyDown");
             e.display = kDisplay;
             std::strcpy(e.key, "TAB");
         },
         {{"action", "'OnRawKeyDown'"}, {"key", "'TAB'"}, {"id", "3"}, {"modifiers", "33"}}},
        {"key",
         [&](callbackeventinfo &e) {
             e = Event(CBK_KEY, "OnKeyUp");
             e.display = kDisplay;
             std::strcpy(e.key, "a");
         },
         {{"action", "'OnKeyUp'"}, {"key", "'a'"}, {"id", "3"}}},
        {"size",
         [&](callbackeventinfo &e) {
             // The expected size is 641 and 480 divided by the scale factor 2.0, with the fraction
             // dropped: 320 and 240.
             e = Event(CBK_SIZEWINDOW, "SizeWindow");
             e.display = kDisplay;
         },
         {{"action", "'SizeWindow'"}, {"width", "320"}, {"height", "240"}, {"id", "3"}}},
        {"move",
         [&](callbackeventinfo &e) {
             e = Event(CBK_MOVEWINDOW, "MoveWindow");
             e.display = kDisplay;
         },
         {{"action", "'MoveWindow'"}, {"x", "30"}, {"y", "40"}, {"id", "3"}}},
        {"interval with an automatic id",
         [&](callbackeventinfo &e) {
             // Number 0 with a handle set makes the id the handle's address.
             e = Event(CBK_INTERVAL, "Interval");
             e.id = ksidinfo{0, &object};
         },
         {{"action", "'Interval'"}, {"id", automaticid}}},
        {"mouse move",
         [&](callbackeventinfo &e) {
             e = Event(CBK_MOUSEMOVE, "OnMouseMove");
             e.display = kDisplay;
         },
         {{"action", "'OnMouseMove'"}, {"x", "5"}, {"y", "6"}, {"id", "3"}}},
        {"sample end",
         [&](callbackeventinfo &e) {
             e = Event(CBK_MEDIA, "OnSampleEnd");
             e.id = ksidinfo{4, nullptr};
             e.value1 = 2250;
             e.value2 = 3;
         },
         {{"action", "'OnSampleEnd'"}, {"id", "4"}, {"time", "2250"}, {"starts", "3"}}},
        {"video end",
         [&](callbackeventinfo &e) {
             // Same kind as the sample end above, yet "time" and "starts" must be missing: here
             // too the action selects the fields.
             e = Event(CBK_MEDIA, "OnVideoEnd");
             e.id = ksidinfo{9, nullptr};
         },
         {{"action", "'OnVideoEnd'"}, {"id", "9"}}},
        {"mode switch",
         [&](callbackeventinfo &e) {
             e = Event(CBK_MODESWITCH, "ModeSwitch");
             e.display = kDisplay;
         },
         {{"action", "'ModeSwitch'"}, {"mode", "2"}, {"width", "641"}, {"height", "480"}, {"id", "3"}}},
        {"connect",
         [&](callbackeventinfo &e) {
             // object is the server and object2 the client. The ids are read from their headers,
             // not from the event's own id.
             e = Event(CBK_CONNECT, "OnConnect");
             e.object = &serverheader;
             e.object2 = &clientheader;
         },
         {{"action", "'OnConnect'"}, {"serverid", "12"}, {"clientid", clientid}}},
        {"receive data",
         [&](callbackeventinfo &e) {
             e = Event(CBK_RECEIVEDATA, "OnReceiveData");
             e.object = &serverheader;
         },
         {{"action", "'OnReceiveData'"}, {"id", "12"}}},
        {"fill music buffer",
         [&](callbackeventinfo &e) {
             e = Event(CBK_FILLMUSICBUFFER, "FillMusicBuffer");
             e.id = ksidinfo{2, nullptr};
             e.value1 = 4096;
             e.value2 = 2;
         },
         {{"action", "'FillMusicBuffer'"}, {"id", "2"}, {"samples", "4096"}, {"count", "2"}}},
        {"user message without arguments",
         [&](callbackeventinfo &e) {
             e = Event(CBK_USERMESSAGE, "OnUserMessage");
             // With nothing after the command, rawargs is still present as an empty string and
             // argc is 0.
             e.text = "quit";
         },
         {{"action", "'OnUserMessage'"}, {"command", "'quit'"}, {"rawargs", "''"}, {"argc", "0"}}},
        {"menu",
         [&](callbackeventinfo &e) {
             e = Event(CBK_MENUSELECT, "OnMenuSelect");
             e.display = kDisplay;
             e.state = 1;
             // Four letters and the ending zero. The payload has to come from ksos_AllocMem
             // because the queue entry owns it from the append on.
             e.payload = ksos_AllocMem(5, 1);
             std::strcpy(static_cast<char *>(e.payload), "open");
             e.platformtype = 26;
         },
         {{"action", "'OnMenuSelect'"}, {"id", "3"}, {"item", "'open'"}, {"selected", "1"}}},
        {"application message",
         [&](callbackeventinfo &e) {
             e = Event(CBK_APPMESSAGE, "OnApplicationMessage");
             e.display = kDisplay;
             e.payload = ksos_AllocMem(8, 1);
             // Two strings back to back, first the message and then the sender. The literal has
             // seven characters, and its own ending zero makes eight.
             std::memcpy(e.payload, "hi\0you\0", 8);
             e.platformtype = 25;
         },
         {{"action", "'OnApplicationMessage'"}, {"message", "'hi'"}, {"sender", "'you'"}}},
        {"touch", [&](callbackeventinfo &e) { e = Event(CBK_TOUCH, "OnTouch"); }, {{"action", "'OnTouch'"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The check below wants exactly one call, so the calls of earlier cases must go.
        g_seen = Seen{};
        c.make(record);
        record.postedseconds = 1002.5;
        // The 0 selects the posted time for "timestamp", giving 1002.5 - 1000 = 2.5 regardless of
        // when the handler runs.
        ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
        ASSERT_EQ(PopAll(), 0);
        ASSERT_EQ(g_seen.calls.size(), 1u);
        Fields fields = g_seen.calls[0];
        // Checked apart from the map and then erased, so the comparison below stays strict about
        // all the other fields.
        EXPECT_EQ(fields["timestamp"], "2.5");
        fields.erase("timestamp");
        EXPECT_EQ(fields, c.expected);
        EXPECT_EQ(g_seen.depth, 1);
    }
    EXPECT_EQ(GetRuntimeAttr(RTATTR_CALLBACKDEPTH), 0);
}

TEST_F(CallbackTest, DropFilesUserMessageUserdataAndCallTime) {
    record = Event(CBK_DROPFILE, "OnDropFile");
    record.display = kDisplay;
    record.x = 100;
    record.y = 50;
    record.payload = ksos_AllocMem(12, 1);
    // Nine bytes: "/a" and its zero, "/b/c" and its zero, then one more zero as an empty name that
    // ends the list. That gives two files.
    std::memcpy(record.payload, "/a\0/b/c\0\0", 9);
    record.platformtype = 14;
    record.userdata = UserValue("mine", 11);
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);

    record = Event(CBK_USERMESSAGE, "OnUserMessage");
    // The first word becomes the command and the rest goes unchanged into rawargs, quotes
    // included. Split up, it is the two arguments "a b" and "c", which "args" joins with a zero
    // byte; RecordingHandler compares those bytes.
    record.text = "run \"a b\" c";
    ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);

    // Taken before the pop, so a timestamp made during the call can't be smaller. The check at the
    // end still leaves a second of slack.
    double before = ksos_GetTimeSeconds() - 1000.0;
    ASSERT_EQ(PopAll(), 0);
    ASSERT_EQ(g_seen.calls.size(), 2u);
    Fields drop = g_seen.calls[0];
    EXPECT_EQ(drop["x"], "50");
    EXPECT_EQ(drop["y"], "25");
    EXPECT_EQ(drop["numdropfiles"], "2");
    EXPECT_EQ(drop["userdata"], "'mine'");
    EXPECT_EQ(g_seen.dropfiles, (std::vector<std::string>{"/a", "/b/c"}));

    Fields message = g_seen.calls[1];
    EXPECT_EQ(message["command"], "'run'");
    EXPECT_EQ(message["rawargs"], "'\"a b\" c'");
    EXPECT_EQ(message["argc"], "2");
    EXPECT_TRUE(g_seen.argsmatch);
    EXPECT_GE(std::stod(message["timestamp"]), before - 1); // the call time, not the posted one
}

TEST_F(CallbackTest, PopWithCopyLeavesTableAndResultsAndRecordsTheId) {
    record = Event(CBK_TIMEOUT, "Timeout");
    int timeout = 0;
    // The object's address is what the endtimeout link must receive.
    record.object = &timeout;
    record.id = ksidinfo{5, nullptr};
    record.userdata = UserValue("u", 12);
    ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);
    // A second entry, to show that a pop with a copy record stops after one.
    record = Event(CBK_DISPLAY, "CloseWindow");
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);

    callbackeventinfo copy{};
    int result = -99, top = -1;
    Run([&](vmstateinfo *S) {
        // With a copy record the pop leaves its outcome on the stack: the message table at 1 and
        // the handler's results from 2 on.
        result = PopCallbackEvent(S, &copy);
        top = vm_GetTop(S);
        EXPECT_EQ(vm_GetType(S, 1), VMT_TABLE);
        EXPECT_EQ(vm_ToNumber(S, 2), 41);
        vm_SetTop(S, 0);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(top, 3); // the table copy and two results
    EXPECT_EQ(copy.kind, CBK_TIMEOUT);
    // hasid says that resultid has been filled, here with the event's number 5.
    EXPECT_EQ(copy.hasid, 1u);
    EXPECT_EQ(copy.resultid.number, 5);
    // The timeout object was ended before the call, and its references released after it.
    EXPECT_EQ(g_endedTimeouts, (std::vector<void *>{&timeout}));
    // The function's reference comes first, then the user value's. The fake link just notes the
    // numbers, so the function stays in the registry and the next event can still use reference
    // 10.
    EXPECT_EQ(g_released, (std::vector<uint32_t>{10, 12}));
    EXPECT_EQ(CountQueued(), 1); // only one entry per pop with a copy

    // This pop takes the CloseWindow entry. The one after it finds an empty queue, which counts as
    // success and is told apart by kind 0 in the copy.
    Run([&](vmstateinfo *S) { result = PopCallbackEvent(S, &copy); });
    Run([&](vmstateinfo *S) { result = PopCallbackEvent(S, &copy); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(copy.kind, 0u); // nothing left
}

TEST_F(CallbackTest, HandlerErrorStopsThePopAndQuitTurnsSuccessIntoAbort) {
    record = Event(CBK_DISPLAY, "CloseWindow");
    // Uses reference 20, so that Event can register the recording handler under 10 again for the
    // next entry.
    record.handler = Handler(FailingHandler, 20);
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    record = Event(CBK_DISPLAY, "ActiveWindow");
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    EXPECT_EQ(PopAll(), ERR_TIMER);
    // The failed entry is gone and the one behind it still waits. The depth counter has to come
    // down on this path as well.
    EXPECT_EQ(CountQueued(), 1);
    EXPECT_EQ(GetRuntimeAttr(RTATTR_CALLBACKDEPTH), 0);

    // The handler itself succeeds now; the link's answer alone turns the result into
    // ERR_USERABORT.
    g_abort = 1;
    EXPECT_EQ(PopAll(), ERR_USERABORT);
    EXPECT_EQ(g_seen.calls.size(), 1u); // the handler ran before the quit was noticed
    EXPECT_EQ(CountQueued(), 0);
}

TEST_F(CallbackTest, NestedPopsSkipEntriesInProgress) {
    record = Event(CBK_DISPLAY, "ActiveWindow");
    // The outer entry stays in progress while the nested pop handles the other two. When the
    // handler returns, the outer pop must cope with a queue that was emptied meanwhile.
    record.handler = Handler(NestingHandler, 30);
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    record = Event(CBK_DISPLAY, "HideWindow");
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    record = Event(CBK_DISPLAY, "ShowWindow");
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);

    EXPECT_EQ(PopAll(), 0);
    ASSERT_EQ(g_seen.calls.size(), 3u);
    EXPECT_EQ(g_seen.calls[0]["action"], "'ActiveWindow'");
    EXPECT_EQ(g_seen.calls[1]["action"], "'HideWindow'");
    EXPECT_EQ(g_seen.calls[2]["action"], "'ShowWindow'");
    EXPECT_EQ(CountQueued(), 0);
}

TEST_F(CallbackTest, PurgesSkipEntriesInProgress) {
    record = Event(CBK_DISPLAY, "ActiveWindow");
    // HideWindow is purged before its turn, so the recording handler runs once. The entry in
    // progress survives the purge and is removed when its own call ends.
    record.handler = Handler(PurgingHandler, 31);
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    record = Event(CBK_DISPLAY, "HideWindow");
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    EXPECT_EQ(PopAll(), 0);
    EXPECT_EQ(g_seen.calls.size(), 1u);
    EXPECT_EQ(CountQueued(), 0);
}

TEST_F(CallbackTest, PurgeSelectors) {
    int intervalA = 0, intervalB = 0;
    int otherDisplayRecord = 0;
    auto *otherDisplay = reinterpret_cast<displayarrayinfo *>(&otherDisplayRecord);
    // The handler numbers 40 to 44 have no function behind them. They serve as names for the
    // entries, which works because this test pops nothing.
    struct Entry {
        uint32_t kind;
        void *object;
        displayarrayinfo *display;
        uint32_t handler, userdata;
    };
    const Entry entries[] = {
        {CBK_INTERVAL, &intervalA, nullptr, 40, KS_NOREF},  // 0
        {CBK_INTERVAL, &intervalB, nullptr, 41, KS_NOREF},  // 1
        {CBK_TIMEOUT, &intervalA, nullptr, 42, KS_NOREF},   // 2: same object, other kind
        {CBK_DISPLAY, nullptr, kDisplay, 43, 40},           // 3: userdata equals reference 40
        {CBK_DISPLAY, nullptr, otherDisplay, 44, KS_NOREF}, // 4
    };
    auto fill = [&] {
        // Drops what the previous purge left over, so each selector starts from the same five
        // entries.
        FreeCallbackQueue(L);
        for (const Entry &e : entries) {
            record = callbackeventinfo{};
            record.kind = e.kind;
            record.object = e.object;
            record.display = e.display;
            record.handler = e.handler;
            record.userdata = e.userdata;
            record.payload = ksos_AllocMem(4, 1); // freed with the purged entry
            ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
        }
    };
    auto handlers = [&] {
        std::vector<uint32_t> left;
        // Lists what is left by handler number, in queue order, so a check also shows that a purge
        // keeps the order.
        for (callbackeventinfo *e = CallbackQueueHead(); e; e = e->next) left.push_back(e->handler);
        return left;
    };
    uint32_t ref = 40;
    fill();
    // Kind and object both have to match: entry 2 has the same object but is a timeout, so it
    // stays.
    PurgeCallbackEvents(L, CBK_INTERVAL, &intervalA);
    EXPECT_EQ(handlers(), (std::vector<uint32_t>{41, 42, 43, 44}));
    fill();
    // This selector takes a pointer to the reference number. It removes entry 0, which has 40 as
    // its handler, and entry 3, which has it as its user value.
    PurgeCallbackEvents(L, PURGE_REFERENCE, &ref);
    EXPECT_EQ(handlers(), (std::vector<uint32_t>{41, 42, 44}));
    fill();
    // Removes just the entry of that display; those with another display or with none stay.
    PurgeCallbackEvents(L, PURGE_DISPLAY, kDisplay);
    EXPECT_EQ(handlers(), (std::vector<uint32_t>{40, 41, 42, 44}));
    fill();
    PurgeCallbackEvents(L, PURGE_ALL, nullptr);
    EXPECT_TRUE(handlers().empty());
}

TEST_F(CallbackTest, OneShotHandlersAndProgramRecords) {
    // RunCallback: runs once and lets go of its function and user value.
    record = Event(CBK_RUNCALLBACK, "RunCallback");
    record.userdata = UserValue("v", 51);
    ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);
    // RunFinished: the program record is freed after the call.
    int program = 0;
    record = Event(CBK_RUNFINISHED, "RunFinished");
    // The program record travels as the handle of the id, and the freerunprocess link gets that
    // address back.
    record.id = ksidinfo{0, &program};
    ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);
    EXPECT_EQ(PopAll(), 0);
    EXPECT_EQ(g_seen.calls.size(), 2u);
    // Both events used handler 10 but it is released once, together with 51. So the RunCallback
    // event gives up its references and RunFinished keeps its handler.
    EXPECT_EQ(g_released, (std::vector<uint32_t>{10, 51}));
    EXPECT_EQ(g_freedRecords, (std::vector<void *>{&program}));
}

TEST_F(CallbackTest, LabelEventsJumpWithoutACall) {
    record = Event(CBK_LABEL, "");
    // value1 is the jump distance that the setlabeljump link receives.
    record.value1 = 17;
    ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);
    callbackeventinfo copy{};
    int result = 0;
    Run([&](vmstateinfo *S) { result = PopCallbackEvent(S, &copy); });
    // -1 tells the caller that a jump was set in place of a call. The copy is still filled, and
    // the handler that Event put into the record is not run.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_labeljump, 17);
    EXPECT_EQ(copy.kind, CBK_LABEL);
    EXPECT_TRUE(g_seen.calls.empty());
}

// ---- Custom event types ----

struct CustomProbe {
    int pushes = 0, finishes = 0, frees = 0, fills = 0;
    // What CustomPush returns: -1 skips the call without an error, another negative value is an
    // error with its sign turned (-1300 makes the pop return 1300), and 2 is the number of
    // arguments pushed.
    int pushresult = -1;
    void *payload = nullptr;
} g_custom;

// Builds the whole call itself: the function stored under reference 10, then a table and the type
// number as its arguments. The result counts the arguments without the function. It relies on
// Event having registered the recording handler under 10.
int CustomPush(vmstateinfo *L, uint32_t type, void *payload) {
    g_custom.pushes++;
    g_custom.payload = payload;
    // Returns before anything is pushed, so a skipped or failed call leaves the stack as it was.
    if (g_custom.pushresult < 0) return g_custom.pushresult;
    vm_PushNumber(L, 10);
    vm_RawGet(L, VM_REGISTRYINDEX);
    vm_NewTable(L);
    vm_PushString(L, "action");
    vm_PushString(L, "pushed");
    vm_RawSet(L, -3);
    vm_PushNumber(L, type);
    return 2;
}
void CustomFinish(vmstateinfo *, uint32_t, void *) { g_custom.finishes++; }
void CustomFree(vmstateinfo *, uint32_t, void *payload) {
    g_custom.frees++;
    // Payloads that reach this callback must come from ksos_AllocMem; the address of a local
    // variable must not get here.
    ksos_FreeMem(payload);
}
// Runs with the message table on top of the stack and has to leave it there. Once key and value
// are pushed the table is at -3, and the raw set takes both off again.
void CustomFill(vmstateinfo *L, uint32_t, void *) {
    g_custom.fills++;
    vm_PushString(L, "x");
    vm_PushNumber(L, 99);
    vm_RawSet(L, -3);
}

eventtypeinfo g_pushingType, g_fillingType;
// An unknown id gives null; the test uses 36 for that.
eventtypeinfo *FindType(uint32_t id) {
    return id == g_pushingType.id ? &g_pushingType : id == g_fillingType.id ? &g_fillingType : nullptr;
}

TEST_F(CallbackTest, CustomTypesPushOrFillTheirCall) {
    // SetUp doesn't reset this counter record, so the test does.
    g_custom = CustomProbe{};
    g_pushingType = eventtypeinfo{};
    g_pushingType.id = 34;
    // In this test kind 1 goes with a type that pushes its own call, and kind 0 with one that gets
    // the usual message table and may add to it.
    g_pushingType.kind = 1;
    g_pushingType.callbacks = {CustomPush, CustomFinish, CustomFree};
    g_fillingType = eventtypeinfo{};
    g_fillingType.id = 35;
    g_fillingType.kind = 0;
    g_fillingType.fill = CustomFill;
    // Starts from the installed links, so the fixture's fakes stay active next to the new one.
    callbacklinks links = GetCallbackLinks();
    links.findeventtype = FindType;
    SetCallbackLinks(&links);

    int payload = 0;
    // One round each for a skipped call, a failed call and a call that is made.
    for (int pushresult : {-1, -1300, 2}) {
        SCOPED_TRACE(pushresult);
        g_custom.pushresult = pushresult;
        g_seen = Seen{};
        record = Event(CBK_CUSTOM, "custom");
        record.eventtype = &g_pushingType;
        // A local variable is enough here, because the queue doesn't free a payload it has
        // delivered.
        record.custompayload = &payload;
        ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
        EXPECT_EQ(PopAll(), pushresult == -1300 ? 1300 : 0);
        EXPECT_EQ(g_custom.payload, &payload);
        EXPECT_EQ(g_seen.calls.size(), pushresult == 2 ? 1u : 0u);
    }
    EXPECT_EQ(g_custom.finishes, 3); // also after a skipped call
    EXPECT_EQ(g_custom.frees, 0);    // a delivered payload is not freed by the queue

    record = Event(CBK_CUSTOM, "filled");
    record.eventtype = &g_fillingType;
    ASSERT_EQ(AppendCallbackEvent(&record, 0), 0);
    g_seen = Seen{};
    EXPECT_EQ(PopAll(), 0);
    EXPECT_EQ(g_custom.fills, 1);
    EXPECT_EQ(g_seen.calls.at(0)["action"], "'filled'");

    // Payloads of a pushing type that are dropped go to its free callback; removed types and
    // filling types leave them alone.
    FreeEventPayload(L, 34, ksos_AllocMem(4, 1));
    EXPECT_EQ(g_custom.frees, 1);
    g_pushingType.removed = 1;
    FreeEventPayload(L, 34, &payload);
    FreeEventPayload(L, 35, &payload);
    FreeEventPayload(L, 36, &payload);
    EXPECT_EQ(g_custom.frees, 1);
}

TEST_F(CallbackTest, FillMusicBufferQueuedOrAtOnceAndStaleMusicEnds) {
    // Without a function in the global slot the call reports success, and nothing is run or
    // queued.
    EXPECT_EQ(QueueFillMusicBufferEvent(L, nullptr, ksidinfo{1, nullptr}, 10, 1), 0);
    EXPECT_TRUE(g_seen.calls.empty()); // no handler installed

    GlobalEventSlots[GSLOT_FILLMUSICBUFFER] = {Handler(RecordingHandler, 60), KS_NOREF};
    Run([&](vmstateinfo *S) {
        // A null record asks for the handler to be called at once, which is why this runs on a
        // state inside Run.
        EXPECT_EQ(QueueFillMusicBufferEvent(S, nullptr, ksidinfo{1, nullptr}, 10, 1), 0);
    });
    ASSERT_EQ(g_seen.calls.size(), 1u);
    EXPECT_EQ(g_seen.calls[0]["samples"], "10");

    callbackeventinfo queued{};
    // With a record the event is queued instead, and the record is handed back empty for the next
    // use.
    ASSERT_EQ(QueueFillMusicBufferEvent(L, &queued, ksidinfo{2, nullptr}, 20, 2), 0);
    EXPECT_EQ(queued.kind, 0u); // the record is cleared after appending
    EXPECT_EQ(queued.userdata, KS_NOREF);
    ASSERT_EQ(CountQueued(), 1);
    EXPECT_EQ(CallbackQueueHead()->usecalltime, 1u);
    // The slots are global and this fixture's TearDown doesn't touch them, so the handler would
    // stay set for later tests.
    GlobalEventSlots[GSLOT_FILLMUSICBUFFER] = {KS_NOREF, KS_NOREF};

    callbacklinks links = GetCallbackLinks();
    // Fails the test if called for music 9, whose end event is marked stale below.
    links.setmusicended = [](vmstateinfo *, ksidinfo music) { EXPECT_EQ(music.number, 8); };
    SetCallbackLinks(&links);
    for (int i = 0; i < 2; i++) {
        record = Event(CBK_MEDIA, "OnMusicEnd");
        record.id = ksidinfo{8 + i, nullptr};
        ASSERT_EQ(AppendCallbackEvent(&record, 1), 0);
    }
    // Marks by id: the event for music 8 keeps its flags at 0 although it has the same kind and
    // action.
    MarkMusicEndEventsStale(ksidinfo{9, nullptr});
    // Room for exactly the three entries queued by now: the buffer request at 0, music 8 at 1 and
    // music 9 at 2.
    int flags[3] = {}, n = 0;
    for (callbackeventinfo *e = CallbackQueueHead(); e; e = e->next) flags[n++] = e->flags;
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[2], CBF_STALE);
    EXPECT_EQ(PopAll(), 0);
}

} // namespace
