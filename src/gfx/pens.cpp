// The palette drivers over the pen kernels and the remap.
#include "gfx/pens.h"

#include "gfx/drawmodes.h"
#include "gfx/driverlocks.h"
#include "gfx/drivers.h"
#include "gfx/kernels/penexpand.h"
#include "gfx/kernels/rows.h"
#include "gfx/remap.h"
#include "vm/vm_errcodes.h"

#include <cstring>

using namespace gfxdrv;

namespace {

// Two null palettes count as equal, a null and a real one do not. All 256 entries are compared
// whatever the destination's depth, so palettes that differ in entry 200 alone still lead DrawPens
// to remap for a 16-pen destination.
bool PalettesEqual(const uint32_t *a, const uint32_t *b) {
    return a == b || (a && b && std::memcmp(a, b, 256 * sizeof(uint32_t)) == 0);
}

// Clamps the depth to 1-8 before shifting, so the colour count stays between 2 and 256, the size
// of a palette: depth 0 gives 2, depth 4 gives 16, depth 24 gives 256.
int32_t ColoursOfDepth(int32_t depth) { return 1 << (depth < 1 ? 1 : depth > 8 ? 8 : depth); }

// Clips against a mask addressed at the source position as well.
bool ClipMask(blitrect &r, const bitmapinfo *mask) {
    return !mask || Clip(r, int32_t(mask->width), int32_t(mask->height), INT32_MAX, INT32_MAX);
}

void ExpandPens(bitmapinfo *source, bitmapinfo *dest, bitmapinfo *mask, const blitrect &r,
                const uint32_t *palette, uint32_t transparentpen) {
    rgblock d(dest, 0);
    planelock s(source, 0), m(mask, 0);
    if (!d || !s || (mask && !m)) return;
    penexpandinfo e{};
    e.pens = s.pixels + int64_t{r.sy} * s.bytesperrow + r.sx, e.penbytesperrow = int32_t(s.bytesperrow);
    // The row length counts pixels while the pointer counts bytes, hence the multiplication at the
    // end: dx 3, dy 2, 640 pixels a row and 4 bytes a pixel give (1280 + 3) * 4 = 5132. The pen
    // pointer above needs no such factor.
    e.destination = d.lock.pixels + (int64_t{r.dy} * d.lock.rowlength + r.dx) * d.lock.bytesperpixel;
    e.width = r.width, e.height = r.height, e.destrowlength = d.rowlength();
    e.transparentpen = transparentpen, e.pixelformat = d.lock.pixelformat, e.palette = palette;
    if (mask) {
        // The mask pointer moves by whole rows and the column goes separately into sourcemaskx,
        // since a mask column is a bit and not a byte: sx 13 lies inside the second byte of a row,
        // which a byte pointer cannot express.
        e.sourcemask = m.pixels + int64_t{r.sy} * m.bytesperrow, e.sourcemaskx = r.sx;
        e.maskbytesperrow = int32_t(m.bytesperrow);
    }
    if (d.lock.bytesperpixel == 4)
        ExpandPensToPixels32(&e);
    else if (d.lock.bytesperpixel == 2)
        ExpandPensToPixels16(&e);
}

// Puts the saved pens back wherever the mask bit (at the source position) is clear.
void RestoreUnmasked(bitmapinfo *saved, bitmapinfo *dest, bitmapinfo *mask, const blitrect &r) {
    planelock s(saved, 0), d(dest, 1), m(mask, 0);
    if (!s || !d || !m) return;
    // The saved plane holds just the clipped rectangle, so its rows and columns count from 0,
    // while the destination is addressed at dx, dy and the mask at sx, sy. With sx 5 and dx 20, i
    // = 2 tests mask bit 7 and puts old[2] back at column 22.
    for (int32_t j = 0; j < r.height; j++) {
        const uint8_t *bits = m.pixels + int64_t{r.sy + j} * m.bytesperrow;
        const uint8_t *old = s.pixels + int64_t{j} * s.bytesperrow;
        uint8_t *pens = d.pixels + int64_t{r.dy + j} * d.bytesperrow + r.dx;
        for (int32_t i = 0; i < r.width; i++)
            if (!gfxrows::Bit(bits, int64_t{r.sx} + i)) pens[i] = old[i];
    }
}

// The drawing step of BlitToChunkyTarget on the clipped rectangle.
void DrawPens(bitmapinfo *source, bitmapinfo *dest, const blitrect &r, const uint32_t *sourcepalette,
              uint32_t *destpalette, int32_t destdepth, uint32_t transparentpen, uint32_t modeword,
              int32_t palettemode, int32_t dithermode) {
    if (modeword & CHUNKYTARGET_ALPHA) {
        const int32_t intensity = GetAlphaIntensitySetting();
        // kVanillaCopy is not a strength of its own and stands for full coverage here, as does an
        // RGB destination drawn alongside. Other settings are cut to their low byte.
        const uint32_t v =
            intensity == kVanillaCopy || (modeword & CHUNKYTARGET_RGBDRAWN) ? 255 : intensity & 0xFF;
        // Without a transparent pen the whole rectangle is covered and the source is not read.
        // Otherwise mode 11 receives two bytes in one value, the coverage above the pen to leave
        // out: v 128 and pen 5 make 0x8005.
        if (transparentpen == kNoPen)
            FillPlaneRect(dest, r.dx, r.dy, r.width, r.height, uint8_t(v));
        else
            CopyPlaneRect(source, r.sx, r.sy, dest, r.dx, r.dy, r.width, r.height, 11,
                          (v << 8) | (transparentpen & 0xFF));
        return;
    }
    // Pens are copied as they are when no colour matching is wanted, or when both palettes are the
    // same and a remap would gain nothing. A palette mode other than these two draws nothing.
    const bool copy = palettemode == PALETTEMODE_PEN ||
                      (palettemode == PALETTEMODE_REMAP && PalettesEqual(sourcepalette, destpalette));
    if (copy) {
        if (transparentpen == kNoPen)
            CopyPlaneRect(source, r.sx, r.sy, dest, r.dx, r.dy, r.width, r.height, 0, 0);
        else
            CopyPlaneRect(source, r.sx, r.sy, dest, r.dx, r.dy, r.width, r.height, 10, transparentpen & 0xFF);
    } else if (palettemode == PALETTEMODE_REMAP) {
        // The source goes in as the plane argument, so the RGB source, mask and alpha are null.
        // The caller's mask is applied afterwards, by RestoreUnmasked.
        RemapRectToPens(nullptr, nullptr, nullptr, source, r.sx, r.sy, dest, r.dx, r.dy, r.width, r.height,
                        sourcepalette, transparentpen, destpalette, destdepth, dithermode,
                        (modeword & CHUNKYTARGET_KEEP) ? 1 : 0, 0);
    }
}

} // namespace

