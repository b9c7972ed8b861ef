// The colour quantiser: builds a palette of at most n colours for a picture (its exact colours when it
// has few enough, else by median cut over a 5-6-5 histogram) or takes a given one, and maps the pixels
// to its pens through a lazily filled inverse colour map, plainly or with Floyd-Steinberg error
// diffusion, honouring masks, alpha planes, transparent pens and colours. The driver for whole bitmaps
// is QuantizeBitmap (gfx/quantizebitmap.h). Conventions shared by every kernel: gfx/kernels/rows.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The record of QuantizePixels. Mask and alpha rows are addressed at the source position.
struct quantizeinfo {
    const uint8_t *source;         // the whole locked source
    const uint32_t *sourcepalette; // 256 colours of a pen source
    uint32_t sourcetransparentpen; // of a pen source; 0xFFFFFFFF: none
    uint32_t pixelformat;          // PIXFMT_PLANE8 for pens
    uint32_t bytesperpixel;        // 1 (pens), 2, 3 or 4
    int32_t sourcex, sourcey;
    int32_t destx, desty;
    int32_t width, height;
    int32_t sourcerowlength; // pixels
    int32_t destbytesperrow;
    uint8_t *destination; // the whole locked pen plane
    uint32_t *palette;    // 256 colours 0xRRGGBB: read when remapping, written with the result
    int32_t *colours;     // in: wanted (quantise) or palette entries (remap); out: entries of the result
    uint32_t transparentcolour; // the colour of the entry marking transparency; 0xFFFFFFFF: none
    uint32_t reserve;           // keep one entry at the end out of the mapping
    uint32_t dither;
    int32_t result;         // out: 1 done, 0 out of memory
    int32_t transparentpen; // out: the pen marking transparency, or -1
    uint32_t remap;         // map to the palette instead of building one
    const uint8_t *mask;    // 1-bit rows, or NULL
    const uint8_t *alpha;   // 8-bit rows, or NULL
    int32_t maskbytesperrow, alphabytesperrow;
    uint32_t keep;       // transparent pixels keep the destination's pens, translucent ones blend into them
    uint32_t level;      // 0-255 for the whole source; 0xFFFFFFFF: none
    uint32_t drawcolour; // with a pen source: the bytes are coverage of this colour; 0xFFFFFFFF: none
    int32_t threshold;   // alpha above it is opaque
    uint32_t prepared;   // the caller already moved its transparent pen to the last entry
};

// Box of the median cut: bounds on the 5-6-5 grid, weighted volume and the number of non-empty cells.
struct quantboxinfo {
    int32_t rmin, rmax, gmin, gmax, bmin, bmax;
    int32_t volume;
    int64_t cells;
};

// Histogram cells: 32 x 64 x 32, indexed (R >> 3, G >> 2, B >> 3).
constexpr int32_t kQuantizeCells = 32 * 64 * 32;
inline int32_t QuantizeCell(int32_t r5, int32_t g6, int32_t b5) { return (r5 << 11) | (g6 << 5) | b5; }

// Writes the destination pens, the palette, the count, the transparent pen and the result. When its
// working memory cannot be had the result stays 0 and nothing is written.
void QuantizePixels(quantizeinfo *q);

// Where the quantiser takes its working memory: ksos_AllocMem and ksos_FreeMem unless another pair
// is put in (tests put in one that fails, to show that a failure leaves the picture alone).
struct quantizememoryinfo {
    void *(*alloc)(size_t size, uint32_t clear);
    void (*free)(void *memory);
};
// NULL puts the platform's pair back.
void SetQuantizeMemory(const quantizememoryinfo *memory);
// Shrinks the box to the bounds of its non-empty cells; sets its volume and cell count.
void ShrinkQuantizeBox(const uint16_t *histogram, quantboxinfo *box);
// Fills the 4 x 8 x 4 block of the inverse map that holds the cell with pen + 1 of the nearest entry
// of the colour map (count entries of R, G, B).
void FillInverseColormapCell(const uint8_t (*colormap)[3], int32_t count, uint16_t *inverse, int32_t r5,
                             int32_t g6, int32_t b5);
// The entry of the colour map nearest to the colour's 5-6-5 cell (its centre, red, green and blue
// weighted 2, 3, 1, ties to the lower entry), through the inverse map, whose blocks are filled on
// first use. The inverse map starts zeroed, kQuantizeCells entries.
inline int32_t InverseColormapEntry(const uint8_t (*colormap)[3], int32_t count, uint16_t *inverse, int32_t r,
                                    int32_t g, int32_t b) {
    const int32_t r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
    const uint16_t &cell = inverse[QuantizeCell(r5, g6, b5)];
    if (!cell) FillInverseColormapCell(colormap, count, inverse, r5, g6, b5);
    return cell - 1;
}
