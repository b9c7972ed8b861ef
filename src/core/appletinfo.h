// The applet record and its parts: the display options of the command line, linked files,
// include ranges, icons and the applet's own display overrides. The applet loader fills it; the
// registry holds it under "applet".
#pragma once

#include <cstdint>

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
// name; an empty container means the file that holds the applet's sections (the applet record's
// unpacked copy of a packed applet, else the start-up record's applet path). The texts lie in the
// entry's own allocation (NewLinkedFile, core/applet), so that an entry takes no more than it holds.
struct linkedfileinfo {
    linkedfileinfo *next;
    char *name;
    char *container;
    uint32_t offset; // relative to the linked data
    uint32_t length;
};

// A range of lines of the compiled program that came from an include file; the names lie in the
// entry's own allocation (NewIncludeRange, core/applet).
struct includerangeinfo {
    includerangeinfo *next;
    uint32_t firstline;
    uint32_t lastline;
    uint32_t linebase;
    char *includename;
    char *sourcename;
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
    // The unpacked copy of a packed applet, which holds its sections and linked data; NULL for a
    // plain applet, whose sections lie in the applet path.
    char *unpackedpath;
    // Ends of the lists, for appending in file order.
    declarationinfo *lastdeclaration;
    includerangeinfo *lastinclude;
    linkedfileinfo *lastlinkedfile;
};

// Compiler version that applets are checked against unless their version section says otherwise.
constexpr int KS_VERSION_MAJOR = 9;
constexpr int KS_VERSION_MINOR = 1;
