// Inline table look-ups for the interpreter's hot paths: the array slot of an integer key and the
// chain walk of an interned string key. They answer exactly what vm_TableGetIndex and
// vm_TableGetString answer (those are built on them); a miss in the array part falls back to the
// out-of-line hash look-up. Also the table tags and the epoch that the index caches rely on.
#pragma once

#include "vm/internal/object.h"

// ---- tags and the index-cache epoch ----
//
// Every table carries a tag that no table had before: a new one is drawn when the table is made,
// when a key is inserted, when a key whose value was nil gets a value again through vm_TableSet, and
// when its metatable changes. An unchanged tag means the same table, no key added, the same metatable.
//
// The index caches (indexcache.h) also rely on the tables of an "__index" chain: those are marked
// watched, and an insertion into a watched table, a key of one getting a value again, a write of
// its "__index" field, a change of its metatable and its release move the machine-wide epoch on,
// which makes every cache entry stale at once. Both counters are 64 bits wide and never wrap.
extern uint64_t vm_TableTagCounter;
extern uint64_t vm_IndexEpoch;

inline uint64_t vm_NewTableTag() { return ++vm_TableTagCounter; }
// A key was inserted or got a value again.
inline void vm_TableKeysChanged(vmtableinfo *t) {
    t->tag = vm_NewTableTag();
    if (t->watched) vm_IndexEpoch++;
}
// Every change of a table's metatable goes through here.
inline void vm_SetTableMetatable(vmtableinfo *t, vmtableinfo *mt) {
    t->metatable = mt;
    vm_TableKeysChanged(t);
}

inline const vmvalueinfo *vm_TableGetStringInline(const vmtableinfo *t, const vmstringinfo *key) {
    const vmnodeinfo *n = &t->node[key->lookupHash() & t->nodemask];
    // Most keys sit in their main position: that test is the straight path.
    if (__builtin_expect(n->key.tt == VMT_STRING && n->key.value.gc == &key->gch, 1)) return &n->val;
    while ((n = n->next) != nullptr) {
        if (n->key.tt == VMT_STRING && n->key.value.gc == &key->gch) return &n->val;
    }
    return &vm_NilObject;
}

inline const vmvalueinfo *vm_TableGetIndexInline(const vmtableinfo *t, int key) {
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    return vm_TableGetIndex(t, key);
}

// A number key: the array slot when the number is an integer in 1..sizearray (range checked on the
// double before any conversion), else the full look-up.
inline const vmvalueinfo *vm_TableGetNumberInline(const vmtableinfo *t, const vmvalueinfo *key) {
    const double n = key->value.n;
    if (n >= 1.0 && n <= double(t->sizearray)) {
        const int k = int(n);
        if (double(k) == n) return &t->array[k - 1];
    }
    return vm_TableGet(t, key);
}
