// The shape renderer: outlines to coverage planes, planes composed into a bitmap set, the set drawn
// into the drawing target.
#include "draw/shapes/shaperender.h"

#include "core/applet/applet.h"
#include "core/errors/errors.h"
#include "display/display.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/rasterops.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapedirect.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapepens.h"
#include "draw/vector/inbuiltvector.h"
#include "gfx/fills.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/raster/shapemask.h"
#include "platform/os/ksos.h"
#include "text/fonts/freetypefont.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Null until SetLineBasedShapesLink installs a reader. UseAnalyticCurves counts null as an answer
// of 0, so curves stay analytic when no reader is linked, provided the applet version check
// passes.
int (*g_lineBasedShapes)(void); // main thread: the legacy switch's reader

// One pixel in the units of the outline's fill vertices. Moving those vertices by whole pixels
// means adding multiples of this: two pixels are 131072.
constexpr double kOne = 65536.0;

struct maskdeleter {
    void operator()(shapemaskinfo *m) const { FreeShapeMask(m); }
};
using maskptr = std::unique_ptr<shapemaskinfo, maskdeleter>;

// A coverage plane and where it lies in the shape's bitmap.
struct coverage {
    // Null when the mask was not made, so test it before reading its size or pixels. The mask is
    // freed with this struct, while the plane lists built from it only borrow the raw pointer.
    maskptr mask;
    int32_t x = 0, y = 0;
};

// The shape's bitmap while it is composed: colours without alpha (0xRRGGBB) and an alpha plane.
struct canvas {
    // Both vectors hold width * height entries in row order, so one index y * width + x serves
    // colour and alpha alike. They start at zero, and a pixel no plane touches keeps alpha 0.
    int32_t width, height;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> alpha;
};

// Paints the plane's colour (or its fill colours) through its coverage over what the canvas holds
// (source over destination, colours kept unpremultiplied).
void Paint(canvas &c, const directplaneinfo &p) {
    // The mask may lie partly or wholly outside the canvas: rows and columns beyond it are skipped
    // here, so callers need not clip. Pixels with zero coverage are left alone, even when the
    // plane punches.
    const shapemaskinfo *m = p.mask;
    for (int32_t r = 0; r < m->height; r++) {
        int32_t y = p.y + r;
        if (y < 0 || y >= c.height) continue;
        const uint8_t *row = m->pixels + static_cast<size_t>(r) * m->stride;
        for (int32_t col = 0; col < m->width; col++) {
            int32_t x = p.x + col;
            if (x < 0 || x >= c.width || !row[col]) continue;
            size_t i = static_cast<size_t>(y) * c.width + x;
            // Fill colours are indexed by the mask's own row and column, not the canvas position,
            // so the fill array must cover the whole mask and move with it. The top byte is
            // dropped because the canvas keeps alpha in its own plane.
            const uint32_t px =
                p.fills ? p.fills[static_cast<size_t>(r) * p.fillstride + col] & 0xFFFFFFu : p.colour;
            uint32_t rgb = c.rgb[i], alpha = c.alpha[i];
            ComposeCoverage(rgb, alpha, row[col], px, p.opacity, p.punch);
            c.rgb[i] = rgb, c.alpha[i] = static_cast<uint8_t>(alpha);
        }
    }
}

maskptr NewMask(int32_t width, int32_t height) {
    // The result code of CreateShapeMask is not looked at; failure shows as a null pointer. Every
    // caller has to test the returned mask before use.
    shapemaskinfo *m = nullptr;
    CreateShapeMask(width, height, &m, nullptr, nullptr);
    return maskptr(m);
}

// A plane of full coverage (thickness 0) or a one-pixel frame.
maskptr RectCoverage(int32_t width, int32_t height, bool frame) {
    maskptr m = NewMask(width, height);
    if (!m) return m;
    // Writes just the covered pixels. For a frame the inside is not touched, so this relies on a
    // new mask starting out at zero coverage.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (!frame || x == 0 || y == 0 || x == width - 1 || y == height - 1)
                m->pixels[static_cast<size_t>(y) * m->stride + x] = 255;
    return m;
}

bool IsRounded(const shapedrawinfo *s) {
    // A single non-zero corner level is enough to make the box a rounded one and take it off the
    // plain box route.
    return s->type == KS_TYPE_BOX && (s->corners[0] || s->corners[1] || s->corners[2] || s->corners[3]);
}

bool IsAnalytic(const shapedrawinfo *s) {
    // The linebased switch outranks the type: once it is set, even a circle is drawn as a polygon.
    // RenderShapeBitmaps sets it as the fallback, so ask again after that point rather than
    // keeping an earlier answer.
    if (s->linebased) return false;
    return s->type == KS_TYPE_CIRCLE || s->type == KS_TYPE_ELLIPSE || s->type == KS_TYPE_ARC || IsRounded(s);
}

shapeoutlineinfo OutlineRequest(const shapedrawinfo *s, const double *matrix, int32_t grow, bool fill,
                                int32_t linewidth) {
    // The pixel pointer stays null here, which makes the request a measuring one: the rasteriser
    // then reports planewidth and planeheight. AnalyticCoverage adds pixels and a plane size to
    // draw. The matrix and the corners are borrowed, so both must outlive the request.
    shapeoutlineinfo o{};
    o.type = s->type, o.rx = s->rx, o.ry = s->ry;
    o.startangle = s->startangle, o.endangle = s->endangle;
    o.width = s->width, o.height = s->height;
    o.clockwise = static_cast<uint32_t>(s->clockwise);
    o.grow = grow, o.matrix = matrix, o.corners = s->corners;
    o.fill = fill ? 1 : 0, o.linewidth = linewidth;
    return o;
}

int AnalyticCoverage(const shapedrawinfo *s, const double *matrix, int32_t grow, bool fill, int32_t linewidth,
                     int32_t width, int32_t height, maskptr *out) {
    *out = NewMask(width, height);
    // Width and height must come from a measuring pass with the same matrix, grow, fill and line
    // width, or the outline will not match its plane. If rasterising fails after this point the
    // mask stays in out and is freed by its owner.
    if (!*out) return ERR_MEM;
    shapeoutlineinfo o = OutlineRequest(s, matrix, grow, fill, linewidth);
    o.pixels = (*out)->pixels, o.bytesperrow = (*out)->stride;
    o.planewidth = width, o.planeheight = height;
    return RasterizeShapeOutline(&o);
}

