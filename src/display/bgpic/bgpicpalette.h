// What background pictures need of palettes: a palette object or a standard palette resolved into
// 256 colours with its depth. The palette library lies above the displays and fills these links at
// its init; without them no palette is found.
#pragma once

#include "display/bgpic/bgpic.h"

// A palette as GetPaletteSource hands it out.
struct palettesourceinfo {
    uint32_t colors[256]; // 0xRRGGBB; the first 2^depth are in use
    uint32_t depth;       // 1..8
    // In: the transparent pen the caller was given (KS_NOPEN: none); out: a palette object's own
    // transparent pen replaces it unless the caller keeps its own.
    uint32_t transparentpen;
    const cyclerangeinfo *cycleranges; // the palette object's own table, not a copy
    int32_t cyclecount;
};

struct bgpicpalettelinks {
    // Resolves a palette object (a handle, or a number above 0) or a standard palette (a number of 0
    // or below) and checks pen and a transparent pen other than KS_NOPEN against its depth: 0,
    // ERR_FINDPALETTE, ERR_FINDARRAY, ERR_UNKNOWNPALETTE or ERR_PENRANGE.
    int (*getpalettesource)(vmstateinfo *L, ksidinfo palette, uint32_t pen, int keeptransparent,
                            palettesourceinfo *out);
};

void SetBGPicPaletteLinks(const bgpicpalettelinks *links);
// ERR_UNIMPLCMD while no palette library is linked.
int GetPaletteSource(vmstateinfo *L, ksidinfo palette, uint32_t pen, int keeptransparent,
                     palettesourceinfo *out);
// Whether pen lies below 2^depth.
bool PenInRange(uint32_t pen, uint32_t depth);
