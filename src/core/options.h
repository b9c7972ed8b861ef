// Start-up options: the option table and the command-line tokeniser, the defaults, the
// configuration file next to the applet, the evaluation of every option, the applet's own quiet
// flag and the SETCONSTANTS list.
#pragma once

#include "core/appletinfo.h"
#include "core/clargs.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int KS_NUM_OPTION_SLOTS = 126;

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
    std::unique_ptr<char[]> configtext; // the configuration file's text; its values point into it
    bool given(uint32_t id) const { return value[id] != nullptr; }
};
extern const char *const KS_OPTION_SWITCH;

// Reads argv[1..] against the option table: options into `values`, the applet path into slot 0,
// other words into the script arguments. Returns 0 or ERR_ARGS / ERR_MEM.
int ParseCommandLine(int argc, char **argv, optionvalues *values, clargsinfo *args);
void FreeScriptArguments(clargsinfo *args);

// Option ids (the value array's slot of each option; slot 0 holds the applet path).
enum : uint32_t {
    OPT_WINDOW = 1,
    OPT_BORDERLESS = 2,
    OPT_SIZEABLE = 3,
    OPT_BACKFILL = 4,
    OPT_HIDETITLEBAR = 5,
    OPT_BRUSH = 6,
    OPT_STARTCOLOR = 7,
    OPT_ENDCOLOR = 8,
    OPT_SCRDEPTH = 9,
    OPT_QUIET = 11,
    OPT_BRUSHFILE = 13,
    OPT_FIXED = 15,
    OPT_NOSOUND = 16,
    OPT_SCALEPICTURE = 18,
    OPT_PICXPOS = 19,
    OPT_PICYPOS = 20,
    OPT_PICTRANS = 21,
    OPT_FULLSCREEN = 22,
    OPT_USEQUARTZ = 25,
    OPT_NOHIDE = 26,
    OPT_SCRWIDTH = 27,
    OPT_SCRHEIGHT = 28,
    OPT_FAKEFULLSCREEN = 29,
    OPT_HIDEPOINTER = 30,
    OPT_NOMODESWITCH = 31,
    OPT_DEBUGDEVICE = 33,
    OPT_AUTOSCALE = 36,
    OPT_SCALEWIDTH = 37,
    OPT_SCALEHEIGHT = 38,
    OPT_SMOOTHSCALE = 39,
    OPT_LAYERSCALE = 40,
    OPT_KEEPPROPORTIONS = 62,
    OPT_FITSCALE = 63,
    OPT_SKIPPLUGINS = 68,
    OPT_SOFTTIMER = 71,
    OPT_REQUIREPLUGINS = 75,
    OPT_DISABLEBLANKER = 76,
    OPT_TEMPDIR = 79,
    OPT_MODEREQUESTER = 80,
    OPT_ASKDISPLAYMODE = 81,
    OPT_MONITOR = 82,
    OPT_ALLDISPLAYS = 83,
    OPT_REQUIRETAGS = 87,
    OPT_DEBUGOUTPUT = 88,
    OPT_NUMCHANNELS = 89,
    OPT_FORCEFLUSH = 90,
    OPT_HELP = 91,
    OPT_OVERRIDEPLACEMENT = 92,
    OPT_NOCHDIR = 93,
    OPT_NODEBUG = 95,
    OPT_MAXIMIZED = 96,
    OPT_ENCODING = 97,
    OPT_FULLSCREENSCALE = 98,
    OPT_SETCONSTANTS = 99,
    OPT_WINWIDTH = 101,
    OPT_WINHEIGHT = 102,
    OPT_NOSCALEENGINE = 103,
    OPT_NATIVEUNITS = 104,
    OPT_NOLIVERESIZE = 105,
    OPT_ALWAYSONTOP = 106,
    OPT_SYSTEMSCALE = 107,
    OPT_SCALEFACTOR = 108,
    OPT_FORCESOUND = 111,
    OPT_PRINTERROR = 112,
    OPT_FORMATERROR = 113,
    OPT_GLOBALPLUGINS = 115,
    OPT_SCALESWITCH = 116,
    OPT_NOSCALESWITCH = 117,
    OPT_NOKEEPPROPORTIONS = 118,
    OPT_NOSMOOTHSCALE = 119,
    OPT_SOFTWARERENDERER = 120,
    OPT_VSYNC = 121,
    OPT_AUTOFULLSCREEN = 124,
    OPT_LAYERFULLSCREEN = 125,
};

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
