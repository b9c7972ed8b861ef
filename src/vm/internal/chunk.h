// Compiled chunks: the input stream over a reader callback, the loader and the writer.
//
// A chunk is a 21-byte header followed by the main function; nested functions follow inside their
// parent. The loader takes either byte order and 4- or 8-byte string lengths; the writer writes the
// host's order (little-endian) with 8-byte lengths.
#pragma once

#include "vm/internal/object.h"

#include <cstddef>
#include <cstdint>

// A chunk input stream: the current block of the reader and the position in it.
struct vmstreaminfo {
    size_t n;      // bytes left in the current block
    const char *p; // read position
    vmreaderfunc reader;
    void *data;       // the reader's data
    const char *name; // chunk name
    const char *b;    // start of the current block
    uint64_t later;   // bytes the reader still gives after the current block; UINT64_MAX: unknown
};

// A growable byte buffer owned by its user (the loader's string buffer).
struct vmscratchinfo {
    char *buffer;
    size_t size;
};

constexpr int VM_STREAM_END = -1;

void vm_InitStream(vmstreaminfo *z, vmreaderfunc reader, void *data, const char *name);
// Fetches the next block; returns its first byte (consumed), or VM_STREAM_END.
int vm_FillStream(vmstreaminfo *z);
// The next byte without consuming it, or VM_STREAM_END.
int vm_PeekStream(vmstreaminfo *z);
// Copies n bytes to b across blocks; returns 0, or the number of bytes missing when the stream ended.
size_t vm_ReadStream(vmstreaminfo *z, void *b, size_t n);
// Grows buff to at least n bytes (and no less than 32); returns its bytes.
char *vm_ReserveBuffer(vmstateinfo *L, vmscratchinfo *buff, size_t n);
void vm_FreeBuffer(vmstateinfo *L, vmscratchinfo *buff);

// Runs the load of the chunk in z under a protected run; on success its function is on the stack.
// binary says whether the stream starts with ESC; the signature check decides either way.
int vm_ProtectedLoad(vmstateinfo *L, vmstreaminfo *z, int binary);
// Checks the header and reads the main function (raises on every error).
vmprotoinfo *vm_ReadChunk(vmstateinfo *L, vmstreaminfo *z, vmscratchinfo *buff);

// Writes the header and then f with all its nested functions.
void vm_WriteChunk(vmstateinfo *L, const vmprotoinfo *f, vmwriterfunc writer, void *data);

// Header values.
constexpr char VM_SIGNATURE[4] = {'\x1b', 'K', 'S', 'B'};
constexpr size_t VM_HEADER_SIZE = 21;
// The test number 31415926.5358979..., written as exactly these bits (the nearest double to the
// decimal text differs in its last bits).
constexpr uint64_t VM_TEST_NUMBER_BITS = 0x417DF5E7689309B6ull;
// Deepest nesting of functions inside one chunk that the loader accepts.
constexpr int VM_MAX_FUNCTION_NESTING = 200;
