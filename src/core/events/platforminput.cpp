// The links through which the platform's display windows reach the event system: their events go
// into the platform event queue, their button, key, pointer and focus changes into the display's
// input state.
#include "core/events/platforminput.h"

#include "core/events/dispatch.h"
#include "core/events/eventqueue.h"
#include "platform/os/ksos.h"

namespace {

displayinputinfo *InputOf(displayarrayinfo *display) {
    const dispatchlinks &links = GetDispatchLinks();
    return display && links.displayinput ? links.displayinput(display) : nullptr;
}

void SetButton(displayarrayinfo *display, int button, int held) {
    if (displayinputinfo *input = InputOf(display)) SetInputButton(input, button, held ? 1 : 0);
}

void SetKey(displayarrayinfo *display, uint32_t index, int pressed) {
    displayinputinfo *input = InputOf(display);
    if (!input) return;
    // Indexes from KS_NUM_KEYCODES on are the raw keys.
    if (index < KS_NUM_KEYCODES)
        SetInputKey(input, index, 0, pressed ? 1 : 0);
    else if (index < 2 * KS_NUM_KEYCODES)
        SetInputKey(input, index - KS_NUM_KEYCODES, 1, pressed ? 1 : 0);
}

void PointerMoved(displayarrayinfo *display, const ksos_timeval *when) {
    displayinputinfo *input = InputOf(display);
    if (!input) return;
    input->lastmove = static_cast<uint64_t>(when->seconds) << 32 | when->microseconds;
    input->mousemoved = 1;
}

void SetActive(displayarrayinfo *display, int active) {
    displayinputinfo *input = InputOf(display);
    if (!input) return;
    input->active = active ? 1 : 0;
    if (active) return;
    for (auto &key : input->keys) key = 0;
    for (auto &key : input->rawkeys) key = 0;
}

int HasCloseHandler(displayarrayinfo *display) {
    displayinputinfo *input = InputOf(display);
    return input && input->hasclosehandler.load() ? 1 : 0;
}

} // namespace

void ConnectPlatformInput() {
    ksos_inputlinks links{PostOSEvent, SetButton, SetKey, PointerMoved, SetActive, HasCloseHandler};
    ksos_SetInputLinks(&links);
}

void DisconnectPlatformInput() { ksos_SetInputLinks(nullptr); }
