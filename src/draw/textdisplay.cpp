// Formatted text on the current drawing target: the choice between a text layer, the direct path
// and the bitmaps of the general path, and showing what was drawn.
#include "draw/textdisplay.h"

#include "display/bgpic/bgpic.h"
#include "display/display.h"
#include "display/displaywindow.h"
#include "display/refresh/refresh.h"
#include "display/textlayers/textlayers.h"
#include "draw/drawoptions.h"
#include "draw/drawtargets.h"
#include "draw/objectdisplay.h"
#include "draw/shapes/shapepens.h"
#include "gfx/clipregion.h"
#include "gfx/geometry.h"
#include "gfx/transformbitmap.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsSelectedTarget(const displayarrayinfo *d) {
    return d->targetkind != KS_TYPE_DISPLAY && d->targetkind != KS_TYPE_BGPIC;
}

// The RGB picture the direct path may draw into, with the clip rectangle of the target's region, or
// NULL when the direct path cannot serve the target: a pen picture, a selected mask or alpha
// channel, a brush with a mask or alpha plane, a mask-shaped clip region, an adapter's hardware
// double buffer.
bitmapinfo *DirectTarget(const displayarrayinfo *d, fontcliprect *clip) {
    if (d->hwdoublebuffer) return nullptr;
    bitmapinfo *rgb = nullptr;
    if (IsSelectedTarget(d)) {
        if (d->targetkind != KS_TYPE_BRUSH || d->target.mask || d->target.alpha || d->target.chunky)
            return nullptr;
        rgb = d->target.rgb;
    } else {
        rgb = d->bgcopyrgb;
    }
    if (!rgb) return nullptr;
    *clip = {0, 0, int32_t(rgb->width), int32_t(rgb->height)};
    const bgpicarrayinfo *current = CurrentDrawTarget();
    const auto *region = current ? static_cast<const clipregionarrayinfo *>(current->clipregion) : nullptr;
    if (region) {
        if (region->mask) return nullptr;
        ksrect r{region->x, region->y, region->width, region->height};
        ClipRectToBounds(ksrect{0, 0, int32_t(rgb->width), int32_t(rgb->height)}, &r);
        *clip = {r.x, r.y, std::max(r.width, 0), std::max(r.height, 0)};
    }
    return rgb;
}

// The pen plane and palette of a target that draws in pens (a palette display or BGPic, a palette
// brush, a palette display's double buffer), or NULL.
bitmapinfo *PenTarget(const displayarrayinfo *d, const uint32_t **palette) {
    if (IsSelectedTarget(d)) {
        if (d->target.rgb || !d->target.chunky || !d->target.palette) return nullptr;
        *palette = d->target.palette;
        return d->target.chunky;
    }
    if (!d->bgcopychunky || !d->bgpic->master.palette) return nullptr;
    *palette = d->bgpic->master.palette;
    return d->bgcopychunky;
}

// Pens of the bitmaps written into the target's pen plane where their mask is set, through the
// clip rectangle of the target's region. The area drawn goes to *drawn.
void DrawPensToTarget(bitmapinfo *plane, const textbitmapsinfo &bm, int32_t x, int32_t y, ksrect *drawn) {
    *drawn = ksrect{0, 0, 0, 0};
    ksrect r{x, y, bm.width, bm.height};
    ClipRectToBounds(ksrect{0, 0, int32_t(plane->width), int32_t(plane->height)}, &r);
    const bgpicarrayinfo *current = CurrentDrawTarget();
    const auto *region = current ? static_cast<const clipregionarrayinfo *>(current->clipregion) : nullptr;
    if (region) ClipRectToBounds(ksrect{region->x, region->y, region->width, region->height}, &r);
    if (r.width < 1 || r.height < 1 || !bm.set.chunky) return;
    uint8_t *dst = nullptr, *src = nullptr, *cover = nullptr;
    uint32_t dbpr = 0, sbpr = 0, cbpr = 0;
    bitmapinfo *coverplane = bm.set.alpha ? bm.set.alpha : bm.set.mask;
    uintptr_t dl = LockPlanePixels(plane, &dst, &dbpr, 1);
    uintptr_t sl = dl ? LockPlanePixels(bm.set.chunky, &src, &sbpr, 0) : 0;
    uintptr_t cl = sl && coverplane ? LockPlanePixels(coverplane, &cover, &cbpr, 0) : 0;
    if (cl) {
        const bool ismask = !bm.set.alpha;
        for (int32_t j = r.y; j < r.y + r.height; j++) {
            const int32_t sy = j - y;
            const uint8_t *crow = cover + size_t(sy) * cbpr, *srow = src + size_t(sy) * sbpr;
            uint8_t *drow = dst + size_t(j) * dbpr;
            for (int32_t i = r.x; i < r.x + r.width; i++) {
                const int32_t sx = i - x;
                const bool set = ismask ? (crow[sx >> 3] >> (7 - (sx & 7))) & 1 : crow[sx] != 0;
                if (set) drow[i] = srow[sx];
            }
        }
        *drawn = r;
    }
    if (cl) UnlockPlanePixels(cl);
    if (sl) UnlockPlanePixels(sl);
    if (dl) UnlockPlanePixels(dl);
}

