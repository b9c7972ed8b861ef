// Shapes composed straight into the drawing target: the coverage planes of shadow, edge and fill are
// merged span by span (runs of equal coverage in every plane) and each span is written once into the
// target picture, instead of painting a bitmap set pixel by pixel and blitting it. The pixels equal
// those of the bitmap-set way: the same composition arithmetic per pixel and the same row blend.
// Main thread only.
#pragma once

#include "draw/shapes/directbox.h"
#include "draw/shapes/shaperequest.h"
#include "gfx/raster/shapemask.h"
#include "vm/vm.h"

#include <cstdint>

// One coverage plane in drawing order.
struct directplaneinfo {
    const shapemaskinfo *mask;
    int32_t x, y;          // where the plane lies in the shape's canvas
    uint32_t colour;       // 0xRRGGBB
    const uint32_t *fills; // per-pixel colours of the plane's size (gradient, texture), or NULL
    int32_t fillstride;
    uint32_t opacity; // 0..255
    bool punch;       // the plane replaces what lies beneath it where it covers
    bool binary;      // every coverage value is 0 or 255 (no anti-aliasing)
};

// The channels of two colours 0xRRGGBB weighted wa : wb of total, rounded.
inline uint32_t MixColours(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb, uint32_t total) {
    uint32_t r = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ca = (a >> shift) & 255, cb = (b >> shift) & 255;
        r |= ((ca * wa + cb * wb + total / 2) / total) << shift;
    }
    return r;
}

// One plane's step at a pixel of the canvas (rgb 0xRRGGBB unpremultiplied, alpha 0..255): the colour
// px through coverage cov (1..255) at the opacity, source over destination; punch first clears what
// lies beneath by the coverage, so that the colour replaces it.
inline void ComposeCoverage(uint32_t &rgb, uint32_t &alpha, uint32_t cov, uint32_t px, uint32_t opacity,
                            bool punch) {
    if (punch) alpha = alpha * (255u - cov) / 255u;
    const uint32_t src = (cov * opacity + 127) / 255;
    if (!src) return;
    if (src == 255) {
        rgb = px, alpha = 255;
        return;
    }
    const uint32_t keep = alpha * (255 - src);
    const uint32_t out = src * 255 + keep; // alpha times 255
    rgb = alpha ? MixColours(px, rgb, src * 255, keep, out) : px;
    alpha = (out + 127) / 255;
}

// Composes the planes over an empty canvas of width x height whose top-left lies at (x, y) of the
// current drawing target and draws the result there through the target's clip rectangle, then shows
// or records the drawn rectangle. false when the target is not a plain RGB picture of four bytes a
// pixel without a clip mask (nothing is drawn then; the caller takes the bitmap-set way).
bool ComposePlanesToTarget(const directplaneinfo *planes, int32_t count, int32_t x, int32_t y, int32_t width,
                           int32_t height);

// Whether the current drawing target is one ComposePlanesToTarget draws into.
bool CanComposeToTarget(void);

// A plain box request (its geometry filled in) filled straight into that target's picture with
// DrawDirectBox, the drawn rectangle shown or recorded: 0, an error of the texture fill, or
// kDirectBoxGeneral when the box must be composed.
int DrawPlainBoxToTarget(vmstateinfo *L, const shapedrawinfo *request);