int PolygonCoverage(const double *vertices, int32_t count, int32_t width, int32_t height, int32_t antialias,
                    int32_t thickness, maskptr *out) {
    *out = NewMask(width, height);
    // Thickness 0 asks for the filled polygon, a larger value for an outline of that many pixels.
    // The vertices are in 1/65536 pixel, already shifted so that they lie inside the plane.
    if (!*out) return ERR_MEM;
    return RasterizeShape(out->get(), vertices, count, antialias, thickness);
}

// The colours of a gradient or texture fill, width x height.
int FillColours(vmstateinfo *L, const shapedrawinfo *s, int32_t width, int32_t height,
                std::vector<uint32_t> *out) {
    return FillStyleColours(L, s->style, s->transform, width, height, out);
}

// The canvas as an RGB bitmap with its alpha plane.
int MakeBitmapSet(const canvas &c, bitmapset *set) {
    // On success the caller owns both bitmaps and releases them with DeleteBitmapSet. On failure
    // the set has been emptied again, so callers can return the error without cleaning up.
    set->rgb = CreateRGBBitmap(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), 0, nullptr);
    if (!set->rgb) return ERR_BITMAP;
    set->alpha =
        CreateAlphaBitmap(static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), 1, nullptr, 0);
    if (!set->alpha) {
        DeleteBitmapSet(set);
        return ERR_ALLOCALPHA;
    }
    bitmaplockinfo lk{};
    uint8_t *plane = nullptr;
    uint32_t bpr = 0;
    uintptr_t planelock = LockPlanePixels(set->alpha, &plane, &bpr, 1);
    if (!LockBitmapPixels(set->rgb, 0, &lk) || !planelock) {
        if (planelock) UnlockPlanePixels(planelock);
        DeleteBitmapSet(set);
        return ERR_LOCKBMAP;
    }
    // The cache starts with colour 0 already converted, so a canvas beginning with untouched
    // pixels needs no special first step. Colour and converted pixel must change together, or a
    // run would be written in the previous colour.
    uint32_t lastcolour = 0, lastpixel = ConvertColorToPixel(0, lk.pixelformat, 0);
    for (int32_t y = 0; y < c.height; y++) {
        // The RGB bitmap's rowlength counts pixels and is multiplied by the pixel size, while the
        // alpha plane's bpr is already in bytes. Mixing the two up skews every row after the
        // first.
        uint8_t *row = lk.pixels + static_cast<size_t>(y) * lk.rowlength * lk.bytesperpixel;
        for (int32_t x = 0; x < c.width; x++) {
            size_t i = static_cast<size_t>(y) * c.width + x;
            // Shapes are runs of few colours: convert each colour once per run.
            if (c.rgb[i] != lastcolour)
                lastcolour = c.rgb[i], lastpixel = ConvertColorToPixel(lastcolour, lk.pixelformat, 0);
            // The pixel goes out byte by byte, as many bytes as the format has: two for a 16-bit
            // bitmap, three for a 24-bit one. The cap of four keeps the copy inside the 32-bit
            // variable.
            uint32_t v = lastpixel;
            std::copy(reinterpret_cast<uint8_t *>(&v),
                      reinterpret_cast<uint8_t *>(&v) + std::min(lk.bytesperpixel, 4u),
                      row + static_cast<size_t>(x) * lk.bytesperpixel);
            plane[static_cast<size_t>(y) * bpr + x] = c.alpha[i];
        }
    }
    UnlockBitmapPixels(&lk);
    UnlockPlanePixels(planelock);
    return 0;
}

} // namespace

bool ShapesBecomeLayers(void) {
    // With no current display the answer is false, and drawing then goes on as if layers were off.
    // Several steps of the renderer ask this again, so the target must not change in the middle of
    // a shape.
    const displayarrayinfo *d = CurrentDisplay();
    // A selected brush, mask or alpha channel takes the pixels whatever the display does.
    return d && d->layers && (d->targetkind == KS_TYPE_DISPLAY || d->targetkind == KS_TYPE_BGPIC);
}

namespace {

// Copies the style into the request: fill, edge and shadow (the latter two only for filled shapes),
// and on palette targets drawn in pens no transparency.
void ApplyShapeStyle(shapedrawinfo *s, uint32_t color) {
    ApplyRequestStyle(s, s->style, color);
    if (s->fillstyle == FILLNONE) {
        s->edgeon = 0, s->edgesize = 0, s->edgetransparency = 0;
        s->shadowon = 0, s->shadowsize = 0, s->shadowtransparency = 0;
    }
    // Pens have no room for translucency, so it is cleared on a palette target. Two cases keep it:
    // REMAP mode, where colours are matched to the palette, and requests that set
    // keeptransparency.
    if (!s->keeptransparency && s->palettemode != PALETTEMODE_REMAP && CurrentTargetHasPalette())
        s->filltransparency = s->edgetransparency = s->shadowtransparency = 0;
}

} // namespace

void SetLineBasedShapesLink(int (*reader)(void)) { g_lineBasedShapes = reader; }

bool UseAnalyticCurves(void) {
    // Both conditions must hold: the legacy switch reads 0 and the applet version check for 6.0
    // passes. Otherwise circles, ellipses, arcs and rounded boxes are built as polygons.
    const int legacy = g_lineBasedShapes ? g_lineBasedShapes() : 0;
    return legacy == 0 && CheckAppletVersion(6, 0);
}

