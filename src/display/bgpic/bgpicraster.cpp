// Producing and keeping the three raster sets of background pictures, and a display's buffers.
#include "display/bgpic/bgpicraster.h"

#include "display/bgpic/bgpicbrush.h"
#include "display/bgpic/bgpicpicture.h"
#include "display/refresh/refresh.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/pens.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// An RGB bitmap from 0xAARRGGBB rows, and a mask clear where the colour is the transparent one.
int BitmapFromPixels(const uint32_t *pixels, int32_t width, int32_t height, int32_t rowlength,
                     uint32_t transparentcolor, bitmapinfo **rgb, bitmapinfo **mask) {
    *rgb = *mask = nullptr;
    bitmapinfo *made = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
    if (!made) return ERR_BITMAP;
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(made, 0, &lock)) {
        DeleteRGBBitmap(made);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < height; y++) {
        // Both row lengths count pixels, not bytes, and can differ from width and from each other,
        // so each side steps by its own.
        const uint32_t *in = pixels + size_t(y) * size_t(rowlength);
        auto *out = reinterpret_cast<uint32_t *>(lock.pixels) + size_t(y) * lock.rowlength;
        // The source's alpha byte is forced to 0xFF: 0x00FF0000 is converted as 0xFFFF0000.
        // Transparency leaves this function only through the mask.
        for (int32_t x = 0; x < width; x++)
            out[x] = ConvertColorToPixel(in[x] | 0xFF000000u, lock.pixelformat, 1);
    }
    UnlockBitmapPixels(&lock);
    if (transparentcolor == KS_NOPEN) {
        *rgb = made;
        return 0;
    }
    bitmapinfo *m = CreateMaskBitmap(made, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    uint8_t *bits = nullptr;
    uint32_t bytesperrow = 0;
    // ml is 0 both when the mask could not be made and when it could not be locked; m tells the
    // two apart for the error code.
    const uintptr_t ml = m ? LockPlanePixels(m, &bits, &bytesperrow, 1) : 0;
    if (!ml) {
        if (m) DeleteMaskBitmap(m);
        DeleteRGBBitmap(made);
        return m ? ERR_LOCKBMAP : ERR_ALLOCMASK;
    }
    // One bit per pixel, highest bit first: x = 10 sets 0x20 in byte 1 of the row. Bits are only
    // set, never cleared, so transparent pixels rely on the new mask starting out clear. The alpha
    // byte is left out of the comparison.
    for (int32_t y = 0; y < height; y++) {
        const uint32_t *in = pixels + size_t(y) * size_t(rowlength);
        uint8_t *row = bits + size_t(y) * bytesperrow;
        for (int32_t x = 0; x < width; x++)
            if ((in[x] & 0xFFFFFF) != (transparentcolor & 0xFFFFFF)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    UnlockPlanePixels(ml);
    *rgb = made, *mask = m;
    return 0;
}

// The fill's texture copy, made from its brush when the fill holds none yet.
int EnsureTextureCopy(vmstateinfo *L, displayfillinfo *fill) {
    // A texture is held as RGB or as pens, so either member shows that the copy exists and the
    // brush need not be looked up again.
    if (fill->texturergb || fill->texturechunky) return 0;
    brushviewinfo brush{};
    if (int err = FindBrushView(L, fill->texture, &brush)) return err;
    // The brush's mask and alpha are left out, so a texture tiles as an opaque picture.
    bitmapset source{brush.bitmaps.rgb, nullptr, nullptr, brush.bitmaps.chunky, brush.bitmaps.palette};
    bitmapset copy{};
    if (int err = CopyBitmapRegion(&source, 0, 0, brush.width, brush.height, &copy)) return err;
    // The fill holds these new bitmaps from here on and no longer depends on the brush.
    fill->texturergb = copy.rgb, fill->texturechunky = copy.chunky, fill->texturepalette = copy.palette;
    fill->texturewidth = brush.width, fill->textureheight = brush.height;
    return 0;
}

// Only the texture style can paint into a pen bitmap. Gradient and plain colour draw into rgb
// alone, so chunky may be the sole target just for textures. FILL_NONE ends in the default case
// and paints the plain colour.
void PaintFill(const displayfillinfo *fill, bitmapinfo *rgb, bitmapinfo *chunky, int32_t width,
               int32_t height) {
    switch (fill->style) {
    case FILL_TEXTURE:
        TileTextureRect(rgb, chunky, 0, 0, width, height, fill->texturergb, fill->texturechunky,
                        fill->texturepalette, fill->texturex, fill->texturey, fill->texturewidth,
                        fill->textureheight, 0, 0);
        break;
    case FILL_GRADIENT: DrawGradientRect(rgb, 0, 0, width, height, &fill->gradient); break;
    default: FillRGBRect(rgb, 0, 0, width, height, 0xFF000000u | fill->color); break;
    }
}

bool SameHandle(const bitmapinfo *a, const bitmapinfo *b) { return a == b; }

// New bitmaps of the set's members scaled from sw x sh to dw x dh; a size the bitmaps cannot take
// is refused before anything is made.
int ScaleSet(const bitmapset &set, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth,
             bitmapset *out) {
    *out = {};
    // Source sizes are checked too, because a record without rasters yet could come with a size of
    // 0.
    if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return ERR_BADDIMENSIONS;
    if (int err = CheckBitmapSize(uint32_t(dw), uint32_t(dh), 4)) return err;
    return ScaleBitmapSet(set.rgb, set.mask, set.alpha, set.chunky, 0, 0, sw, sh, dw, dh, smooth, out);
}

} // namespace

// Null pixels mean there is no picture, only the fill. *alpha is input as well as output: it
// carries the picture's alpha plane in, and this function disposes of it on failure.
int ComposePictureOnFill(vmstateinfo *L, const uint32_t *pixels, displayfillinfo *fill,
                         uint32_t transparentcolor, int32_t width, int32_t height, int32_t rowlength,
                         bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha, bitmapinfo **chunky) {
    bitmapinfo *picrgb = nullptr, *picmask = nullptr;
    *rgb = *mask = *chunky = nullptr;
    if (pixels) {
        if (int err =
                BitmapFromPixels(pixels, width, height, rowlength, transparentcolor, &picrgb, &picmask)) {
            DeleteBitmapSet(nullptr, nullptr, alpha, nullptr, nullptr);
            return err;
        }
    }
    return ComposeRastersOnFill(L, fill, picrgb, picmask, width, height, rgb, mask, alpha, chunky);
}

// Takes over picrgb, picmask and *alpha. They are either handed back unchanged as the result or
// blended onto a freshly painted fill and deleted; errors delete them too, so callers have nothing
// to clean up. Callers store *alpha afterwards, so it has to come back null once its plane is
// gone.
int ComposeRastersOnFill(vmstateinfo *L, displayfillinfo *fill, bitmapinfo *picrgb, bitmapinfo *picmask,
                         int32_t width, int32_t height, bitmapinfo **rgb, bitmapinfo **mask,
                         bitmapinfo **alpha, bitmapinfo **chunky) {
    *rgb = *mask = *chunky = nullptr;
    const bool transparent = picmask || *alpha;
    // An opaque picture would hide the fill completely, so painting it is skipped. Without a fill
    // the picture keeps its mask or alpha plane for later use.
    if (picrgb && (!fill || fill->style == FILL_NONE || !transparent)) {
        *rgb = picrgb, *mask = picmask;
        return 0;
    }
    auto freepicture = [&] { DeleteBitmapSet(&picrgb, &picmask, alpha, nullptr, nullptr); };
    // A missing fill gets this far only when there is no picture either, which leaves nothing to
    // draw.
    if (!fill) {
        freepicture();
        return ERR_WRONGUSAGE;
    }
    if (fill->style == FILL_TEXTURE) {
        if (int err = EnsureTextureCopy(L, fill)) {
            freepicture();
            return err;
        }
    }
    bitmapinfo *target = nullptr, *pens = nullptr;
    // Pens survive only when a pen texture is the whole content. As soon as a picture lies on top,
    // the target has to be RGB.
    if (!picrgb && fill->style == FILL_TEXTURE && !fill->texturergb && fill->texturechunky) {
        if (!(pens = CreateChunkyBitmap(uint32_t(width), uint32_t(height), 1))) {
            freepicture();
            return ERR_ALLOCCHUNKY;
        }
    } else if (!(target = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr))) {
        freepicture();
        return ERR_BITMAP;
    }
    PaintFill(fill, target, pens, width, height);
    // The alpha plane wins over the mask when a picture has both.
    if (picrgb) {
        if (*alpha)
            CompositeBitmapRect(picrgb, 0, 0, target, 0, 0, width, height, *alpha);
        else
            BlitThroughMask(picrgb, 0, 0, target, 0, 0, width, height, picmask);
    }
    // The transparency has been used up by the blend: *mask stays null and the result is opaque.
    freepicture();
    *rgb = target, *chunky = pens;
    return 0;
}

