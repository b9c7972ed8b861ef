// The applet's preferences file, for the preference commands and for the display library, which
// keeps window placements in it.
#pragma once

#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes the table at idx in the adapter's format ("default" when NULL or empty; "inbuilt" is the
// runtime's table format behind "PRFS"). 0, ERR_WRONGUSAGE (no usable applet identifier),
// ERR_WRITEFILE with the path, ERR_FINDPLUGIN with the adapter name, or the writer's error.
int WritePrefsFile(vmstateinfo *L, int idx, const char *adapter);
// Reads the file: with merge the pairs go into the table at index 1, else a new table is pushed.
// 0, ERR_WRONGUSAGE, ERR_READFILE with the path (no file), ERR_FINDPLUGIN, or the reader's error;
// on an error the stack is as it was.
int ReadPrefsFile(vmstateinfo *L, int merge, const char *adapter);

// The preferences folder ($XDG_CONFIG_HOME, else ~/.config, then BrackenMillwork/Kestrelle/
// Preferences), each level created when missing.
std::string PrefsFolderPath();
