// The graphics library's frame (init, command and constant tables, cleanup) and its small commands:
// colours, frame pacing and refresh batches, intersections and the drawing defaults.
#include "draw/graphics/graphicslib.h"

#include "core/applet/preprocessor.h"
#include "core/args.h"
#include "core/attrquery.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "display/display.h"
#include "display/displaywindow.h"
#include "display/framepacing.h"
#include "draw/drawoptions.h"
#include "draw/graphics/graphicscmds.h"
#include "draw/graphics/pointers.h"
#include "draw/objectdisplay.h"
#include "gfx/asyncdraw.h"
#include "gfx/blitdisplay.h"
#include "gfx/clipregion.h"
#include "gfx/colors.h"
#include "gfx/picture/cache.h"
#include "gfx/picture/loader.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstdlib>
#include <iterator>

namespace {

// Goes through a double, which holds integers up to 2^53 exactly, so an unsigned colour such as
// 0xFFFFFFFF reaches the script as 4294967295. The result 1 counts the pushed value, which lets a
// command end with `return PushInt(...)`.
int PushInt(vmstateinfo *L, int64_t v) {
    vm_PushNumber(L, static_cast<double>(v));
    return 1;
}

// Null both when no link is installed and when the link reports no display; BeginRefresh and
// EndRefresh treat either case as nothing to do.
blitdisplayinfo *CurrentBlitDisplay() {
    const displayblitlinks &links = DisplayBlitLinks();
    return links.CurrentDisplay ? links.CurrentDisplay() : nullptr;
}

// Must stay equal to the script constant IMGFMT_UNKNOWN in kConstants, because IsPicture hands it
// to the script as a format.
constexpr uint32_t kImageFormatUnknown = 8;

// The mask after the shift drops whatever lies above the channel: 0x80FF4020 >> 16 is 0x80FF, and
// & 255 leaves 255.
int Red(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return PushInt(L, (ArgUInt(L, 1) >> 16) & 255);
}

int Green(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return PushInt(L, (ArgUInt(L, 1) >> 8) & 255);
}

int Blue(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return PushInt(L, ArgUInt(L, 1) & 255);
}

// The arguments are truncated, not masked: RGB(300, 0, 0) is 0x12C0000.
int RGB(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const uint32_t r = ArgUInt(L, 1), g = ArgUInt(L, 2), b = ArgUInt(L, 3);
    // The signed cast makes a result with bit 31 set negative: a red of 0x8000 gives -2147483648.
    // ARGB has no such cast.
    return PushInt(L, static_cast<int32_t>(r << 16 | g << 8 | b));
}

int ARGB(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const uint32_t a = ArgUInt(L, 1);
    // Stays unsigned, so ARGB(255, 0xFF0000) is 4294901760 and not a negative number. The colour
    // is not masked: bits 24 to 31 of the second argument are ORed into the alpha.
    return PushInt(L, a << 24 | ArgUInt(L, 2));
}

int VWait(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    WaitVSyncIfEnabled(L, 0);
    return 0;
}

int SetFPSLimit(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int32_t fps = ArgInt(L, 1);
    // Zero and negative values select 60 rather than switching the limit off, so GetFPSLimit
    // answers 60 after SetFPSLimit(0).
    FrameSettings().fpslimit = fps <= 0 ? 60 : fps;
    return 0;
}

int GetFPSLimit(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return PushInt(L, FrameSettings().fpslimit);
}

// The colour as the current display shows it: 16- and 15-bit displays drop the low bits.
int GetRealColor(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const uint32_t c = ArgUInt(L, 1);
    const displayarrayinfo *d = CurrentDisplay();
    const int32_t depth = ksos_GetDisplayAttr(d ? d->window : nullptr, 1);
    // The masks keep 5, 6 and 5 bits per channel at depth 16 and 5 each at depth 15, and clear the
    // top byte: 0x123456 becomes 0x103450 or 0x103050. At other depths the colour comes back
    // unchanged, top byte included.
    return PushInt(L, depth == 16 ? c & 0xF8FCF8 : depth == 15 ? c & 0xF8F8F8 : c);
}

// The ratio is a number or a percentage of 255; outside 0..255 it is refused (a negative ratio would
// carry into the neighbouring channels).
int MixRGB(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const uint32_t a = ArgUInt(L, 1), b = ArgUInt(L, 2);
    // Converted to an integer before the range check, so the check sees exactly the value that
    // MixColors gets.
    const int32_t ratio = vm_NumberToInteger(GetNumberOrPercent(L, 3, 255, 0, nullptr));
    if (ratio < 0 || ratio > 255) return ERR_WRONGUSAGE;
    return PushInt(L, MixColors(a, b, ratio));
}

int DumpVideoTime(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    return PushInt(L, -1); // no video dump can run
}

int GetRandomColor(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // drand48 yields values from 0 up to but not including 1, so the truncated index runs from 0
    // to kRandomColorCount - 1.
    return PushInt(L, RandomColorEntry(static_cast<int>(drand48() * kRandomColorCount)));
}

int SetDrawTagsDefault(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    drawtransforminfo t;
    drawattrinfo a;
    // The tags are parsed over local copies filled beforehand. A failed parse returns before
    // SetDrawDefaults, so a bad table leaves the stored defaults as they were.
    GetDefaultTransform(&t);
    GetDefaultDrawAttrs(&a);
    if (int err = ParseDrawTags(L, 1, 0, 0, 0, 0, 0, &t, &a, DRAWTAGS_NOSIZE)) return err;
    SetDrawDefaults(&t, &a);
    return 0;
}

int BeginRefresh(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const int force = OptArgFlag(L, 1, false);
    blitdisplayinfo *d = CurrentBlitDisplay();
    // Without a blit display the batch is skipped and the command still succeeds, so scripts need
    // not check for one; EndRefresh does the same.
    return d ? BeginDisplayRefresh(d, force) : 0;
}

int EndRefresh(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    blitdisplayinfo *d = CurrentBlitDisplay();
    return d ? EndDisplayRefresh(L, d) : 0;
}

// The intersection of two rectangles that overlap (touching edges do not), else four zeros.
int Intersection(vmstateinfo *L) {
    CheckArgs(L, 8, 8, 0, 0);
    // Held in 64 bits so that sums such as x + width cannot overflow when both are near the 32-bit
    // limit.
    int64_t v[8];
    for (int i = 0; i < 8; i++) v[i] = ArgInt(L, i + 1);
    const int64_t ax = v[0], ay = v[1], aw = v[2], ah = v[3], bx = v[4], by = v[5], bw = v[6], bh = v[7];
    int64_t out[4] = {0, 0, 0, 0};
    // Strict comparisons are what exclude touching edges. For (0, 0, 10, 10) and (5, 5, 10, 10)
    // the tests are 15 > 0 and 10 > 5 on both axes, and the result is x 5, y 5, width 10 - 5 = 5,
    // height 5.
    if (bx + bw > ax && ax + aw > bx && ay + ah > by && by + bh > ay) {
        const int64_t x = std::max(ax, bx), y = std::max(ay, by);
        out[0] = x, out[1] = y, out[2] = std::min(ax + aw, bx + bw) - x,
        out[3] = std::min(ay + ah, by + bh) - y;
    }
    for (int64_t o : out) PushInt(L, o);
    return 4;
}

// IsPicture(file, [options]): the probe's verdict and a table of what it found.
int IsPicture(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const char *file = FindLinkedFile(L, ArgString(L, 1), 0, nullptr);
    char loaders[256] = "", adapters[256] = "";
    // A second argument that is not a table is ignored, not refused.
    if (vm_GetTop(L) >= 2 && vm_GetType(L, 2) == VMT_TABLE) {
        GetFieldStringBuf(L, 2, "loader", loaders, sizeof loaders, nullptr);
        GetFieldStringBuf(L, 2, "adapter", adapters, sizeof adapters, nullptr);
    }
    // Set before the probe so that each field of the result table has a defined value even where
    // the probe fills in nothing.
    int32_t vector = 0;
    uint32_t format = kImageFormatUnknown, width = 0, height = 0, depth = 0, alpha = 0, transparency = 0;
    const int ok = ProbePicture(file, loaders, adapters, &vector, &format, &width, &height, &depth, &alpha,
                                &transparency);
    // The verdict goes first and the table second, which leaves the table on top for the
    // SetFieldInt calls, as they take no stack index.
    PushInt(L, ok);
    vm_NewTable(L);
    SetFieldInt(L, "format", static_cast<int>(format));
    SetFieldInt(L, "width", static_cast<int>(width));
    SetFieldInt(L, "height", static_cast<int>(height));
    SetFieldInt(L, "depth", static_cast<int>(depth));
    SetFieldInt(L, "alpha", static_cast<int>(alpha));
    SetFieldInt(L, "vector", vector ? 1 : 0);
    SetFieldInt(L, "transparency", static_cast<int>(transparency));
    return 2;
}

// CreateClipRegion(id, BOX, x, y, width, height) or (id, MASK, brush, x, y).
int CreateClipRegion(vmstateinfo *L) {
    // Only the lower bound is checked here; the exact count depends on the type and is checked in
    // each branch.
    CheckArgs(L, 2, -1, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int32_t type = ArgInt(L, 2);
    int32_t x = 0, y = 0, w = 0, h = 0;
    bitmapinfo *mask = nullptr;
    // Zeroed because the clean-up after the region is created tests brush.temporary for a box too,
    // where no look-up has filled it.
    drawsourceinfo brush{};
    if (type == KS_TYPE_BOX) {
        CheckArgs(L, 6, 6, 0, 0);
        x = ArgInt(L, 3), y = ArgInt(L, 4), w = ArgInt(L, 5), h = ArgInt(L, 6);
    } else if (type == KS_TYPE_MASK) {
        CheckArgs(L, 5, 5, 0, 0);
        const ksidinfo source = CheckObjectId(L, 3);
        x = ArgInt(L, 4), y = ArgInt(L, 5);
        drawsourcefunc lookup = FindDrawSource(KS_TYPE_BRUSH);
        // With no brush source registered the answer is the same as for a brush that does not
        // exist: ERR_FINDARRAY for a handle, ERR_FINDBRUSH for a number.
        if (!lookup) {
            SetErrorNumber(source.number);
            return source.handle ? ERR_FINDARRAY : ERR_FINDBRUSH;
        }
        if (int err = lookup(L, source, 0, 0, &brush)) return err;
        w = brush.width, h = brush.height, mask = brush.bitmaps.mask;
        // A temporary brush belongs to this command once the look-up succeeds, so this early
        // return has to release it as well.
        if (!mask) {
            if (brush.temporary) DeleteBitmapSet(&brush.bitmaps);
            return ERR_NOMASKBRUSH;
        }
    } else {
        return ERR_WRONGUSAGE;
    }
    clipregionarrayinfo *region = nullptr;
    const int err = CreateClipRegionObject(L, id.number, id.automatic, type, x, y, w, h, mask, &region);
    // Runs before the error test so that success and failure both release the temporary bitmaps.
    // The mask passed above may be one of them, so a region must not depend on that bitmap after
    // its creation.
    if (brush.temporary) DeleteBitmapSet(&brush.bitmaps);
    if (err) return err;
    if (!id.automatic) return 0;
    // With an automatic identifier the region's address is the script's handle to it; with a
    // chosen number there is nothing to return.
    vm_PushLightUserdata(L, region);
    return 1;
}

int SetClipRegion(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return SetClipRegionObject(CheckObjectId(L, 1));
}

int FreeClipRegion(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeClipRegionObject(L, CheckObjectId(L, 1), 1);
}

int EnableVWait(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    // The flag is inverted: 0 means the wait is on, 1 that it is off.
    FrameSettings().vwaitoff = 0;
    return 0;
}

int DisableVWait(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    FrameSettings().vwaitoff = 1;
    return 0;
}

// Passed to the registration calls without a length, so the null row has to stay last.
const commandinfo kCommands[] = {
    {"Red", Red},
    {"Green", Green},
    {"Blue", Blue},
    {"RGB", RGB},
    {"ARGB", ARGB},
    {"MovePointer", CmdMovePointer},
    {"HidePointer", CmdHidePointer},
    {"SetPointer", CmdSetPointer},
    {"ShowPointer", CmdShowPointer},
    {"GetAttribute", CmdGetAttribute},
    {"VWait", VWait},
    {"SetFPSLimit", SetFPSLimit},
    {"GetFPSLimit", GetFPSLimit},
    {"IsPicture", IsPicture},
    {"GetRealColor", GetRealColor},
    {"SaveSnapshot", CmdSaveSnapshot},
    {"MixRGB", MixRGB},
    {"CreateClipRegion", CreateClipRegion},
    {"SetClipRegion", SetClipRegion},
    {"FreeClipRegion", FreeClipRegion},
    {"CreatePointer", CmdCreatePointer},
    {"FreePointer", CmdFreePointer},
    {"AsyncDrawFrame", CmdAsyncDrawFrame},
    {"CancelAsyncDraw", CmdCancelAsyncDraw},
    {"FinishAsyncDraw", CmdFinishAsyncDraw},
    {"DumpVideoTime", DumpVideoTime},
    {"GetRandomColor", GetRandomColor},
    {"SetDrawTagsDefault", SetDrawTagsDefault},
    {"BeginRefresh", BeginRefresh},
    {"EndRefresh", EndRefresh},
    {"Intersection", Intersection},
    {"EnableVWait", EnableVWait},
    {"DisableVWait", DisableVWait},
    {nullptr, nullptr},
};
static_assert(std::size(kCommands) == 33 + 1, "33 commands and the end row");

// Values need not be unique: USELAYERPOSITION and KEEPASPRAT share 100000. NOTRANSPARENCY and
// NOCOLOR are 4294967295, a different number from NONE's -1. Object types and attributes come from
// the shared macro lists, which keeps script names and numbers in step with the C++ side.
const constantinfo kConstants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"USELAYERPOSITION", nullptr, 100000},
    {"KEEPASPRAT", nullptr, 100000},
    {"NATIVE", nullptr, -110000},
    {"JUSTIFIED", nullptr, -110001},
#define KS_TYPE_CONSTANT(name, number, rows) {#name, nullptr, number},
    KS_GRAPHICS_OBJECT_TYPES(KS_TYPE_CONSTANT)
#undef KS_TYPE_CONSTANT
#define KS_ATTRIBUTE_CONSTANT(name, value) {#name, nullptr, value},
        KS_ATTRIBUTES(KS_ATTRIBUTE_CONSTANT)
#undef KS_ATTRIBUTE_CONSTANT
            {"IMGFMT_BMP", nullptr, 0},
    {"IMGFMT_PNG", nullptr, 1},
    {"IMGFMT_JPEG", nullptr, 2},
    {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4},
    {"IMGFMT_TIFF", nullptr, 5},
    {"IMGFMT_NATIVE", nullptr, 6},
    {"IMGFMT_PLUGIN", nullptr, 7},
    {"IMGFMT_UNKNOWN", nullptr, 8},
    {"NOTRANSPARENCY", nullptr, 4294967295},
    {"NOCOLOR", nullptr, 4294967295},
    {"NONE", nullptr, -1},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"LINEAR", nullptr, 2},
    {"RADIAL", nullptr, 3},
    {"CONICAL", nullptr, 4},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},
    {"ADF_FX", nullptr, 0},
    {"ADF_MOVEOBJECT", nullptr, 1},
    {"ADF_ANIM", nullptr, 2},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"ANIMTYPE_RASTER", nullptr, 0},
    {"ANIMTYPE_VECTOR", nullptr, 1},
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_KESTRELLE", nullptr, 1},
    {nullptr, nullptr, 0},
};
// Entries added to the macro lists change this count too, so the number must be updated with them.
static_assert(std::size(kConstants) == 219 + 1, "219 constants and the end row");

