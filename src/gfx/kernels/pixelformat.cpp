// Pixel format sizes and the scalar conversions between colours and pixel values.
#include "gfx/kernels/pixelformat.h"

#include "platform/os/ksos.h"

#include <cstring>
#include <utility>

namespace {

// Converts pixel values between their stored layouts, 0xAARRGGBB colours and the RGB565 form. For
// the 2-byte codes 0-7 the code number itself steers the work: bit 0 exchanges red and blue, bit 1
// exchanges the two bytes, and codes below 4 use 5-5-5 fields instead of 5-6-5. The functions that
// go through memory (ReadLockedPixel, UnpackPixelRGB, PackPixelRGB) fetch or store a word and
// leave the channel work to the word converters. Nothing is kept between calls, and unsupported
// codes end in a fixed result rather than an error.
constexpr uint8_t kFormatBits[15] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8};
// The 15-bit formats still occupy 2 bytes, so this size cannot be had by dividing the depth by 8.
constexpr uint8_t kFormatBytes[15] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1};

// Bits above 15 are dropped, so a caller may pass a wider word: 0x1234 gives 0x3412.
constexpr uint32_t Swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }
constexpr uint32_t Red(uint32_t c) { return (c >> 16) & 0xFF; }
constexpr uint32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
constexpr uint32_t Blue(uint32_t c) { return c & 0xFF; }
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

// Red and blue exchange places in the BGR twins (odd codes 1, 3, 5, 7).
constexpr bool IsBgr16(uint32_t format) { return format & 1; }
// True for codes 2, 3, 6 and 7. Like the test above it means something for codes 0-7 alone, so
// callers rule out higher codes first.
constexpr bool IsSwapped16(uint32_t format) { return format & 2; }

// Red and blue change places before the shifts, so one field layout serves both twins; the byte
// swap must come last, on the finished word. 0xFF8000 gives 0xFC00 in RGB16, 0x00FC in RGB16PC and
// 0x041F in BGR16.
uint32_t PackColor16(uint32_t colour, uint32_t format) {
    uint32_t r = Red(colour), g = Green(colour), b = Blue(colour);
    if (IsBgr16(format)) std::swap(r, b);
    uint32_t word = format < PIXFMT_RGB16 ? ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                                          : ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return IsSwapped16(format) ? Swap16(word) : word;
}

// Undoes PackColor16 in reverse order: bytes first, then fields, then red and blue. White comes
// back as 0xF8FCF8 from the 16-bit formats and as 0xF8F8F8 from the 15-bit ones.
uint32_t UnpackColor16(uint32_t pixel, uint32_t format) {
    uint32_t word = IsSwapped16(format) ? Swap16(pixel) : pixel & 0xFFFF;
    uint32_t r, g, b;
    if (format < PIXFMT_RGB16) {
        r = ((word >> 10) & 31) << 3, g = ((word >> 5) & 31) << 3, b = (word & 31) << 3;
    } else {
        r = ((word >> 11) & 31) << 3, g = ((word >> 5) & 63) << 2, b = (word & 31) << 3;
    }
    if (IsBgr16(format)) std::swap(r, b);
    return Rgb(r, g, b);
}

} // namespace

uint32_t GetPixelFormatDepth(uint32_t format) { return format < 15 ? kFormatBits[format] : 0; }
uint32_t GetPixelFormatBytes(uint32_t format) { return format < 15 ? kFormatBytes[format] : 0; }

// 0x80112233 becomes 0x33221100 in BGRA32, 0x11223300 in RGBA32 and 0x00332211 in ABGR32.
uint32_t ConvertARGBToPixel32(int32_t format, uint32_t argb) {
    uint32_t r = Red(argb), g = Green(argb), b = Blue(argb);
    switch (format) {
    case PIXFMT_BGRA32: return (b << 24) | (g << 16) | (r << 8);
    case PIXFMT_RGBA32: return argb << 8;
    case PIXFMT_ABGR32: return (b << 16) | (g << 8) | r;
    default: return argb;
    }
}

