/* A sound plugin that lacks one of the symbols its capability requires (GetFormatName). */
#include "ksptest.h"

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    ksp_trace("init", "kspnosym");
    d->capabilities = PLUGINCAPS_SOUND;
    d->modulename = "kspnosym";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) { ksp_trace("close", "kspnosym"); }

KSP_EXPORT void *OpenStream(void) { return NULL; }
KSP_EXPORT void CloseStream(void) {}
KSP_EXPORT int SeekStream(void) { return 0; }
KSP_EXPORT int StreamSamples(void) { return 0; }
