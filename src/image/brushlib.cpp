// The script library "brush": creating, loading, saving, copying, freeing and showing brushes. Its
// helpers, its init, its commands in table order and its cleanup.
#include "image/brushlib.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/plugins/pluginapi.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpicbrush.h"
#include "display/displaybridge.h"
#include "display/displaylib.h"
#include "display/displaymonitors.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/palettes/palettes.h"
#include "draw/vector/pathlib.h"
#include "gfx/drivers.h"
#include "gfx/effects.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/gfxplugin.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/cache.h"
#include "gfx/picture/loader.h"
#include "gfx/picture/save.h"
#include "image/brush.h"
#include "image/brushconvertlib.h"
#include "image/brusheffectslib.h"
#include "image/brushframe.h"
#include "image/brushgeometrylib.h"
#include "image/brushlayers.h"
#include "image/brushpixelslib.h"
#include "image/brushplugin.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <string>

using namespace brushcommands;

namespace {

// Serves as "no colour" for RGB brushes and "no pen" for palette brushes. Cast to int32_t it
// becomes -1, the form that the signed fields and parameters here use for the same meaning.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kMsgLoadingBrush = 101;

// ---- CreateBrush ----

struct createoptions {
    int alpha = 0, mask = 0, clear = 0, hardware = 0, smooth = 0;
    unsigned transparentpen = kNone, fillpen = 0;
    // These flags record whether the script supplied the field at all, which the value alone can't
    // show: an explicit transparentpen of 0xFFFFFFFF looks just like the default.
    int pengiven = 0, palettegiven = 0;
    ksidinfo palette{}; // a palette object or a standard palette
};

// Fields the table lacks are expected to keep the defaults set in createoptions, so o must arrive
// freshly constructed.
void ReadCreateOptions(vmstateinfo *L, int t, createoptions *o) {
    GetFieldInt(L, t, "alphachannel", &o->alpha, nullptr);
    GetFieldInt(L, t, "mask", &o->mask, nullptr);
    GetFieldInt(L, t, "clear", &o->clear, nullptr);
    GetFieldInt(L, t, "hardware", &o->hardware, nullptr);
    GetFieldInt(L, t, "smoothscale", &o->smooth, nullptr);
    GetFieldUInt(L, t, "transparentpen", &o->transparentpen, &o->pengiven);
    GetFieldUInt(L, t, "fillpen", &o->fillpen, nullptr);
    GetFieldObjectId(L, t, "palette", &o->palette, &o->palettegiven);
}

// The palette of a palette brush: a palette object's transparent pen unless "transparentpen" is
// given, its cycle ranges, and the fill pen checked against the depth.
int ReadBrushPalette(const createoptions &o, palettesourceresult *source) {
    // An explicit "no pen" and an absent field both become -1 in the source, but pengiven is still
    // passed on unchanged, so GetPaletteSource can tell them apart and leave out the palette's own
    // transparent pen for the former.
    const bool nopen = !o.pengiven || o.transparentpen == kNone;
    // Pens travel on as int32_t, where anything above 0x7FFFFFFF would turn negative and clash
    // with -1 for no pen. 0xFFFFFFFF passes for the transparent pen alone, since nopen has already
    // caught it.
    if (o.fillpen > 0x7FFFFFFF || (!nopen && o.transparentpen > 0x7FFFFFFF)) return ERR_PENRANGE;
    source->transparentpen = nopen ? -1 : int32_t(o.transparentpen);
    return GetPaletteSource(&o.palette, int32_t(o.fillpen), o.pengiven, source);
}

// Runs in three stages: read the arguments, refuse bad combinations, then free the old brush and
// allocate. Usage and palette errors thus return before an existing brush with the same identifier
// is touched.
int CreateBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int32_t width = ArgInt(L, 2), height = ArgInt(L, 3);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    const int top = vm_GetTop(L);
    uint32_t colour = 0;
    int options = 0;
    // The options table may stand in fourth place, directly after the size, or in fifth place
    // after a fill colour. With the colour left out, the fill stays 0.
    if (top >= 4 && vm_GetType(L, 4) == VMT_TABLE) {
        options = top == 4 ? 4 : 0;
    } else if (top >= 4) {
        colour = ArgUInt(L, 4);
        options = top == 5 && vm_GetType(L, 5) == VMT_TABLE ? 5 : 0;
    }
    createoptions o;
    if (options) ReadCreateOptions(L, options, &o);
    // A brush carries either a one-bit mask or an alpha plane; SetBrushTransparency and the loader
    // keep to the same rule.
    if (o.alpha && o.mask) return ERR_WRONGUSAGE;
    if (o.palettegiven && (o.mask || o.alpha || o.hardware || o.smooth)) return ERR_WRONGUSAGE;
    // Without a palette there are no pens, so a transparent pen would have nothing to refer to.
    if (!o.palettegiven && o.pengiven) return ERR_WRONGUSAGE;
    palettesourceresult source{};
    if (o.palettegiven)
        if (int error = ReadBrushPalette(o, &source)) return error;
    // From here on the old brush of this identifier is gone, so a check that can fail on the
    // arguments belongs above this line.
    if (int error = FreeForNewBrushId(L, id)) return error;
    brushallocinfo shape{};
    // The fill holds an RGB colour at this point; for a palette brush the block below replaces it
    // with a pen number.
    shape.width = width, shape.height = height, shape.fill = colour, shape.transparent = kNone;
    shape.mask = uint32_t(o.mask), shape.alpha = uint32_t(o.alpha), shape.clear = uint32_t(o.clear);
    if (o.palettegiven) {
        shape.depth = source.depth, shape.palette = source.colours, shape.fill = o.fillpen;
        // Turns the signed "no pen" back into the unsigned marker that brush records use: -1
        // becomes 0xFFFFFFFF, while pen 3 stays 3.
        shape.transparent = source.transparentpen < 0 ? kNone : uint32_t(source.transparentpen);
        shape.cycles = source.cycles, shape.cyclecount = source.cyclecount;
    }
    // AllocBrush completes this identifier: for an automatic one it has to supply the identity
    // itself, and NewBrushIdResult then reports it to the script.
    ksidinfo made{id.number, nullptr};
    if (int error = AllocBrush(&made, id.automatic, &shape)) return error;
    return NewBrushIdResult(L, id, made);
}

// ---- DisplayBrush, DisplayBrushPart ----

