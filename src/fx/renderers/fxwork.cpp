// The work pair, placing bitmaps on the display or into the layer, and the layer's visibility.
#include "fx/renderers/fxwork.h"

#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/kernels/planes.h"

// The size is cast to unsigned as it stands, so width and height must be positive. The caller owns
// the pair and gives it back through DeleteFxWorkPair.
int CreateFxWorkPair(transitionfxinfo *ctx, fxworkpair *work, bool pens) {
    return CreateBitmapForDepth(uint32_t(ctx->width), uint32_t(ctx->height), pens ? 1u : 0u, &work->rgb,
                                &work->pens);
}

void DeleteFxWorkPair(fxworkpair *work) {
    DeleteBitmapSet(&work->rgb, nullptr, nullptr, &work->pens, nullptr);
}

void PlaceFxOnDisplay(transitionfxinfo *ctx, const fxplaceinfo &p) {
    // An empty rectangle, a missing picture or a request with noflush set draws nothing, and the
    // caller is not told.
    if (p.w < 1 || p.h < 1 || ctx->noflush || (!p.rgb && !p.pens)) return;
    blitsetinfo b{};
    b.source = p.rgb;
    b.sourcechunky = p.rgb ? nullptr : p.pens;
    b.sourcepalette = p.palette;
    b.sourcex = p.sx, b.sourcey = p.sy;
    // Placement is relative to the effect: with ctx->x at 100 and px at 10 the blit starts at 110.
    b.destx = ctx->x + p.px, b.desty = ctx->y + p.py;
    b.width = p.w, b.height = p.h;
    b.sourcewidth = p.srcw, b.sourceheight = p.srch;
    b.destwidth = p.dw, b.destheight = p.dh;
    b.flags = ctx->blitflags;
    b.mask = p.mask, b.alpha = p.alpha;
    BlitBitmapSet(ctx->state, &b);
}

// Pixels go in first, then the same rectangle is opened in the layer's mask or alpha. Unlike the
// display path it ignores noflush, so the layer stays up to date while nothing is shown.
void PlaceFxInLayer(transitionfxinfo *ctx, const fxplaceinfo &p) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img || p.w < 1 || p.h < 1 || (!p.rgb && !p.pens)) return;
    blitsetinfo b{};
    b.source = p.rgb;
    b.sourcechunky = p.rgb ? nullptr : p.pens;
    b.sourcepalette = p.palette;
    b.sourcex = p.sx, b.sourcey = p.sy;
    b.destrgb = img->rgb, b.destchunky = img->rgb ? nullptr : img->chunky;
    // Into pen images an RGB picture (what the display showed) takes the nearest pens of the layer's
    // palette.
    if (!img->rgb) b.destpalette = img->palette, b.destdepth = ctx->depth;
    b.destx = p.px, b.desty = p.py;
    b.width = p.w, b.height = p.h;
    b.sourcewidth = p.srcw, b.sourceheight = p.srch;
    // The layer has the effect's own size, so dw and dh of the request play no part here.
    b.destwidth = ctx->width, b.destheight = ctx->height;
    b.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
    b.mask = p.mask, b.alpha = p.alpha;
    BlitBitmapSet(ctx->state, &b);
    if (img->mask) {
        if (p.mask)
            CombineMaskRect(p.mask, p.sx, p.sy, img->mask, p.px, p.py, p.w, p.h, MASKVISIBLE, nullptr, 0);
        else
            ApplyMaskModeRect(img->mask, p.px, p.py, p.w, p.h, MASKVISIBLE);
    } else if (img->alpha) {
        // The picture's alpha wins over its mask; a mask alone becomes full opacity, 255, through
        // its set bits.
        if (p.alpha)
            CopyPlaneRect(p.alpha, p.sx, p.sy, img->alpha, p.px, p.py, p.w, p.h, 1, 0);
        else if (p.mask)
            FillPlaneThroughMask(p.mask, p.sx, p.sy, img->alpha, p.px, p.py, p.w, p.h, 255, nullptr, 0);
        else
            FillPlaneRect(img->alpha, p.px, p.py, p.w, p.h, 255);
    }
}

void CopySourceToFxLayer(transitionfxinfo *ctx) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img) return;
    // No palette is passed along, so this is no replacement for PlaceFxInLayer where RGB has to
    // become pens.
    CopyBitmapOrPlaneRect(ctx->src, ctx->src ? nullptr : ctx->chunky, 0, 0, img->rgb,
                          img->rgb ? nullptr : img->chunky, 0, 0, ctx->width, ctx->height);
}

// Touches the planes only, never the pixels; a layer with neither mask nor alpha is left as it is.
void SetFxLayerVisible(transitionfxinfo *ctx, bool visible) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img) return;
    if (img->mask)
        ApplyMaskModeRect(img->mask, 0, 0, ctx->width, ctx->height, visible ? MASKVISIBLE : MASKINVISIBLE);
    if (img->alpha) FillPlaneRect(img->alpha, 0, 0, ctx->width, ctx->height, visible ? 255 : 0);
}

void SetFxLayerVisibilityFromSource(transitionfxinfo *ctx) {
    bitmapset *img = FxLayerImages(ctx);
    if (!img) return;
    // Alpha is tested before the mask here, and a source mask or alpha can feed it.
    if (img->alpha) {
        MakeAlphaFromSource(img->alpha, ctx->mask, ctx->alpha, ctx->width, ctx->height);
    } else if (img->mask) {
        // The order decides: a mask hides the transparent pen, and the pen counts only for a pen
        // source. Without either the whole layer mask is set.
        if (ctx->mask)
            CombineMaskRect(ctx->mask, 0, 0, img->mask, 0, 0, ctx->width, ctx->height, MASKVANILLACOPY,
                            nullptr, 0);
        else if (ctx->chunky && ctx->transpen >= 0)
            BuildMaskFromPlane(ctx->chunky, 0, 0, img->mask, 0, 0, ctx->width, ctx->height, MASKVANILLACOPY,
                               0, uint32_t(ctx->transpen));
        else
            ApplyMaskModeRect(img->mask, 0, 0, ctx->width, ctx->height, MASKVISIBLE);
    }
}

// Pen 0 is a valid transparent pen; a negative value means there is none.
bool FxSourceHasTransparency(const transitionfxinfo *ctx) {
    return ctx->mask || ctx->alpha || (ctx->chunky && ctx->transpen >= 0);
}

// The gates pass 0 and FXLAYER_NOSHOW: a normal frame shows its pieces as they are drawn, a redraw
// does not. With noflush or explicitflush set, both come out as FXLAYER_NOSHOW.
uint32_t FxLayerFlags(const transitionfxinfo *ctx, uint32_t phase1, uint32_t phase2) {
    const uint32_t flags = ctx->phase == FXPHASE_REDRAW ? phase2 : phase1;
    return flags | ((ctx->explicitflush || ctx->noflush) ? uint32_t(FXLAYER_NOSHOW) : 0u);
}
