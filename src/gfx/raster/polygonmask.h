// Even-odd scanline fill of an integer polygon into a 1-bit mask plane (most significant bit first),
// as the clip mask of a transformed layer and the polygon shapes of transition masks are made. It
// only sets bits, never clears them.
#pragma once

#include <cstdint>

// Sets the bits inside the polygon of count (x, y) vertices in a mask of rowbytes x height bytes.
// Each row takes the crossings of the edges with it (a crossing at trunc(x_lo + q + 0.5), where q is
// the single-precision quotient of the edge's run over its rise times the row's distance from its
// upper end), sorted, and sets the bits between each pair, both ends included; an edge counts on
// rows y_lo <= y < y_hi, and on the polygon's last row also on y_lo < y <= y_hi. Rows and spans are
// cut to the mask, so vertices may lie anywhere. Returns 0, or ERR_MEM when no room for the
// crossings could be had (nothing is set).
int FillPolygonMask(uint8_t *mask, int32_t rowbytes, int32_t height, const int32_t *vertices, int32_t count);
