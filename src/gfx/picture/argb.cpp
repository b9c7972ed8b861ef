// Conversions between bitmap sets and ARGB arrays.
#include "gfx/picture/argb.h"

#include "gfx/kernels/convert.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The receiver of the array owns it and releases it with ksos_FreeMem. The size check comes before
// the multiplication, so a refused size never reaches the allocation; 100 by 50 pixels take 20000
// bytes.
uint32_t *NewArray(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 4) != 0) return nullptr;
    return static_cast<uint32_t *>(ksos_AllocMem(size_t(width) * size_t(height) * 4, 0));
}

// Pens through a palette whose transparent entry has alpha 0 (or the fill colour).
uint32_t *PensToARGB(bitmapinfo *chunky, int32_t x, int32_t y, int32_t width, int32_t height,
                     const uint32_t *palette, int32_t transparentpen, int32_t fill) {
    uint32_t table[256];
    for (int i = 0; i < 256; i++) table[i] = (palette ? palette[i] & 0xFFFFFF : 0) | 0xFF000000u;
    // A fill of -1 means none. A pen of colour 0x123456 stands in the table as 0xFF123456; as the
    // transparent pen it becomes 0x00123456, or 0xFFFFFFFF with a fill of 0xFFFFFF. A
    // transparentpen outside 0-255 leaves the whole table opaque.
    if (transparentpen >= 0 && transparentpen < 256)
        table[transparentpen] = fill != -1 ? uint32_t(fill) | 0xFF000000u : table[transparentpen] & 0xFFFFFF;
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(chunky, &pens, &bytesperrow, 0);
    if (!lock) return nullptr;
    uint32_t *out = NewArray(width, height);
    if (out) {
        for (int32_t j = 0; j < height; j++) {
            const uint8_t *row = pens + int64_t(y + j) * bytesperrow + x;
            for (int32_t i = 0; i < width; i++) out[int64_t(j) * width + i] = table[row[i]];
        }
    }
    UnlockPlanePixels(lock);
    return out;
}

// Applies the mask or alpha plane (at x, y) to the alpha bytes of the array.
bool ApplyTransparency(uint32_t *out, int32_t x, int32_t y, int32_t width, int32_t height, bitmapinfo *mask,
                       bitmapinfo *alpha, int32_t fill) {
    const uint32_t fillpixel = uint32_t(fill) & 0xFFFFFF;
    if (!mask && !alpha) {
        for (int64_t k = 0; k < int64_t(width) * height; k++) out[k] |= 0xFF000000u;
        return true;
    }
    uint8_t *plane = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(alpha ? alpha : mask, &plane, &bytesperrow, 0);
    if (!lock) return false;
    for (int32_t j = 0; j < height; j++) {
        // The row pointer is not advanced by x, because a mask column is a bit; x is added per
        // pixel for both kinds of plane.
        const uint8_t *row = plane + int64_t(y + j) * bytesperrow;
        uint32_t *p = out + int64_t(j) * width;
        for (int32_t i = 0; i < width; i++) {
            // The alpha plane is preferred when both are given. A set mask bit counts as 255, a
            // clear one as 0. The fill replaces pixels of alpha 0 and is not blended into the
            // others: a pixel of alpha 1 keeps its own colour.
            uint32_t a = alpha ? row[x + i] : (gfxrows::Bit(row, x + i) ? 255 : 0);
            p[i] = a == 0 && fill != -1 ? fillpixel : (p[i] & 0xFFFFFF) | (a << 24);
        }
    }
    UnlockPlanePixels(lock);
    return true;
}

} // namespace

