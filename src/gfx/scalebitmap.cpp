// The scaling driver and region copies over the scaler and copy kernels.
#include "gfx/scalebitmap.h"

#include "gfx/drivers.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/planes.h"
#include "gfx/kernels/scalepixels.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The scaler's coordinate tables, shared by every smooth scale: main thread only.
int32_t g_columnCapacity = 0, g_rowCapacity = 0;
// Each pointer belongs with its capacity above: GrowScaleTables changes the two together and
// RunScale hands the pointers to the kernel. Growing frees the old block, so a copy of a pointer
// kept from an earlier scale may dangle.
int32_t *g_columnTable = nullptr, *g_rowTable = nullptr;

int32_t Width(bitmapinfo *b) { return b ? int32_t(b->width) : 0; }
int32_t Height(bitmapinfo *b) { return b ? int32_t(b->height) : 0; }

// The planes of a scale: locks and pointers of the source and destination plane of one kind.
struct planepair {
    // A handle of 0 stands for "not locked"; the destructor tests for it, so a pair that was never
    // locked, or only half locked, is released correctly.
    uintptr_t sourcelock = 0, destlock = 0;
    uint8_t *source = nullptr, *dest = nullptr;
    uint32_t sourcebpr = 0, destbpr = 0;
    ~planepair() {
        if (sourcelock) UnlockPlanePixels(sourcelock);
        if (destlock) UnlockPlanePixels(destlock);
    }
    // Tries both locks even when the first fails. After a false return the one that succeeded
    // stays held until the pair goes out of scope, so callers can simply return.
    bool Lock(bitmapinfo *from, bitmapinfo *to) {
        sourcelock = LockPlanePixels(from, &source, &sourcebpr, 0);
        destlock = LockPlanePixels(to, &dest, &destbpr, 1);
        return sourcelock && destlock;
    }
};

// Scales what is locked into the record; returns 0 or ERR_LOCKBMAP.
int RunScale(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane, int32_t sx, int32_t sy, int32_t sw,
             int32_t sh, int32_t dw, int32_t dh, int smooth, bitmapset *out, bitmapinfo *outplane) {
    // Zeroed first, so a plane the caller did not give keeps a null pointer and zero row size in
    // the record.
    scalepixelsinfo s{};
    s.x = sx;
    s.y = sy;
    s.sourcewidth = sw, s.sourceheight = sh, s.destwidth = dw, s.destheight = dh;
    s.smooth = smooth;
    s.columntable = g_columnTable;
    s.rowtable = g_rowTable;
    planepair masks, planes;
    if (mask) {
        if (!masks.Lock(mask, out->mask)) return ERR_LOCKBMAP;
        // Only the row is added here. Mask pixels are single bits, so a column such as 10 (byte 1,
        // bit 2) cannot be expressed as a byte pointer; it travels in s.x instead. The 8-bit plane
        // below adds sx directly.
        s.sourcemask = masks.source + int64_t(sy) * masks.sourcebpr;
        s.destmask = masks.dest;
        s.sourcemaskbytesperrow = int32_t(masks.sourcebpr), s.destmaskbytesperrow = int32_t(masks.destbpr);
    }
    if (plane) {
        if (!planes.Lock(plane, outplane)) return ERR_LOCKBMAP;
        s.sourceplane = planes.source + int64_t(sy) * planes.sourcebpr + sx;
        s.destplane = planes.dest;
        s.sourceplanebytesperrow = int32_t(planes.sourcebpr),
        s.destplanebytesperrow = int32_t(planes.destbpr);
    }
    // Without colours the run ends here; the destructors of the two pairs drop the plane locks on
    // this return and on the ones below.
    if (!rgb) {
        ScalePixels(&s);
        return 0;
    }
    bitmaplockinfo from{}, to{};
    if (!LockBitmapPixels(rgb, LOCKF_READONLY, &from)) return ERR_LOCKBMAP;
    // The colour locks have no destructor to release them, so the source lock must be undone by
    // hand when the destination fails.
    if (!LockBitmapPixels(out->rgb, 0, &to)) {
        UnlockBitmapPixels(&from);
        return ERR_LOCKBMAP;
    }
    // The row length counts pixels, so row and column are summed before the multiplication: with
    // rows of 100 pixels of 4 bytes, sx 5 and sy 2 give (200 + 5) * 4 = 820 bytes.
    s.source = from.pixels + (int64_t(sy) * from.rowlength + sx) * from.bytesperpixel;
    s.destination = to.pixels;
    s.sourcerowlength = int32_t(from.rowlength), s.destrowlength = int32_t(to.rowlength);
    s.pixelformat = int32_t(from.pixelformat);
    s.bytesperpixel = int32_t(from.bytesperpixel);
    ScalePixels(&s);
    UnlockBitmapPixels(&to);
    UnlockBitmapPixels(&from);
    return 0;
}

} // namespace

