// Palette objects and what every pen command shares: the list of palette objects, the process-wide
// palette settings, the standard palettes, the nearest-pen search, cycle tables read from scripts
// and palettes taken from a palette object or a standard palette.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"
#include "gfx/picture/loadrequest.h"
#include "vm/vm.h"

#include <cstdint>

// The standard palettes: the number a script passes as "palette".
enum : int32_t {
    PALETTE_DEFAULT = -1000,
    PALETTE_CGA = -999,
    PALETTE_EGA = -998,
    PALETTE_OCS = -997,
    PALETTE_AGA = -996,
    PALETTE_WORKBENCH = -995,
    PALETTE_MACINTOSH = -994,
    PALETTE_WINDOWS = -993,
    PALETTE_GRAY4 = -992,
    PALETTE_GRAY8 = -991,
    PALETTE_GRAY16 = -990,
    PALETTE_GRAY32 = -989,
    PALETTE_GRAY64 = -988,
    PALETTE_GRAY128 = -987,
    PALETTE_GRAY256 = -986,
    PALETTE_MONOCHROME = -985,
};

// One palette object. Colours are 0xRRGGBB with the top byte 0; the first 2^depth are in use.
struct palettearrayinfo {
    objectheaderinfo header; // type PALETTE, identifier, object data
    palettearrayinfo *next;
    bitmapinfo *bitmap; // 256 x 1 RGB over `colours`, so that image effects can run on a palette
    uint32_t colours[256];
    int32_t transparentpen; // -1: none
    uint32_t depth;         // 1..8
    cyclerangeinfo *cycles; // owned, or NULL
    uint32_t cyclecount;
    void *loader; // the loader that read the palette, or NULL
};

// The process-wide palette settings besides those of the drawing drivers (gfx/drawmodes.h): the
// target of the pen commands that name none. Main thread only.
struct palettesettingsinfo {
    int32_t selectedtype = KS_TYPE_DISPLAY;
    ksidinfo selectedid{}; // {0, NULL}: the current display
};
palettesettingsinfo &PaletteSettings();

// ---- The list ----

palettearrayinfo **PaletteListHead();
// 0 and *out; ERR_FINDARRAY for a handle, ERR_FINDPALETTE (the number as error argument) for a
// number. *out is NULL on failure.
int FindPalette(const ksidinfo *id, palettearrayinfo **out);
// A new palette object at the tail with a copy of the colours (each & 0xFFFFFF) and of the cycle
// table; a numbered id first frees the object of that number; an id without number and handle
// becomes the new record's own address, written back. 0 or ERR_MEM (nothing changed then).
int AllocPalette(ksidinfo *id, const uint32_t *colours, uint32_t depth, int32_t transparentpen,
                 const cyclerangeinfo *cycles, uint32_t cyclecount, void *loader);
// Unlinks and frees the object; errors as FindPalette.
int FreePaletteById(vmstateinfo *L, const ksidinfo *id);
void FreeAllPalettes(vmstateinfo *L);

// ---- Palettes and pens ----

// Fills colours (256 entries, the rest 0) and the depth of a standard palette; false for a number
// that names none.
bool GetStandardPalette(int32_t number, uint32_t colours[256], uint32_t *depth);
// The lowest pen of 0 .. 2^depth - 1 nearest to colour (squared distance over 8-bit channels);
// depth 31 gives -1, depths above 8 search all 256 entries.
int32_t FindNearestPen(uint32_t colour, const uint32_t *palette, uint32_t depth);
// The smallest depth 1..8 with 2^depth >= count; 9 above 256 colours.
uint32_t GetDepthForColorCount(int64_t count);
// Whether pens can be copied unchanged: mode PEN when there is no transparent pen; mode REMAP when
// both palettes are equal; other modes always.
bool ComparePalettes(int32_t palettemode, const uint32_t *a, const uint32_t *b, int32_t transparentpen);
// In mode PEN the palette of the current display's BGPic (NULL without one); else palette.
const uint32_t *GetBlitPalette(int32_t palettemode, const uint32_t *palette);

// A palette taken from a palette object (a handle, or a number above 0) or a standard palette (a
// number of 0 or below).
struct palettesourceresult {
    uint32_t colours[256]; // zeroed, then the first 2^depth filled
    uint32_t depth;
    int32_t pen;                  // the given pen, checked
    int32_t transparentpen;       // in: the caller's (-1 none); out: the object's unless kept
    const cyclerangeinfo *cycles; // the object's own table, not a copy
    uint32_t cyclecount;
};
// 0, ERR_FINDARRAY, ERR_FINDPALETTE, ERR_UNKNOWNPALETTE, or ERR_PENRANGE when pen or a transparent
// pen other than -1 is not below 2^depth. keeptransparent: the caller's transparent pen stays.
int GetPaletteSource(const ksidinfo *palette, int32_t pen, int keeptransparent, palettesourceresult *out);

// Reads the cycle table at idx (a table of tables, read from index 0 up to the first Nil): fields
// "active" (1), "reverse" (0), "rate" (0), "low" (0), "high" (0); low and high below pencount. An
// empty table gives NULL and 0. 0, ERR_TABLEORNIL, ERR_PENRANGE or ERR_MEM; *out is owned by the
// caller (ksos_FreeMem).
int ParseCycleTable(vmstateinfo *L, int idx, uint32_t pencount, cyclerangeinfo **out, uint32_t *count);

// What ExtractPalette takes from an object of a kind that lives above the palettes (anims, font
// objects): the colours of its pens, the depth (1..8), the transparent pen (-1 none) and its cycle
// ranges. owned (may be NULL) is freed with ksos_FreeMem once the palette is made.
struct extractsourceinfo {
    const uint32_t *colours;
    uint32_t depth;
    int32_t transparentpen;
    const cyclerangeinfo *cycles;
    uint32_t cyclecount;
    void *owned;
};
// The look-up of such an object by its id and frame (from 1): 0, the kind's find error,
// ERR_ANIMFRAME or ERR_NEEDPALETTEIMAGE.
typedef int (*extractsourcefunc)(vmstateinfo *L, const ksidinfo &id, int64_t frame, extractsourceinfo *out);
// The library of the kind installs its look-up (NULL removes it); FindExtractSource answers the
// installed look-up of KS_TYPE_ANIM or KS_TYPE_FONT (NULL when none).
void SetPaletteSource(int32_t type, extractsourcefunc lookup);
extractsourcefunc FindExtractSource(int32_t type);
