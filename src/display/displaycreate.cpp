// CreateDisplay: option table to record, own background picture, buffers, linking.
#include "display/displaycreate.h"
#include "display/displaybridge.h"

#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "display/bgpic/bgpicbrush.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displaymonitors.h"
#include "display/displayoptions.h"
#include "display/displaysize.h"
#include "display/displaywindow.h"
#include "gfx/fills.h"
#include "gfx/kernels/gradient.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <memory>

namespace {

struct createextras {
    int palettegiven = 0;
    ksidinfo palette{};
    unsigned fillpen = 0;
};

struct displaydeleter {
    void operator()(displayarrayinfo *d) const {
        FreeDisplayRecord(d, 0);
        delete d;
    }
};
using displayptr = std::unique_ptr<displayarrayinfo, displaydeleter>;

// The keys CreateDisplay reads beside the common display options.
int ReadCreateOnlyTags(vmstateinfo *L, int t, displayarrayinfo *d, createextras *extras) {
    int on = 0, found = 0;
    GetFieldInt(L, t, "hidden", &on, &found);
    if (found && on) d->style |= DSTYLE_HIDDEN;
    found = 0;
    GetFieldInt(L, t, "layers", &on, &found);
    if (found && on) d->style |= DSTYLE_LAYERS;
    found = 0;
    GetFieldNumber(L, t, "scalefactor", &d->scalefactor, &found);
    if (found) d->hasscalefactor = 1;
    if (!(d->scalefactor > 0 && d->scalefactor < 1000)) return ERR_WRONGUSAGE;
    GetFieldUInt(L, t, "fillpen", &extras->fillpen, nullptr);
    GetFieldObjectId(L, t, "palette", &extras->palette, &extras->palettegiven);
    int backfill = 0;
    GetFieldInt(L, t, "__backfill", &backfill, nullptr);
    d->backdrop = backfill ? 1 : 0;
    int monitor = 0;
    GetFieldInt(L, t, "__resourcemonitor", &monitor, nullptr);
    d->resourcemonitor = monitor ? 1 : 0;
    GetFieldInt(L, t, "__restorewidth", &d->restorewidth, nullptr);
    GetFieldInt(L, t, "__restoreheight", &d->restoreheight, nullptr);
    char *placement = nullptr;
    unsigned length = 0;
    GetFieldStringCopy(L, t, "__placement", 0, nullptr, &placement, &length, nullptr);
    d->placement = placement;
    return 0;
}

// Scale factor: the scaled size and the engine that shows it.
void ApplyScaleFactor(displayarrayinfo *d) {
    if (d->mode.mode == DISPMODE_SYSTEMSCALE) {
        double backing = 1.0;
        ksos_GetBackingScale(&backing);
        d->requestedscalefactor = d->scalefactor;
        d->scalefactor *= backing;
        d->mode.mode = DISPMODE_WINDOWED;
        d->hasscalefactor = 1;
    }
    if (d->scalefactor != 1.0) {
        d->scalewidth = vm_NumberToInt32(d->width * d->scalefactor);
        d->scaleheight = vm_NumberToInt32(d->height * d->scalefactor);
        if (!(d->style & (DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE))) d->style |= DSTYLE_AUTOSCALE;
        d->hasscalefactor = 1;
    }
    if (d->hasscalefactor) {
        d->x = ScaleByFactor(d->x, d->scalefactor);
        d->y = ScaleByFactor(d->y, d->scalefactor);
    }
    if (d->restorewidth < 0)
        d->restorewidth = static_cast<int32_t>(int64_t(d->width) * -int64_t(d->restorewidth) / 100);
    if (d->restoreheight < 0)
        d->restoreheight = static_cast<int32_t>(int64_t(d->height) * -int64_t(d->restoreheight) / 100);
    d->autoscale = (d->style & DSTYLE_AUTOSCALE) != 0;
    d->layerscale = (d->style & DSTYLE_LAYERSCALE) != 0;
    if (d->backdrop || d->resourcemonitor) d->style |= DSTYLE_HIDEFROMTASKBAR;
}

// "bgpic": the display shows that picture, at its size and with the fill it was made with, instead
// of a picture of its own. No other display may show it (ERR_MULTIBGPIC).
int TakeGivenBGPic(vmstateinfo *L, int t, displayarrayinfo *d) {
    bgpicarrayinfo *r = nullptr;
    if (int err = FindBGPicOption(L, t, &r)) return err;
    if (!r) return 0;
    for (const displayarrayinfo *o = FirstDisplay(); o; o = o->next)
        if (o->bgpic == r) return ERR_MULTIBGPIC;
    d->bgpic = r;
    RetainShownObject(&r->shown);
    d->width = r->width, d->height = r->height;
    TakeBGPicFill(d, r);
    return 0;
}

int ReadOptions(vmstateinfo *L, displayarrayinfo *d, createextras *extras) {
    if (ArgIsNone(L, 2)) return 0;
    vm_CheckTable(L, 2);
    if (int err = ParseDisplayTags(L, 2, d, CurrentDisplay(), 1, 0, nullptr)) return err;
    if (int err = TakeGivenBGPic(L, 2, d)) return err;
    if (int err = ReadCreateOnlyTags(L, 2, d, extras)) return err;
    if (int err = ParseDisplayModeTags(L, 2, d)) return err;
    ApplyScaleFactor(d);
    if (d->mode.desktop) {
        if (int err = GetMonitorSize(d->monitor, &d->width, &d->height)) return err;
    }
    if (d->mode.mode == DISPMODE_FULLSCREENSCALE) {
        // A borderless window covering the monitor whose picture is scaled to it.
        int32_t w, h;
        if (int err = GetMonitorSize(d->monitor, &w, &h)) return err;
        d->scalewidth = w, d->scaleheight = h;
        d->style |= DSTYLE_BORDERLESS | DSTYLE_FIXED;
        d->fullscreenscale = 1;
        d->mode.mode = DISPMODE_WINDOWED;
        if (!(d->style & (DSTYLE_AUTOSCALE | DSTYLE_LAYERSCALE))) d->style |= DSTYLE_AUTOSCALE;
        d->autoscale = (d->style & DSTYLE_AUTOSCALE) != 0;
    }
    return 0;
}

// The texture brush of a texture fill, and whether it paints pens (a palette brush).
int FindTexture(vmstateinfo *L, const displayfillinfo &fill, brushviewinfo *texture, bool *pens) {
    *pens = false;
    if (fill.style != FILL_TEXTURE) return 0;
    if (int err = FindBrushView(L, fill.texture, texture)) return err;
    *pens = texture->bitmaps.chunky && texture->bitmaps.palette;
    return 0;
}

// Palette pictures draw pens, not colours: only a pen texture fills them. Palette objects and the
// standard palettes do not exist in this build, so a "palette" option names none that is found.
int CheckPaletteFill(const displayarrayinfo *d, const createextras &extras, bool pentexture) {
    if (!extras.palettegiven && !pentexture) return 0;
    if (d->mode.desktop) return ERR_DISPLAYDESKTOPPAL;
    if (!pentexture && d->fill.style != FILL_COLOR) return ERR_PALETTEFILL;
    if (extras.palettegiven) {
        if (extras.palette.handle) return ERR_FINDARRAY;
        SetErrorNumber(extras.palette.number);
        return ERR_FINDPALETTE;
    }
    return 0;
}

// The picture's rasters: RGB, or pens with the texture brush's palette.
int MakeFillRasters(const displayarrayinfo *d, const brushviewinfo &texture, bool pens, bitmapset *out) {
    const uint32_t w = uint32_t(d->width), h = uint32_t(d->height);
    if (!pens) return (out->rgb = CreateRGBBitmap(w, h, 0, nullptr)) ? 0 : ERR_BITMAP;
    if (!(out->chunky = CreateChunkyBitmap(w, h, 1))) return ERR_ALLOCCHUNKY;
    out->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
    if (!out->palette) return ERR_MEM;
    std::memcpy(out->palette, texture.bitmaps.palette, 256 * sizeof(uint32_t));
    return 0;
}

// The fill record the picture keeps: a texture fill holds its own copy of the brush, so that the
// picture can be filled again at another size after the brush is gone.
int CopyTextureIntoFill(const brushviewinfo &texture, displayfillinfo *fill) {
    if (fill->style != FILL_TEXTURE) return 0;
    bitmapset source{texture.bitmaps.rgb, nullptr, nullptr, texture.bitmaps.chunky, texture.bitmaps.palette};
    bitmapset copy{};
    if (int err = CopyBitmapRegion(&source, 0, 0, texture.width, texture.height, &copy)) return err;
    fill->texturergb = copy.rgb, fill->texturechunky = copy.chunky, fill->texturepalette = copy.palette;
    fill->texturewidth = texture.width, fill->textureheight = texture.height;
    return 0;
}

// The identifier of the display's own picture. While the declarations are being created, the start-up
// display's picture is BGPic 1, so that the script finds it under that number; an earlier BGPic 1
// gives way (a desktop display, whose picture is the grabbed desktop, may not replace it). Otherwise
// the picture gets a handle.
int OwnBGPicId(vmstateinfo *L, const displayarrayinfo *d, int32_t displaynumber, ksidinfo *id) {
    *id = ksidinfo{0, reinterpret_cast<void *>(1)};
    if (displaynumber != 1 || !GetRuntimeAttr(RTATTR_DECLARATIONS)) return 0;
    const ksidinfo one{1, nullptr};
    if (d->mode.desktop) {
        bgpicarrayinfo *existing = nullptr;
        if (FindBGPic(L, one, &existing, 0) == 0) return ERR_DISPLAYDESKTOP;
    } else if (int err = FreeBGPicObject(L, one, 0)) {
        return err;
    }
    *id = one;
    return 0;
}

int MakeOwnBGPic(vmstateinfo *L, displayarrayinfo *d, const createextras &extras, int32_t displaynumber) {
    ksidinfo id{};
    if (int err = OwnBGPicId(L, d, displaynumber, &id)) return err;
    brushviewinfo texture{};
    bool pens = false;
    if (int err = FindTexture(L, d->fill, &texture, &pens)) return err;
    if (int err = CheckPaletteFill(d, extras, pens)) return err;
    bitmapset made{};
    displayfillinfo fill = d->fill;
    fill.wholepicture = 1;
    fill.texturergb = fill.texturechunky = nullptr, fill.texturepalette = nullptr;
    int err = MakeFillRasters(d, texture, pens, &made);
    if (!err) err = FillDisplayBGPic(L, &d->fill, made.rgb, made.chunky);
    if (!err) err = CopyTextureIntoFill(texture, &fill);
    if (!err) {
        newbgpicinfo request{};
        request.width = d->width, request.height = d->height, request.rowlength = d->width;
        request.rgb = made.rgb, request.chunky = made.chunky, request.palette = made.palette;
        request.transparentpen = KS_NOPEN, request.depth = pens ? texture.depth : 24, request.fill = &fill;
        request.scalable = 1; // the fill alone: rendered again at every size
        err = NewBGPicRecord(&id, &request, &d->bgpic);
        if (!err) RetainShownObject(&d->bgpic->shown);
    }
    if (err) {
        DeleteBitmapSet(&made);
        DeleteBitmapSet(&fill.texturergb, nullptr, nullptr, &fill.texturechunky, &fill.texturepalette);
        return err;
    }
    d->ownbgpic = 1;
    return 0;
}

// What every new display ends with: its own picture, its buffers, its window record and its place
// in the list. The record is freed on failure.
int FinishDisplay(vmstateinfo *L, displayptr d, const createextras &extras, newobjectidinfo id,
                  displayarrayinfo **out) {
    if (!d->bgpic) {
        if (int err = MakeOwnBGPic(L, d.get(), extras, id.automatic ? 0 : id.number)) return err;
    }
    if (d->autoscale && d->scalewidth > 0 && d->scaleheight > 0)
        d->width = d->scalewidth, d->height = d->scaleheight;
    d->cursorx = d->cursory = d->leftmargin = 0;
    d->rightmargin = d->bgpic->width - 1;
    if (int err = PrepareDisplayBuffers(d.get())) return err;
    if (!HasDisplayAdapter()) {
        if (int err = ksos_AllocWindowRecord(L, d.get(), &d->window)) return err;
    }
    *out = d.release();
    LinkDisplay(*out, id.number, id.automatic);
    return 0;
}

} // namespace

