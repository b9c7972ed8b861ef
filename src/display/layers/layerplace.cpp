// Placing, showing, hiding and redrawing layers, the module's rectangle list that merges the areas
// one command changes, and composition of a BGPic's visible layers.
#include "display/displayflush.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layerstyle.h"
#include "gfx/blit.h"
#include "gfx/clipregion.h"
#include "gfx/drivers.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The areas one layer command changes, merged and refreshed at its end. Main thread only.
rectctrlinfo g_rects{};

int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

void ScaleFactors(double *fx, double *fy) {
    const displayarrayinfo *d = CurrentDisplay();
    *fx = d ? d->scalex : 1, *fy = d ? d->scaley : 1;
}

ksrect ImageRect(const layerstateinfo *b) { return ksrect{b->left, b->top, b->width, b->height}; }

bool IsPosition(int32_t v) {
    return v >= KS_USELAYERPOSITION - KS_LAYERPOSITIONRANGE &&
           v <= KS_USELAYERPOSITION + KS_LAYERPOSITIONRANGE;
}

// The display's refresh list does not grow: a full list (also one marked full) becomes one entry
// for the whole picture, so that EndSelect refreshes everything.
void AppendDisplayArea(displayarrayinfo *d, const ksrect &area) {
    rectctrlinfo &list = d->refresh;
    if (!list.rects || list.capacity < 2) return;
    if (list.count >= list.capacity) {
        list.count = 0;
        if (d->bgpic) AppendRect(&list, 0, 0, d->bgpic->shownwidth, d->bgpic->shownheight, 0);
    }
    AppendRect(&list, area.x, area.y, area.width, area.height, 0);
}

} // namespace

void QueueLayerArea(vmstateinfo *L, const ksrect &area, rectctrlinfo *list) {
    if (list) {
        AppendRect(list, area.x, area.y, area.width, area.height, 1);
        return;
    }
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return;
    if (d->targetkind == KS_TYPE_BGPIC)
        AppendDisplayArea(d, area);
    else if (d->targetkind == KS_TYPE_DISPLAY)
        RefreshDisplayRect(L, area.x, area.y, area.width, area.height, 0);
}

namespace {

void MoveBlock(layerstateinfo *b, int32_t x, int32_t y, const ksLayer *layer, bool line) {
    const int32_t dx = x - b->x, dy = y - b->y;
    const int32_t oldleft = b->anchoredleft, oldtop = b->anchoredtop;
    b->x = x, b->y = y;
    b->anchoredleft = x - Trunc(b->sourcewidth * layer->anchorx);
    b->anchoredtop = y - Trunc(b->sourceheight * layer->anchory);
    b->left += b->anchoredleft - oldleft;
    b->top += b->anchoredtop - oldtop;
    if (line) b->x1 += dx, b->y1 += dy, b->x2 += dx, b->y2 += dy;
}

// A temporary alpha plane of the width x height area at (sx, sy) of the image with the layer's
// transparency applied, or NULL.
bitmapinfo *FadedAlpha(const layerimageinfo &image, int32_t sx, int32_t sy, int32_t w, int32_t h,
                       uint32_t transparency) {
    bitmapinfo *plane = CreateAlphaBitmap(uint32_t(w), uint32_t(h), 0, nullptr, 0);
    if (!plane) return nullptr;
    if (image.bitmaps.alpha)
        CopyPlaneRect(image.bitmaps.alpha, sx, sy, plane, 0, 0, w, h, 0, 0);
    else if (image.bitmaps.mask)
        ExpandMaskToAlpha(image.bitmaps.mask, sx, sy, plane, 0, 0, w, h, 255);
    else
        FillPlaneRect(plane, 0, 0, w, h, 255);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(plane, &bits, &bpr, 1);
    if (!lock) {
        DeleteAlphaBitmap(plane);
        return nullptr;
    }
    const uint32_t keep = 255 - std::min(transparency, 255u);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint8_t &v = bits[size_t(y) * bpr + size_t(x)];
            v = uint8_t(v * keep / 255);
        }
    UnlockPlanePixels(lock);
    return plane;
}

