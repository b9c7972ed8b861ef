// Generic object display: look-up, options, position, transform, transparency and the direct draw
// into the current display's picture.
#include "draw/objectdisplay.h"

#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/displaywindow.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/refresh/refresh.h"
#include "draw/rasterops.h"
#include "gfx/blit.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/picture/picture.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <map>

namespace {

constexpr uint32_t kNoPen = 0xFFFFFFFFu;

std::map<int32_t, drawsourcefunc> &Sources() {
    static std::map<int32_t, drawsourcefunc> sources;
    return sources;
}

// The rasters being drawn: the object's own or temporary copies, and a temporary alpha plane made
// only for this call's transparency. Whatever this call made is freed when it ends.
struct workingset {
    bitmapset set{};
    uint32_t temporary = 0;
    bitmapinfo *tempalpha = nullptr;
    ~workingset() {
        if (temporary) DeleteBitmapSet(&set);
        if (tempalpha) DeleteAlphaBitmap(tempalpha);
    }
    // Replaces the set by new temporary rasters.
    void Adopt(bitmapset &fresh) {
        if (temporary) DeleteBitmapSet(&set);
        set = fresh, temporary = 1;
        fresh = bitmapset{};
    }
};

// Background pictures as part sources, found by identifier (the number -1 is the current display's
// own picture): their own rasters, with the palette, and the depth and transparent pen of pens.
int BGPicSource(vmstateinfo *L, ksidinfo id, int32_t, uint32_t flags, drawsourceinfo *out) {
    bgpicarrayinfo *b = nullptr;
    if (id.number == -1 && !id.handle) {
        const displayarrayinfo *d = CurrentDisplay();
        b = d ? d->bgpic : nullptr;
        if (!b) {
            SetErrorNumber(id.number);
            return ERR_FINDBGPIC;
        }
    } else {
        const uint32_t pending =
            (flags & (DRAWOBJ_REPLACE | DRAWOBJ_INCLUDEPENDING)) ? uint32_t{FINDBGPIC_PENDING} : 0u;
        if (int err = FindBGPic(L, id, &b, pending)) return err;
    }
    const bool pens = b->base.chunky && b->depth <= 8;
    out->bitmaps = b->base;
    out->bitmaps.palette = b->master.palette;
    out->depth = pens ? int32_t(b->depth) : 0;
    out->transparentpen = pens ? b->transparentpen : kNoPen;
    out->width = b->width, out->height = b->height;
    out->object = b;
    return 0;
}

// Step 2: the object's rasters and sizes. objw/objh: the object's own size; w/h: the size drawn.
int LookUp(vmstateinfo *L, const drawobjectinfo *r, drawsourceinfo *src, int32_t *w, int32_t *h) {
    *src = drawsourceinfo{};
    src->transparentpen = kNoPen;
    const int32_t kind = r->type == KS_TYPE_BRUSHPART   ? KS_TYPE_BRUSH
                         : r->type == KS_TYPE_BGPICPART ? KS_TYPE_BGPIC
                                                        : r->type;
    drawsourcefunc lookup = kind == KS_TYPE_BGPIC ? BGPicSource : FindDrawSource(kind);
    if (!lookup) {
        // A kind without a look-up draws the caller's bitmap.
        src->bitmaps.rgb = r->rgb;
        src->width = r->width, src->height = r->height;
        *w = r->width, *h = r->height;
        return r->rgb ? 0 : ERR_WRONGUSAGE;
    }
    if (int err = lookup(L, r->id, r->frame, r->flags, src)) return err;
    if (r->type == KS_TYPE_VIDEO && r->rgb) src->bitmaps.rgb = r->rgb;
    if (src->hardware) return ERR_HWBRUSH; // no display draws in hardware on this platform
    if (src->vector && (r->type == KS_TYPE_BRUSHPART)) return ERR_BRUSHTYPE;
    // A transformed vector brush would become a layer of its transformed rasters.
    if (src->transformed && r->type == KS_TYPE_BRUSH) {
        const displayarrayinfo *d = CurrentDisplay();
        if (d && d->layers) return ERR_TFVBRUSH;
    }
    const bool part = r->type == KS_TYPE_BRUSHPART || r->type == KS_TYPE_BGPICPART;
    *w = part ? r->width : src->width;
    *h = part ? r->height : src->height;
    return 0;
}

// Steps 6 and 7: the source rectangle inside the object; positions may be position constants.
int ResolveSource(const drawobjectinfo *r, const drawsourceinfo &src, int32_t *sx, int32_t *sy, int32_t *w,
                  int32_t *h) {
    *sx = ResolveXPosition(r->srcx, *w, src.width, 0);
    *sy = ResolveYPosition(r->srcy, *h, src.height, 0);
    if (*sx < 0 || *sy < 0) return ERR_NEGCOORDS;
    if (*sx >= src.width || *sy >= src.height) return ERR_COORDSRANGE;
    if (*w > src.width - *sx) *w = src.width - *sx;
    if (*h > src.height - *sy) *h = src.height - *sy;
    return 0;
}

// Step 12: the transparency of this call. The object's own rasters stay untouched: a temporary
// alpha plane of the drawn size stands in for its alpha or mask during this draw.
int ApplyTransparency(const drawattrinfo &at, workingset &ws, int32_t w, int32_t h) {
    if (at.transparency == 0) return 0;
    if (ws.set.chunky) return ERR_NOPALETTEIMAGE;
    const int32_t level = 255 - at.transparency;
    if (ws.temporary) return ApplyGlobalTransparency(&ws.set.alpha, &ws.set.mask, w, h, level);
    bitmapinfo *plane = CreateAlphaBitmap(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    if (ws.set.alpha) {
        CopyPlaneRect(ws.set.alpha, 0, 0, plane, 0, 0, w, h, 0, 0);
        bitmapinfo *nomask = nullptr;
        ApplyGlobalTransparency(&plane, &nomask, w, h, level);
    } else if (ws.set.mask) {
        ExpandMaskToAlpha(ws.set.mask, 0, 0, plane, 0, 0, w, h, static_cast<uint8_t>(level));
    } else {
        FillPlaneRect(plane, 0, 0, w, h, static_cast<uint8_t>(level));
    }
    ws.tempalpha = plane;
    ws.set.alpha = plane, ws.set.mask = nullptr;
    return 0;
}

// The options of the call (step 5) into tf and at.
int ReadOptions(vmstateinfo *L, const drawobjectinfo *r, int32_t w, int32_t h, int32_t wantw, int32_t wanth,
                drawtransforminfo *tf, drawattrinfo *at) {
    if (r->transform) {
        *tf = *r->transform;
        if (r->attrs)
            *at = *r->attrs;
        else
            GetDefaultDrawAttrs(at);
        if (r->flags & DRAWOBJ_REPLACE) BuildDrawMatrix(tf, w, h);
        return 0;
    }
    if (r->optionsindex > 0) {
        const uint32_t flags =
            r->type == KS_TYPE_BGPICPART ? DRAWTAGS_DEFAULTS : DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE;
        return ParseDrawTags(L, r->optionsindex, w, h, wantw, wanth, 0, tf, at, flags);
    }
    InitDrawOptions(tf, at, 0, 0, 0, 0);
    if (wantw || wanth) {
        tf->width = wantw, tf->height = wanth;
        BuildDrawMatrix(tf, w, h);
    }
    return 0;
}

// Step 9: the rasters handed back instead of drawn (background-picture parts).
int HandOut(const drawobjectinfo *r, const drawsourceinfo &src, int32_t sx, int32_t sy, int32_t w,
            int32_t h) {
    if (r->outdepth) *r->outdepth = src.depth;
    if (r->outpalette) *r->outpalette = src.bitmaps.palette;
    if (sx == 0 && sy == 0 && w == src.width && h == src.height) {
        *r->outrgb = src.bitmaps.rgb;
        if (r->outchunky) *r->outchunky = src.bitmaps.chunky;
        return 0;
    }
    bitmapset own{src.bitmaps.rgb, nullptr, nullptr, src.bitmaps.chunky, nullptr}, copy{};
    if (int err = CopyBitmapRegion(&own, sx, sy, w, h, &copy)) return err;
    *r->outrgb = copy.rgb;
    if (r->ownrgb) *r->ownrgb = copy.rgb != nullptr;
    if (r->outchunky) {
        *r->outchunky = copy.chunky;
        if (r->ownchunky) *r->ownchunky = copy.chunky != nullptr;
    } else if (copy.chunky) {
        DeleteChunkyBitmap(copy.chunky);
    }
    return 0;
}

// A picture's part as the picture is composed with its layers and sprites, cut into temporary
// rasters at 0, 0 (the composition is the display's back buffer for the display's own
// picture, else a composed copy of the picture that is freed here). The composition has no
// transparency of its own.
int TakeComposedPart(vmstateinfo *L, drawsourceinfo &src, workingset &ws, int32_t *sx, int32_t *sy, int32_t w,
                     int32_t h) {
    auto *bgpic = static_cast<bgpicarrayinfo *>(const_cast<void *>(src.object));
    bitmapinfo *rgb = nullptr, *chunky = nullptr;
    int mustfree = 0;
    if (int err = GetBGPicSnapshot(L, bgpic, *sx, *sy, w, h, &rgb, &chunky, &mustfree)) return err;
    const bitmapset composed{rgb, nullptr, nullptr, chunky, chunky ? src.bitmaps.palette : nullptr};
    bitmapset part{};
    const int err = CopyBitmapRegion(&composed, *sx, *sy, w, h, &part);
    if (mustfree) {
        if (rgb) DeleteRGBBitmap(rgb);
        if (chunky) DeleteChunkyBitmap(chunky);
    }
    if (err) return err;
    ws.Adopt(part);
    src.transparentpen = kNoPen;
    *sx = *sy = 0;
    return 0;
}

// Step 10: with layers on a brush or a part of one becomes a layer of the drawing target's
// background picture at the anchor point x, y, carrying the transform and the attributes; the layer
// engine shows it (straight to the window when nothing covers it and no effect applies). A picture's
// part has no renderer that draws it from the picture: its layer keeps a copy of the part (the
// temporary rasters of a composed part are handed over as they are) and names the picture found.
int InsertObjectLayer(vmstateinfo *L, const drawobjectinfo *r, const drawsourceinfo &src, workingset &ws,
                      int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h,
                      const drawtransforminfo &tf, const drawattrinfo &at) {
    const uint32_t depth = ws.set.chunky ? uint32_t(src.depth) : 0;
    const int32_t key = ws.set.chunky && src.transparentpen != kNoPen ? int32_t(src.transparentpen) : -1;
    ksidinfo id = r->id;
    bitmapset own{};
    if (r->type == KS_TYPE_BGPICPART) {
        id = static_cast<const bgpicarrayinfo *>(src.object)->header.id;
        if (ws.temporary) {
            own = ws.set, ws.set = bitmapset{}, ws.temporary = 0;
        } else if (int err = CopyBitmapRegion(&ws.set, sx, sy, w, h, &own)) {
            return err;
        }
        sx = sy = 0;
    }
    ksLayer *layer = nullptr;
    if (int err = CreateBitmapLayer(L, r->type, id, sx, sy, x, y, w, h, &tf, &at,
                                    r->type == KS_TYPE_BGPICPART ? &own : nullptr, depth, key, -1,
                                    LAYERF_DRAWNSTATE | LAYERF_QUIET, &layer))
        return err;
    if (!layer->hidden && !(r->flags & (DRAWOBJ_PREPARE | DRAWOBJ_NODIRECT | DRAWOBJ_REPLACE)))
        RedrawLayer(L, layer, 1);
    return 0;
}

// Step 13: the blit into the current drawing target, and the drawn rectangle marked for the window.
void DrawDirect(vmstateinfo *L, displayarrayinfo *d, const workingset &ws, uint32_t pen, int32_t sx,
                int32_t sy, int32_t x, int32_t y, int32_t w, int32_t h) {
    const clipregionarrayinfo *clip = nullptr;
    const uint32_t *palette = nullptr;
    int32_t depth = 0;
    bitmapinfo *pens = DrawTargetPens(d, &palette, &depth, &clip);
    bitmapinfo *target = pens ? nullptr : DrawTargetPicture(d, &clip);
    if (pens || (!target && d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC)) {
        // Pens, or a selected mask or alpha channel: never the display's picture.
        DrawRasterSetToPlanes(L, &ws.set, pen, sx, sy, pens, palette, depth, -1, d->blit.targetwidth,
                              d->blit.targetheight, x, y, w, h, clip);
        FinishTargetDraw(d, x, y, w, h);
        return;
    }
    if (!target) return;
    DrawRasterSet(L, &ws.set, pen, sx, sy, target, x, y, w, h, clip);
    FinishTargetDraw(d, x, y, w, h);
}

// Whether the direct draw would write into the very rasters it reads.
bool DrawsIntoItself(displayarrayinfo *d, const bitmapset &set) {
    const clipregionarrayinfo *clip = nullptr;
    const uint32_t *palette = nullptr;
    int32_t depth = 0;
    const bitmapinfo *pens = DrawTargetPens(d, &palette, &depth, &clip);
    const bitmapinfo *picture = DrawTargetPicture(d, &clip);
    return (set.rgb && set.rgb == picture) || (set.chunky && set.chunky == pens);
}

} // namespace

// A selected object's pixels (a brush, or a BGPic selected for its own pixels) take the draw; with the
// display (or a BGPic collecting layers) it goes into the display's picture.
bitmapinfo *DrawTargetPicture(displayarrayinfo *d, const clipregionarrayinfo **clip) {
    // The drawing target's current clip region limits every draw into it.
    const bgpicarrayinfo *current = CurrentDrawTarget();
    *clip = current ? static_cast<const clipregionarrayinfo *>(current->clipregion) : nullptr;
    // A selected object without colours (a palette brush) is drawn in its pens, never into the
    // display's picture.
    const bool selected = d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC;
    return selected ? d->target.rgb : d->bgcopyrgb;
}

bitmapinfo *DrawTargetPens(displayarrayinfo *d, const uint32_t **palette, int32_t *depth,
                           const clipregionarrayinfo **clip) {
    const bgpicarrayinfo *current = CurrentDrawTarget();
    *clip = current ? static_cast<const clipregionarrayinfo *>(current->clipregion) : nullptr;
    const bool selected = d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC;
    bitmapinfo *pens = nullptr;
    if (selected && !d->target.rgb && d->target.chunky && d->target.palette)
        pens = d->target.chunky, *palette = d->target.palette;
    else if (!selected && !d->bgcopyrgb && d->bgcopychunky && d->bgpic && d->bgpic->master.palette)
        pens = d->bgcopychunky, *palette = d->bgpic->master.palette;
    if (pens) *depth = current && current->depth ? static_cast<int32_t>(current->depth) : 8;
    return pens;
}

// A draw into a selected object records the change and does not concern the window (but while
// double buffering, Flip shows what the drawing picture took); a draw into the display is shown.
void FinishTargetDraw(displayarrayinfo *d, int32_t x, int32_t y, int32_t w, int32_t h) {
    const bool selected = d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC;
    if (selected) {
        if (bgpicarrayinfo *t = CurrentDrawTarget()) t->targetchanged = 1;
        if (d->doublebuffer) AddDisplayRefreshRect(x, y, w, h);
        return;
    }
    if (d->targetkind == KS_TYPE_DISPLAY) ShowPictureRect(d, x, y, w, h);
}

void RegisterDrawSource(int32_t type, drawsourcefunc lookup) {
    if (lookup)
        Sources()[type] = lookup;
    else
        Sources().erase(type);
}

drawsourcefunc FindDrawSource(int32_t type) {
    auto it = Sources().find(type);
    return it == Sources().end() ? nullptr : it->second;
}

namespace {

// The picture of a vector object of width x height at (x, y) rendered at the transform: the
// rasters, their place and size as TransformImageData gives them. The picture's natural size is the
// unit (the object may have been scaled since).
int RenderPictureTransformed(pictureinfo *picture, int32_t x, int32_t y, int32_t width, int32_t height,
                             const drawtransforminfo *transform, bitmapset *out, int32_t *outx, int32_t *outy,
                             int32_t *outwidth, int32_t *outheight) {
    const matrix2dinfo &m = transform->matrix;
    GetTransformedBounds(x, y, width, height, &m, outx, outy, nullptr, nullptr, transform->anchorx,
                         transform->anchory);
    GetTransformedSize(transform, width, height, outwidth, outheight);
    *out = bitmapset{};
    if (*outwidth < 1 || *outheight < 1 || CheckBitmapSize(uint32_t(*outwidth), uint32_t(*outheight), 4))
        return ERR_MEM;
    int32_t pw = 0, ph = 0;
    GetPictureSize(picture, &pw, &ph);
    if (pw < 1 || ph < 1) pw = width, ph = height;
    const double ux = double(width) / pw, uy = double(height) / ph;
    const double matrix[4] = {m.a * ux, m.b * uy, m.c * ux, m.d * uy};
    return TransformPicture(picture, matrix, 0, 0, *outwidth, *outheight, -1, nullptr, &out->rgb, &out->mask,
                            &out->alpha, nullptr);
}

} // namespace

int DrawObjectTransformed(vmstateinfo *L, const drawobjectinfo *r) {
    if (r->ownrgb) *r->ownrgb = 0;
    if (r->ownchunky) *r->ownchunky = 0;
    if (r->flags & DRAWOBJ_RERENDER) return ERR_UNIMPLCMD; // layers are not built
    displayarrayinfo *d = CurrentDisplay();
    drawsourceinfo src{};
    int32_t w = 0, h = 0;
    if (int err = LookUp(L, r, &src, &w, &h)) return err;
    workingset ws;
    ws.set = src.bitmaps, ws.temporary = src.temporary;
    if (src.bitmaps.chunky && !CheckTargetDepth(src.bitmaps.palette, src.depth)) return ERR_DEPTHMISMATCH;
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    drawtransforminfo tf;
    drawattrinfo at;
    if (int err = ReadOptions(L, r, w, h, 0, 0, &tf, &at)) return err;
    const int32_t areaw = d && d->bgpic ? d->bgpic->width : 0, areah = d && d->bgpic ? d->bgpic->height : 0;
    int32_t x = ResolveXPosition(r->x, w, areaw, tf.anchorx);
    int32_t y = ResolveYPosition(r->y, h, areah, tf.anchory);
    int32_t sx = 0, sy = 0;
    if (int err = ResolveSource(r, src, &sx, &sy, &w, &h)) return err;
    if (r->type == KS_TYPE_BGPICPART && r->withlayers && !r->outrgb)
        if (int err = TakeComposedPart(L, src, ws, &sx, &sy, w, h)) return err;
    if (r->outrgb) {
        if (d && d->layers) {
            *r->outrgb = nullptr;
            if (r->outchunky) *r->outchunky = nullptr;
            if (r->outpalette) *r->outpalette = nullptr;
            if (r->outdepth) *r->outdepth = 0;
            return 0;
        }
        return HandOut(r, src, sx, sy, w, h);
    }
    if (!d) return ERR_FINDDISPLAY;
    if (DrawingMakesLayers(d) &&
        (r->type == KS_TYPE_BRUSH || r->type == KS_TYPE_BRUSHPART || r->type == KS_TYPE_BGPICPART))
        return InsertObjectLayer(L, r, src, ws, sx, sy, x, y, w, h, tf, at);
    const int32_t ow = w, oh = h;
    if (!IsIdentityMatrix(tf.matrix)) {
        bitmapset fresh{};
        int32_t nx = 0, ny = 0, nw = 0, nh = 0;
        // A vector object drawn whole is rendered anew at the transform, not resampled.
        const bool render =
            src.vector && src.picture && sx == 0 && sy == 0 && w == src.width && h == src.height;
        if (int err = render
                          ? RenderPictureTransformed(src.picture, x, y, w, h, &tf, &fresh, &nx, &ny, &nw, &nh)
                          : TransformImageData(&ws.set, src.transparentpen, sx, sy, x, y, w, h, &tf,
                                               tf.smoothscale, &fresh, &nx, &ny, &nw, &nh))
            return err;
        ws.Adopt(fresh);
        x = nx, y = ny, w = nw, h = nh, sx = sy = 0;
    }
    const bool filters = AnyFilterEnabled(at.filters);
    if (filters && !ws.temporary) {
        // Filters change pixels: they run on a copy of the drawn rectangle, never on the object.
        bitmapset part{};
        if (int err = CopyBitmapRegion(&ws.set, sx, sy, w, h, &part)) return err;
        ws.Adopt(part);
        sx = sy = 0;
    }
    if (filters) RunDrawFilters(&at, &ws.set, w, h);
    if (at.transparency != 0 && !ws.temporary && (sx || sy || w != src.width || h != src.height)) {
        // A part of the object's own rasters: cut it first so that the temporary plane lines up.
        bitmapset part{};
        if (int err = CopyBitmapRegion(&ws.set, sx, sy, w, h, &part)) return err;
        ws.Adopt(part);
        sx = sy = 0;
    }
    if (!ws.temporary && DrawsIntoItself(d, ws.set)) {
        // A part of the target picture itself (a picture's part moved within it): a blit over
        // overlapping rows would read what it has already written.
        bitmapset part{};
        if (int err = CopyBitmapRegion(&ws.set, sx, sy, w, h, &part)) return err;
        ws.Adopt(part);
        sx = sy = 0;
    }
    if (int err = ApplyTransparency(at, ws, w, h)) return err;
    if (r->flags & (DRAWOBJ_PREPARE | DRAWOBJ_REPLACE)) return 0;
    x -= vm_NumberToInt32(ow * tf.anchorx);
    y -= vm_NumberToInt32(oh * tf.anchory);
    DrawDirect(L, d, ws, src.transparentpen, sx, sy, x, y, w, h);
    return 0;
}

int DrawBitmapSetToTarget(vmstateinfo *L, const bitmapset *set, uint32_t colour, int32_t x, int32_t y,
                          int32_t width, int32_t height) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    workingset ws;
    ws.set = *set;
    const bool colouronly = !set->rgb && !set->chunky && set->alpha;
    DrawDirect(L, d, ws, colouronly ? colour & 0xFFFFFFu : kNoPen, 0, 0, x, y, width, height);
    return 0;
}

