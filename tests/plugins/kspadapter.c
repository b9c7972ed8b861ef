/* A display adapter that draws nowhere and records every call it gets, one line each, in the file
 * that KSPTEST_LOG names. It asks to become the display adapter when it is required, with the
 * capability word that KSPADAPTER_CAPS gives (a number, else the built-in one); its window handles
 * are the addresses of its own window records, its pointer handles those of its pointer records.
 * Every operation named in KSPADAPTER_REFUSE (names separated by commas) refuses: it answers null
 * or an error. With KSPADAPTER_BLOCKINGWAIT set, its event wait blocks until the runtime asks for a
 * turn of its event loop (ForceEventLoopIteration, from any thread), for at most five seconds.
 * Video bitmaps (capability 0x10) live in its own memory in the pixel format KSPADAPTER_FORMAT gives
 * (10 = 0xAARRGGBB, the default, or 12 = 0xRRGGBBAA), which it hands the runtime as its load tag 1,
 * with KSPADAPTER_FEATURES as tag 3; KSPADAPTER_READFORMAT makes its read-back claim another format.
 * Each window keeps the picture its blits compose (black at first); with KSPADAPTER_FRAME set, the
 * first window's picture is written to that file after every blit onto it: "KSPF", the width and
 * the height, then 0xAARRGGBB words, all little-endian. */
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
    pthread_mutex_lock(&logmutex);
    va_list args;
    va_start(args, format);
    ksp_vlogf(format, args);
    va_end(args);
    pthread_mutex_unlock(&logmutex);
}

/* The runtime's RGB raster as far as this adapter reads it (pixel format 10 words). */
typedef struct {
    uint32_t reserved, width, height;
    uint8_t *pixels;
    uint32_t bytesperrow;
} rasterhead;

static uint32_t adapterformat(void) {
    const char *format = getenv("KSPADAPTER_FORMAT");
    return format && atoi(format) == 12 ? 12 : 10;
}

/* A video bitmap: its pixels in the adapter's format, rows of exactly its width. */
#define VIDEOMAGIC 0x5649444fu
typedef struct {
    uint32_t magic, width, height, format, transparent;
    uint32_t pixels[];
} videobitmap;

static uint32_t fromargb(uint32_t argb, uint32_t format) {
    return format == 12 ? argb << 8 | argb >> 24 : argb;
}
static uint32_t toargb(uint32_t pixel, uint32_t format) {
    return format == 12 ? pixel >> 8 | pixel << 24 : pixel;
}

static const videobitmap *asvideo(const void *raster) {
    const videobitmap *v = (const videobitmap *)raster;
    return v && v->magic == VIDEOMAGIC ? v : NULL;
}

/* The blit request: rectangle, then the scaled size. */
typedef struct {
    int32_t sourcex, sourcey, destx, desty, width, height, scaledwidth, scaledheight;
} blithead;

typedef struct {
    int number;
    char title[256];
    int32_t width, height;
    uint32_t *frame; /* what the blits composed, width x height 0xAARRGGBB words */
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

/* The display adapter comes with its own main loop (extension 1) and menus (extension 4). */
KSP_EXPORT uint32_t GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_DISPLAYADAPTER ? 1 | 4 : 0;
}

KSP_EXPORT int RequirePlugin(vmstateinfo *L, int version, int revision, uint32_t flags,
                             const plugintaginfo *tags) {
    (void)L, (void)version, (void)revision, (void)flags, (void)tags;
    int (*set)(plugindescinfo *, uint32_t, const plugintaginfo *) =
        (int (*)(plugindescinfo *, uint32_t, const plugintaginfo *))ksp_api->gfxbase->SetDisplayAdapter;
    const char *features = getenv("KSPADAPTER_FEATURES");
    plugintaginfo load[3] = {
        {1, 0, adapterformat()}, {3, 0, features ? strtoul(features, NULL, 0) : 0}, {0, 0, 0}};
    int result = set(self, capabilities(), load);
    logf_("SetDisplayAdapter %d", result);
    return 0;
}

