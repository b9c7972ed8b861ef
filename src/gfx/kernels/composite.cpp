// The composite kernels: a source (or one colour) drawn through its 8-bit alpha plane, by blending
// (mode 0), copying where alpha is non-zero (mode 1) or composing over a destination that has an
// alpha plane of its own (mode 2).
#include "gfx/kernels/composite.h"
#include "gfx/kernels/blendrow.h"
#include "gfx/kernels/pixel16.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"

#include <algorithm>

namespace {

using gfxrows::Row;

// Each kernel calls this after its empty-rectangle return, with bpp as the bytes per pixel of
// source and destination. The alpha plane holds one byte per pixel, so its row length is already
// in bytes.
void CheckComposite(const compositeinfo *c, int bpp) {
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destrowlength, bpp);
    KS_GFX_CHECK_PIXELS(c->alpha, c->planex, c->planey, c->width, c->height, c->alphabytesperrow, 1);
    if (c->source)
        KS_GFX_CHECK_PIXELS(c->source, c->sourcex, c->sourcey, c->width, c->height, c->sourcerowlength, bpp);
    (void)c;
    (void)bpp;
}

// The weights of mode 2 for source alpha a (1-254) over destination alpha da.
struct overalpha {
    // out is the combined alpha and the divisor of OverChannel, w the destination's share of it,
    // both on a 0-255 scale.
    uint32_t out, w;
};
inline overalpha OverAlpha(uint32_t a, uint32_t da) {
    // For a = 128 over da = 128 this gives out = 49023 / 255 = 192 and w = 16383 / 255 = 64. out
    // equals a + w, so it is at least 1 for the allowed range of a.
    uint32_t out = std::min((255 * a + (255 - a) * da + 127) / 255, 255u);
    return {out, ((255 - a) * da + 127) / 255};
}
inline uint32_t OverChannel(uint32_t s, uint32_t d, uint32_t a, overalpha o) {
    // With s = 200, d = 100, a = 128, w = 64 and out = 192 the result is 32127 / 192 = 167. The
    // cap holds the result to one byte, so a caller can shift it into a pixel without disturbing
    // the neighbouring channels.
    return std::min((s * a + d * o.w + 127) / o.out, 255u);
}

// Walks the rectangle and calls op(destination, source pixel or colour, alpha, destination alpha).
template <typename T, typename Op>
void ForEachPixel(const compositeinfo *c, Op op) {
    for (int32_t j = 0; j < c->height; j++) {
        // op gets the destination pixel by reference, so an op that returns without assigning
        // leaves that pixel as it was.
        T *d = Row<T>(c->destination, c->destx, c->desty + j, c->destrowlength);
        const T *s = c->source ? Row<T>(c->source, c->sourcex, c->sourcey + j, c->sourcerowlength) : nullptr;
        // The row number is widened before the multiplication, so a large plane cannot overflow 32
        // bits.
        const uint8_t *a = c->alpha + static_cast<int64_t>(c->planey + j) * c->alphabytesperrow + c->planex;
        // The destination's alpha is addressed by the destination position, not by planex and
        // planey. Without such a plane op receives 0.
        const uint8_t *da =
            c->destalpha
                ? c->destalpha + static_cast<int64_t>(c->desty + j) * c->destalphabytesperrow + c->destx
                : nullptr;
        for (int32_t i = 0; i < c->width; i++) {
            // For 16-bit pixels the cast keeps the low half of the colour.
            T sp = s ? s[i] : static_cast<T>(c->colour);
            op(d[i], sp, a[i], da ? da[i] : 0);
        }
    }
}

} // namespace

