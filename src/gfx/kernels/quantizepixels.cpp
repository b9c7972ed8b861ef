// The quantiser kernel: the exact-colour path, the median cut over a 5-6-5 histogram, the inverse
// colour map filled block by block, plain and dithered mapping, and the pen allocation that gives a
// pen source's transparent pen a pen of its own.
#include "gfx/kernels/quantizepixels.h"

#include "gfx/kernels/convert.h"
#include "gfx/kernels/penmath.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/rows.h"
#include "platform/os/ksos.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace gfxpen;

// Reduces a picture to at most 256 pens and writes both the pens and their palette. QuantizePixels
// first tries ExactColours, which finishes the job when the distinct values fit. Otherwise it
// builds a colour map, by median cut or from the given palette when remap is set, and the mapper
// turns pixels into pens through an inverse map. Histogram and inverse map share one buffer, so it
// is cleared between the two uses. The palette is rewritten after mapping because blending still
// reads the destination's old colours from it. The result flag is set once the pens and palette
// are written.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The quantiser's allocator; set by tests before they quantise, read by every call on the thread
// that quantises (the main thread).
quantizememoryinfo g_quantizeMemory{ksos_AllocMem, ksos_FreeMem};

// No block of the working state may be larger than the largest bitmap plane (1 GB).
constexpr uint64_t kMaxWorkingBytes = uint64_t{1} << 30;

// The working state of one call: every block comes from the quantiser's allocator and goes back to
// it with the state.
class workingstate {
public:
    workingstate() = default;
    // A copy would hand the same blocks back to the allocator twice.
    workingstate(const workingstate &) = delete;
    workingstate &operator=(const workingstate &) = delete;
    // Frees through the allocator current at this moment, so SetQuantizeMemory must not be called
    // while a state is alive.
    ~workingstate() {
        for (int32_t k = 0; k < count_; k++) g_quantizeMemory.free(blocks_[k]);
    }
    // count items of T, or NULL when the size is beyond the cap or the allocator fails.
    template <typename T>
    T *Take(uint64_t count, bool clear) {
        // Dividing the cap instead of multiplying the count keeps the size from overflowing. A
        // full table refuses before allocating, since a block without a slot would not be freed.
        if (count == 0 || count > kMaxWorkingBytes / sizeof(T) || count_ == kBlocks) return nullptr;
        void *block = g_quantizeMemory.alloc(size_t(count * sizeof(T)), clear ? 1 : 0);
        // Failed allocations take no slot, so the destructor sees real blocks only.
        if (block) blocks_[count_++] = block;
        return static_cast<T *>(block);
    }

private:
    // QuantizePixels takes at most six blocks in a call; code that takes more than eight gets NULL
    // from Take.
    static constexpr int32_t kBlocks = 8;
    void *blocks_[kBlocks] = {};
    int32_t count_ = 0;
};

uint32_t WordOf(const uint8_t c[3]) { return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]; }

// Positions of one call.
class pixels {
public:
    explicit pixels(const quantizeinfo *q) : q_(q) {}
    bool PenSource() const { return q_->pixelformat == PIXFMT_PLANE8; }
    const uint8_t *At(int32_t i, int32_t j) const {
        const int64_t x = int64_t{q_->sourcex} + i, y = int64_t{q_->sourcey} + j;
        // Source rows are counted in pixels, unlike the mask, alpha and destination rows, which
        // are counted in bytes.
        return q_->source + (y * q_->sourcerowlength + x) * q_->bytesperpixel;
    }
    // Returns a reference, so the same call reads the old pen and stores the new one.
    uint8_t &Dest(int32_t i, int32_t j) const {
        return q_->destination[(int64_t{q_->desty} + j) * q_->destbytesperrow + q_->destx + i];
    }
    bool MaskClear(int32_t i, int32_t j) const {
        // Without a mask no pixel counts as masked out.
        if (!q_->mask) return false;
        const int64_t y = int64_t{q_->sourcey} + j;
        return !gfxrows::Bit(q_->mask + y * q_->maskbytesperrow, int64_t{q_->sourcex} + i);
    }
    // Shares the source coordinates. The caller must have tested that an alpha plane exists.
    uint8_t Alpha(int32_t i, int32_t j) const {
        const int64_t x = int64_t{q_->sourcex} + i, y = int64_t{q_->sourcey} + j;
        return q_->alpha[y * q_->alphabytesperrow + x];
    }
    rgb Colour(int32_t i, int32_t j) const {
        uint8_t c[3];
        UnpackPixelForQuantize(At(i, j), q_->pixelformat, q_->sourcepalette, c);
        return {{c[0], c[1], c[2]}};
    }

private:
    const quantizeinfo *q_;
};

