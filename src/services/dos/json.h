// The built-in serializer: tables as JSON text, one key and value at a time.
#pragma once

#include "services/dos/serialadapter.h"

#include <cstddef>

// 1 when the bytes hold a zero byte; or, for ISO-8859-1, a byte below 32 other than TAB, LF and CR;
// or, for UTF-8, a malformed sequence.
bool IsBinaryString(const char *bytes, size_t length, int encoding);

// The entry points of the JSON serializer (the adapter named "default").
const serializeradapterinfo *GetDefaultSerializer();
