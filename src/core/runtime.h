// Program entry and start-up: the start-up and applet records, the library table, and the runtime's
// main routine with its start-up and shutdown steps.
#pragma once

#include "vm/vm.h"

#include <cstdint>
#include <memory>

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
    uint32_t appletflag;   // 1 once the loader has seen a plain applet
    char appletpath[1024]; // the applet to run, made absolute by the loader
    char executablepath[1024];
    char appletgiven[1024];    // the command-line word as given
    char appletfullpath[1024]; // its absolute form
    uint32_t quiet;
    uint32_t nosound;
    uint32_t audiovalue;
    char errortext[2048]; // the final error message, formatted by shutdown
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
    // Further option results (the texts are freed by FreeOptionTexts).
    int32_t encoding; // the default string encoding: 1 UTF-8, 0 ISO-8859-1
    uint32_t nochdir;
    uint32_t debugoutput;
    uint32_t nodebug;
    uint32_t overrideplacement;
    char *skipplugins; // SplitBarList forms, or NULL
    char *requireplugins;
    char *requiretags;
    char *setconstants;
};

// Position value that centres an object on its drawing target.
constexpr int32_t KS_CENTER = -100000;

// The backfill around a full-screen display.
struct ksos_backfillstyle {
    int32_t type; // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
    uint32_t startcolor;
    uint32_t endcolor;
    int32_t x, y;
    int32_t brush; // a brush number
    int32_t scalepicture;
    uint32_t transcolor; // 0xFFFFFFFF: none (set only from the start-up options)
    char brushfile[1024];
    int32_t hidetitlebar;
    int32_t smoothscale;
};

// Type 0, colours -1, position CENTER, transparent colour -1, everything else 0.
void InitBackfillStyle(ksos_backfillstyle *backfill);

// The display options of the command line and the configuration file, merged into the display
// declarations when the applet's declarations run.
struct cldisplayinfo {
    int32_t restorewidth, restoreheight;   // 0: not given; negative: a percentage
    int32_t scalewidth, scaleheight;       // likewise
    double scalefactor;                    // 1.0: not given
    int32_t monitor;                       // counted from 0
    int32_t mode;                          // mode request, 0: none
    int32_t scrwidth, scrheight, scrdepth; // -1: not given
    int32_t desktop;
    ksos_backfillstyle backfill; // type 0 unless BACKFILL was given
    uint32_t styleflags;         // display style bits
    uint32_t moreflags;          // display more-flags bits
};

// One file linked into or embedded in the applet. Font files are named "::font:" and the font's
// name; an empty container means the applet's own file (the start-up record's applet path).
struct linkedfileinfo {
    linkedfileinfo *next;
    char name[1024];
    char container[1024];
    uint32_t offset; // relative to the linked data
    uint32_t length;
};

// A range of lines of the compiled program that came from an include file.
struct includerangeinfo {
    includerangeinfo *next;
    uint32_t firstline;
    uint32_t lastline;
    uint32_t linebase;
    char includename[1024];
    char sourcename[1024];
};

// The application icon images of the applet: ten standard sizes, a normal and a selected row each.
constexpr int KS_NUM_ICON_SIZES = 10;
constexpr int KS_NUM_ICON_ROWS = 2 * KS_NUM_ICON_SIZES;
struct appiconinfo {
    char *name; // the chunk name of the image, NULL when there is none
    uint32_t marked;
};

// The display overrides that the applet itself gives (applied to its first display).
struct appletoverrideinfo {
    uint32_t given;                        // any of them was read
    int32_t mode;                          // 0: not given
    int32_t scrwidth, scrheight, scrdepth; // -1: not given
    int32_t desktop;                       // -1: not given
    ksos_backfillstyle backfill;           // type -1: not given
    int32_t hidetitlebar;                  // -1: not given
};

struct declarationinfo;

// The applet record (registry key "applet"), filled by the applet loader.
struct appletinfo {
    uint8_t *program; // the compiled chunk
    uint32_t programsize;
    char title[256];
    char version[256];
    char copyright[256];
    char author[256];
    char description[256];
    char identifier[256];
    declarationinfo *declarations;
    includerangeinfo *includes;
    linkedfileinfo *linkedfiles;
    int32_t compilerversion;
    int32_t compilerrevision;
    cldisplayinfo cldisplay;
    uint32_t appletloaded;
    // The applet's option word and its companions (only bits 3 and 8 of the word are acted on).
    uint32_t optionword;
    uint32_t optioncompanion[2];
    uint32_t optionbyte;
    appletoverrideinfo overrides;
    int32_t stringencoding; // the applet's string encoding section: -1 none, else its byte
    appiconinfo icons[KS_NUM_ICON_ROWS];
    char *previousdir; // the directory that was current before loading, when changed
    // Ends of the lists, for appending in file order.
    declarationinfo *lastdeclaration;
    includerangeinfo *lastinclude;
    linkedfileinfo *lastlinkedfile;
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

// Runs the loaded applet (its main chunk on top of the stack): the declarations, then the main
// chunk. 0, an error code, or ERR_USERABORT when the script ended.
int RunAppletProgram(vmstateinfo *L, clargsinfo *args, appletinfo *applet);
// The protected call of the main chunk on top of the stack: 0, its error, or ERR_USERABORT when the
// script was stopped (End, a quit request).
int RunMainChunk(vmstateinfo *L);

// The exit status of a run that the script ended with End(code).
void SetPlayerExitCode(int code);

// Shutdown (core/shutdown.cpp): frees every library's state, reports a fatal error once, closes
// the machine. Returns the exit status for a run that ended with `code`.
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
