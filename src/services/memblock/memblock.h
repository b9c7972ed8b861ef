// The "memblock" script library: memory blocks (object type MEMORY 39) and the typed element
// access that other libraries use on raw memory.
#pragma once

#include "core/files/vfile.h"
#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct memblockarrayinfo {
    objectheaderinfo header;
    memblockarrayinfo *next;
    int32_t size; // bytes; 0: unknown (wrapped memory), no bounds are checked
    uint8_t *data;
    int32_t foreign; // the data belong to someone else and are never freed with the block
    // The virtual string file whose buffer the block shows: its data pointer is taken again at
    // every look-up (a write may move the buffer), and the block goes when the file goes.
    const memfileinfo *source;
};
static_assert(offsetof(memblockarrayinfo, next) == offsetof(objectrecordinfo, next));

// Init of the library table's "memblock" row (the globals table is pushed). 0 or an error code.
int InitMemblockLibrary(vmstateinfo *L);
// Shutdown: frees every block (foreign data excepted).
void FreeMemoryLibrary(vmstateinfo *L);

// 4 for INTEGER (1) and FLOAT (11), 2 for SHORT (6), 1 for BYTE (7), 8 for DOUBLE (12), else 0.
int GetMemTypeSize(int type);
// 0, ERR_FINDARRAY for an unknown handle, or ERR_FINDMEMBLK with the number as the error argument.
int FindMemBlock(ksidinfo id, memblockarrayinfo **block);
// Unlinks and frees the block of that identity, if there is one.
void FreeMemBlock(vmstateinfo *L, ksidinfo id);
// One element at offset (size 0: unknown, unchecked), big-endian unless little is set: pushes it
// (integers unsigned) or stores the value. 0, ERR_MEMRANGE or ERR_WRONGUSAGE for another type.
int PeekTyped(vmstateinfo *L, const uint8_t *data, int32_t size, int type, int64_t offset, int little);
int PokeTyped(uint8_t *data, int32_t size, int type, int64_t offset, double value, int little);
// Frees the blocks that show the buffer of a virtual string file, before the file goes.
void FreeBlocksOver(vmstateinfo *L, const memfileinfo *file);
// Stores the value as consecutive big-endian 32-bit words over count bytes.
void FillMem32(uint8_t *data, int64_t count, uint32_t value);