// One DisplayBrush or DisplayBrushPart call, handed to the object display.
struct brushdisplayinfo {
    int32_t type; // BRUSH or BRUSHPART
    ksidinfo id;
    int32_t srcx, srcy, x, y, width, height;
    int optionsindex; // argument index of the drawing options, 0 when absent
};

// Both display commands end here. The record is zeroed first, so drawobjectinfo members not set
// below reach the drawing code as 0.
int Display(vmstateinfo *L, const brushdisplayinfo &r) {
    drawobjectinfo d{};
    d.type = r.type;
    d.id = r.id;
    d.srcx = r.srcx, d.srcy = r.srcy, d.x = r.x, d.y = r.y;
    d.width = r.width, d.height = r.height;
    d.optionsindex = r.optionsindex;
    return DrawObjectTransformed(L, &d);
}

// The object display finds brushes through this draw source.
int BrushSource(vmstateinfo *L, ksidinfo id, int32_t, uint32_t flags, drawsourceinfo *out) {
    brusharrayinfo *b = nullptr;
    // A brush whose free is pending is normally not found. Calls that replace an object already
    // drawn, or that ask for pending ones, must still reach it, because a layer may be keeping it
    // alive.
    const uint32_t pending =
        (flags & (DRAWOBJ_REPLACE | DRAWOBJ_INCLUDEPENDING)) ? uint32_t{FINDBRUSH_PENDING} : 0u;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_HARDWARE | pending)) return error;
    // The source borrows the brush's own rasters rather than copies, so they must not be deleted
    // through it and go stale once the brush is changed or freed.
    out->bitmaps = {b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->depth = b->pens ? int32_t(b->depth) : 0;
    // In a brush without pens the transparent field holds an RGB colour, as SetBrushTransparency
    // stores it. Passing that on as a pen number would be wrong, so such brushes report no pen.
    out->transparentpen = b->pens ? b->transparent : 0xFFFFFFFF;
    out->width = b->width, out->height = b->height;
    out->hardware = b->hardware;
    out->vector = b->kind == 1;
    // Tells the drawing code that a vector brush already has a scaling applied; a raster brush
    // reports 0 even if its scaled field were set.
    out->transformed = b->kind == 1 && b->scaled;
    out->picture = b->kind == 1 ? b->picture : nullptr;
    out->object = b;
    return 0;
}

// The source origin and size stay 0 in the zeroed record, as the whole brush is meant;
// DisplayBrushPart is the one that fills them.
int DisplayBrush(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    brushdisplayinfo r{};
    r.type = KS_TYPE_BRUSH;
    r.id = CheckObjectId(L, 1);
    r.x = ArgInt(L, 2), r.y = ArgInt(L, 3);
    r.optionsindex = vm_GetTop(L) >= 4 ? 4 : 0;
    return Display(L, r);
}

// Arguments run identifier, source x and y, target x and y, width and height, then the optional
// table, which is why the options index is 8 here and 4 in DisplayBrush.
int DisplayBrushPart(vmstateinfo *L) {
    CheckArgs(L, 7, 8, 0, 0);
    brushdisplayinfo r{};
    r.type = KS_TYPE_BRUSHPART;
    r.id = CheckObjectId(L, 1);
    r.srcx = ArgInt(L, 2), r.srcy = ArgInt(L, 3), r.x = ArgInt(L, 4), r.y = ArgInt(L, 5);
    r.width = ArgInt(L, 6), r.height = ArgInt(L, 7);
    r.optionsindex = vm_GetTop(L) >= 8 ? 8 : 0;
    return Display(L, r);
}

// ---- FreeBrush ----

int FreeBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return FreeBrushNode(L, &id, 1);
}

// ---- CopyBrush ----

int CopyBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo sourceid = CheckObjectId(L, 1);
    const newobjectidinfo id = CheckNewObjectId(L, 2);
    int hardware = 0;
    if (vm_GetTop(L) == 3 && vm_GetType(L, 3) == VMT_TABLE) GetFieldInt(L, 3, "hardware", &hardware, nullptr);
    brusharrayinfo *source = nullptr;
    if (int error = FindBrush(L, &sourceid, &source, FINDBRUSH_HARDWARE)) return error;
    // Copying a numbered brush onto its own number is refused, because FreeForNewBrushId below
    // would free the source before it could be copied. The test must therefore stay ahead of that
    // call.
    if (!id.automatic && sourceid.handle == nullptr && sourceid.number == id.number) return ERR_WRONGUSAGE;
    // The hardware option is for RGB brushes; a palette brush is turned down before the target
    // identifier is freed.
    if (hardware && source->pens) return ERR_WRONGUSAGE;
    if (int error = FreeForNewBrushId(L, id)) return error;
    ksidinfo made{id.number, nullptr};
    if (int error = CopyBrushRecord(L, source, &made, id.automatic)) return error;
    return NewBrushIdResult(L, id, made);
}

// ---- SetBrushTransparency ----

int SetBrushTransparency(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const auto colour = ArgUInt(L, 2);
    if (int error = CheckActiveBrush(&id)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_PROCESS)) return error;
    bitmapinfo *mask = nullptr;
    // The new mask is built before the old planes are deleted, so running out of memory returns
    // with the brush unchanged. With colour 0xFFFFFFFF no mask is made and the brush becomes
    // opaque.
    if (colour != kNone && !(mask = CreateMaskFromColorKey(b->rgb, b->width, b->height, colour)))
        return ERR_MEM;
    DeleteMaskBitmap(b->mask);
    // The alpha plane goes as well, since a colour key and an alpha channel would be two competing
    // sources of transparency.
    DeleteAlphaBitmap(b->alpha);
    b->mask = mask;
    b->alpha = nullptr;
    b->transparent = colour;
    // Keeps the depth in step with the planes: 32 with a mask or alpha plane, 24 without. The
    // loader and AddBrushForBGPic follow the same convention for RGB brushes.
    b->depth = mask ? 32 : 24;
    return 0;
}

// ---- LoadBrush ----

struct loadoptions {
    // A globalalpha of -1 means no change of level, even when the script passes it explicitly;
    // BuildLoadedBrush tests for both the flag and the value.
    int loadalpha = 0, loadtransparency = 0, loadpalette = 0, globalalpha = -1, hardware = 0, smooth = 0;
    // A width or height of 0 stands for the picture's full extent, and a scale size of 0 for no
    // scaling, so plain defaults load the whole picture at its own size.
    int x = 0, y = 0, width = 0, height = 0, scalewidth = 0, scaleheight = 0;
    int cachealpha = 0;
    // Needed because CheckLoadOptions refuses some fields for merely being present, whatever value
    // they have.
    int globalgiven = 0, transparencygiven = 0, pengiven = 0;
    unsigned transparency = kNone, transparentpen = kNone;
    char loader[256] = "", adapter[256] = "", cache[512] = "", cachedload[512] = "";
};