uint32_t RemapRectFlags(int32_t dithermode, int32_t keep) {
    // The setting has to replace a negative mode before the comparison below, which would
    // otherwise not recognise a current Floyd-Steinberg setting.
    if (dithermode < 0) dithermode = DrawModes().dithermode;
    uint32_t flags = REMAPF_KEEPPALETTE | REMAPF_LASTPEN;
    if (dithermode == DITHERMODE_FLOYDSTEINBERG) flags |= REMAPF_DITHER;
    if (!keep) flags |= REMAPF_ONTODEST;
    return flags;
}

void BlitChunkyToBitmap(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t *palette, uint32_t transparentpen,
                        bitmapinfo *mask) {
    if (!IsPlane(source) || !dest) return;
    // Plane to plane needs no colours, so this returns before the palette test and works with a
    // null palette. The 0 after mode 10 is the pen left out; transparentpen is not used.
    if (dest->kind == BITMAP_CHUNKY) return CopyPlaneRect(source, sx, sy, dest, dx, dy, width, height, 10, 0);
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, source, dest) || !ClipMask(r, mask) || !palette) return;
    uint32_t flags;
    // Once AdapterBlit gives the blit to the adapter, ExpandPens is no fallback: if the adapter
    // lacks ADAPTERCAPS_CHUNKYBLITS, nothing is drawn. The call also fills flags, which are passed
    // on below.
    if (AdapterBlit(source, dest, ADAPTERHOOK_CHUNKY, false, &flags)) {
        if (!(GetBitmapAdapter()->caps & ADAPTERCAPS_CHUNKYBLITS)) return;
        return CallAdapterBlit(source, dest, r, mask ? mask->raster : nullptr, nullptr, palette,
                               transparentpen, flags | ADAPTERBLT_CHUNKY);
    }
    ExpandPens(source, dest, mask, r, palette, transparentpen);
}

