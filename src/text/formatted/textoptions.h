// The option-table readers that the text commands use to fill a render request: the tab stops
// ("tabs") and the four list options with their "def" defaults.
#pragma once

#include "text/formatted/textlayout.h"

struct vmstateinfo;

// The field "tabs" of the table at index t: nil leaves the tabs alone (*present 0); a non-table gives
// ERR_TABEXPECTED3; entries from index 0 on, at most 31 (a 32nd gives ERR_INTERNAL); a non-number
// gives ERR_NUMTABLEARG (the error text names "tabs"). Values are truncated and sorted ascending.
int ParseTabsOption(vmstateinfo *L, int t, textlayoutinfo *request, int *present);

// "listbullet", "listindent", "listoffset" and "listspacing" of the table at index t, each with its
// "def" field setting all 32 levels (force: the built-in defaults when no "def" field is given) and
// a table of single levels from index 0. Negative values are ERR_WRONGUSAGE (listspacing levels
// may be negative); a non-table ERR_TABEXPECTED3; a non-number ERR_NUMTABLEARG.
int ParseListOptions(vmstateinfo *L, int t, textlayoutinfo *request, int force, int *present);
