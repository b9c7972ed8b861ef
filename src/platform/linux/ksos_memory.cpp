// Memory allocation, its policy for large blocks, and the time of day.
#include <malloc.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/os/ksos.h"
#include "platform/os/ksos_allocpolicy.h"

void *ksos_AllocMem(size_t size, uint32_t clear) {
    if (size == 0) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void ksos_FreeMem(void *mem) { std::free(mem); }

void ksos_DiscardMemory(void *start, size_t length) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

namespace {
// Rows shorter than this are copied through the cache: their stores would fill the write-combining
// buffers by halves, and a short destination is cheap to read in.
constexpr size_t kStreamRowBytes = 1024;
} // namespace

void ksos_StreamRows(void *dest, size_t destpitch, const void *source, size_t sourcepitch, size_t rowbytes,
                     size_t rows) {
    auto *d = static_cast<uint8_t *>(dest);
    const auto *s = static_cast<const uint8_t *>(source);
#ifdef __SSE2__
    if (rowbytes >= kStreamRowBytes) {
        for (size_t y = 0; y < rows; y++, d += destpitch, s += sourcepitch) {
            // The bytes up to the first 16-byte boundary of the destination, the aligned body, the rest.
            const size_t lead = std::min(rowbytes, (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
            std::memcpy(d, s, lead);
            size_t i = lead;
            for (; i + 64 <= rowbytes; i += 64) {
                const auto *from = reinterpret_cast<const __m128i *>(s + i);
                auto *to = reinterpret_cast<__m128i *>(d + i);
                const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1),
                              c = _mm_loadu_si128(from + 2), e = _mm_loadu_si128(from + 3);
                _mm_stream_si128(to, a);
                _mm_stream_si128(to + 1, b);
                _mm_stream_si128(to + 2, c);
                _mm_stream_si128(to + 3, e);
            }
            for (; i + 16 <= rowbytes; i += 16)
                _mm_stream_si128(reinterpret_cast<__m128i *>(d + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
            std::memcpy(d + i, s + i, rowbytes - i);
        }
        // The streamed stores are ordered before whatever the caller does next (a present, an unlock).
        _mm_sfence();
        return;
    }
#endif
    for (size_t y = 0; y < rows; y++, d += destpitch, s += sourcepitch) std::memcpy(d, s, rowbytes);
}

namespace {
// Transparent huge pages of 2 MB.
constexpr size_t kHuge = size_t(2) << 20;
// Blocks above this size are mappings of their own (see ksos_SetAllocationPolicy).
constexpr size_t kMapAbove = size_t(32) << 20;
// New blocks above this size are laid out on whole huge pages (see NewLargeBlock).
constexpr size_t kAlignAbove = 4 * kHuge;

// Advises every whole huge page of [from, to).
void AdviseHugePages(uintptr_t from, uintptr_t to) {
    const uintptr_t first = (from + kHuge - 1) & ~uintptr_t(kHuge - 1);
    const uintptr_t end = to & ~uintptr_t(kHuge - 1);
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

// A new large block starts on a huge-page boundary and fills whole huge pages, all of them advised, so
// that its first writes take one fault per huge page. A block placed anywhere in the heap shares its
// first and last huge pages with other blocks; those cannot be advised without covering the other
// blocks, and take a fault per ordinary page. The gap in front of the block stays free for other
// blocks, which fault it in by ordinary pages in turn; the room past the size asked for is less than
// one huge page. For blocks of up to 8 MB the gap cost what the alignment saved (1e6 short strings in
// a table: 8 MB string table); a text of 10 MB built whole went from about 2250 faults to 230.
void *NewLargeBlock(size_t size) {
    if (size > SIZE_MAX - kHuge) return nullptr;
    const size_t room = (size + kHuge - 1) & ~(kHuge - 1);
    void *p = std::aligned_alloc(kHuge, room);
    if (p) madvise(p, room, MADV_HUGEPAGE);
    return p;
}

// Whether a block is in the heap (not a mapping of its own).
bool InHeap(const void *block) {
    return reinterpret_cast<uintptr_t>(block) < reinterpret_cast<uintptr_t>(sbrk(0));
}

} // namespace

void ksos_SetAllocationPolicy(void) {
    // A block above the mapping threshold is a mapping of its own: growing it remaps it and a free
    // unmaps it, so a table that doubles its parts to some megabytes maps, faults and unmaps its memory
    // again at every step. Up to 32 MB (the largest threshold the allocator would reach by itself) they
    // come from the heap instead. Twice that of free memory at the heap's end is kept (the allocator's
    // own ratio of the two) rather than handed back and faulted in again, and the heap grows by that
    // threshold at a time (address space only: nothing is touched before it is used).
    mallopt(M_MMAP_THRESHOLD, int(kMapAbove));
    mallopt(M_TRIM_THRESHOLD, int(2 * kMapAbove));
    mallopt(M_TOP_PAD, int(kMapAbove));
}

void *ksos_ReallocBlock(void *block, size_t size) {
    if (!block && size > kAlignAbove) return NewLargeBlock(size);
    void *p = std::realloc(block, size);
    if (!p || size < kHuge) return p;
    // Only the whole huge pages inside the block: a huge page that it shares with other blocks would
    // make all of their memory resident. A heap block also has the free room at the heap's end advised,
    // as much as the block holds and from the next huge page on, where the block grows in place or its
    // copy goes when it doubles (the new half is advised when it comes back from here).
    const uintptr_t from = reinterpret_cast<uintptr_t>(p), to = from + size;
    AdviseHugePages(from, to);
    if (InHeap(p)) {
        const uintptr_t heapend = reinterpret_cast<uintptr_t>(sbrk(0));
        const uintptr_t room = std::max(to + 1, heapend - mallinfo2().keepcost);
        AdviseHugePages(room, std::min(heapend, room + size));
    }
    return p;
}

double ksos_GetTimeSeconds(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
