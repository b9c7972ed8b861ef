// The coverage planes behind shadows and soft borders: an object's transparency stamped into an
// alpha plane enlarged by the blur radius and blurred, and pen planes keyed on a value.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>

// A new alpha plane of (width + 2p) x (height + 2p), p the integer part of the radius (a negative
// radius acts as 0), holding the object's coverage at (p, p) blurred: pens other than the key pen of
// a pen plane without mask become 255, non-zero alpha bytes and set mask bits become level, and
// without any transparency the whole rectangle is level. solidify makes every non-zero byte 255
// after the blur; with an alpha plane, secondpass then blurs again at half the radius. NULL when
// memory or a lock fails or the radius or sigma is no finite number; the caller deletes the plane.
bitmapinfo *MakeBlurredShadowAlpha(bitmapinfo *alpha, bitmapinfo *mask, bitmapinfo *pens, int32_t keypen,
                                   int32_t sourcex, int32_t sourcey, int32_t width, int32_t height,
                                   int32_t level, int solidify, int secondpass, double radius, double sigma);

// A new pen plane of width x height: with key -1 all value; otherwise value where the source byte
// differs from the key, and where it equals the key 1 (value 0) or 0 (any other value). NULL on
// failure.
bitmapinfo *MakeKeyedPlane(bitmapinfo *source, int32_t key, int32_t width, int32_t height, int32_t value);
