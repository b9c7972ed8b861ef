// Resampling of a rectangle's RGB pixels, 1-bit mask and 8-bit plane to another size: nearest
// neighbour (16.16 column steps, a single-precision row accumulator) or bilinear (16.16 tables).
#include "gfx/kernels/scalepixels.h"
#include "gfx/kernels/bilinear.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

using gfxrows::Bit;
using gfxrows::SetBit;

// Walks the nearest-mode grid: op(destination row j, source row, column step) per row. Single-precision
// rounding may carry the accumulator past the last source row; such rows repeat the last one.
template <typename Op>
void ForEachNearestRow(const scalepixelsinfo *s, float rowratio, Op op) {
    float acc = 0.0f;
    for (int32_t j = 0; j < s->destheight; j++) {
        // The cast truncates, so each row takes the source row its accumulated position falls in.
        // Enlarging 3 rows to 5 adds 0.6 per row and reads rows 0, 0, 1, 1, 2. Since the ratio is
        // positive, source rows never go backwards.
        int32_t sy = std::min(static_cast<int32_t>(acc), s->sourceheight - 1);
        acc += rowratio;
        op(j, sy);
    }
}

template <typename T>
void ScaleRgbNearest(const scalepixelsinfo *s, float columnratio, float rowratio) {
    // The whole column is in the upper 16 bits. Shrinking 10 columns to 4 gives 2.5 * 65536 =
    // 163840, which picks columns 0, 2, 5 and 7.
    const auto step = static_cast<int32_t>(columnratio * 65536.0f);
    // Positions only grow, so testing the last one tells whether any column would read past the
    // source row. The answer holds for every row, which lets the usual loops run without a limit
    // per pixel.
    const bool clampx = s->destwidth > 0 && ((int64_t{s->destwidth} - 1) * step >> 16) >= s->sourcewidth;
    // No source row is -1, so row 0 is always computed and the copy from the row above never
    // reaches before the destination.
    int32_t previous = -1;
    ForEachNearestRow(s, rowratio, [&](int32_t j, int32_t sy) {
        const T *src = reinterpret_cast<const T *>(s->source) + int64_t{sy} * s->sourcerowlength;
        T *dst = reinterpret_cast<T *>(s->destination) + int64_t{j} * s->destrowlength;
        // An enlarged row that repeats the source row of the row above is that row again.
        if (sy == previous) {
            // Only destwidth pixels are copied; whatever lies between the width and the row length
            // stays as it was.
            std::memcpy(dst, dst - s->destrowlength, size_t(s->destwidth) * sizeof(T));
            return;
        }
        previous = sy;
        int32_t pos = 0;
        if (step == 65536 && !clampx) {
            // The same width: the row itself.
            std::memcpy(dst, src, size_t(s->destwidth) * sizeof(T));
        } else if (clampx) {
            for (int32_t i = 0; i < s->destwidth; i++, pos += step)
                dst[i] = src[std::min(pos >> 16, s->sourcewidth - 1)];
        } else {
            // Four columns per turn with independent positions; the same (i * step) >> 16 per column.
            int32_t i = 0;
            for (; i + 4 <= s->destwidth; i += 4, pos += 4 * step) {
                T a = src[pos >> 16], b = src[(pos + step) >> 16], c = src[(pos + 2 * step) >> 16],
                  d = src[(pos + 3 * step) >> 16];
                dst[i] = a, dst[i + 1] = b, dst[i + 2] = c, dst[i + 3] = d;
            }
            // The up to three columns left over from the groups of four.
            for (; i < s->destwidth; i++, pos += step) dst[i] = src[pos >> 16];
        }
    });
}

