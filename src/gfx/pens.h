// The palette drivers: expanding pens into RGB bitmaps, drawing pens into pen or alpha planes (copied
// or remapped), converting RGB pixels into pens of a palette, and drawing a colour through a coverage
// plane as pens. A palette is 256 colours 0xRRGGBB; a depth d limits a remap to its first 2^d pens.
// Transparent pens are 0-255, or 0xFFFFFFFF (-1) for none. Nothing is reported: a failed lock or
// allocation skips the drawing.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

constexpr uint32_t kNoPen = 0xFFFFFFFF;

// Mode word of BlitToChunkyTarget.
enum : uint32_t {
    CHUNKYTARGET_ALPHA = 0x01,    // the destination is an alpha plane: pens mark coverage
    CHUNKYTARGET_RGBDRAWN = 0x02, // an RGB destination was drawn too: coverage is written as 255
    CHUNKYTARGET_KEEP = 0x04,     // handed to the remap as its keep flag
};

// palette[pen] for every pen other than the transparent one whose mask bit (mask at sx + column,
// sy + row) is set. Into a chunky destination the pens themselves are copied, all but pen 0.
void BlitChunkyToBitmap(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t *palette, uint32_t transparentpen,
                        bitmapinfo *mask);

// Pens into a pen plane (copied, or remapped in PALETTEMODE_REMAP when the palettes differ) or, with
// CHUNKYTARGET_ALPHA, coverage into an alpha plane. Destination pixels whose mask bit is clear keep
// their pens. `unused` stands where callers pass the pen. *outtransparentpen receives the
// transparent pen when given.
void BlitToChunkyTarget(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t *sourcepalette, uint32_t *destpalette,
                        int32_t destdepth, uint32_t transparentpen, uint32_t modeword, int32_t palettemode,
                        int32_t unused, int32_t dithermode, bitmapinfo *mask, uint32_t *outtransparentpen);

// The source rectangle (the 8-bit plane when given, with its palette and transparent pen; else the RGB
// bitmap) as pens of the destination palette. Mask and alpha are the source's transparency. Dither -1
// takes the current setting. `keep` leaves out the draw-onto-destination flag (transparent pixels
// then take the transparent pen). `extra` is accepted and not used.
void RemapRectToPens(bitmapinfo *source, bitmapinfo *mask, bitmapinfo *alpha, bitmapinfo *sourceplane,
                     int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, const uint32_t *sourcepalette, uint32_t transparentpen,
                     uint32_t *destpalette, int32_t destdepth, int32_t dithermode, int32_t keep,
                     int32_t extra);

// The flag word RemapRectToPens hands to the remap: always REMAPF_KEEPPALETTE | REMAPF_LASTPEN
// (0x24), plus REMAPF_DITHER for Floyd-Steinberg (dither -1: the current setting), plus
// REMAPF_ONTODEST unless keep is set: 0x24, 0x26, 0x2C or 0x2E.
uint32_t RemapRectFlags(int32_t dithermode, int32_t keep);

// The colour 0xAARRGGBB through the 8-bit coverage plane onto the pens of a chunky destination.
void DrawColorToPens(bitmapinfo *coverage, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t *destpalette, int32_t destdepth,
                     uint32_t colour);

// remap 0: the destination is an alpha plane, filled with 255 when an RGB destination was drawn or
// the alpha intensity is -1, else with the alpha intensity. remap != 0: the source becomes pens of
// the palette. Palette mode and pen are accepted and not used.
void WriteRectToPens(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, uint32_t *palette, int32_t depth, int32_t remap,
                     int32_t rgbdrawn, int32_t palettemode, int32_t pen, int32_t dithermode);

// A new RGB bitmap from the chunky rectangle at (x, y) expanded through the palette, with a new mask
// (maskflag != 0) or alpha plane that marks every pen but the transparent one (0xFFFFFFFF: none, and
// neither plane is made). 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA or ERR_LOCKBMAP; on failure
// nothing is stored. mask and alpha may be NULL.
int ConvertChunkyToRGBBitmapSet(bitmapinfo *chunky, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                uint32_t transparentpen, uint32_t maskflag, const uint32_t *palette,
                                bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha);
