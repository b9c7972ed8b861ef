// Drawing a bitmap set other than the transition's source (a scaled copy, a band) into the layer's
// images, for the renderers whose frames are not pieces of the source at their own place.
#pragma once

#include "fx/fxrequest.h"

// The rectangle (sx, sy, w x h) of the set (setw x seth) goes into the layer's images at (dx, dy),
// visible where the set's alpha plane, mask or transparent pen (in that order) lets it and opaque
// without any; the pixels are copied unmixed. With FXLAYER_COMBINE an RGB set with a mask or alpha
// plane goes over what the layer holds: only its visible pixels, its visibility added to the layer's.
// The piece is shown unless flags hold FXLAYER_NOSHOW.
void BlitSetToFxLayer(transitionfxinfo *ctx, const bitmapset *set, int32_t transpen, int32_t setw,
                      int32_t seth, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                      uint32_t flags);
