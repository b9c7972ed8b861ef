// Display windows on SDL's headless drivers: key translation (both passes, paired with the text
// that SDL sends), modifiers, the mode-switch key, mouse buttons and the wheel, drops, window close
// requests and the quit keys acting through the pump, the pump interval, geometry with a backing
// scale of 2, the letterbox, and the screen services.
#include "platform/os/ksos_present.h"
#include "window_fixture.h"

#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <vector>

namespace {

// Feeds made-up SDL events to display windows and compares what the pump posts with what is
// expected. The builder functions make the events, Push queues them, and ksos_PumpEvents or
// ksos_HandleEvents turns them into entries of g_rec, which tests of several steps clear in
// between so that a comparison sees one step only. Tests that go through ksos_HandleEvents wait 11
// ms first, because calls within 10 ms of each other pump just once. The remaining tests call the
// geometry, presentation and screen functions directly and look at the window's fields or at SDL's
// own window.
SDL_Event KeyEvent(uint32_t window, bool down, SDL_Keycode sym, SDL_Scancode scancode, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = window;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

// Follows a key press in the queue, in the order in which SDL sends the two. The text is copied
// into the event's fixed array, and SDL_strlcpy cuts off what does not fit.
SDL_Event TextEvent(uint32_t window, const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

// The position is in SDL's window coordinates, which differ from the posted ones when the backing
// scale is not 1.
SDL_Event ButtonEvent(uint32_t window, uint8_t button, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// SDL_PushEvent gives 1 only when the event was queued, not when a filter dropped it or an error
// occurred. The assertion leaves this function alone; the calling test goes on with the failure
// recorded.
void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); }

// One key press and the events it must post, in that order. An empty list means that the press
// posts nothing, as for Caps Lock.
struct keycase {
    const char *what;
    SDL_Keycode sym;
    SDL_Scancode scancode;
    uint16_t mod;
    const char *text; // what SDL types for the key, or NULL
    std::vector<postedevent> down;
};

// {type, pressed, 0, code}: raw key events (29) come before key events (3), typed characters (28)
// last.
const keycase kKeyCases[] = {
    {"A", SDLK_a, SDL_SCANCODE_A, KMOD_NONE, "a", {{29, 1, 0, 65}, {3, 1, 0, 97}, {28, 0, 0, 97}}},
    {"Shift+A", SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT, "A", {{29, 1, 0, 65}, {3, 1, 0, 65}, {28, 0, 0, 65}}},
    {"number sign", SDLK_3, SDL_SCANCODE_3, KMOD_LSHIFT, "#", {{3, 1, 0, 35}, {28, 0, 0, 35}}},
    {"digit", SDLK_7, SDL_SCANCODE_7, KMOD_NONE, "7", {{29, 1, 0, 55}, {3, 1, 0, 55}, {28, 0, 0, 55}}},
    {"keypad 5",
     SDLK_KP_5,
     SDL_SCANCODE_KP_5,
     KMOD_NUM,
     "5",
     {{29, 1, 0, 296}, {3, 1, 0, 53}, {28, 0, 0, 53}}},
    {"keypad 5 typing nothing",
     SDLK_KP_5,
     SDL_SCANCODE_KP_5,
     KMOD_NONE,
     nullptr,
     {{29, 1, 0, 296}, {3, 1, 0, 53}}},
    {"F16", SDLK_F16, SDL_SCANCODE_F16, KMOD_NONE, nullptr, {{29, 1, 0, 290}, {3, 1, 0, 290}}},
    {"Return", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_NONE, nullptr, {{29, 1, 0, 274}, {3, 1, 0, 274}}},
    {"keypad Enter",
     SDLK_KP_ENTER,
     SDL_SCANCODE_KP_ENTER,
     KMOD_NONE,
     nullptr,
     {{29, 1, 0, 273}, {3, 1, 0, 273}}},
    {"Space",
     SDLK_SPACE,
     SDL_SCANCODE_SPACE,
     KMOD_NONE,
     " ",
     {{29, 1, 0, 276}, {3, 1, 0, 276}, {28, 0, 0, 32}}},
    {"keypad *",
     SDLK_KP_MULTIPLY,
     SDL_SCANCODE_KP_MULTIPLY,
     KMOD_NONE,
     "*",
     {{29, 1, 0, 301}, {3, 1, 0, 42}, {28, 0, 0, 42}}},
    {"Ctrl+C", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, nullptr, {{29, 1, 0, 67}, {3, 1, 0, 3}}},
    {"Command+Q", SDLK_q, SDL_SCANCODE_Q, KMOD_LGUI, nullptr, {{29, 1, 0, 81}, {3, 1, 0, 113}}},
    {"e acute", SDLK_e, SDL_SCANCODE_E, KMOD_NONE, "\xC3\xA9", {{3, 1, 0, 233}, {28, 0, 0, 233}}},
    {"euro sign", SDLK_e, SDL_SCANCODE_E, KMOD_RALT, "\xE2\x82\xAC", {{28, 0, 0, 0x20AC}}},
    {"Left Shift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, nullptr, {{29, 1, 0, 306}}},
    {"Right Command", SDLK_RGUI, SDL_SCANCODE_RGUI, KMOD_RGUI, nullptr, {{29, 1, 0, 311}}},
    {"Caps Lock", SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS, nullptr, {}},
};

// Compares order, type and the three values, but not the payload; the drop test checks that by
// itself.
bool SameEvents(const std::vector<postedevent> &a, const std::vector<postedevent> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].type != b[i].type || a[i].v1 != b[i].v1 || a[i].v2 != b[i].v2 || a[i].v3 != b[i].v3)
            return false;
    return true;
}

// Text for failure messages. It leaves out v2, so a click at 10, 20 shows up as {1,10,1}.
std::string Show(const std::vector<postedevent> &events) {
    std::string s;
    for (const postedevent &e : events) {
        s += '{';
        s += std::to_string(e.type);
        s += ',';
        s += std::to_string(e.v1);
        s += ',';
        s += std::to_string(e.v3);
        s += "} ";
    }
    return s;
}

TEST_F(WindowTest, KeyTableCasesPostBothPassesAndTheTypedCharacter) {
    Open(0, 0, 64, 48);
    // All rows share one window, so each key is released before the next row to keep it from
    // affecting that one.
    for (const keycase &c : kKeyCases) {
        g_rec.events.clear();
        Push(KeyEvent(Id(), true, c.sym, c.scancode, c.mod));
        // Queued before the pump runs, so that the press and its text can be paired. For "e acute"
        // the key is a plain E, and the 233 in its key event can only come from the text bytes C3
        // A9.
        if (c.text) Push(TextEvent(Id(), c.text));
        ksos_PumpEvents(nullptr);
        EXPECT_TRUE(SameEvents(g_rec.events, c.down)) << c.what << ": " << Show(g_rec.events);

        // The release repeats the codes of the press, without a typed character.
        std::vector<postedevent> up;
        // Keeps types 3 and 29 with pressed set to 0 and drops the typed character. The number
        // sign row leaves {3, 0, 0, 35}, and the euro row leaves nothing. No text comes with a
        // release, so the pump has to remember the code from the press.
        for (postedevent e : c.down)
            if (e.type == 3 || e.type == 29) up.push_back({e.type, 0, 0, e.v3, ""});
        g_rec.events.clear();
        // SDL gives the modifiers as they are after the change, so the release of Shift or Command
        // no longer carries its own bit.
        uint16_t upmod = (c.sym == SDLK_LSHIFT || c.sym == SDLK_RGUI) ? uint16_t{0} : c.mod;
        Push(KeyEvent(Id(), false, c.sym, c.scancode, upmod));
        ksos_PumpEvents(nullptr);
        EXPECT_TRUE(SameEvents(g_rec.events, up)) << c.what << " released: " << Show(g_rec.events);
    }
}

TEST_F(WindowTest, KeyStatesAndQualifiersFollowTheKeys) {
    Open(0, 0, 64, 48);
    Push(KeyEvent(Id(), true, SDLK_a, SDL_SCANCODE_A, KMOD_NONE));
    Push(TextEvent(Id(), "a"));
    Push(KeyEvent(Id(), true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    ksos_PumpEvents(nullptr);
    // Raw codes are recorded with 314 added, which keeps them apart from character codes: the A
    // key gives 314 + 65 = 379 as well as 97 for the character, while Shift has only its raw
    // entry.
    std::vector<std::pair<uint32_t, int>> expected = {{314 + 65, 1}, {97, 1}, {314 + 306, 1}};
    EXPECT_EQ(g_rec.keys, expected);
    EXPECT_EQ(ksos_GetQualifiers(win), 0x80010000u);

    // Releasing one Shift key while the other is held reports Shift as still held.
    g_rec.events.clear();
    Push(KeyEvent(Id(), true, SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, KMOD_LSHIFT | KMOD_RSHIFT));
    Push(KeyEvent(Id(), false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_RSHIFT));
    ksos_PumpEvents(nullptr);
    // The second entry belongs to the released left key, 306, yet says pressed, because the right
    // one still holds Shift. The qualifiers keep the bits of both keys for the same reason.
    EXPECT_TRUE(SameEvents(g_rec.events, {{29, 1, 0, 307}, {29, 1, 0, 306}})) << Show(g_rec.events);
    EXPECT_EQ(ksos_GetQualifiers(win), 0x80030000u);
}

TEST_F(WindowTest, CommandReturnSwitchesModeOnReleaseOnly) {
    Open(0, 0, 64, 48);
    win->canswitchmode = 1;
    Push(KeyEvent(Id(), true, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LGUI));
    ksos_PumpEvents(nullptr);
    // The press posts its raw event but no key event (3), so a script does not see an ordinary
    // Return before the switch.
    EXPECT_TRUE(SameEvents(g_rec.events, {{29, 1, 0, 274}})) << Show(g_rec.events);
    EXPECT_EQ(win->fullscreenrequest, -1);

    g_rec.events.clear();
    Push(KeyEvent(Id(), false, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LGUI));
    ksos_PumpEvents(nullptr);
    // The release posts its raw event and then event 13, and the request goes from -1, none, to 1.
    EXPECT_TRUE(SameEvents(g_rec.events, {{29, 0, 0, 274}, {13, 0, 0, 0}})) << Show(g_rec.events);
    EXPECT_EQ(win->fullscreenrequest, 1);

    // With nomodeswitch, or while a requester is open, it is an ordinary Return.
    for (int variant = 0; variant < 2; variant++) {
        win->fullscreenrequest = -1;
        // The second variant takes the flag away again, so that the open requester is its only
        // reason to refuse. The request is put back to -1 beforehand because the release above
        // left it at 1.
        win->flags = variant == 0 ? (KSOS_WF_BORDERLESS | KSOS_WF_NOMODESWITCH) : KSOS_WF_BORDERLESS;
        win->requesteropen = variant == 1;
        g_rec.events.clear();
        Push(KeyEvent(Id(), true, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LGUI));
        Push(KeyEvent(Id(), false, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LGUI));
        ksos_PumpEvents(nullptr);
        EXPECT_TRUE(
            SameEvents(g_rec.events, {{29, 1, 0, 274}, {3, 1, 0, 274}, {29, 0, 0, 274}, {3, 0, 0, 274}}))
            << Show(g_rec.events);
        EXPECT_EQ(win->fullscreenrequest, -1);
    }
}

TEST_F(WindowTest, MouseButtonsAndTheWheel) {
    Open(0, 0, 64, 48);
    // Here type is the event the button posts and link is its index in g_rec.buttons, where the
    // current state is kept.
    struct buttoncase {
        uint8_t button;
        uint32_t type;
        int link;
    } cases[] = {{SDL_BUTTON_LEFT, 1, 1}, {SDL_BUTTON_RIGHT, 2, 2}, {SDL_BUTTON_MIDDLE, 16, 3}};
    for (const buttoncase &c : cases) {
        g_rec.events.clear();
        for (int down = 1; down >= 0; down--) {
            // The press and the release post the same type and position; only the last value tells
            // them apart, 1 and then 0.
            Push(ButtonEvent(Id(), c.button, down, 10, 20));
            ksos_PumpEvents(nullptr);
            EXPECT_EQ(g_rec.buttons[c.link], down);
        }
        EXPECT_TRUE(SameEvents(g_rec.events, {{c.type, 10, 20, 1}, {c.type, 10, 20, 0}}))
            << Show(g_rec.events);
    }

    // Up gives 11 and down gives 12, a flipped wheel turns that round, and sideways movement gives
    // 12 in both directions. The last row moves by 0.25, which is less than a whole step.
    struct wheelcase {
        float x, y;
        uint32_t direction;
        uint32_t type;
    } wheels[] = {
        {0, 1, SDL_MOUSEWHEEL_NORMAL, 11},  {0, -1, SDL_MOUSEWHEEL_NORMAL, 12},
        {1, 0, SDL_MOUSEWHEEL_NORMAL, 12},  {-1, 0, SDL_MOUSEWHEEL_NORMAL, 12},
        {0, 1, SDL_MOUSEWHEEL_FLIPPED, 12}, {0, 0.25f, SDL_MOUSEWHEEL_NORMAL, 11},
    };
    for (const wheelcase &w : wheels) {
        g_rec.events.clear();
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = Id();
        e.wheel.x = static_cast<int>(w.x);
        // The cast turns 0.25 into 0, so in that row only preciseY tells the direction.
        e.wheel.y = static_cast<int>(w.y);
        e.wheel.preciseX = w.x;
        e.wheel.preciseY = w.y;
        e.wheel.direction = w.direction;
        Push(e);
        ksos_PumpEvents(nullptr);
        EXPECT_TRUE(SameEvents(g_rec.events, {{w.type, 0, 0, 0}})) << w.x << "," << w.y;
    }

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = Id();
    // Motion is counted in g_rec.moves instead of being compared as a posted event.
    Push(motion);
    ksos_PumpEvents(nullptr);
    EXPECT_EQ(g_rec.moves, 1);
}

TEST_F(WindowTest, AClickInADragRegionOfABorderlessWindowPostsNoButtonEvent) {
    Open(0, 0, 64, 48);
    // The click at 5, 5 falls inside this strip of 64 by 10. The press and release together post a
    // single event 4, and the recorded button state stays at 0.
    win->dragregions[0] = {0, 0, 0, 64, 10};
    win->numdragregions = 1;
    Push(ButtonEvent(Id(), SDL_BUTTON_LEFT, true, 5, 5));
    Push(ButtonEvent(Id(), SDL_BUTTON_LEFT, false, 5, 5));
    ksos_PumpEvents(nullptr);
    EXPECT_TRUE(SameEvents(g_rec.events, {{4, 0, 0, 0}})) << Show(g_rec.events);
    EXPECT_EQ(g_rec.buttons[1], 0);
}

TEST_F(WindowTest, ADropOfTwoFilesIsOneEventWithBothPaths) {
    Open(0, 0, 64, 48);
    auto drop = [&](uint32_t type, const char *file) {
        SDL_Event e{};
        e.type = type;
        e.drop.windowID = Id();
        // SDL2 leaves it to the receiver to free the file name with SDL_free, so it must come from
        // SDL's allocator and not be a literal.
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        Push(e);
    };
    // Without an "ondropfile" handler the window takes no drops.
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp/a");
    drop(SDL_DROPCOMPLETE, nullptr);
    ksos_PumpEvents(nullptr);
    EXPECT_TRUE(g_rec.events.empty());

    // From here on the window takes drops. The same sequence that posted nothing before now yields
    // one event, sent when the drop is complete.
    ksos_UpdateDropTarget(win, 1);
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPFILE, "/tmp/a");
    drop(SDL_DROPFILE, "/tmp/b");
    drop(SDL_DROPCOMPLETE, nullptr);
    ksos_PumpEvents(nullptr);
    ASSERT_EQ(g_rec.events.size(), 1u);
    EXPECT_EQ(g_rec.events[0].type, 14u);
    // Each path ends with a zero byte and one more ends the list: 6 + 1 + 6 + 1 + 1 = 15. The
    // length has to be given because a plain C string would stop at the first zero.
    EXPECT_EQ(g_rec.events[0].payload, std::string("/tmp/a\0/tmp/b\0\0", 15));
}

SDL_Event WindowEvent(uint32_t window, uint8_t what, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = what;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

TEST_F(WindowTest, ClosingWithoutACloseHandlerEndsTheRun) {
    Open(0, 0, 64, 48);
    // Gets past the pump interval; otherwise ksos_HandleEvents could return without looking at the
    // close request.
    ksos_Delay(11);
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_CLOSE));
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 1);
    EXPECT_TRUE(SameEvents(g_rec.events, {{7, 0, 0, 0}})) << Show(g_rec.events);
    // The script still gets event 7, but as nothing handles it the run is asked to quit. The
    // result 1 with error 0 means a stop that is not a failure, and the window's close request is
    // used up.
    EXPECT_EQ(g_rec.quitrequests, 1);
    EXPECT_EQ(win->closerequested, 0u);
    EXPECT_EQ(error, 0);
}

