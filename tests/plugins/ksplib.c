/* A library plugin: commands (named after the module) and constants, written against the runtime's
 * function table only; it also answers when a script requires it. */
#include "ksptest.h"

#include <string.h>

#ifndef KSP_MODULE
#error KSP_MODULE names the module
#endif

#define VM (ksp_api->vmbase)

static void ksp_say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ksp_api->sysbase->ksos_ConsoleVPrintf(format, args);
    va_end(args);
}

/* Add(a, b): a + b; the argument checks raise through this C frame. */
static int ksp_add(vmstateinfo *L) {
    double a = VM->vm_CheckNumber(L, 1);
    double b = VM->vm_CheckNumber(L, 2);
    VM->vm_PushNumber(L, a + b);
    return 1;
}

/* Say(text): prints a line on the console. */
static int ksp_say_command(vmstateinfo *L) {
    const char *text = VM->vm_CheckString(L, 1, NULL);
    ksp_say("%s says: %s\n", KSP_MODULE, text);
    return 0;
}

/* Fail(code): raises the code through the function table. */
static int ksp_fail(vmstateinfo *L) {
    VM->api_RaiseError(L, VM->vm_CheckInteger(L, 1));
    return 0;
}

static const commandinfo ksp_commands[] = {
    {KSP_MODULE "Add", ksp_add},
    {KSP_MODULE "Say", ksp_say_command},
    {KSP_MODULE "Fail", ksp_fail},
    {NULL, NULL},
};

static const constantinfo ksp_constants[] = {
    {KSP_MODULE "_ANSWER", NULL, 42},
    {KSP_MODULE "_GREETING", "hello", 0},
    {NULL, NULL, 0},
};

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    ksp_trace("init", KSP_MODULE);
    if (api->version != 9 || api->revision != 1) return 0;
    d->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE;
    d->version = 1;
    d->revision = 2;
    d->name = "Library test plugin";
    d->modulename = KSP_MODULE;
    return 1;
}

KSP_EXPORT void ClosePlugin(void) { ksp_trace("close", KSP_MODULE); }

KSP_EXPORT const char *GetBaseTable(void) { return NULL; }
KSP_EXPORT const commandinfo *GetCommands(void) { return ksp_commands; }
KSP_EXPORT const constantinfo *GetConstants(void) { return ksp_constants; }

KSP_EXPORT int InitLibrary(vmstateinfo *L) {
    (void)L;
    ksp_trace("initlibrary", KSP_MODULE);
    return 0;
}

KSP_EXPORT void FreeLibrary(vmstateinfo *L) {
    (void)L;
    ksp_trace("freelibrary", KSP_MODULE);
}

/* Records the request and its tags; a tag "smooth" asks for smooth scaling. */
KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    char line[256];
    (void)L;
    (void)flags;
    snprintf(line, sizeof line, "require %d.%d", version, revision);
    ksp_trace(line, KSP_MODULE);
    uint32_t *out = NULL;
    const pluginrequiretaginfo *list = NULL;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == PLUGINREQTAG_FLAGS) out = (uint32_t *)(uintptr_t)t->value;
        if (t->tag == PLUGINREQTAG_TAGS) list = (const pluginrequiretaginfo *)(uintptr_t)t->value;
    }
    for (; list; list = list->next) {
        if (list->isstring)
            snprintf(line, sizeof line, "tag %s='%s'", list->name, list->text);
        else
            snprintf(line, sizeof line, "tag %s=%g", list->name, list->number);
        ksp_trace(line, KSP_MODULE);
        if (out && strcmp(list->name, "smooth") == 0 && !list->isstring && list->number != 0)
            *out |= PLUGINREQFLAG_SMOOTHSCALE;
    }
    return 0;
}
