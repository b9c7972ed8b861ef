// Allocation and locking for the image effects, with the countdown of the tests' failures.
#include "gfx/effects/effectmemory.h"

namespace {

// Successes left before an allocation or a lock fails (-1: never). Main thread only, like every
// effect.
int32_t g_allocationsLeft = -1;
int32_t g_locksLeft = -1;

// Spends one success; false when this call is the one to fail.
bool Spend(int32_t *left) {
    if (*left < 0) return true;
    if (*left == 0) {
        *left = -1;
        return false;
    }
    --*left;
    return true;
}

} // namespace

void SetEffectFaults(int32_t allocations, int32_t locks) {
    g_allocationsLeft = allocations;
    g_locksLeft = locks;
}

void *AllocEffectMemory(size_t size, uint32_t clear) {
    return Spend(&g_allocationsLeft) ? ksos_AllocMem(size, clear) : nullptr;
}

void FreeEffectMemory(void *memory) { ksos_FreeMem(memory); }

bitmapinfo *CreateEffectPlane(uint32_t kind, uint32_t width, uint32_t height, uint32_t clear) {
    if (!Spend(&g_allocationsLeft)) return nullptr;
    return kind == BITMAP_CHUNKY ? CreateChunkyBitmap(width, height, clear)
                                 : CreateAlphaBitmap(width, height, clear, nullptr, 0);
}

uintptr_t LockEffectBitmap(bitmapinfo *bitmap, uint32_t flags, bitmaplockinfo *lock) {
    return Spend(&g_locksLeft) ? LockBitmapPixels(bitmap, flags, lock) : 0;
}

uintptr_t LockEffectPlane(bitmapinfo *plane, uint8_t **pixels, uint32_t *bytesperrow, int forwriting) {
    return Spend(&g_locksLeft) ? LockPlanePixels(plane, pixels, bytesperrow, forwriting) : 0;
}
