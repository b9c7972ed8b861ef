// The "bgpic" script library: its init (commands, the BGPic list in the object registry) and its
// cleanup at shutdown.
#pragma once

#include "vm/vm.h"

int InitBGPicLibrary(vmstateinfo *L);
void FreeBGPicLibrary(vmstateinfo *L);