void BlitToChunkyTarget(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t *sourcepalette, uint32_t *destpalette,
                        int32_t destdepth, uint32_t transparentpen, uint32_t modeword, int32_t palettemode,
                        int32_t unused, int32_t dithermode, bitmapinfo *mask, uint32_t *outtransparentpen) {
    (void)unused;
    // Stored ahead of the checks, so the caller gets a value even when a plane is unusable or
    // clipping leaves nothing to draw.
    if (outtransparentpen) *outtransparentpen = transparentpen;
    if (!IsPlane(source) || !IsPlane(dest)) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, source, dest) || !ClipMask(r, mask)) return;
    bitmapinfo *saved = nullptr;
    // DrawPens knows nothing of the mask. The destination pens are therefore saved first, the full
    // rectangle is drawn, and RestoreUnmasked puts the saved pens back where the mask bit is
    // clear. Saving has to follow the clipping, which sets the size of the copy, and precede the
    // drawing. Without the copy nothing is drawn, since the pens outside the mask could not be
    // brought back.
    if (mask) {
        saved = CreateChunkyBitmap(uint32_t(r.width), uint32_t(r.height), 0);
        if (!saved) return;
        CopyPlaneRect(dest, r.dx, r.dy, saved, 0, 0, r.width, r.height, 0, 0);
    }
    DrawPens(source, dest, r, sourcepalette, destpalette, destdepth, transparentpen, modeword, palettemode,
             dithermode);
    if (saved) {
        RestoreUnmasked(saved, dest, mask, r);
        DeleteChunkyBitmap(saved);
    }
}

void RemapRectToPens(bitmapinfo *source, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *sourceplane,
                     int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, const uint32_t *sourcepalette, uint32_t transparentpen,
                     uint32_t *destpalette, int32_t destdepth, int32_t dithermode, int32_t keep,
                     int32_t extra) {
    (void)extra;
    bitmapinfo *from = sourceplane ? sourceplane : source;
    if (!from || !IsPlane(dest) || !destpalette || (sourceplane && !sourcepalette)) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, from, dest) || !ClipMask(r, mask) || !ClipMask(r, alpha)) return;
    planelock d(dest, 1), plane(sourceplane, 0);
    rgblock rgb(sourceplane ? nullptr : source, LOCKF_READONLY);
    // The plane wins when both sources are given, and the RGB bitmap is then not locked, so the
    // test looks at the lock in use.
    if (!d || (sourceplane ? !plane : !rgb)) return;
    remapinfo m{};
    if (sourceplane) {
        m.source = plane.pixels, m.pixelformat = PIXFMT_PLANE8, m.bytesperpixel = 1;
        m.sourcerowlength = int32_t(plane.bytesperrow);
    } else {
        m.source = rgb.lock.pixels, m.pixelformat = rgb.lock.pixelformat,
        m.bytesperpixel = rgb.lock.bytesperpixel;
        m.sourcerowlength = rgb.rowlength();
    }
    m.sourcex = r.sx, m.sourcey = r.sy, m.sourcepalette = sourcepalette;
    // RGB pixels carry no pen numbers, so a transparent pen passed along with an RGB source is
    // dropped.
    m.transparentpen = sourceplane ? transparentpen : kNoPen;
    m.mask = mask, m.alpha = alpha;
    m.destination = d.pixels, m.destbytesperrow = int32_t(d.bytesperrow), m.destx = r.dx, m.desty = r.dy;
    m.width = r.width, m.height = r.height;
    m.palette = destpalette, m.colours = ColoursOfDepth(destdepth);
    m.flags = RemapRectFlags(dithermode, keep);
    m.key = m.transparentpen, m.drawcolour = kNoPen, m.level = kNoPen, m.threshold = -1;
    RemapPixelsToPalette(&m);
}

