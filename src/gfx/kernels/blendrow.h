// The blend of one row of 4-byte pixels by an 8-bit weight per pixel, shared by the composite and
// coverage kernels: weight 0 keeps the destination, 255 takes the source pixel whole, any other weight
// k makes each colour channel d + floor((s - d) k / 256) and clears the fourth byte. `keep` is the
// word mask of the three colour bytes of the pixel format (0x00FFFFFF or 0xFFFFFF00).
//
// d + floor((s - d) k / 256) equals (d (256 - k) + s k) >> 8 with both products non-negative and their
// sum below 65536, so the vector path works in unsigned 16-bit lanes and gives the same bytes as the
// scalar path, which works on two channels per 32-bit word. The AVX2 path biases both pixels by -128
// and takes the two products and their sum in one multiply-add of unsigned weight bytes (256 - k, k)
// by signed pixel bytes: the biased sum is the exact sum minus 32768, which fits a signed 16-bit lane.
#pragma once

#include <cstdint>

namespace gfxblend {

// The three colour bytes of a 4-byte pixel of the format.
inline uint32_t ColourBytes32(uint32_t format) {
    return format == 11 || format == 12 ? 0xFFFFFF00u : 0x00FFFFFFu;
}

inline uint32_t BlendPixel32(uint32_t d, uint32_t s, uint32_t k, uint32_t keep) {
    uint32_t inv = 256 - k;
    uint32_t rb = (((d & 0x00FF00FF) * inv + (s & 0x00FF00FF) * k) >> 8) & 0x00FF00FF;
    uint32_t ag = (((d >> 8) & 0x00FF00FF) * inv + ((s >> 8) & 0x00FF00FF) * k) & 0xFF00FF00;
    return (rb | ag) & keep;
}

// Source pixels (`source` advances) or one colour (`source` NULL).
void BlendRow32Scalar(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep);
void BlendRow32Vector(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight,
                      int32_t n, uint32_t keep);
// Only where gfxrow::HasAvx2().
void BlendRow32Avx2(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight, int32_t n,
                    uint32_t keep);

// A rectangle of rows to blend: dest and source (NULL: colour) at their first pixel with their row
// lengths in pixels, the weights at their first byte with their bytes per row.
struct blendrect32 {
    uint32_t *dest;
    int64_t destrowlength;
    const uint32_t *source;
    int64_t sourcerowlength;
    uint32_t colour;
    const uint8_t *weight;
    int64_t weightbytesperrow;
    int32_t width, height;
    uint32_t keep;
};
// Every row blended as by the row blend, with the path chosen once for the rectangle.
void BlendRect32Vector(const blendrect32 &r);
// Only where gfxrow::HasAvx2().
void BlendRect32Avx2(const blendrect32 &r);
// The widest path of this processor.
void BlendRect32(const blendrect32 &r);

// The widest path of this processor.
void BlendRow32(uint32_t *dest, const uint32_t *source, uint32_t colour, const uint8_t *weight, int32_t n,
                uint32_t keep);

// The mix of two rows of 4-byte pixels by one level into a third: every byte (the fourth too)
// becomes (o (256 - level) + f level) >> 8 of the old row's o and the fresh row's f, that is
// o + floor((f - o) level / 256); level 0 gives the old row, 256 the fresh one. The output may be
// either input row. All three paths give the same bytes.
void MixRow32Scalar(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level);
void MixRow32Vector(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level);
// Only where gfxrow::HasAvx2().
void MixRow32Avx2(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level);
// The widest path of this processor.
void MixRow32(uint32_t *out, const uint32_t *old, const uint32_t *fresh, int32_t n, uint32_t level);

} // namespace gfxblend
