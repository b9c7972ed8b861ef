// Where an error happened in the script: the running function's name, the source and the line of
// the compiled program, mapped through the applet's include table to the include file and its own
// line; and the runtime's error exit for codes that commands return.
#pragma once

#include "vm/vm.h"

// Walks the call stack from the running function outward: records the source name of the first
// level that names one, the function's name while none is recorded ("----"), and, while the line is
// unknown, the line of level 1.
void UpdateCurrentFunctionName(vmstateinfo *L);

// The include file and its line of the current error: "---" and -1 when no include entry covers it.
const char *GetScriptFileName(vmstateinfo *L);
int GetScriptLine(vmstateinfo *L);

// The interpreter's error exit for a code that a command returned and no script error handler took:
// records it as the last error; with exit-on-error off it returns 0 and the script goes on, else it
// records the position, stops the script (unless inside a callback) and throws the code.
int RaiseExecError(vmstateinfo *L, int code);

// Connects the machine to the runtime's error reporting: position recording, the error exit, the
// error argument and console output of the call trace. DisconnectErrorReporting undoes it.
void ConnectErrorReporting();
void DisconnectErrorReporting();
