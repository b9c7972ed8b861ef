// The "serial" script library: serial port objects (object type SERIAL 60) over the platform's
// serial port records.
#pragma once

#include "core/objects.h"
#include "platform/os/ksos.h"
#include "vm/vm.h"

struct serialarrayinfo {
    objectheaderinfo header;
    serialarrayinfo *next;
    serialportinfo *port; // open for as long as the object exists
};
static_assert(offsetof(serialarrayinfo, next) == offsetof(objectrecordinfo, next));

// Init of the library table's "serial" row (the globals table is pushed). 0 or an error code.
int InitSerialLibrary(vmstateinfo *L);
// Shutdown: closes every port (its output drained, its settings restored) and frees every object.
void FreeAllSerialPorts(vmstateinfo *L);
// 0, ERR_FINDARRAY for an unknown handle, or ERR_FINDSERIAL with the number as the error argument.
int FindSerialPort(ksidinfo id, serialarrayinfo **port);