TEST_F(WindowTest, WithACloseHandlerTheScriptDecides) {
    Open(0, 0, 64, 48);
    // The same request as in the test above. Event 7 is posted as before, but the run goes on and
    // nobody asks it to quit.
    g_rec.closehandler = 1;
    ksos_Delay(11);
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_CLOSE));
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
    EXPECT_TRUE(SameEvents(g_rec.events, {{7, 0, 0, 0}}));
    EXPECT_EQ(g_rec.quitrequests, 0);
}

TEST_F(WindowTest, QuitKeysActOnlyWhileTheirFlagIsOn) {
    Open(0, 0, 64, 48);
    struct quitcase {
        int flag;
        SDL_Keycode sym;
        SDL_Scancode scancode;
        uint16_t mod;
    } cases[] = {{KSOS_QUIT_ESCAPE, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, KMOD_NONE},
                 {KSOS_QUIT_CTRLC, SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL}};
    for (const quitcase &c : cases) {
        // The flag is off in the first pass and on in the second. The key press of the first pass
        // must be consumed although it has no effect, or it would end the run as soon as the flag
        // goes on.
        for (int on = 0; on < 2; on++) {
            g_rec.quitrequests = 0;
            g_rec.abortflag = 0;
            ksos_SetQuitFlag(nullptr, c.flag, on);
            ksos_Delay(11);
            Push(KeyEvent(Id(), true, c.sym, c.scancode, c.mod));
            int error = 0;
            EXPECT_EQ(ksos_HandleEvents(nullptr, &error), on) << c.flag;
            EXPECT_EQ(g_rec.quitrequests, on);
            EXPECT_EQ(win->escapepressed + win->ctrlcpressed, 0u); // consumed by the pump
        }
    }

    // LeftMouseQuit: a held left button.
    g_rec.quitrequests = 0;
    ksos_SetQuitFlag(nullptr, KSOS_QUIT_LEFTMOUSE, 1);
    // No release follows, so the button counts as held when the events are handled.
    Push(ButtonEvent(Id(), SDL_BUTTON_LEFT, true, 0, 0));
    ksos_Delay(11);
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 1);
    EXPECT_EQ(g_rec.quitrequests, 1);
}

