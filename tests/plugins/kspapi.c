/* A library plugin whose commands call slots of the runtime's function table and print what they
 * got on the console, one line each ("kspapi <what>: <values>"), for applets run by the tests. */
#include "ksptest.h"

#include <jpeglib.h>
#include <string.h>

#define VM  (ksp_api->vmbase)
#define SYS (ksp_api->sysbase)
#define GFX (ksp_api->gfxbase)

static void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    SYS->ksos_ConsoleVPrintf(format, args);
    va_end(args);
}

/* Tables(): the version, the revision, whether the ninth pointer is vmbase, the NULL slots of all
 * sub-tables and the sizes of the built-in fonts. */
static int api_tables(vmstateinfo *L) {
    static const int counts[16] = {59, 57, 39, 39, 3, 4, 1, 38, 79, 0, 15, 25, 5, 4, 21, 6};
    const void *const *roots = (const void *const *)&ksp_api->crtbase;
    int nulls = 0;
    for (int t = 0; t < 16; t++) {
        const void *const *slots = (const void *const *)roots[t];
        if (!slots) {
            nulls++;
            continue;
        }
        for (int i = 0; i < counts[t]; i++) nulls += slots[i] == NULL;
    }
    const plugindefaultfontbase *fonts = ksp_api->defaultfontbase;
    (void)L;
    say("kspapi tables: %u %u %d %d %u\n", ksp_api->version, ksp_api->revision,
        roots[8] == (const void *)ksp_api->vmbase, nulls, fonts->size[0] + fonts->size[1] + fonts->size[2]);
    return 0;
}

/* LocalTime(): the same record twice, overwritten by the second call. */
static int api_localtime(vmstateinfo *L) {
    time_t a = 86400 * 180, b = 86400 * 400;
    plugintimeinfo *first = ksp_api->crtbase->api_LocalTime(&a);
    int firstyear = first->year;
    plugintimeinfo *second = ksp_api->crtbase->api_LocalTime(&b);
    (void)L;
    say("kspapi localtime: %d %d %d %u\n", first == second, firstyear, first->year, first->size);
    return 0;
}

/* Stat(path): the protection flags, and the answer for a NULL record. */
static int api_stat(vmstateinfo *L) {
    const char *path = VM->vm_CheckString(L, 1, NULL);
    pluginstatinfo st;
    memset(&st, 0, sizeof st);
    int result = ksp_api->crtbase->api_Stat(path, &st);
    say("kspapi stat: %d 0x%x %d\n", result, st.protection, ksp_api->crtbase->api_Stat(path, NULL));
    return 0;
}

/* Digests(text): CRC-32 of 0 bytes, MD5 of 0 bytes (the buffer is left) and of the text. */
static int api_digests(vmstateinfo *L) {
    const char *text = VM->vm_CheckString(L, 1, NULL);
    typedef void (*md5fn)(const void *, uint32_t, char *);
    md5fn md5 = (md5fn)ksp_api->utilitybase->api_MD5Hex;
    char empty[33] = "untouched";
    char hex[33] = "";
    md5("", 0, empty);
    md5(text, (uint32_t)strlen(text), hex);
    say("kspapi digests: %08x %s %s\n", ksp_api->utilitybase->api_Crc32("", 0), empty, hex);
    return 0;
}

/* Base64(): every byte value encoded and decoded again. */
static int api_base64(vmstateinfo *L) {
    typedef int (*encodefn)(const void *, size_t, char *, uint32_t);
    typedef int (*decodefn)(const char *, size_t, void *, size_t *);
    unsigned char bytes[256], back[256];
    char text[400];
    for (int i = 0; i < 256; i++) bytes[i] = (unsigned char)i;
    int encoded = ((encodefn)ksp_api->utilitybase->api_Base64Encode)(bytes, sizeof bytes, text, 0);
    size_t size = sizeof back;
    int decoded = ((decodefn)ksp_api->utilitybase->api_Base64Decode)(text, strlen(text), back, &size);
    (void)L;
    say("kspapi base64: %d %d %zu %d %zu\n", encoded, decoded, size, memcmp(bytes, back, 256) == 0,
        strlen(text));
    return 0;
}

