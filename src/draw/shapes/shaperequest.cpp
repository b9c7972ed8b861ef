// Filling shape requests.
#include "draw/shapes/shaperequest.h"

#include <algorithm>

// Writes only the geometry, type and linebased; position, colours and the style pointer keep what
// the caller left in the record.
void SetEllipseRequest(shapedrawinfo *request, int32_t type, int32_t rx, int32_t ry, int32_t startangle,
                       int32_t endangle, int32_t clockwise) {
    request->type = type;
    request->linebased = 0;
    request->rx = std::max(rx, 0);
    request->ry = std::max(ry, 0);
    // Anything but an arc ignores the angles and direction passed in.
    bool full = type != KS_TYPE_ARC;
    request->startangle = full ? 0 : startangle;
    request->endangle = full ? 360 : endangle;
    request->clockwise = full ? 1 : clockwise;
    // 2r + 1 in 64 bits: a radius near the 32-bit limit must not wrap.
    auto side = [](int32_t r) {
        int64_t s = int64_t{2} * r + 1;
        // A radius of 1073741824 gives 2147483649, which is stored as 2147483647.
        return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
    };
    // Taken from the clamped radii, so a negative radius gives a side of 1.
    request->width = side(request->rx);
    request->height = side(request->ry);
}

void SetBoxRequest(shapedrawinfo *request, int32_t width, int32_t height, const int32_t corners[4]) {
    request->type = KS_TYPE_BOX;
    request->linebased = 0;
    request->width = width;
    request->height = height;
    // Null corners give four levels of 0; the caller's array is left unclamped.
    for (int i = 0; i < 4; i++) request->corners[i] = corners ? std::clamp(corners[i], 0, 100) : 0;
}

// Reads style without a null check and does not store the pointer in the request.
void ApplyRequestStyle(shapedrawinfo *request, const drawstyleinfo *style, uint32_t color) {
    request->fillstyle = style->fillstyle;
    // 0x80FF0000 splits into transparency 128 and colour 0xFF0000.
    request->filltransparency = color >> 24;
    request->color = color & 0xFFFFFFu;
    request->edgeon = (style->formstyle & FORMSTYLE_EDGE) ? 1 : 0;
    request->edgecolor = style->bordercolor & 0xFFFFFFu;
    request->edgetransparency = style->bordercolor >> 24;
    // Zero when the edge is off, so a bordersize left in the style does not reach the request.
    request->edgesize = request->edgeon ? style->bordersize : 0;
    request->shadowon = (style->formstyle & FORMSTYLE_SHADOW) ? 1 : 0;
    request->shadowcolor = style->shadowcolor & 0xFFFFFFu;
    request->shadowtransparency = style->shadowcolor >> 24;
    request->shadowsize = request->shadowon ? style->shadowsize : 0;
    request->shadowdir = style->shadowdir;
    request->antialias = (style->formstyle & FORMSTYLE_ANTIALIAS) ? 1 : 0;
}
