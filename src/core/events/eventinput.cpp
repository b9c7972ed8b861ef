// Direct input of the current display: key arguments, key and button states, the pointer, and the
// blocking waits for clicks and keys.
#include "core/events/eventinput.h"

#include "core/args.h"
#include "core/events/buttons.h"
#include "core/events/callbacks.h"
#include "core/events/eventloop.h"
#include "core/events/eventqueue.h"
#include "core/textcase.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include <cstring>

namespace {

int g_modalForbidden = 0;

// The qualifier masks of the modifier keys LSHIFT (306) .. RCONTROL (313).
uint32_t QualifierMask(int32_t key) {
    static const uint32_t masks[8] = {KSQUAL_LSHIFT,   KSQUAL_RSHIFT,   KSQUAL_LALT,     KSQUAL_RALT,
                                      KSQUAL_LCOMMAND, KSQUAL_RCOMMAND, KSQUAL_LCONTROL, KSQUAL_RCONTROL};
    return key >= 306 && key <= 313 ? masks[key - 306] : 0;
}

bool AnyKey(const std::atomic<uint8_t> *keys) {
    for (uint32_t i = 0; i < KS_NUM_KEYCODES; i++)
        if (keys[i].load()) return true;
    return false;
}

bool KeyHeld(int32_t key, int raw) {
    displayinputinfo *input = CurrentEventInput();
    if (!input) return false;
    const std::atomic<uint8_t> *keys = raw ? input->rawkeys : input->keys;
    if (key == KEYARG_ANY) return AnyKey(keys);
    return key >= 0 && static_cast<uint32_t>(key) < KS_NUM_KEYCODES && keys[key].load() != 0;
}

// The press latch of the key (for "any": of every key) since it was last cleared.
bool KeyLatched(int32_t key, int raw) {
    displayinputinfo *input = CurrentEventInput();
    if (!input) return false;
    const std::atomic<uint8_t> *latches = raw ? input->rawkeypressed : input->keypressed;
    if (key == KEYARG_ANY) return AnyKey(latches);
    return key >= 0 && static_cast<uint32_t>(key) < KS_NUM_KEYCODES && latches[key].load() != 0;
}

void ClearKeyLatches(int raw) {
    if (displayinputinfo *input = CurrentEventInput())
        for (auto &latch : raw ? input->rawkeypressed : input->keypressed) latch = 0;
}

bool ButtonLatched(int button) {
    displayinputinfo *input = CurrentEventInput();
    return input && button >= 1 && button <= 3 && input->buttonpressed[button - 1].load() != 0;
}

void ClearButtonLatch(int button) {
    displayinputinfo *input = CurrentEventInput();
    if (input && button >= 1 && button <= 3) input->buttonpressed[button - 1] = 0;
}

// Repeats wait rounds while held() answers want: 0 to go on, else *code holds the result.
template <typename Held>
int WaitWhile(vmstateinfo *L, Held held, bool want, int *code) {
    while (held() == want)
        if (WaitRound(L, code)) return 1;
    return 0;
}

} // namespace

void SetModalForbidden(int on) { g_modalForbidden = on; }

int IsModalForbidden() { return g_modalForbidden; }

displayarrayinfo *CurrentEventDisplay() {
    const dispatchlinks &links = GetDispatchLinks();
    return links.currentdisplay ? links.currentdisplay() : nullptr;
}

displayinputinfo *CurrentEventInput() {
    displayarrayinfo *display = CurrentEventDisplay();
    const dispatchlinks &links = GetDispatchLinks();
    return display && links.displayinput ? links.displayinput(display) : nullptr;
}

void ResetDisplayInput(displayarrayinfo *display) {
    const dispatchlinks &links = GetDispatchLinks();
    displayinputinfo *input = display && links.displayinput ? links.displayinput(display) : nullptr;
    if (!input) return;
    ClearInputStates(input);
    const buttonlinks &buttons = GetButtonLinks();
    if (buttons.displaybgpic)
        if (void *bgpic = buttons.displaybgpic(display)) ResetButtonStates(bgpic);
}