// ---- A. Exact colours ----

// The value that tells colours apart: 4-byte pixels without their fourth byte, pens by their colour.
uint32_t ExactValue(const quantizeinfo *q, const uint8_t *p) {
    switch (q->bytesperpixel) {
    // Two pens with the same colour count as one value.
    case 1: return q->sourcepalette[p[0]] & 0xFFFFFF;
    // Low byte first, which is the word ConvertPixelToColor expects when the palette is written.
    case 2: return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
    // First byte on top, so RGB24 gives 0xRRGGBB and BGR24 gives 0xBBGGRR, both as
    // ConvertPixelToColor reads them.
    case 3: return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    default: break;
    }
    const uint32_t word =
        uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    // The alpha byte sits at the bottom in BGRA32 and RGBA32 and at the top in the other two.
    // Masking it out makes pixels that differ in alpha alone count as one colour.
    switch (q->pixelformat) {
    case PIXFMT_BGRA32:
    case PIXFMT_RGBA32: return word & 0xFFFFFF00;
    case PIXFMT_ARGB32:
    case PIXFMT_ABGR32: return word & 0x00FFFFFF;
    default: return word;
    }
}

bool ExactTransparent(const quantizeinfo *q, const pixels &px, int32_t i, int32_t j) {
    // On this path anything short of full alpha is transparent; the threshold is applied by the
    // mapper, not here.
    if (q->alpha && px.Alpha(i, j) < 255) return true;
    if (px.PenSource() && px.At(i, j)[0] == q->sourcetransparentpen) return true;
    return px.MaskClear(i, j);
}

// The distinct values of a picture in order of first appearance (at most 256), with a small
// open-addressing table from value to position so that a large picture costs one probe per pixel.
class valuelist {
public:
    // -1 marks a free slot, because position 0 is a valid entry.
    valuelist() { std::fill_n(slots_, kSlots, int16_t(-1)); }
    int32_t Size() const { return size_; }
    uint32_t operator[](int32_t k) const { return values_[k]; }
    // The position of v, or -1.
    int32_t Find(uint32_t v) const {
        // Linear probing that wraps at the table's end. With at most 256 of 512 slots taken a free
        // one is met eventually, which ends the search for an absent value.
        for (uint32_t h = Hash(v);; h = (h + 1) & (kSlots - 1)) {
            if (slots_[h] < 0) return -1;
            if (values_[slots_[h]] == v) return slots_[h];
        }
    }
    void Add(uint32_t v) { // v is new and Size() < 256
        uint32_t h = Hash(v);
        while (slots_[h] >= 0) h = (h + 1) & (kSlots - 1);
        slots_[h] = int16_t(size_), values_[size_++] = v;
    }

private:
    static constexpr uint32_t kSlots = 512;
    // The top 9 bits of the 32-bit product give a slot from 0 to 511; a different kSlots needs a
    // different shift.
    static uint32_t Hash(uint32_t v) { return (v * 2654435761u) >> 23; }
    uint32_t values_[256] = {};
    int16_t slots_[kSlots];
    int32_t size_ = 0;
};