TEST_F(WindowTest, TwoHandleEventsWithin10MsPumpOnceButBothDrawVideoFrames) {
    Open(0, 0, 64, 48);
    ksos_Delay(11);
    int error = 0;
    Push(KeyEvent(Id(), true, SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE));
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
    // One press of F1 posts two events, the raw one and the key event.
    EXPECT_EQ(g_rec.events.size(), 2u);

    Push(KeyEvent(Id(), false, SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE));
    // Called at once, so the queue is left alone and the count of events stays at 2, while the
    // video frames are drawn a second time. After the delay the waiting release brings the count
    // to 4.
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
    EXPECT_EQ(g_rec.events.size(), 2u); // not pumped: the release waits
    EXPECT_EQ(g_rec.videoframes, 2);

    ksos_Delay(11);
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
    EXPECT_EQ(g_rec.events.size(), 4u);
}

TEST_F(WindowTest, FocusAndUserSizeChanges) {
    Open(0, 0, 64, 48, KSOS_WF_SIZEABLE);
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_FOCUS_GAINED));
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_FOCUS_LOST));
    ksos_PumpEvents(nullptr);
    EXPECT_TRUE(SameEvents(g_rec.events, {{8, 0, 0, 0}, {6, 0, 0, 0}})) << Show(g_rec.events);
    EXPECT_EQ(g_rec.active, 0);

    // A size change that this layer made itself is not reported; one by the user is, once, and
    // the next pump hands it to the display code.
    g_rec.events.clear();
    // The size equals the one the window already has, which is how a change made by this layer is
    // told from one by the user.
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_SIZE_CHANGED, 64, 48));
    ksos_PumpEvents(nullptr);
    EXPECT_TRUE(g_rec.events.empty());
    // SDL may queue an event of its own for this call in addition to the one pushed below; the
    // script must still get a single event 5.
    SDL_SetWindowSize(Sdl(), 100, 80);
    Push(WindowEvent(Id(), SDL_WINDOWEVENT_SIZE_CHANGED, 100, 80));
    ksos_Delay(11);
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
    EXPECT_TRUE(SameEvents(g_rec.events, {{5, 0, 0, 0}})) << Show(g_rec.events);
    EXPECT_EQ(win->width, 100);
    EXPECT_EQ(win->height, 80);
    EXPECT_EQ(g_rec.resizes, 1);
    // The display code has been given the new size, and the request is cleared so that a later
    // pump does not repeat it.
    EXPECT_EQ(win->resizepending, 0u);
}

