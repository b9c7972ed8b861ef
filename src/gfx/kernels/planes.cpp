// Kernels on 8-bit planes and 1-bit masks: combining two planes by a plane mode, editing a mask from
// plane bytes and a key, and cutting a blit's transparency down to a clip region's mask.
#include "gfx/kernels/planes.h"
#include "gfx/kernels/rectcheck.h"
#include "gfx/kernels/rows.h"

#include <algorithm>

namespace {

using gfxrows::Bit;
using gfxrows::SetBit;
// Works through rectangles of byte planes and of bit masks whose first pixel is the top bit of a
// byte. CombinePlanes turns the plane mode into a small per-byte operation and hands it to
// Combine, which owns the loops. BuildMaskFromPlaneBytes reduces a plane byte to a hit or a miss
// and lets the mask mode decide what that does to the mask bit. ApplyClipMask has two paths, bytes
// when a source alpha plane is given and bits otherwise. The three entry points return on an empty
// rectangle before they check or address memory.
inline void ToggleBit(uint8_t *row, int64_t x) { row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7)); }

// The 64-bit parameters keep the row product from overflowing for tall or wide planes.
inline const uint8_t *At(const uint8_t *base, int64_t x, int64_t y, int64_t bytesperrow) {
    return base + y * bytesperrow + x;
}
inline uint8_t *At(uint8_t *base, int64_t x, int64_t y, int64_t bytesperrow) {
    return base + y * bytesperrow + x;
}

// Runs op(s, d, i, j) -> new d over the rectangle.
template <typename Op>
void Combine(const planeblitinfo *c, Op op) {
    for (int32_t j = 0; j < c->height; j++) {
        const uint8_t *s = At(c->source, c->sourcex, c->sourcey + j, c->sourcebytesperrow);
        uint8_t *d = At(c->destination, c->destx, c->desty + j, c->destbytesperrow);
        // The operation sees the old destination byte before it is replaced; i and j count from
        // the rectangle's corner, not the plane's, and mode 12 alone uses them.
        for (int32_t i = 0; i < c->width; i++) d[i] = op(s[i], d[i], i, j);
    }
}

// The union of two alpha values: the source laid over the destination.
inline uint8_t AlphaUnion(uint32_t s, uint32_t d) {
    // The two ends skip the division. Otherwise the result is s + (255 - s) d / 255, rounded to
    // nearest by the 127: s = 128 and d = 128 give 49023 / 255 = 192.
    if (s == 255) return 255;
    if (s == 0) return static_cast<uint8_t>(d);
    return static_cast<uint8_t>(std::min((255 * s + (255 - s) * d + 127) / 255, 255u));
}

} // namespace

void CombinePlanes(const planeblitinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    KS_GFX_CHECK_PIXELS(c->source, c->sourcex, c->sourcey, c->width, c->height, c->sourcebytesperrow, 1);
    KS_GFX_CHECK_PIXELS(c->destination, c->destx, c->desty, c->width, c->height, c->destbytesperrow, 1);
    const uint32_t p = c->parameter;
    // Modes that need a key or a fixed value take the lowest parameter byte, mode 11 also the next
    // one, while mode 4 uses all 32 bits as its factor.
    const uint8_t k = static_cast<uint8_t>(p & 0xFF), second = static_cast<uint8_t>((p >> 8) & 0xFF);
    switch (c->planemode) {
    case 1: Combine(c, [](uint8_t s, uint8_t d, int, int) { return s ? s : d; }); break;
    case 2:
        Combine(c, [](uint8_t s, uint8_t d, int, int) { return s ? static_cast<uint8_t>(255 - s) : d; });
        break;
    case 3: Combine(c, [](uint8_t s, uint8_t d, int, int) { return s ? uint8_t{255} : d; }); break;
    case 4:
        // Scales non-zero source bytes by p / 255, rounding down: s = 200 and p = 128 give 100, p
        // = 255 leaves s unchanged. The 64-bit product holds any p.
        Combine(c, [p](uint8_t s, uint8_t d, int, int) {
            return s ? static_cast<uint8_t>(uint64_t{s} * p / 255) : d;
        });
        break;
    case 5:
        // The inverted source lands only where both planes are non-zero; elsewhere the destination
        // stays.
        Combine(c, [](uint8_t s, uint8_t d, int, int) { return s && d ? static_cast<uint8_t>(255 - s) : d; });
        break;
    case 6: Combine(c, [k](uint8_t s, uint8_t d, int, int) { return s ? k : d; }); break;
    // Unlike mode 5 this clears the destination wherever either byte is zero.
    case 7: Combine(c, [](uint8_t s, uint8_t d, int, int) { return s && d ? s : uint8_t{0}; }); break;
    case 8: Combine(c, [k](uint8_t s, uint8_t d, int, int) { return s == k ? k : d; }); break;
    case 9: Combine(c, [](uint8_t s, uint8_t d, int, int) { return AlphaUnion(s, d); }); break;
    case 10: Combine(c, [k](uint8_t s, uint8_t d, int, int) { return s != k ? s : d; }); break;
    // The key byte marks the background; whatever differs from it is painted as a flat shape in
    // the second parameter byte.
    case 11: Combine(c, [k, second](uint8_t s, uint8_t d, int, int) { return s != k ? second : d; }); break;
    case 12: {
        // Indexed with the rectangle-relative i and j, so the third plane must supply height rows
        // of width bytes from its start.
        const uint8_t *third = c->third;
        const int64_t tbpr = c->thirdbytesperrow;
        Combine(c, [third, tbpr](uint8_t s, uint8_t d, int i, int j) { return s ? third[j * tbpr + i] : d; });
        break;
    }
    default: Combine(c, [](uint8_t s, uint8_t, int, int) { return s; }); break;
    }
}

