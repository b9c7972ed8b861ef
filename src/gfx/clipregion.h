// Clip regions: a rectangle, or the shape of a brush's mask, that limits drawing into a picture.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"

#include <cstdint>

constexpr int32_t KS_TYPE_CLIPREGION = 35;

struct clipregionarrayinfo {
    objectheaderinfo header;
    clipregionarrayinfo *next;
    int32_t x, y, width, height; // in target coordinates; x and y are never negative
    bitmapinfo *mask;            // a mask region's own copy of the shape (width x height), or NULL
    uint32_t freed;              // freed by the script while a layer still shows it
    uint32_t transformed;        // a private transformed copy, not in the list
};
