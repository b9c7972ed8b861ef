// The string table: every string of the machine exists once, so equal strings are one object and
// string equality is pointer equality.
//
// The table is an open-addressing set with linear probing over a power-of-two array of 8-byte
// slots. A slot packs the string's address (48 bits, all a 64-bit Linux process is given unless it
// asks for more), 8 bits of the string's intern hash (the tag) and the slot's distance from the
// string's home slot (saturating at 255). A look-up reads the slots from the home slot on and looks
// at a string only when its tag matches, so a new string costs a cache line or two of the array and
// no string. The sweep walks the array in order and places the live strings of a cluster that lost
// some again (their distances give their home slots), so no deleted markers are ever left.
//
// The intern hash (vm_InternHash) only finds strings here and never leaves the process. The table
// hash that tables use (vm_HashString) is computed when a string is first used as a key.
#include "vm/internal/alloc.h"
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Long strings are hashed on at most about 32 bytes, sampled every step-th byte from the end.
uint32_t vm_HashString(const char *s, size_t len) {
    uint32_t h = static_cast<uint32_t>(len);
    const size_t step = (len >> 5) + 1;
    for (size_t i = len; i >= step; i -= step)
        h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]);
    return h;
}

uint32_t vm_ComputeStringHash(const vmstringinfo *s) {
    const uint32_t h = vm_HashString(s->data(), s->len());
    // Strings are never const objects: the const of the readers only says they change no bytes.
    const_cast<vmstringinfo *>(s)->gch.hash = h;
    return h;
}

