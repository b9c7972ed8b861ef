/* A requester adapter that records every call, one line each in the trace (KSPTEST_LOG), and answers
 * from the environment. When a script requires it, it asks to become the requester adapter with the
 * flags KSPREQ_FLAGS gives (a number, else every kind). Answers: KSPREQ_BUTTON (the button or list
 * index), KSPREQ_FILE (paths separated by ';', none: cancelled), KSPREQ_TEXT (folder or string, none:
 * cancelled), KSPREQ_FONT with the style word KSPREQ_STYLE, KSPREQ_COLOR; KSPREQ_ERROR makes every
 * operation fail with that code. */
#include "ksptest.h"

#include <string.h>

static plugindescinfo *self;

static int envint(const char *name, int fallback) {
    const char *value = getenv(name);
    return value ? (int)strtol(value, NULL, 0) : fallback;
}

/* The tags as "tag=value" after the operation's line; tags in strings (a bit mask by tag number) are
 * shown as texts. */
static void logcall(const char *head, const plugintaginfo *tags, unsigned strings) {
    char line[1024];
    size_t used = (size_t)snprintf(line, sizeof line, "%s tags", head);
    for (const plugintaginfo *t = tags; t && t->tag && used < sizeof line; t++) {
        if (strings & (1u << t->tag))
            used += (size_t)snprintf(line + used, sizeof line - used, " %u=%s", t->tag,
                                     (const char *)(uintptr_t)t->value);
        else
            used += (size_t)snprintf(line + used, sizeof line - used, " %u=%llu", t->tag,
                                     (unsigned long long)t->value);
    }
    ksp_logf("%s", line);
}

static char *copytext(const char *text) {
    char *copy = (char *)malloc(strlen(text) + 2);
    if (copy) strcpy(copy, text);
    return copy;
}

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    self = d;
    d->capabilities = PLUGINCAPS_REQUESTERADAPTER | PLUGINCAPS_REQUIRE;
    d->modulename = "kspreq";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    (void)L, (void)version, (void)revision, (void)flags, (void)tags;
    int (*set)(plugindescinfo *, uint32_t) =
        (int (*)(plugindescinfo *, uint32_t))ksp_api->requesterbase->slot[3];
    ksp_logf("SetRequesterAdapter %d", set(self, (uint32_t)envint("KSPREQ_FLAGS", 0xFE)));
    return 0;
}

KSP_EXPORT int SystemRequest(void *window, const char *title, const char *body, uint32_t code,
                             int32_t *result, const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "SystemRequest %p %s %s %#x", window, title, body, code);
    logcall(head, tags, 1u << 2);
    *result = envint("KSPREQ_BUTTON", 1);
    return envint("KSPREQ_ERROR", 0);
}

/* The answer of a file requester: the paths, each NUL-terminated, ended by an empty one. */
KSP_EXPORT int FileRequest(void *window, const char *title, uint32_t mode, char **result,
                           const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "FileRequest %p %s %u", window, title, mode);
    logcall(head, tags, 1u << 2 | 1u << 3 | 1u << 4);
    const char *paths = getenv("KSPREQ_FILE");
    *result = NULL;
    if (paths) {
        *result = copytext(paths);
        for (char *p = *result; p && *p; p++)
            if (*p == ';') *p = 0;
        if (*result) (*result)[strlen(paths) + 1] = 0;
    }
    return envint("KSPREQ_ERROR", 0);
}

static int textanswer(char **result) {
    const char *text = getenv("KSPREQ_TEXT");
    *result = text ? copytext(text) : NULL;
    return envint("KSPREQ_ERROR", 0);
}

KSP_EXPORT int PathRequest(void *window, const char *title, uint32_t save, char **result,
                           const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "PathRequest %p %s %u", window, title, save);
    logcall(head, tags, 1u << 2);
    return textanswer(result);
}

KSP_EXPORT int StringRequest(void *window, const char *title, const char *body, uint32_t flags, char **result,
                             const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "StringRequest %p %s %s %#x", window, title, body, flags);
    logcall(head, tags, 1u << 2);
    return textanswer(result);
}

KSP_EXPORT int ListRequest(void *window, const char *title, const char *body, const char *choices,
                           uint32_t zero, int32_t *result, const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "ListRequest %p %s %s %s %u", window, title, body, choices, zero);
    logcall(head, tags, 0);
    *result = envint("KSPREQ_BUTTON", 0);
    return envint("KSPREQ_ERROR", 0);
}

KSP_EXPORT int FontRequest(void *window, const char *title, uint32_t zero, char **result, uint32_t *style,
                           const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "FontRequest %p %s %u", window, title, zero);
    logcall(head, tags, 1u << 2);
    const char *font = getenv("KSPREQ_FONT");
    *result = font ? copytext(font) : NULL;
    *style = (uint32_t)envint("KSPREQ_STYLE", 0);
    return envint("KSPREQ_ERROR", 0);
}

KSP_EXPORT int ColorRequest(void *window, const char *title, uint32_t zero, int32_t *colour,
                            const plugintaginfo *tags) {
    char head[512];
    snprintf(head, sizeof head, "ColorRequest %p %s %u", window, title, zero);
    logcall(head, tags, 0);
    *colour = envint("KSPREQ_COLOR", -1);
    return envint("KSPREQ_ERROR", 0);
}

KSP_EXPORT void FreeRequest(uint32_t kind, void *answer) {
    ksp_logf("FreeRequest %u", kind);
    free(answer);
}
