// Composing shapes into their destination planes through a shape mask and the pixel plotter.
#include "draw/shapes/shapecomposite.h"

#include "gfx/kernels/pixelformat.h"
#include "gfx/raster/plotter.h"
#include "gfx/raster/shapemask.h"

#include <algorithm>
#include <vector>

namespace {

// The planes locked for one composition; released on every path out.
struct lockedplanes {
    bitmaplockinfo rgb{};
    // Lock handles; 0 means not held, which is what the destructor tests, so a return after a
    // partly successful set of locks releases just those taken.
    uintptr_t rgblock = 0, masklock = 0, planelock = 0, filllock = 0;
    bitmaplockinfo fill{};
    uint8_t *maskpixels = nullptr, *planepixels = nullptr;
    uint32_t maskbpr = 0, planebpr = 0;
    ~lockedplanes() {
        if (rgblock) UnlockBitmapPixels(&rgb);
        if (filllock) UnlockBitmapPixels(&fill);
        if (masklock) UnlockPlanePixels(masklock);
        if (planelock) UnlockPlanePixels(planelock);
    }
};

// The fill bitmap's pixels as a destination-sized raster: the plotter reads fill colours at the
// destination's positions.
std::vector<uint32_t> PlaceFillRaster(const bitmaplockinfo &fill, const shapecompositeinfo *info,
                                      int32_t destwidth, int32_t destheight) {
    // Starts out zeroed, so destination pixels that the fill does not reach read as 0.
    std::vector<uint32_t> raster(static_cast<size_t>(destwidth) * static_cast<size_t>(destheight));
    for (int32_t r = 0; r < info->height && r < static_cast<int32_t>(fill.height); r++) {
        int32_t dy = info->y + r;
        // Parts of the object outside the destination are skipped: with y = -3, fill rows 0 to 2
        // are dropped and row 3 lands on destination row 0.
        if (dy < 0 || dy >= destheight) continue;
        for (int32_t c = 0; c < info->width && c < static_cast<int32_t>(fill.width); c++) {
            int32_t dx = info->x + c;
            if (dx < 0 || dx >= destwidth) continue;
            // The row length counts pixels, not bytes, hence the multiplication by the pixel size
            // after the column is added.
            const uint8_t *p =
                fill.pixels + (static_cast<size_t>(r) * fill.rowlength + c) * fill.bytesperpixel;
            uint32_t v = 0;
            // Copies the raw bytes without converting the format; pixels narrower than four bytes
            // leave the remaining bytes of v zero.
            std::copy(p, p + std::min<uint32_t>(fill.bytesperpixel, 4), reinterpret_cast<uint8_t *>(&v));
            raster[static_cast<size_t>(dy) * destwidth + dx] = v;
        }
    }
    return raster;
}

} // namespace