namespace {

inline uint64_t Load64(const char *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t Load32(const char *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}
// The two halves of the full product folded together: every bit of either factor reaches the
// middle and top bits, and the fold brings them down to the low ones.
inline uint64_t Mix(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}
constexpr uint64_t kMix0 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix1 = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kMix2 = 0xCA5A826395121157ull;

} // namespace

namespace {

inline uint64_t InternHash(const char *s, size_t len) {
    uint64_t a, b;
    if (len <= 16) {
        // Two loads that may overlap cover every byte of a short string.
        if (len >= 8) {
            a = Load64(s);
            b = Load64(s + len - 8);
        } else if (len >= 4) {
            a = Load32(s);
            b = Load32(s + len - 4);
        } else if (len > 0) {
            const auto *u = reinterpret_cast<const unsigned char *>(s);
            a = (uint64_t(u[0]) << 16) | (uint64_t(u[len >> 1]) << 8) | u[len - 1];
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        uint64_t h = kMix2;
        size_t i = 0;
        for (; len - i > 16; i += 16) h = Mix(Load64(s + i) ^ kMix0, Load64(s + i + 8) ^ h);
        a = Load64(s + len - 16) ^ h;
        b = Load64(s + len - 8);
    }
    return Mix(a ^ kMix0, b ^ kMix1 ^ len);
}

} // namespace

uint64_t vm_InternHash(const char *s, size_t len) { return InternHash(s, len); }

// ---- the slots ----

namespace {

constexpr int kTagShift = 48;
constexpr int kDistShift = 56;
constexpr uint64_t kAddressMask = (uint64_t(1) << kTagShift) - 1;
constexpr uint64_t kTagMask = uint64_t(0xff) << kTagShift;
constexpr uint64_t kDistMax = 255; // a stored 255 means 255 or more

inline vmstringinfo *SlotString(uint64_t slot) {
    return reinterpret_cast<vmstringinfo *>(slot & kAddressMask);
}
// The tag, in place: the top 8 bits of the intern hash (the low bits choose the home slot).
inline uint64_t TagOf(uint64_t h) { return (h >> kDistShift) << kTagShift; }
inline uint64_t SlotDist(uint64_t slot) { return slot >> kDistShift; }
inline uint64_t WithDist(uint64_t slot, uint64_t dist) {
    return (slot & ~(kDistMax << kDistShift)) | ((dist < kDistMax ? dist : kDistMax) << kDistShift);
}
inline uint64_t MakeSlot(const vmstringinfo *s, uint64_t h, uint64_t dist) {
    return WithDist(reinterpret_cast<uintptr_t>(s) | TagOf(h), dist);
}
// Whether an address fits the slot's 48 bits.
inline bool Packable(const void *p) { return (reinterpret_cast<uintptr_t>(p) & ~kAddressMask) == 0; }

inline uint64_t StringInternHash(const vmstringinfo *s) { return InternHash(s->data(), s->len()); }

// The distance of the entry in slot i from its home slot; a saturated one is measured again.
inline uint64_t DistanceAt(const uint64_t *slots, size_t mask, size_t i) {
    const uint64_t d = SlotDist(slots[i]);
    if (d < kDistMax) return d;
    return (i - (StringInternHash(SlotString(slots[i])) & mask)) & mask;
}

// The table is never filled beyond three quarters, so probes stay short and an empty slot always
// ends them.
inline uint64_t Limit(uint64_t size) { return size - size / 4; }

// Places a string that is not in the array at the first empty slot from its home.
void Place(uint64_t *slots, size_t mask, const vmstringinfo *s, uint64_t h) {
    size_t i = h & mask;
    uint64_t dist = 0;
    while (slots[i]) {
        i = (i + 1) & mask;
        dist++;
    }
    slots[i] = MakeSlot(s, h, dist);
}

// Finds the string of these bytes, or returns NULL with the empty slot that ends its probe.
vmstringinfo *Find(const vmglobalinfo *g, const char *s, size_t len, uint64_t h, size_t *empty) {
    const uint64_t *slots = g->strt_slots;
    const size_t mask = size_t(g->strt_size) - 1;
    const uint64_t tag = TagOf(h);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots[i];
        if (slot == 0) {
            *empty = i;
            return nullptr;
        }
        if ((slot & kTagMask) != tag) continue;
        vmstringinfo *ts = SlotString(slot);
        if (ts->len() == len && (len == 0 || memcmp(ts->data(), s, len) == 0)) return ts;
    }
}

// How far ahead the walks over the array ask for the strings they will look at.
constexpr size_t kPrefetchAhead = 32;
inline void PrefetchString(uint64_t slot) { __builtin_prefetch(SlotString(slot)); }

// Allocates a zeroed array of size slots without raising; NULL when memory is short.
uint64_t *NewSlots(vmglobalinfo *g, size_t size) {
    void *p = vm_SystemRealloc(nullptr, size * sizeof(uint64_t));
    if (!p) return nullptr;
    memset(p, 0, size * sizeof(uint64_t));
    g->nblocks += size * sizeof(uint64_t);
    return static_cast<uint64_t *>(p);
}

// Moves every string into a new array of newsize slots (larger than the count). Raises nothing:
// returns 0 when there is no memory for the new array, and the table stays as it was.
int Rehash(vmstateinfo *L, size_t newsize) {
    vmglobalinfo *g = G(L);
    uint64_t *slots = NewSlots(g, newsize);
    if (!slots) return 0;
    const size_t mask = newsize - 1;
    const size_t oldsize = size_t(g->strt_size);
    uint64_t *old = g->strt_slots;
    for (size_t i = 0; i < oldsize; i++) {
        if (i + kPrefetchAhead < oldsize) PrefetchString(old[i + kPrefetchAhead]);
        if (old[i]) {
            const vmstringinfo *s = SlotString(old[i]);
            Place(slots, mask, s, StringInternHash(s));
        }
    }
    if (old) vm_FreeArray(L, old, oldsize);
    g->strt_slots = slots;
    g->strt_size = int32_t(newsize);
    return 1;
}

// Shrinks the array in place, so that the collector can shrink while memory is short: every entry
// is first packed at the top of the array, above the part that stays, and then placed anew below.
void ShrinkInPlace(vmstateinfo *L, size_t newsize) {
    vmglobalinfo *g = G(L);
    uint64_t *slots = g->strt_slots;
    const size_t oldsize = size_t(g->strt_size);
    size_t top = oldsize;
    for (size_t i = oldsize; i-- > 0;) {
        const uint64_t slot = slots[i];
        if (!slot) continue;
        slots[i] = 0;
        slots[--top] = slot; // top > i until here: nothing unread is overwritten
    }
    const size_t mask = newsize - 1;
    for (size_t i = top; i < oldsize; i++) {
        if (i + kPrefetchAhead < oldsize) PrefetchString(slots[i + kPrefetchAhead]);
        const vmstringinfo *s = SlotString(slots[i]);
        Place(slots, mask, s, StringInternHash(s));
    }
    // A shrink that finds no memory keeps the larger block.
    g->strt_slots =
        static_cast<uint64_t *>(vm_Realloc(L, slots, oldsize * sizeof(uint64_t), newsize * sizeof(uint64_t)));
    g->strt_size = int32_t(newsize);
}

constexpr size_t kMaxSize = size_t(1) << 30;
// Arrays stay larger than the pooled block classes: they are allocated outside vm_Realloc.
constexpr int kMinSize = 32;
static_assert(kMinSize * sizeof(uint64_t) > VM_POOL_MAX, "slot arrays are never pooled");

// Room for one more string, doubling the table once the count reaches its limit. Returns 0 when
// the table has moved (the caller probes again), 1 when it has not, and -1 when the string cannot
// be added: the doubling found no memory and the table has no slot to spare.
int MakeRoom(vmstateinfo *L) {
    vmglobalinfo *g = G(L);
    const uint64_t size = uint64_t(g->strt_size);
    if (g->strt_nuse + 1 <= Limit(size)) return 1;
    if (size < kMaxSize && Rehash(L, size_t(size) * 2)) return 0;
    // Beyond the limit the probes grow longer, but one slot must stay empty to end them.
    return g->strt_nuse + 2 <= size ? 1 : -1;
}

} // namespace

void vm_ResizeStringTable(vmstateinfo *L, int newsize) {
    vmglobalinfo *g = G(L);
    if (newsize < kMinSize) newsize = kMinSize;
    if (newsize < g->strt_size) {
        if (uint64_t(newsize) > g->strt_nuse && g->strt_nuse <= uint64_t(g->strt_size - newsize))
            ShrinkInPlace(L, size_t(newsize));
        return;
    }
    if (newsize > g->strt_size && !Rehash(L, size_t(newsize))) vm_RaiseError(L, ERR_MEM);
}

void vm_FreeStringTable(vmstateinfo *L) {
    vmglobalinfo *g = G(L);
    if (g->strt_slots) vm_FreeArray(L, g->strt_slots, size_t(g->strt_size));
    g->strt_slots = nullptr;
    g->strt_size = 0;
}

namespace {

// The mask of the occupied slots among slots[0..n-1] (n <= 64), bit j for slot j. Two slots at a
// time where the processor has 128-bit integer compares: a slot is empty when both its halves are 0.
inline uint64_t OccupiedMask(const uint64_t *slots, size_t n) {
    uint64_t used = 0;
    size_t j = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; j + 2 <= n; j += 2) {
        const __m128i halves =
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(slots + j)), zero);
        const __m128i empty = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
        used |= uint64_t(_mm_movemask_pd(_mm_castsi128_pd(empty)) ^ 3) << j;
    }
