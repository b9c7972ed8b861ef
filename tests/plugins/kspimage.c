/* An image loader; built once as an ordinary loader and once with extension flag 1 for IMAGE (it
 * then serves only loader lists that name it). */
#include "ksptest.h"

#ifndef KSP_MODULE
#error KSP_MODULE names the module
#endif
#ifndef KSP_IMAGE_EXTENSIONS
#define KSP_IMAGE_EXTENSIONS 0
#endif

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION;
    d->modulename = KSP_MODULE;
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_IMAGE ? KSP_IMAGE_EXTENSIONS : 0;
}

KSP_EXPORT int IsImage(void) { return 0; }
KSP_EXPORT void *LoadImage(void) { return NULL; }
KSP_EXPORT void *GetImage(void) { return NULL; }
KSP_EXPORT void FreeImage(void) {}
KSP_EXPORT int TransformImage(void) { return 0; }
