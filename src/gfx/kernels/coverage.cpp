// The coverage kernels: a colour (or source pixels) laid over RGB pixels through an 8-bit coverage
// plane, as hard copies (mode 0), blends (modes 1 and 4, the latter on a 0-64 scale) or blends that also
// move the destination's alpha plane towards the coverage (modes 2 and 3).
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/blendrow.h"
#include "gfx/kernels/pixel16.h"
#include "gfx/kernels/rectcheck.h"

namespace {

// Per-format blend of one pixel by k (fourth byte of 4-byte pixels cleared).
struct blend32 {
    // Taken once per call from the pixel format and passed unchanged to the blend of each pixel.
    uint32_t keep;
    uint32_t operator()(uint32_t d, uint32_t s, uint32_t k) const {
        return gfxblend::BlendPixel32(d, s, k, keep);
    }
};
struct blend16 {
    uint32_t format;
    uint16_t operator()(uint16_t d, uint16_t s, uint32_t k) const {
        return gfxpixel16::Blend(format, d, s, static_cast<int32_t>(k));
    }
};

// Moves the destination alpha towards the coverage by c/256 of the gap, then scales the result by
// the level. With da 100, c 200 and level 255 the step is 100 * 200 >> 8 = 78, giving 178; level
// 128 turns that into 89. The arithmetic is signed because c may be below da, and the shift then
// rounds down: da 200 with c 100 gives 160.
inline uint8_t MovedAlpha(uint32_t da, uint32_t c, uint32_t level) {
    int32_t toward = static_cast<int32_t>(da) +
                     ((static_cast<int32_t>(c) - static_cast<int32_t>(da)) * static_cast<int32_t>(c) >> 8);
    return static_cast<uint8_t>(static_cast<uint32_t>(toward) * level / 255);
}

// 32 becomes 128 and 63 becomes 252. 64 needs its own case because 4 * 64 would wrap to 0, and
// full coverage would then draw nothing.
inline uint32_t Coverage64(uint32_t c) { return c == 64 ? 255 : (4 * c) & 0xFF; }

// Pointers to the first pixel of one row in each plane. A plane the request leaves null stays null
// here, so a mode may read only the planes it requires.
template <typename T>
struct rows {
    T *dest;
    const T *source;
    const uint8_t *coverage;
    uint8_t *alpha;
    const uint16_t *coverage16;
};

// The source pixels and both coverage planes share the coverage position, while the alpha plane
// shares the destination position. The row offset is multiplied in 64 bits so that large buffers
// do not overflow it.
template <typename T>
rows<T> RowsAt(const coverageblendinfo *c, int32_t j) {
    rows<T> r{};
    r.dest = reinterpret_cast<T *>(c->destination) + static_cast<int64_t>(c->desty + j) * c->destrowlength +
             c->destx;
    if (c->source)
        r.source = reinterpret_cast<const T *>(c->source) +
                   static_cast<int64_t>(c->coveragey + j) * c->sourcerowlength + c->coveragex;
    if (c->coverage)
        r.coverage =
            c->coverage + static_cast<int64_t>(c->coveragey + j) * c->coveragebytesperrow + c->coveragex;
    if (c->destalpha)
        r.alpha = c->destalpha + static_cast<int64_t>(c->desty + j) * c->destalphabytesperrow + c->destx;
    if (c->coverage16)
        r.coverage16 =
            c->coverage16 + static_cast<int64_t>(c->coveragey + j) * c->coverage16pitch + c->coveragex;
    return r;
}

// Every mode for any pixel type, one pixel at a time.
template <typename T, typename Blend>
void BlendRowGeneric(const coverageblendinfo *c, rows<T> r, Blend blend) {
    const T colour = static_cast<T>(c->colour);
    const uint32_t level = c->level;
    for (int32_t i = 0; i < c->width; i++) {
        T s = r.source ? r.source[i] : colour;
        T &d = r.dest[i];
        switch (c->mode) {
        case COVERAGE_BLEND:
        case COVERAGE_BLEND64: {
            uint32_t k = c->mode == COVERAGE_BLEND ? r.coverage[i] : Coverage64(r.coverage[i]);
            // Weight 0 leaves the pixel alone and 255 stores s exactly; only the weights between
            // them go through the blend.
            if (k) d = k == 255 ? s : blend(d, s, k);
            break;
        }
        case COVERAGE_ALPHA: {
            uint32_t k = r.coverage[i];
            if (k == 0) break;
            uint8_t &da = r.alpha[i];
            // With alpha 0 there is nothing visible to blend with, so the colour is stored whole
            // and the coverage goes into the alpha alone: k 128 at level 128 writes 128 * 128 /
            // 255 = 64.
            if (da == 0) {
                d = s;
                da = static_cast<uint8_t>(k * level / 255);
            } else {
                d = blend(d, s, k);
                da = MovedAlpha(da, k, level);
            }
            break;
        }
        case COVERAGE_ALPHA16: {
            uint32_t v = r.coverage16[i];
            if (v == 0) break;
            uint8_t &da = r.alpha[i];
            if (da == 0) {
                d = colour;
                da = static_cast<uint8_t>(v * level / 255);
            } else {
                // The blend weight is the low byte, so values up to 255 act as they do in mode 2.
                uint32_t k = v & 0xFF;
                d = blend(d, colour, k);
                da = MovedAlpha(da, k, level);
            }
            break;
        }
        default:
            // There is no partial effect here: a coverage of 1 writes the pixel as fully as 255.
            if (r.coverage[i]) d = s;
            break;
        }
    }
}

// Which planes are checked follows the mode, since a request may leave the planes it does not use
// null. The casts to void keep the parameters used even if the check macro expands to nothing.
void CheckCoverage(const coverageblendinfo *c, int bpp) {
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, bpp);
    if (c->mode == COVERAGE_ALPHA16)
        KS_GFX_CHECK_PIXELS(c->coverage16, c->coveragex, c->coveragey, c->width, c->height,
                            c->coverage16pitch, 2);
    else
        KS_GFX_CHECK_PIXELS(c->coverage, c->coveragex, c->coveragey, c->width, c->height,
                            c->coveragebytesperrow, 1);
    if (c->mode == COVERAGE_ALPHA || c->mode == COVERAGE_ALPHA16)
        KS_GFX_CHECK_PIXELS(c->destalpha, c->destx, c->desty, c->width, c->height, c->destalphabytesperrow,
                            1);
    (void)c;
    (void)bpp;
}

} // namespace

