/* The binary contract between the runtime and its plugins: the capability bits, the plugin
 * descriptor that the runtime allocates and the plugin fills, the records that both sides read,
 * and the table of runtime functions handed to every plugin. Separately compiled plugins rely on
 * every size, offset and slot order here; the assertions below pin them down.
 *
 * The header is C as well as C++: plugins are written in C against it. */
#ifndef KS_CORE_PLUGINABI_H
#define KS_CORE_PLUGINABI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
#include "core/objects.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"
#define KS_ABI_ASSERT(cond) static_assert(cond, #cond)
#else
#define KS_ABI_ASSERT(cond) _Static_assert(cond, #cond)
/* The few records of the virtual machine and the runtime that the tables below name, in the same
 * layout as the runtime's own definitions. */
typedef struct vmstateinfo vmstateinfo;
typedef int (*vmnativefunc)(vmstateinfo *L);
typedef struct commandinfo {
    const char *name;
    vmnativefunc fn;
} commandinfo;
typedef struct constantinfo {
    const char *name;
    const char *string;
    double value;
} constantinfo;
typedef struct vmbufferinfo {
    char *p;
    int32_t lvl;
    vmstateinfo *L;
    char buffer[1024];
} vmbufferinfo;
typedef struct ksidinfo {
    int32_t number;
    void *handle;
} ksidinfo;
typedef struct ksdateinfo {
    int32_t seconds, minutes, hours, day, month, year;
} ksdateinfo;
KS_ABI_ASSERT(sizeof(commandinfo) == 16);
KS_ABI_ASSERT(sizeof(constantinfo) == 24);
KS_ABI_ASSERT(sizeof(vmbufferinfo) == 1048);
#endif

KS_ABI_ASSERT(sizeof(ksidinfo) == 16 && offsetof(ksidinfo, handle) == 8);
KS_ABI_ASSERT(sizeof(ksdateinfo) == 24);

