// Input translation: SDL's mouse, wheel, key, text and drop events of a display window become
// entries of the platform event queue and the display's input state.
//
// Keys come in two passes, raw first. The raw pass (type 29) finds the key in all rows of the key
// table, else takes the character the key gives without modifiers other than Shift: a letter gives
// its upper-case code, a digit its own, anything else no raw event. The key pass (type 3) searches
// the first 31 rows only, so the keypad keys come as the characters they type. SDL reports the
// typed character in a separate text event right behind the key event; the key event is paired
// with it, and without one (control combinations, keys that type nothing) the character is made
// from the key symbol. A release repeats the codes of its press.
#include <SDL.h>

#include <cstring>
#include <string>

#include "platform/linux/ksos_names.h"
#include "platform/linux/ksos_sdl.h"

namespace {

// Key translation table: the SDL key symbol of each named key and its key code. The order matters:
// the key pass searches only the first kKeyPassRows rows, the raw pass all of them. The Command key
// of the key names is the GUI key here (left and right, see kModifiers), so Command+Return is
// GUI+Return.
struct keyrow {
    SDL_Keycode sym;
    uint32_t code;
};
constexpr keyrow kKeyTable[] = {
    {SDLK_BACKSPACE, 271}, {SDLK_TAB, 272},         {SDLK_RETURN, 274},   {SDLK_KP_ENTER, 273},
    {SDLK_ESCAPE, 275},    {SDLK_SPACE, 276},       {SDLK_DELETE, 277},   {SDLK_UP, 256},
    {SDLK_DOWN, 257},      {SDLK_RIGHT, 258},       {SDLK_LEFT, 259},     {SDLK_HOME, 281},
    {SDLK_END, 282},       {SDLK_PAGEUP, 283},      {SDLK_PAGEDOWN, 284}, {SDLK_F1, 261},
    {SDLK_F2, 262},        {SDLK_F3, 263},          {SDLK_F4, 264},       {SDLK_F5, 265},
    {SDLK_F6, 266},        {SDLK_F7, 267},          {SDLK_F8, 268},       {SDLK_F9, 269},
    {SDLK_F10, 270},       {SDLK_F11, 278},         {SDLK_F12, 279},      {SDLK_F13, 287},
    {SDLK_F14, 288},       {SDLK_F15, 289},         {SDLK_F16, 290},      {SDLK_KP_0, 291},
    {SDLK_KP_1, 292},      {SDLK_KP_2, 293},        {SDLK_KP_3, 294},     {SDLK_KP_4, 295},
    {SDLK_KP_5, 296},      {SDLK_KP_6, 297},        {SDLK_KP_7, 298},     {SDLK_KP_8, 299},
    {SDLK_KP_9, 300},      {SDLK_KP_MULTIPLY, 301}, {SDLK_KP_PLUS, 302},  {SDLK_KP_MINUS, 303},
    {SDLK_KP_PERIOD, 304}, {SDLK_KP_DIVIDE, 305},
};
constexpr int kKeyPassRows = 31;
constexpr int kKeyRows = sizeof kKeyTable / sizeof kKeyTable[0];
static_assert(kKeyRows == 46);

constexpr uint32_t kReturn = 274, kEscape = 275;

// The menu strip's input links. Main thread only.
ksos_menulinks g_menuLinks{};

// Modifier keys: the modifier class whose state says "held", the key code and the qualifier mask.
// The Command keys are the GUI keys (the "Windows" or "Super" keys of PC keyboards).
struct modifierrow {
    SDL_Keycode sym;
    uint16_t kmod;
    uint32_t code;
    uint32_t qualifier;
};
constexpr modifierrow kModifiers[] = {
    {SDLK_RGUI, KMOD_GUI, 311, 0x80200000u},     {SDLK_LGUI, KMOD_GUI, 310, 0x80100000u},
    {SDLK_LSHIFT, KMOD_SHIFT, 306, 0x80010000u}, {SDLK_LALT, KMOD_ALT, 308, 0x80040000u},
    {SDLK_LCTRL, KMOD_CTRL, 312, 0x80400000u},   {SDLK_RSHIFT, KMOD_SHIFT, 307, 0x80020000u},
    {SDLK_RALT, KMOD_ALT, 309, 0x80080000u},     {SDLK_RCTRL, KMOD_CTRL, 313, 0x80800000u},
};

constexpr uint32_t kRawKeyBase = 314;

// Platform event types.
enum : uint32_t {
    EV_LEFTMOUSE = 1,
    EV_RIGHTMOUSE = 2,
    EV_KEY = 3,
    EV_MOVEWINDOW = 4,
    EV_WHEELUP = 11,
    EV_WHEELDOWN = 12,
    EV_MODESWITCH = 13,
    EV_DROPFILES = 14,
    EV_MIDMOUSE = 16,
    EV_CHARACTER = 28,
    EV_RAWKEY = 29,
};

int FindKey(SDL_Keycode sym, int rows) {
    for (int i = 0; i < rows; i++)
        if (kKeyTable[i].sym == sym) return static_cast<int>(kKeyTable[i].code);
    return -1;
}

// The first code point of a UTF-8 text, or -1 (empty or malformed).
int32_t FirstCodePoint(const char *text) {
    auto *p = reinterpret_cast<const unsigned char *>(text);
    if (!p || !*p) return -1;
    if (p[0] < 0x80) return p[0];
    int extra = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : -1;
    if (extra < 0) return -1;
    int32_t c = p[0] & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return c;
}

// The character a key types when SDL sends no text for it: the keypad's characters, Shift making
// letters upper case and Control making the control characters of letters and @[\]^_.
int32_t CharacterOfKey(SDL_Keycode sym, uint16_t mod) {
    static const char kKeypad[] = "0123456789*+-./";
    static const SDL_Keycode kKeypadSyms[] = {SDLK_KP_0,     SDLK_KP_1,      SDLK_KP_2,        SDLK_KP_3,
                                              SDLK_KP_4,     SDLK_KP_5,      SDLK_KP_6,        SDLK_KP_7,
                                              SDLK_KP_8,     SDLK_KP_9,      SDLK_KP_MULTIPLY, SDLK_KP_PLUS,
                                              SDLK_KP_MINUS, SDLK_KP_PERIOD, SDLK_KP_DIVIDE};
    for (size_t i = 0; i < sizeof kKeypadSyms / sizeof kKeypadSyms[0]; i++)
        if (sym == kKeypadSyms[i]) return kKeypad[i];
    if (sym <= 0 || sym > 255) return -1;
    int32_t c = sym;
    if ((mod & KMOD_SHIFT) && c >= 'a' && c <= 'z') c -= 32;
    if ((mod & KMOD_CTRL) && ((c >= 'a' && c <= 'z') || (c >= '@' && c <= '_'))) c &= 0x1F;
    return c;
}

struct keycodes {
    int32_t raw = -1;
    int32_t key = -1;
};

// The codes of both passes for a key that typed character (-1: none).
keycodes CodesOfKey(SDL_Keycode sym, int32_t character, uint16_t mod) {
    keycodes codes;
    codes.raw = FindKey(sym, kKeyRows);
    if (codes.raw < 0) {
        int32_t c = character;
        if ((mod & KMOD_CTRL) && sym > 0 && sym < 128) c = sym; // Control changes no raw character
        if (c >= 'a' && c <= 'z')
            codes.raw = c - 32;
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            codes.raw = c;
    }
    codes.key = FindKey(sym, kKeyPassRows);
    if (codes.key < 0 && character >= 0 && character <= 255) codes.key = character;
    return codes;
}

bool IsModeSwitch(const displaywindowinfo *record, SDL_Keycode sym, uint16_t mod) {
    return FindKey(sym, kKeyPassRows) == static_cast<int>(kReturn) && (mod & KMOD_GUI) &&
           record->canswitchmode && !(record->flags & KSOS_WF_NOMODESWITCH) && !record->requesteropen;
}

void PostKey(displaywindowinfo *record, uint32_t type, uint32_t code, int pressed) {
    const ksos_inputlinks &links = kslinux::InputLinks();
    if (links.setkey) links.setkey(record->display, type == EV_RAWKEY ? kRawKeyBase + code : code, pressed);
    kslinux::PostWindowEvent(record, type, pressed ? 1 : 0, 0, code);
}

bool TranslateModifier(displaywindowinfo *record, const SDL_KeyboardEvent &key) {
    for (const modifierrow &row : kModifiers) {
        if (row.sym != key.keysym.sym) continue;
        bool held = (key.keysym.mod & row.kmod) != 0;
        if (held)
            record->qualifiers |= row.qualifier;
        else
            record->qualifiers &= ~row.qualifier;
        PostKey(record, EV_RAWKEY, row.code, held);
        return true;
    }
    return false;
}

// The text event that SDL queued right behind a key press, if any.
int32_t PairedCharacter(const SDL_KeyboardEvent &key) {
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) return -1;
    if (next.type != SDL_TEXTINPUT || next.text.windowID != key.windowID) return -1;
    return FirstCodePoint(next.text.text);
}

