// What the masked and scaling renderers share: a work pair that a frame is put together in, a
// bitmap put onto the display, and the target layer's images and visibility in real-time mode.
#pragma once

#include "fx/fxrequest.h"

// RGB or pen bitmaps of the effect's size.
struct fxworkpair {
    bitmapinfo *rgb, *pens;
};
// Pens when the picture behind is a pen picture. 0 or the CreateBitmapForDepth error.
int CreateFxWorkPair(transitionfxinfo *ctx, fxworkpair *work, bool pens);
void DeleteFxWorkPair(fxworkpair *work);

// The rectangle (sx, sy, w x h) of a picture of srcw x srch (RGB, or pens with their palette) at
// (px, py) of the target: the display at the effect's position in direct mode, through an optional
// mask or alpha plane (source coordinates); clipped to the destination size dw x dh.
struct fxplaceinfo {
    bitmapinfo *rgb = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    bitmapinfo *mask = nullptr, *alpha = nullptr;
    int32_t sx = 0, sy = 0, px = 0, py = 0, w = 0, h = 0;
    int32_t srcw = 0, srch = 0, dw = 0, dh = 0;
};
void PlaceFxOnDisplay(transitionfxinfo *ctx, const fxplaceinfo &p);
// The same drawn into the layer's images (image coordinates); with a plane its visibility is added
// to the layer's (mask bits set, alpha taken where it is not 0), without one the rectangle becomes
// visible.
void PlaceFxInLayer(transitionfxinfo *ctx, const fxplaceinfo &p);

// The source's pixels into the layer's images, visibility unchanged.
void CopySourceToFxLayer(transitionfxinfo *ctx);
// The whole layer visible or invisible.
void SetFxLayerVisible(transitionfxinfo *ctx, bool visible);
// The layer's visibility becomes the source's (its mask or alpha; visible everywhere without one).
void SetFxLayerVisibilityFromSource(transitionfxinfo *ctx);
// Whether the source has transparency of its own: a mask, an alpha plane or a transparent pen.
bool FxSourceHasTransparency(const transitionfxinfo *ctx);
// Layer blit flags of the frame: the phase's own, and no show while frames are put together.
uint32_t FxLayerFlags(const transitionfxinfo *ctx, uint32_t phase1, uint32_t phase2);
