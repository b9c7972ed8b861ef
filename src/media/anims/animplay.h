// Anim playback: an anim's frames shown one after the other at a position of the current display,
// until the last loop (the command waits) or stepped by the graphics library as an async draw
// object.
#pragma once

#include "core/objects.h"
#include "draw/drawoptions.h"
#include "gfx/drawrecords.h"
#include "vm/vm.h"

#include <cstdint>

// Speed values besides milliseconds-per-frame counts.
enum : int32_t {
    ANIMSPEED_NORMAL = -1,
    ANIMSPEED_FAST = -2,
    ANIMSPEED_SLOW = -3,
    ANIMSPEED_DEFAULT = -4, // each frame's own delay
};

struct animplayrequest {
    ksidinfo id;
    int32_t x, y;
    int32_t speed; // a speed value: n >= 0 is n x 20 ms a frame
    int32_t times; // loops, 0 = until stopped
    uint32_t async;
    drawtransforminfo transform;
    drawattrinfo attrs;
    uint32_t options; // transform and attrs were read from an options table
};

// Plays the anim. Synchronous: 0 or an error code (a user abort ends it within a frame).
// Asynchronous: the async draw object's handle is pushed and 1 returned.
int RunAnimPlayback(vmstateinfo *L, const animplayrequest *request);
// The clock playback reads (milliseconds) and the wait of synchronous playback; NULLs restore the
// monotonic clock and the display's sleep.
void SetAnimClock(int64_t (*now)(void), void (*sleep)(uint32_t milliseconds));
