// The brush library's image-processing commands. Every pixel operation is a kernel of the graphics
// core; the commands read their arguments, find the brush (refusing what the kernel cannot take),
// choose the bitmaps and store what the kernel made.
#include "image/brusheffectslib.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpicfill.h"
#include "draw/palettes/palettes.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/effects/colorpixels.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/displace.h"
#include "gfx/effects/distort.h"
#include "gfx/effects/paint.h"
#include "gfx/effects/pixelate.h"
#include "gfx/effects/sepia.h"
#include "gfx/effects/shadowplanes.h"
#include "gfx/effects/tone.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/quantizebitmap.h"
#include "gfx/raster/floodfill.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "image/brushframe.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace brushcommands {

namespace {

// Reads the arguments of the image-processing commands, finds the brush and runs a bitmap kernel
// on its planes, returning 0 or an error code. Colour effects, pixel-moving effects and filters
// share three small templates that find the brush and pass its bitmaps to a lambda. Commands that
// need more, such as flood fill, mixing, quantizing and distortion, find their brushes themselves.
// Arguments are mostly read before the look-up, so a bad one is refused before a brush is prepared
// for change; checks against the brush's size or depth have to follow it. Where planes are
// replaced, the record's depth and transparent colour have to be kept in step with them.
constexpr uint32_t kNone = 0xFFFFFFFF;

// ---- The frames ----

// Colour effects: the palette of a palette brush (through its view) or the RGB bitmap.
template <typename Kernel>
int ColorEffect(vmstateinfo *L, const ksidinfo &id, Kernel &&kernel) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    // The size comes from GetColorTarget together with the bitmap, not from b->width and
    // b->height, because a palette brush's target is a view of its palette and not its picture.
    // The kernel's error code becomes the command's result.
    bitmapinfo *target = nullptr;
    int32_t width = 0, height = 0;
    if (int error = GetColorTarget(b, &target, &width, &height)) return error;
    return kernel(target, width, height);
}

// Effects that move pixels: a palette brush hands only its pens (as an 8-bit plane, which the kernels
// move like an alpha plane), other brushes their RGB bitmap, mask and alpha channel.
template <typename Kernel>
int PlaneEffect(vmstateinfo *L, const ksidinfo &id, Kernel &&kernel) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    // The pens take the plane's place and the RGB bitmap and mask are null, so a kernel used here
    // has to cope with a null RGB bitmap, as FlipBitmap does.
    if (b->pens) return kernel(b, nullptr, nullptr, b->pens);
    return kernel(b, b->rgb, b->mask, b->alpha);
}

// Filters on RGB brushes only (the processing look-up).
template <typename Kernel>
int FilterEffect(vmstateinfo *L, const ksidinfo &id, Kernel &&kernel) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToProcess, &b)) return error;
    // The filters use b->rgb without looking at b->pens, so they depend on the look-up above
    // having refused palette brushes.
    return kernel(b);
}

// ---- Colour effects ----

// GetNumberOrPercent raises its own error for a string that is not a number; a NaN level is refused.
#define KS_READ_LEVEL(idx, out)                                                                              \
    int32_t out = 0;                                                                                         \
    if (int levelerror = ReadLevelArg(L, idx, &out)) return levelerror

} // namespace

int TintBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const uint32_t colour = ArgUInt(L, 2);
    // The macro declares level in this scope and returns from the command itself on an error, so
    // it fits only in functions that return an error code.
    KS_READ_LEVEL(3, level);
    return ColorEffect(L, id, [&](bitmapinfo *t, int32_t w, int32_t h) {
        return TintBitmap(t, 0, 0, w, h, colour, uint32_t(level));
    });
}

int InvertBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return ColorEffect(L, id, [](bitmapinfo *t, int32_t w, int32_t h) { return InvertBitmap(t, w, h); });
}

int BrushToGray(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return ColorEffect(L, id,
                       [](bitmapinfo *t, int32_t w, int32_t h) { return ConvertBitmapToGray(t, w, h, 0); });
}

int SolarizeBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    KS_READ_LEVEL(2, threshold);
    return ColorEffect(
        L, id, [&](bitmapinfo *t, int32_t w, int32_t h) { return SolarizeBitmap(t, w, h, threshold); });
}

int GammaBrush(vmstateinfo *L) {
    CheckArgs(L, 4, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double g[3];
    for (int i = 0; i < 3; i++)
        if (int error = ReadFiniteArg(L, 2 + i, 1.0, &g[i])) return error;
    return ColorEffect(L, id, [&](bitmapinfo *t, int32_t w, int32_t h) {
        return ApplyGammaToBitmap(t, w, h, g[0], g[1], g[2]);
    });
}

int ContrastBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t increase = ArgInt(L, 2);
    const int32_t level = OptArgInt(L, 3, 1);
    // Checked before the look-up, so a refused level leaves the brush alone. An omitted third
    // argument gives 1, the smallest level accepted.
    if (level < 1) return ERR_WRONGUSAGE;
    return ColorEffect(L, id, [&](bitmapinfo *t, int32_t w, int32_t h) {
        return AdjustBitmapContrast(t, w, h, increase, level, nullptr);
    });
}

