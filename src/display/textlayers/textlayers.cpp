// The renderer of text layers: the kept request rendered again at the layer's scale, the rest of
// the transform applied to the finished bitmaps by the raster renderer's road.
#include "display/textlayers/textlayers.h"

#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "gfx/pens.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

void *CopyTail(const void *tail) {
    const auto *from = static_cast<const textlayertail *>(tail);
    textlayertail *copy = CopyTextLayerState(&from->request, from->raw);
    if (copy) copy->kind = from->kind, copy->origin = from->origin;
    return copy;
}

void FreeTail(void *tail) { FreeTextLayerState(static_cast<textlayertail *>(tail)); }

const layertailops kTailOps = {CopyTail, FreeTail};

// A layer shows colours: bitmaps that hold coverage only get an RGB plane of their colour.
int GiveColour(textbitmapsinfo *bm) {
    if (bm->set.rgb) return 0;
    if (bm->set.chunky) {
        // Pens (a colour font's own) become their palette's colours; the text's mask stays.
        if (!bm->set.palette) return 0;
        bitmapinfo *rgb = nullptr;
        if (int err =
                ConvertChunkyToRGBBitmapSet(bm->set.chunky, 0, 0, uint32_t(bm->width), uint32_t(bm->height),
                                            0xFFFFFFFFu, 0, bm->set.palette, &rgb, nullptr, nullptr))
            return err;
        DeleteChunkyBitmap(bm->set.chunky);
        ksos_FreeMem(bm->set.palette);
        bm->set.chunky = nullptr, bm->set.palette = nullptr, bm->set.rgb = rgb;
        return 0;
    }
    bm->set.rgb = CreateRGBBitmap(uint32_t(bm->width), uint32_t(bm->height), 0, nullptr);
    if (!bm->set.rgb) return ERR_BITMAP;
    FillRGBRect(bm->set.rgb, 0, 0, bm->width, bm->height, 0xFF000000u | (bm->colour & 0xFFFFFF));
    return 0;
}

int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

int RenderTextLayer(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                    const drawtransforminfo *tf, uint32_t flags) {
    auto *tail = static_cast<textlayertail *>(layer->asset ? layer->asset->tail : nullptr);
    double fx = 1, fy = 1;
    const matrix2dinfo &m = tf->matrix;
    // Only a pure positive scale of a scalable font is drawn anew; anything else transforms the
    // image the layer was made with.
    bool purescale = m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0;
    if (!tail || !purescale || !TextRenderScale(tf, tail->request.style.font, &fx, &fy))
        return RenderRasterLayer(L, layer, block, rect, tf, flags);
    textbitmapsinfo bm;
    int err = 0;
    if (tail->kind == KS_TYPE_PRINT) {
        // Print's first line begins at the cursor's offset, at the scale of the font.
        texttargetinfo target;
        target.handback = 1;
        target.cursorx =
            int32_t(std::clamp<double>(std::round(tail->request.leftmargin * fx), INT32_MIN, INT32_MAX)) +
            int32_t(std::clamp<double>(std::round(tail->origin * fx), INT32_MIN, INT32_MAX));
        err = RenderFormattedText(L, &target, &tail->request, KS_TYPE_PRINT, tail->raw, TEXTLAYER_RECORD, &bm,
                                  tf);
    } else {
        err = RenderFormattedText(L, nullptr, &tail->request, KS_TYPE_TEXTOBJECT, tail->raw, TEXTLAYER_RECORD,
                                  &bm, tf);
    }
    if (!err) err = GiveColour(&bm);
    if (err) {
        FreeTextBitmaps(&bm);
        return err;
    }
    // The anchor point stays where it is; UpdateLayerImage takes the anchored corner.
    int32_t left = 0, top = 0;
    GetTransformedBounds(block->anchoredleft, block->anchoredtop, block->sourcewidth, block->sourceheight, &m,
                         &left, &top, nullptr, nullptr, layer->anchorx, layer->anchory);
    int32_t x = left + Trunc(block->sourcewidth * layer->anchorx);
    int32_t y = top + Trunc(block->sourceheight * layer->anchory);
    UpdateLayerImage(L, layer, rect, x, y, bm.width, bm.height, &bm.set, 0, -1, flags);
    return 0;
}

const layerrendererinfo kTextLayers = {RenderTextLayer, nullptr};

} // namespace

textlayertail *CopyTextLayerState(const textlayoutinfo *request, int raw) {
    auto *tail = new (std::nothrow) textlayertail{};
    if (!tail) return nullptr;
    try {
        tail->request = *request;
        tail->text = request->text ? request->text : "";
    } catch (...) {
        delete tail;
        return nullptr;
    }
    tail->request.text = tail->text.c_str();
    tail->raw = raw;
    return tail;
}

void FreeTextLayerState(textlayertail *tail) { delete tail; }

void InstallTextLayers(int install) {
    SetLayerRenderer(KS_TYPE_TEXTOUT, install ? &kTextLayers : nullptr);
    SetLayerRenderer(KS_TYPE_PRINT, install ? &kTextLayers : nullptr);
}

int CreateTextLayer(vmstateinfo *L, textlayoutinfo *request, int32_t kind, int raw, int32_t x, int32_t y,
                    ksLayer **out, textlayerplace *place) {
    if (out) *out = nullptr;
    textlayerplace none;
    if (!place) place = &none;
    const bool print = kind == KS_TYPE_PRINT;
    texttargetinfo target;
    target.handback = 1;
    if (place->transform)
        target.anchorx = place->transform->anchorx, target.anchory = place->transform->anchory;
    if (print) {
        target.cursorx = x, target.cursory = y;
    } else {
        request->x = x, request->y = y;
    }
    // A command's text is rendered at scale 1; the layer carries the transform.
    textbitmapsinfo bm;
    int err = RenderFormattedText(L, &target, request, print ? KS_TYPE_PRINT : KS_TYPE_TEXTOUT, raw,
                                  TEXTLAYER_RECORD, &bm);
    if (err) return err;
    if (!bm.set.rgb && !bm.set.alpha && !bm.set.mask) return 0; // an empty text makes no layer
    err = GiveColour(&bm);
    layerstateinfo *block = err ? nullptr : CopyLayerState(nullptr);
    textlayertail *tail = block ? CopyTextLayerState(request, raw) : nullptr;
    if (!err && (!block || !tail)) err = ERR_MEM;
    if (err) {
        FreeTextLayerState(tail);
        if (block) FreeLayerState(L, kind, block);
        FreeTextBitmaps(&bm);
        return err;
    }
    tail->kind = print ? KS_TYPE_PRINT : KS_TYPE_TEXTOUT;
    tail->origin = print ? x - request->leftmargin : 0;
    block->tail = tail;
    block->tailops = &kTailOps;
    newlayerinfo r{};
    r.type = kind;
    r.x = r.imagex = target.placex, r.y = r.imagey = target.placey;
    r.width = bm.width, r.height = bm.height;
    r.transform = place->transform;
    r.attrs = place->attrs;
    r.bitmaps = bm.set;
    r.block = block;
    r.insertpos = -1;
    r.key = -1;
    place->x = target.placex, place->y = target.placey, place->width = bm.width, place->height = bm.height;
    place->cursorx = target.cursorx, place->cursory = target.cursory;
    return CreateLayerItem(L, &r, out);
}