uint32_t ConvertPixel32ToARGB(int32_t format, uint32_t pixel) {
    switch (format) {
    case PIXFMT_BGRA32: return Rgb((pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF, pixel >> 24);
    case PIXFMT_RGBA32: return pixel >> 8;
    case PIXFMT_ABGR32: return Rgb(pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF);
    default: return pixel;
    }
}

uint32_t ConvertRGB565ToPixel16(uint32_t format, uint32_t rgb565) {
    uint32_t v = rgb565 & 0xFFFF;
    // Must precede the bit tests, which would misread higher codes: code 10 has bit 1 set and
    // would be byte-swapped.
    if (format > PIXFMT_BGR16PC) return v;
    uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
    if (IsBgr16(format)) std::swap(r5, b5);
    // The 15-bit layouts halve the 6-bit green: 45 is stored as 22 and comes back from
    // ConvertPixel16ToRGB565 as 44.
    uint32_t word = format < PIXFMT_RGB16 ? (r5 << 10) | ((g6 >> 1) << 5) | b5 : (r5 << 11) | (g6 << 5) | b5;
    return IsSwapped16(format) ? Swap16(word) : word;
}

uint32_t ConvertPixel16ToRGB565(uint32_t format, uint32_t pixel) {
    uint32_t v = pixel & 0xFFFF;
    if (format > PIXFMT_BGR16PC) return v;
    uint32_t word = IsSwapped16(format) ? Swap16(v) : v;
    uint32_t r5, g6, b5;
    if (format < PIXFMT_RGB16) {
        r5 = (word >> 10) & 31, g6 = ((word >> 5) & 31) << 1, b5 = word & 31;
    } else {
        r5 = word >> 11, g6 = (word >> 5) & 63, b5 = word & 31;
    }
    if (IsBgr16(format)) std::swap(r5, b5);
    return (r5 << 11) | (g6 << 5) | b5;
}

uint32_t ConvertColorToPixel(uint32_t colour, uint32_t format, int withAlpha) {
    // For the 2- and 3-byte formats this value goes unused.
    uint32_t alpha = withAlpha ? colour >> 24 : 0;
    uint32_t r = Red(colour), g = Green(colour), b = Blue(colour);
    switch (format) {
    case PIXFMT_RGB24: return colour & 0xFFFFFF;
    case PIXFMT_BGR24: return Rgb(b, g, r);
    case PIXFMT_ARGB32: return (alpha << 24) | Rgb(r, g, b);
    case PIXFMT_BGRA32: return (b << 24) | (g << 16) | (r << 8) | alpha;
    case PIXFMT_RGBA32: return (r << 24) | (g << 16) | (b << 8) | alpha;
    case PIXFMT_ABGR32: return (alpha << 24) | Rgb(b, g, r);
    // Planes, masks and unknown codes give 0.
    default: return format <= PIXFMT_BGR16PC ? PackColor16(colour, format) : 0;
    }
}

uint32_t ConvertPixelToColor(uint32_t pixel, uint32_t format, int keepAlpha) {
    uint32_t p = pixel;
    switch (format) {
    // The 3-byte formats have no word of their own; their values are the inverse of ConvertColorToPixel.
    case PIXFMT_RGB24: return p & 0xFFFFFF;
    case PIXFMT_BGR24: return Rgb(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
    case PIXFMT_ARGB32: return keepAlpha ? p : p & 0xFFFFFF;
    // The converter leaves the top byte 0 for this format, so the alpha byte can be or-ed in after
    // moving up from the low byte.
    case PIXFMT_BGRA32: return ((keepAlpha ? p & 0xFF : 0) << 24) | ConvertPixel32ToARGB(format, p);
    case PIXFMT_RGBA32: return ((keepAlpha ? p & 0xFF : 0) << 24) | (p >> 8);
    case PIXFMT_ABGR32: return (keepAlpha ? p & 0xFF000000 : 0) | ConvertPixel32ToARGB(format, p);
    default: return format <= PIXFMT_BGR16PC ? UnpackColor16(p, format) : 0;
    }
}

// The row length counts pixels, not bytes, hence the single multiplication by the pixel size at
// the end; the offset is computed in 64 bits. The caller keeps x and y inside the lock.
uint32_t ReadLockedPixel(const bitmaplockinfo *lock, int32_t x, int32_t y) {
    uint32_t format = lock->pixelformat;
    // Planes and masks hold no colour and give 0 before the pixel memory is touched.
    if (format > PIXFMT_ABGR32) return 0;
    const uint8_t *p = lock->pixels + (static_cast<int64_t>(y) * lock->rowlength + x) * lock->bytesperpixel;
    if (format == PIXFMT_RGB24) return Rgb(p[0], p[1], p[2]);
    if (format == PIXFMT_BGR24) return Rgb(p[2], p[1], p[0]);
    if (format <= PIXFMT_BGR16PC) return UnpackColor16(*reinterpret_cast<const uint16_t *>(p), format);
    return ConvertPixelToColor(*reinterpret_cast<const uint32_t *>(p), format, 0);
}

void UnpackPixelRGB(const uint8_t *pixel, uint32_t pixelformat, uint8_t out[4]) {
    // Stays 0 for formats of neither 2 nor 4 bytes, so all four output bytes are then 0; 2-byte
    // formats give alpha 0.
    uint32_t colour = 0;
    if (pixelformat <= PIXFMT_BGR16PC) {
        uint16_t v;
        // Copying the bytes works at any address, while a direct word read would need an aligned
        // one.
        std::memcpy(&v, pixel, 2);
        colour = ConvertPixelToColor(v, pixelformat, 0);
    } else if (pixelformat >= PIXFMT_ARGB32 && pixelformat <= PIXFMT_ABGR32) {
        uint32_t v;
        std::memcpy(&v, pixel, 4);
        colour = ConvertPixelToColor(v, pixelformat, 1);
    }
    out[0] = static_cast<uint8_t>(colour >> 16);
    out[1] = static_cast<uint8_t>(colour >> 8);
    out[2] = static_cast<uint8_t>(colour);
    out[3] = static_cast<uint8_t>(colour >> 24);
}

void PackPixelRGB(uint8_t *pixel, uint32_t pixelformat, const uint8_t in[4]) {
    // The casts keep the shift by 24 out of signed int, where a byte of 128 or more would reach
    // the sign bit. Formats of neither 2 nor 4 bytes leave the pixel as it was.
    uint32_t colour = (uint32_t{in[3]} << 24) | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    if (pixelformat <= PIXFMT_BGR16PC) {
        auto v = static_cast<uint16_t>(ConvertColorToPixel(colour, pixelformat, 0));
        std::memcpy(pixel, &v, 2);
    } else if (pixelformat >= PIXFMT_ARGB32 && pixelformat <= PIXFMT_ABGR32) {
        uint32_t v = ConvertColorToPixel(colour, pixelformat, 1);
        std::memcpy(pixel, &v, 4);
    }
}
