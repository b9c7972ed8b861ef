// The drawing rows of the central blit: one source kind into one destination bitmap (RGB or pens),
// by the drivers of each kind.
#pragma once

#include "gfx/blitdisplay.h"
#include "gfx/blitset.h"

#include <cstdint>

enum blitsourcekind {
    BLITSOURCE_MASKED, // RGB with a mask
    BLITSOURCE_ALPHA,  // RGB with an alpha plane
    BLITSOURCE_COLOUR, // a colour drawn through an alpha plane
    BLITSOURCE_CHUNKY, // pens through a palette
    BLITSOURCE_PLAIN,  // RGB
};

// A destination: an RGB bitmap, or a pen (or alpha) plane with its palette and depth.
struct blitdestinfo {
    bitmapinfo *rgb;
    bitmapinfo *chunky;
    uint32_t *palette;
    int32_t depth;
};

// Draws the source rectangle of `a` (already clipped) into an RGB bitmap. With targetrules the
// selected target's alpha plane and combo mode of `d` decide how an alpha source is drawn, and a
// target mask takes the transparency of a chunky source instead of the drawing.
void DrawIntoRGB(const blitsetinfo &a, blitsourcekind kind, bitmapinfo *dest, bitmapinfo *chunkymask,
                 const blitdisplayinfo *d, bool targetrules);
// The same into pens of the destination's palette and depth; a chunky source may also go into an
// alpha plane (chunkymode CHUNKYTARGET_..., gfx/pens.h).
void DrawIntoPens(const blitsetinfo &a, blitsourcekind kind, const blitdestinfo &dest, bitmapinfo *chunkymask,
                  uint32_t chunkymode);

// Applies the mask mode to the target mask bit of every pixel with opacity = pen != transparent pen:
// VISIBLE, OR m |= o; INVISIBLE m &= ~o; VANILLACOPY m = o; XOR m ^= o; AND m &= o.
void ApplyPenOpacityRect(bitmapinfo *pens, int32_t sx, int32_t sy, bitmapinfo *mask, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, uint32_t maskmode, uint32_t transparentpen);