/* Fill(): a 4x4 ARGB buffer filled past its edges without tag 2, with tag 2, and with a clip of 2x2 at
 * (1, 1): the number of pixels changed each time. */
static int api_fill(vmstateinfo *L) {
    typedef int (*fillfn)(void *, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                          const plugintaginfo *);
    fillfn fill = (fillfn)GFX->api_FillPixels;
    int32_t clip[4] = {1, 1, 2, 2};
    plugintaginfo none[] = {{0, 0, 0}};
    plugintaginfo rows[] = {{2, 0, 16}, {0, 0, 0}};
    plugintaginfo clipped[] = {{2, 0, 16}, {3, 0, (uint64_t)(uintptr_t)clip}, {0, 0, 0}};
    const plugintaginfo *cases[3] = {none, rows, clipped};
    int changed[3];
    uint32_t first = 0;
    for (int c = 0; c < 3; c++) {
        uint32_t pixels[16] = {0};
        fill(pixels, -2, -2, 6, 6, 0x123456, 0, cases[c]);
        changed[c] = 0;
        for (int i = 0; i < 16; i++) changed[c] += pixels[i] != 0;
        if (c == 2) first = pixels[5];
    }
    (void)L;
    say("kspapi fill: %d %d %d %08x\n", changed[0], changed[1], changed[2], first);
    return 0;
}

/* Collate(a, b, flags): the sign of the collating compare. */
static int api_collate(vmstateinfo *L) {
    typedef int (*collatefn)(const char *, const char *, int);
    int r = ((collatefn)SYS->api_CompareCollated)(VM->vm_CheckString(L, 1, NULL),
                                                  VM->vm_CheckString(L, 2, NULL), VM->vm_CheckInteger(L, 3));
    say("kspapi collate: %d\n", r < 0 ? -1 : r > 0);
    return 0;
}

/* LoadImage(path, keep, scale): the first pixel, the size and the alpha flag, or "NULL". */
static int api_loadimage(vmstateinfo *L) {
    typedef struct pictureinfo *(*loadfn)(const char *, const plugintaginfo *, int32_t *, int32_t *,
                                          int32_t *);
    const char *path = VM->vm_CheckString(L, 1, NULL);
    int keep = VM->vm_CheckInteger(L, 2);
    double scale = VM->vm_CheckNumber(L, 3);
    plugintaginfo tags[] = {{2, 0, (uint64_t)(uintptr_t)&scale}, {keep ? 1 : 0, 0, 1}, {0, 0, 0}};
    int32_t w = 0, h = 0, alpha = 0;
    struct pictureinfo *picture = ((loadfn)GFX->api_LoadImage)(path, tags, &w, &h, &alpha);
    if (!picture) {
        say("kspapi loadimage: NULL\n");
        return 0;
    }
    uint32_t *pixels = GFX->api_GetPicturePixels(picture);
    say("kspapi loadimage: %08x %d %d %d\n", pixels[0], w, h, alpha);
    GFX->api_FreePicture(picture);
    return 0;
}

/* LockBrush(id, palette): NULL, or the layout the lock record has. */
static int api_lockbrush(vmstateinfo *L) {
    typedef void *(*lockfn)(const ksidinfo *, const plugintaginfo *, void *);
    typedef void (*unlockfn)(void *);
    ksidinfo id;
    VM->api_CheckObjectId(L, 1, &id);
    plugintaginfo tags[] = {{VM->vm_CheckInteger(L, 2) ? 2 : 0, 0, 1}, {0, 0, 0}};
    unsigned char record[96];
    memset(record, 0, sizeof record);
    void *lock = ((lockfn)GFX->api_LockBrush)(&id, tags, record);
    if (!lock) {
        say("kspapi lockbrush: NULL\n");
        return 0;
    }
    void *pens, *palette;
    uint32_t format, width, height;
    memcpy(&pens, record + 64, 8);
    memcpy(&palette, record + 80, 8);
    memcpy(&format, record + 44, 4);
    memcpy(&width, record + 52, 4);
    memcpy(&height, record + 56, 4);
    say("kspapi lockbrush: %d %d %u %u %u\n", pens != NULL, palette != NULL, format, width, height);
    ((unlockfn)GFX->api_UnLockBrush)(lock);
    return 0;
}

