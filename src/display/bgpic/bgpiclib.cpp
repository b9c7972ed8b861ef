// The bgpic library's commands, in table order, with its init and cleanup.
#include "display/bgpic/bgpiclib.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicbrush.h"
#include "display/bgpic/bgpicfill.h"
#include "display/bgpic/bgpicpalette.h"
#include "display/bgpic/bgpicpicture.h"
#include "display/bgpic/bgpicraster.h"
#include "display/display.h"
#include "display/refresh/bgpicselect.h"
#include "display/refresh/refresh.h"
#include "draw/objectdisplay.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/gradient.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>

namespace {

// Implements the script commands that show, create, load, convert, scale, select and copy
// background pictures, and registers them at init. Commands that build a picture here free the
// BGPic holding the wanted number, make the rasters and pass them in a newbgpicinfo to
// NewBGPicRecord, which owns them from then on; if it fails, the command frees them itself. NewId
// prepares the identifier, the creating call writes an automatic handle back into it, and Result
// gives that handle to the script. Errors come back through the same int that otherwise counts
// returned values.
constexpr int kPreloadAttr = 5;

// The handle 1 is only a non-null mark for an automatic identifier; the creating call must replace
// it before Result pushes it.
ksidinfo NewId(const newobjectidinfo &nid) {
    return {nid.number, nid.automatic ? reinterpret_cast<void *>(1) : nullptr};
}

// Returns how many values the script gets: one handle for an automatic identifier, none for a
// number the script chose.
int Result(vmstateinfo *L, const ksidinfo &id, const newobjectidinfo &nid) {
    if (!nid.automatic) return 0;
    vm_PushLightUserdata(L, id.handle);
    return 1;
}

int FreeOldBGPic(vmstateinfo *L, const newobjectidinfo &nid) {
    return nid.automatic ? 0 : FreeBGPicObject(L, ksidinfo{nid.number, nullptr}, 0);
}

// Tells whether drawing now goes into r, directly or through one of its parts. A BGPic selected as
// such is the draw target itself. With a brush, mask or alpha target the draw target is a separate
// record that names r in targetobject, so comparing the two pointers alone would miss it.
bool IsTargetOf(const displayarrayinfo *d, const bgpicarrayinfo *r) {
    const bgpicarrayinfo *t = CurrentDrawTarget();
    if (!d || !t) return false;
    if (d->targetkind == KS_TYPE_BGPIC) return t == r;
    if (d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
        d->targetkind == KS_TYPE_ALPHACHANNEL)
        return t->targetkind == KS_TYPE_BGPIC && t->targetobject == r;
    return false;
}

// ---- DisplayBGPic, DisplayBGPicPart ----

int DisplayBGPic(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    int32_t x, y;
    ReadXYTableArg(L, 2, CurrentDisplay(), &x, &y);
    return SetDisplayBGPic(L, id, x, y);
}

// A part of a picture (or, with "layers", of the picture as composed with its layers) drawn through
// the object display with the standard drawing options: into the current drawing target, or as a
// layer of its own while the display has layers on. A number in place of the options table is the
// "layers" value alone.
int DisplayBGPicPart(vmstateinfo *L) {
    CheckArgs(L, 5, 8, 0, 0);
    drawobjectinfo r{};
    r.type = KS_TYPE_BGPICPART;
    r.id = CheckObjectId(L, 1);
    r.srcx = ArgInt(L, 2), r.srcy = ArgInt(L, 3);
    r.width = ArgInt(L, 4), r.height = ArgInt(L, 5);
    r.x = OptArgInt(L, 6, r.srcx), r.y = OptArgInt(L, 7, r.srcy);
    if (vm_GetTop(L) >= 8) {
        if (vm_GetType(L, 8) == VMT_TABLE)
            GetFieldInt(L, 8, "layers", &r.withlayers, nullptr);
        else
            r.withlayers = ArgInt(L, 8);
        r.optionsindex = 8;
    }
    return DrawObjectTransformed(L, &r);
}

// ---- ScaleBGPic ----

int32_t SizeArg(vmstateinfo *L, int idx, int32_t base) {
    // The keep-aspect value is a special number, so it is caught before the conversion below would
    // treat it as a size.
    if (vm_GetType(L, idx) == VMT_NUMBER && vm_ToNumber(L, idx) == kKeepAspectRatio) return kKeepAspectRatio;
    return vm_NumberToInteger(GetNumberOrPercent(L, idx, base, 1, nullptr));
}

int ScaleBGPic(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    bgpicarrayinfo *r = nullptr;
    // FINDBGPIC_MODIFY refuses a locked picture and runs the copy-on-write step before the record
    // is changed.
    if (int err = FindBGPic(L, CheckObjectId(L, 1), &r, FINDBGPIC_MODIFY)) return err;
    // A picture that is on a display or is the current drawing target must keep its size; each
    // case has its own error.
    if (IsBGPicDisplayed(r)) return ERR_SCALEBGPIC;
    if (IsTargetOf(CurrentDisplay(), r)) return ERR_MODIFYABGPIC;
    const int32_t w = SizeArg(L, 2, r->width), h = SizeArg(L, 3, r->height);
    const int smooth = OptArgFlag(L, 4, false);
    return ResizeBGPic(L, r, w, h, smooth);
}

// ---- CreateGradientBGPic, CreateRainbowBGPic, CreateTexturedBGPic ----

int CreateGradientBGPic(vmstateinfo *L) {
    CheckArgs(L, 4, 8, 0, 0);
    // Argument numbers of style, start colour, end colour, width, height and angle. Argument 1 is
    // the new identifier, and the eighth may be the options table.
    static const int kIndices[6] = {2, 3, 4, 5, 6, 7};
    return CreateGradientObject(L, GRADIENTOBJECT_BGPIC, kIndices);
}

int CreateTexturedBGPic(vmstateinfo *L) {
    CheckArgs(L, 2, 6, 0, 0);
    return CreateTexturedObject(L, GRADIENTOBJECT_BGPIC);
}

// ---- BrushToBGPic, BGPicToBrush ----

int BrushToBGPic(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    brushviewinfo brush{};
    if (int err = FindBrushView(L, CheckObjectId(L, 1), &brush)) return err;
    // The request below has no field for scaling or rotation, so a transformed vector brush is
    // refused, and this happens before the old BGPic is freed.
    if (brush.vector && brush.transformed) return ERR_TFVBRUSHBGPIC;
    const newobjectidinfo nid = CheckNewObjectId(L, 2);
    if (int err = FreeOldBGPic(L, nid)) return err;
    bitmapset copy{};
    if (int err = CopyBitmapRegion(&brush.bitmaps, 0, 0, brush.width, brush.height, &copy)) return err;
    cyclerangeinfo *ranges = nullptr;
    int32_t count = 0;
    if (int err = CopyCycleRanges(brush.cycleranges, brush.cyclecount, &ranges, &count)) {
        DeleteBitmapSet(&copy);
        return err;
    }
    newbgpicinfo request{};
    request.scalable = brush.vector, request.width = brush.width, request.height = brush.height;
    request.rowlength = brush.width, request.picture = brush.vector ? brush.picture : nullptr;
    request.rgb = copy.rgb, request.mask = copy.mask, request.alpha = copy.alpha,
    request.chunky = copy.chunky;
    request.palette = copy.palette, request.transparentpen = brush.transparentpen,
    request.depth = brush.depth;
    request.cycleranges = ranges, request.cyclecount = count;
    ksidinfo id = NewId(nid);
    if (int err = NewBGPicRecord(&id, &request, nullptr)) {
        DeleteBitmapSet(&copy);
        ksos_FreeMem(ranges);
        return err;
    }
    // Taken only once the record exists, so the failure path above has no reference to give back.
    if (request.picture) RetainBGPicPicture(request.picture);
    return Result(L, id, nid);
}

int BGPicToBrush(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    bgpicarrayinfo *r = nullptr;
    if (int err = FindBGPic(L, CheckObjectId(L, 1), &r, 0)) return err;
    // A scalable picture converts only at its master size: one of 640x480 that was scaled to
    // 800x480 is refused.
    if (r->scalable && (r->width != r->masterwidth || r->height != r->masterheight)) return ERR_TFVBGPICBRUSH;
    const newobjectidinfo nid = CheckNewObjectId(L, 2);
    if (!nid.automatic) {
        if (int err = FreeBrushSilently(L, ksidinfo{nid.number, nullptr})) return err;
    }
    // Only the master set carries the palette, so it is added to a local copy of the base set
    // before the region is copied.
    bitmapset base = r->base;
    base.palette = r->master.palette;
    brushviewinfo brush{};
    if (int err = CopyBitmapRegion(&base, 0, 0, r->width, r->height, &brush.bitmaps)) return err;
    cyclerangeinfo *ranges = nullptr;
    int32_t count = 0;
    if (int err = CopyCycleRanges(r->cycleranges, r->cyclecount, &ranges, &count)) {
        DeleteBitmapSet(&brush.bitmaps);
        return err;
    }
    brush.width = r->width, brush.height = r->height, brush.depth = r->depth;
    brush.transparentpen = r->transparentpen;
    brush.vector = r->scalable && r->picture;
    brush.picture = brush.vector ? r->picture : nullptr;
    brush.cycleranges = ranges, brush.cyclecount = count;
    RetainBGPicPicture(brush.picture); // the brush's own reference
    ksidinfo id = NewId(nid);
    // The call takes the bitmaps, the ranges and the picture reference even when it fails, so the
    // error path frees nothing.
    if (int err = AddBrushFromView(L, &id, &brush)) return err;
    return Result(L, id, nid);
}

// ---- CreateBGPic, FreeBGPic ----

// The palette of a pen picture: colours, depth, transparent pen and the ranges to copy.
struct penpaletteinfo {
    // The pointers in this record are borrowed from the palette's source; NewBGPic makes its own
    // copies of the colours and ranges.
    const uint32_t *colors; // NULL: an RGB picture
    uint32_t depth;
    uint32_t transparentpen;
    const cyclerangeinfo *cycleranges;
    int32_t cyclecount;
};

// Copies 256 entries whatever the depth, so colors must point to a full table. Returns NULL when
// memory runs out.
uint32_t *CopyPalette(const uint32_t *colors) {
    auto *copy = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
    if (copy) std::memcpy(copy, colors, 256 * sizeof(uint32_t));
    return copy;
}

// A picture of one colour (RGB) or one pen (pen pictures) with its fill record.
int NewBGPic(ksidinfo *id, int32_t width, int32_t height, uint32_t color, const penpaletteinfo &pens) {
    // From here on color is a pen number when pens.colors is set, else 0xRRGGBB.
    if (int err = CheckBitmapSize(uint32_t(width), uint32_t(height), 4)) return err;
    newbgpicinfo request{};
    request.width = width, request.height = height, request.rowlength = width;
    request.transparentpen = pens.colors ? pens.transparentpen : KS_NOPEN;
    request.depth = pens.colors ? pens.depth : 24;
    if (pens.colors) {
        if (!(request.chunky = CreateChunkyBitmap(uint32_t(width), uint32_t(height), 1)))
            return ERR_ALLOCCHUNKY;
        // Pen 0 is skipped because the new raster is relied on to start out as pen 0.
        if (color) FillPlaneRect(request.chunky, 0, 0, width, height, uint8_t(color));
        if (!(request.palette = CopyPalette(pens.colors))) {
            DeleteChunkyBitmap(request.chunky);
            return ERR_MEM;
        }
    } else {
        if (!(request.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr)))
            return ERR_BITMAP;
        // The top byte is set as well, so 0x102030 is written as 0xFF102030.
        FillRGBRect(request.rgb, 0, 0, width, height, 0xFF000000u | color);
    }
    // A failed copy skips the record and falls through to the shared clean-up, which frees the
    // raster and the palette made above.
    int err = CopyCycleRanges(pens.cycleranges, pens.cyclecount, &request.cycleranges, &request.cyclecount);
    displayfillinfo fill{};
    fill.style = FILL_COLOR, fill.color = color, fill.wholepicture = 1;
    request.fill = &fill;
    if (!err) err = NewBGPicRecord(id, &request, nullptr);
    if (err) {
        DeleteBitmapSet(&request.rgb, nullptr, nullptr, &request.chunky, &request.palette);
        ksos_FreeMem(request.cycleranges);
    }
    return err;
}

