// Pixels to the pens of a fixed palette. Each 5-6-5 colour cell is given its nearest pen the first
// time a pixel falls into it (distance (2 dR)^2 + (3 dG)^2 + dB^2 from the cell's centre, ties to the
// lower pen), through the quantiser's inverse colour map; dithering spreads the error of each pixel
// 7/16 to the right and 3, 5 and 1/16 into the next row, each error limited so that flat areas do
// not streak.
#include "gfx/remap.h"

#include "gfx/kernels/convert.h"
#include "gfx/kernels/penmath.h"
#include "gfx/kernels/quantizepixels.h"
#include "gfx/kernels/rows.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using namespace gfxpen;

// The nearest pen of the palette for a colour, through the quantiser's inverse colour map over the
// pens that take part (all of the first `colours` but the excluded one).
class penmapper {
public:
    penmapper(const uint32_t *palette, int32_t colours, int32_t excluded)
        : cells_(new (std::nothrow) uint16_t[kQuantizeCells]()) {
        for (int32_t i = 0; i < colours; i++) {
            if (i == excluded) continue;
            const rgb c = ColourOf(palette[i]);
            for (int n = 0; n < 3; n++) colormap_[count_][n] = uint8_t(c.c[n]);
            pens_[count_++] = uint8_t(i);
        }
    }
    explicit operator bool() const { return cells_ != nullptr; }

    int32_t Pen(const rgb &v) {
        return pens_[InverseColormapEntry(colormap_, count_, cells_.get(), v.c[0], v.c[1], v.c[2])];
    }

private:
    std::unique_ptr<uint16_t[]> cells_;
    uint8_t colormap_[256][3] = {};
    uint8_t pens_[256] = {};
    int32_t count_ = 0;
};

// A locked optional plane.
struct optionalplane {
    uintptr_t handle = 0;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    bool ok = true;
    explicit optionalplane(bitmapinfo *plane) {
        if (plane) ok = (handle = LockPlanePixels(plane, &pixels, &bytesperrow, 0)) != 0;
    }
    ~optionalplane() { UnlockPlanePixels(handle); }
    optionalplane(const optionalplane &) = delete;
    optionalplane &operator=(const optionalplane &) = delete;
};

enum class kind { opaque, transparent, skipped };

struct pixelresult {
    kind k;
    rgb colour;
};

class remapper {
public:
    remapper(const remapinfo *m, const optionalplane &mask, const optionalplane &alpha, penmapper &pens,
             int32_t transparentpen)
        : m_(m), mask_(mask), alpha_(alpha), pens_(pens), transparentpen_(transparentpen) {}

    void Row(int32_t j, int32_t *errors) {
        uint8_t *dest = m_->destination + int64_t{m_->desty + j} * m_->destbytesperrow + m_->destx;
        errorrow<int32_t> diffusion(errors);
        for (int32_t i = 0; i < m_->width; i++) {
            pixelresult p = Read(i, j, dest[i]);
            if (p.k != kind::opaque) {
                if (p.k == kind::transparent && !(m_->flags & REMAPF_ONTODEST))
                    dest[i] = uint8_t(transparentpen_);
                if (errors) diffusion.Skip(i);
                continue;
            }
            const rgb v = errors ? diffusion.Apply(p.colour, i) : p.colour;
            const int32_t pen = pens_.Pen(v);
            dest[i] = uint8_t(pen);
            if (errors) diffusion.Spread(v, ColourOf(m_->palette[pen]), i);
        }
        if (errors) diffusion.End(m_->width);
    }

private:
    bool MaskBit(int32_t i, int32_t j) const {
        return gfxrows::Bit(mask_.pixels + int64_t{m_->sourcey + j} * mask_.bytesperrow,
                            int64_t{m_->sourcex} + i);
    }

    // The colour of the pen already in the destination blended towards c by k (0-255).
    rgb OntoDest(const rgb &c, int32_t k, uint8_t destpen) const {
        const rgb d = ColourOf(m_->palette[destpen]);
        return k == 255 ? c : k == 0 ? d : Mix(d, c, k);
    }

