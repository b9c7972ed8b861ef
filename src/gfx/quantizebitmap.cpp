// QuantizeBitmap: chooses and locks the source (raw pixels, a chunky bitmap or an RGB bitmap), runs
// the quantiser through its driver (palette protection, the wanted transparent pen) and hands back a
// new pen bitmap with its palette, or writes the reduced colours back into the source.
#include "gfx/quantizebitmap.h"

#include "gfx/drawmodes.h"
#include "gfx/driverlocks.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/quantizepixels.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>

using namespace gfxdrv;

namespace {

// Reduces a picture of any supported source to 8-bit pens in a fresh chunky bitmap. QuantizeBitmap
// checks the request, describes the chosen source in a lockedsource and the destination with its
// settings in a driverinfo, and passes both to RemapThroughQuantizer, which fills the pens and a
// local 256-entry palette. That palette then either goes out with the pens or is turned into
// source pixels by WriteBack. The source lock must therefore outlive the quantiser run, and
// results are handed out only after the last step that can fail.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The source as the quantiser reads it.
struct lockedsource {
    const uint8_t *pixels = nullptr;
    const uint32_t *palette = nullptr;
    // Counts as transparency only when pixelformat is PIXFMT_PLANE8; kNone means no pen is
    // transparent.
    uint32_t transparentpen = kNone;
    uint32_t pixelformat = 0, bytesperpixel = 0;
    // In pixels, not bytes; for pen sources the two are the same.
    int32_t rowlength = 0;
};

// The driver's view of the destination and its settings.
struct driverinfo {
    uint8_t *pens;
    int32_t penbytesperrow;
    int32_t width, height;
    uint32_t *palette; // the local 256-entry block
    // The caller's own counter, read as the wanted number and raised when the transparent pen
    // lands beyond it.
    int32_t *colours;
    // Anything outside 0 to 255 means no particular pen is wanted.
    int32_t wantedpen;
    const uint8_t *mask, *alpha;
    int32_t maskbytesperrow, alphabytesperrow;
    uint32_t transparentcolour; // the caller's word; 0xFFFFFFFF: black when needed
    bool reserve, dither, remap, keeppalette;
    int32_t threshold;
};

// Exchanges two pens in a single pass, so that pixels of both keep their colour once the palette
// entries trade places too. The else keeps a pixel just changed from a to b from being turned
// back. Only width columns are visited, not the padding of a row.
void SwapPens(const driverinfo &d, uint8_t a, uint8_t b) {
    for (int32_t j = 0; j < d.height; j++) {
        uint8_t *row = d.pens + int64_t{j} * d.penbytesperrow;
        for (int32_t i = 0; i < d.width; i++)
            if (row[i] == a)
                row[i] = b;
            else if (row[i] == b)
                row[i] = a;
    }
}

// Runs the kernel and moves transparency to the wanted pen. 1 done, 0 out of memory.
int RemapThroughQuantizer(const lockedsource &s, const driverinfo &d, int32_t *outpen) {
    uint32_t saved[256];
    // Taken before the entries are swapped below; it serves both to put the wanted entry back and
    // to honour keeppalette.
    std::memcpy(saved, d.palette, sizeof(saved));
    const bool transparency =
        d.mask || d.alpha || (s.pixelformat == PIXFMT_PLANE8 && s.transparentpen != kNone);
    // Masking off the top byte keeps a caller's colour from ever equalling kNone, which here means
    // no transparency: 0xFF00FF00 becomes 0x00FF00.
    const uint32_t colour = !transparency                  ? kNone
                            : d.transparentcolour == kNone ? 0
                                                           : d.transparentcolour & 0xFFFFFF;
    // Worked out before the kernel runs, because the kernel gets the same colours pointer. A count
    // of 16 gives pen 15; counts below 1 give pen 0 and counts above 256 give pen 255.
    const int32_t last = (std::clamp(*d.colours, 1, 256) - 1) & 0xFF;
    const int32_t wanted = d.wantedpen >= 0 && d.wantedpen < 256 ? d.wantedpen : -1;
    uint32_t prepared = 0;
    // With a fixed palette the wanted entry trades places with the last one before the run, and
    // prepared tells the kernel so. With 16 colours and wanted pen 3, entries 3 and 15 are
    // swapped.
    if (d.remap && wanted >= 0 && wanted != last) {
        std::swap(d.palette[wanted], d.palette[last]);
        prepared = 1;
    }
    quantizeinfo q{};
    q.source = s.pixels, q.sourcepalette = s.palette, q.sourcetransparentpen = s.transparentpen;
    q.pixelformat = s.pixelformat, q.bytesperpixel = s.bytesperpixel, q.sourcerowlength = s.rowlength;
    q.width = d.width, q.height = d.height;
    q.destination = d.pens, q.destbytesperrow = d.penbytesperrow;
    q.palette = d.palette, q.colours = d.colours, q.transparentcolour = colour;
    q.reserve = d.reserve, q.dither = d.dither, q.remap = d.remap;
    q.mask = d.mask, q.alpha = d.alpha, q.maskbytesperrow = d.maskbytesperrow,
    q.alphabytesperrow = d.alphabytesperrow;
    q.level = kNone, q.drawcolour = kNone, q.threshold = d.threshold, q.prepared = prepared;
    QuantizePixels(&q);
    int32_t pen = q.transparentpen;
    // When remapping, only the sign of pen matters: the move starts from last, where the swap
    // above put the wanted entry. Otherwise it starts from the pen the kernel reported.
    const int32_t from = d.remap ? last : pen;
    if (q.result && pen >= 0 && wanted >= 0 && from != wanted) {
        SwapPens(d, uint8_t(from), uint8_t(wanted));
        // The entry displaced from wanted follows its pixels to from, so this must come before
        // wanted is overwritten. With a built palette, reported pen 15 and wanted pen 0, entry 15
        // takes the old entry 0 and entry 0 takes the transparent colour.
        d.palette[from] = d.palette[wanted];
        d.palette[wanted] = d.remap ? saved[wanted] : colour;
        pen = wanted;
        // The palette covers every pen the picture uses.
        *d.colours = std::max(*d.colours, wanted + 1);
    }
    if (d.keeppalette) std::memcpy(d.palette, saved, sizeof(saved));
    if (outpen) *outpen = pen;
    return q.result;
}

// The colours of the pens written back into the source pixels (reduce in place). A caller's raw
// 0xAARRGGBB words keep their alpha byte: it is all the transparency they have.
void WriteBack(const bitmaplockinfo &lock, bool keepalpha, const uint8_t *pens, uint32_t penbytesperrow,
               const uint32_t *palette, int32_t width, int32_t height) {
    // Each pen is converted once up front, so the pixel loop is only a lookup.
    uint32_t values[256];
    for (int k = 0; k < 256; k++) values[k] = ConvertColorToPixel(palette[k], lock.pixelformat, 0);
    for (int32_t j = 0; j < height; j++)
        for (int32_t i = 0; i < width; i++) {
            const uint32_t v = values[pens[int64_t{j} * penbytesperrow + i]];
            uint8_t *p = lock.pixels + (int64_t{j} * lock.rowlength + i) * lock.bytesperpixel;
            switch (lock.bytesperpixel) {
            case 2: {
                const auto h = uint16_t(v);
                std::memcpy(p, &h, 2);
                break;
            }
            case 3: p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v); break;
            case 4: {
                uint32_t word = v;
                if (keepalpha) {
                    std::memcpy(&word, p, 4);
                    // Alpha sits in the top byte of the word: 0x80112233 reduced to 0x445566
                    // becomes 0x80445566.
                    word = (word & 0xFF000000u) | (v & 0xFFFFFFu);
                }
                std::memcpy(p, &word, 4);
                break;
            }
            default: break;
            }
        }
}

} // namespace

