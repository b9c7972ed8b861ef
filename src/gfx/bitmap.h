// Bitmap handles: one plane each (RGB pixels, 8-bit alpha, 1-bit mask or 8-bit pens), their software
// rasters, creation and deletion, pixel access through locks and the property query. Colour bitmaps
// are platform bitmaps (ksos_AllocBitMap) unless a display adapter that owns bitmaps is installed, in
// which case every handle wraps one of the adapter's bitmaps and pixel access goes through its hooks.
#pragma once

#include "gfx/kernels/pixelformat.h"
#include "platform/os/ksos.h"

#include <cstddef>
#include <cstdint>

// Plane kinds of a handle.
enum : uint32_t {
    BITMAP_RGB = 0,
    BITMAP_ALPHA = 1,  // 8 bits per pixel, rows padded to 4 bytes
    BITMAP_MASK = 2,   // 1 bit per pixel, most significant bit first, rows padded to 16 bits
    BITMAP_CHUNKY = 3, // 8-bit pens, rows padded to 4 bytes
};

// Software raster of the plane kinds 1-3 (allocated zeroed).
struct rasterinfo {
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;
    uint32_t bytesperrow;
    uint32_t foreign; // pixels belong to the caller and are not freed here
};

// The handle of one drawing plane (allocated zeroed). Kind and size never change.
struct bitmapinfo {
    uint32_t kind;
    // RGB: the osbitmapinfo, the adapter's (video) bitmap, or for a foreign bitmap the caller's
    // 0xAARRGGBB pixels; kinds 1-3: the rasterinfo, or the adapter's bitmap.
    void *raster;
    uint32_t width;
    uint32_t height;
    uint32_t video;             // the raster is a video bitmap of the display adapter
    uint32_t videotransparency; // that video bitmap carries the source's mask or alpha
    uint32_t foreign;           // RGB over the caller's format-10 pixels, rows of exactly width pixels
};

// The planes an object keeps side by side. Any member may be NULL; an object has an RGB or a chunky
// bitmap, and of mask and alpha the alpha plane wins.
struct bitmapset {
    bitmapinfo *rgb;
    bitmapinfo *mask;
    bitmapinfo *alpha;
    bitmapinfo *chunky;
    uint32_t *palette; // 256 colours 0xRRGGBB (1024 bytes, ksos_AllocMem)
};

// ---- Size limits ----

// Kernels address pixels in 16.16 fixed point, so no side may exceed this many pixels.
constexpr uint32_t kMaxBitmapSide = 32767;
// The most bytes one plane may take.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 30;

// 0 when a plane of width x height pixels of the given bytes per pixel (0 for a 1-bit mask) can be
// made; ERR_WRONGUSAGE for a zero side or one beyond kMaxBitmapSide; ERR_MEM when the padded size
// exceeds kMaxBitmapBytes. The product is computed in 64 bits.
int CheckBitmapSize(uint32_t width, uint32_t height, uint32_t bytesperpixel);

// Row sizes: alpha and chunky rows are padded to 4 bytes, mask rows to 16 bits (n = the width or a
// companion RGB bitmap's row length in pixels).
inline uint32_t PlaneBytesPerRow(uint32_t width) { return (width + 3u) & ~3u; }
inline uint32_t MaskBytesPerRow(uint32_t n) { return ((n + 15u) >> 3) & ~1u; }

// ---- Display adapters that own bitmaps ----

// An item of the tag list handed to AllocBitMap; the list ends with tag 0.
struct bitmaptaginfo {
    uint32_t tag;
    uint64_t value;
};
static_assert(sizeof(bitmaptaginfo) == 16);

enum : uint32_t {
    BMTAG_END = 0,
    BMTAG_COMPANION = 1,   // the companion RGB bitmap's adapter bitmap (masks only)
    BMTAG_PIXELS = 2,      // the caller's pixel pointer
    BMTAG_BYTESPERROW = 3, // the caller's bytes per row
};

// What the adapter's LockBitMap fills.
struct adapterlockinfo {
    uint8_t *pixels;
    uint32_t rowlength; // pixels per row (bytes for 8-bit planes)
    uint32_t pixelformat;
    uint32_t bytesperpixel;
    uint32_t width;
    uint32_t height;
};