// Leaves out "cache", "cachedload" and "cachealpha": LoadBrush reads these itself once the checks
// have passed.
void ReadLoadOptions(vmstateinfo *L, int t, loadoptions *o) {
    GetFieldInt(L, t, "loadalpha", &o->loadalpha, nullptr);
    GetFieldInt(L, t, "loadtransparency", &o->loadtransparency, nullptr);
    GetFieldInt(L, t, "loadpalette", &o->loadpalette, nullptr);
    GetFieldInt(L, t, "globalalpha", &o->globalalpha, &o->globalgiven);
    GetFieldInt(L, t, "x", &o->x, nullptr);
    GetFieldInt(L, t, "y", &o->y, nullptr);
    GetFieldInt(L, t, "width", &o->width, nullptr);
    GetFieldInt(L, t, "height", &o->height, nullptr);
    GetFieldInt(L, t, "hardware", &o->hardware, nullptr);
    GetFieldIntOrPercent(L, t, "scalewidth", 1, &o->scalewidth, nullptr);
    GetFieldIntOrPercent(L, t, "scaleheight", 1, &o->scaleheight, nullptr);
    GetFieldInt(L, t, "smoothscale", &o->smooth, nullptr);
    GetFieldStringBuf(L, t, "loader", o->loader, sizeof(o->loader), nullptr);
    GetFieldStringBuf(L, t, "adapter", o->adapter, sizeof(o->adapter), nullptr);
    GetFieldUInt(L, t, "transparency", &o->transparency, &o->transparencygiven);
    GetFieldUInt(L, t, "transparentpen", &o->transparentpen, &o->pengiven);
}

// The option checks of LoadBrush, in their order.
int CheckLoadOptions(const loadoptions &o, uint32_t transparent) {
    // A palette brush names its transparency by pen and an RGB brush by colour. This line and the
    // next refuse the wrong one for the kind of load asked for.
    if (o.transparencygiven && o.loadpalette) return ERR_WRONGUSAGE;
    if (o.pengiven && !o.loadpalette) return ERR_WRONGUSAGE;
    if (o.loadalpha && (o.loadtransparency || o.loadpalette)) return ERR_WRONGUSAGE;
    // Transparency taken from the file and a colour given by the script would both decide the same
    // mask.
    if (o.loadtransparency && transparent != kNone) return ERR_WRONGUSAGE;
    if (o.loadpalette && (o.hardware || o.globalgiven)) return ERR_WRONGUSAGE;
    return 0;
}

// Everything LoadBrush builds before the brush record takes it over; freed unless taken.
struct loadparts {
    brusharrayinfo b{};
    pictureloadinfo request{};
    uint32_t *cropped = nullptr;
    ~loadparts() {
        // Runs on each way out, including early error returns. Whatever a build step has stored in
        // b by then is freed here, so the steps themselves need no cleanup of their own.
        bitmapset set{b.rgb, b.mask, b.alpha, b.pens, b.palette};
        DeleteBitmapSet(&set);
        ReleasePicture(b.picture);
        ksos_FreeMem(b.cycles);
        ksos_FreeMem(cropped);
        DeleteAlphaBitmap(request.alphaplane);
        ksos_FreeMem(request.palette);
    }
    // Call this once AddBrushNode has been given b, whether it succeeded or not, because the node
    // takes over the contents in both cases; skipping it would free them twice. The cropped pixels
    // and the request's leftovers stay with this object and are still freed.
    void Release() { b = brusharrayinfo{}; }
};

// Fills p->b and the picture size from one of two places: the picture cache, for a deferred brush
// with "cachedload", or the file itself. Both ways leave the transparent colour in
// request.transparentout, where BuildLoadedBrush picks it up.
int GetPicture(const char *file, const loadoptions &o, uint32_t imposed, uint32_t flags, int deferred,
               loadparts *p, int32_t *width, int32_t *height) {
    // The cache is consulted just while declarations are being processed; at other times
    // "cachedload" is ignored and the file is read.
    if (deferred && o.cachedload[0]) {
        cachedpictureinfo c{};
        if (int error = FindCachedPicture(o.cachedload, o.loadalpha, &c)) return error;
        p->b.picture = c.picture, p->b.alpha = c.alpha, p->b.palette = c.palette, p->b.cycles = c.cycles;
        p->b.cyclecount = uint32_t(c.cyclecount), p->b.rowlength = c.rowlength, p->b.depth = c.depth;
        p->b.loader = c.loader, p->b.kind = c.kind;
        p->request.transparentout = int32_t(c.transparent);
        *width = c.width, *height = c.height;
        return 0;
    }
    pictureloadinfo &r = p->request;
    r.loader = o.loader;
    r.adapter = o.adapter;
    r.transparentin = imposed;
    r.width = o.scalewidth, r.height = o.scaleheight;
    r.smooth = uint32_t(o.smooth);
    r.flags = flags;
    int32_t vector = 0;
    if (int error = LoadPicture(file, &r, &p->b.picture, width, height, &p->b.rowlength, &vector))
        return error;
    p->b.kind = vector ? 1 : 0;
    p->b.depth = r.depth;
    p->b.loader = r.loaderused;
    // Ownership moves from the request to the brush. The request's pointer is cleared at once,
    // since the destructor of loadparts frees both places and would otherwise delete the plane
    // twice; the palette below is handled the same way.
    p->b.alpha = r.alphaplane, r.alphaplane = nullptr;
    p->b.palette = r.palette, r.palette = nullptr;
    if (o.loadpalette && r.cyclecount > 0) {
        // The ranges live inside the request, so the brush needs its own block. It must come from
        // ksos_AllocMem to match the ksos_FreeMem in the destructor of loadparts.
        size_t bytes = sizeof(cyclerangeinfo) * size_t(r.cyclecount);
        if (!(p->b.cycles = static_cast<cyclerangeinfo *>(ksos_AllocMem(bytes, 0)))) return ERR_MEM;
        std::memcpy(p->b.cycles, r.cycles, bytes);
        p->b.cyclecount = uint32_t(r.cyclecount);
    }
    // A vector picture has no key colour to report. With -1 BuildLoadedBrush leaves the
    // transparent colour chosen by the script as it is.
    if (vector) r.transparentout = -1;
    return 0;
}