// True when the picture has at most `limit` distinct values; then it is written and done.
bool ExactColours(quantizeinfo *q, const pixels &px, bool transparency) {
    // With 16 colours, a reserve and no keep, the limit is 15 and the final count at most 16. With
    // 1 colour the limit becomes 0 and the first pixel already ends the attempt.
    int32_t limit = *q->colours;
    if ((q->reserve || transparency) && !q->keep) limit--;
    // One entry must stay for transparency or the reserve even when the caller keeps pens.
    if (q->reserve || transparency) limit = std::min(limit, 255);
    valuelist values;
    for (int32_t j = 0; j < q->height; j++)
        for (int32_t i = 0; i < q->width; i++) {
            // Transparent pixels count too: their values take palette entries like those of
            // visible ones.
            const uint32_t v = ExactValue(q, px.At(i, j));
            if (values.Find(v) >= 0) continue;
            // Leaves before anything is written, so the caller can go on to the median cut with
            // the destination intact. This is why counting and writing are separate passes.
            if (values.Size() >= limit) return false;
            values.Add(v);
        }
    const int32_t n = values.Size();
    for (int32_t j = 0; j < q->height; j++)
        for (int32_t i = 0; i < q->width; i++)
            px.Dest(i, j) =
                uint8_t(ExactTransparent(q, px, i, j) ? n : values.Find(ExactValue(q, px.At(i, j))));
    // Values of a pen source are palette colours already; other values are still in the source's
    // pixel format.
    for (int32_t k = 0; k < n; k++)
        q->palette[k] = px.PenSource() ? values[k] : ConvertPixelToColor(values[k], q->pixelformat, 0);
    int32_t count = n;
    // The reserve wins over transparency: the count grows, but palette[n] is not written and
    // transparentpen stays -1, although transparent pixels did receive pen n.
    if (q->reserve) {
        count = n + 1;
    } else if (transparency) {
        // Black stands in when no transparent colour was given.
        q->palette[n] = q->transparentcolour == kNone ? 0 : q->transparentcolour & 0xFFFFFF;
        q->transparentpen = n;
        count = n + 1;
    }
    *q->colours = count;
    q->result = 1;
    return true;
}

// ---- C. Median cut ----

bool CellInBox(const uint16_t *h, int32_t r0, int32_t r1, int32_t g0, int32_t g1, int32_t b0, int32_t b1) {
    // Bounds are inclusive, and the scan stops at the first occupied cell.
    for (int32_t r = r0; r <= r1; r++)
        for (int32_t g = g0; g <= g1; g++)
            for (int32_t b = b0; b <= b1; b++)
                if (h[QuantizeCell(r, g, b)]) return true;
    return false;
}

int32_t Volume(const quantboxinfo &b) {
    // The squared diagonal in weighted 8-bit units: a cell spans 8, 4 and 8 levels of red, green
    // and blue, and the weights 2, 3 and 1 make that 16, 12 and 8. They match the weights of the
    // inverse map. The full box gives 496² + 756² + 248² = 879056, a single cell gives 0.
    const int32_t dr = (b.rmax - b.rmin) * 16, dg = (b.gmax - b.gmin) * 12, db = (b.bmax - b.bmin) * 8;
    return dr * dr + dg * dg + db * db;
}

// The box whose turn it is to split, or -1.
int32_t PickBox(const quantboxinfo *boxes, int32_t size, int32_t count) {
    int32_t best = -1;
    // The first half of the boxes is split by occupied cells, the rest by volume. For count 16
    // that means cells at sizes 1 to 8 and volume from 9 to 15.
    const bool bycells = int64_t{size} * 2 <= count;
    for (int32_t i = 0; i < size; i++) {
        const quantboxinfo &b = boxes[i];
        // A box of volume 0 is a single cell and cannot be divided. The cell test also refuses an
        // empty histogram's first box.
        if (b.volume <= 0 || (bycells && b.cells <= 0)) continue;
        // The strict comparison lets the earlier box win a tie.
        if (best < 0 || (bycells ? b.cells > boxes[best].cells : b.volume > boxes[best].volume)) best = i;
    }
    return best;
}

