// Serializer adapters: table formats other than the inbuilt one. The runtime walks a table and
// hands the adapter one key and value at a time; the adapter owns the format and moves its bytes
// through two callbacks. "default" names the built-in JSON serializer; other names name plugins.
#pragma once

#include "services/dos/dosio.h"
#include "services/dos/serialadapter.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Writes the table at idx through the named serializer ("default" is JSON) into the stream or, when
// stream is NULL, appends to out. 0, ERR_FINDPLUGIN (name as error argument), ERR_SERIALIZE,
// ERR_SERIALIZETYPE for userdata, ERR_WRONGUSAGE for values and keys no format holds, ERR_STACK.
int WriteTableAdapter(vmstateinfo *L, int idx, const char *adapter, dosstreaminfo *stream, int fileencoding,
                      std::vector<uint8_t> *out);
// Reads a table through the named serializer from the stream or, when stream is NULL, from the
// bytes, and pushes it. 0, ERR_FINDPLUGIN, ERR_DESERIALIZE, ERR_STACK or the function loader's error.
int ReadTableAdapter(vmstateinfo *L, const char *adapter, dosstreaminfo *stream, int fileencoding,
                     const uint8_t *data, size_t size);