// The part of the picture to keep: 0 or ERR_NEGCOORDS, ERR_COORDSRANGE, ERR_WRONGUSAGE, ERR_BRUSHTYPE.
int ResolvePart(const loadoptions &o, int32_t width, int32_t height, int vector, brusharrayinfo *b) {
    // These size and position checks come before the clipping, so below this point x and y lie
    // inside the picture and the clipped part is at least one pixel wide and high.
    if (o.width < 0 || o.height < 0) return ERR_WRONGUSAGE;
    if (o.x < 0 || o.y < 0) return ERR_NEGCOORDS;
    if (o.x >= width || o.y >= height) return ERR_COORDSRANGE;
    int32_t w = o.width ? o.width : width, h = o.height ? o.height : height;
    // A part that sticks out is cut, not refused: in a picture 100 wide, x 80 and width 50 give
    // 130, so w becomes 20. The sum is formed in 64 bits so that a huge width can't overflow.
    if (int64_t(o.x) + w > width) w = width - o.x;
    if (int64_t(o.y) + h > height) h = height - o.y;
    // Vector pictures can be used just as a whole. The test follows the clipping, so a part that
    // is larger than the picture but starts at 0,0 still counts as whole.
    if (vector && (o.x || o.y || w != width || h != height)) return ERR_BRUSHTYPE;
    b->cropx = o.x, b->cropy = o.y, b->cropwidth = w, b->cropheight = h;
    return 0;
}

