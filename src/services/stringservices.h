// The string library's row of the library table: the library itself (src/text) with the services of
// this layer that some of its commands call (MD5, Base64, typed values, table serialisation).
#pragma once

#include "vm/vm.h"

// Hands the services to the string library, then runs its init. 0 or an error code.
int InitStringLibraryWithServices(vmstateinfo *L);