// Splits the picked box; the new half is appended at boxes[*size].
void SplitBox(const uint16_t *h, quantboxinfo *boxes, int32_t *size, int32_t picked) {
    quantboxinfo &b = boxes[picked];
    // Copied before b is narrowed, so both halves start from the full bounds.
    quantboxinfo added = b;
    const int32_t dr = (b.rmax - b.rmin) * 16, dg = (b.gmax - b.gmin) * 12, db = (b.bmax - b.bmin) * 8;
    // Splits the longest weighted side. Blue must be strictly longest, and green wins a tie with
    // red.
    if (db > std::max(dr, dg)) {
        // 0 to 31 becomes 0 to 15 and 16 to 31. The chosen side is longer than one cell because
        // PickBox refuses volume 0, so neither range is void.
        const int32_t m = (b.bmin + b.bmax) / 2;
        b.bmax = m, added.bmin = m + 1;
    } else if (dr <= dg) {
        const int32_t m = (b.gmin + b.gmax) / 2;
        b.gmax = m, added.gmin = m + 1;
    } else {
        const int32_t m = (b.rmin + b.rmax) / 2;
        b.rmax = m, added.rmin = m + 1;
    }
    // Shrinking also refreshes volume and cells, which PickBox reads next. The parent was already
    // shrunk, so its end planes hold occupied cells and both halves keep some.
    ShrinkQuantizeBox(h, &b);
    ShrinkQuantizeBox(h, &added);
    // The array needs a free place here; the caller splits only while size is below n.
    boxes[(*size)++] = added;
}

// The weighted mean of the cell centres; white for an empty box.
void BoxColour(const uint16_t *h, const quantboxinfo &b, uint8_t out[3]) {
    int64_t total = 0, sum[3] = {};
    for (int32_t r = b.rmin; r <= b.rmax; r++)
        for (int32_t g = b.gmin; g <= b.gmax; g++)
            for (int32_t bl = b.bmin; bl <= b.bmax; bl++) {
                const int64_t n = h[QuantizeCell(r, g, bl)];
                total += n;
                // Cells count with their centres, so red cell 0 stands for 4 and cell 31 for 252.
                // Three pixels in the first and one in the second give (264 + 2) / 4 = 66.
                sum[0] += n * ((r << 3) + 4), sum[1] += n * ((g << 2) + 2), sum[2] += n * ((bl << 3) + 4);
            }
    for (int c = 0; c < 3; c++) out[c] = total ? uint8_t((sum[c] + total / 2) / total) : 255;
}

// ---- E. Mapping ----

class mapper {
public:
    mapper(quantizeinfo *q, const pixels &px, uint16_t *inverse, const uint8_t (*colormap)[3], int32_t n,
           uint8_t *used, const int16_t *limits)
        : q_(q), px_(px), inverse_(inverse), colormap_(colormap), n_(n), used_(used), limits_(limits) {}

    // Rows go from top to bottom over one error buffer, which carries the dither state to the next
    // row. Without dithering it is null.
    void Run(int16_t *errors) {
        for (int32_t j = 0; j < q_->height; j++) Row(j, errors);
    }

private:
    // Transparent pixels get pen n_ unless keep is set; skipped ones leave the destination alone.
    enum class kind { opaque, transparent, skipped };
    struct sample {
        kind k;
        rgb colour;
    };

    int32_t Pen(const rgb &v) {
        return InverseColormapEntry(colormap_, n_, inverse_, v.c[0], v.c[1], v.c[2]);
    }

    // Looks up the pen already in the destination, so this must run before the pixel is
    // overwritten and while the palette still holds the old colours.
    rgb DestColour(int32_t i, int32_t j) const { return ColourOf(q_->palette[px_.Dest(i, j)]); }

    // The level blend of step 3: towards the destination's colour by Lp.
    rgb LevelBlend(const rgb &c, int32_t lp, int32_t i, int32_t j) const {
        if (lp == 255) return c;
        const rgb d = DestColour(i, j);
        return lp == 0 ? d : Mix(d, c, lp);
    }

