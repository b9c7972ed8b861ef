// Tables: an array part for the integer keys 1..n and a hash part of 2^k nodes whose collision chains
// run through free nodes of the same part (no allocation per key). A table grows only when no free
// node remains; it is then resized from a full count of its keys. These primitives never call
// metamethods.
#include "vm/internal/table.h"
#include "vm/internal/value.h"
#include "vm/vm_errcodes.h"

#include <bit>
#include <cstddef>

uint64_t vm_TableTagCounter = 0;
uint64_t vm_IndexEpoch = 1;

namespace {

constexpr int kMaxBits = 24; // keys 1..2^24 may live in the array part
constexpr int kMaxArraySize = 1 << kMaxBits;
constexpr int kMaxNodeBits = 25; // a hash part of 2^25 nodes or more is refused

// The array slot of a number key, or -1 when the number is not an integer in 1..sizearray. The range
// is checked on the double before it is converted, so NaN and huge values never reach the cast.
inline int ArraySlot(const vmtableinfo *t, double n) {
    if (n >= 1.0 && n <= double(t->sizearray)) {
        const int k = int(n);
        if (double(k) == n) return k - 1;
    }
    return -1;
}

// Adding 1.0 first makes -0 and +0 hash alike.
inline uint32_t NumberHash(double n) {
    n += 1.0;
    uint64_t bits;
    memcpy(&bits, &n, sizeof bits);
    return uint32_t(bits) + uint32_t(bits >> 32);
}

inline vmnodeinfo *HashNumber(const vmtableinfo *t, double n) {
    return &t->node[NumberHash(n) % (t->nodemask | 1)];
}
inline vmnodeinfo *HashString(const vmtableinfo *t, const vmstringinfo *s) {
    return &t->node[s->hash() & t->nodemask];
}
inline vmnodeinfo *HashPointer(const vmtableinfo *t, const void *p) {
    return &t->node[uint32_t(reinterpret_cast<uintptr_t>(p)) % (t->nodemask | 1)];
}

inline vmnodeinfo *NodeOfValue(const vmvalueinfo *v) {
    return reinterpret_cast<vmnodeinfo *>(reinterpret_cast<char *>(const_cast<vmvalueinfo *>(v)) -
                                          offsetof(vmnodeinfo, val));
}

const vmvalueinfo *GetNumberInHash(const vmtableinfo *t, double n) {
    for (const vmnodeinfo *nd = HashNumber(t, n); nd; nd = nd->next)
        if (nd->key.tt == VMT_NUMBER && nd->key.value.n == n) return &nd->val;
    return &vm_NilObject;
}

inline const vmvalueinfo *GetNumber(const vmtableinfo *t, double n) {
    const int slot = ArraySlot(t, n);
    if (slot >= 0) return &t->array[slot];
    return GetNumberInHash(t, n);
}

const vmvalueinfo *GetOther(const vmtableinfo *t, const vmvalueinfo *key) {
    for (const vmnodeinfo *nd = vm_MainPosition(t, key); nd; nd = nd->next)
        if (vm_RawEqualValues(&nd->key, key)) return &nd->val;
    return &vm_NilObject;
}

// floor(log2(x)) for x >= 1; -1 for 0.
inline int FloorLog2(uint32_t x) { return int(std::bit_width(x)) - 1; }

void SetArrayVector(vmstateinfo *L, vmtableinfo *t, int size) {
    t->array = static_cast<vmvalueinfo *>(vm_Realloc(L, t->array, size_t(t->sizearray) * sizeof(vmvalueinfo),
                                                     size_t(size) * sizeof(vmvalueinfo)));
    for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
    t->sizearray = size;
}

void ResetNode(vmnodeinfo *n) {
    setnilvalue(&n->key);
    setnilvalue(&n->val);
    n->next = nullptr;
}

// Gives t a fresh hash part of 2^lsize nodes, or the shared empty node for lsize 0.
void SetNodeVector(vmstateinfo *L, vmtableinfo *t, int lsize) {
    if (lsize >= kMaxNodeBits) vm_RaiseError(L, ERR_TABLEOVERFLOW);
    if (lsize == 0) {
        vmnodeinfo *dummy = G(L)->dummynode;
        ResetNode(dummy);
        t->node = dummy;
        t->nodemask = 0;
        t->firstfree = dummy;
        return;
    }
    const size_t size = size_t(1) << lsize;
    vmnodeinfo *nodes = vm_NewArray<vmnodeinfo>(L, size);
    // nil keys, nil values, no chains: all bytes zero
    static_assert(VMT_NIL == 0, "a nil value is all zero bytes");
    memset(static_cast<void *>(nodes), 0, size * sizeof(vmnodeinfo));
    t->node = nodes;
    t->nodemask = uint32_t(size - 1);
    t->firstfree = &nodes[size - 1];
}

vmvalueinfo *NewKey(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *key);

// Slot for a key during a resize: the sizes were computed for every key, so this never rehashes.
vmvalueinfo *SetForResize(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *key) {
    const vmvalueinfo *p = vm_TableGet(t, key);
    if (p != &vm_NilObject) return const_cast<vmvalueinfo *>(p);
    return NewKey(L, t, key);
}

void Resize(vmstateinfo *L, vmtableinfo *t, int nasize, int lsize) {
    vmnodeinfo *dummy = G(L)->dummynode;
    const int oldasize = t->sizearray;
    const int oldnsize = vm_SizeNode(t);
    vmnodeinfo *nold = t->node;
    // The shared empty node may hold the key being inserted: keep it aside and clean the shared node
    // at once, so that no other table ever sees it, even when an allocation below fails.
    vmnodeinfo saved;
    if (nold == dummy) {
        saved = *dummy;
        ResetNode(dummy);
        nold = &saved;
    }
    if (nasize > oldasize) SetArrayVector(L, t, nasize);
    SetNodeVector(L, t, lsize);
    if (nasize < oldasize) {
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++) {
            if (!ttisnil(&t->array[i])) {
                vmvalueinfo k;
                setnvalue(&k, double(i + 1));
                *SetForResize(L, t, &k) = t->array[i];
            }
        }
        t->array = static_cast<vmvalueinfo *>(vm_Realloc(L, t->array, size_t(oldasize) * sizeof(vmvalueinfo),
                                                         size_t(nasize) * sizeof(vmvalueinfo)));
    }
    for (int i = oldnsize - 1; i >= 0; i--) {
        vmnodeinfo *old = &nold[i];
        if (!ttisnil(&old->val)) *SetForResize(L, t, &old->key) = old->val;
    }
    if (nold != &saved) vm_FreeArray(L, nold, size_t(oldnsize));
}

