// Fuzz target: the compiled-chunk loader on arbitrary bytes.
#include "vm/vm.h"
#include "vm/vm_chunk.h"

#include <cstddef>
#include <cstdint>

namespace {
struct input {
    const uint8_t *data;
    size_t size;
    bool done;
};

const char *ReadOnce(vmstateinfo *, void *data, size_t *size) {
    auto *in = static_cast<input *>(data);
    if (in->done || in->size == 0) {
        *size = 0;
        return nullptr;
    }
    in->done = true;
    *size = in->size;
    return reinterpret_cast<const char *>(in->data);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    input in = {data, size, false};
    vm_Load(L, ReadOnce, &in, "fuzz");
    vm_SetTop(L, 0);
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
