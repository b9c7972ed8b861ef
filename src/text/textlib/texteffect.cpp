// The border (edge) image of a text layer: the layer's image spread over every offset of a square of
// 2s + 1 pixels, as an alpha plane (images with alpha) or as one pen in an 8-bit pen bitmap (images
// with a mask, or none), and the coverage spreading that makes the alpha form.
#include "text/textlib/textlib.h"

#include "display/layers/layerfilters.h"
#include "gfx/fills.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Draws a text layer's border by stamping its image at each offset of a square, so that the
// letters grow evenly on the sides. The layer renderer fetches the image, has the effect made as
// an alpha plane or as pens, turns pens into alpha and stores the plane with its colour and
// position in the layer's state block. Images with alpha sum their coverage in a 16-bit buffer,
// while masked or plain ones write full cover or one pen. Mask rows hold the leftmost pixel in the
// highest bit: pixel 10 is bit 5 of byte 1.
bool MaskBit(const uint8_t *row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// An opaque effect's pens as the compositor draws borders: full cover wherever the effect pen is,
// nothing on the background pen. NULL when the plane cannot be made.
bitmapinfo *EffectPensToAlpha(const texteffectinfo &e) {
    bitmapinfo *alpha = CreateAlphaBitmap(uint32_t(e.width), uint32_t(e.height), 1, nullptr, 0);
    scopedplanelock s(e.chunky, 0), d(alpha, 1);
    if (!s || !d) {
        DeleteAlphaBitmap(alpha);
        return nullptr;
    }
    for (int32_t y = 0; y < e.height; y++) {
        const uint8_t *srow = s.pixels + size_t(y) * s.bytesperrow;
        uint8_t *drow = d.pixels + size_t(y) * d.bytesperrow;
        // The test is for the background, because RenderTextEffect stores the background pen in
        // e.pen and not the pen it draws with.
        for (int32_t x = 0; x < e.width; x++) drow[x] = int32_t(srow[x]) == e.pen ? 0 : 255;
    }
    return alpha;
}

// The border of a text layer (sizes below 8): its image dilated by the border size, a crisp edge
// that keeps the letters' shapes, instead of the general blurred border.
int RenderTextLayerBorder(vmstateinfo *L, ksLayer *layer, layerstateinfo *block) {
    const int32_t s = layer->border.size;
    // The same range as RenderTextEffect's clamp, so a size accepted here reaches it unchanged.
    if (s < 1 || s > 7) return ERR_WRONGUSAGE;
    layerimageinfo image{};
    if (int err = GetLayerImage(L, layer, block, -1, LAYERIMG_FILTERS | LAYERIMG_TRANSFORM, &image))
        return err;
    const uint32_t c = layer->border.color;
    const int32_t palettemode = IsLayerPaletteTarget(layer) ? 1 : 0;
    // The colour's top byte is transparency: 0x40FF0000 gives 255 - 64 = 191. Palette targets
    // ignore it and draw at full opacity.
    const int32_t opacity = palettemode ? 255 : 255 - int32_t(c >> 24);
    texteffectinfo e;
    if (int err = RenderTextEffect(image, c, layer->border.pen, opacity, s, palettemode, &e)) return err;
    bitmapinfo *plane = e.alpha;
    // Only full opacity on an image without alpha yields pens. The state block takes a plane and
    // one colour, so the pens and their palette are freed once the plane exists.
    if (e.chunky) {
        plane = EffectPensToAlpha(e);
        FreeTextEffect(&e);
        if (!plane) return ERR_ALLOCALPHA;
    }
    // RenderTextEffect uses the opacity just to choose the form and leaves the plane at full
    // strength, so it is applied here, in place, for both alpha routes.
    if (opacity != 255) ScaleAlphaPlane(plane, plane, int32_t(plane->height), uint32_t(opacity));
    block->borderalpha = plane;
    block->bordercolor = c & 0xFFFFFFu;
    // The effect's offset is negative, the block's is positive: size 3 gives offsetx -3 and
    // borderx 3.
    block->borderx = -e.offsetx, block->bordery = -e.offsety;
    block->borderwidth = e.width, block->borderheight = e.height;
    return 0;
}

} // namespace

// The buffer must hold (width + side) * (height + side) sums. With clear at 0 the new sums are
// added to those already in it.
void SpreadTextCoverage(const uint8_t *source, int32_t sourcebpr, int32_t width, int32_t height, int32_t size,
                        uint16_t *buffer, uint8_t *dest, int32_t destbpr, int32_t transparency, int clear) {
    // The spread image needs width + 2 * size columns, one fewer than w, so the last column and
    // row get nothing: width 10 and size 2 make w 15, with columns 0 to 13 in reach.
    const int32_t side = 2 * size + 1, w = width + side, h = height + side;
    if (clear) std::fill(buffer, buffer + size_t(w) * size_t(h), uint16_t{0});
    for (int32_t dy = 0; dy < side; dy++)
        for (int32_t dx = 0; dx < side; dx++)
            for (int32_t y = 0; y < height; y++) {
                const uint8_t *s = source + size_t(y) * size_t(sourcebpr);
                uint16_t *b = buffer + size_t(y + dy) * size_t(w) + size_t(dx);
                // From a cleared buffer, size 7 adds at most 15 * 15 * 255 = 57375, which fits 16
                // bits. Size 8 could reach 17 * 17 * 255 = 73695 and wrap.
                for (int32_t x = 0; x < width; x++) b[x] = uint16_t(b[x] + s[x]);
            }
    for (int32_t y = 0; y < h; y++) {
        const uint16_t *b = buffer + size_t(y) * size_t(w);
        uint8_t *d = dest + size_t(y) * size_t(destbpr);
        for (int32_t x = 0; x < w; x++) {
            // Dividing by the side and not by its square keeps the edge crisp: at size 1, three
            // full hits already give 255, while a single one gives 85.
            uint32_t v = std::min<uint32_t>(b[x] / uint32_t(side), 255);
            if (transparency > 0) v = v * uint32_t(255 - std::min(transparency, 255)) / 255;
            // Zero results are skipped, so whatever the destination held there stays.
            if (v) d[x] = uint8_t(v);
        }
    }
}