// Counts the non-nil array slots into nums (slice lg holds keys 2^(lg-1) < k <= 2^lg; slice 0 key 1).
int CountArray(const vmtableinfo *t, int *nums) {
    int used = 0;
    int key = 1;
    for (int lg = 0, limit = 1; lg <= kMaxBits; lg++, limit *= 2) {
        int end = limit;
        if (end > t->sizearray) {
            end = t->sizearray;
            if (key > end) break;
        }
        int count = 0;
        for (; key <= end; key++)
            if (!ttisnil(&t->array[key - 1])) count++;
        nums[lg] += count;
        used += count;
    }
    return used;
}

// Counts the hash nodes in use into *total, and their keys that could live in the array part into
// nums; returns the number of such keys.
int CountHash(const vmtableinfo *t, int *nums, int *total) {
    int candidates = 0;
    int used = 0;
    for (int i = vm_SizeNode(t) - 1; i >= 0; i--) {
        const vmnodeinfo *n = &t->node[i];
        if (ttisnil(&n->val)) continue;
        used++;
        if (n->key.tt == VMT_NUMBER) {
            const double x = n->key.value.n;
            if (x >= 1.0 && x <= double(kMaxArraySize)) {
                const int k = int(x);
                if (double(k) == x) {
                    nums[FloorLog2(uint32_t(k - 1)) + 1]++;
                    candidates++;
                }
            }
        }
    }
    *total += used;
    return candidates;
}