// CreateBGPic's options: "palette" makes a pen picture filled with "fillpen".
int ReadCreateOptions(vmstateinfo *L, int t, uint32_t *color, palettesourceinfo *source,
                      penpaletteinfo *pens) {
    // -1 turns into KS_NOPEN when stored as uint32_t, so an absent pen means no transparency.
    int pen = -1, pengiven = 0, found = 0;
    GetFieldInt(L, t, "transparentpen", &pen, &pengiven);
    unsigned fillpen = 0;
    GetFieldUInt(L, t, "fillpen", &fillpen, nullptr);
    ksidinfo palette{};
    GetFieldObjectId(L, t, "palette", &palette, &found);
    // Without a palette the picture is RGB, so a transparent pen is refused and fillpen has no
    // effect.
    if (!found) return pen != -1 ? ERR_WRONGUSAGE : 0;
    source->transparentpen = uint32_t(pen);
    if (int err = GetPaletteSource(L, palette, fillpen, pengiven, source)) return err;
    *color = fillpen;
    *pens = {source->colors, source->depth, source->transparentpen, source->cycleranges, source->cyclecount};
    return 0;
}

int CreateBGPic(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    const int32_t width = ArgInt(L, 2);
    const int32_t height = ArgInt(L, 3);
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    int options = 0;
    uint32_t color = 0;
    // The options table may take the colour's place: after identifier, width and height comes
    // either a table, or a colour and an optional table.
    if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) == VMT_TABLE) {
        options = 4;
    } else {
        color = OptArgUInt(L, 4, 0);
        if (!ArgIsNone(L, 5)) options = (vm_CheckTable(L, 5), 5);
    }
    palettesourceinfo source{};
    penpaletteinfo pens{};
    if (options) {
        if (int err = ReadCreateOptions(L, options, &color, &source, &pens)) return err;
    }
    if (int err = FreeOldBGPic(L, nid)) return err;
    ksidinfo id = NewId(nid);
    if (int err = NewBGPic(&id, width, height, color, pens)) return err;
    return Result(L, id, nid);
}