    sample Read(int32_t i, int32_t j) const {
        const bool level = q_->level != kNone;
        // With no level set, kNone's low byte makes this 255, so the draw colour branch below
        // needs no separate case.
        const auto lv = int32_t(q_->level & 0xFF);
        if (px_.PenSource() && q_->drawcolour != kNone) {
            // Pen bytes act as coverage for the draw colour: level 128 and byte 128 give 64, a
            // quarter of the way from the destination's colour. The transparent pen and the mask
            // are not consulted here.
            const int32_t lp = lv * px_.At(i, j)[0] / 255;
            return {kind::opaque, LevelBlend(ColourOf(q_->drawcolour), lp, i, j)};
        }
        const rgb c = px_.Colour(i, j);
        if (px_.PenSource()) {
            if (px_.At(i, j)[0] == q_->sourcetransparentpen || px_.MaskClear(i, j))
                return {kind::transparent, {}};
        } else if (q_->alpha) {
            const uint8_t a = px_.Alpha(i, j);
            // Without keep, alpha is a plain cut at the threshold and pixels above it count as
            // fully opaque. With keep, 0 leaves the destination, 1 to 254 blend with it, and 255
            // falls through to the plain colour.
            if (!q_->keep) {
                if (a <= q_->threshold) return {kind::transparent, {}};
            } else if (a == 0) {
                return {kind::skipped, {}};
            } else if (a != 255) {
                if (!level) return {kind::opaque, Mix(DestColour(i, j), c, a)};
                // Alpha and level multiply into one blend factor: level 128 with alpha 128 gives
                // 64.
                return {kind::opaque, LevelBlend(c, (lv * a / 255) & 0xFF, i, j)};
            }
        } else if (q_->mask) {
            // The mask is reached only without an alpha plane, and the transparent colour only
            // without either.
            if (px_.MaskClear(i, j)) return {kind::transparent, {}};
        } else if (q_->transparentcolour != kNone &&
                   (q_->transparentcolour & 0xFFFFFF) == uint32_t((c.c[0] << 16) | (c.c[1] << 8) | c.c[2])) {
            return {kind::transparent, {}};
        }
        return {kind::opaque, level ? LevelBlend(c, lv, i, j) : c};
    }

    void Row(int32_t j, int16_t *errors) {
        errorrow<int16_t> diffusion(errors, limits_);
        for (int32_t i = 0; i < q_->width; i++) {
            const sample s = Read(i, j);
            if (s.k != kind::opaque) {
                // n_ is the entry just behind the colours that opaque pixels can get.
                if (s.k == kind::transparent && !q_->keep) px_.Dest(i, j) = uint8_t(n_);
                if (errors) diffusion.Skip(i);
                continue;
            }
            const rgb v = errors ? diffusion.Apply(s.colour, i) : s.colour;
            const int32_t pen = Pen(v);
            px_.Dest(i, j) = uint8_t(pen);
            // Marks pens of opaque pixels alone; FreePen hands out one that stays unmarked.
            used_[pen] = 1;
            // The diffusion is given v, the value the pen was chosen for, not the source colour,
            // so Apply has to come first.
            if (errors) diffusion.Spread(v, {{colormap_[pen][0], colormap_[pen][1], colormap_[pen][2]}}, i);
        }
        if (errors) diffusion.End(q_->width);
    }

    quantizeinfo *q_;
    const pixels &px_;
    uint16_t *inverse_;
    const uint8_t (*colormap_)[3];
    int32_t n_;
    uint8_t *used_;
    const int16_t *limits_;
};

// ---- H. A pen for a pen source's transparent pen ----

int32_t FreePen(const quantizeinfo *q, const pixels &px, int32_t count, const uint8_t *used) {
    for (int32_t p = 0; p < count; p++)
        if (!used[p]) return p;
    // With two pens, both in use, pen 0 is given up without looking for a closest pair.
    if (count == 2) return 0;
    if (count < 2) return -1;
    // Merge the two closest colours and free the first of them.
    int32_t bi = -1, bj = -1;
    // Larger than any distance below: black and white are 764 apart. Any pair therefore replaces
    // it.
    int64_t best = 100000;
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = 0; j < count; j++) {
            if (i == j) continue;
            const rgb a = ColourOf(q->palette[i]), b = ColourOf(q->palette[j]);
            const int64_t rmean = (a.c[0] + b.c[0]) >> 1;
            const int64_t dr = a.c[0] - b.c[0], dg = a.c[1] - b.c[1], db = a.c[2] - b.c[2];
            const auto d = int64_t(std::sqrt(
                double(((db * db * (767 - rmean)) >> 8) + ((dr * dr * (512 + rmean)) >> 8) + 4 * dg * dg)));
            // Pairs are met in both orders at equal distance, and the strict test keeps the first,
            // so bi is the lower pen of the two.
            if (d < best) best = d, bi = i, bj = j;
        }
    if (bi < 0) return -1;
    // Pixels of the freed pen must move to its near twin before the pen is handed out, or they
    // would turn transparent with it.
    for (int32_t j = 0; j < q->height; j++)
        for (int32_t i = 0; i < q->width; i++)
            if (px.Dest(i, j) == bi) px.Dest(i, j) = uint8_t(bj);
    return bi;
}

