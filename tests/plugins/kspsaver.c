/* An image saver with three formats; the last one carries the last-entry flag (8). */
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
    int i = ksp_next++ % 3;
    record->formatid = 1000 + (uint32_t)i;
    record->name = names[i];
    record->flags = PLUGINSAVER_TRUECOLOR | (i == 2 ? 8u : 0u);
    return 1;
}

KSP_EXPORT int SaveImage(void) { return 0; }
