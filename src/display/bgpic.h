// The background-picture record as the display code sees it: the picture a display shows and
// draws into. The background-picture library owns this record and extends it; the display code
// reads only the fields below (size and the RGB bitmap set) and makes its own picture with them.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"

#include <cstdint>

struct ksBGPicButton; // the event system's buttons (core/events/buttons.h)

struct bgpicarrayinfo {
    objectheaderinfo header;
    bgpicarrayinfo *next;
    int32_t width, height;
    bitmapset bitmaps;      // what the display shows: RGB in the platform's pixel format
    ksBGPicButton *buttons; // the picture's buttons, newest first
};