int ModulateBrush(vmstateinfo *L) {
    CheckArgs(L, 4, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double f[3];
    for (int i = 0; i < 3; i++) {
        if (int error = ReadFiniteArg(L, 2 + i, 1.0, &f[i])) return error;
        // Zero is a valid factor; only negative ones are refused. The check sits inside the loop,
        // so the first bad argument in order decides the error.
        if (f[i] < 0) return ERR_WRONGUSAGE;
    }
    return ColorEffect(L, id, [&](bitmapinfo *t, int32_t w, int32_t h) {
        return ModulateBitmap(t, w, h, f[0], f[1], f[2]);
    });
}

// ---- Effects that move pixels ----

int FlipBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // Any non-zero argument becomes 1. FlipBitmap hands the direction on as the kernel's mode and,
    // when it is non-zero and there is a mask, also allocates one scratch row of mask bytes.
    const int32_t horizontal = ArgInt(L, 2) != 0;
    return PlaneEffect(L, id, [&](brusharrayinfo *b, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane) {
        return FlipBitmap(rgb, mask, plane, b->width, b->height, horizontal);
    });
}

int SwirlBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t degrees = ArgInt(L, 2);
    return PlaneEffect(L, id, [&](brusharrayinfo *b, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane) {
        return SwirlBitmap(rgb, mask, plane, b->width, b->height, degrees);
    });
}

namespace {

// The pens of a palette brush in blocks: each block takes its corner's pen unless that is the
// transparent pen. Works from a copy of the pens.
int PixelatePens(brusharrayinfo *b, int32_t size) {
    // A block of one pixel is its own corner, so the pens would stay as they are and the copy is
    // saved.
    if (size < 2) return 0;
    // The pens go into the chunky member, which is where the copy is read from below. This set
    // only borrows the brush's bitmap; the copy is the one that is deleted at the end.
    const bitmapset source{nullptr, nullptr, nullptr, b->pens, nullptr};
    bitmapset copy{};
    if (int error = CopyBitmapRegion(&source, 0, 0, b->width, b->height, &copy)) return error;
    uint8_t *from = nullptr, *to = nullptr;
    uint32_t frombytes = 0, tobytes = 0;
    const uintptr_t fromlock = LockPlanePixels(copy.chunky, &from, &frombytes, 0);
    // The second lock is tried only when the first one holds, so a non-zero tolock means that both
    // planes are locked.
    const uintptr_t tolock = fromlock ? LockPlanePixels(b->pens, &to, &tobytes, 1) : 0;
    if (tolock) {
        pixelateinfo p{};
        p.source = from, p.destination = to;
        p.sourcerowlength = int32_t(frombytes), p.destrowlength = int32_t(tobytes), p.sourcebytesperpixel = 1;
        p.width = b->width, p.height = b->height, p.blocksize = size;
        // The kernel record marks "no transparent pen" with -1 where the brush uses kNone.
        // Transparent pen 3 is passed as 3.
        p.transparentpen = b->transparent == kNone ? -1 : int32_t(b->transparent);
        PixelateMask(&p);
        UnlockPlanePixels(tolock);
    }
    if (fromlock) UnlockPlanePixels(fromlock);
    DeleteBitmapSet(&copy);
    // tolock is 0 when either lock failed, so it serves as the result for both, although the lock
    // itself has been released by now. Unlocking and deleting the copy happen on success and
    // failure alike.
    return tolock ? 0 : ERR_LOCKBMAP;
}

} // namespace

int PixelateBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t size = ArgInt(L, 2);
    // The size is checked after the copy-on-write step, against the brush it found.
    return PlaneEffect(L, id, [&](brusharrayinfo *b, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane) {
        // On a brush of 100 x 20 pixels a size of 30 is refused because it exceeds the height. The
        // cast makes this return an int like the others: a lambda without a stated return type
        // needs them all to agree.
        if (size < 1 || size > b->width || size > b->height) return int(ERR_WRONGUSAGE);
        // Palette brushes leave the common path here, since PixelatePens also takes the
        // transparent pen into account, which the call below is not told about.
        if (b->pens) return PixelatePens(b, size);
        return PixelateBitmap(rgb, mask, plane, b->width, b->height, size);
    });
}

int WaterRippleBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 6, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t wavelength = OptArgInt(L, 2, 32), amplitude = OptArgInt(L, 3, 1),
                  phase = OptArgInt(L, 4, 0);
    double fx = 0.5, fy = 0.5;
    if (int error = ReadFiniteArg(L, 5, 0.5, &fx)) return error;
    if (int error = ReadFiniteArg(L, 6, 0.5, &fy)) return error;
    return PlaneEffect(L, id, [&](brusharrayinfo *b, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *plane) {
        return ApplyWaterRipple(rgb, mask, plane, b->width, b->height, wavelength, amplitude, phase, fx, fy);
    });
}

