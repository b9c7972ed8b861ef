/* A display adapter that draws nowhere and records every call it gets, one line each, in the file
 * that KSPTEST_LOG names. It asks to become the display adapter when it is required, with the
 * capability word that KSPADAPTER_CAPS gives (a number, else the built-in one); its window handles
 * are the addresses of its own window records, its pointer handles those of its pointer records.
 * Every operation named in KSPADAPTER_REFUSE (names separated by commas) refuses: it answers null
 * or an error. With KSPADAPTER_BLOCKINGWAIT set, its event wait blocks until the runtime asks for a
 * turn of its event loop (ForceEventLoopIteration, from any thread), for at most five seconds. */
#include "ksptest.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <string.h>
#include <time.h>

#ifndef KSPADAPTER_CAPS
#define KSPADAPTER_CAPS 0x0
#endif

static plugindescinfo *self;

/* Whether the operation is listed in KSPADAPTER_REFUSE. */
static int refuses(const char *operation) {
    const char *list = getenv("KSPADAPTER_REFUSE");
    size_t n = strlen(operation);
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncmp(p, operation, n) == 0) return 1;
        p = end ? end + 1 : NULL;
    }
    return 0;
}

static uint32_t capabilities(void) {
    const char *caps = getenv("KSPADAPTER_CAPS");
    return caps ? (uint32_t)strtoul(caps, NULL, 0) : KSPADAPTER_CAPS;
}

/* Calls may come from several threads (the runtime's wake-up); each line is written whole. */
static pthread_mutex_t logmutex = PTHREAD_MUTEX_INITIALIZER;

static void logf_(const char *format, ...) {
    const char *path = getenv("KSPTEST_LOG");
    if (!path) return;
    pthread_mutex_lock(&logmutex);
    FILE *f = fopen(path, "a");
    if (f) {
        va_list args;
        va_start(args, format);
        vfprintf(f, format, args);
        va_end(args);
        fputc('\n', f);
        fclose(f);
    }
    pthread_mutex_unlock(&logmutex);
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
    d->capabilities = PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUIRE | PLUGINCAPS_EXTENSION;
    d->modulename = "kspadapter";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

/* The display adapter comes with its own main loop (extension 1). */
KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_DISPLAYADAPTER ? 1 : 0;
}

KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    (void)L, (void)version, (void)revision, (void)flags, (void)tags;
    int (*set)(plugindescinfo *, uint32_t, const plugintaginfo *) =
        (int (*)(plugindescinfo *, uint32_t, const plugintaginfo *))ksp_api->gfxbase->SetDisplayAdapter;
    int result = set(self, capabilities(), NULL);
    logf_("SetDisplayAdapter %d", result);
    return 0;
}

KSP_EXPORT void DetermineBorderSizes(uint32_t flags, int32_t *left, int32_t *right, int32_t *top,
                                     int32_t *bottom) {
    logf_("DetermineBorderSizes %#x", flags);
    *left = 2, *right = 2, *top = 20, *bottom = 2;
}

/* Opens a window: it comes back borderless and asks for refresh batching. Besides the sizes it
 * records the monitor it was asked for and, on a full screen, the screen size. */
KSP_EXPORT void *OpenDisplay(const char *title, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t flags, plugintaginfo *tags) {
    int32_t bgwidth = -1, bgheight = -1, monitor = -1, screenwidth = 0, screenheight = 0;
    for (plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) bgwidth = (int32_t)t->value;
        if (t->tag == 2) bgheight = (int32_t)t->value;
        if (t->tag == 6) monitor = (int32_t)t->value;
        if (t->tag == 7) screenwidth = (int32_t)t->value;
        if (t->tag == 8) screenheight = (int32_t)t->value;
        if (t->tag == 3) *(uint32_t *)(uintptr_t)t->value = 1;
        if (t->tag == 19) *(uint32_t *)(uintptr_t)t->value |= 0x1;
    }
    if (screenwidth)
        logf_("OpenDisplay %s %d %d %d %d %#x %dx%d monitor %d screen %dx%d", title, x, y, width, height,
              flags, bgwidth, bgheight, monitor, screenwidth, screenheight);
    else if (monitor > 0)
        logf_("OpenDisplay %s %d %d %d %d %#x %dx%d monitor %d", title, x, y, width, height, flags, bgwidth,
              bgheight, monitor);
    else
        logf_("OpenDisplay %s %d %d %d %d %#x %dx%d", title, x, y, width, height, flags, bgwidth, bgheight);
    if (windowcount == 4 || refuses("OpenDisplay")) return NULL;
    window *w = &windows[windowcount];
    w->number = ++windowcount;
    strncpy(w->title, title, sizeof w->title - 1);
    return w;
}

