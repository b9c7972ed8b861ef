// GetAttribute's per-type table as a global script command "getattribute"(type, id, attribute,
// [p1], [p2]), for the tests of libraries that register the rows of their own objects: the row of
// the type answers, as the graphics library's command asks it after its common rules.
#pragma once

#include "core/attrquery.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

inline int AskAttributeRow(vmstateinfo *L) {
    const int32_t type = vm_NumberToInt32(vm_CheckNumber(L, 1));
    const int32_t attribute = vm_NumberToInt32(vm_CheckNumber(L, 3));
    attributehandler handler = FindAttributeHandler(type);
    return handler ? handler(L, type, attribute) : ERR_WRONGUSAGE;
}

// Installs the command as the global "getattribute" (run it inside a protected call).
inline void InstallAskAttributeRow(vmstateinfo *L) {
    vm_PushString(L, "getattribute");
    vm_PushNativeClosure(L, AskAttributeRow, 0);
    vm_SetTable(L, VM_GLOBALSINDEX);
}