// Makes a new set at the given size without changing the record, in one of three ways: a scalable
// record without a picture paints its fill again, one with a picture has the loader render it, and
// the rest stretch the master. Nothing starts from an already scaled set, so repeated resizing
// does not add up losses.
int ScaleBGPicPicture(vmstateinfo *L, const bgpicarrayinfo *r, int32_t width, int32_t height, int smooth,
                      bitmapset *out) {
    *out = {};
    if (r->scalable && !r->picture) {
        displayfillinfo fill = r->fill;
        bitmapinfo *alpha = nullptr;
        bitmapset made{};
        // With null pixels the row length and the transparent colour are not looked at.
        if (int err = ComposePictureOnFill(L, nullptr, &fill, KS_NOPEN, width, height, width, &made.rgb,
                                           &made.mask, &alpha, &made.chunky))
            return err;
        *out = made;
        return 0;
    }
    // The factors relate to the master size, not the current one: a 320x200 master wanted at
    // 640x100 gets 2 and 0.5, however often it was resized before.
    if (r->scalable && r->picture) {
        // The picture's loader renders it at the new size; it is composed on the fill like a load.
        const double matrix[4] = {double(width) / double(r->masterwidth), 0, 0,
                                  double(height) / double(r->masterheight)};
        bitmapinfo *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        if (int err = TransformPicture(r->picture, matrix, 0, 0, width, height, -1, nullptr, &rgb, &mask,
                                       &alpha, nullptr))
            return err;
        displayfillinfo fill = r->fill; // the record's texture copy is shared, not made anew
        bitmapset made{};
        // The composition deletes the rendered bitmaps itself when it fails, so returning at once
        // leaks none of them.
        if (int err = ComposeRastersOnFill(L, &fill, rgb, mask, width, height, &made.rgb, &made.mask, &alpha,
                                           &made.chunky))
            return err;
        made.alpha = alpha;
        *out = made;
        return 0;
    }
    return ScaleSet(r->master, r->masterwidth, r->masterheight, width, height, smooth, out);
}