void AllocateTransparentPen(quantizeinfo *q, const pixels &px, const uint8_t *used) {
    const int32_t p = FreePen(q, px, *q->colours, used);
    // With a single pen that is in use nothing can be freed, and transparentpen stays -1.
    if (p < 0) return;
    // Finds the pixels by their source pen, so whatever the mapper left in the destination for
    // them is replaced.
    for (int32_t j = 0; j < q->height; j++)
        for (int32_t i = 0; i < q->width; i++)
            if (px.At(i, j)[0] == q->sourcetransparentpen) px.Dest(i, j) = uint8_t(p);
    q->transparentpen = p;
}

} // namespace

void SetQuantizeMemory(const quantizememoryinfo *memory) {
    // The structure is copied, so the caller's own need not outlive the call. NULL brings back the
    // default allocator.
    g_quantizeMemory = memory ? *memory : quantizememoryinfo{ksos_AllocMem, ksos_FreeMem};
}

void ShrinkQuantizeBox(const uint16_t *h, quantboxinfo *b) {
    // Trims empty planes from both ends, one axis after another, each using the bounds already
    // narrowed: with cells at red 5 and 9 alone, 0 to 31 becomes 5 to 9. In a box without occupied
    // cells the searches find nothing and the bounds stay.
    if (b->rmax > b->rmin) {
        for (int32_t r = b->rmin; r <= b->rmax; r++)
            if (CellInBox(h, r, r, b->gmin, b->gmax, b->bmin, b->bmax)) {
                b->rmin = r;
                break;
            }
        for (int32_t r = b->rmax; r >= b->rmin; r--)
            if (CellInBox(h, r, r, b->gmin, b->gmax, b->bmin, b->bmax)) {
                b->rmax = r;
                break;
            }
    }
    if (b->gmax > b->gmin) {
        for (int32_t g = b->gmin; g <= b->gmax; g++)
            if (CellInBox(h, b->rmin, b->rmax, g, g, b->bmin, b->bmax)) {
                b->gmin = g;
                break;
            }
        for (int32_t g = b->gmax; g >= b->gmin; g--)
            if (CellInBox(h, b->rmin, b->rmax, g, g, b->bmin, b->bmax)) {
                b->gmax = g;
                break;
            }
    }
    if (b->bmax > b->bmin) {
        for (int32_t bl = b->bmin; bl <= b->bmax; bl++)
            if (CellInBox(h, b->rmin, b->rmax, b->gmin, b->gmax, bl, bl)) {
                b->bmin = bl;
                break;
            }
        for (int32_t bl = b->bmax; bl >= b->bmin; bl--)
            if (CellInBox(h, b->rmin, b->rmax, b->gmin, b->gmax, bl, bl)) {
                b->bmax = bl;
                break;
            }
    }
    // Runs after the trimming, since both figures describe the final bounds. Cells counts occupied
    // cells, not pixels.
    b->volume = Volume(*b);
    b->cells = 0;
    for (int32_t r = b->rmin; r <= b->rmax; r++)
        for (int32_t g = b->gmin; g <= b->gmax; g++)
            for (int32_t bl = b->bmin; bl <= b->bmax; bl++) b->cells += h[QuantizeCell(r, g, bl)] != 0;
}

