// Picture handles: every decoded picture is held by a reference-counted pictureinfo. A handle owns
// the loader's own record (the inbuilt or native decoder's decodedimageinfo, an image plugin's
// handle, or the owner's handle of a callback picture) and the buffers made from it (a scaled and a
// row-packed copy). Callback pictures are rendered on demand by their owner at any 2 x 2 transform.
#pragma once

#include "core/plugins/pluginabi.h"
#include "gfx/bitmap.h"

#include <cstddef>
#include <cstdint>

struct plugindescinfo;

typedef uint32_t *(*picturegetpixelsfunc)(void *handle, pluginimageinfo *frame);
typedef void (*picturefreefunc)(void *handle);
typedef int (*picturetransformfunc)(void *handle, imagetransforminfo *transform, int32_t width,
                                    int32_t height);
// Returns 0 or an error code; width and height are in/out.
typedef int (*picturerasterfunc)(void *handle, const double matrix[4], bitmapinfo **rgb, bitmapinfo **alpha,
                                 int32_t *width, int32_t *height);

// The plugin ABI of an image plugin's entry points.
typedef int (*pluginisimagefunc)(const char *file, pluginimageinfo *info);
typedef void *(*pluginloadimagefunc)(const char *file, pluginimageinfo *info);
typedef uint32_t *(*plugingetimagefunc)(void *handle, pluginimageinfo *info);
typedef void (*pluginfreeimagefunc)(void *handle);
typedef int (*plugintransformimagefunc)(void *handle, imagetransforminfo *transform, int32_t width,
                                        int32_t height);

struct pictureinfo {
    plugindescinfo *plugin; // the image plugin that loaded it; NULL for inbuilt, native and callbacks
    void *handle;           // decodedimageinfo, the plugin's image handle or the callback owner's handle
    uint32_t *pixels;       // ARGB words, or pens (one byte each) of a palette load
    uint32_t *scaled;       // owned
    uint32_t *repacked;     // owned
    int32_t references;
    uint32_t ownspixels;
    uint32_t callback;
    uint32_t foreign;     // callbacks go through the foreign-call bridge
    uint32_t framerecord; // the get-pixels callback reports alpha in the frame layout's word
    picturegetpixelsfunc getpixels;
    picturefreefunc free;
    picturetransformfunc transformpixels;
    picturerasterfunc transformrasters;
    int32_t width, height; // natural size of a callback or vector picture
    uint32_t ownshandle;   // a raster callback's handle goes with the picture's last reference
};

// A picture with an uninitialised width x height ARGB buffer that it owns; NULL without memory or
// for a size no bitmap may have.
pictureinfo *CreateBlankPicture(int32_t width, int32_t height);
// A picture with no pixels yet (the picture loader fills it); NULL without memory.
pictureinfo *CreateEmptyPicture(void);
pictureinfo *CreateCallbackPicture(void *handle, picturegetpixelsfunc getpixels, picturefreefunc free,
                                   picturetransformfunc transformpixels, picturerasterfunc transformrasters,
                                   int32_t width, int32_t height, uint32_t foreign, uint32_t framerecord);
void RetainPicture(pictureinfo *picture);
// The last reference frees the loader's record, the owned buffers and the handle. NULL is ignored.
void ReleasePicture(pictureinfo *picture);
// The row-packed copy, else the scaled copy, else the pixels.
uint32_t *GetPicturePixels(const pictureinfo *picture);
void GetPictureSize(const pictureinfo *picture, int32_t *width, int32_t *height);
uint32_t GetPictureOwnsPixels(const pictureinfo *picture);

// Renders a vector or callback picture at a transform: either pixels (with their row length) when
// pixels is given, or an RGB bitmap with an alpha plane when the picture has alpha, composed over
// fill (0xRRGGBB) where it is transparent when fill is not -1. 0, ERR_TFIMAGE, ERR_ALLOCALPHA,
// ERR_LOCKBMAP, ERR_BITMAP.
int TransformPicture(pictureinfo *picture, const double matrix[4], double x, double y, int32_t width,
                     int32_t height, int32_t fill, uint32_t **pixels, bitmapinfo **rgb, bitmapinfo **mask,
                     bitmapinfo **alpha, int32_t *rowlength);
