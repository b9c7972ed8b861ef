// Drawing laid-out runs into a text block: glyphs through the font dispatch into one run plane,
// emulated bold, italic and underline, shadows and borders in their own colours, plain or
// anti-aliased; the finished block becomes an RGB bitmap (absent when one colour suffices) and a
// mask or alpha plane.
#include "text/formatted/textlayout.h"

#include "gfx/fills.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/pens.h"
#include "platform/os/ksos.h"
#include "text/fonts/fonts.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

namespace {

// The block being drawn: straight colours 0xRRGGBB and an opacity plane, either in the locked
// output bitmaps or in buffers copied into them at the end.
struct blockplanes {
    int32_t width, height;
    uint32_t *rgb = nullptr; // NULL when only coverage is kept
    size_t rgbstride = 0;    // pixels per row
    // Filled in every mode: 0 means nothing has been drawn at the pixel yet, which Compose relies
    // on to take the first colour unmixed.
    uint8_t *alpha = nullptr;
    size_t alphastride = 0;
    uint8_t *chunky = nullptr; // pens, when the block holds pens instead of colours
    size_t chunkystride = 0;
};

// One run's coverage, 0..255 a pixel.
struct runplane {
    int32_t width = 0, height = 0;
    // Rows of width bytes with no padding, so pixel (i, j) is at j * width + i.
    std::vector<uint8_t> cov;
    std::vector<uint8_t> pens; // a colour font's own pens, beside the coverage; else empty
};

// Composes a plane into a block of pens: the plane's own pens, else the pen, where it covers.
void ComposePens(blockplanes &b, const runplane &p, int32_t x, int32_t y, int32_t pen) {
    // The loop bounds are in plane coordinates, clipped to the block. A plane 10 wide at x = -3 in
    // a block 5 wide gives x0 = 3 and x1 = 8, which are block columns 0 to 4. A plane wholly
    // outside gives x1 <= x0 and nothing is drawn.
    int32_t x0 = std::max(0, -x), y0 = std::max(0, -y);
    int32_t x1 = std::min(p.width, b.width - x), y1 = std::min(p.height, b.height - y);
    for (int32_t j = y0; j < y1; j++) {
        size_t at = size_t(j) * size_t(p.width);
        uint8_t *arow = b.alpha + size_t(y + j) * b.alphastride + size_t(x);
        uint8_t *crow = b.chunky + size_t(y + j) * b.chunkystride + size_t(x);
        for (int32_t i = x0; i < x1; i++) {
            // Coverage decides, not the pen value; pixels without coverage keep the pen and
            // opacity of earlier layers.
            if (!p.cov[at + size_t(i)]) continue;
            crow[i] = p.pens.empty() ? uint8_t(pen) : p.pens[at + size_t(i)];
            arow[i] = 255;
        }
    }
}

// Composes a coverage plane at (x, y) in a colour 0xTTRRGGBB (TT: transparency), or in the pen when
// the block holds pens.
void Compose(blockplanes &b, const runplane &p, int32_t x, int32_t y, uint32_t colour, bool antialias,
             int32_t pen) {
    if (b.chunky) return ComposePens(b, p, x, y, pen);
    // The top byte is transparency, so 0 is opaque: 0x40 gives an opacity of 191.
    uint32_t opacity = 255 - (colour >> 24);
    uint32_t rgb = colour & 0xFFFFFF;
    int32_t x0 = std::max(0, -x), y0 = std::max(0, -y);
    int32_t x1 = std::min(p.width, b.width - x), y1 = std::min(p.height, b.height - y);
    for (int32_t j = y0; j < y1; j++) {
        const uint8_t *s = p.cov.data() + size_t(j) * size_t(p.width);
        uint8_t *arow = b.alpha + size_t(y + j) * b.alphastride + size_t(x);
        uint32_t *crow = b.rgb ? b.rgb + size_t(y + j) * b.rgbstride + size_t(x) : nullptr;
        for (int32_t i = x0; i < x1; i++) {
            uint32_t c = s[i];
            if (!c) continue;
            uint8_t &a = arow[i];
            // Plain drawing replaces both colour and opacity instead of blending, so translucent
            // text over its own shadow hides the shadow under the glyphs.
            if (!antialias) {
                if (crow) crow[i] = rgb;
                a = static_cast<uint8_t>(opacity);
                continue;
            }
            // Coverage scaled by the colour's opacity, rounded to nearest: c = 128 with opacity
            // 191 gives 96.
            uint32_t add = (c * opacity + 127) / 255;
            if (crow) {
                uint32_t &d = crow[i];
                // The first layer stores its colour unmixed, since the colours are straight and
                // the soft edge lives in the opacity alone. Mixing here would pull the block's
                // background value into the glyph edges.
                if (a == 0) {
                    d = rgb;
                } else {
                    uint32_t out = 0;
                    // Later layers mix channel by channel, weighted by the coverage c and not by
                    // add: 0 under 255 at c = 128 gives 128.
                    for (int shift = 0; shift < 24; shift += 8) {
                        uint32_t dc = (d >> shift) & 0xFF, sc = (rgb >> shift) & 0xFF;
                        out |= ((dc * (255 - c) + sc * c + 127) / 255) << shift;
                    }
                    d = out;
                }
            }
            // Opacity builds up towards 255 and cannot pass it: 128 under an add of 128 gives 128
            // + 64 = 192, and an add of 255 gives 255 whatever was there.
            a = static_cast<uint8_t>(a + ((255u - a) * add + 127) / 255);
        }
    }
}

// The plane spread over the (2b + 1) x (2b + 1) square: plain planes are ORed at every offset;
// coverage is summed, divided by 2b + 1 and capped at 255, so the edge fades over one step.
runplane Spread(const runplane &p, int32_t b, bool antialias) {
    // The result is b pixels larger on each side, so the caller must place it at x - b, y - b. Its
    // pens stay empty, which makes ComposePens draw it in the border or shadow pen even for a
    // colour font.
    runplane out;
    out.width = p.width + 2 * b, out.height = p.height + 2 * b;
    std::vector<uint16_t> sum(size_t(out.width) * size_t(out.height));
    for (int32_t j = 0; j < p.height; j++)
        for (int32_t i = 0; i < p.width; i++) {
            uint8_t c = p.cov[size_t(j) * size_t(p.width) + size_t(i)];
            if (!c) continue;
            // Source pixel (i, j) lands on i to i + 2b and j to j + 2b, a square centred on (i +
            // b, j + b) in the larger plane, so no offset is negative and no clipping is needed.
            for (int32_t dy = 0; dy <= 2 * b; dy++) {
                uint16_t *row = sum.data() + size_t(j + dy) * size_t(out.width) + size_t(i);
                for (int32_t dx = 0; dx <= 2 * b; dx++) {
                    uint32_t v = antialias ? row[dx] + c : 255;
                    // From b = 8 the sum can pass 16 bits (17 * 17 * 255 = 73695), so it saturates
                    // rather than wraps. The result is not changed by this up to b = 128, as 65535
                    // / 257 is still 255.
                    row[dx] = static_cast<uint16_t>(std::min<uint32_t>(v, 65535));
                }
            }
        }
    out.cov.resize(sum.size());
    // With b = 1 a lone full pixel becomes 255 / 3 = 85 over its 3 x 3 square, while beside a long
    // straight edge three full pixels add up to 765 / 3 = 255. Plain planes already hold 0 or 255
    // and are copied.
    for (size_t k = 0; k < sum.size(); k++)
        out.cov[k] =
            static_cast<uint8_t>(antialias ? std::min<uint32_t>(sum[k] / uint32_t(2 * b + 1), 255) : sum[k]);
    return out;
}

// Renders a run's glyphs into its coverage plane with the styles the font does not provide.
int DrawRunPlane(const textlayoutinfo *request, const textruninfo &run, int32_t underlinewidth,
                 bitmapinfo *plane, int32_t ox, int32_t width, runplane *out) {
    fontinfo *font = run.style.font;
    uint32_t flags = run.style.style;
    // The styles in pass go to RenderFontText; bold, italic and underline that are in flags but
    // not in pass are emulated on the coverage further down.
    const uint32_t pass = EngineTextStyles(font, flags);
    uint8_t *pixels = nullptr;
    uint32_t bpr = 0;
    bool mask = plane->kind == BITMAP_MASK;
    // The caller's width may exceed the plane; everything below, the clip and the output included,
    // uses the limited width.
    width = std::min(width, int32_t(plane->width));
    uintptr_t lock = LockPlanePixels(plane, &pixels, &bpr, 1);
    if (!lock) return ERR_MEM;
    // Only the run's own columns are used.
    size_t rowbytes = std::min<size_t>(bpr, mask ? size_t(width + 7) / 8 : size_t(width));
    // The plane is shared by successive runs, so the previous run's glyphs must go first. All rows
    // are cleared, as that run may have been taller; a mask 13 pixels wide needs (13 + 7) / 8 = 2
    // bytes a row.
    for (uint32_t j = 0; j < plane->height; j++) memset(pixels + size_t(j) * bpr, 0, rowbytes);
    UnlockPlanePixels(lock);
    // Glyphs are confined to the columns just cleared; anything drawn beyond them would survive
    // into a later, wider run.
    fontcliprect clip{0, 0, width, int32_t(plane->height)};
    int err = RenderFontText(font, plane, ox, 0, run.text.data(), run.text.size(), pass, request->encoding,
                             &clip, kPlaneColor);
    if (err) return err;
    out->width = width, out->height = int32_t(plane->height);
    // The vector is reused between runs and may hold old values, but the loop below writes every
    // pixel.
    out->cov.resize(size_t(out->width) * size_t(out->height));
    lock = LockPlanePixels(plane, &pixels, &bpr, 0);
    if (!lock) return ERR_MEM;
    // Brings the plane kinds to one byte a pixel. A mask keeps its leftmost pixel in the top bit,
    // so pixel 10 is bit 5 of byte 1; a pen plane counts any pen but 0 as covered; other planes
    // already hold coverage and are copied.
    for (int32_t j = 0; j < out->height; j++) {
        const uint8_t *s = pixels + size_t(j) * bpr;
        uint8_t *d = out->cov.data() + size_t(j) * size_t(out->width);
        if (mask)
            for (int32_t i = 0; i < out->width; i++) d[i] = (s[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
        else if (plane->kind == BITMAP_CHUNKY)
            for (int32_t i = 0; i < out->width; i++) d[i] = s[i] ? 255 : 0;
        else
            memcpy(d, s, size_t(out->width));
    }
    if (plane->kind == BITMAP_CHUNKY) {
        out->pens.resize(out->cov.size());
        for (int32_t j = 0; j < out->height; j++)
            memcpy(out->pens.data() + size_t(j) * size_t(out->width), pixels + size_t(j) * bpr,
                   size_t(out->width));
    } else {
        // Empty pens tell the bold step and ComposePens that this run has one colour, so nothing
        // may be left from an earlier use of the plane.
        out->pens.clear();
    }
    UnlockPlanePixels(lock);
    int32_t w = out->width;
    // Emulated bold widens one-colour glyphs only: a colour font's pens have no second pass.
    if ((flags & TEXTSTYLE_BOLD) && !(pass & TEXTSTYLE_BOLD) && out->pens.empty()) {
        // Each pixel takes the larger of itself and its left neighbour. Going from right to left
        // keeps that neighbour unchanged until it is read; the other way round one pixel would
        // smear to the end of the row.
        for (int32_t j = 0; j < out->height; j++) {
            uint8_t *row = out->cov.data() + size_t(j) * size_t(w);
            for (int32_t i = w - 1; i > 0; i--) row[i] = std::max(row[i], row[i - 1]);
        }
    }
    int32_t baseline = font->baseline;
    if ((flags & TEXTSTYLE_ITALIC) && !(pass & TEXTSTYLE_ITALIC)) {
        std::vector<uint8_t> row(static_cast<size_t>(w));
        // Coverage and pens are slanted alike, so that each covered pixel keeps its own pen.
        for (std::vector<uint8_t> *plane : {&out->cov, &out->pens}) {
            if (plane->empty()) continue;
            for (int32_t j = 0; j < out->height; j++) {
                // Shifts one pixel for every two rows, rounding down on both sides of the
                // baseline. With a baseline of 12, row 0 moves 5 right, row 11 stays, rows 12 and
                // 13 move 1 left and row 14 moves 2 left. Plain division would round towards zero
                // and leave three rows, 10 to 12, unmoved.
                int32_t n = baseline - 1 - j;
                int32_t shift = n >= 0 ? n / 2 : -((-n + 1) / 2);
                uint8_t *r = plane->data() + size_t(j) * size_t(w);
                // The scratch row is cleared for each line, so vacated columns become empty;
                // pixels shifted past either end are dropped.
                std::fill(row.begin(), row.end(), 0);
                for (int32_t i = 0; i < w; i++)
                    if (i + shift >= 0 && i + shift < w) row[size_t(i + shift)] = r[i];
                std::copy(row.begin(), row.end(), r);
            }
        }
    }
    // Drawn after bold and italic, so the line is neither widened nor slanted.
    if ((flags & TEXTSTYLE_UNDERLINED) && !(pass & TEXTSTYLE_UNDERLINED)) {
        int32_t descent = font->height - baseline;
        int32_t top = baseline, thickness = 1;
        if (descent > 0) {
            // A third of the descent, with 1 added for descents of 1 and 2, which would otherwise
            // give no line at all. A descent of 6 gives two rows starting two below the baseline;
            // without a descent the line is one row at the baseline.
            thickness = descent / 3 + (descent <= 2 ? 1 : 0);
            top = baseline + thickness;
        }
        for (int32_t j = top; j < top + thickness && j < out->height; j++)
            for (int32_t i = ox; i < ox + underlinewidth && i < w; i++)
                if (j >= 0 && i >= 0) {
                    out->cov[size_t(j) * size_t(w) + size_t(i)] = 255;
                    // A colour font's pen plane needs the run's pen here too, or the line would
                    // show whatever pen lay under it.
                    if (!out->pens.empty())
                        out->pens[size_t(j) * size_t(w) + size_t(i)] = uint8_t(run.style.pen);
                }
    }
    return 0;
}

// Frames count from 1 and items from 0, and frame 0 shows the whole list. Frame 3 shows only item
// 2 with FRAMEMODE_SINGLE, otherwise items 0 to 2. Runs without text are skipped in any mode.
bool Visible(const textlayoutinfo *request, const textruninfo &run) {
    if (run.text.empty()) return false;
    if (!request->listmode || request->frame == 0) return true;
    uint32_t frame = uint32_t(request->frame);
    return request->framemode == FRAMEMODE_SINGLE ? run.itemindex == frame - 1 : run.itemindex < frame;
}

// The output bitmaps, locked for drawing: RGB (unless coverage only) and an alpha plane or a mask.
// Where a plane cannot take straight drawing (a mask, another pixel format) a buffer stands in and
// is copied in by Finish.
struct outputplanes {
    blockplanes b;
    bitmaplockinfo rgblock{};
    uintptr_t alphalock = 0;
    // The block's pointers may lead into these two vectors, so they must not be resized between
    // Open and Finish, nor the struct copied.
    std::vector<uint32_t> rgbbuffer;
    std::vector<uint8_t> alphabuffer;

    uintptr_t chunkylock = 0;

    // On failure some bitmaps may already be in out and some locks held, so the caller must still
    // call Finish and then FreeTextBitmaps. Each bitmap is stored in out before it is locked for
    // that reason.
    int Open(int32_t width, int32_t height, bool coverageonly, bool usealpha, bool pens,
             textbitmapsinfo *out) {
        uint32_t w = uint32_t(width), h = uint32_t(height);
        b.width = width, b.height = height;
        if (pens) {
            out->set.chunky = CreateChunkyBitmap(w, h, 1);
            if (!out->set.chunky) return ERR_MEM;
            uint8_t *pixels = nullptr;
            uint32_t bpr = 0;
            chunkylock = LockPlanePixels(out->set.chunky, &pixels, &bpr, 1);
            if (!chunkylock) return ERR_MEM;
            b.chunky = pixels, b.chunkystride = bpr;
        } else if (!coverageonly) {
            out->set.rgb = CreateRGBBitmap(w, h, 0, nullptr);
            if (!out->set.rgb || !LockBitmapPixels(out->set.rgb, 0, &rgblock)) return ERR_BITMAP;
            // Only this format matches the 0xRRGGBB words that Compose writes, so it is drawn in
            // place; rowlength counts pixels, as rgbstride does.
            if (rgblock.bytesperpixel == 4 && rgblock.pixelformat == PIXFMT_ARGB32) {
                b.rgb = reinterpret_cast<uint32_t *>(rgblock.pixels), b.rgbstride = rgblock.rowlength;
            } else {
                rgbbuffer.assign(size_t(w) * h, 0);
                b.rgb = rgbbuffer.data(), b.rgbstride = w;
            }
        }
        bitmapinfo *plane = usealpha ? CreateAlphaBitmap(w, h, 1, nullptr, 0)
                                     : CreateMaskBitmap(out->set.rgb, w, h, 1, nullptr, 0);
        if (!plane) return ERR_MEM;
        (usealpha ? out->set.alpha : out->set.mask) = plane;
        if (usealpha) {
            uint8_t *pixels = nullptr;
            uint32_t bpr = 0;
            alphalock = LockPlanePixels(plane, &pixels, &bpr, 1);
            if (!alphalock) return ERR_MEM;
            b.alpha = pixels, b.alphastride = bpr;
        } else {
            // A mask has one bit a pixel while Compose needs a byte, so opacity is gathered here
            // and reduced to bits in Finish.
            alphabuffer.assign(size_t(w) * h, 0);
            b.alpha = alphabuffer.data(), b.alphastride = w;
        }
        return 0;
    }

    // Copies the stand-in buffers into their bitmaps and releases the locks.
    int Finish(textbitmapsinfo *out) {
        uint32_t w = uint32_t(b.width), h = uint32_t(b.height);
        int err = 0;
        if (rgblock.locked) {
            // The buffer is filled only when Open could not draw in place, so an empty one means
            // the pixels are already in the bitmap.
            if (!rgbbuffer.empty())
                for (uint32_t j = 0; j < h; j++)
                    for (uint32_t i = 0; i < w; i++) {
                        uint32_t pixel =
                            ConvertColorToPixel(rgbbuffer[size_t(j) * w + i], rgblock.pixelformat, 0);
                        uint8_t *d =
                            rgblock.pixels + (size_t(j) * rgblock.rowlength + i) * rgblock.bytesperpixel;
                        if (rgblock.bytesperpixel == 4) {
                            memcpy(d, &pixel, 4);
                        } else if (rgblock.bytesperpixel == 2) {
                            uint16_t v = static_cast<uint16_t>(pixel);
                            memcpy(d, &v, 2);
                        }
                    }
            UnlockBitmapPixels(&rgblock);
        }
        // A lock of 0 was never taken, so after a failed Open only what was really locked is
        // released.
        if (alphalock) UnlockPlanePixels(alphalock);
        alphalock = 0;
        if (chunkylock) UnlockPlanePixels(chunkylock);
        chunkylock = 0;
        if (!alphabuffer.empty() && out->set.mask) {
            uint8_t *pixels = nullptr;
            uint32_t bpr = 0;
            uintptr_t lock = LockPlanePixels(out->set.mask, &pixels, &bpr, 1);
            if (!lock) return ERR_MEM;
            for (uint32_t j = 0; j < h; j++) {
                uint8_t *d = pixels + size_t(j) * bpr;
                const uint8_t *s = alphabuffer.data() + size_t(j) * w;
                // Any opacity sets the bit: a mask is chosen only when nothing is anti-aliased or
                // translucent, so the values are 0 or 255. Pixel 10 sets 0x20 in byte 1.
                for (uint32_t i = 0; i < w; i++)
                    if (s[i]) d[i >> 3] = static_cast<uint8_t>(d[i >> 3] | (0x80 >> (i & 7)));
            }
            UnlockPlanePixels(lock);
        }
        return err;
    }
};

} // namespace

void FreeTextBitmaps(textbitmapsinfo *bitmaps) { DeleteBitmapSet(&bitmaps->set); }

int TextBitmapsToRGB(textbitmapsinfo *bm) {
    if (bm->set.rgb) return 0;
    if (bm->set.chunky) {
        if (!bm->set.palette) return 0;
        bitmapinfo *rgb = nullptr;
        if (int err =
                ConvertChunkyToRGBBitmapSet(bm->set.chunky, 0, 0, uint32_t(bm->width), uint32_t(bm->height),
                                            0xFFFFFFFFu, 0, bm->set.palette, &rgb, nullptr, nullptr))
            return err;
        // Released only once the conversion has succeeded, so a failure leaves the block as it
        // was. The pointers are cleared so that FreeTextBitmaps does not free them again.
        DeleteChunkyBitmap(bm->set.chunky);
        ksos_FreeMem(bm->set.palette);
        bm->set.chunky = nullptr, bm->set.palette = nullptr, bm->set.rgb = rgb;
        return 0;
    }
    bm->set.rgb = CreateRGBBitmap(uint32_t(bm->width), uint32_t(bm->height), 0, nullptr);
    if (!bm->set.rgb) return ERR_BITMAP;
    FillRGBRect(bm->set.rgb, 0, 0, bm->width, bm->height, 0xFF000000u | (bm->colour & 0xFFFFFF));
    return 0;
}

// Works in two passes: all runs are scanned to choose the output planes and the size of one shared
// run plane, then each visible run is drawn into that plane and composed into the block. On
// success the caller owns the bitmaps in out and frees them with FreeTextBitmaps; on failure they
// are already freed.
int RenderTextBlock(const textlayoutinfo *request, const textblockinfo *block, textbitmapsinfo *out) {
    *out = textbitmapsinfo{};
    // A text too large for a bitmap fails before anything is allocated.
    if (block->width <= 0 || block->height <= 0 || uint32_t(block->width) > kMaxBitmapSide ||
        uint32_t(block->height) > kMaxBitmapSide ||
        uint64_t(block->width) * uint64_t(block->height) * 4 > kMaxBitmapBytes)
        return ERR_MEM;
    bool antialias = false, translucent = false, effects = false, onecolour = true;
    int32_t planewidth = 1;
    const textruninfo *firstrun = nullptr;
    // Runs hidden in the current list frame are scanned too, so the choice of planes does not
    // change from frame to frame.
    for (const textruninfo &r : block->runs) {
        const textstateinfo &s = r.style;
        antialias |= (s.style & TEXTSTYLE_ANTIALIAS) != 0;
        effects |= (s.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE)) != 0;
        translucent |= (s.color >> 24) != 0;
        // Shadow and border colours count only when their style is on; a transparent colour that
        // is not drawn must not force an alpha plane.
        if ((s.style & TEXTSTYLE_SHADOW) && (s.shadowcolor >> 24)) translucent = true;
        if ((s.style & TEXTSTYLE_EDGE) && (s.bordercolor >> 24)) translucent = true;
        if (!firstrun) firstrun = &r;
        if (firstrun->style.color != s.color) onecolour = false;
        const textextentinfo &e = r.extent;
        // Room for the run from its leftmost to its rightmost pixel plus two spare columns, one of
        // which emulated bold can use. Left -2, right 20 and effective width 19 give 21 + 2 + 2 =
        // 25. The limit is checked in 64 bits, before narrowing.
        int64_t w = int64_t(std::max(e.right + 1, e.effectivewidth)) - std::min(0, e.left) + 2;
        if (w > kMaxBitmapSide) return ERR_MEM;
        planewidth = std::max<int32_t>(planewidth, int32_t(w));
    }
    // Underlines of justified runs may reach across the stretched gaps: any width up to the block's.
    planewidth = std::max<int32_t>(planewidth, std::min<int32_t>(block->width + 2, int32_t(kMaxBitmapSide)));
    // Pens: a palette target takes the runs' pens, a colour font its glyphs' own pens.
    const fontinfo *firstfont = firstrun ? firstrun->style.font : nullptr;
    // The first run's font decides for the whole block.
    const bool colourfont = firstfont && firstfont->fontkind == FONTKIND_COLOR && firstfont->penbitmap;
    const bool pens = request->palettemode || colourfont;
    // A pen is either there or not, so pens rule out soft edges and translucency, and the block
    // gets a mask.
    if (pens) antialias = translucent = false;
    // With a single opaque colour and no tags or effects, only the opacity is drawn; the colour
    // goes into out->colour, from which TextBitmapsToRGB can make a bitmap later.
    bool coverageonly = !pens && !request->tagsseen && !effects && onecolour && !translucent;
    outputplanes planes;
    int err = planes.Open(block->width, block->height, coverageonly, antialias || translucent || coverageonly,
                          pens, out);
    // The block gets its own copy of the font's 256 colours. In palette mode there is none, which
    // is how TextBitmapsToRGB knows to leave the pens alone.
    if (!err && colourfont && !request->palettemode) {
        out->set.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!out->set.palette)
            err = ERR_MEM;
        else
            memcpy(out->set.palette, firstfont->palette, 256 * sizeof(uint32_t));
    }
    if (err) {
        // Locks have to be released before the bitmaps they belong to are deleted.
        planes.Finish(out);
        FreeTextBitmaps(out);
        return err;
    }
    blockplanes &b = planes.b;
    out->width = b.width, out->height = b.height, out->left = block->left, out->top = block->top;
    out->colour = coverageonly && firstrun ? firstrun->style.color : 0;