// Shows a rectangle drawn straight into the target, as the object display shows its draws.
void ShowDrawnRect(displayarrayinfo *d, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w < 1 || h < 1) return;
    if (IsSelectedTarget(d)) {
        if (bgpicarrayinfo *t = CurrentDrawTarget()) t->targetchanged = 1;
        if (d->doublebuffer) AddDisplayRefreshRect(x, y, w, h);
        return;
    }
    if (d->targetkind == KS_TYPE_DISPLAY) ShowPictureRect(d, x, y, w, h);
}

// With layers on, the style's shadow and border become the layer's: the layer draws them.
int MoveTextEffectsToAttrs(textstateinfo *style, drawattrinfo *attrs, const displayarrayinfo *d) {
    const bool pens = !d->bgcopyrgb && d->bgcopychunky && d->bgpic;
    const int32_t pencount = pens ? (1 << std::clamp<int32_t>(int32_t(d->bgpic->depth), 1, 8)) : 256;
    if (style->style & TEXTSTYLE_SHADOW) {
        style->style &= ~uint32_t(TEXTSTYLE_SHADOW);
        attrs->shadow.enabled = 1;
        attrs->shadow.color = style->shadowcolor & 0xFFFFFFu;
        attrs->shadow.pen = style->shadowpen;
        attrs->shadow.size = style->shadowsize;
        attrs->shadow.direction = style->shadowdir;
        attrs->attributesactive = 1;
        if (pens && (style->shadowpen < 0 || style->shadowpen >= pencount)) return ERR_PENRANGE;
    }
    if (style->style & TEXTSTYLE_EDGE) {
        style->style &= ~uint32_t(TEXTSTYLE_EDGE);
        attrs->border.enabled = 1;
        attrs->border.color = style->bordercolor & 0xFFFFFFu;
        attrs->border.pen = style->borderpen;
        attrs->border.size = style->bordersize;
        attrs->attributesactive = 1;
        if (pens && (style->borderpen < 0 || style->borderpen >= pencount)) return ERR_PENRANGE;
    }
    if ((style->color >> 24) && !pens) {
        attrs->transparency = int32_t(style->color >> 24);
        attrs->attributesactive = 1;
        style->color &= 0xFFFFFFu;
    }
    return 0;
}

int PlaceAsLayer(vmstateinfo *L, displayarrayinfo *d, textlayoutinfo *request, textdrawinfo *info) {
    drawattrinfo own{};
    drawattrinfo *attrs = info->attrs ? info->attrs : &own;
    textlayoutinfo copy = *request; // the caller's style keeps its shadow and border
    if (int err = MoveTextEffectsToAttrs(&copy.style, attrs, d)) return err;
    int32_t x = request->x, y = request->y;
    if (info->kind == KS_TYPE_PRINT) x = d->cursorx, y = d->cursory;
    textlayerplace place{};
    place.transform = info->transform;
    place.attrs = attrs;
    int err = CreateTextLayer(L, &copy, info->kind, info->raw, x, y, &info->layer, &place);
    if (err) return err;
    info->x = place.x, info->y = place.y, info->width = place.width, info->height = place.height;
    if (info->kind == KS_TYPE_PRINT) d->cursorx = place.cursorx, d->cursory = place.cursory;
    request->wraptable = std::move(copy.wraptable);
    request->recordedtabs = std::move(copy.recordedtabs);
    return 0;
}

// The bitmaps of the general path with their attributes and transform, drawn like any object: the
// anchor point of the untransformed bitmaps lands on the resolved position.
int PlaceBitmaps(vmstateinfo *L, textbitmapsinfo *bm, const texttargetinfo &target, const textdrawinfo *info,
                 const fontinfo *font, int32_t *outx, int32_t *outy) {
    const drawtransforminfo *tf = info->transform;
    const int32_t shiftx = tf ? int32_t(std::trunc(bm->width * tf->anchorx)) : 0;
    const int32_t shifty = tf ? int32_t(std::trunc(bm->height * tf->anchory)) : 0;
    bm->left = 0, bm->top = 0;
    if (int err = DrawTextBitmapTransformed(bm, tf, font)) return err;
    *outx = target.placex + bm->left - shiftx, *outy = target.placey + bm->top - shifty;
    displayarrayinfo *d = CurrentDisplay();
    const uint32_t *palette = nullptr;
    if (bitmapinfo *plane = bm->set.chunky ? PenTarget(d, &palette) : nullptr) {
        // Pens go into the pen plane as numbers; the attributes' transparency has no meaning there.
        ksrect drawn{};
        DrawPensToTarget(plane, *bm, *outx, *outy, &drawn);
        ShowDrawnRect(d, drawn.x, drawn.y, drawn.width, drawn.height);
        return 0;
    }
    if (int err = ApplyDrawAttributes(info->attrs, 0, &bm->set, bm->width, bm->height)) return err;
    return DrawBitmapSetToTarget(L, &bm->set, bm->colour, *outx, *outy, bm->width, bm->height);
}

} // namespace

