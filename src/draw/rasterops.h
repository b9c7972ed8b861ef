// Drawing a bitmap set into an RGB picture for object display: the central blit, with pen sources
// expanded through their palette first.
#pragma once

#include "gfx/bitmap.h"
#include "gfx/geometry.h"
#include "vm/vm.h"

#include <cstdint>

struct clipregionarrayinfo; // gfx/clipregion.h

// Draws the rectangle (sx, sy, width, height) of the set at (dx, dy) of the RGB target through the
// central blit: through the alpha plane, else the mask, else plainly; a pen source through its
// palette (the transparent pen left out); a set of only an alpha plane draws the colour
// transparentpen (0xRRGGBB) through it. With a clip region (target coordinates) only the pixels
// inside its box, and for a mask region inside its shape, change.
void DrawRasterSet(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx, int32_t sy,
                   bitmapinfo *target, int32_t dx, int32_t dy, int32_t width, int32_t height,
                   const clipregionarrayinfo *clip = nullptr);

// The same rectangle drawn into a pen plane with its palette and depth: pens of a pen source pass
// as they are in PEN mode (the transparent pen left out) and are matched through the palettes in
// REMAP mode; colours are matched to the nearest pen of the palette (palettemode -1: the drawing
// modes' mode). Without a pen plane the draw goes into the planes of the selected drawing target
// (its mask, alpha channel or pens), targetwidth x targetheight, as the central blit keeps them.
void DrawRasterSetToPlanes(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx,
                           int32_t sy, bitmapinfo *pens, const uint32_t *palette, int32_t depth,
                           int32_t palettemode, int32_t targetwidth, int32_t targetheight, int32_t dx,
                           int32_t dy, int32_t width, int32_t height,
                           const clipregionarrayinfo *clip = nullptr);
