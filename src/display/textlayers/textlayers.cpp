// The renderer of text layers: the layer's record (the style keys' view) holds the render request
// as its render state; what the keys changed goes into the request, which is rendered again at the
// layer's scale, the rest of the transform applied to the image as set by the raster renderer's road.
#include "display/textlayers/textlayers.h"

#include "display/bgpic/bgpic.h"
#include "display/layers/layertypedata.h"
#include "gfx/fills.h"
#include "gfx/geometry.h"
#include "text/fonts/fonts.h"
#include "text/formatted/textoptions.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

void *CopyEngine(const void *engine) {
    const auto *from = static_cast<const textlayertail *>(engine);
    textlayertail *copy = CopyTextLayerState(&from->request, from->raw);
    if (copy) copy->kind = from->kind, copy->origin = from->origin, copy->frame = from->frame;
    return copy;
}

void FreeEngine(void *engine) { FreeTextLayerState(static_cast<textlayertail *>(engine)); }

// The font's name as the record reports it (cut to the record's field).
void KeepFontName(textlayerdata *x, const fontinfo *font) {
    const char *name = font->requestname[0] ? font->requestname : font->name;
    size_t n = strnlen(name, sizeof x->font - 1);
    memcpy(x->font, name, n);
    x->font[n] = 0;
}

// The keys of SetLayerStyle that go into the render state: "tabs", the list options, and the font
// reopened through the font cache when its name, size or engine was given.
int ReadEngineKeys(vmstateinfo *L, int t, textlayerdata *text, int fontgiven, int *changed) {
    auto *tail = static_cast<textlayertail *>(text->engine);
    int present = 0;
    if (int err = ParseTabsOption(L, t, &tail->request, &present)) return err;
    if (present) *changed = 1, tail->request.recordedtabs.clear();
    present = 0;
    // The list options are TextOut's: a Print layer has no lists.
    if (tail->kind != KS_TYPE_PRINT)
        if (int err = ParseListOptions(L, t, &tail->request, 0, &present)) return err;
    if (present) *changed = 1;
    if (fontgiven) {
        fontinfo *font = nullptr;
        if (text->fontsize < 1) return ERR_WRONGUSAGE;
        if (int err =
                OpenFontCached(text->font, uint32_t(text->fontsize), uint32_t(std::max(text->fontengine, 0)),
                               uint32_t(text->fontcache != 0), 0, 0, 0, &font))
            return err;
        tail->request.style.font = font;
        KeepFontName(text, font);
        *changed = 1;
    }
    return 0;
}

const textlayerlinks kLinks = {CopyEngine, FreeEngine, ReadEngineKeys};

// The record a text layer keeps, filled from the request; the request itself is its render state.
int FillLayerRecord(textlayerdata *x, const textlayoutinfo *request, textlayertail *tail) {
    if (int err = SetLayerText(x, request->text ? request->text : "")) return err;
    const textstateinfo &s = request->style;
    x->color = s.color;
    x->fontstyle = s.style & ~uint32_t(TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE);
    if (s.font) {
        KeepFontName(x, s.font);
        x->fontsize = int32_t(s.font->size), x->fontengine = int32_t(s.font->engine);
    }
    x->encoding = request->encoding;
    x->leftmargin = request->leftmargin, x->rightmargin = request->rightmargin;
    x->cursorx = request->leftmargin + tail->origin, x->cursory = 0;
    x->align = request->align, x->linespacing = request->linespacing, x->listmode = request->listmode;
    x->bulletcolor = s.bulletcolor, x->bulletpen = s.bulletpen;
    x->framemode = request->framemode, x->framecount = std::max(request->framecount, 1);
    x->frame = request->frame > 0 ? request->frame - 1 : 0;
    tail->frame = x->frame;
    x->layoutstale = 0;
    x->engine = tail;
    return 0;
}

// What SetLayerStyle changed in the record goes into the render state; a stale layout loses the
// recorded line breaks and tab choices.
void SyncRequest(textlayerdata *x, textlayertail *tail) {
    textlayoutinfo &r = tail->request;
    if (x->text && tail->text != x->text) {
        tail->text = x->text;
        r.text = tail->text.c_str();
    }
    r.style.color = x->color;
    const uint32_t effects = r.style.style & uint32_t(TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE);
    r.style.style = (x->fontstyle & ~uint32_t(TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE)) | effects;
    r.encoding = x->encoding;
    r.leftmargin = x->leftmargin, r.rightmargin = x->rightmargin;
    if (tail->kind == KS_TYPE_PRINT) tail->origin = x->cursorx - x->leftmargin;
    r.align = x->align, r.linespacing = x->linespacing, r.listmode = x->listmode;
    r.style.bulletcolor = x->bulletcolor, r.style.bulletpen = x->bulletpen;
    r.framemode = x->framemode;
    if (x->frame != tail->frame) r.frame = x->frame + 1, tail->frame = x->frame;
    if (x->layoutstale) {
        r.wraptable.clear();
        r.recordedtabs.clear();
        x->layoutstale = 0;
    }
}

int32_t Trunc(double v) { return std::isfinite(v) ? int32_t(std::trunc(v)) : 0; }