#endif
    for (; j < n; j++) used |= uint64_t(slots[j] != 0) << j;
    return used;
}

// The walk of a sweep over the slots (see vm_SweepStringTable).
struct StringSweep {
    vmstateinfo *L;
    uint64_t *slots;
    size_t mask;
    int limit;
    size_t prev;        // the last occupied slot looked at
    bool holes = false; // a slot of the current cluster was emptied
    uint64_t freed = 0;

    void Visit(size_t i) {
        if (i != ((prev + 1) & mask)) holes = false; // a new cluster
        prev = i;
        PrefetchString(slots[(i + kPrefetchAhead) & mask]);
        const uint64_t slot = slots[i];
        vmstringinfo *s = SlotString(slot);
        if ((s->gch.marked & ~(VM_MARK_WEAKKEYS | VM_MARK_WEAKVALUES)) > limit) {
            s->gch.marked &= ~VM_MARK_REACHED;
            if (holes) Replace(i, slot);
            return;
        }
        vm_FreeBlock(L, s, vm_SizeString(s->len()));
        freed++;
        slots[i] = 0;
        holes = true;
    }

    // Places the live string of slot i again from its home: at slot i or before it.
    void Replace(size_t i, uint64_t slot) {
        const size_t home = (i - DistanceAt(slots, mask, i)) & mask;
        slots[i] = 0;
        size_t j = home;
        while (slots[j]) j = (j + 1) & mask;
        slots[j] = WithDist(slot, (j - home) & mask);
    }

