// The string library's row of the library table: the library itself with the services that some of
// its commands call (MD5, Base64, typed values, table serialisation) from the engines below it.
#pragma once

#include "vm/vm.h"

// Hands the services to the string library, then runs its init. 0 or an error code.
int InitStringLibraryWithServices(vmstateinfo *L);