// ---- Filters of RGB brushes ----

namespace {

// BlurBrush, EmbossBrush, EdgeBrush, SharpenBrush: one convolution each, on the RGB bitmap and alpha.
struct convolverow {
    int32_t kind;
    double sigma; // < 0: radius / 3, from the optional third argument
};

int Convolve(vmstateinfo *L, const convolverow &row) {
    // A negative sigma in the row means that the script may give its own as third argument; rows
    // with a fixed sigma accept the brush and the radius only.
    CheckArgs(L, 1, row.sigma < 0 ? 3 : 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double radius = 0, sigma = row.sigma;
    if (int error = ReadFiniteArg(L, 2, 0.0, &radius)) return error;
    if (radius < 0) return ERR_WRONGUSAGE;
    // The radius has to be read first because the default is derived from it: a radius of 6 gives
    // a sigma of 2, and an omitted radius gives 0 for both.
    if (row.sigma < 0)
        if (int error = ReadFiniteArg(L, 3, radius / 3, &sigma)) return error;
    return FilterEffect(L, id, [&](brusharrayinfo *b) {
        return ConvolveBitmap(row.kind, b->rgb, b->alpha, b->width, b->height, nullptr, radius, sigma);
    });
}

// CharcoalBrush and OilPaintBrush: a radius that must not be negative.
int ReadRadius(vmstateinfo *L, double *radius) {
    // The radius is stored even when it is refused for being negative, so callers have to test the
    // result before using it.
    if (int error = ReadFiniteArg(L, 2, 0.0, radius)) return error;
    return *radius < 0 ? ERR_WRONGUSAGE : 0;
}

} // namespace

int BlurBrush(vmstateinfo *L) { return Convolve(L, {CONVOLVE_BLUR, -1}); }
int EmbossBrush(vmstateinfo *L) { return Convolve(L, {CONVOLVE_EMBOSS, 1.0}); }
// A sigma of 0.0 is still a fixed one, as Convolve tests for values below zero; of the four rows
// only the blur's -1 opens the third argument.
int EdgeBrush(vmstateinfo *L) { return Convolve(L, {CONVOLVE_EDGE, 0.0}); }
int SharpenBrush(vmstateinfo *L) { return Convolve(L, {CONVOLVE_SHARPEN, 1.0}); }

int CharcoalBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double radius = 0;
    if (int error = ReadRadius(L, &radius)) return error;
    return FilterEffect(L, id, [&](brusharrayinfo *b) {
        return ApplyCharcoal(b->rgb, b->alpha, b->width, b->height, radius, 1.0);
    });
}

int OilPaintBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    double radius = 0;
    if (int error = ReadRadius(L, &radius)) return error;
    // Only the RGB bitmap is handed over, so the brush's mask and alpha channel keep their
    // contents. The sepia tone below works the same way.
    return FilterEffect(
        L, id, [&](brusharrayinfo *b) { return ApplyOilPaint(b->rgb, b->width, b->height, radius); });
}

int SepiaToneBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    KS_READ_LEVEL(2, level);
    return FilterEffect(
        L, id, [&](brusharrayinfo *b) { return ApplySepiaTone(b->rgb, b->width, b->height, level); });
}

int BrushToMonochrome(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int dither = OptArgInt(L, 2, 1);
    return FilterEffect(L, id, [&](brusharrayinfo *b) {
        return ConvertBitmapToMonochrome(b->rgb, b->width, b->height, dither);
    });
}

// ---- ReplaceColors ----

namespace {

// The compare mask that covers the colour bits of a 4-byte pixel format.
uint32_t ColourBitsMask(uint32_t format) {
    // The two named formats keep the colour in the low 24 bits, other formats are taken to keep it
    // in the high 24. In ARGB32 a pixel 0x80FF0000 compares as 0x00FF0000, so the top byte does
    // not spoil a match. A new 4-byte format with its colour in the low bits has to be added here.
    return format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32 ? 0x00FFFFFFu : 0xFFFFFF00u;
}

} // namespace

