// One pixel and one-pixel lines into any bitmap or a caller's pixel buffer: colours into RGB
// pixels, mask modes into 1-bit masks.
#include "gfx/pixeldraw.h"

#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/planes.h"
#include "gfx/kernels/rows.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Locked or raw RGB pixels as the line and pixel writers see them.
struct pixelview {
    uint8_t *pixels;
    int64_t rowlength; // pixels
    uint32_t bytesperpixel, pixelformat;
    int64_t left, top, right, bottom; // the writable area, right and bottom exclusive
};

pixelview ViewOf(const bitmaplockinfo &lock) {
    return {lock.pixels, lock.rowlength, lock.bytesperpixel, lock.pixelformat, 0, 0, lock.width, lock.height};
}

// Stores a colour (0xRRGGBB) in the pixel format without alpha; a level below 255 blends each
// channel d + floor((c - d) * level / 256) over 2- and 4-byte pixels, leaving the alpha byte 0.
void StorePixel(const pixelview &v, int64_t x, int64_t y, uint32_t colour, uint32_t level = 255) {
    uint8_t *p = v.pixels + (y * v.rowlength + x) * v.bytesperpixel;
    if (level < 255) {
        if (v.bytesperpixel != 2 && v.bytesperpixel != 4) return;
        uint8_t d[4];
        UnpackPixelRGB(p, v.pixelformat, d);
        const int32_t c[3] = {int32_t(colour >> 16) & 0xFF, int32_t(colour >> 8) & 0xFF,
                              int32_t(colour) & 0xFF};
        for (int n = 0; n < 3; n++) d[n] = uint8_t(d[n] + (((c[n] - d[n]) * int32_t(level)) >> 8));
        d[3] = 0;
        PackPixelRGB(p, v.pixelformat, d);
        return;
    }
    const uint32_t pixel = ConvertColorToPixel(colour, v.pixelformat, 0);
    switch (v.bytesperpixel) {
    case 2: *reinterpret_cast<uint16_t *>(p) = static_cast<uint16_t>(pixel); break;
    case 3: p[0] = uint8_t(pixel >> 16), p[1] = uint8_t(pixel >> 8), p[2] = uint8_t(pixel); break;
    case 4: *reinterpret_cast<uint32_t *>(p) = pixel; break;
    default: break;
    }
}

bool Inside(const bitmapinfo *b, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && uint32_t(x) < b->width && uint32_t(y) < b->height;
}

void ApplyMaskBit(uint8_t *row, int32_t x, uint32_t maskmode) {
    switch (maskmode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY:
    case MASKOR: gfxrows::SetBit(row, x, true); break;
    case MASKINVISIBLE: gfxrows::SetBit(row, x, false); break;
    case MASKXOR: gfxrows::SetBit(row, x, !gfxrows::Bit(row, x)); break;
    default: break;
    }
}

// Far end points are first pulled onto the bitmap's neighbourhood (Liang-Barsky), so a line from a
// script's extreme coordinates costs no more steps than one across the bitmap.
bool PullLineNear(int32_t &x1, int32_t &y1, int32_t &x2, int32_t &y2, int32_t width, int32_t height) {
    const int64_t limit = int64_t{kMaxBitmapSide} * 2;
    auto near = [&](int32_t x, int32_t y) {
        return std::abs(int64_t{x}) <= limit && std::abs(int64_t{y}) <= limit;
    };
    if (near(x1, y1) && near(x2, y2)) return true;
    const double px = x1, py = y1, qx = double(x2) - x1, qy = double(y2) - y1;
    double t0 = 0, t1 = 1;
    const double p[4] = {-qx, qx, -qy, qy};
    const double q[4] = {px + 1, double(width) - px, py + 1, double(height) - py};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
    const double ax = px + t0 * qx, ay = py + t0 * qy, bx = px + t1 * qx, by = py + t1 * qy;
    x1 = int32_t(ax), y1 = int32_t(ay), x2 = int32_t(bx), y2 = int32_t(by);
    return true;
}

} // namespace

void WritePixelToBitmap(bitmapinfo *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskmode) {
    if (!bitmap || !Inside(bitmap, x, y)) return;
    if (maskmode == 0) {
        bitmaplockinfo lock{};
        if (bitmap->kind != BITMAP_RGB || !LockBitmapPixels(bitmap, 0, &lock)) return;
        StorePixel(ViewOf(lock), x, y, value);
        UnlockBitmapPixels(&lock);
        return;
    }
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    if (bitmap->kind != BITMAP_MASK) return;
    const uintptr_t lock = LockPlanePixels(bitmap, &pixels, &bytesperrow, 1);
    if (!lock) return;
    ApplyMaskBit(pixels + int64_t{y} * bytesperrow, x, value);
    UnlockPlanePixels(lock);
}

namespace {

// Bresenham in 64 bits: the end points may lie anywhere; only pixels inside the view's area are written.
void DrawLineOnPixels(const pixelview &v, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                      uint32_t level) {
    if (!PullLineNear(x1, y1, x2, y2, int32_t(v.right), int32_t(v.bottom))) return;
    int64_t x = x1, y = y1;
    const int64_t ex = x2, ey = y2;
    const int64_t dx = std::abs(ex - x), dy = -std::abs(ey - y);
    const int64_t stepx = x < ex ? 1 : -1, stepy = y < ey ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
        if (x >= v.left && y >= v.top && x < v.right && y < v.bottom) StorePixel(v, x, y, colour, level);
        if (x == ex && y == ey) break;
        const int64_t e2 = 2 * error;
        if (e2 >= dy) error += dy, x += stepx;
        if (e2 <= dx) error += dx, y += stepy;
    }
}

} // namespace

void DrawLineInBitmap(bitmapinfo *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    bitmaplockinfo lock{};
    if (!bitmap || bitmap->kind != BITMAP_RGB) return;
    if (!LockBitmapPixels(bitmap, 0, &lock)) return;
    DrawLineOnPixels(ViewOf(lock), x1, y1, x2, y2, colour, 255);
    UnlockBitmapPixels(&lock);
}

void DrawLineRaw(uint8_t *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                 uint32_t level, uint32_t pixelformat, int32_t rowlength, const rawcliprect *clip) {
    const uint32_t bpp = GetPixelFormatBytes(pixelformat);
    if (!pixels || !clip || rowlength < 1 || bpp < 2 || clip->x < 0 || clip->y < 0 || clip->width < 1 ||
        clip->height < 1 || int64_t{clip->x} + clip->width > rowlength)
        return;
    const pixelview v{pixels,
                      rowlength,
                      bpp,
                      pixelformat,
                      clip->x,
                      clip->y,
                      int64_t{clip->x} + clip->width,
                      int64_t{clip->y} + clip->height};
    DrawLineOnPixels(v, x1, y1, x2, y2, colour & 0xFFFFFF, std::min<uint32_t>(level, 255));
}
