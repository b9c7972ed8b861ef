// Whole-bitmap pixel effects over the kernels: tint, grey, invert, the mask of a colour key and the
// mix of one picture into another. Each driver locks the bitmaps, works on 2- and 4-byte pixels
// (other sizes stay unchanged) and releases them.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Level 255 (or more) fills the rectangle with the colour in the pixel format; other levels move each
// channel p toward the colour's c by floor((c - p) * level / 256) through the blend-fill kernels
// (2-byte pixels through RGB565; the fourth byte becomes 0). Formats other than 2 and 4 bytes are
// not touched. x, y address the rectangle within pixels; the caller keeps it inside the bitmap.
void FillPixelsRect(uint8_t *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    uint32_t level, int32_t rowlength, uint32_t pixelformat);
// FillPixelsRect over the rectangle cut to the bitmap. 0 or ERR_LOCKBMAP.
int TintBitmap(bitmapinfo *rgb, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               uint32_t level);
// g = trunc((0.299 R + 0.587 G) + 0.114 B); monochrome makes g 0 below 129, else 255; the fourth byte
// becomes 0 (the grey kernels of gfx/effects). 0 or ERR_LOCKBMAP.
int ConvertBitmapToGray(bitmapinfo *rgb, int32_t width, int32_t height, int monochrome);
// Complements every pixel word of the area, all of its bits. 0 or ERR_LOCKBMAP.
int InvertBitmap(bitmapinfo *rgb, int32_t width, int32_t height);
// A new mask, clear where the pixel's colour (alpha ignored) equals the key; NULL on failure.
bitmapinfo *CreateMaskFromColorKey(bitmapinfo *rgb, int32_t width, int32_t height, uint32_t colour);

// What MixBitmaps mixes: a source (colours with an optional mask or alpha plane, pens with their
// palette, or an alpha plane drawn in a colour) into a target (colours, or pens of a palette).
struct mixbitmapsinfo {
    bitmapinfo *destrgb;
    bitmapinfo *destpens; // a palette target: its pens,
    const uint32_t *destpalette;
    uint32_t destdepth; // its palette's depth (1-8)
    bitmapinfo *sourcergb, *sourcemask, *sourcealpha, *sourcepens;
    const uint32_t *sourcepalette;
    uint32_t sourcecolour; // the colour drawn through an alpha plane, or the pens' transparent pen
    int32_t destx, desty, sourcex, sourcey, width, height;
    uint32_t level;      // 0 keeps the target, 255 gives the source
    uint32_t pensmode;   // a pen source into a palette target: 1 its own palette, 0 the target's
    uint32_t dithermode; // a palette target: 1 Floyd-Steinberg
};
// Every visible source pixel moves each target channel d toward the source's s:
// s + floor((d - s) * (255 - level) / 256) (the mix kernels; a source in another layout is converted
// to the target's first), and level 0 changes nothing; an alpha source is composited at
// alpha * level / 255. A palette target receives the mix as the nearest pens of its palette; a 3-byte
// target is left as it is. The rectangle is clipped to both pictures. 0, ERR_LOCKBMAP,
// ERR_ALLOCALPHA or ERR_MEM.
int MixBitmaps(const mixbitmapsinfo *mix);
