// Swirl and water ripple: every destination pixel is redrawn from a displaced position of a source
// (nearest pixel, positions clamped to the picture). The kernels have three modes, chosen by what the
// record holds: copy (the source, or a private copy of the destination, with masks and alpha planes
// moved along), blend (a second image faded into the source by the effect's progress) and alpha (the
// source's alpha plane faded). The transitions fill the records themselves; SwirlBitmap and
// ApplyWaterRipple are the drivers of a bitmap set.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Entries of the sine and cosine tables: entry i holds the function at x_i, x_0 = 0 and
// x_(i+1) = x_i + 0.001 summed in doubles.
constexpr int32_t kTrigEntries = 6300;

struct swirlinfo {
    const uint8_t *source;   // pixels of the destination's format, or pens with sourcepalette;
                             // NULL in copy mode: a private copy of the destination
    const uint8_t *second;   // the blend mode's second image, or NULL
    uint8_t *destination;    // or NULL (planes only)
    int32_t sourcerowlength; // elements
    int32_t secondrowlength; // elements
    int32_t secondpens;      // 1: the second image is pens of secondpalette
    int32_t destrowlength;   // pixels
    double *sine, *cosine;   // kTrigEntries each
    int32_t pixelformat;
    int32_t width, height;
    int32_t fadeout;            // alpha mode: 255 - k instead of k
    const uint8_t *sourcealpha; // non-NULL selects the alpha mode
    int32_t sourcealphabytesperrow;
    uint8_t *destalpha;
    int32_t destalphabytesperrow;
    const uint8_t *sourcemask;
    int32_t sourcemaskbytesperrow;
    uint8_t *destmask;
    int32_t destmaskbytesperrow;
    const uint32_t *sourcepalette, *secondpalette; // 256 colours 0xRRGGBB, or NULL
};

struct rippleinfo {
    const uint8_t *source;
    const uint8_t *second;
    uint8_t *destination;
    int32_t sourcerowlength;
    int32_t secondrowlength;
    int32_t secondpens;
    int32_t destrowlength;
    uint32_t *distances; // width x height, row by row
    double *sine;        // kTrigEntries
    double wavelength;   // >= 1
    double amplitude;    // set by the kernel in transition frames
    double amplitudestep;
    int32_t halfframes; // >= 1
    int32_t width, height;
    int32_t pixelformat;
    int32_t fadeout;
    const uint8_t *sourcealpha;
    int32_t sourcealphabytesperrow;
    uint8_t *destalpha;
    int32_t destalphabytesperrow;
    int32_t centrex, centrey;
    uint32_t *cursor; // the next distance
    int32_t radius;   // max(centrex, centrey)
    int32_t samplex, sampley;
    int32_t phase; // of a still effect (frame -1)
    const uint8_t *sourcemask;
    int32_t sourcemaskbytesperrow;
    uint8_t *destmask;
    int32_t destmaskbytesperrow;
    const uint32_t *sourcepalette, *secondpalette;
};

// floor(sqrt(n)) for 0 <= n <= 2^32 - 1 in integers (a table of floor(16 sqrt(i)) and at most two
// Newton steps); -1 for any other n.
int32_t ComputeIntSqrt(int64_t n);

// Fills the sine and cosine tables.
void PrepareSwirl(swirlinfo *info);
// Degrees d swirl by d up to 359 and by 720 - d above (a transition's way back); the blend factor is
// d * 255 / 720. Returns without a change when a private copy cannot be had.
void SwirlPixels32(swirlinfo *info, int32_t degrees);
void SwirlPixels16(swirlinfo *info, int32_t degrees);
// Degrees clamped to -359..359. 0, ERR_MEM or ERR_LOCKBMAP, each with nothing changed.
int SwirlBitmap(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                int32_t degrees);

// Fills the sine table and the distance map (integer distances to the centre).
void PrepareWaterRipple(rippleinfo *info);
// Frame -1 draws a still ripple with the record's amplitude and phase; frame n of a transition grows
// the amplitude to the middle frame and back.
void RipplePixels32(rippleinfo *info, int32_t frame);
void RipplePixels16(rippleinfo *info, int32_t frame);
// The displaced source position of (x, y) into samplex, sampley (takes the next distance); returns
// sampley.
int32_t SampleRipplePixel(double phase, int32_t x, int32_t y, rippleinfo *info);
// Wavelength below 1 acts as 1; the centre is the picture size times the factors clamped to 0..1.
// 0, ERR_WRONGUSAGE (a factor that is no number), ERR_MEM or ERR_LOCKBMAP, each with nothing changed.
int ApplyWaterRipple(bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha, int32_t width, int32_t height,
                     int32_t wavelength, int32_t amplitude, int32_t phase, double centrexfactor,
                     double centreyfactor);
