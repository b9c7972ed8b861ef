// Whole-set copies, scaling, fills and composition for background pictures, over the pixel kernels.
#include "display/bgpic/rasterops.h"

#include "gfx/drivers.h"
#include "gfx/gradient.h"
#include "gfx/kernels.h"
#include "gfx/pixelformat.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Holds a pixel lock for the length of a scope. A null bitmap or one of another kind is not locked
// and tests false, so users must check the object before touching lock.pixels.
struct rgblock {
    bitmaplockinfo lock{};
    rgblock(bitmapinfo *bitmap, uint32_t flags) {
        if (bitmap && bitmap->kind == BITMAP_RGB) LockBitmapPixels(bitmap, flags, &lock);
    }
    ~rgblock() { UnlockBitmapPixels(&lock); }
    rgblock(const rgblock &) = delete;
    rgblock &operator=(const rgblock &) = delete;
    explicit operator bool() const { return lock.locked != 0; }
};

// The same for mask, alpha and chunky planes, whose rows are measured in bytes. Handle 0 means
// that nothing was locked and nothing needs unlocking.
struct planelock {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t handle = 0;
    planelock(bitmapinfo *plane, int forwriting) {
        if (plane) handle = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
    }
    ~planelock() {
        if (handle) UnlockPlanePixels(handle);
    }
    planelock(const planelock &) = delete;
    planelock &operator=(const planelock &) = delete;
    explicit operator bool() const { return handle != 0; }
};

// Owns new bitmaps until they are handed out.
struct newset {
    bitmapset set{};
    ~newset() { DeleteBitmapSet(&set); }
    // The member is emptied before the set is returned, so the destructor does not delete bitmaps
    // that now belong to the caller.
    bitmapset release() {
        bitmapset s = set;
        set = {};
        return s;
    }
};

