// The "anim" library: its commands in table order, the anims' draw source, init and cleanup.
#include "media/anims/animlib.h"
#include "media/anims/animpalette.h"

#include "core/args.h"
#include "core/attrquery.h"
#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/shutdown.h"
#include "display/layers/layers.h"
#include "display/refresh/bgpicselect.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "gfx/geometry.h"
#include "gfx/picture/argb.h"
#include "gfx/picture/loader.h"
#include "image/brush.h"
#include "image/brushframe.h"
#include "media/anims/animlayers.h"
#include "media/anims/animplay.h"
#include "media/anims/anims.h"
#include "media/anims/animsave.h"
#include "media/anims/animtargets.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Gives scripts the commands that load, create, change, show and free anims, and plugs anims into
// drawing, attribute queries and layers. Loading commands collect their options, check them, and
// pass the file to OpenAnimFile, which tries an anim stream first and a picture second; BuildAnim
// then makes the object. The other commands find an existing anim by id and hand the work to the
// anim, brush, layer or playback code. Scripts count frames from 1 and the code below from 0, so
// commands convert at the border. InitAnimLibrary registers everything and FreeAnimLibrary undoes
// the hooks before the anims go.
constexpr uint32_t kMsgLoadingAnim = 98;

// The load options of LoadAnim, OpenAnim and LoadAnimFrame.
struct animloadoptions {
    int loadalpha = 0, loadtransparency = 0, loadpalette = 0;
    // A transparency or pen of -1 means none. The two given flags record that the script supplied
    // the option, which the value alone can't tell.
    int transparency = -1, transparencygiven = 0, transparentpen = -1, pengiven = 0;
    int fromdisk = 0, skiploopframes = 0, deinterlace = 0, frames = 0;
    int x = 0, y = 0, width = 0, height = 0, fpr = 0;
    char loader[256] = "";
    char adapter[256] = "";
};

// Only the two transparency options also fetch a given flag, because CheckLoadOptions judges them
// by their presence and not by their value.
void ReadOptions(vmstateinfo *L, int t, animloadoptions *o) {
    GetFieldInt(L, t, "loadalpha", &o->loadalpha, nullptr);
    GetFieldInt(L, t, "loadtransparency", &o->loadtransparency, nullptr);
    GetFieldInt(L, t, "loadpalette", &o->loadpalette, nullptr);
    GetFieldInt(L, t, "transparency", &o->transparency, &o->transparencygiven);
    GetFieldInt(L, t, "transparentpen", &o->transparentpen, &o->pengiven);
    GetFieldInt(L, t, "fromdisk", &o->fromdisk, nullptr);
    GetFieldInt(L, t, "skiploopframes", &o->skiploopframes, nullptr);
    GetFieldInt(L, t, "deinterlace", &o->deinterlace, nullptr);
    GetFieldInt(L, t, "frames", &o->frames, nullptr);
    GetFieldInt(L, t, "x", &o->x, nullptr);
    GetFieldInt(L, t, "y", &o->y, nullptr);
    GetFieldInt(L, t, "width", &o->width, nullptr);
    GetFieldInt(L, t, "height", &o->height, nullptr);
    GetFieldInt(L, t, "fpr", &o->fpr, nullptr);
    GetFieldStringBuf(L, t, "loader", o->loader, sizeof(o->loader), nullptr);
    GetFieldStringBuf(L, t, "adapter", o->adapter, sizeof(o->adapter), nullptr);
}

// Declared early because ReadLoadArgument calls it before its definition.
int CheckLoadOptions(const animloadoptions &options, int32_t *transparent);

// The options argument (a table) or a transparent colour; the checks every loading command makes.
int ReadLoadArgument(vmstateinfo *L, int idx, animloadoptions *o, int32_t *transparent) {
    *transparent = -1;
    // A table is read as options, any other argument as a transparent colour, and a missing one
    // leaves the colour at -1. The checks run in all three cases.
    if (vm_GetTop(L) >= idx && vm_GetType(L, idx) == VMT_TABLE)
        ReadOptions(L, idx, o);
    else if (vm_GetTop(L) >= idx)
        *transparent = ArgInt(L, idx);
    return CheckLoadOptions(*o, transparent);
}

// The checks every loading command makes of its options and transparent colour.
int CheckLoadOptions(const animloadoptions &options, int32_t *transparent) {
    const animloadoptions *o = &options;
    // With a palette the transparent part is named by pen, without one by colour, so each option
    // is refused in the other mode.
    if (o->transparencygiven && o->loadpalette) return ERR_WRONGUSAGE;
    if (o->pengiven && !o->loadpalette) return ERR_WRONGUSAGE;
    // The options are merged into *transparent before the tests below, so those catch a colour
    // from either place. PlayAnimDisk can pass both a table and a colour: loadtransparency
    // together with colour 255 ends in ERR_WRONGUSAGE.
    if (o->transparencygiven) *transparent = o->transparency;
    if (o->pengiven) *transparent = o->transparentpen;
    if (o->loadtransparency && *transparent != -1) return ERR_WRONGUSAGE;
    // Alpha excludes every other source of transparency as well as palette loading.
    if (o->loadalpha && (o->loadtransparency || o->loadpalette)) return ERR_WRONGUSAGE;
    if (o->loadalpha && *transparent != -1) return ERR_MASKNALPHA;
    // The frames option cuts up a picture, and a picture never becomes a disk anim.
    if (o->frames && o->fromdisk) return ERR_WRONGUSAGE;
    return 0;
}