KSP_EXPORT void DetermineBorderSizes(uint32_t flags, int32_t *left, int32_t *right, int32_t *top,
                                     int32_t *bottom) {
    logf_("DetermineBorderSizes %#x", flags);
    *left = 2, *right = 2, *top = 20, *bottom = 2;
}

/* A menu tree node as the runtime lays it out: the adapter reads the links, texts and flags. */
typedef struct menunode {
    struct menunode *next;
    char *title, *id, *hotkey;
    uint32_t flags;
    struct menunode *submenu;
} menunode;

/* Records the strip's titles ("none" without a tree). */
static void logmenubar(const char *operation, int windowno, const void *tree) {
    char titles[256] = "";
    for (const menunode *n = (const menunode *)tree; n; n = n->next) {
        size_t used = strlen(titles);
        snprintf(titles + used, sizeof titles - used, "%s%s", used ? "," : "", n->title ? n->title : "-");
    }
    logf_("%s %d menu %s", operation, windowno, tree ? titles : "none");
}

/* Opens a window: it comes back borderless and asks for refresh batching. Besides the sizes it
 * records the monitor it was asked for and, on a full screen, the screen size. */
KSP_EXPORT void *OpenDisplay(const char *title, int32_t x, int32_t y, int32_t width, int32_t height,
                             uint32_t flags, plugintaginfo *tags) {
    int32_t bgwidth = -1, bgheight = -1, monitor = -1, screenwidth = 0, screenheight = 0;
    const void *menu = NULL;
    for (plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 16) menu = (const void *)(uintptr_t)t->value;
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
    if (menu) logmenubar("OpenDisplay", 0, menu);
    if (windowcount == 4 || refuses("OpenDisplay")) return NULL;
    window *w = &windows[windowcount];
    w->number = ++windowcount;
    w->width = width > 0 && width <= 4096 ? width : 0;
    w->height = height > 0 && height <= 4096 ? height : 0;
    w->frame = (uint32_t *)calloc((size_t)w->width * (size_t)w->height, 4);
    for (size_t i = 0; w->frame && i < (size_t)w->width * (size_t)w->height; i++) w->frame[i] = 0xFF000000u;
    strncpy(w->title, title, sizeof w->title - 1);
    return w;
}

KSP_EXPORT int CloseDisplay(void *handle) {
    window *w = (window *)handle;
    logf_("CloseDisplay %d", w->number);
    free(w->frame);
    w->frame = NULL;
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

/* The source pixel (x, y) as 0xAARRGGBB: of a video bitmap, or of a format-10 raster (opaque). */
static uint32_t sourcepixel(const void *raster, int video, int32_t x, int32_t y) {
    if (video) {
        const videobitmap *v = asvideo(raster);
        return v ? toargb(v->pixels[(size_t)y * v->width + (size_t)x], v->format) : 0;
    }
    const rasterhead *r = (const rasterhead *)raster;
    return ((const uint32_t *)(r->pixels + (size_t)y * r->bytesperrow))[x] | 0xFF000000u;
}

/* Blits between bitmaps (flag 0x2 an ordinary destination, 0x4 a video one): the source is drawn
 * over the destination by its alpha. */
static void blitbitmaps(const void *source, void *dest, const blithead *r, uint32_t flags) {
    const int video = (flags & 0x1) != 0;
    int32_t written = 0;
    for (int32_t j = 0; j < r->height; j++)
        for (int32_t i = 0; i < r->width; i++) {
            uint32_t s = sourcepixel(source, video, r->sourcex + i, r->sourcey + j), a = s >> 24;
            uint32_t *d;
            videobitmap *v = (videobitmap *)asvideo(dest);
            if (flags & 0x4) {
                if (!v) return;
                d = &v->pixels[(size_t)(r->desty + j) * v->width + (size_t)(r->destx + i)];
            } else {
                rasterhead *h = (rasterhead *)dest;
                d = (uint32_t *)(h->pixels + (size_t)(r->desty + j) * h->bytesperrow) + r->destx + i;
            }
            uint32_t old = v ? toargb(*d, v->format) : *d, out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t sc = (s >> shift) & 255, dc = (old >> shift) & 255;
                out |= ((sc * a + dc * (255 - a) + 127) / 255) << shift;
            }
            out |= old & 0xFF000000u;
            *d = v ? fromargb(out, v->format) : out;
            written++;
        }
    logf_("BltBitMap bitmap %d,%d %d,%d %dx%d flags %#x video %d first %08x", r->sourcex, r->sourcey,
          r->destx, r->desty, r->width, r->height, flags, video,
          sourcepixel(source, video, r->sourcex, r->sourcey));
}

