// The mask and compositing routines of the masked renderers.
#include "fx/fxmasks.h"

#include "display/display.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"

#include <algorithm>

namespace {

// The && order matters: the null test guards the member reads, and the sign tests come before the
// casts to unsigned. A plane larger than width x height is accepted.
bool FitsPlane(const bitmapinfo *plane, int32_t width, int32_t height) {
    return plane && width > 0 && height > 0 && uint32_t(width) <= plane->width &&
           uint32_t(height) <= plane->height;
}

} // namespace

// Direct mode takes three blits: the old background into the work bitmap, the new picture over it,
// then the result to the target. The target thus receives finished pixels only, never the bare
// background in between.
void ComposeFxRect(transitionfxinfo *ctx, const composefxrectinfo *r) {
    if (r->width < 1 || r->height < 1) return;
    if (ctx->realtime) {
        // The layer's images are addressed relative to the layer, so its position is taken off: tx
        // 110 with ctx->x 100 draws at column 10. The work bitmaps and the target are not used in
        // this mode.
        BlitToFxLayer(ctx, r->sx, r->sy, r->tx - ctx->x, r->ty - ctx->y, r->width, r->height,
                      r->layerflags | ((ctx->explicitflush || ctx->noflush) ? uint32_t(FXLAYER_NOSHOW) : 0u));
        return;
    }
    const uint32_t *bgpalette = ctx->bgpic ? ctx->bgpic->master.palette : nullptr;
    blitsetinfo old{};
    old.source = ctx->back;
    old.sourcechunky = ctx->back ? nullptr : ctx->backchunky;
    old.sourcepalette = const_cast<uint32_t *>(bgpalette);
    old.sourcex = r->sx, old.sourcey = r->sy;
    old.destrgb = r->work, old.destchunky = r->workpens;
    old.width = r->width, old.height = r->height;
    old.sourcewidth = r->srcwidth, old.sourceheight = r->srcheight;
    old.destwidth = r->width, old.destheight = r->height;
    old.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    BlitBitmapSet(ctx->state, &old);
    // The copy keeps the work destination, source position, sizes and flags, so the new picture
    // must share the background's srcwidth x srcheight layout.
    blitsetinfo fresh = old;
    fresh.source = r->src;
    fresh.sourcechunky = r->src ? nullptr : r->pens;
    fresh.sourcepalette = r->palette;
    fresh.mask = r->mask, fresh.alpha = r->alpha, fresh.transparentpen = r->transpen;
    BlitBitmapSet(ctx->state, &fresh);
    // This one starts from zero rather than from a copy, because the work bitmap holds the
    // rectangle at its own origin and the source position must be 0, 0.
    blitsetinfo out{};
    out.source = r->work;
    out.sourcechunky = r->work ? nullptr : r->workpens;
    out.sourcepalette = const_cast<uint32_t *>(bgpalette);
    out.destrgb = r->target;
    out.destx = r->tx, out.desty = r->ty;
    out.width = r->width, out.height = r->height;
    out.sourcewidth = r->width, out.sourceheight = r->height;
    out.destwidth = r->targetwidth, out.destheight = r->targetheight;
    out.flags = r->targetflags;
    BlitBitmapSet(ctx->state, &out);
}

// Each mode changes bits in one direction only, so the mask's earlier contents matter: mode 1
// gives an exact mask only when it starts cleared. Any other mode changes nothing.
void BuildTransparentPenMask(bitmapinfo *pens, int32_t transpen, bitmapinfo *mask, int32_t width,
                             int32_t height, int mode) {
    if (!FitsPlane(pens, width, height) || !FitsPlane(mask, width, height)) return;
    scopedplanelock p(pens, 0), m(mask, 1);
    if (!p || !m) return;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *row = p.pixels + size_t(y) * p.bytesperrow;
        uint8_t *bits = m.pixels + size_t(y) * m.bytesperrow;
        for (int32_t x = 0; x < width; x++) {
            // The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, bit 0x20.
            const uint8_t bit = uint8_t(0x80u >> (x & 7));
            // A transpen of -1 becomes 0xFFFFFFFF here, which no 8-bit pen equals, so every pixel
            // counts as opaque.
            const bool transparent = row[x] == uint32_t(transpen);
            if (mode == 1 && !transparent) bits[x >> 3] |= bit;
            if (mode == 0 && transparent) bits[x >> 3] &= uint8_t(~bit);
        }
    }
}

void ApplyShapeMaskToAlpha(bitmapinfo *mask, bitmapinfo *destalpha, bitmapinfo *srcalpha, int32_t width,
                           int32_t height, int invert) {
    // One missing or too small plane leaves the destination alpha as it was.
    if (!FitsPlane(mask, width, height) || !FitsPlane(destalpha, width, height) ||
        !FitsPlane(srcalpha, width, height))
        return;
    scopedplanelock m(mask, 0), d(destalpha, 1), s(srcalpha, 0);
    if (!m || !d || !s) return;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t *bits = m.pixels + size_t(y) * m.bytesperrow;
        const uint8_t *from = s.pixels + size_t(y) * s.bytesperrow;
        uint8_t *to = d.pixels + size_t(y) * d.bytesperrow;
        for (int32_t x = 0; x < width; x++) {
            // Comparing invert with 0 first makes any nonzero value count as one. With alpha 200
            // and a set bit, invert 0 writes 200 and invert 1 writes 0.
            const bool set = bits[x >> 3] & (0x80u >> (x & 7));
            to[x] = set != (invert != 0) ? from[x] : 0;
        }
    }
}
