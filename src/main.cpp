// Process entry of the player: the allocation policy, then the run.
#include "core/runtime.h"
#include "platform/os/ksos_allocpolicy.h"
#include "vm/vm_links.h"

int main(int argc, char **argv) {
    ksos_SetAllocationPolicy();
    vm_SetAllocatorLink(ksos_ReallocBlock);
    return RunPlayer(argc, argv, PlayerLibraries);
}
