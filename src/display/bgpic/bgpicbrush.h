// What background pictures need of brushes (textures, conversions in both directions). The brush
// library lies above the displays and fills these links at its init; without them no brush is found.
#pragma once

#include "display/bgpic/bgpic.h"

// A brush as background pictures see it; the bitmaps stay the brush's.
struct brushviewinfo {
    bitmapset bitmaps;
    int32_t width, height;
    uint32_t depth;
    uint32_t transparentpen;
    pictureinfo *picture;
    uint32_t vector;      // a vector brush (re-rendered at every size)
    uint32_t transformed; // a vector brush that is scaled or rotated
    cyclerangeinfo *cycleranges;
    int32_t cyclecount;
};

struct bgpicbrushlinks {
    // 0 and *out, or the brush library's not-found errors.
    int (*findbrush)(vmstateinfo *L, ksidinfo id, brushviewinfo *out);
    // Frees a brush silently (a missing one is no error); 0 or its error.
    int (*freebrush)(vmstateinfo *L, ksidinfo id);
    // A new brush made of the view: it takes the bitmaps, the palette, the cycle ranges and one
    // reference to the picture, also when it fails (they are freed then). An automatic id (handle
    // set) becomes the brush's handle and is written back. 0 or an error.
    int (*addbrush)(vmstateinfo *L, ksidinfo *id, const brushviewinfo *brush);
    // A new brush with an automatic identifier (written to *id) loaded from a picture file, its
    // rasters built at once; transparent is a colour key or KS_NOPEN. 0 or the loaders' error.
    int (*loadbrush)(vmstateinfo *L, const char *file, uint32_t transparent, ksidinfo *id);
};

void SetBGPicBrushLinks(const bgpicbrushlinks *links);
// 0 and the brush; ERR_FINDBRUSH (number) or ERR_FINDARRAY (handle) while no brush library is linked.
int FindBrushView(vmstateinfo *L, ksidinfo id, brushviewinfo *out);
int FreeBrushSilently(vmstateinfo *L, ksidinfo id);
// Takes what the view holds as addbrush does; ERR_UNIMPLCMD (the parts freed) without the library.
int AddBrushFromView(vmstateinfo *L, ksidinfo *id, const brushviewinfo *brush);
// The loadbrush link; ERR_UNIMPLCMD without the library.
int LoadBrushFromFile(vmstateinfo *L, const char *file, uint32_t transparent, ksidinfo *id);
