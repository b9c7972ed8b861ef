// Rectangle converters between pixel memory and 0xAARRGGBB arrays, colour-key masks, alpha extraction
// and the quantiser's pixel reader.
#include "gfx/kernels/convert.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"

#include <cstring>

namespace {

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
inline uint32_t ByteSwap32(uint32_t v) { return __builtin_bswap32(v); }

using gfxrows::SetBit;

// The top byte of the result is the pixel's own for PIXFMT_BGRA32 and for the default case, and
// zero for the other three formats.
uint32_t PixelToARGB(uint32_t format, uint32_t p) {
    switch (format) {
    // Each field moves to the top of its byte and the low bits stay zero, so full white 0xFFFF
    // becomes 0x00F8FCF8, not 0x00FFFFFF.
    case PIXFMT_RGB16: return (((p >> 11) & 31) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3);
    case PIXFMT_BGRA32: return ByteSwap32(p);
    case PIXFMT_RGBA32: return p >> 8;
    // The swap brings red to the top and the fourth byte to the bottom, where the shift drops it.
    case PIXFMT_ABGR32: return ByteSwap32(p) >> 8;
    // Any format not listed above also passes through unchanged.
    default: return p;
    }
}

} // namespace

void ConvertPixels32ToARGB(const uint8_t *source, uint32_t *destination, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t rowlength, uint32_t bytesperpixel, uint32_t pixelformat) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_PIXELS(source, x, y, width, height, rowlength, bytesperpixel);
    for (int32_t j = 0; j < height; j++) {
        // The offset is counted in pixels, in 64 bits, and scaled to bytes at the end, so x and
        // rowlength must both be in pixels.
        const uint8_t *row = source + (static_cast<int64_t>(y + j) * rowlength + x) * bytesperpixel;
        // Output rows follow each other without gaps: with a width of 10, row 3 starts at word 30.
        uint32_t *d = destination + static_cast<int64_t>(j) * width;
        // Every size other than 2 is read as 32-bit words. The size is not compared with
        // pixelformat, so the caller has to pass a matching pair.
        if (bytesperpixel == 2) {
            const auto *s = reinterpret_cast<const uint16_t *>(row);
            for (int32_t i = 0; i < width; i++) d[i] = PixelToARGB(pixelformat, s[i]);
        } else {
            const auto *s = reinterpret_cast<const uint32_t *>(row);
            for (int32_t i = 0; i < width; i++) d[i] = PixelToARGB(pixelformat, s[i]);
        }
    }
}

void WriteARGBToPixels32(const argbwriteinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, 4);
    const auto format = static_cast<int32_t>(c->pixelformat);
    // Every other 32-bit format holds the words as they are: rows are copied whole.
    const bool same = format != PIXFMT_BGRA32 && format != PIXFMT_RGBA32 && format != PIXFMT_ABGR32;
    for (int32_t j = 0; j < c->height; j++) {
        const uint32_t *s =
            c->source + static_cast<int64_t>(c->sourcey + j) * c->sourcerowlength + c->sourcex;
        // The cast comes before the offset, so desty, destrowlength and destx count pixels here,
        // not bytes.
        uint32_t *d = reinterpret_cast<uint32_t *>(c->destination) +
                      static_cast<int64_t>(c->desty + j) * c->destrowlength + c->destx;
        // memcpy requires that the source and destination rows do not overlap.
        if (same)
            std::memcpy(d, s, static_cast<size_t>(c->width) * 4);
        else
            for (int32_t i = 0; i < c->width; i++) d[i] = ConvertARGBToPixel32(format, s[i]);
    }
}

void WriteARGBToPixels16(const argbwriteinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, 2);
    for (int32_t j = 0; j < c->height; j++) {
        const uint32_t *s =
            c->source + static_cast<int64_t>(c->sourcey + j) * c->sourcerowlength + c->sourcex;
        uint16_t *d = reinterpret_cast<uint16_t *>(c->destination) +
                      static_cast<int64_t>(c->desty + j) * c->destrowlength + c->destx;
        // The words shrink to half their size, so there is no whole-row copy as in the 32-bit
        // writer; every pixel is converted.
        for (int32_t i = 0; i < c->width; i++)
            d[i] = static_cast<uint16_t>(ConvertColorToPixel(s[i], c->pixelformat, 0));
    }
}