// Empty rectangles return before the checks and touch no plane. Modes 1 and 4 use the row blender,
// and the remaining modes take the generic loop.
void BlendColorThroughAlpha32(const coverageblendinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckCoverage(c, 4);
    const uint32_t keep = gfxblend::ColourBytes32(c->pixelformat);
    for (int32_t j = 0; j < c->height; j++) {
        rows<uint32_t> r = RowsAt<uint32_t>(c, j);
        if (c->mode == COVERAGE_BLEND) {
            gfxblend::BlendRow32(r.dest, r.source, c->colour, r.coverage, c->width, keep);
        } else if (c->mode == COVERAGE_BLEND64) {
            // The 0-64 scale becomes weights in pieces of a small buffer.
            uint8_t weights[256];
            // A row of 600 pixels is handled as pieces of 256, 256 and 88, so the buffer stays on
            // the stack whatever the width.
            for (int32_t i = 0; i < c->width; i += 256) {
                int32_t n = c->width - i < 256 ? c->width - i : 256;
                for (int32_t k = 0; k < n; k++)
                    weights[k] = static_cast<uint8_t>(Coverage64(r.coverage[i + k]));
                // A null source must stay null in each piece, because that is how the colour is
                // chosen; adding i to it would make it look like real pixels.
                gfxblend::BlendRow32(r.dest + i, r.source ? r.source + i : nullptr, c->colour, weights, n,
                                     keep);
            }
        } else {
            BlendRowGeneric<uint32_t>(c, r, blend32{keep});
        }
    }
}

// Every mode takes the generic loop here, including the two that the 32-bit version hands to the
// row blender.
void BlendColorThroughAlpha16(const coverageblendinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckCoverage(c, 2);
    for (int32_t j = 0; j < c->height; j++)
        BlendRowGeneric<uint16_t>(c, RowsAt<uint16_t>(c, j), blend16{c->pixelformat});
}