uint32_t *CopyBitmapRectToARGB(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The sums are made in 64 bits, so an x near INT32_MAX cannot wrap and pass. A width or height
    // below 1 is turned down later, by NewArray.
    if (!rgb || x < 0 || y < 0 || int64_t(x) + width > rgb->width || int64_t(y) + height > rgb->height)
        return nullptr;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, LOCKF_READONLY, &lock)) return nullptr;
    uint32_t *out = NewArray(width, height);
    if (out) {
        // Pixels of 2 and 4 bytes go through a conversion kernel; other sizes are read one at a
        // time, at positions counted from the bitmap's origin, while the array counts from the
        // rectangle's.
        if (lock.bytesperpixel == 4 || lock.bytesperpixel == 2) {
            ConvertPixels32ToARGB(lock.pixels, out, x, y, width, height, int32_t(lock.rowlength),
                                  lock.bytesperpixel, lock.pixelformat);
        } else {
            for (int32_t j = 0; j < height; j++)
                for (int32_t i = 0; i < width; i++)
                    out[int64_t(j) * width + i] = ReadLockedPixel(&lock, x + i, y + j);
        }
    }
    UnlockBitmapPixels(&lock);
    return out;
}

uint32_t *ConvertBitmapToARGB(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height,
                              bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *chunky,
                              const uint32_t *palette, int32_t transparentpen, int32_t fill) {
    // A chunky bitmap takes precedence, and rgb, mask and alpha are then not looked at. Its
    // rectangle has to lie inside the plane, since PensToARGB uses it as given.
    if (chunky) return PensToARGB(chunky, x, y, width, height, palette, transparentpen, fill);
    uint32_t *out = CopyBitmapRectToARGB(rgb, x, y, width, height);
    if (out && !ApplyTransparency(out, x, y, width, height, mask, alpha, fill)) {
        ksos_FreeMem(out);
        return nullptr;
    }
    return out;
}

bitmapinfo *CreateAlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength) {
    if (width < 1 || height < 1) return nullptr;
    bitmapinfo *alpha = CreateAlphaBitmap(uint32_t(width), uint32_t(height), 0, nullptr, 0);
    if (!alpha) return nullptr;
    uint8_t *plane = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(alpha, &plane, &bytesperrow, 1);
    if (!lock) {
        DeleteAlphaBitmap(alpha);
        return nullptr;
    }
    ExtractAlphaFromARGB(argb, width, height, rowlength, plane, int32_t(bytesperrow));
    UnlockPlanePixels(lock);
    return alpha;
}

int WritePixelsToBitmap(const uint32_t *argb, int32_t sx, int32_t sy, int32_t rowlength, bitmapinfo *rgb,
                        int32_t dx, int32_t dy, int32_t width, int32_t height) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(rgb, 0, &lock)) return ERR_LOCKBMAP;
    // The values are matched to the members by position, so their order has to follow the
    // declaration of argbwriteinfo. The first row length belongs to the array, the second to the
    // locked bitmap, both in pixels.
    argbwriteinfo info{argb,
                       lock.pixels,
                       sx,
                       sy,
                       dx,
                       dy,
                       width,
                       height,
                       rowlength,
                       int32_t(lock.rowlength),
                       lock.pixelformat};
    if (lock.bytesperpixel == 4)
        WriteARGBToPixels32(&info);
    else if (lock.bytesperpixel == 2)
        WriteARGBToPixels16(&info);
    UnlockBitmapPixels(&lock);
    return 0;
}

namespace {

// The opaque-or-transparent copy a video bitmap is made from: alpha from the plane, else from the colour
// key, else 255. 0, ERR_MEM or ERR_LOCKBMAP.
int VideoPixelsCopy(const uint32_t *argb, int32_t colourkey, int32_t width, int32_t height, int32_t rowlength,
                    bitmapinfo *plane, bool keepalpha, uint32_t **out, bool *transparent) {
    uint32_t *copy = NewArray(width, height);
    if (!copy) return ERR_MEM;
    uint8_t *alphas = nullptr;
    uint32_t alpharow = 0;
    uintptr_t lock = 0;
    if (plane && !(lock = LockPlanePixels(plane, &alphas, &alpharow, 0))) {
        ksos_FreeMem(copy);
        return ERR_LOCKBMAP;
    }
    const uint32_t key = uint32_t(colourkey) & 0xFFFFFF;
    *transparent = plane || colourkey != -1 || keepalpha;
    for (int32_t j = 0; j < height; j++) {
        const uint32_t *in = argb + int64_t(j) * rowlength;
        uint32_t *to = copy + int64_t(j) * width;
        for (int32_t i = 0; i < width; i++) {
            const uint32_t rgb = in[i] & 0xFFFFFF;
            // The plane decides first, then the colour key, then the pixel's own top byte; with
            // none of them the pixel is opaque. The key is compared without the top byte, so key
            // 0xFF00FF also matches the pixel 0x80FF00FF.
            uint32_t a = 255;
            if (plane)
                a = alphas[size_t(j) * alpharow + size_t(i)];
            else if (colourkey != -1)
                a = rgb == key ? 0 : 255;
            else if (keepalpha)
                a = in[i] >> 24;
            to[i] = a << 24 | rgb;
        }
    }
    if (lock) UnlockPlanePixels(lock);
    *out = copy;
    return 0;
}

bool AdapterMakesVideoBitmaps() {
    const bitmapadapterinfo *a = GetBitmapAdapter();
    return a && (a->caps & ADAPTERCAPS_VIDEOBITMAPS) && a->AllocVideoBitMap;
}

} // namespace