// Creates a bitmap for each plane that `like` has, at the new size; the palette is left to the
// caller. After an error the planes already made stay in out, whose destructor frees them.
int MakeSet(const bitmapset &like, int32_t width, int32_t height, newset *out) {
    const auto w = uint32_t(width), h = uint32_t(height);
    if (like.rgb && !(out->set.rgb = CreateRGBBitmap(w, h, 0, nullptr))) return ERR_BITMAP;
    // The RGB bitmap has to be made first because the mask is created against it; for a set
    // without RGB a null is passed.
    if (like.mask && !(out->set.mask = CreateMaskBitmap(out->set.rgb, w, h, 1, nullptr, 0)))
        return ERR_ALLOCMASK;
    if (like.alpha && !(out->set.alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    if (like.chunky && !(out->set.chunky = CreateChunkyBitmap(w, h, 1))) return ERR_ALLOCCHUNKY;
    return 0;
}

int CheckSize(int32_t width, int32_t height) {
    // Checked while the values are still signed: as uint32_t a width of -1 would turn into
    // 4294967295.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    return CheckBitmapSize(uint32_t(width), uint32_t(height), 4);
}

void ScalePlane(bitmapinfo *source, bitmapinfo *dest, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    planelock s(source, 0), d(dest, 1);
    if (!s || !d) return;
    scalepixelsinfo info{};
    info.sourcewidth = sw, info.sourceheight = sh, info.destwidth = dw, info.destheight = dh;
    // Source pixels per destination pixel: going from 320 to 640 columns gives 0.5. The casts
    // matter, since integer division would give 0 for every enlargement.
    const float cr = float(sw) / float(dw), rr = float(sh) / float(dh);
    // Masks have their own kernel and their own fields in the request; alpha and chunky planes
    // share the other branch.
    if (source->kind == BITMAP_MASK) {
        info.sourcemask = s.pixels, info.destmask = d.pixels;
        info.sourcemaskbytesperrow = int32_t(s.bytesperrow),
        info.destmaskbytesperrow = int32_t(d.bytesperrow);
        ScaleMaskPixels(&info, cr, rr);
    } else {
        info.sourceplane = s.pixels, info.destplane = d.pixels;
        info.sourceplanebytesperrow = int32_t(s.bytesperrow),
        info.destplanebytesperrow = int32_t(d.bytesperrow);
        ScalePlanePixels(&info, cr, rr);
    }
}

void ScaleRGB(bitmapinfo *source, bitmapinfo *dest, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
              int smooth) {
    rgblock s(source, LOCKF_READONLY), d(dest, 0);
    if (!s || !d || s.lock.bytesperpixel != d.lock.bytesperpixel) return;
    // Work tables for smooth scaling, one entry longer than the destination in each direction.
    // They are declared here so that they outlive the ScalePixels call, which gets plain pointers
    // into them.
    std::vector<int32_t> columns(smooth ? size_t(dw) + 1 : 0), rows(smooth ? size_t(dh) + 1 : 0);
    scalepixelsinfo info{};
    info.source = s.lock.pixels, info.destination = d.lock.pixels;
    info.sourcewidth = sw, info.sourceheight = sh, info.destwidth = dw, info.destheight = dh;
    info.sourcerowlength = int32_t(s.lock.rowlength), info.destrowlength = int32_t(d.lock.rowlength);
    info.smooth = smooth;
    info.pixelformat = int32_t(s.lock.pixelformat), info.bytesperpixel = int32_t(s.lock.bytesperpixel);
    info.columntable = smooth ? columns.data() : nullptr;
    info.rowtable = smooth ? rows.data() : nullptr;
    ScalePixels(&info);
}

// Cuts a rectangle to 0, 0, w, h; false when nothing is left.
bool ClipTo(int32_t *x, int32_t *y, int32_t *width, int32_t *height, int32_t w, int32_t h) {
    // The part left of the edge is taken off the width before x becomes 0: x -3 with width 10
    // leaves 7 columns, and a bitmap 5 wide cuts that to 5.
    if (*x < 0) *width += *x, *x = 0;
    if (*y < 0) *height += *y, *y = 0;
    *width = int32_t(std::min<int64_t>(*width, int64_t(w) - *x));
    *height = int32_t(std::min<int64_t>(*height, int64_t(h) - *y));
    // A rectangle wholly outside ends with a size of zero or less: x 120 in a bitmap 100 wide
    // gives a width of -20, so callers draw nothing.
    return *width > 0 && *height > 0;
}

// Position inside a tile of `size` for coordinate v (any sign).
int32_t Wrap(int64_t v, int32_t size) {
    // The remainder takes the sign of v in C++, so negative positions are moved up by one tile:
    // with size 8, -1 gives 7, -8 gives 0 and 9 gives 1. The size must not be 0.
    const int64_t m = v % size;
    return int32_t(m < 0 ? m + size : m);
}

// Copies a full 256 entries, so the source must be that long and not null. Null comes back when
// memory runs out.
uint32_t *CopyPalette(const uint32_t *palette) {
    auto *copy = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
    if (copy) std::memcpy(copy, palette, 256 * sizeof(uint32_t));
    return copy;
}

} // namespace

int CopyBitmapSetRegion(const bitmapset &source, int32_t x, int32_t y, int32_t width, int32_t height,
                        bitmapset *out) {
    *out = {};
    if (int err = CheckSize(width, height)) return err;
    newset made;
    if (int err = MakeSet(source, width, height, &made)) return err;
    // The palette is copied whole whatever the region, because the copied pens may refer to any
    // entry.
    if (source.palette && !(made.set.palette = CopyPalette(source.palette))) return ERR_MEM;
    if (source.rgb) CopyBitmapRect(source.rgb, x, y, made.set.rgb, 0, 0, width, height);
    if (source.mask) CombineMaskRect(source.mask, x, y, made.set.mask, 0, 0, width, height, 2, nullptr, 0);
    if (source.alpha) CopyPlaneRect(source.alpha, x, y, made.set.alpha, 0, 0, width, height, 0, 0);
    if (source.chunky) CopyPlaneRect(source.chunky, x, y, made.set.chunky, 0, 0, width, height, 0, 0);
    *out = made.release();
    return 0;
}

// Builds the whole new set before touching the pixels, so an allocation failure returns with *out
// empty and the source as it was. The result has no palette.
int ScaleBitmapSetTo(const bitmapset &source, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth,
                     bitmapset *out) {
    *out = {};
    if (int err = CheckSize(dw, dh)) return err;
    if (sw < 1 || sh < 1) return ERR_BADDIMENSIONS;
    newset made;
    bitmapset like = source;
    like.palette = nullptr;
    if (int err = MakeSet(like, dw, dh, &made)) return err;
    if (source.rgb) ScaleRGB(source.rgb, made.set.rgb, sw, sh, dw, dh, smooth);
    // Smoothing applies to the RGB pixels only. In a chunky plane the values are pen numbers, and
    // blending pens 2 and 4 would give pen 3, which can be an unrelated colour.
    if (source.mask) ScalePlane(source.mask, made.set.mask, sw, sh, dw, dh);
    if (source.alpha) ScalePlane(source.alpha, made.set.alpha, sw, sh, dw, dh);
    if (source.chunky) ScalePlane(source.chunky, made.set.chunky, sw, sh, dw, dh);
    *out = made.release();
    return 0;
}

void FillRGBRectColor(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t color) {
    rgblock d(rgb, 0);
    // FillPixels32 writes 32-bit pixels, so bitmaps with another pixel size are left alone. The
    // colour is made opaque before conversion: 0x112233 becomes 0xFF112233.
    if (!d || d.lock.bytesperpixel != 4) return;
    if (!ClipTo(&x, &y, &width, &height, int32_t(d.lock.width), int32_t(d.lock.height))) return;
    FillPixels32(d.lock.pixels, int32_t(d.lock.rowlength), x, y, width, height,
                 ConvertColorToPixel(0xFF000000u | color, d.lock.pixelformat, 1));
}

void DrawGradientOver(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height,
                      const ksgradientinfo *gradient) {
    rgblock d(rgb, 0);
    if (!d) return;
    if (!ClipTo(&x, &y, &width, &height, int32_t(d.lock.width), int32_t(d.lock.height))) return;
    // Pixel size and format travel with the request, so unlike the solid fill this does not insist
    // on 4 bytes per pixel.
    gradientfillinfo request{
        d.lock.pixels, d.lock.bytesperpixel, d.lock.pixelformat, x, y, width, height, d.lock.rowlength,
        gradient};
    RenderGradient(&request);
}

// Repeats a tile over a rectangle, choosing the path by what is present: pens onto pens, RGB onto
// RGB, or pens turned into RGB through the palette. ox and oy select the starting point inside the
// tile and may be negative.
void TileTextureOver(bitmapinfo *rgb, bitmapinfo *chunky, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapinfo *texturergb, bitmapinfo *texturechunky, const uint32_t *palette, int32_t ox,
                     int32_t oy, int32_t tilewidth, int32_t tileheight) {
    if (tilewidth < 1 || tileheight < 1) return;
    // Pens are copied as they are, with no palette lookup, so this path suits a texture whose pens
    // already match the destination's palette.
    if (chunky && texturechunky) {
        planelock d(chunky, 1), t(texturechunky, 0);
        if (!d || !t) return;
        if (!ClipTo(&x, &y, &width, &height, int32_t(chunky->width), int32_t(chunky->height))) return;
        for (int32_t j = 0; j < height; j++) {
            // With oy 6 and a tile 8 high, row j = 3 reads tile row 9 % 8 = 1. The sum is formed
            // in 64 bits so that a large offset cannot overflow.
            const uint8_t *src = t.pixels + size_t(Wrap(int64_t(oy) + j, tileheight)) * t.bytesperrow;
            uint8_t *dst = d.pixels + size_t(y + j) * d.bytesperrow + x;
            for (int32_t i = 0; i < width; i++) dst[i] = src[Wrap(int64_t(ox) + i, tilewidth)];
        }
        return;
    }
    rgblock d(rgb, 0);
    if (!d || d.lock.bytesperpixel != 4) return;
    if (!ClipTo(&x, &y, &width, &height, int32_t(d.lock.width), int32_t(d.lock.height))) return;
    auto *out = reinterpret_cast<uint32_t *>(d.lock.pixels);
    if (texturergb) {
        rgblock t(texturergb, LOCKF_READONLY);
        // The loop below copies raw 32-bit pixels without conversion, so both bitmaps must have
        // the same pixel format.
        if (!t || t.lock.pixelformat != d.lock.pixelformat) return;
        const auto *in = reinterpret_cast<const uint32_t *>(t.lock.pixels);
        for (int32_t j = 0; j < height; j++) {
            const uint32_t *src = in + size_t(Wrap(int64_t(oy) + j, tileheight)) * t.lock.rowlength;
            // Here rowlength counts pixels and dst is a 32-bit pointer, whereas the pen path above
            // steps by bytesperrow.
            uint32_t *dst = out + size_t(y + j) * d.lock.rowlength + x;
            for (int32_t i = 0; i < width; i++) dst[i] = src[Wrap(int64_t(ox) + i, tilewidth)];
        }
        return;
    }
    // Pens mean nothing in an RGB bitmap without their palette, so nothing is drawn when it is
    // missing.
    if (!texturechunky || !palette) return;
    planelock t(texturechunky, 0);
    if (!t) return;
    for (int32_t j = 0; j < height; j++) {
        const uint8_t *src = t.pixels + size_t(Wrap(int64_t(oy) + j, tileheight)) * t.bytesperrow;
        uint32_t *dst = out + size_t(y + j) * d.lock.rowlength + x;
        for (int32_t i = 0; i < width; i++)
            dst[i] = ConvertColorToPixel(0xFF000000u | palette[src[Wrap(int64_t(ox) + i, tilewidth)]],
                                         d.lock.pixelformat, 1);
    }
}

// Blends source onto dest in place, weighted by the alpha plane, with all three aligned at their
// top left corners. Pixels are not converted, hence the matching format.
void CompositeThroughAlpha(bitmapinfo *source, bitmapinfo *dest, bitmapinfo *alpha, int32_t width,
                           int32_t height) {
    rgblock s(source, LOCKF_READONLY), d(dest, 0);
    planelock a(alpha, 0);
    if (!s || !d || !a || s.lock.pixelformat != d.lock.pixelformat || d.lock.bytesperpixel != 4) return;
    int32_t x = 0, y = 0;
    if (!ClipTo(&x, &y, &width, &height, int32_t(std::min(s.lock.width, d.lock.width)),
                int32_t(std::min(s.lock.height, d.lock.height))))
        return;
    // The second cut keeps the kernel inside the alpha plane too. Asking for width 700 with a
    // source of 640, a destination of 600 and an alpha plane of 580 gives 600 and then 580.
    if (!ClipTo(&x, &y, &width, &height, int32_t(alpha->width), int32_t(alpha->height))) return;
    compositeinfo c{};
    c.source = s.lock.pixels;
    c.sourcerowlength = int32_t(s.lock.rowlength);
    c.destination = d.lock.pixels;
    c.destrowlength = int32_t(d.lock.rowlength);
    c.width = width, c.height = height;
    c.alpha = a.pixels;
    c.alphabytesperrow = int32_t(a.bytesperrow);
    c.pixelformat = d.lock.pixelformat;
    CompositePixels32(&c);
}
