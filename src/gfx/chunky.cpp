// Pens to true colour: the expansion kernels (through a 256-entry pixel table) and the conversion of a
// chunky rectangle into a new RGB bitmap with a mask or alpha plane for the transparent pen.
#include "gfx/bitmap.h"
#include "gfx/kernels.h"
#include "gfx/rectcheck.h"
#include "gfx/rows.h"
#include "vm/vm_errcodes.h"

namespace {

using gfxrows::Bit;

// Converts the palette once per call, so that each pixel costs a single lookup. All 256 entries
// are read whatever pens the picture uses, so the palette must hold that many.
template <typename T>
void BuildTable(const penexpandinfo *c, T table[256]) {
    for (int i = 0; i < 256; i++) {
        table[i] =
            sizeof(T) == 4
                ? static_cast<T>(ConvertARGBToPixel32(static_cast<int32_t>(c->pixelformat), c->palette[i]))
                : static_cast<T>(ConvertColorToPixel(c->palette[i], c->pixelformat, 0));
    }
}

// One of three ways is taken, in this order: a source mask limits what is drawn, a destination
// plane records which pixels are opaque, or the transparent pen is simply skipped. Source and
// destination mask share maskbytesperrow, so a call can serve only one of them.
template <typename T>
void ExpandPens(const penexpandinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->pens, 0, 0, c->width, c->height, c->penbytesperrow, 1);
    KS_GFX_CHECK_PIXELS(c->destination, 0, 0, c->width, c->height, c->destrowlength, sizeof(T));
    T table[256];
    BuildTable(c, table);
    const uint32_t clear = c->transparentpen;
    for (int32_t j = 0; j < c->height; j++) {
        const uint8_t *pens = c->pens + static_cast<int64_t>(j) * c->penbytesperrow;
        // destrowlength counts pixels, because the pointer is already a T pointer when the row
        // offset is added; the pen and plane strides count bytes. The 64-bit product keeps large
        // bitmaps from overflowing.
        T *d = reinterpret_cast<T *>(c->destination) + static_cast<int64_t>(j) * c->destrowlength;
        if (c->sourcemask) {
            const uint8_t *m = c->sourcemask + static_cast<int64_t>(j) * c->maskbytesperrow;
            // sourcemaskx shifts only the mask bit, as the pen and destination pointers already
            // stand at the rectangle's left edge. Pixels that fail either test keep their old
            // colour.
            for (int32_t i = 0; i < c->width; i++)
                if (Bit(m, int64_t{c->sourcemaskx} + i) && pens[i] != clear) d[i] = table[pens[i]];
        } else if (c->destmask || c->destalpha) {
            uint8_t *m = c->destmask ? c->destmask + static_cast<int64_t>(j) * c->maskbytesperrow : nullptr;
            uint8_t *a =
                c->destalpha ? c->destalpha + static_cast<int64_t>(j) * c->alphabytesperrow : nullptr;
            for (int32_t i = 0; i < c->width; i++) {
                // The colour is stored even for the transparent pen; only the plane tells such a
                // pixel apart. The plane is never cleared here, so it must be clear on entry for
                // skipped pixels to count as transparent.
                d[i] = table[pens[i]];
                if (pens[i] == clear) continue;
                // The leftmost pixel is the highest bit: i = 10 sets 0x20 in byte 1. The mask wins
                // when both planes are given.
                if (m)
                    m[i >> 3] = static_cast<uint8_t>(m[i >> 3] | (0x80 >> (i & 7)));
                else
                    a[i] = 255;
            }
        } else {
            for (int32_t i = 0; i < c->width; i++)
                if (pens[i] != clear) d[i] = table[pens[i]];
        }
    }
}

} // namespace

// The caller chooses between the two entries by the bitmap's bytes per pixel, since the kernel
// writes whole pixels of that size without checking.
void ExpandPensToPixels32(const penexpandinfo *info) { ExpandPens<uint32_t>(info); }
void ExpandPensToPixels16(const penexpandinfo *info) { ExpandPens<uint16_t>(info); }

