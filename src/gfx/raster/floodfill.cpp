// The flood fills: a span-wise boundary fill for each pixel width and the seed-colour span fill.
#include "gfx/raster/floodfill.h"

#include "gfx/raster/spanstack.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

template <typename T>
inline T *RowOf(const floodfillinfo *info, int32_t y) {
    return reinterpret_cast<T *>(info->pixels) + static_cast<int64_t>(y) * info->rowlength;
}

// One row of 1-, 2- or 4-byte pixels as the fills see it: which pixels stop a scan, and writing a
// stretch of them (with its alpha bytes when kAlpha and the record has an alpha plane).
template <typename T, bool kAlpha>
struct pixelrow {
    T *p;
    uint8_t *alpha;
    uint8_t alphavalue;

    pixelrow(const floodfillinfo *info, int32_t y)
        : p(RowOf<T>(info, y)), alpha(nullptr), alphavalue(info->alphavalue) {
        if (kAlpha && info->alphaplane)
            alpha = info->alphaplane + static_cast<int64_t>(y) * info->alpharowbytes;
    }
    // Writes value to columns a..b (a <= b).
    void Fill(int32_t a, int32_t b, T value) const {
        if constexpr (sizeof(T) == 1)
            std::memset(p + a, value, static_cast<size_t>(b - a + 1));
        else
            std::fill(p + a, p + b + 1, value);
        if (alpha) std::memset(alpha + a, alphavalue, static_cast<size_t>(b - a + 1));
    }
};

// The first column in a..b whose pixel satisfies stop, or b + 1 (scanning right); the last column
// in b..a whose pixel satisfies stop, or a - 1 (scanning left).
template <typename T, typename Stop>
inline int32_t FindRight(const T *p, int32_t a, int32_t b, Stop stop) {
    while (a <= b && !stop(p[a])) a++;
    return a;
}
template <typename T, typename Stop>
inline int32_t FindLeft(const T *p, int32_t a, int32_t b, Stop stop) {
    while (b >= a && !stop(p[b])) b--;
    return b;
}

// Stretches are first looked for pixel by pixel this far: most stretches of a maze are short.
constexpr int32_t kShortScan = 16;

