// Pictures for background pictures, through the picture loaders of the graphics core.
#include "display/bgpic/bgpicpicture.h"

#include "gfx/picture/loader.h"

#include <algorithm>
#include <cstring>

// Carries a load request to the picture loaders and writes the result back into the same request;
// small wrappers then manage and query the loaded picture. On success the caller takes over the
// picture, the alpha plane and the loader palette. On failure the latter two are freed here and
// the result fields keep their old values.
int LoadBGPicPicture(vmstateinfo *L, bgpicloadinfo *request) {
    (void)L;
    pictureloadinfo load{};
    load.loader = request->loader;
    load.adapter = request->adapter;
    load.flags = request->flags;
    load.transparentin = KS_NOPEN;
    load.transparentout = -1;
    load.width = request->scalewidth, load.height = request->scaleheight;
    load.smooth = request->smooth;
    pictureinfo *picture = nullptr;
    int32_t width = 0, height = 0, rowlength = 0, vector = 0;
    if (int err = LoadPicture(request->file, &load, &picture, &width, &height, &rowlength, &vector)) {
        if (load.alphaplane) DeleteAlphaBitmap(load.alphaplane);
        ksos_FreeMem(load.palette);
        return err;
    }
    request->picture = picture;
    request->width = width, request->height = height, request->rowlength = rowlength;
    request->scalable = vector ? 1 : 0;
    if (request->flags & LOADF_PALETTE)
        request->pens = reinterpret_cast<const uint8_t *>(GetPicturePixels(picture));
    else
        request->pixels = GetPicturePixels(picture);
    request->alpha = load.alphaplane;
    // transparentout starts at -1, so a load that reports no colour ends as KS_NOPEN, while black
    // (0) still counts as a transparent colour.
    request->transparentcolor = load.transparentout >= 0 ? uint32_t(load.transparentout) : KS_NOPEN;
    request->depth = load.depth;
    request->loaderpalette = load.palette;
    request->usedloader = load.loaderused;
    // The clamp keeps the count within the table; the copy takes the whole table whatever the
    // count.
    request->cyclecount = std::clamp(load.cyclecount, 0, kMaxCycleRanges);
    std::memcpy(request->cycleranges, load.cycles, sizeof request->cycleranges);
    return 0;
}

void ReleaseBGPicPicture(pictureinfo *picture) {
    if (picture) ReleasePicture(picture);
}

void RetainBGPicPicture(pictureinfo *picture) {
    if (picture) RetainPicture(picture);
}

const uint32_t *GetBGPicPicturePixels(pictureinfo *picture) { return GetPicturePixels(picture); }

bool BGPicPictureOwnsPixels(pictureinfo *picture) { return GetPictureOwnsPixels(picture) != 0; }