int DrawTextBitmapTransformed(textbitmapsinfo *bm, const drawtransforminfo *transform, const fontinfo *font) {
    drawtransforminfo rest{};
    if (!RemainingTextTransform(transform, font, &rest)) return 0;
    const matrix2dinfo &m = rest.matrix;
    if (m.b == 0 && m.c == 0 && std::fabs(m.a) == 1 && std::fabs(m.d) == 1) {
        // A mirror is exact: the pixels swap places in the bitmaps themselves.
        int32_t nx = 0, ny = 0;
        GetTransformedBounds(bm->left, bm->top, bm->width, bm->height, &m, &nx, &ny, nullptr, nullptr,
                             rest.anchorx, rest.anchory);
        for (int32_t mode : {0, 1}) {
            if ((mode == 0 ? m.d : m.a) > 0) continue;
            bitmapinfo *plane = bm->set.alpha ? bm->set.alpha : bm->set.chunky;
            int err = FlipBitmap(bm->set.rgb, bm->set.mask, plane, bm->width, bm->height, mode);
            if (!err && bm->set.alpha && bm->set.chunky)
                err = FlipBitmap(nullptr, nullptr, bm->set.chunky, bm->width, bm->height, mode);
            if (err) return err;
        }
        bm->left = nx, bm->top = ny;
        return 0;
    }
    bitmapset fresh{};
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    // TransformImageData keeps the anchor point of the rectangle at (left, top) where it is.
    if (int err = TransformImageData(&bm->set, 0xFFFFFFFFu, 0, 0, bm->left, bm->top, bm->width, bm->height,
                                     &rest, rest.smoothscale, &fresh, &nx, &ny, &nw, &nh))
        return err;
    DeleteBitmapSet(&bm->set);
    bm->set = fresh;
    bm->left = nx, bm->top = ny, bm->width = nw, bm->height = nh;
    return 0;
}

int DrawFormattedText(vmstateinfo *L, textlayoutinfo *request, textdrawinfo *info) {
    info->x = info->y = info->width = info->height = 0;
    info->layer = nullptr;
    info->direct = 0;
    displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->bgpic) return ERR_FINDDISPLAY;
    if (info->kind != KS_TYPE_TEXTOUT && info->kind != KS_TYPE_PRINT) return ERR_WRONGUSAGE;
    if (int err = PrepareMaskAlphaTarget(L)) return err;
    const bool print = info->kind == KS_TYPE_PRINT;
    if (print) {
        request->cursorx = d->cursorx, request->cursory = d->cursory;
        request->leftmargin = d->leftmargin, request->rightmargin = d->rightmargin;
    }
    if (!request->text || !request->text[0]) return 0; // an empty text draws nothing
    const uint32_t *palette = nullptr;
    const bool pens = PenTarget(d, &palette) != nullptr;
    request->palettemode = pens;
    if (d->layers && !IsSelectedTarget(d)) return PlaceAsLayer(L, d, request, info);

    const drawtransforminfo *tf = info->transform;
    const bool identity = !tf || (IsIdentityMatrix(tf->matrix) && tf->anchorx == 0 && tf->anchory == 0);
    texttargetinfo target;
    target.handback = 1;
    target.cursorx = d->cursorx, target.cursory = d->cursory;
    target.anchorx = tf ? tf->anchorx : 0, target.anchory = tf ? tf->anchory : 0;
    // Position constants (CENTER, RIGHT, BOTTOM, ...) place the text in the drawing target.
    if (const bgpicarrayinfo *current = CurrentDrawTarget())
        target.areawidth = current->width, target.areaheight = current->height;
    target.nodirect = info->nodirect;
    if (identity && !HasDrawEffects(info->attrs) && !(info->attrs && info->attrs->attributesactive))
        target.rgb = DirectTarget(d, &target.clip);
    textbitmapsinfo bm;
    int err = RenderFormattedText(L, &target, request, info->kind, info->raw, 0, &bm, tf);
    if (err) return err;
    if (target.lastdirect) {
        info->direct = 1;
        info->x = target.drawn.x, info->y = target.drawn.y;
        info->width = target.drawn.width, info->height = target.drawn.height;
        ShowDrawnRect(d, info->x, info->y, info->width, info->height);
    } else if (bm.width > 0 && bm.height > 0) {
        // Pens of a palette target are shown through its palette when they reach an RGB picture.
        if (pens && bm.set.chunky && !bm.set.palette) {
            bm.set.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
            if (!bm.set.palette) err = ERR_MEM;
            if (bm.set.palette) std::copy(palette, palette + 256, bm.set.palette);
        }
        if (!err) err = PlaceBitmaps(L, &bm, target, info, request->style.font, &info->x, &info->y);
        info->width = bm.width, info->height = bm.height;
    }
    FreeTextBitmaps(&bm);
    if (err) return err;
    if (print) d->cursorx = target.cursorx, d->cursory = target.cursory;
    return 0;
}
