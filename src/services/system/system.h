// The "system" script library: its registration and cleanup, and the services that the runtime and
// other libraries call (the script's error handler, timers by identity, the current date text).
#pragma once

#include "platform/os/ksos.h"
#include "vm/vm.h"

#include <cstddef>
#include <string>

// Init of the library table's "system" row (the globals table is pushed): registers the commands,
// the constants, the timer list and the cleanup. 0 or an error code.
int InitSystemLibrary(vmstateinfo *L);

// Init of the library table's "arexx" row: its three commands, which fail on this platform.
int InitArexxLibrary(vmstateinfo *L);

// Shutdown: frees the timers, releases the script's error handler.
void FreeSystemLibrary(vmstateinfo *L);

// Calls the script's error handler for a failed command with the code, its message, the running
// function's name and the script line: 0 when the handler ran, else the handler's own error.
int CallErrorHandler(vmstateinfo *L, int code);
// Every argument of the running command converted by the script's global "tostring", joined with
// one blank (the console's and the display's Print). 0 or the error of the conversion.
int JoinPrintArgs(vmstateinfo *L, std::string *out);
// A system folder (KSOS_FOLDER_) into the buffer: 1, or 0 with the buffer empty when this desktop
// has none or it does not fit. The preferences folder and the application's own folder are the
// player's when the system names none.
int GetSystemPath(int kind, char *buffer, size_t size);

// The library's command table in its order, ended by a NULL name; rows of commands that this build
// does not have yet carry a NULL function and are not registered.
const commandinfo *GetSystemCommandTable();
// The library's constant table, ended by a NULL name.
const constantinfo *GetSystemConstantTable();

// The elapse value of the timer with that identity: 0, ERR_FINDTIMER (number) or ERR_FINDARRAY.
int GetTimerElapseById(ksidinfo id, uint32_t *elapse);

// Writes the current local date as "dd-mmm-yyyy hh:mm:ss" into a buffer of at least 256 bytes.
void FormatCurrentDate(char *buffer, size_t size);

// The compatibility switches that LegacyControl sets ("linebasedshapes", initially 0; "singlemusic",
// 1 from the library's init).
int GetLineBasedShapes();
int GetSingleMusic();