int DrawBrushSimple(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int optionsindex) {
    drawobjectinfo r{};
    r.type = KS_TYPE_BRUSH, r.id = id, r.x = x, r.y = y, r.optionsindex = optionsindex;
    return DrawObjectTransformed(L, &r);
}

int TransformImageData(const bitmapset *source, uint32_t transparentpen, int32_t srcx, int32_t srcy,
                       int32_t x, int32_t y, int32_t width, int32_t height,
                       const drawtransforminfo *transform, int smooth, bitmapset *out, int32_t *outx,
                       int32_t *outy, int32_t *outwidth, int32_t *outheight) {
    const matrix2dinfo &m = transform->matrix;
    GetTransformedBounds(x, y, width, height, &m, outx, outy, nullptr, nullptr, transform->anchorx,
                         transform->anchory);
    GetTransformedSize(transform, width, height, outwidth, outheight);
    *out = bitmapset{};
    if (IsIdentityMatrix(m)) return CopyBitmapRegion(source, srcx, srcy, width, height, out);
    if (IsPureScaleMatrix(m)) {
        if (int err = ScaleBitmapSet(source->rgb, source->mask, source->alpha, source->chunky, srcx, srcy,
                                     width, height, *outwidth, *outheight, smooth, out))
            return err;
    } else {
        const int32_t fill = transparentpen == kNoPen ? -1 : static_cast<int32_t>(transparentpen);
        if (int err = TransformBitmapSet(source->rgb, source->mask, source->alpha, source->chunky, srcx, srcy,
                                         width, height, &m, smooth, fill, nullptr, &out->rgb, &out->mask,
                                         &out->alpha, &out->chunky, outwidth, outheight))
            return err;
    }
    // The palette goes along with pens.
    if (source->palette && out->chunky) {
        out->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
        if (!out->palette) {
            DeleteBitmapSet(out);
            return ERR_MEM;
        }
        std::memcpy(out->palette, source->palette, 256 * sizeof(uint32_t));
    }
    return 0;
}