int32_t CheckKeyArg(vmstateinfo *L, int idx) {
    size_t length = 0;
    const char *text = ArgString(L, idx, &length);
    if (CompareNoCase(text, "any") == 0) return KEYARG_ANY;
    if (length == 1) {
        auto c = static_cast<unsigned char>(text[0]);
        if (c > 32 && c < 127) return c;
    } else if (length > 1) {
        for (const keynameinfo &row : KeyNameTable)
            if (CompareNoCase(text, row.name) == 0) return static_cast<int32_t>(row.code);
    }
    vm_RaiseError(L, ERR_WRONGUSAGE);
    return 0;
}

int KeyState(int32_t key, int raw) {
    uint32_t mask = QualifierMask(key);
    if (mask && !raw) {
        displayarrayinfo *display = CurrentEventDisplay();
        const callbacklinks &links = GetCallbackLinks();
        uint32_t held = display && links.qualifiers ? links.qualifiers(display) : 0;
        return (held & mask) == mask ? 1 : 0;
    }
    return KeyHeld(key, raw) ? 1 : 0;
}

int MouseButtonHeld(int button) {
    displayinputinfo *input = CurrentEventInput();
    if (!input) return 0;
    switch (button) {
    case 1: return input->leftbutton.load() ? 1 : 0;
    case 2: return input->rightbutton.load() ? 1 : 0;
    default: return input->middlebutton.load() ? 1 : 0;
    }
}

void CurrentMousePosition(int32_t *x, int32_t *y) {
    *x = *y = 0;
    displayarrayinfo *display = CurrentEventDisplay();
    const callbacklinks &links = GetCallbackLinks();
    if (display && links.mouseposition) links.mouseposition(display, x, y);
}

int WaitRound(vmstateinfo *L, int *code) {
    *code = 0;
    if (int result = WaitForEvents(L, EVREASON_LINEHOOK)) {
        *code = result;
        return 1;
    }
    if (!PollEvents(L, EVREASON_BLOCKING, code) && !vm_GetUserAbort()) return 0;
    // A user abort ends the wait without an error; the script ends at its next poll.
    if (*code == ERR_USERABORT) {
        vm_SetUserAbort(1);
        *code = 0;
    }
    return 1;
}

// A click: a press (also one whose release came in the same pump) and then the release.
int WaitMouseClick(vmstateinfo *L, int button) {
    if (g_modalForbidden) return ERR_FORBIDMODAL;
    int code = 0;
    auto held = [button] { return MouseButtonHeld(button) != 0; };
    auto pressed = [button] { return MouseButtonHeld(button) != 0 || ButtonLatched(button); };
    ClearButtonLatch(button);
    if (!WaitWhile(L, pressed, false, &code)) WaitWhile(L, held, true, &code);
    DropOSEvents(L, 0xFFFFFFFFu, 1);
    return code;
}

int WhileMouseHeld(vmstateinfo *L, int button) {
    if (g_modalForbidden) return ERR_FORBIDMODAL;
    int code = 0;
    WaitWhile(
        L, [button] { return MouseButtonHeld(button) != 0; }, true, &code);
    return code;
}

// A key held when the wait starts is released first; then a press (also one whose release came in
// the same pump) and the release.
int WaitKeyClick(vmstateinfo *L, int32_t key, int raw) {
    if (g_modalForbidden) return ERR_FORBIDMODAL;
    int code = 0;
    auto held = [key, raw] { return KeyHeld(key, raw); };
    auto pressed = [key, raw] { return KeyHeld(key, raw) || KeyLatched(key, raw); };
    if (!WaitWhile(L, held, true, &code)) {
        ClearKeyLatches(raw);
        if (!WaitWhile(L, pressed, false, &code)) WaitWhile(L, held, true, &code);
    }
    DropOSEvents(L, 0xFFFFFFFFu, 1);
    return code;
}
