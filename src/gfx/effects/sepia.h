// The sepia tone (a brown monochrome derived from the luminance, then stretched by normalize and
// steepened once by the contrast curve) and normalize, the histogram stretch that sepia and charcoal
// share.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct normalizeinfo {
    uint8_t *pixels;
    int32_t width, height, rowlength;
    int32_t blackcount; // how many of the darkest pixels may fall below the stretch
    int32_t whitecount; // pixels - whitecount of the brightest may fall above it
    int32_t pixelformat;
    int32_t bytesperpixel; // 4 or 2; anything else changes nothing
};

// Threshold clamped to 0-255. 0 or ERR_LOCKBMAP.
int ApplySepiaTone(bitmapinfo *bitmap, int32_t width, int32_t height, int32_t threshold);
void SepiaTonePixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                       uint32_t pixelformat, int32_t threshold);
void SepiaTonePixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                       uint32_t pixelformat, int32_t threshold);
// Stretches the luminance levels between the black and the white cut to 0-255, one table for the
// three channels. Needs no memory beyond the call's own.
void NormalizePixels(const normalizeinfo *normalize);
