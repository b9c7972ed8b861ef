// The applet's declarations: the records that the script's preprocessor commands became (declared
// backgrounds, brushes, files, fonts, displays, menus, icons, directories, palettes, required
// plugins ...), with their kind-specific payloads, and the display settings record.
#pragma once

#include "core/appletinfo.h"

#include <cstddef>
#include <cstdint>

// Declaration kinds.
enum : int32_t {
    DECL_BGPIC = 0,
    DECL_BRUSH = 1,
    DECL_ANIM = 2,
    DECL_MUSIC = 3,
    DECL_SAMPLE = 4,
    DECL_BUTTON = 5,
    DECL_KEY = 6,
    DECL_SPRITE = 7,
    DECL_FILE = 8,
    DECL_FONT = 9,
    DECL_DISPLAY = 10,
    DECL_VIDEO = 11,
    DECL_REQUIRE = 12,
    DECL_MENU = 13,
    DECL_WARNING = 14,
    DECL_ICONFILE = 15,
    DECL_ICONIMAGES = 16,
    DECL_APPICON = 17,
    DECL_DIRECTORY = 18,
    DECL_PALETTEFILE = 19,
    DECL_CATALOG = 20,
    DECL_PALETTE = 21,
    DECL_LASTKIND = 21,
};

// ---- Gradients and display modes ----

constexpr int KS_MAX_GRADIENT_STOPS = 64;

struct ksgradientstop {
    uint32_t color;
    double position;
};

struct ksgradientinfo {
    int32_t style;
    uint32_t startcolor;
    uint32_t endcolor;
    double angle;
    double centerx, centery;
    double balance;
    double border;
    int32_t numstops;
    ksgradientstop stops[KS_MAX_GRADIENT_STOPS];
};

struct dispmodeinfo {
    int32_t mode; // 1 windowed, 2 full screen, ... (see the mode names)
    int32_t scrwidth, scrheight, scrdepth;
    int32_t desktop;
    ksos_backfillstyle backfill;
};

// Style 2, centre 0.5/0.5, balance 0.5, border 0; the stop count and the angle are cleared unless
// keep is set.
void InitGradientInfo(ksgradientinfo *gradient, int keep);
// Type 0, colours -1, position CENTER, transparent colour -1, everything else 0.
void InitBackfillStyle(ksos_backfillstyle *backfill);

// All zero, mode 1, the backfill as InitBackfillStyle.
void InitDisplayMode(dispmodeinfo *mode);

// ---- Display settings ----

constexpr int KS_MAX_DISPLAY_REGIONS = 64;

struct ksreginfo {
    int32_t type, x, y, width, height;
};

struct displaysettingsinfo {
    char title[256];
    uint32_t styleflags;
    uint32_t moreflags;
    int32_t bgpic;
    int32_t x, y, width, height;
    uint32_t color;
    double scalefactor;
    int32_t scalewidth, scaleheight;
    int32_t restorewidth, restoreheight;
    ksreginfo dragregions[KS_MAX_DISPLAY_REGIONS];
    ksreginfo sizeregions[KS_MAX_DISPLAY_REGIONS];
    int32_t dragcount, sizecount;
    int32_t fillstyle;
    ksgradientinfo gradient;
    int32_t texturebrush, texturex, texturey;
    int32_t orientation;
    int32_t monitor;
    int32_t menu;
    int32_t immersivemode;
    dispmodeinfo mode;
    int32_t palette;
    int32_t fillpen;
};

// Style flag bits of the display settings that the applet's sections set.
enum : uint32_t {
    DSSTYLE_BORDERLESS = 1u << 0,
    DSSTYLE_SIZEABLE = 1u << 1,
    DSSTYLE_FIXED = 1u << 2,
    DSSTYLE_NOMODESWITCH = 1u << 3,
    DSSTYLE_HIDEPOINTER = 1u << 4,
    DSSTYLE_NOHIDE = 1u << 5,
    DSSTYLE_AUTOSCALE = 1u << 6,
    DSSTYLE_SMOOTHSCALE = 1u << 7,
    DSSTYLE_LAYERSCALE = 1u << 8,
    DSSTYLE_BGPIC = 1u << 9,
    DSSTYLE_ACTIVE = 1u << 10,
    DSSTYLE_HIDDEN = 1u << 11,
    DSSTYLE_KEEPPROPORTIONS = 1u << 15,
    DSSTYLE_REMEMBERPOSITION = 1u << 27,
};

// The defaults: title "Kestrelle" (or the given one when not empty), style "active", centred,
// 640 by 480, fill style 1, no menu, windowed.
void InitDisplaySettings(displaysettingsinfo *settings, const char *title);

// ---- Payloads ----

