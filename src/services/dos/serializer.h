// Serializer adapters: table formats other than the inbuilt one. The runtime walks a table and
// hands the adapter one key and value at a time; the adapter owns the format and moves its bytes
// through two callbacks. "default" names the built-in JSON serializer; other names name plugins.
#pragma once

#include "services/dos/dosio.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Kinds of an item.
enum : uint32_t {
    SERIALKIND_NUMBER = 0,
    SERIALKIND_STRING = 1,
    SERIALKIND_TABLE = 2,
    SERIALKIND_FUNCTION = 3
};
// Flags of a key item: the table that holds it is no plain array; it holds a binary string or a
// function among its values.
enum : uint32_t { SERIALFLAG_NOTARRAY = 1, SERIALFLAG_BINARY = 2 };
// Tags of InitSerializer: the encoding of the text that enters, and of the output (0 ISO-8859-1,
// 1 UTF-8).
enum : uint32_t { SERIALTAG_END = 0, SERIALTAG_INPUTENCODING = 1, SERIALTAG_OUTPUTENCODING = 2 };

// One key or value. data: a double for a number, the bytes of a string, the dump of a function,
// nothing for a table; length: the byte count (8 for a number), for a table 1 at its begin and 0
// at its end.
struct serializeiteminfo {
    uint32_t kind;
    const void *data;
    uint32_t length;
    uint32_t flags;
};

struct serializertaginfo {
    uint32_t tag;
    uint64_t value;
};

// Each returns the number of bytes moved.
typedef uint32_t (*serialreadfunc)(void *buffer, uint32_t count, void *handle);
typedef uint32_t (*serialwritefunc)(const void *data, uint32_t count, void *handle);

// The four entry points of a serializer, in slot order. Init starts a serialisation (only write
// given) or a deserialisation (only read given) and returns its state or NULL; the others return
// non-zero on success. DeserializeItem sets *end when the whole document has been read; the data
// of the items it returns stay valid until its next call.
struct serializeradapterinfo {
    void *(*InitSerializer)(serialreadfunc read, serialwritefunc write, void *handle,
                            const serializertaginfo *tags);
    int (*FreeSerializer)(void *state);
    int (*SerializeItem)(void *state, const serializeiteminfo *key, const serializeiteminfo *value,
                         uint32_t reserved);
    int (*DeserializeItem)(void *state, serializeiteminfo *key, serializeiteminfo *value, uint32_t *end,
                           uint32_t reserved);
};

// 1 when the bytes hold a zero byte; or, for ISO-8859-1, a byte below 32 other than TAB, LF and CR;
// or, for UTF-8, a malformed sequence.
bool IsBinaryString(const char *bytes, size_t length, int encoding);

// Writes the table at idx through the named serializer ("default" is JSON) into the stream or, when
// stream is NULL, appends to out. 0, ERR_FINDPLUGIN (name as error argument), ERR_SERIALIZE,
// ERR_SERIALIZETYPE for userdata, ERR_WRONGUSAGE for values and keys no format holds, ERR_STACK.
int WriteTableAdapter(vmstateinfo *L, int idx, const char *adapter, dosstreaminfo *stream, int fileencoding,
                      std::vector<uint8_t> *out);
// Reads a table through the named serializer from the stream or, when stream is NULL, from the
// bytes, and pushes it. 0, ERR_FINDPLUGIN, ERR_DESERIALIZE, ERR_STACK or the function loader's error.
int ReadTableAdapter(vmstateinfo *L, const char *adapter, dosstreaminfo *stream, int fileencoding,
                     const uint8_t *data, size_t size);

// Makes the adapters reachable from the preferences files and the string library.
void ConnectSerializers();