int ReplaceColors(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    if (int error = CheckActiveBrush(&id)) return error;
    vm_CheckTable(L, 2);
    std::vector<uint32_t> pairs;
    // The table is read from index 0 in pairs of old and new colour. With entries 0 and 1 set and
    // nothing after them, the first round stores one pair and the second finds nil at index 2 and
    // stops.
    for (int i = 0;; i += 2) {
        vm_RawGetIndex(L, 2, i);
        vm_RawGetIndex(L, 2, i + 1);
        const int oldtype = vm_GetType(L, -2), newtype = vm_GetType(L, -1);
        if (oldtype == VMT_NIL) {
            // Drops both values of the pair, so the stack is level again before the loop ends or
            // goes on.
            vm_SetTop(L, -3);
            break;
        }
        if (oldtype != VMT_NUMBER || (newtype != VMT_NUMBER && newtype != VMT_NIL)) {
            SetErrorString("colortable");
            return ERR_NUMTABLEARG;
        }
        const double from = vm_ToNumber(L, -2);
        // An old colour of -1 ends the list just as a missing entry does. It is tested before the
        // check for a missing new colour, so the end marker needs no partner.
        if (from == -1) {
            vm_SetTop(L, -3);
            break;
        }
        if (newtype == VMT_NIL) return ERR_WRONGUSAGE;
        // The detour through a 64-bit integer gives negative numbers a defined result; converting
        // a negative double straight to an unsigned type is undefined in C++.
        pairs.push_back(uint32_t(int64_t(from)));
        pairs.push_back(uint32_t(int64_t(vm_ToNumber(L, -1))));
        vm_SetTop(L, -3);
    }
    // An empty list counts as success and ends before the look-up, so the brush is not prepared
    // for a change that will not happen.
    if (pairs.empty()) return 0;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, kFindToProcess)) return error;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(b->rgb, 0, &lock)) return ERR_LOCKBMAP;
    // The kernels compare stored pixels, so the colours have to be in the bitmap's own format.
    // That format is known only once the bitmap is locked, which is why the conversion waits until
    // here.
    for (uint32_t &c : pairs) c = ConvertColorToPixel(c & 0xFFFFFF, lock.pixelformat, 0);
    // The kernels get a pointer and no count, so this value closes the list. It has to be added
    // after the conversion loop, which would otherwise mask it to 24 bits and turn it into an
    // ordinary colour.
    pairs.push_back(kNone);
    const int32_t width = std::min<int32_t>(b->width, int32_t(lock.width));
    const int32_t height = std::min<int32_t>(b->height, int32_t(lock.height));
    if (lock.bytesperpixel == 2)
        ReplacePixelColors16(width, height, pairs.data(), lock.pixels, int32_t(lock.rowlength));
    else if (lock.bytesperpixel == 4)
        ReplacePixelColors32(width, height, pairs.data(), lock.pixels, int32_t(lock.rowlength),
                             ColourBitsMask(lock.pixelformat));
    UnlockBitmapPixels(&lock);
    return 0;
}

// ---- ChangeBrushTransparency ----

int ChangeBrushTransparency(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t kind = ArgInt(L, 2);
    if (int error = CheckActiveBrush(&id)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, kFindToProcess)) return error;
    const auto w = uint32_t(b->width), h = uint32_t(b->height);
    switch (kind) {
    case -1:
        DeleteAlphaBitmap(b->alpha);
        DeleteMaskBitmap(b->mask);
        b->alpha = b->mask = nullptr;
        // Without mask and alpha the brush is plain RGB, which the record expresses as depth 24
        // and no transparent colour.
        b->depth = 24, b->transparent = kNone;
        return 0;
    case KS_TYPE_MASK: {
        if (b->mask) return 0;
        bitmapinfo *mask = CreateMaskBitmap(b->rgb, w, h, 1, nullptr, 0);
        if (!mask) return ERR_ALLOCMASK;
        // The new mask is derived from the alpha channel, so that channel has to live until the
        // mask is filled. Because the old plane is deleted last, a failed allocation above leaves
        // the brush as it was.
        if (b->alpha)
            BuildMaskFromPlane(b->alpha, 0, 0, mask, 0, 0, b->width, b->height, 0, 1, 255);
        else
            ApplyMaskModeRect(mask, 0, 0, b->width, b->height, 0);
        DeleteAlphaBitmap(b->alpha);
        b->alpha = nullptr, b->mask = mask, b->depth = 32;
        return 0;
    }
    case KS_TYPE_ALPHACHANNEL: {
        if (b->alpha) return 0;
        bitmapinfo *alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
        if (!alpha) return ERR_ALLOCALPHA;
        // The same order as for the mask: build first, delete the old plane afterwards. A brush
        // without a mask gets 255 everywhere and so stays fully opaque.
        if (b->mask)
            ExpandMaskToAlpha(b->mask, 0, 0, alpha, 0, 0, b->width, b->height, 255);
        else
            FillPlaneRect(alpha, 0, 0, b->width, b->height, 255);
        DeleteMaskBitmap(b->mask);
        b->mask = nullptr, b->alpha = alpha, b->depth = 32, b->transparent = kNone;
        return 0;
    }
    default: return ERR_WRONGUSAGE;
    }
}

// ---- FloodFill ----

