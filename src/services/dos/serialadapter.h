// The interface of a serializer adapter: the items it is handed and gives back, the tags of its
// start and its four entry points. The built-in JSON serializer and plugins implement it.
#pragma once

#include <cstdint>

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