/* Writes the first window's picture to the file KSPADAPTER_FRAME names (see the top). */
static void writeframe(const window *w) {
    const char *path = getenv("KSPADAPTER_FRAME");
    if (!path || w->number != 1 || !w->frame) return;
    FILE *f = fopen(path, "wb");
    if (!f) return;
    const uint32_t size[2] = {(uint32_t)w->width, (uint32_t)w->height};
    fwrite("KSPF", 1, 4, f);
    fwrite(size, 4, 2, f);
    fwrite(w->frame, 4, (size_t)w->width * (size_t)w->height, f);
    fclose(f);
}

/* Copies the blit's rectangle into the window's picture, cut to both. */
static void composeblit(window *w, const void *raster, const blithead *r, uint32_t flags) {
    const int video = (flags & 0x1) != 0;
    if (!w->frame || r->width <= 0 || r->height <= 0) return;
    for (int32_t j = 0; j < r->height; j++) {
        const int32_t y = r->desty + j;
        if (y < 0 || y >= w->height) continue;
        for (int32_t i = 0; i < r->width; i++) {
            const int32_t x = r->destx + i;
            if (x < 0 || x >= w->width) continue;
            w->frame[(size_t)y * (size_t)w->width + (size_t)x] =
                sourcepixel(raster, video, r->sourcex + i, r->sourcey + j) | 0xFF000000u;
        }
    }
    writeframe(w);
}

/* Records the rectangle, the scaled size, the flags and the first pixel drawn, and asks the runtime
 * for the picture's size through the display attributes (tags 3, 4, an unknown 99); the rectangle
 * goes into the window's picture. */
KSP_EXPORT void BltBitMap(void *raster, void *handle, const blithead *r, uint32_t flags, int32_t zero) {
    (void)zero;
    if (flags & 0x6) {
        blitbitmaps(raster, handle, r, flags);
        return;
    }
    const uint32_t first = sourcepixel(raster, (flags & 0x1) != 0, r->sourcex, r->sourcey);
    int32_t width = 0, height = 0;
    plugintaginfo tags[4] = {{3, 0, (uintptr_t)&width}, {4, 0, (uintptr_t)&height}, {99, 0, 0}, {0, 0, 0}};
    int (*attrs)(void *, plugintaginfo *) =
        (int (*)(void *, plugintaginfo *))ksp_api->gfxbase->GetDisplayAttrsForPlugin;
    int answered = attrs(handle, tags);
    logf_("BltBitMap %d %d,%d %d,%d %dx%d scaled %dx%d flags %#x first %06x attrs %d %dx%d",
          ((window *)handle)->number, r->sourcex, r->sourcey, r->destx, r->desty, r->width, r->height,
          r->scaledwidth, r->scaledheight, flags, first & 0xFFFFFF, answered, width, height);
    composeblit((window *)handle, raster, r, flags);
}

/* Video bitmaps. The tags are recorded in their order (6 with the window's number); a transform
 * (tag 5) is refused, so the runtime transforms in software. */
