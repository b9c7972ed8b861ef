/* An icon loader of a tiny format of its own: "KSPC", a size byte and a colour (a little-endian
 * 0xAARRGGBB word): one standard image of that size whose selected image has the colour's RGB
 * inverted, and a few desktop properties. */
#include "ksptest.h"

#include <string.h>

typedef struct kspicon {
    iconlistimageinfo normal, selected;
    uint32_t *pixels;
} kspicon;

static char ksp_tool[] = "viewer";
static char ksp_type0[] = "SIZE=12";
static char *ksp_types[] = {ksp_type0, NULL};

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_ICON;
    d->modulename = "kspicon";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT void *LoadIcon(const char *file, plugintaginfo *tags) {
    unsigned char b[9];
    FILE *f = fopen(file, "rb");
    if (!f) return NULL;
    const size_t n = fread(b, 1, sizeof b, f);
    fclose(f);
    if (n != sizeof b || memcmp(b, "KSPC", 4) != 0 || b[4] == 0) return NULL;
    const int32_t size = b[4];
    const uint32_t colour =
        (uint32_t)b[5] | (uint32_t)b[6] << 8 | (uint32_t)b[7] << 16 | (uint32_t)b[8] << 24;
    const size_t count = (size_t)size * (size_t)size;
    kspicon *icon = calloc(1, sizeof *icon);
    if (!icon || !(icon->pixels = malloc(count * 8))) {
        free(icon);
        return NULL;
    }
    for (size_t i = 0; i < count; i++) {
        icon->pixels[i] = colour;
        icon->pixels[count + i] = colour ^ 0x00FFFFFFu;
    }
    icon->normal.next = &icon->selected;
    icon->normal.pixels = icon->pixels;
    icon->selected.pixels = icon->pixels + count;
    icon->normal.width = icon->selected.width = size;
    icon->normal.height = icon->selected.height = size;
    icon->normal.flags = 1;
    icon->selected.flags = 1 | 2;
    icon->normal.depth = icon->selected.depth = 32;
    icon->normal.transparentpen = icon->selected.transparentpen = -1;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag != 2) continue;
        iconpropsinfo *p = (iconpropsinfo *)(uintptr_t)t->value;
        p->type = 3;
        p->stacksize = 4096;
        p->viewall = 3;
        p->defaulttool = ksp_tool;
        p->tooltypes = ksp_types;
    }
    ksp_trace("loadicon", "kspicon");
    return icon;
}

KSP_EXPORT iconlistimageinfo *GetIconImages(void *handle) { return &((kspicon *)handle)->normal; }

KSP_EXPORT void FreeIcon(void *handle) {
    kspicon *icon = handle;
    free(icon->pixels);
    free(icon);
    ksp_trace("freeicon", "kspicon");
}