// Adapter capability bits used here.
enum : uint32_t {
    ADAPTERCAPS_VIDEOBITMAPS = 0x10,
    ADAPTERCAPS_OWNSBITMAPS = 0x20,
    ADAPTERCAPS_SOFTWAREFALLBACK = 0x4, // refused video transforms may run in software
    ADAPTERCAPS_CHUNKYBLITS = 0x2000,   // BltBitMap draws chunky sources
    ADAPTERCAPS_CHUNKY = 0x4000,
    ADAPTERCAPS_FILLALPHAINVERTED = 0x80000000, // RectFill colours carry 255 - alpha
    ADAPTERCAPS_INVERTEDALPHA = 0x80,           // WritePixel colours carry the top byte as opacity
};

// Display features an adapter with video bitmaps may report.
enum : uint32_t {
    ADAPTERFEATURE_COVERAGEFILL = 1, // draws colours through coverage planes itself
    ADAPTERFEATURE_TRANSFORM = 16,   // makes transformed video bitmaps
};

// The bitmap hooks of the installed display adapter. The display layer fills this table when an
// adapter becomes active; a hook of a plugin that cannot be called must answer 0 (failure).
struct bitmapadapterinfo {
    uint32_t caps;
    uint32_t pixelformat; // of every adapter bitmap
    void *(*AllocBitMap)(uint32_t kind, uint32_t width, uint32_t height, uint32_t clear,
                         const bitmaptaginfo *tags);
    void (*FreeBitMap)(void *bitmap);
    uintptr_t (*LockBitMap)(void *bitmap, uint32_t readonly, adapterlockinfo *lock, uint32_t zero);
    void (*UnLockBitMap)(uintptr_t lock);
    uintptr_t (*GetBitMapAttr)(void *bitmap, uint32_t attr, uint32_t zero); // attr 2: bytes per row
    // A video bitmap built from the source bitmap set; *transparent receives whether its mask or
    // alpha was merged in.
    void *(*AllocVideoBitMap)(uint32_t width, uint32_t height, const void *source, uint32_t *transparent);
    void (*FreeVideoBitMap)(void *bitmap);
    // Blits between adapter bitmaps (flags ADAPTERBLT_...); the hook byte names the blits it wants
    // between ordinary bitmaps too (ADAPTERHOOK_...).
    uint32_t hookbits;
    int (*BltBitMap)(void *source, void *dest, const struct adapterblitinfo *request, uint32_t flags,
                     uint32_t zero);
    // The display layer's say on a destination: ADAPTERBLT_COMBOTARGET and ADAPTERBLT_PLANETARGET
    // for the current display's unbuffered drawing target (plain copies ask for the former). NULL: 0.
    uint32_t (*TargetFlags)(void *dest, int plaincopy);
    // Fills a rectangle of an adapter bitmap with a colour 0xAARRGGBB (flags ADAPTERFILL_...).
    int (*RectFill)(void *bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    uint32_t flags, uint32_t zero);
    uint32_t features; // ADAPTERFEATURE_... (answered only with ADAPTERCAPS_VIDEOBITMAPS)
    // The pixels of a video bitmap, rows of exactly its width in the reported pixel format (2 or 4
    // bytes each); *hasalpha says whether they carry alpha. NULL: they cannot be read. The array is
    // handed back with FreeVideoPixels.
    void *(*ReadVideoPixels)(void *bitmap, uint32_t *hasalpha, uint32_t *pixelformat);
    void (*FreeVideoPixels)(void *pixels);
};

enum : uint32_t {
    ADAPTERFILL_ORDINARY = 1,
    ADAPTERFILL_VIDEO = 2,
    ADAPTERFILL_PLANETARGET = 4,
};

// The request handed to BltBitMap (104 bytes, zero-filled).
struct adapterblitinfo {
    int32_t sourcex, sourcey, destx, desty, width, height;
    uint8_t display[16];     // the display layer's scaled size and display value
    void *mask;              // the mask's adapter bitmap
    void *alpha;             // the alpha plane's adapter bitmap
    uint8_t transform[32];   // the display layer's transform
    const uint32_t *palette; // of a chunky source
    uint32_t transparentpen;
};
static_assert(sizeof(adapterblitinfo) == 104);
static_assert(offsetof(adapterblitinfo, display) == 24);
static_assert(offsetof(adapterblitinfo, mask) == 40);
static_assert(offsetof(adapterblitinfo, alpha) == 48);
static_assert(offsetof(adapterblitinfo, transform) == 56);
static_assert(offsetof(adapterblitinfo, palette) == 88);
static_assert(offsetof(adapterblitinfo, transparentpen) == 96);