int MakeColourSet(const shapemaskinfo *mask, uint32_t colour, uint32_t opacity, bitmapset *set,
                  bool alphaonly) {
    *set = bitmapset{};
    // With alphaonly the set gets an alpha plane and no RGB bitmap, so the colour argument is not
    // used here and has to be given again when the set is drawn, as RenderShape does with
    // s->color.
    if (alphaonly) {
        // The coverage itself, at the opacity, becomes the alpha plane the colour is drawn through.
        if (opacity < 255) {
            // Scales the caller's mask in place, so a mask must not be passed twice with an
            // opacity below 255. Adding 127 rounds to the nearest value: coverage 129 at opacity
            // 128 gives 16639 / 255 = 65, where plain division would give 64.
            for (int32_t y = 0; y < mask->height; y++) {
                uint8_t *row = mask->pixels + static_cast<size_t>(y) * mask->stride;
                for (int32_t x = 0; x < mask->width; x++)
                    row[x] = static_cast<uint8_t>((row[x] * opacity + 127) / 255);
            }
        }
        set->alpha = CreateAlphaBitmap(static_cast<uint32_t>(mask->width),
                                       static_cast<uint32_t>(mask->height), 0, nullptr, 0);
        if (!set->alpha) return ERR_ALLOCALPHA;
        uint8_t *plane = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(set->alpha, &plane, &bpr, 1);
        if (!lock) {
            DeleteBitmapSet(set);
            return ERR_LOCKBMAP;
        }
        // Rows are copied one at a time because the mask's stride and the plane's bytes per row
        // may differ.
        for (int32_t y = 0; y < mask->height; y++)
            std::copy(mask->pixels + static_cast<size_t>(y) * mask->stride,
                      mask->pixels + static_cast<size_t>(y) * mask->stride + mask->width,
                      plane + static_cast<size_t>(y) * bpr);
        UnlockPlanePixels(lock);
        return 0;
    }
    // The ordinary form paints the mask over an empty canvas, which gives an RGB bitmap plus
    // alpha. The mask itself is left unchanged on this road.
    canvas c{mask->width, mask->height, {}, {}};
    c.rgb.assign(static_cast<size_t>(c.width) * c.height, 0);
    c.alpha.assign(c.rgb.size(), 0);
    Paint(c, directplaneinfo{mask, 0, 0, colour, nullptr, 0, opacity, false, false});
    return MakeBitmapSet(c, set);
}

bool CurrentTargetHasPalette(void) {
    const displayarrayinfo *d = CurrentDisplay();
    // Brushes and other offscreen targets count as palette targets only with both a chunky bitmap
    // and a palette. For the display and background pictures the presence of bgcopychunky decides.
    if (!d) return false;
    if (d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC)
        return d->target.chunky && d->target.palette;
    return d->bgcopychunky != nullptr;
}

shapetargetinfo CurrentShapeTarget(void) {
    shapetargetinfo t{nullptr, 0, 0};
    displayarrayinfo *d = CurrentDisplay();
    const clipregionarrayinfo *clip = nullptr;
    const uint32_t *palette = nullptr;
    int32_t depth = 0;
    // The target's own pens come first. Only when there are none, and layers are on, is the
    // background picture's master palette taken. If neither applies the palette stays null and the
    // depth 0, which tells the pen code to work in colours.
    if (d && DrawTargetPens(d, &palette, &depth, &clip))
        t = {palette, static_cast<uint32_t>(depth), d->targetkind == KS_TYPE_DISPLAY};
    else if (d && d->layers && d->bgpic && d->bgpic->master.palette && d->bgpic->master.chunky)
        t = {d->bgpic->master.palette, d->bgpic->depth, 1}; // a palette display composing layers
    return t;
}

int DrawPlanesInPens(vmstateinfo *L, const shapepenplane *planes, int32_t count, const shapepenrequest &rq,
                     bool *drawn) {
    *drawn = false;
    displayarrayinfo *d = CurrentDisplay();
    const clipregionarrayinfo *clip = nullptr;
    const uint32_t *palette = nullptr;
    int32_t depth = 0;
    bitmapinfo *plane = d ? DrawTargetPens(d, &palette, &depth, &clip) : nullptr;
    // Returning 0 with drawn still false is not a failure: it tells the caller to carry on with
    // the colour road. The flag turns true only after the planes have reached the target.
    if (!plane || rq.width < 1 || rq.height < 1) return 0;
    const shapetargetinfo target{palette, static_cast<uint32_t>(depth), d->targetkind == KS_TYPE_DISPLAY};
    shapepeninfo pens{};
    pens.width = rq.width, pens.height = rq.height;
    pens.palettemode = rq.palettemode;
    pens.fillcolor = rq.fillcolour, pens.shadowcolor = rq.shadowcolour, pens.bordercolor = rq.bordercolour;
    pens.drawpen = rq.style->drawpen, pens.shadowpen = rq.style->shadowpen,
    pens.borderpen = rq.style->borderpen;
    pens.antialias = rq.antialias, pens.shadowon = rq.shadowon, pens.borderon = rq.borderon;
    pens.fillstyle = rq.fillstyle;
    pens.texture = &rq.style->texture;
    pens.attrs = rq.attrs;
    pens.filltransparency = rq.filltransparency, pens.shadowtransparency = rq.shadowtransparency;
    pens.bordertransparency = rq.bordertransparency;
    if (int err = PrepareShapePens(L, &target, &pens)) return err;
    if (!pens.pensused) return 0; // drawn in colours, matched to the target's pens by the blit
    // Every role's pen: 255 minus its transparency, as the plane writers store it.
    const uint32_t rolepen[3] = {255u - (pens.shadowtransparency & 255),
                                 255u - (pens.bordertransparency & 255),
                                 255u - (pens.filltransparency & 255)};
    uint8_t *px = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(pens.chunky, &px, &bpr, 1);
    if (!lock) {
        FreeShapePens(&pens);
        return ERR_LOCKBMAP;
    }
    // Planes go in list order and a later one overwrites the pens of an earlier one, so callers
    // must list shadow, then edge, then fill. Nothing is blended, as a pixel holds just one pen.
    for (int32_t i = 0; i < count; i++) {
        const shapepenplane &p = planes[i];
        if (!p.mask) continue;
        const auto pen = static_cast<uint8_t>(rolepen[std::clamp(p.role, 0, 2)]);
        // Without anti-aliasing a pixel is the pen's where the shape covers at least half of it.
        const uint32_t least = p.binary ? 1u : 128u;
        for (int32_t r = 0; r < p.mask->height; r++) {
            const int32_t y = p.y + r;
            if (y < 0 || y >= rq.height) continue;
            const uint8_t *row = p.mask->pixels + static_cast<size_t>(r) * p.mask->stride;
            uint8_t *dest = px + static_cast<size_t>(y) * bpr;
            // Clips the columns once per row instead of testing each pixel. With p.x = -3, a mask
            // 10 wide and a request 5 wide, c runs from 3 to 7 and fills columns 0 to 4.
            const int32_t c0 = std::max(0, -p.x), c1 = std::min(p.mask->width, rq.width - p.x);
            for (int32_t c = c0; c < c1; c++)
                if (row[c] >= least) dest[p.x + c] = pen;
        }
    }
    UnlockPlanePixels(lock);
    // The set only borrows the chunky bitmap and palette; FreeShapePens releases them below, so
    // this set must not be deleted as well. Pixels no plane reached still hold the colour key and
    // leave the target as it was.
    const bitmapset set{nullptr, nullptr, nullptr, pens.chunky, pens.palette};
    DrawRasterSetToPlanes(L, &set, pens.colourkey, 0, 0, plane, palette, depth,
                          pens.palette && rq.palettemode == PALETTEMODE_REMAP ? PALETTEMODE_REMAP
                                                                              : PALETTEMODE_PEN,
                          0, 0, rq.x, rq.y, rq.width, rq.height, clip);
    FinishTargetDraw(d, rq.x, rq.y, rq.width, rq.height);
    FreeShapePens(&pens);
    *drawn = true;
    return 0;
}

