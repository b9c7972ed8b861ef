// Picture handles: creation, reference counting, pixel access and rendering at a transform.
#include "gfx/picture/picture.h"

#include "core/plugins/pluginabi.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/decode.h"
#include "vm/vm_errcodes.h"

namespace {

// A callback picture carries the choice in its own flag, a plugin picture in its plugin's call
// kind; either one sends the calls through ksos_CallForeignFunc.
bool IsForeign(const pictureinfo *p) {
    return p->foreign || (p->plugin && p->plugin->callkind == PLUGIN_CALLKIND_FOREIGN);
}

// The loader's record is freed by the side that made it. With neither plugin nor callback set the
// handle is a decodedimageinfo, so both fields must be right before the last release, or the
// handle is cast to the wrong type.
void FreeLoaderHandle(pictureinfo *p) {
    if (!p->handle) return;
    if (!p->plugin && !p->callback) {
        FreeDecodedImage(static_cast<decodedimageinfo *>(p->handle));
        return;
    }
    if (p->transformrasters && !p->ownshandle) return; // its owner frees the handle
    void *freefunc = p->plugin ? p->plugin->FreeImage : reinterpret_cast<void *>(p->free);
    if (!freefunc) return;
    if (IsForeign(p))
        ksos_CallForeignFunc(freefunc, 1, p->handle);
    else
        reinterpret_cast<pluginfreeimagefunc>(freefunc)(p->handle);
}

} // namespace

pictureinfo *CreateEmptyPicture(void) {
    // The record must start zeroed: release and rendering pick their path from null pointers and
    // zero flags.
    auto *picture = static_cast<pictureinfo *>(ksos_AllocMem(sizeof(pictureinfo), 1));
    if (picture) picture->references = 1;
    return picture;
}

pictureinfo *CreateBlankPicture(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 4) != 0) return nullptr;
    pictureinfo *picture = CreateEmptyPicture();
    if (!picture) return nullptr;
    picture->pixels = static_cast<uint32_t *>(ksos_AllocMem(size_t(width) * size_t(height) * 4, 0));
    if (!picture->pixels) {
        ksos_FreeMem(picture);
        return nullptr;
    }
    // Without this flag ReleasePicture would leave the buffer allocated. The size is not recorded
    // here, so the caller has to keep it.
    picture->ownspixels = 1;
    return picture;
}

pictureinfo *CreateCallbackPicture(void *handle, picturegetpixelsfunc getpixels, picturefreefunc free,
                                   picturetransformfunc transformpixels, picturerasterfunc transformrasters,
                                   int32_t width, int32_t height, uint32_t foreign, uint32_t framerecord) {
    pictureinfo *picture = CreateEmptyPicture();
    if (!picture) return nullptr;
    picture->handle = handle;
    picture->callback = 1;
    picture->getpixels = getpixels;
    picture->free = free;
    picture->transformpixels = transformpixels;
    picture->transformrasters = transformrasters;
    picture->width = width;
    picture->height = height;
    picture->foreign = foreign;
    picture->framerecord = framerecord;
    return picture;
}

void RetainPicture(pictureinfo *picture) { picture->references++; }

void ReleasePicture(pictureinfo *picture) {
    // The count starts at 1, so a picture retained once survives the first release (2 to 1) and
    // goes at the second (1 to 0).
    if (!picture || --picture->references > 0) return;
    FreeLoaderHandle(picture);
    if (picture->ownspixels) ksos_FreeMem(picture->pixels);
    ksos_FreeMem(picture->scaled);
    ksos_FreeMem(picture->repacked);
    ksos_FreeMem(picture);
}

uint32_t *GetPicturePixels(const pictureinfo *picture) {
    if (picture->repacked) return picture->repacked;
    if (picture->scaled) return picture->scaled;
    return picture->pixels;
}

void GetPictureSize(const pictureinfo *picture, int32_t *width, int32_t *height) {
    *width = picture->width;
    *height = picture->height;
}

uint32_t GetPictureOwnsPixels(const pictureinfo *picture) { return picture->ownspixels; }

int TransformPicture(pictureinfo *picture, const double matrix[4], double x, double y, int32_t width,
                     int32_t height, int32_t fill, uint32_t **pixels, bitmapinfo **rgb, bitmapinfo **mask,
                     bitmapinfo **alpha, int32_t *rowlength) {
    // A raster callback fills the bitmaps itself and takes precedence over the pixel route. It
    // gets neither offset nor fill, and pixels and rowlength are not written on this path.
    if (picture->transformrasters) {
        if (mask) *mask = nullptr;
        return picture->transformrasters(picture->handle, matrix, rgb, alpha, &width, &height);
    }
    void *transform = picture->plugin ? picture->plugin->TransformImage
                                      : reinterpret_cast<void *>(picture->transformpixels);
    void *get = picture->plugin ? picture->plugin->GetImage : reinterpret_cast<void *>(picture->getpixels);
    if (!transform || !get || width < 1 || height < 1) return ERR_TFIMAGE;
    imagetransforminfo info{{matrix[0], matrix[1], matrix[2], matrix[3]}, x, y};
    pluginimageinfo frame{};
    uint32_t *result = nullptr;
    // Rendering takes two calls in a fixed order: the transform call hands over matrix, offset and
    // size, then the get call returns the pixels and fills frame. A zero from the first means
    // failure.
    if (IsForeign(picture)) {
        if (!ksos_CallForeignFunc(transform, 4, picture->handle, &info, width, height)) return ERR_TFIMAGE;
        result = reinterpret_cast<uint32_t *>(ksos_CallForeignFunc(get, 2, picture->handle, &frame));
    } else {
        if (!reinterpret_cast<plugintransformimagefunc>(transform)(picture->handle, &info, width, height))
            return ERR_TFIMAGE;
        result = reinterpret_cast<plugingetimagefunc>(get)(picture->handle, &frame);
    }
    // Row length counts pixels, not bytes: for width 100 a frame of 104 is accepted and one of 96
    // refused, since reading 100 pixels a row would run into the next row.
    if (!result || frame.rowlength < width) return ERR_TFIMAGE;
    const uint32_t hasalpha = picture->framerecord ? frame.usealpha : frame.alpha;
    // The caller gets the very buffer the get call returned, with no copy made, so rows must be
    // stepped by rowlength rather than by width.
    if (pixels) {
        *pixels = result;
        if (rowlength) *rowlength = frame.rowlength;
        return 0;
    }
    if (mask) *mask = nullptr;
    bitmapinfo *plane = nullptr;
    if (hasalpha) {
        plane = CreateAlphaFromARGB(result, width, height, frame.rowlength);
        if (!plane) return ERR_ALLOCALPHA;
    }
    // Without alpha the fill becomes -1, so opaque frames are not blended. The alpha plane is made
    // first, so a failure here has to delete it before returning.
    int error = ComposePixelsOnFill(result, width, height, frame.rowlength, hasalpha ? fill : -1, rgb);
    if (error) {
        DeleteAlphaBitmap(plane);
        return error;
    }
    *alpha = plane;
    if (rowlength) *rowlength = width;
    return 0;
}
