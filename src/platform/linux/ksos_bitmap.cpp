// Plain offscreen bitmaps in the display pixel format, and the display stubs that need nothing here.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <numeric>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/linux/ksos_linux.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_allocpolicy.h"

namespace {

std::atomic<uint32_t> displayPixelFormat{KSOS_PIXFMT_UNSET};

// The platform's display format on Linux: ARGB32 (format 10, the word 0xAARRGGBB), the layout of
// SDL_PIXELFORMAT_ARGB8888 textures, so presenting a display bitmap is a copy without a swap.
constexpr uint32_t kDefaultPixelFormat = 10;

// Bits and bytes per pixel of the pixel formats 0-14; other codes have neither.
constexpr uint8_t kFormatBits[15] = {15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8};
constexpr uint8_t kFormatBytes[15] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1};

uint32_t EffectivePixelFormat() {
    uint32_t format = displayPixelFormat.load(std::memory_order_relaxed);
    return format == KSOS_PIXFMT_UNSET ? kDefaultPixelFormat : format;
}

// Serialises the writing of deferred fills: two threads may reach one bitmap's pixels at once.
std::mutex pendingFillMutex;

void WritePendingFill(osbitmapinfo *bitmap) {
    std::lock_guard<std::mutex> guard(pendingFillMutex);
    std::atomic_ref<uint32_t> pending(bitmap->fillpending);
    if (!pending.load(std::memory_order_relaxed)) return;
    // Whole rows, padding included: the words are contiguous and one pass writes them.
    auto *words = reinterpret_cast<uint32_t *>(bitmap->pixels);
    std::fill_n(words, size_t(bitmap->bytesperrow / 4) * bitmap->height, bitmap->fillpixel);
    pending.store(0, std::memory_order_release);
}

} // namespace

void ksos_SetDisplayPixelFormat(uint32_t format) {
    displayPixelFormat.store(format, std::memory_order_relaxed);
}

uint32_t ksos_GetDisplayPixelFormat(void) { return displayPixelFormat.load(std::memory_order_relaxed); }

int ksos_GetDisplayDepth(void) {
    uint32_t format = EffectivePixelFormat();
    return format < 15 ? kFormatBits[format] : 0;
}

namespace {

// The pixel format, pixel size and row length of a new bitmap of the given width.
struct bitmaplayout {
    uint32_t format;
    uint64_t bpp, rowbytes;
};

bitmaplayout LayoutFor(uint32_t width) {
    bitmaplayout l{};
    l.format = EffectivePixelFormat();
    l.bpp = l.format < 15 ? kFormatBytes[l.format] : 0;
    l.rowbytes = ((static_cast<uint64_t>(width) + 3) & ~uint64_t{3}) * l.bpp;
    return l;
}

// The record of a bitmap over pixels already made; NULL when there is no memory for it.
osbitmapinfo *NewBitMapRecord(uint32_t width, uint32_t height, const bitmaplayout &l, uint8_t *pixels) {
    auto *bitmap = static_cast<osbitmapinfo *>(ksos_AllocMem(sizeof(osbitmapinfo), 1));
    if (!bitmap) return nullptr;
    bitmap->pixels = pixels;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bytesperrow = static_cast<uint32_t>(l.rowbytes);
    bitmap->bytesperpixel = static_cast<uint32_t>(l.bpp);
    bitmap->pixelformat = l.format;
    return bitmap;
}

} // namespace

osbitmapinfo *ksos_AllocBitMap(uint32_t width, uint32_t height, uint32_t flags, uint32_t *echo,
                               uint32_t *foreign, void *) {
    // The built-in bitmap hook (KSOS_BMF_HOOK) never provides pixels in this system, so every
    // bitmap gets pixels of its own.
    if (echo) *echo = (flags & KSOS_BMF_ECHO) ? 1 : 0;
    if (foreign) *foreign = 0;

    const bitmaplayout l = LayoutFor(width);
    if (l.rowbytes > UINT32_MAX || (height != 0 && l.rowbytes > SIZE_MAX / height)) return nullptr;
    size_t size = static_cast<size_t>(l.rowbytes) * height;
    if (size == 0) return nullptr;

    // Pictures of megabytes (a full-screen display's) are drawn into at scattered places: with 4 KB
    // pages every row of a small blit is a page of its own and the page walks cost more than the
    // copying. The allocator's large blocks lie on huge pages.
    auto *pixels = static_cast<uint8_t *>(ksos_ReallocBlock(nullptr, size));
    if (!pixels) return nullptr;
    osbitmapinfo *bitmap = NewBitMapRecord(width, height, l, pixels);
    if (!bitmap) ksos_FreeMem(pixels);
    return bitmap;
}