/* BrushARGB(id, index): the pixel at the index, the size and the opaque flag. */
static int api_brushargb(vmstateinfo *L) {
    typedef uint32_t *(*argbfn)(const ksidinfo *, const plugintaginfo *);
    typedef void (*freefn)(uint32_t *);
    ksidinfo id;
    VM->api_CheckObjectId(L, 1, &id);
    int index = VM->vm_CheckInteger(L, 2);
    int32_t w = 0, h = 0, opaque = -1;
    plugintaginfo tags[] = {{1, 0, (uint64_t)(uintptr_t)&w},
                            {2, 0, (uint64_t)(uintptr_t)&h},
                            {3, 0, (uint64_t)(uintptr_t)&opaque},
                            {0, 0, 0}};
    uint32_t *argb = ((argbfn)GFX->api_GetBrushARGB)(&id, tags);
    if (!argb || index < 0 || index >= w * h) {
        say("kspapi brushargb: NULL\n");
        if (argb) ((freefn)GFX->api_FreeARGB)(argb);
        return 0;
    }
    say("kspapi brushargb: %08x %d %d %d\n", argb[index], w, h, opaque);
    ((freefn)GFX->api_FreeARGB)(argb);
    return 0;
}

/* AdapterBitmap(id): whether the brush has a bitmap in the display adapter's memory, and which brush
 * that bitmap leads back to. */
static int api_adapterbitmap(vmstateinfo *L) {
    typedef void *(*adapterbitmapfn)(ksidinfo *, void *);
    adapterbitmapfn find = (adapterbitmapfn)GFX->api_GetBrushAdapterBitmap;
    ksidinfo id, back;
    int same;
    VM->api_CheckObjectId(L, 1, &id);
    void *bitmap = find(&id, NULL);
    if (!bitmap) {
        say("kspapi adapterbitmap: NULL\n");
        return 0;
    }
    memset(&back, 0, sizeof back);
    same = find(&back, bitmap) == bitmap;
    say("kspapi adapterbitmap: %d %d\n", same, (int)back.number);
    return 0;
}

/* RawPixels(): a 2x2 picture doubled into a new buffer (ScalePixels), its corner pixel blitted
 * through a half alpha onto black and a blit wholly beside the destination (BlitPixels), and
 * four colours reduced to pens whose palette entries are those colours (QuantizeImage). */