// Changes the BGPic's own size. The new set is made before the old rasters are freed, so a failed
// scale leaves the record as it was. Base and shown set then share the same handles, and the shown
// size falls back to the base size, dropping an earlier display scale.
int ResizeBGPic(vmstateinfo *L, bgpicarrayinfo *r, int32_t width, int32_t height, int smooth) {
    if (int err = ResolveKeepAspectSize(r->width, r->height, &width, &height)) return err;
    // Compared only after the keep-aspect values are resolved, since those may turn out to be the
    // present size.
    if (width == r->width && height == r->height) return 0;
    bitmapset made{};
    if (int err = ScaleBGPicPicture(L, r, width, height, smooth, &made)) return err;
    FreeBGPicRasters(r);
    r->base = r->bitmaps = made;
    r->width = r->shownwidth = width;
    r->height = r->shownheight = height;
    return 0;
}

// Replaces only the shown set; base keeps its size, and the display's factors are shown size over
// base size: 800 shown for a 640 wide base gives 1.25.
int ScaleBGPicToDisplay(vmstateinfo *L, displayarrayinfo *d, bgpicarrayinfo *r, int rebuild) {
    bitmapset made{};
    if (int err = ScaleBGPicPicture(L, r, d->scalewidth, d->scaleheight, int(d->smoothscale), &made))
        return err;
    bitmapset old = r->bitmaps;
    r->bitmaps = {};
    bitmapset drop{};
    // An unscaled shown set shares its handles with base or master. Each handle is checked by
    // itself, so that only bitmaps belonging to the old shown set alone are deleted.
    auto keep = [&](bitmapinfo *h) {
        return SameHandle(h, r->master.rgb) || SameHandle(h, r->master.mask) ||
               SameHandle(h, r->master.alpha) || SameHandle(h, r->master.chunky) ||
               SameHandle(h, r->base.rgb) || SameHandle(h, r->base.mask) || SameHandle(h, r->base.alpha) ||
               SameHandle(h, r->base.chunky);
    };
    drop.rgb = keep(old.rgb) ? nullptr : old.rgb;
    drop.mask = keep(old.mask) ? nullptr : old.mask;
    drop.alpha = keep(old.alpha) ? nullptr : old.alpha;
    drop.chunky = keep(old.chunky) ? nullptr : old.chunky;
    DeleteBitmapSet(&drop);
    r->bitmaps = made;
    r->shownwidth = d->scalewidth, r->shownheight = d->scaleheight;
    d->scalex = double(d->scalewidth) / double(r->width);
    d->scaley = double(d->scaleheight) / double(r->height);
    // Without rebuild the display's bgcopy pointers still name the previous set, so the caller has
    // to run BuildDisplayBuffers before they are used again.
    if (rebuild) return BuildDisplayBuffers(d, r);
    return 0;
}

