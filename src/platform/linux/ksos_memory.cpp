// Memory allocation and the time of day.
#include <sys/mman.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>

#include "platform/os/ksos.h"

void *ksos_AllocMem(size_t size, uint32_t clear) {
    if (size == 0) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void ksos_FreeMem(void *mem) { std::free(mem); }

void ksos_AdviseLargeBlock(void *mem, size_t size) {
    // Transparent huge pages of 2 MB: only whole pages inside the block are advised, so that no
    // neighbouring allocation changes; with fewer than two of them the gain is not worth a call.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mem) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(mem) + size) & ~(kHuge - 1);
    if (!mem || end <= start || end - start < 2 * kHuge) return;
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

double ksos_GetTimeSeconds(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