// The bilinear tables: entry 0 is 0, each further entry adds the step, limited to size * 65536 - 1.
void FillTable(int32_t *table, int32_t source, int32_t dest) {
    // The limit keeps the upper half of an entry at source - 1 or below, so it is always a valid
    // index.
    const int64_t limit = int64_t{source} * 65536 - 1;
    // The ends are pinned to each other: the last destination pixel lands on the last source
    // pixel, or just short of it through truncation. For 3 pixels to 5 the step is 2 * 65536 / 4 =
    // 32768, giving positions 0, 0.5, 1, 1.5 and 2. A single destination pixel reads source pixel
    // 0.
    const int64_t step = dest > 1 ? static_cast<int64_t>((source - 1) * 65536.0 / (dest - 1)) : 0;
    int64_t v = 0;
    table[0] = 0;
    // The loop includes dest itself, so the table must have room for dest + 1 entries.
    for (int32_t k = 1; k <= dest; k++) {
        v = std::min(v + step, limit);
        table[k] = static_cast<int32_t>(v);
    }
}

// The fraction f runs from 0 to 65535, so b is approached but not fully weighted: from 0 to 255
// with f = 65535 the result is 254. Halfway between 10 and 20, f = 32768 gives 15. A falling
// difference rounds down, as the shift is arithmetic.
inline uint8_t Lerp(int32_t a, int32_t b, int32_t f) {
    return static_cast<uint8_t>(a + (((b - a) * f) >> 16));
}

// Plain 4-byte pixels: whole words, byte by byte. Each source row is interpolated along x once and
// kept while destination rows still read it (two rows of 16-bit lanes); without memory for them
// every destination row interpolates its two source rows itself.
void ScaleBilinearWords(const scalepixelsinfo *s) {
    const auto *src = reinterpret_cast<const uint32_t *>(s->source);
    auto *dst = reinterpret_cast<uint32_t *>(s->destination);
    const size_t n = size_t(s->destwidth);
    std::unique_ptr<int32_t[]> indexes(new (std::nothrow) int32_t[2 * n]);
    // Four lanes per pixel in three parts of 4 * n: the first goes to the column plan, the other
    // two are the row buffers. The nothrow form returns null on failure, which selects the slower
    // path below instead of throwing.
    std::unique_ptr<uint16_t[]> lanes(new (std::nothrow) uint16_t[12 * n]);
    if (!indexes || !lanes) {
        for (int32_t j = 0; j < s->destheight; j++) {
            const int32_t sy = s->rowtable[j] >> 16, fy = s->rowtable[j] & 0xFFFF;
            // The last source row has no row beneath it and is blended with itself.
            const int32_t sy1 = sy < s->sourceheight - 1 ? sy + 1 : sy;
            gfxbilinear::Row32Vector(
                dst + int64_t{j} * s->destrowlength, src + int64_t{sy} * s->sourcerowlength,
                src + int64_t{sy1} * s->sourcerowlength, s->columntable, s->destwidth, s->sourcewidth, fy);
        }
        return;
    }
    gfxbilinear::PlanColumns(indexes.get(), indexes.get() + n, lanes.get(), s->columntable, s->destwidth,
                             s->sourcewidth);
    const gfxbilinear::columnplan plan{indexes.get(), indexes.get() + n, lanes.get()};
    uint16_t *rows[2] = {lanes.get() + 4 * n, lanes.get() + 8 * n};
    int32_t held[2] = {-1, -1}; // the source row each buffer holds
    auto horizontal = [&](int k, int32_t sy) {
        gfxbilinear::Horizontal32Vector(rows[k], src + int64_t{sy} * s->sourcerowlength, plan, s->destwidth);
        held[k] = sy;
    };
    for (int32_t j = 0; j < s->destheight; j++) {
        const int32_t sy = s->rowtable[j] >> 16, fy = s->rowtable[j] & 0xFFFF;
        const int32_t sy1 = sy < s->sourceheight - 1 ? sy + 1 : sy;
        // When the position moves on by one source row, the former lower row becomes the upper
        // one, so swapping saves interpolating it again. Going from rows 0 and 1 to rows 1 and 2,
        // only row 2 is computed. Buffer and row number must be swapped together, or held would
        // describe the wrong contents.
        if (held[0] != sy) {
            if (held[1] == sy) {
                std::swap(rows[0], rows[1]);
                std::swap(held[0], held[1]);
            } else {
                horizontal(0, sy);
            }
        }
        // On the last source row the second buffer is left alone, because the vertical step below
        // is given the first buffer twice.
        if (sy1 != sy && held[1] != sy1) horizontal(1, sy1);
        gfxbilinear::Vertical32Vector(dst + int64_t{j} * s->destrowlength, rows[0],
                                      sy1 == sy ? rows[0] : rows[1], s->destwidth, fy);
    }
}

