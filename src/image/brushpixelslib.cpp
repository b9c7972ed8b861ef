// The brush library's pixel, mask, alpha-channel, array and pen commands.
#include "image/brushpixelslib.h"

#include "core/attrs.h"
#include "draw/palettes/paletteops.h"
#include "draw/palettes/palettes.h"
#include "gfx/effects/colorpixels.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/pens.h"
#include "gfx/picture/picture.h"
#include "gfx/pixeldraw.h"
#include "gfx/quantizebitmap.h"
#include "image/brushframe.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brushcommands {

namespace {

// Stands for "no transparent pen" in b->transparent. Pens are bytes, so a comparison such as
// b->transparent == pen can't match it and needs no extra test.
constexpr uint32_t kNone = 0xFFFFFFFF;
// The accepted modes run from 0 to this value inclusive.
constexpr uint32_t kMaskModeLast = 5; // MASKOR

// Number of pens the depth allows: depth 4 gives 16. The clamp keeps the result between 2 and 256,
// so a depth of 0 counts as 1 and a depth of 24 counts as 8.
int32_t PenLimit(const brusharrayinfo *b) { return int32_t(1) << std::clamp<uint32_t>(b->depth, 1, 8); }

// A pixel of a locked raster by its size (3 bytes: R, G, B from the high byte down).
void StorePixel(uint8_t *at, uint32_t bytes, uint32_t value) {
    // memcpy stores the 2 and 4 byte sizes in the machine's own byte order and works at unaligned
    // addresses. A size other than 2, 3 or 4 writes nothing.
    switch (bytes) {
    case 4: std::memcpy(at, &value, 4); break;
    case 2: {
        const auto v = uint16_t(value);
        std::memcpy(at, &v, 2);
        break;
    }
    case 3: at[0] = uint8_t(value >> 16), at[1] = uint8_t(value >> 8), at[2] = uint8_t(value); break;
    default: break;
    }
}

// A point of a pixel command: position constants resolved for an object of size 1 in the brush.
void ResolvePoint(const brusharrayinfo *b, int32_t *x, int32_t *y) {
    *x = ResolveXPosition(*x, 1, b->width, 0.0);
    *y = ResolveYPosition(*y, 1, b->height, 0.0);
}
// Must pass before x and y are used as raster indexes. The index arithmetic casts them to size_t,
// which would turn a negative coordinate into a huge offset.
bool Inside(const brusharrayinfo *b, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < b->width && y < b->height;
}

// The plane commands: the active-brush check and the processing look-up.
int FindForPlane(vmstateinfo *L, brusharrayinfo **b) {
    // Accepts exactly one argument, which is why ReduceAlphaChannel, with its extra level, does
    // its own checks and look-up.
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return FindBrushToChange(L, id, kFindToProcess, b);
}

// Passes the row length in bytes, not the width in pixels, so the same call serves a mask with
// eight pixels to a byte and an alpha channel with one byte per pixel. A brush without the plane
// gives ERR_WRONGUSAGE.
int InvertPlane(bitmapinfo *plane, int32_t height) {
    if (!plane) return ERR_WRONGUSAGE;
    uint8_t *bytes = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(plane, &bytes, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    InvertPlaneBytes(bytes, height, int32_t(bytesperrow));
    UnlockPlanePixels(lock);
    return 0;
}

// One byte of a pen or alpha plane. 0 or ERR_LOCKBMAP.
int WritePlaneByte(bitmapinfo *plane, int32_t x, int32_t y, uint8_t value) {
    // Only for planes with one byte per pixel; a mask packs eight pixels into a byte and goes
    // through WritePixelToBitmap instead. The caller must have checked the point with Inside, as
    // no range test happens here.
    uint8_t *bytes = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(plane, &bytes, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    // The casts widen the values before the multiplication, so the offset isn't computed in 32
    // bits on a 64-bit build.
    bytes[size_t(y) * bytesperrow + size_t(x)] = value;
    UnlockPlanePixels(lock);
    return 0;
}

// Reads the mask and alpha pointers, so call it only after they have been updated: 32 with either
// plane present, otherwise 24.
void SetRgbDepth(brusharrayinfo *b) { b->depth = b->mask || b->alpha ? 32 : 24; }

} // namespace

// ---- Drawing modes of masks and alpha channels ----

int SetMaskMode(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const uint32_t mode = ArgUInt(L, 1);
    if (mode > kMaskModeLast) return ERR_WRONGUSAGE;
    SetRuntimeAttr(L, RTATTR_MASKMODE, int(mode));
    return 0;
}

int SetAlphaIntensity(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const double v = GetNumberOrPercent(L, 1, 255.0, 1, nullptr);
    // Written as a negated range test so that NaN is refused too. 255.9 passes and is cut to 255.
    if (!(v >= -1 && v < 256)) return ERR_WRONGUSAGE;
    const auto level = int32_t(std::trunc(v));
    // Of the negative values only exactly -1 is accepted. For example -0.5 passes the range test
    // but truncates to 0, and is refused here instead of being taken for intensity 0.
    if (v < 0 && level != -1) return ERR_WRONGUSAGE;
    SetRuntimeAttr(L, RTATTR_ALPHAINTENSITY, level);
    return 0;
}

// ---- Masks and alpha channels ----

int DeleteAlphaChannel(vmstateinfo *L) {
    brusharrayinfo *b = nullptr;
    if (int error = FindForPlane(L, &b)) return error;
    DeleteAlphaBitmap(b->alpha);
    // Cleared before SetRgbDepth looks at it. If the brush still has a mask, the depth stays 32.
    b->alpha = nullptr;
    SetRgbDepth(b);
    return 0;
}

int InvertMask(vmstateinfo *L) {
    brusharrayinfo *b = nullptr;
    if (int error = FindForPlane(L, &b)) return error;
    return InvertPlane(b->mask, b->height);
}

int InvertAlphaChannel(vmstateinfo *L) {
    brusharrayinfo *b = nullptr;
    if (int error = FindForPlane(L, &b)) return error;
    return InvertPlane(b->alpha, b->height);
}

int DeleteMask(vmstateinfo *L) {
    brusharrayinfo *b = nullptr;
    if (int error = FindForPlane(L, &b)) return error;
    DeleteMaskBitmap(b->mask);
    b->mask = nullptr;
    // The transparent colour goes together with the mask; left in place, it would still name a
    // colour as transparent after the mask is gone.
    b->transparent = kNone;
    SetRgbDepth(b);
    return 0;
}

int ReduceAlphaChannel(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const double level = GetNumberOrPercent(L, 2, 255.0, 1, nullptr);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToProcess, &b)) return error;
    // The level is checked after the brush look-up, so a look-up error is reported first. The
    // negated form also refuses NaN, and the later cast drops fractions: 127.5 scales with 127.
    if (!(level >= 0 && level < 256)) return ERR_WRONGUSAGE;
    if (!b->alpha) return ERR_WRONGUSAGE;
    // Source and destination are the same plane, so the result replaces the old values and a
    // second call works on the already scaled ones.
    ScaleAlphaPlane(b->alpha, b->alpha, b->height, uint32_t(level));
    return 0;
}

int RasterizeBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, FINDBRUSH_MODIFY, &b)) return error;
    // Only kind 1 is accepted. The next line turns the brush into kind 0, so a second call on it
    // returns ERR_WRONGUSAGE.
    if (b->kind != 1) return ERR_WRONGUSAGE;
    b->kind = 0, b->scaled = 0;
    ReleasePicture(b->picture);
    // Both pointers are cleared after the release so that nothing reaches the old picture data
    // through the brush.
    b->picture = nullptr, b->paths = nullptr;
    return 0;
}

// ---- Single pixels ----

int ReadBrushPixel(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    ResolvePoint(b, &x, &y);
    // A point outside the brush is not an error: the script gets -1 and -1. The second value also
    // stays -1 for an RGB brush with neither alpha channel nor mask.
    double value = -1, transparency = -1;
    if (Inside(b, x, y) && b->pens) {
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockPlanePixels(b->pens, &pens, &bytesperrow, 0);
        if (!lock) return ERR_LOCKBMAP;
        // Copied out while the lock is held, because the pointer is not to be used after the
        // unlock.
        const uint8_t pen = pens[size_t(y) * bytesperrow + size_t(x)];
        UnlockPlanePixels(lock);
        // A palette brush returns the pen number, not its colour, with 1 if that pen is the
        // transparent one and 0 if not.
        value = pen, transparency = b->transparent == pen ? 1 : 0;
    } else if (Inside(b, x, y)) {
        bitmaplockinfo rgb{};
        if (!LockBitmapPixels(b->rgb, LOCKF_READONLY, &rgb)) return ERR_LOCKBMAP;
        value = ReadLockedPixel(&rgb, x, y) & 0xFFFFFF;
        // The colour lock is given back before the plane is locked, so the error return below has
        // nothing to undo.
        UnlockBitmapPixels(&rgb);
        if (b->alpha || b->mask) {
            uint8_t *bytes = nullptr;
            uint32_t bytesperrow = 0;
            const uintptr_t lock = LockPlanePixels(b->alpha ? b->alpha : b->mask, &bytes, &bytesperrow, 0);
            if (!lock) return ERR_LOCKBMAP;
            const uint8_t *row = bytes + size_t(y) * bytesperrow;
            // Alpha takes precedence and returns its stored byte. A mask returns its stored bit,
            // leftmost pixel in the highest bit: x = 10 is byte 1, shifted right by 5.
            transparency = b->alpha ? row[x] : (row[x >> 3] >> (7 - (x & 7))) & 1;
            UnlockPlanePixels(lock);
        }
    }
    vm_PushNumber(L, value);
    vm_PushNumber(L, transparency);
    return 2;
}

