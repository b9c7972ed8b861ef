// The polygon fill into 1-bit masks.
#include "gfx/raster/polygonmask.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sets bits first..last of a mask row (inclusive), cut to the row.
void SetBits(uint8_t *row, int64_t first, int64_t last, int64_t width) {
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, width - 1);
    if (first > last) return;
    int64_t a = first >> 3, b = last >> 3;
    auto head = static_cast<uint8_t>(0xFF >> (first & 7)),
         tail = static_cast<uint8_t>(0xFF << (7 - (last & 7)));
    if (a == b) {
        row[a] |= head & tail;
        return;
    }
    row[a] |= head;
    if (b > a + 1) std::memset(row + a + 1, 0xFF, static_cast<size_t>(b - a - 1));
    row[b] |= tail;
}

} // namespace

int FillPolygonMask(uint8_t *mask, int32_t rowbytes, int32_t height, const int32_t *vertices, int32_t count) {
    if (count < 1 || rowbytes < 1 || height < 1) return 0;
    int64_t ymin = vertices[1], ymax = vertices[1];
    for (int32_t i = 1; i < count; i++) {
        ymin = std::min<int64_t>(ymin, vertices[2 * i + 1]);
        ymax = std::max<int64_t>(ymax, vertices[2 * i + 1]);
    }
    int64_t first = std::max<int64_t>(ymin, 0), last = std::min<int64_t>(ymax, height - 1);
    if (first > last) return 0;
    // One crossing per edge at most; small polygons (a layer's four corners) need no allocation.
    int64_t local[16];
    int64_t *crossings = local;
    if (count > 16) {
        crossings = static_cast<int64_t *>(ksos_AllocMem(static_cast<size_t>(count) * sizeof(int64_t), 0));
        if (!crossings) return ERR_MEM;
    }
    const int64_t width = static_cast<int64_t>(rowbytes) * 8;
    for (int64_t y = first; y <= last; y++) {
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++) {
            int32_t j = i == 0 ? count - 1 : i - 1;
            int64_t xa = vertices[2 * j], ya = vertices[2 * j + 1], xb = vertices[2 * i],
                    yb = vertices[2 * i + 1];
            if (ya == yb) continue;
            if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
            bool crosses = (ya <= y && y < yb) || (y == ymax && ya < y && y <= yb);
            if (!crosses) continue;
            // The product is a 32-bit one for vertices inside the mask; it is formed wider so that
            // vertices far outside cannot overflow it.
            float q = static_cast<float>((xb - xa) * (y - ya)) / static_cast<float>(yb - ya);
            double at = static_cast<double>(xa) + static_cast<double>(q) + 0.5;
            crossings[n++] = static_cast<int64_t>(std::trunc(std::clamp(at, -4e18, 4e18)));
        }
        // A row seldom has more than a few crossings; many are sorted the quick way, to the same order.
        if (n > 32) std::sort(crossings, crossings + n);
        for (int32_t i = 1; i < n; i++) {
            int64_t c = crossings[i];
            int32_t k = i;
            for (; k > 0 && crossings[k - 1] > c; k--) crossings[k] = crossings[k - 1];
            crossings[k] = c;
        }
        uint8_t *row = mask + y * rowbytes;
        for (int32_t k = 0; k + 1 < n; k += 2) {
            int64_t c0 = crossings[k], c1 = crossings[k + 1];
            SetBits(row, c0, std::max(c0, c1), width);
        }
    }
    if (crossings != local) ksos_FreeMem(crossings);
    return 0;
}