enum : uint32_t {
    ADAPTERBLT_SOURCEVIDEO = 0x01,
    ADAPTERBLT_DESTORDINARY = 0x02,
    ADAPTERBLT_DESTVIDEO = 0x04,
    ADAPTERBLT_COMBOTARGET = 0x08, // also: the source video bitmap carries no transparency
    ADAPTERBLT_PLANETARGET = 0x10,
    ADAPTERBLT_CHUNKY = 0x40,
};

enum : uint32_t {
    ADAPTERHOOK_COPY = 0x01,
    ADAPTERHOOK_MASKED = 0x02,
    ADAPTERHOOK_COMPOSITE = 0x04,
    ADAPTERHOOK_FILL = 0x08,
    ADAPTERHOOK_CHUNKY = 0x40,
};

// What CreateRGBBitmap with RGBBM_VIDEO hands the adapter's AllocVideoBitMap hook: the source of the
// video bitmap and how to make it.
struct videobitmaprequestinfo {
    const void *source;  // raw 0xAARRGGBB pixels (raw 1, rows of exactly the width) or an RGB bitmap
    bitmapinfo *mask;    // of a bitmap source
    bitmapinfo *alpha;   // of a bitmap source
    uint32_t raw;        // 1: source is raw pixels
    uint32_t scaling[3]; // passed on to the adapter as they are
    double matrix[4];    // a, b, c, d of the transform
    uint32_t transform;  // 1: make the transformed source (scaling[0], [1] = source size, [2] = smooth)
    uint32_t scale;      // 1: make the scaled source
    void *display;       // the display the bitmap is meant for, or NULL
    uint32_t flags;      // VIDEOBM_...
};

// Flags of a video bitmap request.
enum : uint32_t {
    VIDEOBM_TRANSPARENT = 1, // the pixels carry transparency in their alpha bytes
    VIDEOBM_CALLBACK = 2,    // the pixels are a callback picture's own array
    VIDEOBM_VIDEO = 8,
    VIDEOBM_SMOOTH = 16,
};

// Installs (or with NULL removes) the active adapter's hooks; the table must outlive its use.
void SetBitmapAdapter(const bitmapadapterinfo *adapter);
const bitmapadapterinfo *GetBitmapAdapter(void);
// The requested features that the active adapter supports; 0 without an adapter that has video bitmaps.
uint32_t QueryAdapterFeatures(uint32_t features);
// The top byte as opacity (colours below 0x1000000 become opaque) when forced or when the active
// adapter wants it; otherwise the colour unchanged.
uint32_t ConvertToAdapterColor(uint32_t colour, int force);

// The display-attribute query that answers property codes 1-8, 11 and 12 (filled by the display layer;
// without it those codes give 0).
typedef intptr_t (*displayattrhook)(bitmapinfo *bitmap, uint32_t code);
void SetDisplayAttributeHook(displayattrhook hook);

// ---- Creation and deletion ----

// CreateRGBBitmap flags.
enum : uint32_t {
    RGBBM_VIDEO = 8,    // a video bitmap of the adapter when it has them; pixels = the source set
    RGBBM_FOREIGN = 32, // wrap the caller's 32-bit ARGB pixels
};

// Each returns a new handle or NULL (no error code is set; callers choose it).
bitmapinfo *CreateRGBBitmap(uint32_t width, uint32_t height, uint32_t flags, void *pixels);
// An RGB bitmap whose rows repeat every *bandrows rows (ksos_AllocBandBitMap): a band of that many
// rows composed into it at any place stays in the cache. NULL where there is no such band (or the
// display adapter owns the bitmaps); deleted with DeleteRGBBitmap.
bitmapinfo *CreateBandBitmap(uint32_t width, uint32_t height, size_t bandbytes, uint32_t minrows,
                             uint32_t *bandrows);
bitmapinfo *CreateAlphaBitmap(uint32_t width, uint32_t height, uint32_t clear, uint8_t *pixels,
                              uint32_t bytesperrow);
bitmapinfo *CreateMaskBitmap(bitmapinfo *companion, uint32_t width, uint32_t height, uint32_t clear,
                             uint8_t *pixels, uint32_t bytesperrow);
bitmapinfo *CreateChunkyBitmap(uint32_t width, uint32_t height, uint32_t clear);
// palette != 0 makes an uncleared chunky bitmap, else an RGB bitmap; both outputs are written.
// 0, ERR_ALLOCCHUNKY / ERR_BITMAP, or the CheckBitmapSize error of a size no plane can have.
int CreateBitmapForDepth(uint32_t width, uint32_t height, uint32_t palette, bitmapinfo **rgb,
                         bitmapinfo **chunky);