int WriteBrushPixel(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t x = ArgInt(L, 2), y = ArgInt(L, 3);
    const uint32_t colour = ArgUInt(L, 4);
    // The default of -1 means "leave the transparency as it is", so only the colour is written.
    const int32_t transparency = OptArgInt(L, 5, -1);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    ResolvePoint(b, &x, &y);
    // Drawing outside the brush is silently ignored and counts as success.
    if (!Inside(b, x, y)) return 0;
    if (b->pens) {
        // For a palette brush the colour argument is a pen number. The top byte is ignored, so
        // 0x01000005 is pen 5; at depth 4, pen 15 is accepted and 16 gives ERR_PENRANGE. The
        // transparency argument has no effect on this path.
        if ((colour & 0xFFFFFF) >= uint32_t(PenLimit(b))) return ERR_PENRANGE;
        return WritePlaneByte(b->pens, x, y, uint8_t(colour));
    }
    WritePixelToBitmap(b->rgb, x, y, colour & 0xFFFFFF, 0);
    if (transparency == -1) return 0;
    if (b->alpha) {
        // Only the low byte is stored, so 256 ends up as 0.
        return WritePlaneByte(b->alpha, x, y, uint8_t(transparency));
    } else if (b->mask) {
        // Mask modes: 0 sets the bit (visible), 1 clears it.
        WritePixelToBitmap(b->mask, x, y, transparency == 0 ? 0u : 1u, 1);
    }
    return 0;
}

// ---- Whole brushes to and from tables ----

int BrushToRGBArray(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // Used with XOR, 255 turns a level a into 255 - a, for example 200 into 55, while 0 leaves it
    // unchanged.
    const uint32_t flip = OptArgInt(L, 2, 0) ? 255u : 0u; // transparency values instead of alpha
    vm_NewTable(L);
    // Keeps the table's stack index, since pushing values in the loops moves the top.
    const int table = vm_GetTop(L);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    const uint32_t opaque = 255u ^ flip, clear = flip;
    if (b->pens) {
        uint8_t *pens = nullptr;
        uint32_t bytesperrow = 0;
        const uintptr_t lock = LockPlanePixels(b->pens, &pens, &bytesperrow, 0);
        if (!lock) return ERR_LOCKBMAP;
        // Entries count from 0, row by row without gaps: in a brush 10 pixels wide, point (3, 2)
        // is entry 23. RGBArrayToBrush reads the same order.
        int i = 0;
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++, i++) {
                const uint8_t pen = pens[size_t(y) * bytesperrow + size_t(x)];
                const uint32_t top = b->transparent == pen ? clear : opaque;
                // The value is built unsigned and then made a double, which holds all 32 bits
                // exactly. An opaque 0xFF0000 arrives as 4294901760, not as a negative number.
                vm_PushNumber(L, double((top << 24) | (b->palette[pen] & 0xFFFFFF)));
                vm_RawSetIndex(L, table, i);
            }
        UnlockPlanePixels(lock);
        vm_SetTop(L, table);
        return 1;
    }
    bitmaplockinfo rgb{};
    if (!LockBitmapPixels(b->rgb, LOCKF_READONLY, &rgb)) return ERR_LOCKBMAP;
    uint8_t *alpha = nullptr, *mask = nullptr;
    uint32_t alphabytes = 0, maskbytes = 0;
    uintptr_t planelock = 0;
    if (!LockTransparencyPlane(b->alpha, b->mask, &alpha, &alphabytes, &mask, &maskbytes, 0, &planelock)) {
        // The colour bitmap is already locked here, so it has to be released before leaving.
        UnlockBitmapPixels(&rgb);
        return ERR_LOCKBMAP;
    }
    int i = 0;
    for (int32_t y = 0; y < b->height; y++)
        for (int32_t x = 0; x < b->width; x++, i++) {
            // Stays in force for a brush with neither plane, whose pixels all count as opaque.
            uint32_t top = opaque;
            if (alpha)
                top = alpha[size_t(y) * alphabytes + size_t(x)] ^ flip;
            else if (mask)
                top = (mask[size_t(y) * maskbytes + size_t(x >> 3)] >> (7 - (x & 7))) & 1 ? opaque : clear;
            vm_PushNumber(L, double((top << 24) | (ReadLockedPixel(&rgb, x, y) & 0xFFFFFF)));
            vm_RawSetIndex(L, table, i);
        }
    // planelock stays 0 when there was no plane to lock.
    if (planelock) UnlockPlanePixels(planelock);
    UnlockBitmapPixels(&rgb);
    vm_SetTop(L, table);
    return 1;
}