// The largest power of two n such that more than half of the slots 1..n would be in use.
int ComputeArraySize(const int *nums, int candidates, int *na) {
    int a = nums[0];
    *na = a;
    int n = a == 0 ? -1 : 0;
    for (int i = 1; i <= kMaxBits && a < candidates && candidates >= (1 << (i - 1)); i++) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a >= (1 << (i - 1))) {
                n = i;
                *na = a;
            }
        }
    }
    return n < 0 ? 0 : 1 << n;
}

void Rehash(vmstateinfo *L, vmtableinfo *t) {
    int nums[kMaxBits + 1] = {};
    int total = CountArray(t, nums);
    int candidates = total;
    candidates += CountHash(t, nums, &total);
    int na;
    const int nasize = ComputeArraySize(nums, candidates, &na);
    const int rest = total - na;
    const int lsize = rest > 0 ? FloorLog2(uint32_t(rest)) + 1 : 0;
    if (lsize >= kMaxNodeBits) vm_RaiseError(L, ERR_TABLEOVERFLOW);
    Resize(L, t, nasize, lsize);
}

// Inserts a key that is not in the table into its hash part and returns its (nil) value slot.
vmvalueinfo *NewKey(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *keyin) {
    const vmvalueinfo key = *keyin; // keyin may point into a part that a rehash frees
    vm_TableKeysChanged(t);         // nodes may move below
    vmnodeinfo *mp = vm_MainPosition(t, &key);
    if (!ttisnil(&mp->val)) {
        vmnodeinfo *other = vm_MainPosition(t, &mp->key);
        vmnodeinfo *n = t->firstfree;
        if (other != mp) {
            // The occupant is not in its own main position: move it to the free node.
            while (other->next != mp) other = other->next;
            other->next = n;
            *n = *mp;
            mp->next = nullptr;
            setnilvalue(&mp->val);
        } else {
            // The occupant owns this position: chain the new key through the free node.
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = key;
    for (;;) {
        if (ttisnil(&t->firstfree->key)) return &mp->val;
        if (t->firstfree == t->node) break;
        t->firstfree--;
    }
    // No free node left: keep the new key counted (false is not nil), grow, and find it again.
    setbvalue(&mp->val, 0);
    Rehash(L, t);
    auto *v = const_cast<vmvalueinfo *>(vm_TableGet(t, &key));
    setnilvalue(v);
    return v;
}

} // namespace

vmtableinfo *vm_CreateTable(vmstateinfo *L, int narray, int lnhash) {
    if (narray < 0 || narray > kMaxArraySize || lnhash < 0 || lnhash >= kMaxNodeBits)
        vm_RaiseError(L, ERR_TABLEOVERFLOW);
    auto *t = static_cast<vmtableinfo *>(vm_Realloc(L, nullptr, 0, sizeof(vmtableinfo)));
    vm_LinkObject(L, &t->gch, VMT_TABLE);
    t->flags = 0xFF;
    t->watched = 0;
    t->tag = vm_NewTableTag();
    t->metatable = defaultmeta(L);
    t->array = nullptr;
    t->sizearray = 0;
    t->gclist = nullptr;
    // A valid empty table first, so that a failing allocation leaves nothing half made.
    t->node = G(L)->dummynode;
    t->nodemask = 0;
    t->firstfree = t->node;
    if (narray > 0) SetArrayVector(L, t, narray);
    if (lnhash > 0) SetNodeVector(L, t, lnhash);
    return t;
}

void vm_FreeTable(vmstateinfo *L, vmtableinfo *t) {
    if (t->watched) vm_IndexEpoch++; // its address may come back as another table
    if (t->node != G(L)->dummynode) vm_FreeArray(L, t->node, size_t(vm_SizeNode(t)));
    vm_FreeArray(L, t->array, size_t(t->sizearray));
    vm_Realloc(L, t, sizeof(vmtableinfo), 0);
}

vmnodeinfo *vm_MainPosition(const vmtableinfo *t, const vmvalueinfo *key) {
    switch (key->tt) {
    case VMT_NUMBER: return HashNumber(t, key->value.n);
    case VMT_STRING: return HashString(t, tsvalue(key));
    case VMT_BOOLEAN: return &t->node[uint32_t(key->value.b) & t->nodemask];
    default: return HashPointer(t, key->value.p); // dead keys keep the pointer they were hashed by
    }
}

int vm_RawEqualValues(const vmvalueinfo *a, const vmvalueinfo *b) {
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
    case VMT_NIL: return 1;
    case VMT_NUMBER: return a->value.n == b->value.n;
    case VMT_BOOLEAN: return a->value.b == b->value.b;
    default: return a->value.p == b->value.p;
    }
}