void CompositePixels32(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 4);
    // There is no pixel loop here: the rectangle is described once and the row blend does the
    // work. Its pointers must already include the x and y offsets, because the description has no
    // fields for them.
    gfxblend::blendrect32 r{};
    r.dest = Row<uint32_t>(c->destination, c->destx, c->desty, c->destrowlength);
    r.destrowlength = c->destrowlength;
    r.source = c->source ? Row<uint32_t>(c->source, c->sourcex, c->sourcey, c->sourcerowlength) : nullptr;
    r.sourcerowlength = c->sourcerowlength;
    r.colour = c->colour;
    r.weight = c->alpha + static_cast<int64_t>(c->planey) * c->alphabytesperrow + c->planex;
    r.weightbytesperrow = c->alphabytesperrow;
    r.width = c->width, r.height = c->height;
    r.keep = gfxblend::ColourBytes32(c->pixelformat);
    gfxblend::BlendRect32(r);
}

void CompositePixels32Mode1(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 4);
    // Alpha serves as a plain mask: a value of 1 copies the pixel as fully as 255 does, fourth
    // byte included.
    ForEachPixel<uint32_t>(c, [](uint32_t &d, uint32_t s, uint32_t a, uint32_t) {
        if (a) d = s;
    });
}

void CompositePixels32Mode2(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 4);
    const uint32_t keep = gfxblend::ColourBytes32(c->pixelformat);
    ForEachPixel<uint32_t>(c, [keep](uint32_t &d, uint32_t s, uint32_t a, uint32_t da) {
        // The two ends are settled before OverAlpha, which takes 1-254. With a and da both 0, out
        // would be 0 and OverChannel would divide by it.
        if (a == 0) return;
        if (a == 255) {
            d = s;
            return;
        }
        overalpha o = OverAlpha(a, da);
        uint32_t r = 0;
        // All four bytes go through the same formula, so the channel order does not matter; keep
        // then clears the byte that is not a colour.
        for (int shift = 0; shift < 32; shift += 8)
            r |= OverChannel((s >> shift) & 0xFF, (d >> shift) & 0xFF, a, o) << shift;
        d = r & keep;
    });
}

void CompositePixels16(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 2);
    const uint32_t format = c->pixelformat;
    ForEachPixel<uint16_t>(c, [format](uint16_t &d, uint16_t s, uint32_t a, uint32_t) {
        if (a == 0) return;
        // Blend is reached with weights 1-254 only, since both ends are decided here.
        d = a == 255 ? s : gfxpixel16::Blend(format, d, s, static_cast<int32_t>(a));
    });
}

void CompositePixels16Mode1(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 2);
    ForEachPixel<uint16_t>(c, [](uint16_t &d, uint16_t s, uint32_t a, uint32_t) {
        if (a) d = s;
    });
}

void CompositePixels16Mode2(const compositeinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    CheckComposite(c, 2);
    const uint32_t format = c->pixelformat;
    ForEachPixel<uint16_t>(c, [format](uint16_t &d, uint16_t s, uint32_t a, uint32_t da) {
        if (a == 0) return;
        if (a == 255) {
            d = s;
            return;
        }
        overalpha o = OverAlpha(a, da);
        // OverChannel takes one channel at a time, so both pixels are split into channels first
        // and packed again in the same format.
        gfxpixel16::rgb8 dc = gfxpixel16::Unpack(format, d), sc = gfxpixel16::Unpack(format, s);
        auto ch = [&](int32_t sv, int32_t dv) {
            return static_cast<int32_t>(
                OverChannel(static_cast<uint32_t>(sv), static_cast<uint32_t>(dv), a, o));
        };
        d = gfxpixel16::Pack(format, {ch(sc.r, dc.r), ch(sc.g, dc.g), ch(sc.b, dc.b)});
    });
}

// The order must follow COMPOSITE_BLEND, COMPOSITE_COPY and COMPOSITE_OVERALPHA, which serve as
// indices. The extern declaration in the header gives these const arrays external linkage.
const compositekernel kCompositeKernels32[3] = {CompositePixels32, CompositePixels32Mode1,
                                                CompositePixels32Mode2};
const compositekernel kCompositeKernels16[3] = {CompositePixels16, CompositePixels16Mode1,
                                                CompositePixels16Mode2};
