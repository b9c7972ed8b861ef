/* A vector engine plugin: it takes the drawing offset as two pairs (flag bit 0 clear) and draws
 * every path as a solid square of 4 x 4 pixels at the first offset pair plus the second, so that a
 * test sees which offsets the runtime passed; its extents are always (1, 2) - (11, 22). It reads and
 * writes the engine records by their published byte offsets, as a plugin built apart would. */
#include "ksptest.h"

#include <string.h>

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_VECTOR;
    d->modulename = "kspvector";
    d->name = "kspvector";
    d->extensions[5] = 0; /* two offset pairs */
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

static double ksp_double(const unsigned char *r, int offset) {
    double v;
    memcpy(&v, r + offset, sizeof v);
    return v;
}

static void ksp_setdouble(unsigned char *r, int offset, double v) { memcpy(r + offset, &v, sizeof v); }

/* The extents record: x1, y1, x2, y2 at 40, 48, 56, 64. */
KSP_EXPORT void GetPathExtents(unsigned char *r) {
    ksp_setdouble(r, 40, 1);
    ksp_setdouble(r, 48, 2);
    ksp_setdouble(r, 56, 11);
    ksp_setdouble(r, 64, 22);
}

/* The draw record: plane at 32, bytes per row at 40, width and height at 44 and 48, the offset
 * pairs at 56 and 72. */
KSP_EXPORT int DrawPath(unsigned char *r) {
    unsigned char *plane;
    int32_t bpr;
    uint32_t width, height;
    memcpy(&plane, r + 32, sizeof plane);
    memcpy(&bpr, r + 40, 4);
    memcpy(&width, r + 44, 4);
    memcpy(&height, r + 48, 4);
    int x0 = (int)(ksp_double(r, 56) + ksp_double(r, 72)), y0 = (int)(ksp_double(r, 64) + ksp_double(r, 80));
    for (int y = y0; y < y0 + 4; y++)
        for (int x = x0; x < x0 + 4; x++)
            if (x >= 0 && y >= 0 && (uint32_t)x < width && (uint32_t)y < height) plane[y * bpr + x] = 255;
    return 1;
}

KSP_EXPORT void TranslatePath(unsigned char *r) { (void)r; }

KSP_EXPORT void GetCurrentPoint(const unsigned char *items, void *style, double *x, double *y) {
    (void)items, (void)style;
    *x = 5, *y = 6;
}

KSP_EXPORT void *CreateVectorFont(void *face) { return face; }
KSP_EXPORT void FreeVectorFont(void *font) { (void)font; }
KSP_EXPORT void *OpenFont(const void *data, size_t size) {
    (void)data, (void)size;
    return NULL;
}
KSP_EXPORT void CloseFont(void *face) { (void)face; }
