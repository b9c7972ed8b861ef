/* A display adapter that draws nowhere and records every call it gets, one line each, in the file
 * that KSPTEST_LOG names. It asks to become the display adapter when it is required; its window
 * handles are the addresses of its own window records. */
#include "ksptest.h"

#include <stdarg.h>
#include <string.h>

#ifndef KSPADAPTER_CAPS
#define KSPADAPTER_CAPS 0x0
#endif

static plugindescinfo *self;

static void logf_(const char *format, ...) {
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

/* The runtime's RGB raster as far as this adapter reads it (pixel format 10 words). */
typedef struct {
    uint32_t reserved, width, height;
    uint8_t *pixels;
    uint32_t bytesperrow;
} rasterhead;

/* The blit request: rectangle, then the scaled size. */
typedef struct {
    int32_t sourcex, sourcey, destx, desty, width, height, scaledwidth, scaledheight;
} blithead;

typedef struct {
    int number;
    char title[256];
} window;
static window windows[4];
static int windowcount;

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    self = d;
    d->capabilities = PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUIRE;
    d->modulename = "kspadapter";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    (void)L, (void)version, (void)revision, (void)flags, (void)tags;
    int (*set)(plugindescinfo *, uint32_t, const plugintaginfo *) =
        (int (*)(plugindescinfo *, uint32_t, const plugintaginfo *))ksp_api->gfxbase->SetDisplayAdapter;
    int result = set(self, KSPADAPTER_CAPS, NULL);
    logf_("SetDisplayAdapter %d", result);
    return 0;
}

KSP_EXPORT void DetermineBorderSizes(uint32_t flags, int32_t *left, int32_t *right, int32_t *top,
                                     int32_t *bottom) {
    logf_("DetermineBorderSizes %#x", flags);
    *left = 2, *right = 2, *top = 20, *bottom = 2;
}

/* Opens a window: it comes back borderless and asks for refresh batching. */
KSP_EXPORT void *OpenDisplay(const char *title, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t flags, plugintaginfo *tags) {
    int32_t bgwidth = -1, bgheight = -1;
    for (plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) bgwidth = (int32_t)t->value;
        if (t->tag == 2) bgheight = (int32_t)t->value;
        if (t->tag == 3) *(uint32_t *)(uintptr_t)t->value = 1;
        if (t->tag == 19) *(uint32_t *)(uintptr_t)t->value |= 0x1;
    }
    logf_("OpenDisplay %s %d %d %d %d %#x %dx%d", title, x, y, width, height, flags, bgwidth, bgheight);
    if (windowcount == 4) return NULL;
    window *w = &windows[windowcount];
    w->number = ++windowcount;
    strncpy(w->title, title, sizeof w->title - 1);
    return w;
}

KSP_EXPORT int CloseDisplay(void *handle) {
    logf_("CloseDisplay %d", ((window *)handle)->number);
    return 0;
}

KSP_EXPORT int ShowHideDisplay(void *handle, int32_t show, int32_t zero) {
    (void)zero;
    logf_("ShowHideDisplay %d %d", ((window *)handle)->number, show);
    return 0;
}

KSP_EXPORT int SizeMoveDisplay(void *handle, int32_t x, int32_t y, int32_t width, int32_t height, int32_t a,
                               int32_t b) {
    (void)a, (void)b;
    logf_("SizeMoveDisplay %d %d %d %d %d", ((window *)handle)->number, x, y, width, height);
    return 0;
}

KSP_EXPORT void SetDisplayTitle(void *handle, const char *title) {
    logf_("SetDisplayTitle %d %s", ((window *)handle)->number, title);
}

KSP_EXPORT void ActivateDisplay(void *handle, int32_t flag) {
    logf_("ActivateDisplay %d %d", ((window *)handle)->number, flag);
}

/* Records the rectangle, the scaled size, the flags and the first pixel drawn, and asks the runtime
 * for the picture's size through the display attributes (tags 3, 4, an unknown 99). */
KSP_EXPORT void BltBitMap(void *raster, void *handle, const blithead *r, uint32_t flags, int32_t zero) {
    (void)zero;
    const rasterhead *source = (const rasterhead *)raster;
    const uint32_t *row = (const uint32_t *)(source->pixels + (size_t)r->sourcey * source->bytesperrow);
    int32_t width = 0, height = 0;
    plugintaginfo tags[4] = {{3, 0, (uintptr_t)&width}, {4, 0, (uintptr_t)&height}, {99, 0, 0}, {0, 0, 0}};
    int (*attrs)(void *, plugintaginfo *) =
        (int (*)(void *, plugintaginfo *))ksp_api->gfxbase->GetDisplayAttrsForPlugin;
    int answered = attrs(handle, tags);
    logf_("BltBitMap %d %d,%d %d,%d %dx%d scaled %dx%d flags %#x first %06x attrs %d %dx%d",
          ((window *)handle)->number, r->sourcex, r->sourcey, r->destx, r->desty, r->width, r->height,
          r->scaledwidth, r->scaledheight, flags, row[r->sourcex] & 0xFFFFFF, answered, width, height);
}

/* The operations this adapter does not use: they record nothing. */
#define KSP_STUB(name)                                                                                       \
    KSP_EXPORT intptr_t name(void) { return 0; }
KSP_STUB(HandleEvents)
KSP_STUB(WaitEvents)
KSP_STUB(ForceEventLoopIteration)
KSP_STUB(Sleep)
KSP_STUB(VWait)
KSP_STUB(ChangeBufferSize)
KSP_STUB(SetDisplayAttributes)
KSP_STUB(CreatePointer)
KSP_STUB(FreePointer)
KSP_STUB(SetPointer)
KSP_STUB(ShowHidePointer)
KSP_STUB(MovePointer)
KSP_STUB(GetMousePos)
KSP_STUB(GetQualifiers)
KSP_STUB(RectFill)
KSP_STUB(WritePixel)
KSP_STUB(Line)
KSP_STUB(GetMonitorInfo)
KSP_STUB(FreeMonitorInfo)
KSP_STUB(GrabScreenPixels)
KSP_STUB(FreeGrabScreenPixels)
KSP_STUB(BeginDoubleBuffer)
KSP_STUB(EndDoubleBuffer)
KSP_STUB(Flip)
KSP_STUB(Cls)
KSP_STUB(AllocVideoBitMap)
KSP_STUB(FreeVideoBitMap)
KSP_STUB(ReadVideoPixels)
KSP_STUB(FreeVideoPixels)
KSP_STUB(DoVideoBitMapMethod)
KSP_STUB(AllocBitMap)
KSP_STUB(FreeBitMap)
KSP_STUB(LockBitMap)
KSP_STUB(UnLockBitMap)
KSP_STUB(GetBitMapAttr)
