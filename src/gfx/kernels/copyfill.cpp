// The plain movers: rectangle copies (whole or through a 1-bit mask), solid fills, glyph stamps, and
// their byte-plane counterparts (fills, a value through a mask, an alpha plane scaled by a level).
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"
#include "gfx/kernels/rowsimd.h"

#include <algorithm>
#include <cstring>

namespace {

using gfxrows::Bit;
using gfxrows::Row;

// Gives the start of row y only. The column stays a bit index for the caller, because a rectangle
// may begin in the middle of a byte.
inline const uint8_t *BitRow(const uint8_t *base, int32_t y, int32_t bytesperrow) {
    return base + static_cast<int64_t>(y) * bytesperrow;
}

// One row copied left to right. Where the destination starts inside the source run, later source
// pixels have already been overwritten when they are read, as that order implies.
template <typename T>
void CopyRow(T *d, const T *s, int32_t n) {
    // memmove would give a different result here. With d = s + 1, n = 3 and the pixels 1 2 3 4,
    // the loop leaves 1 1 1 1, while memmove would leave 1 1 2 3.
    if (d > s && d < s + n) {
        for (int32_t i = 0; i < n; i++) d[i] = s[i];
    } else {
        // The runs are disjoint or the destination starts at or before the source, where memmove
        // and a left-to-right copy agree.
        std::memmove(d, s, static_cast<size_t>(n) * sizeof(T));
    }
}

// Gives the same result as the general version but sends disjoint rows to the row copier. A
// specialization must be declared before its first implicit instantiation, so it has to stay above
// the kernels that use it.
template <>
void CopyRow(uint32_t *d, const uint32_t *s, int32_t n) {
    if (d > s && d < s + n) {
        for (int32_t i = 0; i < n; i++) d[i] = s[i];
    } else if (d + n <= s || s + n <= d) {
        // Runs that merely touch count as disjoint.
        gfxrow::CopyRow32(d, s, n);
    } else {
        // What remains is a destination at the source or overlapping it from below.
        std::memmove(d, s, static_cast<size_t>(n) * 4);
    }
}

template <typename T>
void CopyPixels(const copypixelsinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->source, c->sourcex, c->sourcey, c->width, c->height, c->sourcerowlength,
                        sizeof(T));
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, sizeof(T));
    // Rows go from top to bottom whatever the overlap. Within one pixel block, a copy to the same
    // x one row lower therefore repeats the first source row all the way down.
    for (int32_t j = 0; j < c->height; j++)
        CopyRow(Row<T>(c->destination, c->destx, c->desty + j, c->destrowlength),
                Row<T>(c->source, c->sourcex, c->sourcey + j, c->sourcerowlength), c->width);
}

template <typename T>
void CopyPixelsMasked(const maskedcopyinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->source, c->sourcex, c->sourcey, c->width, c->height, c->sourcerowlength,
                        sizeof(T));
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, sizeof(T));
    KS_GFX_CHECK_BITS(c->mask, c->sourcex, c->sourcey, c->width, c->height, c->maskbytesperrow);
    for (int32_t j = 0; j < c->height; j++) {
        const T *s = Row<T>(c->source, c->sourcex, c->sourcey + j, c->sourcerowlength);
        T *d = Row<T>(c->destination, c->destx, c->desty + j, c->destrowlength);
        // The mask has no origin of its own: it is addressed by the source coordinates, so it must
        // cover the same area as the source pixels.
        const uint8_t *m = BitRow(c->mask, c->sourcey + j, c->maskbytesperrow);
        // A clear bit leaves the destination pixel as it was.
        for (int32_t i = 0; i < c->width; i++)
            if (Bit(m, c->sourcex + i)) d[i] = s[i];
    }
}

template <typename T>
void FillPixels(uint8_t *pixels, int32_t rowlength, int32_t x, int32_t y, int32_t width, int32_t height,
                T value) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_PIXELS(pixels, x, y, width, height, rowlength, sizeof(T));
    for (int32_t j = 0; j < height; j++) {
        T *row = Row<T>(pixels, x, y + j, rowlength);
        // The choice is made at compile time, so the 32-bit call is not instantiated for 16-bit
        // rows.
        if constexpr (sizeof(T) == 4)
            gfxrow::FillRow32(row, width, value);
        else
            std::fill_n(row, width, value);
    }
}

