// Fuzz target: the JSON reader behind the serializer "default". Whatever it accepts must write back
// as JSON and read again.
#include "services/dos/serializer.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0xFFFFFF) return 0;
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    if (ReadTableAdapter(L, "default", nullptr, -1, data, size) == 0) {
        std::vector<uint8_t> text;
        // Functions read from base64 may fail to load and numbers may not be finite after
        // parsing: only a written document must read back.
        if (WriteTableAdapter(L, -1, "default", nullptr, -1, &text) == 0 &&
            ReadTableAdapter(L, "default", nullptr, -1, text.data(), text.size()) != 0)
            __builtin_trap();
    }
    vm_SetTop(L, 0);
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