// The request must not be null, as it is read before the source is checked. Raw pixels must hold
// width times height entries without padding between rows.
int QuantizeBitmap(const quantizesourceinfo *src, const quantizerequestinfo *req) {
    // Cleared ahead of the checks, so a caller sees null after any failure.
    if (req->outpalette) *req->outpalette = nullptr;
    if (!src || !req->colours || src->width < 1 || src->height < 1) return ERR_WRONGUSAGE;
    if (src->raw && src->rawdepth != 32 && src->rawdepth != 8) return ERR_WRONGUSAGE;
    if (!src->raw && !src->chunky && !src->rgb) return ERR_WRONGUSAGE;
    // Pens mean nothing without colours, so both kinds of pen source need a palette.
    if ((src->raw && src->rawdepth == 8) || (!src->raw && src->chunky))
        if (!src->sourcepalette) return ERR_WRONGUSAGE;
    const auto w = uint32_t(src->width), h = uint32_t(src->height);
    // Bitmaps may be larger than the picture but not smaller, since width and height drive every
    // loop.
    for (const bitmapinfo *b : {src->raw      ? nullptr
                                : src->chunky ? src->chunky
                                              : src->rgb,
                                src->mask, src->alpha})
        if (b && (b->width < w || b->height < h)) return ERR_WRONGUSAGE;

    // Work happens on this copy, so the caller's palette is not written to.
    uint32_t palette[256] = {};
    if (req->palette) std::memcpy(palette, req->palette, sizeof(palette));
    // Cleared, so that no pen of an earlier owner of the memory can reach the caller.
    bitmapinfo *pens = CreateChunkyBitmap(w, h, 1);
    if (!pens) return ERR_ALLOCCHUNKY;
    bitmapset made{}; // freed on every path unless handed out
    made.chunky = pens;

    lockedsource s;
    bitmapinfo *alpha = src->alpha;
    if (src->raw && src->rawdepth == 32) {
        // For 32-bit raw words an alpha plane is built from their top bytes and takes the place of
        // src->alpha; 0x80FF0000 gives 0x80.
        if (!(made.alpha = CreateAlphaBitmap(w, h, 0, nullptr, 0))) {
            DeleteBitmapSet(&made);
            return ERR_ALLOCALPHA;
        }
        planelock a(made.alpha, 1);
        if (!a) {
            DeleteBitmapSet(&made);
            return ERR_LOCKBMAP;
        }
        const auto *words = static_cast<const uint32_t *>(src->raw);
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++)
                a.pixels[size_t(j) * a.bytesperrow + i] = uint8_t(words[size_t(j) * w + i] >> 24);
        alpha = made.alpha;
        s.pixels = static_cast<const uint8_t *>(src->raw), s.pixelformat = PIXFMT_ARGB32, s.bytesperpixel = 4;
        s.rowlength = src->width;
    } else if (src->raw) {
        s.pixels = static_cast<const uint8_t *>(src->raw), s.pixelformat = PIXFMT_PLANE8, s.bytesperpixel = 1;
        s.rowlength = src->width, s.palette = src->sourcepalette, s.transparentpen = src->transparentpen;
    }
    // At most one of these two gets a bitmap. They are declared at function level because s points
    // into their pixels until the write-back is done.
    planelock chunkysource(src->raw ? nullptr : src->chunky, 0);
    // Without outchunky the reduced colours go back into this bitmap, so it can't be locked
    // read-only then.
    rgblock rgbsource(src->raw || src->chunky ? nullptr : src->rgb,
                      req->outchunky ? uint32_t{LOCKF_READONLY} : 0u);
    if (!src->raw && src->chunky) {
        if (!chunkysource) {
            DeleteBitmapSet(&made);
            return ERR_LOCKBMAP;
        }
        s.pixels = chunkysource.pixels, s.pixelformat = PIXFMT_PLANE8, s.bytesperpixel = 1;
        s.rowlength = int32_t(chunkysource.bytesperrow), s.palette = src->sourcepalette;
        s.transparentpen = src->transparentpen;
    } else if (!src->raw) {
        if (!rgbsource) {
            DeleteBitmapSet(&made);
            return ERR_LOCKBMAP;
        }
        s.pixels = rgbsource.lock.pixels, s.pixelformat = rgbsource.lock.pixelformat;
        s.bytesperpixel = rgbsource.lock.bytesperpixel, s.rowlength = rgbsource.rowlength();
    }

    int32_t ok = 0, transparentpen = -1;
    {
        planelock dest(pens, 1), mask(src->mask, 0), alphaplane(alpha, 0);
        // A missing mask or alpha is no error; only a bitmap that was given and couldn't be locked
        // is.
        if (!dest || (src->mask && !mask) || (alpha && !alphaplane)) {
            DeleteBitmapSet(&made);
            return ERR_LOCKBMAP;
        }
        const int32_t threshold =
            req->threshold >= 0 && req->threshold < 256 ? req->threshold : DrawModes().transparentthreshold;
        // Filled by position, so the order must match the fields of driverinfo. The mere presence
        // of req->palette turns on remapping.
        const driverinfo d{dest.pixels,
                           int32_t(dest.bytesperrow),
                           src->width,
                           src->height,
                           palette,
                           req->colours,
                           req->transparentpen,
                           mask.pixels,
                           alphaplane.pixels,
                           int32_t(mask.bytesperrow),
                           int32_t(alphaplane.bytesperrow),
                           req->transparentcolour,
                           req->reserve != 0,
                           req->dither != 0,
                           req->palette != nullptr,
                           req->keeppalette != 0,
                           threshold};
        ok = RemapThroughQuantizer(s, d, &transparentpen);
        // Pen sources have one byte per pixel and are left as they are.
        if (ok && !req->outchunky && s.bytesperpixel > 1) {
            if (src->raw) {
                // Describes the caller's memory as if it were a locked bitmap, so WriteBack can
                // serve both cases.
                bitmaplockinfo raw{};
                raw.pixels = static_cast<uint8_t *>(src->raw), raw.pixelformat = PIXFMT_ARGB32;
                raw.bytesperpixel = 4, raw.rowlength = w;
                WriteBack(raw, true, dest.pixels, dest.bytesperrow, palette, src->width, src->height);
            } else {
                WriteBack(rgbsource.lock, false, dest.pixels, dest.bytesperrow, palette, src->width,
                          src->height);
            }
        }
    }
    // The quantiser's working memory ran out: no pens were written.
    if (!ok) {
        DeleteBitmapSet(&made);
        return ERR_MEM;
    }
    // The last step that can fail, done before the pens and the transparent pen are handed out.
    // The caller owns the new palette.
    if (req->outchunky && req->outpalette) {
        if (!(*req->outpalette = static_cast<uint32_t *>(ksos_AllocMem(sizeof(palette), 0)))) {
            DeleteBitmapSet(&made);
            return ERR_MEM;
        }
        std::memcpy(*req->outpalette, palette, sizeof(palette));
    }
    if (req->outtransparentpen) *req->outtransparentpen = transparentpen;
    // Clearing made.chunky passes ownership to the caller; otherwise the next call would delete
    // the bitmap just handed out. Without outchunky the pens go there together with the temporary
    // alpha plane.
    if (req->outchunky) *req->outchunky = pens, made.chunky = nullptr;
    DeleteBitmapSet(&made);
    return 0;
}
