// The picture cache: decoded pictures kept by name while the applet's declarations run, so that
// several declarations of one file share one decoded picture ("cache" and "cachedload").
#pragma once

#include "gfx/picture/loadrequest.h"
#include "gfx/picture/picture.h"

#include <cstdint>

// What an entry keeps, and what a look-up hands out (as the caller's own copies and references).
struct cachedpictureinfo {
    int32_t width, height, rowlength;
    pictureinfo *picture;
    bitmapinfo *alpha;
    uint32_t *palette; // 256 entries or NULL
    uint32_t kind, transparent, depth;
    cyclerangeinfo *cycles;
    int32_t cyclecount;
    plugindescinfo *loader;
};

// Copies the alpha plane, the palette and the cycle ranges, retains the picture and appends the
// entry. 0, ERR_ALLOCALPHA or ERR_MEM.
int AddCachedPicture(const char *name, const cachedpictureinfo *entry);
// The first entry whose name matches without case: the picture retained, a copy of the palette and
// of the cycle ranges, and with wantalpha a copy of the alpha plane (the entry must have one).
// 0, ERR_CACHEERROR or ERR_MEM; nothing is handed out on failure.
int FindCachedPicture(const char *name, int wantalpha, cachedpictureinfo *out);
void FreePictureCache(void);

// A new alpha plane with the same bytes; NULL on failure.
bitmapinfo *CopyAlphaBitmap(bitmapinfo *alpha);
