/* A sample saver with one format, 2000 "RAW16". SaveSample writes the 40-byte record it was handed
 * ("KSPM", then the record's words: length, frames, channels, bits, rate, flags, format) and the
 * data, and answers what the file name asks: a name ending in "fail" answers 0 after writing. */
#include "ksptest.h"

#include <string.h>

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_SAVESAMPLE;
    d->modulename = "kspsmpsaver";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int RegisterSampleSaver(pluginsaverformatinfo *record) {
    record->formatid = 2000;
    record->name = "RAW16";
    record->flags = 1; /* the last format */
    return 1;
}

KSP_EXPORT int SaveSample(const char *file, const unsigned char *record) {
    FILE *f = fopen(file, "wb");
    const void *data;
    uint32_t length;
    size_t n;
    int ok;
    if (!f) return 0;
    memcpy(&data, record, sizeof data);
    memcpy(&length, record + 8, 4);
    ok = fwrite("KSPM", 1, 4, f) == 4 && fwrite(record + 8, 1, 32, f) == 32 &&
         fwrite(data, 1, length, f) == length;
    if (fclose(f) != 0) ok = 0;
    n = strlen(file);
    return ok && !(n >= 4 && strcmp(file + n - 4, "fail") == 0);
}