int FindBGPicOption(vmstateinfo *L, int t, bgpicarrayinfo **out) {
    *out = nullptr;
    ksidinfo id{};
    int found = 0;
    GetFieldObjectId(L, t, "bgpic", &id, &found);
    return found ? FindBGPic(L, id, out, 0) : 0;
}

void TakeBGPicFill(displayarrayinfo *d, const bgpicarrayinfo *r) {
    d->fill = r->fill;
    d->fill.texturergb = d->fill.texturechunky = nullptr;
    d->fill.texturepalette = nullptr;
}

int FillDisplayBGPic(vmstateinfo *L, const displayfillinfo *fill, bitmapinfo *rgb, bitmapinfo *chunky) {
    if (fill->style == FILL_TEXTURE) {
        brushviewinfo texture{};
        if (int err = FindBrushView(L, fill->texture, &texture)) return err;
        const int32_t w = int32_t(rgb ? rgb->width : chunky->width),
                      h = int32_t(rgb ? rgb->height : chunky->height);
        // Pens tile pens; an RGB picture takes the texture's colours (a pen texture through its palette).
        TileTextureRect(rgb, chunky, 0, 0, w, h, chunky ? nullptr : texture.bitmaps.rgb,
                        texture.bitmaps.chunky, texture.bitmaps.palette, fill->texturex, fill->texturey,
                        texture.width, texture.height, 0, 0);
        return 0;
    }
    if (!rgb) return ERR_PALETTEFILL;
    if (fill->style == FILL_GRADIENT) {
        bitmaplockinfo lock{};
        if (!LockBitmapPixels(rgb, 0, &lock)) return ERR_BITMAP;
        gradientfillinfo request{
            lock.pixels,          lock.bytesperpixel, lock.pixelformat, 0, 0, int32_t(lock.width),
            int32_t(lock.height), lock.rowlength,     &fill->gradient};
        RenderGradient(&request);
        UnlockBitmapPixels(&lock);
        return 0;
    }
    // A solid picture is written when its pixels are first reached, so that a hidden display that
    // nothing draws into costs no memory for them.
    const uint32_t colour = 0xFF000000u | (fill->style == FILL_COLOR ? fill->color & 0xFFFFFF : 0);
    if (!DeferSolidFill(rgb, colour))
        FillRGBRect(rgb, 0, 0, int32_t(rgb->width), int32_t(rgb->height), colour);
    return 0;
}