// Pens of the part into a new pen raster; the picture is let go.
int BuildPaletteBrush(const char *file, loadparts *p) {
    brusharrayinfo &b = p->b;
    // Pens are stored one per byte and a palette brush has at most 8 bits of depth. A picture that
    // yields no palette is reported with its file name.
    if (b.depth < 1 || b.depth > 8 || !b.palette) {
        SetErrorString(file);
        return ERR_NOPALETTE;
    }
    // A depth of n bits has pens 0 to 2^n - 1: at depth 4, pen 15 is accepted and pen 16 is not.
    if (b.transparent != kNone && b.transparent >= (1u << b.depth)) return ERR_PENRANGE;
    // Stored in b straight away, so a failure further down leaves the raster for the destructor of
    // loadparts to delete.
    b.pens = CreateChunkyBitmap(uint32_t(b.cropwidth), uint32_t(b.cropheight), 0);
    if (!b.pens) return ERR_ALLOCCHUNKY;
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(b.pens, &pens, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    // For a palette load the picture's pixel buffer is read as one byte per pen, not as 32-bit
    // colours, so rowlength counts bytes here.
    const auto *from = reinterpret_cast<const uint8_t *>(GetPicturePixels(b.picture));
    for (int32_t y = 0; y < b.cropheight; y++)
        std::memcpy(pens + size_t(y) * bytesperrow, from + size_t(b.cropy + y) * b.rowlength + b.cropx,
                    size_t(b.cropwidth));
    UnlockPlanePixels(lock);
    // The pixels have been copied by now, so the picture can go. Clearing the pointer keeps the
    // destructor of loadparts from releasing it again.
    ReleasePicture(b.picture);
    b.picture = nullptr;
    // From here the brush describes the cut part alone, so its row length is the part's width and
    // no longer the picture's.
    b.width = b.cropwidth, b.height = b.cropheight, b.rowlength = b.cropwidth;
    return 0;
}

// Cuts the part out if needed, then turns its pixels into an RGB raster plus, with a transparent
// colour, a mask. The order matters: the pixels must be converted before the picture that may own
// them is released.
int BuildRgbBrush(loadparts *p, int32_t pictureheight) {
    brusharrayinfo &b = p->b;
    uint32_t *pixels = nullptr;
    // Starts as the current plane, so the comparison after the cropping can tell whether a new,
    // smaller one was handed back.
    bitmapinfo *alpha = b.alpha;
    if (int error = CropPixelBuffer(GetPicturePixels(b.picture), b.alpha, b.cropx, b.cropy, b.cropwidth,
                                    b.cropheight, b.rowlength, pictureheight, &pixels, &alpha))
        return error;
    int32_t rowlength = b.rowlength;
    // CropPixelBuffer may return the picture's own pixels when nothing needs cutting. A separate
    // buffer is ours to free, so it is parked in p->cropped, and its rows are packed: a part 20
    // wide from a picture 100 wide has a row length of 20.
    if (pixels != GetPicturePixels(b.picture)) {
        p->cropped = pixels;
        rowlength = b.cropwidth;
        // The cut plane takes the place of the full-size one, which nothing would refer to
        // afterwards.
        if (alpha != b.alpha) DeleteAlphaBitmap(b.alpha), b.alpha = alpha;
    }
    if (int error = CreateBitmapFromPixels(pixels, int32_t(b.transparent), b.cropwidth, b.cropheight,
                                           rowlength, 0, &b.rgb, &b.mask, nullptr))
        return error;
    // A vector brush keeps its picture next to the raster, because BrushSource and ViewBrush hand
    // it on for drawing; a raster brush no longer needs it.
    if (b.kind != 1) {
        ReleasePicture(b.picture);
        b.picture = nullptr;
    }
    b.width = b.cropwidth, b.height = b.cropheight, b.rowlength = b.cropwidth;
    b.depth = (b.mask || b.alpha) ? 32 : 24;
    return 0;
}

// Reports failure through error and leaves it untouched on success. Must run before the cropping,
// as it works at the full picture size and the plane is then cut along with the pixels.
void ApplyGlobalAlpha(int level, int32_t width, int32_t height, brusharrayinfo *b, int *error) {
    // Levels outside the byte range are limited, so 300 acts as 255. A level of -1 doesn't get
    // here, as the caller treats it as no change.
    level = level < 0 ? 0 : level > 255 ? 255 : level;
    if (b->alpha) {
        // An alpha plane from the file is scaled in place, so its shape survives and just its
        // strength changes. Without one, the code below gives each pixel the same level.
        ScaleAlphaPlane(b->alpha, b->alpha, height, uint32_t(level));
        return;
    }
    if (!(b->alpha = CreateAlphaBitmap(uint32_t(width), uint32_t(height), 0, nullptr, 0))) {
        *error = ERR_ALLOCALPHA;
        return;
    }
    FillPlaneRect(b->alpha, 0, 0, width, height, uint8_t(level));
}

// Steps from the picture on; 0 or an error code (p still owns everything). A deferred brush (loaded
// by the declarations) keeps only its picture until a display exists.
int BuildLoadedBrush(vmstateinfo *L, const char *file, const loadoptions &o, uint32_t imposed, uint32_t flags,
                     int deferred, loadparts *p) {
    // A transparent colour or pen leads to a mask, so it can't be combined with an alpha channel,
    // be it from the file or made by globalalpha.
    if (p->b.transparent != kNone && (o.globalgiven || o.loadalpha)) return ERR_MASKNALPHA;
    uint32_t loadflags = flags | LOADF_HANDALPHA | LOADF_IMPOSECOLOUR;
    // Alpha is also requested when just the cache entry needs it; the brush then drops its own
    // plane again after the entry has been added.
    if (o.loadalpha || (deferred && o.cachealpha && o.cache[0])) loadflags |= LOADF_ALPHA;
    if (o.loadtransparency) loadflags |= LOADF_TRANSPARENCY;
    if (o.loadpalette) loadflags |= LOADF_PALETTE | LOADF_WANTPALETTE;
    int32_t width = 0, height = 0;
    if (int error = GetPicture(file, o, imposed, loadflags, deferred, p, &width, &height)) return error;
    brusharrayinfo &b = p->b;
    // The entry is added before global alpha and the part are applied, so the cache holds the
    // picture as loaded, and later users can choose their own level and part.
    if (deferred && o.cache[0]) {
        cachedpictureinfo c{width,
                            height,
                            b.rowlength,
                            b.picture,
                            b.alpha,
                            b.palette,
                            b.kind,
                            uint32_t(p->request.transparentout),
                            b.depth,
                            b.cycles,
                            int32_t(b.cyclecount),
                            b.loader};
        if (int error = AddCachedPicture(o.cache, &c)) return error;
        // The script asked for alpha in the cache but not in this brush. Left in place, the plane
        // would make the brush translucent.
        if (o.cachealpha && !o.loadalpha) DeleteAlphaBitmap(b.alpha), b.alpha = nullptr;
    }
    int error = 0;
    // Follows the caching and precedes ResolvePart, so the level affects this brush alone and
    // covers the whole picture.
    if (o.globalgiven && o.globalalpha != -1) ApplyGlobalAlpha(o.globalalpha, width, height, &b, &error);
    if (!error) error = ResolvePart(o, width, height, b.kind == 1, &b);
    if (error) return error;
    // A key colour found or imposed by the loader replaces the one passed in; -1 means it reported
    // none, and the script's choice stands.
    if (p->request.transparentout != -1) b.transparent = uint32_t(p->request.transparentout);
    b.scaled = b.kind == 1 && (o.scalewidth || o.scaleheight);
    b.smooth = uint32_t(o.smooth);
    // A palette brush is built at once even when loading is deferred, since this branch comes
    // before the test for it.
    if (o.loadpalette) return BuildPaletteBrush(file, p);
    if (!deferred) return BuildRgbBrush(p, height);
    // Deferred: the rasters are built once a display exists.
    b.width = width, b.height = height;
    (void)L;
    return 0;
}

int LoadBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = FindLinkedFile(L, ArgString(L, 2), 0, nullptr);
    // Frees the old brush before loading starts; the file name has been resolved first, so an
    // error raised there leaves that brush alone.
    if (int error = FreeForNewBrushId(L, id)) return error;
    PrintStatus(CatalogText(kMsgLoadingBrush), file.c_str(), 1);
    const int top = vm_GetTop(L);
    loadoptions o;
    uint32_t transparent = kNone, imposed = kNone, flags = 0;
    // Three arguments mean either an options table or a plain transparent colour. The
    // five-argument form adds a colour to impose and a flag for LOADF_KEYCOLOUR.
    if (top == 3 && vm_GetType(L, 3) == VMT_TABLE) {
        ReadLoadOptions(L, 3, &o);
    } else if (top == 3) {
        transparent = ArgUInt(L, 3);
    } else if (top == 5) {
        transparent = ArgUInt(L, 3);
        imposed = ArgUInt(L, 4);
        if (ArgFlag(L, 5)) flags |= LOADF_KEYCOLOUR;
    }
    // The order of these two lines doesn't matter: giving both fields always fails in
    // CheckLoadOptions, as one forbids "loadpalette" and the other requires it.
    if (o.transparencygiven) transparent = o.transparency;
    if (o.pengiven) transparent = o.transparentpen;
    int error = CheckLoadOptions(o, transparent);
    if (!error && top == 3 && vm_GetType(L, 3) == VMT_TABLE) {
        GetFieldStringBuf(L, 3, "cache", o.cache, sizeof(o.cache), nullptr);
        GetFieldStringBuf(L, 3, "cachedload", o.cachedload, sizeof(o.cachedload), nullptr);
        GetFieldInt(L, 3, "cachealpha", &o.cachealpha, nullptr);
        // With alpha loaded for the brush itself, the cache entry gets the plane anyway and no
        // separate request is needed.
        if (o.loadalpha == 1) o.cachealpha = 0;
    }
    loadparts parts;
    parts.b.transparent = transparent;
    // Errors are collected instead of returned, so that each failure after PrintStatus passes the
    // block below and closes the status line.
    if (!error)
        error =
            BuildLoadedBrush(L, file.c_str(), o, imposed, flags, GetRuntimeAttr(RTATTR_DECLARATIONS), &parts);
    ksidinfo made{id.number, nullptr};
    if (!error) {
        error = AddBrushNode(&made, id.automatic, &parts.b, nullptr);
        // Must follow AddBrushNode even when it fails, because the node has taken over the
        // contents by then.
        parts.Release();
    }
    if (error) {
        PrintStatusFailed();
        return error;
    }
    PrintStatusDone();
    return NewBrushIdResult(L, id, made);
}

// ---- SaveBrush ----

int SaveBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const std::string file = ArgString(L, 2);
    saveoptionsinfo o{IMGFMT_BMP, -1, 90, 8, 0};
    // The options table is either the third argument, or the fifth after a fill colour and a
    // format. ParseSaveOptions runs on that index after the positional values are set, so it can
    // build on them.
    int options = 5;
    if (vm_GetTop(L) >= 3 && vm_GetType(L, 3) == VMT_TABLE) {
        options = 3;
    } else {
        o.fill = OptArgInt(L, 3, -1);
        o.format = OptArgUInt(L, 4, IMGFMT_BMP);
    }
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_HARDWARE)) return error;
    if (int error = ParseSaveOptions(L, options, &o)) return error;
    savepictureinfo params{};
    params.fill = o.fill;
    params.alpha = b->alpha;
    params.chunky = b->pens;
    params.palette = b->palette;
    // A palette brush is saved at its own depth, whatever the options say; for an RGB brush the
    // depth comes from the save options.
    params.depth = b->pens ? b->depth : uint32_t(o.depth);
    params.transparentpen = b->pens ? int32_t(b->transparent) : -1;
    params.quality = o.quality;
    params.dither = o.dither;
    return SavePicture(o.format, b->rgb, b->width, b->height, file.c_str(), b->mask, &params);
}

// ---- GrabDesktop ----

// The rectangle GrabDesktop reads: the current display's monitor, or the whole desktop while no
// display is current.
int GrabDesktopRect(int32_t *x, int32_t *y, int32_t *width, int32_t *height) {
    const displayarrayinfo *d = CurrentDisplay();
    // The result is in desktop coordinates, so x and y need not be 0: a second monitor may begin
    // at 1920,0. GrabDesktop adds its own offsets to them.
    if (!d) return ksos_GetDesktopRect(x, y, width, height);
    ksos_monitorinfo m{};
    if (int error = GetDisplayMonitorRect(d, &m)) return error;
    *x = m.x, *y = m.y, *width = m.width, *height = m.height;
    return 0;
}

int GrabDesktop(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    if (int error = FreeForNewBrushId(L, id)) return error;
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (int error = GrabDesktopRect(&mx, &my, &mw, &mh)) return error;
    // Offsets are relative to the grabbed rectangle, and the defaults cover all of it.
    int32_t x = 0, y = 0, w = mw, h = mh;
    if (vm_GetTop(L) >= 2) {
        vm_CheckTable(L, 2);
        GetFieldInt(L, 2, "x", &x, nullptr);
        GetFieldInt(L, 2, "y", &y, nullptr);
        GetFieldInt(L, 2, "width", &w, nullptr);
        GetFieldInt(L, 2, "height", &h, nullptr);
    }
    if (x < 0 || y < 0) return ERR_WRONGUSAGE;
    // Cuts the request to the rectangle. On a monitor at 1920 with width 1280, x 100 and the
    // default width give 1380, so w becomes 1180 and reading starts at desktop column 2020.
    if (int64_t(x) + w > mw) w = mw - x;
    if (int64_t(y) + h > mh) h = mh - y;
    // An offset beyond the right or bottom edge leaves w or h at 0 or less after the cutting, so
    // this test catches it together with sizes that are too large.
    if (w < 1 || h < 1 || CheckBitmapSize(uint32_t(w), uint32_t(h), 4) != 0) return ERR_WRONGUSAGE;
    brusharrayinfo parts{};
    if (int error = GrabDisplayPixels(CurrentDisplay(), mx + x, my + y, w, h, &parts.rgb))
        return error == ERR_BITMAP || error == ERR_LOCKBMAP ? ERR_MEM : error;
    // The grabbed image has neither mask nor alpha plane, hence depth 24 and no transparent
    // colour.
    parts.width = w, parts.height = h, parts.rowlength = w, parts.depth = 24, parts.transparent = kNone;
    ksidinfo made{id.number, nullptr};
    if (int error2 = AddBrushNode(&made, id.automatic, &parts, nullptr)) return error2;
    return NewBrushIdResult(L, id, made);
}

// ---- IsBrushEmpty ----