void BuildColorKeyMask32(const uint32_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength, uint32_t comparemask) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_BITS(mask, 0, 0, width, height, maskbytesperrow);
    for (int32_t j = 0; j < height; j++) {
        const uint32_t *p = pixels + static_cast<int64_t>(j) * rowlength;
        uint8_t *m = mask + static_cast<int64_t>(j) * maskbytesperrow;
        // Only the pixel is masked, not the key, so a key with bits outside comparemask matches no
        // pixel and sets every bit. With comparemask 0x00FFFFFF and key 0x0000FF00, the pixel
        // 0xFF00FF00 matches and its bit is cleared.
        for (int32_t i = 0; i < width; i++) SetBit(m, i, (p[i] & comparemask) != key);
    }
}

void BuildColorKeyMask16(const uint16_t *pixels, uint8_t *mask, int32_t width, int32_t height,
                         int32_t maskbytesperrow, uint32_t key, int32_t rowlength) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_BITS(mask, 0, 0, width, height, maskbytesperrow);
    for (int32_t j = 0; j < height; j++) {
        const uint16_t *p = pixels + static_cast<int64_t>(j) * rowlength;
        uint8_t *m = mask + static_cast<int64_t>(j) * maskbytesperrow;
        // Here the key is cut to 16 bits, so stray upper bits cannot prevent a match: key
        // 0xFFFF1234 matches pixel 0x1234. All 16 bits of the pixel take part in the comparison.
        for (int32_t i = 0; i < width; i++) SetBit(m, i, p[i] != (key & 0xFFFF));
    }
}

void ExtractAlphaFromARGB(const uint32_t *argb, int32_t width, int32_t height, int32_t rowlength,
                          uint8_t *alpha, int32_t alphabytesperrow) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_PIXELS(alpha, 0, 0, width, height, alphabytesperrow, 1);
    for (int32_t j = 0; j < height; j++) {
        // rowlength counts words and alphabytesperrow counts bytes, so each row start is computed
        // from its own stride.
        const uint32_t *s = argb + static_cast<int64_t>(j) * rowlength;
        uint8_t *a = alpha + static_cast<int64_t>(j) * alphabytesperrow;
        // The shift leaves only the top byte: 0x80FF0000 gives 128.
        for (int32_t i = 0; i < width; i++) a[i] = static_cast<uint8_t>(s[i] >> 24);
    }
}

void UnpackPixelForQuantize(const uint8_t *pixel, uint32_t pixelformat, const uint32_t *palette,
                            uint8_t rgb[3]) {
    uint32_t colour;
    // The range tests rely on the numeric order of the format codes. The 24-bit formats must be
    // tested before the `<= PIXFMT_ABGR32` branch, which would read a fourth byte for them.
    if (pixelformat <= PIXFMT_BGR16PC) {
        // The pixel is assembled from single bytes, lowest first, so its address needs no
        // alignment: bytes 0x34, 0x12 give 0x1234.
        uint32_t p = static_cast<uint32_t>(pixel[0]) | (static_cast<uint32_t>(pixel[1]) << 8);
        colour = ConvertPixelToColor(p, pixelformat, 0);
    } else if (pixelformat == PIXFMT_RGB24) {
        colour = (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
    } else if (pixelformat == PIXFMT_BGR24) {
        colour = (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
    } else if (pixelformat <= PIXFMT_ABGR32) {
        uint32_t p = static_cast<uint32_t>(pixel[0]) | (static_cast<uint32_t>(pixel[1]) << 8) |
                     (static_cast<uint32_t>(pixel[2]) << 16) | (static_cast<uint32_t>(pixel[3]) << 24);
        colour = ConvertPixelToColor(p, pixelformat, 0);
    } else if (pixelformat == PIXFMT_PLANE8) {
        // The palette is read in this branch only, so the other formats never touch it.
        colour = palette[pixel[0]];
    } else {
        // rgb keeps its former contents here, so a caller that may pass other codes must set it
        // beforehand.
        return;
    }
    // Every branch delivers red in bits 16-23, green in 8-15 and blue in 0-7; whatever stands
    // above them is ignored.
    rgb[0] = static_cast<uint8_t>(colour >> 16);
    rgb[1] = static_cast<uint8_t>(colour >> 8);
    rgb[2] = static_cast<uint8_t>(colour);
}
