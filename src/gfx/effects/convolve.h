// Neighbourhood filters: Gaussian blur (two one-dimensional passes), emboss, edge detection and
// sharpen (square kernels), on the RGB pixels and the 8-bit alpha plane of a picture, in place.
// Edges repeat the outermost pixels. Sums are doubles, written back truncated.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

enum : int32_t {
    CONVOLVE_BLUR = 98,     // 'b'
    CONVOLVE_EMBOSS = 101,  // 'e'
    CONVOLVE_EDGE = 103,    // 'g'
    CONVOLVE_SHARPEN = 115, // 's'
};

struct convolveinfo {
    uint8_t *pixels; // RGB pixels or NULL
    int32_t width, height;
    int32_t rowlength;
    int32_t pixelformat;
    int32_t bytesperpixel; // 4 or 2; anything else leaves the RGB pixels out
    uint8_t *alpha;        // or NULL
    int32_t alphabytesperrow;
    double radius, sigma;
    int32_t kind; // CONVOLVE_...
};

// The odd kernel width for a radius (2 ceil(radius) + 1 when positive) or else for sigma; 0 when the
// radius gives no width an int can hold.
int32_t ChooseBlurKernelWidth1D(double radius, double sigma);
int32_t ChooseBlurKernelWidth2D(double radius, double sigma);

// The k weights of the blur, sampled at three times the resolution and normalised.
void MakeBlurWeights(int32_t k, double sigma, double *weights);

// The k x k weights of emboss, edge or sharpen, row by row, normalised.
void MakeSquareWeights(int32_t kind, int32_t k, double sigma, double *weights);

// Filters in place. 0, or ERR_MEM with nothing changed when the scratch memory (weights and the
// padded copy) cannot be had or would pass the bitmap size cap.
int ConvolvePixels(const convolveinfo *info);

// The driver: radius below 0 acts as 0, and radius 0 uses sigma 1. Locks the RGB bitmap unless a lock
// is handed in (either may be absent) and the alpha plane for writing. 0, ERR_WRONGUSAGE for a radius
// or sigma that is no finite number, ERR_LOCKBMAP or ERR_MEM, each with nothing changed.
int ConvolveBitmap(int32_t kind, bitmapinfo *rgb, bitmapinfo *alpha, int32_t width, int32_t height,
                   const bitmaplockinfo *lock, double radius, double sigma);

// One output row of a pass: out[x] = byte(sum of weights[t] x sources[t][x] over the taps in order)
// for x < n. FilterRow takes the widest path the CPU has; the tests hold it to the plain loop.
void FilterRow(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps, int32_t n);
void FilterRowScalar(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps,
                     int32_t n);
// One path by number, for the tests: 0 the plain loop, 1 AVX2, 2 AVX-512; a path the CPU lacks runs
// the plain loop.
void FilterRowOnPath(int32_t path, uint8_t *out, const uint8_t *const *sources, const double *weights,
                     int32_t taps, int32_t n);
// The plain loop for the columns from..n-1 only.
void FilterRowScalarFrom(uint8_t *out, const uint8_t *const *sources, const double *weights, int32_t taps,
                         int32_t from, int32_t n);