// A window that shows its bitmap one to one in a software renderer's framebuffer draws in that
// framebuffer: the bitmap's pixels become its memory at the next present. Before SDL could replace
// the framebuffer (a size change), when something is drawn over the bitmap (a menu strip) and when
// the window closes, the bitmap gets its own pixels back with the picture the window showed; a
// deferred fill is written into the framebuffer; a bitmap freed meanwhile frees only its own pixels.
TEST_F(WindowTest, ABitmapThatIsTheFramebufferKeepsItsPictureWhateverTheWindowDoes) {
    Open(0, 0, 64, 48, KSOS_WF_BORDERLESS | KSOS_WF_SIZEABLE);
    // Gives each pixel a value of its own: the row in bits 16 to 23, the column in bits 8 to 15
    // and the seed in the low byte. Column 3 of row 2 with seed 7 is 0xFF020307, so a shifted or
    // stale picture is noticed. It reads pixels and bytesperrow afresh because both may change
    // when the bitmap moves to other memory.
    const auto paint = [&](uint32_t seed) {
        for (uint32_t y = 0; y < 48; y++) {
            auto *row = reinterpret_cast<uint32_t *>(bitmap->pixels + y * bitmap->bytesperrow);
            for (uint32_t x = 0; x < 64; x++) row[x] = 0xFF000000u | (y << 16) | (x << 8) | seed;
        }
    };
    // Counts the pixels that differ from what paint wrote with this seed; 0 means the whole
    // picture is there.
    const auto unlike = [&](uint32_t seed) {
        int n = 0;
        for (uint32_t y = 0; y < 48; y++) {
            const auto *row = reinterpret_cast<const uint32_t *>(bitmap->pixels + y * bitmap->bytesperrow);
            for (uint32_t x = 0; x < 64; x++) n += row[x] != (0xFF000000u | (y << 16) | (x << 8) | seed);
        }
        return n;
    };
    // Asks for the whole view and then carries out the pending presents, since the bitmap moves
    // into the framebuffer only when the present takes place.
    const auto show = [&] {
        ksos_PresentDisplayRect(win, 0, 0, 64, 48);
        ksos_PresentPendingDisplays(0);
    };
    const auto isframebuffer = [&] {
        // The bitmap must use the very memory of SDL's current surface, and ownpixels must hold
        // the memory it had before. Comparing the pictures alone would not tell sharing from
        // copying.
        SDL_Surface *framebuffer = SDL_GetWindowSurface(Sdl());
        return bitmap->ownpixels && framebuffer && framebuffer->pixels == bitmap->pixels;
    };
    // Opening showed the picture through the framebuffer.
    ASSERT_TRUE(isframebuffer());
    // Writes straight into the framebuffer, as the check above has shown that the two are one.
    paint(7);
    show();
    EXPECT_EQ(unlike(7), 0);

    // A size change, and one back: the picture stays the bitmap's; one to one again, the new
    // framebuffer takes it.
    SDL_SetWindowSize(Sdl(), 100, 80);
    // Checked without a pump in between: the bitmap must have its own memory back by the time
    // SDL_SetWindowSize returns, because SDL may replace the surface after that.
    EXPECT_EQ(bitmap->ownpixels, nullptr);
    EXPECT_EQ(unlike(7), 0);
    SDL_SetWindowSize(Sdl(), 64, 48);
    // Lets the window take in the size changes, so that the next present finds it one to one with
    // the bitmap again.
    ksos_PumpEvents(nullptr);
    show();
    ASSERT_TRUE(isframebuffer());
    EXPECT_EQ(unlike(7), 0);

    // A menu strip over the view.
    std::vector<uint32_t> menu(64 * 48, 0);
    // As long as a menu lies over the view the bitmap must not be the framebuffer, or the menu
    // would be drawn into the bitmap's own picture.
    win->menupixels = menu.data();
    win->menuwidth = 64, win->menuheight = 48;
    show();
    EXPECT_EQ(bitmap->ownpixels, nullptr);
    EXPECT_EQ(unlike(7), 0);
    win->menupixels = nullptr, win->menuwidth = win->menuheight = 0;
    // A new seed tells this picture from the old one with seed 7 that may remain in either memory.
    paint(9);
    show();
    ASSERT_TRUE(isframebuffer());
    EXPECT_EQ(unlike(9), 0);

    // A deferred fill is written where the window shows it.
    ASSERT_EQ(ksos_DeferBitMapFill(bitmap, 0xFF123456u), 1);
    show();
    ASSERT_TRUE(isframebuffer());
    const auto *shown = static_cast<const uint32_t *>(SDL_GetWindowSurface(Sdl())->pixels);
    EXPECT_EQ(shown[0], 0xFF123456u);
    // The last of the 3072 pixels, index 47 * 64 + 63 = 3071, shows together with the first that
    // the fill covered the whole area.
    EXPECT_EQ(shown[47 * 64 + 63], 0xFF123456u);

    // Closing.
    paint(11);
    // The picture with seed 11 was painted after the last present and exists in the framebuffer
    // only, so closing has to copy it back before SDL frees that memory.
    ksos_CloseDisplay(win);
    EXPECT_EQ(bitmap->ownpixels, nullptr);
    EXPECT_EQ(unlike(11), 0);

    // Freed while it is the framebuffer: the window keeps its framebuffer and can show it.
    ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
    ASSERT_TRUE(isframebuffer());
    // The window must let go of the bitmap before it is freed, or the present below would use a
    // dangling pointer.
    win->bitmap = nullptr;
    ksos_FreeBitMap(bitmap);
    bitmap = nullptr;
    ksos_PresentPendingDisplays(0);
    // SDL gives 0 when the surface could be shown, so freeing the bitmap did not take the
    // framebuffer's memory with it.
    EXPECT_EQ(SDL_UpdateWindowSurface(Sdl()), 0);
}

