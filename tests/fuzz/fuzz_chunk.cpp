// Fuzz target: the compiled-chunk loader on arbitrary bytes.
#include "vm/internal/chunk.h"
#include "vm/vm.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>

// Gives each input a fresh machine and only loads the chunk, never runs it; accepted or refused,
// the stack is emptied, the state closed and the current-state pointer cleared, so the next input
// starts without a stale one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    fuzz_input::Input in = {data, size, false};
    vm_Load(L, fuzz_input::ReadOnce, &in, "fuzz");
    vm_SetTop(L, 0);
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
