// The "system" script library: its registration, its constants and its cleanup; the script's error
// handler and the commands around errors and console output.
#pragma once

#include "vm/vm.h"

// Init of the library table's "system" row (the globals table is pushed): registers the commands,
// the constants and the cleanup. 0 or an error code.
int InitSystemLibrary(vmstateinfo *L);

// Shutdown: releases the script's error handler.
void FreeSystemLibrary(vmstateinfo *L);

// Calls the script's error handler for a failed command with the code, its message, the running
// function's name and the script line: 0 when the handler ran, else the handler's own error.
int CallErrorHandler(vmstateinfo *L, int code);

// The library's commands as registered (for tests and the command-name look-up).
const commandinfo *GetSystemCommandTable();
// The library's constant table, ended by a NULL name.
const constantinfo *GetSystemConstantTable();
