// Pens and colour keys, layer attributes from the form style, texture fills and shadow geometry.
#include "draw/shapes/shapepens.h"

#include "display/layers/layerfilters.h"
#include "draw/drawoptions.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/scalebitmap.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool HasTargetPalette(const shapetargetinfo *target) { return target && target->palette; }

// Depths above 8 count as 8, so a 32-bit target still has 256 pens, and depth 4 gives 16. The
// target must not be null here.
uint32_t PenCount(const shapetargetinfo *target) {
    uint32_t depth = std::min<uint32_t>(target->depth, 8);
    return 1u << depth;
}

// A pen outside 0 .. 2^depth - 1.
bool PenOutside(const shapetargetinfo *target, int32_t pen) {
    return pen < 0 || static_cast<uint32_t>(pen) >= PenCount(target);
}

// The lowest pen of 0..255 that none of the used pens occupies; -1 when all are taken.
int32_t LowestFreePen(const bool used[256]) {
    // The result becomes the colour key, so it has to be a pen that the shape does not draw with.
    for (int32_t p = 0; p < 256; p++)
        if (!used[p]) return p;
    return -1;
}

// Pen mode: the target's pens are used as they are.
int PreparePenScheme(const shapetargetinfo *target, shapepeninfo *pens) {
    // Collects the pens the shape draws with, picks a free one as colour key and copies the
    // target's palette. Pens out of range are not marked; they set outside and end in
    // ERR_PENRANGE.
    bool used[256] = {};
    auto mark = [&](int32_t pen) {
        if (pen >= 0 && pen < 256) used[pen] = true;
    };
    bool outside = false;
    // A list of values takes the place of the single draw, shadow and border pens, which are then
    // not checked.
    if (pens->values) {
        for (int32_t i = 0; i < pens->valuecount; i++) {
            auto pen = static_cast<int32_t>(pens->values[i]);
            mark(pen);
            outside = outside || PenOutside(target, pen);
        }
    } else {
        mark(pens->drawpen);
        outside = PenOutside(target, pens->drawpen);
        if (pens->shadowon) mark(pens->shadowpen), outside = outside || PenOutside(target, pens->shadowpen);
        if (pens->borderon) mark(pens->borderpen), outside = outside || PenOutside(target, pens->borderpen);
    }
    // With pens 0 and 1 in use the key is 2. It may lie beyond the target's own pens: on a 16-pen
    // target with all 16 in use it is 16. Both failures return before the palette is allocated, so
    // nothing has to be freed.
    int32_t key = LowestFreePen(used);
    if (key < 0 || outside) return ERR_PENRANGE;
    pens->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
    if (!pens->palette) return ERR_MEM;
    std::memcpy(pens->palette, target->palette, 256 * sizeof(uint32_t));
    pens->colourkey = static_cast<uint32_t>(key);
    // Every plane writer stores 255 - transparency: the pen lands in the chunky plane.
    pens->filltransparency = 255u - static_cast<uint32_t>(pens->drawpen & 255);
    // Pen 3 is stored as 252, from which the plane writer gets 255 - 252 = 3 again. The mask keeps
    // a pen that was not checked, because its shadow or border is off, within one byte.
    pens->shadowtransparency = 255u - static_cast<uint32_t>(pens->shadowpen & 255);
    pens->bordertransparency = 255u - static_cast<uint32_t>(pens->borderpen & 255);
    return 0;
}

// The temporary scheme of opaque colour shapes on colour targets; false when the shape must be drawn
// in colours.
bool TemporaryScheme(const shapetargetinfo *target, shapepeninfo *pens) {
    // Entry 0 of the temporary palette is the colour key, which leaves 255 for the values. Smooth
    // edges and partial transparency need blended colours, which a handful of pens cannot hold.
    if (pens->valuecount > 255 || pens->antialias || pens->filltransparency != 0) return false;
    if (pens->shadowon && pens->shadowtransparency != 0) return false;
    if (pens->borderon && pens->bordertransparency != 0) return false;
    if (pens->fillstyle != FILLNONE && pens->fillstyle != FILLCOLOR) return false;
    // With layer attributes the filters and transparency in them decide and the render flags are
    // not looked at. Transparency is accepted when the target has a palette plane.
    if (pens->attrs) {
        if (AnyFilterEnabled(pens->attrs->filters)) return false;
        if (pens->attrs->transparency != 0 && !(target && target->paletteplane)) return false;
    } else if (pens->renderflags & SHAPERENDER_EFFECTS) {
        return false;
    }
    return true;
}

} // namespace

