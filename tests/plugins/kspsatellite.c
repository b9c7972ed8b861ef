/* A display satellite in a library plugin: kspsatAttach(display) attaches one through the runtime's
 * function table, kspsatPress(x, y, pressed) feeds the left button's press or release at x, y back into the display
 * as its input,
 * and kspsatDetach() takes it off again. Every message it receives is appended to
 * the file that KSPTEST_LOG names, one line each: "blit WxH at X,Y first RRGGBB" for a picture
 * update, "resize W H", or "message N" for the others. */
#include "ksptest.h"

#include <stdarg.h>
#include <stdint.h>

#define VM (ksp_api->vmbase)

/* The first fields of the picture update record the runtime hands to satellites. */
typedef struct satblit {
    void *pixels;
    uint32_t kind; /* 1: RGB pixels in memory */
    uint32_t width, height;
    uint32_t rowlength;
    uint32_t pixelformat;
    uint32_t reserved;
    void *maskpixels;
    uint32_t maskbytesperrow;
    uint32_t sourcex, sourcey, destx, desty, rectwidth, rectheight;
} satblit;

typedef void (*satcallback)(void *satellite, uint32_t message, void *record, void *userdata);
typedef void *(*attachfn)(const ksidinfo *id, satcallback callback, void *userdata, void *tags);
typedef void (*detachfn)(void *satellite);
typedef void (*inputfn)(void *satellite, int32_t kind, const void *record);

static void *attached;

static void ksp_log(const char *format, ...) {
    const char *path = getenv("KSPTEST_LOG");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static void ksp_receive(void *satellite, uint32_t message, void *record, void *userdata) {
    (void)satellite, (void)userdata;
    if (message == 0 && record) {
        const satblit *b = (const satblit *)record;
        uint32_t first = 0;
        if (b->kind == 1 && b->pixels && b->rectwidth && b->rectheight)
            first = ((const uint32_t *)b->pixels)[(size_t)b->sourcey * b->rowlength + b->sourcex] & 0xFFFFFFu;
        ksp_log("blit %ux%u at %u,%u first %06X", b->rectwidth, b->rectheight, b->destx, b->desty, first);
    } else if (message == 4 && record) {
        const int32_t *size = (const int32_t *)record;
        ksp_log("resize %d %d", size[0], size[1]);
    } else {
        ksp_log("message %u", message);
    }
}

/* kspsatAttach(display): True when the satellite was attached. */
static int ksp_attach(vmstateinfo *L) {
    ksidinfo id = {0};
    id.number = (int32_t)VM->vm_CheckInteger(L, 1);
    attachfn attach = (attachfn)ksp_api->gfxbase->api_AttachDisplaySatellite;
    if (!attached && attach) attached = attach(&id, ksp_receive, NULL, NULL);
    ksp_log("attach %d %s", id.number, attached ? "yes" : "no");
    VM->vm_PushBoolean(L, attached != NULL);
    return 1;
}

/* kspsatPress(x, y, pressed): the left button pressed (1) or released (0) at x, y (input kind 1). */
static int ksp_press(vmstateinfo *L) {
    inputfn post = (inputfn)ksp_api->sysbase->PostSatelliteInput;
    const uint32_t record[3] = {(uint32_t)VM->vm_CheckInteger(L, 1), (uint32_t)VM->vm_CheckInteger(L, 2),
                                (uint32_t)VM->vm_CheckInteger(L, 3)};
    if (attached && post) post(attached, 1, record);
    return 0;
}

/* kspsatDetach(): takes the satellite off its display. */
static int ksp_detach(vmstateinfo *L) {
    (void)L;
    detachfn detach = (detachfn)ksp_api->gfxbase->DetachDisplaySatellite;
    if (attached && detach) detach(attached);
    attached = NULL;
    ksp_log("detach");
    return 0;
}

static const commandinfo ksp_commands[] = {
    {"kspsatAttach", ksp_attach},
    {"kspsatPress", ksp_press},
    {"kspsatDetach", ksp_detach},
    {NULL, NULL},
};

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE;
    d->version = 1;
    d->revision = 0;
    d->name = "Satellite test plugin";
    d->modulename = "kspsatellite";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}
KSP_EXPORT const char *GetBaseTable(void) { return NULL; }
KSP_EXPORT const commandinfo *GetCommands(void) { return ksp_commands; }
KSP_EXPORT const constantinfo *GetConstants(void) { return NULL; }
KSP_EXPORT int InitLibrary(vmstateinfo *L) {
    (void)L;
    return 0;
}
KSP_EXPORT void FreeLibrary(vmstateinfo *L) { (void)L; }
KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    (void)L, (void)version, (void)revision, (void)flags, (void)tags;
    return 0;
}