void ksos_FreeBitMap(osbitmapinfo *bitmap) {
    if (!bitmap) return;
    // A window's framebuffer is the window's: the bitmap's own pixels are freed.
    if (bitmap->ownpixels) kslinux::ForgetFramebufferBitmap(bitmap);
    if (bitmap->ownpixels) bitmap->pixels = bitmap->ownpixels; // no window had it
    if (bitmap->bandmapping)
        munmap(bitmap->pixels, bitmap->bandmapping);
    else if (!bitmap->foreign)
        ksos_FreeMem(bitmap->pixels);
    ksos_FreeMem(bitmap);
}

osbitmapinfo *ksos_AllocBandBitMap(uint32_t width, uint32_t height, size_t bandbytes, uint32_t minrows,
                                   uint32_t *bandrows) {
    *bandrows = 0;
    const bitmaplayout l = LayoutFor(width);
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (l.rowbytes == 0 || height == 0 || l.rowbytes > bandbytes) return nullptr;
    // The band's bytes are whole pages when its rows are a multiple of this many.
    const uint64_t unit = page / std::gcd(l.rowbytes, page);
    const uint64_t rows = bandbytes / l.rowbytes / unit * unit;
    if (rows < std::max<uint64_t>(minrows, 1) || rows >= height) return nullptr;
    const uint64_t band = rows * l.rowbytes, copies = (height + rows - 1) / rows;
    const uint64_t length = band * copies;
    if (length > SIZE_MAX / 2) return nullptr;
    // The address range is reserved first, then the one band of memory is mapped at each of its
    // band-sized places.
    void *base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const int fd = memfd_create("kestrelle-band", MFD_CLOEXEC);
    bool mapped = fd >= 0 && ftruncate(fd, static_cast<off_t>(band)) == 0;
    for (uint64_t i = 0; mapped && i < copies; i++)
        mapped = mmap(static_cast<uint8_t *>(base) + i * band, band, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    if (fd >= 0) close(fd);
    osbitmapinfo *bitmap = mapped ? NewBitMapRecord(width, height, l, static_cast<uint8_t *>(base)) : nullptr;
    if (!bitmap) {
        munmap(base, length);
        return nullptr;
    }
    bitmap->bandmapping = length;
    *bandrows = static_cast<uint32_t>(rows);
    return bitmap;
}

int ksos_DeferBitMapFill(osbitmapinfo *bitmap, uint32_t pixel) {
    if (!bitmap || bitmap->foreign || bitmap->bytesperpixel != 4) return 0;
    std::lock_guard<std::mutex> guard(pendingFillMutex);
    bitmap->fillpixel = pixel;
    std::atomic_ref<uint32_t>(bitmap->fillpending).store(1, std::memory_order_release);
    return 1;
}

uint8_t *ksos_BitMapPixels(osbitmapinfo *bitmap) {
    if (std::atomic_ref<uint32_t>(bitmap->fillpending).load(std::memory_order_acquire))
        WritePendingFill(bitmap);
    return bitmap->pixels;
}

int ksos_LockBitMap(osbitmapinfo *bitmap, bitmaplockinfo *lock) {
    if (!bitmap || bitmap->foreign) {
        lock->locked = 0;
        return 0;
    }
    lock->pixels = ksos_BitMapPixels(bitmap);
    lock->locked = 1;
    lock->pixelformat = bitmap->pixelformat;
    lock->bytesperpixel = bitmap->bytesperpixel;
    lock->rowlength = bitmap->bytesperrow / bitmap->bytesperpixel;
    lock->width = bitmap->width;
    lock->height = bitmap->height;
    return 1;
}

void ksos_UnLockBitMap(osbitmapinfo *) {}

int ksos_BeginDoubleBuffer(displayarrayinfo *) { return 0; }

int ksos_EndDoubleBuffer(displayarrayinfo *) { return 0; }

int ksos_Flip(displayarrayinfo *) { return 0; }

void ksos_ResetInputState(displayarrayinfo *) {}

void ksos_EnterAudioThread(void) {}
