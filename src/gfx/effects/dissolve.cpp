// Dissolve and roll kernels of the transitions.
#include "gfx/effects/dissolve.h"

#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"

#include <cmath>

using gfxrows::Bit;
using gfxrows::SetBit;

namespace {

// Copies one rectangle of 4- or 2-byte pixels. Per pixel the first source of transparency present
// decides: mask, then alpha plane, then pen palette, else a plain copy. Nothing is clipped here,
// so the caller must pass coordinates inside both pictures, as RollPixels does.
template <typename Word>
int32_t Roll(const rollinfo *p, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
             int32_t dy) {
    if (height < 1) return 0;
    Word palette[256];
    const bool pens = !p->sourcemask && !p->sourcealpha && p->palette;
    // The palette is converted once per call, so the pixel loop needs just a lookup.
    if (pens)
        for (int32_t i = 0; i < 256; i++)
            palette[i] = Word(ConvertColorToPixel(p->palette[i] & 0xFFFFFF, uint32_t(p->pixelformat), 0));
    for (int32_t r = 0; r < height; r++) {
        // 64-bit row numbers keep the products with the row lengths from overflowing int32_t.
        const int64_t from = int64_t(sy) + r, to = int64_t(dy) + r;
        Word *out = reinterpret_cast<Word *>(p->destination) + to * p->destrowlength;
        for (int32_t c = 0; c < width; c++) {
            const int64_t fx = int64_t(sx) + c, tx = int64_t(dx) + c;
            if (p->sourcemask) {
                const bool on = Bit(p->sourcemask + from * p->sourcemaskbytesperrow, fx);
                if (on) out[tx] = reinterpret_cast<const Word *>(p->source)[from * p->sourcerowlength + fx];
                // The destination bit is written for off pixels too: a transparent source pixel
                // clears it while the colour below stays.
                if (p->destmask) SetBit(p->destmask + to * p->destmaskbytesperrow, tx, on);
            } else if (p->sourcealpha) {
                const uint8_t a = p->sourcealpha[from * p->sourcealphabytesperrow + fx];
                if (a) out[tx] = reinterpret_cast<const Word *>(p->source)[from * p->sourcerowlength + fx];
                if (p->destalpha) p->destalpha[to * p->destalphabytesperrow + tx] = a;
            } else if (pens) {
                const uint8_t pen = p->source[from * p->sourcerowlength + fx];
                // A transparentpen outside 0..255, such as -1, matches no pen and makes the whole
                // source opaque.
                const bool on = int32_t(pen) != p->transparentpen;
                if (on) out[tx] = palette[pen];
                if (p->destmask) SetBit(p->destmask + to * p->destmaskbytesperrow, tx, on);
            } else {
                out[tx] = reinterpret_cast<const Word *>(p->source)[from * p->sourcerowlength + fx];
            }
        }
    }
    return 1;
}

} // namespace

void DissolveMask(const dissolveinfo *p, int32_t threshold) {
    // A mask without a source counts as fully set, but an alpha plane needs source bytes to copy.
    if (!p->destination || !p->noise || (p->alpha && !p->source)) return;
    for (int32_t y = 0; y < p->height; y++) {
        const uint8_t *noise = p->noise + int64_t(y) * p->width;
        const uint8_t *from = p->source ? p->source + int64_t(y) * p->sourcebytesperrow : nullptr;
        uint8_t *to = p->destination + int64_t(y) * p->destbytesperrow;
        for (int32_t x = 0; x < p->width; x++) {
            // Noise is 0..255, so without the direction flag threshold 0 shows nothing and 256
            // shows everything; with the flag it is the reverse.
            const bool visible = p->direction ? noise[x] >= threshold : noise[x] < threshold;
            if (p->alpha)
                to[x] = visible ? from[x] : 0;
            else
                SetBit(to, x, visible && (!from || Bit(from, x)));
        }
    }
}

void RollPixels(rollinfo *p) {
    const int32_t dim = p->direction == 0 ? p->height : p->width;
    const int32_t n = p->linecount;
    // The results are reset before the early return, so an empty roll reports 0 lines.
    p->linesdrawn = 0, p->firstline = -100000, p->positionused = p->position;
    if (n < 1 || !p->lines) return;
    const double step = 6.283185307179586 / n;
    for (int32_t i = 0; i < n; i++) {
        const int64_t line = int64_t(p->position) + 1 - n + i;
        const double s = std::trunc(p->lines[i] / step) + p->position;
        // Written as !(s >= 0) the test also drops a NaN angle before the cast to int32_t.
        if (line < 0 || line >= dim || !(s >= 0) || s >= dim) continue;
        const auto l = int32_t(line), src = int32_t(s);
        if (p->firstline == -100000) p->firstline = l;
        int32_t (*copy)(const rollinfo *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) =
            p->kind == 4   ? RollPixels32
            : p->kind == 2 ? RollPixels16
            : p->kind == 1 ? RollPixels8
                           : nullptr;
        if (!copy) continue;
        // A line is a rectangle one row high or one column wide, and the kernel's return of 1
        // counts it.
        p->linesdrawn +=
            p->direction == 0 ? copy(p, 0, src, p->width, 1, 0, l) : copy(p, src, 0, 1, p->height, l, 0);
    }
}

int32_t RollPixels32(const rollinfo *info, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                     int32_t dy) {
    return Roll<uint32_t>(info, sx, sy, width, height, dx, dy);
}

int32_t RollPixels16(const rollinfo *info, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                     int32_t dy) {
    return Roll<uint16_t>(info, sx, sy, width, height, dx, dy);
}

// Source and destination both hold pens, so no palette is used. Transparency comes from
// transparentpen alone; the record's source mask and alpha planes are not read.
int32_t RollPixels8(const rollinfo *p, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx,
                    int32_t dy) {
    if (height < 1) return 0;
    for (int32_t r = 0; r < height; r++) {
        const uint8_t *from = p->source + (int64_t(sy) + r) * p->sourcerowlength;
        uint8_t *to = p->destination + (int64_t(dy) + r) * p->destrowlength;
        for (int32_t c = 0; c < width; c++) {
            const uint8_t pen = from[int64_t(sx) + c];
            const bool on = int32_t(pen) != p->transparentpen;
            if (on) to[int64_t(dx) + c] = pen;
            if (p->destmask)
                SetBit(p->destmask + (int64_t(dy) + r) * p->destmaskbytesperrow, int64_t(dx) + c, on);
        }
    }
    return 1;
}
