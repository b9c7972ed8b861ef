/* An icon loader and saver of a tiny format of its own: "KSPC", a size byte and a colour (a
 * little-endian 0xAARRGGBB word): one standard image of that size whose selected image has the
 * colour's RGB inverted, and a few desktop properties. The saver (format 3000, "KSPC") writes the
 * standard image's size and first pixel, then what it was handed, as little-endian words: the
 * format, the compression, the properties' stack size, the number of entries and each entry's
 * width, flags and depth. A file name ending in "fail" answers 0 after writing. */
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
    d->capabilities = PLUGINCAPS_ICON | PLUGINCAPS_SAVEICON;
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

KSP_EXPORT int RegisterIconSaver(pluginsaverformatinfo *record) {
    record->formatid = 3000;
    record->name = "KSPC";
    record->flags = 1; /* the last format */
    return 1;
}

static int ksp_put32(FILE *f, uint32_t v) {
    const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 24)};
    return fwrite(b, 1, 4, f) == 4;
}

KSP_EXPORT int SaveIcon(const char *file, const iconlistimageinfo *list, const plugintaginfo *tags) {
    const iconlistimageinfo *standard = list, *e;
    uint32_t format = 0, compression = 0, count = 0;
    int32_t stack = -1;
    const plugintaginfo *t;
    FILE *f;
    int ok;
    size_t n;
    for (e = list; e; e = e->next, count++)
        if (e->flags & 1) standard = e;
    if (!standard || standard->width > 255 || standard->depth != 32) return 0;
    for (t = tags; t && t->tag; t++) {
        if (t->tag == 1) format = (uint32_t)t->value;
        if (t->tag == 2) compression = (uint32_t)t->value;
        if (t->tag == 3) stack = ((const iconpropsinfo *)(uintptr_t)t->value)->stacksize;
    }
    if (!(f = fopen(file, "wb"))) return 0;
    ok = fwrite("KSPC", 1, 4, f) == 4 && fputc(standard->width, f) != EOF &&
         ksp_put32(f, ((const uint32_t *)standard->pixels)[0]) && ksp_put32(f, format) &&
         ksp_put32(f, compression) && ksp_put32(f, (uint32_t)stack) && ksp_put32(f, count);
    for (e = list; ok && e; e = e->next)
        ok = ksp_put32(f, (uint32_t)e->width) && ksp_put32(f, e->flags) && ksp_put32(f, e->depth);
    if (fclose(f) != 0) ok = 0;
    n = strlen(file);
    return ok && !(n >= 4 && strcmp(file + n - 4, "fail") == 0);
}
