/* The call-hook benchmark's library plugin "kspbench": two commands that do nothing, and, as
 * KSPBENCH_HOOK says when the library starts, no call hook ("none" or unset), a call hook watching
 * the other command ("other"), or a pass-through call hook watching the benchmark's own command
 * ("same"). Built against the plugin interface only, so that one binary serves every player. */
#include "core/plugins/pluginabi.h"

#include <stdlib.h>
#include <string.h>

#define KSP_EXPORT __attribute__((visibility("default")))

static const pluginapiinfo *api;

static int bench_nop(vmstateinfo *L) {
    (void)L;
    return 0;
}

static int bench_other(vmstateinfo *L) {
    (void)L;
    return 0;
}

typedef int (*callfn)(void *hook, vmstateinfo *L, vmnativefunc function, void *userdata);

/* Runs the hooked command as if no hook were there. */
static int pass_through(void *hook, vmstateinfo *L, vmnativefunc function, void *userdata) {
    (void)hook, (void)userdata;
    return function(L);
}

static const commandinfo commands[] = {
    {"kspbenchNop", bench_nop},
    {"kspbenchOther", bench_other},
    {NULL, NULL},
};

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *table, const char *path) {
    (void)path;
    api = table;
    d->capabilities = PLUGINCAPS_LIBRARY;
    d->version = 1;
    d->name = "Call-hook benchmark";
    d->modulename = "kspbench";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}
KSP_EXPORT const char *GetBaseTable(void) { return NULL; }
KSP_EXPORT const commandinfo *GetCommands(void) { return commands; }
KSP_EXPORT const constantinfo *GetConstants(void) { return NULL; }

KSP_EXPORT int InitLibrary(vmstateinfo *L) {
    (void)L;
    const char *mode = getenv("KSPBENCH_HOOK");
    if (!mode || strcmp(mode, "none") == 0) return 0;
    void *(*add)(void *, void *, callfn, void *, void *) =
        (void *(*)(void *, void *, callfn, void *, void *))api->sysbase->api_AddCallHook;
    int (*watch)(void *, vmnativefunc) =
        (int (*)(void *, vmnativefunc))api->sysbase->api_WatchCallHookFunction;
    void *hook = add(NULL, NULL, pass_through, NULL, NULL);
    if (!hook) return 1;
    return watch(hook, strcmp(mode, "same") == 0 ? bench_nop : bench_other) ? 0 : 1;
}

KSP_EXPORT void FreeLibrary(vmstateinfo *L) { (void)L; }
