// Start-up options beyond the tokeniser: the defaults, the configuration file next to the applet,
// the evaluation of every option, the applet's own quiet flag and the SETCONSTANTS list.
#pragma once

#include "core/runtime.h"

#include <string>
#include <vector>

// The command-line display block of the applet record and the start-up record's option defaults.
void SetOptionDefaults(clargsinfo *args, appletinfo *applet);

// The configuration file of an applet: its path with the extension of its file name replaced by
// ".ini" (added when the file name has none); in linked mode the executable's file name so changed,
// inside the resource folder.
std::string ConfigFilePath(const char *appletpath, const char *executablepath, bool linked);

// The largest configuration file that is read: far beyond any real one, small enough that a
// hostile or runaway file cannot exhaust memory.
constexpr size_t KS_MAX_CONFIG_SIZE = 4u << 20;

// Reads the configuration file into the option values after the command line (a missing file is
// no error); its text stays in values->configtext. 0 or ERR_INISYNTAX, ERR_READFILE (also for a
// file that is no regular file or is larger than KS_MAX_CONFIG_SIZE), ERR_READ, ERR_MEM, or
// ERR_USERABORT after a quit request.
int ReadConfigFile(const char *path, optionvalues *values, clargsinfo *args);
// The same for a text in memory, which is parsed in place.
int ParseConfigText(char *text, optionvalues *values, clargsinfo *args);

// Evaluates every option in the fixed order; the first error ends it.
int EvaluateOptions(const optionvalues &values, clargsinfo *args, appletinfo *applet);

// 1 when the applet file asks to run quietly.
int AppletQuietFlag(const char *path);

// One entry of the SETCONSTANTS list.
struct userconstantinfo {
    std::string name; // lower case
    bool isstring;
    std::string text;
    double value;
};

// Parses a SETCONSTANTS list. 0, the error of ParseNumber for a bad number, or ERR_ARGS.
int ParseSetConstants(const char *text, std::vector<userconstantinfo> *entries);

// Defines the constants of the SETCONSTANTS option (after the applet is loaded). 0, ERR_ARGS, a
// number error, or ERR_CSTDOUBLEDEF with the name as the error argument.
int DefineStartupConstants(vmstateinfo *L, const clargsinfo *args);

// Frees the texts kept from the options (plugin lists, REQUIRETAGS, SETCONSTANTS).
void FreeOptionTexts(clargsinfo *args);