// Hands a key to the menu strip first: true when it took it.
bool MenuKey(displaywindowinfo *record, SDL_Keycode sym, uint16_t mod, bool pressed) {
    if (!record->menuband || !g_menuLinks.key) return false;
    const int code = FindKey(sym, kKeyRows);
    const uint32_t key = code >= 0 ? uint32_t(code) : sym > 0 && sym < 128 ? uint32_t(sym) : 0;
    return key && g_menuLinks.key(record, key, (mod & KMOD_CTRL) ? 1 : 0, pressed ? 1 : 0) != 0;
}

void TranslateKey(displaywindowinfo *record, const SDL_KeyboardEvent &key) {
    if (key.keysym.sym == SDLK_CAPSLOCK || TranslateModifier(record, key)) return;
    bool pressed = key.type == SDL_KEYDOWN;
    SDL_Keycode sym = key.keysym.sym;
    uint16_t mod = key.keysym.mod;
    if (MenuKey(record, sym, mod, pressed)) {
        // The character SDL queued behind the key is the strip's too.
        SDL_Event next;
        if (pressed && SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
            next.type == SDL_TEXTINPUT && next.text.windowID == key.windowID)
            SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        return;
    }
    oswindowinfo::heldkey &held = record->sys->held[key.keysym.scancode];

    keycodes codes;
    if (pressed || !held.pressed) {
        int32_t character = pressed ? PairedCharacter(key) : -1;
        if (character < 0) character = CharacterOfKey(sym, mod);
        codes = CodesOfKey(sym, character, mod);
    } else {
        codes.raw = held.raw;
        codes.key = held.key;
    }
    held.pressed = pressed;
    held.raw = codes.raw;
    held.key = codes.key;

    if (codes.raw >= 0) PostKey(record, EV_RAWKEY, static_cast<uint32_t>(codes.raw), pressed);
    if (FindKey(sym, kKeyPassRows) == static_cast<int>(kEscape)) record->escapepressed = 1;
    if (key.keysym.scancode == SDL_SCANCODE_C && (mod & KMOD_CTRL)) record->ctrlcpressed = 1;
    if (IsModeSwitch(record, sym, mod)) {
        held.key = -1;
        if (!pressed) {
            record->fullscreenrequest = record->fullscreen ? 0 : 1;
            kslinux::PostWindowEvent(record, EV_MODESWITCH, 0, 0, 0);
        }
        return;
    }
    if (codes.key >= 0) PostKey(record, EV_KEY, static_cast<uint32_t>(codes.key), pressed);
}

