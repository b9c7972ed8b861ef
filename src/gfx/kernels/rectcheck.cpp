// The debug-build record of locked memory behind the kernels' rectangle checks.
#include "gfx/kernels/rectcheck.h"

#ifndef NDEBUG

#include <mutex>
#include <vector>

namespace {

// Each recorded lock is one such entry in a shared list. Unregistering removes a single entry,
// found by its start address or else by its key, and the range query looks for the entry whose
// bytes hold a given address.
struct lockedrange {
    const uint8_t *start;
    size_t bytes;
    uintptr_t key;
};

// Any thread: locks are taken wherever pixels are read, so the ranges are kept under this mutex.
std::mutex g_rangeMutex;
std::vector<lockedrange> &Ranges() {
    static std::vector<lockedrange> ranges;
    return ranges;
}

} // namespace

void GfxRegisterLock(const void *pixels, size_t bytes, uintptr_t key) {
    if (!pixels || bytes == 0) return;
    std::lock_guard<std::mutex> guard(g_rangeMutex);
    Ranges().push_back({static_cast<const uint8_t *>(pixels), bytes, key});
}

void GfxUnregisterLock(const void *pixels, uintptr_t key) {
    std::lock_guard<std::mutex> guard(g_rangeMutex);
    auto &ranges = Ranges();
    // Searched from the newest entry back, so when the same pixels are locked twice the later
    // record goes first and the earlier one still guards the memory. A key of 0 matches nothing.
    for (size_t i = ranges.size(); i-- > 0;) {
        bool match = pixels ? ranges[i].start == pixels : (key != 0 && ranges[i].key == key);
        if (match) {
            ranges.erase(ranges.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
}

bool GfxRangeInsideLock(const void *first, const void *last) {
    auto a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(last);
    std::lock_guard<std::mutex> guard(g_rangeMutex);
    for (const auto &r : Ranges()) {
        auto s = reinterpret_cast<uintptr_t>(r.start);
        // The first range that holds the start decides. Testing a >= s first keeps the unsigned
        // difference from wrapping. With 100 bytes from address 1000, a last byte at 1099 passes
        // and one at 1100 fails.
        if (a >= s && a - s < r.bytes) return b >= a && b - s < r.bytes;
    }
    return true;
}

bool GfxRectInside(const void *base, int64_t firstbyte, int64_t lastbyte, int64_t x, int64_t y, int64_t w,
                   int64_t h, int64_t rowitems, int64_t endx) {
    // An empty rectangle passes before any address is formed from its offsets.
    if (w < 1 || h < 1) return true;
    if (x < 0 || y < 0 || endx > rowitems) return false;
    auto *b = static_cast<const uint8_t *>(base);
    return GfxRangeInsideLock(b + firstbyte, b + lastbyte);
}

#endif