void ScaleBilinear(const scalepixelsinfo *s) {
    const int32_t bpp = s->bytesperpixel;
    if (bpp != 2 && bpp != 4) return;
    // Both tables are the caller's memory, refilled on each call, and both bilinear paths read
    // their positions from them.
    FillTable(s->columntable, s->sourcewidth, s->destwidth);
    FillTable(s->rowtable, s->sourceheight, s->destheight);
    const auto format = static_cast<uint32_t>(s->pixelformat);
    const bool planes = s->destplane && s->sourceplane;
    // The word path writes colour only, so it is taken just when there is neither a plane pair nor
    // a mask pair to scale along with it.
    if (bpp == 4 && !planes && !(s->destmask && s->sourcemask)) {
        ScaleBilinearWords(s);
        return;
    }
    for (int32_t j = 0; j < s->destheight; j++) {
        const int32_t sy = s->rowtable[j] >> 16, fy = s->rowtable[j] & 0xFFFF;
        const int32_t sy1 = sy < s->sourceheight - 1 ? sy + 1 : sy;
        uint8_t *dst = s->destination + int64_t{j} * s->destrowlength * bpp;
        for (int32_t i = 0; i < s->destwidth; i++) {
            const int32_t sx = s->columntable[i] >> 16, fx = s->columntable[i] & 0xFFFF;
            const int32_t sx1 = sx < s->sourcewidth - 1 ? sx + 1 : sx;
            // Corner order is top left, top right, bottom left, bottom right; the blend below
            // relies on it, pairing 0 with 1 and 2 with 3 along x.
            const int32_t xs[4] = {sx, sx1, sx, sx1}, ys[4] = {sy, sy, sy1, sy1};
            uint8_t p[4][4];
            for (int k = 0; k < 4; k++) {
                UnpackPixelRGB(s->source + (int64_t{ys[k]} * s->sourcerowlength + xs[k]) * bpp, format, p[k]);
                // The plane value takes the fourth channel, so it is blended with the same weights
                // as the colours and comes out in out[3].
                if (planes) p[k][3] = s->sourceplane[int64_t{ys[k]} * s->sourceplanebytesperrow + xs[k]];
            }
            uint8_t out[4];
            for (int c = 0; c < 4; c++) {
                uint8_t top = Lerp(p[0][c], p[1][c], fx), bottom = Lerp(p[2][c], p[3][c], fx);
                out[c] = Lerp(top, bottom, fy);
            }
            PackPixelRGB(dst + int64_t{i} * bpp, format, out);
            // A plane takes precedence: when both pairs are given, the destination mask is not
            // written here.
            if (planes) {
                s->destplane[int64_t{j} * s->destplanebytesperrow + i] = out[3];
            } else if (s->destmask && s->sourcemask) {
                const uint8_t *m = s->sourcemask + int64_t{sy} * s->sourcemaskbytesperrow;
                // A mask bit cannot be blended, so it is taken from the upper left of the four
                // source pixels. The offset s->x applies to mask bits alone; colours and plane are
                // indexed from column 0 of their pointers.
                SetBit(s->destmask + int64_t{j} * s->destmaskbytesperrow, i, Bit(m, int64_t{s->x} + sx));
            }
        }
    }
}

} // namespace