int RenderShapeBitmaps(vmstateinfo *L, shapedrawinfo *s, uint32_t flags, bitmapset *set,
                       shapelayerstateinfo *record) {
    *set = bitmapset{};
    // Works on a copy, since the steps below scale and clamp sizes and may move form styles into
    // the attributes. The request points at the copy while this runs, and the guard below puts the
    // caller's pointer back on every return, before the copy goes out of scope.
    drawstyleinfo style = *(s->style ? s->style : GetDrawState());
    drawstyleinfo *callerstyle = s->style;
    s->style = &style;
    struct restore {
        shapedrawinfo *s;
        drawstyleinfo *style;
        ~restore() { s->style = style; }
    } restoring{s, callerstyle};
    if (ShapesBecomeLayers() && !(flags & (SHAPERENDER_RERENDER | SHAPERENDER_REBUILD)) && s->attrs) {
        // The layer engine draws EDGE and SHADOW as the layer's border and shadow.
        const shapetargetinfo target = CurrentShapeTarget();
        // This changes the caller's attributes and may change s->color, so it has to come before
        // ApplyShapeStyle reads the colour and the style. Re-rendering and rebuilding skip it.
        if (int err = MoveFormStyleToAttrs(&style, s->attrs, s->palettemode, &target, &s->color)) return err;
    }
    drawtransforminfo identity{};
    identity.matrix = {1, 0, 0, 1};
    drawtransforminfo *transform = s->transform;
    const matrix2dinfo m = transform ? transform->matrix : identity.matrix;
    // With layers on, a shape with a real transform is not rendered here. It is only recorded,
    // with its sizes unscaled, and gets its pixels when the call comes back with
    // SHAPERENDER_RERENDER.
    const bool keep = ShapesBecomeLayers() && !IsIdentityMatrix(m) && !(flags & SHAPERENDER_RERENDER);
    if (!keep) {
        // Only the size of the matrix's first element counts, so a mirrored shape scales like an
        // unmirrored one. A shadow of 4 with a = -2.5 becomes 10; a line of 3 with a = 0.1 rounds
        // to 0 and is raised to 1. The border size is clamped but not scaled.
        const double scale = std::fabs(m.a);
        style.shadowsize =
            static_cast<int32_t>(std::clamp<double>(std::lrint(style.shadowsize * scale), 1, 64));
        style.linewidth =
            static_cast<int32_t>(std::clamp<double>(std::lrint(style.linewidth * scale), 1, 1 << 20));
        style.bordersize = std::clamp(style.bordersize, 1, 64);
        if (style.shadowdir >= 8 || style.shadowdir < 0) style.shadowdir = SHDWSOUTHEAST;
        if (style.fillstyle >= 4 || style.fillstyle < 0) style.fillstyle = FILLNONE;
    }
    // Must follow the scaling and clamping above, because it copies the style into the request
    // that the rest of the function reads. The record is taken next, before the early return, so
    // that a kept shape is recorded too.
    ApplyShapeStyle(s, s->color);
    if (record) RecordShapeState(s, record);
    if (keep) return 0; // the layer engine renders the transformed shape
    // The analytic rasteriser runs on FreeType; without it curves take the polygon road.
    if (IsAnalytic(s) && !GetFreeTypeLibrary() && InitFreeType() != 0) s->linebased = 1;
    // The route is settled here, after the FreeType fallback may have switched linebased on. A
    // shape that is neither a plain box nor analytic goes through the polygon rasteriser.
    const bool plainbox = s->type == KS_TYPE_BOX && !s->linebased && !IsRounded(s);
    const bool analytic = IsAnalytic(s);
    const int32_t w = style.linewidth;
    const bool outline = s->fillstyle == FILLNONE;
    const int32_t aa = static_cast<int32_t>(s->antialias);
    const double matrix[4] = {m.a, m.b, m.c, m.d};
    shapeoutlineresult outl{};
    // Effects need the finished bitmap, so any of them rules out the roads that write straight
    // into the target: the direct box, the pen planes and the span composition.
    const bool effects =
        (flags & (SHAPERENDER_RERENDER | SHAPERENDER_EFFECTS)) || (s->attrs && HasDrawEffects(s->attrs));
    if (plainbox) {
        PlainBoxGeometry(s);
        if ((flags & SHAPERENDER_DIRECT) && !effects) {
            const int err = DrawPlainBoxToTarget(L, s);
            // kDirectBoxGeneral means the box was not handled and the general road goes on. Any
            // other result is final, including 0 for a box already drawn.
            if (err != kDirectBoxGeneral) return err;
        }
    } else {
        shapemeasureinfo measure{};
        if (analytic) {
            // A measuring pass without pixels, for the plane sizes FillOutline needs to lay out
            // the shape. The masks made later must use the same arguments, and the edge is the
            // same outline grown by edgesize and always filled.
            shapeoutlineinfo o = OutlineRequest(s, matrix, 0, !outline, w);
            if (int err = RasterizeShapeOutline(&o)) return err;
            measure.fillwidth = o.planewidth, measure.fillheight = o.planeheight;
            if (s->edgeon) {
                shapeoutlineinfo e = OutlineRequest(s, matrix, s->edgesize, true, w);
                if (int err = RasterizeShapeOutline(&e)) return err;
                measure.edgewidth = e.planewidth, measure.edgeheight = e.planeheight;
            }
        }
        if (int err = FillOutline(s, analytic ? &measure : nullptr, &outl)) return err;
    }
    // Outlines of two pixels and more need room for the pen around the outline.
    std::vector<double> fillpoints;
    // A private copy, because thick outlines shift these points below while the points held in
    // outl stay as they were.
    if (!plainbox) fillpoints.assign(outl.fill, outl.fill + 2 * outl.fillcount);
    if (outline && w >= 2) {
        if (!analytic && !plainbox) {
            // Makes room for half the pen on each side. At w = 5 the planes grow by 5, the points
            // move right and down by 2 pixels, and the bitmap's origin moves back by 2, so the
            // outline stays where it was. Analytic shapes only need the origin moved, as they were
            // measured with the line width.
            s->bitmapwidth += w, s->bitmapheight += w, s->fillwidth += w, s->fillheight += w;
            for (double &v : fillpoints) v += (w / 2) * kOne;
        }
        s->bitmapx -= w / 2, s->bitmapy -= w / 2;
    }
    // Sizes are raised to at least 1 first, since a negative one cast to unsigned would look
    // enormous. The empty case is dealt with next and counts as success with nothing to draw.
    if (int err = CheckBitmapSize(static_cast<uint32_t>(std::max(s->bitmapwidth, 1)),
                                  static_cast<uint32_t>(std::max(s->bitmapheight, 1)), 4))
        return err == ERR_MEM ? ERR_MEM : ERR_BITMAP;
    if (s->bitmapwidth < 1 || s->bitmapheight < 1) return 0;
    coverage fill, edge;
    fill.x = s->fillx, fill.y = s->filly;
    edge.x = outl.shapex, edge.y = outl.shapey;
    int32_t ew = outl.edgewidth, eh = outl.edgeheight;
    if (plainbox) {
        int32_t left = 0, top = 0;
        // A switched-off shadow is passed as size 0, so it adds no margin. The edge box starts
        // after the margin at the left and top, and is larger than the box by edgesize on each
        // side: a width of 100 with an edge of 3 gives 106.
        GetShadowOffsets(s->shadowon ? s->shadowsize : 0, s->shadowdir, &left, &top, nullptr, nullptr);
        edge.x = left, edge.y = top;
        ew = s->width + 2 * s->edgesize, eh = s->height + 2 * s->edgesize;
        fill.mask = RectCoverage(s->width, s->height, outline);
        if (!fill.mask) return ERR_MEM;
        if (s->edgeon && !(edge.mask = RectCoverage(ew, eh, false))) return ERR_MEM;
    } else if (analytic) {
        if (int err = AnalyticCoverage(s, matrix, 0, !outline, w, s->fillwidth, s->fillheight, &fill.mask))
            return err;
        if (s->edgeon)
            if (int err = AnalyticCoverage(s, matrix, s->edgesize, true, w, ew, eh, &edge.mask)) return err;
    } else {
        if (int err = PolygonCoverage(fillpoints.data(), outl.fillcount, s->fillwidth, s->fillheight, aa,
                                      outline ? w : 0, &fill.mask))
            return err;
        if (s->edgeon)
            if (int err = PolygonCoverage(outl.edge, outl.edgecount, ew, eh, aa, 0, &edge.mask)) return err;
    }
    const double ax = s->transform ? s->transform->anchorx : 0, ay = s->transform ? s->transform->anchory : 0;
    // The anchor's share of the shape's size is cut to whole pixels: a width of 101 at anchor 0.5
    // moves the bitmap left by 50.
    const int32_t drawx = s->bitmapx - static_cast<int32_t>(s->width * ax),
                  drawy = s->bitmapy - static_cast<int32_t>(s->height * ay);
    // Tried before any colour is composed. If the target has no pens, or pens turn out not to be
    // used, nothing has been drawn and the code below goes on in colours. Textures skip this
    // because their pixels are not one pen.
    if ((flags & SHAPERENDER_DIRECT) && !effects && s->fillstyle != FILLTEXTURE) {
        // A target that draws in pens takes shadow, edge and fill as pens of a keyed chunky bitmap.
        shapepenplane penplanes[3];
        int32_t n = 0;
        // Masks of the polygon rasteriser without anti-aliasing, and plain boxes, hold whole or no
        // coverage, so any non-zero value counts. Analytic masks have graded edges and are cut at
        // half coverage instead.
        const bool binary = !analytic && !aa;
        if (s->shadowon) {
            int32_t right = 0, bottom = 0;
            GetShadowOffsets(s->shadowsize, s->shadowdir, nullptr, nullptr, &right, &bottom);
            const coverage &under = s->edgeon ? edge : fill;
            penplanes[n++] = {under.mask.get(), right + (s->edgeon ? 0 : s->fillx - edge.x),
                              bottom + (s->edgeon ? 0 : s->filly - edge.y), 0, binary};
        }
        if (s->edgeon) penplanes[n++] = {edge.mask.get(), edge.x, edge.y, 1, binary};
        penplanes[n++] = {fill.mask.get(), fill.x, fill.y, 2, binary};
        shapepenrequest rq{};
        rq.x = drawx, rq.y = drawy, rq.width = s->bitmapwidth, rq.height = s->bitmapheight;
        rq.palettemode = s->palettemode, rq.style = s->style, rq.attrs = s->attrs;
        rq.fillcolour = s->color, rq.shadowcolour = s->shadowcolor, rq.bordercolour = s->edgecolor;
        rq.antialias = s->antialias, rq.shadowon = s->shadowon, rq.borderon = s->edgeon;
        rq.fillstyle = s->fillstyle;
        rq.filltransparency = s->filltransparency, rq.shadowtransparency = s->shadowtransparency;
        rq.bordertransparency = s->edgetransparency;
        bool drawn = false;
        if (int err = DrawPlanesInPens(L, penplanes, n, rq, &drawn)) return err;
        if (drawn) return 0;
    }
    std::vector<uint32_t> fills;
    const bool filled = s->fillstyle == FILLGRADIENT || s->fillstyle == FILLTEXTURE;
    // Transparency runs the other way round from opacity: 0 becomes 255. Values above 255 are
    // capped first, as the subtraction is unsigned and would otherwise wrap round.
    const uint32_t fillopacity = 255 - std::min(s->filltransparency, 255u);
    // Drawn now into a plain picture: shadow, edge and fill go in span by span.
    const bool direct = (flags & SHAPERENDER_DIRECT) && !effects && CanComposeToTarget();
    // One colour without edge or shadow, drawn straight into the target: the coverage is the whole
    // bitmap, and the colour is drawn through it.
    if (!direct && !s->edgeon && !s->shadowon && !filled && !effects && !ShapesBecomeLayers() && fill.mask &&
        fill.x == 0 && fill.y == 0 && fill.mask->width == s->bitmapwidth &&
        fill.mask->height == s->bitmapheight)
        return MakeColourSet(fill.mask.get(), s->color, fillopacity, set, true);
    if (filled)
        if (int err = FillColours(L, s, s->fillwidth, s->fillheight, &fills)) return err;
    // Coverage of the polygon rasteriser without anti-aliasing is whole or nothing.
    const bool binary = !analytic && !aa;
    directplaneinfo planes[3];
    int32_t count = 0;
    // Appends to the fixed array, which has room for exactly the three roles used below; a fourth
    // call would write past it. The planes point into the coverage objects, so those must live
    // until composing is done.
    auto add = [&](const coverage &from, int32_t x, int32_t y, uint32_t colour, uint32_t transparency) {
        directplaneinfo &p = planes[count++];
        p = directplaneinfo{};
        p.mask = from.mask.get(), p.x = x, p.y = y, p.colour = colour;
        p.opacity = 255 - std::min(transparency, 255u), p.binary = binary;
        return &p;
    };
    if (s->shadowon) {
        // The shadow of the edge, or of the fill where there is none, moved by the shadow's offset.
        int32_t right = 0, bottom = 0;
        GetShadowOffsets(s->shadowsize, s->shadowdir, nullptr, nullptr, &right, &bottom);
        const coverage &under = s->edgeon ? edge : fill;
        // With an edge, the shadow's offset is enough. Without one, the fill's distance from the
        // edge's origin is added: an offset of 8 with fillx 6 and edge.x 4 puts the shadow at 10.
        const int32_t sx = right + (s->edgeon ? 0 : s->fillx - edge.x);
        const int32_t sy = bottom + (s->edgeon ? 0 : s->filly - edge.y);
        add(under, sx, sy, s->shadowcolor, s->shadowtransparency);
    }
    if (s->edgeon) add(edge, edge.x, edge.y, s->edgecolor, s->edgetransparency);
    directplaneinfo *top = add(fill, fill.x, fill.y, s->color, s->filltransparency);
    // Borrows the vector's storage, so the vector must not grow or go away before the planes are
    // composed.
    if (filled) top->fills = fills.data(), top->fillstride = s->fillwidth;
    // A translucent fill over an edge replaces the edge beneath it.
    top->punch = s->edgeon && fillopacity < 255;
    // A plane that could not be made (no memory) draws nothing.
    count = static_cast<int32_t>(
        std::remove_if(planes, planes + count, [](const directplaneinfo &p) { return !p.mask; }) - planes);
    if (direct) {
        // The pixels go into the target here and the set stays empty, which RenderShape reads as
        // nothing left to draw.
        ComposePlanesToTarget(planes, count, drawx, drawy, s->bitmapwidth, s->bitmapheight);
        return 0;
    }
    canvas c{s->bitmapwidth, s->bitmapheight, {}, {}};
    c.rgb.assign(static_cast<size_t>(c.width) * c.height, 0);
    c.alpha.assign(c.rgb.size(), 0);
    for (int32_t i = 0; i < count; i++) Paint(c, planes[i]);
    return MakeBitmapSet(c, set);
}