    if (firstrun) {
        // One row more than the font height, because with a small descent the emulated underline
        // falls just below the font's last row.
        uint32_t ph = uint32_t(std::max(block->fontheight, 1) + 1);
        // A colour bitmap font draws its glyphs' pens into a pen plane.
        bitmapinfo *plane = antialias    ? CreateAlphaBitmap(uint32_t(planewidth), ph, 1, nullptr, 0)
                            : colourfont ? CreateChunkyBitmap(uint32_t(planewidth), ph, 1)
                                         : CreateMaskBitmap(nullptr, uint32_t(planewidth), ph, 1, nullptr, 0);
        // Created at the first plain run that needs it. It must be a separate bitmap, since
        // DrawRunPlane reads the pixels according to the plane's kind.
        bitmapinfo *aaplane = nullptr;
        if (!plane) err = ERR_MEM;
        const auto &runs = block->runs;
        runplane p;
        for (size_t k = 0; k < runs.size() && !err; k++) {
            const textruninfo &r = runs[k];
            if (!Visible(request, r)) continue;
            const textstateinfo &s = r.style;
            bool aa = s.style & TEXTSTYLE_ANTIALIAS;
            bitmapinfo *use = plane;
            if (antialias && !aa) {
                // A plain run in an anti-aliased block still renders one-bit glyphs.
                if (!aaplane) aaplane = CreateMaskBitmap(nullptr, uint32_t(planewidth), ph, 1, nullptr, 0);
                if (!aaplane) {
                    err = ERR_MEM;
                    break;
                }
                use = aaplane;
            }
            int32_t underline = r.extent.width;
            // In justified text the underline runs on to the next run when that one is on the same
            // line and underlined as well: a run at x = 10 with the next at 52 gets 42 pixels,
            // whatever its own width.
            if (request->align == TEXTALIGN_JUSTIFIED && k + 1 < runs.size() && runs[k + 1].y == r.y &&
                (runs[k + 1].style.style & TEXTSTYLE_UNDERLINED))
                underline = runs[k + 1].x - r.x;
            // Glyphs reaching left of the origin need room in the plane: with left = -3 drawing
            // starts at column 3, and x below takes the 3 off again so that the origin still lands
            // on r.x.
            int32_t ox = std::max(0, -r.extent.left);
            int32_t width =
                std::max(std::max(r.extent.right + 1, r.extent.effectivewidth), underline) + ox + 2;
            err = DrawRunPlane(request, r, underline, use, ox, width, &p);
            if (err) break;
            int32_t x = r.x - ox - block->left, y = r.y - block->top;
            int32_t bsize = (s.style & TEXTSTYLE_EDGE) ? s.bordersize : 0;
            runplane spread;
            if (bsize) spread = Spread(p, bsize, aa);
            // A colour font casts no shadow.
            if ((s.style & TEXTSTYLE_SHADOW) && !colourfont) {
                int32_t dx = 0, dy = 0;
                TextShadowOffset(s.shadowdir, s.shadowsize, &dx, &dy);
                // Bordered text casts the shadow of its outline, not of the bare glyphs; the
                // spread plane is moved back by bsize to stay centred on them.
                if (bsize)
                    Compose(b, spread, x + dx - bsize, y + dy - bsize, s.shadowcolor, aa, s.shadowpen);
                else
                    Compose(b, p, x + dx, y + dy, s.shadowcolor, aa, s.shadowpen);
            }
            // Shadow, border and glyphs are composed in this order, each over the one before. A
            // run is finished before the next begins, so a later run's shadow can fall on an
            // earlier run's glyphs.
            if (bsize) Compose(b, spread, x - bsize, y - bsize, s.bordercolor, aa, s.borderpen);
            Compose(b, p, x, y, s.color, aa, s.pen);
        }
        // The tests must stay in the same order as at creation, so that each kind of plane meets
        // its own delete function.
        if (antialias)
            DeleteAlphaBitmap(plane);
        else if (colourfont)
            DeleteChunkyBitmap(plane);
        else
            DeleteMaskBitmap(plane);
        if (aaplane) DeleteMaskBitmap(aaplane);
    }
    // Runs even when drawing failed, to release the locks before anything is freed; the first
    // error is the one returned.
    int finish = planes.Finish(out);
    if (!err) err = finish;
    if (err) FreeTextBitmaps(out);
    return err;
}
