// Pixelation kernels and their bitmap driver.
#include "gfx/effects/pixelate.h"

#include "gfx/effects/effectmemory.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cassert>

using gfxrows::Bit;
using gfxrows::SetBit;

namespace {

// Works bit by bit, so a run may start and end inside a byte and leaves the bits beside it out of
// the loop.
void SetBits(uint8_t *row, int32_t x, int32_t n, bool on) {
    for (int32_t i = x; i < x + n; i++) SetBit(row, i, on);
}

// Walks the blocks: block(x, y, w, h) for each, left to right, top to bottom.
template <typename Block>
void Blocks(const pixelateinfo *p, Block &&block) {
    if (p->width < 1 || p->height < 1) return;
    // A step of 0 would keep the loops below at the same place for ever, so the size is raised to
    // 1 here.
    const int32_t size = std::max(p->blocksize, 1);
    // With width 10 and size 4 the blocks start at x 0, 4 and 8 and are 4, 4 and 2 wide; the
    // minimum cuts the last one.
    for (int32_t y = 0; y < p->height; y += size)
        for (int32_t x = 0; x < p->width; x += size)
            block(x, y, std::min(size, p->width - x), std::min(size, p->height - y));
}

// Word is the destination's pixel type. A block's corner (colour, mask bit, alpha or pen) is read
// in full before the rows of that block are written.
template <typename Word>
void Pixelate(const pixelateinfo *p) {
    // Only matched transparency is defined: a destination alpha plane needs a source one (or a mask).
    assert(!p->destalpha || p->destmask || p->sourcealpha);
    // Filled once before the walk, so a block costs one lookup. Without p->palette it stays
    // uninitialised, and it is read only under the same test.
    Word palette[256];
    if (p->palette)
        for (int32_t i = 0; i < 256; i++)
            palette[i] = Word(ConvertColorToPixel(p->palette[i] & 0xFFFFFF, uint32_t(p->pixelformat), 0));
    Blocks(p, [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        Word colour = 0;
        // Without a source there is no colour to paint, but the mask or alpha plane is still
        // processed.
        bool shown = true, havecolour = p->source != nullptr;
        int32_t alpha = 255;
        // The row length counts words while source points to bytes, hence the factor sizeof(Word).
        // The 64-bit product keeps large offsets from overflowing.
        if (p->source && !p->palette)
            colour =
                reinterpret_cast<const Word *>(p->source + int64_t(y) * p->sourcerowlength * sizeof(Word))[x];
        // The mask goes before the alpha plane: when both are given, the alpha bytes are not read
        // and alpha stays 255.
        if (p->sourcemask) {
            shown = Bit(p->sourcemask + int64_t(y) * p->sourcemaskbytesperrow, x);
        } else if (p->sourcealpha) {
            alpha = p->sourcealpha[int64_t(y) * p->sourcealphabytesperrow + x];
            shown = alpha != 0;
        }
        if (p->palette && p->source) {
            // Pens take one byte whatever Word is, so this offset has no sizeof factor.
            const uint8_t pen = p->source[int64_t(y) * p->sourcerowlength + x];
            // The transparent pen decides only when neither a mask nor an alpha plane has done so.
            // A value of -1 matches no pen, because pens are 0 to 255.
            if (!p->sourcemask && !p->sourcealpha) shown = int32_t(pen) != p->transparentpen;
            colour = palette[pen];
        }
        for (int32_t r = y; r < y + h; r++) {
            // A hidden block skips just the painting; its mask bits or alpha bytes are still
            // cleared below.
            if (shown && havecolour && p->destination) {
                Word *row = reinterpret_cast<Word *>(p->destination) + int64_t(r) * p->destrowlength;
                std::fill(row + x, row + x + w, colour);
            }
            // One of the two planes is written, the mask first. A shown block gets the corner's
            // own alpha, so a corner of 90 makes the whole block 90.
            if (p->destmask)
                SetBits(p->destmask + int64_t(r) * p->destmaskbytesperrow, x, w, shown);
            else if (p->destalpha)
                std::fill_n(p->destalpha + int64_t(r) * p->destalphabytesperrow + x, w,
                            uint8_t(shown ? alpha : 0));
        }
    });
}

} // namespace

