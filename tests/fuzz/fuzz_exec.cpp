// Fuzz target: chunks that pass the loader's checks are run. Whatever the bytes, the machine must end
// with a result or one of its error codes. A hook after every instruction stops programs that run too
// long or hold too much memory (doubling a string a few dozen times is a legal program), and the
// machine's allocator refuses more than a budget of bytes in all, freed or not: a loop that makes
// and drops a table of a million slots at every turn holds little but clears gigabytes.
#include "vm/internal/call.h"
#include "vm/internal/chunk.h"
#include "vm/internal/object.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_links.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kMaxInstructions = 20000;
constexpr uint64_t kMaxBytes = uint64_t(64) << 20;
constexpr uint64_t kMaxAllocated = uint64_t(256) << 20;
int executed = 0;
uint64_t allocated = 0;

// The machine's allocator for one input: a request beyond the budget fails as if memory ran out.
void *BudgetedRealloc(void *block, size_t size) {
    if (size > kMaxAllocated - allocated) return nullptr;
    allocated += size;
    return realloc(block, size);
}

void StopLongRuns(vmstateinfo *L, vmdebuginfo *, int *code, vmframeinfo *) {
    if (++executed >= kMaxInstructions)
        *code = ERR_USERABORT;
    else if (G(L)->nblocks > kMaxBytes)
        *code = ERR_MEM;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    allocated = 0;
    vm_SetAllocatorLink(BudgetedRealloc);
    vmstateinfo *L = vm_OpenState();
    if (!L) return 0;
    vm_SetCurrentState(L);
    fuzz_input::Input in = {data, size, false};
    if (vm_Load(L, fuzz_input::ReadOnce, &in, "fuzz") == 0) {
        executed = 0;
        vm_SetHook(L, StopLongRuns, VM_MASK_COUNT, 1);
        vm_ProtectedCall(L, 0, -1, 0);
    }
    vm_SetTop(L, 0);
    vm_CloseState(L);
    vm_SetCurrentState(nullptr);
    return 0;
}