// Returns 0 or an error code, and writes the out pointers only on success; the caller then owns
// the bitmaps. A non-zero maskflag asks for a mask, zero for an alpha plane, and with no
// transparent pen neither is made.
int ConvertChunkyToRGBBitmapSet(bitmapinfo *chunky, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                uint32_t transparentpen, uint32_t maskflag, const uint32_t *palette,
                                bitmapinfo **rgbout, bitmapinfo **maskout, bitmapinfo **alphaout) {
    // The sums are made in 64 bits because 32-bit ones could wrap: x = 0xFFFFFFFF with width 2
    // would give 1 and pass.
    if (!chunky || uint64_t{x} + width > chunky->width || uint64_t{y} + height > chunky->height)
        return ERR_WRONGUSAGE;
    // Starts with every member null, so the error paths can hand over a half-built set.
    bitmapset set{};
    set.rgb = CreateRGBBitmap(width, height, 0, nullptr);
    if (!set.rgb) return ERR_BITMAP;
    const bool transparent = transparentpen != 0xFFFFFFFFu;
    if (transparent && maskflag) {
        set.mask = CreateMaskBitmap(set.rgb, width, height, 1, nullptr, 0);
        if (!set.mask) {
            DeleteBitmapSet(&set);
            return ERR_ALLOCMASK;
        }
    } else if (transparent) {
        set.alpha = CreateAlphaBitmap(width, height, 1, nullptr, 0);
        if (!set.alpha) {
            DeleteBitmapSet(&set);
            return ERR_ALLOCALPHA;
        }
    }

    penexpandinfo info{};
    uint8_t *pens = nullptr;
    uint32_t penbytesperrow = 0, maskbytesperrow = 0, alphabytesperrow = 0;
    uintptr_t planelock = LockPlanePixels(chunky, &pens, &penbytesperrow, 0);
    uintptr_t transparencylock = 0;
    int locked = LockTransparencyPlane(set.alpha, set.mask, &info.destalpha, &alphabytesperrow,
                                       &info.destmask, &maskbytesperrow, 1, &transparencylock);
    bitmaplockinfo lock{};
    int error = 0;
    // The RGB bitmap is locked last, so every failure here leaves it unlocked, and only the
    // successful branch has to unlock it.
    if (!planelock || !locked || !LockBitmapPixels(set.rgb, 0, &lock)) {
        error = ERR_LOCKBMAP;
    } else {
        // The pen pointer is moved to the rectangle's corner, letting the kernel count from 0:
        // with 320 bytes per row, x = 5 and y = 2 start at byte 645. The source mask stays null,
        // so the kernel fills the new plane, if there is one.
        info.pens = pens + static_cast<int64_t>(y) * penbytesperrow + x;
        info.destination = lock.pixels;
        info.width = static_cast<int32_t>(width);
        info.height = static_cast<int32_t>(height);
        info.destrowlength = static_cast<int32_t>(lock.rowlength);
        info.penbytesperrow = static_cast<int32_t>(penbytesperrow);
        info.transparentpen = transparentpen;
        info.pixelformat = lock.pixelformat;
        info.palette = palette;
        info.maskbytesperrow = static_cast<int32_t>(maskbytesperrow);
        info.alphabytesperrow = static_cast<int32_t>(alphabytesperrow);
        // 3-byte bitmaps are made but not expanded into.
        if (lock.bytesperpixel == 2)
            ExpandPensToPixels16(&info);
        else if (lock.bytesperpixel == 4)
            ExpandPensToPixels32(&info);
        UnlockBitmapPixels(&lock);
    }
    // Both plane locks are released on success and failure alike, and before the set can be
    // deleted below.
    UnlockPlanePixels(planelock);
    UnlockPlanePixels(transparencylock);
    if (error) {
        DeleteBitmapSet(&set);
        return error;
    }
    *rgbout = set.rgb;
    // A plane the caller gave no pointer for is deleted here, since nobody else would own it. The
    // picture then shows the transparent pen in its palette colour.
    if (maskout)
        *maskout = set.mask;
    else
        DeleteMaskBitmap(set.mask);
    if (alphaout)
        *alphaout = set.alpha;
    else
        DeleteAlphaBitmap(set.alpha);
    return 0;
}