namespace {

// Entry i of the table at idx: 0 and the value, ERR_NOTENOUGHPIXELS when missing, ERR_NUMCALLBACK
// when not a number.
int TableEntry(vmstateinfo *L, int idx, int i, double *out) {
    // The type is read before the value is removed, and the stack is back at its old height on
    // every path, so the pixel loops don't let it grow. A string holding digits is refused as
    // well, since the type itself must be a number. Callers use the output only when the result is
    // 0.
    vm_RawGetIndex(L, idx, i);
    const int type = vm_GetType(L, -1);
    *out = vm_ToNumber(L, -1);
    vm_SetTop(L, -2);
    if (type == VMT_NIL) return ERR_NOTENOUGHPIXELS;
    return type == VMT_NUMBER ? 0 : ERR_NUMCALLBACK;
}

// The size of a brush built from a table: below 1 ERR_BADDIMENSIONS, past the bitmap cap ERR_MEM.
int CheckTableSize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // The casts to unsigned are valid only because sizes below 1 have already been refused.
    return CheckBitmapSize(uint32_t(width), uint32_t(height), 4) ? ERR_MEM : 0;
}

// Writes the table's pixels into the new brush's RGB bitmap and transparency plane.
int FillFromRgbTable(vmstateinfo *L, brusharrayinfo *b, uint32_t flip) {
    bitmaplockinfo rgb{};
    if (!LockBitmapPixels(b->rgb, 0, &rgb)) return ERR_LOCKBMAP;
    uint8_t *alpha = nullptr, *mask = nullptr;
    uint32_t alphabytes = 0, maskbytes = 0;
    uintptr_t planelock = 0;
    if (!LockTransparencyPlane(b->alpha, b->mask, &alpha, &alphabytes, &mask, &maskbytes, 1, &planelock)) {
        UnlockBitmapPixels(&rgb);
        return ERR_LOCKBMAP;
    }
    int error = 0, i = 0;
    // An error leaves the inner loop by break and the outer one by its condition, so the unlocks
    // below still run. Only width times height entries are read; further ones in the table are
    // ignored.
    for (int32_t y = 0; y < b->height && !error; y++)
        for (int32_t x = 0; x < b->width; x++, i++) {
            double entry = 0;
            if ((error = TableEntry(L, 2, i, &entry))) break;
            // Goes through int64_t because values with the top byte set, such as 4294901760, don't
            // fit a signed 32-bit integer. Fractions are cut off, and -1 wraps to 0xFFFFFFFF.
            const auto c = uint32_t(int64_t(entry));
            // rowlength counts pixels, not bytes, so it is added to x before the multiplication by
            // the pixel size.
            StorePixel(rgb.pixels + (size_t(y) * rgb.rowlength + size_t(x)) * rgb.bytesperpixel,
                       rgb.bytesperpixel, ConvertColorToPixel(c & 0xFFFFFF, rgb.pixelformat, 0));
            // The top byte becomes the stored opacity. With flip, an entry's 0 turns into 255,
            // undoing what BrushToRGBArray does with its own flip.
            const uint32_t t = (c >> 24) ^ flip;
            if (alpha) alpha[size_t(y) * alphabytes + size_t(x)] = uint8_t(t);
            // Any level other than 0 makes the pixel visible. Bits are only ever set, so the mask
            // must start zeroed, which is why the caller requests shape.clear. For x = 10 this
            // sets 0x20 in byte 1.
            if (mask && t) mask[size_t(y) * maskbytes + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
    if (planelock) UnlockPlanePixels(planelock);
    UnlockBitmapPixels(&rgb);
    return error;
}

// Frees the brush a failed creating command made.
int Discard(vmstateinfo *L, const ksidinfo &made, int error) {
    // Hands the error back so that callers can write a single return. Without this step a
    // half-filled brush would be left behind under its id.
    FreeBrushNode(L, &made, 0);
    return error;
}

} // namespace

int RGBArrayToBrush(vmstateinfo *L) {
    CheckArgs(L, 4, 6, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    vm_CheckTable(L, 2);
    const int32_t width = ArgInt(L, 3), height = ArgInt(L, 4);
    const int32_t kind = OptArgInt(L, 5, -1);
    const uint32_t flip = OptArgInt(L, 6, 0) ? 255u : 0u;
    // Tested ahead of FreeForNewBrushId, so a bad size returns before anything is done to a brush
    // already using the id. The cap on the bitmap size is tested only after that call.
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    if (int error = FreeForNewBrushId(L, nid)) return error;
    if (int error = CheckTableSize(width, height)) return error;
    brushallocinfo shape{};
    shape.width = width, shape.height = height, shape.transparent = kNone;
    // Without the kind argument neither plane is made, and the top byte of the table's entries is
    // then ignored.
    shape.mask = kind == KS_TYPE_MASK, shape.alpha = kind == KS_TYPE_ALPHACHANNEL;
    shape.clear = 1, shape.nofill = 1;
    ksidinfo made{nid.number, nullptr};
    if (int error = AllocBrush(&made, nid.automatic, &shape)) return error;
    brusharrayinfo *b = nullptr;
    // From here on the brush exists, so each failure has to go through Discard.
    if (int error = FindBrush(L, &made, &b, FINDBRUSH_HARDWARE)) return Discard(L, made, error);
    if (int error = FillFromRgbTable(L, b, flip)) return Discard(L, made, error);
    return NewBrushIdResult(L, nid, made);
}

int BrushToPenArray(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    // Tested before the lock and the table, as an RGB brush has no pens to list.
    if (!b->pens) return ERR_NEEDPALETTEIMAGE;
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(b->pens, &pens, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    vm_NewTable(L);
    const int table = vm_GetTop(L);
    int i = 0;
    for (int32_t y = 0; y < b->height; y++)
        for (int32_t x = 0; x < b->width; x++, i++) {
            vm_PushNumber(L, pens[size_t(y) * bytesperrow + size_t(x)]);
            vm_RawSetIndex(L, table, i);
        }
    UnlockPlanePixels(lock);
    vm_SetTop(L, table);
    return 1;
}

int PenArrayToBrush(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    vm_CheckTable(L, 2);
    const int32_t width = ArgInt(L, 3), height = ArgInt(L, 4);
    unsigned transparentpen = kNone;
    int pengiven = 0, palettegiven = 0;
    ksidinfo paletteid{};
    // Both options are read only if the fifth argument is a table; any other type there is
    // ignored.
    if (vm_GetTop(L) >= 5 && vm_GetType(L, 5) == VMT_TABLE) {
        GetFieldUInt(L, 5, "transparentpen", &transparentpen, &pengiven);
        GetFieldObjectId(L, 5, "palette", &paletteid, &palettegiven);
    }
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    palettesourceresult source{};
    // Caps the pen so that the conversion to int32_t can't turn it negative, which would read as
    // "no transparent pen". Without a palette, 3000000000 becomes 0x7FFFFFFF and is later refused
    // with ERR_PENRANGE.
    source.transparentpen =
        transparentpen == kNone ? -1 : int32_t(std::min<unsigned>(transparentpen, 0x7FFFFFFF));
    if (palettegiven)
        if (int error = GetPaletteSource(&paletteid, 0, pengiven, &source)) return error;
    if (int error = FreeForNewBrushId(L, nid)) return error;
    if (int error = CheckTableSize(width, height)) return error;
    brushallocinfo shape{};
    // Depth 8 is provisional, giving room for any byte pen. The final depth is set once the pixels
    // have been read.
    shape.width = width, shape.height = height, shape.depth = 8, shape.clear = 1, shape.nofill = 1;
    shape.transparent = source.transparentpen < 0 ? kNone : uint32_t(source.transparentpen);
    shape.palette = palettegiven ? source.colours : nullptr;
    ksidinfo made{nid.number, nullptr};
    if (int error = AllocBrush(&made, nid.automatic, &shape)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &made, &b, FINDBRUSH_HARDWARE)) return Discard(L, made, error);
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(b->pens, &pens, &bytesperrow, 1);
    if (!lock) return Discard(L, made, ERR_LOCKBMAP);
    // A palette restricts the pens to its depth, for example to below 16 at depth 4. Without one,
    // anything that fits a byte is allowed.
    const double limit = palettegiven ? double(1u << source.depth) : 256.0;
    int error = 0, i = 0;
    double largest = 0;
    for (int32_t y = 0; y < height && !error; y++)
        for (int32_t x = 0; x < width; x++, i++) {
            double pen = 0;
            if ((error = TableEntry(L, 2, i, &pen))) break;
            // NaN is refused too. With a limit of 16, a value of 15.5 passes and is stored as pen
            // 15.
            if (!(pen >= 0 && pen < limit)) {
                error = ERR_PENRANGE;
                break;
            }
            pens[size_t(y) * bytesperrow + size_t(x)] = uint8_t(pen);
            largest = std::max(largest, std::trunc(pen));
        }
    // Unlocked before the error is looked at, so that Discard never frees a brush whose pens are
    // still locked.
    UnlockPlanePixels(lock);
    if (error) return Discard(L, made, error);
    // Without a palette the depth follows from the pens really used: a largest pen of 5 asks for
    // the depth for 6 colours.
    const uint32_t depth = palettegiven ? source.depth : GetDepthForColorCount(int64_t(largest) + 1);
    // Can only be checked now, because the depth may depend on the pixels. At depth 3 a
    // transparent pen of 8 is refused, even though the brush was allocated with depth 8.
    if (b->transparent != kNone && b->transparent >= (1u << depth)) return Discard(L, made, ERR_PENRANGE);
    b->depth = depth;
    return NewBrushIdResult(L, nid, made);
}

// ---- Palettes ----

int RemapBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1), paletteid = CheckObjectId(L, 2);
    // Dithering is on unless the options table says otherwise.
    int dither = 1;
    if (vm_GetTop(L) == 3 && vm_GetType(L, 3) == VMT_TABLE) GetFieldInt(L, 3, "dither", &dither, nullptr);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    palettearrayinfo *p = nullptr;
    if (int error = FindPalette(&paletteid, &p)) return error;
    quantizesourceinfo source{};
    source.width = b->width, source.height = b->height;
    source.mask = b->mask, source.alpha = b->alpha;
    // A palette brush supplies its pens with the palette needed to read them as colours; an RGB
    // brush supplies its bitmap and has no transparent pen.
    if (b->pens)
        source.chunky = b->pens, source.sourcepalette = b->palette, source.transparentpen = b->transparent;
    else
        source.rgb = b->rgb, source.transparentpen = kNone;
    int32_t colours = int32_t(1) << std::clamp<uint32_t>(p->depth, 1, 8), newpen = -1;
    bitmapinfo *newpens = nullptr;
    uint32_t *newpalette = nullptr;
    quantizerequestinfo request{};
    request.colours = &colours, request.dither = dither, request.transparentcolour = kNone;
    request.palette = p->colours, request.transparentpen = p->transparentpen, request.threshold = 256;
    request.outchunky = &newpens, request.outpalette = &newpalette, request.outtransparentpen = &newpen;
    // The results go to local variables, so on an error the brush still has its old bitmaps.
    if (int error = QuantizeBitmap(&source, &request)) return error;
    // Must follow the quantizing, since the source points at these same bitmaps. The brush then
    // takes over the new pens and palette and has no RGB bitmap, mask or alpha channel left.
    DeleteBitmapSet(&b->rgb, &b->mask, &b->alpha, &b->pens, &b->palette);
    b->pens = newpens, b->palette = newpalette;
    b->transparent = newpen < 0 ? kNone : uint32_t(newpen);
    b->depth = p->depth;
    return 0;
}