// The return value is the number of results pushed for the script. A caller that chose its own
// number gets none; an automatic id is returned as the object's handle.
int NewIdResult(vmstateinfo *L, const newobjectidinfo &id, const ksidinfo &made) {
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, made.handle);
    return 1;
}

// A frame (from 1) of the anim: -1 the last; outside 1..count ERR_ANIMFRAME.
int FrameIndex(int32_t frame, int32_t count, int32_t *index) {
    // With 5 frames, -1 becomes 5 and gives index 4, while 0 and 6 fail.
    if (frame == -1) frame = count;
    if (frame < 1 || frame > count) return ERR_ANIMFRAME;
    *index = frame - 1;
    return 0;
}

// ---- Loading ----

// The pens of a palette picture (rowlength bytes a row) as a pen bitmap with the picture's palette,
// which it takes from the request. A picture without palette, a transparent pen asked for and not
// found, or a given pen outside the depth fail as frames of anim files do.
int PensFromPicture(const std::string &file, pictureloadinfo &request, const uint8_t *pens, int32_t w,
                    int32_t h, int32_t rowlength, bool loadtransparency, int32_t transparent,
                    bitmapset *out) {
    // Pens are stored one byte each, so a usable depth is 1 to 8 bits.
    if (!request.palette || request.depth < 1 || request.depth > 8) {
        SetErrorString(file.c_str());
        return ERR_NOPALETTE;
    }
    if (loadtransparency && transparent < 0) {
        SetErrorString(file.c_str());
        return ERR_NOTRANSPARENCY;
    }
    // A depth of 4 has 16 pens, so pen 15 passes and 16 fails. The 64-bit types keep the shift and
    // the comparison free of sign trouble.
    if (transparent >= 0 && uint64_t(transparent) >= (uint64_t{1} << request.depth)) return ERR_PENRANGE;
    out->chunky = CreateChunkyBitmap(uint32_t(w), uint32_t(h), 0);
    if (!out->chunky) return ERR_ALLOCCHUNKY;
    uint8_t *to = nullptr;
    uint32_t bytesperrow = 0;
    // If the lock fails, the bitmap stays in *out, and LoadPictureFrames frees it with the rest of
    // the set.
    const uintptr_t lock = LockPlanePixels(out->chunky, &to, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    // Copied row by row, because the picture's row length and the bitmap's bytes per row may
    // differ.
    for (int32_t y = 0; y < h; y++)
        std::memcpy(to + size_t(y) * bytesperrow, pens + size_t(y) * size_t(rowlength), size_t(w));
    UnlockPlanePixels(lock);
    // The palette changes owner here. Clearing the request's pointer keeps it from being freed
    // twice.
    out->palette = request.palette;
    request.palette = nullptr;
    return 0;
}

// A file that is no anim (or "frames" given): the picture as one frame, or cut into frames by the
// options "x", "y", "width", "height", "frames" and "fpr". With "loadpalette" the frames are the
// picture's pens with its palette.
int LoadPictureFrames(vmstateinfo *L, const std::string &file, const animloadoptions &o, int32_t transparent,
                      ksidinfo *made, int automatic) {
    pictureloadinfo request{};
    request.loader = o.loader, request.adapter = o.adapter;
    request.flags = (o.loadalpha ? uint32_t{LOADF_ALPHA} : 0u) |
                    (o.loadtransparency ? uint32_t{LOADF_TRANSPARENCY} : 0u) |
                    (o.loadpalette ? uint32_t{LOADF_PALETTE | LOADF_WANTPALETTE} : 0u);
    request.transparentout = -1;
    pictureinfo *picture = nullptr;
    int32_t w = 0, h = 0, rowlength = 0;
    int err = LoadPicture(file.c_str(), &request, &picture, &w, &h, &rowlength, nullptr);
    // The picture loader was the last attempt, so its failure is reported as an anim that can't be
    // opened, with the file name.
    if (err == ERR_LOADPICTURE2) {
        SetErrorString(file.c_str());
        return ERR_OPENANIM2;
    }
    if (err) return err;
    const uint32_t *pixels = GetPicturePixels(picture);
    // Alpha is used when asked for, or when the loader answers -2 in transparentout. Palette mode
    // never uses it.
    const bool alpha = !o.loadpalette && (o.loadalpha || request.transparentout == -2);
    // A transparent colour or pen found by the loader replaces the one passed in.
    if (request.transparentout >= 0) transparent = request.transparentout;
    bitmapset planes{};
    if (!pixels) {
        err = ERR_LOADPICTURE2;
    } else if (o.loadpalette) {
        // In palette mode the picture's pixel buffer holds one-byte pens, hence the cast. A row
        // length of 0 or less falls back to the width.
        err = PensFromPicture(file, request, reinterpret_cast<const uint8_t *>(pixels), w, h,
                              rowlength > 0 ? rowlength : w, o.loadtransparency != 0, transparent, &planes);
    } else {
        err = CreateBitmapFromPixels(pixels, alpha ? -1 : transparent, w, h, rowlength > 0 ? rowlength : w,
                                     alpha ? uint32_t{BMPIX_ALPHA} : 0u, &planes.rgb, &planes.mask,
                                     alpha ? &planes.alpha : nullptr);
    }
    // The pixels have been copied by now, so the picture can go before the error test, which
    // covers the failure path too.
    ReleasePicture(picture);
    // The palette is freed here only if PensFromPicture did not move it into planes.
    if (!planes.palette) ksos_FreeMem(request.palette);
    if (err) {
        DeleteBitmapSet(&planes);
        return err;
    }
    animrequestinfo r{};
    r.planes = &planes;
    r.width = w, r.height = h;
    r.depth = request.depth;
    r.transparent = alpha ? -1 : transparent;
    // The picture is cut only if both sizes are positive. Width 32, height 32, frames 6 and fpr 3
    // ask for six frames of 32 by 32, three in a row; without a frames option the count is 1.
    r.grid = o.width > 0 && o.height > 0;
    r.framewidth = o.width, r.frameheight = o.height, r.framecount = o.frames > 0 ? o.frames : 1;
    r.perrow = o.fpr, r.x = o.x, r.y = o.y;
    err = BuildAnim(L, made, automatic, &r);
    // The planes remain this function's property during BuildAnim, so they are freed whether it
    // succeeded or not.
    DeleteBitmapSet(&planes);
    return err;
}

// Opens the file as an anim under *made (a stream, else a picture cut into frames). 0 or an error.
int OpenAnimFile(vmstateinfo *L, const std::string &file, const animloadoptions &o, int32_t transparent,
                 int ondisk, ksidinfo *made, int automatic) {
    // The option can only switch disk mode on: LoadAnim with it acts like OpenAnim, while OpenAnim
    // can't be turned back.
    if (o.fromdisk) ondisk = 1;
    // Starts a status message that must be closed on every path, which is why the errors below
    // gather in one place and don't return at once.
    PrintStatus(CatalogText(kMsgLoadingAnim), file.c_str(), 1);
    animstreaminfo *stream = nullptr;
    int32_t w = 0, h = 0, count = 0;
    uint32_t alpha = 0;
    // With a frames option no anim reader is tried. The error is set by hand to lead straight into
    // the picture branch.
    int err = o.frames ? ERR_OPENANIM2
                       : OpenAnimStream(file.c_str(), o.loader, o.adapter, uint32_t(o.deinterlace),
                                        uint32_t(o.loadpalette), uint32_t(o.loadtransparency), &stream, &w,
                                        &h, &count, &alpha, nullptr, nullptr);
    // Only this error moves on to the picture loader. Any other means that the anim itself failed,
    // and it is reported as it is.
    if (err == ERR_OPENANIM2) {
        // No anim reader knows the file: it may still be a picture. A picture never makes a disk anim.
        err = LoadPictureFrames(L, file, o, transparent, made, automatic);
    } else {
        if (!err && o.skiploopframes && IsIffAnimStream(stream)) {
            // The count drops by two, so a stream of 10 frames yields 8, and one of 2 would yield
            // 0 and is refused.
            count -= 2;
            if (count < 1) err = ERR_WRONGUSAGE;
        }
        // Alpha that was asked for but is absent from the file is an error, not a silent fallback.
        if (!err && o.loadalpha && !alpha) {
            SetErrorString(file.c_str());
            err = ERR_NOALPHA;
        }
        if (!err) {
            animrequestinfo r{};
            r.stream = stream, r.filename = file.c_str();
            r.width = w, r.height = h, r.framecount = count;
            r.ondisk = uint32_t(ondisk), r.loadalpha = uint32_t(o.loadalpha),
            r.loadpalette = uint32_t(o.loadpalette);
            r.loadtransparency = uint32_t(o.loadtransparency), r.deinterlace = uint32_t(o.deinterlace);
            r.transparent = transparent;
            r.adapter = o.adapter;
            err = BuildAnim(L, made, automatic, &r);
        }
        // Reached after success and failure alike, so this function's hold on the stream ends here
        // for disk anims too.
        ReleaseAnimStream(stream);
    }
    if (err) {
        PrintStatusFailed();
        return err;
    }
    PrintStatusDone();
    return 0;
}

// The shared body of LoadAnim and OpenAnim, which differ only in the ondisk flag.
int LoadAnimCore(vmstateinfo *L, int ondisk) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const std::string file = FindLinkedFile(L, ArgString(L, 2), 0, nullptr);
    animloadoptions o;
    int32_t transparent = -1;
    // The options are checked before the old anim is freed, so a wrong argument leaves the old one
    // in place.
    if (int err = ReadLoadArgument(L, 3, &o, &transparent)) return err;
    // A number chosen by the script replaces the anim that had it. An automatic id has no
    // predecessor to free.
    if (!id.automatic)
        if (int err = FreeAnimById(L, ksidinfo{id.number, nullptr}, 0)) return err;
    ksidinfo made{id.number, nullptr};
    if (int err = OpenAnimFile(L, file, o, transparent, ondisk, &made, id.automatic)) return err;
    return NewIdResult(L, id, made);
}

