// Bitmap handles: creation, deletion, locks and properties over platform bitmaps, software rasters or
// the bitmaps of a display adapter.
#include "gfx/bitmap.h"

#include "gfx/kernels/rectcheck.h"
#include "vm/vm_errcodes.h"

#include <atomic>
#include <cstring>

namespace {

// Main thread only: the active adapter's hooks and the display-attribute query, set by the display
// layer.
const bitmapadapterinfo *g_adapter = nullptr;
// While this is null, the properties it would answer read as 0.
displayattrhook g_displayAttributes = nullptr;

// Creation, locking and deletion each ask this anew, and a handle does not record who made its
// raster. The adapter state must therefore be the same when a bitmap is deleted as when it was
// created.
bool AdapterOwnsBitmaps() { return g_adapter && (g_adapter->caps & ADAPTERCAPS_OWNSBITMAPS); }
bool AdapterHasVideoBitmaps() { return g_adapter && (g_adapter->caps & ADAPTERCAPS_VIDEOBITMAPS); }

// A video bitmap that only the adapter's blit can draw.
bool IsAdapterVideoBitmap(const bitmapinfo *bitmap) { return bitmap->video && AdapterHasVideoBitmaps(); }

// The cleared record starts with a null raster and with foreign and video at 0. The caller fills
// in the raster and frees the handle if that fails.
bitmapinfo *NewHandle(uint32_t kind, uint32_t width, uint32_t height) {
    auto *bitmap = static_cast<bitmapinfo *>(ksos_AllocMem(sizeof(bitmapinfo), 1));
    if (!bitmap) return nullptr;
    bitmap->kind = kind;
    bitmap->width = width;
    bitmap->height = height;
    return bitmap;
}

// Builds the tag list of an adapter allocation; items must have room for four entries.
const bitmaptaginfo *BuildTags(bitmaptaginfo *items, void *companion, const uint8_t *pixels,
                               uint32_t bytesperrow) {
    // A companion takes one entry, pixels take two and the end mark one, which makes four at most.
    // With neither given, a single entry is enough.
    int n = 0;
    if (companion) items[n++] = {BMTAG_COMPANION, reinterpret_cast<uintptr_t>(companion)};
    if (pixels) {
        items[n++] = {BMTAG_PIXELS, reinterpret_cast<uintptr_t>(pixels)};
        items[n++] = {BMTAG_BYTESPERROW, bytesperrow};
    }
    items[n] = {BMTAG_END, 0};
    return items;
}

// A plane handle (kinds 1-3) over an adapter bitmap or a software raster.
bitmapinfo *CreatePlane(uint32_t kind, uint32_t adapterkind, uint32_t width, uint32_t height,
                        uint32_t bytesperrow, uint32_t clear, uint8_t *pixels, uint32_t callerbytesperrow,
                        void *companion) {
    // A mask passes 0 bytes per pixel, which makes the check count one bit per pixel.
    if (CheckBitmapSize(width, height, kind == BITMAP_MASK ? 0 : 1) != 0) return nullptr;
    // Caller rows must hold the full width: 10 pixels need 10 bytes in a byte plane, but (10 + 7)
    // / 8 = 2 in a mask.
    if (pixels && callerbytesperrow < (kind == BITMAP_MASK ? (width + 7) / 8 : width)) return nullptr;
    bitmapinfo *bitmap = NewHandle(kind, width, height);
    if (!bitmap) return nullptr;

    // The adapter chooses its own row size here; `bytesperrow` matters only for the software
    // raster below. Caller pixels reach it through the tags.
    if (AdapterOwnsBitmaps()) {
        bitmaptaginfo items[4];
        bitmap->raster = g_adapter->AllocBitMap(adapterkind, width, height, clear ? 1 : 0,
                                                BuildTags(items, companion, pixels, callerbytesperrow));
        if (!bitmap->raster) {
            ksos_FreeMem(bitmap);
            return nullptr;
        }
        return bitmap;
    }

    // Cleared memory, so foreign is 0 unless the caller's pixels are taken over below.
    auto *raster = static_cast<rasterinfo *>(ksos_AllocMem(sizeof(rasterinfo), 1));
    if (!raster) {
        ksos_FreeMem(bitmap);
        return nullptr;
    }
    // IsSoftwareRaster later tells this record from a platform bitmap by this value, so it must be
    // one of the plane kinds.
    raster->kind = kind;
    raster->width = width;
    raster->height = height;
    if (pixels) {
        // The pixels stay the caller's: they must outlive the bitmap, and DeletePlane does not
        // free them.
        raster->pixels = pixels;
        raster->bytesperrow = callerbytesperrow;
        raster->foreign = 1;
    } else {
        raster->bytesperrow = bytesperrow;
        // Widened before multiplying, so that the size is not cut to 32 bits. Without `clear`, the
        // caller has to write the pixels before reading them.
        raster->pixels = static_cast<uint8_t *>(ksos_AllocMem(size_t{bytesperrow} * height, clear ? 1 : 0));
        if (!raster->pixels) {
            ksos_FreeMem(raster);
            ksos_FreeMem(bitmap);
            return nullptr;
        }
    }
    bitmap->raster = raster;
    return bitmap;
}

// Frees from the inside out, pixels, raster and then handle, because each is reached through the
// next. Works for every plane kind, as the kind is not looked at.
void DeletePlane(bitmapinfo *bitmap) {
    if (!bitmap) return;
    if (AdapterOwnsBitmaps()) {
        g_adapter->FreeBitMap(bitmap->raster);
    } else if (auto *raster = static_cast<rasterinfo *>(bitmap->raster)) {
        if (!raster->foreign) ksos_FreeMem(raster->pixels);
        ksos_FreeMem(raster);
    }
    ksos_FreeMem(bitmap);
}

// A software raster starts with its kind (1-3); a platform bitmap with a reserved word 0.
bool IsSoftwareRaster(const void *raster) {
    // Copies just the first word, since the record's type is not known yet. Only rasters made on
    // this side may come here, so callers deal with an adapter's rasters first.
    uint32_t kind;
    std::memcpy(&kind, raster, sizeof kind);
    return kind >= BITMAP_ALPHA && kind <= BITMAP_CHUNKY;
}

// The caller's pixels are taken as packed ARGB32 rows of exactly `width` pixels. Here locked = 1
// is only a sign of success: nothing is registered, and UnlockBitmapPixels returns early on the
// foreign flag.
void FillForeignLock(const bitmapinfo *bitmap, bitmaplockinfo *lock) {
    lock->pixels = static_cast<uint8_t *>(bitmap->raster);
    lock->locked = 1;
    lock->pixelformat = PIXFMT_ARGB32;
    lock->bytesperpixel = 4;
    lock->rowlength = bitmap->width;
    lock->width = bitmap->width;
    lock->height = bitmap->height;
    lock->foreign = 1;
}

// On failure the lock keeps the locked = 0 that LockBitmapPixels has set.
uintptr_t LockThroughAdapter(void *raster, uint32_t readonly, bitmaplockinfo *lock) {
    adapterlockinfo record{};
    uintptr_t handle = g_adapter->LockBitMap(raster, readonly, &record, 0);
    if (!handle) return 0;
    lock->pixels = record.pixels;
    lock->rowlength = record.rowlength;
    lock->pixelformat = record.pixelformat;
    lock->bytesperpixel = record.bytesperpixel;
    lock->width = record.width;
    lock->height = record.height;
    lock->locked = handle;
    // A pixel size of 0 counts as one byte, but only for the registered range; the lock passes on
    // the adapter's own value.
    uint32_t bpp = record.bytesperpixel ? record.bytesperpixel : 1;
    // The range is given in bytes: 100 pixels per row at 4 bytes and 10 rows make 4000. It is
    // registered under the handle, by which UnlockBitmapPixels removes it.
    GfxRegisterLock(record.pixels, size_t{record.rowlength} * bpp * record.height, handle);
    return handle;
}

// The platform bitmap of an RGB handle whose pixels this side keeps, or NULL.
osbitmapinfo *PlatformRaster(const bitmapinfo *bitmap) {
    // Each test rules out a raster that is something other than an osbitmapinfo or that must not
    // be touched directly, so the cast below holds only after all of them.
    if (!bitmap || bitmap->kind != BITMAP_RGB || bitmap->foreign || bitmap->video || !bitmap->raster ||
        AdapterOwnsBitmaps())
        return nullptr;
    return static_cast<osbitmapinfo *>(bitmap->raster);
}

} // namespace

