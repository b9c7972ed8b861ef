// Point operations on colours: solarize (inverts channels above a threshold), gamma (a power curve
// per channel through 256-entry tables), contrast (a sine curve on the brightness in HSB space) and
// modulate (lightness, saturation and hue in HSL space). Each has a driver and a 4- and a 2-byte
// kernel; the 2-byte kernels compute on the expanded channels and pack by truncation.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct gammainfo {
    uint8_t *pixels;
    int32_t width, height, rowlength, pixelformat;
    const uint8_t *red, *green, *blue; // 256 entries each; two or three may be the same table
    uint32_t channels;                 // GAMMA_...: a clear flag leaves its channel as it is
};
enum : uint32_t { GAMMA_RED = 1, GAMMA_GREEN = 2, GAMMA_BLUE = 4 };

struct modulateinfo {
    uint8_t *pixels;
    int32_t width, height, rowlength, pixelformat;
    int32_t lightness, saturation, hue; // percentages, 100 unchanged
};

// Threshold clamped to 0-255. 0 or ERR_LOCKBMAP.
int SolarizeBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, int32_t threshold);
void SolarizePixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold);
void SolarizePixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength, uint32_t pixelformat,
                      int32_t threshold);

// Gammas below 0 act as 0; all three 1.0 succeed without locking. 0, ERR_WRONGUSAGE (a gamma that is
// no finite number) or ERR_LOCKBMAP.
int ApplyGammaToBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double red, double green,
                       double blue);
// The tables of the channels whose gamma differs from 1.0, into tables[0..2]; chosen[c] points at
// channel c's table, shared with an earlier channel of the same gamma (NULL for 1.0). Entry i is
// pow(i / 255, 1 / gamma) x 255 rounded half up, all 0 for gamma 0. Returns the GAMMA_ flags.
uint32_t MakeGammaTables(const double gamma[3], uint8_t tables[3][256], const uint8_t *chosen[3]);
void ApplyGammaPixels32(const gammainfo *gamma);
void ApplyGammaPixels16(const gammainfo *gamma);

// sharpen 0 flattens (sign -1), otherwise steepens (+1); the kernel runs repeat times (the lock is
// taken even for 0). A lock handed in is used instead of locking. 0 or ERR_LOCKBMAP.
int AdjustBitmapContrast(bitmapinfo *bitmap, int32_t width, int32_t height, int sharpen, int32_t repeat,
                         const bitmaplockinfo *lock);
void AdjustContrastPixels32(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign);
void AdjustContrastPixels16(uint8_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                            uint32_t pixelformat, int32_t sign);
void AdjustContrastRGB(int32_t sign, uint8_t *red, uint8_t *green, uint8_t *blue);

// Factors (1.0 unchanged) below 0 act as 0 and are used as whole percentages; all three exactly 1.0
// succeed without locking. 0, ERR_WRONGUSAGE (no finite number, or a percentage past int) or
// ERR_LOCKBMAP.
int ModulateBitmap(bitmapinfo *bitmap, int32_t width, int32_t height, double brightness, double saturation,
                   double hue);
void ModulatePixels32(const modulateinfo *modulate);
void ModulatePixels16(const modulateinfo *modulate);
// The pixel-by-pixel definition that the wide path of ModulatePixels32 must equal.
void ModulatePixels32Scalar(const modulateinfo *modulate);
void ConvertRGBToHSL(uint8_t red, uint8_t green, uint8_t blue, double *hue, double *saturation,
                     double *lightness);
void ModulateRGB(double hue, double saturation, double lightness, uint8_t *red, uint8_t *green,
                 uint8_t *blue);
