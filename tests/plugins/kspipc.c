/* An IPC adapter: it takes over the message ports while it initialises and traces every port it
 * makes or frees and every message with its buffer size. The port "refused" cannot be made, and a
 * message to the port "nobody" is not sent. Built with KSP_FORBID_MODAL it also forbids the
 * runtime's modal commands through the runtime tags. */
#include "ksptest.h"

#include <string.h>

#ifndef KSP_MODULE
#error KSP_MODULE names the module
#endif

static int ksp_port; /* the one port this adapter hands out */

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_IPCADAPTER;
    d->modulename = KSP_MODULE;
    int result = api->sysbase->SetIPCAdapter(d, 0);
    char line[64];
    snprintf(line, sizeof line, "setipcadapter %d", result);
    ksp_trace(line, KSP_MODULE);
#ifdef KSP_FORBID_MODAL
    plugintaginfo tags[] = {{48, 0, 1}, {0, 0, 0}};
    snprintf(line, sizeof line, "runtimetags %d", api->sysbase->api_RuntimeTags(tags));
    ksp_trace(line, KSP_MODULE);
#endif
    return result == 0;
}

KSP_EXPORT void ClosePlugin(void) { ksp_trace("close", KSP_MODULE); }

KSP_EXPORT void *CreateIPCPort(const char *name, uint32_t flags) {
    char line[256];
    snprintf(line, sizeof line, "createport %s %u", name, flags);
    ksp_trace(line, KSP_MODULE);
    return strcmp(name, "refused") == 0 ? NULL : &ksp_port;
}

KSP_EXPORT void FreeIPCPort(void *port) {
    ksp_trace(port == &ksp_port ? "freeport" : "freeport?", KSP_MODULE);
}

KSP_EXPORT int SendIPCMessage(const char *port, char *text, uint32_t size, uint32_t flags) {
    char line[512];
    /* The whole buffer is the adapter's: writing its last byte must be safe. */
    text[size - 1] = 0;
    snprintf(line, sizeof line, "send %s %u %u [%s]", port, size, flags, text);
    ksp_trace(line, KSP_MODULE);
    return strcmp(port, "nobody") != 0;
}
