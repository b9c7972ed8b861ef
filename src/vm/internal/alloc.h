// The small-block lists of the machine's allocator (state.cpp), inline for the paths that make and
// free one short block at a time: a concatenation makes a string, the sweep frees thousands.
//
// Freed blocks of up to VM_POOL_MAX bytes go on per-class free lists in the global state and the next
// allocation of the class pops one, which is much cheaper than a round trip through malloc and reuses
// memory that is still in the cache. Every small block is allocated at the full size of its class, so
// any block of a class serves any request of it. The class sizes are 8 more than a multiple of 16:
// malloc keeps an 8-byte size word before each block and hands out 16-byte multiples in all, so a
// request of 16k + 8 bytes wastes nothing (a 24-byte request takes 32 bytes of memory, where 32 would
// take 48). Each list keeps at most poollimit[class] blocks (see vm_SetPoolLimits); the rest go back
// to the system.
#pragma once

#include "vm/internal/object.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define VM_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_POOL_POISONS 1
#endif
#endif
#ifdef VM_POOL_POISONS
#include <sanitizer/asan_interface.h>
// A pooled block stays poisoned while it waits, so that a use after free is still reported.
inline void vm_PoolPoison(void *p, size_t n) { __asan_poison_memory_region(p, n); }
inline void vm_PoolUnpoison(void *p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void vm_PoolPoison(void *, size_t) {}
inline void vm_PoolUnpoison(void *, size_t) {}
#endif

static_assert(VM_POOL_FIRST % VM_POOL_GRAIN == 8, "the classes fill malloc's 16-byte units exactly");

inline int vm_PoolClass(size_t size) {
    return size <= VM_POOL_FIRST ? 0 : int((size - VM_POOL_FIRST + VM_POOL_GRAIN - 1) / VM_POOL_GRAIN);
}
inline size_t vm_PoolClassSize(int c) { return VM_POOL_FIRST + size_t(c) * VM_POOL_GRAIN; }

// A block of class c from its list, or NULL when the list is empty.
inline void *vm_PoolPop(vmglobalinfo *g, int c) {
    void *p = g->poolfree[c];
    if (p == nullptr) return nullptr;
    vm_PoolUnpoison(p, vm_PoolClassSize(c));
    void *next;
    memcpy(&next, p, sizeof next);
    // The lists run through memory that the last sweep touched long ago: asking now for the block
    // that the next allocation of the class will take hides most of the wait for it.
    __builtin_prefetch(next, 1);
    g->poolfree[c] = next;
    g->poolcount[c]--;
    return p;
}

// Keeps a freed block of class c on its list; false when the list is full.
inline bool vm_PoolPush(vmglobalinfo *g, void *p, int c) {
    if (g->poolcount[c] >= g->poollimit[c]) return false;
    memcpy(p, &g->poolfree[c], sizeof(void *));
    vm_PoolPoison(p, vm_PoolClassSize(c));
    g->poolfree[c] = p;
    g->poolcount[c]++;
    return true;
}

// A fresh block of size bytes (1..VM_POOL_MAX) from the system, counted; raises ERR_MEM when there
// is no memory. The lists' slow path.
void *vm_NewSmallBlock(vmstateinfo *L, size_t size);

// Allocates a block of size bytes (1..VM_POOL_MAX) and counts it; raises ERR_MEM when memory runs
// out. The same as vm_Realloc(L, NULL, 0, size), without its other cases.
inline void *vm_AllocSmall(vmstateinfo *L, size_t size) {
    vmglobalinfo *g = G(L);
    void *p = vm_PoolPop(g, vm_PoolClass(size));
    if (__builtin_expect(p == nullptr, 0)) return vm_NewSmallBlock(L, size);
    g->nblocks += size;
    return p;
}

// Frees a block of size bytes (1..VM_POOL_MAX) that vm_Realloc or vm_AllocSmall made.
inline void vm_FreeSmall(vmstateinfo *L, void *p, size_t size) {
    vmglobalinfo *g = G(L);
    g->nblocks -= size;
    if (!vm_PoolPush(g, p, vm_PoolClass(size))) free(p);
}

// Frees a block of any size that vm_Realloc made: vm_Realloc(L, p, size, 0).
inline void vm_FreeBlock(vmstateinfo *L, void *p, size_t size) {
    if (size <= VM_POOL_MAX)
        vm_FreeSmall(L, p, size);
    else
        vm_Realloc(L, p, size, 0);
}

// Sets how many bytes each list may keep: the larger of 512 KiB and bytes. Blocks beyond a lower
// limit go back to the system at once.
void vm_SetPoolLimits(vmglobalinfo *g, uint64_t bytes);