KSP_EXPORT int CloseDisplay(void *handle) {
    logf_("CloseDisplay %d", ((window *)handle)->number);
    return refuses("CloseDisplay") ? 1010 : 0;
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

typedef struct {
    int number;
    int32_t width, height;
} pointer;
static pointer pointers[4];
static int pointercount;

static int windownumber(void *handle) { return handle ? ((window *)handle)->number : 0; }
static int pointernumber(void *handle) { return handle ? ((pointer *)handle)->number : 0; }

/* Pointers: the first pixel is recorded; the adapter makes every pointer at most 16 pixels wide. */
KSP_EXPORT void *CreatePointer(const uint32_t *argb, int32_t hotx, int32_t hoty, int32_t *width,
                               int32_t *height, int32_t zero) {
    (void)zero;
    logf_("CreatePointer %08x %d,%d %dx%d", argb[0], hotx, hoty, *width, *height);
    if (pointercount == 4 || refuses("CreatePointer")) return NULL;
    if (*width > 16) *width = 16;
    pointer *p = &pointers[pointercount];
    p->number = ++pointercount;
    p->width = *width, p->height = *height;
    return p;
}

KSP_EXPORT void FreePointer(void *handle) { logf_("FreePointer %d", pointernumber(handle)); }

KSP_EXPORT void SetPointer(void *handle, int32_t kind, void *image) {
    logf_("SetPointer %d %d %d", windownumber(handle), kind, pointernumber(image));
}

KSP_EXPORT void ShowHidePointer(void *handle, int32_t show) {
    logf_("ShowHidePointer %d %d", windownumber(handle), show);
}

KSP_EXPORT void MovePointer(void *handle, int32_t x, int32_t y) {
    logf_("MovePointer %d %d %d", windownumber(handle), x, y);
}

/* The pointer is always at 12, 34 with shift (1) held. */
KSP_EXPORT void GetMousePos(void *handle, int32_t *x, int32_t *y) {
    logf_("GetMousePos %d", windownumber(handle));
    *x = 12, *y = 34;
}

KSP_EXPORT uint32_t GetQualifiers(void *handle) {
    logf_("GetQualifiers %d", windownumber(handle));
    return 1;
}

/* Drawing straight onto the window. */
KSP_EXPORT void RectFill(void *handle, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                         int32_t a, int32_t b) {
    (void)a, (void)b;
    logf_("RectFill %d %d %d %d %d %08x", windownumber(handle), x, y, width, height, colour);
}

KSP_EXPORT void WritePixel(void *handle, int32_t x, int32_t y, uint32_t colour, int32_t a, int32_t b) {
    (void)a, (void)b;
    logf_("WritePixel %d %d %d %08x", windownumber(handle), x, y, colour);
}

KSP_EXPORT void Line(void *handle, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t a,
                     int32_t b) {
    (void)a, (void)b;
    logf_("Line %d %d %d %d %d %08x", windownumber(handle), x1, y1, x2, y2, colour);
}

KSP_EXPORT void Cls(void *handle, uint32_t colour, int32_t zero) {
    (void)zero;
    logf_("Cls %d %08x", windownumber(handle), colour);
}

/* Time: the sleep returns at once (an error when it refuses), the vertical wait records its flip
 * tag. */
KSP_EXPORT int Sleep(vmstateinfo *L, uint32_t milliseconds) {
    (void)L;
    logf_("Sleep %u", milliseconds);
    return refuses("Sleep") ? 1003 : 0;
}

KSP_EXPORT void VWait(void *handle, const plugintaginfo *tags) {
    int flip = -1;
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == 1) flip = (int)t->value;
    logf_("VWait %d flip %d", windownumber(handle), flip);
}

/* Turns of the event loop asked for and not yet taken by a blocking wait. */
static pthread_mutex_t loopmutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t loopasked = PTHREAD_COND_INITIALIZER;
static int loopturns;

KSP_EXPORT void ForceEventLoopIteration(int32_t zero) {
    logf_("ForceEventLoopIteration %d", zero);
    pthread_mutex_lock(&loopmutex);
    loopturns++;
    pthread_cond_signal(&loopasked);
    pthread_mutex_unlock(&loopmutex);
}