// ---- Commands in table order ----

int PlayAnim(vmstateinfo *L) {
    CheckArgs(L, 1, 5, 0, 0);
    animplayrequest r{};
    r.id = CheckObjectId(L, 1);
    // Playing the anim being drawn into ends the selection first.
    animarrayinfo *selected = nullptr;
    // A failed look-up is not reported here; it only means that there is no selection to end.
    if (FindAnim(L, r.id, &selected, 0) == 0 && IsAnimDrawTarget(selected))
        if (int err = EndSelectTarget(L, 0)) return err;
    r.x = OptArgInt(L, 2, 0), r.y = OptArgInt(L, 3, 0);
    r.times = 1;
    // The table form needs exactly four arguments. Otherwise arguments 4 and 5 are read as speed
    // and number of times.
    if (vm_GetTop(L) == 4 && vm_GetType(L, 4) == VMT_TABLE) {
        int async = 0;
        GetFieldInt(L, 4, "speed", &r.speed, nullptr);
        GetFieldInt(L, 4, "times", &r.times, nullptr);
        GetFieldInt(L, 4, "async", &async, nullptr);
        r.async = uint32_t(async != 0);
        // The same table holds the drawing options of a frame of the raw size shown at the current one.
        animarrayinfo *a = nullptr;
        // The drawing options are resolved against the anim's sizes, so the anim must be found
        // before they are parsed.
        if (int err = FindAnim(L, r.id, &a, 0)) return err;
        // A layer shows frames of the current size, so its options apply to that size.
        const bool layers = DrawingMakesLayers(CurrentDisplay());
        if (int err = ParseDrawTags(L, 4, layers ? a->width : a->rawwidth, layers ? a->height : a->rawheight,
                                    a->width, a->height, 0, &r.transform, &r.attrs, DRAWTAGS_DEFAULTS))
            return err;
        r.options = 1;
    } else {
        r.speed = OptArgInt(L, 4, 0);
        r.times = OptArgInt(L, 5, 1);
    }
    return RunAnimPlayback(L, &r);
}

