// The event library in a virtual machine with one fake display whose window is a real platform
// window on SDL's current video driver (the dummy one under the test suite). The display layer is
// played by the fixture: its links answer for the display, its background picture with its button
// list, and a list of fake layers. Input arrives as synthetic SDL events; handlers are native
// functions that record the message tables they receive.
#pragma once

#include "eventlib_base.h"
#include "platform/linux/ksos_sdl.h"

#include <SDL.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace evtest {

// A value-initialised geometry has visible at 0, so a layer added by resize is hidden and has no
// size until the test fills it in.
struct fakelayer {
    buttonlayerinfo geometry{};
    ksBGPicButton *button = nullptr;
    std::string name;
    bool opaque = true; // what the pixel-exact test answers
};

// The address of an element of layers is what the links hand out as the layer pointer, so the
// vector must not be resized or reordered while a button hangs on one of its layers.
struct fakedisplay {
    displayinputinfo input;
    displaywindowinfo *window = nullptr;
    ksBGPicButton *buttons = nullptr; // the background picture's list
    std::vector<fakelayer> layers;    // bottom first
    int32_t offx = 0, offy = 0;       // content offset
    double scale = 1.0;               // window pixels per display pixel
};

// One global object, because the links are plain function pointers made from lambdas without
// captures and have nowhere else to find their state.
inline fakedisplay g_display;
// The cast address is only an identity: the fixture's links compare it or ignore it and never read
// a displayarrayinfo through it.
inline displayarrayinfo *Display() { return reinterpret_cast<displayarrayinfo *>(&g_display); }
// The address of the list head stands for the picture. It is a void pointer that differs from
// null, and the links that receive it answer from g_display instead of looking into it.
inline void *Picture() { return &g_display.buttons; }

// One recorded message table: every field as text (numbers in %g, light userdata as "<ptr>").
using message = std::map<std::string, std::string>;
// Grows over the whole test, in the order in which the handlers ran. SetUp empties it, and a test
// that wants to look at one phase alone clears it in between.
inline std::vector<message> g_messages;

// Expects the message table at stack index 1. The loop keeps the key on the stack and drops the
// value at the end of each round, because vm_Next continues from the key it finds there.
inline int RecordMessage(vmstateinfo *L) {
    message m;
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        std::string key = vm_ToString(L, -2);
        int type = vm_GetType(L, -1);
        if (type == VMT_NUMBER) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", vm_ToNumber(L, -1));
            m[key] = buffer;
        } else if (type == VMT_STRING) {
            m[key] = vm_ToString(L, -1);
        } else if (type == VMT_TABLE) {
            std::string list;
            // Reads from index 0 up to the first entry that is not a string, so "a", "b" becomes
            // "a,b" and an empty table becomes an empty text. Both ways out of a round pop the
            // entry, which leaves the table on top again for the next read and for the pop below.
            for (int i = 0;; i++) {
                vm_RawGetIndex(L, -1, i);
                if (vm_GetType(L, -1) != VMT_STRING) {
                    vm_SetTop(L, -2);
                    break;
                }
                if (i) list += ',';
                list += vm_ToString(L, -1);
                vm_SetTop(L, -2);
            }
            m[key] = list;
        } else {
            m[key] = "<" + std::string(vm_GetTypeName(L, type)) + ">";
        }
        vm_SetTop(L, -2);
    }
    g_messages.push_back(m);
    return 0;
}

// ---- The display layer's links ----

inline void ToDisplayPixels(int32_t *x, int32_t *y) {
    *x = static_cast<int32_t>((*x - g_display.offx) / g_display.scale);
    *y = static_cast<int32_t>((*y - g_display.offy) / g_display.scale);
}

// Gives raw window pixels, before offset and scale; the button links convert them in a separate
// step through topicture, while mouseposition below does both at once. Selector 2 asks for x and 1
// for y. Without a window the answer is 0, 0.
inline void WindowPointer(displayarrayinfo *, int32_t *x, int32_t *y) {
    *x = g_display.window ? ksos_GetMouseCoord(2, g_display.window) : 0;
    *y = g_display.window ? ksos_GetMouseCoord(1, g_display.window) : 0;
}

