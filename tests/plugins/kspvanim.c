/* A vector anim loader of a tiny format of its own: "KSPV", width, height and frame count as 16-bit
 * little-endian words, then one ARGB colour a frame (32-bit little-endian). Frame k is a disc of
 * colour k filling the ellipse inscribed in the size it is rendered at, transparent around it, so
 * that a frame rendered at another size is sharp where a scaled copy would not be. Each frame
 * handle renders itself anew on TransformFrame. Every call is traced, GetFrame with the request
 * fields it was given. */
#include "ksptest.h"

#include <string.h>

#define KSP_MODULE "kspvanim"

typedef struct kspvanim {
    uint32_t width, height, count;
    uint32_t colours[64];
} kspvanim;

typedef struct kspvframe {
    uint32_t index, colour;
    int32_t width, height;
    uint32_t *pixels;
} kspvframe;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_ANIM | PLUGINCAPS_EXTENSION;
    d->modulename = KSP_MODULE;
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_ANIM ? PLUGINEXT_ANIM_VECTOR : 0;
}

/* The disc at width x height: 0 when there is no memory. */
static int ksp_render(kspvframe *f, int32_t width, int32_t height) {
    uint32_t *pixels = calloc((size_t)width * (size_t)height, 4);
    if (!pixels) return 0;
    const double rx = width / 2.0, ry = height / 2.0;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
            if (dx * dx + dy * dy <= 1.0) pixels[(size_t)y * (size_t)width + (size_t)x] = f->colour;
        }
    free(f->pixels);
    f->pixels = pixels;
    f->width = width;
    f->height = height;
    return 1;
}

KSP_EXPORT void *OpenAnim(const char *file, pluginanimopeninfo *info) {
    unsigned char header[10];
    kspvanim *a = NULL;
    FILE *f = fopen(file, "rb");
    if (!f) return NULL;
    if (fread(header, 1, 10, f) != 10 || memcmp(header, "KSPV", 4) != 0) {
        fclose(f);
        return NULL;
    }
    ksp_trace("openanim", KSP_MODULE);
    a = calloc(1, sizeof *a);
    if (!a) {
        fclose(f);
        return NULL;
    }
    a->width = header[4] | header[5] << 8;
    a->height = header[6] | header[7] << 8;
    a->count = header[8] | header[9] << 8;
    for (uint32_t i = 0; i < a->count && i < 64; i++) {
        unsigned char c[4];
        if (fread(c, 1, 4, f) != 4) break;
        a->colours[i] = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
    }
    fclose(f);
    if (a->count > 64) a->count = 64;
    info->width = a->width;
    info->height = a->height;
    info->framecount = a->count;
    info->alpha = 1;
    info->animtype = 1; /* vector */
    return a;
}

KSP_EXPORT void *LoadFrame(void *handle, uint32_t index, pluginanimframeinfo *info) {
    kspvanim *a = handle;
    kspvframe *f = NULL;
    (void)info;
    ksp_logf("loadframe %u", index);
    if (index >= a->count) return NULL;
    f = calloc(1, sizeof *f);
    if (!f) return NULL;
    f->index = index;
    f->colour = a->colours[index];
    if (!ksp_render(f, (int32_t)a->width, (int32_t)a->height)) {
        free(f);
        return NULL;
    }
    return f;
}

KSP_EXPORT uint32_t *GetFrame(void *frame, pluginanimframeinfo *info) {
    kspvframe *f = frame;
    ksp_logf("getframe %u %dx%d loadalpha %u mode %u transparent %d", f->index, f->width, f->height,
             info->loadalpha, info->mode, info->transparent);
    info->alpha = 1;
    info->depth = 32;
    return f->pixels;
}

KSP_EXPORT int TransformFrame(void *frame, imagetransforminfo *transform, int32_t width, int32_t height) {
    kspvframe *f = frame;
    ksp_logf("transformframe %u %g %g %g %g %dx%d", f->index, transform->matrix[0], transform->matrix[1],
             transform->matrix[2], transform->matrix[3], width, height);
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return 0;
    return ksp_render(f, width, height);
}

KSP_EXPORT void FreeVectorFrame(void *frame) {
    kspvframe *f = frame;
    ksp_logf("freevectorframe %u", f->index);
    free(f->pixels);
    free(f);
}

/* Raster frames are never handed out by this loader. */
KSP_EXPORT void FreeFrame(void *handle, void *frame) {
    (void)handle;
    (void)frame;
    ksp_trace("freeframe", KSP_MODULE);
}

KSP_EXPORT uint32_t GetFrameDelay(void *handle, uint32_t index) {
    (void)handle;
    return 20 * (index + 1);
}

KSP_EXPORT void CloseAnim(void *handle) {
    free(handle);
    ksp_trace("closeanim", KSP_MODULE);
}
