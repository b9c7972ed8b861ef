// The applet container and its loader: the magic ("KSA" or the packed "KSZ", each with a zero byte),
// the sections (header texts, program, declarations, labels, constants, include tables, linked
// files, display settings, options) and the icon block behind the program; the header pre-scan
// that start-up runs before plugins load; and handing the program to the virtual machine.
#pragma once

#include "core/appletinfo.h"
#include "core/clargs.h"
#include "core/files/filestream.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

struct declarationinfo;

// Section tags.
enum : int32_t {
    APPSEC_END = -1,
    APPSEC_SKIP = 0,
    APPSEC_PROGRAM = 1,
    APPSEC_DECLARATIONS = 2,
    APPSEC_DISPLAYSIZE = 3,
    APPSEC_DISPLAYTITLE = 4,
    APPSEC_DISPLAYCOLOR = 5,
    APPSEC_DISPLAYPOS = 6,
    APPSEC_DESKTOP = 7,
    APPSEC_INCLUDES_A = 8,
    APPSEC_LABELS = 9,
    APPSEC_VERSION = 10,
    APPSEC_TITLE = 11,
    APPSEC_VERSIONTEXT = 12,
    APPSEC_COPYRIGHT = 13,
    APPSEC_AUTHOR = 14,
    APPSEC_DESCRIPTION = 15,
    APPSEC_MODE = 16,
    APPSEC_BACKFILL = 17,
    APPSEC_BORDERLESS = 18,
    APPSEC_FIXED = 19,
    APPSEC_SIZEABLE = 20,
    APPSEC_HIDETITLEBAR = 21,
    APPSEC_SCREENSIZE = 22,
    APPSEC_SCREENDEPTH = 23,
    APPSEC_HIDEPOINTER = 24,
    APPSEC_NOMODESWITCH = 25,
    APPSEC_LINKEDFILES = 26,
    APPSEC_INCLUDES_B = 27,
    APPSEC_SCALING = 28,
    APPSEC_NOCLDISPLAY = 29,
    APPSEC_NOHIDE = 30,
    APPSEC_CONSTANTS = 31,
    APPSEC_OPTIONS = 32,
    APPSEC_INCLUDES_C = 33,
    APPSEC_IDENTIFIER = 34,
    APPSEC_ENCODING = 35,
    APPSEC_OPTIONWORD = 36,
    APPSEC_LAST = 36,
};

// Sizes of linked-file entries that are no data size.
constexpr uint32_t KS_LINKED_DROPPED = 0xFFFFFFFEu;
constexpr uint32_t KS_LINKED_ELSEWHERE = 0xFFFFFFFFu;

// Bit of the option word: return to the directory that was current before loading.
constexpr uint32_t KS_APPLETOPT_KEEPDIR = 8;
// Bit of the option word: debug commands do nothing.
constexpr uint32_t KS_APPLETOPT_NODEBUG = 16;
// Bit of the option word: run quietly.
constexpr uint32_t KS_APPLETOPT_QUIET = 256;

// The standard icon sizes; an icon image of another size is skipped.
extern const int KS_ICON_SIZES[KS_NUM_ICON_SIZES];

// A linked-file entry or an include range with copies of its texts in its own allocation (at most
// 1023 bytes of each are kept), zero otherwise; NULL when out of memory. Freed with ksos_FreeMem.
linkedfileinfo *NewLinkedFile(const char *name, const char *container);
includerangeinfo *NewIncludeRange(const char *includename, const char *sourcename);

// Resets the option word (0), its companions (-1) and the display overrides (not given).
void ResetAppletOptions(appletinfo *applet);

// Loads the applet of the start-up record (in linked mode from the overlay of the executable) into
// the applet record: 0, ERR_FILEEXIST, ERR_READFILE, ERR_NOAPPLET, ERR_APPLETVERSION, ERR_READ,
// ERR_UNKNOWNSEC, ERR_CHANGEDIR, ERR_CREATEDIR, ERR_MEM or an unpacking error.
int LoadApplet(vmstateinfo *L, clargsinfo *args, appletinfo *applet);

// Where the sections of a plain applet are read from.
struct appletsourceinfo {
    filestreaminfo *stream;
    int64_t start;         // the first section (after the magic)
    int64_t end;           // the end of the file
    int64_t base;          // positions stored in the applet count from here
    const char *container; // the file that the stream reads
    // A packed applet keeps its icon block behind the packed stream in the packed file; NULL:
    // the icon block follows the program in the stream.
    const char *iconcontainer;
    int64_t iconposition;
    int64_t iconbase;
};
// Reads sections until the end tag or the program (and its icon block). 0 or an error code.
int ReadAppletSections(vmstateinfo *L, clargsinfo *args, appletinfo *applet, const appletsourceinfo *source);

// The header pre-scan over the first bytes of a plain applet: title, version text, copyright,
// author, description, identifier and the string encoding, before plugins load.
void PrescanAppletHeader(const uint8_t *data, size_t size, appletinfo *applet);
// The same over the first 2048 bytes of an applet file (unpacked first when it is packed).
void PrescanAppletFile(const char *path, int64_t base, appletinfo *applet);

// 1 when no applet is loaded or its compiler version is at least major.minor; else the error
// argument becomes "major.minor" and the result is 0.
int CheckAppletVersion(int major, int minor);

// The chunk name of a declaration's linked data. 1 when it fitted.
int MakeAppletChunkName(const clargsinfo *args, const declarationinfo *declaration, char *buffer,
                        size_t size);

// Pushes the applet's program as a function of the machine. 0 or the loader's error code.
int LoadAppletProgram(vmstateinfo *L, appletinfo *applet);

// The applet's own display overrides, copied into the display settings of display 1 (created
// when there is none). 0 or ERR_MEM.
int ApplyAppletDisplayOverrides(appletinfo *applet);

// Frees what the loader put into the record (program, declarations, lists, icons, saved folder).
void FreeAppletRecord(appletinfo *applet);
