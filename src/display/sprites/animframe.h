// The frame record that anims and sprites share.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct pictureinfo;

// One frame of an anim or a sprite. Every member may be NULL; a frame has RGB or pens.
struct animframeinfo {
    bitmapinfo *rgb, *mask, *alpha, *pens;
    uint32_t *palette;    // 256 entries (ksos_AllocMem) of a pen frame
    uint32_t *raw;        // ARGB pixels not decoded yet (ksos_AllocMem), or NULL
    pictureinfo *picture; // a vector frame's picture, rendered again at other sizes (one reference)
    int32_t transparent;  // transparent colour or pen, -1 none
    uint32_t depth;       // 1-8 pens, 24 RGB, 32 RGB with mask or alpha
    int32_t delay;        // milliseconds, 0 none
};

// Frees the bitmaps, palettes and raw pixels of count frames, releases their pictures and frees
// the array itself.
void FreeAnimFrames(animframeinfo *frames, int32_t count);

// A grid of frames cut from a source: frame size, count, frames per row (below 1: all in one row)
// and the top-left corner.
struct framegridinfo {
    int32_t width, height, count, perrow, x, y;
};
// Checks the grid against a source of that size and makes perrow at least 1. 0, ERR_WRONGUSAGE
// (a size or count below 1), ERR_NEGCOORDS or ERR_BRUSHSIZE (the grid does not fit).
int CheckFrameGrid(int32_t sourcewidth, int32_t sourceheight, framegridinfo *grid);
