// Debug-build checks that a kernel's rectangle lies inside the memory its caller locked. Kernels trust
// their callers' clipping; in a debug build every lock records its memory, and each kernel asserts
// that the rows it touches stay inside their row length and, for locked memory, inside the lock.
// Release builds compile all of it away.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef NDEBUG

#define KS_GFX_CHECK_PIXELS(base, x, y, w, h, rowlength, bpp) ((void)0)
#define KS_GFX_CHECK_BITS(base, x, y, w, h, bytesperrow)      ((void)0)

inline void GfxRegisterLock(const void *, size_t, uintptr_t) {}
inline void GfxUnregisterLock(const void *, uintptr_t) {}

#else

#include <cassert>

// Records locked memory of the given size; key is the lock handle (0 when the pixels identify it).
void GfxRegisterLock(const void *pixels, size_t bytes, uintptr_t key);
// Forgets one record made for these pixels, or when pixels is NULL the one made with this key.
void GfxUnregisterLock(const void *pixels, uintptr_t key);
// True when [first, last] lies inside the locked memory that holds first, or when no lock holds it.
bool GfxRangeInsideLock(const void *first, const void *last);
// The two checks of a rectangle of w x h items at (x, y), with rows of `rowbytes` bytes of which
// `usable` bytes belong to the picture.
bool GfxRectInside(const void *base, int64_t firstbyte, int64_t lastbyte, int64_t x, int64_t y, int64_t w,
                   int64_t h, int64_t rowitems, int64_t endx);

// Pixel memory: rowlength in pixels, bpp bytes per pixel.
#define KS_GFX_CHECK_PIXELS(base, x, y, w, h, rowlength, bpp)                                                \
    assert(GfxRectInside((base), ((int64_t)(y) * (rowlength) + (x)) * (bpp),                                 \
                         ((int64_t)((y) + (h)-1) * (rowlength) + (x) + (w)) * (bpp)-1, (x), (y), (w), (h),   \
                         (rowlength), (int64_t)(x) + (w)))
// 1-bit rows (masks), most significant bit first: x and w count bits, rows hold bytesperrow bytes.
#define KS_GFX_CHECK_BITS(base, x, y, w, h, bytesperrow)                                                     \
    assert(GfxRectInside((base), (int64_t)(y) * (bytesperrow) + (x) / 8,                                     \
                         (int64_t)((y) + (h)-1) * (bytesperrow) + ((int64_t)(x) + (w)-1) / 8, (x), (y), (w), \
                         (h), (int64_t)(bytesperrow)*8, (int64_t)(x) + (w)))

#endif
