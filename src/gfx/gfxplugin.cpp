// Raw pixel operations for plugins on buffers the plugins own, and the bitmap services (locks, sizes,
// ARGB copies, scaling, quantising). Tags of the fills and lines: 1 the pixel format (default
// 32-bit ARGB), 2 the bytes per row (required: without it nothing is drawn), 3 a clip rectangle
// {x, y, width, height}. Colours are 0xRRGGBB, with the alpha of bits 24-31 when flag bit 0 is set,
// else opaque. Nothing is drawn left of or above the buffer's start, nor past the end of a row.
#include "gfx/gfxplugin.h"

#include "core/plugins/pluginapi.h"
#include "gfx/framesettings.h"
#include "gfx/geometry.h"
#include "gfx/kernels/pixelformat.h"
#include "gfx/picture/argb.h"
#include "gfx/quantizebitmap.h"
#include "gfx/scalebitmap.h"
#include "platform/os/ksos.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Gives plugins drawing calls on raw pixel buffers and access to the bitmap services;
// FillGfxPluginSlots hands the functions to the plugin API's slots. For fills and lines,
// ReadTarget turns the tags into a rawtarget, and Plot clips and writes each pixel. A blit is
// checked, cut by ClipBlit and then copied row by row or handled pixel by pixel through a plane.
// Options come as a tag list that ends at tag 0; TagValue returns the first match or the fallback,
// and pointers travel in it as integers. A handle from PluginLockBitmap has to go back through
// PluginUnLockBitmap.
uint64_t TagValue(const plugintaginfo *tags, uint32_t tag, uint64_t fallback) {
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == tag) return t->value;
    return fallback;
}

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
    // Without a clip tag the bottom has no limit, as the buffer's height is not among the tags:
    // the caller has to keep y inside its buffer.
    t->right = t->bottom = INT32_MAX;
    // Here the last of several equal tags wins, while TagValue takes the first.
    for (const plugintaginfo *tag = tags; tag && tag->tag; tag++) {
        if (tag->tag == 1) t->format = uint32_t(tag->value);
        if (tag->tag == 2) t->bytesperrow = int64_t(tag->value);
        if (tag->tag == 3 && tag->value) {
            const auto *clip = reinterpret_cast<const int32_t *>(uintptr_t(tag->value));
            // The left and top are raised to 0, but the right and bottom are worked out from the
            // given origin: {-10, 0, 50, 20} leaves x from 0 to 39. A negative width or height
            // counts as 0 and leaves the area empty.
            t->left = std::max(0, clip[0]);
            t->top = std::max(0, clip[1]);
            t->right = int32_t(std::min<int64_t>(INT32_MAX, int64_t(clip[0]) + std::max(0, clip[2])));
            t->bottom = int32_t(std::min<int64_t>(INT32_MAX, int64_t(clip[1]) + std::max(0, clip[3])));
        }
    }
    t->bytes = GetPixelFormatBytes(t->format);
    // Only formats of 2 or 4 bytes pass; Plot relies on this and treats whatever is not 4 as 2.
    if (!pixels || t->bytesperrow <= 0 || (t->bytes != 2 && t->bytes != 4)) return false;
    // A row holds no more pixels than its bytes allow.
    t->right = int32_t(std::min<int64_t>(t->right, t->bytesperrow / t->bytes));
    const uint32_t argb = (flags & 1) ? colour : (colour | 0xFF000000u);
    t->value = ConvertColorToPixel(argb, t->format, 1);
    return true;
}