// 1 when every byte of the plane's rows differs from nothing visible: each byte equals value.
int PlaneAllEqual(bitmapinfo *plane, int32_t width, int32_t height, uint8_t value, int *empty) {
    uint8_t *bytes = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(plane, &bytes, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    *empty = 1;
    // The inner break leaves just the current row; the test of *empty here stops the outer loop.
    // Rows are stepped by bytesperrow, which may exceed the width, and the padding is never
    // compared.
    for (int32_t y = 0; y < height && *empty; y++)
        for (int32_t x = 0; x < width; x++)
            if (bytes[size_t(y) * bytesperrow + x] != value) {
                *empty = 0;
                break;
            }
    UnlockPlanePixels(lock);
    return 0;
}

// Like PlaneAllEqual, but for one bit per pixel. The leftmost pixel is the highest bit: x 10 is in
// byte 1 under the bit 0x80 >> 2, which is 0x20. Bits past the width are not looked at.
int MaskAllClear(bitmapinfo *mask, int32_t width, int32_t height, int *empty) {
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(mask, &bits, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    *empty = 1;
    for (int32_t y = 0; y < height && *empty; y++)
        for (int32_t x = 0; x < width; x++)
            if (bits[size_t(y) * bytesperrow + size_t(x >> 3)] & (0x80 >> (x & 7))) {
                *empty = 0;
                break;
            }
    UnlockPlanePixels(lock);
    return 0;
}

// Picks the test by what makes pixels invisible in this brush: the transparent pen, alpha 0 or a
// clear mask bit. A brush with none of these keeps the initial 0 and is not empty, whatever its
// colours are.
int IsBrushEmpty(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    int empty = 0, error = 0;
    if (b->height == 0) {
        empty = 1;
    } else if (b->pens && b->transparent == kNone) {
        // Must come before the next branch: without a transparent pen, the cast there would turn
        // 0xFFFFFFFF into pen 255 and compare against that.
        empty = 0;
    } else if (b->pens) {
        error = PlaneAllEqual(b->pens, b->width, b->height, uint8_t(b->transparent), &empty);
    } else if (b->alpha) {
        error = PlaneAllEqual(b->alpha, b->width, b->height, 0, &empty);
    } else if (b->mask) {
        error = MaskAllClear(b->mask, b->width, b->height, &empty);
    }
    // On a failed lock the error goes out before a result is pushed, so the script never sees an
    // answer for a plane that wasn't read.
    if (error) return error;
    vm_PushNumber(L, empty);
    return 1;
}

// ---- Drawing targets ----

int SelectBrush(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int mode = OptArgInt(L, 2, 0);
    const uint32_t combo = OptArgUInt(L, 3, 0);
    // The type and the plane kind are both BRUSH, which selects the colour image; SelectPlane
    // passes a mask or alpha kind in the second place instead.
    return SelectRenderTarget(L, KS_TYPE_BRUSH, &id, KS_TYPE_BRUSH, 0, mode, combo);
}

// SelectMask and SelectAlphaChannel: id [, object type [, frame]]; an anim needs its frame.
int SelectPlane(vmstateinfo *L, int32_t kind) {
    CheckArgs(L, 1, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int type = OptArgInt(L, 2, KS_TYPE_BRUSH);
    // Exactly two arguments with the anim type means the frame was left out. For other types the
    // frame falls back to 0.
    if (type == KS_TYPE_ANIM && vm_GetTop(L) == 2) return ERR_MISSINGPARAMTR;
    const uint32_t frame = OptArgUInt(L, 3, 0);
    return SelectRenderTarget(L, type, &id, kind, frame, 0, 0);
}
int SelectMask(vmstateinfo *L) { return SelectPlane(L, KS_TYPE_MASK); }
int SelectAlphaChannel(vmstateinfo *L) { return SelectPlane(L, KS_TYPE_ALPHACHANNEL); }

// ---- Init and cleanup ----

const commandinfo kCommands[] = {
    {"CreateBrush", CreateBrush},
    {"DisplayBrush", DisplayBrush},
    {"DisplayBrushPart", DisplayBrushPart},
    {"FreeBrush", FreeBrush},
    {"GetBrushLink", GetBrushLink},
    {"SelectBrush", SelectBrush},
    {"CopyBrush", CopyBrush},
    {"SetBrushTransparency", SetBrushTransparency},
    {"LoadBrush", LoadBrush},
    {"SelectMask", SelectMask},
    {"SaveBrush", SaveBrush},
    {"SelectAlphaChannel", SelectAlphaChannel},
    {"ConvertToBrush", ConvertToBrush},
    {"GrabDesktop", GrabDesktop},
    {"IsBrushEmpty", IsBrushEmpty},
    {"ScaleBrush", ScaleBrush},
    {"RotateBrush", RotateBrush},
    {"CropBrush", CropBrush},
    {"TransformBrush", TransformBrush},
    {"TrimBrush", TrimBrush},
    {"TintBrush", TintBrush},
    {"ReplaceColors", ReplaceColors},
    {"InvertBrush", InvertBrush},
    {"FlipBrush", FlipBrush},
    {"MixBrush", MixBrush},
    {"BrushToGray", BrushToGray},
    {"FloodFill", FloodFill},
    {"BlurBrush", BlurBrush},
    {"EmbossBrush", EmbossBrush},
    {"EdgeBrush", EdgeBrush},
    {"SharpenBrush", SharpenBrush},
    {"SolarizeBrush", SolarizeBrush},
    {"GammaBrush", GammaBrush},
    {"ContrastBrush", ContrastBrush},
    {"ModulateBrush", ModulateBrush},
    {"SepiaToneBrush", SepiaToneBrush},
    {"CharcoalBrush", CharcoalBrush},
    {"SwirlBrush", SwirlBrush},
    {"PixelateBrush", PixelateBrush},
    {"BrushToMonochrome", BrushToMonochrome},
    {"ChangeBrushTransparency", ChangeBrushTransparency},
    {"CreateShadowBrush", CreateShadowBrush},
    {"CreateBorderBrush", CreateBorderBrush},
    {"WaterRippleBrush", WaterRippleBrush},
    {"OilPaintBrush", OilPaintBrush},
    {"PerspectiveDistortBrush", PerspectiveDistortBrush},
    {"ArcDistortBrush", ArcDistortBrush},
    {"PolarDistortBrush", PolarDistortBrush},
    {"BarrelDistortBrush", BarrelDistortBrush},
    {"CreateGradientBrush", CreateGradientBrush},
    {"CreateTexturedBrush", CreateTexturedBrush},
    {"QuantizeBrush", QuantizeBrush},
    {"SetMaskMode", SetMaskMode},
    {"SetAlphaIntensity", SetAlphaIntensity},
    {"DeleteAlphaChannel", DeleteAlphaChannel},
    {"InvertMask", InvertMask},
    {"InvertAlphaChannel", InvertAlphaChannel},
    {"DeleteMask", DeleteMask},
    {"RasterizeBrush", RasterizeBrush},
    {"BrushToRGBArray", BrushToRGBArray},
    {"RGBArrayToBrush", RGBArrayToBrush},
    {"ReadBrushPixel", ReadBrushPixel},
    {"WriteBrushPixel", WriteBrushPixel},
    {"ReduceAlphaChannel", ReduceAlphaChannel},
    {"RemapBrush", RemapBrush},
    {"RemoveBrushPalette", RemoveBrushPalette},
    {"SetBrushPen", SetBrushPen},
    {"GetBrushPen", GetBrushPen},
    {"SetBrushDepth", SetBrushDepth},
    {"SetBrushTransparentPen", SetBrushTransparentPen},
    {"SetBrushPalette", SetBrushPalette},
    {"BrushToPenArray", BrushToPenArray},
    {"PenArrayToBrush", PenArrayToBrush},
    {nullptr, nullptr},
};

// The numbers are part of the script interface, so they can't be changed freely; SelectBrush's
// default mode of 0 equals SELMODE_NORMAL. The row with the null name ends the table.
const constantinfo kConstants[] = {
    {"MASKVISIBLE", nullptr, 0},    {"MASKINVISIBLE", nullptr, 1},  {"MASKVANILLACOPY", nullptr, 2},
    {"MASKXOR", nullptr, 3},        {"MASKAND", nullptr, 4},        {"MASKOR", nullptr, 5},
    {"VANILLACOPY", nullptr, -1},   {"SELMODE_NORMAL", nullptr, 0}, {"SELMODE_COMBO", nullptr, 1},
    {"SELMODE_LAYERS", nullptr, 2}, {nullptr, nullptr, 0},
};

// ---- What background pictures see of brushes ----

int ViewBrush(vmstateinfo *L, ksidinfo id, brushviewinfo *out) {
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, 0)) return error;
    *out = brushviewinfo{};
    // The view borrows the brush's rasters, picture and cycle ranges without copying them, so it
    // must not outlive a change or free of that brush.
    out->bitmaps = bitmapset{b->rgb, b->mask, b->alpha, b->pens, b->palette};
    out->width = b->width, out->height = b->height, out->depth = b->depth;
    // For an RGB brush the transparent field is a colour, so it is withheld here rather than
    // passed off as a pen.
    out->transparentpen = b->pens ? b->transparent : KS_NOPEN;
    out->picture = b->picture;
    out->vector = b->kind == 1;
    out->transformed = b->kind == 1 && b->scaled;
    out->cycleranges = b->cycles, out->cyclecount = int32_t(b->cyclecount);
    return 0;
}

int FreeBrushForBGPic(vmstateinfo *L, ksidinfo id) { return FreeBrushNode(L, &id, 0); }

// A brush that takes over what the view holds (also on failure).
int AddBrushForBGPic(vmstateinfo *, ksidinfo *id, const brushviewinfo *v) {
    brusharrayinfo parts{};
    parts.rgb = v->bitmaps.rgb, parts.mask = v->bitmaps.mask, parts.alpha = v->bitmaps.alpha;
    parts.pens = v->bitmaps.chunky, parts.palette = v->bitmaps.palette;
    // The count is forced to 0 when there are no ranges, so the record can't claim entries behind
    // a null pointer.
    parts.cycles = v->cycleranges, parts.cyclecount = v->cycleranges ? uint32_t(v->cyclecount) : 0;
    parts.picture = v->picture;
    parts.kind = v->vector ? 1 : 0;
    parts.width = v->width, parts.height = v->height, parts.rowlength = v->width;
    // A palette brush keeps the depth from the view; for an RGB brush it is worked out from the
    // planes, 32 with a mask or alpha and 24 without.
    parts.depth = v->bitmaps.chunky ? v->depth : (v->bitmaps.mask || v->bitmaps.alpha) ? 32 : 24;
    parts.transparent = v->bitmaps.chunky ? v->transparentpen : kNone;
    // A handle in the identifier asks for an automatic one, as in PluginCreateBrush.
    return AddBrushNode(id, id->handle != nullptr, &parts, nullptr);
}

// A brush loaded from a picture file (or the applet's linked file of that name) for the displays'
// backfills: an automatic identifier, its rasters built at once, no status line.
int LoadBrushForBGPic(vmstateinfo *L, const char *name, uint32_t transparent, ksidinfo *id) {
    const std::string file = FindLinkedFile(L, name, 0, nullptr);
    loadparts parts;
    parts.b.transparent = transparent;
    // Default options and a deferred flag of 0 take the whole picture straight to its rasters. On
    // failure the destructor of parts frees what was built, and *id is not touched.
    if (int error = BuildLoadedBrush(L, file.c_str(), loadoptions{}, kNone, 0, 0, &parts)) return error;
    *id = ksidinfo{};
    const int error = AddBrushNode(id, 1, &parts.b, nullptr);
    // As in LoadBrush, this is due whether or not the node could be added.
    parts.Release();
    return error;
}

// The entries are matched by position, so their order must follow the members of bgpicbrushlinks.
const bgpicbrushlinks kBGPicLinks = {ViewBrush, FreeBrushForBGPic, AddBrushForBGPic, LoadBrushForBGPic};

// ---- The picture and brush slots of the plugins' function table ----

uint32_t *PluginGetPicturePixels(pictureinfo *picture) {
    return picture ? GetPicturePixels(picture) : nullptr;
}
void PluginFreePicture(pictureinfo *picture) { ReleasePicture(picture); }

// A handle in the plugin's identifier (as its CheckNewObjectId leaves it) asks for an automatic one.
int PluginCreateBrush(vmstateinfo *L, ksidinfo *id, int32_t width, int32_t height,
                      const brushimagedatainfo *data) {
    if (!id || !data) return ERR_WRONGUSAGE;
    return CreateBrushFromImageData(L, id, id->handle != nullptr, width, height, data);
}

int PluginFreeBrush(vmstateinfo *L, const ksidinfo *id) {
    return id ? FreeBrushNode(L, id, 1) : ERR_WRONGUSAGE;
}

// Called with true by the init and false by the cleanup. Switching off puts back the default
// functions instead of null, so a plugin that still calls a slot reaches a valid function.
void FillPluginSlots(bool on) {
    plugingfxbase *g = GetPluginGfxBase();
    const plugingfxbase *d = GetPluginApiDefaults()->gfxbase;
    g->api_GetPicturePixels = on ? PluginGetPicturePixels : d->api_GetPicturePixels;
    g->api_FreePicture = on ? PluginFreePicture : d->api_FreePicture;
    g->api_CreateBrushFromData = on ? PluginCreateBrush : d->api_CreateBrushFromData;
    g->api_FreeBrush = on ? PluginFreeBrush : d->api_FreeBrush;
    FillBrushPluginSlots(on);
    FillGfxPluginSlots(on);
}

} // namespace

