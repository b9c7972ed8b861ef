// The runtime's error exit for codes that commands return and the report of a fatal error: it stands
// above the error texts (core/errors/errors.h), the script position (core/errors/scriptpos.h) and
// the console, and connects the machine to them.
#pragma once

#include "vm/vm.h"

#include <cstddef>

// The interpreter's error exit for a code that a command returned and no script error handler took:
// records it as the last error; with exit-on-error off it returns 0 and the script goes on, else it
// records the position and throws the code to the innermost protected call.
int RaiseExecError(vmstateinfo *L, int code);

// Connects the machine to the runtime's error reporting: position recording, the error exit, the
// error argument and console output of the call trace. DisconnectErrorReporting undoes it.
void ConnectErrorReporting();
void DisconnectErrorReporting();

// Formats the message of a code; file and line are filled only while the error position is
// available (runtime attribute 22), else NULL and 0.
void GetErrorReport(vmstateinfo *L, int code, char *buf, size_t size, const char **file, int *line);

// Shows a message in the system requester titled "KestrellePlayer"; until a requester back end
// exists the requester text is printed on the console.
void ShowErrorRequester(vmstateinfo *L, const char *message, int plain, int buttonKind);