int FreeBGPic(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeBGPicObject(L, CheckObjectId(L, 1), 1);
}

// ---- LoadBGPic ----

struct loadoptions {
    // The colour key for RGB pictures; transparentpen below is its counterpart for pen pictures,
    // and KS_NOPEN means none in both.
    uint32_t transparent = KS_NOPEN;
    int loadalpha = 0, loadtransparency = 0, loadpalette = 0;
    int transparencygiven = 0, pengiven = 0;
    uint32_t transparentpen = KS_NOPEN;
    displayfillinfo fill{};
    int32_t scalewidth = 0, scaleheight = 0;
    int smooth = 0;
    char loader[256] = "", adapter[256] = "";
    uint32_t palette[256] = {};
    int32_t palettecount = 0;
};

int ReadScaleField(vmstateinfo *L, int t, const char *key, int32_t *out) {
    vm_PushString(L, key);
    vm_GetTable(L, t);
    int err = 0;
    if (vm_GetType(L, -1) == VMT_STRING) {
        // A string is stored as minus its result times 100, so a result of 0.5 becomes -50 and the
        // sign tells it from a positive number field. Nil leaves the value set before.
        double v = GetNumberOrPercent(L, vm_GetTop(L), 0, 1, nullptr);
        *out = -vm_NumberToInt32(v * 100.0);
    } else if (vm_GetType(L, -1) != VMT_NIL) {
        *out = vm_NumberToInt32(vm_CheckNumber(L, -1));
    }
    vm_SetTop(L, -2);
    return err;
}

