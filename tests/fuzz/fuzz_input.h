// The fuzzer's bytes as a chunk reader: the whole input in one block.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

namespace fuzz_input {

struct Input {
    const uint8_t *data;
    size_t size;
    bool done;
};

inline const char *ReadOnce(vmstateinfo *, void *data, size_t *size) {
    auto *in = static_cast<Input *>(data);
    if (in->done || in->size == 0) {
        *size = 0;
        return nullptr;
    }
    in->done = true;
    *size = in->size;
    return reinterpret_cast<const char *>(in->data);
}

} // namespace fuzz_input