struct bgpicoptionsinfo {
    int32_t fillstyle;
    uint32_t color; // also the gradient's start colour
    ksgradientinfo gradient;
    int32_t texturebrush, texturex, texturey;
    int32_t scalewidth, scaleheight, smoothscale;
    int32_t fillpen;
};

struct brushoptionsinfo {
    int32_t width, height, x, y;
    int32_t globalalpha; // -1: not given
    int32_t hardware;
    int32_t scalewidth, scaleheight, smoothscale;
    int32_t display;
};

struct animoptionsinfo {
    int32_t fromdisk;
    int32_t width, height, frames, fpr, x, y;
    int32_t skiploopframes, deinterlace;
};

struct spriteoptionsinfo {
    int32_t width, height, frames, fpr, x, y;
};

struct buttonrectinfo {
    int32_t x1, y1, x2, y2;
};

// A tag of a required plugin.
struct requiretaginfo {
    requiretaginfo *next;
    uint32_t size;
    char *name;
    uint32_t isstring;
    char *text;
    double number;
};

struct menuiteminfo {
    menuiteminfo *next;
    char *label; // NULL: no label
    char *id;
    char *hotkey;
    uint32_t flags;
    menuiteminfo *submenu;
};

// A file of an icon image list; its name is read from the applet, its data may lie inside it.
struct iconfileinfo {
    uint32_t nameoffset, namelength;
    uint32_t dataoffset, datalength;
    char *name; // a shared name (NewSharedName)
    char loader[256];
    char adapter[256];
};

struct iconimageinfo {
    iconimageinfo *next;
    uint32_t type;  // 3 brushes, 44 files
    uint32_t flags; // bit 0: a selected image follows; bit 1: standard; bit 2: load palette
    int32_t brush, selbrush;
    iconfileinfo image, selimage;
};

// A directory tree of linked files: kind 1 is a file (offset and size), any other kind a directory.
struct nametreeinfo {
    nametreeinfo *next;
    uint32_t kind;
    char *name;
    uint32_t offset, size;
    nametreeinfo *children;
};

struct paletteinfo {
    uint32_t type;
    uint32_t transparentpen;
    uint32_t depth;
    uint32_t numcolors;
    uint32_t *colors; // in the same allocation
};

// ---- The declaration record ----

struct declarationinfo {
    declarationinfo *next;
    int32_t kind;
    int32_t id;
    uint32_t linked;                 // the declared file's data lie inside the applet
    char *filename;                  // a shared name (NewSharedName)
    uint32_t nameoffset, namelength; // relative to the applet's base offset
    uint32_t dataoffset, datalength;
    int32_t value;
    uint32_t flags;
    int32_t line;
    void *payload;        // by kind (see above), owned by the record
    char container[1024]; // file holding the linked data; empty: the applet itself
    char directory[1024];
    char loader[256];
    char adapter[256];
    uint32_t quiet;
};

// The file name of a declaration or of an icon image, as read from the applet: declarations that
// name the same bytes share one copy, which the last of them releases. NewSharedName gives room
// for length bytes and the zero byte behind them (set), held once; NULL when out of memory.
char *NewSharedName(size_t length);
char *RetainSharedName(char *name); // one holder more; returns the name
void ReleaseSharedName(char *name); // one holder less; NULL does nothing

// Appends a new empty declaration to the applet's list. NULL when out of memory.
declarationinfo *AppendDeclaration(appletinfo *applet);
// Appends a display declaration with id 1 and default settings (title as InitDisplaySettings).
// 0 or ERR_MEM.
int NewDisplaySettings(appletinfo *applet, const char *title);
// The settings of the first display declaration (with the id, or any id when id is -1) that has
// settings; NULL when there is none.
displaysettingsinfo *FindDisplaySettings(appletinfo *applet, int32_t id);
// Frees a declaration's file name and payload (not the record).
void FreePreprocessorCommand(declarationinfo *declaration);
// Frees every declaration and empties the list.
void FreeDeclarations(appletinfo *applet);

void FreeMenuTree(menuiteminfo *menu);
void FreeNameTree(nametreeinfo *tree);

// Name trees travel to OpenDirectory as a light userdata in its options table. A script can make a
// light userdata of any address, so the runtime issues every tree it hands over here, and the
// command takes a tree only when it was issued: TakeIssuedNameTree gives the tree (now owned by the
// caller) and forgets it, or NULL for anything the runtime did not issue. 0 or ERR_MEM.
int IssueNameTree(nametreeinfo *tree);
nametreeinfo *TakeIssuedNameTree(const void *token);
void FreeRequireTags(requiretaginfo *tags);
void FreeIconImages(iconimageinfo *images);
