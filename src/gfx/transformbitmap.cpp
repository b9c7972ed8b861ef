// TransformBitmapSet: the destination size, the adapter's own transform of video bitmaps, the
// lossless right-angle paths and the general inverse-mapping path.
#include "gfx/transformbitmap.h"

#include "gfx/adapterpixels.h"
#include "gfx/driverlocks.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/kernels/planes.h"
#include "gfx/kernels/transformpixels.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cmath>
#include <memory>

using namespace gfxdrv;

namespace {

// The path a matrix takes.
enum class path { copy, mirror, turn1, turn2, general };

path PathOf(const matrix2dinfo *m) {
    switch (FindRightAngleMatrix(m)) {
    case 360: return path::copy;
    case 180:
    case -180: return path::mirror;
    case 90:
    case -270: return path::turn1;
    case 270:
    case -90: return path::turn2;
    default: return path::general;
    }
}

// The source members and the region, checked to lie inside each of them.
struct sourceset {
    bitmapinfo *rgb, *mask, *alpha, *chunky;
    int32_t x, y, width, height;

    bool Inside(const bitmapinfo *b) const {
        return !b || (int64_t{x} + width <= int64_t{b->width} && int64_t{y} + height <= int64_t{b->height});
    }
    bool Valid() const {
        if (!rgb && !mask && !alpha && !chunky) return false;
        if (x < 0 || y < 0 || width < 1 || height < 1) return false;
        return Inside(rgb) && Inside(mask) && Inside(alpha) && Inside(chunky);
    }
    // The 8-bit plane that is transformed: the alpha plane wins over pens.
    bitmapinfo *Plane() const { return alpha ? alpha : chunky; }
};

// The bitmaps made by the call; freed unless handed out.
struct madeset {
    bitmapset set{};
    ~madeset() { DeleteBitmapSet(&set); }
    void HandOut(bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha, bitmapinfo **chunky) {
        bitmapinfo **outs[4] = {rgb, mask, alpha, chunky};
        bitmapinfo **slots[4] = {&set.rgb, &set.mask, &set.alpha, &set.chunky};
        for (int i = 0; i < 4; i++) {
            if (!outs[i]) continue;
            *outs[i] = *slots[i];
            *slots[i] = nullptr;
        }
    }
};

// Copies of the region into new bitmaps of its size (the same members as the source).
int CopyRegion(const sourceset &s, madeset &out) {
    const auto w = uint32_t(s.width), h = uint32_t(s.height);
    if (s.rgb && !(out.set.rgb = CreateRGBBitmap(w, h, 0, nullptr))) return ERR_BITMAP;
    if (s.mask && !(out.set.mask = CreateMaskBitmap(out.set.rgb, w, h, 1, nullptr, 0))) return ERR_ALLOCMASK;
    if (s.alpha && !(out.set.alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    if (s.chunky && !(out.set.chunky = CreateChunkyBitmap(w, h, 1))) return ERR_ALLOCCHUNKY;
    CopyBitmapRect(s.rgb, s.x, s.y, out.set.rgb, 0, 0, s.width, s.height);
    // A mask holds bits, not bytes: it is copied bit for bit.
    if (s.mask)
        CombineMaskRect(s.mask, s.x, s.y, out.set.mask, 0, 0, s.width, s.height, MASKVANILLACOPY, nullptr, 0);
    CopyPlaneRect(s.alpha, s.x, s.y, out.set.alpha, 0, 0, s.width, s.height, 0, 0);
    CopyPlaneRect(s.chunky, s.x, s.y, out.set.chunky, 0, 0, s.width, s.height, 0, 0);
    return 0;
}

// The destination members of a quarter turn or the general transform (step order: RGB, plane, mask).
int CreateMembers(const sourceset &s, path p, int32_t fill, uint32_t w, uint32_t h, madeset &out) {
    if (s.rgb && !(out.set.rgb = CreateRGBBitmap(w, h, 0, nullptr))) return ERR_BITMAP;
    const bool general = p == path::general;
    // The kernel leaves the pixels outside the image alone: they start black, not as memory held.
    if (general && out.set.rgb) FillRGBRect(out.set.rgb, 0, 0, int32_t(w), int32_t(h), 0);
    const bool cleared = fill == -1 || fill == 0 || (s.alpha && !s.rgb);
    const uint32_t clear = general && cleared ? 1 : 0;
    if (s.alpha) {
        if (!(out.set.alpha = CreateAlphaBitmap(w, h, clear, nullptr, 0))) return ERR_ALLOCALPHA;
    } else if (s.chunky) {
        if (!(out.set.chunky = CreateChunkyBitmap(w, h, clear))) return ERR_ALLOCCHUNKY;
    } else if (general || s.mask) {
        if (!(out.set.mask = CreateMaskBitmap(out.set.rgb, w, h, 1, nullptr, 0))) return ERR_ALLOCMASK;
    }
    bitmapinfo *plane = out.set.alpha ? out.set.alpha : out.set.chunky;
    if (general && !clear && plane) FillPlaneRect(plane, 0, 0, int32_t(w), int32_t(h), uint8_t(fill & 0xFF));
    return 0;
}

// Locks every member, fills the kernel record and runs the kernel.
int RunKernel(const sourceset &s, madeset &out, const double *transform, int32_t smooth, int32_t rotation) {
    const bool planesource = s.Plane() != nullptr;
    bitmapinfo *destplane = out.set.alpha ? out.set.alpha : out.set.chunky;
    rgblock srgb(s.rgb, LOCKF_READONLY), drgb(out.set.rgb, 0);
    planelock smask(planesource ? nullptr : s.mask, 0), dmask(out.set.mask, 1);
    planelock splane(s.Plane(), 0), dplane(destplane, 1);
    if ((s.rgb && (!srgb || !drgb)) || (!planesource && s.mask && !smask) || (out.set.mask && !dmask) ||
        (planesource && (!splane || !dplane)))
        return ERR_LOCKBMAP;
    transformpixelsinfo t{};
    if (s.rgb) {
        const int64_t bpp = srgb.lock.bytesperpixel;
        t.source = srgb.lock.pixels + (int64_t{srgb.lock.rowlength} * s.y + s.x) * bpp;
        t.destination = drgb.lock.pixels;
        t.sourcerowlength = srgb.rowlength(), t.destrowlength = drgb.rowlength();
        t.pixelformat = int32_t(srgb.lock.pixelformat), t.bytesperpixel = int32_t(bpp);
        if (drgb.lock.bytesperpixel != srgb.lock.bytesperpixel) return ERR_LOCKBMAP;
    }
    if (smask) t.sourcemask = smask.pixels + int64_t{s.y} * smask.bytesperrow;
    t.sourcemaskbytesperrow = int32_t(smask.bytesperrow);
    t.destmask = dmask.pixels, t.destmaskbytesperrow = int32_t(dmask.bytesperrow);
    if (splane) t.sourceplane = splane.pixels + int64_t{s.y} * splane.bytesperrow + s.x;
    t.sourceplanebytesperrow = int32_t(splane.bytesperrow);
    t.destplane = dplane.pixels, t.destplanebytesperrow = int32_t(dplane.bytesperrow);
    t.x = s.x, t.y = s.y, t.width = s.width, t.height = s.height;
    const bitmapinfo *any = out.set.rgb ? out.set.rgb : out.set.mask ? out.set.mask : destplane;
    t.destwidth = int32_t(any->width), t.destheight = int32_t(any->height);
    t.transform = transform, t.smooth = smooth, t.rotation = rotation;
    if (rotation)
        RotatePixelsRightAngle(&t);
    else
        TransformPixels(&t);
    return 0;
}

// The adapter's own transform of a video bitmap: 1 done, 0 not offered, or an error code.
int AdapterTransform(const sourceset &s, const matrix2dinfo *m, int32_t smooth, void *display, int32_t w,
                     int32_t h, bitmapinfo **outrgb) {
    if (!s.rgb || !GetBitmapProperty(s.rgb, BMPROP_VIDEO) || !QueryAdapterFeatures(ADAPTERFEATURE_TRANSFORM))
        return 0;
    // The adapter gets the source picture, its size and smoothing, and the matrix.
    videobitmaprequestinfo request{};
    request.source = s.rgb;
    request.scaling[0] = uint32_t(s.width), request.scaling[1] = uint32_t(s.height);
    request.scaling[2] = uint32_t(smooth);
    request.matrix[0] = m->a, request.matrix[1] = m->b, request.matrix[2] = m->c, request.matrix[3] = m->d;
    request.transform = 1;
    request.display = display;
    request.flags = VIDEOBM_VIDEO;
    if (bitmapinfo *made = CreateRGBBitmap(uint32_t(w), uint32_t(h), RGBBM_VIDEO, &request)) {
        *outrgb = made;
        return 1;
    }
    const bitmapadapterinfo *a = GetBitmapAdapter();
    return a && !(a->caps & ADAPTERCAPS_SOFTWAREFALLBACK) ? ERR_BITMAP : 0;
}

// A video bitmap whose pixels only the adapter holds is read back into an ordinary bitmap (with its
// alpha, when it has some) that stands in for it as the source. The copy reaches from the origin to
// the region's far corner, so the region keeps its offset and the kernel never reads beyond it.
struct readback {
    bitmapinfo *rgb = nullptr, *alpha = nullptr;
    ~readback() {
        if (rgb) DeleteRGBBitmap(rgb);
        if (alpha) DeleteAlphaBitmap(alpha);
    }
    int Replace(sourceset &s) {
        if (!s.rgb || !GetBitmapProperty(s.rgb, BMPROP_VIDEO) || GetBitmapProperty(s.rgb, BMPROP_INMEMORY))
            return 0;
        const int32_t w = s.x + s.width, h = s.y + s.height; // inside the source: checked by Valid
        if (!(rgb = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr))) return ERR_BITMAP;
        if (int err = ReadAdapterBitmapPixels(s.rgb, rgb, w, h, &alpha)) return err;
        s.rgb = rgb;
        if (alpha) s.alpha = alpha;
        return 0;
    }
};

} // namespace

void GetMatrixBounds(const matrix2dinfo *m, int32_t width, int32_t height, int32_t *outwidth,
                     int32_t *outheight, double *outminx, double *outminy) {
    const double xs[4] = {0, double(width), 0, double(width)}, ys[4] = {0, 0, double(height), double(height)};
    double minx = INFINITY, maxx = -INFINITY, miny = INFINITY, maxy = -INFINITY;
    for (int i = 0; i < 4; i++) {
        const double x = m->a * xs[i] + m->c * ys[i], y = m->b * xs[i] + m->d * ys[i];
        minx = std::fmin(minx, x), maxx = std::fmax(maxx, x), miny = std::fmin(miny, y),
        maxy = std::fmax(maxy, y);
    }
    *outwidth = vm_NumberToInt32(std::ceil(maxx - minx - 0.5));
    *outheight = vm_NumberToInt32(std::ceil(maxy - miny - 0.5));
    if (outminx) *outminx = minx;
    if (outminy) *outminy = miny;
}

int TransformBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t x,
                       int32_t y, int32_t width, int32_t height, const matrix2dinfo *m, int32_t smooth,
                       int32_t fill, void *display, bitmapinfo **outrgb, bitmapinfo **outmask,
                       bitmapinfo **outalpha, bitmapinfo **outchunky, int32_t *outwidth, int32_t *outheight) {
    sourceset s{rgb, mask, alpha, chunky, x, y, width, height};
    // A singular matrix has no inverse: the image would collapse onto a line.
    if (!m || !s.Valid() || !(std::fabs(m->a * m->d - m->b * m->c) > kMinTransformDeterminant))
        return ERR_WRONGUSAGE;
    if (chunky) smooth = 0;
    int32_t w, h;
    double minx, miny;
    GetMatrixBounds(m, width, height, &w, &h, &minx, &miny);
    w = w < 1 ? 1 : w, h = h < 1 ? 1 : h;
    if (uint32_t(w) > kMaxBitmapSide || uint32_t(h) > kMaxBitmapSide) return ERR_BITMAP;

    bitmapinfo *video = nullptr;
    if (int r = AdapterTransform(s, m, smooth, display, w, h, &video)) {
        if (r != 1) return r;
        if (outrgb)
            *outrgb = video;
        else
            DeleteRGBBitmap(video);
        if (outmask) *outmask = nullptr;
        if (outalpha) *outalpha = nullptr;
        if (outchunky) *outchunky = nullptr;
        if (outwidth) *outwidth = w;
        if (outheight) *outheight = h;
        return 0;
    }

    const path p = PathOf(m);
    readback copy;
    if (int err = copy.Replace(s)) return err;
    madeset out;
    int error;
    if (p == path::copy || p == path::mirror) {
        w = width, h = height;
        error = CopyRegion(s, out);
        if (!error && p == path::mirror) {
            bitmapinfo *plane = out.set.chunky ? out.set.chunky : out.set.alpha;
            error = FlipBitmap(out.set.rgb, out.set.mask, plane, w, h, 0);
            if (!error) error = FlipBitmap(out.set.rgb, out.set.mask, plane, w, h, 1);
        }
    } else {
        const bool turn = p != path::general;
        if (turn) w = height, h = width;
        error = CreateMembers(s, p, fill, uint32_t(w), uint32_t(h), out);
        const double transform[6] = {m->a, m->b, m->c, m->d, -minx, -miny};
        if (!error)
            error = RunKernel(s, out, transform, smooth, p == path::turn1 ? 1 : p == path::turn2 ? 2 : 0);
    }
    if (error) return error;
    out.HandOut(outrgb, outmask, outalpha, outchunky);
    if (outwidth) *outwidth = w;
    if (outheight) *outheight = h;
    return 0;
}

int FlipBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane, int32_t width, int32_t height,
               int32_t direction) {
    planelock m(mask, 1), p(plane, 1);
    if ((mask && !m) || (plane && !p)) return ERR_LOCKBMAP;
    std::unique_ptr<uint8_t[]> scratch;
    if (direction != 0 && mask) {
        scratch.reset(new (std::nothrow) uint8_t[m.bytesperrow]);
        if (!scratch) return ERR_MEM;
    }
    rgblock c(rgb, 0);
    if (rgb && !c) return ERR_LOCKBMAP;
    // Never beyond any member.
    for (const bitmapinfo *b : {rgb, mask, plane})
        if (b)
            width = std::min<int32_t>(width, int32_t(b->width)),
            height = std::min<int32_t>(height, int32_t(b->height));
    flippixelsinfo f{};
    f.pixels = rgb ? c.lock.pixels : nullptr, f.width = width, f.height = height, f.rowlength = c.rowlength();
    f.mask = m.pixels, f.maskbytesperrow = int32_t(m.bytesperrow);
    f.plane = p.pixels, f.planebytesperrow = int32_t(p.bytesperrow);
    f.mode = direction, f.bytesperpixel = int32_t(c.lock.bytesperpixel), f.scratch = scratch.get();
    FlipPixels(&f);
    return 0;
}
