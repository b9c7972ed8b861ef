// The event library's commands against synthetic SDL input in a real window (SDL's dummy video
// driver): every kind of display handler receives its message table, the key and button queries
// follow the input, the blocking waits return on the right input, and the commands without a
// device or a platform service answer with their errors.
#include "core/events/eventinput.h"
#include "eventlib_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace evtest;

// One row of the handler table. The test installs the names in handlers, runs input, delivers, and
// compares the single message that results with the expected fields. Fields that a row does not
// list are not checked, so new fields in a message do not break old rows.
struct handlercase {
    const char *name;
    std::vector<const char *> handlers;
    // Takes the fixture because the rows are built at namespace scope, before a test object
    // exists.
    std::function<void(EventLibTest &)> input;
    message expected; // fields that must be there with these values
};

// googletest builds a new fixture object for every row, so each handler kind starts from its own
// SetUp.
class HandlerTable : public EventLibTest, public ::testing::WithParamInterface<handlercase> {};

// SDL's drop events own their file text.
void Drop(EventLibTest &t, Uint32 type, const char *file) {
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = g_display.window->sys->windowid;
    // The text is copied with SDL's allocator because in SDL2 the receiver of a drop event
    // releases it with SDL_free. The begin and complete events carry no text, hence the null
    // branch.
    e.drop.file = file ? SDL_strdup(file) : nullptr;
    SDL_PushEvent(&e);
    (void)t;
}

