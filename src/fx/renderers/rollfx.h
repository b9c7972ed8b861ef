// The roll and wallpaper renderer's private state (the tests look at its work bitmaps).
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

struct rollstateinfo {
    bitmapinfo *argb, *apens; // pair A: the band
    bitmapinfo *brgb, *bpens; // pair B: composition of a transparent source's band lines
    bitmapinfo *bandmask, *bandalpha;
    double *angles; // n entries: asin(1 - 2k / n) + pi / 2
    int32_t n, step, size;
    int64_t pos, end;
    int32_t prevf, prevcount, fb; // the previous band's first line and count, the flat boundary
    int32_t columns;
};