// The layer's text rendered for the transform (NULL: as set, at scale 1); a scalable font under a
// pure scale is drawn at its final size, at factor fx.
int RenderText(vmstateinfo *L, textlayertail *tail, const drawtransforminfo *tf, double fx,
               textbitmapsinfo *bm) {
    int err = 0;
    if (tail->kind == KS_TYPE_PRINT) {
        // Print's first line begins at the cursor's offset, at the scale of the font.
        texttargetinfo target;
        target.handback = 1;
        target.cursorx =
            int32_t(std::clamp<double>(std::round(tail->request.leftmargin * fx), INT32_MIN, INT32_MAX)) +
            int32_t(std::clamp<double>(std::round(tail->origin * fx), INT32_MIN, INT32_MAX));
        err = RenderFormattedText(L, &target, &tail->request, KS_TYPE_PRINT, tail->raw, TEXTLAYER_RECORD, bm,
                                  tf);
    } else {
        err = RenderFormattedText(L, nullptr, &tail->request, KS_TYPE_TEXTOBJECT, tail->raw, TEXTLAYER_RECORD,
                                  bm, tf);
    }
    if (!err) err = TextBitmapsToRGB(bm);
    if (err) FreeTextBitmaps(bm);
    return err;
}

bool HasImage(const bitmapset &set) { return set.rgb || set.alpha || set.mask || set.chunky; }

// A rebuilt layer (a style key changed its text) has no image yet: the text at scale 1 becomes the
// image as set, and the blocks take its size about the same anchor point.
int RenderImageAsSet(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, textlayertail *tail) {
    textbitmapsinfo bm;
    if (int err = RenderText(L, tail, nullptr, 1, &bm)) return err;
    layerstateinfo *asset = layer->asset;
    DeleteBitmapSet(&asset->content);
    asset->content = bm.set;
    for (layerstateinfo *b : {asset, block}) {
        b->sourcewidth = b->width = bm.width, b->sourceheight = b->height = bm.height;
        b->anchoredleft = b->x - Trunc(bm.width * layer->anchorx);
        b->anchoredtop = b->y - Trunc(bm.height * layer->anchory);
    }
    asset->left = asset->anchoredleft, asset->top = asset->anchoredtop;
    return 0;
}

int RenderTextLayer(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, layerrenderrectinfo *rect,
                    const drawtransforminfo *tf, uint32_t flags) {
    textlayerdata *record = layer->asset && layer->asset->tail ? GetTextLayerData(layer->asset) : nullptr;
    auto *tail = record ? static_cast<textlayertail *>(record->engine) : nullptr;
    if (!tail) return RenderRasterLayer(L, layer, block, rect, tf, flags);
    SyncRequest(record, tail);
    if (!HasImage(layer->asset->content))
        if (int err = RenderImageAsSet(L, layer, block, tail)) return err;
    double fx = 1, fy = 1;
    const matrix2dinfo &m = tf->matrix;
    // Only a pure positive scale of a scalable font is drawn anew; anything else transforms the
    // image as set.
    bool purescale = m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0;
    if (!purescale || !TextRenderScale(tf, tail->request.style.font, &fx, &fy))
        return RenderRasterLayer(L, layer, block, rect, tf, flags);
    textbitmapsinfo bm;
    if (int err = RenderText(L, tail, tf, fx, &bm)) return err;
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

textlayertail *FindTextLayerState(const layerstateinfo *block) {
    const textlayerdata *record = FindTextLayerData(block);
    return record ? static_cast<textlayertail *>(record->engine) : nullptr;
}

void InstallTextLayers(int install) {
    SetLayerRenderer(KS_TYPE_TEXTOUT, install ? &kTextLayers : nullptr);
    SetLayerRenderer(KS_TYPE_PRINT, install ? &kTextLayers : nullptr);
    // The links stay: records that outlive the renderer still copy and free their render state.
    SetTextLayerLinks(&kLinks);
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
    // Position constants (CENTER, RIGHT, BOTTOM, ...) place the layer in the drawing target.
    if (const bgpicarrayinfo *current = CurrentDrawTarget())
        target.areawidth = current->width, target.areaheight = current->height;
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
    err = TextBitmapsToRGB(&bm);
    SetTextLayerLinks(&kLinks);
    layerstateinfo *block = err ? nullptr : CopyLayerState(nullptr);
    textlayerdata *record = block ? GetTextLayerData(block) : nullptr;
    textlayertail *tail = record ? CopyTextLayerState(request, raw) : nullptr;
    if (!err && !tail) err = ERR_MEM;
    if (tail) {
        tail->kind = print ? KS_TYPE_PRINT : KS_TYPE_TEXTOUT;
        tail->origin = print ? x - request->leftmargin : 0;
        err = FillLayerRecord(record, request, tail); // the record owns the state from here
        if (err && !record->engine) FreeTextLayerState(tail);
    }
    if (err) {
        if (block) FreeLayerState(L, kind, block);
        FreeTextBitmaps(&bm);
        return err;
    }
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
    ksLayer *layer = nullptr;
    if (int error = CreateLayerItem(L, &r, &layer)) return error;
    // A new text layer shows at once, drawn over what is there, as every new top layer does.
    if (layer && !layer->hidden) RedrawLayer(L, layer, 1);
    if (out) *out = layer;
    return 0;
}
