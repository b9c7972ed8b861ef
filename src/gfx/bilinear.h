// One row of bilinear samples of 4-byte pixels: every byte of the word is interpolated on its own,
// value = top + floor((bottom - top) fy / 65536) with top and bottom the same along x, which is what
// unpacking R, G, B, A, interpolating and packing them back gives for every 4-byte format. The scalar
// and the SSE2 path give the same bytes.
#pragma once

#include <cstdint>

namespace gfxbilinear {

// row0 and row1 are the source rows sy and sy + 1 (the same row at the bottom edge); the column table
// holds 16.16 source columns; sourcewidth limits sx + 1.
void Row32Scalar(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy);
void Row32Vector(uint32_t *dest, const uint32_t *row0, const uint32_t *row1, const int32_t *columns,
                 int32_t n, int32_t sourcewidth, int32_t fy);

} // namespace gfxbilinear
