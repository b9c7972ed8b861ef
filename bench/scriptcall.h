// Calling script commands from a benchmark's C++: a body run under the VM's error protection, and a
// global command called by name with the arguments a callback pushes.
#pragma once

#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <functional>

namespace benchcall {

inline int Run(vmstateinfo *L, const std::function<void(vmstateinfo *)> &body) {
    return vm_RunProtected(
        L,
        [](vmstateinfo *S, void *data) {
            (*static_cast<const std::function<void(vmstateinfo *)> *>(data))(S);
        },
        const_cast<std::function<void(vmstateinfo *)> *>(&body));
}

// The command's error, or the protected call's status when the call itself raised.
inline int Call(vmstateinfo *L, const char *name, const std::function<void(vmstateinfo *)> &push) {
    int code = 0;
    const int status = Run(L, [&](vmstateinfo *S) {
        vm_SetTop(S, 0);
        vm_PushString(S, name);
        vm_GetTable(S, VM_GLOBALSINDEX);
        push(S);
        code = vm_Call(S, vm_GetTop(S) - 1, -1);
    });
    return status ? status : code;
}

} // namespace benchcall