namespace {

struct floodrequest {
    int32_t x, y;
    int32_t border; // -1: the region of the start pixel's value
    // An RGB colour for a colour fill, but a pen number or alpha value when a plane is filled.
    // FloodFill checks the range for planes.
    uint32_t fill;
    // alphachannel directs the fill into the alpha channel. With colorsource as well, the RGB
    // pixels decide which region is filled. colorsource has no meaning alone and FloodFill clears
    // it then.
    int alphachannel, colorsource;
};

// A fill over 1-, 2- or 4-byte pixels of a locked raster.
int RunFill(floodfillinfo *f, int32_t x, int32_t y, uint32_t pixelformat) {
    switch (f->bytesperpixel) {
    case 4: return FloodFillPixels32(f, x, y, ColourBitsMask(pixelformat));
    case 2: return FloodFillPixels16(f, x, y);
    case 1: return FloodFillPixels8(f, x, y);
    default: return 0;
    }
}

// The fill of a pen bitmap or an alpha channel (8-bit values).
int FillPlane(bitmapinfo *plane, int32_t width, int32_t height, const floodrequest &r) {
    uint8_t *bytes = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(plane, &bytes, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    floodfillinfo f{};
    f.pixels = bytes, f.width = width, f.height = height, f.rowlength = int32_t(bytesperrow);
    // Border and fill are used as raw 8-bit values without colour conversion, so the caller must
    // have checked them against the plane's range.
    f.bytesperpixel = 1, f.border = uint32_t(r.border), f.fill = r.fill, f.seedmode = r.border == -1;
    const int error = RunFill(&f, r.x, r.y, PIXFMT_PLANE8);
    UnlockPlanePixels(lock);
    return error;
}

// The fill of the RGB pixels, or with colorsource of a scratch copy of them whose filled region goes
// into the alpha channel.
int FillColours(brusharrayinfo *b, const floodrequest &r) {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(b->rgb, 0, &lock)) return ERR_LOCKBMAP;
    floodfillinfo f{};
    // The fill stays inside both the size the brush records and the size of the locked bitmap.
    f.width = std::min<int32_t>(b->width, int32_t(lock.width));
    f.height = std::min<int32_t>(b->height, int32_t(lock.height));
    f.rowlength = int32_t(lock.rowlength), f.bytesperpixel = int32_t(lock.bytesperpixel);
    f.border = ConvertColorToPixel(uint32_t(r.border) & 0xFFFFFF, lock.pixelformat, 0);
    f.fill = ConvertColorToPixel(r.fill & 0xFFFFFF, lock.pixelformat, 0);
    // Taken from the request and not from f.border: after masking, -1 has become 0xFFFFFF and
    // could no longer be told from a white border.
    f.seedmode = r.border == -1;
    f.pixels = lock.pixels;
    std::unique_ptr<uint8_t[]> scratch;
    uint8_t *alpha = nullptr;
    uint32_t alphabytesperrow = 0;
    uintptr_t alphalock = 0;
    int error = 0;
    if (r.colorsource) {
        // The row length counts pixels, so with 4 bytes per pixel, 100 pixels per row and 50 rows
        // this is 20000 bytes. Whole rows are copied, including anything beyond the width, because
        // the scratch copy keeps the bitmap's row length.
        const size_t bytes = size_t(lock.bytesperpixel) * lock.rowlength * size_t(f.height);
        scratch.reset(new (std::nothrow) uint8_t[bytes]);
        // Failures are recorded in error instead of returned, since the RGB bitmap is locked and
        // has to be unlocked at the end. The alpha plane is locked only once the scratch memory
        // exists.
        if (!scratch)
            error = ERR_MEM;
        else if (!(alphalock = LockPlanePixels(b->alpha, &alpha, &alphabytesperrow, 1)))
            error = ERR_LOCKBMAP;
        if (!error) {
            std::copy(lock.pixels, lock.pixels + bytes, scratch.get());
            // The fill now paints the scratch pixels and the brush's own colours stay unchanged,
            // while the region is written to the alpha plane with the fill value. That value fits
            // a byte because FloodFill has refused 256 and above.
            f.pixels = scratch.get();
            f.alphaplane = alpha, f.alpharowbytes = int32_t(alphabytesperrow), f.alphavalue = uint8_t(r.fill);
        }
    }
    if (!error) error = RunFill(&f, r.x, r.y, lock.pixelformat);
    if (alphalock) UnlockPlanePixels(alphalock);
    UnlockBitmapPixels(&lock);
    return error;
}

} // namespace

