// The smallest rectangle holding every visible pixel of an image's transparency: the set bits of a
// mask, or the bytes of an alpha or pen plane that differ from the transparent value.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct trimrect {
    int32_t x, y, width, height;
};

// Over locked memory: mask bits (most significant bit first) when mask is set, else plane bytes that
// differ from the low byte of transparent (from 0 when transparent is -1). False when nothing is
// visible. Works for any width, with a found flag rather than a marker value.
bool FindTrimBounds(const uint8_t *bits, int64_t bytesperrow, int32_t width, int32_t height, int mask,
                    int32_t transparent, trimrect *out);

// The mask when given, else the plane, else the whole image (0, 0, width, height). 1 and the
// rectangle, 0 when nothing is visible (width or height 0 included), or ERR_LOCKBMAP when the
// transparency cannot be locked: a caller must not take that for a fully transparent image.
int GetTrimBounds(bitmapinfo *mask, bitmapinfo *plane, int32_t width, int32_t height, int32_t transparent,
                  trimrect *out);
