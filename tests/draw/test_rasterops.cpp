// Object display's raster operation draws every kind of source through the central blit and gives
// the pixels of the kernel each kind calls for: a plain source is copied, a masked one copied
// through its mask, one with an alpha plane composited through it (the alpha plane wins over a
// mask), and pens are expanded through their palette, the transparent pen left out. Each source is
// drawn inside the target and across every edge of it.
#include "draw/rasterops.h"

#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/pens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int32_t kSide = 24, kTargetW = 64, kTargetH = 48;
constexpr uint32_t kTransparentPen = 3, kNoPen = 0xFFFFFFFFu;

// A pseudo-random but repeatable word.
uint32_t Noise(uint32_t seed) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    return seed * 2654435761u;
}

bitmapinfo *NoisyRGB(int32_t w, int32_t h, uint32_t seed) {
    bitmapinfo *b = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    bitmaplockinfo lock{};
    EXPECT_NE(LockBitmapPixels(b, 0, &lock), 0u);
    auto *px = reinterpret_cast<uint32_t *>(lock.pixels);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            px[y * lock.rowlength + x] = 0xFF000000u | Noise(seed + uint32_t(y * w + x));
    UnlockBitmapPixels(&lock);
    return b;
}

// plane: each byte of an alpha plane, or the bits of a mask (its rows padded as the plane says).
void FillPlane(bitmapinfo *plane, bool bits, uint32_t seed) {
    uint8_t *p = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(plane, &p, &bpr, 1);
    ASSERT_NE(lock, 0u);
    for (int32_t y = 0; y < kSide; y++)
        for (int32_t x = 0; x < kSide; x++) {
            const uint8_t v = uint8_t(Noise(seed + uint32_t(y * kSide + x)) >> 24);
            if (!bits)
                p[y * bpr + x] = x % 5 == 0 ? 0 : x % 5 == 1 ? 255 : v; // clear, opaque and between
            else if (v & 1)
                p[y * bpr + x / 8] = uint8_t(p[y * bpr + x / 8] | (0x80 >> (x % 8)));
            else
                p[y * bpr + x / 8] = uint8_t(p[y * bpr + x / 8] & ~(0x80 >> (x % 8)));
        }
    UnlockPlanePixels(lock);
}

std::vector<uint32_t> Pixels(bitmapinfo *b) {
    bitmaplockinfo lock{};
    EXPECT_NE(LockBitmapPixels(b, LOCKF_READONLY, &lock), 0u);
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < b->height; y++)
        for (uint32_t x = 0; x < b->width; x++)
            out.push_back(reinterpret_cast<uint32_t *>(lock.pixels)[y * lock.rowlength + x] & 0xFFFFFF);
    UnlockBitmapPixels(&lock);
    return out;
}

enum class sourcekind { plain, masked, alpha, alphaandmask, pens };

struct sourcecase {
    const char *name;
    sourcekind kind;
};

const sourcecase kSources[] = {
    {"plain", sourcekind::plain}, {"masked", sourcekind::masked},
    {"alpha", sourcekind::alpha}, {"alpha and mask", sourcekind::alphaandmask},
    {"pens", sourcekind::pens},
};

struct placecase {
    int32_t sx, sy, dx, dy, w, h;
};

// Inside, then across the left, top, right and bottom edges and a corner, and a part of the source.
const placecase kPlaces[] = {
    {0, 0, 10, 8, kSide, kSide},
    {0, 0, -7, 5, kSide, kSide},
    {0, 0, 20, -9, kSide, kSide},
    {0, 0, kTargetW - 10, 12, kSide, kSide},
    {0, 0, 4, kTargetH - 6, kSide, kSide},
    {0, 0, -5, -5, kSide, kSide},
    {3, 5, 30, 20, 12, 9},
};

