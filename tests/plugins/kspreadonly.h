/* The skeleton that the read-only file-adapter test plugins share: the plugin joins the file-adapter
 * chain itself through the runtime's function table under the module name KSP_FILES_MODULE, refuses
 * every write and flush, and knows no file by name (Stat). The plugin adds the open, read, seek and
 * status operations of its own files. */
#ifndef KSPREADONLY_H
#define KSPREADONLY_H

#include "ksptest.h"

#ifndef KSP_FILES_MODULE
#error KSP_FILES_MODULE names the module
#endif

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_FILEADAPTER;
    d->modulename = KSP_FILES_MODULE;
    return api->sysbase->AddLoaderPlugin(d, PLUGINCAPS_FILEADAPTER) == 0;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int64_t FWrite(void *handle, const void *buffer, int64_t count) {
    (void)handle;
    (void)buffer;
    (void)count;
    return -1;
}

KSP_EXPORT int FPutC(void *handle, int c) {
    (void)handle;
    (void)c;
    return -1;
}

KSP_EXPORT int FFlush(void *handle) {
    (void)handle;
    return 0;
}

KSP_EXPORT int Stat(const char *name, uint32_t unused, void *record, void *tags) {
    (void)name;
    (void)unused;
    (void)record;
    (void)tags;
    return 0;
}

#endif