    pixelresult Read(int32_t i, int32_t j, uint8_t destpen) const {
        const int64_t x = int64_t{m_->sourcex} + i, y = int64_t{m_->sourcey} + j;
        const uint8_t *pixel = m_->source + (y * m_->sourcerowlength + x) * m_->bytesperpixel;
        const bool level = m_->level != 0xFFFFFFFF;
        if (m_->pixelformat == PIXFMT_PLANE8) {
            if (m_->drawcolour != 0xFFFFFFFF) {
                // No coverage leaves the pen: mapping its own colour back could pick a neighbour.
                const int32_t k = int32_t(std::min(m_->level, 255u) * pixel[0] / 255);
                if (k == 0) return {kind::skipped, {}};
                return {kind::opaque, OntoDest(ColourOf(m_->drawcolour), k, destpen)};
            }
            if (pixel[0] == m_->transparentpen || (mask_.pixels && !MaskBit(i, j)))
                return {kind::transparent, {}};
            rgb c = ColourOf(m_->sourcepalette[pixel[0]]);
            return {kind::opaque, level ? OntoDest(c, int32_t(std::min(m_->level, 255u)), destpen) : c};
        }
        uint8_t bytes[3] = {};
        UnpackPixelForQuantize(pixel, m_->pixelformat, nullptr, bytes);
        rgb c{{bytes[0], bytes[1], bytes[2]}};
        int32_t k = level ? int32_t(std::min(m_->level, 255u)) : 255;
        if (alpha_.pixels) {
            const uint8_t a = alpha_.pixels[y * alpha_.bytesperrow + x];
            if (!(m_->flags & REMAPF_ONTODEST)) {
                const int32_t threshold = m_->threshold < 0 ? 128 : m_->threshold;
                if (a <= threshold) return {kind::transparent, {}};
            } else if (a == 0) {
                return {kind::skipped, {}};
            } else if (a != 255) {
                k = level ? (k * a / 255) & 0xFF : a;
            }
        } else if (mask_.pixels) {
            if (!MaskBit(i, j)) return {kind::transparent, {}};
        } else if ((m_->flags & REMAPF_KEYCOLOUR) &&
                   (m_->key & 0xFFFFFF) ==
                       ((uint32_t(c.c[0]) << 16) | (uint32_t(c.c[1]) << 8) | uint32_t(c.c[2]))) {
            return {kind::transparent, {}};
        }
        return {kind::opaque, k == 255 ? c : OntoDest(c, k, destpen)};
    }

    const remapinfo *m_;
    const optionalplane &mask_, &alpha_;
    penmapper &pens_;
    int32_t transparentpen_;
};

// The pen that marks transparency, or -1 when transparent pixels keep the destination or there are none.
int32_t TransparentPen(const remapinfo *m, int32_t colours) {
    if (m->flags & REMAPF_ONTODEST) return -1;
    const bool pensource = m->pixelformat == PIXFMT_PLANE8 && m->drawcolour == 0xFFFFFFFF;
    const bool transparency = m->mask || m->alpha || (pensource && m->transparentpen != 0xFFFFFFFF) ||
                              (!pensource && (m->flags & REMAPF_KEYCOLOUR));
    if (!transparency) return -1;
    return pensource && m->transparentpen < uint32_t(colours) ? int32_t(m->transparentpen) : colours - 1;
}

} // namespace

int RemapPixelsToPalette(const remapinfo *m) {
    if (m->outtransparentpen) *m->outtransparentpen = 0xFFFFFFFF;
    if (m->width < 1 || m->height < 1 || !m->source || !m->destination || !m->palette) return 0;
    if (m->pixelformat == PIXFMT_PLANE8 && m->drawcolour == 0xFFFFFFFF && !m->sourcepalette) return 0;
    const int32_t colours = std::clamp(m->colours, 2, 256);
    const int32_t transparentpen = TransparentPen(m, colours);
    const int32_t excluded = transparentpen >= 0           ? transparentpen
                             : (m->flags & REMAPF_RESERVE) ? colours - 1
                                                           : -1;
    optionalplane mask(m->mask), alpha(m->alpha);
    if (!mask.ok || !alpha.ok) return ERR_LOCKBMAP;
    penmapper pens(m->palette, colours, excluded);
    std::unique_ptr<int32_t[]> errors;
    if (m->flags & REMAPF_DITHER) errors.reset(new (std::nothrow) int32_t[3 * (size_t(m->width) + 2)]());
    if (!pens || ((m->flags & REMAPF_DITHER) && !errors)) return ERR_MEM;
    remapper r(m, mask, alpha, pens, transparentpen);
    for (int32_t j = 0; j < m->height; j++) r.Row(j, errors.get());
    if (m->outtransparentpen && transparentpen >= 0) *m->outtransparentpen = uint32_t(transparentpen);
    return 0;
}