// On success the caller owns the planes in out and releases them with FreeTextEffect. The error
// returns leave nothing to free.
int RenderTextEffect(const layerimageinfo &image, uint32_t colour, int32_t pen, int32_t opacity, int32_t size,
                     int32_t palettemode, texteffectinfo *out) {
    *out = texteffectinfo{};
    size = std::clamp(size, 1, 7);
    const int32_t w = image.width, h = image.height, side = 2 * size + 1;
    if (w < 1 || h < 1) return ERR_WRONGUSAGE;
    out->offsetx = out->offsety = -size;
    out->width = w + side, out->height = h + side;
    const auto nw = uint32_t(out->width), nh = uint32_t(out->height);
    if (image.bitmaps.alpha) {
        out->alpha = CreateAlphaBitmap(nw, nh, 1, nullptr, 0);
        if (!out->alpha) return ERR_ALLOCALPHA;
        std::vector<uint16_t> buffer;
        try {
            buffer.resize(size_t(nw) * nh);
        } catch (...) {
            // The resize throws when memory runs out. It is caught here so that the new plane is
            // released and the caller gets an error code.
            FreeTextEffect(out);
            return ERR_MEM;
        }
        scopedplanelock s(image.bitmaps.alpha, 0), d(out->alpha, 1);
        if (s && d)
            SpreadTextCoverage(s.pixels, int32_t(s.bytesperrow), w, h, size, buffer.data(), d.pixels,
                               int32_t(d.bytesperrow), 0, 1);
        out->pen = -1;
        return 0;
    }
    uint8_t effectpen = 255, background = 0;
    // Pens cannot be partly transparent, so a lower opacity takes the alpha form instead. Its
    // strength is still left to the caller.
    if (opacity >= 255) {
        out->chunky = CreateChunkyBitmap(nw, nh, 1);
        if (!out->chunky) return ERR_ALLOCCHUNKY;
        out->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
        if (!out->palette) {
            FreeTextEffect(out);
            return ERR_MEM;
        }
        effectpen = uint8_t(palettemode ? 1 : std::clamp(pen, 0, 255));
        // The background has to differ from the effect pen: pen 0 moves it to 1, any other pen
        // leaves it at 0.
        background = effectpen == 0 ? 1 : 0;
        // With the image's own palette the border shows whatever colour that pen has there, and
        // the colour argument is not used.
        if (palettemode || !image.bitmaps.palette)
            out->palette[effectpen] = colour & 0xFFFFFF;
        else
            std::memcpy(out->palette, image.bitmaps.palette, 256 * sizeof(uint32_t));
        out->pen = background;
    } else {
        out->alpha = CreateAlphaBitmap(nw, nh, 1, nullptr, 0);
        if (!out->alpha) return ERR_ALLOCALPHA;
        out->pen = -1;
    }
    scopedplanelock d(out->chunky ? out->chunky : out->alpha, 1);
    scopedplanelock m(image.bitmaps.mask, 0);
    if (!d) return 0;
    // Runs just for background 1. A background of 0 relies on the new plane starting out as zeros.
    for (uint32_t y = 0; y < nh && background; y++)
        std::memset(d.pixels + size_t(y) * d.bytesperrow, background, nw);
    for (int32_t dy = 0; dy < side; dy++)
        for (int32_t dx = 0; dx < side; dx++)
            for (int32_t y = 0; y < h; y++) {
                uint8_t *row = d.pixels + size_t(y + dy) * d.bytesperrow + size_t(dx);
                const uint8_t *mrow = m ? m.pixels + size_t(y) * m.bytesperrow : nullptr;
                // Without a mask each source pixel counts, so the result is a filled rectangle.
                for (int32_t x = 0; x < w; x++)
                    if (!mrow || MaskBit(mrow, x)) row[x] = effectpen;
            }
    return 0;
}

// The renderer is set per layer type, and a null one withdraws it for all three.
void InstallTextBorders(bool on) {
    for (int32_t type : {KS_TYPE_TEXTOBJECT, KS_TYPE_TEXTOUT, KS_TYPE_PRINT})
        SetLayerBorderRenderer(type, on ? RenderTextLayerBorder : nullptr);
}

void FreeTextEffect(texteffectinfo *effect) {
    DeleteBitmapSet(nullptr, nullptr, &effect->alpha, &effect->chunky, &effect->palette);
}
