// Virtual file names: files inside a container (":::chunk" offset ":" length "*" display "?"
// container), memory files registered by the dos library (":::chunkS" ref ":" length "*" display
// "?" container) and memory blocks opened through a ":::memory" record; the mapping of the names
// of files linked into the applet to their virtual names, and the short display form of any name.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

// A memory file. The dos library's virtual string files use the same record; the name text follows
// the record in the same allocation.
struct memfileinfo {
    memfileinfo *next; // the dos library's list of virtual string files
    uint32_t writable;
    int32_t valueref; // reference of the script string behind a read-only file, -1 for none
    uint32_t ownref;  // reference of the record itself, as used in ":::chunkS" names
    uint8_t *data;
    size_t capacity; // bytes allocated (0: the data belong to someone else)
    size_t size;     // bytes used
    char *name;
};

// Passed to OpenFileStream in place of a name to read a block of memory as a file.
struct memorynameinfo {
    char tag[16]; // ":::memory"
    const void *data;
    uint32_t size;
};

constexpr size_t KS_CHUNKPART_MAX = 1024; // display names and containers: at most 1023 bytes

void MakeMemoryName(memorynameinfo *record, const void *data, uint32_t size);
bool IsMemoryName(const char *name);

// The dos library's test whether a record is one of its registered virtual string files; ":::chunkS"
// names are accepted only then. Until it is set, no ":::chunkS" name is accepted.
typedef int (*virtualstringfilecheck)(const memfileinfo *file);
void SetVirtualStringFileCheck(virtualstringfilecheck check);

bool IsChunkName(const char *name);

// Splits a virtual name; every output is optional (NULL, or a size of 0). For ":::chunkS" the
// memory file is looked up in the registry of the current state and the length becomes its size.
// 1 on success, 0 when the name is malformed, a part does not fit its buffer or the memory file
// is not registered.
int ParseChunkName(const char *name, uint64_t *offset, uint64_t *length, char *display, size_t displaysize,
                   char *container, size_t containersize, char *extension, size_t extensionsize,
                   memfileinfo **memfile);

// The virtual string file that a chunk name denotes, or NULL.
memfileinfo *FindVirtualStringFile(const char *name);

// Writes ":::chunkS<ref>:<length>" when base is -1 (offset holds the ref), else
// ":::chunk<base + offset>:<length>", then "*", the display name, "?" and the container.
// 1 when the whole name fitted.
int MakeChunkName(const char *display, char *buffer, size_t size, int64_t base, uint64_t length,
                  int64_t offset, const char *container);

// A short name for messages: the display name of a chunk name, then the part after the last
// '/' or '\' (else after the first ':'). Returns a static buffer that the next call overwrites.
const char *ChunkDisplayName(const char *name);

// Offset of the linked data inside the executable (0 when the applet is not linked into it).
void SetLinkedDataBase(uint32_t base);
uint32_t GetLinkedDataBase();

// The file that holds the applet's linked data: the declared container when there is one, else
// the unpacked copy of a packed applet, else the applet file itself.
const char *LinkedDataContainer(vmstateinfo *L, const char *declared);

// The virtual name of the applet's linked file that the name refers to, or the name itself when
// none does. In font mode (fontflag set and the name not ending in ".ttf" or ".otf") only the
// linked fonts are searched; *isfont tells whether one matched. Returns a static buffer that the
// next call overwrites (or the name).
const char *FindLinkedFile(vmstateinfo *L, const char *name, int fontflag, int *isfont);