int FreeAnim(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // The frame being drawn into cannot go.
    animarrayinfo *a = nullptr;
    // A missing anim is not an error at this point; FreeAnimById decides what the script gets for
    // it.
    if (FindAnim(L, id, &a, 0) == 0 && IsAnimDrawTarget(a)) return ERR_MODIFYAANIM;
    return FreeAnimById(L, id, 1);
}

// SelectAnim(id, frame, [mode, combo]): the frame becomes the target of the drawing commands.
int SelectAnim(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const uint32_t frame = ArgUInt(L, 2);
    const int mode = OptArgInt(L, 3, 0);
    const uint32_t combo = OptArgUInt(L, 4, 0);
    // The frame goes on as the script gave it, with no range check or conversion here.
    return SelectRenderTarget(L, KS_TYPE_ANIM, &id, KS_TYPE_BRUSH, frame, mode, combo);
}

int ScaleAnim(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int smooth = vm_GetTop(L) >= 4 ? int(ArgFlag(L, 4)) : 0;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, FINDANIM_MODIFY)) return err;
    // Percentages refer to the anim's current size, so 50% of a width of 320 gives 160.
    int32_t w = int32_t(GetNumberOrPercent(L, 2, a->width, 1, nullptr));
    int32_t h = int32_t(GetNumberOrPercent(L, 3, a->height, 1, nullptr));
    // This may replace either size through its pointer, so the test for sizes below 1 has to come
    // after it.
    if (int err = ResolveKeepAspectSize(a->width, a->height, &w, &h)) return err;
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    return ScaleAnimObject(a, w, h, smooth);
}

