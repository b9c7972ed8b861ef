// Raw pixel operations for plugins on buffers the plugins own. Tags: 1 the pixel format (default
// 32-bit ARGB), 2 the bytes per row (required: without it nothing is drawn), 3 a clip rectangle
// {x, y, width, height}. Colours are 0xRRGGBB, with the alpha of bits 24-31 when flag bit 0 is set,
// else opaque. Nothing is drawn left of or above the buffer's start, nor past the end of a row.
#include "gfx/gfxplugin.h"

#include "core/plugins/pluginapi.h"
#include "gfx/geometry.h"
#include "gfx/kernels/pixelformat.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct rawtarget {
    uint8_t *pixels;
    uint32_t format;
    uint32_t bytes; // per pixel: 2 or 4
    int64_t bytesperrow;
    int32_t left, top, right, bottom; // the drawable area, right and bottom exclusive
    uint32_t value;                   // the colour as a pixel of the format
};

// The target of a raw operation; false when nothing can be drawn.
bool ReadTarget(void *pixels, uint32_t colour, uint32_t flags, const plugintaginfo *tags, rawtarget *t) {
    t->pixels = static_cast<uint8_t *>(pixels);
    t->format = PIXFMT_ARGB32;
    t->bytesperrow = 0;
    t->left = t->top = 0;
    t->right = t->bottom = INT32_MAX;
    for (const plugintaginfo *tag = tags; tag && tag->tag; tag++) {
        if (tag->tag == 1) t->format = uint32_t(tag->value);
        if (tag->tag == 2) t->bytesperrow = int64_t(tag->value);
        if (tag->tag == 3 && tag->value) {
            const auto *clip = reinterpret_cast<const int32_t *>(uintptr_t(tag->value));
            t->left = std::max(0, clip[0]);
            t->top = std::max(0, clip[1]);
            t->right = int32_t(std::min<int64_t>(INT32_MAX, int64_t(clip[0]) + std::max(0, clip[2])));
            t->bottom = int32_t(std::min<int64_t>(INT32_MAX, int64_t(clip[1]) + std::max(0, clip[3])));
        }
    }
    t->bytes = GetPixelFormatBytes(t->format);
    if (!pixels || t->bytesperrow <= 0 || (t->bytes != 2 && t->bytes != 4)) return false;
    // A row holds no more pixels than its bytes allow.
    t->right = int32_t(std::min<int64_t>(t->right, t->bytesperrow / t->bytes));
    const uint32_t argb = (flags & 1) ? colour : (colour | 0xFF000000u);
    t->value = ConvertColorToPixel(argb, t->format, 1);
    return true;
}

void Plot(const rawtarget &t, int32_t x, int32_t y) {
    if (x < t.left || y < t.top || x >= t.right || y >= t.bottom) return;
    uint8_t *p = t.pixels + int64_t(y) * t.bytesperrow + int64_t(x) * t.bytes;
    if (t.bytes == 4) {
        memcpy(p, &t.value, 4);
    } else {
        const uint16_t v = uint16_t(t.value);
        memcpy(p, &v, 2);
    }
}

int PluginFillPixels(void *pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                     uint32_t flags, const plugintaginfo *tags) {
    rawtarget t;
    if (!ReadTarget(pixels, colour, flags, tags, &t) || width <= 0 || height <= 0) return 0;
    const int32_t x0 = std::max(x, t.left), y0 = std::max(y, t.top);
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + width, t.right));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + height, t.bottom));
    for (int32_t row = y0; row < y1; row++)
        for (int32_t col = x0; col < x1; col++) Plot(t, col, row);
    return 1;
}

int PluginFillPixel(void *pixels, int32_t x, int32_t y, uint32_t colour, uint32_t flags,
                    const plugintaginfo *tags) {
    return PluginFillPixels(pixels, x, y, 1, 1, colour, flags, tags);
}

// Bresenham's line, both ends included.
int PluginDrawLine(void *pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour,
                   uint32_t flags, const plugintaginfo *tags) {
    rawtarget t;
    if (!ReadTarget(pixels, colour, flags, tags, &t)) return 0;
    int64_t x = x1, y = y1;
    const int64_t dx = std::llabs(int64_t(x2) - x1), dy = -std::llabs(int64_t(y2) - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
        Plot(t, int32_t(x), int32_t(y));
        if (x == x2 && y == y2) break;
        const int64_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
    return 1;
}

// Axis 0 resolves an x position, any other a y position; anchor may be NULL (0).
int32_t PluginResolvePosition(int axis, int32_t value, int32_t size, int32_t total, const double *anchor) {
    const double a = anchor ? *anchor : 0.0;
    return axis == 0 ? ResolveXPosition(value, size, total, a) : ResolveYPosition(value, size, total, a);
}

} // namespace

void FillGfxPluginSlots(bool on) {
    using G = plugingfxbase;
    static const pluginslotfill<G> kFills[] = {
        {&G::api_FillPixels, PluginSlot(PluginFillPixels)},
        {&G::api_FillPixels2, PluginSlot(PluginFillPixel)},
        {&G::api_DrawLine, PluginSlot(PluginDrawLine)},
        {&G::api_ColorToPixel, PluginSlot(ConvertColorToPixel)},
        {&G::api_PixelToColor, PluginSlot(ConvertPixelToColor)},
        {&G::api_ResolvePosition, PluginSlot(PluginResolvePosition)},
    };
    FillPluginSlots(GetPluginGfxBase(), GetPluginApiDefaults()->gfxbase, kFills, on);
}