int RenderShape(vmstateinfo *L, shapedrawinfo *s, uint32_t flags) {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    // Rebuilding needs its matrix before anything else, because RenderShapeBitmaps reads it for
    // the scale and for deciding whether the shape is kept for the layer engine.
    if (flags & SHAPERENDER_REBUILD) BuildDrawMatrix(s->transform, s->width, s->height);
    if (d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
        d->targetkind == KS_TYPE_ALPHACHANNEL)
        if (int err = PrepareMaskAlphaTarget(L)) return err;
    const double ax = s->transform ? s->transform->anchorx : 0, ay = s->transform ? s->transform->anchory : 0;
    // The request's position is replaced by the resolved one before rendering, with the anchor
    // taken into account, so the later steps can rely on plain coordinates.
    s->x = ResolveXPosition(s->x, s->width, 0, ax);
    s->y = ResolveYPosition(s->y, s->height, 0, ay);
    bitmapset set{};
    shapelayerstateinfo record{};
    // Drawn now with layers off: the renderer may compose straight into the target.
    const uint32_t draw =
        !(flags & (SHAPERENDER_REBUILD | SHAPERENDER_NODRAW | SHAPERENDER_RERENDER)) && !ShapesBecomeLayers()
            ? uint32_t{SHAPERENDER_DIRECT}
            : 0u;
    // The set belongs to this function when the call succeeds; each way out below either deletes
    // it or passes it on.
    if (int err = RenderShapeBitmaps(L, s, flags | draw, &set, &record)) return err;
    if (flags & SHAPERENDER_RERENDER) {
        // The layer engine's render: the image goes into the layer, with the anchor's share of the
        // source size that the engine takes off again.
        if (!s->layer) {
            DeleteBitmapSet(&set);
            return 0;
        }
        const layerstateinfo *asset = s->layer->asset;
        // The set is passed on and not deleted here. The added share is in source pixels: a source
        // 200 wide at anchor 0.5 adds 100 to the bitmap's x.
        DeliverLayerImage(L, s->layer,
                          s->bitmapx + static_cast<int32_t>(asset->sourcewidth * s->layer->anchorx),
                          s->bitmapy + static_cast<int32_t>(asset->sourceheight * s->layer->anchory),
                          s->bitmapwidth, s->bitmapheight, &set);
        return 0;
    }
    if (ShapesBecomeLayers()) {
        // A shape kept for the engine (no pixels yet) enters with its own size.
        const bool empty = !set.rgb && !set.alpha && !set.chunky;
        return AddShapeLayer(L, s, &record, s->x, s->y, empty ? s->x : s->bitmapx, empty ? s->y : s->bitmapy,
                             empty ? s->width : s->bitmapwidth, empty ? s->height : s->bitmapheight, &set,
                             flags);
    }
    // Reached with layers off. An empty set means the shape went straight into the target or had
    // no area, so there is nothing to delete either.
    if (!set.rgb && !set.alpha && !set.chunky) return 0;
    if (!(flags & (SHAPERENDER_REBUILD | SHAPERENDER_NODRAW))) {
        int32_t x = s->bitmapx - static_cast<int32_t>(s->width * ax);
        int32_t y = s->bitmapy - static_cast<int32_t>(s->height * ay);
        // If the attributes cannot be applied the drawing is skipped, but the set is still deleted
        // and the first error is returned.
        int err = ApplyDrawAttributes(s->attrs, 0, &set, s->bitmapwidth, s->bitmapheight);
        if (!err) err = DrawBitmapSetToTarget(L, &set, s->color, x, y, s->bitmapwidth, s->bitmapheight);
        DeleteBitmapSet(&set);
        return err;
    }
    // For NODRAW and REBUILD with layers off the picture is thrown away, while the request keeps
    // the position and bitmap size worked out on the way.
    DeleteBitmapSet(&set);
    return 0;
}