// A row's name also becomes the test's suffix, so it must be unique and made of letters and
// digits. The size and move rows show that the event's own numbers are not what the handler gets:
// SizeWindow sends 321 by 123 and expects 200 by 100, MoveWindow sends 55, 66 and expects 11, 22.
const handlercase kHandlerCases[] = {
    {"KeyDown",
     {"onkeydown"},
     [](EventLibTest &t) { t.Key(SDLK_a, SDL_SCANCODE_A, true); },
     {{"action", "OnKeyDown"}, {"key", "a"}, {"id", "7"}}},
    {"KeyUpNamed",
     {"onkeyup"},
     [](EventLibTest &t) {
         // The press comes first so that there is a held key to release. It gives no message of
         // its own, since only onkeyup is installed and the test demands exactly one.
         t.Key(SDLK_F1, SDL_SCANCODE_F1, true);
         t.Key(SDLK_F1, SDL_SCANCODE_F1, false);
     },
     {{"action", "OnKeyUp"}, {"key", "F1"}, {"id", "7"}}},
    {"RawKeyDownWithModifiers",
     {"onrawkeydown"},
     [](EventLibTest &t) {
         // Shift is itself a raw key and would add a second message. It is delivered and its
         // message cleared before Escape is pressed, so that only the Escape message is left to
         // count.
         t.Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
         g_messages.clear();
         t.Deliver();
         g_messages.clear();
         t.Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true, KMOD_LSHIFT);
     },
     {{"action", "OnRawKeyDown"}, {"key", "ESC"}, {"modifiers", "1"}}},
    {"MouseDown",
     {"onmousedown"},
     [](EventLibTest &t) { t.Button(SDL_BUTTON_LEFT, true, 10, 20); },
     {{"action", "OnMouseDown"}, {"id", "7"}}},
    {"MouseUp",
     {"onmouseup"},
     [](EventLibTest &t) { t.Click(10, 20); },
     {{"action", "OnMouseUp"}, {"id", "7"}}},
    {"RightMouseDown",
     {"onrightmousedown"},
     [](EventLibTest &t) { t.Button(SDL_BUTTON_RIGHT, true, 10, 20); },
     {{"action", "OnRightMouseDown"}, {"id", "7"}}},
    {"MidMouseUp",
     {"onmidmouseup"},
     [](EventLibTest &t) { t.Click(10, 20, SDL_BUTTON_MIDDLE); },
     {{"action", "OnMidMouseUp"}, {"id", "7"}}},
    {"WheelUp", {"onwheelup"}, [](EventLibTest &t) { t.Wheel(1); }, {{"action", "OnWheelUp"}, {"id", "7"}}},
    {"WheelDown",
     {"onwheeldown"},
     [](EventLibTest &t) { t.Wheel(-1); },
     {{"action", "OnWheelDown"}, {"id", "7"}}},
    {"MouseMove",
     {"onmousemove"},
     [](EventLibTest &t) { t.Move(30, 40); },
     {{"action", "OnMouseMove"}, {"x", "30"}, {"y", "40"}, {"id", "7"}}},
    {"CloseWindow",
     {"closewindow"},
     [](EventLibTest &t) { t.Window(SDL_WINDOWEVENT_CLOSE); },
     {{"action", "CloseWindow"}, {"id", "7"}}},
    {"ActiveWindow",
     {"activewindow"},
     [](EventLibTest &t) { t.Window(SDL_WINDOWEVENT_FOCUS_GAINED); },
     {{"action", "ActiveWindow"}, {"id", "7"}}},
    {"InactiveWindow",
     {"inactivewindow"},
     [](EventLibTest &t) { t.Window(SDL_WINDOWEVENT_FOCUS_LOST); },
     {{"action", "InactiveWindow"}, {"id", "7"}}},
    {"SizeWindow",
     {"sizewindow"},
     [](EventLibTest &t) { t.Window(SDL_WINDOWEVENT_SIZE_CHANGED, 321, 123); },
     {{"action", "SizeWindow"}, {"width", "200"}, {"height", "100"}, {"id", "7"}}},
    {"MoveWindow",
     {"movewindow"},
     [](EventLibTest &t) { t.Window(SDL_WINDOWEVENT_MOVED, 55, 66); },
     {{"action", "MoveWindow"}, {"x", "11"}, {"y", "22"}, {"id", "7"}}},
    {"DropFiles",
     {"ondropfile"},
     [](EventLibTest &t) {
         // No move handler is installed in this row, so the pointer move does not add to the
         // message count.
         t.Move(12, 13);
         // SDL reports each file as an event of its own between a begin and a complete event. The
         // handler must still run once, with numdropfiles 2 and the two paths joined by a comma.
         Drop(t, SDL_DROPBEGIN, nullptr);
         Drop(t, SDL_DROPFILE, "/tmp/one.txt");
         Drop(t, SDL_DROPFILE, "/tmp/two words.png");
         Drop(t, SDL_DROPCOMPLETE, nullptr);
         // Drop only puts events in SDL's queue, so they are pumped here before the test delivers.
         ksos_PumpEvents(nullptr);
     },
     {{"action", "OnDropFile"},
      {"numdropfiles", "2"},
      {"dropfiles", "/tmp/one.txt,/tmp/two words.png"},
      {"id", "7"}}},
};

