// QuantizeBitmap, the driver of the colour quantiser for whole bitmaps: it chooses and locks the
// source, runs the quantiser kernel (gfx/kernels/quantizepixels.h) and hands back a pen bitmap with
// its palette, or writes the reduced colours back into the source.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// QuantizeBitmap's source: raw pixels (depth 32: 0xAARRGGBB words, depth 8: pens) win over a chunky
// bitmap, which wins over the RGB bitmap.
struct quantizesourceinfo {
    bitmapinfo *rgb;
    bitmapinfo *chunky;
    const uint32_t *sourcepalette; // 256 colours of a pen source
    uint32_t transparentpen;       // of a pen source; 0xFFFFFFFF: none
    void *raw;                     // reduced in place when no chunky bitmap is asked for
    int32_t rawdepth;
    int32_t width, height;
    bitmapinfo *mask, *alpha; // the source's transparency, or NULL
};

// What QuantizeBitmap makes and how.
struct quantizerequestinfo {
    int32_t *colours; // in: wanted, or entries of `palette`; out: entries of the result
    int32_t dither;
    uint32_t transparentcolour; // 0xFFFFFFFF: black when the source has transparency
    const uint32_t *palette;    // remap to these 256 colours; NULL: build a palette
    int32_t transparentpen;     // the pen wanted for transparency, -1 none
    int32_t keeppalette;        // the palette handed to the quantiser comes back unchanged
    int32_t reserve;            // one entry stays out of the result's colours
    int32_t threshold;          // 0-255, or above 255 for the script's setting
    bitmapinfo **outchunky;     // NULL: the source's pixels take the reduced colours instead
    uint32_t **outpalette;      // a new 256-entry palette (ksos_AllocMem), or NULL
    int32_t *outtransparentpen; // or NULL
};

// Reduces the picture to pens. 0, ERR_ALLOCCHUNKY, ERR_ALLOCALPHA, ERR_LOCKBMAP, ERR_MEM, or
// ERR_WRONGUSAGE for a raw depth other than 8 and 32, a size below 1 or missing source pixels. On
// failure nothing is handed out.
int QuantizeBitmap(const quantizesourceinfo *source, const quantizerequestinfo *request);