int CreateVideoBitmapFromPixels(const uint32_t *argb, int32_t colourkey, int32_t width, int32_t height,
                                int32_t rowlength, uint32_t flags, void *display, bitmapinfo **result,
                                bitmapinfo **alpha, int *fellback) {
    *result = nullptr;
    *fellback = 0;
    if (!argb || width < 1 || height < 1 || rowlength < width) return ERR_WRONGUSAGE;
    bitmapinfo *plane = alpha ? *alpha : nullptr;
    bool transparent = !(flags & 1);
    const uint32_t *pixels = argb;
    uint32_t *copy = nullptr;
    // The adapter reads rows of exactly the width, so longer rows are always copied.
    if (!(flags & 7) || rowlength != width) {
        // With the low three flag bits clear, the copy works the plane or the colour key into the
        // alpha bytes. With one of them set, it just drops the surplus of longer rows, and key and
        // plane are left out: flags 2, width 100 and rowlength 128 give rows of 100 pixels with
        // their own alpha, while flags 1 gives alpha 255 and an opaque bitmap.
        const bool unchanged = (flags & 7) != 0, keepalpha = unchanged && !(flags & 1);
        if (int err = VideoPixelsCopy(argb, unchanged ? -1 : colourkey, width, height, rowlength,
                                      unchanged ? nullptr : plane, keepalpha, &copy, &transparent))
            return err;
        pixels = copy;
    }
    // Ownership of the alpha plane ends here for the caller, whatever the creation below returns.
    // With one of the low three flag bits set the plane was not used and stays the caller's.
    if (plane && !(flags & 7)) {
        DeleteAlphaBitmap(plane); // its alpha lives on in the video bitmap
        *alpha = nullptr;
    }
    videobitmaprequestinfo request{};
    request.source = pixels;
    request.raw = 1;
    request.display = display;
    request.flags = VIDEOBM_VIDEO | (transparent ? VIDEOBM_TRANSPARENT : 0u) | (flags & VIDEOBM_SMOOTH);
    bitmapinfo *made = CreateRGBBitmap(uint32_t(width), uint32_t(height), RGBBM_VIDEO, &request);
    // The request points at the copy until CreateRGBBitmap returns. Freeing it here, ahead of the
    // test, covers success and failure alike.
    if (copy) ksos_FreeMem(copy);
    if (made) {
        *result = made;
        return 0;
    }
    const bitmapadapterinfo *a = GetBitmapAdapter();
    // This returns 0 with *result still null, so a caller has to look at *fellback before using
    // the result. It means that an ordinary bitmap should be made instead.
    if (a && (a->caps & ADAPTERCAPS_SOFTWAREFALLBACK)) {
        *fellback = 1;
        return 0;
    }
    return ERR_BITMAP;
}

