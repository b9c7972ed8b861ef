// FormatStr's formatter: the format at index 1, the values from index 2 on.
#pragma once

#include "text/textbuilder.h"
#include "vm/vm.h"

// Appends the formatted text; 0 or ERR_WRONGUSAGE for a bad directive. Values of the
// wrong type raise the machine's argument errors.
int FormatValues(vmstateinfo *L, TextBuilder *out);