// The offset is computed in 64 bits, and memcpy writes the pixel whatever the alignment of its
// address.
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
    // The sum is formed in 64 bits so that a huge width ends at the target's edge instead of
    // wrapping. A fill that lies wholly outside draws nothing and still returns 1.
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
    // dy is kept negative, so one error term weighs both axes, and a step can move in x, in y or
    // in both. From (0, 0) to (3, 1) error starts at 2 and the points are (0, 0), (1, 0), (2, 1),
    // (3, 1).
    const int64_t dx = std::llabs(int64_t(x2) - x1), dy = -std::llabs(int64_t(y2) - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t error = dx + dy;
    for (;;) {
        // Points outside the area are stepped through without being drawn, so clipping does not
        // change the line's course.
        Plot(t, int32_t(x), int32_t(y));
        // Tested after plotting, so a line whose ends coincide still draws its one point.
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

// ---- Bitmaps ----

// Locks an RGB bitmap (tag 1: read-only) and describes its pixels in the record; the lock or NULL.
void *PluginLockBitmap(bitmapinfo *bitmap, void *, pluginbitmaplockinfo *record, const plugintaginfo *tags) {
    if (!bitmap || !record || bitmap->kind != BITMAP_RGB) return nullptr;
    // The record lives on the heap because it has to outlast this call. Its address is the handle,
    // which PluginUnLockBitmap unlocks and deletes, so a handle may be passed there only once.
    auto *lock = new (std::nothrow) bitmaplockinfo{};
    if (!lock) return nullptr;
    if (!LockBitmapPixels(bitmap, TagValue(tags, 1, 0) ? uint32_t(LOCKF_READONLY) : 0u, lock)) {
        delete lock;
        return nullptr;
    }
    record->pixels = lock->pixels;
    record->rowlength = lock->rowlength;
    record->pixelformat = lock->pixelformat;
    record->bytesperpixel = lock->bytesperpixel;
    record->width = lock->width, record->height = lock->height;
    return lock;
}

void PluginUnLockBitmap(void *handle) {
    auto *lock = static_cast<bitmaplockinfo *>(handle);
    if (!lock) return;
    UnlockBitmapPixels(lock);
    delete lock;
}

// which 0: the width, 1: the height, else 0.
uint32_t PluginGetBitmapSize(bitmapinfo *bitmap, uint32_t which) {
    if (!bitmap || which > 1) return 0;
    return uint32_t(GetBitmapProperty(bitmap, which == 0 ? BMPROP_WIDTH : BMPROP_HEIGHT));
}

// A new ARGB array (api_FreeARGB frees it) of an RGB bitmap; tag 1 a mask or alpha plane to merge,
// tags 2 and 3 receive the width and the height.
uint32_t *PluginGetBitmapARGB(bitmapinfo *bitmap, const plugintaginfo *tags) {
    if (!bitmap || bitmap->kind != BITMAP_RGB) return nullptr;
    auto *plane = reinterpret_cast<bitmapinfo *>(uintptr_t(TagValue(tags, 1, 0)));
    if (plane && (plane->kind != BITMAP_MASK && plane->kind != BITMAP_ALPHA)) return nullptr;
    // The plane may be larger than the bitmap but not smaller, so that each bitmap pixel has an
    // entry in it.
    if (plane && (plane->width < bitmap->width || plane->height < bitmap->height)) return nullptr;
    const auto width = int32_t(bitmap->width), height = int32_t(bitmap->height);
    uint32_t *argb = ConvertBitmapToARGB(
        bitmap, 0, 0, width, height, plane && plane->kind == BITMAP_MASK ? plane : nullptr,
        plane && plane->kind == BITMAP_ALPHA ? plane : nullptr, nullptr, nullptr, -1, -1);
    if (!argb) return nullptr;
    // The sizes are written only after the conversion has succeeded; on failure the caller's
    // variables keep their values.
    if (auto *out = reinterpret_cast<int32_t *>(uintptr_t(TagValue(tags, 2, 0)))) *out = width;
    if (auto *out = reinterpret_cast<int32_t *>(uintptr_t(TagValue(tags, 3, 0)))) *out = height;
    return argb;
}

// Whether the rectangle lies inside a buffer of that size whose rows hold rowlength pixels.
bool Inside(int32_t x, int32_t y, int32_t width, int32_t height, int32_t bufferwidth, int32_t bufferheight,
            int32_t rowlength) {
    return x >= 0 && y >= 0 && width > 0 && height > 0 && bufferwidth <= rowlength &&
           int64_t(x) + width <= bufferwidth && int64_t(y) + height <= bufferheight;
}

// 1 or 0. Flag bit 0 scales smoothly.
int PluginScalePixels(const void *source, void *dest, pluginscalepixelsinfo *p, uint32_t flags) {
    if (!source || !p) return 0;
    const uint32_t bytes = GetPixelFormatBytes(p->pixelformat);
    if (bytes != 1 && bytes != 2 && bytes != 4) return 0;
    // The source's rows reach no further than its row length; so do the destination's.
    if (!Inside(p->sourcex, p->sourcey, p->sourcewidth, p->sourceheight, p->sourcex + p->sourcewidth,
                p->sourcey + p->sourceheight, p->sourcerowlength) ||
        p->destwidth < 1 || p->destheight < 1 ||
        (dest && !Inside(p->destx, p->desty, p->destwidth, p->destheight, p->destx + p->destwidth,
                         p->desty + p->destheight, p->destrowlength)))
        return 0;
    // A NULL dest is accepted: the offsets are then 0 and the row length is destwidth. What the
    // scaler returns is left in the record, and the return value only tells whether it is set.
    p->result = ScalePixelsToBuffer(source, p->sourcex, p->sourcey, p->sourcewidth, p->sourceheight, dest,
                                    dest ? p->destx : 0, dest ? p->desty : 0, p->destwidth, p->destheight,
                                    p->sourcerowlength, dest ? p->destrowlength : p->destwidth,
                                    p->pixelformat, flags & 1);
    return p->result ? 1 : 0;
}

// Cuts the rectangle to both buffers and to the clip rectangle of tag 1 (destination coordinates).
bool ClipBlit(pluginblitpixelsinfo &b, const plugintaginfo *tags) {
    int64_t left = 0, top = 0, right = b.destwidth, bottom = b.destheight;
    // The clip rectangle narrows the destination's bounds, so the result stays inside the buffer
    // even when the clip reaches beyond it.
    if (const auto *clip = reinterpret_cast<const int32_t *>(uintptr_t(TagValue(tags, 1, 0)))) {
        left = std::max<int64_t>(left, clip[0]), top = std::max<int64_t>(top, clip[1]);
        right = std::min<int64_t>(right, int64_t(clip[0]) + clip[2]);
        bottom = std::min<int64_t>(bottom, int64_t(clip[1]) + clip[3]);
    }
    int64_t sx = b.sourcex, sy = b.sourcey, dx = b.destx, dy = b.desty, w = b.width, h = b.height;
    // The source's negative part is removed first, then the destination's, and each cut moves the
    // other position along. sourcex -4, destx -10 and width 50 become 0, -6 and 46, then 6, 0 and
    // 40.
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (dx < left) w -= left - dx, sx += left - dx, dx = left;
    if (dy < top) h -= top - dy, sy += top - dy, dy = top;
    w = std::min({w, b.sourcewidth - sx, right - dx});
    h = std::min({h, b.sourceheight - sy, bottom - dy});
    // On false b is left as it was; on true the new values lie inside both buffers and so fit 32
    // bits.
    if (w <= 0 || h <= 0) return false;
    b.sourcex = int32_t(sx), b.sourcey = int32_t(sy), b.destx = int32_t(dx), b.desty = int32_t(dy);
    b.width = int32_t(w), b.height = int32_t(h);
    return true;
}

uint32_t ReadRaw(const uint8_t *p, uint32_t bytes) {
    if (bytes == 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void WriteRaw(uint8_t *p, uint32_t bytes, uint32_t value) {
    if (bytes == 4) {
        memcpy(p, &value, 4);
    } else {
        const uint16_t v = uint16_t(value);
        memcpy(p, &v, 2);
    }
}

// Source over destination with the plane's opacity, channel by channel.
uint32_t Mix(uint32_t source, uint32_t dest, uint32_t level, uint32_t format) {
    const uint32_t s = ConvertPixelToColor(source, format, 1), d = ConvertPixelToColor(dest, format, 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t a = (s >> shift) & 0xFF, b = (d >> shift) & 0xFF;
        // Adding 127 rounds to the nearest value: 200 over 100 at level 128 gives 38427 / 255 =
        // 150. Level 0 yields the destination's byte and level 255 the source's.
        out |= ((a * level + b * (255 - level) + 127) / 255) << shift;
    }
    return ConvertColorToPixel(out, format, 1);
}

// 1 when something was drawn, else 0.
int PluginBlitPixels(const pluginblitpixelsinfo *request, uint32_t, const plugintaginfo *tags) {
    if (!request || !request->source || !request->dest) return 0;
    // Works on a copy, because ClipBlit rewrites positions and sizes and the request belongs to
    // the caller.
    pluginblitpixelsinfo b = *request;
    const uint32_t bytes = GetPixelFormatBytes(b.pixelformat);
    if ((bytes != 2 && bytes != 4) || b.sourcewidth > b.sourcerowlength || b.destwidth > b.destrowlength ||
        b.sourcewidth < 1 || b.sourceheight < 1 || b.destwidth < 1 || b.destheight < 1)
        return 0;
    // A mask holds one bit per pixel and an alpha plane one byte: 10 source pixels need 2 mask
    // bytes or 10 alpha bytes per row. The test uses the full source width, before clipping.
    if ((b.mask && b.maskbytesperrow < (uint32_t(b.sourcewidth) + 7) / 8) ||
        (b.alpha && b.alphabytesperrow < uint32_t(b.sourcewidth)))
        return 0;
    if (!ClipBlit(b, tags)) return 0;
    const auto *from = static_cast<const uint8_t *>(b.source);
    auto *to = static_cast<uint8_t *>(b.dest);
    for (int32_t j = 0; j < b.height; j++) {
        const int64_t sy = int64_t(b.sourcey) + j, dy = int64_t(b.desty) + j;
        // The buffers' row lengths count pixels, hence the multiplication by bytes at the end; the
        // row lengths of the planes count bytes.
        const uint8_t *in = from + (sy * b.sourcerowlength + b.sourcex) * bytes;
        uint8_t *out = to + (dy * b.destrowlength + b.destx) * bytes;
        if (!b.mask && !b.alpha) {
            // memmove allows the source and destination of a row to overlap.
            memmove(out, in, size_t(b.width) * bytes);
            continue;
        }
        for (int32_t i = 0; i < b.width; i++) {
            const int64_t sx = int64_t(b.sourcex) + i;
            uint8_t *o = out + int64_t(i) * bytes;
            // When both planes are given, alpha decides and the mask is ignored. Either plane is
            // indexed by the source position.
            if (b.alpha) {
                const uint32_t level = b.alpha[sy * b.alphabytesperrow + sx];
                // Level 0 is skipped, so the destination pixel keeps its exact bits and makes no
                // trip through the format conversions.
                if (level)
                    WriteRaw(o, bytes,
                             Mix(ReadRaw(in + i * bytes, bytes), ReadRaw(o, bytes), level, b.pixelformat));
            } else if (b.mask[sy * b.maskbytesperrow + sx / 8] & (0x80 >> (sx & 7))) {
                // The highest bit of a mask byte is its leftmost pixel: sx 10 tests bit 0x20 of
                // byte 1.
                memcpy(o, in + int64_t(i) * bytes, bytes);
            }
        }
    }
    return 1;
}

// 1 or 0. Flag bit 0 dithers, bit 1 copies the palette into the record's buffer; tag 1 is the
// quantiser's threshold for transparency (0-255).
int PluginQuantizeImage(void *, uint8_t *pens, const pluginquantizeinfo *r, uint32_t flags,
                        const plugintaginfo *tags) {
    if (!pens || !r || !r->pixels || r->width < 1 || r->height < 1 || ((flags & 2) && !r->palette)) return 0;
    quantizesourceinfo source{};
    source.raw = const_cast<uint32_t *>(r->pixels);
    source.rawdepth = 32;
    source.width = r->width, source.height = r->height;
    source.transparentpen = 0xFFFFFFFF;
    // The request is brought into the range 8 to 256: 2 becomes 8 and 1000 becomes 256.
    int32_t colours = std::min(256, std::max(8, r->colours));
    bitmapinfo *chunky = nullptr;
    uint32_t *palette = nullptr;
    quantizerequestinfo request{};
    request.colours = &colours;
    request.dither = flags & 1;
    request.transparentcolour = 0xFFFFFFFF;
    request.transparentpen = -1;
    // Without tag 1 the threshold is 256, and larger values are capped there before the narrowing
    // to 32 bits.
    request.threshold = int32_t(std::min<uint64_t>(TagValue(tags, 1, 256), 256));
    request.outchunky = &chunky;
    request.outpalette = &palette;
    if (QuantizeBitmap(&source, &request)) return 0;
    uint8_t *rows = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(chunky, &rows, &bytesperrow, 0);
    if (lock) {
        // pens receives rows of exactly width bytes without gaps, while the chunky rows lie
        // bytesperrow apart, so they are copied one at a time.
        for (int32_t y = 0; y < r->height; y++)
            memcpy(pens + size_t(y) * size_t(r->width), rows + size_t(y) * bytesperrow, size_t(r->width));
        UnlockPlanePixels(lock);
        // 256 entries are copied whatever the number of colours, so the record's palette needs
        // room for 256.
        if (flags & 2) memcpy(r->palette, palette, 256 * sizeof(uint32_t));
    }
    // Reached with or without the lock, so the bitmap and the palette are released even when the
    // pens could not be copied.
    DeleteChunkyBitmap(chunky);
    ksos_FreeMem(palette);
    return lock ? 1 : 0;
}

// Reads the setting at each call, so a later change of fpslimit is seen without filling the slots
// again.
uint32_t FrameLimit() { return uint32_t(FrameSettings().fpslimit); }

} // namespace

// Installs the frame limit reader when on is true and removes it when false, then passes the same
// slot table with the same switch to FillPluginSlots, together with the API's default functions.
void FillGfxPluginSlots(bool on) {
    SetPluginFrameLimitReader(on ? FrameLimit : nullptr);
    using G = plugingfxbase;
    // Each entry pairs a slot with its function, so a new call needs its line here. The two colour
    // conversions go straight to the pixel format routines without a wrapper.
    static const pluginslotfill<G> kFills[] = {
        {&G::api_FillPixels, PluginSlot(PluginFillPixels)},
        {&G::api_FillPixels2, PluginSlot(PluginFillPixel)},
        {&G::api_DrawLine, PluginSlot(PluginDrawLine)},
        {&G::api_ColorToPixel, PluginSlot(ConvertColorToPixel)},
        {&G::api_PixelToColor, PluginSlot(ConvertPixelToColor)},
        {&G::api_ResolvePosition, PluginSlot(PluginResolvePosition)},
        {&G::api_LockBitmap, PluginSlot(PluginLockBitmap)},
        {&G::api_UnLockBitmap, PluginSlot(PluginUnLockBitmap)},
        {&G::api_GetBitmapSize, PluginSlot(PluginGetBitmapSize)},
        {&G::api_GetBitmapARGB, PluginSlot(PluginGetBitmapARGB)},
        {&G::api_ScalePixels, PluginSlot(PluginScalePixels)},
        {&G::api_BlitPixels, PluginSlot(PluginBlitPixels)},
        {&G::api_QuantizeImage, PluginSlot(PluginQuantizeImage)},
    };
    FillPluginSlots(GetPluginGfxBase(), GetPluginApiDefaults()->gfxbase, kFills, on);
}