// The dispatch and callback links start from the ones already set, so entries that are not
// replaced here stay as they were. The button links start from zero, so an entry not assigned
// below is null.
inline void InstallDisplayLinks() {
    dispatchlinks dl = GetDispatchLinks();
    dl.firstdisplay = [] { return Display(); };
    // Null ends the walk over the displays after the first one.
    dl.nextdisplay = [](displayarrayinfo *) -> displayarrayinfo * { return nullptr; };
    dl.displayinput = [](displayarrayinfo *d) { return d == Display() ? &g_display.input : nullptr; };
    dl.currentdisplay = [] { return Display(); };
    dl.displaywindow = [](displayarrayinfo *) { return g_display.window; };
    SetDispatchLinks(&dl);

    callbacklinks cl = GetCallbackLinks();
    // This id comes back as the field "display" of the button messages, where the tests expect
    // "7".
    cl.displayid = [](displayarrayinfo *) { return ksidinfo{7, nullptr}; };
    cl.mouseposition = [](displayarrayinfo *d, int32_t *x, int32_t *y) {
        WindowPointer(d, x, y);
        ToDisplayPixels(x, y);
    };
    cl.topixels = [](displayarrayinfo *, int32_t *x, int32_t *y) { ToDisplayPixels(x, y); };
    cl.qualifiers = [](displayarrayinfo *) {
        return g_display.window ? ksos_GetQualifiers(g_display.window) : 0u;
    };
    // The same 200 by 100 as the window that SetUp opens; the two must be changed together.
    cl.displaysize = [](displayarrayinfo *, int32_t *w, int32_t *h) { *w = 200, *h = 100; };
    cl.displayposition = [](displayarrayinfo *, int32_t *x, int32_t *y) { *x = 11, *y = 22; };
    SetCallbackLinks(&cl);

    buttonlinks bl{};
    bl.target = [](int, void **bgpic) {
        *bgpic = Picture();
        return 0;
    };
    bl.bgpicid = [](void *) { return ksidinfo{3, nullptr}; };
    bl.buttonlist = [](void *) { return &g_display.buttons; };
    bl.bgpicsize = [](void *, int32_t *w, int32_t *h) { *w = 200, *h = 100; };
    bl.displaybgpic = [](displayarrayinfo *) { return Picture(); };
    bl.pointer = WindowPointer;
    bl.topicture = [](displayarrayinfo *, int32_t *x, int32_t *y, int) { ToDisplayPixels(x, y); };
    // Layer numbers start at 1, so layer 2 is layers[1]. Zero and negative numbers are refused
    // before the cast to size_t could turn them into huge ones. The explicit int gives both return
    // statements the same type, which the deduced return type of the lambda needs.
    bl.findlayer = [](vmstateinfo *L, void *, int idx, void **layer) {
        int n = vm_CheckInteger(L, idx);
        if (n < 1 || static_cast<size_t>(n) > g_display.layers.size()) return int(ERR_LAYERRANGE);
        *layer = &g_display.layers[static_cast<size_t>(n - 1)];
        return 0;
    };
    bl.layerbutton = [](void *layer) { return static_cast<fakelayer *>(layer)->button; };
    bl.setlayerbutton = [](void *layer, ksBGPicButton *b) { static_cast<fakelayer *>(layer)->button = b; };
    bl.layergeometry = [](void *layer, buttonlayerinfo *out) {
        *out = static_cast<fakelayer *>(layer)->geometry;
    };
    bl.layerpixelhit = [](void *layer, int32_t, int32_t) {
        return static_cast<fakelayer *>(layer)->opaque ? 1 : 0;
    };
    // The walk over the layers starts at the last element, the topmost, and layerbelow steps back
    // one element at a time until the first one gives null.
    bl.toplayer = [](void *) -> void * {
        return g_display.layers.empty() ? nullptr : &g_display.layers.back();
    };
    bl.layerbelow = [](void *, void *layer) -> void * {
        auto *l = static_cast<fakelayer *>(layer);
        return l == &g_display.layers.front() ? nullptr : l - 1;
    };
    // The inverse of findlayer: the distance from the first element plus 1.
    bl.layerposition = [](void *, void *layer) {
        return static_cast<int32_t>(static_cast<fakelayer *>(layer) - g_display.layers.data() + 1);
    };
    bl.layername = [](void *layer) { return static_cast<fakelayer *>(layer)->name.c_str(); };
    SetButtonLinks(&bl);
}

