/* An anim loader of a tiny format of its own: "KSPA", width, height and frame count as 16-bit
 * little-endian words, then the frames, width x height ARGB words each (little-endian). Frame k
 * lasts 10 x (k + 1) ms. In palette mode the pens are the pixels' low bytes over a grey palette.
 * Every call is traced. */
#include "ksptest.h"

#include <string.h>

typedef struct kspanim {
    FILE *file;
    uint32_t width, height, count;
    uint32_t palette[256];
} kspanim;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_ANIM;
    d->modulename = "kspanim";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT void *OpenAnim(const char *file, pluginanimopeninfo *info) {
    unsigned char header[10];
    kspanim *a = NULL;
    FILE *f = fopen(file, "rb");
    ksp_trace("openanim", "kspanim");
    if (!f) return NULL;
    if (fread(header, 1, 10, f) != 10 || memcmp(header, "KSPA", 4) != 0) {
        fclose(f);
        return NULL;
    }
    a = calloc(1, sizeof *a);
    if (!a) {
        fclose(f);
        return NULL;
    }
    a->file = f;
    a->width = header[4] | header[5] << 8;
    a->height = header[6] | header[7] << 8;
    a->count = header[8] | header[9] << 8;
    for (uint32_t i = 0; i < 256; i++) a->palette[i] = i * 0x010101u;
    info->width = a->width;
    info->height = a->height;
    info->framecount = a->count;
    info->alpha = 0;
    return a;
}

KSP_EXPORT void *LoadFrame(void *handle, uint32_t index, pluginanimframeinfo *info) {
    kspanim *a = handle;
    const size_t pixels = (size_t)a->width * a->height;
    uint32_t *frame = NULL;
    ksp_logf("loadframe %u", index);
    if (index >= a->count || fseek(a->file, 10 + (long)(index * pixels * 4), SEEK_SET) != 0) return NULL;
    frame = calloc(pixels, 4);
    if (!frame) return NULL;
    for (size_t i = 0; i < pixels; i++) {
        unsigned char p[4];
        if (fread(p, 1, 4, a->file) != 4) {
            free(frame);
            return NULL;
        }
        frame[i] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
    if (info->mode & 2) {
        unsigned char *pens = (unsigned char *)frame;
        for (size_t i = 0; i < pixels; i++) pens[i] = (unsigned char)frame[i];
        info->palette = a->palette;
        info->depth = 8;
    } else {
        info->depth = 24;
    }
    return frame;
}

KSP_EXPORT void FreeFrame(void *handle, void *frame) {
    (void)handle;
    free(frame);
    ksp_trace("freeframe", "kspanim");
}

KSP_EXPORT uint32_t GetFrameDelay(void *handle, uint32_t index) {
    (void)handle;
    return 10 * (index + 1);
}

KSP_EXPORT void CloseAnim(void *handle) {
    kspanim *a = handle;
    fclose(a->file);
    free(a);
    ksp_trace("closeanim", "kspanim");
}
