#pragma once

// Lookup of the built-in error codes and of the English texts of the built-in message catalogue.

#include <cstddef>
#include <cstdint>

constexpr uint32_t KS_NO_CATID = 0xFFFFFFFFu;

// One built-in error code: its script constant name and the catalogue id of its message.
struct errorcodeinfo {
    int32_t code;
    const char *name; // NULL for 1660-1662, which have no constant
    uint32_t catid;   // KS_NO_CATID for 1064, 1239 and 1265
};

// Every built-in code in ascending order (codes with no row in the table are absent).
const errorcodeinfo *GetErrorCodeTable(size_t *count);

// Catalogue id of a built-in code; KS_NO_CATID for 1064, 1239, 1265 (their text is the error argument)
// and for codes the table does not have (gaps and codes outside 1000..1670).
uint32_t ErrorCatalogId(int code);

// English text of a catalogue id of the built-in catalogue, or NULL when the table has no text for it.
const char *BuiltinCatalogText(uint32_t id);