// Chooses between the target's pens, a temporary palette and plain colours. A return of 0 with
// pensused still 0 means that the shape is drawn in colours. On success with pensused 1 the chunky
// bitmap and palette belong to pens until FreeShapePens.
int PrepareShapePens(vmstateinfo *L, const shapetargetinfo *target, shapepeninfo *pens) {
    // Cleared before anything can fail, so that FreeShapePens finds no stale pointers after an
    // early return.
    pens->pensused = 0;
    pens->chunky = nullptr;
    pens->palette = nullptr;
    bool pentexture = false;
    if (pens->fillstyle == FILLTEXTURE) {
        brusharrayinfo *brush = nullptr;
        if (!pens->texture) return ERR_WRONGUSAGE;
        int err = FindBrush(L, pens->texture, &brush, 0);
        if (err) return err;
        pentexture = brush->pens != nullptr;
    }
    // Gradients are kept out of pen mode, and a texture qualifies when its brush has pens of its
    // own.
    bool penmode = pens->palettemode == PALETTEMODE_PEN && pens->fillstyle != FILLGRADIENT &&
                   HasTargetPalette(target) && (pens->fillstyle != FILLTEXTURE || pentexture);
    if (penmode) {
        int err = PreparePenScheme(target, pens);
        if (err) return err;
    } else {
        if (!TemporaryScheme(target, pens)) return 0;
        pens->palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
        if (!pens->palette) return ERR_MEM;
        // Values move up by one entry, since entry 0 is the key: values[0] becomes pen 1. The
        // fixed colours take pens 1, 2 and 3, which the transparencies 254, 253 and 252 below
        // select as 255 minus the value.
        if (pens->values) {
            for (int32_t i = 0; i < pens->valuecount; i++) pens->palette[i + 1] = pens->values[i];
        } else {
            pens->palette[1] = pens->fillcolor & 0xFFFFFFu;
            pens->palette[2] = pens->shadowcolor & 0xFFFFFFu;
            pens->palette[3] = pens->bordercolor & 0xFFFFFFu;
        }
        pens->colourkey = 0;
        pens->filltransparency = 254;
        pens->shadowtransparency = 253;
        pens->bordertransparency = 252;
    }
    // The palette already exists at this point, so this failure and the next have to release it.
    if (pens->width < 1 || pens->height < 1 ||
        CheckBitmapSize(static_cast<uint32_t>(pens->width), static_cast<uint32_t>(pens->height), 1)) {
        FreeShapePens(pens);
        return ERR_ALLOCCHUNKY;
    }
    pens->chunky = CreateChunkyBitmap(static_cast<uint32_t>(pens->width), static_cast<uint32_t>(pens->height),
                                      pens->colourkey == 0);
    if (!pens->chunky) {
        FreeShapePens(pens);
        return ERR_ALLOCCHUNKY;
    }
    // Pixels the shape leaves untouched must hold the key to count as background, so a key other
    // than 0 is painted over the whole plane.
    if (pens->colourkey != 0)
        FillPlaneRect(pens->chunky, 0, 0, pens->width, pens->height, static_cast<uint8_t>(pens->colourkey));
    // Set last, so that it stands for a complete set of palette and bitmap.
    pens->pensused = 1;
    return 0;
}

// Null pointers are skipped and both are cleared afterwards, so a second call does nothing. The
// transparencies overwritten by PrepareShapePens are not restored.
void FreeShapePens(shapepeninfo *pens) {
    if (pens->chunky) DeleteChunkyBitmap(pens->chunky);
    if (pens->palette) ksos_FreeMem(pens->palette);
    pens->chunky = nullptr;
    pens->palette = nullptr;
    pens->pensused = 0;
}

