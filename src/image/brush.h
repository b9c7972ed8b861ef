// The brush store: the brush record, the brush list with its look-up, the constructors (blank
// brushes, brushes from ready rasters, copies), freeing with the free-pending protocol that keeps a
// brush alive while layers still show it, copy-on-write before a shown brush changes, and deferred
// brushes that hold only their picture until a display exists.
#pragma once

#include "core/objects.h"
#include "core/plugins/pluginabi.h"
#include "core/shownobjects.h"
#include "gfx/bitmap.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/picture.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;
struct plugindescinfo;

// Marks a mask that AllocBrush made (no colour key behind it).
constexpr uint32_t kAllocBrushMaskKey = 0xAFC0DE;

struct brusharrayinfo {
    objectheaderinfo header; // type BRUSH, identifier, object data
    brusharrayinfo *next;    // the object walks see header and next alone
    brusharrayinfo *prev;
    pictureinfo *picture; // one reference, or NULL
    bitmapinfo *rgb;
    bitmapinfo *mask;
    bitmapinfo *alpha;
    bitmapinfo *pens;  // 8-bit pens of a palette brush
    uint32_t *palette; // 256 entries 0xRRGGBB of a palette brush
    bitmapinfo *paletteview;
    cyclerangeinfo *cycles;
    uint32_t cyclecount;
    int32_t width, height;
    int32_t rowlength; // of the picture pixels a deferred brush is built from
    uint32_t depth;    // 1-8 palette; 24 RGB; 32 RGB with mask or alpha
    uint32_t lockcount;
    shownobjectinfo shown; // free pending while layers still show it
    uint32_t transparent;  // colour key or transparent pen; 0xFFFFFFFF none
    uint32_t scaled;
    uint32_t kind; // 0 raster, 1 vector
    int32_t cropx, cropy, cropwidth, cropheight;
    uint32_t hardware, smooth, hardwareflags;
    ksidinfo displayid;
    displayarrayinfo *display;
    uint32_t *savedpixels;
    plugindescinfo *loader; // NULL inbuilt, LOADER_NATIVE, or the image plugin
    void *paths;            // vector brushes made from paths
};

// FindBrush flags.
enum : uint32_t {
    FINDBRUSH_MODIFY = 1,           // for modification: locked brushes refused, layers get a private copy
    FINDBRUSH_PENDING = 2,          // include free-pending brushes
    FINDBRUSH_NOLAYERCOPY = 4,      // the caller replaces the brush's layers itself
    FINDBRUSH_NOVECTOR = 8,         // refuse vector brushes
    FINDBRUSH_HARDWARE = 16,        // allow hardware brushes
    FINDBRUSH_NOPALETTE = 32,       // refuse palette brushes
    FINDBRUSH_PROCESS = 1 | 8 | 32, // the brush-processing commands
};

// Brushes (and vector brushes) as a kind of object that layers show (layer types BRUSH and
// BRUSHPART): freeing, copy-on-write and the purge go through core/shownobjects.h.
extern const shownkindinfo kBrushShownKind;

// What the store needs from the drawing targets above it. A NULL member means there is none.
struct brushlinksinfo {
    // 1 when the brush (or its mask or alpha plane) is the current drawing target.
    int (*IsDrawingTarget)(const ksidinfo *id);
};
void SetBrushLinks(const brushlinksinfo *links);

// ERR_MODIFYABR when the brush (or its mask or alpha plane) is the current drawing target, else 0.
int CheckActiveBrush(const ksidinfo *id);

// The head of the brush list (for the object registry).
brusharrayinfo **BrushListHead(void);