KSP_EXPORT void *AllocVideoBitMap(uint32_t width, uint32_t height, uint32_t flags,
                                  const plugintaginfo *tags) {
    const uint32_t *pixels = NULL;
    char order[64] = "";
    int transform = 0, windowno = 0;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        size_t used = strlen(order);
        snprintf(order + used, sizeof order - used, "%s%u", used ? "," : "", t->tag);
        if (t->tag == 1) pixels = (const uint32_t *)(uintptr_t)t->value;
        if (t->tag == 5) transform = 1;
        if (t->tag == 6) windowno = t->value ? ((window *)(uintptr_t)t->value)->number : 0;
    }
    logf_("AllocVideoBitMap %ux%u flags %#x tags %s window %d first %08x", width, height, flags, order,
          windowno, pixels ? pixels[0] : 0);
    if (!pixels || transform || refuses("AllocVideoBitMap") || width > 4096 || height > 4096) return NULL;
    const uint32_t format = adapterformat();
    videobitmap *v = (videobitmap *)malloc(sizeof *v + (size_t)width * height * 4);
    if (!v) return NULL;
    v->magic = VIDEOMAGIC, v->width = width, v->height = height, v->format = format;
    v->transparent = (flags & 1) != 0;
    for (size_t i = 0; i < (size_t)width * height; i++) {
        const uint32_t p = pixels[i], a = v->transparent ? p >> 24 : 255;
        v->pixels[i] = fromargb(a << 24 | (p & 0xFFFFFF), format);
    }
    return v;
}

KSP_EXPORT void FreeVideoBitMap(void *bitmap) {
    logf_("FreeVideoBitMap %d", asvideo(bitmap) != NULL);
    videobitmap *v = (videobitmap *)asvideo(bitmap);
    if (v) v->magic = 0;
    free(v);
}

KSP_EXPORT void *ReadVideoPixels(void *bitmap, const plugintaginfo *tags) {
    const videobitmap *v = asvideo(bitmap);
    const char *claimed = getenv("KSPADAPTER_READFORMAT");
    logf_("ReadVideoPixels %ux%u", v ? v->width : 0, v ? v->height : 0);
    if (!v || refuses("ReadVideoPixels")) return NULL;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) *(uint32_t *)(uintptr_t)t->value = v->transparent;
        if (t->tag == 2) *(uint32_t *)(uintptr_t)t->value = claimed ? (uint32_t)atoi(claimed) : v->format;
    }
    const size_t bytes = (size_t)v->width * v->height * 4;
    void *copy = malloc(bytes);
    if (copy) memcpy(copy, v->pixels, bytes);
    return copy;
}

KSP_EXPORT void FreeVideoPixels(void *pixels) {
    logf_("FreeVideoPixels");
    free(pixels);
}

/* Menus (capability 0x20000): the bar is recorded; the items' bits are kept here, per item, set
 * and cleared as asked. */
static struct {
    const void *item;
    uint32_t bits;
} menubits[64];

static uint32_t *bitsof(const void *item) {
    for (int i = 0; i < 64; i++)
        if (menubits[i].item == item || !menubits[i].item) {
            if (!menubits[i].item)
                menubits[i].item = item, menubits[i].bits = ((const menunode *)item)->flags & 6;
            return &menubits[i].bits;
        }
    return NULL;
}

KSP_EXPORT int32_t SetMenuBar(void *handle, const void *tree, int32_t zero) {
    (void)zero;
    logmenubar("SetMenuBar", ((window *)handle)->number, tree);
    return refuses("SetMenuBar") ? 0 : 1;
}

KSP_EXPORT int32_t SetMenuAttributes(void *handle, const void *item, uint32_t set, uint32_t clear,
                                     int32_t zero) {
    (void)zero;
    logf_("SetMenuAttributes %d %s set %u clear %u", ((window *)handle)->number, ((const menunode *)item)->id,
          set, clear);
    uint32_t *bits = bitsof(item);
    if (!bits || refuses("SetMenuAttributes")) return 0;
    *bits = (*bits | set) & ~clear;
    return 1;
}

KSP_EXPORT int32_t GetMenuAttributes(void *handle, const void *item, uint32_t *out, int32_t zero) {
    (void)handle, (void)zero;
    uint32_t *bits = bitsof(item);
    if (!bits || refuses("GetMenuAttributes")) return 0;
    *out = *bits;
    return 1;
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
KSP_STUB(DoVideoBitMapMethod)
KSP_STUB(AllocBitMap)
KSP_STUB(FreeBitMap)
KSP_STUB(LockBitMap)
KSP_STUB(UnLockBitMap)
KSP_STUB(GetBitMapAttr)
