// What every kernel shares. A kernel is a plain loop over locked pixel memory that neither allocates
// nor fails and knows nothing of bitmaps, displays or drivers: a driver locks the bitmaps, clips the
// rectangle, fills one record and calls the kernel that matches the bytes per pixel. Every rectangle
// kernel walks its rows from the top, each from left to right, and returns without touching memory
// when the width or the height is below 1. Positions are given separately for every operand, each in
// its own coordinates; pixel memory strides are row lengths in pixels, plane and mask strides bytes
// per row. Masks hold one bit per pixel, most significant bit first, a set bit visible.
//
// This header holds the addressing: pixel rows of T-sized pixels, and bits of 1-bit mask rows.
#pragma once

#include <cstdint>

namespace gfxrows {

template <typename T>
inline T *Row(uint8_t *base, int64_t x, int64_t y, int64_t rowlength) {
    return reinterpret_cast<T *>(base) + y * rowlength + x;
}
template <typename T>
inline const T *Row(const uint8_t *base, int64_t x, int64_t y, int64_t rowlength) {
    return reinterpret_cast<const T *>(base) + y * rowlength + x;
}

inline bool Bit(const uint8_t *row, int64_t x) { return row[x >> 3] & (0x80 >> (x & 7)); }
inline void SetBit(uint8_t *row, int64_t x, bool on) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = on ? row[x >> 3] | bit : row[x >> 3] & ~bit;
}

} // namespace gfxrows