namespace {

// The ANTIALIAS bit goes in PEN mode on a palette target.
void DropAntialiasOnPens(drawstyleinfo *style, int32_t palettemode) {
    // Clears the bit in the style struct that was passed in, not in a copy. The draw functions
    // call this before they read FORMSTYLE_ANTIALIAS, since that bit also helps to choose the
    // route.
    if (palettemode == PALETTEMODE_PEN && CurrentTargetHasPalette()) style->formstyle &= ~FORMSTYLE_ANTIALIAS;
}

shapedrawinfo NewRequest(ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t x, int32_t y,
                         uint32_t color, int32_t palettemode, drawtransforminfo *transform,
                         drawattrinfo *attrs) {
    // Fields not set here are zero, including linebased, so each draw function has to choose the
    // route itself after this call.
    shapedrawinfo s{};
    s.layer = layer, s.layerstate = layerstate, s.style = style;
    s.x = x, s.y = y, s.color = color, s.palettemode = palettemode;
    s.transform = transform, s.attrs = attrs;
    s.insertpos = -1;
    return s;
}

} // namespace

int DrawBoxShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t x, int32_t y,
                 int32_t width, int32_t height, uint32_t color, int32_t corners[4], int32_t palettemode,
                 drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // Corrects the caller's array in place, so the corner test and the request below both see the
    // clamped levels.
    ClampCornerLevels(corners);
    DropAntialiasOnPens(style, palettemode);
    shapedrawinfo s = NewRequest(layer, layerstate, style, x, y, color, palettemode, transform, attrs);
    SetBoxRequest(&s, width, height, corners);
    const bool anycorner = corners[0] || corners[1] || corners[2] || corners[3];
    const bool aa = style->formstyle & FORMSTYLE_ANTIALIAS;
    const bool identity = !transform || IsIdentityMatrix(transform->matrix);
    // The polygon route is the default. A sharp, untransformed box that is filled or at most one
    // pixel thick becomes a plain box unless anti-aliased; rounded corners go analytic only with
    // anti-aliasing and UseAnalyticCurves. An unfilled box with a line of 3 therefore stays a
    // polygon.
    s.linebased = 1;
    if (!anycorner && identity && (style->fillstyle != FILLNONE || style->linewidth <= 1)) s.linebased = aa;
    if (anycorner && aa && UseAnalyticCurves()) s.linebased = 0;
    return RenderShape(L, &s, flags);
}

int DrawEllipseShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t type,
                     int32_t x, int32_t y, int32_t rx, int32_t ry, uint32_t color, int32_t palettemode,
                     drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags) {
    if (rx < 1 || ry < 1) return ERR_WRONGUSAGE;
    DropAntialiasOnPens(style, palettemode);
    shapedrawinfo s = NewRequest(layer, layerstate, style, x, y, color, palettemode, transform, attrs);
    // An ellipse is passed on as a full turn from 0 to 360 degrees, so it shares the request
    // set-up with arcs.
    SetEllipseRequest(&s, type, rx, ry, 0, 360, 1);
    // Analytic curves are used only with anti-aliasing; without it the polygon route gives hard
    // edges.
    s.linebased = UseAnalyticCurves() ? !(style->formstyle & FORMSTYLE_ANTIALIAS) : 1;
    return RenderShape(L, &s, flags);
}

int DrawArcShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t x, int32_t y,
                 int32_t rx, int32_t ry, int32_t startangle, int32_t endangle, uint32_t color,
                 int32_t clockwise, int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs,
                 uint32_t flags) {
    if (rx < 1 || ry < 1) return ERR_WRONGUSAGE;
    DropAntialiasOnPens(style, palettemode);
    if (startangle < 0 || endangle < 0) return ERR_WRONGUSAGE;
    // Equal angles count as an empty arc and succeed without drawing. A full turn must be asked
    // for as 0 to 360, not 0 to 0.
    if (startangle == endangle) return 0;
    shapedrawinfo s = NewRequest(layer, layerstate, style, x, y, color, palettemode, transform, attrs);
    SetEllipseRequest(&s, KS_TYPE_ARC, rx, ry, startangle, endangle, clockwise);
    s.linebased = UseAnalyticCurves() ? !(style->formstyle & FORMSTYLE_ANTIALIAS) : 1;
    return RenderShape(L, &s, flags);
}

int DrawPolygonShape(vmstateinfo *L, ksLayer *layer, void *layerstate, drawstyleinfo *style, int32_t type,
                     int32_t x, int32_t y, int32_t width, int32_t height, const int32_t linedata[4],
                     const int32_t linedata2[2], double *points, int32_t count, uint32_t color,
                     int32_t palettemode, drawtransforminfo *transform, drawattrinfo *attrs, uint32_t flags) {
    shapedrawinfo s = NewRequest(layer, layerstate, style, x, y, color, palettemode, transform, attrs);
    s.type = type, s.linebased = 1;
    s.width = width, s.height = height;
    // The vertices are borrowed and not copied here, so the caller keeps them alive for the whole
    // call and frees them afterwards. The line data is optional and stays zero when not given.
    s.points = points, s.count = count;
    if (linedata) std::copy(linedata, linedata + 4, s.linedata);
    if (linedata2) std::copy(linedata2, linedata2 + 2, s.linedata2);
    return RenderShape(L, &s, flags);
}