// Locks the destination planes and describes them in one plotter record, narrows the clip
// rectangle, then either draws a line directly or rasterizes the object into a temporary mask and
// plots that. All locks and the mask allocation come before the first plotted pixel, so an early
// return changes nothing.
void CompositeShapeToTarget(const shapecompositeinfo *info) {
    if (info->width < 1 || info->height < 1) return;
    lockedplanes lk;
    plotpixelinfo p{};
    int32_t destwidth = 0, destheight = 0;
    if (info->rgb) {
        lk.rgblock = LockBitmapPixels(info->rgb, 0, &lk.rgb);
        if (!lk.rgblock) return;
        p.pixels = lk.rgb.pixels;
        p.rowlength = static_cast<int32_t>(lk.rgb.rowlength);
        p.bytesperpixel = static_cast<int32_t>(lk.rgb.bytesperpixel);
        p.pixelformat = static_cast<int32_t>(lk.rgb.pixelformat);
        destwidth = static_cast<int32_t>(lk.rgb.width), destheight = static_cast<int32_t>(lk.rgb.height);
    }
    if (info->mask) {
        lk.masklock = LockPlanePixels(info->mask, &lk.maskpixels, &lk.maskbpr, 1);
        if (!lk.masklock) return;
        p.maskplane = lk.maskpixels;
        p.maskrowbytes = static_cast<int32_t>(lk.maskbpr);
        p.maskmode = info->maskmode;
        if (!info->rgb)
            destwidth = static_cast<int32_t>(info->mask->width),
            destheight = static_cast<int32_t>(info->mask->height);
    } else {
        p.maskmode = -1;
    }
    if (info->plane) {
        lk.planelock = LockPlanePixels(info->plane, &lk.planepixels, &lk.planebpr, 1);
        if (!lk.planelock) return;
        p.alphaplane = lk.planepixels;
        p.alpharowbytes = static_cast<int32_t>(lk.planebpr);
        // The destination size comes from the RGB plane when there is one, else from this plane,
        // else from the mask.
        if (!info->rgb) {
            destwidth = static_cast<int32_t>(info->plane->width);
            destheight = static_cast<int32_t>(info->plane->height);
            // The plane takes the place of the pixels so that the plotter has a row length; a zero
            // pixel width leaves those pixels alone.
            p.rowlength = static_cast<int32_t>(lk.planebpr);
        }
    }
    // Also the way out when the caller passed no plane at all, since both sizes are then still 0.
    if (destwidth < 1 || destheight < 1) return;
    uint32_t c = info->colour & 0xFFFFFFu;
    p.colour = c;
    if (info->rgb) {
        p.colourpixel = ConvertColorToPixel(c, static_cast<uint32_t>(p.pixelformat), 0);
        p.red = static_cast<int32_t>((c >> 16) & 255), p.green = static_cast<int32_t>((c >> 8) & 255),
        p.blue = static_cast<int32_t>(c & 255);
        // Red, green and blue are taken back from the 16-bit pixel, so they hold only what that
        // depth can store: a pixel of 0xFFFF gives 248, 252, 248 instead of 255 each.
        if (p.bytesperpixel == 2) {
            uint32_t px = ConvertColorToPixel(c, PIXFMT_RGB16, 0);
            p.red = static_cast<int32_t>((px >> 8) & 0xF8), p.green = static_cast<int32_t>((px >> 3) & 0xFC),
            p.blue = static_cast<int32_t>((px & 31) * 8);
        }
    }
    // Declared outside the block because the plotter record keeps a pointer into it until the last
    // pixel is plotted.
    std::vector<uint32_t> fillraster;
    // At other pixel sizes, or without an RGB plane, the fill bitmap is ignored and the record
    // keeps just the plain colour.
    if (info->fillrgb && info->rgb && p.bytesperpixel == 4) {
        lk.filllock = LockBitmapPixels(info->fillrgb, LOCKF_READONLY, &lk.fill);
        if (!lk.filllock) return;
        fillraster = PlaceFillRaster(lk.fill, info, destwidth, destheight);
        p.fillraster = reinterpret_cast<const uint8_t *>(fillraster.data());
        p.fillrowlength = destwidth;
    }
    // Always clip: to the destination, and to the caller's rectangle within it. A clip mask keeps
    // the rectangle's own origin, which a target's clip region never puts left of or above it.
    int64_t cx0 = 0, cy0 = 0, cx1 = destwidth, cy1 = destheight;
    if (info->clipon) {
        // Raising a negative origin to 0 below would move the rectangle's corner away from the
        // mask's first bit.
        if (info->clipmask && (info->clipx < 0 || info->clipy < 0)) return;
        cx0 = std::max<int64_t>(cx0, info->clipx), cy0 = std::max<int64_t>(cy0, info->clipy);
        // The sum is made in 64 bits, so a rectangle reaching past the 32-bit range is cut at the
        // destination's edge instead of wrapping to a negative end.
        cx1 = std::min<int64_t>(cx1, int64_t{info->clipx} + info->clipwidth);
        cy1 = std::min<int64_t>(cy1, int64_t{info->clipy} + info->clipheight);
        p.clipmask = info->clipmask;
        p.clipmaskrowbytes = info->clipmaskrowbytes;
    }
    if (cx0 >= cx1 || cy0 >= cy1) return;
    p.clipon = 1;
    p.clipx = static_cast<int32_t>(cx0), p.clipy = static_cast<int32_t>(cy0);
    p.clipwidth = static_cast<int32_t>(cx1 - cx0), p.clipheight = static_cast<int32_t>(cy1 - cy0);
    // Transparency 64 gives opacity 191; values above 255 are capped first, so the result cannot
    // go below 0.
    p.opacity = 255 - static_cast<int32_t>(std::min<uint32_t>(info->transparency, 255));
    p.coverage = p.opacity;
    p.linewidth = std::max(info->linewidth, 1);
    // Line mode 1 skips the shape mask and draws straight into the planes. The ends are relative
    // to the object, so its position is added here, while the mask route below adds it when
    // plotting.
    if (info->lineends && info->linemode == 1) {
        const int32_t *e = info->lineends;
        if (info->antialias)
            DrawLinePixels(&p, info->x + e[0], info->y + e[1], info->x + e[2], info->y + e[3]);
        else
            DrawWideLinePixels(&p, info->x + e[0], info->y + e[1], info->x + e[2], info->y + e[3]);
        return;
    }
    shapemaskinfo *mask = nullptr;
    uint8_t *first = nullptr;
    int32_t stride = 0;
    CreateShapeMask(info->width, info->height, &mask, &first, &stride);
    if (!mask) return;
    int aa = 0;
    if (info->lineends) {
        const int32_t *e = info->lineends;
        aa = info->antialias;
        RasterizeShapeSimple(mask, e[0], e[1], e[2], e[3], aa, info->linewidth);
    } else {
        std::vector<double> fixed(static_cast<size_t>(std::max(info->count, 0)) * 2);
        // Vertices go to the rasterizer scaled by 65536, so 2.5 becomes 163840.
        for (size_t i = 0; i < fixed.size(); i++) fixed[i] = info->vertices[i] * 65536.0;
        // A filled polygon is always scan-converted without anti-aliasing.
        aa = info->filled ? 0 : info->antialias;
        // Width 0 goes with a filled polygon; an outline is given at least 1.
        RasterizeShape(mask, fixed.data(), info->count, aa, info->filled ? 0 : std::max(info->linewidth, 1));
    }
    // The mask is object-sized and is placed at (x, y) only here; the clip rectangle set above
    // cuts off what lies outside the destination. The last argument is 1 only for a mask made
    // without anti-aliasing.
    PlotPlanePixels(mask->pixels, info->x, info->y, &p, mask->width, mask->height, mask->stride, aa ? 0 : 1);
    FreeShapeMask(mask);
}