template <typename T>
void DrawGlyph(const glyphdrawinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, sizeof(T));
    KS_GFX_CHECK_BITS(c->glyph, c->glyphx, c->glyphy, c->width, c->height, c->glyphbytesperrow);
    // For 16-bit pixels this keeps the low half of the pixel value.
    const T value = static_cast<T>(c->pixel);
    for (int32_t j = 0; j < c->height; j++) {
        T *d = Row<T>(c->destination, c->destx, c->desty + j, c->destrowlength);
        const uint8_t *g = BitRow(c->glyph, c->glyphy + j, c->glyphbytesperrow);
        // Only set bits are drawn; the background shows through the clear ones.
        for (int32_t i = 0; i < c->width; i++)
            if (Bit(g, c->glyphx + i)) d[i] = value;
    }
}

} // namespace

// These wrappers fix the pixel type, while the templates stay private to this source.
void CopyPixels32(const copypixelsinfo *info) { CopyPixels<uint32_t>(info); }
void CopyPixels16(const copypixelsinfo *info) { CopyPixels<uint16_t>(info); }
void CopyPixelsMasked32(const maskedcopyinfo *info) { CopyPixelsMasked<uint32_t>(info); }
void CopyPixelsMasked16(const maskedcopyinfo *info) { CopyPixelsMasked<uint16_t>(info); }

void FillPixels32(uint8_t *pixels, int32_t rowlength, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t pixel) {
    FillPixels<uint32_t>(pixels, rowlength, x, y, width, height, pixel);
}

void FillPixels16(uint8_t *pixels, int32_t rowlength, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t pixel) {
    // The upper 16 bits of pixel are dropped.
    FillPixels<uint16_t>(pixels, rowlength, x, y, width, height, static_cast<uint16_t>(pixel));
}

void DrawGlyphPixels32(const glyphdrawinfo *info) { DrawGlyph<uint32_t>(info); }
void DrawGlyphPixels16(const glyphdrawinfo *info) { DrawGlyph<uint16_t>(info); }

void FillPlaneBytes(uint8_t *plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bytesperrow,
                    uint32_t value) {
    if (width < 1 || height < 1) return;
    KS_GFX_CHECK_PIXELS(plane, x, y, width, height, bytesperrow, 1);
    // Filling row by row leaves the bytes between the rectangle's right edge and the next row
    // untouched. Only the low 8 bits of value count, so 0x1FF writes 0xFF.
    for (int32_t j = 0; j < height; j++)
        std::memset(Row<uint8_t>(plane, x, y + j, bytesperrow), static_cast<uint8_t>(value),
                    static_cast<size_t>(width));
}

void WriteValueThroughMask(const valuemaskinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->plane, c->planex, c->planey, c->width, c->height, c->planebytesperrow, 1);
    KS_GFX_CHECK_BITS(c->mask, c->maskx, c->masky, c->width, c->height, c->maskbytesperrow);
    for (int32_t j = 0; j < c->height; j++) {
        uint8_t *p = Row<uint8_t>(c->plane, c->planex, c->planey + j, c->planebytesperrow);
        // Unlike the masked copy, the mask has its own origin here, so one mask can be applied at
        // any place of the plane.
        const uint8_t *m = BitRow(c->mask, c->masky + j, c->maskbytesperrow);
        for (int32_t i = 0; i < c->width; i++)
            if (Bit(m, c->maskx + i)) p[i] = c->value;
    }
}

// Source and destination share one row size. A call with the same pointer for both works, since
// each byte is read before it is written.
void ScaleAlphaBytes(const uint8_t *source, uint8_t *destination, uint32_t level, int32_t bytesperrow,
                     int32_t rows) {
    if (bytesperrow < 1 || rows < 1) return;
    // The planes are treated as one run of bytes, so any padding at the row ends is scaled too.
    // The factors are widened first to keep the product from overflowing 32 bits.
    const size_t n = static_cast<size_t>(bytesperrow) * static_cast<size_t>(rows);
    KS_GFX_CHECK_PIXELS(destination, 0, 0, bytesperrow, rows, bytesperrow, 1);
    // With the level capped at 255 no byte can grow, so the result fits in 8 bits.
    const uint32_t l = std::min(level, 255u);
    // The division rounds down: 200 at level 128 gives 25600 / 255 = 100. Level 255 returns each
    // byte unchanged and level 0 clears it.
    for (size_t k = 0; k < n; k++) destination[k] = static_cast<uint8_t>(source[k] * l / 255);
}
