// The mask and compositing routines of the masked renderers: a rectangle of the new picture
// composed over the saved old background and put on the target, a pen bitmap's transparent pen
// turned into mask bits, and an alpha plane gated by a 1-bit mask.
#pragma once

#include "fx/fxrequest.h"

struct composefxrectinfo {
    bitmapinfo *src; // the new picture's RGB, or NULL for a pen picture
    int32_t sx, sy;
    bitmapinfo *target; // NULL: the current display
    int32_t tx, ty, width, height;
    int32_t srcwidth, srcheight, targetwidth, targetheight;
    uint32_t targetflags, layerflags;
    bitmapinfo *mask;
    bitmapinfo *work, *workpens;
    bitmapinfo *alpha, *pens;
    uint32_t *palette;
    int32_t transpen;
};
void ComposeFxRect(transitionfxinfo *ctx, const composefxrectinfo *r);
// Mode 1 sets the bit of every pixel whose pen is not the transparent pen (others are left as they
// are); mode 0 clears the set bits of transparent pixels.
void BuildTransparentPenMask(bitmapinfo *pens, int32_t transpen, bitmapinfo *mask, int32_t width,
                             int32_t height, int mode);
// dest = source alpha where the mask bit is set (invert: where it is clear), 0 elsewhere.
void ApplyShapeMaskToAlpha(bitmapinfo *mask, bitmapinfo *destalpha, bitmapinfo *srcalpha, int32_t width,
                           int32_t height, int invert);