// Moves edge, shadow, thick outline and colour transparency from the style to the layer
// attributes. The form style flags are cleared on the way, so that the shape does not draw the
// same effect again. On ERR_PENRANGE the changes made so far remain in style and attrs.
int MoveFormStyleToAttrs(drawstyleinfo *style, drawattrinfo *attrs, int32_t palettemode,
                         const shapetargetinfo *target, uint32_t *colour) {
    bool palettecheck = palettemode == PALETTEMODE_PEN && HasTargetPalette(target);
    if (style->formstyle & FORMSTYLE_EDGE) {
        style->formstyle &= ~FORMSTYLE_EDGE;
        attrs->border.enabled = 1;
        attrs->border.color = style->bordercolor;
        attrs->border.pen = style->borderpen;
        attrs->border.size = style->bordersize;
        attrs->attributesactive = 1;
        if (palettecheck && PenOutside(target, style->borderpen)) return ERR_PENRANGE;
    }
    if (style->formstyle & FORMSTYLE_SHADOW) {
        style->formstyle &= ~FORMSTYLE_SHADOW;
        attrs->shadow.enabled = 1;
        attrs->shadow.color = style->shadowcolor;
        attrs->shadow.pen = style->shadowpen;
        attrs->shadow.size = style->shadowsize;
        attrs->shadow.direction = style->shadowdir;
        attrs->attributesactive = 1;
        if (palettecheck && PenOutside(target, style->shadowpen)) return ERR_PENRANGE;
    }
    // An unfilled shape with a thick line becomes a one-pixel line with a border of half the
    // width, rounded down: width 5 gives border size 2. This replaces the border settings taken
    // from the edge style above.
    if (style->fillstyle == FILLNONE && style->linewidth >= 2) {
        attrs->border.enabled = 1;
        attrs->border.color = *colour & 0xFFFFFFu;
        attrs->border.pen = style->drawpen;
        attrs->border.size = style->linewidth / 2;
        style->linewidth = 1;
        attrs->attributesactive = 1;
        // With a palette target the pen decides, so the colour's top byte is left where it is.
        if (palettecheck) return PenOutside(target, style->drawpen) ? ERR_PENRANGE : 0;
    }
    // The top byte is the transparency. It is removed from the colour once the layer has it,
    // otherwise it would apply twice.
    if ((*colour >> 24) != 0 && !palettecheck) {
        attrs->transparency = static_cast<int32_t>(*colour >> 24);
        attrs->attributesactive = 1;
        *colour &= 0xFFFFFFu;
    }
    return 0;
}

int PrepareTextureFill(vmstateinfo *L, bitmapinfo *rgb, bitmapinfo *chunky, int32_t x, int32_t y,
                       int32_t width, int32_t height, const drawstyleinfo *style,
                       const drawtransforminfo *transform, int smooth) {
    brusharrayinfo *brush = nullptr;
    int err = FindBrush(L, &style->texture, &brush, 0);
    if (err) return err;
    // Starts empty so that the release at the end also works when no scaling took place.
    bitmapset scaled = {};
    bitmapinfo *texrgb = brush->rgb, *texpens = brush->pens;
    int32_t tw = brush->width, th = brush->height;
    if (transform) {
        const matrix2dinfo &m = transform->matrix;
        // The texture is resized for pure scaling alone; with a rotation or shear it is tiled at
        // its own size. Mirroring is ignored through fabs, so factors of 1 and -1 need no scaled
        // copy.
        bool purescale = m.b == 0 && m.c == 0 && (std::fabs(m.a) != 1 || std::fabs(m.d) != 1);
        if (purescale) {
            // Truncated in double first: a huge scale must not become an out-of-range integer.
            double sw = std::trunc(std::fabs(m.a) * tw), sh = std::trunc(std::fabs(m.d) * th);
            // Written as a negated test so that NaN also ends here. A 16-pixel texture at scale
            // 0.05 gives 0.8, truncated to 0.
            if (!(sw >= 1 && sh >= 1)) return 0; // scaled to nothing: nothing to draw
            if (sw > kMaxBitmapSide || sh > kMaxBitmapSide) return ERR_MEM;
            err = ScaleBitmapSet(brush->rgb, nullptr, nullptr, brush->pens, 0, 0, tw, th,
                                 static_cast<int32_t>(sw), static_cast<int32_t>(sh), smooth, &scaled);
            if (err) return err;
            texrgb = scaled.rgb, texpens = scaled.chunky;
            tw = static_cast<int32_t>(sw), th = static_cast<int32_t>(sh);
        }
    }
    // The colour plane prefers the brush's colours and falls back to its pens looked up in the
    // brush palette. The pen plane is filled when the brush has pens.
    if (rgb) {
        TileTextureRect(rgb, nullptr, x, y, width, height, texrgb, texrgb ? nullptr : texpens, brush->palette,
                        style->texturex, style->texturey, tw, th, 0, 0);
    }
    if (chunky && texpens) {
        TileTextureRect(nullptr, chunky, x, y, width, height, nullptr, texpens, brush->palette,
                        style->texturex, style->texturey, tw, th, 0, 0);
    }
    // Releases the scaled copies; the brush's own bitmaps are not part of this set.
    DeleteBitmapSet(&scaled);
    return 0;
}

