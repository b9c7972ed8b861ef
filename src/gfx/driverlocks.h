// What the drivers share: the clipped rectangle of one blit, the scoped locks of RGB bitmaps and
// planes, and the choice between a display adapter's BltBitMap and the software path. Internal to
// src/gfx.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

namespace gfxdrv {

struct blitrect {
    int32_t sx, sy, dx, dy, width, height;
};

// Clips to both sizes (a negative position moves the other one along); false: nothing to draw.
bool Clip(blitrect &r, int32_t sourcewidth, int32_t sourceheight, int32_t destwidth, int32_t destheight);
bool Clip(blitrect &r, const bitmapinfo *source, const bitmapinfo *dest);
// Only the destination clips (raw source bits, fills).
bool ClipToDest(blitrect &r, const bitmapinfo *dest);

inline bool IsPlane(const bitmapinfo *b) { return b && b->kind >= BITMAP_ALPHA && b->kind <= BITMAP_CHUNKY; }

// A locked plane (kinds 1-3), released when it goes out of scope.
struct planelock {
    uintptr_t handle = 0;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    planelock(bitmapinfo *plane, int forwriting) {
        if (IsPlane(plane)) handle = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
    }
    ~planelock() { UnlockPlanePixels(handle); }
    planelock(const planelock &) = delete;
    planelock &operator=(const planelock &) = delete;
    explicit operator bool() const { return handle != 0; }
};

// A locked RGB bitmap, released when it goes out of scope.
struct rgblock {
    bitmaplockinfo lock{};
    rgblock(bitmapinfo *bitmap, uint32_t flags) {
        if (bitmap && bitmap->kind == BITMAP_RGB) LockBitmapPixels(bitmap, flags, &lock);
    }
    ~rgblock() { UnlockBitmapPixels(&lock); }
    rgblock(const rgblock &) = delete;
    rgblock &operator=(const rgblock &) = delete;
    explicit operator bool() const { return lock.locked != 0; }
    int32_t rowlength() const { return static_cast<int32_t>(lock.rowlength); }
};

// Whether the display adapter does this blit (its video bitmaps, or its hook byte has hookbit), and
// with which BltBitMap flags.
bool AdapterBlit(const bitmapinfo *source, const bitmapinfo *dest, uint32_t hookbit, bool plaincopy,
                 uint32_t *flags);
// Hands the blit to BltBitMap with the request's rectangle and optional plane and palette fields.
void CallAdapterBlit(const bitmapinfo *source, const bitmapinfo *dest, const blitrect &r, void *mask,
                     void *alpha, const uint32_t *palette, uint32_t transparentpen, uint32_t flags);

} // namespace gfxdrv
