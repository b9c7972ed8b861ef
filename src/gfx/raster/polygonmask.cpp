// The polygon fill into 1-bit masks.
#include "gfx/raster/polygonmask.h"

#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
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

// An edge from its upper end (xa, ya) to its lower end (xb, yb), and its crossing with the row at
// hand.
struct edge {
    int64_t xa, ya, xb, yb;
    int64_t x;
    bool crosses;
};

// Where an edge crosses row y: trunc(xa + q + 0.5), q the single-precision quotient. The product is
// a 32-bit one for vertices inside the mask; it is formed wider so that vertices far outside cannot
// overflow it.
int64_t CrossingAt(const edge &e, int64_t y) {
    float q = static_cast<float>((e.xb - e.xa) * (y - e.ya)) / static_cast<float>(e.yb - e.ya);
    double at = static_cast<double>(e.xa) + static_cast<double>(q) + 0.5;
    return static_cast<int64_t>(std::clamp(at, -4e18, 4e18)); // the conversion truncates toward zero
}

} // namespace

int FillPolygonMask(uint8_t *mask, int32_t rowbytes, int32_t height, const int32_t *vertices, int32_t count) {
    if (count < 1 || rowbytes < 1 || height < 1) return 0;
    int64_t ymin = vertices[1], ymax = vertices[1];
    for (int32_t i = 1; i < count; i++) {
        ymin = std::min<int64_t>(ymin, vertices[2 * i + 1]);
        ymax = std::max<int64_t>(ymax, vertices[2 * i + 1]);
    }
    const int64_t first = std::max<int64_t>(ymin, 0), last = std::min<int64_t>(ymax, height - 1);
    if (first > last) return 0;
    // The edges (at most one per vertex), sorted by their upper end, and the active ones: those that
    // have begun above the row and not yet ended. Small polygons (a layer's four corners) need no
    // allocation.
    edge localedges[8];
    edge *localactive[8];
    edge *edges = localedges;
    edge **active = localactive;
    void *block = nullptr;
    if (count > 8) {
        size_t n = static_cast<size_t>(count);
        block = ksos_AllocMem(n * sizeof(edge) + n * sizeof(edge *), 0);
        if (!block) return ERR_MEM;
        edges = static_cast<edge *>(block);
        active = reinterpret_cast<edge **>(edges + n);
    }
    int32_t nedges = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t j = i == 0 ? count - 1 : i - 1;
        edge e{vertices[2 * j], vertices[2 * j + 1], vertices[2 * i], vertices[2 * i + 1], 0, false};
        if (e.ya == e.yb) continue; // horizontal edges cross no row
        if (e.ya > e.yb) std::swap(e.xa, e.xb), std::swap(e.ya, e.yb);
        if (e.yb < first) continue;
        edges[nedges++] = e;
    }
    std::sort(edges, edges + nedges, [](const edge &p, const edge &q) { return p.ya < q.ya; });
    const int64_t width = static_cast<int64_t>(rowbytes) * 8;
    int32_t next = 0, nactive = 0;
    for (int64_t y = first; y <= last; y++) {
        while (next < nedges && edges[next].ya <= y) active[nactive++] = &edges[next++];
        int32_t kept = 0;
        for (int32_t i = 0; i < nactive; i++) {
            edge *e = active[i];
            if (e->yb < y) continue;
            active[kept++] = e;
            e->crosses = (e->ya <= y && y < e->yb) || (y == ymax && e->ya < y && y <= e->yb);
            if (e->crosses) e->x = CrossingAt(*e, y);
        }
        nactive = kept;
        // Insertion sort by crossing: the order changes little from one row to the next, so this is
        // close to one pass. Edges that miss the row keep their place among the others.
        for (int32_t i = 1; i < nactive; i++) {
            edge *e = active[i];
            if (!e->crosses) continue;
            int32_t k = i;
            for (; k > 0 && (!active[k - 1]->crosses || active[k - 1]->x > e->x); k--)
                active[k] = active[k - 1];
            active[k] = e;
        }
        uint8_t *row = mask + y * rowbytes;
        int64_t pending = 0;
        bool open = false;
        for (int32_t i = 0; i < nactive; i++) {
            if (!active[i]->crosses) continue;
            if (open)
                SetBits(row, pending, std::max(pending, active[i]->x), width);
            else
                pending = active[i]->x;
            open = !open;
        }
    }
    if (block) ksos_FreeMem(block);
    return 0;
}
