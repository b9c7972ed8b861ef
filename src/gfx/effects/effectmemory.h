// Scratch memory, new planes and locks of the image-effect drivers, and the lock-call-unlock step
// they share. Memory and locks pass straight to the platform and the bitmap core; a test can make the
// n-th of them fail, to prove that every driver reports the failure and leaves the pixels as they
// were.
#pragma once

#include "gfx/bitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>

#include <cstddef>
#include <cstdint>

void *AllocEffectMemory(size_t size, uint32_t clear);
void FreeEffectMemory(void *memory);
// CreateAlphaBitmap / CreateChunkyBitmap.
bitmapinfo *CreateEffectPlane(uint32_t kind, uint32_t width, uint32_t height, uint32_t clear);
uintptr_t LockEffectBitmap(bitmapinfo *bitmap, uint32_t flags, bitmaplockinfo *lock);
uintptr_t LockEffectPlane(bitmapinfo *plane, uint8_t **pixels, uint32_t *bytesperrow, int forwriting);

// Scoped locks through LockEffectBitmap / LockEffectPlane; a NULL bitmap locks nothing.
struct effectrgblock {
    bitmaplockinfo lock{};
    effectrgblock(bitmapinfo *bitmap, uint32_t flags) {
        if (bitmap) LockEffectBitmap(bitmap, flags, &lock);
    }
    ~effectrgblock() { UnlockBitmapPixels(&lock); }
    effectrgblock(const effectrgblock &) = delete;
    effectrgblock &operator=(const effectrgblock &) = delete;
    explicit operator bool() const { return lock.locked != 0; }
    int32_t rowlength() const { return int32_t(lock.rowlength); }
};
struct effectplanelock {
    uintptr_t handle = 0;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    effectplanelock(bitmapinfo *plane, int forwriting) {
        if (plane) handle = LockEffectPlane(plane, &pixels, &bytesperrow, forwriting);
    }
    ~effectplanelock() {
        if (handle) UnlockPlanePixels(handle);
    }
    effectplanelock(const effectplanelock &) = delete;
    effectplanelock &operator=(const effectplanelock &) = delete;
    explicit operator bool() const { return handle != 0; }
};

// For tests: after `allocations` more allocations (scratch memory and new planes) succeed the next
// one fails, and likewise for `locks`; -1 never fails. Both counts are spent as they are used.
void SetEffectFaults(int32_t allocations, int32_t locks);

// The common driver: locks the RGB bitmap with flags 0 unless a lock is handed in, cuts width and
// height to the locked size, calls kernel(lock, width, height) for 2- and 4-byte pixels (other sizes
// change nothing) and releases a lock it took. 0 or ERR_LOCKBMAP with nothing changed.
template <typename Kernel>
int RunEffectKernel(bitmapinfo *bitmap, const bitmaplockinfo *lock, int32_t width, int32_t height,
                    Kernel &&kernel) {
    bitmaplockinfo own{};
    if (lock)
        own = *lock;
    else if (!bitmap || !LockEffectBitmap(bitmap, 0, &own))
        return ERR_LOCKBMAP;
    width = int32_t(std::min<int64_t>(width, own.width));
    height = int32_t(std::min<int64_t>(height, own.height));
    if ((own.bytesperpixel == 4 || own.bytesperpixel == 2) && width > 0 && height > 0)
        kernel(own, width, height);
    if (!lock) UnlockBitmapPixels(&own);
    return 0;
}
