// Background pictures: the record with its three raster sets (master as created or loaded, base at
// the size the script gave it, shown as the display draws it), the program-wide list, lookups,
// creation, copies, and BGPics as objects that displays and layers still show (core/shownobjects.h:
// the deferred free, the purge and copy-on-write).
#pragma once

#include "core/applet/declarations.h"
#include "core/objects.h"
#include "core/shownobjects.h"
#include "display/layers/layer.h"
#include "display/refresh/rects.h"
#include "gfx/bitmap.h"
#include "gfx/clipregion.h"
#include "gfx/picture/loadrequest.h"
#include "gfx/picture/picture.h"
#include "platform/os/ksos.h"

#include <cstdint>

constexpr uint32_t KS_NOPEN = 0xFFFFFFFFu;

enum : int32_t {
    FILL_NONE = 0,
    FILL_COLOR = 1,
    FILL_GRADIENT = 2,
    FILL_TEXTURE = 3,
};

// How the background of a picture is filled; displays build one for their own picture.
struct displayfillinfo {
    int32_t style;  // FILL_
    uint32_t color; // 0xRRGGBB, or the pen of a pen picture
    ksgradientinfo gradient;
    ksidinfo texture; // the texture brush, looked up while no copy is held
    int32_t texturex, texturey;
    // The texture copy, owned by the record.
    bitmapinfo *texturergb, *texturechunky;
    uint32_t *texturepalette;
    int32_t texturewidth, textureheight;
    uint32_t wholepicture; // the picture is this fill and nothing else
};

struct ksLayer;

// One background picture. The three sets may share handles: a fresh record holds the same four in
// all of them, and freeing a set frees only what no other set holds. Only the master set carries
// the palette (256 colours 0xRRGGBB). `bitmaps` is the shown set (what the display draws) and
// width x height the base size (the BGPic's size for the script).
struct bgpicarrayinfo {
    objectheaderinfo header;
    bgpicarrayinfo *next;
    pictureinfo *picture;            // kept for scalable and for undecoded pictures, else NULL
    bitmapset bitmaps, base, master; // shown, base, master
    int32_t shownwidth, shownheight;
    int32_t width, height; // the base size
    int32_t masterwidth, masterheight;
    int32_t rowlength;
    uint32_t depth;          // 24, 32 (with mask or alpha) or 1..8 (pen raster)
    uint32_t transparentpen; // or a loaded RGB picture's transparent colour; KS_NOPEN: none
    uint32_t *loaderpalette;
    cyclerangeinfo *cycleranges;
    int32_t cyclecount;
    ksos_List layers; // of ksLayer
    void *shownsprites;
    uint32_t lock;
    shownobjectinfo shown; // free pending, and the displays that hold it
    void *buttons;
    // Only in target records (off-screen drawing targets, never in the list).
    int32_t targetkind;
    uint32_t targetframe;
    void *targetobject;
    uint32_t targetchanged;
    uint32_t needsrefresh;
    void *clipregion;
    displayfillinfo fill;
    uint32_t scalable;
    uint32_t copywithoutshown;
    void *loader;
};

// ---- The list ----

bgpicarrayinfo *FirstBGPic();
void **BGPicListHead(); // for the object registry

// FindBGPic flags.
enum : uint32_t {
    FINDBGPIC_MODIFY = 1,
    FINDBGPIC_PENDING = 2,
    FINDBGPIC_NOCOPY = 4,
};

struct newbgpicinfo {
    uint32_t scalable;
    int32_t width, height, rowlength;
    pictureinfo *picture;
    bitmapinfo *rgb, *mask, *alpha, *chunky;
    uint32_t *loaderpalette;
    uint32_t transparentpen;
    uint32_t depth;
    uint32_t *palette;
    const displayfillinfo *fill; // copied when given
    cyclerangeinfo *cycleranges;
    int32_t cyclecount;
};

// Appends a record that owns everything in the request; an automatic id (handle set) becomes the
// record's own address and is written back. 0 or ERR_MEM (nothing is taken then).
int NewBGPicRecord(ksidinfo *id, const newbgpicinfo *request, bgpicarrayinfo **out);
// 0, ERR_FINDARRAY (handle) or ERR_FINDBGPIC (number), ERR_LOCKEDOBJ for a locked record asked for
// modification, or the copy-on-write step's error.
int FindBGPic(vmstateinfo *L, ksidinfo id, bgpicarrayinfo **out, uint32_t flags);
// Frees a BGPic, or keeps it free pending while a display or a layer shows it.
int FreeBGPicObject(vmstateinfo *L, ksidinfo id, int reportmissing);
void FreeBGPicContents(vmstateinfo *L, bgpicarrayinfo *record, int purge);
// The base set's handles the master does not hold, then the shown set's that neither holds.
void FreeBGPicRasters(bgpicarrayinfo *record);
// Frees every free-pending record that no display and no layer shows any more.
void PurgePendingBGPics(vmstateinfo *L);
void FreeAllBGPics(vmstateinfo *L);
// A full copy under new id (automatic when its handle is set: it becomes the copy's address).
int CopyBGPicObject(vmstateinfo *L, bgpicarrayinfo *record, ksidinfo *id, bgpicarrayinfo **out);
int CopyCycleRanges(const cyclerangeinfo *ranges, int32_t count, cyclerangeinfo **out, int32_t *outcount);

bool IsBGPicDisplayed(const bgpicarrayinfo *record);
void GetBGPicSize(const bgpicarrayinfo *record, int32_t *width, int32_t *height);
bool BGPicHasTransparency(const bgpicarrayinfo *record);
// The same four handles in all three sets and the same size in all three sizes.
void InitTargetBGPic(bgpicarrayinfo *target, int32_t kind, void *object, uint32_t frame, const ksidinfo *id,
                     const bitmapset *bitmaps, int32_t width, int32_t height, uint32_t depth, int clear);

// ---- Layers that show objects ----

// BGPics as a kind of shown object (layer type BGPICPART); displays hold the BGPic they show.
extern const shownkindinfo kBGPicShownKind;
// The walk over the layers of every BGPic that the protocol of shown objects asks. A layer shows an
// object when its source is the object's identifier and its type is the kind's layer type or part
// type, or NOOBJECT (a layer being removed).
extern const layerviewerinfo kLayerViewer;

// The same rule for one type: BRUSHPART goes with BRUSH.
bool FindLayerUsingObject(int32_t type, const ksidinfo *id, const ksLayer *excluded, bgpicarrayinfo **bgpic,
                          ksLayer **layer);
bgpicarrayinfo *FindBGPicOfLayer(const ksLayer *layer);
int32_t CountAllLayers();

// The copy-on-write step for a BGPic (layer type BGPICPART); the copy is born free pending.
int DetachBGPicFromLayers(vmstateinfo *L, bgpicarrayinfo *record);

// ---- The current drawing target ----

// The record that drawing commands write into: the current display's BGPic, a BGPic selected in
// layer mode, or a target record standing for an off-screen object. NULL before any display exists.
bgpicarrayinfo *CurrentDrawTarget();
void SetCurrentDrawTarget(bgpicarrayinfo *target);