// 0 and *out, or ERR_FINDBRUSH (number as error argument), ERR_FINDARRAY, ERR_BRUSHTYPE,
// ERR_NOPALETTEIMAGE, ERR_HWBRUSH, ERR_LOCKEDOBJ or the layer copy's error.
int FindBrush(vmstateinfo *L, const ksidinfo *id, brusharrayinfo **out, uint32_t flags);
// FindBrush with FINDBRUSH_PENDING | FINDBRUSH_HARDWARE (the first brush of the identifier, freed
// or not) for a caller that keeps what it found: *record and *generation hold the brush and the
// store's generation when it was found. Until a brush is added to, taken from or renamed in the
// store, the same identifier finds the same brush, which is then taken from there without a
// look-up: a display composing many brush layers finds each layer's brush whenever it draws it.
int FindBrushKept(vmstateinfo *L, const ksidinfo *id, brusharrayinfo **out, void **record,
                  uint64_t *generation);

struct brushallocinfo {
    int32_t width, height;
    uint32_t fill;        // colour, or the fill pen of a palette brush
    uint32_t transparent; // transparent pen, or 0xFFFFFFFF
    uint32_t mask, alpha, clear, nofill;
    uint32_t depth;          // 0 automatic, 1-8 palette
    const uint32_t *palette; // 256 entries or NULL
    const cyclerangeinfo *cycles;
    uint32_t cyclecount;
};
// Constructors take the identifier and whether it is automatic: then the new record's address
// becomes its handle (number 0) and is written back to *id.

// A new blank brush appended to the list.
// 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_MEM.
int AllocBrush(ksidinfo *id, int automatic, const brushallocinfo *shape);

// Appends a brush made of ready parts; ownership of every part passes to the brush, also on failure
// (they are freed then). 0 or ERR_MEM. out may be NULL.
int AddBrushNode(ksidinfo *id, int automatic, const brusharrayinfo *parts, brusharrayinfo **out);

// A copy appended to the list (bitmaps, cycle table, object data; the picture shared).
int CopyBrushRecord(vmstateinfo *L, brusharrayinfo *source, ksidinfo *newid, int automatic);

// 0, or ERR_MODIFYABR, ERR_LOCKEDOBJ, ERR_FINDBRUSH / ERR_FINDARRAY (only with report).
int FreeBrushNode(vmstateinfo *L, const ksidinfo *id, int report);
void FreeBrushData(vmstateinfo *L, brusharrayinfo *brush);
void CollectFreedBrushes(vmstateinfo *L);
void FreeAllBrushes(vmstateinfo *L);

// Builds the rasters of deferred brushes (those with neither RGB bitmap nor pens). 0 or the first
// error; brushes already built stay built.
int RealizeDeferredBrushes(int softwareonly, int early);

// The rectangle of ARGB pixels (and of the alpha plane) as new buffers, or the input itself when
// the rectangle is the whole picture. 0, ERR_MEM, ERR_ALLOCALPHA or ERR_LOCKBMAP.
int CropPixelBuffer(uint32_t *pixels, bitmapinfo *alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                    int32_t rowlength, int32_t sourceheight, uint32_t **outpixels, bitmapinfo **outalpha);

// A brush from the image a plugin describes (ARGB pixels with an optional alpha channel and colour
// key, pens with a palette, or a blank raster), appended to the list; a numbered id's old brush is
// freed first. With BRUSHDATA_VECTOR the brush keeps a callback picture that renders it at any
// transform; its callbacks receive the record's pixels pointer as their handle. 0, ERR_BADDIMENSIONS
// or ERR_WRONGUSAGE for a description that does not hold together, ERR_BITMAP, ERR_ALLOCMASK,
// ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_LOCKBMAP, ERR_MEM, or the free's ERR_MODIFYABR / ERR_LOCKEDOBJ.
int CreateBrushFromImageData(vmstateinfo *L, ksidinfo *id, int automatic, int32_t width, int32_t height,
                             const brushimagedatainfo *data);

// 1 and the planes of a live software raster brush (each out may be NULL), else 0.
int GetBrushInfo(vmstateinfo *L, const ksidinfo *id, bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha,
                 bitmapinfo **pens, uint32_t **palette, int32_t *width, int32_t *height, uint32_t *depth,
                 uint32_t *transparent);
