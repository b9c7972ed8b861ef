// GetAttribute's per-type table as a global script command "getattribute"(type, id, attribute,
// [p1], [p2]), for the tests of libraries that register the rows of their own objects: the row of
// the type answers, as the graphics library's command asks it after its common rules.
#pragma once

#include "core/attrquery.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <vector>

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

// A table result (stack index 1): its entries 0..n-1 up to the first Nil as numbers, or the named
// field of each entry (the cycling ranges).
inline std::vector<double> AttributeTableEntries(vmstateinfo *L, const char *field = nullptr) {
    std::vector<double> out;
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, 1, i);
        if (vm_GetType(L, -1) == VMT_NIL) {
            vm_SetTop(L, -2);
            return out;
        }
        if (field) {
            vm_PushString(L, field);
            vm_GetTable(L, -2);
            out.push_back(vm_ToNumber(L, -1));
            vm_SetTop(L, -3);
        } else {
            out.push_back(vm_ToNumber(L, -1));
            vm_SetTop(L, -2);
        }
    }
}