// A pending seed of the boundary fill and the stretch of the row that pushed it, which holds only
// fill pixels and need not be looked at again.
struct seedpoint {
    int32_t x, y, from, l, r;
};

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
    // The window's columns and rows; the caller keeps it inside the image.
    const int32_t left = info->left,
                  right = static_cast<int32_t>(static_cast<int64_t>(info->left) + info->width - 1);
    const int32_t top = info->top,
                  bottom = static_cast<int32_t>(static_cast<int64_t>(info->top) + info->height - 1);
    auto isborder = [&](T p) { return static_cast<T>(p & m) == border; };
    auto isbarrier = [&](T p) {
        T v = static_cast<T>(p & m);
        return v == fill || v == border;
    };
    spanstack<seedpoint> pending;
    bool first = true;
    seedpoint s{x, y, INT32_MIN, 0, -1};
    do {
        if (s.x < left) continue;
        pixelrow<T, kAlpha> row(info, s.y);
        T here = static_cast<T>(row.p[s.x] & m);
        if (here == border || (!first && here == fill)) continue;
        first = false;
        int32_t l, r;
        l = FindLeft(row.p, std::max(left, s.x - kShortScan), s.x, isborder) + 1;
        r = FindRight(row.p, s.x, std::min(right, s.x + kShortScan), isborder) - 1;
        if constexpr (sizeof(T) == 1) {
            // Long stretches of bytes: the C library's search from there on.
            if (l == s.x - kShortScan && l > left) {
                auto *hit = static_cast<const uint8_t *>(
                    memrchr(row.p + left, border, static_cast<size_t>(l - left)));
                l = hit ? static_cast<int32_t>(hit - row.p) + 1 : left;
            }
            if (r == s.x + kShortScan && r < right) {
                auto *hit = static_cast<const uint8_t *>(
                    std::memchr(row.p + r + 1, border, static_cast<size_t>(right - r)));
                r = hit ? static_cast<int32_t>(hit - row.p) - 1 : right;
            }
        } else {
            if (l == s.x - kShortScan) l = FindLeft(row.p, left, l - 1, isborder) + 1;
            if (r == s.x + kShortScan) r = FindRight(row.p, r + 1, right, isborder) - 1;
        }
        row.Fill(l, r, stored);
        for (int32_t ny : {s.y - 1, s.y + 1}) {
            if (ny < top || ny > bottom) continue;
            const T *next = RowOf<T>(info, ny);
            // The stretch that pushed this seed is all fill: its columns hold no barrier-free pixel.
            int32_t parts[2][2] = {{l, r}, {0, -1}};
            if (ny == s.from)
                parts[0][1] = std::min(r, s.l - 1), parts[1][0] = std::max(l, s.r + 1), parts[1][1] = r;
            for (auto &part : parts) {
                for (int32_t i = part[0]; i <= part[1];) {
                    i = FindRight(next, i, part[1], [&](T p) { return !isbarrier(p); });
                    if (i > part[1]) break;
                    if (!pending.Push({i, ny, s.y, l, r})) return ERR_MEM;
                    i = FindRight(next, i, part[1], isbarrier);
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

// Rows of 3-byte pixels for the seed-colour fill, through the record's reader and writer.
struct row24 {
    floodfillinfo *info;
    int32_t y;
    uint32_t v, fill;
    bool Is(int32_t c) const { return ReadPixel(info, c, y) == v; }
    int32_t RunRight(int32_t c, int32_t end) const {
        while (c <= end && Is(c)) c++;
        return c;
    }
    void Fill(int32_t a, int32_t b) const {
        for (int32_t c = a; c <= b; c++) PutPixelBySize(info, c, y, fill, info->alphavalue);
    }
};

// Rows of 1-, 2- or 4-byte pixels for the seed-colour fill.
template <typename T>
struct rowtyped {
    pixelrow<T, true> row;
    T v, fill;
    rowtyped(floodfillinfo *info, int32_t y, uint32_t value, uint32_t fillvalue)
        : row(info, y), v(static_cast<T>(value)), fill(static_cast<T>(fillvalue)) {}
    bool Is(int32_t c) const { return row.p[c] == v; }
    int32_t RunRight(int32_t c, int32_t end) const {
        return FindRight(row.p, c, end, [this](T p) { return p != v; });
    }
    void Fill(int32_t a, int32_t b) const { row.Fill(a, b, fill); }
};

struct fillspan {
    int32_t row, x1, x2, dir;
};

// The seed-colour fill works on spans {row, x1, x2, dir}: x1..x2 of `row` is filled, and row + dir
// is to be looked at under it. Stretches found there go back on the stack in the same direction,
// and the parts that stick out past x1..x2 also in the opposite one.
template <typename Row, typename MakeRow>
int SeedFill(floodfillinfo *info, int32_t x, int32_t y, MakeRow makerow) {
    spanstack<fillspan> stack;
    auto push = [&](int32_t row, int32_t x1, int32_t x2, int32_t dir) {
        int64_t next = static_cast<int64_t>(row) + dir;
        if (next < 0 || next >= info->height) return true;
        return stack.Push({row, x1, x2, dir});
    };
    if (!push(y, x, x, 1) || !push(y + 1, x, x, -1)) return ERR_MEM;
    const int32_t last = info->width - 1;
    fillspan s;
    while (stack.Pop(&s)) {
        const int32_t r = s.row + s.dir;
        const Row row = makerow(r);
        int32_t c = s.x1;
        while (c >= 0 && row.Is(c)) c--;
        int32_t l;
        if (c == s.x1) goto skip;
        row.Fill(c + 1, s.x1);
        l = c + 1;
        if (l < s.x1 && !push(r, l, s.x1 - 1, -s.dir)) return ERR_MEM;
        c = s.x1 + 1;
        do {
            {
                int32_t start = c;
                c = row.RunRight(c, last);
                if (c > start) row.Fill(start, c - 1);
            }
            if (!push(r, l, c - 1, s.dir)) return ERR_MEM;
            if (c > s.x2 + 1 && !push(r, s.x2 + 1, c - 1, -s.dir)) return ERR_MEM;
        skip:
            for (c++; c <= s.x2 && !row.Is(c); c++) {}
            l = c;
        } while (c <= s.x2);
    }
    return 0;
}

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

int FloodFillGeneric(floodfillinfo *info, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= info->width || y >= info->height) return 0;
    if (info->bytesperpixel < 1 || info->bytesperpixel > 4) return 0;
    const uint32_t v = ReadPixel(info, x, y);
    // Compared as stored: a fill value wider than the pixel would otherwise never stop the fill.
    const uint32_t fill = info->fill & WidthMask(info->bytesperpixel);
    if (v == fill) return 0;
    if (info->width <= 3) {
        for (int32_t r = y; r < info->height; r++)
            for (int32_t c = x; c < info->width; c++) {
                if (ReadPixel(info, c, r) != v) return 0;
                PutPixelBySize(info, c, r, fill, info->alphavalue);
            }
        return 0;
    }
    switch (info->bytesperpixel) {
    case 1:
        return SeedFill<rowtyped<uint8_t>>(info, x, y,
                                           [&](int32_t r) { return rowtyped<uint8_t>(info, r, v, fill); });
    case 2:
        return SeedFill<rowtyped<uint16_t>>(info, x, y,
                                            [&](int32_t r) { return rowtyped<uint16_t>(info, r, v, fill); });
    case 3: return SeedFill<row24>(info, x, y, [&](int32_t r) { return row24{info, r, v, fill}; });
    default:
        return SeedFill<rowtyped<uint32_t>>(info, x, y,
                                            [&](int32_t r) { return rowtyped<uint32_t>(info, r, v, fill); });
    }
}