int CreateBitmapFromPixels(const uint32_t *argb, int32_t colourkey, int32_t width, int32_t height,
                           int32_t rowlength, uint32_t flags, bitmapinfo **rgb, bitmapinfo **mask,
                           bitmapinfo **alpha) {
    if (AdapterMakesVideoBitmaps()) {
        // Transparency the caller asked for goes into the video bitmap itself.
        const int32_t key = mask ? colourkey : -1;
        // The 2 makes CreateVideoBitmapFromPixels keep the top bytes of the pixels as alpha. It is
        // set only when the caller both asks for alpha and gives a pointer for it.
        const uint32_t videoflags = ((flags & BMPIX_ALPHA) && alpha ? 2u : 0u) | (flags & BMPIX_SMOOTH);
        int fellback = 0;
        bitmapinfo *video = nullptr;
        // An error ends the call at once; the ordinary bitmap set below is reached from here just
        // when the adapter asks for the fallback.
        if (int err = CreateVideoBitmapFromPixels(argb, key, width, height, rowlength, videoflags, nullptr,
                                                  &video, nullptr, &fellback))
            return err;
        if (!fellback) {
            *rgb = video;
            // The transparency is already inside the video bitmap, so the caller gets null instead
            // of separate planes.
            if (mask) *mask = nullptr;
            if (alpha) *alpha = nullptr;
            return 0;
        }
    }
    bitmapset set{};
    int error = 0;
    set.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    if (!set.rgb) return ERR_BITMAP;
    error = WritePixelsToBitmap(argb, 0, 0, rowlength, set.rgb, 0, 0, width, height);
    if (!error && colourkey != -1 && mask) {
        set.mask = CreateMaskBitmap(set.rgb, uint32_t(width), uint32_t(height), 1, nullptr, 0);
        uint8_t *bits = nullptr;
        uint32_t bytesperrow = 0;
        // The lock is 0 both when the mask could not be created and when locking it failed. The
        // branches below therefore test the mask first, to tell ERR_ALLOCMASK from ERR_LOCKBMAP.
        uintptr_t lock = set.mask ? LockPlanePixels(set.mask, &bits, &bytesperrow, 1) : 0;
        if (!set.mask) {
            error = ERR_ALLOCMASK;
        } else if (!lock) {
            error = ERR_LOCKBMAP;
        } else {
            // The last argument limits the comparison to the colour bytes, matching the key, whose
            // top byte is cut off as well.
            BuildColorKeyMask32(argb, bits, width, height, int32_t(bytesperrow),
                                uint32_t(colourkey) & 0xFFFFFF, rowlength, 0xFFFFFF);
            UnlockPlanePixels(lock);
        }
    }
    if (!error && (flags & BMPIX_ALPHA) && alpha) {
        set.alpha = CreateAlphaFromARGB(argb, width, height, rowlength);
        if (!set.alpha) error = ERR_ALLOCALPHA;
    }
    if (error) {
        // The caller's pointers are written after this point, so a failure in the set leaves them
        // untouched and releases whatever was made.
        DeleteBitmapSet(&set);
        return error;
    }
    *rgb = set.rgb;
    if (mask) *mask = set.mask;
    if (alpha) *alpha = set.alpha;
    return 0;
}

int ComposePixelsOnFill(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength, int32_t fill,
                        bitmapinfo **rgb) {
    if (fill == -1)
        return CreateBitmapFromPixels(argb, -1, width, height, rowlength, 0, rgb, nullptr, nullptr);
    uint32_t *mixed = NewArray(width, height);
    if (!mixed) return ERR_MEM;
    const uint32_t f = uint32_t(fill);
    for (int32_t j = 0; j < height; j++) {
        for (int32_t i = 0; i < width; i++) {
            const uint32_t p = argb[int64_t(j) * rowlength + i], a = p >> 24;
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                // Each channel is weighted by the pixel's alpha and rounded down: s 200, alpha 128
                // and d 100 give (25600 + 12700) / 255 = 150. Alpha 255 gives exactly the pixel,
                // alpha 0 exactly the fill.
                uint32_t s = (p >> shift) & 255, d = (f >> shift) & 255;
                out |= ((s * a + d * (255 - a)) / 255) << shift;
            }
            // The top byte stays 0, which does no harm: the bitmap is created below without key,
            // mask or alpha flag, and the video path then writes alpha 255 itself. Rows are packed
            // to the width, hence width as the row length there.
            mixed[int64_t(j) * width + i] = out;
        }
    }
    int error = CreateBitmapFromPixels(mixed, -1, width, height, width, 0, rgb, nullptr, nullptr);
    ksos_FreeMem(mixed);
    return error;
}