// Install, input and Deliver must run in this order: an event is matched against the handlers that
// are installed, and messages are recorded only when events are delivered.
TEST_P(HandlerTable, ReceivesItsMessageTable) {
    const handlercase &c = GetParam();
    ASSERT_EQ(Install(c.handlers), 0);
    c.input(*this);
    Deliver();
    // Exactly one message also proves that the other events of the input reached no handler. It
    // has to be an ASSERT because the next line reads the first element.
    ASSERT_EQ(g_messages.size(), 1u) << c.name;
    const message &m = g_messages[0];
    for (const auto &[field, value] : c.expected) {
        // The presence check stops the test first, since at() throws on a missing field.
        ASSERT_TRUE(m.count(field)) << c.name << ": no field " << field;
        EXPECT_EQ(m.at(field), value) << c.name << ": field " << field;
    }
    // The time differs from run to run, so only its presence is checked.
    EXPECT_TRUE(m.count("timestamp")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerTable, ::testing::ValuesIn(kHandlerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Three installs on one slot: a function with userdata, a function alone, and a number. Only the
// number clears the userdata.
TEST_F(EventLibTest, AHandlerWithUserdataGetsItAndANumberRemovesIt) {
    ASSERT_EQ(Call("installeventhandler",
                   [](vmstateinfo *S) {
                       // The handler table stays at the bottom of the stack while its key and
                       // value are set, so the string pushed afterwards becomes the command's
                       // second argument.
                       vm_NewTable(S);
                       vm_PushString(S, "onkeydown");
                       vm_PushNativeClosure(S, RecordMessage, 0);
                       vm_SetTable(S, -3);
                       vm_PushString(S, "ud");
                   }),
              0);
    // A second install without userdata keeps the userdata of the slot.
    ASSERT_EQ(Install({"onkeydown"}), 0);
    Key(SDLK_b, SDL_SCANCODE_B, true);
    Deliver();
    ASSERT_EQ(g_messages.size(), 1u);
    // The message comes from the second install, which passed no userdata, so "ud" can only come
    // from the first.
    EXPECT_EQ(g_messages[0]["userdata"], "ud");

    ASSERT_EQ(Call("installeventhandler",
                   [](vmstateinfo *S) {
                       vm_NewTable(S);
                       vm_PushString(S, "onkeydown");
                       // A number in place of the function removes the handler.
                       vm_PushNumber(S, 0);
                       vm_SetTable(S, -3);
                   }),
              0);
    // Removal gives up both references of the slot, unlike a repeated install, which replaces the
    // function and leaves the userdata alone.
    EXPECT_EQ(g_display.input.slots[DSLOT_ONKEYDOWN].handler, KS_NOREF);
    EXPECT_EQ(g_display.input.slots[DSLOT_ONKEYDOWN].userdata, KS_NOREF);
    Key(SDLK_b, SDL_SCANCODE_B, true);
    Deliver();
    // Still the one message from the first key press: the second press found no handler.
    EXPECT_EQ(g_messages.size(), 1u);
}

// The table mixes a valid onkeyup with a string for onkeydown. One bad entry refuses the whole
// table.
TEST_F(EventLibTest, AHandlerThatIsNoFunctionIsRefusedAndNothingChanges) {
    EXPECT_EQ(Call("installeventhandler",
                   [](vmstateinfo *S) {
                       vm_NewTable(S);
                       vm_PushString(S, "onkeyup");
                       vm_PushNativeClosure(S, RecordMessage, 0);
                       vm_SetTable(S, -3);
                       vm_PushString(S, "onkeydown");
                       vm_PushString(S, "text");
                       vm_SetTable(S, -3);
                   }),
              ERR_FUNCEXPECTED);
    // The valid entry must not be stored either, or a failed call would leave half of its handlers
    // installed.
    EXPECT_EQ(g_display.input.slots[DSLOT_ONKEYUP].handler, KS_NOREF);
    EXPECT_EQ(Call("installeventhandler", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), ERR_TABEXPECTED);
}

// These two handlers have effects beyond their slots: the display's close flag and the window's
// drop flag have to follow both install and removal.
TEST_F(EventLibTest, CloseAndDropHandlersReachTheWindow) {
    ASSERT_EQ(Install({"closewindow", "ondropfile"}), 0);
    EXPECT_EQ(g_display.input.hasclosehandler.load(), 1u);
    EXPECT_EQ(g_display.window->acceptsdrops, 1u);
    ASSERT_EQ(Call("installeventhandler",
                   [](vmstateinfo *S) {
                       vm_NewTable(S);
                       // Both handlers are removed through one table, so a single call has to
                       // update both flags.
                       for (const char *name : {"closewindow", "ondropfile"}) {
                           vm_PushString(S, name);
                           vm_PushNumber(S, 0);
                           vm_SetTable(S, -3);
                       }
                   }),
              0);
    EXPECT_EQ(g_display.input.hasclosehandler.load(), 0u);
    EXPECT_EQ(g_display.window->acceptsdrops, 0u);
}

// ---- Queries ----

TEST_F(EventLibTest, IsKeyDownFollowsTheKeys) {
    // Asks for one key and returns the command's answer. A negative raw leaves the second argument
    // out, which is a different case from passing a number.
    auto down = [&](const char *key, int raw = -1) {
        EXPECT_EQ(Call("iskeydown",
                       [&](vmstateinfo *S) {
                           vm_PushString(S, key);
                           if (raw >= 0) vm_PushNumber(S, raw);
                       }),
                  0);
        return Result();
    };
    EXPECT_EQ(down("any"), 0);
    Key(SDLK_x, SDL_SCANCODE_X, true);
    EXPECT_EQ(down("x"), 1);
    // Key names are matched without regard to case, here and for "f5" below.
    EXPECT_EQ(down("ANY"), 1);
    EXPECT_EQ(down("y"), 0);
    Key(SDLK_x, SDL_SCANCODE_X, false);
    EXPECT_EQ(down("x"), 0);

    Key(SDLK_F5, SDL_SCANCODE_F5, true);
    EXPECT_EQ(down("f5"), 1);
    EXPECT_EQ(down("F5", 1), 1);

    // Without raw a modifier key reports the qualifiers; with raw its own key state.
    Key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
    // Clears the raw state of the shift key while the qualifier stays set, so that the two ways of
    // asking must disagree: 1 from the qualifiers, 0 from the raw table.
    g_display.input.rawkeys[306] = 0;
    EXPECT_EQ(down("LSHIFT"), 1);
    EXPECT_EQ(down("LSHIFT", 1), 0);

    // A name must be a single printable character or a known key name. "SHIFT" is refused although
    // "LSHIFT" is accepted, because the side is missing.
    for (const char *bad : {"ab", "", "\x01", "SHIFT"})
        EXPECT_EQ(Call("iskeydown", [&](vmstateinfo *S) { vm_PushString(S, bad); }), ERR_WRONGUSAGE) << bad;
}

TEST_F(EventLibTest, MouseQueriesFollowThePointerAndTheButtons) {
    Move(50, 25);
    ASSERT_EQ(Call("mousex"), 0);
    EXPECT_EQ(Result(), 50);
    ASSERT_EQ(Call("mousey"), 0);
    EXPECT_EQ(Result(), 25);
    // A scaled display with a content offset: (position - offset) / scale, truncated.
    g_display.offx = 10, g_display.offy = 5, g_display.scale = 2.0;
    // With the offsets 10 and 5 and scale 2, x is (45 - 10) / 2 = 17.5 and y is (40 - 5) / 2 =
    // 17.5. Both are cut to 17, where rounding would give 18.
    Move(45, 40);
    ASSERT_EQ(Call("mousex"), 0);
    EXPECT_EQ(Result(), 17);
    ASSERT_EQ(Call("mousey"), 0);
    EXPECT_EQ(Result(), 17);

    Button(SDL_BUTTON_RIGHT, true, 1, 1);
    ASSERT_EQ(Call("isrightmouse"), 0);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Call("isleftmouse"), 0);
    EXPECT_EQ(Result(), 0);
    // No release event is sent, so the right button can only read 0 afterwards because this
    // command cleared it.
    ASSERT_EQ(Call("resetkeystates"), 0);
    ASSERT_EQ(Call("isrightmouse"), 0);
    EXPECT_EQ(Result(), 0);
}

// ---- Blocking waits ----

// Pushes the events from another thread while the waiting command blocks, one every 30 ms as a
// person would press and release (the waits follow the key and button states).
std::thread Later(std::vector<SDL_Event> events) {
    // The events are captured by value because the thread outlives this call, and the lambda is
    // mutable because SDL_PushEvent takes a pointer to non-const. The caller must join the
    // returned thread: destroying a joinable std::thread ends the process.
    return std::thread([events]() mutable {
        for (SDL_Event &e : events) {
            // The delay also stands before the first event, which gives the command time to start
            // blocking.
            SDL_Delay(30);
            SDL_PushEvent(&e);
        }
    });
}

// Builds a key event without queueing it, so that it can be handed to Later or pushed directly.
// The modifier field stays 0.
SDL_Event KeyEvent(uint32_t window, SDL_Keycode sym, SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    return e;
}

// The mouse counterpart of KeyEvent. The position stays at 0, 0, which the waits do not depend on.
SDL_Event LeftButtonEvent(uint32_t window, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}

TEST_F(EventLibTest, WaitKeyDownReturnsAfterThatKeyWasPressedAndReleased) {
    // Read on the test's own thread before the input thread starts, so that thread touches nothing
    // but SDL's event queue.
    const uint32_t w = WindowId();
    // Another key first: the wait goes on until "k" went down and up again.
    std::thread input =
        Later({KeyEvent(w, SDLK_j, SDL_SCANCODE_J, true), KeyEvent(w, SDLK_j, SDL_SCANCODE_J, false),
               KeyEvent(w, SDLK_k, SDL_SCANCODE_K, true), KeyEvent(w, SDLK_k, SDL_SCANCODE_K, false)});
    // The releases of "j" and "k" come after about 60 and 120 ms. Returning on any key would end
    // the wait at the first, while the second is the one that counts.
    EXPECT_EQ(Call("waitkeydown", [](vmstateinfo *S) { vm_PushString(S, "k"); }), 0);
    input.join();
    // A state of 0 shows that the wait lasted until the release and did not end on the press.
    EXPECT_EQ(g_display.input.keys['k'].load(), 0);
    // The queue was emptied.
    LockOSEventQueue();
    EXPECT_EQ(OSEventQueueHead(), nullptr);
    UnlockOSEventQueue();
    // The name is refused before any waiting starts. Without that check the call would block,
    // since no more input is coming.
    EXPECT_EQ(Call("waitkeydown", [](vmstateinfo *S) { vm_PushString(S, "xy"); }), ERR_WRONGUSAGE);
}

TEST_F(EventLibTest, WaitLeftMouseReturnsAfterAClick) {
    const uint32_t w = WindowId();
    std::thread input = Later({LeftButtonEvent(w, true), LeftButtonEvent(w, false)});
    EXPECT_EQ(Call("waitleftmouse"), 0);
    input.join();
    EXPECT_EQ(g_display.input.leftbutton.load(), 0u);

    // While modal waits are forbidden both commands fail at once. No input is queued here, so a
    // waitleftmouse that ignored the flag would not return.
    SetModalForbidden(1);
    EXPECT_EQ(Call("waitleftmouse"), ERR_FORBIDMODAL);
    EXPECT_EQ(Call("whilemousedown"), ERR_FORBIDMODAL);
    SetModalForbidden(0);
    // Nothing held: returns at once.
    EXPECT_EQ(Call("whilemousedown"), 0);
}

// A press and its release that one pump translates still end the waits: the press is latched.
TEST_F(EventLibTest, ATapThatOnePumpSeesWholeEndsTheWait) {
    // Should a wait miss its tap, the watchdog ends it as a user abort.
    std::atomic<bool> done{false};
    // The limit is 500 steps of 10 ms, about five seconds. The flag is atomic because both threads
    // use it.
    std::thread watchdog([&done] {
        for (int i = 0; i < 500 && !done; i++) SDL_Delay(10);
        if (done) return;
        // The abort flag alone does not wake a command that blocks for events, so the main loop is
        // woken after the flag is set.
        vm_SetUserAbort(1);
        ksos_WakeMainLoop();
    });
    const uint32_t w = WindowId();
    // Both events are in SDL's queue before the command starts, so its first pump finds the key or
    // button already released again. A wait that looked only at the current state would miss the
    // tap.
    auto tap = [](SDL_Event press, SDL_Event release) {
        SDL_PushEvent(&press);
        SDL_PushEvent(&release);
    };
    tap(LeftButtonEvent(w, true), LeftButtonEvent(w, false));
    EXPECT_EQ(Call("waitleftmouse"), 0);
    tap(KeyEvent(w, SDLK_k, SDL_SCANCODE_K, true), KeyEvent(w, SDLK_k, SDL_SCANCODE_K, false));
    EXPECT_EQ(Call("waitkeydown", [](vmstateinfo *S) { vm_PushString(S, "k"); }), 0);
    tap(KeyEvent(w, SDLK_a, SDL_SCANCODE_A, true), KeyEvent(w, SDLK_a, SDL_SCANCODE_A, false));
    EXPECT_EQ(Call("waitkeydown", [](vmstateinfo *S) { vm_PushString(S, "any"); }), 0);
    // Must be set before the join. Otherwise the join would last until the watchdog times out and
    // raises the abort flag.
    done = true;
    watchdog.join();
    // The waits could also have been ended by the watchdog, so the untouched flag is what proves
    // that the taps ended them.
    EXPECT_EQ(vm_GetUserAbort(), 0) << "a wait missed its tap";
}

// ---- Joysticks, ports and the rest ----

TEST_F(EventLibTest, JoystickCommandsWithoutADevice) {
    ASSERT_EQ(Call("countjoysticks"), 0);
    // A real device would answer at port 0, and the errors expected below would not appear.
    if (Result() != 0) GTEST_SKIP() << "a game device is attached to this machine";
    EXPECT_EQ(Call("joydir", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), ERR_NOJOYATPORT);
    EXPECT_EQ(Call("joyfire", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), ERR_NOJOYATPORT);
    auto fire = [](double button) {
        return [button](vmstateinfo *S) {
            vm_PushNumber(S, 0);
            vm_PushNumber(S, button);
        };
    };
    // There is no device at port 0 here either, yet the answer is ERR_WRONGUSAGE: the button's
    // range is checked before the port is looked up.
    EXPECT_EQ(Call("joyfire", fire(33)), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("joyfire", fire(-1)), ERR_WRONGUSAGE);
}

TEST_F(EventLibTest, VirtualJoystickGivesDirectionsAndButtons) {
    // The virtual device has two axes, eight buttons and no hat.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 8, 0);
    if (index < 0) GTEST_SKIP() << "no virtual joysticks in this SDL: " << SDL_GetError();
    // This call has to come before the lookup below, because SDL_JoystickFromInstanceID finds only
    // devices that have been opened, and the test does not open the stick itself.
    ASSERT_EQ(Call("countjoysticks"), 0);
    ASSERT_EQ(Result(), 1);
    SDL_Joystick *stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr);
    // The first axis is fully right. The second is fully negative, which SDL defines as up, so the
    // direction is up and right.
    SDL_JoystickSetVirtualAxis(stick, 0, 32767);
    SDL_JoystickSetVirtualAxis(stick, 1, -32768);
    SDL_JoystickSetVirtualButton(stick, 2, 1);
    ASSERT_EQ(Call("joydir", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), 0);
    EXPECT_EQ(Result(), KSOS_JOY_UPRIGHT);
    ASSERT_EQ(Call("joyfire",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 0);
                       // SDL counts buttons from 0 and the command from 1, so SDL's button 2 is
                       // asked for as 3.
                       vm_PushNumber(S, 3);
                   }),
              0);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Call("joyfire",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 0);
                       vm_PushNumber(S, 0);
                   }),
              0);
    // Button 0 asks for all buttons as a bit mask. Only SDL's button 2 is held, which gives 1 << 2
    // = 4.
    EXPECT_EQ(Result(), 4);
    // Unplugged: the device leaves the list.
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    ASSERT_EQ(Call("countjoysticks"), 0);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Call("joydir", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), ERR_NOJOYATPORT);
}