bitmapset MakeSource(sourcekind kind) {
    bitmapset s{};
    if (kind == sourcekind::pens) {
        s.chunky = CreateChunkyBitmap(kSide, kSide, 1);
        uint8_t *p = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(s.chunky, &p, &bpr, 1);
        for (int32_t y = 0; y < kSide; y++)
            for (int32_t x = 0; x < kSide; x++) p[y * bpr + x] = uint8_t(Noise(uint32_t(y * kSide + x)) % 8);
        UnlockPlanePixels(lock);
        s.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        for (uint32_t i = 0; i < 256; i++) s.palette[i] = 0xFF000000u | Noise(1000 + i);
        return s;
    }
    s.rgb = NoisyRGB(kSide, kSide, 7);
    if (kind == sourcekind::masked || kind == sourcekind::alphaandmask) {
        s.mask = CreateMaskBitmap(s.rgb, kSide, kSide, 1, nullptr, 0);
        FillPlane(s.mask, true, 99);
    }
    if (kind == sourcekind::alpha || kind == sourcekind::alphaandmask) {
        s.alpha = CreateAlphaBitmap(kSide, kSide, 1, nullptr, 0);
        FillPlane(s.alpha, false, 55);
    }
    return s;
}

// What the kernel of the kind draws, clipped to the target by hand.
void DrawExpected(const bitmapset &s, const placecase &p, bitmapinfo *target) {
    int32_t sx = p.sx, sy = p.sy, dx = p.dx, dy = p.dy, w = p.w, h = p.h;
    if (dx < 0) sx -= dx, w += dx, dx = 0;
    if (dy < 0) sy -= dy, h += dy, dy = 0;
    w = std::min(w, kTargetW - dx), h = std::min(h, kTargetH - dy);
    if (w < 1 || h < 1) return;
    if (s.chunky) {
        bitmapset expanded{};
        ASSERT_EQ(ConvertChunkyToRGBBitmapSet(s.chunky, uint32_t(sx), uint32_t(sy), uint32_t(w), uint32_t(h),
                                              kTransparentPen, 0, s.palette, &expanded.rgb, &expanded.mask,
                                              &expanded.alpha),
                  0);
        DrawExpected(expanded, placecase{0, 0, dx, dy, w, h}, target);
        DeleteBitmapSet(&expanded);
    } else if (s.alpha) {
        CompositeBitmapRect(s.rgb, sx, sy, target, dx, dy, w, h, s.alpha);
    } else if (s.mask) {
        BlitThroughMask(s.rgb, sx, sy, target, dx, dy, w, h, s.mask);
    } else {
        CopyBitmapRect(s.rgb, sx, sy, target, dx, dy, w, h);
    }
}

TEST(RasterOps, EverySourceThroughTheCentralBlitGivesItsKernelsPixels) {
    bitmapinfo *untouched = NoisyRGB(kTargetW, kTargetH, 4242);
    const std::vector<uint32_t> before = Pixels(untouched);
    DeleteRGBBitmap(untouched);
    for (const sourcecase &c : kSources) {
        bitmapset source = MakeSource(c.kind);
        for (const placecase &p : kPlaces) {
            bitmapinfo *drawn = NoisyRGB(kTargetW, kTargetH, 4242);
            bitmapinfo *expected = NoisyRGB(kTargetW, kTargetH, 4242);
            DrawRasterSet(nullptr, &source, c.kind == sourcekind::pens ? kTransparentPen : kNoPen, p.sx, p.sy,
                          drawn, p.dx, p.dy, p.w, p.h);
            DrawExpected(source, p, expected);
            const std::vector<uint32_t> got = Pixels(drawn), want = Pixels(expected);
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
            EXPECT_EQ(differ, 0u) << c.name << " at " << p.dx << "," << p.dy;
            // The source changed some pixels, else the case proves nothing.
            EXPECT_NE(want, before) << c.name;
            DeleteRGBBitmap(drawn);
            DeleteRGBBitmap(expected);
        }
        DeleteBitmapSet(&source);
    }
}

} // namespace