    // Visits the occupied slots of from..to-1 in order, finding them 64 at a time from a mask, so
    // that the empty slots between cost no branch each.
    void Run(size_t from, size_t to) {
        for (size_t base = from; base < to; base += 64) {
            uint64_t used = OccupiedMask(slots + base, to - base < 64 ? to - base : 64);
            // Visits only change slot i and slots before it, so the mask holds for the rest.
            for (; used; used &= used - 1) Visit(base + size_t(__builtin_ctzll(used)));
        }
    }
};

} // namespace

uint64_t vm_SweepStringTable(vmstateinfo *L, int limit) {
    vmglobalinfo *g = G(L);
    uint64_t *slots = g->strt_slots;
    const size_t size = size_t(g->strt_size);
    if (!slots) return 0;
    // Walk from just after an empty slot, so that a cluster that wraps around the end is walked in
    // one piece. Dead strings leave holes; a live string after a hole in its cluster is placed
    // again from its home, which puts it at or before its old slot: the walked part never moves
    // again, and every probe in it runs over live strings only.
    size_t start = 0;
    while (slots[start]) start++;
    StringSweep sweep{L, slots, size - 1, limit, start};
    sweep.Run(start + 1, size);
    sweep.Run(0, start);
    g->strt_nuse -= sweep.freed;
    return sweep.freed;
}

// ---- making strings ----

namespace {

// Fills the header of a record laid out for len bytes and ends its bytes.
void InitRecord(vmstringinfo *ts, size_t len) {
    ts->gch.next = nullptr; // unused: the table holds strings, no list does
    ts->gch.tt = VMT_STRING;
    ts->gch.marked = 0;
    ts->gch.hash = 0; // the table hash is computed on first use as a key
    ts->setLen(len);
    ts->data()[len] = '\0';
}

void Insert(vmglobalinfo *g, size_t empty, const vmstringinfo *ts, uint64_t h) {
    const size_t mask = size_t(g->strt_size) - 1;
    g->strt_slots[empty] = MakeSlot(ts, h, (empty - (h & mask)) & mask);
    g->strt_nuse++;
}

// The slot a new string of hash h goes to, after any growth; raises ERR_MEM (owning nothing) when
// the table can take no more.
size_t SlotForNew(vmstateinfo *L, const char *s, size_t len, uint64_t h, size_t empty) {
    const int room = MakeRoom(L);
    if (room < 0) vm_RaiseError(L, ERR_MEM);
    if (room == 0) Find(G(L), s, len, h, &empty);
    return empty;
}

} // namespace

