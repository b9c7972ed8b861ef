// Raster operations of object display over the graphics core's drivers and kernels.
#include "draw/rasterops.h"

#include "gfx/blit.h"
#include "gfx/drivers.h"
#include "gfx/kernels.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kNoPen = 0xFFFFFFFFu;
constexpr uint32_t kMaskVanillaCopy = 2;

// One locked plane or RGB bitmap; released when it goes out of scope.
struct planelock {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = 0;
    planelock(bitmapinfo *plane, int forwriting) {
        if (plane) lock = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
    }
    ~planelock() {
        if (lock) UnlockPlanePixels(lock);
    }
    planelock(const planelock &) = delete;
    planelock &operator=(const planelock &) = delete;
};

struct rgblock {
    bitmaplockinfo info{};
    uintptr_t lock = 0;
    rgblock(bitmapinfo *bitmap, uint32_t flags) {
        if (bitmap) lock = LockBitmapPixels(bitmap, flags, &info);
    }
    ~rgblock() {
        if (lock) UnlockBitmapPixels(&info);
    }
    bool ok32() const { return lock && info.bytesperpixel == 4; }
    uint32_t *row(int32_t y) const {
        return reinterpret_cast<uint32_t *>(info.pixels) + static_cast<int64_t>(y) * info.rowlength;
    }
    rgblock(const rgblock &) = delete;
    rgblock &operator=(const rgblock &) = delete;
};

bool MaskBit(const uint8_t *mask, uint32_t bytesperrow, int32_t x, int32_t y) {
    return (mask[static_cast<int64_t>(y) * bytesperrow + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// Every member of out that exists is freed and cleared.
int Fail(bitmapset *out, int err) {
    DeleteBitmapSet(out);
    return err;
}

// The new members of out, of width x height, for the members source has (the alpha plane also when
// wantalpha is set).
int AllocateLike(const bitmapset *source, int32_t width, int32_t height, bool wantalpha, bool clear,
                 bitmapset *out) {
    *out = bitmapset{};
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if (source->rgb && !(out->rgb = CreateRGBBitmap(w, h, 0, nullptr))) return Fail(out, ERR_BITMAP);
    if (source->chunky && !(out->chunky = CreateChunkyBitmap(w, h, 1))) return Fail(out, ERR_ALLOCCHUNKY);
    if (source->alpha || wantalpha) {
        if (!(out->alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0))) return Fail(out, ERR_ALLOCALPHA);
    } else if (source->mask && !(out->mask = CreateMaskBitmap(out->rgb, w, h, clear ? 1 : 0, nullptr, 0))) {
        return Fail(out, ERR_ALLOCMASK);
    }
    if (source->palette) {
        out->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!out->palette) return Fail(out, ERR_MEM);
        std::memcpy(out->palette, source->palette, 256 * sizeof(uint32_t));
    }
    return 0;
}

// The size rule of the transform and the corner from which the result is laid out.
void MappedBounds(const matrix2dinfo &m, int32_t w, int32_t h, int32_t *outw, int32_t *outh, double *minx,
                  double *miny) {
    const double xs[4] = {0, m.a * w, m.c * h, m.a * w + m.c * h};
    const double ys[4] = {0, m.b * w, m.d * h, m.b * w + m.d * h};
    *minx = *std::min_element(xs, xs + 4), *miny = *std::min_element(ys, ys + 4);
    *outw = std::max(1, vm_NumberToInt32(std::ceil(*std::max_element(xs, xs + 4) - *minx - 0.5)));
    *outh = std::max(1, vm_NumberToInt32(std::ceil(*std::max_element(ys, ys + 4) - *miny - 0.5)));
}

} // namespace

int CopyRasterRegion(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapset *out) {
    if (int err = AllocateLike(source, width, height, false, false, out)) return err;
    if (source->rgb) CopyBitmapRect(source->rgb, x, y, out->rgb, 0, 0, width, height);
    if (source->chunky) CopyPlaneRect(source->chunky, x, y, out->chunky, 0, 0, width, height, 0, 0);
    if (source->alpha) CopyPlaneRect(source->alpha, x, y, out->alpha, 0, 0, width, height, 0, 0);
    if (out->mask)
        CombineMaskRect(source->mask, x, y, out->mask, 0, 0, width, height, kMaskVanillaCopy, nullptr, 0);
    return 0;
}