int RemoveBrushPalette(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // Without the second argument the transparent pen is turned into a mask.
    const int32_t kind = OptArgInt(L, 2, KS_TYPE_MASK);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrushToChange(L, id, kFindToChange, &b)) return error;
    if (!b->pens) return ERR_NEEDPALETTEIMAGE;
    bitmapinfo *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    // Reads the brush's own pens and palette, so the new bitmaps are collected in local variables
    // and the old set is deleted only afterwards. A failure leaves the brush unchanged.
    if (int error = ConvertChunkyToRGBBitmapSet(b->pens, 0, 0, uint32_t(b->width), uint32_t(b->height),
                                                b->transparent, kind == KS_TYPE_MASK, b->palette, &rgb, &mask,
                                                &alpha))
        return error;
    DeleteBitmapSet(&b->rgb, &b->mask, &b->alpha, &b->pens, &b->palette);
    b->rgb = rgb, b->mask = mask, b->alpha = alpha;
    // Pens no longer exist, so no pen may be named here; transparency now lies in the mask or
    // alpha channel. SetRgbDepth comes after the new pointers are in place because it reads them.
    b->transparent = kNone;
    SetRgbDepth(b);
    if (b->paletteview) {
        DeleteRGBBitmap(b->paletteview);
        b->paletteview = nullptr;
    }
    return 0;
}

