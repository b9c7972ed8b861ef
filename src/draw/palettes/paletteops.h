// ApplyPaletteOperation, the one worker behind every command that reads or changes the pens and the
// palette of a brush, a BGPic, a display, a layer, an anim frame, a sprite frame or a palette object,
// and RemapToPalette, which maps a pen raster onto a new palette through the quantiser.
#pragma once

#include "draw/palettes/palettes.h"
#include "vm/vm.h"

#include <cstdint>

enum : int32_t {
    PALOP_SETPEN = 0,            // pen, colour
    PALOP_GETPEN = 1,            // pen; out: the colour
    PALOP_SETPALETTE = 2,        // palette, depth, transparent pen, cycle table
    PALOP_READPEN = 3,           // x, y; out: the pen, or -1 outside the image
    PALOP_WRITEPEN = 4,          // x, y, pen
    PALOP_SETTRANSPARENTPEN = 5, // transparent pen
    PALOP_SETDEPTH = 6,          // depth
    PALOP_SETCYCLETABLE = 7,     // cycle table (handed over on success)
};

// One operation and its target. Without an options table the type and id given here decide.
struct paletteopinfo {
    int32_t type;
    ksidinfo id;
    int optionsindex;        // the argument index of the options table, 0 for none
    int32_t op;              // PALOP_
    const uint32_t *palette; // 256 colours
    uint32_t depth;
    int32_t transparentpen; // -1: none
    cyclerangeinfo *cycles; // op 7 takes it (ksos_AllocMem) when it succeeds; op 2 copies it
    uint32_t cyclecount;
    int32_t pen;
    uint32_t colour;
    int32_t x, y;
};

// Options a caller gives without a script table (the options table, when given, overrides them).
struct paletteopoptions {
    uint32_t frame = 1;
    int dither = 1, remap = 0, copycycletable = 0;
};

// A frame of an object whose record lives above the palettes (an anim frame), as the operations
// see it: its pens and 256 colours, and where its depth and transparent pen are kept.
struct paletteframeview {
    bitmapinfo *pens;
    uint32_t *palette;
    uint32_t *depth;
    int32_t *transparentpen;
    int32_t width, height;
};
// The frame (from 1) of object id looked up for a change. 0 or an error code.
typedef int (*paletteframefunc)(vmstateinfo *L, const ksidinfo &id, uint32_t frame, paletteframeview *out);
// Installs (or removes, NULL) the look-up of an object type's frames; only KS_TYPE_ANIM is linked.
void SetPaletteFrameSource(int32_t type, paletteframefunc lookup);

// 0 or an error code; nothing changes on failure. out receives the value of ops 1 and 3.
int ApplyPaletteOperation(vmstateinfo *L, const paletteopinfo *op, int64_t *out,
                          const paletteopoptions *defaults = nullptr);

// Maps width x height pens with their palette and transparent pen (-1 none) onto newpalette (NULL:
// a palette of at most 2^newdepth colours is chosen) and writes the result back: the pens in place,
// the 256 colours, the depth and the transparent pen (newtransparentpen is the pen wanted for it).
// 0 or QuantizeBitmap's error, with nothing changed.
int RemapToPalette(bitmapinfo *pens, uint32_t *palette, uint32_t *depth, int32_t *transparentpen,
                   int32_t width, int32_t height, const uint32_t *newpalette, uint32_t newdepth, int dither,
                   int32_t newtransparentpen);
