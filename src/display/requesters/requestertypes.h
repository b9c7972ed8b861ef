// The records and codes that the requester front ends and the requester adapter share.
#pragma once

#include "platform/os/ksos_requesters.h"

#include <cstdint>

// The requester adapter's flags: which kinds the plugin implements, and whether it can be replaced.
enum : uint32_t {
    REQADAPTER_IRREPLACEABLE = 0x1,
    REQADAPTER_SYSTEM = 0x2,
    REQADAPTER_FILE = 0x4,
    REQADAPTER_PATH = 0x8,
    REQADAPTER_STRING = 0x10,
    REQADAPTER_LIST = 0x20,
    REQADAPTER_FONT = 0x40,
    REQADAPTER_COLOR = 0x80,
};

// File requester result: the folder with its trailing '/', the names (each zero-terminated), their
// count, and 1 when confirmed (0 when cancelled).
typedef ksos_filerequestinfo filerequestinfo;

// Font requester result.
struct fontrequestinfo {
    char name[256];
    int32_t size, weight, slant;
    uint32_t underline, strikeout, bold, italic;
    uint32_t color;
};

// 1 when the pattern matches every file: empty, beginning with '*', or "#?".
int IsMatchAllPattern(const char *pattern);