// Brings the factors in line with the display's scale settings. Layer scaling comes first and
// rescales the shown set; autoscale leaves the rasters alone and builds only the window's shape
// planes. With neither, or without a valid size, the factors are 1.
int UpdateDisplayScaleFactors(vmstateinfo *L, displayarrayinfo *d, bgpicarrayinfo *r) {
    const bool sized = d->scalewidth > 0 && d->scaleheight > 0;
    if (d->layerscale && sized) {
        // The shown set already has this size, so scaling again is spared and only the factors are
        // refreshed.
        if (d->scalewidth == r->shownwidth && d->scaleheight == r->shownheight) {
            d->scalex = double(d->scalewidth) / double(r->width);
            d->scaley = double(d->scaleheight) / double(r->height);
            return 0;
        }
        return ScaleBGPicToDisplay(L, d, r, 0);
    }
    if (d->autoscale && sized) {
        d->scalex = double(d->scalewidth) / double(r->width);
        d->scaley = double(d->scaleheight) / double(r->height);
        return BuildScaledBGPic(r, d);
    }
    d->scalex = d->scaley = 1.0;
    return 0;
}

void FreeDisplayBuffers(displayarrayinfo *d) {
    d->bgcopyrgb = d->bgcopychunky = nullptr; // the BGPic's own
    FreeRefreshBand(d);
    ForgetBackBufferLag(d);
    DeleteBitmapSet(&d->backrgb, nullptr, nullptr, &d->backchunky, nullptr);
}

// The display's picture is the BGPic's shown set itself, so drawing with layers off changes the
// BGPic and stays when the display shows another picture and comes back; the back buffer is the
// display's own.
int BuildDisplayBuffers(displayarrayinfo *d, bgpicarrayinfo *r) {
    // Runs first, so a failed allocation below leaves the display without buffers rather than with
    // old ones of the wrong size.
    FreeDisplayBuffers(d);
    const auto w = uint32_t(r->shownwidth), h = uint32_t(r->shownheight);
    if (int err = CreateBitmapForDepth(w, h, r->bitmaps.chunky ? 1 : 0, &d->backrgb, &d->backchunky))
        return err;
    MakeRefreshBand(d);
    d->bgcopyrgb = r->bitmaps.rgb, d->bgcopychunky = r->bitmaps.chunky;
    // Only an autoscaled display gets its back buffer filled here. RGB is preferred, and pens are
    // copied only when there is no RGB raster.
    if (d->autoscale && r->bitmaps.rgb)
        CopyBitmapRect(r->bitmaps.rgb, 0, 0, d->backrgb, 0, 0, int32_t(w), int32_t(h));
    if (d->autoscale && r->bitmaps.chunky && !r->bitmaps.rgb)
        CopyPlaneRect(r->bitmaps.chunky, 0, 0, d->backchunky, 0, 0, int32_t(w), int32_t(h), 0, 0);
    return 0;
}