int LoadAnimFrame(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int32_t frame = ArgInt(L, 2);
    const std::string file = FindLinkedFile(L, ArgString(L, 3), 0, nullptr);
    animloadoptions o;
    int32_t transparent = -1;
    if (int err = ReadLoadArgument(L, 4, &o, &transparent)) return err;
    // The result is a brush, so it is a brush with the same number that makes way, not an anim.
    if (int err = FreeForNewBrushId(L, id)) return err;
    animstreaminfo *stream = nullptr;
    int32_t w = 0, h = 0, count = 0;
    uint32_t alpha = 0;
    if (int err = OpenAnimStream(file.c_str(), o.loader, o.adapter, uint32_t(o.deinterlace),
                                 uint32_t(o.loadpalette), uint32_t(o.loadtransparency), &stream, &w, &h,
                                 &count, &alpha, nullptr, nullptr))
        return err;
    int32_t index = 0;
    // Missing alpha is tested before the frame number, so it wins if both are wrong. Here -1
    // stands for the last frame.
    int err = o.loadalpha && !alpha ? ERR_NOALPHA : FrameIndex(frame, count, &index);
    if (err == ERR_NOALPHA) SetErrorString(file.c_str());
    animframeinfo f{};
    // The decoder gets the wanted transparent colour in the frame record, and the value found
    // there afterwards goes into the brush.
    f.transparent = transparent;
    if (!err)
        err = DecodeAnimFrame(stream, index, &f, w, h, uint32_t(o.loadalpha), uint32_t(o.loadpalette),
                              uint32_t(o.loadtransparency), file.c_str(), 0);
    // Released before the error test, so no path leaves the stream open.
    ReleaseAnimStream(stream);
    if (err) return err;
    brusharrayinfo parts{};
    // The decoded bitmaps go into the brush record as they are, without another copy.
    parts.rgb = f.rgb, parts.mask = f.mask, parts.alpha = f.alpha, parts.pens = f.pens,
    parts.palette = f.palette;
    parts.width = w, parts.height = h, parts.rowlength = w;
    parts.depth = f.depth;
    // As an unsigned value -1 becomes 0xFFFFFFFF, the mark for no transparency.
    parts.transparent = uint32_t(f.transparent);
    ksidinfo made{id.number, nullptr};
    if ((err = AddBrushNode(&made, id.automatic, &parts, nullptr))) return err;
    return NewBrushIdResult(L, id, made);
}

int LoadAnim(vmstateinfo *L) { return LoadAnimCore(L, 0); }

int IsAnim(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string file = FindLinkedFile(L, ArgString(L, 1), 0, nullptr);
    char loader[256] = "", adapter[256] = "";
    // Only loader and adapter matter for the test, so the other load options are not read.
    if (vm_GetTop(L) >= 2 && vm_GetType(L, 2) == VMT_TABLE) {
        GetFieldStringBuf(L, 2, "loader", loader, sizeof(loader), nullptr);
        GetFieldStringBuf(L, 2, "adapter", adapter, sizeof(adapter), nullptr);
    }
    // The answer is pushed as a number, and a file that is no anim is a normal result rather than
    // an error.
    vm_PushNumber(L, IsAnimFile(file.c_str(), loader, adapter));
    return 1;
}

int CreateAnim(vmstateinfo *L) {
    CheckArgs(L, 6, 8, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const ksidinfo brushid = CheckObjectId(L, 2);
    animrequestinfo r{};
    // Arguments 3 to 6 are frame width, frame height, frame count and frames per row; the optional
    // 7 and 8 give the start of the grid and default to 0.
    r.framewidth = ArgInt(L, 3), r.frameheight = ArgInt(L, 4), r.framecount = ArgInt(L, 5);
    r.perrow = ArgInt(L, 6);
    r.x = OptArgInt(L, 7, 0), r.y = OptArgInt(L, 8, 0);
    r.grid = 1;
    r.transparent = -1;
    if (!id.automatic)
        if (int err = FreeAnimById(L, ksidinfo{id.number, nullptr}, 0)) return err;
    brusharrayinfo *b = nullptr;
    if (int err = FindBrush(L, &brushid, &b, FINDBRUSH_NOVECTOR)) return err;
    // These bitmaps still belong to the brush. Unlike the planes of a loaded picture, they must
    // not be deleted after BuildAnim.
    const bitmapset planes = BrushBitmaps(b);
    r.planes = &planes;
    r.width = b->width, r.height = b->height, r.depth = b->depth;
    // Only a brush with pens passes on its transparent value; for others the request keeps -1.
    if (b->pens) r.transparent = int32_t(b->transparent);
    ksidinfo made{id.number, nullptr};
    if (int err = BuildAnim(L, &made, id.automatic, &r)) return err;
    return NewIdResult(L, id, made);
}

int CopyAnim(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo source = CheckObjectId(L, 1);
    const newobjectidinfo id = CheckNewObjectId(L, 2);
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, source, &a, 0)) return err;
    // Copying an anim onto its own number would free the source before it is copied, as the target
    // is cleared first.
    if (!id.automatic && !source.handle && source.number == id.number) return ERR_WRONGUSAGE;
    if (!id.automatic)
        if (int err = FreeAnimById(L, ksidinfo{id.number, nullptr}, 0)) return err;
    ksidinfo made{id.number, nullptr};
    if (int err = CopyAnimObject(L, a, &made, id.automatic)) return err;
    return NewIdResult(L, id, made);
}