int TransformRasters(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     const matrix2dinfo *matrix, int smooth, uint32_t transparentpen, bitmapset *out,
                     int32_t *outwidth, int32_t *outheight) {
    (void)smooth; // nearest pixel until the core's interpolating transform is called here
    const matrix2dinfo &m = *matrix;
    const double det = m.a * m.d - m.b * m.c;
    if (!(std::fabs(det) > 1e-12)) return ERR_WRONGUSAGE;
    int32_t w = 0, h = 0;
    double minx = 0, miny = 0;
    MappedBounds(m, width, height, &w, &h, &minx, &miny);
    if (int err = CheckBitmapSize(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 4)) return err;
    const bool purescale = m.b == 0 && m.c == 0;
    const bool opaque = !source->mask && !source->alpha;
    const bool wantalpha = source->rgb && !(purescale && opaque);
    if (int err = AllocateLike(source, w, h, wantalpha, true, out)) return err;

    rgblock srgb(source->rgb, LOCKF_READONLY), drgb(out->rgb, 0);
    planelock smask(source->mask, 0), salpha(source->alpha, 0), schunky(source->chunky, 0);
    planelock dalpha(out->alpha, 1), dmask(out->mask, 1), dchunky(out->chunky, 1);
    if ((source->rgb && !(srgb.ok32() && drgb.ok32())) ||
        (source->chunky && !(schunky.lock && dchunky.lock)) || (out->alpha && !dalpha.lock) ||
        (out->mask && !dmask.lock))
        return Fail(out, ERR_LOCKBMAP);
    const uint8_t fill = transparentpen == kNoPen ? 0 : static_cast<uint8_t>(transparentpen);
    const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
    for (int32_t j = 0; j < h; j++) {
        const double py = miny + j + 0.5;
        for (int32_t i = 0; i < w; i++) {
            const double px = minx + i + 0.5;
            const double fx = std::floor(ia * px + ic * py), fy = std::floor(ib * px + id * py);
            const bool inside = fx >= 0 && fy >= 0 && fx < width && fy < height;
            const int32_t sx = inside ? x + static_cast<int32_t>(fx) : 0,
                          sy = inside ? y + static_cast<int32_t>(fy) : 0;
            if (out->rgb) drgb.row(j)[i] = inside ? srgb.row(sy)[sx] : 0;
            if (out->chunky)
                dchunky.pixels[int64_t{j} * dchunky.bytesperrow + i] =
                    inside ? schunky.pixels[int64_t{sy} * schunky.bytesperrow + sx] : fill;
            if (out->alpha) {
                uint8_t a = 0;
                if (inside)
                    a = source->alpha  ? salpha.pixels[int64_t{sy} * salpha.bytesperrow + sx]
                        : source->mask ? (MaskBit(smask.pixels, smask.bytesperrow, sx, sy) ? 255 : 0)
                                       : 255;
                dalpha.pixels[int64_t{j} * dalpha.bytesperrow + i] = a;
            } else if (out->mask && inside && MaskBit(smask.pixels, smask.bytesperrow, sx, sy)) {
                dmask.pixels[int64_t{j} * dmask.bytesperrow + (i >> 3)] |=
                    static_cast<uint8_t>(0x80 >> (i & 7));
            }
        }
    }
    *outwidth = w, *outheight = h;
    return 0;
}

namespace {

// A source with an alpha plane composited onto the target (clipped to both).
void CompositeAlpha(const bitmapset *source, int32_t sx, int32_t sy, bitmapinfo *target, int32_t dx,
                    int32_t dy, int32_t width, int32_t height) {
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, static_cast<int32_t>(source->rgb->width),
                 static_cast<int32_t>(source->rgb->height), static_cast<int32_t>(target->width),
                 static_cast<int32_t>(target->height), 0);
    if (width <= 0 || height <= 0) return;
    rgblock s(source->rgb, LOCKF_READONLY), d(target, 0);
    planelock a(source->alpha, 0);
    if (!s.ok32() || !d.ok32() || !a.lock || s.info.pixelformat != d.info.pixelformat) return;
    compositeinfo c{};
    c.source = s.info.pixels, c.sourcex = sx, c.sourcey = sy, c.planex = sx, c.planey = sy;
    c.sourcerowlength = static_cast<int32_t>(s.info.rowlength);
    c.destination = d.info.pixels, c.destx = dx, c.desty = dy;
    c.destrowlength = static_cast<int32_t>(d.info.rowlength);
    c.width = width, c.height = height;
    c.alpha = a.pixels, c.alphabytesperrow = static_cast<int32_t>(a.bytesperrow);
    c.pixelformat = d.info.pixelformat;
    kCompositeKernels32[0](&c);
}

} // namespace

void DrawRasterSet(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx, int32_t sy,
                   bitmapinfo *target, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const bitmapinfo *shape = source->rgb ? source->rgb : source->chunky;
    if (!shape || !target) return;
    if (!source->rgb) {
        // Pens are expanded through the palette first, the transparent pen becoming alpha 0.
        bitmapset expanded{};
        ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, static_cast<int32_t>(shape->width),
                     static_cast<int32_t>(shape->height), static_cast<int32_t>(target->width),
                     static_cast<int32_t>(target->height), 0);
        if (width <= 0 || height <= 0 || !source->palette ||
            ConvertChunkyToRGBBitmapSet(source->chunky, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy),
                                        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                        transparentpen, 0, source->palette, &expanded.rgb, &expanded.mask,
                                        &expanded.alpha))
            return;
        DrawRasterSet(L, &expanded, kNoPen, 0, 0, target, dx, dy, width, height);
        DeleteBitmapSet(&expanded);
        return;
    }
    // The central blit's alpha rows are still to come from the compositing drivers; until then an
    // alpha source is composited here.
    if (source->alpha) return CompositeAlpha(source, sx, sy, target, dx, dy, width, height);
    blitsetinfo b;
    b.source = source->rgb;
    b.sourcex = sx, b.sourcey = sy;
    b.destrgb = target;
    b.destx = dx, b.desty = dy;
    b.width = width, b.height = height;
    b.sourcewidth = static_cast<int32_t>(shape->width), b.sourceheight = static_cast<int32_t>(shape->height);
    b.destwidth = static_cast<int32_t>(target->width), b.destheight = static_cast<int32_t>(target->height);
    b.flags = BLITF_PLAIN | BLITF_IGNOREREGION;
    b.mask = source->mask;
    BlitBitmapSet(L, &b);
}
