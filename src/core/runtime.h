// Program entry and start-up: the library table and the runtime's main routine with its start-up
// steps. The records it works on are in core/clargs.h and core/appletinfo.h.
#pragma once

#include "vm/vm.h"

struct clargsinfo;
struct appletinfo;

// One row of the library table: each init takes the state with the globals table pushed and
// returns 0 or an error code; it registers the library's command and constant tables.
struct libinitinfo {
    const char *name;
    int (*init)(vmstateinfo *L);
};

// The library table of the player: 25 rows in registration order, ended by a NULL name.
extern const libinitinfo PlayerLibraries[];

// Runs the whole program and returns the process exit status.
int RunPlayer(int argc, char **argv, const libinitinfo *libraries);

// Everything before plugins and applet: options, catalogue, banner, libraries. 0 or an error code.
int ParseStartup(vmstateinfo *L, clargsinfo *args, appletinfo *applet, int argc, char **argv,
                 const libinitinfo *libraries);

// Runs the loaded applet (its main chunk on top of the stack): the declarations, then the main
// chunk. 0, an error code, or ERR_USERABORT when the script ended.
int RunAppletProgram(vmstateinfo *L, clargsinfo *args, appletinfo *applet);
// The protected call of the main chunk on top of the stack: 0, its error, or ERR_USERABORT when the
// script was stopped (End, a quit request).
int RunMainChunk(vmstateinfo *L);

// The exit status of a run that the script ended with End(code).
void SetPlayerExitCode(int code);

// Opens the displays that the declarations created; the display library installs it at init (NULL:
// nothing opens). 0 or an error code.
typedef int (*startupdisplayhook)(vmstateinfo *L, clargsinfo *args);
void SetStartupDisplayHook(startupdisplayhook hook);

// Runs the main chunk by calling runchunk (the protected call), inside a display adapter's own main
// loop when it has one; the display library installs it at init (NULL: runchunk is called
// directly). The chunk's result.
typedef int (*mainchunkhook)(vmstateinfo *L, int (*runchunk)(vmstateinfo *L));
void SetMainChunkHook(mainchunkhook hook);