int FloodFill(vmstateinfo *L) {
    // The count allows three arguments, but border and fill are read as required ones.
    CheckArgs(L, 3, 6, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    floodrequest r{};
    const int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    r.border = ArgInt(L, 4);
    r.fill = ArgUInt(L, 5);
    if (vm_GetTop(L) >= 6 && vm_GetType(L, 6) == VMT_TABLE) {
        GetFieldInt(L, 6, "alphachannel", &r.alphachannel, nullptr);
        GetFieldInt(L, 6, "colorsource", &r.colorsource, nullptr);
    }
    // After this, colorsource implies alphachannel. Together with the check for a missing alpha
    // channel below, this guarantees that FillColours has an alpha plane to lock whenever
    // colorsource is set.
    if (!r.alphachannel) r.colorsource = 0;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    // Positions are resolved for a single pixel against the brush's size, so this has to wait for
    // the look-up. The two checks that follow then keep the start pixel inside the brush.
    r.x = ResolveXPosition(x, 1, b->width, 0.0), r.y = ResolveYPosition(y, 1, b->height, 0.0);
    if (r.x < 0 || r.y < 0) return ERR_NEGCOORDS;
    if (r.x >= b->width || r.y >= b->height) return ERR_COORDSRANGE;
    bitmapinfo *plane = r.alphachannel ? b->alpha : b->pens;
    if (r.alphachannel && !b->alpha) return ERR_WRONGUSAGE;
    if (plane) {
        // A palette brush of depth 4 has 1 << 4 = 16 pens, so 0 to 15 pass. A border of -1 is let
        // through as the mode marker; any other negative border becomes a huge unsigned number and
        // is refused.
        const uint32_t limit = r.alphachannel ? 256u : 1u << std::clamp<uint32_t>(b->depth, 1, 8);
        if (r.fill >= limit || (r.border != -1 && uint32_t(r.border) >= limit)) return ERR_PENRANGE;
    }
    // Pens and plain alpha fills work on the plane itself. An alpha fill with colorsource has a
    // plane too but needs the RGB pixels, so it goes on to FillColours.
    if (plane && !r.colorsource) return FillPlane(plane, b->width, b->height, r);
    return FillColours(b, r);
}

// ---- MixBrush ----

int MixBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1), sourceid = CheckObjectId(L, 2);
    KS_READ_LEVEL(3, level);
    brusharrayinfo *b = nullptr, *s = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    // The source is only read, so it is looked up without the flags for modification: layers that
    // show it need no private copy. Palette brushes are accepted, hardware brushes are not.
    if (int error = FindBrush(L, &sourceid, &s, 0)) return error;
    mixbitmapsinfo mix{};
    mix.destrgb = b->rgb, mix.destpens = b->pens, mix.destpalette = b->palette, mix.destdepth = b->depth;
    mix.sourcergb = s->rgb, mix.sourcemask = s->mask, mix.sourcealpha = s->alpha, mix.sourcepens = s->pens;
    // A palette source marks transparency by its pen. Other sources pass none here, because their
    // mask and alpha channel are handed over separately.
    mix.sourcepalette = s->palette, mix.sourcecolour = s->pens ? s->transparent : kNone;
    // Only the area both brushes have is mixed: a brush of 100 x 50 and a source of 60 x 80 give
    // 60 x 50.
    mix.width = std::min(b->width, s->width), mix.height = std::min(b->height, s->height);
    mix.level = uint32_t(level), mix.pensmode = 1, mix.dithermode = uint32_t(DrawModes().dithermode);
    return MixBitmaps(&mix);
}

// ---- QuantizeBrush ----

namespace {

struct quantizeoptions {
    int32_t colours = 256, dither = 1, palette = 0, transparentpen = 0;
    uint32_t transparentcolour = kNone;
};

int ReadQuantizeOptions(vmstateinfo *L, quantizeoptions *o) {
    // Two forms are accepted: a table of options as second argument, or the colour count and
    // dither flag as plain arguments. The palette and transparency options can be set only through
    // the table.
    if (vm_GetTop(L) < 2 || vm_GetType(L, 2) != VMT_TABLE) {
        o->colours = OptArgInt(L, 2, 256);
        o->dither = OptArgInt(L, 3, 1);
        return 0;
    }
    int depth = 0, depthgiven = 0, colourgiven = 0;
    unsigned colour = 0;
    GetFieldInt(L, 2, "colors", &o->colours, nullptr);
    GetFieldInt(L, 2, "dither", &o->dither, nullptr);
    GetFieldInt(L, 2, "palette", &o->palette, nullptr);
    GetFieldInt(L, 2, "transparentpen", &o->transparentpen, nullptr);
    GetFieldUInt(L, 2, "transparentcolor", &colour, &colourgiven);
    GetFieldInt(L, 2, "depth", &depth, &depthgiven);
    if (colourgiven) o->transparentcolour = colour & 0xFFFFFF;
    // A depth overrides the colour count: depth 4 gives 16 colours whatever "colors" said, so that
    // field is range-checked only when no depth is given.
    if (depthgiven) {
        if (depth < 1 || depth > 8) return ERR_DEPTHRANGE;
        o->colours = 1 << depth;
    } else if (o->colours < 1 || o->colours > 256) {
        return ERR_WRONGUSAGE;
    }
    // Checked last because the limit is the final colour count, which a depth may have changed.
    if (o->transparentpen < 0 || o->transparentpen >= o->colours) return ERR_PENRANGE;
    return 0;
}

} // namespace

int QuantizeBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    quantizeoptions o;
    if (int error = ReadQuantizeOptions(L, &o)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    const bool pens = b->pens != nullptr;
    // A palette brush that already has no more pens than asked for is left as it is. At depth 4 a
    // request for 16 or more ends here, while a request for 8 goes on.
    if (pens && int64_t(o.colours) >= (int64_t(1) << std::clamp<uint32_t>(b->depth, 1, 8))) return 0;
    // A palette brush stays one. An RGB brush becomes one only on request; otherwise no output
    // pointers are set and its RGB bitmap is reduced in place.
    const bool paletteresult = pens || o.palette;
    quantizesourceinfo source{};
    source.width = b->width, source.height = b->height;
    if (pens) {
        source.chunky = b->pens, source.sourcepalette = b->palette, source.transparentpen = b->transparent;
    } else {
        source.rgb = b->rgb, source.transparentpen = kNone;
        // When the RGB brush becomes a palette brush it loses its mask and alpha channel, so the
        // quantizer needs them to see what is transparent. For a reduction in place the brush
        // keeps them and they are not passed.
        if (paletteresult) source.mask = b->mask, source.alpha = b->alpha;
    }
    int32_t colours = o.colours, newpen = -1;
    bitmapinfo *newpens = nullptr;
    uint32_t *newpalette = nullptr;
    quantizerequestinfo request{};
    request.colours = &colours, request.dither = o.dither, request.transparentcolour = o.transparentcolour;
    request.transparentpen = o.transparentpen, request.threshold = 256;
    if (paletteresult) {
        request.outchunky = &newpens, request.outpalette = &newpalette;
        request.outtransparentpen = &newpen;
    }
    if (int error = QuantizeBitmap(&source, &request)) return error;
    if (!paletteresult) return 0;
    // The old bitmaps were the quantizer's source, so they may go only after it has succeeded; on
    // an error the record still holds them.
    DeleteBitmapSet(&b->rgb, &b->mask, &b->alpha, &b->pens, &b->palette);
    b->pens = newpens, b->palette = newpalette;
    b->transparent = newpen < 0 ? kNone : uint32_t(newpen);
    // The quantizer was given a pointer to colours, so the depth follows the count it left there.
    b->depth = GetDepthForColorCount(colours);
    return 0;
}

// ---- Distortions ----