#ifdef __cplusplus
extern "C" {
#endif

struct filestreaminfo;
struct dirstreaminfo;
struct osmutexinfo;
struct ksos_timeval;

/* ---- Versions ---- */

#define KS_PLUGIN_RUNTIME_VERSION  9
#define KS_PLUGIN_RUNTIME_REVISION 1

/* ---- Capability bits ---- */

#define PLUGINCAPS_CONVERT          0x1u
#define PLUGINCAPS_LIBRARY          0x2u
#define PLUGINCAPS_IMAGE            0x4u
#define PLUGINCAPS_ANIM             0x8u
#define PLUGINCAPS_SOUND            0x10u
#define PLUGINCAPS_VECTOR           0x20u
#define PLUGINCAPS_VIDEO            0x40u
#define PLUGINCAPS_SAVEIMAGE        0x80u
#define PLUGINCAPS_SAVEANIM         0x100u
#define PLUGINCAPS_SAVESAMPLE       0x200u
#define PLUGINCAPS_REQUIRE          0x400u
#define PLUGINCAPS_DISPLAYADAPTER   0x800u
#define PLUGINCAPS_TIMERADAPTER     0x1000u
#define PLUGINCAPS_REQUESTERADAPTER 0x2000u
#define PLUGINCAPS_FILEADAPTER      0x4000u
#define PLUGINCAPS_DIRADAPTER       0x8000u
#define PLUGINCAPS_AUDIOADAPTER     0x10000u
#define PLUGINCAPS_EXTENSION        0x20000u
#define PLUGINCAPS_NETWORKADAPTER   0x40000u
#define PLUGINCAPS_SERIALIZE        0x80000u
#define PLUGINCAPS_ICON             0x100000u
#define PLUGINCAPS_SAVEICON         0x200000u
#define PLUGINCAPS_IPCADAPTER       0x400000u
/* Every bit the runtime knows. */
#define PLUGINCAPS_KNOWN 0x7FFFFFu

/* Descriptor call kind: the plugin's entry points use a foreign calling convention. */
#define PLUGIN_CALLKIND_FOREIGN 2

/* Extension flags of the capabilities whose symbols they add. */
#define PLUGINEXT_LOADER_NAMEDONLY 1 /* IMAGE, ANIM, SOUND, VIDEO, ICON: join no loader chain */
#define PLUGINEXT_LIBRARY_MULTI    1 /* GetLibraryCount, SetCurrentLibrary */
#define PLUGINEXT_LIBRARY_DEFERRED 2 /* commands installed when the plugin is required */
#define PLUGINEXT_LIBRARY_HELP     4 /* GetHelpStrings */
#define PLUGINEXT_LIBRARY_UPVALUES 8 /* PushUpvalues */
#define PLUGINEXT_ANIM_VECTOR      2 /* GetFrame, TransformFrame, FreeVectorFrame */
#define PLUGINEXT_DIR_REWIND       1 /* RewindDir */
#define PLUGINEXT_DIR_STAT         2 /* StatDir */

/* ---- Records shared with plugins ---- */

/* A tag list: items up to one whose tag is 0. Unknown tags are skipped; functions that answer
 * through a tag store the answer where the item's value points. */
typedef struct plugintaginfo {
    uint32_t tag;
    uint32_t pad;
    uint64_t value; /* a number or a pointer */
} plugintaginfo;
KS_ABI_ASSERT(sizeof(plugintaginfo) == 16 && offsetof(plugintaginfo, value) == 8);

/* One tag of a required plugin (tag 2 of RequirePlugin's tag list points at the first). */
typedef struct pluginrequiretaginfo {
    struct pluginrequiretaginfo *next;
    uint32_t size;
    char *name;
    uint32_t isstring; /* 1: text holds the value, else number */
    char *text;
    double number;
} pluginrequiretaginfo;
KS_ABI_ASSERT(sizeof(pluginrequiretaginfo) == 48 && offsetof(pluginrequiretaginfo, name) == 16 &&
              offsetof(pluginrequiretaginfo, text) == 32 && offsetof(pluginrequiretaginfo, number) == 40);

/* Tags of RequirePlugin's tag list. */
#define PLUGINREQTAG_FLAGS 1 /* value: uint32_t * that receives the display flags */
#define PLUGINREQTAG_TAGS  2 /* value: the first pluginrequiretaginfo */

/* Display flags that RequirePlugin may return. */
#define PLUGINREQFLAG_HIDDEN      1
#define PLUGINREQFLAG_SYSTEMSCALE 2
#define PLUGINREQFLAG_SMOOTHSCALE 4

/* One entry of a saver format table; a table ends with an entry whose format id is 0. */
typedef struct pluginsaverformatinfo {
    uint32_t flags;
    uint32_t formatid;
    char *name;
} pluginsaverformatinfo;
KS_ABI_ASSERT(sizeof(pluginsaverformatinfo) == 16);

#define PLUGINSAVER_TRUECOLOR 1
#define PLUGINSAVER_PALETTE   2
#define PLUGINSAVER_ALPHA     4

/* The frame an anim saver plugin's WriteAnimFrame(handle, record) receives (zeroed by the runtime).
 * Pen frames: pixels are the locked pen bitmap's rows and palette its 2^depth colours. */
typedef struct pluginsaveanimframeinfo {
    const void *pixels; /* ARGB words, or one pen byte a pixel */
    const uint32_t *palette;
    uint32_t bytesperrow; /* width x 4 for ARGB */
    uint32_t colours;     /* palette entries: 2^depth */
    uint32_t transparentpen;
    uint32_t delay; /* milliseconds */
    uint32_t flags; /* PLUGINANIMFRAME_ */
    uint32_t format;
} pluginsaveanimframeinfo;
KS_ABI_ASSERT(sizeof(pluginsaveanimframeinfo) == 40);
KS_ABI_ASSERT(offsetof(pluginsaveanimframeinfo, palette) == 8 &&
              offsetof(pluginsaveanimframeinfo, bytesperrow) == 16 &&
              offsetof(pluginsaveanimframeinfo, colours) == 20 &&
              offsetof(pluginsaveanimframeinfo, transparentpen) == 24 &&
              offsetof(pluginsaveanimframeinfo, delay) == 28 &&
              offsetof(pluginsaveanimframeinfo, flags) == 32 &&
              offsetof(pluginsaveanimframeinfo, format) == 36);

#define PLUGINANIMFRAME_ALPHA          1 /* the ARGB pixels carry transparency in alpha */
#define PLUGINANIMFRAME_TRANSPARENTPEN 2 /* transparentpen is given */

/* ---- Pictures and brushes that pass between the runtime and plugins ---- */

/* The record an image plugin fills (IsImage, LoadImage, GetImage) and the get-pixels callback of a
 * callback picture fills. */
typedef struct pluginimageinfo {
    int32_t width;
    int32_t height;
    int32_t rowlength; /* pixels */
    uint32_t alpha;    /* the picture has an alpha channel */
    uint32_t usealpha; /* LoadImage: the alpha channel must be used; the frame layout's alpha flag */
    uint32_t vector;   /* can be rendered at any transform */
    uint32_t flags;    /* in: 2 transparency wanted, 4 palette wanted; out: 1 natural size valid, 2
                          transparent colour */
    int32_t requestwidth;
    int32_t requestheight;
    int32_t naturalwidth;
    int32_t naturalheight;
    uint32_t smooth;
    const char *adapter;
    uint32_t *palette;
    int32_t transparent; /* in: -1 */
    uint32_t depth;
} pluginimageinfo;
KS_ABI_ASSERT(sizeof(pluginimageinfo) == 72);
KS_ABI_ASSERT(offsetof(pluginimageinfo, flags) == 24 && offsetof(pluginimageinfo, smooth) == 44);
KS_ABI_ASSERT(offsetof(pluginimageinfo, adapter) == 48 && offsetof(pluginimageinfo, palette) == 56);
KS_ABI_ASSERT(offsetof(pluginimageinfo, transparent) == 64 && offsetof(pluginimageinfo, depth) == 68);

/* What an anim plugin's OpenAnim(file, record) fills (64 bytes, zeroed by the runtime). */
typedef struct pluginanimopeninfo {
    uint32_t width;
    uint32_t height;
    uint32_t unused;
    uint32_t framecount;
    uint32_t alpha; /* frames carry an alpha channel */
    uint32_t reserved1;
    const char *adapter;
    uint32_t mode; /* 1 loadtransparency, 2 loadpalette, 3 both */
    uint32_t reserved2[5];
    uint32_t animtype; /* 0 raster, 1 vector */
    uint32_t reserved3;
} pluginanimopeninfo;
KS_ABI_ASSERT(sizeof(pluginanimopeninfo) == 64);
KS_ABI_ASSERT(offsetof(pluginanimopeninfo, framecount) == 12 && offsetof(pluginanimopeninfo, alpha) == 16);
KS_ABI_ASSERT(offsetof(pluginanimopeninfo, adapter) == 24 && offsetof(pluginanimopeninfo, mode) == 32 &&
              offsetof(pluginanimopeninfo, animtype) == 56);

/* The request of an anim plugin's LoadFrame(handle, index, record) (64 bytes, zeroed by the
 * runtime). The frame it returns is width x height ARGB words, or pen bytes in palette mode; it goes
 * back through FreeFrame(handle, frame). A vector anim (PLUGINEXT_ANIM_VECTOR) returns a frame
 * handle instead, and the same record, zeroed again with transparent -1, goes to
 * GetFrame(frame, record), which returns the frame's ARGB words at the size rendered last (rows of
 * that width; the natural size until TransformFrame(frame, transform, width, height) renders it
 * anew, non-zero on success) and sets alpha when the transparency is in the alpha bytes.
 * FreeVectorFrame(frame) releases the handle once the runtime no longer needs it. */
typedef struct pluginanimframeinfo {
    uint32_t reserved1[4];
    uint32_t loadalpha;
    uint32_t alpha; /* out: the transparency is in the alpha bytes */
    uint32_t reserved2[2];
    uint32_t mode;
    uint32_t reserved3;
    uint32_t *palette;   /* out: 256 entries in palette mode */
    int32_t transparent; /* out: a pen, -1 none (preset) */
    uint32_t depth;      /* out */
    uint32_t reserved4[2];
} pluginanimframeinfo;
KS_ABI_ASSERT(sizeof(pluginanimframeinfo) == 64);
KS_ABI_ASSERT(offsetof(pluginanimframeinfo, loadalpha) == 16 && offsetof(pluginanimframeinfo, alpha) == 20 &&
              offsetof(pluginanimframeinfo, mode) == 32 && offsetof(pluginanimframeinfo, palette) == 40 &&
              offsetof(pluginanimframeinfo, transparent) == 48 && offsetof(pluginanimframeinfo, depth) == 52);

/* The transform handed to TransformImage and to the transform-to-pixels callback. */
typedef struct imagetransforminfo {
    double matrix[4]; /* m00, m01, m10, m11 */
    double x, y;
} imagetransforminfo;
KS_ABI_ASSERT(sizeof(imagetransforminfo) == 48);

/* ---- Video decoder plugins (PLUGINCAPS_VIDEO) ---- */

/* What a video plugin's OpenVideo(file, record) fills. The runtime zeroes bytes 0-47, sets filesize
 * to -2 and the adapter. */
typedef struct pluginvideoopeninfo {
    uint32_t width, height;
    uint32_t duration;      /* ms */
    uint32_t audiorate;     /* Hz */
    uint32_t audiochannels; /* 0 none, 1 mono, 2 stereo (16-bit PCM) */
    uint32_t seekbybytes;   /* SeekVideo positions are byte offsets */
    int32_t byterate;       /* bytes per second, for byte seeking */
    uint32_t pixels32;      /* 1: pictures as 32-bit pixels into the runtime's buffer; 0: YUV 4:2:0 planes */
    uint32_t flags;         /* PLUGINVIDEO_SEEKABLE */
    uint32_t reserved;
    double frameduration; /* seconds, 0 unknown */
    int64_t filesize;     /* -2: the runtime measures the file */
    const char *adapter;  /* in */
} pluginvideoopeninfo;
#define PLUGINVIDEO_SEEKABLE 1
KS_ABI_ASSERT(sizeof(pluginvideoopeninfo) == 64);
KS_ABI_ASSERT(offsetof(pluginvideoopeninfo, seekbybytes) == 20 &&
              offsetof(pluginvideoopeninfo, pixels32) == 28 && offsetof(pluginvideoopeninfo, flags) == 32 &&
              offsetof(pluginvideoopeninfo, frameduration) == 40 &&
              offsetof(pluginvideoopeninfo, filesize) == 48 && offsetof(pluginvideoopeninfo, adapter) == 56);

/* One packet, filled by NextPacket(handle, record); data goes back through DecodeVideoFrame,
 * DecodeAudioFrame and FreePacket(data). */
typedef struct pluginvideopacketinfo {
    void *data;
    uint32_t stream; /* 0 video, else audio */
    uint32_t size;   /* bytes */
    uint8_t reserved[8];
    double time; /* seconds, -1 none */
} pluginvideopacketinfo;
KS_ABI_ASSERT(sizeof(pluginvideopacketinfo) == 32 && offsetof(pluginvideopacketinfo, time) == 24);

/* DecodeVideoFrame(handle, data, record): 0 when a picture is complete. With 32-bit pictures plane
 * 0 is the runtime's buffer (rows of width + 64 pixels) and the decoder writes 32-bit words of
 * pixel format BGRA32 (0xBBGGRRAA) there and the pitch into pitches[0]; otherwise it sets the Y, U
 * and V planes (4:2:0) and their pitches. */
typedef struct pluginvideopictureinfo {
    uint8_t **planes;
    int32_t *pitches;    /* bytes */
    uint32_t repeat;     /* extra half frame durations */
    uint32_t position;   /* byte position of the frame */
    double time1, time2; /* seconds, -1 none; time2 wins */
} pluginvideopictureinfo;
KS_ABI_ASSERT(sizeof(pluginvideopictureinfo) == 40 && offsetof(pluginvideopictureinfo, time1) == 24);

/* DecodeAudioFrame(handle, data, record): 16-bit native PCM, channels interleaved, into buffer.
 * The record is 20 bytes; the compiler pads it to 24. */
typedef struct pluginvideoaudioinfo {
    uint8_t *buffer;
    uint32_t capacity;
    uint32_t produced; /* out: bytes */
    uint32_t finished; /* out: 1 when the packet is used up (0 before the call) */
} pluginvideoaudioinfo;
KS_ABI_ASSERT(offsetof(pluginvideoaudioinfo, capacity) == 8 &&
              offsetof(pluginvideoaudioinfo, produced) == 12 &&
              offsetof(pluginvideoaudioinfo, finished) == 16);

struct bitmapinfo;
struct pictureinfo;

/* An image that a plugin hands in as a new brush. */
typedef struct brushimagedatainfo {
    const void *pixels; /* ARGB words, or pen bytes of a palette image; NULL for a blank or vector one */
    int32_t stride;     /* in pixels for ARGB, in bytes for pens */
    uint32_t transparent;
    uint32_t flags; /* BRUSHDATA_... */
    uint32_t pad0;
    uint32_t *(*getpixels)(void *handle, pluginimageinfo *frame);
    void (*free)(void *handle);
    int (*transformpixels)(void *handle, imagetransforminfo *transform, int32_t width, int32_t height);
    int (*transformrasters)(void *handle, const double matrix[4], struct bitmapinfo **rgb,
                            struct bitmapinfo **alpha, int32_t *width, int32_t *height);
    uint32_t depth; /* of a palette image, 1 to 8 */
    uint32_t pad1;
    const uint32_t *palette; /* 256 ARGB words of a palette image */
} brushimagedatainfo;
KS_ABI_ASSERT(sizeof(brushimagedatainfo) == 72 && offsetof(brushimagedatainfo, getpixels) == 24 &&
              offsetof(brushimagedatainfo, transformrasters) == 48 &&
              offsetof(brushimagedatainfo, depth) == 56 && offsetof(brushimagedatainfo, palette) == 64);

#define BRUSHDATA_ALPHA       1 /* the top byte of each ARGB word is the alpha channel */
#define BRUSHDATA_TRANSPARENT 2 /* the transparent value is valid */
#define BRUSHDATA_VECTOR      4 /* rendered through the callbacks at any transform */
#define BRUSHDATA_PALETTE     8 /* pens with a palette */

/* The save request handed to a saver plugin's SaveImage(file, request); 1 on success, 0 on failure. */
typedef struct pluginsaveimageinfo {
    const void *pixels;      /* ARGB words, or the pen bytes of palette data */
    const uint32_t *palette; /* 256 entries for palette data, else NULL */
    uint32_t width, height;
    uint32_t bytesperrow;
    uint32_t palettedata; /* 1: the pixels are pens */
    uint32_t quality;
    uint32_t colours;        /* 1 << depth for palette data, else 0 */
    uint32_t transparentpen; /* valid with PLUGINSAVE_TRANSPARENTPEN */
    uint32_t flags;          /* PLUGINSAVE_... */
    uint32_t format;         /* the IMGFMT_ number */
} pluginsaveimageinfo;
KS_ABI_ASSERT(sizeof(pluginsaveimageinfo) == 56 && offsetof(pluginsaveimageinfo, width) == 16 &&
              offsetof(pluginsaveimageinfo, format) == 48);

#define PLUGINSAVE_ALPHA          1 /* the ARGB pixels carry alpha */
#define PLUGINSAVE_TRANSPARENTPEN 2

/* One file type a plugin handles (the texts live in the same allocation behind the node). */
typedef struct pluginfiletypeinfo {
    struct pluginfiletypeinfo *next;
    uint32_t type;
    char *name;
    char *mimetype; /* or NULL */
    char *extensions;
    uint32_t formatid; /* valid when flags bit 0 is set */
    uint32_t flags;
} pluginfiletypeinfo;
KS_ABI_ASSERT(sizeof(pluginfiletypeinfo) == 48 && offsetof(pluginfiletypeinfo, extensions) == 32 &&
              offsetof(pluginfiletypeinfo, formatid) == 40);

struct plugindescinfo;

/* The image list of icons (icon plugins' GetIconImages and SaveIcon, a display adapter's
 * SetTrayIcon, GetApplicationIconImages): one entry per image, the selected image of an image right
 * behind it. Flags: 1 the standard size, 2 the selected image of the entry before, 4 fully opaque,
 * 8 the entry owns its palette. */
typedef struct iconlistimageinfo {
    struct iconlistimageinfo *next;
    void *pixels; /* 0xAARRGGBB words, or one pen byte per pixel for depths up to 8; rows packed */
    int32_t width, height;
    uint32_t flags;
    uint32_t pad;
    uint32_t *palette;      /* 256 words for pens, else NULL */
    int32_t transparentpen; /* -1 none */
    uint32_t depth;
    uint64_t reserved;
} iconlistimageinfo;
KS_ABI_ASSERT(sizeof(iconlistimageinfo) == 56 && offsetof(iconlistimageinfo, palette) == 32 &&
              offsetof(iconlistimageinfo, depth) == 44);

/* The desktop properties of an icon: filled by an icon plugin's LoadIcon (tag 2 points at it),
 * handed to an icon saver's SaveIcon. */
typedef struct iconpropsinfo {
    int32_t type;
    int32_t viewmode;
    int32_t iconx, icony;
    int32_t drawerx, drawery, drawerwidth, drawerheight;
    int32_t stacksize;
    int32_t pad0;
    char *defaulttool;
    char **tooltypes; /* NULL-terminated */
    int32_t viewall;  /* bit 0 */
    int32_t pad1;
} iconpropsinfo;
KS_ABI_ASSERT(sizeof(iconpropsinfo) == 64 && offsetof(iconpropsinfo, defaulttool) == 40 &&
              offsetof(iconpropsinfo, tooltypes) == 48 && offsetof(iconpropsinfo, viewall) == 56);

/* The loaded-plugin list handed to plugins: one allocation, one entry per loaded plugin. */
typedef struct pluginlistinfo {
    struct pluginlistinfo *next;
    struct plugindescinfo *descriptor;
} pluginlistinfo;
KS_ABI_ASSERT(sizeof(pluginlistinfo) == 16);

/* Time record of the standard-library slots. */
typedef struct plugintimeinfo {
    uint32_t size; /* 64, written by the functions that fill a record */
    uint32_t pad0;
    int32_t seconds, minutes, hours, day, month, year, weekday, yearday, dst;
    uint32_t pad1;
    int64_t gmtoffset;
    const char *zone;
} plugintimeinfo;
KS_ABI_ASSERT(sizeof(plugintimeinfo) == 64 && offsetof(plugintimeinfo, seconds) == 8 &&
              offsetof(plugintimeinfo, dst) == 40 && offsetof(plugintimeinfo, gmtoffset) == 48 &&
              offsetof(plugintimeinfo, zone) == 56);

/* Protection flags of stat and file-info records. */
#define PLUGINPROT_OWNER_READ  0x1u
#define PLUGINPROT_OWNER_WRITE 0x2u
#define PLUGINPROT_OWNER_EXEC  0x8u
#define PLUGINPROT_GROUP_READ  0x200u
#define PLUGINPROT_GROUP_WRITE 0x400u
#define PLUGINPROT_GROUP_EXEC  0x800u
#define PLUGINPROT_OTHER_READ  0x1000u
#define PLUGINPROT_OTHER_WRITE 0x2000u
#define PLUGINPROT_OTHER_EXEC  0x4000u
#define PLUGINPROT_DIRECTORY   0x20000u

/* Stat record (api_FStat, api_Stat); the first eight bytes are the caller's. */
typedef struct pluginstatinfo {
    uint8_t caller[8];
    uint32_t protection;
    uint32_t pad;
    int64_t size;
    int64_t accesstime;
    int64_t modifytime;
    int64_t changetime;
} pluginstatinfo;
KS_ABI_ASSERT(sizeof(pluginstatinfo) == 48 && offsetof(pluginstatinfo, protection) == 8 &&
              offsetof(pluginstatinfo, size) == 16 && offsetof(pluginstatinfo, changetime) == 40);

/* File-info record (api_ExamineByName, api_ExamineFile). */
typedef struct pluginfileinfo {
    uint32_t type; /* 0 file, 1 directory */
    uint32_t pad0;
    int64_t size;
    uint32_t protection;
    ksdateinfo dates[3]; /* modification, access, creation */
    uint32_t pad1;
    char *path;
    char *comment; /* or NULL */
} pluginfileinfo;
KS_ABI_ASSERT(sizeof(pluginfileinfo) == 112 && offsetof(pluginfileinfo, size) == 8 &&
              offsetof(pluginfileinfo, protection) == 16 && offsetof(pluginfileinfo, dates) == 20 &&
              offsetof(pluginfileinfo, path) == 96 && offsetof(pluginfileinfo, comment) == 104);

/* Directory-entry record (api_ExamineDir, api_NextDirEntry); the first eight bytes are unused. */
typedef struct plugindirentryinfo {
    uint64_t reserved;
    const char *name; /* NULL for api_ExamineDir */
    uint32_t directory;
    uint32_t size;
    uint32_t protection;
    uint32_t pad;
} plugindirentryinfo;
KS_ABI_ASSERT(sizeof(plugindirentryinfo) == 32 && offsetof(plugindirentryinfo, name) == 8 &&
              offsetof(plugindirentryinfo, directory) == 16 && offsetof(plugindirentryinfo, size) == 20 &&
              offsetof(plugindirentryinfo, protection) == 24);

/* Script position record (api_GetScriptPosition). */
typedef struct pluginscriptposinfo {
    uint32_t line;
    uint32_t pad;
    const char *function; /* "----" when unknown */
    const char *file;
} pluginscriptposinfo;
KS_ABI_ASSERT(sizeof(pluginscriptposinfo) == 24 && offsetof(pluginscriptposinfo, function) == 8);

/* The description of a virtual file (api_MakeVirtualFileName): exactly one of container and data. */
typedef struct pluginvirtualnameinfo {
    const char *container; /* a file whose bytes from offset on form the virtual file */
    const void *data;      /* memory of length bytes */
    const char *extension; /* required */
    uint64_t offset;
    uint64_t length;
} pluginvirtualnameinfo;
KS_ABI_ASSERT(sizeof(pluginvirtualnameinfo) == 40);

/* ---- The table of runtime functions ---- */

struct pluginapiinfo;

/* Standard library (59 slots). */
typedef struct plugincrtbase {
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    void *(*realloc)(void *mem, size_t size);
    void (*free)(void *mem);
    char *(*strdup)(const char *text);
    FILE *(*api_FOpen)(const char *name, const char *mode);
    int (*fclose)(FILE *f);
    int (*fseek)(FILE *f, long offset, int whence);
    long (*ftell)(FILE *f);
    size_t (*fread)(void *buffer, size_t size, size_t count, FILE *f);
    size_t (*fwrite)(const void *buffer, size_t size, size_t count, FILE *f);
    int (*fgetc)(FILE *f);
    int (*fputc)(int c, FILE *f);
    int (*ferror)(FILE *f);
    int (*feof)(FILE *f);
    int (*vfprintf)(FILE *f, const char *format, va_list args);
    int (*vsnprintf)(char *buffer, size_t size, const char *format, va_list args);
    int (*vprintf)(const char *format, va_list args);
    void (*qsort)(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
    int (*vsscanf)(const char *text, const char *format, va_list args);
    double (*strtod)(const char *text, char **end);
    long (*strtol)(const char *text, char **end, int base);
    unsigned long (*strtoul)(const char *text, char **end, int base);
    int (*api_StrCaseCmp)(const char *a, const char *b);
    int (*api_StrNCaseCmp)(const char *a, const char *b, size_t n);
    int (*api_ToLower)(int c);
    int (*api_ToUpper)(int c);
    char *(*api_StrLower)(char *text);
    char *(*api_StrUpper)(char *text);
    int (*gettimeofday)(struct timeval *tv, void *tz);
    time_t (*time)(time_t *t);
    long (*lrint)(double x);
    plugintimeinfo *(*api_LocalTime)(const time_t *t);
    plugintimeinfo *(*api_GmTime)(const time_t *t);
    char *(*api_AscTime)(const plugintimeinfo *record);
    char *(*ctime)(const time_t *t);
    time_t (*api_MkTime)(plugintimeinfo *record);
    size_t (*api_StrFTime)(char *buffer, size_t size, const char *format, const plugintimeinfo *record);
    clock_t (*clock)(void);
    void (*api_DiffTime)(time_t t1, time_t t0, double *result);
    void (*api_ClearErr)(FILE *f);
    int (*api_FileNo)(FILE *f);
    int (*fflush)(FILE *f);
    int (*api_FStat)(int fd, pluginstatinfo *record);
    int (*api_Stat)(const char *name, pluginstatinfo *record);
    int (*vfscanf)(FILE *f, const char *format, va_list args);
    int (*ungetc)(int c, FILE *f);
    int (*api_Rename)(const char *oldname, const char *newname);
    int (*api_Remove)(const char *name);
    int (*api_GetErrno)(void);
    void (*api_SetErrno)(int value);
    char *(*strerror)(int code);
    FILE *(*api_GetStdIn)(void);
    FILE *(*api_GetStdOut)(void);
    FILE *(*api_GetStdErr)(void);
    int *(*api_ErrnoPtr)(void);
    int (*fputs)(const char *text, FILE *f);
    char *(*fgets)(char *buffer, int size, FILE *f);
    void (*api_FormatDouble)(char *buffer, double value); /* buffer of 64 bytes */
} plugincrtbase;
KS_ABI_ASSERT(sizeof(plugincrtbase) == 59 * 8 && offsetof(plugincrtbase, api_FormatDouble) == 58 * 8);

/* Runtime services (57 slots). Slots typed void * belong to subsystems that are not built yet and
 * stay NULL until they are. */
typedef struct pluginsysbase {
    int (*api_RuntimeTags)(plugintaginfo *tags);
    int (*AddCustomError)(const char *text);
    void (*SetErrorString)(const char *text);
    void (*SetErrorNumber)(int number);
    void (*FormatErrorMessage)(int code, char *buffer, size_t size);
    void (*ksos_GetTime)(struct ksos_timeval *tv);
    void (*ksos_SubTime)(struct ksos_timeval *a, const struct ksos_timeval *b);
    void (*ksos_AddTime)(struct ksos_timeval *a, const struct ksos_timeval *b);
    int (*ksos_CmpTime)(const struct ksos_timeval *a, const struct ksos_timeval *b);
    void (*ksos_Delay)(int32_t milliseconds);
    void *FormatCurrentDate;
    void *(*api_AllocMem)(size_t size, uint32_t flags);
    void (*api_FreeMem)(void *mem);
    void *api_AddHook;
    void *api_RegisterEventType;
    void *PostAdapterEventMain;
    void *PostSatelliteInput;
    uint32_t (*api_RegisterObjectType)(void *ignored, const char *name, void *listhead, void *handler);
    void (*api_FreeObjectData)(vmstateinfo *L, void *object);
    int (*api_AddFileType)(struct plugindescinfo *descriptor, uint32_t type, const char *name,
                           const char *mimetype, const char *extensions, uint32_t formatid, uint32_t flags);
    void *api_ServiceEvents;
    void *api_AddCallHook;
    void *api_RemoveCallHook;
    void *api_WatchCallHookFunction;
    void *api_SetCallHookErrorFunc;
    void *api_GetCallHookErrorFunc;
    void *api_SetCallHookDisabled;
    void *PostAdapterEvent;
    void *api_CheckEvents;
    void *api_WaitEvents;
    struct osmutexinfo *(*ksos_AllocMutex)(void);
    void (*ksos_FreeMutex)(struct osmutexinfo *mutex);
    void (*ksos_LockMutex)(struct osmutexinfo *mutex);
    void (*ksos_UnlockMutex)(struct osmutexinfo *mutex);
    void *EnablePluginHook;
    void *RemovePluginHook;
    void *api_RegisterEventTypeTags;
    void (*ksos_ConsoleVPrintf)(const char *format, va_list args);
    void *TimerFired;
    void *SetTimerAdapter;
    void (*GetCurrentDate)(ksdateinfo *date);
    void *ConvertStringEncoding;
    void *FreeConvertedString;
    int (*AddLoaderPlugin)(struct plugindescinfo *descriptor, uint32_t capability);
    void (*RemoveLoaderPlugin)(struct plugindescinfo *descriptor, uint32_t capability);
    int (*SetLoaderFlags)(struct plugindescinfo *descriptor, uint32_t capability, uint32_t flags);
    void *PostUserEvent;
    void (*api_GetScriptPosition)(vmstateinfo *L, pluginscriptposinfo *record);
    void *FindEventType;
    int (*api_GetCharsetInfo)(plugintaginfo *tags);
    void *api_CallErrorHandler;
    void *api_CompareCollated;
    int (*api_GetRandomBytes)(void *buffer, size_t count);
    void *api_GetSystemPath;
    int (*api_ObjectExists)(uint32_t type, const ksidinfo *id);
    void *RemoveEventType;
    int (*SetIPCAdapter)(struct plugindescinfo *plugin, uint32_t flags);
} pluginsysbase;
KS_ABI_ASSERT(sizeof(pluginsysbase) == 57 * 8 && offsetof(pluginsysbase, AddLoaderPlugin) == 43 * 8 &&
              offsetof(pluginsysbase, api_ObjectExists) == 54 * 8);

/* API open modes of api_OpenFile. */
#define PLUGINOPEN_WRITE      1
#define PLUGINOPEN_UPDATE     2
#define PLUGINOPEN_NOADAPTERS 8 /* without it, file adapters may serve the name */

/* Files (39 slots); the streams are the runtime's own. */
typedef struct plugindosbase {
    struct filestreaminfo *(*api_OpenFile)(const char *name, uint32_t mode);
    int (*CloseFileStream)(struct filestreaminfo *stream);
    void *api_SeekFile;
    int64_t (*ReadFileStream)(struct filestreaminfo *stream, void *buffer, int64_t count);
    int64_t (*WriteFileStream)(struct filestreaminfo *stream, const void *buffer, int64_t count);
    int (*ReadFileStreamByte)(struct filestreaminfo *stream);
    int (*WriteFileStreamByte)(struct filestreaminfo *stream, int byte);
    int (*IsFileStreamEof)(struct filestreaminfo *stream);
    int (*ksos_DeleteFile)(const char *name);
    struct dirstreaminfo *(*api_OpenDir)(const char *name, uint32_t flags);
    void (*CloseDirStream)(struct dirstreaminfo *stream);
    int (*GetDirStreamPath)(struct dirstreaminfo *stream, char *buffer, size_t size);
    int (*api_ExamineDir)(struct dirstreaminfo *stream, plugindirentryinfo *record);
    int (*GetDirStreamLock)(struct dirstreaminfo *stream, void **scan);
    void (*ksos_FreeDirScan)(void *scan);
    int (*api_NextDirEntry)(struct dirstreaminfo *stream, uint32_t flags, plugindirentryinfo *record);
    int (*ksos_MakeDir)(const char *name);
    int (*ksos_Rename)(const char *oldname, const char *newname);
    int (*api_GetCurrentDir)(char *buffer, size_t size);
    int (*api_GetTempFileName)(char *buffer);
    int (*PathAddPart)(char *path, const char *part, size_t size);
    void *PathFilePart;
    const char *(*ChunkDisplayName)(const char *name);
    void *api_ParseChunkName;
    int (*api_ExamineByName)(const char *name, uint32_t flags, pluginfileinfo *record);
    int64_t (*SeekFileStream)(struct filestreaminfo *stream, int64_t offset, int mode);
    uint32_t (*GetFileStreamFlags)(struct filestreaminfo *stream);
    int (*api_ExamineFile)(struct filestreaminfo *stream, uint32_t flags, pluginfileinfo *record);
    void *api_SaveMemoryFile;
    void *api_ParseChunkNameEx;
    int (*FlushFileStream)(struct filestreaminfo *stream);
    int (*api_GetTempFileName2)(char *buffer);
    struct filestreaminfo *(*api_OpenFileTags)(const char *name, uint32_t mode, const plugintaginfo *tags);
    int (*api_AddTempFile)(const char *name);
    void *api_MakeVirtualFileName;
    int (*api_GetTempFileNameTags)(char *buffer, size_t size, const plugintaginfo *tags);
    void *api_CreateVirtualFile;
    void *api_GetVirtualFileData;
    void *api_FreeVirtualFile;
} plugindosbase;
KS_ABI_ASSERT(sizeof(plugindosbase) == 39 * 8 && offsetof(plugindosbase, SeekFileStream) == 25 * 8 &&
              offsetof(plugindosbase, api_AddTempFile) == 33 * 8);

/* Examine flags. */
#define PLUGINEXAMINE_NOADAPTERS 1 /* by-name form: adapters may not answer */
#define PLUGINEXAMINE_ALLOCATE   2 /* path and comment are new allocations (freed with api_FreeMem) */

/* The virtual machine (79 slots). */
typedef struct pluginvmbase {
    int (*vm_GetTop)(vmstateinfo *L);
    void (*vm_SetTop)(vmstateinfo *L, int idx);
    void (*vm_PushValue)(vmstateinfo *L, int idx);
    void (*vm_Remove)(vmstateinfo *L, int idx);
    void (*vm_Insert)(vmstateinfo *L, int idx);
    void (*vm_Replace)(vmstateinfo *L, int idx);
    int (*vm_IsNativeFunction)(vmstateinfo *L, int idx);
    int (*vm_IsNumber)(vmstateinfo *L, int idx);
    int (*vm_IsString)(vmstateinfo *L, int idx);
    int (*vm_IsUserdata)(vmstateinfo *L, int idx);
    int (*vm_GetType)(vmstateinfo *L, int idx);
    int (*vm_Equal)(vmstateinfo *L, int i1, int i2);
    int (*vm_RawEqual)(vmstateinfo *L, int i1, int i2);
    int (*vm_LessThan)(vmstateinfo *L, int i1, int i2, int collate);
    double (*vm_ToNumber)(vmstateinfo *L, int idx);
    const char *(*vm_ToString)(vmstateinfo *L, int idx);
    size_t (*vm_GetStringLength)(vmstateinfo *L, int idx);
    vmnativefunc (*vm_ToNativeFunction)(vmstateinfo *L, int idx);
    void *(*vm_ToUserdata)(vmstateinfo *L, int idx);
    const void *(*vm_ToPointer)(vmstateinfo *L, int idx);
    void (*vm_PushNil)(vmstateinfo *L);
    void (*vm_PushNumber)(vmstateinfo *L, double n);
    void (*vm_PushStringLen)(vmstateinfo *L, const char *s, size_t len);
    void (*vm_PushString)(vmstateinfo *L, const char *s);
    void (*vm_PushLightUserdata)(vmstateinfo *L, void *p);
    void (*vm_PushNativeClosure)(vmstateinfo *L, vmnativefunc fn, int n);
    void (*vm_GetTable)(vmstateinfo *L, int idx);
    void (*vm_RawGet)(vmstateinfo *L, int idx);
    void (*vm_RawGetIndex)(vmstateinfo *L, int idx, int n);
    void (*vm_NewTable)(vmstateinfo *L);
    void (*vm_GetEnvironment)(vmstateinfo *L, int idx);
    void (*vm_SetTable)(vmstateinfo *L, int idx);
    void (*vm_RawSet)(vmstateinfo *L, int idx);
    void (*vm_RawSetIndex)(vmstateinfo *L, int idx, int n);
    int (*vm_SetEnvironment)(vmstateinfo *L, int idx);
    int (*vm_ProtectedCall)(vmstateinfo *L, int nargs, int nresults, int errfunc);
    int (*vm_Next)(vmstateinfo *L, int idx);
    void (*vm_Concat)(vmstateinfo *L, int n);
    int (*vm_PushUpvalues)(vmstateinfo *L);
    const char *(*vm_GetUpvalue)(vmstateinfo *L, int funcidx, int n);
    const char *(*vm_SetUpvalue)(vmstateinfo *L, int funcidx, int n);
    void *(*vm_NewUserdata)(vmstateinfo *L, size_t size);
    int (*vm_SetMetatable)(vmstateinfo *L, int idx);
    int (*vm_GetMetatable)(vmstateinfo *L, int idx);
    void (*api_RaiseError)(vmstateinfo *L, int code);
    const char *(*vm_CheckString)(vmstateinfo *L, int idx, size_t *len);
    const char *(*vm_OptString)(vmstateinfo *L, int idx, const char *def, size_t *len);
    double (*vm_CheckNumber)(vmstateinfo *L, int idx);
    double (*vm_OptNumber)(vmstateinfo *L, int idx, double def);
    int (*vm_CheckInteger)(vmstateinfo *L, int idx);
    int (*vm_OptInteger)(vmstateinfo *L, int idx, int def);
    int (*vm_CheckTable)(vmstateinfo *L, int idx);
    int (*vm_CheckFunction)(vmstateinfo *L, int idx);
    int (*vm_CheckType)(vmstateinfo *L, int idx, int type);
    int (*vm_CreateRef)(vmstateinfo *L, int t);
    void (*vm_ReleaseRef)(vmstateinfo *L, int t, int ref);
    void (*api_CheckObjectId)(vmstateinfo *L, int idx, ksidinfo *out);
    int (*vm_NewMetatable)(vmstateinfo *L, const char *name);
    void (*vm_GetNamedMetatable)(vmstateinfo *L, const char *name);
    void *(*vm_CheckUserdataType)(vmstateinfo *L, int idx, const char *name);
    char *(*vm_InitBuffer)(vmstateinfo *L, vmbufferinfo *b);
    char *(*vm_PrepareBuffer)(vmbufferinfo *b);
    void (*vm_AddBufferBytes)(vmbufferinfo *b, const char *s, size_t len);
    void (*vm_AddBufferString)(vmbufferinfo *b, const char *s);
    void (*vm_AddBufferValue)(vmbufferinfo *b);
    void (*vm_PushBufferResult)(vmbufferinfo *b);
    int (*vm_FindStringInList)(const char *text, const char *const *list);
    int (*vm_EnsureStack)(vmstateinfo *L, int n);
    const char *(*api_CheckLinkedFileArg)(vmstateinfo *L, int idx);
    void (*api_CheckNewObjectId)(vmstateinfo *L, int idx, ksidinfo *out);
    void (*vm_PushBoolean)(vmstateinfo *L, int b);
    int (*vm_ToBoolean)(vmstateinfo *L, int idx);
    void (*vm_NewTableSized)(vmstateinfo *L, int narray, int nhash);
    const char *(*vm_GetTypeName)(vmstateinfo *L, int type);
    int (*vm_Call)(vmstateinfo *L, int nargs, int nresults);
    int (*vm_GetGCThreshold)(vmstateinfo *L);
    int (*vm_GetGCCount)(vmstateinfo *L);
    void (*vm_SetGCThreshold)(vmstateinfo *L, int kb);
    int (*api_ParseConstantRef)(vmstateinfo *L, const char *text, double *number, char **string);
} pluginvmbase;
KS_ABI_ASSERT(sizeof(pluginvmbase) == 79 * 8 && offsetof(pluginvmbase, api_RaiseError) == 44 * 8 &&
              offsetof(pluginvmbase, vm_EnsureStack) == 67 * 8);

/* zlib (15 slots): the functions of the zlib library the runtime is built with. */
typedef struct pluginzlibbase {
    void *inflateInit_, *inflate, *inflateEnd, *deflateInit_, *deflate, *deflateEnd, *deflateReset,
        *deflateParams, *inflateReset, *inflateSync, *inflateInit2_, *deflateInit2_, *crc32, *compress,
        *uncompress;
} pluginzlibbase;
KS_ABI_ASSERT(sizeof(pluginzlibbase) == 15 * 8);

/* Plugins (5 slots). */
typedef struct pluginpluginbase {
    pluginlistinfo *(*GetPluginList)(void);
    void (*FreePluginList)(pluginlistinfo *list);
    void (*SetPluginDisabled)(struct plugindescinfo *descriptor, uint32_t flag);
    void (*SetPluginUserValue)(struct plugindescinfo *descriptor, void *value);
    void *(*GetPluginUserValue)(struct plugindescinfo *descriptor);
} pluginpluginbase;
KS_ABI_ASSERT(sizeof(pluginpluginbase) == 5 * 8);

/* Utilities (4 slots). */
typedef struct pluginutilitybase {
    void *api_Base64Encode;
    void *api_Base64Decode;
    uint32_t (*api_Crc32)(const void *data, int64_t length);
    void *api_MD5Hex;
} pluginutilitybase;
KS_ABI_ASSERT(sizeof(pluginutilitybase) == 4 * 8);

/* Locale and catalogues (6 slots). */
typedef struct pluginlocalebase {
    uint32_t (*api_GetSystemLanguage)(void);
    uint32_t (*api_GetSystemCountry)(void);
    void *api_GetTimeZone;
    void *(*api_OpenCatalog)(const char *name);
    void (*api_CloseCatalog)(void *catalog);
    const char *(*api_GetCatalogStr)(void *catalog, uint32_t id, const char *def);
} pluginlocalebase;
KS_ABI_ASSERT(sizeof(pluginlocalebase) == 6 * 8);

/* The record api_LockBitmap fills: the pixels and their layout while the lock lasts. */
typedef struct pluginbitmaplockinfo {
    void *pixels;
    uint32_t rowlength; /* pixels per row, padding included */
    uint32_t pixelformat;
    uint32_t bytesperpixel;
    uint32_t width, height;
    uint32_t pad;
} pluginbitmaplockinfo;
KS_ABI_ASSERT(sizeof(pluginbitmaplockinfo) == 32 && offsetof(pluginbitmaplockinfo, rowlength) == 8 &&
              offsetof(pluginbitmaplockinfo, height) == 24);

/* api_BlitPixels: a rectangle of one raw buffer into another of the same pixel format (2 or 4
 * bytes), plainly, through a 1-bit mask of the source (bit 7 first) or through an 8-bit alpha
 * plane of the source. Both buffers give their size: nothing outside them is read or written. */
typedef struct pluginblitpixelsinfo {
    const void *source;
    void *dest;
    const uint8_t *mask;  /* or NULL */
    const uint8_t *alpha; /* or NULL; wins over the mask */
    int32_t sourcex, sourcey, destx, desty, width, height;
    int32_t sourcewidth, sourceheight, sourcerowlength; /* row lengths in pixels */
    int32_t destwidth, destheight, destrowlength;
    uint32_t maskbytesperrow, alphabytesperrow;
    uint32_t pixelformat;
    uint32_t pad;
} pluginblitpixelsinfo;
KS_ABI_ASSERT(sizeof(pluginblitpixelsinfo) == 96 && offsetof(pluginblitpixelsinfo, sourcex) == 32 &&
              offsetof(pluginblitpixelsinfo, pixelformat) == 88);

/* api_ScalePixels: the source rectangle scaled to the destination rectangle; row lengths in pixels.
 * A NULL destination buffer asks for a new one of destwidth x destheight (rows of destwidth), which
 * the result points at and api_FreeARGB frees. */
typedef struct pluginscalepixelsinfo {
    int32_t sourcex, sourcey, sourcewidth, sourceheight, sourcerowlength;
    int32_t destx, desty, destwidth, destheight, destrowlength;
    uint32_t pixelformat;
    uint32_t pad;
    void *result;
} pluginscalepixelsinfo;
KS_ABI_ASSERT(sizeof(pluginscalepixelsinfo) == 56 && offsetof(pluginscalepixelsinfo, result) == 48);

/* api_QuantizeImage: width x height 0xAARRGGBB pixels (rows of width) reduced to at most `colours`
 * pens (at least 8); the palette buffer (256 entries) receives the palette with flag bit 1. */
typedef struct pluginquantizeinfo {
    int32_t width, height, colours;
    uint32_t pad;
    const uint32_t *pixels;
    uint32_t *palette;
} pluginquantizeinfo;
KS_ABI_ASSERT(sizeof(pluginquantizeinfo) == 32 && offsetof(pluginquantizeinfo, palette) == 24);

/* Pictures, brushes, displays and pixels (39 slots). The picture and brush slots are filled by the
 * brush library at its init; slots whose subsystems are not built yet stay NULL. */
typedef struct plugingfxbase {
    void *api_GetImageInfo;
    void *api_LoadImage;
    uint32_t *(*api_GetPicturePixels)(struct pictureinfo *picture);
    void (*api_FreePicture)(struct pictureinfo *picture);
    void *api_LockBrush;
    void *api_UnLockBrush;
    void *api_GetBrushARGB;
    void *api_FreeARGB;
    void *api_AttachDisplaySatellite;
    void *DetachDisplaySatellite;
    void *RefreshDisplaySatellite;
    void *ResizeSatelliteDisplay;
    /* 0 or an error code; an identifier with a handle asks for an automatic one, which is written
     * back. */
    int (*api_CreateBrushFromData)(vmstateinfo *L, ksidinfo *id, int32_t width, int32_t height,
                                   const brushimagedatainfo *data);
    void *SetDisplayAdapter;
    void *GetApplicationIconImages;
    void *FreeIconImageList;
    void *api_LockBitmap;
    void *api_UnLockBitmap;
    void *GetDisplayAttrsForPlugin;
    void *RefreshDisplayByHandle;
    void *api_GetDisplayHandle;
    void *api_BlitPixels;
    void *api_FillPixels;
    void *api_FillPixels2;
    void *api_DrawLine;
    void *api_GetBitmapARGB;
    void *api_GetBitmapSize;
    void *api_ColorToPixel;
    void *api_PixelToColor;
    int (*api_FreeBrush)(vmstateinfo *L, const ksidinfo *id);
    void *api_GetBrushAdapterBitmap;
    void *api_DrawPolygon;
    void *GetIconImagesById;
    void *CreateIconImageFromObject;
    void *FreeIconImageRecord;
    void *api_ScalePixels;
    void *api_SaveImage;
    void *api_QuantizeImage;
    void *api_ResolvePosition;
} plugingfxbase;
KS_ABI_ASSERT(offsetof(plugingfxbase, api_CreateBrushFromData) == 12 * 8 &&
              offsetof(plugingfxbase, api_FreeBrush) == 29 * 8 &&
              offsetof(plugingfxbase, api_ResolvePosition) == 38 * 8);
/* Sub-tables whose subsystems (sound, requesters, fonts, FreeType, libjpeg, Unicode text routines)
 * are not part of the runtime yet: their slots keep their places and stay NULL until those
 * subsystems fill them. */
typedef struct pluginaudiobase {
    void *slot[3];
} pluginaudiobase;
typedef struct pluginrequesterbase {
    void *slot[4];
} pluginrequesterbase;
typedef struct pluginfontbase {
    void *slot[1];
} pluginfontbase;
typedef struct pluginfreetypebase {
    void *slot[38];
} pluginfreetypebase;
typedef struct pluginjpegbase {
    void *slot[25];
} pluginjpegbase;
typedef struct pluginunicodebase {
    void *slot[21];
} pluginunicodebase;
/* The Unicode slots in their order, with the functions behind them. */
enum {
    PLUGINUNI_COUNTUTF8CHARS,     /* int64_t (const char *text): characters, -1 for invalid UTF-8 */
    PLUGINUNI_COMPAREUTF8NOCASE,  /* int (const char *a, const char *b) */
    PLUGINUNI_COMPAREUTF8NOCASEN, /* int (const char *a, const char *b, size_t n) */
    PLUGINUNI_TOLOWER,            /* uint32_t (uint32_t c) */
    PLUGINUNI_TOUPPER,            /* uint32_t (uint32_t c) */
    PLUGINUNI_ISALNUM,            /* int (uint32_t c), as every class test below */
    PLUGINUNI_ISALPHA,
    PLUGINUNI_ISCNTRL,
    PLUGINUNI_ISDIGIT,
    PLUGINUNI_ISGRAPH,
    PLUGINUNI_ISLOWER,
    PLUGINUNI_ISPRINT,
    PLUGINUNI_ISPUNCT,
    PLUGINUNI_ISSPACE,
    PLUGINUNI_ISXDIGIT,
    PLUGINUNI_ISUPPER,
    PLUGINUNI_VALIDATEUTF8,      /* int (const char *text, size_t length): 1 when all of it is valid */
    PLUGINUNI_GETUTF8BYTEOFFSET, /* int64_t (const char *text, int64_t n): offset of character n */
    PLUGINUNI_GETUTF8CHARINDEX,  /* int64_t (const char *text, int64_t n): characters in n bytes */
    PLUGINUNI_DECODEUTF8CHAR,    /* uint32_t (const char *text, size_t *position) */
    PLUGINUNI_ENCODEUTF8CHAR     /* int (char buffer[5], uint32_t c): bytes written */
};

/* The built-in TrueType fonts (sans, monospaced sans, serif) and their sizes. */
typedef struct plugindefaultfontbase {
    const void *font[3];
    uint32_t size[3];
} plugindefaultfontbase;
KS_ABI_ASSERT(offsetof(plugindefaultfontbase, size) == 24);

/* ---- The display adapter ---- */

/* Adapter style flags, handed to OpenDisplay and DetermineBorderSizes and read back from OpenDisplay. */
enum {
    ADAPTERSTYLE_BORDERLESS = 0x1,
    ADAPTERSTYLE_SIZEABLE = 0x2,
    ADAPTERSTYLE_FIXED = 0x4,
    ADAPTERSTYLE_NOHIDE = 0x8,
    ADAPTERSTYLE_NOCLOSE = 0x10,
    ADAPTERSTYLE_AUTOSCALE = 0x20,
    ADAPTERSTYLE_LAYERSCALE = 0x40,
    ADAPTERSTYLE_LAYERS = 0x80,
    ADAPTERSTYLE_DOUBLEBUFFER = 0x100,
    ADAPTERSTYLE_HWDOUBLEBUFFER = 0x200,
    ADAPTERSTYLE_FULLSCREEN = 0x400,
    ADAPTERSTYLE_DISABLEBLANKER = 0x800,
    ADAPTERSTYLE_ALWAYSONTOP = 0x1000,
    ADAPTERSTYLE_SCALEFACTOR = 0x2000,
    ADAPTERSTYLE_TRAPRMB = 0x4000,
    ADAPTERSTYLE_KEEPPROPORTIONS = 0x8000
};

/* The root: version 9, revision 1, then the sixteen sub-tables in this order. */
typedef struct pluginapiinfo {
    uint32_t version;
    uint32_t revision;
    const plugincrtbase *crtbase;
    const pluginsysbase *sysbase;
    const plugindosbase *dosbase;
    const plugingfxbase *gfxbase;
    const pluginaudiobase *audiobase;
    const pluginrequesterbase *requesterbase;
    const pluginfontbase *fontbase;
    const pluginfreetypebase *freetypebase;
    const pluginvmbase *vmbase;
    const plugindefaultfontbase *defaultfontbase;
    const pluginzlibbase *zlibbase;
    const pluginjpegbase *jpegbase;
    const pluginpluginbase *pluginbase;
    const pluginutilitybase *utilitybase;
    const pluginunicodebase *unicodebase;
    const pluginlocalebase *localebase;
} pluginapiinfo;
KS_ABI_ASSERT(sizeof(pluginapiinfo) == 8 + 16 * 8 && offsetof(pluginapiinfo, crtbase) == 8 &&
              offsetof(pluginapiinfo, vmbase) == 8 + 8 * 8 &&
              offsetof(pluginapiinfo, localebase) == 8 + 15 * 8);
KS_ABI_ASSERT(sizeof(plugingfxbase) == 39 * 8 && sizeof(pluginaudiobase) == 3 * 8 &&
              sizeof(pluginrequesterbase) == 4 * 8 && sizeof(pluginfontbase) == 8 &&
              sizeof(pluginfreetypebase) == 38 * 8 && sizeof(pluginjpegbase) == 25 * 8 &&
              sizeof(pluginunicodebase) == 21 * 8);

/* ---- The plugin descriptor ---- */

typedef void *pluginslot; /* an entry point whose arguments belong to the subsystem that calls it */

/* Loader-chain order of the descriptor's loader flags. */
enum {
    PLUGINCHAIN_FILEADAPTER,
    PLUGINCHAIN_DIRADAPTER,
    PLUGINCHAIN_IMAGE,
    PLUGINCHAIN_ANIM,
    PLUGINCHAIN_SOUND,
    PLUGINCHAIN_VIDEO,
    PLUGINCHAIN_NETWORKADAPTER,
    PLUGINCHAIN_ICON,
    PLUGINCHAIN_COUNT
};

typedef struct plugindescinfo {
    uint32_t capabilities;
    uint32_t version;
    uint32_t revision;
    uint32_t ksversion;  /* in: the runtime's version; out: the least version the plugin needs */
    uint32_t ksrevision; /* in: the runtime's revision; out: the least revision */
    uint32_t reserved20;
    const char *name;
    const char *modulename; /* the identity the file name must match */
    const char *author;
    const char *description;
    const char *copyright;
    const char *url;
    const char *date;
    const char *settings;
    const char *helpfile;
    uint32_t callkind;
    uint32_t reserved100;
    pluginfiletypeinfo *filetypes;
    uint32_t displayfeatures;
    uint32_t displaypixelformat;
    uint32_t disabled;
    uint32_t reserved124;
    void *uservalue;
    uint32_t displayhookflags;
    uint32_t reserved140[3];
    uint32_t audiobuffersize;
    uint32_t audiochannels;
    uint32_t displayflags;
    uint32_t requesterflags;
    uint32_t timerflags;
    uint32_t audioflags;
    uint32_t loaderflags[PLUGINCHAIN_COUNT];
    uint32_t ipcflags;
    uint32_t extensions[32]; /* by capability bit number */
    uint32_t namedonly;
    uint32_t libraryinitialised;
    uint32_t required;

    /* Entry points. */
    int (*InitPlugin)(struct plugindescinfo *descriptor, const pluginapiinfo *api, const char *path);
    void (*ClosePlugin)(void);
    /* IMAGE */
    pluginslot IsImage, LoadImage, GetImage, FreeImage, TransformImage;
    /* ANIM */
    pluginslot OpenAnim, LoadFrame, FreeFrame, GetFrameDelay, CloseAnim, GetFrame, TransformFrame,
        FreeVectorFrame;
    /* SOUND */
    pluginslot OpenStream, CloseStream, SeekStream, StreamSamples, GetFormatName;
    /* VECTOR */
    pluginslot GetPathExtents, DrawPath, TranslatePath, GetCurrentPoint, CreateVectorFont, FreeVectorFont,
        OpenFont, CloseFont;
    /* VIDEO */
    pluginslot OpenVideo, CloseVideo, NextPacket, FreePacket, DecodeVideoFrame, DecodeAudioFrame, SeekVideo,
        FlushAudio, FlushVideo, GetVideoFrames, GetVideoFormat;
    /* LIBRARY */
    const char *(*GetBaseTable)(void);
    const commandinfo *(*GetCommands)(void);
    const constantinfo *(*GetConstants)(void);
    int (*InitLibrary)(vmstateinfo *L);
    void (*FreeLibrary)(vmstateinfo *L);
    int (*GetLibraryCount)(void);
    void (*SetCurrentLibrary)(int index);
    pluginslot GetHelpStrings;
    int (*PushUpvalues)(vmstateinfo *L);
    /* CONVERT */
    pluginslot GetScript, FreeScript;
    /* SAVEIMAGE */
    int (*RegisterImageSaver)(pluginsaverformatinfo *record);
    pluginslot SaveImage;
    pluginsaverformatinfo *imagesavers;
    /* SAVEANIM */
    int (*RegisterAnimSaver)(pluginsaverformatinfo *record);
    pluginslot BeginAnimStream, WriteAnimFrame, FinishAnimStream;
    pluginsaverformatinfo *animsavers;
    /* SAVESAMPLE */
    int (*RegisterSampleSaver)(pluginsaverformatinfo *record);
    pluginslot SaveSample;
    pluginsaverformatinfo *samplesavers;
    /* REQUIRE */
    int (*RequirePlugin)(vmstateinfo *L, int version, int revision, uint32_t flags,
                         const plugintaginfo *tags);
    /* DISPLAYADAPTER */
    pluginslot HandleEvents, WaitEvents, ForceEventLoopIteration, Sleep, VWait, DetermineBorderSizes,
        OpenDisplay, CloseDisplay, ChangeBufferSize, ShowHideDisplay, SizeMoveDisplay, SetDisplayTitle,
        ActivateDisplay, SetDisplayAttributes, CreatePointer, FreePointer, SetPointer, ShowHidePointer,
        MovePointer, GetMousePos, GetQualifiers, BltBitMap, RectFill, WritePixel, Line, GetMonitorInfo,
        FreeMonitorInfo, GrabScreenPixels, FreeGrabScreenPixels, AdapterMainLoop, SetPalette, SetMenuBar,
        SetMenuAttributes, GetMenuAttributes, SetTrayIcon, BeginDoubleBuffer, EndDoubleBuffer, Flip, Cls,
        AllocVideoBitMap, FreeVideoBitMap, ReadVideoPixels, FreeVideoPixels, DoVideoBitMapMethod, AllocBitMap,
        FreeBitMap, LockBitMap, UnLockBitMap, GetBitMapAttr;
    /* TIMERADAPTER */
    pluginslot RegisterTimer, FreeTimer;
    /* REQUESTERADAPTER */
    pluginslot SystemRequest, FileRequest, PathRequest, StringRequest, ListRequest, FontRequest, ColorRequest,
        FreeRequest;
    /* FILEADAPTER */
    pluginslot FOpen, FClose, FRead, FGetC, FWrite, FPutC, FSeek, FFlush, FEof, FStat, Stat;
    /* DIRADAPTER */
    pluginslot OpenDir, CloseDir, NextDirEntry, RewindDir, StatDir;
    /* AUDIOADAPTER */
    pluginslot OpenAudio, CloseAudio, AllocAudioChannel, FreeAudioChannel, SetChannelAttributes;
    /* EXTENSION */
    uint32_t (*GetExtensions)(uint32_t capability, uint32_t zero);
    /* NETWORKADAPTER */
    pluginslot OpenConnection, CloseConnection, GetConnectionInfo, ReceiveData, SendData;
    /* SERIALIZE */
    pluginslot InitSerializer, FreeSerializer, SerializeItem, DeserializeItem;
    /* ICON */
    pluginslot LoadIcon, GetIconImages, FreeIcon;
    /* SAVEICON */
    int (*RegisterIconSaver)(pluginsaverformatinfo *record);
    pluginslot SaveIcon;
    pluginsaverformatinfo *iconsavers;
    /* IPCADAPTER */
    pluginslot CreateIPCPort, FreeIPCPort, SendIPCMessage;
} plugindescinfo;

/* The exported symbols bound into the descriptor: capability, the extension flag that adds the
 * symbol (0: always with the capability), name, offset. */
/* clang-format off */
#define KS_PLUGIN_SYMBOLS(X) \
    X(IMAGE, 0, IsImage, 368) \
    X(IMAGE, 0, LoadImage, 376) \
    X(IMAGE, 0, GetImage, 384) \
    X(IMAGE, 0, FreeImage, 392) \
    X(IMAGE, 0, TransformImage, 400) \
    X(ANIM, 0, OpenAnim, 408) \
    X(ANIM, 0, LoadFrame, 416) \
    X(ANIM, 0, FreeFrame, 424) \
    X(ANIM, 0, GetFrameDelay, 432) \
    X(ANIM, 0, CloseAnim, 440) \
    X(ANIM, 2, GetFrame, 448) \
    X(ANIM, 2, TransformFrame, 456) \
    X(ANIM, 2, FreeVectorFrame, 464) \
    X(SOUND, 0, OpenStream, 472) \
    X(SOUND, 0, CloseStream, 480) \
    X(SOUND, 0, SeekStream, 488) \
    X(SOUND, 0, StreamSamples, 496) \
    X(SOUND, 0, GetFormatName, 504) \
    X(VECTOR, 0, GetPathExtents, 512) \
    X(VECTOR, 0, DrawPath, 520) \
    X(VECTOR, 0, TranslatePath, 528) \
    X(VECTOR, 0, GetCurrentPoint, 536) \
    X(VECTOR, 0, CreateVectorFont, 544) \
    X(VECTOR, 0, FreeVectorFont, 552) \
    X(VECTOR, 0, OpenFont, 560) \
    X(VECTOR, 0, CloseFont, 568) \
    X(VIDEO, 0, OpenVideo, 576) \
    X(VIDEO, 0, CloseVideo, 584) \
    X(VIDEO, 0, NextPacket, 592) \
    X(VIDEO, 0, FreePacket, 600) \
    X(VIDEO, 0, DecodeVideoFrame, 608) \
    X(VIDEO, 0, DecodeAudioFrame, 616) \
    X(VIDEO, 0, SeekVideo, 624) \
    X(VIDEO, 0, FlushAudio, 632) \
    X(VIDEO, 0, FlushVideo, 640) \
    X(VIDEO, 0, GetVideoFrames, 648) \
    X(VIDEO, 0, GetVideoFormat, 656) \
    X(LIBRARY, 0, GetBaseTable, 664) \
    X(LIBRARY, 0, GetCommands, 672) \
    X(LIBRARY, 0, GetConstants, 680) \
    X(LIBRARY, 0, InitLibrary, 688) \
    X(LIBRARY, 0, FreeLibrary, 696) \
    X(LIBRARY, 1, GetLibraryCount, 704) \
    X(LIBRARY, 1, SetCurrentLibrary, 712) \
    X(LIBRARY, 4, GetHelpStrings, 720) \
    X(LIBRARY, 8, PushUpvalues, 728) \
    X(CONVERT, 0, GetScript, 736) \
    X(CONVERT, 0, FreeScript, 744) \
    X(SAVEIMAGE, 0, RegisterImageSaver, 752) \
    X(SAVEIMAGE, 0, SaveImage, 760) \
    X(SAVEANIM, 0, RegisterAnimSaver, 776) \
    X(SAVEANIM, 0, BeginAnimStream, 784) \
    X(SAVEANIM, 0, WriteAnimFrame, 792) \
    X(SAVEANIM, 0, FinishAnimStream, 800) \
    X(SAVESAMPLE, 0, RegisterSampleSaver, 816) \
    X(SAVESAMPLE, 0, SaveSample, 824) \
    X(REQUIRE, 0, RequirePlugin, 840) \
    X(DISPLAYADAPTER, 0, HandleEvents, 848) \
    X(DISPLAYADAPTER, 0, WaitEvents, 856) \
    X(DISPLAYADAPTER, 0, ForceEventLoopIteration, 864) \
    X(DISPLAYADAPTER, 0, Sleep, 872) \
    X(DISPLAYADAPTER, 0, VWait, 880) \
    X(DISPLAYADAPTER, 0, DetermineBorderSizes, 888) \
    X(DISPLAYADAPTER, 0, OpenDisplay, 896) \
    X(DISPLAYADAPTER, 0, CloseDisplay, 904) \
    X(DISPLAYADAPTER, 0, ChangeBufferSize, 912) \
    X(DISPLAYADAPTER, 0, ShowHideDisplay, 920) \
    X(DISPLAYADAPTER, 0, SizeMoveDisplay, 928) \
    X(DISPLAYADAPTER, 0, SetDisplayTitle, 936) \
    X(DISPLAYADAPTER, 0, ActivateDisplay, 944) \
    X(DISPLAYADAPTER, 0, SetDisplayAttributes, 952) \
    X(DISPLAYADAPTER, 0, CreatePointer, 960) \
    X(DISPLAYADAPTER, 0, FreePointer, 968) \
    X(DISPLAYADAPTER, 0, SetPointer, 976) \
    X(DISPLAYADAPTER, 0, ShowHidePointer, 984) \
    X(DISPLAYADAPTER, 0, MovePointer, 992) \
    X(DISPLAYADAPTER, 0, GetMousePos, 1000) \
    X(DISPLAYADAPTER, 0, GetQualifiers, 1008) \
    X(DISPLAYADAPTER, 0, BltBitMap, 1016) \
    X(DISPLAYADAPTER, 0, RectFill, 1024) \
    X(DISPLAYADAPTER, 0, WritePixel, 1032) \
    X(DISPLAYADAPTER, 0, Line, 1040) \
    X(DISPLAYADAPTER, 0, GetMonitorInfo, 1048) \
    X(DISPLAYADAPTER, 0, FreeMonitorInfo, 1056) \
    X(DISPLAYADAPTER, 0, GrabScreenPixels, 1064) \
    X(DISPLAYADAPTER, 0, FreeGrabScreenPixels, 1072) \
    X(DISPLAYADAPTER, 1, AdapterMainLoop, 1080) \
    X(DISPLAYADAPTER, 2, SetPalette, 1088) \
    X(DISPLAYADAPTER, 4, SetMenuBar, 1096) \
    X(DISPLAYADAPTER, 4, SetMenuAttributes, 1104) \
    X(DISPLAYADAPTER, 4, GetMenuAttributes, 1112) \
    X(DISPLAYADAPTER, 8, SetTrayIcon, 1120) \
    X(DISPLAYADAPTER, 0, BeginDoubleBuffer, 1128) \
    X(DISPLAYADAPTER, 0, EndDoubleBuffer, 1136) \
    X(DISPLAYADAPTER, 0, Flip, 1144) \
    X(DISPLAYADAPTER, 0, Cls, 1152) \
    X(DISPLAYADAPTER, 0, AllocVideoBitMap, 1160) \
    X(DISPLAYADAPTER, 0, FreeVideoBitMap, 1168) \
    X(DISPLAYADAPTER, 0, ReadVideoPixels, 1176) \
    X(DISPLAYADAPTER, 0, FreeVideoPixels, 1184) \
    X(DISPLAYADAPTER, 0, DoVideoBitMapMethod, 1192) \
    X(DISPLAYADAPTER, 0, AllocBitMap, 1200) \
    X(DISPLAYADAPTER, 0, FreeBitMap, 1208) \
    X(DISPLAYADAPTER, 0, LockBitMap, 1216) \
    X(DISPLAYADAPTER, 0, UnLockBitMap, 1224) \
    X(DISPLAYADAPTER, 0, GetBitMapAttr, 1232) \
    X(TIMERADAPTER, 0, RegisterTimer, 1240) \
    X(TIMERADAPTER, 0, FreeTimer, 1248) \
    X(REQUESTERADAPTER, 0, SystemRequest, 1256) \
    X(REQUESTERADAPTER, 0, FileRequest, 1264) \
    X(REQUESTERADAPTER, 0, PathRequest, 1272) \
    X(REQUESTERADAPTER, 0, StringRequest, 1280) \
    X(REQUESTERADAPTER, 0, ListRequest, 1288) \
    X(REQUESTERADAPTER, 0, FontRequest, 1296) \
    X(REQUESTERADAPTER, 0, ColorRequest, 1304) \
    X(REQUESTERADAPTER, 0, FreeRequest, 1312) \
    X(FILEADAPTER, 0, FOpen, 1320) \
    X(FILEADAPTER, 0, FClose, 1328) \
    X(FILEADAPTER, 0, FRead, 1336) \
    X(FILEADAPTER, 0, FGetC, 1344) \
    X(FILEADAPTER, 0, FWrite, 1352) \
    X(FILEADAPTER, 0, FPutC, 1360) \
    X(FILEADAPTER, 0, FSeek, 1368) \
    X(FILEADAPTER, 0, FFlush, 1376) \
    X(FILEADAPTER, 0, FEof, 1384) \
    X(FILEADAPTER, 0, FStat, 1392) \
    X(FILEADAPTER, 0, Stat, 1400) \
    X(DIRADAPTER, 0, OpenDir, 1408) \
    X(DIRADAPTER, 0, CloseDir, 1416) \
    X(DIRADAPTER, 0, NextDirEntry, 1424) \
    X(DIRADAPTER, 1, RewindDir, 1432) \
    X(DIRADAPTER, 2, StatDir, 1440) \
    X(AUDIOADAPTER, 0, OpenAudio, 1448) \
    X(AUDIOADAPTER, 0, CloseAudio, 1456) \
    X(AUDIOADAPTER, 0, AllocAudioChannel, 1464) \
    X(AUDIOADAPTER, 0, FreeAudioChannel, 1472) \
    X(AUDIOADAPTER, 0, SetChannelAttributes, 1480) \
    X(NETWORKADAPTER, 0, OpenConnection, 1496) \
    X(NETWORKADAPTER, 0, CloseConnection, 1504) \
    X(NETWORKADAPTER, 0, GetConnectionInfo, 1512) \
    X(NETWORKADAPTER, 0, ReceiveData, 1520) \
    X(NETWORKADAPTER, 0, SendData, 1528) \
    X(SERIALIZE, 0, InitSerializer, 1536) \
    X(SERIALIZE, 0, FreeSerializer, 1544) \
    X(SERIALIZE, 0, SerializeItem, 1552) \
    X(SERIALIZE, 0, DeserializeItem, 1560) \
    X(ICON, 0, LoadIcon, 1568) \
    X(ICON, 0, GetIconImages, 1576) \
    X(ICON, 0, FreeIcon, 1584) \
    X(SAVEICON, 0, RegisterIconSaver, 1592) \
    X(SAVEICON, 0, SaveIcon, 1600) \
    X(IPCADAPTER, 0, CreateIPCPort, 1616) \
    X(IPCADAPTER, 0, FreeIPCPort, 1624) \
    X(IPCADAPTER, 0, SendIPCMessage, 1632)
/* clang-format on */

KS_ABI_ASSERT(sizeof(plugindescinfo) == 1640);
KS_ABI_ASSERT(offsetof(plugindescinfo, ksversion) == 12 && offsetof(plugindescinfo, ksrevision) == 16);
KS_ABI_ASSERT(offsetof(plugindescinfo, name) == 24 && offsetof(plugindescinfo, modulename) == 32 &&
              offsetof(plugindescinfo, author) == 40 && offsetof(plugindescinfo, description) == 48 &&
              offsetof(plugindescinfo, copyright) == 56 && offsetof(plugindescinfo, url) == 64 &&
              offsetof(plugindescinfo, date) == 72 && offsetof(plugindescinfo, settings) == 80 &&
              offsetof(plugindescinfo, helpfile) == 88);
KS_ABI_ASSERT(offsetof(plugindescinfo, callkind) == 96 && offsetof(plugindescinfo, filetypes) == 104 &&
              offsetof(plugindescinfo, displayfeatures) == 112 &&
              offsetof(plugindescinfo, displaypixelformat) == 116 &&
              offsetof(plugindescinfo, disabled) == 120 && offsetof(plugindescinfo, uservalue) == 128 &&
              offsetof(plugindescinfo, displayhookflags) == 136);
KS_ABI_ASSERT(offsetof(plugindescinfo, audiobuffersize) == 152 &&
              offsetof(plugindescinfo, audiochannels) == 156 &&
              offsetof(plugindescinfo, displayflags) == 160 &&
              offsetof(plugindescinfo, requesterflags) == 164 &&
              offsetof(plugindescinfo, timerflags) == 168 && offsetof(plugindescinfo, audioflags) == 172 &&
              offsetof(plugindescinfo, loaderflags) == 176 && offsetof(plugindescinfo, ipcflags) == 208 &&
              offsetof(plugindescinfo, extensions) == 212);
KS_ABI_ASSERT(offsetof(plugindescinfo, namedonly) == 340 &&
              offsetof(plugindescinfo, libraryinitialised) == 344 &&
              offsetof(plugindescinfo, required) == 348);
KS_ABI_ASSERT(offsetof(plugindescinfo, InitPlugin) == 352 && offsetof(plugindescinfo, ClosePlugin) == 360 &&
              offsetof(plugindescinfo, imagesavers) == 768 && offsetof(plugindescinfo, animsavers) == 808 &&
              offsetof(plugindescinfo, samplesavers) == 832 &&
              offsetof(plugindescinfo, GetExtensions) == 1488 &&
              offsetof(plugindescinfo, iconsavers) == 1608);
#define KS_PLUGIN_ASSERT_SLOT(cap, ext, symbol, offset)                                                      \
    KS_ABI_ASSERT(offsetof(plugindescinfo, symbol) == offset);
KS_PLUGIN_SYMBOLS(KS_PLUGIN_ASSERT_SLOT)
#undef KS_PLUGIN_ASSERT_SLOT

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
