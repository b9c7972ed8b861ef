// The object builder: an anim-like object (for now: sprites) made from a brush grid, a whole brush
// or other sprites (LoadSprite loads its picture as a brush first), the frames of an anim, or a text
// object (one frame of its size, whose planes its library hands over; without them the source
// answers with the text objects' not-found error).
#pragma once

#include "core/objects.h"
#include "display/sprites/animframe.h"
#include "gfx/bitmap.h"
#include "vm/vm.h"

#include <cstdint>

// The source an object is built from. The caller looks a brush up (brushes live above this
// engine) and hands its planes over; they are copied, never taken.
struct animsourceinfo {
    int32_t type;      // KS_TYPE_BRUSH, KS_TYPE_ANIM, KS_TYPE_TEXTOBJECT or KS_TYPE_SPRITE
    int32_t arguments; // the number of arguments the script gave (the grid needs at least 7)
    ksidinfo source;
    int32_t framewidth, frameheight, count, perrow, x, y; // brush grid
    bitmapset planes;                                     // KS_TYPE_BRUSH, TEXTOBJECT: the planes
    int32_t width, height;                                // and its size
    uint32_t depth;
    int32_t transparent;
    const ksidinfo *links; // KS_TYPE_SPRITE: the sources
    int32_t linkcount;
    // KS_TYPE_ANIM: the frames of an anim or an anim file (width x height each), made by the
    // caller, who looks anims up (they live above this engine). They are taken over, also when the
    // builder fails.
    animframeinfo *frames;
    int32_t framecount;
};

// Builds an object of `kind` (KS_TYPE_SPRITE) under *id (a handle written back when automatic).
// 0, or ERR_WRONGUSAGE, ERR_NEGCOORDS, ERR_BRUSHSIZE, ERR_TOOMANYARGS, ERR_SPRITELINK,
// ERR_WRONGSPRITESIZE, the look-up's error or an allocation error.
int CreateAnimObject(vmstateinfo *L, int32_t kind, ksidinfo *id, int automatic, const animsourceinfo *source);