TEST_F(EventLibTest, PortsKeyboardAndMessagesAnswerWithTheirErrors) {
    EXPECT_EQ(Call("createport", [](vmstateinfo *S) { vm_PushString(S, "kestrelle"); }), ERR_CREATEPORT);
    // A port name of 128 characters is already too long and is refused as wrong usage, not as a
    // failure to create the port.
    EXPECT_EQ(Call("createport", [](vmstateinfo *S) { vm_PushString(S, std::string(128, 'p').c_str()); }),
              ERR_WRONGUSAGE);
    auto send = [](const char *command) {
        return [command](vmstateinfo *S) {
            vm_PushString(S, "otherport");
            vm_PushString(S, command);
            vm_PushString(S, "argument");
        };
    };
    // The port does not exist in any of these calls. A malformed command name still gives
    // ERR_WRONGUSAGE, so it is checked before the port is searched, and only "open" gets as far as
    // ERR_FINDPORT.
    EXPECT_EQ(Call("sendmessage", send("a b")), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("sendmessage", send("")), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("sendmessage", send("open")), ERR_FINDPORT);
    // The error string holds the port's name, so the message can say which port was not found.
    EXPECT_STREQ(GetErrorString(), "otherport");
    EXPECT_EQ(Call("showkeyboard"), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Call("hidekeyboard"), ERR_UNSUPPORTEDFEAT);
    EXPECT_EQ(Call("breakeventhandler"), 0);
}

