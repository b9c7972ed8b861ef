// The arguments of CreatePalette for the palette the anim tests make their pen anims with.
#pragma once

#include "vm/vm.h"

#include <cstdint>

// The four colours of the palette, pens 0 to 3.
inline constexpr uint32_t kFourColours[] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};

// Pushes CreatePalette's arguments for palette number: kFourColours at depth 2.
inline void PushFourColourPalette(vmstateinfo *S, int number) {
    vm_PushNumber(S, number);
    vm_NewTable(S);
    for (int i = 0; i < 4; i++) {
        vm_PushNumber(S, kFourColours[i]);
        vm_RawSetIndex(S, -2, i);
    }
    vm_NewTable(S);
    vm_PushString(S, "depth");
    vm_PushNumber(S, 2);
    vm_SetTable(S, -3);
}
