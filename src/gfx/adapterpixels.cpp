// Read-back of video bitmaps: the adapter's pixel array converted row by row into an ordinary bitmap,
// with its alpha bytes split off into an alpha plane.
#include "gfx/adapterpixels.h"

#include "gfx/kernels/pixelformat.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Hands the adapter's pixel array back on every path.
struct videopixels {
    // A null table or a missing ReadVideoPixels hook leaves pixels null and hasalpha and format 0,
    // so callers test pixels before they use the other two.
    const bitmapadapterinfo *adapter;
    void *pixels = nullptr;
    uint32_t hasalpha = 0, format = 0;
    videopixels(const bitmapadapterinfo *a, bitmapinfo *video) : adapter(a) {
        if (a && a->ReadVideoPixels) pixels = a->ReadVideoPixels(video->raster, &hasalpha, &format);
    }
    // A non-null pixels proves that the constructor found a table, so adapter needs no check of
    // its own here.
    ~videopixels() {
        if (pixels && adapter->FreeVideoPixels) adapter->FreeVideoPixels(pixels);
    }
    // A copy would hand the same array back twice.
    videopixels(const videopixels &) = delete;
    videopixels &operator=(const videopixels &) = delete;
};

// Goes through memcpy because a pixel address need not be aligned for the word type. Every size
// other than 2 reads four bytes, so the caller must rule out 1 and 3 first.
uint32_t ReadWord(const uint8_t *p, uint32_t bytes) {
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Stores the low `bytes` bytes of the value; a size outside 2 to 4 writes nothing.
void WriteWord(uint8_t *p, uint32_t bytes, uint32_t value) {
    switch (bytes) {
    case 2: {
        const auto v = uint16_t(value);
        std::memcpy(p, &v, 2);
        break;
    }
    // Three-byte pixels are stored high byte first whatever the machine's byte order: 0x112233
    // becomes 11 22 33. The other sizes use the machine's own order.
    case 3: p[0] = uint8_t(value >> 16), p[1] = uint8_t(value >> 8), p[2] = uint8_t(value); break;
    case 4: std::memcpy(p, &value, 4); break;
    default: break;
    }
}

// The alpha byte of a pixel of the 32-bit formats: byte 3 of 10 and 13, byte 0 of 11 and 12.
uint8_t AlphaOf(uint32_t pixel, uint32_t format) {
    return format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32 ? uint8_t(pixel) : uint8_t(pixel >> 24);
}

// A range test, so it relies on the four formats having consecutive numbers, 10 to 13.
bool HasAlphaByte(uint32_t format) { return format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32; }

} // namespace

// The destination is locked first, then the video pixels are fetched, and colours are converted
// before the alpha plane is made. *alpha is set only at the very end, so a failed call leaves it
// NULL.
int ReadAdapterBitmapPixels(bitmapinfo *video, bitmapinfo *dest, int32_t width, int32_t height,
                            bitmapinfo **alpha) {
    if (alpha) *alpha = nullptr;
    // The tests against 1 come first, so that a negative size cannot turn into a huge unsigned one
    // in the later comparisons.
    if (!video || !dest || width < 1 || height < 1 || uint32_t(width) > video->width ||
        uint32_t(height) > video->height || uint32_t(width) > dest->width || uint32_t(height) > dest->height)
        return ERR_READVIDEOPIXELS;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(dest, 0, &lock)) return ERR_LOCKBMAP;
    // Must live until the function returns: the alpha loop still reads this array after the
    // destination has been unlocked.
    const videopixels source(GetBitmapAdapter(), video);
    const uint32_t bytes = GetPixelFormatBytes(source.format);
    if (!source.pixels) {
        UnlockBitmapPixels(&lock);
        return ERR_READVIDEOPIXELS;
    }
    // Alpha can only be taken from the 32-bit formats that have an alpha byte; nothing is written then.
    const bool wantalpha = source.hasalpha && alpha;
    // Missing alpha support takes precedence over an unusable pixel size when the error is chosen.
    if ((wantalpha && !HasAlphaByte(source.format)) || (bytes != 2 && bytes != 4)) {
        UnlockBitmapPixels(&lock);
        return wantalpha && !HasAlphaByte(source.format) ? ERR_WRONGUSAGE : ERR_READVIDEOPIXELS;
    }
    const auto *from = static_cast<const uint8_t *>(source.pixels);
    // Source rows are packed and as wide as the whole video bitmap, not as the copied part: 100
    // pixels of 4 bytes step 400 bytes even when width is 10.
    const size_t sourcerow = size_t{video->width} * bytes;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *in = from + size_t(y) * sourcerow;
        // rowlength counts pixels, hence the factor bytesperpixel.
        uint8_t *out = lock.pixels + (size_t(y) * lock.rowlength) * lock.bytesperpixel;
        for (int32_t x = 0; x < width; x++) {
            const uint32_t colour =
                ConvertPixelToColor(ReadWord(in + size_t(x) * bytes, bytes), source.format, 0);
            WriteWord(out + size_t(x) * lock.bytesperpixel, lock.bytesperpixel,
                      ConvertColorToPixel(colour, lock.pixelformat, 0));
        }
    }
    // From here on the colours are in place, so an alpha error below still leaves a converted
    // `dest`.
    UnlockBitmapPixels(&lock);
    if (!wantalpha) return 0;
    // Needs no clearing, since the loop below writes each of the width x height alpha bytes.
    bitmapinfo *plane = CreateAlphaBitmap(uint32_t(width), uint32_t(height), 0, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t planelock = LockPlanePixels(plane, &pixels, &bytesperrow, 1);
    if (!planelock) {
        DeleteAlphaBitmap(plane);
        return ERR_LOCKBMAP;
    }
    // The fixed pixel size of 4 holds because HasAlphaByte let only 32-bit formats get this far.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            pixels[size_t(y) * bytesperrow + size_t(x)] =
                AlphaOf(ReadWord(from + size_t(y) * sourcerow + size_t(x) * 4, 4), source.format);
    UnlockPlanePixels(planelock);
    *alpha = plane;
    return 0;
}
