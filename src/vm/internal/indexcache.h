// Index caches: where a string constant key was last found through the "__index" chain of a table,
// so that METHOD and GETINDEX of a method or class field skip the look-ups in the metatable and the
// class tables. One entry per constant of a function (made on first use); an entry is trusted only
// while the table tags and the machine-wide epoch (table.h) say that nothing it relied on changed.
#pragma once

#include "vm/internal/object.h"
#include "vm/internal/table.h"

struct vmindexcacheinfo {
    uint64_t tag;            // the table that last used the entry: it lacked the key and had mt
    uint64_t epoch;          // vm_IndexEpoch when the entry was filled
    const vmtableinfo *mt;   // the metatable of the tables the entry serves
    const vmvalueinfo *slot; // the key's value slot in the table the chain led to
};

// The entry of constant kindex, or NULL while the function has no entries.
inline vmindexcacheinfo *vm_IndexCacheEntry(const vmprotoinfo *p, uint32_t kindex) {
    return p->icache ? p->icache + kindex : nullptr;
}

// The slot of the key for table t when t is the very table that filled or last used e, unchanged
// since: one tag and one epoch compare. The static nil value when e cannot tell.
inline const vmvalueinfo *vm_IndexCacheSameTable(const vmindexcacheinfo *e, const vmtableinfo *t) {
    return e->tag == t->tag && e->epoch == vm_IndexEpoch ? e->slot : &vm_NilObject;
}

// The slot of the key for a table t that lacks the key itself, when it has the entry's metatable and
// nothing the entry relied on changed; t becomes the entry's table. The static nil value when e
// cannot tell.
inline const vmvalueinfo *vm_IndexCacheSameClass(vmindexcacheinfo *e, const vmtableinfo *t) {
    if (t->metatable != e->mt || e->epoch != vm_IndexEpoch) return &vm_NilObject;
    e->tag = t->tag;
    return e->slot;
}

// ---- globals ----
// GETGLOBAL and SETGLOBAL keep in the entry of their key constant the key's value slot in the
// globals table, with that table's tag: while the tag is unchanged no key was added, so no node
// moved and the slot still holds the key. Such an entry has epoch 0, which the epoch never is, so
// the chain look-ups above never trust it; mt is null, which no chain entry has.

// The value slot of constant kindex in globals table g when its entry was filled from g and g has
// gained no key since; else the static nil value, which sends the caller to the look-up. (A fresh
// entry has tag 0, which no table has.)
inline const vmvalueinfo *vm_GlobalCacheLookup(const vmprotoinfo *p, uint32_t kindex, const vmtableinfo *g) {
    if (__builtin_expect(p->icache != nullptr, 1)) {
        const vmindexcacheinfo *e = p->icache + kindex;
        if (__builtin_expect(e->tag == g->tag && e->epoch == 0, 1)) return e->slot;
    }
    return &vm_NilObject;
}

// Remembers slot, the value slot of constant kindex in globals table g. May raise ERR_MEM (making
// the function's entries).
void vm_GlobalCacheFill(vmstateinfo *L, vmprotoinfo *p, uint32_t kindex, const vmtableinfo *g,
                        const vmvalueinfo *slot);

// Looks the string key up through the "__index" chain of table t, which lacks the key itself,
// following tables only (nothing is called). When found, the tables of the chain become watched and
// the constant's entry (kindex; -1: the key is no constant) remembers the slot. Answers the value
// slot or the static nil value. May raise ERR_MEM (making the function's entries).
const vmvalueinfo *vm_IndexChainGet(vmstateinfo *L, vmprotoinfo *p, int kindex, vmtableinfo *t,
                                    vmstringinfo *key);

// Frees a function's entries.
void vm_FreeIndexCache(vmstateinfo *L, vmprotoinfo *p);