static int api_rawpixels(vmstateinfo *L) {
    typedef int (*scalefn)(const void *, void *, pluginscalepixelsinfo *, uint32_t);
    typedef int (*blitfn)(const pluginblitpixelsinfo *, uint32_t, const plugintaginfo *);
    typedef int (*quantizefn)(void *, uint8_t *, const pluginquantizeinfo *, uint32_t, const plugintaginfo *);
    typedef void (*freefn)(void *);
    static const uint32_t square[4] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
    static const uint8_t half[4] = {128, 128, 128, 128};
    uint32_t black[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    uint32_t palette[256];
    uint8_t pens[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    pluginscalepixelsinfo scale;
    pluginblitpixelsinfo blit;
    int scaled, blitted, outside, quantized, i, same = 1;
    (void)L;
    memset(&scale, 0, sizeof scale);
    scale.sourcewidth = 2, scale.sourceheight = 2, scale.sourcerowlength = 2;
    scale.destwidth = 4, scale.destheight = 4, scale.pixelformat = 10;
    scaled = ((scalefn)GFX->api_ScalePixels)(square, NULL, &scale, 0);
    const uint32_t *big = (const uint32_t *)scale.result;
    memset(&blit, 0, sizeof blit);
    blit.source = square, blit.dest = black, blit.alpha = half, blit.alphabytesperrow = 2;
    blit.width = 1, blit.height = 1;
    blit.sourcewidth = 2, blit.sourceheight = 2, blit.sourcerowlength = 2;
    blit.destwidth = 2, blit.destheight = 2, blit.destrowlength = 2, blit.pixelformat = 10;
    blitted = ((blitfn)GFX->api_BlitPixels)(&blit, 0, NULL);
    blit.destx = 2;
    outside = ((blitfn)GFX->api_BlitPixels)(&blit, 0, NULL);
    pluginquantizeinfo q = {2, 2, 8, 0, square, palette};
    quantized = ((quantizefn)GFX->api_QuantizeImage)(NULL, pens, &q, 2, NULL);
    for (i = 0; i < 4; i++) same = same && (palette[pens[i]] & 0xFFFFFF) == (square[i] & 0xFFFFFF);
    say("kspapi rawpixels: %d %08x %08x %d %08x %d %d %d\n", scaled, big ? big[5] : 0, big ? big[15] : 0,
        blitted, black[0], outside, quantized, same);
    if (big) ((freefn)GFX->api_FreeARGB)((void *)big);
    return 0;
}

/* SaveImage(path): a 2x2 ARGB picture (red, green, blue, half-transparent white) as PNG. */
static int api_saveimage(vmstateinfo *L) {
    typedef int (*savefn)(const char *, const uint32_t *, int32_t, int32_t, uint32_t, uint32_t,
                          const plugintaginfo *);
    static const uint32_t pixels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu};
    int saved = ((savefn)GFX->api_SaveImage)(VM->vm_CheckString(L, 1, NULL), pixels, 2, 2, 1, 0, NULL);
    say("kspapi saveimage: %d\n", saved);
    return 0;
}

/* Resolve(): CENTER for an object of 100 in 640 pixels, anchored top-left and centred; BOTTOM of
 * 100 in 480. */
static int api_resolve(vmstateinfo *L) {
    typedef int32_t (*resolvefn)(int, int32_t, int32_t, int32_t, const double *);
    double top = 0, middle = 0.5;
    resolvefn resolve = (resolvefn)GFX->api_ResolvePosition;
    (void)L;
    say("kspapi resolve: %d %d %d\n", resolve(0, -100000, 100, 640, &top),
        resolve(0, -100000, 100, 640, &middle), resolve(1, -60000, 100, 480, &top));
    return 0;
}

/* Jpeg(path): the file decoded through the table's libjpeg: the size and the pixel at the index as
 * 0xRRGGBB. */
struct ksp_jpegsource {
    struct jpeg_source_mgr pub;
    unsigned char *data;
    size_t size;
};
static void ksp_jinit(j_decompress_ptr cinfo) { (void)cinfo; }
static boolean ksp_jfill(j_decompress_ptr cinfo) {
    static const unsigned char eoi[2] = {0xFF, 0xD9};
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
static void ksp_jskip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    if ((size_t)n > cinfo->src->bytes_in_buffer) n = (long)cinfo->src->bytes_in_buffer;
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= (size_t)n;
}
static void ksp_jterm(j_decompress_ptr cinfo) { (void)cinfo; }

static int api_jpeg(vmstateinfo *L) {
    typedef struct jpeg_error_mgr *(*stderrfn)(struct jpeg_error_mgr *);
    typedef void (*createfn)(j_decompress_ptr, int, size_t);
    typedef int (*headerfn)(j_decompress_ptr, boolean);
    typedef boolean (*startfn)(j_decompress_ptr);
    typedef JDIMENSION (*scanfn)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
    typedef void (*destroyfn)(j_decompress_ptr);
    void *const *j = ksp_api->jpegbase->slot;
    const char *path = VM->vm_CheckString(L, 1, NULL);
    int index = VM->vm_CheckInteger(L, 2);
    FILE *f = ksp_api->crtbase->api_FOpen(path, "rb");
    if (!f) return VM->api_RaiseError(L, 1), 0;
    unsigned char *data = malloc(1 << 20);
    size_t size = fread(data, 1, 1 << 20, f);
    fclose(f);
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = ((stderrfn)j[3])(&jerr);
    ((createfn)j[0])(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    struct ksp_jpegsource src = {
        {data, size, ksp_jinit, ksp_jfill, ksp_jskip, (void *)j[7], ksp_jterm}, data, size};
    cinfo.src = &src.pub;
    ((headerfn)j[4])(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    ((startfn)j[6])(&cinfo);
    int width = (int)cinfo.output_width, height = (int)cinfo.output_height;
    unsigned char *row = malloc((size_t)width * 3);
    uint32_t pixel = 0;
    for (int y = 0; y < height; y++) {
        ((scanfn)j[5])(&cinfo, &row, 1);
        if (y == index / width) {
            int x = index % width;
            pixel = ((uint32_t)row[x * 3] << 16) | ((uint32_t)row[x * 3 + 1] << 8) | row[x * 3 + 2];
        }
    }
    ((startfn)j[1])(&cinfo);
    ((destroyfn)j[2])(&cinfo);
    free(row);
    free(data);
    say("kspapi jpeg: %d %d %06x\n", width, height, pixel);
    return 0;
}

/* Utf8(text): the character count, -1 for invalid UTF-8. */
static int api_utf8(vmstateinfo *L) {
    typedef int64_t (*countfn)(const char *);
    size_t length = 0;
    const char *text = VM->vm_CheckString(L, 1, &length);
    say("kspapi utf8: %lld\n",
        (long long)((countfn)ksp_api->unicodebase->slot[PLUGINUNI_COUNTUTF8CHARS])(text));
    return 0;
}

/* NoModal(): the blocking commands fail from now on. */
static int api_nomodal(vmstateinfo *L) {
    plugintaginfo tags[] = {{48, 0, 1}, {0, 0, 0}};
    (void)L;
    say("kspapi nomodal: %d\n", SYS->api_RuntimeTags(tags));
    return 0;
}

/* Position(): the calling line and file. */
static int api_position(vmstateinfo *L) {
    pluginscriptposinfo pos;
    memset(&pos, 0, sizeof pos);
    SYS->api_GetScriptPosition(L, &pos);
    say("kspapi position: %u %s\n", pos.line, pos.file);
    return 0;
}

static const commandinfo ksp_commands[] = {
    {"kspapiTables", api_tables},
    {"kspapiLocalTime", api_localtime},
    {"kspapiStat", api_stat},
    {"kspapiDigests", api_digests},
    {"kspapiBase64", api_base64},
    {"kspapiFill", api_fill},
    {"kspapiCollate", api_collate},
    {"kspapiLoadImage", api_loadimage},
    {"kspapiLockBrush", api_lockbrush},
    {"kspapiBrushARGB", api_brushargb},
    {"kspapiAdapterBitmap", api_adapterbitmap},
    {"kspapiRawPixels", api_rawpixels},
    {"kspapiSaveImage", api_saveimage},
    {"kspapiResolve", api_resolve},
    {"kspapiJpeg", api_jpeg},
    {"kspapiUtf8", api_utf8},
    {"kspapiNoModal", api_nomodal},
    {"kspapiPosition", api_position},
    {NULL, NULL},
};

static const constantinfo ksp_constants[] = {{NULL, NULL, 0}};

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_LIBRARY;
    d->version = 1;
    d->revision = 0;
    d->name = "Function table test plugin";
    d->modulename = "kspapi";
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}
KSP_EXPORT const char *GetBaseTable(void) { return NULL; }
KSP_EXPORT const commandinfo *GetCommands(void) { return ksp_commands; }
KSP_EXPORT const constantinfo *GetConstants(void) { return ksp_constants; }
KSP_EXPORT int InitLibrary(vmstateinfo *L) {
    (void)L;
    return 0;
}
KSP_EXPORT void FreeLibrary(vmstateinfo *L) { (void)L; }