// Returns ERR_WRONGUSAGE for an empty or overlong side and ERR_MEM when the sides are fine but the
// total is too large.
int CheckBitmapSize(uint32_t width, uint32_t height, uint32_t bytesperpixel) {
    if (width == 0 || height == 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return ERR_WRONGUSAGE;
    // 0 bytes per pixel stands for a mask. The row sizes include the padding of the two row
    // helpers, and the product is formed in 64 bits so that it cannot wrap before the comparison.
    uint64_t rowbytes =
        bytesperpixel ? uint64_t{PlaneBytesPerRow(width)} * bytesperpixel : uint64_t{MaskBytesPerRow(width)};
    return rowbytes * height > kMaxBitmapBytes ? ERR_MEM : 0;
}

// Only the pointer is kept, so the table must stay valid until another one or null is set.
void SetBitmapAdapter(const bitmapadapterinfo *table) { g_adapter = table; }
const bitmapadapterinfo *GetBitmapAdapter(void) { return g_adapter; }
// Answers 0 for an adapter without video bitmaps, whatever its feature word says.
uint32_t QueryAdapterFeatures(uint32_t features) {
    return AdapterHasVideoBitmaps() ? g_adapter->features & features : 0;
}
void SetDisplayAttributeHook(displayattrhook hook) { g_displayAttributes = hook; }

// A nonzero `force` converts even without an adapter that asks for it.
uint32_t ConvertToAdapterColor(uint32_t colour, int force) {
    if (!force && !(g_adapter && (g_adapter->caps & ADAPTERCAPS_FILLALPHAINVERTED))) return colour;
    // Both branches flip the top byte: 0x00112233 becomes 0xFF112233, and 0x40112233 becomes
    // 0xBF112233. Applying it twice gives the first colour back.
    return colour < 0x1000000 ? colour | 0xFF000000u : colour ^ 0xFF000000u;
}

// ---- Creation ----

bitmapinfo *CreateRGBBitmap(uint32_t width, uint32_t height, uint32_t flags, void *pixels) {
    // Always counted with 4 bytes per pixel, whatever format the raster gets.
    if (CheckBitmapSize(width, height, 4) != 0) return nullptr;
    bitmapinfo *bitmap = NewHandle(BITMAP_RGB, width, height);
    if (!bitmap) return nullptr;

    // Comes before the adapter branches, so wrapped pixels never reach an adapter. The caller
    // keeps them, and they must outlive the handle.
    if (flags & RGBBM_FOREIGN) {
        bitmap->raster = pixels;
        bitmap->foreign = 1;
        return bitmap;
    }
    // A video request that the adapter cannot serve falls through to an ordinary bitmap.
    if ((flags & RGBBM_VIDEO) && AdapterHasVideoBitmaps()) {
        uint32_t transparent = 0;
        bitmap->raster = g_adapter->AllocVideoBitMap(width, height, pixels, &transparent);
        bitmap->video = 1;
        bitmap->videotransparency = transparent ? 1 : 0;
    } else if (AdapterOwnsBitmaps()) {
        // One entry is enough, because without companion and pixels BuildTags writes only the end
        // mark.
        bitmaptaginfo items[1];
        bitmap->raster =
            g_adapter->AllocBitMap(BITMAP_RGB, width, height, 0, BuildTags(items, nullptr, nullptr, 0));
    } else {
        uint32_t echo = 0, foreign = 0;
        // Here the platform layer decides whether the bitmap counts as video, and its answers go
        // into the handle.
        bitmap->raster = ksos_AllocBitMap(width, height, flags, &echo, &foreign, nullptr);
        bitmap->video = foreign;
        bitmap->videotransparency = echo;
    }
    // Shared by the three allocation branches, so a handle with a null raster is never returned
    // from them.
    if (!bitmap->raster) {
        ksos_FreeMem(bitmap);
        return nullptr;
    }
    return bitmap;
}

bitmapinfo *CreateAlphaBitmap(uint32_t width, uint32_t height, uint32_t clear, uint8_t *pixels,
                              uint32_t bytesperrow) {
    return CreatePlane(BITMAP_ALPHA, BITMAP_ALPHA, width, height, PlaneBytesPerRow(width), clear, pixels,
                       bytesperrow, nullptr);
}

bitmapinfo *CreateMaskBitmap(bitmapinfo *companion, uint32_t width, uint32_t height, uint32_t clear,
                             uint8_t *pixels, uint32_t bytesperrow) {
    // Mask rows are made at least as long as the companion's: at width 100 and a companion row of
    // 112 pixels, the row is sized for 112. A companion that reports 0 leaves the width in force.
    // Caller pixels keep their own row size.
    uint32_t n = width;
    if (companion) {
        auto rowlength = static_cast<uint32_t>(GetBitmapProperty(companion, BMPROP_ROWLENGTH));
        if (rowlength > n) n = rowlength;
    }
    // Only an adapter that owns the bitmaps can use the companion's raster; otherwise its row
    // length above is all that counts.
    void *companionraster = companion && AdapterOwnsBitmaps() ? companion->raster : nullptr;
    return CreatePlane(BITMAP_MASK, BITMAP_MASK, width, height, MaskBytesPerRow(n), clear, pixels,
                       bytesperrow, companionraster);
}

bitmapinfo *CreateChunkyBitmap(uint32_t width, uint32_t height, uint32_t clear) {
    // Without a true chunky kind the adapter keeps pens in an alpha-kind bitmap.
    uint32_t adapterkind = g_adapter && (g_adapter->caps & ADAPTERCAPS_CHUNKY) ? BITMAP_CHUNKY : BITMAP_ALPHA;
    // The handle keeps the kind BITMAP_CHUNKY even when the adapter stores it as alpha.
    return CreatePlane(BITMAP_CHUNKY, adapterkind, width, height, PlaneBytesPerRow(width), clear, nullptr, 0,
                       nullptr);
}

int CreateBitmapForDepth(uint32_t width, uint32_t height, uint32_t palette, bitmapinfo **rgb,
                         bitmapinfo **chunky) {
    *rgb = nullptr;
    *chunky = nullptr;
    // Checked here as well as in the creators, because those return only null and would lose the
    // reason. After this, a null means that the allocation failed.
    if (int error = CheckBitmapSize(width, height, palette ? 1 : 4)) return error;
    if (palette) {
        *chunky = CreateChunkyBitmap(width, height, 0);
        return *chunky ? 0 : ERR_ALLOCCHUNKY;
    }
    *rgb = CreateRGBBitmap(width, height, 0, nullptr);
    return *rgb ? 0 : ERR_BITMAP;
}

// ---- Deletion ----

bitmapinfo *CreateBandBitmap(uint32_t width, uint32_t height, size_t bandbytes, uint32_t minrows,
                             uint32_t *bandrows) {
    *bandrows = 0;
    // Bands exist only for platform bitmaps. *bandrows is 0 when this check or the handle
    // allocation fails.
    if (CheckBitmapSize(width, height, 4) != 0 || AdapterOwnsBitmaps()) return nullptr;
    bitmapinfo *bitmap = NewHandle(BITMAP_RGB, width, height);
    if (!bitmap) return nullptr;
    if (!(bitmap->raster = ksos_AllocBandBitMap(width, height, bandbytes, minrows, bandrows))) {
        ksos_FreeMem(bitmap);
        return nullptr;
    }
    return bitmap;
}

// Asks in the same order as CreateRGBBitmap. The video test must come before the ownership test,
// since an adapter can have both capabilities and frees the two sorts through different hooks.
void DeleteRGBBitmap(bitmapinfo *bitmap) {
    if (!bitmap) return;
    if (bitmap->foreign) {
        // The caller's pixels stay.
    } else if (IsAdapterVideoBitmap(bitmap)) {
        g_adapter->FreeVideoBitMap(bitmap->raster);
    } else if (AdapterOwnsBitmaps()) {
        g_adapter->FreeBitMap(bitmap->raster);
    } else {
        ksos_FreeBitMap(static_cast<osbitmapinfo *>(bitmap->raster));
    }
    ksos_FreeMem(bitmap);
}

void DeleteAlphaBitmap(bitmapinfo *bitmap) { DeletePlane(bitmap); }
void DeleteMaskBitmap(bitmapinfo *bitmap) { DeletePlane(bitmap); }
void DeleteChunkyBitmap(bitmapinfo *bitmap) { DeletePlane(bitmap); }

// Either the address or the pointer behind it may be null. Each pointer is reset after deletion,
// so a second call on the same set does nothing.
void DeleteBitmapSet(bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha, bitmapinfo **chunky,
                     uint32_t **palette) {
    if (rgb && *rgb) DeleteRGBBitmap(*rgb), *rgb = nullptr;
    if (mask && *mask) DeleteMaskBitmap(*mask), *mask = nullptr;
    if (alpha && *alpha) DeleteAlphaBitmap(*alpha), *alpha = nullptr;
    if (chunky && *chunky) DeleteChunkyBitmap(*chunky), *chunky = nullptr;
    if (palette && *palette) ksos_FreeMem(*palette), *palette = nullptr;
}

// False means that no fill was recorded, as for foreign, video and adapter bitmaps, and the bitmap
// is unchanged by this call. The colour is converted now, because the platform layer keeps a
// finished pixel value.
bool DeferSolidFill(bitmapinfo *bitmap, uint32_t colour) {
    osbitmapinfo *platform = PlatformRaster(bitmap);
    return platform &&
           ksos_DeferBitMapFill(platform, ConvertColorToPixel(colour, platform->pixelformat, 1)) != 0;
}

bool PendingSolidFill(bitmapinfo *bitmap, uint32_t *pixel, uint32_t *format) {
    osbitmapinfo *platform = PlatformRaster(bitmap);
    if (!platform || platform->foreign) return false;
    // The acquire load keeps the read of fillpixel after that of the flag. Both outputs stay
    // untouched when the answer is false.
    if (!std::atomic_ref<uint32_t>(platform->fillpending).load(std::memory_order_acquire)) return false;
    *pixel = platform->fillpixel, *format = platform->pixelformat;
    return true;
}

// Takes a pixel as PendingSolidFill delivers it. The formats must be equal, because the value is
// stored without conversion.
bool DeferSolidPixel(bitmapinfo *bitmap, uint32_t pixel, uint32_t format) {
    osbitmapinfo *platform = PlatformRaster(bitmap);
    return platform && platform->pixelformat == format && ksos_DeferBitMapFill(platform, pixel) != 0;
}

// ---- Locks ----

uintptr_t LockBitmapPixels(void *bitmap, uint32_t flags, bitmaplockinfo *lock) {
    // Reset before anything can fail, so that unlocking after a failed lock does nothing.
    lock->locked = 0;
    lock->direct = 0;
    lock->foreign = 0;
    if (!bitmap) return 0;

    // With LOCKF_RASTER the pointer already is a raster; without it, it is read as a handle. The
    // void pointer hides a mix-up, so the flag must match what is passed.
    void *raster = bitmap;
    if (!(flags & LOCKF_RASTER)) {
        auto *handle = static_cast<bitmapinfo *>(bitmap);
        if (handle->foreign) {
            FillForeignLock(handle, lock);
            return lock->locked;
        }
        // Video bitmaps of the adapter have no pixels that this side could reach.
        if (handle->kind == BITMAP_RGB && IsAdapterVideoBitmap(handle)) return 0;
        raster = handle->raster;
    }
    if (!raster) return 0;
    // Must come before IsSoftwareRaster, which would read the first word of a record whose layout
    // only the adapter knows.
    if (AdapterOwnsBitmaps()) return LockThroughAdapter(raster, flags & LOCKF_READONLY, lock);

    if (IsSoftwareRaster(raster)) {
        auto *plane = static_cast<rasterinfo *>(raster);
        lock->pixels = plane->pixels;
        // With one byte per pixel, bytes per row and row length are the same number.
        lock->rowlength = plane->bytesperrow;
        lock->locked = 1;
        lock->direct = 1;
        // A lock through a handle does not write the format and size fields of a plane, so such a
        // caller must take them from elsewhere.
        if (flags & LOCKF_RASTER) {
            lock->pixelformat = plane->kind == BITMAP_MASK ? PIXFMT_MASK1 : PIXFMT_PLANE8;
            lock->bytesperpixel = 1;
            lock->width = plane->width;
            lock->height = plane->height;
        }
        // Registered with handle 0, so the unlock finds this entry by its pixel address.
        GfxRegisterLock(plane->pixels, size_t{plane->bytesperrow} * plane->height, 0);
        return lock->locked;
    }

    auto *platform = static_cast<osbitmapinfo *>(raster);
    if (!ksos_LockBitMap(platform, lock)) return 0;
    // The lock handle names the platform bitmap so that the unlock can hand it back.
    lock->locked = reinterpret_cast<uintptr_t>(platform);
    // Done after the platform lock, so that the pixel address registered is the one valid under
    // the lock.
    GfxRegisterLock(platform->pixels, size_t{platform->bytesperrow} * platform->height, 0);
    return lock->locked;
}

// Clearing `locked` at the end makes a second call harmless. The branches must match the way the
// lock was taken: adapter handle, software raster, platform bitmap.
void UnlockBitmapPixels(bitmaplockinfo *lock) {
    if (!lock->locked || lock->foreign) return;
    if (AdapterOwnsBitmaps()) {
        // The registration goes first, while the handle still names a live lock.
        GfxUnregisterLock(nullptr, lock->locked);
        g_adapter->UnLockBitMap(lock->locked);
    } else if (lock->direct) {
        GfxUnregisterLock(lock->pixels, 0);
    } else {
        GfxUnregisterLock(lock->pixels, 0);
        ksos_UnLockBitMap(reinterpret_cast<osbitmapinfo *>(lock->locked));
    }
    lock->locked = 0;
}

// Needs no lock record: the returned value alone is enough for UnlockPlanePixels. Either output
// pointer may be null.
uintptr_t LockPlanePixels(bitmapinfo *plane, uint8_t **pixels, uint32_t *bytesperrow, int forwriting) {
    if (!plane) return 0;
    if (AdapterOwnsBitmaps()) {
        adapterlockinfo record{};
        // The adapter expects a read-only flag, the reverse of `forwriting`.
        uintptr_t handle = g_adapter->LockBitMap(plane->raster, forwriting ? 0 : 1, &record, 0);
        if (!handle) return 0;
        if (pixels) *pixels = record.pixels;
        if (bytesperrow) *bytesperrow = record.rowlength;
        GfxRegisterLock(record.pixels, size_t{record.rowlength} * record.height, handle);
        return handle;
    }
    // An RGB handle is refused, since its raster is not a rasterinfo and the cast below would
    // misread it.
    if (plane->kind < BITMAP_ALPHA || plane->kind > BITMAP_CHUNKY || !plane->raster) return 0;
    auto *raster = static_cast<rasterinfo *>(plane->raster);
    if (pixels) *pixels = raster->pixels;
    if (bytesperrow) *bytesperrow = raster->bytesperrow;
    // The plane's own address serves as the lock value, which is nonzero and lets the unlock find
    // the entry without the pixels.
    GfxRegisterLock(raster->pixels, size_t{raster->bytesperrow} * raster->height,
                    reinterpret_cast<uintptr_t>(plane));
    return reinterpret_cast<uintptr_t>(plane);
}

// 0 is accepted, so the result of a failed lock can be passed on. A software plane only has to be
// unregistered.
void UnlockPlanePixels(uintptr_t lock) {
    if (!lock) return;
    GfxUnregisterLock(nullptr, lock);
    if (AdapterOwnsBitmaps()) g_adapter->UnLockBitMap(lock);
}

int LockTransparencyPlane(bitmapinfo *alpha, bitmapinfo *mask, uint8_t **alphapixels,
                          uint32_t *alphabytesperrow, uint8_t **maskpixels, uint32_t *maskbytesperrow,
                          int forwriting, uintptr_t *lock) {
    // Cleared first, so the caller can tell from the non-null pixel pointer which plane was
    // locked. Alpha wins when both are given.
    if (alphapixels) *alphapixels = nullptr;
    if (alphabytesperrow) *alphabytesperrow = 0;
    if (maskpixels) *maskpixels = nullptr;
    if (maskbytesperrow) *maskbytesperrow = 0;
    if (lock) *lock = 0;
    uintptr_t handle;
    if (alpha) {
        handle = LockPlanePixels(alpha, alphapixels, alphabytesperrow, forwriting);
    } else if (mask) {
        handle = LockPlanePixels(mask, maskpixels, maskbytesperrow, forwriting);
    } else {
        // Nothing to lock counts as success; *lock stays 0, which UnlockPlanePixels ignores.
        return 1;
    }
    if (lock) *lock = handle;
    return handle != 0;
}

// ---- Properties ----

intptr_t GetBitmapProperty(bitmapinfo *bitmap, uint32_t code) {
    // Codes that can be asked without a bitmap; the hook then gets the null pointer. Any other
    // code gives 0 for a null bitmap.
    bool display = (code >= 1 && code <= 8) || code == 11 || code == 12;
    if (!bitmap) return display && g_displayAttributes ? g_displayAttributes(bitmap, code) : 0;

    switch (code) {
    case BMPROP_WIDTH: return bitmap->width;
    case BMPROP_HEIGHT: return bitmap->height;
    case BMPROP_VIDEO: return bitmap->video;
    case BMPROP_VIDEOTRANSPARENCY: return bitmap->videotransparency;
    case BMPROP_RASTER:
        // Whoever takes the raster may read the pixels straight from it: a deferred fill is written.
        if (osbitmapinfo *platform = PlatformRaster(bitmap)) ksos_BitMapPixels(platform);
        return reinterpret_cast<intptr_t>(bitmap->raster);
    // True only for video bitmaps that the platform layer made, as those of an adapter cannot be
    // reached from here.
    case BMPROP_INMEMORY: return bitmap->video && !AdapterHasVideoBitmaps() ? 1 : 0;
    default: break;
    }

    bool rgbcode = code == BMPROP_ROWLENGTH || code == BMPROP_PIXELFORMAT || code == BMPROP_PIXELS;
    // Foreign rows are packed, so the row length is the width. Every other code that gets this far
    // gives 0 and does not reach the display hook.
    if (bitmap->foreign) {
        if (code == BMPROP_ROWLENGTH) return bitmap->width;
        if (code == BMPROP_PIXELFORMAT) return PIXFMT_ARGB32;
        return 0;
    }
    if (rgbcode) {
        // 0 tells the caller that there is no row or format to work with; CreateMaskBitmap relies
        // on this and falls back to its width.
        if (bitmap->kind != BITMAP_RGB || !bitmap->raster || IsAdapterVideoBitmap(bitmap)) return 0;
        if (AdapterOwnsBitmaps()) {
            // An unknown format has 0 bytes per pixel, which the test below keeps out of the
            // division. The pixel address also reads as 0 here, because an adapter gives it out
            // only under a lock.
            uint32_t bpp = GetPixelFormatBytes(g_adapter->pixelformat);
            if (code == BMPROP_ROWLENGTH)
                return bpp ? static_cast<intptr_t>(g_adapter->GetBitMapAttr(bitmap->raster, 2, 0) / bpp) : 0;
            return code == BMPROP_PIXELFORMAT ? g_adapter->pixelformat : 0;
        }
        auto *platform = static_cast<osbitmapinfo *>(bitmap->raster);
        // Converts bytes to pixels: 448 bytes at 4 per pixel are 112.
        if (code == BMPROP_ROWLENGTH) return platform->bytesperrow / platform->bytesperpixel;
        if (code == BMPROP_PIXELFORMAT) return platform->pixelformat;
        // Goes through the platform call and not the pixels field, so that a deferred fill is
        // written before anyone reads the memory.
        return reinterpret_cast<intptr_t>(ksos_BitMapPixels(platform));
    }
    // Codes not answered above belong to the display layer.
    return g_displayAttributes ? g_displayAttributes(bitmap, code) : 0;
}
