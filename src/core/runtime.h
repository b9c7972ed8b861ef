// Program entry and start-up: the start-up and applet records, the library table, and the runtime's
// main routine with its start-up and shutdown steps.
#pragma once

#include "vm/vm.h"

#include <cstdint>

// One row of the library table: each init takes the state with the globals table pushed and
// returns 0 or an error code; it registers the library's command and constant tables.
struct libinitinfo {
    const char *name;
    int (*init)(vmstateinfo *L);
};

// A command-line or configuration word that is not an option, with the word that followed it.
struct scriptarginfo {
    scriptarginfo *next;
    char *name;
    char *value;
};

constexpr int KS_NUM_OPTION_SLOTS = 126;
constexpr int KS_AUDIO_VALUE_DEFAULT = 30;

// The start-up record (registry key "clargs").
struct clargsinfo {
    uint32_t appletflag;       // 1 once the loader has seen a plain applet
    char appletpath[1024];     // the applet to run, made absolute by the loader
    char executablepath[1024];
    char appletgiven[1024];    // the command-line word as given
    char appletfullpath[1024]; // its absolute form
    uint32_t quiet;
    uint32_t nosound;
    uint32_t audiovalue;
    char errortext[2048];      // the final error message, formatted by shutdown
    scriptarginfo *scriptargs;
    uint32_t preprocessorflag;
    uint32_t alldisplays;
    int32_t channels;
    uint32_t forcesound;
    // How the final error is reported.
    uint32_t debugdevice;
    uint32_t printerror;
    uint32_t formaterror;
    uint32_t forceflush;
};

// The applet record (registry key "applet"); the applet loader fills the rest.
struct appletinfo {
    int32_t compilerversion;
    int32_t compilerrevision;
};

// Compiler version that applets are checked against unless their version section says otherwise.
constexpr int KS_VERSION_MAJOR = 9;
constexpr int KS_VERSION_MINOR = 1;

// The library table of the player: 25 rows in registration order, ended by a NULL name.
extern const libinitinfo PlayerLibraries[];

// Runs the whole program and returns the process exit status.
int RunPlayer(int argc, char **argv, const libinitinfo *libraries);

// Everything before plugins and applet: options, catalogue, banner, libraries. 0 or an error code.
int ParseStartup(vmstateinfo *L, clargsinfo *args, appletinfo *applet, int argc, char **argv,
                 const libinitinfo *libraries);

// The exit status of a run that the script ended with End(code).
void SetPlayerExitCode(int code);

// Shutdown: frees every library's state, reports a fatal error once, closes the machine.
// Returns the exit status for a run that ended with `code`.
int CleanupAndExit(int code, vmstateinfo *L, clargsinfo *args, appletinfo *applet);

// Option table and command-line tokeniser.
struct optioninfo {
    const char *name;
    uint32_t id;
    uint32_t takesargument;
};
extern const optioninfo OptionTable[];
const optioninfo *FindOption(const char *name, size_t len);

// Option values by id: nullptr (not given), the switch marker, or the argument text.
struct optionvalues {
    const char *value[KS_NUM_OPTION_SLOTS];
    bool given(uint32_t id) const { return value[id] != nullptr; }
};
extern const char *const KS_OPTION_SWITCH;

// Reads argv[1..] against the option table: options into `values`, the applet path into slot 0,
// other words into the script arguments. Returns 0 or ERR_ARGS / ERR_MEM.
int ParseCommandLine(int argc, char **argv, optionvalues *values, clargsinfo *args);
void FreeScriptArguments(clargsinfo *args);

// Option ids used by the core.
enum : uint32_t {
    OPT_QUIET = 11,
    OPT_NOSOUND = 16,
    OPT_DEBUGDEVICE = 33,
    OPT_DEBUGOUTPUT = 88,
    OPT_FORCEFLUSH = 90,
    OPT_NODEBUG = 95,
    OPT_ENCODING = 97,
    OPT_FORCESOUND = 111,
    OPT_PRINTERROR = 112,
    OPT_FORMATERROR = 113,
};