vmstringinfo *vm_InternString(vmstateinfo *L, const char *s, size_t len) {
    const uint64_t h = InternHash(s, len);
    size_t empty;
    if (vmstringinfo *ts = Find(G(L), s, len, h, &empty)) return ts;
    // A length this large cannot be allocated; refuse it before the size wraps.
    if (len > SIZE_MAX - vmstringinfo::kLongHeader - 8) vm_RaiseError(L, ERR_MEM);
    empty = SlotForNew(L, s, len, h, empty);
    const size_t size = vm_SizeString(len);
    // Most new strings are short and come straight from the block lists.
    auto *ts = static_cast<vmstringinfo *>(size <= VM_POOL_MAX ? vm_AllocSmall(L, size)
                                                               : vm_Realloc(L, nullptr, 0, size));
    if (!Packable(ts)) {
        vm_FreeBlock(L, ts, size);
        vm_RaiseError(L, ERR_MEM);
    }
    InitRecord(ts, len);
    vm_CopyBytes(ts->data(), s, len);
    Insert(G(L), empty, ts, h);
    return ts;
}

// ---- Strings built in place ----
// A block is laid out as the long string it becomes: the record's room, the bytes, one byte for the
// zero.

static char *BlockStart(char *data) { return data - vmstringinfo::kLongHeader; }
static size_t BlockSize(size_t len) { return vmstringinfo::kLongHeader + len + 1; }

// Results shorter than this are copied into a fresh record instead: they are short strings, laid
// out otherwise, and the allocator pools small blocks by size class, which a block of another size
// must never join.
static constexpr size_t kAdoptMin = VM_SHORT_STRING_LIMIT;
static_assert(kAdoptMin > VM_POOL_MAX, "adopted blocks are never pooled");

int vm_ReserveStringBlock(vmstringblockinfo *b, size_t total) {
    if (total <= b->capacity && b->data) return 1;
    const size_t grown = b->capacity < 64 ? 64 : b->capacity + b->capacity / 2;
    size_t want = total > grown ? total : grown;
    if (want > SIZE_MAX - vmstringinfo::kLongHeader - 8) {
        want = total;
        if (want > SIZE_MAX - vmstringinfo::kLongHeader - 8) return 0;
    }
    void *p = vm_SystemRealloc(b->data ? BlockStart(b->data) : nullptr, BlockSize(want));
    if (!p) return 0;
    b->data = static_cast<char *>(p) + vmstringinfo::kLongHeader;
    b->capacity = want;
    return 1;
}

void vm_FreeStringBlock(vmstringblockinfo *b) {
    if (b->data) free(BlockStart(b->data));
    b->data = nullptr;
    b->size = 0;
    b->capacity = 0;
}

vmstringinfo *vm_AdoptStringBlock(vmstateinfo *L, vmstringblockinfo *b) {
    const size_t len = b->data ? b->size : 0;
    if (len < kAdoptMin) {
        vmstringinfo *ts = vm_InternString(L, b->data ? b->data : "", len);
        vm_FreeStringBlock(b);
        return ts;
    }
    const uint64_t h = InternHash(b->data, len);
    vmglobalinfo *g = G(L);
    size_t empty;
    if (vmstringinfo *ts = Find(g, b->data, len, h, &empty)) {
        vm_FreeStringBlock(b);
        return ts;
    }
    // The builder owns the block until it is linked: a failure frees it before raising.
    const int room = MakeRoom(L);
    if (room < 0) {
        vm_FreeStringBlock(b);
        vm_RaiseError(L, ERR_MEM);
    }
    if (room == 0) Find(g, b->data, len, h, &empty);
    char *block = BlockStart(b->data);
    if (b->capacity != len) {
        // Give back what the building did not use; a shrink that fails keeps the larger block.
        if (void *p = vm_SystemRealloc(block, BlockSize(len))) block = static_cast<char *>(p);
    }
    b->data = nullptr;
    b->size = 0;
    b->capacity = 0;
    if (!Packable(block)) {
        free(block);
        vm_RaiseError(L, ERR_MEM);
    }
    g->nblocks += vm_SizeString(len);
    auto *ts = reinterpret_cast<vmstringinfo *>(block);
    InitRecord(ts, len);
    Insert(g, empty, ts, h);
    return ts;
}
