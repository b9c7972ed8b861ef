// The string table: every string of the machine exists once, so equal strings are one object and
// string equality is pointer equality. Strings live only in the bucket chains of this table.
#include "vm/internal/object.h"
#include "vm/vm_errcodes.h"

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

static vmstringinfo *NewString(vmstateinfo *L, const char *s, size_t len, uint32_t h) {
    // A length this large cannot be allocated; refuse it before the size wraps.
    if (len > SIZE_MAX - sizeof(vmstringinfo) - 8) vm_RaiseError(L, ERR_MEM);
    auto *ts = static_cast<vmstringinfo *>(vm_Realloc(L, nullptr, 0, vm_SizeString(len)));
    ts->gch.tt = VMT_STRING;
    ts->gch.marked = 0;
    ts->gch.flags = 0;
    ts->gch.hash = h;
    ts->len = len;
    if (len) memcpy(ts->data(), s, len);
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

vmstringinfo *vm_InternString(vmstateinfo *L, const char *s, size_t len) {
    const uint32_t h = vm_HashString(s, len);
    vmglobalinfo *g = G(L);
    for (vmstringinfo *ts = g->strt_hash[h & uint32_t(g->strt_size - 1)]; ts;
         ts = reinterpret_cast<vmstringinfo *>(ts->gch.next)) {
        if (ts->hash() == h && ts->len == len && (len == 0 || memcmp(ts->data(), s, len) == 0)) return ts;
    }
    return NewString(L, s, len, h);
}
