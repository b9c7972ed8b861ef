// Memory allocation, its policy for large blocks, and the time of day.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/os/ksos.h"
#include "platform/os/ksos_allocpolicy.h"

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

namespace {
// Blocks above this size are mappings of their own (see ksos_SetAllocationPolicy).
constexpr size_t kMapAbove = size_t(32) << 20;

// Advises every whole huge page of [from, to).
void AdviseHugePages(uintptr_t from, uintptr_t to) {
    const uintptr_t first = (from + kHuge - 1) & ~uintptr_t(kHuge - 1);
    const uintptr_t end = to & ~uintptr_t(kHuge - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}
} // namespace

void ksos_SetAllocationPolicy(void) {
    // A block above the mapping threshold is a mapping of its own: growing it remaps it and a free
    // unmaps it, so a table that doubles its parts to some megabytes maps, faults and unmaps its memory
    // again at every step. Up to 32 MB (the largest threshold the allocator would reach by itself) they
    // come from the heap instead. Twice that of free memory at the heap's end is kept (the allocator's
    // own ratio of the two) rather than handed back and faulted in again, and the heap grows by that
    // threshold at a time, so that the next large block finds room that ksos_ReallocBlock has advised.
    mallopt(M_MMAP_THRESHOLD, int(kMapAbove));
    mallopt(M_TRIM_THRESHOLD, int(2 * kMapAbove));
    mallopt(M_TOP_PAD, int(kMapAbove));
}

void *ksos_ReallocBlock(void *block, size_t size) {
    void *p = std::realloc(block, size);
    if (!p || size < kHuge) return p;
    // Only the whole huge pages inside the block: a huge page that it shares with other blocks would
    // make all of their memory resident. A block in the heap also has the free room above it advised,
    // as much as the block holds, from the next huge page on (the allocator writes its bookkeeping right
    // after the block): when the block doubles, its copy goes there and takes huge pages too (the new
    // half is advised when it comes back from here).
    const uintptr_t from = reinterpret_cast<uintptr_t>(p), to = from + size;
    AdviseHugePages(from, to);
    const uintptr_t heapend = reinterpret_cast<uintptr_t>(sbrk(0));
    if (from < heapend && to < heapend) AdviseHugePages(to + 1, std::min(heapend, to + size));
    return p;
}

double ksos_GetTimeSeconds(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