// Registers the commands with the machine and hooks brushes into drawing, displays, layers and
// plugins. An error returns at once, so the steps after it are not done.
int InitBrushLibrary(vmstateinfo *L) {
    // RotateBrush recognises exact right angles by comparing with these matrices.
    InitRightAngleMatrices();
    RegisterDrawSource(KS_TYPE_BRUSH, BrushSource);
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int error = RegisterCommandTable(kCommands, "brush")) return error;
    vm_RegisterStaticConstants(L, kConstants);
    if (int error = RegisterObjectList(BrushListHead())) return error;
    SetLibraryCleanup(CLEANUP_BRUSHES, FreeBrushLibrary);
    RegisterShownKind(&kBrushShownKind);
    FillPluginSlots(true);
    SetBGPicBrushLinks(&kBGPicLinks);
    SetBrushLinks(&kDrawTargetBrushLinks);
    RegisterBrushAttributeRows(true);
    RegisterBrushLayers(1);
    SetPathToBrushLink(PathToBrush);
    return 0;
}

// Takes the links and look-ups away first, so that other modules no longer reach brushes through
// them while FreeAllBrushes runs.
void FreeBrushLibrary(vmstateinfo *L) {
    SetPathToBrushLink(nullptr);
    RegisterBrushLayers(0);
    RegisterBrushAttributeRows(false);
    FillPluginSlots(false);
    SetBGPicBrushLinks(nullptr);
    SetBrushLinks(nullptr);
    FreeAllBrushes(L);
    UnregisterShownKind(&kBrushShownKind);
    // Comes after the brushes, since a deferred brush may hold a picture obtained from this cache.
    FreePictureCache();
}