// Draws the part (sx, sy, w, h) of the image at (dx, dy) of dest.
// A clip region limits the drawing to its rectangle and, when it has one, to its mask.
void BlitImage(vmstateinfo *L, const ksLayer *layer, const layerimageinfo &image,
               const redrawtargetinfo &dest, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
               int32_t h, uint32_t transparency, const clipregionarrayinfo *clip = nullptr) {
    blitsetinfo b;
    const bitmapinfo *shape = image.bitmaps.rgb ? image.bitmaps.rgb : image.bitmaps.chunky;
    if (!shape) shape = image.bitmaps.alpha;
    if (!shape) return;
    b.source = image.bitmaps.rgb;
    b.sourcechunky = image.bitmaps.rgb ? nullptr : image.bitmaps.chunky;
    b.sourcepalette = image.bitmaps.palette;
    b.sourcex = sx, b.sourcey = sy;
    b.destrgb = dest.rgb, b.destchunky = dest.rgb ? nullptr : dest.chunky;
    b.destpalette = const_cast<uint32_t *>(dest.palette);
    b.destdepth = int32_t(dest.depth);
    b.destx = dx, b.desty = dy, b.width = w, b.height = h;
    b.sourcewidth = int32_t(shape->width), b.sourceheight = int32_t(shape->height);
    const bitmapinfo *target = dest.rgb ? dest.rgb : dest.chunky;
    if (!target) return;
    b.destwidth = int32_t(target->width), b.destheight = int32_t(target->height);
    b.flags = BLITF_PLAIN | (clip ? 0u : uint32_t(BLITF_IGNOREREGION));
    b.clipregion = clip;
    b.transparentpen = image.bitmaps.rgb ? -1 : image.key;
    b.palettemode = int32_t(layer->palettemode), b.pen = int32_t(layer->drawpen);
    b.dithermode = int32_t(layer->dithermode);
    bitmapinfo *faded = nullptr;
    if (transparency >= 255) return;
    if (transparency) {
        faded = FadedAlpha(image, sx, sy, w, h, transparency);
        if (!faded) return;
        // The faded plane covers only the drawn part: draw from a source origin of 0 through it.
        b.alpha = faded;
        b.mask = nullptr;
        if (image.bitmaps.rgb || image.bitmaps.chunky) {
            // The plane's coordinates are those of the source: copy the part so both line up.
            bitmapset part{};
            const bitmapset src{image.bitmaps.rgb, nullptr, nullptr,
                                image.bitmaps.rgb ? nullptr : image.bitmaps.chunky, image.bitmaps.palette};
            if (CopyBitmapRegion(&src, sx, sy, w, h, &part) == 0) {
                b.source = part.rgb, b.sourcechunky = part.chunky, b.sourcex = b.sourcey = 0;
                b.sourcewidth = w, b.sourceheight = h;
                BlitBitmapSet(L, &b);
                DeleteBitmapSet(&part);
            }
        } else {
            b.sourcex = b.sourcey = 0, b.sourcewidth = w, b.sourceheight = h;
            BlitBitmapSet(L, &b);
        }
        DeleteAlphaBitmap(faded);
        return;
    }
    b.alpha = image.bitmaps.alpha;
    b.mask = image.bitmaps.alpha ? nullptr : image.bitmaps.mask;
    if (!image.bitmaps.rgb && !image.bitmaps.chunky) {
        // An alpha plane alone: drawn in its colour (the layer's, or the shadow's or border's).
        b.transparentpen = image.key;
    }
    BlitBitmapSet(L, &b);
}

bool Overlaps(const ksrect &a, const ksrect &b) { return RectsOverlap(a, b); }

// Drops the entries a merge absorbed.
void CompactRectList(rectctrlinfo *list) {
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; i++)
        if (list->rects[i].x1 != KS_RECT_ABSORBED) list->rects[kept++] = list->rects[i];
    list->count = kept;
}

} // namespace

rectctrlinfo *LayerRectList() { return &g_rects; }

int StartLayerEngine() {
    if (int error = InitRectList(&g_rects)) return error;
    SetLayerComposeHook(ComposeLayers);
    return 0;
}

void StopLayerEngine() {
    FreeLayerStyleScratch();
    SetLayerComposeHook(nullptr);
    FreeRectList(&g_rects);
}

ksrect GetLayerBounds(const ksLayer *layer, const layerstateinfo *block) {
    if (!block) return ksrect{0, 0, 0, 0};
    ksrect r = ImageRect(block);
    if (layer->border.enabled && layer->border.size > 0) UnionRect(&r, GetLayerBorderRect(layer, block));
    if (layer->shadow.enabled) UnionRect(&r, GetLayerShadowRect(layer, block));
    return r;
}

void AddLayerToRectList(rectctrlinfo *list, const ksLayer *layer, const layerstateinfo *block) {
    const ksrect r = GetLayerBounds(layer, block);
    AppendRect(list, r.x, r.y, r.width, r.height, 1);
}