// Brings base and shown set in line with a changed master. Sharing is detected by comparing
// handles with r->master, so r->master must still be the set they may share when this is called. A
// nonzero replace says that shared handles have to be exchanged for the new master's.
int RebuildBGPicScaledRasters(bgpicarrayinfo *r, const bitmapset &master, int replace) {
    const bool baseseparate = r->base.rgb != r->master.rgb || r->base.chunky != r->master.chunky;
    const bool shownseparate =
        !((r->bitmaps.rgb == r->master.rgb || r->bitmaps.rgb == r->base.rgb) &&
          (r->bitmaps.chunky == r->master.chunky || r->bitmaps.chunky == r->base.chunky));
    // Sets that share the master's rasters have its size, so a mask or alpha plane the master has
    // gained can be shared as it is. One already present is kept.
    if (!baseseparate) {
        if (!r->base.mask && master.mask) r->base.mask = master.mask;
        if (!r->base.alpha && master.alpha) r->base.alpha = master.alpha;
    }
    if (!shownseparate) {
        if (!r->bitmaps.mask && master.mask) r->bitmaps.mask = master.mask;
        if (!r->bitmaps.alpha && master.alpha) r->bitmaps.alpha = master.alpha;
    }
    bitmapset source = master;
    // The palette belongs to the master alone; base and shown set carry none, so deleting them
    // cannot free it.
    source.palette = nullptr;
    if (baseseparate) {
        bitmapset made{};
        if (int err = ScaleSet(source, r->masterwidth, r->masterheight, r->width, r->height, 0, &made))
            return err;
        bitmapset old = r->base;
        // A shown set that is not separate must move to the new base before the old handles are
        // deleted, or it would point at freed bitmaps.
        const bool shownisbase = !shownseparate;
        r->base = made;
        if (shownisbase) r->bitmaps = made;
        DeleteBitmapSet(&old);
    } else if (replace) {
        r->base = source;
    }
    // The shown set is scaled from the master as well, not from base. When this fails, a base
    // renewed above stays in place.
    if (shownseparate) {
        bitmapset made{};
        if (int err =
                ScaleSet(source, r->masterwidth, r->masterheight, r->shownwidth, r->shownheight, 0, &made))
            return err;
        bitmapset old = r->bitmaps;
        r->bitmaps = made;
        DeleteBitmapSet(&old);
    } else if (replace) {
        r->bitmaps = r->base;
    }
    return 0;
}

int DecodeDeferredBGPics(vmstateinfo *L) {
    for (bgpicarrayinfo *r = FirstBGPic(); r; r = r->next) {
        // Only pictures loaded while the declarations ran wait for their rasters; a scalable
        // picture that has them keeps its picture for later sizes.
        if (!r->picture || r->master.rgb || r->master.chunky) continue;
        const uint32_t *pixels = GetBGPicPicturePixels(r->picture);
        // The alpha plane moves out of the record first, because the composition may delete it and
        // the record must not keep a handle to it.
        bitmapinfo *rgb = nullptr, *mask = nullptr, *chunky = nullptr, *alpha = r->master.alpha;
        r->master.alpha = nullptr;
        // The first error ends the walk. Records already decoded have their rasters and are passed
        // over by another run.
        if (int err = ComposePictureOnFill(L, pixels, &r->fill, r->transparentpen, r->masterwidth,
                                           r->masterheight, r->rowlength, &rgb, &mask, &alpha, &chunky))
            return err;
        // pixels comes from this picture, so the release has to wait until the composition has
        // copied them.
        if (!r->scalable || BGPicPictureOwnsPixels(r->picture)) {
            ReleaseBGPicPicture(r->picture);
            r->picture = nullptr;
        }
        r->header.type = KS_TYPE_BGPIC;
        r->targetkind = 0, r->targetobject = nullptr;
        r->master = {rgb, mask, alpha, chunky, r->master.palette};
        // All three sets start out sharing one group of handles, which the handle comparisons in
        // this file detect. Only the master holds the palette.
        r->base = r->bitmaps = {rgb, mask, alpha, chunky, nullptr};
        r->width = r->shownwidth = r->masterwidth;
        r->height = r->shownheight = r->masterheight;
        // A picture blended onto its fill has neither plane left and so counts as 24 bit.
        r->depth = (mask || alpha) ? 32 : 24;
    }
    return 0;
}

