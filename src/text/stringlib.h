// The "string" script library: its init, its command table, and the table of services of the
// files-and-services layer that some of its commands use (that layer sits above this one and fills
// the table at its own start).
#pragma once

#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <cstddef>
#include <cstdint>

// Services that MD5Str, Base64Str, ByteVal, ByteStrStr, SerializeTable and DeserializeTable call.
// A command whose service is missing fails with ERR_UNIMPLCMD.
struct stringservicesinfo {
    // The 16-byte MD5 digest of the bytes.
    void (*md5)(const void *data, size_t length, uint8_t digest[16]);
    // Appends the Base64 form of the bytes (decode 0) or the decoded bytes to the builder; 0 or
    // ERR_BADBASE64.
    int (*base64)(const char *data, size_t length, int decode, vmbufferinfo *b);
    // Size in bytes of a memory type, 0 for a type without one.
    int (*memtypesize)(int type);
    // Pushes the value of the memory type at the offset (littleendian 0: big-endian); 0,
    // ERR_MEMRANGE or ERR_WRONGUSAGE.
    int (*peektyped)(vmstateinfo *L, const void *data, size_t size, int type, size_t offset,
                     int littleendian);
    // Stores the value as the memory type at the offset; same errors.
    int (*poketyped)(void *buffer, size_t size, int type, size_t offset, double value, int littleendian);
    // Serialises the table at idx with the adapter into a new block (freed with ksos_FreeMem).
    int (*serialize)(vmstateinfo *L, int idx, const char *adapter, void **data, size_t *length);
    // Reads a table from the bytes with the adapter and pushes it.
    int (*deserialize)(vmstateinfo *L, const char *adapter, const void *data, size_t length);
};

// Copies the services; NULL removes them.
void SetStringServices(const stringservicesinfo *services);

// Init of the library table's "string" row: registers the commands. 0 or an error code.
int InitStringLibrary(vmstateinfo *L);

// The library's commands in table order, ended by a NULL name.
const commandinfo *GetStringCommandTable();

// The ignore-case flag that IgnoreCase sets (process-wide, 0 at start).
int GetIgnoreCase();
void SetIgnoreCase(int on);
