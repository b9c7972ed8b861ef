// Input that a display's satellite feeds back into the display as if it came from its window.
#pragma once

#include "display/satellites.h"

#include <cstdint>

// Input kinds and their records (32-bit values unless stated).
enum : int32_t {
    SATIN_MOVE = 0,      // x, y
    SATIN_LEFT = 1,      // x, y, pressed
    SATIN_RIGHT = 2,     // x, y, pressed
    SATIN_MIDDLE = 3,    // x, y, pressed
    SATIN_WHEEL = 4,     // x, y, direction
    SATIN_KEY = 5,       // key, down (byte), qualifiers
    SATIN_CHARACTER = 6, // character
    SATIN_DROP = 7,      // a, b, then a 64-bit pointer
    SATIN_RAWKEY = 8,    // key, down (byte)
};

// Updates the display's input state and posts the matching event, then wakes the main loop. A
// satellite that no display holds is ignored; a key outside the key codes is dropped with no state
// written and nothing posted. Main thread.
void PostSatelliteInput(dispsatelliteinfo *satellite, int32_t kind, const void *record);