int ReadLoadOptions(vmstateinfo *L, int t, loadoptions *o) {
    GetFieldInt(L, t, "loadalpha", &o->loadalpha, nullptr);
    GetFieldInt(L, t, "loadtransparency", &o->loadtransparency, nullptr);
    GetFieldInt(L, t, "loadpalette", &o->loadpalette, nullptr);
    GetFieldUInt(L, t, "transparency", &o->transparent, &o->transparencygiven);
    GetFieldUInt(L, t, "transparentpen", &o->transparentpen, &o->pengiven);
    // A colour key goes only with RGB loading and a transparent pen only with loadpalette, so each
    // is refused in the other case. loadalpha excludes loadpalette and loadtransparency, and
    // loadtransparency excludes a colour key.
    if (o->transparencygiven && o->loadpalette) return ERR_WRONGUSAGE;
    if (o->pengiven && !o->loadpalette) return ERR_WRONGUSAGE;
    if (o->loadalpha && (o->loadpalette || o->loadtransparency)) return ERR_WRONGUSAGE;
    if (o->loadtransparency && o->transparent != KS_NOPEN) return ERR_WRONGUSAGE;
    int style = FILL_NONE;
    GetFieldInt(L, t, "fillstyle", &style, nullptr);
    if (style < FILL_NONE || style > FILL_TEXTURE) return ERR_WRONGUSAGE;
    o->fill.style = style;
    if (style == FILL_COLOR) {
        // Both names write the same field, and fillpen, read last, wins when both are present.
        GetFieldUInt(L, t, "fillcolor", &o->fill.color, nullptr);
        GetFieldUInt(L, t, "fillpen", &o->fill.color, nullptr);
    } else if (style == FILL_GRADIENT) {
        if (int err = ReadGradientOptions(L, t, &o->fill.gradient, GRADIENT_LINEAR, 1)) return err;
    } else if (style == FILL_TEXTURE) {
        GetFieldObjectId(L, t, "texturebrush", &o->fill.texture, nullptr);
        GetFieldInt(L, t, "texturex", &o->fill.texturex, nullptr);
        GetFieldInt(L, t, "texturey", &o->fill.texturey, nullptr);
    }
    ReadScaleField(L, t, "scalewidth", &o->scalewidth);
    ReadScaleField(L, t, "scaleheight", &o->scaleheight);
    GetFieldInt(L, t, "smoothscale", &o->smooth, nullptr);
    GetFieldStringBuf(L, t, "loader", o->loader, sizeof o->loader, nullptr);
    GetFieldStringBuf(L, t, "adapter", o->adapter, sizeof o->adapter, nullptr);
    return 0;
}

