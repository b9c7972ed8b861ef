// Window input through the event system's links: a key pressed, a button held and the focus lost in
// a platform window (SDL's dummy driver) arrive as entries of the platform event queue and in the
// display's input state.
#include "core/events/dispatch.h"
#include "core/events/eventqueue.h"
#include "core/events/platforminput.h"
#include "platform/linux/ksos_sdl.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

displayinputinfo g_input;
int g_display;
displayarrayinfo *const kDisplay = reinterpret_cast<displayarrayinfo *>(&g_display);

displayinputinfo *InputOf(displayarrayinfo *display) { return display == kDisplay ? &g_input : nullptr; }

class PlatformInputTest : public ::testing::Test {
protected:
    displaywindowinfo *win = nullptr;

    void SetUp() override {
        ASSERT_EQ(InitEventQueue(), 0);
        InitDisplayInput(&g_input);
        dispatchlinks links{};
        links.displayinput = InputOf;
        SetDispatchLinks(&links);
        ConnectPlatformInput();
        ASSERT_EQ(ksos_InitPlatform(), 0);
        ASSERT_EQ(ksos_AllocWindowRecord(nullptr, kDisplay, &win), 0);
        win->width = 32, win->height = 24;
        win->flags = KSOS_WF_BORDERLESS;
        ASSERT_EQ(ksos_OpenDisplay(win, 1, nullptr, nullptr), 0);
        ksos_PumpEvents(nullptr);
        DropOSEvents(nullptr, 0xFFFFFFFFu, 1);
    }
    void TearDown() override {
        ksos_FreeWindowRecord(win);
        ksos_CleanupCocoa();
        DisconnectPlatformInput();
        SetDispatchLinks(nullptr);
        CloseEventQueue(nullptr);
    }

    // (type, value3) of every queued entry of the display.
    std::vector<std::pair<uint32_t, uint32_t>> Entries() {
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        LockOSEventQueue();
        for (oseventinfo *e = OSEventQueueHead(); e; e = e->next)
            if (e->display == kDisplay) entries.emplace_back(e->type, e->value3);
        UnlockOSEventQueue();
        return entries;
    }

    void Push(SDL_Event e) {
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        ksos_PumpEvents(nullptr);
    }
};

TEST_F(PlatformInputTest, KeysButtonsAndFocusReachTheQueueAndTheInputState) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = win->sys->windowid;
    key.key.keysym.sym = SDLK_F1;
    key.key.keysym.scancode = SDL_SCANCODE_F1;
    Push(key);
    EXPECT_EQ(Entries(), (std::vector<std::pair<uint32_t, uint32_t>>{{OSEV_RAWKEY, 261}, {OSEV_KEY, 261}}));
    EXPECT_EQ(g_input.keys[261].load(), 1);
    EXPECT_EQ(g_input.rawkeys[261].load(), 1);

    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.windowID = win->sys->windowid;
    button.button.button = SDL_BUTTON_RIGHT;
    Push(button);
    EXPECT_EQ(g_input.rightbutton.load(), 1u);

    // Losing the focus releases every key.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.windowID = win->sys->windowid;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(focus);
    EXPECT_EQ(g_input.active.load(), 0u);
    EXPECT_EQ(g_input.keys[261].load(), 0);
    EXPECT_EQ(g_input.rawkeys[261].load(), 0);
    EXPECT_EQ(Entries().back(), (std::pair<uint32_t, uint32_t>{OSEV_INACTIVEWINDOW, 0}));

    // A close request counts as handled when the display has a close handler.
    g_input.hasclosehandler = 1;
    SDL_Event close = focus;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    Push(close);
    EXPECT_EQ(Entries().back(), (std::pair<uint32_t, uint32_t>{OSEV_CLOSEWINDOW, 0}));
    ksos_Delay(11);
    int error = 0;
    EXPECT_EQ(ksos_HandleEvents(nullptr, &error), 0);
}

} // namespace
