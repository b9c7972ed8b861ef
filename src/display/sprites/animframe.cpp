// Freeing frame records.
#include "display/sprites/animframe.h"

#include "gfx/picture/picture.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

// Frees arrays of frame records with what they own, and checks that a frame grid fits its source.
void FreeAnimFrames(animframeinfo *frames, int32_t count) {
    if (!frames) return;
    for (int32_t i = 0; i < count; i++) {
        animframeinfo &f = frames[i];
        DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, &f.palette);
        if (f.raw) ksos_FreeMem(f.raw);
        ReleasePicture(f.picture);
    }
    ksos_FreeMem(frames);
}

int CheckFrameGrid(int32_t sourcewidth, int32_t sourceheight, framegridinfo *g) {
    if (g->width < 1 || g->height < 1 || g->count < 1) return ERR_WRONGUSAGE;
    // Must come before the division below, which needs a perrow of at least 1.
    if (g->perrow < 1) g->perrow = g->count;
    if (g->x < 0 || g->y < 0) return ERR_NEGCOORDS;
    // 10 frames at 4 per row take 4 columns and (10 + 3) / 4 = 3 rows. The 64-bit sums keep large
    // grids from overflowing.
    const int64_t columns = g->perrow < g->count ? g->perrow : g->count;
    const int64_t rows = (int64_t{g->count} + g->perrow - 1) / g->perrow;
    if (g->x + columns * g->width > sourcewidth || g->y + rows * g->height > sourceheight)
        return ERR_BRUSHSIZE;
    return 0;
}