namespace {

// trunc(v) held to the 32-bit range (NaN becomes 0).
int32_t TruncClamped(double v) {
    if (!(v == v)) return 0;
    v = std::trunc(v);
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

void TransformPolygonPoints(const matrix2dinfo *matrix, int32_t width, int32_t height, int32_t *vertices,
                            int32_t count, int shift, int32_t *minx, int32_t *miny, int32_t *outwidth,
                            int32_t *outheight, double anchorx, double anchory) {
    // The anchor is cut to whole pixels first. Offsets from it are then truncated towards zero, so
    // vertices round towards the anchor: at scale 0.5, offsets 3 and -3 become 1 and -1.
    int32_t cx = TruncClamped(width * anchorx), cy = TruncClamped(height * anchory);
    int64_t lox = 0, loy = 0, hix = 0, hiy = 0;
    for (int32_t i = 0; i < count; i++) {
        double dx = static_cast<double>(vertices[2 * i]) - cx,
               dy = static_cast<double>(vertices[2 * i + 1]) - cy;
        int64_t x = int64_t{TruncClamped(matrix->a * dx + matrix->c * dy)} + cx;
        int64_t y = int64_t{TruncClamped(matrix->b * dx + matrix->d * dy)} + cy;
        x = std::clamp<int64_t>(x, INT32_MIN, INT32_MAX), y = std::clamp<int64_t>(y, INT32_MIN, INT32_MAX);
        vertices[2 * i] = static_cast<int32_t>(x), vertices[2 * i + 1] = static_cast<int32_t>(y);
        if (i == 0 || x < lox) lox = x;
        if (i == 0 || y < loy) loy = y;
        if (i == 0 || x > hix) hix = x;
        if (i == 0 || y > hiy) hiy = y;
    }
    // The minimum reported below is the one before this shift, so the caller can still place the
    // moved polygon.
    if (shift) {
        for (int32_t i = 0; i < count; i++) {
            vertices[2 * i] = static_cast<int32_t>(vertices[2 * i] - lox);
            vertices[2 * i + 1] = static_cast<int32_t>(vertices[2 * i + 1] - loy);
        }
    }
    if (minx) *minx = static_cast<int32_t>(lox);
    if (miny) *miny = static_cast<int32_t>(loy);
    // Both end pixels count: vertices from 2 to 5 are 4 wide. Without vertices the size is 1 and
    // the minimum 0.
    if (outwidth) *outwidth = static_cast<int32_t>(std::min<int64_t>(hix + 1 - lox, INT32_MAX));
    if (outheight) *outheight = static_cast<int32_t>(std::min<int64_t>(hiy + 1 - loy, INT32_MAX));
}

void TransformPathPoints(const matrix2dinfo *matrix, double *vertices, int32_t count, int shift,
                         int fixedpoint, double *minx, double *miny, double *outwidth, double *outheight,
                         double width, double height, double anchorx, double anchory) {
    // Unlike TransformPolygonPoints, the anchor and the vertices keep their fractions. Width and
    // height must be in the same unit as the vertices, since the anchor is computed from them.
    double cx = anchorx * width, cy = anchory * height;
    double lox = 0, loy = 0, hix = 0, hiy = 0;
    for (int32_t i = 0; i < count; i++) {
        double dx = vertices[2 * i] - cx, dy = vertices[2 * i + 1] - cy;
        double x = matrix->a * dx + matrix->c * dy + cx;
        double y = matrix->b * dx + matrix->d * dy + cy;
        vertices[2 * i] = x, vertices[2 * i + 1] = y;
        if (i == 0 || x < lox) lox = x;
        if (i == 0 || y < loy) loy = y;
        if (i == 0 || x > hix) hix = x;
        if (i == 0 || y > hiy) hiy = y;
    }
    if (shift) {
        for (int32_t i = 0; i < count; i++) vertices[2 * i] -= lox, vertices[2 * i + 1] -= loy;
    }
    // One pixel in the unit of the vertices, added to the extent because both end pixels count.
    double one = fixedpoint ? 65536.0 : 1.0;
    if (minx) *minx = lox;
    if (miny) *miny = loy;
    if (outwidth) *outwidth = hix - lox + one;
    if (outheight) *outheight = hiy - loy + one;
}

void GetShadowOffsets(int32_t size, int32_t direction, int32_t *left, int32_t *top, int32_t *right,
                      int32_t *bottom) {
    int32_t s = size, d = direction;
    int32_t l = 0, t = 0, r = 0, b = 0;
    // Directions go round in eighths from 0 at the top through 2 at the right: 7 needs room at the
    // left and top, 3 at the right and bottom. A direction outside 0..7 leaves all four sides at
    // 0.
    if (s != 0) {
        l = (d >= 5 && d <= 7) ? s : 0;
        t = (d == 0 || d == 1 || d == 7) ? s : 0;
        r = (d >= 1 && d <= 3) ? s : 0;
        b = (d >= 3 && d <= 5) ? s : 0;
    }
    if (left) *left = l;
    if (top) *top = t;
    if (right) *right = r;
    if (bottom) *bottom = b;
}

// Has to agree with GetShadowOffsets: a diagonal shadow grows both sizes, a straight one a single
// size.
void AddShadowExtent(int32_t direction, int32_t size, int32_t *width, int32_t *height) {
    if (direction < 0 || direction >= 8) return;
    if (direction != SHDWEAST && direction != SHDWWEST) *height += size;
    if (direction != SHDWNORTH && direction != SHDWSOUTH) *width += size;
}

bool IsPaletteDrawTarget(const shapetargetinfo *target, int32_t palettemode) {
    if (palettemode == PALETTEMODE_REMAP) return false;
    return HasTargetPalette(target);
}

// Shadows, borders, gradients, textures and filters rule out direct drawing. Layer transparency is
// not tested here, though HasDrawEffects counts it as an effect.
bool CanDrawDirectly(uint32_t shadowon, uint32_t borderon, int32_t fillstyle, const drawattrinfo *attrs,
                     uint32_t renderflags) {
    if (shadowon || borderon) return false;
    if (fillstyle == FILLGRADIENT || fillstyle == FILLTEXTURE) return false;
    if (attrs && AnyFilterEnabled(attrs->filters)) return false;
    return (renderflags & SHAPERENDER_EFFECTS) == 0;
}

bool HasDrawEffects(const drawattrinfo *attrs) {
    if (!attrs) return false;
    return AnyFilterEnabled(attrs->filters) || attrs->transparency != 0;
}

// Negative levels must become 0, the square corner, because the outline code takes a nonzero level
// as rounded.
void ClampCornerLevels(int32_t levels[4]) {
    for (int i = 0; i < 4; i++) levels[i] = std::clamp(levels[i], 0, 100);
}
