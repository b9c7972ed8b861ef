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

// The two passes of a whole picture, so that a source row interpolated along x serves every
// destination row that reads it. The column plan is made once per call: source columns sx and sx + 1
// (limited to the last column) and fx repeated in four 16-bit lanes per pixel.
struct columnplan {
    const int32_t *left, *right; // n entries each
    const uint16_t *weights;     // 4 n entries
};
// Fills the plan's arrays (n entries; weights 4 n) from the 16.16 column table.
void PlanColumns(int32_t *left, int32_t *right, uint16_t *weights, const int32_t *columns, int32_t n,
                 int32_t sourcewidth);
// Each byte of the words along x: a + floor((b - a) fx / 65536), four 16-bit lanes per pixel.
void Horizontal32Scalar(uint16_t *out, const uint32_t *row, const columnplan &plan, int32_t n);
void Horizontal32Vector(uint16_t *out, const uint32_t *row, const columnplan &plan, int32_t n);
// top + floor((bottom - top) fy / 65536) of two horizontal rows, packed back into words.
void Vertical32Scalar(uint32_t *dest, const uint16_t *top, const uint16_t *bottom, int32_t n, int32_t fy);
void Vertical32Vector(uint32_t *dest, const uint16_t *top, const uint16_t *bottom, int32_t n, int32_t fy);

} // namespace gfxbilinear