// Frees only the planes stored in the display, not the BGPic's own that GetWindowShapePlanes may
// hand out in their place.
void FreeWindowShapePlanes(displayarrayinfo *d) {
    DeleteBitmapSet(nullptr, &d->shapemask, &d->shapealpha, nullptr, nullptr);
}

// Despite its name it scales no picture, only the mask and alpha plane that shape the window, from
// master size to the display's scale size. Without a valid size the old planes are gone and 0 is
// returned.
int BuildScaledBGPic(bgpicarrayinfo *r, displayarrayinfo *d) {
    FreeWindowShapePlanes(d);
    if (d->scalewidth < 1 || d->scaleheight < 1) return 0;
    bitmapinfo *penmask = nullptr;
    // A pen picture's transparency lies in one pen, so it is converted to obtain a mask; the RGB
    // bitmap is a by-product and is dropped.
    if (r->master.chunky && r->transparentpen != KS_NOPEN) {
        bitmapinfo *rgb = nullptr;
        if (int err = ConvertChunkyToRGBBitmapSet(r->master.chunky, 0, 0, uint32_t(r->masterwidth),
                                                  uint32_t(r->masterheight), r->transparentpen, 1,
                                                  r->master.palette, &rgb, &penmask, nullptr))
            return err;
        DeleteRGBBitmap(rgb);
    }
    bitmapinfo *mask = penmask ? penmask : r->master.mask;
    int err = 0;
    if (mask || r->master.alpha) {
        bitmapset scaled{};
        err = ScaleSet(bitmapset{nullptr, mask, r->master.alpha, nullptr, nullptr}, r->masterwidth,
                       r->masterheight, d->scalewidth, d->scaleheight, int(d->smoothscale), &scaled);
        d->shapemask = scaled.mask, d->shapealpha = scaled.alpha;
    }
    // Only the mask made here is deleted; mask may instead be the master's, which stays.
    if (penmask) DeleteMaskBitmap(penmask);
    return err;
}

// Hands out borrowed planes: the display's own where it has them, otherwise the BGPic's. For a pen
// picture the mask is made at the shown size on first use and kept in the display until
// FreeWindowShapePlanes. If that conversion fails, the BGPic's mask is used.
void GetWindowShapePlanes(displayarrayinfo *d, bitmapinfo **mask, bitmapinfo **alpha) {
    const bgpicarrayinfo *r = d->bgpic;
    if (r && r->bitmaps.chunky && r->transparentpen != KS_NOPEN && !d->shapemask) {
        bitmapinfo *rgb = nullptr;
        if (ConvertChunkyToRGBBitmapSet(r->bitmaps.chunky, 0, 0, uint32_t(r->shownwidth),
                                        uint32_t(r->shownheight), r->transparentpen, 1, r->master.palette,
                                        &rgb, &d->shapemask, nullptr) == 0)
            DeleteRGBBitmap(rgb);
    }
    *mask = d->shapemask ? d->shapemask : (r ? r->bitmaps.mask : nullptr);
    *alpha = d->shapealpha ? d->shapealpha : (r ? r->bitmaps.alpha : nullptr);
}

// Needs a display with a BGPic. The null state passed on means that a texture fill must already
// hold its copy, since looking up the brush would need the state.
int ResizeDisplayBGPic(displayarrayinfo *d, int32_t width, int32_t height) {
    bgpicarrayinfo *bg = d->bgpic;
    if (bg->width == width && bg->height == height) return 0;
    // The display's own picture is its fill: it is rendered again at the new size.
    if (int err = ResizeBGPic(nullptr, bg, width, height, int(d->smoothscale))) return err;
    // The resize replaced the rasters that the display's bgcopy pointers borrow, so the buffers
    // are rebuilt at once.
    return BuildDisplayBuffers(d, bg);
}
