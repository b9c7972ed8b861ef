// The gradient renderer: fills a rectangle of a pixel buffer with a linear, radial or conical
// gradient. Each pixel is mapped to a 16.16 position, the position to a segment between two colour
// stops, and the colour is interpolated with an 8-bit weight. Colours carry no alpha.
#pragma once

#include "core/applet/declarations.h"

#include <cstdint>

// Gradient styles.
enum : int32_t {
    GRADIENT_LINEAR = 2,
    GRADIENT_RADIAL = 3,
    GRADIENT_CONICAL = 4,
};

// One request: the rectangle x, y, width x height inside a buffer of rowlength pixels per row.
struct gradientfillinfo {
    void *pixels;
    uint32_t bytesperpixel; // 4 or 2; other widths are left unchanged
    uint32_t pixelformat;   // PIXFMT_
    int32_t x, y, width, height;
    uint32_t rowlength;
    const ksgradientinfo *gradient;
};

// Fills the rectangle; the caller keeps it inside the buffer and the stop count within 0..64.
void RenderGradient(const gradientfillinfo *request);

// The 16.16 position of every pixel of a width x height rectangle, row by row (for tests and for
// callers that map positions themselves). Styles other than 2..4 leave the positions untouched.
void ComputeGradientPositions(const ksgradientinfo *gradient, int32_t width, int32_t height,
                              int32_t *positions);