void FillInverseColormapCell(const uint8_t (*colormap)[3], int32_t count, uint16_t *inverse, int32_t r5,
                             int32_t g6, int32_t b5) {
    // Fills a whole block of 4 x 8 x 4 cells around the given one, 32 levels wide per channel.
    // These are the centres of its first and last cells: r5 = 13 lies in cells 12 to 15, with
    // centres 100 to 124; g6 = 20 lies in 16 to 23, with centres 66 to 94.
    const int32_t mins[3] = {(r5 >> 2) * 32 + 4, (g6 >> 3) * 32 + 2, (b5 >> 2) * 32 + 4};
    const int32_t maxs[3] = {mins[0] + 24, mins[1] + 28, mins[2] + 24};
    const int32_t weights[3] = {2, 3, 1};
    // Entries that could be nearest to some cell of the block: no farther at their nearest than the
    // best entry is at its farthest.
    count = std::clamp(count, 0, 257);
    int64_t mindist[257];
    int64_t bestmax = INT64_MAX;
    for (int32_t e = 0; e < count; e++) {
        int64_t nearsum = 0, farsum = 0;
        for (int c = 0; c < 3; c++) {
            const int32_t x = colormap[e][c], lo = mins[c], hi = maxs[c], w = weights[c];
            const int32_t centre = (lo + hi) / 2;
            int64_t nearv = 0, farv;
            // Outside the block's range the near end gives the least distance and the other end
            // the greatest. For red 90 against 100 to 124 the weighted squares are 400 and 4624.
            if (x < lo) {
                nearv = int64_t{x - lo} * w, farv = int64_t{x - hi} * w;
            } else if (x > hi) {
                nearv = int64_t{x - hi} * w, farv = int64_t{x - lo} * w;
            } else {
                // Inside the range the least distance is 0 and the farther end is the one across
                // the centre.
                farv = x <= centre ? int64_t{x - hi} * w : int64_t{x - lo} * w;
            }
            nearsum += nearv * nearv, farsum += farv * farv;
        }
        mindist[e] = nearsum;
        bestmax = std::min(bestmax, farsum);
    }
    int32_t candidates[257], ncandidates = 0;
    // Needs the final bestmax, hence a second loop. An entry left out here is beaten in all 128
    // cells by the entry that set bestmax, so the search below loses nothing.
    for (int32_t e = 0; e < count; e++)
        if (mindist[e] <= bestmax) candidates[ncandidates++] = e;
    // The block's first cell, rounded down like the centres above; both must describe the same
    // block.
    const int32_t r0 = r5 & ~3, g0 = g6 & ~7, b0 = b5 & ~3;
    for (int32_t a = 0; a < 4; a++)
        for (int32_t b = 0; b < 8; b++)
            for (int32_t c = 0; c < 4; c++) {
                const int32_t cr = mins[0] + 8 * a, cg = mins[1] + 4 * b, cb = mins[2] + 8 * c;
                int32_t pen = ncandidates ? candidates[0] : 0;
                int64_t best = INT64_MAX;
                for (int32_t k = 0; k < ncandidates; k++) {
                    const int32_t e = candidates[k];
                    const int64_t dr = 2 * (cr - colormap[e][0]), dg = 3 * (cg - colormap[e][1]),
                                  db = cb - colormap[e][2];
                    const int64_t d = dr * dr + dg * dg + db * db;
                    // Equal distances go to the lower entry.
                    if (d < best) best = d, pen = e;
                }
                // Stored one higher, so that 0 in the cleared buffer differs from any pen. Pen 255
                // is stored as 256, which needs more than a byte.
                inverse[QuantizeCell(r0 + a, g0 + b, b0 + c)] = uint16_t(pen + 1);
            }
}

