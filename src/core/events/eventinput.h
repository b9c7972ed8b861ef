// Direct input of the current display for the event library: key arguments and key states, the
// mouse buttons, the pointer, and the blocking waits that let events be handled meanwhile.
#pragma once

#include "core/events/dispatch.h"
#include "vm/vm.h"

#include <cstdint>

// A plugin may forbid the modal commands (the blocking waits); they then fail with ERR_FORBIDMODAL.
void SetModalForbidden(int on);
int IsModalForbidden();

displayarrayinfo *CurrentEventDisplay();
displayinputinfo *CurrentEventInput(); // NULL without a current display
// Clears the display's key states, mouse buttons and its background picture's pressed buttons, so
// that nothing stays held after the player lost the input for a while (a dialog, another program).
void ResetDisplayInput(displayarrayinfo *display);

// A key argument of WaitKeyDown and IsKeyDown: "any" (any case) gives KEYARG_ANY, a graphic
// character below 128 its code, a name of the key-name table (any case) its code. Anything else
// raises ERR_WRONGUSAGE.
constexpr int32_t KEYARG_ANY = -1;
int32_t CheckKeyArg(vmstateinfo *L, int idx);
// The key's state in the current display (modifier keys without raw: its qualifiers). 1 or 0.
int KeyState(int32_t key, int raw);

// Mouse buttons: 1 left, 2 right, 3 middle.
int MouseButtonHeld(int button);
// The pointer in the current display's pixels (0, 0 without one).
void CurrentMousePosition(int32_t *x, int32_t *y);

// One round of a blocking wait: block until something wakes the loop, then let events be handled.
// 0 to go on; else the wait must end and the code to return (0 for a user abort) is in *code.
int WaitRound(vmstateinfo *L, int *code);

// The blocking waits of the commands: 0 or an error.
int WaitMouseClick(vmstateinfo *L, int button);
int WhileMouseHeld(vmstateinfo *L, int button);
int WaitKeyClick(vmstateinfo *L, int32_t key, int raw);