void PlaceLayer(vmstateinfo *L, ksLayer *layer, ksrect *accumulator, int32_t x, int32_t y, uint32_t flags,
                rectctrlinfo *list) {
    const bool effects = layer->shadow.enabled || layer->border.enabled;
    const ksrect oldbounds = effects ? GetLayerBounds(layer, layer->drawn) : ksrect{};
    ksrect area = ImageRect(layer->drawn);
    if (!(x == KS_USELAYERPOSITION && y == KS_USELAYERPOSITION)) {
        layerstateinfo *asset = layer->asset;
        if (flags & PLACEF_XOFFSET)
            x += asset->x;
        else if (IsPosition(x))
            x = asset->x + (x - KS_USELAYERPOSITION);
        if (flags & PLACEF_YOFFSET)
            y += asset->y;
        else if (IsPosition(y))
            y = asset->y + (y - KS_USELAYERPOSITION);
        const ksrect before = ImageRect(layer->drawn);
        if (flags & PLACEF_DRAWNONLY) {
            layer->drawn->left = x, layer->drawn->top = y;
        } else {
            const bool line = layer->type == KS_TYPE_LINE;
            MoveBlock(asset, x, y, layer, line);
            if (layer->transformed != asset) MoveBlock(layer->transformed, x, y, layer, line);
            if (layer->drawn != layer->transformed) {
                double fx = 1, fy = 1;
                ScaleFactors(&fx, &fy);
                layer->drawn->left = Trunc(layer->transformed->left * fx);
                layer->drawn->top = Trunc(layer->transformed->top * fy);
            }
        }
        const ksrect after = ImageRect(layer->drawn);
        area = before;
        UnionRect(&area, after);
    }
    if (flags & PLACEF_NOREFRESH) return;
    if (effects) {
        UnionRect(&area, oldbounds);
        UnionRect(&area, GetLayerBounds(layer, layer->drawn));
    }
    if (accumulator) {
        if (accumulator->width > 0 && accumulator->height > 0)
            UnionRect(accumulator, area);
        else
            *accumulator = area;
        return;
    }
    QueueLayerArea(L, area, list);
}

bool IsLayerUncovered(const bgpicarrayinfo *, const ksLayer *layer) {
    const ksrect mine = ImageRect(layer->drawn);
    for (const ksos_Node *n = layer->node.succ; IsLayerNode(n); n = n->succ) {
        const ksLayer *above = reinterpret_cast<const ksLayer *>(n);
        if (above->hidden || above->deferred || above->type == KS_TYPE_NOOBJECT || !above->drawn) continue;
        if (Overlaps(mine, GetLayerBounds(above, above->drawn))) return false;
    }
    return true;
}

void RedrawLayer(vmstateinfo *L, ksLayer *layer, int fast) {
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (fast && d && bgpic && d->targetkind == KS_TYPE_DISPLAY && bgpic == d->bgpic) {
        if (layer->hidden) return;
        layerstateinfo *b = layer->drawn;
        int32_t sx = b->partx, sy = b->party, dx = b->left, dy = b->top, w = b->width, h = b->height;
        const auto *clip = static_cast<const clipregionarrayinfo *>(b->clipregion);
        const cliprectinfo region = clip ? cliprectinfo{clip->x, clip->y, clip->width, clip->height}
                                         : cliprectinfo{0, 0, bgpic->shownwidth, bgpic->shownheight};
        ClipBlitRect(&region, &sx, &sy, &dx, &dy, &w, &h, sx + w, sy + h, bgpic->shownwidth,
                     bgpic->shownheight, 1);
        if (w <= 0 || h <= 0) return;
        layerimageinfo image{};
        if (GetLayerImage(L, layer, b, -1, LAYERIMG_FILTERS | LAYERIMG_TRANSFORM, &image)) return;
        const bool plain = !image.filtered && !(clip && clip->mask) && !image.bitmaps.alpha &&
                           !layer->transparency && image.bitmaps.rgb && d->bgcopyrgb && !d->bgcopychunky &&
                           d->backrgb && !layer->shadow.enabled && !layer->border.enabled &&
                           IsLayerUncovered(bgpic, layer);
        if (plain) {
            const bool scaled = d->autoscale && d->scalewidth > 0 && d->scaleheight > 0;
            const redrawtargetinfo back{d->backrgb, nullptr, bgpic->master.palette, bgpic->depth};
            if (!image.bitmaps.mask && !scaled) {
                // Straight into the window; the back buffer takes it too, so that both agree.
                CopyBitmapRect(image.bitmaps.rgb, sx, sy, d->backrgb, dx, dy, w, h);
                FlushDisplayRect(L, image.bitmaps.rgb, sx, sy, &d->blit, dx, dy, w, h, nullptr, nullptr, 0);
            } else {
                // Through a mask onto what the back buffer holds there.
                const ksrect area{dx, dy, w, h};
                SettleBackBuffer(L, d, &area);
                BlitImage(L, layer, image, back, sx, sy, dx, dy, w, h, 0);
                ShowDisplayRect(d, dx, dy, w, h);
            }
            return;
        }
    }
    const ksrect r = GetLayerBounds(layer, layer->drawn);
    QueueLayerArea(L, r, nullptr);
}