int GetAnimFrame(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const int32_t frame = ArgInt(L, 2);
    const ksidinfo animid = CheckObjectId(L, 3);
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, animid, &a, 0)) return err;
    int32_t index = 0;
    // FrameIndex would take -1 as the last frame. Turning it into 0 makes it fail here, so this
    // command accepts only 1 to framecount.
    if (int err = FrameIndex(frame == -1 ? 0 : frame, a->framecount, &index)) return err;
    if (int err = FreeForNewBrushId(L, id)) return err;
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    // The brush takes these bitmaps for its own, even from a memory anim, so this call passes 1
    // where borrowing callers pass 0.
    if (int err = GetAnimFrameBitmaps(L, a, index, 1, 0, &set, &depth, &pen)) return err;
    brusharrayinfo parts{};
    parts.rgb = set.rgb, parts.mask = set.mask, parts.alpha = set.alpha, parts.pens = set.chunky;
    parts.palette = set.palette;
    parts.width = a->width, parts.height = a->height, parts.rowlength = a->width;
    parts.depth = depth, parts.transparent = uint32_t(pen);
    ksidinfo made{id.number, nullptr};
    if (int err = AddBrushNode(&made, id.automatic, &parts, nullptr)) return err;
    return NewBrushIdResult(L, id, made);
}

int DisplayAnimFrame(vmstateinfo *L) {
    CheckArgs(L, 4, 5, 0, 0);
    // When drawing makes layers, the frame is inserted as a layer and drawn from there. Otherwise
    // it goes through the general object drawing, which gets its bitmaps from AnimSource.
    if (DrawingMakesLayers(CurrentDisplay())) {
        const ksidinfo id = CheckObjectId(L, 1);
        // Scripts count from 1. Frame 0 becomes -1, which InsertAnimLayer refuses with
        // ERR_ANIMFRAME.
        const int32_t x = ArgInt(L, 2), y = ArgInt(L, 3), frame = ArgInt(L, 4) - 1;
        animarrayinfo *a = nullptr;
        if (int err = FindAnim(L, id, &a, 0)) return err;
        drawtransforminfo tf{};
        drawattrinfo attrs{};
        const bool options = vm_GetTop(L) >= 5;
        if (options)
            if (int err = ParseDrawTags(L, 5, a->width, a->height, a->width, a->height, 0, &tf, &attrs,
                                        DRAWTAGS_DEFAULTS))
                return err;
        // Null pointers stand for the defaults, so the empty records are not passed when the
        // script gave no options.
        return DrawAnimFrameAsLayer(L, id, x, y, frame, options ? &tf : nullptr, options ? &attrs : nullptr,
                                    nullptr);
    }
    drawobjectinfo d{};
    d.type = KS_TYPE_ANIM;
    d.id = CheckObjectId(L, 1);
    d.x = ArgInt(L, 2), d.y = ArgInt(L, 3);
    d.frame = ArgInt(L, 4) - 1;
    // The stack index of the options table; 0 says that there is none.
    d.optionsindex = vm_GetTop(L) >= 5 ? 5 : 0;
    return DrawObjectTransformed(L, &d);
}

int ModifyAnimFrames(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    return SetAnimFrameCount(L, id, ArgInt(L, 2), OptArgInt(L, 3, 0), 0);
}

int SetAnimFrameDelay(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    const int32_t frame = ArgInt(L, 2), delay = ArgInt(L, 3);
    // Negative delays are reserved: CreateLink stores -1 in frames that have no delay of their
    // own, and scripts can't set that here.
    if (delay < 0) return ERR_WRONGUSAGE;
    animarrayinfo *a = nullptr;
    if (int err = FindAnim(L, id, &a, 0)) return err;
    if (frame < 1 || frame > a->framecount) return ERR_ANIMFRAME;
    // Only the stored delay changes. Neither the frame's bitmaps nor the display are touched.
    a->frames[frame - 1].delay = delay;
    return 0;
}

int OpenAnim(vmstateinfo *L) { return LoadAnimCore(L, 1); }