void QuantizePixels(quantizeinfo *q) {
    // Set before the first return, so a call that gives up reports no pen and no result.
    q->transparentpen = -1;
    q->result = 0;
    if (!q->source || !q->destination || !q->palette || !q->colours || q->width < 1 || q->height < 1) return;
    const pixels px(q);
    if (px.PenSource() && !q->sourcepalette) return;
    *q->colours = std::clamp(*q->colours, 1, 256);
    const bool transparency = q->mask || q->alpha || (px.PenSource() && q->sourcetransparentpen != kNone);
    // The transparent pen is then chosen after mapping, from pens that opaque pixels left unused,
    // so no entry is set aside beforehand.
    const bool penalloc = q->remap && px.PenSource() && q->sourcetransparentpen != kNone && !q->prepared;
    if (!q->remap && ExactColours(q, px, transparency)) return;

    // B. The last entry is kept for transparency or the reserve.
    int32_t n = *q->colours;
    if ((q->transparentcolour != kNone || q->reserve) && !penalloc) n--;
    n = std::max(n, 1);
    // The working state; when any of it cannot be had nothing is written.
    workingstate state;
    // One more than 256 entries, so the transparent colour can be stored at index n behind the
    // colours.
    auto *colormap = reinterpret_cast<uint8_t(*)[3]>(state.Take<uint8_t>(257 * 3, true));
    uint16_t *histogram = state.Take<uint16_t>(kQuantizeCells, true);
    int16_t *limits = state.Take<int16_t>(511, false);
    // Three channels for width + 2 pixels, cleared so that the first row starts without carried
    // error.
    int16_t *errors = q->dither ? state.Take<int16_t>((uint64_t(q->width) + 2) * 3, true) : nullptr;
    quantboxinfo *boxes = q->remap ? nullptr : state.Take<quantboxinfo>(uint64_t(n), false);
    uint8_t *used = state.Take<uint8_t>(256, true);
    if (!colormap || !histogram || !limits || (q->dither && !errors) || (!q->remap && !boxes) || !used)
        return;
    // Tabulates errors from -255 to 255. The mapper receives the table's middle, so it can be
    // indexed by the signed error itself.
    for (int32_t e = -255; e <= 255; e++) limits[e + 255] = int16_t(LimitError(e));

    if (!q->remap) {
        // C. Histogram of the opaque pixels, boxes, their colours.
        for (int32_t j = 0; j < q->height; j++)
            for (int32_t i = 0; i < q->width; i++) {
                // Partly transparent pixels do not shape the palette, though the mapper may still
                // give them a pen from it.
                if (q->alpha && px.Alpha(i, j) < 255) continue;
                if (px.MaskClear(i, j)) continue;
                const rgb c = px.Colour(i, j);
                if (q->transparentcolour != kNone &&
                    (q->transparentcolour & 0xFFFFFF) == uint32_t((c.c[0] << 16) | (c.c[1] << 8) | c.c[2]))
                    continue;
                uint16_t &cell = histogram[QuantizeCell(c.c[0] >> 3, c.c[1] >> 2, c.c[2] >> 3)];
                // Saturates, because wrapping to 0 would make a crowded cell look empty.
                if (cell < 65535) cell++;
            }
        int32_t size = 1;
        // The whole colour cube with inclusive bounds; shrinking fills in volume and cells.
        boxes[0] = {0, 31, 0, 63, 0, 31, 0, 0};
        ShrinkQuantizeBox(histogram, &boxes[0]);
        while (size < n) {
            const int32_t picked = PickBox(boxes, size, n);
            // Happens when the boxes left cannot be split, as with few occupied cells; n then
            // drops to the boxes made. A picture without opaque pixels keeps one box, which
            // becomes white.
            if (picked < 0) break;
            SplitBox(histogram, boxes, &size, picked);
        }
        for (int32_t k = 0; k < size; k++) BoxColour(histogram, boxes[k], colormap[k]);
        n = size;
        // The block now becomes the inverse map, where leftover counts would be taken for stored
        // pens.
        std::fill_n(histogram, kQuantizeCells, uint16_t(0));
    } else {
        // D. The given palette.
        for (int32_t k = 0; k < n; k++) {
            const rgb c = ColourOf(q->palette[k]);
            for (int ch = 0; ch < 3; ch++) colormap[k][ch] = uint8_t(c.c[ch]);
        }
    }
    // Lies outside the n entries the mapper searches, so opaque pixels are not matched to it.
    if (q->transparentcolour != kNone && !penalloc) {
        const rgb t = ColourOf(q->transparentcolour);
        for (int ch = 0; ch < 3; ch++) colormap[n][ch] = uint8_t(t.c[ch]);
    }

    mapper(q, px, histogram, colormap, n, used, limits + 255).Run(errors);

    // G. The result palette.
    int32_t count = n;
    if (!penalloc && q->transparentcolour != kNone)
        q->transparentpen = n, count = n + 1;
    else if (!penalloc && q->reserve)
        count = n + 1;
    for (int32_t k = 0; k < count; k++) q->palette[k] = WordOf(colormap[k]);
    *q->colours = count;
    q->result = 1;
    // Comes last because FreePen reads the new palette and count as well as the finished pens.
    // With keep set, transparentpen stays -1.
    if (penalloc && !q->keep) AllocateTransparentPen(q, px, used);
}
