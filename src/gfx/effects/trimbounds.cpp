// Trim bounds: a scan of the locked mask or plane for its visible pixels.
#include "gfx/effects/trimbounds.h"

#include "gfx/effects/effectmemory.h"

#include <algorithm>

namespace {

// For a mask, x = 10 tests row[1] against 0x80 >> 2 = 0x20, and hidden plays no part; a plane has
// one byte for each pixel.
bool Visible(const uint8_t *row, int32_t x, int mask, uint8_t hidden) {
    return mask ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] != hidden;
}

} // namespace

bool FindTrimBounds(const uint8_t *bits, int64_t bytesperrow, int32_t width, int32_t height, int mask,
                    int32_t transparent, trimrect *out) {
    if (width < 1 || height < 1) return false;
    const uint8_t hidden = transparent == -1 ? 0 : uint8_t(transparent);
    bool found = false;
    int32_t minx = 0, miny = 0, maxx = 0, maxy = 0;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *row = bits + y * bytesperrow;
        // Only the columns outside what is already known can widen the rectangle in x.
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < width; x++)
            if (Visible(row, x, mask, hidden)) {
                first = x;
                break;
            }
        // A row without visible pixels leaves the rectangle alone. Past this test the scan from
        // the right must stop at first at the latest, so last is set too.
        if (first < 0) continue;
        for (int32_t x = width - 1; x >= first; x--)
            if (Visible(row, x, mask, hidden)) {
                last = x;
                break;
            }
        // The first visible row seeds the minima; with their initial 0, std::min would keep the
        // left edge at 0.
        if (!found) {
            found = true;
            minx = first, maxx = last, miny = y;
        }
        minx = std::min(minx, first), maxx = std::max(maxx, last), maxy = y;
    }
    // The edges are inclusive, hence the + 1: columns 3 to 7 give a width of 5. Without a find,
    // out is left unwritten.
    if (found) *out = {minx, miny, maxx - minx + 1, maxy - miny + 1};
    return found;
}

int GetTrimBounds(bitmapinfo *mask, bitmapinfo *plane, int32_t width, int32_t height, int32_t transparent,
                  trimrect *out) {
    bitmapinfo *chosen = mask ? mask : plane;
    if (!chosen) {
        *out = {0, 0, width, height};
        return 1;
    }
    if (width < 1 || height < 1) return 0;
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockEffectPlane(chosen, &bits, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    // The scan must not run past the rows and columns the chosen bitmap has, so a smaller one
    // limits the result to its own area.
    width = int32_t(std::min<int64_t>(width, chosen->width));
    height = int32_t(std::min<int64_t>(height, chosen->height));
    const bool found = FindTrimBounds(bits, bytesperrow, width, height, mask != nullptr, transparent, out);
    UnlockPlanePixels(lock);
    return found ? 1 : 0;
}
