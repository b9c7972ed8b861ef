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

namespace {
// Transparent huge pages of 2 MB.
constexpr size_t kHuge = size_t(2) << 20;
// The advice that makes a range one huge page at once (Linux 6.1 on; older systems refuse it).
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif
} // namespace

size_t ksos_LargeBlockRoom(size_t size) {
    // The allocator maps a large block by itself with a few bytes of bookkeeping in front (its own
    // and the caller's header, well under 64), and the system places a mapping of whole huge pages on
    // a huge-page boundary: asking for a whole number of huge pages less those bytes gives one.
    constexpr size_t kFront = 64;
    if (size < 2 * kHuge || size > SIZE_MAX - 2 * kHuge) return size;
    return ((size + kFront + kHuge - 1) & ~(kHuge - 1)) - kFront;
}

void ksos_AdviseLargeBlock(void *mem, size_t size) {
    // The advice covers every huge page the block touches: a large block is a mapping of its own whose
    // first and last huge pages also hold the allocator's bookkeeping and the unused end, and a huge
    // page can back them only when the whole of it is advised. Where the block shares its end pages
    // with a neighbour, the neighbour's part of those two pages may be backed by huge pages too; the
    // advice never changes what any block holds.
    if (!mem || size < 2 * kHuge) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mem) & ~uintptr_t(kHuge - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(mem) + size - 1;
    if (last < start) return;
    const uintptr_t end = (last | (kHuge - 1)) + 1;
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    // The allocator has already written its bookkeeping in front of the block, so the first huge page
    // holds an ordinary page and would take the rest of its first writes one ordinary page at a time:
    // it is made one huge page now (its bytes are kept).
    if (start < reinterpret_cast<uintptr_t>(mem)) madvise(reinterpret_cast<void *>(start), kHuge, kCollapse);
}

double ksos_GetTimeSeconds(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
