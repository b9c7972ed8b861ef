// Mapping pixels to the pens of a fixed palette: nearest colour (red, green and blue weighted 2, 3, 1
// on a 5-6-5 grid of cells), optionally with Floyd-Steinberg error diffusion, honouring a mask, an
// alpha plane, a transparent pen or colour key, and drawing translucent pixels onto the pens already
// in the destination.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// Flag word of RemapPixelsToPalette.
enum : uint32_t {
    REMAPF_RESERVE = 0x01,     // keep the last palette entry out of the mapping
    REMAPF_DITHER = 0x02,      // Floyd-Steinberg error diffusion
    REMAPF_LASTPEN = 0x04,     // the transparent pen sits in the last slot while mapping
    REMAPF_ONTODEST = 0x08,    // transparent pixels keep the destination's pens, translucent ones blend
    REMAPF_KEYALPHA = 0x10,    // the key carries an alpha part (colour key) or is an alpha value
    REMAPF_KEEPPALETTE = 0x20, // the caller's palette comes back unchanged
    REMAPF_KEYCOLOUR = 0x40,   // the key is a colour 0xRRGGBB, not a pen
};

struct remapinfo {
    const uint8_t *source; // locked pixels (the whole bitmap; sourcex/sourcey address the rectangle)
    uint32_t pixelformat;  // PIXFMT_PLANE8 for pens or coverage bytes
    uint32_t bytesperpixel;
    int32_t sourcerowlength; // pixels (bytes for 8-bit sources)
    int32_t sourcex, sourcey;
    const uint32_t *sourcepalette; // 8-bit pen sources
    uint32_t transparentpen;       // of a pen source, 0xFFFFFFFF for none
    bitmapinfo *mask, *alpha;      // the source's transparency, addressed at the source position
    uint8_t *destination;          // locked pens
    int32_t destbytesperrow, destx, desty;
    int32_t width, height;
    uint32_t *palette; // 256 colours; the first `colours` are mapped to
    int32_t colours;
    uint32_t flags;
    uint32_t key;                // REMAPF_KEY...: the transparent colour or alpha; else unused
    uint32_t drawcolour;         // 0xFFFFFFFF: none; else 8-bit sources are coverage of this colour
    uint32_t level;              // 0-255 for the whole source, 0xFFFFFFFF for none
    int32_t threshold;           // alpha above it is opaque (without REMAPF_ONTODEST); -1: 128
    uint32_t *outtransparentpen; // may be NULL
};

// Opaque pixels take the nearest of the first `colours` entries. Without REMAPF_ONTODEST a source
// with transparency keeps one pen for it (its transparent pen when that lies inside the palette,
// else the last pen), which is left out of the mapping and stored through outtransparentpen.
// 0 on success, ERR_LOCKBMAP when the mask or alpha plane cannot be locked, ERR_MEM.
int RemapPixelsToPalette(const remapinfo *info);
