// Charcoal (grey, edges, blur, normalize and inversion in one lock), monochrome (a fixed threshold,
// or two pens through the quantiser's error diffusion) and oil paint (each pixel takes the most
// frequent brightness of its neighbourhood).
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Grey, edge (radius, sigma 0), blur (radius, sigma), normalize (2 % / 99 %), invert, grey over the
// RGB pixels; the alpha plane goes through the edge and blur steps only. Radius below 0 acts as 0.
// 0, ERR_WRONGUSAGE for a radius or sigma that is no finite number (nothing changed), ERR_LOCKBMAP,
// or the error of the edge or blur step (the steps before it have run).
int ApplyCharcoal(bitmapinfo *rgb, bitmapinfo *alpha, int32_t width, int32_t height, double radius,
                  double sigma);

// Dither 0: grey below 129 black, else white. Otherwise the pixels are mapped to the pens black (0)
// and white (1) with Floyd-Steinberg diffusion and painted by ThresholdPixels. 0, ERR_MEM (the pen
// buffer) or ERR_LOCKBMAP, each with nothing changed.
int ConvertBitmapToMonochrome(bitmapinfo *bitmap, int32_t width, int32_t height, int dither);
// Pen 0 paints 0, any other pen the format's white word: 0x00FFFFFF (formats 10 and 13), 0xFFFFFF00
// (11 and 12), 0 for other codes; 0xFFFF for 2-byte pixels. pens: width bytes per row.
void ThresholdPixels32(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                       int32_t rowlength, const uint8_t *pens);
void ThresholdPixels16(uint8_t *pixels, int32_t width, int32_t height, uint32_t pixelformat,
                       int32_t rowlength, const uint8_t *pens);

struct oilpaintinfo {
    uint8_t *pixels;
    int32_t width, height;
    int32_t rowlength; // pixels
    int32_t pixelformat;
    double radius; // >= 0
};
// The window is 2 ceil(radius) + 1 wide for a positive radius, else 3. Each pixel becomes the first
// pixel of its window whose integer luminance reaches the highest count, copied whole (fourth byte
// included). 0, or ERR_MEM with nothing changed when the padded copy cannot be had.
int OilPaintPixels32(const oilpaintinfo *info);
int OilPaintPixels16(const oilpaintinfo *info);
// 0, ERR_WRONGUSAGE (a radius that is no finite number), ERR_LOCKBMAP or ERR_MEM; on error nothing
// changes.
int ApplyOilPaint(bitmapinfo *bitmap, int32_t width, int32_t height, double radius);
