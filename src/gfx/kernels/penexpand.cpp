// Pens to true colour: the expansion kernels, through a 256-entry pixel table.
#include "gfx/kernels/penexpand.h"

#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"

namespace {

using gfxrows::Bit;

// Converts the whole palette once per call, so the pixel loops only look values up. The pixel type
// selects the converter.
template <typename T>
void BuildTable(const penexpandinfo *c, T table[256]) {
    for (int i = 0; i < 256; i++) {
        table[i] =
            sizeof(T) == 4
                ? static_cast<T>(ConvertARGBToPixel32(static_cast<int32_t>(c->pixelformat), c->palette[i]))
                : static_cast<T>(ConvertColorToPixel(c->palette[i], c->pixelformat, 0));
    }
}

// The planes are tried in a fixed order: a source mask wins over the destination planes, and
// without either, only opaque pens are written.
template <typename T>
void ExpandPens(const penexpandinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->pens, 0, 0, c->width, c->height, c->penbytesperrow, 1);
    KS_GFX_CHECK_PIXELS(c->destination, 0, 0, c->width, c->height, c->destrowlength, sizeof(T));
    T table[256];
    BuildTable(c, table);
    // Kept at 32 bits: a value above 255 equals no pen, so every pen is then opaque.
    const uint32_t clear = c->transparentpen;
    for (int32_t j = 0; j < c->height; j++) {
        const uint8_t *pens = c->pens + static_cast<int64_t>(j) * c->penbytesperrow;
        T *d = reinterpret_cast<T *>(c->destination) + static_cast<int64_t>(j) * c->destrowlength;
        if (c->sourcemask) {
            const uint8_t *m = c->sourcemask + static_cast<int64_t>(j) * c->maskbytesperrow;
            for (int32_t i = 0; i < c->width; i++)
                if (Bit(m, int64_t{c->sourcemaskx} + i) && pens[i] != clear) d[i] = table[pens[i]];
        } else if (c->destmask || c->destalpha) {
            uint8_t *m = c->destmask ? c->destmask + static_cast<int64_t>(j) * c->maskbytesperrow : nullptr;
            uint8_t *a =
                c->destalpha ? c->destalpha + static_cast<int64_t>(j) * c->alphabytesperrow : nullptr;
            for (int32_t i = 0; i < c->width; i++) {
                // The colour is stored even for the transparent pen. Opacity is recorded only in
                // the mask or alpha, which is set for opaque pens and otherwise left as it was, so
                // a plane that should start out transparent must be cleared beforehand.
                d[i] = table[pens[i]];
                if (pens[i] == clear) continue;
                // When both planes are given, only the mask is updated. Pixel 10 sets bit 0x80 >>
                // 2 = 0x20 of byte 1.
                if (m)
                    m[i >> 3] = static_cast<uint8_t>(m[i >> 3] | (0x80 >> (i & 7)));
                else
                    a[i] = 255;
            }
        } else {
            for (int32_t i = 0; i < c->width; i++)
                if (pens[i] != clear) d[i] = table[pens[i]];
        }
    }
}

} // namespace

void ExpandPensToPixels32(const penexpandinfo *info) { ExpandPens<uint32_t>(info); }
void ExpandPensToPixels16(const penexpandinfo *info) { ExpandPens<uint16_t>(info); }