// The command only queues the function; the waitevent below runs it.
TEST_F(EventLibTest, RunCallbackCallsTheFunctionOnceWithItsUserdata) {
    ASSERT_EQ(Call("runcallback",
                   [](vmstateinfo *S) {
                       vm_PushNativeClosure(S, RecordMessage, 0);
                       vm_PushNumber(S, 42);
                   }),
              0);
    ASSERT_EQ(Call("waitevent"), 0);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0]["action"], "RunCallback");
    EXPECT_EQ(g_messages[0]["userdata"], "42");
    // A second delivery must add nothing, as the event was used up by its first run.
    Deliver();
    EXPECT_EQ(g_messages.size(), 1u);
}

TEST_F(EventLibTest, FreeEventCacheDropsWhatWaits) {
    ASSERT_EQ(Install({"onkeydown"}), 0);
    Key(SDLK_a, SDL_SCANCODE_A, true);
    // The handler stays installed, so the silence after Deliver comes from the dropped event.
    ASSERT_EQ(Call("freeeventcache"), 0);
    Deliver();
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(EventLibTest, QuitKeysSetThePlatformFlags) {
    ASSERT_EQ(Call("escapequit", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_ESCAPE), 1);
    // Each quit key has its own flag, and the number switches it on or off.
    ASSERT_EQ(Call("ctrlcquit", [](vmstateinfo *S) { vm_PushNumber(S, 0); }), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_CTRLC), 0);
    ASSERT_EQ(Call("leftmousequit", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    EXPECT_EQ(ksos_GetQuitFlag(KSOS_QUIT_LEFTMOUSE), 1);
    // A negative time switches the expiry off; other values are taken as the age itself, as 250
    // shows.
    ASSERT_EQ(Call("seteventtimeout", [](vmstateinfo *S) { vm_PushNumber(S, -1); }), 0);
    EXPECT_EQ(GetEventExpiryAge(), KS_EVENT_EXPIRY_OFF);
    ASSERT_EQ(Call("seteventtimeout", [](vmstateinfo *S) { vm_PushNumber(S, 250); }), 0);
    EXPECT_EQ(GetEventExpiryAge(), 250u);
    // The age is not tied to this test's objects, so the default is put back for the tests that
    // follow.
    SetEventExpiryAge(KS_EVENT_EXPIRY_DEFAULT);
}

} // namespace
