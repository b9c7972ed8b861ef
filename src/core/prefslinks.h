// The applet's preferences file as the lower layers reach it: the library that owns the file (the
// system library) lends its reader and writer here, and the declarations and the display library
// keep window placements in it.
#pragma once

#include "vm/vm.h"

struct prefslinks {
    // Pushes the preferences table: 0, or an error code with the stack unchanged.
    int (*read)(vmstateinfo *L);
    // Writes the table at idx: 0 or an error code.
    int (*write)(vmstateinfo *L, int idx);
};
void SetPrefsLinks(const prefslinks *links); // copied; NULL clears them
const prefslinks &GetPrefsLinks();