// PlayAnimDisk(file, x, y, options, speed, transparent colour, times): the file as a temporary disk
// anim played synchronously and freed afterwards (a layer that shows it keeps it until it goes).
int PlayAnimDisk(vmstateinfo *L) {
    CheckArgs(L, 1, 7, 0, 0);
    const std::string file = FindLinkedFile(L, ArgString(L, 1), 0, nullptr);
    animplayrequest r{};
    r.x = OptArgInt(L, 2, 0), r.y = OptArgInt(L, 3, 0);
    animloadoptions o;
    int32_t transparent = -1;
    // The table is read twice: now for the load options, and after opening for the drawing
    // options, which need the anim's size.
    if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) == VMT_TABLE) ReadOptions(L, 4, &o);
    r.speed = OptArgInt(L, 5, 0);
    if (vm_GetTop(L) >= 6) transparent = ArgInt(L, 6);
    r.times = OptArgInt(L, 7, 1);
    // Called directly because this command takes the colour as argument 6, not in place of the
    // table as ReadLoadArgument expects.
    if (int err = CheckLoadOptions(o, &transparent)) return err;
    ksidinfo made{};
    // Opened under an automatic id, so it can't displace an anim of the script. A file that is
    // only a picture gives a memory anim despite the disk flag.
    if (int err = OpenAnimFile(L, file, o, transparent, 1, &made, 1)) return err;
    r.id = made;
    if (vm_GetTop(L) >= 4 && vm_GetType(L, 4) == VMT_TABLE) {
        animarrayinfo *a = nullptr;
        int err = FindAnim(L, made, &a, 0);
        const bool layers = DrawingMakesLayers(CurrentDisplay());
        if (!err)
            err = ParseDrawTags(L, 4, layers ? a->width : a->rawwidth, layers ? a->height : a->rawheight,
                                a->width, a->height, 0, &r.transform, &r.attrs, DRAWTAGS_DEFAULTS);
        if (err) {
            // The temporary anim has no other owner, so it has to go before an error leaves the
            // function.
            FreeAnimById(L, made, 0);
            return err;
        }
        r.options = 1;
    }
    // The async field stays 0 from the initialisation, even if the table contains such an entry,
    // so the anim can be freed right after this call.
    const int err = RunAnimPlayback(L, &r);
    FreeAnimById(L, made, 0);
    return err;
}

// The object display finds anim frames through this draw source; a disk anim's frame is decoded
// for the call and freed by it.
int AnimSource(vmstateinfo *L, ksidinfo id, int32_t frame, uint32_t flags, drawsourceinfo *out) {
    animarrayinfo *a = nullptr;
    // Replacing a drawn object, or asking for pending ones, must also find an anim that the script
    // has freed but the display still uses.
    const uint32_t pending =
        (flags & (DRAWOBJ_REPLACE | DRAWOBJ_INCLUDEPENDING)) ? uint32_t{FINDANIM_PENDING} : 0u;
    if (int err = FindAnim(L, id, &a, pending)) return err;
    if (frame < 0 || frame >= a->framecount) return ERR_ANIMFRAME;
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    if (int err = GetAnimFrameBitmaps(L, a, frame, 0, 0, &set, &depth, &pen)) return err;
    out->bitmaps = set;
    // Depth and transparent pen have meaning only for pen bitmaps. Other frames report depth 0 and
    // 0xFFFFFFFF for no pen.
    out->depth = set.chunky ? int32_t(depth) : 0;
    out->transparentpen = set.chunky && pen >= 0 ? uint32_t(pen) : 0xFFFFFFFF;
    out->width = a->width, out->height = a->height;
    // Tells the caller to free the bitmaps after use: true for a decoded disk frame, false for
    // bitmaps that a memory anim still owns.
    out->temporary = a->ondisk;
    out->object = a;
    return 0;
}

// ---- GetAttribute's rows of anims ----

int PushNumber(vmstateinfo *L, double value) {
    vm_PushNumber(L, value);
    return 1;
}

// The per-frame rows: the frame is argument 4 (default 1). A disk anim answers from a decoding.
int FrameRow(vmstateinfo *L, animarrayinfo *a, int32_t attribute) {
    int32_t index = 0;
    const int32_t frame = vm_GetTop(L) >= 4 ? ArgInt(L, 4) : 1;
    if (frame < 1 || frame > a->framecount) return ERR_ANIMFRAME;
    index = frame - 1;
    // Answered before the bitmaps are fetched, so asking a disk anim for a delay decodes nothing.
    if (attribute == ATTRFRAMEDELAY) return PushNumber(L, GetAnimFrameDelay(a, index));
    bitmapset set{};
    uint32_t depth = 0;
    int32_t pen = -1;
    if (int err = GetAnimFrameBitmaps(L, a, index, 0, 0, &set, &depth, &pen)) return err;
    const bool pens = set.chunky != nullptr;
    switch (attribute) {
    case ATTRDEPTH: PushNumber(L, depth); break;
    case ATTRPALETTE: PushAttributePalette(L, pens ? set.palette : nullptr, int32_t(depth)); break;
    // A frame answers only one of the two transparency rows. If a pen frame has transparent pen 5,
    // this row gives 0xFFFFFFFF and the next gives 5; for a frame without pens it is the other way
    // round.
    case ATTRTRANSPARENTCOLOR: PushAttributeUnsigned(L, pens ? 0xFFFFFFFFu : uint32_t(pen)); break;
    case ATTRTRANSPARENTPEN: PushAttributeUnsigned(L, pens ? uint32_t(pen) : 0xFFFFFFFFu); break;
    case ATTRHASMASK: PushNumber(L, set.mask != nullptr); break;
    case ATTRHASALPHA: PushNumber(L, set.alpha != nullptr); break;
    default: break;
    }
    // Done after the push, since the palette row still reads from the set. A memory anim's bitmaps
    // are only borrowed and stay.
    if (a->ondisk) DeleteBitmapSet(&set);
    return 1;
}