void BuildMaskFromPlaneBytes(const uint8_t *plane, uint8_t *mask, int32_t planebytesperrow,
                             int32_t maskbytesperrow, uint32_t maskmode, const planekeyinfo *key) {
    // A width or height of 2^31 or more turns negative here and is dropped by the next test. That
    // test also stops unknown modes, so the switch below needs no default.
    auto w = static_cast<int32_t>(key->width), h = static_cast<int32_t>(key->height);
    if (w < 1 || h < 1 || maskmode > MASKOR) return;
    KS_GFX_CHECK_PIXELS(plane, key->planex, key->planey, w, h, planebytesperrow, 1);
    KS_GFX_CHECK_BITS(mask, key->maskx, key->masky, w, h, maskbytesperrow);
    const bool equal = key->equal != 0;
    for (int32_t j = 0; j < h; j++) {
        const uint8_t *b = At(plane, key->planex, int64_t{key->planey} + j, planebytesperrow);
        uint8_t *m = mask + (int64_t{key->masky} + j) * maskbytesperrow;
        for (int32_t i = 0; i < w; i++) {
            // Comparing with `equal` flips the sense of the match: with key 5 and equal 0, byte 5
            // is a miss and byte 7 a hit. The key is compared in full, so one above 255 matches no
            // byte.
            bool hit = (b[i] == key->key) == equal;
            int64_t x = int64_t{key->maskx} + i;
            switch (maskmode) {
            case MASKVISIBLE:
            // These modes and MASKINVISIBLE write the bit on hits and misses alike; the three
            // below keep the old bit in one of the two cases.
            case MASKVANILLACOPY: SetBit(m, x, hit); break;
            case MASKINVISIBLE: SetBit(m, x, !hit); break;
            case MASKXOR:
                if (hit) ToggleBit(m, x);
                break;
            // A bitwise and with the hits: a miss clears the bit.
            case MASKAND:
                if (!hit) SetBit(m, x, false);
                break;
            case MASKOR:
                if (hit) SetBit(m, x, true);
                break;
            }
        }
    }
}

void ApplyClipMask(const clipmaskinfo *c) {
    if (c->width < 1 || c->height < 1) return;
    // Moves the blit's first pixel into the clip mask: blitx 50 with regionx 40 starts at bit 10.
    // The blit must lie inside the region, or these go negative.
    const int64_t cx = int64_t{c->blitx} - c->regionx, cy = int64_t{c->blity} - c->regiony;
    KS_GFX_CHECK_BITS(c->clipmask, cx, cy, c->width, c->height, c->clipbytesperrow);
    for (int32_t j = 0; j < c->height; j++) {
        const uint8_t *clip = c->clipmask + (cy + j) * c->clipbytesperrow;
        if (c->sourcealpha) {
            const uint8_t *s =
                At(c->sourcealpha, c->outputx, int64_t{c->outputy} + j, c->sourcealphabytesperrow);
            uint8_t *o = At(c->output, c->outputx, int64_t{c->outputy} + j, c->outputbytesperrow);
            // Inside the region the source alpha passes through unchanged, outside it the fill
            // value replaces it.
            for (int32_t i = 0; i < c->width; i++) o[i] = Bit(clip, cx + i) ? s[i] : c->fill;
        } else {
            // One row offset serves both the output and the source mask, so the two must share
            // their row size and origin.
            const int64_t row = (int64_t{c->outputy} + j) * c->maskbytesperrow;
            uint8_t *o = c->output + row;
            const uint8_t *s = c->sourcemask ? c->sourcemask + row : nullptr;
            for (int32_t i = 0; i < c->width; i++) {
                int64_t x = int64_t{c->outputx} + i;
                // Without a source mask the clip bit decides alone. The bit is written in both
                // cases, so the output needs no clearing beforehand.
                SetBit(o, x, Bit(clip, cx + i) && (!s || Bit(s, x)));
            }
        }
    }
}