void DrawColorToPens(bitmapinfo *coverage, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t *destpalette, int32_t destdepth,
                     uint32_t colour) {
    if (!IsPlane(coverage) || !IsPlane(dest) || !destpalette) return;
    blitrect r{sx, sy, dx, dy, width, height};
    if (!Clip(r, coverage, dest)) return;
    planelock d(dest, 1), c(coverage, 0);
    if (!d || !c) return;
    remapinfo m{};
    m.source = c.pixels, m.pixelformat = PIXFMT_PLANE8, m.bytesperpixel = 1;
    m.sourcerowlength = int32_t(c.bytesperrow), m.sourcex = r.sx, m.sourcey = r.sy;
    m.transparentpen = kNoPen;
    m.destination = d.pixels, m.destbytesperrow = int32_t(d.bytesperrow), m.destx = r.dx, m.desty = r.dy;
    m.width = r.width, m.height = r.height;
    m.palette = destpalette, m.colours = ColoursOfDepth(destdepth);
    m.flags = REMAPF_KEYCOLOUR | REMAPF_KEEPPALETTE | REMAPF_ONTODEST | REMAPF_LASTPEN;
    // The top byte of the colour is dropped and the level fixed at 255, so 0x80FF0000 and
    // 0xFFFF0000 draw alike; variation in strength comes from the coverage plane.
    m.key = colour & 0xFFFFFF, m.drawcolour = colour & 0xFFFFFF, m.level = 255, m.threshold = -1;
    RemapPixelsToPalette(&m);
}

void WriteRectToPens(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t *palette, int32_t depth, int32_t remap,
                     int32_t rgbdrawn, int32_t palettemode, int32_t pen, int32_t dithermode) {
    (void)palettemode, (void)pen;
    if (remap) {
        RemapRectToPens(source, nullptr, nullptr, nullptr, sx, sy, dest, dx, dy, width, height, nullptr,
                        kNoPen, palette, depth, dithermode, 0, 0);
        return;
    }
    const int32_t intensity = GetAlphaIntensitySetting();
    const uint8_t v = rgbdrawn || intensity == kVanillaCopy ? 255 : uint8_t(intensity);
    FillPlaneRect(dest, dx, dy, width, height, v);
}

int ConvertChunkyToRGBBitmapSet(bitmapinfo *chunky, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                uint32_t transparentpen, uint32_t maskflag, const uint32_t *palette,
                                bitmapinfo **rgbout, bitmapinfo **maskout, bitmapinfo **alphaout) {
    // The sums are made in 64 bits: in 32 bits, x 0xFFFFFFFF with width 2 would wrap to 1 and
    // pass.
    if (!chunky || uint64_t{x} + width > chunky->width || uint64_t{y} + height > chunky->height)
        return ERR_WRONGUSAGE;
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
    // Inside this function the variable hides the planelock type used elsewhere in the file, and
    // its handle has to be released by hand below.
    uintptr_t planelock = LockPlanePixels(chunky, &pens, &penbytesperrow, 0);
    uintptr_t transparencylock = 0;
    int locked = LockTransparencyPlane(set.alpha, set.mask, &info.destalpha, &alphabytesperrow,
                                       &info.destmask, &maskbytesperrow, 1, &transparencylock);
    bitmaplockinfo lock{};
    int error = 0;
    // The RGB bitmap is locked last, once the other two locks are known to hold. On failure it is
    // therefore not locked, which is why its unlock sits in the success branch while the plane
    // locks are released after both branches.
    if (!planelock || !locked || !LockBitmapPixels(set.rgb, 0, &lock)) {
        error = ERR_LOCKBMAP;
    } else {
        // The source pointer moves to (x, y): with 320 bytes a row, x 5 and y 2 give byte 645. The
        // destinations start at their first pixel, as they were created in the size of the
        // rectangle.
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
    UnlockPlanePixels(planelock);
    UnlockPlanePixels(transparencylock);
    if (error) {
        DeleteBitmapSet(&set);
        return error;
    }
    *rgbout = set.rgb;
    // A plane the caller gives no pointer for would be left without an owner, so it is deleted
    // here; the others pass to the caller. set.mask is null when an alpha plane or no plane was
    // made.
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