void ReadPaletteTable(vmstateinfo *L, int t, loadoptions *o) {
    vm_CheckTable(L, t);
    for (int32_t i = 0; i < 256; i++) {
        vm_RawGetIndex(L, t, i);
        if (vm_GetType(L, -1) == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        if (vm_GetType(L, -1) != VMT_NUMBER) {
            SetErrorString("palette");
            vm_RaiseError(L, ERR_NUMTABLEARG);
        }
        const double v = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        o->palette[i] = vm_NumberToUInt32(v);
        // The count includes a closing -1, so {[0]=0xFF0000, [1]=-1} gives two entries; a nil ends
        // the table without being counted.
        o->palettecount = i + 1;
        if (v == -1) break;
    }
}

// A pen picture's pens in a new pen raster. With a colour fill the raster starts as the fill pen
// and the pixels of the transparent pen keep it, so the picture comes out opaque.
int PensToRaster(const bgpicloadinfo &request, const displayfillinfo &fill, const char *file,
                 uint32_t *transparentpen, bitmapinfo **out) {
    *out = nullptr;
    const uint32_t depth = request.depth;
    if (!PenInRange(fill.color, depth) ||
        (*transparentpen != KS_NOPEN && !PenInRange(*transparentpen, depth)))
        return ERR_PENRANGE;
    // A pen raster needs a depth of 1 to 8, the pens and a palette; a file that lacks one of them
    // is named in the error.
    if (depth < 1 || depth > 8 || !request.pens || !request.loaderpalette) {
        SetErrorString(file);
        return ERR_NOPALETTE;
    }
    if (fill.style > FILL_COLOR) return ERR_PALETTEFILL;
    const bool fillcolor = fill.style == FILL_COLOR;
    bitmapinfo *raster = CreateChunkyBitmap(uint32_t(request.width), uint32_t(request.height), 1);
    if (!raster) return ERR_ALLOCCHUNKY;
    if (fillcolor && fill.color)
        FillPlaneRect(raster, 0, 0, request.width, request.height, uint8_t(fill.color));
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(raster, &bits, &bytesperrow, 1);
    if (!lock) {
        DeleteChunkyBitmap(raster);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < request.height; y++) {
        const uint8_t *in = request.pens + size_t(y) * size_t(request.rowlength);
        uint8_t *row = bits + size_t(y) * bytesperrow;
        // With fill pen 3 and transparent pen 0, a row 0 5 0 becomes 3 5 3. If the transparent pen
        // is KS_NOPEN, no byte can equal it and the whole row is copied.
        for (int32_t x = 0; x < request.width; x++)
            if (!fillcolor || in[x] != *transparentpen) row[x] = in[x];
    }
    UnlockPlanePixels(lock);
    if (fillcolor) *transparentpen = KS_NOPEN;
    *out = raster;
    return 0;
}

int LoadBGPic(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const newobjectidinfo nid = CheckNewObjectId(L, 1);
    size_t length = 0;
    const char *file = ArgString(L, 2, &length);
    loadoptions o;
    const int top = vm_GetTop(L);
    // A third argument on its own is either the options table or a colour key. With four arguments
    // only the fourth, the palette table, is read.
    if (top == 3 && vm_GetType(L, 3) == VMT_TABLE) {
        if (int err = ReadLoadOptions(L, 3, &o)) return err;
    } else if (top == 3) {
        o.transparent = ArgUInt(L, 3);
    } else if (top == 4) {
        ReadPaletteTable(L, 4, &o);
    }
    if (o.loadalpha && o.transparent != KS_NOPEN) return ERR_MASKNALPHA;
    if (int err = FreeOldBGPic(L, nid)) return err;
    // With this attribute set and no palette asked for, no raster is composed here: the record
    // keeps the picture itself, with the loader's depth and row length.
    const bool preload = GetRuntimeAttr(kPreloadAttr) != 0;
    bgpicloadinfo request{};
    request.file = file;
    request.flags =
        0x20 | 0x100 | (o.loadalpha ? 1 : 0) | (o.loadtransparency ? 2 : 0) | (o.loadpalette ? 4 : 0);
    request.loader = o.loader[0] ? o.loader : nullptr;
    request.adapter = o.adapter[0] ? o.adapter : nullptr;
    request.scalewidth = o.scalewidth, request.scaleheight = o.scaleheight,
    request.smooth = uint32_t(o.smooth);
    request.palette = o.palettecount ? o.palette : nullptr, request.palettecount = o.palettecount;
    request.transparentcolor = KS_NOPEN;
    if (int err = LoadBGPicPicture(L, &request)) return err;
    const uint32_t given = o.loadpalette ? o.transparentpen : o.transparent;
    // A transparent colour reported by the loader wins over the script's, and a scalable picture
    // gets none.
    uint32_t transparent = request.transparentcolor != KS_NOPEN ? request.transparentcolor : given;
    if (request.scalable) transparent = KS_NOPEN;
    // alpha starts as the loader's bitmap, so this function owns it from here on and frees it on
    // the error paths.
    bitmapinfo *rgb = nullptr, *mask = nullptr, *chunky = nullptr, *alpha = request.alpha;
    int err = 0;
    if (o.loadpalette)
        err = PensToRaster(request, o.fill, file, &transparent, &chunky);
    else if (!preload)
        err = ComposePictureOnFill(L, request.pixels, &o.fill, transparent, request.width, request.height,
                                   request.rowlength, &rgb, &mask, &alpha, &chunky);
    newbgpicinfo r{};
    // A pen picture keeps the loader's palette as its own and its cycle ranges.
    if (!err && o.loadpalette)
        err = CopyCycleRanges(request.cycleranges, request.cyclecount, &r.cycleranges, &r.cyclecount);
    if (err) {
        DeleteBitmapSet(nullptr, nullptr, &alpha, &chunky, &request.loaderpalette);
        ReleaseBGPicPicture(request.picture);
        return err;
    }
    r.scalable = request.scalable, r.width = request.width, r.height = request.height;
    // Composed and pen rasters are built at the picture's width; only a preloaded picture needs
    // the loader's row length.
    r.rowlength = preload && !o.loadpalette ? request.rowlength : request.width;
    // A pen picture is complete as a raster, so it never keeps the picture, not even in a preload.
    r.picture = !o.loadpalette && (preload || request.scalable) ? request.picture : nullptr;
    r.rgb = rgb, r.mask = mask, r.alpha = alpha, r.chunky = chunky;
    r.transparentpen = transparent;
    // A composed picture has depth 32 with a mask or alpha, else 24; pen pictures and preloads
    // keep the loader's depth.
    r.depth = o.loadpalette || preload ? request.depth : ((mask || alpha) ? 32 : 24);
    r.fill = &o.fill;
    // The loader's palette has one owner either way: palette for a pen picture, loaderpalette for
    // the others. If the record fails, it is freed once through request, which is why the set's
    // palette is passed as null there.
    if (o.loadpalette)
        r.palette = request.loaderpalette;
    else
        r.loaderpalette = request.loaderpalette;
    ksidinfo id = NewId(nid);
    bgpicarrayinfo *made = nullptr;
    if ((err = NewBGPicRecord(&id, &r, &made))) {
        DeleteBitmapSet(&rgb, &mask, &alpha, &chunky, nullptr);
        ksos_FreeMem(request.loaderpalette);
        ksos_FreeMem(r.cycleranges);
        ReleaseBGPicPicture(request.picture);
        return err;
    }
    // A record that kept the picture took over the reference; otherwise the reference ends here.
    if (!r.picture) ReleaseBGPicPicture(request.picture);
    made->loader = request.usedloader;
    return Result(L, id, nid);
}

// ---- SelectBGPic, EndSelect, CopyBGPic ----

int SelectBGPic(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int32_t mode = OptArgInt(L, 2, SELMODE_LAYERS);
    if (vm_GetType(L, 1) == VMT_NIL) return SelectBGPicTarget(L, nullptr, mode);
    const ksidinfo id = CheckObjectId(L, 1);
    return SelectBGPicTarget(L, &id, mode);
}

int EndSelect(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = CurrentDisplay();
    // Refused when drawing goes to the display itself or the display has a double buffer, as there
    // is then no selection for this command to end.
    if (!d || d->doublebuffer || d->targetkind == KS_TYPE_DISPLAY) return ERR_WRONGUSAGE;
    return EndSelectTarget(L, 0);
}

int CopyBGPic(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    bgpicarrayinfo *source = nullptr;
    if (int err = FindBGPic(L, CheckObjectId(L, 1), &source, 0)) return err;
    const newobjectidinfo nid = CheckNewObjectId(L, 2);
    // FreeOldBGPic would free the source before it is copied, so copying a picture onto itself is
    // refused.
    if (!nid.automatic && SameObjectId(source->header.id, ksidinfo{nid.number, nullptr}))
        return ERR_WRONGUSAGE;
    if (int err = FreeOldBGPic(L, nid)) return err;
    ksidinfo id = NewId(nid);
    // The flag is meant for this one copy and is cleared before the error test, so a failure can't
    // leave it set on the source.
    source->copywithoutshown = 1;
    const int err = CopyBGPicObject(L, source, &id, nullptr);
    source->copywithoutshown = 0;
    if (err) return err;
    return Result(L, id, nid);
}

// CreateRainbowBGPic is a second name for CreateGradientBGPic. The null pair ends the table, so
// new commands go above it.
const commandinfo kCommands[] = {
    {"DisplayBGPic", DisplayBGPic},
    {"DisplayBGPicPart", DisplayBGPicPart},
    {"ScaleBGPic", ScaleBGPic},
    {"CreateGradientBGPic", CreateGradientBGPic},
    {"CreateRainbowBGPic", CreateGradientBGPic},
    {"CreateTexturedBGPic", CreateTexturedBGPic},
    {"BrushToBGPic", BrushToBGPic},
    {"BGPicToBrush", BGPicToBrush},
    {"CreateBGPic", CreateBGPic},
    {"FreeBGPic", FreeBGPic},
    {"LoadBGPic", LoadBGPic},
    {"SelectBGPic", SelectBGPic},
    {"EndSelect", EndSelect},
    {"CopyBGPic", CopyBGPic},
    {nullptr, nullptr},
};

} // namespace

int InitBGPicLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "bgpic")) return err;
    if (int err = RegisterObjectList(BGPicListHead())) return err;
    SetLibraryCleanup(CLEANUP_BGPICS, FreeBGPicLibrary);
    // The layers live in the BGPics, so their walk is the protocol's layer viewer from here on.
    RegisterShownKind(&kBGPicShownKind);
    SetLayerViewer(&kLayerViewer);
    return 0;
}

// The BGPics go first, while the layer viewer and the shown kind are still registered, so the
// freeing code can still use both.
void FreeBGPicLibrary(vmstateinfo *L) {
    FreeAllBGPics(L);
    SetLayerViewer(nullptr);
    UnregisterShownKind(&kBGPicShownKind);
}
