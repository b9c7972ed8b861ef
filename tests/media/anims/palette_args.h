// The arguments of CreatePalette for the palette the anim tests make their pen anims with, and a
// pen read from a pen plane.
#pragma once

#include "gfx/bitmap.h"
#include "gfx/kernels/planes.h"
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

// Pushes CreateBGPic's arguments for a pen picture of palette 1 filled with pen 2.
inline void PushPenPicture(vmstateinfo *S, int number, int width, int height) {
    for (int v : {number, width, height}) vm_PushNumber(S, v);
    vm_NewTable(S);
    vm_PushString(S, "palette");
    vm_PushNumber(S, 1);
    vm_SetTable(S, -3);
    vm_PushString(S, "fillpen");
    vm_PushNumber(S, 2);
    vm_SetTable(S, -3);
}

// The pen at x, y of a pen plane; -1 when the plane cannot be locked.
inline int PenAt(bitmapinfo *plane, int x, int y) {
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(plane, &pixels, &bpr, 0);
    const int v = lock ? pixels[size_t(y) * bpr + size_t(x)] : -1;
    if (lock) UnlockPlanePixels(lock);
    return v;
}
