// The icon library's property commands: an icon's desktop properties, its tool types and the sizes
// of its images as a table, and the same properties set from a table.
#pragma once

#include "vm/vm.h"

int GetIconProperties(vmstateinfo *L);
int SetIconProperties(vmstateinfo *L);