// The word size comes from the choice of function, not from sourcebytesperpixel, which the kernel
// does not read.
void PixelatePixels32(const pixelateinfo *info) { Pixelate<uint32_t>(info); }

void PixelatePixels16(const pixelateinfo *info) { Pixelate<uint16_t>(info); }

// Source and destination are both pens of one byte, so their row lengths are byte counts. Source
// mask, alpha planes and palette are not looked at.
void PixelateMask(const pixelateinfo *p) {
    Blocks(p, [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        const uint8_t pen = p->source[int64_t(y) * p->sourcerowlength + x];
        const bool shown = int32_t(pen) != p->transparentpen;
        for (int32_t r = y; r < y + h; r++) {
            if (shown) std::fill_n(p->destination + int64_t(r) * p->destrowlength + x, w, pen);
            if (p->destmask) SetBits(p->destmask + int64_t(r) * p->destmaskbytesperrow, x, w, shown);
        }
    });
}

int PixelateBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                   int32_t blocksize) {
    if (blocksize < 2) return 0;
    // The first plane present, in the order pixels, mask, alpha, limits the size. Without a plane
    // there is nothing to do, which counts as success.
    const bitmapinfo *first = rgb ? rgb : mask ? mask : alpha;
    if (!first) return 0;
    width = int32_t(std::min<int64_t>(width, first->width));
    height = int32_t(std::min<int64_t>(height, first->height));
    if (width < 1 || height < 1) return 0;
    // A size of 1000 on a 640 x 480 picture becomes 480, which gives two blocks, 480 and 160 wide.
    blocksize = std::min({blocksize, width, height});
    bitmapset source{}, copy{};
    source.rgb = rgb, source.mask = mask, source.alpha = alpha;
    // Nothing is locked or written yet, so a failed copy can return at once.
    if (const int error = CopyBitmapRegion(&source, 0, 0, width, height, &copy)) return error;
    int error = 0;
    {
        // The inner braces end these lock objects before DeleteBitmapSet removes the copy that
        // three of them refer to.
        effectrgblock dest(rgb, 0), from(copy.rgb, LOCKF_READONLY);
        effectplanelock destmask(mask, 1), frommask(copy.mask, 0);
        effectplanelock destalpha(alpha, 1), fromalpha(copy.alpha, 0);
        // A lock that was not obtained is an error only for a plane the caller passed in.
        if ((rgb && (!dest || !from)) || (mask && (!destmask || !frommask)) ||
            (alpha && (!destalpha || !fromalpha))) {
            error = ERR_LOCKBMAP;
        } else {
            pixelateinfo p{};
            p.width = width, p.height = height, p.blocksize = blocksize, p.transparentpen = -1;
            p.sourcemask = frommask.pixels, p.destmask = destmask.pixels;
            p.sourcemaskbytesperrow = int32_t(frommask.bytesperrow);
            p.destmaskbytesperrow = int32_t(destmask.bytesperrow);
            p.sourcealpha = fromalpha.pixels, p.destalpha = destalpha.pixels;
            p.sourcealphabytesperrow = int32_t(fromalpha.bytesperrow);
            p.destalphabytesperrow = int32_t(destalpha.bytesperrow);
            // Without pixels this stays 4, so the 32-bit kernel handles the mask and alpha planes
            // with source and destination NULL.
            uint32_t bytes = 4;
            if (rgb) {
                bytes = dest.lock.bytesperpixel;
                p.source = from.lock.pixels, p.destination = dest.lock.pixels;
                p.sourcerowlength = from.rowlength(), p.destrowlength = dest.rowlength();
                p.sourcebytesperpixel = int32_t(bytes), p.pixelformat = int32_t(dest.lock.pixelformat);
            }
            if (bytes == 4)
                PixelatePixels32(&p);
            else if (bytes == 2)
                PixelatePixels16(&p);
        }
    }
    DeleteBitmapSet(&copy);
    return error;
}
