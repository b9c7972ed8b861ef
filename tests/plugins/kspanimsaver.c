/* An anim saver with three formats: 900 (true colour), 901 (pens) and 902 (alpha only, so pens).
 * Its stream file is a text record of what it was handed: a "begin" line with the size, palette
 * format, quality and frame rate, one line per frame record (format, bytes per row, colours,
 * transparent pen, delay, flags and the first and last pixel), and "finish". */
#include "ksptest.h"

#include <stddef.h>

_Static_assert(sizeof(pluginsaveanimframeinfo) == 40, "frame record size");
_Static_assert(offsetof(pluginsaveanimframeinfo, format) == 36, "frame record layout");
_Static_assert(sizeof(pluginsaverformatinfo) == 16, "format entry size");

typedef struct kspstream {
    FILE *file;
    int32_t width, height;
    uint32_t paletteformat;
} kspstream;

static int ksp_next;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_SAVEANIM;
    d->modulename = "kspanimsaver";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int RegisterAnimSaver(pluginsaverformatinfo *record) {
    static char *const names[] = {"truecolour", "pens", "alpha"};
    static const uint32_t flags[] = {PLUGINSAVER_TRUECOLOR, PLUGINSAVER_PALETTE, PLUGINSAVER_ALPHA | 16u};
    int i = ksp_next++ % 3;
    record->formatid = 900 + (uint32_t)i;
    record->name = names[i];
    record->flags = flags[i];
    return 1;
}

KSP_EXPORT void *BeginAnimStream(const char *file, int32_t width, int32_t height, uint32_t paletteformat,
                                 int32_t quality, int32_t fps) {
    kspstream *s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->file = fopen(file, "w");
    if (!s->file) {
        free(s);
        return NULL;
    }
    s->width = width, s->height = height, s->paletteformat = paletteformat;
    fprintf(s->file, "begin %d %d %u %d %d\n", width, height, paletteformat, quality, fps);
    return s;
}

KSP_EXPORT int WriteAnimFrame(void *handle, const pluginsaveanimframeinfo *r) {
    kspstream *s = handle;
    const unsigned char *rows = r->pixels;
    const size_t last = (size_t)(s->height - 1) * r->bytesperrow;
    uint32_t first = 0, end = 0;
    if (s->paletteformat) {
        first = rows[0], end = rows[last + (size_t)s->width - 1];
    } else {
        first = ((const uint32_t *)rows)[0], end = ((const uint32_t *)(rows + last))[s->width - 1];
    }
    fprintf(s->file, "frame %u %u %u %u %u %u %08x %08x\n", r->format, r->bytesperrow, r->colours,
            r->transparentpen, r->delay, r->flags, first, end);
    return 1;
}

KSP_EXPORT int FinishAnimStream(void *handle) {
    kspstream *s = handle;
    fprintf(s->file, "finish\n");
    int ok = fclose(s->file) == 0;
    free(s);
    return ok;
}
