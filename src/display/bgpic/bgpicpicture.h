// The pictures that background pictures keep: loading them through the picture loaders, and the
// references a scalable BGPic holds on its picture.
#pragma once

#include "display/bgpic/bgpic.h"

// What LoadBGPic asks of the loaders and what it gets back.
struct bgpicloadinfo {
    const char *file;
    uint32_t flags; // 1 alpha, 2 transparency mask, 4 pen picture, 0x20 alpha plane in the request
    const char *loader, *adapter;
    int32_t scalewidth, scaleheight; // 0: natural; negative: percent
    uint32_t smooth;
    const uint32_t *palette; // the caller's palette (with loadpalette), or NULL
    int32_t palettecount;
    // Results.
    pictureinfo *picture;
    int32_t width, height, rowlength;
    uint32_t scalable;
    uint32_t *pixels;          // 0xAARRGGBB rows of rowlength pixels (RGB pictures)
    const uint8_t *pens;       // rows of rowlength pens (pen pictures), the picture's own
    bitmapinfo *alpha;         // the alpha plane, owned by the caller now
    uint32_t transparentcolor; // KS_NOPEN: none
    uint32_t depth;
    uint32_t *loaderpalette;                     // 256 colours the loader handed out (ksos_AllocMem), or NULL
    cyclerangeinfo cycleranges[kMaxCycleRanges]; // of a pen picture
    int32_t cyclecount;
    void *usedloader;
};

// 0 or the loaders' error.
int LoadBGPicPicture(vmstateinfo *L, bgpicloadinfo *request);
void ReleaseBGPicPicture(pictureinfo *picture);
void RetainBGPicPicture(pictureinfo *picture);
// The picture's 0xAARRGGBB pixels, and whether the picture owns that buffer.
const uint32_t *GetBGPicPicturePixels(pictureinfo *picture);
bool BGPicPictureOwnsPixels(pictureinfo *picture);
