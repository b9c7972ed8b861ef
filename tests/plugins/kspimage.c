/* An image loader of a tiny format of its own: "KSPI", width and height as 16-bit little-endian
 * words, then width x height ARGB words (little-endian). It hands the pixels out with rows one pixel
 * longer than the width. Built once as an ordinary loader and once with extension flag 1 for IMAGE
 * (it then serves only loader lists that name it). */
#include "ksptest.h"

#include <string.h>

#ifndef KSP_MODULE
#error KSP_MODULE names the module
#endif
#ifndef KSP_IMAGE_EXTENSIONS
#define KSP_IMAGE_EXTENSIONS 0
#endif

typedef struct kspimage {
    int32_t width, height;
    uint32_t *pixels; /* rows of width + 1 */
} kspimage;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION;
    d->modulename = KSP_MODULE;
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_IMAGE ? KSP_IMAGE_EXTENSIONS : 0;
}

/* Reads the header; the file stays open at the pixels. NULL when it is not this format. */
static FILE *ksp_open(const char *file, int32_t *width, int32_t *height) {
    FILE *f = fopen(file, "rb");
    unsigned char header[8];
    if (!f) return NULL;
    if (fread(header, 1, 8, f) != 8 || memcmp(header, "KSPI", 4) != 0) {
        fclose(f);
        return NULL;
    }
    *width = header[4] | header[5] << 8;
    *height = header[6] | header[7] << 8;
    if (*width < 1 || *height < 1) {
        fclose(f);
        return NULL;
    }
    return f;
}

KSP_EXPORT int IsImage(const char *file, pluginimageinfo *info) {
    int32_t width, height;
    FILE *f = ksp_open(file, &width, &height);
    if (!f) return 0;
    fclose(f);
    info->width = width;
    info->height = height;
    info->alpha = 1;
    info->depth = 32;
    ksp_trace("isimage", KSP_MODULE);
    return 1;
}

KSP_EXPORT void *LoadImage(const char *file, pluginimageinfo *info) {
    kspimage *image = NULL;
    int32_t width, height;
    FILE *f = ksp_open(file, &width, &height);
    if (!f) return NULL;
    image = calloc(1, sizeof *image);
    if (image) image->pixels = calloc((size_t)(width + 1) * (size_t)height, 4);
    for (int32_t y = 0; image && image->pixels && y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            unsigned char p[4];
            if (fread(p, 1, 4, f) != 4) break;
            image->pixels[(size_t)y * (size_t)(width + 1) + (size_t)x] =
                (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        }
    }
    fclose(f);
    if (image && !image->pixels) {
        free(image);
        image = NULL;
    }
    if (!image) return NULL;
    image->width = width;
    image->height = height;
    info->alpha = 1;
    info->depth = 32;
    ksp_trace("loadimage", KSP_MODULE);
    return image;
}

KSP_EXPORT uint32_t *GetImage(void *handle, pluginimageinfo *info) {
    kspimage *image = handle;
    info->width = image->width;
    info->height = image->height;
    info->rowlength = image->width + 1;
    return image->pixels;
}

KSP_EXPORT void FreeImage(void *handle) {
    kspimage *image = handle;
    free(image->pixels);
    free(image);
    ksp_trace("freeimage", KSP_MODULE);
}

KSP_EXPORT int TransformImage(void) { return 0; }
