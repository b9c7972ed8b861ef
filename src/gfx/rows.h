// Addressing shared by the kernels: pixel rows of T-sized pixels, and bits of 1-bit mask rows (most
// significant bit first).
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