namespace {

int DistortBrushWorker(vmstateinfo *L, int32_t method, int maxparameters) {
    CheckArgs(L, 1, maxparameters + 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // The smoothing flag has a fixed place behind the largest number of parameters, so a script
    // that wants it has to fill the places before it.
    const int32_t smooth = OptArgInt(L, maxparameters + 2, 0);
    // Clamping keeps the smoothing flag out of the parameters: a perspective call with all 10
    // arguments has 9 after the brush, of which 8 count.
    const int count = std::clamp(vm_GetTop(L) - 1, 0, maxparameters);
    double given[10] = {};
    for (int i = 0; i < count; i++)
        if (int error = ReadFiniteArg(L, 2 + i, 0.0, &given[i])) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    // Sixteen is the most that is needed: four perspective points with four numbers each.
    double parameters[16];
    int32_t n = count;
    if (method == DISTORT_PERSPECTIVE) {
        // Each corner of the brush goes to its destination point.
        const double corners[8] = {
            0, 0, double(b->width), 0, double(b->width), double(b->height), 0, double(b->height)};
        n = 0;
        // Each round writes the corner and then its destination, so the second point yields width,
        // 0, given[2], given[3]. The condition drops a last coordinate that has no partner.
        for (int p = 0; p + 1 < count; p += 2) {
            parameters[n++] = corners[p], parameters[n++] = corners[p + 1];
            parameters[n++] = given[p], parameters[n++] = given[p + 1];
        }
    } else {
        std::copy(given, given + count, parameters);
        // Three barrel coefficients a, b, c take d = 1 - (a + b + c), which keeps the centre's scale.
        if (method == DISTORT_BARREL && count == 3) parameters[n++] = 1 - (given[0] + given[1] + given[2]);
    }
    bitmapset made{};
    int32_t width = 0, height = 0;
    // Areas the distorted image does not cover get the transparent pen if the palette brush has
    // one; -1 stands for no fill pen.
    const int32_t fill = b->pens && b->transparent != kNone ? int32_t(b->transparent) : -1;
    if (int error = DistortBitmapSet(b->rgb, b->mask, b->alpha, b->pens, b->width, b->height, method, n,
                                     parameters, smooth, fill, &made, &width, &height))
        return error;
    // Reached only on success, so a failed distortion leaves the brush with its old bitmaps and
    // size.
    ReplaceBrushBitmaps(b, made, width, height);
    // The replacement may have changed which planes exist, so the depth is worked out again from
    // them. Palette brushes keep theirs.
    if (!b->pens) b->depth = b->mask || b->alpha ? 32 : 24;
    return 0;
}

} // namespace

// The last number is the most parameters the method takes and also places the smoothing flag:
// argument 10 here, then 6, 8 and 12 for the three below.
int PerspectiveDistortBrush(vmstateinfo *L) { return DistortBrushWorker(L, DISTORT_PERSPECTIVE, 8); }
int ArcDistortBrush(vmstateinfo *L) { return DistortBrushWorker(L, DISTORT_ARC, 4); }
int PolarDistortBrush(vmstateinfo *L) { return DistortBrushWorker(L, DISTORT_POLAR, 6); }
int BarrelDistortBrush(vmstateinfo *L) { return DistortBrushWorker(L, DISTORT_BARREL, 10); }

// ---- Shadow and border brushes ----

namespace {

int MakeShadowBorderBrush(vmstateinfo *L, int shadow) {
    CheckArgs(L, 3, 5, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    const ksidinfo sourceid = CheckObjectId(L, 2);
    const uint32_t colour = ArgUInt(L, 3);
    const int32_t size = OptArgInt(L, 4, 5);
    if (size < 1) return ERR_WRONGUSAGE;
    double spread = 0;
    if (int error = ReadFiniteArg(L, 5, size / 3.0, &spread)) return error;
    // The brush that holds the new number is freed next, so a source with the same number would be
    // gone before it could be read. An automatic identifier cannot clash.
    if (!nid.automatic && sourceid.handle == nullptr && sourceid.number == nid.number) return ERR_WRONGUSAGE;
    if (int error = FreeForNewBrushId(L, nid)) return error;
    brusharrayinfo *s = nullptr;
    // Looked up after the freeing, which changes the brush list, so the pointer is fresh when it
    // is used.
    if (int error = FindBrush(L, &sourceid, &s, 0)) return error;
    // The new brush is larger by the size on every side; sizes past the bitmap cap never reach a
    // 32-bit product.
    const int64_t width = int64_t(s->width) + 2 * int64_t(size),
                  height = int64_t(s->height) + 2 * int64_t(size);
    if (width > kMaxBitmapSide || height > kMaxBitmapSide) return ERR_MEM;
    if (int error = CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return error;
    // The colour's top byte counts transparency, so the opacity is its complement: 0x80 gives 255
    // - 128 = 127.
    const int32_t level = 255 - int32_t(colour >> 24);
    const bool opaque = !s->alpha && !s->mask && (!s->pens || s->transparent == kNone);
    brusharrayinfo parts{};
    parts.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    if (!parts.rgb) return ERR_BITMAP;
    TintBitmap(parts.rgb, 0, 0, int32_t(width), int32_t(height), colour & 0xFFFFFF, 255);
    // The RGB bitmap is one flat colour, so the shape lies entirely in the alpha plane. A border
    // round an opaque source is a full rectangle and needs none, which leaves the depth at 24.
    if (shadow || !opaque) {
        const int32_t key = s->pens && s->transparent != kNone ? int32_t(s->transparent) : -1;
        parts.alpha = MakeBlurredShadowAlpha(s->alpha, s->mask, s->pens, key, 0, 0, s->width, s->height,
                                             shadow ? level : 255, !shadow, size >= 4, double(size), spread);
        if (!parts.alpha) {
            // Ownership passes to the store only with AddBrushNode, so until then the bitmap has
            // to be freed here. After that call nothing is freed, even on failure.
            DeleteRGBBitmap(parts.rgb);
            return ERR_MEM;
        }
        // A shadow's opacity went into the call above; a border is made at 255 and scaled
        // afterwards. With a top byte of 0 the level is 255, so there is nothing to scale.
        if (!shadow && (colour >> 24))
            ScaleAlphaPlane(parts.alpha, parts.alpha, int32_t(height), uint32_t(level));
    }
    parts.width = int32_t(width), parts.height = int32_t(height), parts.rowlength = int32_t(width);
    parts.depth = parts.alpha ? 32 : 24, parts.transparent = kNone;
    // Starts without a handle; for an automatic identifier AddBrushNode writes the new record's
    // address back, and the result is made from that.
    ksidinfo made{nid.number, nullptr};
    if (int error = AddBrushNode(&made, nid.automatic, &parts, nullptr)) return error;
    return NewBrushIdResult(L, nid, made);
}

} // namespace

int CreateShadowBrush(vmstateinfo *L) { return MakeShadowBorderBrush(L, 1); }
int CreateBorderBrush(vmstateinfo *L) { return MakeShadowBorderBrush(L, 0); }

// ---- Gradient and textured brushes ----

int CreateGradientBrush(vmstateinfo *L) {
    CheckArgs(L, 6, 8, 0, 0);
    static const int kIndices[6] = {4, 5, 6, 2, 3, 7};
    return CreateGradientObject(L, GRADIENTOBJECT_BRUSH, kIndices);
}

int CreateTexturedBrush(vmstateinfo *L) {
    CheckArgs(L, 4, 6, 0, 0);
    return CreateTexturedObject(L, GRADIENTOBJECT_BRUSH);
}

} // namespace brushcommands
