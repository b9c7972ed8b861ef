// The flood fills: a span-wise boundary fill for each pixel width and the seed-colour span fill.
#include "gfx/raster/floodfill.h"

#include "gfx/raster/spanstack.h"
#include "vm/vm_errcodes.h"

#include <initializer_list>

namespace {

struct seedpoint {
    int32_t x, y;
};

template <typename T>
inline T *RowOf(const floodfillinfo *info, int32_t y) {
    return reinterpret_cast<T *>(info->pixels) + static_cast<int64_t>(y) * info->rowlength;
}

inline void PutAlpha(const floodfillinfo *info, int32_t x, int32_t y) {
    if (info->alphaplane)
        info->alphaplane[static_cast<int64_t>(y) * info->alpharowbytes + x] = info->alphavalue;
}

// The boundary fill. Each seed fills the border-free stretch of its row around it (passing through
// pixels that already have the fill colour), then seeds the rows above and below once per stretch
// of pixels that are neither fill nor border. A seed whose pixel has since been filled was covered
// by the stretch that filled it, whose rows have been seeded already, so it is skipped; the filled
// set is the same in any order.
template <typename T, bool kAlpha>
int BoundaryFill(floodfillinfo *info, int32_t x, int32_t y, uint32_t mask) {
    const T border = static_cast<T>(info->border & mask), fill = static_cast<T>(info->fill & mask);
    const T stored = static_cast<T>(info->fill);
    const T m = static_cast<T>(mask);
    const int64_t right = static_cast<int64_t>(info->left) + info->width; // first column past the window
    const int64_t bottom = static_cast<int64_t>(info->top) + info->height - 1;
    spanstack<seedpoint> pending;
    bool first = true;
    seedpoint s{x, y};
    do {
        if (s.x < info->left) continue;
        T *row = RowOf<T>(info, s.y);
        T here = static_cast<T>(row[s.x] & m);
        if (here == border || (!first && here == fill)) continue;
        first = false;
        int32_t l = s.x;
        for (int64_t i = s.x; i >= info->left && static_cast<T>(row[i] & m) != border; i--) {
            row[i] = stored;
            if (kAlpha) PutAlpha(info, static_cast<int32_t>(i), s.y);
            l = static_cast<int32_t>(i);
        }
        int32_t r = s.x;
        for (int64_t i = static_cast<int64_t>(s.x) + 1; i < right && static_cast<T>(row[i] & m) != border;
             i++) {
            row[i] = stored;
            if (kAlpha) PutAlpha(info, static_cast<int32_t>(i), s.y);
            r = static_cast<int32_t>(i);
        }
        for (int32_t ny : {s.y - 1, s.y + 1}) {
            if (ny < info->top || ny > bottom) continue;
            const T *next = RowOf<T>(info, ny);
            bool barrier = true;
            for (int32_t i = l; i <= r; i++) {
                T p = static_cast<T>(next[i] & m);
                bool here_barrier = p == fill || p == border;
                if (barrier && !here_barrier) {
                    if (!pending.Push({i, ny})) return ERR_MEM;
                    barrier = false;
                } else if (!barrier) {
                    barrier = here_barrier;
                }
            }
        }
    } while (pending.Pop(&s));
    return 0;
}

uint32_t WidthMask(int32_t bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

uint32_t ReadPixel(const floodfillinfo *info, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= info->width || y >= info->height) return 0;
    int64_t at = static_cast<int64_t>(y) * info->rowlength + x;
    switch (info->bytesperpixel) {
    case 1: return info->pixels[at];
    case 2: return reinterpret_cast<const uint16_t *>(info->pixels)[at];
    case 3: {
        const uint8_t *p = info->pixels + at * 3;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    case 4: return reinterpret_cast<const uint32_t *>(info->pixels)[at];
    default: return 0;
    }
}

struct fillspan {
    int32_t row, x1, x2, dir;
};

} // namespace

void PutPixelBySize(floodfillinfo *info, int32_t x, int32_t y, uint32_t value, uint8_t alpha) {
    if (x < 0 || y < 0 || x >= info->width || y >= info->height) return;
    int64_t at = static_cast<int64_t>(y) * info->rowlength + x;
    switch (info->bytesperpixel) {
    case 1: info->pixels[at] = static_cast<uint8_t>(value); break;
    case 2: reinterpret_cast<uint16_t *>(info->pixels)[at] = static_cast<uint16_t>(value); break;
    case 3: {
        uint8_t *p = info->pixels + at * 3;
        p[0] = static_cast<uint8_t>(value >> 16), p[1] = static_cast<uint8_t>(value >> 8),
        p[2] = static_cast<uint8_t>(value);
        break;
    }
    case 4: reinterpret_cast<uint32_t *>(info->pixels)[at] = value; break;
    default: break;
    }
    if (info->alphaplane) info->alphaplane[static_cast<int64_t>(y) * info->alpharowbytes + x] = alpha;
}

int FloodFillPixels32(floodfillinfo *info, int32_t x, int32_t y, uint32_t mask) {
    if (info->seedmode) return FloodFillGeneric(info, x, y);
    return BoundaryFill<uint32_t, true>(info, x, y, mask);
}

int FloodFillPixels16(floodfillinfo *info, int32_t x, int32_t y) {
    if (info->seedmode) return FloodFillGeneric(info, x, y);
    return BoundaryFill<uint16_t, true>(info, x, y, 0xFFFF);
}

int FloodFillPixels8(floodfillinfo *info, int32_t x, int32_t y) {
    if (info->seedmode) return FloodFillGeneric(info, x, y);
    return BoundaryFill<uint8_t, false>(info, x, y, 0xFF);
}

// The seed-colour fill works on spans {row, x1, x2, dir}: x1..x2 of `row` is filled, and row + dir
// is to be looked at under it. Stretches found there go back on the stack in the same direction,
// and the parts that stick out past x1..x2 also in the opposite one.
int FloodFillGeneric(floodfillinfo *info, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= info->width || y >= info->height) return 0;
    if (info->bytesperpixel < 1 || info->bytesperpixel > 4) return 0;
    const uint32_t v = ReadPixel(info, x, y);
    // Compared as stored: a fill value wider than the pixel would otherwise never stop the fill.
    const uint32_t fill = info->fill & WidthMask(info->bytesperpixel);
    if (v == fill) return 0;
    const uint8_t alpha = info->alphavalue;
    if (info->width <= 3) {
        for (int32_t r = y; r < info->height; r++)
            for (int32_t c = x; c < info->width; c++) {
                if (ReadPixel(info, c, r) != v) return 0;
                PutPixelBySize(info, c, r, fill, alpha);
            }
        return 0;
    }
    spanstack<fillspan> stack;
    auto push = [&](int32_t row, int32_t x1, int32_t x2, int32_t dir) {
        int64_t next = static_cast<int64_t>(row) + dir;
        if (next < 0 || next >= info->height) return true;
        return stack.Push({row, x1, x2, dir});
    };
    if (!push(y, x, x, 1) || !push(y + 1, x, x, -1)) return ERR_MEM;
    fillspan s;
    while (stack.Pop(&s)) {
        const int32_t r = s.row + s.dir;
        int32_t c = s.x1;
        while (c >= 0 && ReadPixel(info, c, r) == v) PutPixelBySize(info, c--, r, fill, alpha);
        int32_t l;
        if (c == s.x1) goto skip;
        l = c + 1;
        if (l < s.x1 && !push(r, l, s.x1 - 1, -s.dir)) return ERR_MEM;
        c = s.x1 + 1;
        do {
            while (c <= info->width - 1 && ReadPixel(info, c, r) == v)
                PutPixelBySize(info, c++, r, fill, alpha);
            if (!push(r, l, c - 1, s.dir)) return ERR_MEM;
            if (c > s.x2 + 1 && !push(r, s.x2 + 1, c - 1, -s.dir)) return ERR_MEM;
        skip:
            for (c++; c <= s.x2 && ReadPixel(info, c, r) != v; c++) {}
            l = c;
        } while (c <= s.x2);
    }
    return 0;
}