/* Waits for a turn of the event loop to be asked for: 1 when one was, 0 after five seconds. */
static int waitforturn(void) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    pthread_mutex_lock(&loopmutex);
    int error = 0;
    while (loopturns == 0 && error != ETIMEDOUT)
        error = pthread_cond_timedwait(&loopasked, &loopmutex, &until);
    const int asked = loopturns != 0;
    loopturns = 0;
    pthread_mutex_unlock(&loopmutex);
    return asked;
}

/* Runs the main chunk through the runtime's callback and records its result. */
KSP_EXPORT int AdapterMainLoop(vmstateinfo *L, int (*callback)(void *), void *userdata, int32_t a,
                               int32_t b) {
    (void)a, (void)b;
    logf_("AdapterMainLoop %d", L == userdata);
    int result = callback(userdata);
    logf_("AdapterMainLoop done %d", result);
    return result;
}

/* Two monitors side by side; three screen modes, not sorted. Kind 0 entries are {x, y, width,
 * height}, kind 1 entries {width, height, depth}; both end with an empty entry. */
static const int32_t monitors[] = {0, 0, 1920, 1080, 1920, 0, 1280, 1024, 0, 0, 0, 0};
static const int32_t modes[] = {1024, 768, 32, 800, 600, 32, 1024, 600, 32, 0, 0, 0};

KSP_EXPORT int GetMonitorInfo(int32_t kind, int32_t monitor, const int32_t **info, int32_t zero) {
    (void)zero;
    logf_("GetMonitorInfo %d %d", kind, monitor);
    if (refuses(kind == 0 ? "GetMonitorInfo0" : "GetMonitorInfo1")) return 1558;
    *info = kind == 0 ? monitors : modes;
    return 0;
}

KSP_EXPORT void FreeMonitorInfo(int32_t kind, const int32_t *info) {
    logf_("FreeMonitorInfo %d %d", kind, info == (kind == 0 ? monitors : modes));
}

/* The event pump and wait: nothing ever arrives. A refused pump reports a user abort, a refused
 * wait an error, and so does a blocking wait that no turn of the loop ended. */
KSP_EXPORT int HandleEvents(vmstateinfo *L, int32_t reason, uint32_t *scratch) {
    (void)L, (void)scratch;
    logf_("HandleEvents %d", reason);
    return refuses("HandleEvents") ? 1003 : 0;
}

KSP_EXPORT int WaitEvents(vmstateinfo *L, int32_t reason, uint32_t *scratch) {
    (void)L;
    logf_("WaitEvents %d scratch %u", reason, *scratch);
    if (refuses("WaitEvents")) return 1010;
    if (!getenv("KSPADAPTER_BLOCKINGWAIT")) return 0;
    if (waitforturn()) {
        logf_("WaitEvents woken");
        return 0;
    }
    logf_("WaitEvents timed out");
    return 1010;
}

/* Screen grabs: the pixel at column i, row j of the rectangle is 0x80000000 | (x + i) << 12 | (y + j),
 * so that the caller can tell which screen position each came from. The freed buffer is recorded as
 * 1 when it is the one given out. */
static uint32_t *grabbed;

KSP_EXPORT uint32_t *GrabScreenPixels(void *handle, int32_t x, int32_t y, int32_t width, int32_t height,
                                      int32_t a, int32_t b) {
    (void)a, (void)b;
    logf_("GrabScreenPixels %d %d,%d %dx%d", windownumber(handle), x, y, width, height);
    if (refuses("GrabScreenPixels") || width < 1 || height < 1) return NULL;
    free(grabbed);
    grabbed = (uint32_t *)malloc((size_t)width * (size_t)height * sizeof *grabbed);
    for (int32_t j = 0; grabbed && j < height; j++)
        for (int32_t i = 0; i < width; i++)
            grabbed[(size_t)j * (size_t)width + (size_t)i] =
                0x80000000u | (uint32_t)(x + i) << 12 | (uint32_t)(y + j);
    return grabbed;
}

KSP_EXPORT void FreeGrabScreenPixels(uint32_t *pixels) {
    logf_("FreeGrabScreenPixels %d", pixels != NULL && pixels == grabbed);
    if (pixels == grabbed) grabbed = NULL;
    free(pixels);
}

/* The operations this adapter does not use: they record nothing. */
#define KSP_STUB(name)                                                                                       \
    KSP_EXPORT intptr_t name(void) { return 0; }
KSP_STUB(ChangeBufferSize)
KSP_STUB(SetDisplayAttributes)
KSP_STUB(BeginDoubleBuffer)
KSP_STUB(EndDoubleBuffer)
KSP_STUB(Flip)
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
