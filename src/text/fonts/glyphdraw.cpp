// Drawing one rendered glyph into a target through the graphics core's kernels and drivers.
#include "text/fonts/glyphdraw.h"

#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/planes.h"

#include <algorithm>

// Puts a glyph's coverage bytes or bit rows onto a bitmap by clipping first and then picking one
// drawing route. DrawGlyphImage has ClipGlyphRect shrink the rectangle in 64-bit arithmetic, so
// edges near the int32 limits cannot wrap; sx and sy then tell the route where in the glyph to
// begin. The bitmap's kind, the one-bit flag and kPlaneColor choose the route, and a combination
// without one draws nothing. ClipGlyphRect rewrites its arguments only when something is left: x =
// -3 with width 8 on a wide target gives x 0, width 5, sx 3.
bool ClipGlyphRect(const bitmapinfo *target, const fontcliprect *clip, int32_t *x, int32_t *y, int32_t *width,
                   int32_t *height, int32_t *sx, int32_t *sy) {
    int64_t left = 0, top = 0, right = target ? target->width : 0, bottom = target ? target->height : 0;
    if (clip) {
        left = std::max<int64_t>(left, clip->x);
        top = std::max<int64_t>(top, clip->y);
        right = std::min<int64_t>(right, int64_t(clip->x) + clip->width);
        bottom = std::min<int64_t>(bottom, int64_t(clip->y) + clip->height);
    }
    int64_t x0 = std::max<int64_t>(*x, left), y0 = std::max<int64_t>(*y, top);
    int64_t x1 = std::min<int64_t>(int64_t(*x) + *width, right),
            y1 = std::min<int64_t>(int64_t(*y) + *height, bottom);
    if (x1 <= x0 || y1 <= y0) return false;
    *sx = int32_t(x0 - *x), *sy = int32_t(y0 - *y);
    *x = int32_t(x0), *y = int32_t(y0), *width = int32_t(x1 - x0), *height = int32_t(y1 - y0);
    return true;
}

namespace {

// Coverage into an 8-bit plane: every non-zero value replaces the plane's.
void ReplaceCoverage(bitmapinfo *plane, const glyphimageinfo &g, int32_t sx, int32_t sy, int32_t dx,
                     int32_t dy, int32_t width, int32_t height) {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(plane, &pixels, &bytesperrow, 1);
    if (!lock) return;
    for (int32_t j = 0; j < height; j++) {
        const uint8_t *s = g.pixels + size_t(sy + j) * size_t(g.pitch) + sx;
        uint8_t *d = pixels + size_t(dy + j) * bytesperrow + dx;
        // Zero coverage is skipped so that the empty corners of this glyph's box do not wipe out a
        // neighbour already drawn there.
        for (int32_t i = 0; i < width; i++)
            if (s[i]) d[i] = s[i];
    }
    UnlockPlanePixels(lock);
}

// Bits in a colour into an RGB target.
void DrawBitsInColor(bitmapinfo *target, const glyphimageinfo &g, int32_t sx, int32_t sy, int32_t dx,
                     int32_t dy, int32_t width, int32_t height, uint32_t colour) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(target, 0, &lock)) return;
    glyphdrawinfo d{};
    // The clip offset is added to the image's first bit: with bitx 3 and two columns cut off,
    // reading starts at bit 5 of the row.
    d.glyph = g.pixels, d.glyphx = g.bitx + sx, d.glyphy = sy, d.glyphbytesperrow = g.pitch;
    d.destination = lock.pixels, d.destx = dx, d.desty = dy, d.destrowlength = int32_t(lock.rowlength);
    d.width = width, d.height = height;
    // The pixel value depends on the format of the locked bitmap, so it can only be computed after
    // the lock.
    d.pixel = ConvertColorToPixel(colour, lock.pixelformat, 0);
    // Other pixel sizes draw nothing but still reach the unlock below.
    if (lock.bytesperpixel == 4)
        DrawGlyphPixels32(&d);
    else if (lock.bytesperpixel == 2)
        DrawGlyphPixels16(&d);
    UnlockBitmapPixels(&lock);
}

} // namespace

void DrawGlyphImage(bitmapinfo *target, const glyphimageinfo &g, int32_t x, int32_t y,
                    const fontcliprect *clip, uint32_t colour) {
    if (!target || !g.pixels) return;
    int32_t width = g.width, height = g.rows, sx = 0, sy = 0;
    if (!ClipGlyphRect(target, clip, &x, &y, &width, &height, &sx, &sy)) return;
    if (colour == kPlaneColor) {
        // Bits go only into a mask, coverage only into an alpha or chunky plane; other pairings
        // leave the target as it was.
        if (g.onebit) {
            if (target->kind == BITMAP_MASK)
                CombineMaskRect(nullptr, g.bitx + sx, sy, target, x, y, width, height, MASKVISIBLE, g.pixels,
                                g.pitch);
        } else if (target->kind == BITMAP_ALPHA || target->kind == BITMAP_CHUNKY) {
            ReplaceCoverage(target, g, sx, sy, x, y, width, height);
        }
        return;
    }
    if (target->kind != BITMAP_RGB) return;
    if (g.onebit)
        DrawBitsInColor(target, g, sx, sy, x, y, width, height, colour);
    else
        DrawColorThroughAlpha(nullptr, sx, sy, target, x, y, width, height, colour, COVERAGE_BLEND, nullptr,
                              0, nullptr, 0, nullptr, g.pixels, g.pitch);
}