// Printable units of typed text: neither control characters nor surrogate halves.
bool IsPrintable(int32_t c) {
    return c >= 32 && c != 127 && !(c >= 0x80 && c < 0xA0) && c <= 0xFFFF && !(c >= 0xD800 && c < 0xE000);
}

void TranslateText(displaywindowinfo *record, const char *text) {
    const char *p = text;
    while (*p) {
        auto lead = static_cast<unsigned char>(*p);
        int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (static_cast<int>(strnlen(p, 4)) < length) break;
        int32_t c = FirstCodePoint(p);
        if (IsPrintable(c)) kslinux::PostWindowEvent(record, EV_CHARACTER, 0, 0, static_cast<uint32_t>(c));
        p += length;
    }
}

// A position of the content area in display units, below the menu strip's band.
void ContentPosition(const displaywindowinfo *record, double x, double y, int32_t *ux, int32_t *uy) {
    *ux = kslinux::ToUnits(x, record->coordscale);
    *uy = kslinux::ToUnits(y, record->coordscale) - record->menuband;
}

// Hands a mouse action to the menu strip first: true when it took it.
bool MenuMouse(displaywindowinfo *record, double x, double y, int action) {
    if (!record->menuband || !g_menuLinks.mouse) return false;
    return g_menuLinks.mouse(record, kslinux::ToUnits(x, record->coordscale),
                             kslinux::ToUnits(y, record->coordscale), action) != 0;
}