void ScaleMaskPixels(const scalepixelsinfo *s, float columnratio, float rowratio) {
    // The source sizes matter as well: with a width or height of 0 the limit size - 1 would turn
    // into index -1.
    if (s->destwidth < 1 || s->destheight < 1 || s->sourcewidth < 1 || s->sourceheight < 1) return;
    KS_GFX_CHECK_BITS(s->destmask, 0, 0, s->destwidth, s->destheight, s->destmaskbytesperrow);
    const auto step = static_cast<int32_t>(columnratio * 65536.0f);
    ForEachNearestRow(s, rowratio, [&](int32_t j, int32_t sy) {
        const uint8_t *src = s->sourcemask + int64_t{sy} * s->sourcemaskbytesperrow;
        uint8_t *dst = s->destmask + int64_t{j} * s->destmaskbytesperrow;
        int32_t pos = 0;
        // Each column is limited to the last source column, since there is no check beforehand as
        // in the colour path. Bits are set or cleared one by one, so the unused bits of the last
        // byte keep their values.
        for (int32_t i = 0; i < s->destwidth; i++, pos += step)
            SetBit(dst, i, Bit(src, int64_t{s->x} + std::min(pos >> 16, s->sourcewidth - 1)));
    });
}

// Works like the mask scaling but on whole bytes, with no s->x offset. The ratios come from the
// caller and should be source size over destination size, as ScalePixels computes them.
void ScalePlanePixels(const scalepixelsinfo *s, float columnratio, float rowratio) {
    if (s->destwidth < 1 || s->destheight < 1 || s->sourcewidth < 1 || s->sourceheight < 1) return;
    KS_GFX_CHECK_PIXELS(s->destplane, 0, 0, s->destwidth, s->destheight, s->destplanebytesperrow, 1);
    const auto step = static_cast<int32_t>(columnratio * 65536.0f);
    ForEachNearestRow(s, rowratio, [&](int32_t j, int32_t sy) {
        const uint8_t *src = s->sourceplane + int64_t{sy} * s->sourceplanebytesperrow;
        uint8_t *dst = s->destplane + int64_t{j} * s->destplanebytesperrow;
        int32_t pos = 0;
        for (int32_t i = 0; i < s->destwidth; i++, pos += step)
            dst[i] = src[std::min(pos >> 16, s->sourcewidth - 1)];
    });
}

void ScalePixels(const scalepixelsinfo *s) {
    if (s->destwidth < 1 || s->destheight < 1 || s->sourcewidth < 1 || s->sourceheight < 1) return;
    const float columnratio = static_cast<float>(s->sourcewidth) / static_cast<float>(s->destwidth);
    const float rowratio = static_cast<float>(s->sourceheight) / static_cast<float>(s->destheight);
    // The bilinear path deals with mask and plane itself. Without source pixels there is nothing
    // to smooth, so a lone mask or plane is scaled by nearest neighbour even when smooth is set.
    if (s->source && s->smooth) {
        KS_GFX_CHECK_PIXELS(s->destination, 0, 0, s->destwidth, s->destheight, s->destrowlength,
                            s->bytesperpixel);
        ScaleBilinear(s);
        return;
    }
    // Tested before the mask and the plane, so an unsupported pixel size leaves all destinations
    // untouched rather than only the colours.
    if (s->source && s->bytesperpixel != 2 && s->bytesperpixel != 4) return;
    // Here mask and plane are independent and both are scaled when present. They use the same
    // ratios as the colours, so all three pick the same source row and column for a destination
    // pixel.
    if (s->sourcemask) ScaleMaskPixels(s, columnratio, rowratio);
    if (s->sourceplane) ScalePlanePixels(s, columnratio, rowratio);
    if (!s->source) return;
    KS_GFX_CHECK_PIXELS(s->destination, 0, 0, s->destwidth, s->destheight, s->destrowlength,
                        s->bytesperpixel);
    if (s->bytesperpixel == 4)
        ScaleRgbNearest<uint32_t>(s, columnratio, rowratio);
    else
        ScaleRgbNearest<uint16_t>(s, columnratio, rowratio);
}
