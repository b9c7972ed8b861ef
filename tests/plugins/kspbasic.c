/* A plugin whose module name, required runtime version, capabilities and InitPlugin result are
 * chosen when it is built: the identity, version and capability checks of the loader meet it. */
#include "ksptest.h"

#ifndef KSP_MODULE
#error KSP_MODULE names the module
#endif
#ifndef KSP_CAPS
#define KSP_CAPS PLUGINCAPS_EXTENSION
#endif
#ifndef KSP_NEED_VERSION
#define KSP_NEED_VERSION 9
#endif
#ifndef KSP_NEED_REVISION
#define KSP_NEED_REVISION 0
#endif
#ifndef KSP_INIT_RESULT
#define KSP_INIT_RESULT 1
#endif

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    ksp_trace("init", KSP_MODULE);
    d->capabilities = KSP_CAPS;
    d->version = 1;
    d->revision = 0;
    d->ksversion = KSP_NEED_VERSION;
    d->ksrevision = KSP_NEED_REVISION;
    d->name = "Test plugin " KSP_MODULE;
    d->modulename = KSP_MODULE;
    return KSP_INIT_RESULT;
}

KSP_EXPORT void ClosePlugin(void) { ksp_trace("close", KSP_MODULE); }

KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)capability;
    (void)zero;
    return 0;
}
