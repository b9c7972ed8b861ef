// Freeing frame records.
#include "display/sprites/animframe.h"

#include "platform/os/ksos.h"

void FreeAnimFrames(animframeinfo *frames, int32_t count) {
    if (!frames) return;
    for (int32_t i = 0; i < count; i++) {
        animframeinfo &f = frames[i];
        DeleteBitmapSet(&f.rgb, &f.mask, &f.alpha, &f.pens, &f.palette);
        if (f.raw) ksos_FreeMem(f.raw);
    }
    ksos_FreeMem(frames);
}