bool StartDrag(displaywindowinfo *record, int32_t x, int32_t y) {
    if (!(record->flags & KSOS_WF_BORDERLESS) || (record->flags & KSOS_WF_FIXED)) return false;
    int32_t vx = x - record->letterbox[0], vy = y - record->letterbox[1];
    for (uint32_t i = 0; i < record->numdragregions && i < KSOS_MAX_REGIONS; i++) {
        const ksos_region &r = record->dragregions[i];
        if (vx >= r.x && vx < r.x + r.width && vy >= r.y && vy < r.y + r.height) {
            oswindowinfo *sys = record->sys;
            SDL_GetGlobalMouseState(&sys->dragmousex, &sys->dragmousey);
            SDL_GetWindowPosition(sys->window, &sys->dragwinx, &sys->dragwiny);
            sys->dragging = true;
            return true;
        }
    }
    return false;
}

void DragWindow(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    int mx = 0, my = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    int x = sys->dragwinx + mx - sys->dragmousex, y = sys->dragwiny + my - sys->dragmousey;
    // The title area stays reachable: the window's top never rises above the usable desktop.
    SDL_Rect usable;
    int display = SDL_GetWindowDisplayIndex(sys->window);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && y < usable.y) y = usable.y;
    sys->placedx = x, sys->placedy = y;
    SDL_SetWindowPosition(sys->window, x, y);
}

void TranslateButton(displaywindowinfo *record, const SDL_MouseButtonEvent &button) {
    bool pressed = button.type == SDL_MOUSEBUTTONDOWN;
    if (button.button == SDL_BUTTON_LEFT && MenuMouse(record, button.x, button.y, pressed ? 1 : 2)) return;
    int32_t x, y;
    ContentPosition(record, button.x, button.y, &x, &y);
    int which;
    uint32_t type, bit;
    switch (button.button) {
    case SDL_BUTTON_LEFT: which = 1, type = EV_LEFTMOUSE, bit = 1; break;
    case SDL_BUTTON_RIGHT: which = 2, type = EV_RIGHTMOUSE, bit = 2; break;
    case SDL_BUTTON_MIDDLE: which = 3, type = EV_MIDMOUSE, bit = 4; break;
    default: return;
    }
    if (which == 1 && pressed && StartDrag(record, x, y)) return;
    if (which == 1 && !pressed && record->sys->dragging) {
        record->sys->dragging = false;
        ksos_ReadWindowGeometry(record);
        kslinux::PostWindowEvent(record, EV_MOVEWINDOW, 0, 0, 0);
        return;
    }
    if (pressed)
        record->buttons |= bit;
    else
        record->buttons &= ~bit;
    const ksos_inputlinks &links = kslinux::InputLinks();
    if (links.setbutton) links.setbutton(record->display, which, pressed);
    kslinux::PostWindowEvent(record, type, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                             pressed ? 1 : 0);
}