int ReadPolygonTable(vmstateinfo *L, int argindex, int32_t count, int32_t *outcount, double **outpoints,
                     int32_t *outwidth, int32_t *outheight, double *outminx, double *outminy) {
    // With count 0 vertices are read until the first missing x; otherwise exactly count pairs are
    // required. On success the caller owns the array and frees it with ksos_FreeMem; on failure it
    // is freed here and the outputs are not written.
    SetErrorString("polygon");
    auto *v = static_cast<double *>(ksos_AllocMem(sizeof(double) * 2 * kOutlineVertices, 0));
    if (!v) return ERR_MEM;
    const int32_t limit = kOutlineVertices - 2; // 999: room for the closing vertex
    int32_t n = 0;
    auto fail = [&](int err) {
        ksos_FreeMem(v);
        return err;
    };
    auto value = [&](int k, double *out) -> int {
        // Keys start at 0, x at 2n and y at 2n + 1, so three vertices use keys 0 to 5. A missing
        // entry gives -1 and a wrong type a positive error code; the loop tells the two apart by
        // sign.
        const int type = vm_RawGetIndexNumber(L, argindex, k, out);
        if (type == VMT_NIL) return -1;
        return type == VMT_NUMBER ? 0 : ERR_NUMTABLEARG;
    };
    for (;;) {
        if (count > 0 && n >= count) break;
        double x = 0, y = 0;
        int r = value(2 * n, &x);
        // The end of the list is tested before the limit, so an open-ended table of exactly 999
        // vertices is still accepted and only a further one fails. A missing y is an error in
        // either mode.
        if (r == -1 && count == 0) break;
        if (r > 0) return fail(r);
        if (count == 0 && n >= limit) return fail(ERR_INTERNAL);
        if (r == -1) return fail(ERR_NUMTABLEARG);
        r = value(2 * n + 1, &y);
        if (r == -1) return fail(ERR_NUMTABLEARG);
        if (r > 0) return fail(r);
        // Besides refusing infinities and NaN, the bound of 1e9 keeps the sums below in range: the
        // widest extent is 2000000001, which still fits a 32-bit integer.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9)
            return fail(ERR_WRONGUSAGE);
        v[2 * n] = x, v[2 * n + 1] = y, n++;
        if (n > limit) return fail(ERR_INTERNAL);
    }
    if (n < 1) return fail(ERR_WRONGUSAGE);
    double minx = v[0], miny = v[1];
    // The size comes from rounded coordinates, while the minimum returned is exact. With x from
    // 0.4 to 10.6 the rounded ends are 0 and 11, so the width is 12 and minx is 0.4.
    long bx0 = std::lrint(v[0]), by0 = std::lrint(v[1]), bx1 = bx0, by1 = by0;
    for (int32_t i = 0; i < n; i++) {
        minx = std::min(minx, v[2 * i]), miny = std::min(miny, v[2 * i + 1]);
        long rx = std::lrint(v[2 * i]), ry = std::lrint(v[2 * i + 1]);
        bx0 = std::min(bx0, rx), bx1 = std::max(bx1, rx), by0 = std::min(by0, ry), by1 = std::max(by1, ry);
    }
    // Closes the polygon by repeating the first vertex, unless the last already equals it exactly;
    // the count returned includes the repeat. It must happen before the shift below, so that the
    // closing vertex moves with the others.
    if (v[2 * (n - 1)] != v[0] || v[2 * (n - 1) + 1] != v[1]) v[2 * n] = v[0], v[2 * n + 1] = v[1], n++;
    for (int32_t i = 0; i < n; i++) v[2 * i] -= minx, v[2 * i + 1] -= miny;
    if (outcount) *outcount = n;
    *outpoints = v;
    if (outwidth) *outwidth = static_cast<int32_t>(bx1 + 1 - bx0);
    if (outheight) *outheight = static_cast<int32_t>(by1 + 1 - by0);
    if (outminx) *outminx = minx;
    if (outminy) *outminy = miny;
    return 0;
}

int ComposePlanesToSet(const directplaneinfo *planes, int32_t count, int32_t width, int32_t height,
                       bitmapset *set) {
    *set = bitmapset{};
    // An empty size is an error here, unlike in RenderShapeBitmaps. Planes are painted in list
    // order, the first at the bottom, and those without a mask are passed over.
    if (width < 1 || height < 1) return ERR_BITMAP;
    canvas c{width, height, {}, {}};
    c.rgb.assign(static_cast<size_t>(width) * height, 0);
    c.alpha.assign(c.rgb.size(), 0);
    for (int32_t i = 0; i < count; i++)
        if (planes[i].mask) Paint(c, planes[i]);
    return MakeBitmapSet(c, set);
}

int FillStyleColours(vmstateinfo *L, const drawstyleinfo *style, const drawtransforminfo *transform,
                     int32_t width, int32_t height, std::vector<uint32_t> *out) {
    // The fill is drawn into a temporary bitmap and read back as 0xRRGGBB, so gradients and
    // textures reach Paint in one form. That bitmap is deleted on success and on failure alike.
    bitmapinfo *bm = CreateRGBBitmap(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, nullptr);
    if (!bm) return ERR_BITMAP;
    int err = 0;
    // Any style other than a gradient is treated as a texture, so callers must pass one of these
    // two fill styles.
    if (style->fillstyle == FILLGRADIENT)
        DrawGradientRect(bm, 0, 0, width, height, &style->gradient);
    else
        err = PrepareTextureFill(L, bm, nullptr, 0, 0, width, height, style, transform, 0);
    bitmaplockinfo lk{};
    if (!err && LockBitmapPixels(bm, LOCKF_READONLY, &lk)) {
        // The output is resized only once the lock has succeeded, so on an error it keeps its
        // former contents. Entries the locked bitmap does not cover stay 0.
        out->assign(static_cast<size_t>(width) * height, 0);
        for (int32_t y = 0; y < height && y < static_cast<int32_t>(lk.height); y++)
            for (int32_t x = 0; x < width && x < static_cast<int32_t>(lk.width); x++) {
                // The rowlength counts pixels, so it is added to x before multiplying by the pixel
                // size. Starting from a zeroed value leaves the unused bytes of shorter pixel
                // formats clear.
                const uint8_t *p = lk.pixels + (static_cast<size_t>(y) * lk.rowlength + x) * lk.bytesperpixel;
                uint32_t v = 0;
                std::copy(p, p + std::min<uint32_t>(lk.bytesperpixel, 4), reinterpret_cast<uint8_t *>(&v));
                (*out)[static_cast<size_t>(y) * width + x] = ConvertPixelToColor(v, lk.pixelformat, 0);
            }
        UnlockBitmapPixels(&lk);
    } else if (!err) {
        err = ERR_LOCKBMAP;
    }
    DeleteRGBBitmap(bm);
    return err;
}