// A table is replaced, not extended: the old contents are lost, and a smaller request keeps the
// larger block. Width 640 allocates 641 entries, and a later 320 reuses them. On failure the
// pointer is null and the capacity 0, so the next call tries again; the columns may already have
// grown when the rows fail.
int GrowScaleTables(int32_t width, int32_t height, int32_t *widthcapacity, int32_t *heightcapacity,
                    int32_t **columns, int32_t **rows) {
    if (width < 0 || height < 0) return ERR_MEM;
    if (*widthcapacity < width || !*columns) {
        ksos_FreeMem(*columns);
        *columns = static_cast<int32_t *>(ksos_AllocMem((size_t(width) + 1) * 4, 0));
        *widthcapacity = *columns ? width : 0;
        if (!*columns) return ERR_MEM;
    }
    if (*heightcapacity < height || !*rows) {
        ksos_FreeMem(*rows);
        *rows = static_cast<int32_t *>(ksos_AllocMem((size_t(height) + 1) * 4, 0));
        *heightcapacity = *rows ? height : 0;
        if (!*rows) return ERR_MEM;
    }
    return 0;
}

// Clearing pointers and capacities together lets a later scale allocate afresh and makes a second
// call harmless.
void FreeScaleTables(void) {
    ksos_FreeMem(g_columnTable);
    ksos_FreeMem(g_rowTable);
    g_columnTable = g_rowTable = nullptr;
    g_columnCapacity = g_rowCapacity = 0;
}

// Uses coordinate tables of its own, freed before it returns, so the shared ones are neither read
// nor resized. A buffer allocated here passes to the caller.
void *ScalePixelsToBuffer(const void *source, int32_t sx, int32_t sy, int32_t sw, int32_t sh, void *dest,
                          int32_t dx, int32_t dy, int32_t dw, int32_t dh, int32_t sourcerowlength,
                          int32_t destrowlength, uint32_t pixelformat, int smooth) {
    const uint32_t bpp = GetPixelFormatBytes(pixelformat);
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || (bpp != 1 && bpp != 4)) return nullptr;
    if (CheckBitmapSize(uint32_t(dw), uint32_t(dh), bpp) != 0) return nullptr;
    void *buffer = dest;
    // A new buffer is packed, so the caller's row length and offset are replaced: 20 x 10 pixels
    // of 4 bytes take 800 bytes, starting at 0.
    if (!buffer) {
        buffer = ksos_AllocMem(size_t(dw) * size_t(dh) * bpp, 0);
        destrowlength = dw;
        dx = dy = 0;
    }
    auto *columns = static_cast<int32_t *>(ksos_AllocMem((size_t(dw) + 1) * 4, 0));
    auto *rows = static_cast<int32_t *>(ksos_AllocMem((size_t(dh) + 1) * 4, 0));
    // The three allocations are checked together, and whichever succeeded are freed. The buffer is
    // freed only if it was made here, never the caller's dest.
    if (!buffer || !columns || !rows) {
        if (!dest) ksos_FreeMem(buffer);
        ksos_FreeMem(columns);
        ksos_FreeMem(rows);
        return nullptr;
    }
    scalepixelsinfo s{};
    s.sourcewidth = sw, s.sourceheight = sh, s.destwidth = dw, s.destheight = dh;
    s.columntable = columns;
    s.rowtable = rows;
    const auto *from = static_cast<const uint8_t *>(source);
    auto *to = static_cast<uint8_t *>(buffer);
    // Single bytes go through the plane fields and leave s.smooth at 0, so the smooth argument
    // counts only for 4-byte pixels.
    if (bpp == 1) {
        s.sourceplane = from + int64_t(sy) * sourcerowlength + sx;
        s.destplane = to + int64_t(dy) * destrowlength + dx;
        s.sourceplanebytesperrow = sourcerowlength, s.destplanebytesperrow = destrowlength;
    } else {
        s.source = from + (int64_t(sy) * sourcerowlength + sx) * 4;
        s.destination = to + (int64_t(dy) * destrowlength + dx) * 4;
        s.sourcerowlength = sourcerowlength, s.destrowlength = destrowlength;
        s.pixelformat = int32_t(pixelformat);
        s.bytesperpixel = 4;
        s.smooth = smooth ? 1 : 0;
    }
    ScalePixels(&s);
    ksos_FreeMem(columns);
    ksos_FreeMem(rows);
    return buffer;
}

