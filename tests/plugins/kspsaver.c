/* An image saver with three formats: 1000 "ALPHA" (true colour with alpha), 1001 "Beta" (true
 * colour) and 1002 "gamma" (palette data; it carries the last-entry flag, 8). SaveImage writes what
 * it was handed: "KSPS", then the words format, width, height, bytes per row, palette data, quality,
 * colours, transparent pen and flags (little-endian), then the rows (bytes per row each) and, for
 * palette data, the 256 palette entries. */
#include "ksptest.h"

static int ksp_next;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_SAVEIMAGE;
    d->modulename = "kspsaver";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int RegisterImageSaver(pluginsaverformatinfo *record) {
    static char *const names[] = {"ALPHA", "Beta", "gamma"};
    static const uint32_t flags[] = {PLUGINSAVER_TRUECOLOR | PLUGINSAVER_ALPHA, PLUGINSAVER_TRUECOLOR,
                                     PLUGINSAVER_PALETTE | 8u};
    int i = ksp_next++ % 3;
    record->formatid = 1000 + (uint32_t)i;
    record->name = names[i];
    record->flags = flags[i];
    return 1;
}

static int ksp_word(FILE *f, uint32_t value) {
    unsigned char b[4] = {(unsigned char)value, (unsigned char)(value >> 8), (unsigned char)(value >> 16),
                          (unsigned char)(value >> 24)};
    return fwrite(b, 1, 4, f) == 4;
}

KSP_EXPORT int SaveImage(const char *file, const pluginsaveimageinfo *r) {
    FILE *f = fopen(file, "wb");
    int ok = f != NULL;
    const uint32_t words[] = {r->format,  r->width,   r->height,         r->bytesperrow, r->palettedata,
                              r->quality, r->colours, r->transparentpen, r->flags};
    if (!f) return 0;
    ok = fwrite("KSPS", 1, 4, f) == 4;
    for (size_t i = 0; ok && i < sizeof words / sizeof words[0]; i++) ok = ksp_word(f, words[i]);
    for (uint32_t y = 0; ok && y < r->height; y++)
        ok = fwrite((const unsigned char *)r->pixels + (size_t)y * r->bytesperrow, 1, r->bytesperrow, f) ==
             r->bytesperrow;
    for (int i = 0; ok && r->palettedata && i < 256; i++) ok = ksp_word(f, r->palette[i]);
    if (fclose(f) != 0) ok = 0;
    ksp_trace("saveimage", "kspsaver");
    return ok;
}