int ShowHideLayer(vmstateinfo *L, ksLayer *layer, int32_t x, int32_t y, int hide) {
    if (int error = CheckLayerTarget()) return error;
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (!hide) {
        if (!IsPosition(x)) x = ResolveXPosition(x, layer->asset->sourcewidth, bgpic->width, layer->anchorx);
        if (!IsPosition(y))
            y = ResolveYPosition(y, layer->asset->sourceheight, bgpic->height, layer->anchory);
    }
    bgpic->needsrefresh = 1;
    const bool selected = d->targetkind == KS_TYPE_BGPIC;
    if (!selected) g_rects.count = 0;
    layer->hidden = hide ? 1 : 0;
    PlaceLayer(L, layer, nullptr, x, y, 0, selected ? nullptr : &g_rects);
    if (selected) return 0;
    FlushLayerRects(L);
    return 0;
}

void FlushLayerRects(vmstateinfo *L) {
    displayarrayinfo *d = CurrentDisplay();
    bgpicarrayinfo *bgpic = CurrentDrawTarget();
    if (!d || d->targetkind == KS_TYPE_BGPIC) return;
    if (bgpic)
        for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ)
            if (LayerOfNode(n)->transitionbusy) return;
    // Merged until no two areas touch: overlapping areas would be composed twice.
    for (int32_t before = -1; g_rects.count != before;) {
        before = g_rects.count;
        MergeRectList(&g_rects);
        CompactRectList(&g_rects);
    }
    for (int32_t i = 0; i < g_rects.count; i++) {
        const ksrect2 &r = g_rects.rects[i];
        RecordLayerRefresh(ksrect{r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1});
    }
    FlushRectList(L, &g_rects);
    g_rects.count = 0;
}

namespace {

// A plane drawn in one colour: the part of rect inside area.
void BlitPlane(vmstateinfo *L, const ksLayer *layer, bitmapinfo *plane, uint32_t colour, const ksrect &rect,
               const ksrect &area, const redrawtargetinfo &dest, uint32_t transparency,
               const clipregionarrayinfo *clip) {
    if (!plane) return;
    const ksrect part = IntersectRect(area, rect);
    if (part.width < 1 || part.height < 1) return;
    layerimageinfo image{};
    image.bitmaps.alpha = plane;
    image.key = int32_t(colour & 0xFFFFFFu);
    BlitImage(L, layer, image, dest, part.x - rect.x, part.y - rect.y, part.x, part.y, part.width,
              part.height, transparency, clip);
}

// A pen plane with its transparent pen: the part of rect inside area.
void BlitPens(vmstateinfo *L, const ksLayer *layer, bitmapinfo *pens, uint32_t *palette, int32_t key,
              const ksrect &rect, const ksrect &area, const redrawtargetinfo &dest,
              const clipregionarrayinfo *clip) {
    const ksrect part = IntersectRect(area, rect);
    if (part.width < 1 || part.height < 1) return;
    layerimageinfo image{};
    image.bitmaps.chunky = pens;
    image.bitmaps.palette = palette;
    image.key = key;
    BlitImage(L, layer, image, dest, part.x - rect.x, part.y - rect.y, part.x, part.y, part.width,
              part.height, 0, clip);
}

} // namespace