// Adds the fake display and an open window to the started event library, and wraps the making of
// SDL events. Push only queues and translates an event; handlers run when the test calls Deliver
// or another command that dispatches, so several inputs can wait together.
class EventLibTest : public EventLibraryTest {
protected:
    // The base comes first because the links and the window need its virtual machine and platform.
    // The globals outlive a test, so they are put back before the links can answer from them.
    void SetUp() override {
        EventLibraryTest::SetUp();
        g_messages.clear();
        g_display.buttons = nullptr;
        g_display.layers.clear();
        g_display.offx = g_display.offy = 0;
        g_display.scale = 1.0;
        InitDisplayInput(&g_display.input);
        InstallDisplayLinks();
        ASSERT_EQ(ksos_InitApplication(L), 0);
        ASSERT_EQ(ksos_AllocWindowRecord(L, Display(), &g_display.window), 0);
        displaywindowinfo *w = g_display.window;
        w->x = 0, w->y = 0, w->width = 200, w->height = 100;
        w->flags = KSOS_WF_BORDERLESS;
        ASSERT_EQ(ksos_OpenDisplay(w, 1, nullptr, nullptr), 0);
        // Opening the window can queue events of its own. They are translated and then dropped, so
        // that they do not mix with the input of the test.
        ksos_PumpEvents(L);
        DropOSEvents(L, 0xFFFFFFFFu, 1);
    }

    // The buttons go while the virtual machine and the links still exist, since the base clears
    // both. The window pointer is set to null so that the links answer "no window" from then on.
    void TearDown() override {
        FreeButtons(L, Picture());
        ksos_FreeWindowRecord(g_display.window);
        g_display.window = nullptr;
        EventLibraryTest::TearDown();
    }

public:
    // Call empties the stack before it pushes the command, so the results start at index 1. A
    // result that was not returned reads as -1.
    double Result(int i = 1) { return results >= i ? vm_ToNumber(L, i) : -1; }

    // Installs RecordMessage for every name.
    int Install(const std::vector<const char *> &names) {
        // The table stays on top as the command's only argument, since each vm_SetTable takes its
        // key and value off again.
        return Call("installeventhandler", [&](vmstateinfo *S) {
            vm_NewTable(S);
            for (const char *name : names) {
                vm_PushString(S, name);
                vm_PushNativeClosure(S, RecordMessage, 0);
                vm_SetTable(S, -3);
            }
        });
    }

    uint32_t WindowId() const { return g_display.window->sys->windowid; }

    // Pushes the SDL event and lets the platform translate it.
    void Push(SDL_Event e) {
        // SDL_PushEvent gives 1 when the event was queued, 0 when a filter dropped it and a
        // negative number on failure, so only 1 may pass.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        ksos_PumpEvents(L);
    }
    void Key(SDL_Keycode sym, SDL_Scancode code, bool down, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = WindowId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        Push(e);
    }
    // Carries its own position but does not move SDL's pointer; a test that depends on the pointer
    // calls Move first.
    void Button(uint8_t button, bool down, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x, e.button.y = y;
        Push(e);
    }
    void Click(int x, int y, uint8_t button = SDL_BUTTON_LEFT) {
        Button(button, true, x, y);
        Button(button, false, x, y);
    }
    // Moves SDL's pointer and sends the window the motion event (the dummy driver's warp has no
    // window to send it to).
    void Move(int x, int y) {
        SDL_WarpMouseInWindow(g_display.window->sys->window, x, y);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x, e.motion.y = y;
        Push(e);
    }
    void Wheel(int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = WindowId();
        e.wheel.y = y;
        // SDL has a whole and a fractional wheel amount; both are set so that they agree whichever
        // one is read.
        e.wheel.preciseY = static_cast<float>(y);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        Push(e);
    }
    // What a and b mean depends on the event: for SDL_WINDOWEVENT_RESIZED they are the new width
    // and height.
    void Window(SDL_WindowEventID id, int a = 0, int b = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = static_cast<uint8_t>(id);
        e.window.data1 = a, e.window.data2 = b;
        Push(e);
    }

    // Dispatches and runs every waiting handler.
    void Deliver() { ASSERT_EQ(Call("checkevents"), 0); }

    // A message without an "action" field makes at throw, which fails the test instead of adding
    // an empty entry.
    std::vector<std::string> Actions() const {
        std::vector<std::string> actions;
        for (const message &m : g_messages) actions.push_back(m.at("action"));
        return actions;
    }
};

} // namespace evtest
