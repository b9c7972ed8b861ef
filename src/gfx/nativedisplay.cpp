// Built-in drawing onto a display's window buffer, and the pixel and line writers for any bitmap.
#include "gfx/nativedisplay.h"

#include "gfx/drivers.h"
#include "gfx/kernels.h"
#include "gfx/pens.h"
#include "gfx/pixelformat.h"
#include "gfx/rows.h"

#include <algorithm>
#include <cstdlib>

namespace {

void PresentRect(blitdisplayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Without a window the drawing stays in the buffer and nothing is shown.
    if (d->window) ksos_PresentDisplayRect(d->window, x, y, width, height);
}

bool HasOffsets(const blitdisplayinfo *d) {
    return d->offsetleft || d->offsettop || d->offsetright || d->offsetbottom;
}

// Stores a colour into a locked RGB pixel in the pixel format without alpha.
void StorePixel(const bitmaplockinfo &lock, int32_t x, int32_t y, uint32_t colour) {
    const uint32_t pixel = ConvertColorToPixel(colour, lock.pixelformat, 0);
    uint8_t *p = lock.pixels + (int64_t{y} * lock.rowlength + x) * lock.bytesperpixel;
    switch (lock.bytesperpixel) {
    case 2: *reinterpret_cast<uint16_t *>(p) = static_cast<uint16_t>(pixel); break;
    // Three-byte pixels are stored byte by byte, the high byte of the converted value first; there
    // is no integer type of that size to write.
    case 3: p[0] = uint8_t(pixel >> 16), p[1] = uint8_t(pixel >> 8), p[2] = uint8_t(pixel); break;
    case 4: *reinterpret_cast<uint32_t *>(p) = pixel; break;
    default: break;
    }
}

bool Inside(const bitmapinfo *b, int32_t x, int32_t y) {
    // The sign tests must come first: a negative value cast to uint32_t becomes a huge positive
    // one.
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
        // Widened before taking the absolute value, because that of INT32_MIN does not fit in 32
        // bits.
        return std::abs(int64_t{x}) <= limit && std::abs(int64_t{y}) <= limit;
    };
    // Ordinary lines return unchanged, so clipping cannot alter which pixels they touch.
    if (near(x1, y1) && near(x2, y2)) return true;
    const double px = x1, py = y1, qx = double(x2) - x1, qy = double(y2) - y1;
    double t0 = 0, t1 = 1;
    const double p[4] = {-qx, qx, -qy, qy};
    // The clip box runs from -1 to width and from -1 to height, one pixel beyond the bitmap on
    // each side. With px = -1001, qx = 2000 and width 100, the first edge gives t0 = -1000 / -2000
    // = 0.5, which is x = -1.
    const double q[4] = {px + 1, double(width) - px, py + 1, double(height) - py};
    for (int i = 0; i < 4; i++) {
        // The line is parallel to this edge: it lies wholly outside, or the edge does not limit
        // it.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the line enters across this edge, so the latest entry counts;
        // otherwise it leaves, and the earliest exit counts.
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

// Picks the window area to refresh after a blit; the display must not be null. A whole scaled
// display takes precedence over the request's own scaled size, and that over the plain destination
// rectangle.
presentrectinfo NativePresentRect(const displayblitrequest *r) {
    const blitdisplayinfo *d = r->display;
    presentrectinfo p{r->destx, r->desty, r->width, r->height};
    if ((r->flags & NATIVEF_WHOLESCALED) && IsDisplayScaled(d))
        p = {0, 0, d->scaledwidth, d->scaledheight};
    else if (r->scaledwidth > 0 && r->scaledheight > 0)
        p = {0, 0, r->scaledwidth, r->scaledheight};
    // With this flag any offset widens the refresh to the whole display. It returns before the
    // offsets are added, since the full area already includes them.
    if (r->flags & NATIVEF_WHOLEIFOFFSET) {
        if (HasOffsets(d)) p = {0, 0, d->width, d->height};
        return p;
    }
    p.x += d->offsetleft, p.y += d->offsettop;
    return p;
}

void BlitToNativeDisplay(const displayblitrequest *r) {
    blitdisplayinfo *d = r->display;
    if (!d || !d->open || !d->windowbuffer) return;
    const displayblitlinks &links = DisplayBlitLinks();
    bitmapinfo *videomask = nullptr;
    // The mask is built from whichever bitmap will be drawn; source comes before chunky here and
    // in the choice of blit below.
    if (!(r->flags & NATIVEF_NOVIDEOMASK) && links.BuildVideoAreaMask && (r->source || r->chunky))
        videomask = links.BuildVideoAreaMask(r->source ? r->source : r->chunky, d);
    if (!r->source && r->chunky)
        BlitChunkyToBitmap(r->chunky, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                           r->height, r->palette, kNoPen, videomask);
    else if (r->source && videomask)
        BlitThroughMask(r->source, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                        r->height, videomask);
    else if (r->source)
        CopyBitmapRect(r->source, r->sourcex, r->sourcey, d->windowbuffer, r->destx, r->desty, r->width,
                       r->height);
    // The mask belongs to this call and is released once the blit has used it.
    if (videomask) DeleteMaskBitmap(videomask);

    const presentrectinfo p = NativePresentRect(r);
    PresentRect(d, p.x, p.y, p.width, p.height);
}

void FillNativeDisplayRect(blitdisplayinfo *d, int32_t x, int32_t y, int32_t width, int32_t height,
                           uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    // The sum is formed in 64 bits, so a huge width is cut to the buffer instead of wrapping to a
    // negative edge.
    const int64_t right = std::min<int64_t>(int64_t{x} + width, d->windowbuffer->width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, d->windowbuffer->height);
    if (right <= left || bottom <= top) return;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(d->windowbuffer, 0, &lock)) return;
    const uint32_t pixel = ConvertColorToPixel(colour, lock.pixelformat, 0);
    const auto w = int32_t(right - left), h = int32_t(bottom - top), rl = int32_t(lock.rowlength);
    if (lock.bytesperpixel == 4)
        FillPixels32(lock.pixels, rl, left, top, w, h, pixel);
    else if (lock.bytesperpixel == 2)
        FillPixels16(lock.pixels, rl, left, top, w, h, pixel);
    // The buffer is unlocked before the window is refreshed from it.
    UnlockBitmapPixels(&lock);
    PresentRect(d, x, y, width, height);
}

void WriteNativeDisplayPixel(blitdisplayinfo *d, int32_t x, int32_t y, uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    WritePixelToBitmap(d->windowbuffer, x, y, colour, 0);
    PresentRect(d, x, y, 1, 1);
}

void DrawNativeDisplayLine(blitdisplayinfo *d, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           uint32_t colour) {
    if (!d || !d->windowbuffer) return;
    DrawLineInBitmap(d->windowbuffer, x1, y1, x2, y2, colour);
    // The bounding box includes both end points, hence the added 1: columns 3 to 7 are 5 wide.
    PresentRect(d, std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

// The mask mode decides what value means: at 0 it is a colour for an RGB bitmap, otherwise it is
// the operation ApplyMaskBit performs on a mask bitmap. A bitmap of the wrong kind, a point
// outside or a failed lock leaves everything unchanged.
void WritePixelToBitmap(bitmapinfo *bitmap, int32_t x, int32_t y, uint32_t value, uint32_t maskmode) {
    if (!bitmap || !Inside(bitmap, x, y)) return;
    if (maskmode == 0) {
        bitmaplockinfo lock{};
        if (bitmap->kind != BITMAP_RGB || !LockBitmapPixels(bitmap, 0, &lock)) return;
        StorePixel(lock, x, y, value);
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

void DrawLineInBitmap(bitmapinfo *bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    bitmaplockinfo lock{};
    if (!bitmap || bitmap->kind != BITMAP_RGB) return;
    // Done before locking, so a line that misses the bitmap needs no lock and no unlock.
    if (!PullLineNear(x1, y1, x2, y2, int32_t(bitmap->width), int32_t(bitmap->height))) return;
    if (!LockBitmapPixels(bitmap, 0, &lock)) return;
    // Bresenham in 64 bits: the end points may lie anywhere; only pixels inside are written.
    int64_t x = x1, y = y1;
    // dy is kept negative so that one error term serves both axes and all slopes.
    const int64_t dx = std::abs(int64_t{x2} - x1), dy = -std::abs(int64_t{y2} - y1);
    const int64_t stepx = x1 < x2 ? 1 : -1, stepy = y1 < y2 ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
        if (x >= 0 && y >= 0 && x < lock.width && y < lock.height)
            StorePixel(lock, int32_t(x), int32_t(y), colour);
        // Tested after drawing, so a line whose end points coincide still draws one pixel.
        if (x == x2 && y == y2) break;
        const int64_t e2 = 2 * error;
        // Both tests use the same e2, so one step can move diagonally. From (0, 0) to (3, 1) the
        // error starts at 2 and the line visits (1, 0), (2, 1) and (3, 1).
        if (e2 >= dy) error += dy, x += stepx;
        if (e2 <= dx) error += dx, y += stepy;
    }
    UnlockBitmapPixels(&lock);
}

uint32_t ConvertToAdapterColor(uint32_t colour, int force) {
    const bitmapadapterinfo *adapter = GetBitmapAdapter();
    if (!force && !(adapter && (adapter->caps & ADAPTERCAPS_FILLALPHAINVERTED))) return colour;
    // Both branches invert the top byte: 0x00112233 becomes 0xFF112233 and 0x80112233 becomes
    // 0x7F112233. A nonzero force applies this whatever the adapter reports.
    return colour < 0x1000000 ? colour | 0xFF000000u : colour ^ 0xFF000000u;
}