TEST_F(WindowTest, ABorderlessWindowHasNoBordersAndSitsAtTheDisplaysPosition) {
    Open(30, 40, 64, 48);
    EXPECT_EQ(win->borderleft, 0);
    EXPECT_EQ(win->bordertop, 0);
    EXPECT_EQ(win->borderwidth, 0);
    EXPECT_EQ(win->borderheight, 0);
    int x, y;
    SDL_GetWindowPosition(Sdl(), &x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(win->state, static_cast<uint32_t>(KSOS_DISPSTATE_OPEN));
    ksos_CloseDisplay(win);
    EXPECT_EQ(win->state, static_cast<uint32_t>(KSOS_DISPSTATE_CLOSED));
}

TEST_F(WindowTest, ABackingScaleOf2HalvesTheWindowInPointsAndReadsBackInPixels) {
    // Must be set before the window opens, because the size and position in points are worked out
    // then: 640 / 2 = 320 and 100 / 2 = 50.
    kslinux::SetBackingScaleOverride(2.0);
    Open(100, 100, 640, 480);
    EXPECT_EQ(win->coordscale, 2.0);
    int x, y, w, h;
    SDL_GetWindowPosition(Sdl(), &x, &y);
    SDL_GetWindowSize(Sdl(), &w, &h);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // The user moves the window: the display reads pixels again.
    SDL_SetWindowPosition(Sdl(), 61, 70);
    // Reads the position back from SDL and turns points into pixels: 61 * 2 = 122 and 70 * 2 =
    // 140. The size still gives 320 * 2 = 640.
    ksos_ReadWindowGeometry(win);
    EXPECT_EQ(win->x, 122);
    EXPECT_EQ(win->y, 140);
    EXPECT_EQ(win->width, 640);
    EXPECT_EQ(win->height, 480);

    // The mouse reports pixels too.
    Push(ButtonEvent(Id(), SDL_BUTTON_LEFT, true, 15, 7));
    ksos_PumpEvents(nullptr);
    // The click at 15, 7 in points arrives as 30, 14.
    EXPECT_TRUE(SameEvents(g_rec.events, {{1, 30, 14, 1}})) << Show(g_rec.events);

    // With native units the display works in points.
    win->flags |= KSOS_WF_NATIVEUNITS;
    ksos_UpdateScaleFactor(win);
    EXPECT_EQ(win->backingscale, 2.0);
    // The screen's own scale is still 2; only the factor applied to coordinates drops to 1.
    EXPECT_EQ(win->coordscale, 1.0);
}

TEST(Letterbox, KeepsTheProportionsAndGivesTheOddPixelToTheRightOrBottom) {
    // The borders are left, top, right and bottom. In an area 1001 wide and 480 high the 640 by
    // 480 picture fits at its own size and leaves 361 columns: 180 go to the left and 181 to the
    // right. An area without width gets no borders at all.
    struct letterboxcase {
        int32_t w, h, bw, bh;
        int32_t borders[4];
    } cases[] = {
        {1000, 480, 640, 480, {180, 0, 180, 0}}, {1001, 480, 640, 480, {180, 0, 181, 0}},
        {640, 480, 640, 480, {0, 0, 0, 0}},      {640, 1000, 640, 480, {0, 260, 0, 260}},
        {640, 1001, 640, 480, {0, 260, 0, 261}}, {0, 480, 640, 480, {0, 0, 0, 0}},
    };
    for (const letterboxcase &c : cases) {
        int32_t b[4];
        ksos_LayoutLetterbox(c.w, c.h, c.bw, c.bh, b);
        EXPECT_EQ(std::vector<int32_t>(b, b + 4), std::vector<int32_t>(c.borders, c.borders + 4))
            << c.w << "x" << c.h;
    }
}

TEST_F(WindowTest, AScaledDisplayThatKeepsItsProportionsIsLetterboxed) {
    Open(0, 0, 640, 480, KSOS_WF_BORDERLESS | KSOS_WF_KEEPPROPORTIONS | KSOS_WF_SIZEABLE);
    // Borders appear only while the display scales; once this is 0 again, the last check finds all
    // four at 0.
    win->scaling = 1;
    SDL_SetWindowSize(Sdl(), 1001, 480);
    ksos_RelayoutDisplay(win);
    EXPECT_EQ(std::vector<int32_t>(win->letterbox, win->letterbox + 4),
              (std::vector<int32_t>{180, 0, 181, 0}));
    // Uses up the events of the size change, so that only the click is left to compare.
    ksos_PumpEvents(nullptr);
    g_rec.events.clear();

    // Mouse positions stay relative to the content area, borders included.
    Push(ButtonEvent(Id(), SDL_BUTTON_LEFT, true, 200, 10));
    ksos_PumpEvents(nullptr);
    // The column stays 200; it is not reduced by the left border to 200 - 180 = 20.
    EXPECT_TRUE(SameEvents(g_rec.events, {{1, 200, 10, 1}})) << Show(g_rec.events);

    win->scaling = 0;
    ksos_RelayoutDisplay(win);
    EXPECT_EQ(std::vector<int32_t>(win->letterbox, win->letterbox + 4), (std::vector<int32_t>{0, 0, 0, 0}));
}

TEST_F(WindowTest, ScreenServices) {
    Open(0, 0, 64, 48);
    // Without an array the call only counts. That count sizes the array for the second call, which
    // may list fewer modes but must not list more.
    int count = ksos_GetScreenModes(win, nullptr);
    ASSERT_GE(count, 1);
    std::vector<ksos_screenmodeinfo> modes(static_cast<size_t>(count));
    int listed = ksos_GetScreenModes(win, modes.data());
    ASSERT_GE(listed, 1);
    EXPECT_LE(listed, count);
    // A request no mode meets keeps the current mode and succeeds.
    EXPECT_EQ(ksos_SetScreenMode(win, 100000, 100000, 0, 0), 0);
    EXPECT_EQ(ksos_SetScreenMode(win, 1, 1, 0, KSOS_SCREEN_BACKFILLED), 0);
    // Restoring has to succeed even though neither request above was meant to find a fitting mode.
    EXPECT_EQ(ksos_RestoreScreenMode(win), 0);

    ksos_monitorinfo *monitors = ksos_GetMonitorInfo(win);
    ASSERT_NE(monitors, nullptr);
    EXPECT_GT(monitors->width, 0);
    while (monitors) {
        // The caller owns the list and frees it node by node, so the link must be read before its
        // node is gone.
        ksos_monitorinfo *next = monitors->next;
        ksos_FreeMem(monitors);
        monitors = next;
    }

    // No screen fade on this desktop: the failure value, never success. The screen grab reads an X
    // server's root window, so without one it gives nothing.
    uint32_t token = 99;
    // The token starts at 99, so the 0 checked below proves that the call wrote it. That 0 is then
    // a valid argument for ksos_FadeIn.
    ksos_FadeOut(&token, 1);
    EXPECT_EQ(token, 0u);
    ksos_FadeIn(token, 1);
    // With a display the result would depend on the X server at hand, so it is checked only where
    // there is none.
    if (!std::getenv("DISPLAY")) {
        EXPECT_EQ(ksos_GrabScreen(win, 0, 0, 10, 10), nullptr);
    }

    EXPECT_EQ(ksos_GetDisplayAttr(win, 1), 32);
    EXPECT_EQ(ksos_GetDisplayAttr(win, 4), 1);
    EXPECT_EQ(ksos_GetDisplayAttr(win, 7), 16);
    int32_t dx, dy;
    ksos_GetScreenDPI(&dx, &dy);
    EXPECT_EQ(dx, 72);
}

TEST_F(WindowTest, PointersNeedADriverWithCursors) {
    Open(0, 0, 64, 48);
    // Four ARGB pixels for a pointer of 2 by 2: red, green, blue and a fully transparent one.
    uint32_t pixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0};
    void *cursor = nullptr;
    int result = ksos_CreatePointer(pixels, 0, 1, 1, &cursor, 2, 2);
    // Only the dummy driver is certain to have no cursors. On another driver the call may succeed,
    // so its result is not judged there.
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "dummy") == 0) {
        EXPECT_EQ(result, ERR_POINTERIMG);
        EXPECT_EQ(cursor, nullptr);
    }
    // A missing image is refused whatever the driver.
    EXPECT_EQ(ksos_CreatePointer(nullptr, 0, 0, 0, &cursor, 2, 2), ERR_POINTERIMG);
    ksos_HidePointer(win);
    EXPECT_EQ(win->pointerhidden, 1u);
    // Setting a pointer shows it again even when no cursor is given, which undoes the hiding
    // above.
    ksos_SetPointer(win, nullptr, 1);
    EXPECT_EQ(win->pointerhidden, 0u);
}

TEST_F(WindowTest, AShapeNeedsTheX11Driver) {
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) GTEST_SKIP() << "covered by the Xvfb tests";
    std::vector<uint8_t> alpha(64 * 48, 255);
    // The size is set by hand because Open is not used here; it must match the 64 * 48 bytes of
    // the alpha mask.
    win->width = 64, win->height = 48;
    EXPECT_EQ(ksos_OpenDisplay(win, 1, nullptr, alpha.data()), ERR_WINDOW);
    // A refused open must not leave an SDL window behind.
    EXPECT_EQ(win->sys->window, nullptr);
}

} // namespace
