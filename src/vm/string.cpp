// The string table: every string of the machine exists once, so equal strings are one object and
// string equality is pointer equality. Strings live only in the bucket chains of this table.
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>

// Long strings are hashed on at most about 32 bytes, sampled every step-th byte from the end.
uint32_t vm_HashString(const char *s, size_t len) {
    uint32_t h = static_cast<uint32_t>(len);
    const size_t step = (len >> 5) + 1;
    for (size_t i = len; i >= step; i -= step)
        h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]);
    return h;
}

void vm_ResizeStringTable(vmstateinfo *L, int newsize) {
    vmglobalinfo *g = G(L);
    if (newsize < g->strt_size) {
        // A shrink needs no new memory (the collector shrinks while memory may be short): every
        // chain of an upper bucket moves onto the bucket its hashes share under the smaller mask, and
        // the array then shrinks in place.
        const uint32_t mask = uint32_t(newsize) - 1;
        for (int i = newsize; i < g->strt_size; i++) {
            while (vmstringinfo *s = g->strt_hash[i]) {
                g->strt_hash[i] = reinterpret_cast<vmstringinfo *>(s->gch.next);
                vmstringinfo **b = &g->strt_hash[uint32_t(i) & mask];
                s->gch.next = reinterpret_cast<vmgcheaderinfo *>(*b);
                *b = s;
            }
        }
        g->strt_hash = static_cast<vmstringinfo **>(vm_Realloc(L, g->strt_hash,
                                                               sizeof(vmstringinfo *) * size_t(g->strt_size),
                                                               sizeof(vmstringinfo *) * size_t(newsize)));
        g->strt_size = newsize;
        return;
    }
    vmstringinfo **buckets = vm_NewArray<vmstringinfo *>(L, size_t(newsize));
    for (int i = 0; i < newsize; i++) buckets[i] = nullptr;
    const uint32_t mask = uint32_t(newsize) - 1;
    for (int i = 0; i < g->strt_size; i++) {
        vmstringinfo *s = g->strt_hash[i];
        while (s) {
            vmstringinfo *next = reinterpret_cast<vmstringinfo *>(s->gch.next);
            vmstringinfo **b = &buckets[s->hash() & mask];
            s->gch.next = reinterpret_cast<vmgcheaderinfo *>(*b);
            *b = s;
            s = next;
        }
    }
    vm_FreeArray(L, g->strt_hash, size_t(g->strt_size));
    g->strt_hash = buckets;
    g->strt_size = newsize;
}

void vm_FreeStringTable(vmstateinfo *L) {
    vmglobalinfo *g = G(L);
    vm_FreeArray(L, g->strt_hash, size_t(g->strt_size));
    g->strt_hash = nullptr;
    g->strt_size = 0;
}

// Links a filled record into its bucket; the table grows once it holds as many strings as buckets.
static vmstringinfo *LinkString(vmstateinfo *L, vmstringinfo *ts, size_t len, uint32_t h) {
    ts->gch.tt = VMT_STRING;
    ts->gch.marked = 0;
    ts->gch.hash = h;
    ts->setLen(len);
    ts->data()[len] = '\0';

    vmglobalinfo *g = G(L);
    vmstringinfo **b = &g->strt_hash[h & uint32_t(g->strt_size - 1)];
    ts->gch.next = reinterpret_cast<vmgcheaderinfo *>(*b);
    *b = ts;
    const uint64_t before = g->strt_nuse++;
    if (before >= uint64_t(g->strt_size) && g->strt_size <= 1073741822)
        vm_ResizeStringTable(L, g->strt_size * 2);
    return ts;
}

static vmstringinfo *NewString(vmstateinfo *L, const char *s, size_t len, uint32_t h) {
    // A length this large cannot be allocated; refuse it before the size wraps.
    if (len > SIZE_MAX - vmstringinfo::kLongHeader - 8) vm_RaiseError(L, ERR_MEM);
    auto *ts = static_cast<vmstringinfo *>(vm_Realloc(L, nullptr, 0, vm_SizeString(len)));
    if (len) memcpy(reinterpret_cast<char *>(ts) + vmstringinfo::headerSize(len), s, len);
    return LinkString(L, ts, len, h);
}

static vmstringinfo *FindString(vmglobalinfo *g, const char *s, size_t len, uint32_t h) {
    for (vmstringinfo *ts = g->strt_hash[h & uint32_t(g->strt_size - 1)]; ts;
         ts = reinterpret_cast<vmstringinfo *>(ts->gch.next)) {
        if (ts->hash() == h && ts->len() == len && (len == 0 || memcmp(ts->data(), s, len) == 0)) return ts;
    }
    return nullptr;
}

vmstringinfo *vm_InternString(vmstateinfo *L, const char *s, size_t len) {
    const uint32_t h = vm_HashString(s, len);
    if (vmstringinfo *ts = FindString(G(L), s, len, h)) return ts;
    return NewString(L, s, len, h);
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
    const uint32_t h = vm_HashString(b->data, len);
    vmglobalinfo *g = G(L);
    if (vmstringinfo *ts = FindString(g, b->data, len, h)) {
        vm_FreeStringBlock(b);
        return ts;
    }
    char *block = BlockStart(b->data);
    if (b->capacity != len) {
        // Give back what the building did not use; a shrink that fails keeps the larger block.
        if (void *p = vm_SystemRealloc(block, BlockSize(len))) block = static_cast<char *>(p);
    }
    b->data = nullptr;
    b->size = 0;
    b->capacity = 0;
    g->nblocks += vm_SizeString(len);
    return LinkString(L, reinterpret_cast<vmstringinfo *>(block), len, h);
}
