// The readiness watcher's side for the event pump (the watches themselves are in ksos.h). The main
// loop watches the sockets itself while it waits in the event pump: it polls the watch descriptor
// (-1 while nothing is watched) beside its wake-up and takes the reports with ksos_NetWatchHarvest
// (1 when a flag was set), which the pump also does before the dispatcher looks at the flags. The
// watcher thread sets flags and wakes the main loop only while the gate is open: around waits that
// cannot include the descriptor (inside SDL, in a display adapter). ksos_NetWatchHarvests counts the
// harvests, so that a poller can tell whether the reports were taken since it last looked.
#pragma once

#include <cstdint>

extern "C" {

int ksos_NetWatchFd(void);
int ksos_NetWatchHarvest(void);
uint64_t ksos_NetWatchHarvests(void);
void ksos_NetWatchGate(int open);

} // extern "C"