int AnimRows(vmstateinfo *L, int32_t, int32_t attribute) {
    const ksidinfo id = CheckObjectId(L, 2);
    animarrayinfo *a = nullptr;
    // Pending anims are included, so an anim still on display can be queried after the script has
    // freed it.
    if (int err = FindAnim(L, id, &a, FINDANIM_PENDING)) return err;
    switch (attribute) {
    case ATTRWIDTH: return PushNumber(L, a->width);
    case ATTRHEIGHT: return PushNumber(L, a->height);
    case ATTRTYPE: return PushNumber(L, a->vector ? ANIMTYPE_VECTOR : ANIMTYPE_RASTER);
    case ATTRNUMFRAMES: return PushNumber(L, a->framecount);
    case ATTRLOADER: vm_PushString(L, "inbuilt"); return 1;
    case ATTRHASMASK:
    case ATTRHASALPHA:
        // Of the first frame.
        vm_SetTop(L, 3);
        // With the stack cut to three values, FrameRow finds no frame argument and uses frame 1.
        return FrameRow(L, a, attribute);
    case ATTRFRAMEDELAY:
    case ATTRDEPTH:
    case ATTRPALETTE:
    case ATTRTRANSPARENTCOLOR:
    case ATTRTRANSPARENTPEN: return FrameRow(L, a, attribute);
    default: return ERR_UNKNOWNATTR;
    }
}

// CloseAnim is a second name for FreeAnim, so both follow the same rules. The null pair ends the
// table and must stay last, as the registration calls get no count.
const commandinfo kCommands[] = {
    {"PlayAnim", PlayAnim},
    {"FreeAnim", FreeAnim},
    {"ScaleAnim", ScaleAnim},
    {"PlayAnimDisk", PlayAnimDisk},
    {"LoadAnimFrame", LoadAnimFrame},
    {"LoadAnim", LoadAnim},
    {"IsAnim", IsAnim},
    {"CreateAnim", CreateAnim},
    {"CopyAnim", CopyAnim},
    {"GetAnimFrame", GetAnimFrame},
    {"DisplayAnimFrame", DisplayAnimFrame},
    {"ModifyAnimFrames", ModifyAnimFrames},
    {"SelectAnim", SelectAnim},
    {"SaveAnim", SaveAnim},
    {"BeginAnimStream", BeginAnimStream},
    {"WriteAnimFrame", WriteAnimFrame},
    {"FinishAnimStream", FinishAnimStream},
    {"SetAnimFrameDelay", SetAnimFrameDelay},
    {"OpenAnim", OpenAnim},
    {"CloseAnim", FreeAnim},
    {nullptr, nullptr},
};

// Ends with a null name for the same reason as the command table.
const constantinfo kConstants[] = {
    {"ANMFMT_GIF", nullptr, 0},    {"ANMFMT_MJPEG", nullptr, 1},        {"ANMFMT_IFF", nullptr, 2},
    {"DEFAULTSPEED", nullptr, -4}, {"DEINTERLACE_DEFAULT", nullptr, 0}, {"DEINTERLACE_DOUBLE", nullptr, 1},
    {nullptr, nullptr, 0},
};

} // namespace

// An error from a registration ends the start-up at once, and the steps after it don't run. The
// hooks for layers, palettes and drawing targets come last, when the commands and object lists are
// in place.
int InitAnimLibrary(vmstateinfo *L) {
    // From here the general object drawing can resolve anim frames, which DisplayAnimFrame relies
    // on when no layers are made.
    RegisterDrawSource(KS_TYPE_ANIM, AnimSource);
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    if (int err = RegisterCommandTable(kCommands, "anim")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(AnimListHead())) return err;
    if (int err = RegisterObjectList(AnimWriterListHead())) return err;
    // Hands FreeAnimLibrary to the shutdown code, so the clean-up needs no call from this library.
    SetLibraryCleanup(CLEANUP_ANIMS, FreeAnimLibrary);
    RegisterShownKind(&kAnimShownKind);
    RegisterAttributeHandler(KS_TYPE_ANIM, AnimRows);
    InstallAnimLayers(1);
    InstallAnimPaletteSource(true);
    InstallAnimTargets(1);
    return 0;
}

// The hooks go first, so that no drawing, query or layer look-up can reach an anim while the list
// is being freed.
void FreeAnimLibrary(vmstateinfo *L) {
    InstallAnimPaletteSource(false);
    RegisterDrawSource(KS_TYPE_ANIM, nullptr);
    RegisterAttributeHandler(KS_TYPE_ANIM, nullptr);
    InstallAnimLayers(0);
    InstallAnimTargets(0);
    // Frees the anims only after their draw source, attribute rows, layer links and targets have
    // been withdrawn.
    FreeAllAnims(L);
    // Open writer streams end as complete files.
    FinishAllAnimWriters();
    UnregisterShownKind(&kAnimShownKind);
}