const vmvalueinfo *vm_TableGetIndex(const vmtableinfo *t, int key) {
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    return GetNumberInHash(t, double(key));
}

const vmvalueinfo *vm_TableGetString(const vmtableinfo *t, vmstringinfo *key) {
    return vm_TableGetStringInline(t, key);
}

const vmvalueinfo *vm_TableGet(const vmtableinfo *t, const vmvalueinfo *key) {
    switch (key->tt) {
    case VMT_NUMBER: return GetNumber(t, key->value.n);
    case VMT_STRING: return vm_TableGetStringInline(t, tsvalue(key));
    case VMT_NIL: return GetNumber(t, 0.0); // nil names key 0
    default: return GetOther(t, key);
    }
}

vmvalueinfo *vm_TableSet(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *key) {
    t->flags = 0;
    const vmvalueinfo *p = vm_TableGet(t, key);
    if (p != &vm_NilObject) {
        if (ttisnil(p))
            vm_TableKeysChanged(t); // the key gets a value again
        else if (t->watched && ttisstring(key) && tsvalue(key) == G(L)->eventname[VM_TM_INDEX])
            vm_IndexEpoch++; // the "__index" of a watched table may change
        return const_cast<vmvalueinfo *>(p);
    }
    if (key->tt == VMT_NIL) {
        vmvalueinfo zero;
        setnvalue(&zero, 0.0);
        return NewKey(L, t, &zero);
    }
    if (key->tt == VMT_NUMBER && key->value.n != key->value.n) vm_RaiseError(L, ERR_TABLEINDEX);
    return NewKey(L, t, key);
}

vmvalueinfo *vm_TableSetIndex(vmstateinfo *L, vmtableinfo *t, int key) {
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    const vmvalueinfo *p = GetNumberInHash(t, double(key));
    if (p != &vm_NilObject) return const_cast<vmvalueinfo *>(p);
    vmvalueinfo k;
    setnvalue(&k, double(key));
    return NewKey(L, t, &k);
}

// Position of a traversal key: -1 to start, an array slot, or sizearray + its node's index.
static int TraversalIndex(vmstateinfo *L, vmtableinfo *t, const vmvalueinfo *key) {
    if (ttisnil(key)) return -1;
    if (ttisnumber(key)) {
        const int slot = ArraySlot(t, key->value.n);
        if (slot >= 0) return slot;
    }
    const vmvalueinfo *v = vm_TableGet(t, key);
    if (v == &vm_NilObject) vm_RaiseError(L, ERR_INVNEXTKEY);
    return t->sizearray + int(NodeOfValue(v) - t->node);
}

int vm_TableNext(vmstateinfo *L, vmtableinfo *t, vmvalueinfo *key) {
    int i = TraversalIndex(L, t, key) + 1;
    for (; i < t->sizearray; i++) {
        if (!ttisnil(&t->array[i])) {
            setnvalue(key, double(i + 1));
            key[1] = t->array[i];
            return 1;
        }
    }
    const int nsize = vm_SizeNode(t);
    for (i -= t->sizearray; i < nsize; i++) {
        const vmnodeinfo *n = &t->node[i];
        if (!ttisnil(&n->val)) {
            key[0] = n->key;
            key[1] = n->val;
            return 1;
        }
    }
    return 0;
}
