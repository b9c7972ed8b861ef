// Index caches: filling an entry from a walk of the "__index" chain of tables.
#include "vm/internal/indexcache.h"
#include "vm/internal/value.h"

#include <cstring>

namespace {

// Chains longer than this (class hierarchies that deep) are looked up without the cache.
constexpr int kMaxCachedDepth = 8;

vmindexcacheinfo *Entry(vmstateinfo *L, vmprotoinfo *p, uint32_t kindex) {
    if (!p->icache) {
        p->icache = vm_NewArray<vmindexcacheinfo>(L, size_t(p->sizek));
        memset(static_cast<void *>(p->icache), 0, size_t(p->sizek) * sizeof(vmindexcacheinfo));
    }
    return &p->icache[kindex];
}

void FillEntry(vmstateinfo *L, vmprotoinfo *p, int kindex, const vmtableinfo *t, const vmvalueinfo *slot) {
    if (kindex < 0) return;
    vmindexcacheinfo *e = Entry(L, p, uint32_t(kindex));
    e->tag = t->tag;
    e->epoch = vm_IndexEpoch;
    e->mt = t->metatable;
    e->slot = slot;
}

} // namespace

const vmvalueinfo *vm_IndexChainGet(vmstateinfo *L, vmprotoinfo *p, int kindex, vmtableinfo *t,
                                    vmstringinfo *key) {
    // Everything the walk relies on is watched: each metatable (its "__index"), each table of the
    // chain (its lack of the key, its metatable, and for the last one its nodes). t itself is
    // covered by its tag and by the look-up that every use of the entry makes in it.
    vmtableinfo *h = t;
    for (int depth = 0; depth < kMaxCachedDepth; depth++) {
        vmtableinfo *mt = h->metatable;
        const vmvalueinfo *tm = vm_FastEvent(L, mt, VM_TM_INDEX);
        if (!tm || !ttistable(tm)) return &vm_NilObject;
        vmtableinfo *next = hvalue(tm);
        mt->watched = 1;
        next->watched = 1;
        const vmvalueinfo *v = vm_TableGetStringInline(next, key);
        if (!ttisnil(v)) {
            FillEntry(L, p, kindex, t, v);
            return v;
        }
        h = next;
    }
    return &vm_NilObject;
}

void vm_GlobalCacheFill(vmstateinfo *L, vmprotoinfo *p, uint32_t kindex, const vmtableinfo *g,
                        const vmvalueinfo *slot) {
    vmindexcacheinfo *e = Entry(L, p, kindex);
    e->tag = g->tag;
    e->epoch = 0;
    e->mt = nullptr;
    e->slot = slot;
}

void vm_FreeIndexCache(vmstateinfo *L, vmprotoinfo *p) {
    if (p->icache) vm_FreeArray(L, p->icache, size_t(p->sizek));
    p->icache = nullptr;
}