void DeleteRGBBitmap(bitmapinfo *bitmap);
void DeleteAlphaBitmap(bitmapinfo *bitmap);
void DeleteMaskBitmap(bitmapinfo *bitmap);
void DeleteChunkyBitmap(bitmapinfo *bitmap);
// Every argument may be NULL and every slot may hold NULL; freed slots are set to NULL.
void DeleteBitmapSet(bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha, bitmapinfo **chunky,
                     uint32_t **palette);
inline void DeleteBitmapSet(bitmapset *set) {
    DeleteBitmapSet(&set->rgb, &set->mask, &set->alpha, &set->chunky, &set->palette);
}

// Makes every pixel of an RGB bitmap the ARGB colour, written only when its pixels are first locked
// or asked for, so that a picture that nobody draws into or reads costs no memory. False (nothing
// done) for a bitmap whose pixels this side does not keep (foreign, video, the adapter's).
bool DeferSolidFill(bitmapinfo *bitmap, uint32_t colour);
// True when every pixel of the RGB bitmap is a deferred solid fill not written yet: *pixel is its
// pixel value in the bitmap's pixel format *format.
bool PendingSolidFill(bitmapinfo *bitmap, uint32_t *pixel, uint32_t *format);
// Defers a fill of the whole bitmap with a pixel value (see DeferSolidFill); false when the bitmap's
// pixel format is not format.
bool DeferSolidPixel(bitmapinfo *bitmap, uint32_t pixel, uint32_t format);

// ---- Locks ----

enum : uint32_t {
    LOCKF_READONLY = 1,
    LOCKF_RASTER = 2, // the first argument is a rasterinfo or osbitmapinfo, not a handle
};

// Returns the lock handle (non-zero) or 0. See bitmaplockinfo (platform/os/ksos.h).
uintptr_t LockBitmapPixels(void *bitmap, uint32_t flags, bitmaplockinfo *lock);
void UnlockBitmapPixels(bitmaplockinfo *lock);

// Plane handles (kinds 1-3): pixels and bytes per row; either output may be NULL. Returns a lock or 0.
uintptr_t LockPlanePixels(bitmapinfo *plane, uint8_t **pixels, uint32_t *bytesperrow, int forwriting);
void UnlockPlanePixels(uintptr_t lock);

// A plane locked for the scope it lives in (nothing is locked for a NULL plane); false when it could
// not be locked.
struct scopedplanelock {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t handle = 0;
    scopedplanelock(bitmapinfo *plane, int forwriting) {
        if (plane) handle = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
    }
    ~scopedplanelock() {
        if (handle) UnlockPlanePixels(handle);
    }
    scopedplanelock(const scopedplanelock &) = delete;
    scopedplanelock &operator=(const scopedplanelock &) = delete;
    explicit operator bool() const { return handle != 0 && pixels; }
};

// Locks the alpha plane when there is one, else the mask. Returns 1 when neither exists, else
// whether the lock succeeded; *lock receives the lock to release with UnlockPlanePixels.
int LockTransparencyPlane(bitmapinfo *alpha, bitmapinfo *mask, uint8_t **alphapixels,
                          uint32_t *alphabytesperrow, uint8_t **maskpixels, uint32_t *maskbytesperrow,
                          int forwriting, uintptr_t *lock);

// ---- Properties ----

enum : uint32_t {
    BMPROP_WIDTH = 0,
    BMPROP_ROWLENGTH = 9,
    BMPROP_HEIGHT = 10,
    BMPROP_VIDEO = 13,
    BMPROP_VIDEOTRANSPARENCY = 14,
    BMPROP_RASTER = 15,
    BMPROP_PIXELFORMAT = 16,
    BMPROP_INMEMORY = 17,
    BMPROP_PIXELS = 18,
};

// The property of a bitmap (code 15 and 18 answer pointers); 0 for a NULL handle.
intptr_t GetBitmapProperty(bitmapinfo *bitmap, uint32_t code);

// The platform's bitmaps on Linux are format 10 (ARGB32, the word 0xAARRGGBB): the layout of SDL's
// ARGB8888 textures, so presenting a window is a plain copy. The Linux back end names it (see
// platform/linux/ksos_bitmap.cpp).
constexpr uint32_t kPlatformPixelFormat = PIXFMT_ARGB32;