void TranslateMotion(displaywindowinfo *record, const SDL_MouseMotionEvent &motion) {
    if (MenuMouse(record, motion.x, motion.y, 0)) return;
    if (record->sys->dragging) {
        DragWindow(record);
        return;
    }
    const ksos_inputlinks &links = kslinux::InputLinks();
    if (!links.pointermoved) return;
    ksos_timeval now;
    ksos_GetTime(&now);
    links.pointermoved(record->display, &now);
}

void TranslateWheel(displaywindowinfo *record, const SDL_MouseWheelEvent &wheel) {
    float dy = wheel.preciseY;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
    kslinux::PostWindowEvent(record, dy > 0 ? EV_WHEELUP : EV_WHEELDOWN, 0, 0, 0);
}

// The dropped paths as one block: each path and a zero byte, then one more zero byte.
void PostDrop(displaywindowinfo *record) {
    oswindowinfo *sys = record->sys;
    std::string block;
    for (const std::string &path : sys->dropped) {
        block += kslinux::FromSystemName(path.c_str(), false);
        block += '\0';
    }
    block += '\0';
    sys->dropped.clear();
    auto *payload = static_cast<char *>(ksos_AllocMem(block.size(), 0));
    if (!payload) return;
    std::memcpy(payload, block.data(), block.size());
    int mx = 0, my = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&mx, &my);
    SDL_GetWindowPosition(sys->window, &wx, &wy);
    int32_t x, y;
    ContentPosition(record, mx - wx, my - wy, &x, &y);
    if (!kslinux::PostWindowEvent(record, EV_DROPFILES, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0,
                                  payload))
        ksos_FreeMem(payload);
    ksos_WakeMainLoop();
}

void TranslateDrop(const SDL_DropEvent &drop) {
    displaywindowinfo *record = kslinux::FindWindow(drop.windowID);
    if (drop.type == SDL_DROPFILE || drop.type == SDL_DROPTEXT) {
        bool file = drop.type == SDL_DROPFILE;
        if (record && file && record->acceptsdrops) {
            record->sys->dropped.emplace_back(drop.file);
            if (!record->sys->dropping) PostDrop(record); // a drop without a begin
        }
        SDL_free(drop.file);
        return;
    }
    if (!record) return;
    if (drop.type == SDL_DROPBEGIN) {
        record->sys->dropping = true;
        record->sys->dropped.clear();
    } else if (drop.type == SDL_DROPCOMPLETE) {
        record->sys->dropping = false;
        if (!record->sys->dropped.empty()) PostDrop(record);
    }
}

} // namespace

bool kslinux::TranslateInputEvent(const SDL_Event &event) {
    displaywindowinfo *record = nullptr;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if ((record = FindWindow(event.key.windowID))) TranslateKey(record, event.key);
        return true;
    case SDL_TEXTINPUT:
        if ((record = FindWindow(event.text.windowID))) TranslateText(record, event.text.text);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if ((record = FindWindow(event.button.windowID))) TranslateButton(record, event.button);
        return true;
    case SDL_MOUSEMOTION:
        if ((record = FindWindow(event.motion.windowID))) TranslateMotion(record, event.motion);
        return true;
    case SDL_MOUSEWHEEL:
        if ((record = FindWindow(event.wheel.windowID))) TranslateWheel(record, event.wheel);
        return true;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: TranslateDrop(event.drop); return true;
    default: return false;
    }
}

void ksos_SetMenuLinks(const ksos_menulinks *links) { g_menuLinks = links ? *links : ksos_menulinks{}; }