int PrepareDisplayBuffers(displayarrayinfo *d) {
    if (int err = BuildDisplayBuffers(d, d->bgpic)) return err;
    // A scaled display shows its picture at the scale size, letterboxed when it keeps proportions.
    if ((d->autoscale || d->layerscale) && d->scalewidth > 0 && d->scaleheight > 0) {
        if (int err = ResizeDisplay(nullptr, d, 0, 0, d->scalewidth, d->scaleheight,
                                    static_cast<int>(d->smoothscale), 0, 0,
                                    RESIZE_NOWINDOW | RESIZE_KEEPWINDOWBITMAP))
            return err;
    }
    return RemakeWindowBitmap(d);
}

int CreateDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    if (!id.automatic) {
        if (int err = FreeDisplayObject(L, ksidinfo{id.number, nullptr}, 0)) return err;
    }
    displayptr d(new (std::nothrow) displayarrayinfo{});
    if (!d) return ERR_MEM;
    if (int err = InitDisplayRecord(d.get())) return err;
    createextras extras;
    if (int err = ReadOptions(L, d.get(), &extras)) return err;
    d->layers = d->layerscale || (d->style & DSTYLE_LAYERS);
    if (!d->autoscale && !d->layerscale) {
        for (int32_t &b : d->letterbox) b = 0;
        d->scalewidth = d->scaleheight = 0;
    }
    displayarrayinfo *display = nullptr;
    if (int err = FinishDisplay(L, std::move(d), extras, id, &display)) return err;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, display);
    return 1;
}

int CreateDisplayFromRecord(vmstateinfo *L, displayarrayinfo *record, displayarrayinfo **out) {
    *out = nullptr;
    return FinishDisplay(L, displayptr(record), createextras{}, newobjectidinfo{0, 1}, out);
}