// The mask mode (tag 4) and the alpha intensity (tag 6) are runtime attributes kept here.
int g_maskMode = 0, g_alphaIntensity = 128;

// Returns 1 when the tag is one of the two kept here, else 0 with *value untouched. Both handlers
// must cover the same tags.
int GetMaskAlphaSetting(vmstateinfo *, int tag, int *value) {
    if (tag == RTATTR_MASKMODE)
        *value = g_maskMode;
    else if (tag == RTATTR_ALPHAINTENSITY)
        *value = g_alphaIntensity;
    else
        return 0;
    return 1;
}

// Stores the value as given, without a range check.
int SetMaskAlphaSetting(vmstateinfo *, int tag, int value) {
    if (tag == RTATTR_MASKMODE)
        g_maskMode = value;
    else if (tag == RTATTR_ALPHAINTENSITY)
        g_alphaIntensity = value;
    else
        return 0;
    return 1;
}

// Needed because a function returning displayarrayinfo * does not convert to a pointer to one
// returning void *.
void *CurrentDisplayRecord() { return CurrentDisplay(); }

} // namespace

int InitGraphicsLibrary(vmstateinfo *L) {
    ResetDrawDefaults();
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "graphics")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    // What is registered for pointers is the address of the list head, not the first element, so
    // images created later are reached through the same registration.
    if (int err = RegisterObjectList(ClipRegionList())) return err;
    if (int err = RegisterObjectList(AsyncDrawListHead())) return err;
    if (int err = RegisterObjectList(PointerListHead())) return err;
    if (int err = AddAttrGetHandler(GetMaskAlphaSetting)) return err;
    if (int err = AddAttrSetHandler(SetMaskAlphaSetting)) return err;
    SetAsyncDrawDisplayHook(CurrentDisplayRecord);
    SetScriptPointerLink(ScriptPointerOfDisplay);
    RegisterBuiltinAttributeRows();
    SetPictureCacheRelease(FreePictureCache);
    SetLibraryCleanup(CLEANUP_GRAPHICS, FreeGraphicsLibrary);
    return 0;
}

void FreeGraphicsLibrary(vmstateinfo *L) {
    // Unhooked first, so that nothing during the rest of the cleanup can call back into the
    // picture cache through it.
    SetPictureCacheRelease(nullptr);
    FreePictureCache();
    // The display shutdown frees the asynchronous drawing objects; any left are dropped here.
    FreeAllAsyncDraws(L);
    FreeAllClipRegions(L);
    // Also deletes images the script has freed but a display still shows, and empties the
    // per-display record; until the link is cleared below, ScriptPointerOfDisplay therefore finds
    // no entry and answers 0.
    FreeAllPointerImages(L);
    UnregisterBuiltinAttributeRows();
    SetAsyncDrawDisplayHook(nullptr);
    SetScriptPointerLink(nullptr);
}
