// The "event" script library: its init (from the library table) and its shutdown.
#pragma once

#include "vm/vm.h"

// Called with the globals table pushed: registers the commands and constants, the interval and
// timeout lists and the links of the event system. 0 or an error code.
int InitEventLibrary(vmstateinfo *L);
// Shutdown: waiting callback events, intervals, timeouts and custom event types are freed.
void FreeEventLibrary(vmstateinfo *L);
