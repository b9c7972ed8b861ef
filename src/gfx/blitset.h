// The arguments of one central blit (blitsetinfo) and its flags: the record that the blit, its
// drawing rows and every caller share.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct clipregionarrayinfo; // gfx/clipregion.h

// BlitBitmapSet flags.
enum : uint32_t {
    BLITF_IGNOREREGION = 0x01,    // clip to the destination only
    BLITF_NOREPAIR = 0x02,        // do not repair sprites
    BLITF_BACKGROUND = 0x04,      // draw into the display's background buffer
    BLITF_RECOMPOSE = 0x08,       // layers on: recompose the rectangle from the layers and show it
    BLITF_PLAIN = 0x10,           // the destinations are ordinary pictures: no target planes, no display
    BLITF_NOSHOW = 0x20,          // do not show the result in the window
    BLITF_FORCEBACKGROUND = 0x40, // the background buffer even with layers on
    BLITF_HARDWARE = 0x80,        // hardware double buffer: hand the whole blit to the display layer
    BLITF_CLIPPED = 0x100,        // the rectangle is already clipped
};

// The arguments of one blit. Fields at -1 take the drawing modes (gfx/drawmodes.h); a source is an RGB
// bitmap, a chunky bitmap with its palette, or (no RGB, an alpha plane) the colour `transparentpen`
// drawn through the alpha plane. Without destination bitmaps the current display is the destination.
struct blitsetinfo {
    bitmapinfo *source = nullptr;
    int32_t sourcex = 0, sourcey = 0;
    bitmapinfo *destrgb = nullptr;
    bitmapinfo *destchunky = nullptr;
    uint32_t *destpalette = nullptr;
    int32_t destdepth = 0;
    int32_t destx = 0, desty = 0;
    int32_t width = 0, height = 0;
    int32_t sourcewidth = 0, sourceheight = 0;
    int32_t destwidth = 0, destheight = 0;
    uint32_t flags = 0;
    bitmapinfo *mask = nullptr;
    bitmapinfo *alpha = nullptr;
    bitmapinfo *sourcechunky = nullptr;
    uint32_t *sourcepalette = nullptr;
    int32_t transparentpen = -1; // a chunky source's transparent pen, or the colour (0xAARRGGBB)
    int32_t palettemode = -1;
    int32_t pen = -1;
    int32_t dithermode = -1;
    const clipregionarrayinfo *clipregion = nullptr;
    const void *transform = nullptr; // BLITF_HARDWARE: the display layer's transform record
};