namespace {

// Draws a layer whose bounds meet the working rectangle: shadow, border and image.
void ComposeLayer(vmstateinfo *L, ksLayer *layer, layerstateinfo *b, const ksrect &whole,
                  const redrawtargetinfo *dest) {
    // The block's clip region cuts the working rectangle; its mask limits every plane drawn.
    const clipregionarrayinfo *clip = b->clipregion;
    const ksrect area =
        clip ? IntersectRect(whole, ksrect{clip->x, clip->y, clip->width, clip->height}) : whole;
    if (area.width < 1 || area.height < 1) return;
    const bool border = layer->border.enabled && layer->border.size > 0;
    // Shadow below everything of the layer, then the border, then the image.
    if (layer->shadow.enabled) {
        const bool pendest = !dest->rgb && dest->chunky;
        if (RectsOverlap(GetLayerShadowRect(layer, b), area)) {
            const uint32_t t = layer->globaltransparency && !layer->shadowfade ? layer->transparency : 0;
            bitmapinfo *plane = PrepareLayerShadow(L, layer, b, pendest);
            const ksrect rect = GetLayerShadowRect(layer, b);
            if (plane && plane == b->shadowpens)
                BlitPens(L, layer, plane, b->content.palette, layer->shadow.pen == 0 ? 1 : 0, rect, area,
                         *dest, clip);
            else
                BlitPlane(L, layer, plane, layer->shadow.color, rect, area, *dest, t, clip);
        }
    }
    if (border) {
        const ksrect rect = GetLayerBorderRect(layer, b);
        if (RectsOverlap(rect, area)) {
            const ksrect made = PrepareLayerBorder(L, layer, b);
            uint32_t l = 255 - std::min(layer->transparency, 255u);
            if (layer->borderfade) l = uint32_t(Trunc((layer->borderfade - 1) * double(l) / 255));
            BlitPlane(L, layer, b->borderalpha, b->bordercolor, made, area, *dest, 255 - l, clip);
        }
    }
    ksrect part = IntersectRect(area, ImageRect(b));
    if (part.width < 1 || part.height < 1) return;
    layerimageinfo image{};
    if (GetLayerImage(L, layer, b, -1, LAYERIMG_FILTERS | LAYERIMG_TRANSFORM, &image)) return;
    const int32_t px = image.filtered ? 0 : b->partx, py = image.filtered ? 0 : b->party;
    const int32_t sx = px + part.x - b->left, sy = py + part.y - b->top;
    BlitImage(L, layer, image, *dest, sx, sy, part.x, part.y, part.width, part.height, layer->transparency,
              clip);
}

// A layer that may draw in a banded refresh: its block and bounds when the list was made.
struct composeentry {
    ksLayer *layer;
    const layerstateinfo *block;
    ksrect bounds;
};

// The layers that may draw in the banded refresh under way, in drawing order, found at its first
// band; serial 0: none. Main thread only.
struct composelist {
    uint64_t serial = 0;
    const bgpicarrayinfo *bgpic = nullptr;
    uint32_t flags = 0;
    std::vector<composeentry> entries;
};
composelist g_composeList;

bool ComposesLayer(const ksLayer *layer) {
    return !layer->hidden && !layer->deferred && layer->type != KS_TYPE_NOOBJECT;
}

layerstateinfo *ComposedBlock(const ksLayer *layer, uint32_t flags) {
    return (flags & REDRAWF_BASESIZE) ? layer->transformed : layer->drawn;
}

} // namespace

void ComposeLayers(vmstateinfo *L, displayarrayinfo *, bgpicarrayinfo *bgpic, const redrawtargetinfo *dest,
                   int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    const ksrect whole{x, y, width, height};
    // A band of a banded refresh: the layers that meet the whole refresh are listed once, and each
    // band passes the list instead of every layer of the BGPic. A rectangle outside the refresh
    // (another composition asked for meanwhile) walks the layers.
    const refreshspaninfo *span = CurrentRefreshSpan();
    if (span && RectInside(whole, span->rect)) {
        composelist &list = g_composeList;
        if (list.serial != span->serial || list.bgpic != bgpic || list.flags != flags) {
            list.serial = 0;
            list.entries.clear();
            for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ) {
                ksLayer *layer = LayerOfNode(n);
                layerstateinfo *b = ComposedBlock(layer, flags);
                if (!ComposesLayer(layer) || !b) continue;
                const ksrect bounds = GetLayerBounds(layer, b);
                if (RectsOverlap(bounds, span->rect)) list.entries.push_back({layer, b, bounds});
            }
            list.serial = span->serial, list.bgpic = bgpic, list.flags = flags;
        }
        for (const composeentry &e : list.entries) {
            if (!RectsOverlap(e.bounds, whole)) continue;
            // A layer whose block was made again meanwhile (an image made on demand) is measured again.
            layerstateinfo *b = ComposedBlock(e.layer, flags);
            if (!ComposesLayer(e.layer) || !b ||
                (b != e.block && !RectsOverlap(GetLayerBounds(e.layer, b), whole)))
                continue;
            ComposeLayer(L, e.layer, b, whole, dest);
        }
        return;
    }
    for (ksos_Node *n = bgpic->layers.head; IsLayerNode(n); n = n->succ) {
        ksLayer *layer = LayerOfNode(n);
        layerstateinfo *b = ComposedBlock(layer, flags);
        if (!ComposesLayer(layer) || !b || !RectsOverlap(GetLayerBounds(layer, b), whole)) continue;
        ComposeLayer(L, layer, b, whole, dest);
    }
}
