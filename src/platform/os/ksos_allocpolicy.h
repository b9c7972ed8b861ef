// The process's allocation policy, which the program entry sets: where large blocks live and how the
// interpreter's blocks are allocated (src/platform/linux/ksos_memory.cpp).
#pragma once

#include <cstddef>

// Set once at start, before anything is allocated in bulk: blocks of up to some tens of megabytes
// come from the heap, where a block that grows at its end is extended in place, and freed memory at
// the heap's end is kept for the next growth instead of being handed back and faulted in again.
void ksos_SetAllocationPolicy(void);

// realloc, with every whole large page inside a block of some megabytes advised for large pages (the
// interpreter's allocator): where the system offers them, the block's first writes take a fault per
// large page instead of one per page. A new block of more than 8 MB starts on a large page and fills
// whole ones. The block is the C library's, freed with free().
void *ksos_ReallocBlock(void *block, size_t size);