namespace {

// A pen or palette command on the brush of argument 1 through the shared palette worker.
int PaletteOperation(vmstateinfo *L, paletteopinfo *op, int optionsindex, int64_t *out) {
    op->type = KS_TYPE_BRUSH;
    op->id = CheckObjectId(L, 1);
    // 0 tells the worker that no options were given. SetBrushPen passes 4, so a call with three
    // arguments yields 0 and one with four yields 4.
    op->optionsindex = vm_GetTop(L) >= optionsindex ? optionsindex : 0;
    return ApplyPaletteOperation(L, op, out);
}

} // namespace

int SetBrushPen(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    paletteopinfo op{};
    // Pen and colour are passed on without a range check here; an error from the worker goes
    // straight back to the script.
    op.op = PALOP_SETPEN, op.pen = ArgInt(L, 2), op.colour = ArgUInt(L, 3);
    return PaletteOperation(L, &op, 4, nullptr);
}

int GetBrushPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    op.op = PALOP_GETPEN, op.pen = ArgInt(L, 2);
    // This is the only palette command that asks the worker for a value; the others pass nullptr.
    // It is pushed only on success.
    int64_t colour = 0;
    if (int error = PaletteOperation(L, &op, 3, &colour)) return error;
    vm_PushNumber(L, double(colour));
    return 1;
}

int SetBrushDepth(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    op.op = PALOP_SETDEPTH, op.depth = ArgUInt(L, 2);
    return PaletteOperation(L, &op, 3, nullptr);
}

int SetBrushTransparentPen(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    paletteopinfo op{};
    // Read as a signed number, so a negative pen reaches the worker as it is.
    op.op = PALOP_SETTRANSPARENTPEN, op.transparentpen = ArgInt(L, 2);
    return PaletteOperation(L, &op, 3, nullptr);
}

int SetBrushPalette(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo paletteid = CheckObjectId(L, 2);
    palettearrayinfo *p = nullptr;
    // The palette is looked up before the brush's id is even read, so an unknown palette is
    // reported first.
    if (int error = FindPalette(&paletteid, &p)) return error;
    paletteopinfo op{};
    // The colours and cycles are passed as pointers into the palette, not copied here, so the
    // palette must stay alive until the worker returns.
    op.op = PALOP_SETPALETTE, op.palette = p->colours, op.depth = p->depth;
    op.transparentpen = p->transparentpen, op.cycles = p->cycles, op.cyclecount = p->cyclecount;
    return PaletteOperation(L, &op, 3, nullptr);
}

} // namespace brushcommands
