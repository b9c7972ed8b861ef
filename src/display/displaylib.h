// The display library: its init (commands, constants, the display list in the object registry and
// the links the event system and the platform window layer call), its start-up step and its cleanup.
#pragma once

#include "core/clargs.h"
#include "vm/vm.h"

// The library's init: 0 or an error code.
int InitDisplayLibrary(vmstateinfo *L);
void FreeDisplayLibraryAtShutdown(vmstateinfo *L);

// Opens every declared display that is not hidden and chooses the current display; the brushes that
// the declarations deferred are realised once the displays are open and again at the end (for those
// that wait for their display). 0 or an error code (ERR_FINDDISPLAY when no display can become the
// current one, or the realisation's error).
int OpenStartupDisplays(vmstateinfo *L, clargsinfo *args);