int ScaleBitmapSet(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky, int32_t sx,
                   int32_t sy, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth, bitmapset *out) {
    *out = {};
    // This switches smoothing off for the whole set, so colours scaled along with pens are not
    // smoothed either.
    if (chunky) smooth = 0;
    // Tested before the source size, so an empty destination returns 0 even when the source
    // rectangle is empty too.
    if (dw < 1 || dh < 1) return 0;
    if (sw < 1 || sh < 1) return ERR_BITMAP;
    if (int error = GrowScaleTables(dw, dh, &g_columnCapacity, &g_rowCapacity, &g_columnTable, &g_rowTable))
        return error;
    int error = 0;
    if (rgb && !(out->rgb = CreateRGBBitmap(uint32_t(dw), uint32_t(dh), 0, nullptr))) error = ERR_BITMAP;
    // The mask is created against the new colour bitmap, which therefore has to exist first; it is
    // null when no colours were given.
    if (!error && mask &&
        !(out->mask = CreateMaskBitmap(out->rgb, uint32_t(dw), uint32_t(dh), 1, nullptr, 0)))
        error = ERR_ALLOCMASK;
    if (!error && alpha && !(out->alpha = CreateAlphaBitmap(uint32_t(dw), uint32_t(dh), 0, nullptr, 0)))
        error = ERR_ALLOCALPHA;
    if (!error && chunky && !(out->chunky = CreateChunkyBitmap(uint32_t(dw), uint32_t(dh), 0)))
        error = ERR_ALLOCCHUNKY;
    // The kernel scales one 8-bit plane per run: the alpha plane with the colours, the pens alone.
    if (!error)
        error = RunScale(rgb, mask, alpha ? alpha : chunky, sx, sy, sw, sh, dw, dh, smooth, out,
                         alpha ? out->alpha : out->chunky);
    // With both planes present the first run carried the alpha plane, so the pens get a second
    // one. Colours and mask are passed as null to keep them from being scaled twice.
    if (!error && alpha && chunky)
        error = RunScale(nullptr, nullptr, chunky, sx, sy, sw, sh, dw, dh, 0, out, out->chunky);
    // RunScale has returned by now and dropped its locks, so the bitmaps can be deleted.
    if (error) DeleteBitmapSet(out);
    return error;
}

int CopyBitmapRegion(const bitmapset *source, int32_t x, int32_t y, int32_t width, int32_t height,
                     bitmapset *out) {
    *out = {};
    bitmapinfo *first = source->rgb     ? source->rgb
                        : source->mask  ? source->mask
                        : source->alpha ? source->alpha
                                        : source->chunky;
    // A source holding nothing but a palette ends here with success and an empty result; the
    // palette is not copied.
    if (!first) return 0;
    if (width == 0) width = Width(first);
    if (height == 0) height = Height(first);
    if (width < 1 || height < 1) return ERR_BITMAP;
    const auto w = uint32_t(width), h = uint32_t(height);
    int error = 0;
    if (source->rgb && !(out->rgb = CreateRGBBitmap(w, h, 0, nullptr))) error = ERR_BITMAP;
    if (!error && source->mask) {
        if (!(out->mask = CreateMaskBitmap(out->rgb, w, h, 1, nullptr, 0)))
            error = ERR_ALLOCMASK;
        else
            CombineMaskRect(source->mask, x, y, out->mask, 0, 0, width, height, MASKVANILLACOPY, nullptr, 0);
    }
    if (!error && source->alpha) {
        if (!(out->alpha = CreateAlphaBitmap(w, h, 0, nullptr, 0)))
            error = ERR_ALLOCALPHA;
        else
            CopyPlaneRect(source->alpha, x, y, out->alpha, 0, 0, width, height, 0, 0);
    }
    if (!error && source->chunky) {
        if (!(out->chunky = CreateChunkyBitmap(w, h, 0)))
            error = ERR_ALLOCCHUNKY;
        else
            CopyPlaneRect(source->chunky, x, y, out->chunky, 0, 0, width, height, 0, 0);
    }
    // 1024 bytes are 256 colours of 4 bytes; the source palette must be that long.
    if (!error && source->palette) {
        if (!(out->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0))))
            error = ERR_MEM;
        else
            std::memcpy(out->palette, source->palette, 1024);
    }
    // Colours are copied last, once every allocation has succeeded, so a failure above skips this
    // copy.
    if (!error && source->rgb) CopyBitmapRect(source->rgb, x, y, out->rgb, 0, 0, width, height);
    if (error) DeleteBitmapSet(out);
    return error;
}
