// Fills, texture tiling, gradients, compositing and coverage blending over the kernels.
#include "gfx/fills.h"

#include "gfx/driverlocks.h"
#include "gfx/drivers.h"
#include "gfx/kernels/composite.h"
#include "gfx/kernels/copyfill.h"
#include "gfx/kernels/coverage.h"
#include "gfx/kernels/planes.h"
#include "gfx/pens.h"

#include <algorithm>

using namespace gfxdrv;

namespace {

// The adapter's RectFill flags for a destination, or 0 when the software path fills.
uint32_t AdapterFillFlags(const bitmapinfo *dest) {
    // Returns ADAPTERFILL_VIDEO, possibly with the plane target bit, or ADAPTERFILL_ORDINARY. A
    // video bitmap can still take the ordinary route when the adapter lacks
    // ADAPTERCAPS_VIDEOBITMAPS but owns bitmaps and hooks fills.
    const bitmapadapterinfo *a = GetBitmapAdapter();
    if (!a || !a->RectFill) return 0;
    uint32_t flags = 0;
    if (dest->video && (a->caps & ADAPTERCAPS_VIDEOBITMAPS))
        flags = ADAPTERFILL_VIDEO;
    else if ((a->caps & ADAPTERCAPS_OWNSBITMAPS) && (a->hookbits & ADAPTERHOOK_FILL))
        flags = ADAPTERFILL_ORDINARY;
    else
        return 0;
    // The target query is an optional entry of the adapter and is asked only for video fills.
    if (flags == ADAPTERFILL_VIDEO && a->TargetFlags &&
        (a->TargetFlags(dest->raster, 0) & ADAPTERBLT_PLANETARGET))
        flags |= ADAPTERFILL_PLANETARGET;
    return flags;
}

// Offsets brought into the tile: -1 gives tile - 1, a multiple of the tile gives 0.
int32_t IntoTile(int32_t offset, int32_t tile) {
    // The remainder of a negative number is negative or 0 in C++. With a tile of 8, -1 gives -1 +
    // 8 = 7, while -8 gives 0 + 8 = 8, which is the tile size itself and so becomes 0.
    if (offset < 0) return offset % tile + tile == tile ? 0 : offset % tile + tile;
    return offset >= tile ? offset % tile : offset;
}

// One part of the destination that lies within a single tile, so it can be drawn with one plain
// rectangle copy and no wrapping.
struct tilepiece {
    int32_t tx, ty, x, y, width, height; // texture position, destination position, size
};

// Calls draw(piece) for every piece of the tiling, row by row.
template <typename Draw>
void ForEachTile(int32_t x, int32_t y, int32_t width, int32_t height, int32_t offsetx, int32_t offsety,
                 int32_t tilewidth, int32_t tileheight, Draw draw) {
    // The far edges are held in 64 bits because x + width may exceed the int32_t range.
    const int64_t right = int64_t{x} + width, bottom = int64_t{y} + height;
    int64_t py = y;
    int32_t ty = IntoTile(offsety, tileheight);
    // Both the first and the last tile can be partial, hence the + 2. Height 10 with tile 4 and
    // offset 3 gives pieces of 1, 4, 4 and 1 rows, which is 10 / 4 + 2 = 4 passes. Only the first
    // pass starts inside the tile; ty is 0 afterwards.
    for (int32_t row = 0; row < height / tileheight + 2; row++, ty = 0) {
        // A piece ends at the tile's edge or at the rectangle's bottom, whichever comes first;
        // nothing left means the rectangle is full.
        const int64_t h = std::min<int64_t>(tileheight - ty, bottom - py);
        if (h <= 0) break;
        int64_t px = x;
        // Each row of tiles begins at the same horizontal offset, so tx is worked out again here
        // after the previous row has reset it to 0.
        int32_t tx = IntoTile(offsetx, tilewidth);
        for (int32_t column = 0; column < width / tilewidth + 2; column++, tx = 0) {
            const int64_t w = std::min<int64_t>(tilewidth - tx, right - px);
            if (w <= 0) break;
            draw(tilepiece{tx, ty, int32_t(px), int32_t(py), int32_t(w), int32_t(h)});
            px += w;
        }
        py += h;
    }
}

// Raw mode: 32-bit words from a 32-bit texture or from pens through the palette.
void TileRaw(uint32_t *dest, int32_t width, int32_t height, const uint32_t *texture, int32_t texturerowlength,
             bitmapinfo *texturechunky, const uint32_t *palette, const tilepiece &p) {
    (void)height;
    // A 32-bit texture takes precedence over the pens, and the palette is not looked at then. Rows
    // of the destination are exactly width pixels apart.
    if (texture) {
        for (int32_t j = 0; j < p.height; j++)
            std::copy_n(texture + int64_t{p.ty + j} * texturerowlength + p.tx, p.width,
                        dest + int64_t{p.y + j} * width + p.x);
        return;
    }
    // This lock belongs to one piece: the function runs once for each tile piece and locks the
    // pens anew every time.
    planelock pens(texturechunky, 0);
    if (!pens || !palette) return;
    for (int32_t j = 0; j < p.height; j++) {
        const uint8_t *s = pens.pixels + int64_t{p.ty + j} * pens.bytesperrow + p.tx;
        uint32_t *d = dest + int64_t{p.y + j} * width + p.x;
        for (int32_t i = 0; i < p.width; i++) d[i] = palette[s[i]];
    }
}

} // namespace

void FillRGBRect(bitmapinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    if (!dest) return;
    // A fill has no source, so the destination position fills both halves of the rectangle; only
    // dx, dy and the size are read after clipping.
    blitrect r{x, y, x, y, width, height};
    if (!ClipToDest(r, dest)) return;
    if (uint32_t flags = AdapterFillFlags(dest)) {
        const bitmapadapterinfo *a = GetBitmapAdapter();
        // The comparison stands in for a test of the plane target bit and relies on that flag
        // being larger than the video and ordinary flags. The colour is converted only for fills
        // that do not go to a plane target.
        if (flags < ADAPTERFILL_PLANETARGET && (a->caps & ADAPTERCAPS_FILLALPHAINVERTED))
            colour = ConvertToAdapterColor(colour, 1);
        a->RectFill(dest->raster, r.dx, r.dy, r.width, r.height, colour, flags, 0);
        return;
    }
    rgblock d(dest, 0);
    if (!d) return;
    // The colour is converted once, after the lock, because the pixel format is known only from
    // the lock. Bitmaps that have neither 4 nor 2 bytes per pixel stay unchanged.
    const uint32_t pixel = ConvertColorToPixel(colour, d.lock.pixelformat, 1);
    if (d.lock.bytesperpixel == 4)
        FillPixels32(d.lock.pixels, d.rowlength(), r.dx, r.dy, r.width, r.height, pixel);
    else if (d.lock.bytesperpixel == 2)
        FillPixels16(d.lock.pixels, d.rowlength(), r.dx, r.dy, r.width, r.height, pixel);
}

void TileTextureRect(void *dest, bitmapinfo *destchunky, int32_t x, int32_t y, int32_t width, int32_t height,
                     void *texture, bitmapinfo *texturechunky, const uint32_t *palette, int32_t offsetx,
                     int32_t offsety, int32_t tilewidth, int32_t tileheight, int32_t raw,
                     int32_t texturerowlength) {
    // ForEachTile divides by the tile size and takes remainders of it, so a tile of 0 must be
    // turned away before either mode starts.
    if (tilewidth < 1 || tileheight < 1 || width < 1 || height < 1) return;
    if (raw) {
        if (!dest || (!texture && !texturechunky)) return;
        // The raw array begins at the rectangle's own corner, so tiling starts at 0, 0 and x and y
        // are not used. No clipping takes place here: the array must hold width x height words,
        // and the tile must lie inside the texture.
        ForEachTile(0, 0, width, height, offsetx, offsety, tilewidth, tileheight, [&](const tilepiece &p) {
            TileRaw(static_cast<uint32_t *>(dest), width, height, static_cast<const uint32_t *>(texture),
                    texturerowlength, texturechunky, palette, p);
        });
        return;
    }
    auto *destrgb = static_cast<bitmapinfo *>(dest);
    auto *texturergb = static_cast<bitmapinfo *>(texture);
    // The kind of copy is chosen for each piece: pens to pens when destchunky is given, else RGB
    // to RGB, else pens expanded through the palette with no transparent pen.
    ForEachTile(x, y, width, height, offsetx, offsety, tilewidth, tileheight, [&](const tilepiece &p) {
        if (destchunky)
            CopyPlaneRect(texturechunky, p.tx, p.ty, destchunky, p.x, p.y, p.width, p.height, 0, 0);
        else if (texturergb)
            CopyBitmapRect(texturergb, p.tx, p.ty, destrgb, p.x, p.y, p.width, p.height);
        else
            BlitChunkyToBitmap(texturechunky, p.tx, p.ty, destrgb, p.x, p.y, p.width, p.height, palette,
                               kNoPen, nullptr);
    });
}

void DrawGradientRect(bitmapinfo *dest, int32_t x, int32_t y, int32_t width, int32_t height,
                      const ksgradientinfo *gradient) {
    if (!dest || !gradient) return;
    blitrect r{x, y, x, y, width, height};
    if (!ClipToDest(r, dest)) return;
    rgblock d(dest, 0);
    if (!d) return;
    // The kernel is handed the clipped rectangle only. The x, y, width and height of the call are
    // not passed on, so whatever the gradient needs to place its colours must be in the
    // ksgradientinfo.
    gradientfillinfo g{};
    g.pixels = d.lock.pixels, g.bytesperpixel = d.lock.bytesperpixel, g.pixelformat = d.lock.pixelformat;
    g.x = r.dx, g.y = r.dy, g.width = r.width, g.height = r.height, g.rowlength = d.lock.rowlength;
    g.gradient = gradient;
    RenderGradient(&g);
}

void CompositeBitmapRect(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx, int32_t dy,
                         int32_t width, int32_t height, bitmapinfo *plane) {
    if (!source || !dest || !plane) return;
    blitrect r{sx, sy, dx, dy, width, height};
    // The plane takes no part in this clipping. The software path clips to it again, whereas the
    // adapter receives its raster with the rectangle as it is here.
    if (!Clip(r, source, dest)) return;
    uint32_t flags;
    if (AdapterBlit(source, dest, ADAPTERHOOK_COMPOSITE, false, &flags))
        return CallAdapterBlit(source, dest, r, nullptr, plane->raster, nullptr, 0, flags);
    CompositeBitmapRectSoft(source, r.sx, r.sy, dest, r.dx, r.dy, r.width, r.height, plane, nullptr,
                            COMPOSITE_BLEND, 0);
}

void CompositeBitmapRectSoft(bitmapinfo *source, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx,
                             int32_t dy, int32_t width, int32_t height, bitmapinfo *plane,
                             bitmapinfo *destalpha, uint32_t compositemode, uint32_t colour) {
    // The mode indexes the kernel tables in CompositeRawPixels, so this bound must stay in step
    // with the last mode that has a kernel.
    if (!dest || !IsPlane(plane) || compositemode > COMPOSITE_OVERALPHA) return;
    blitrect r{sx, sy, dx, dy, width, height};
    // The plane stands for the source's size when there is no source.
    if (!Clip(r, source ? source : plane, dest) || !Clip(r, plane, dest)) return;
    // The destination's alpha plane is addressed at dx, dy and may be smaller than the bitmap, so
    // it narrows the rectangle as well.
    if (destalpha && !Clip(r, plane, destalpha)) return;
    if (compositemode == COMPOSITE_OVERALPHA && !destalpha) return;
    planelock p(plane, 0), da(destalpha, 1);
    rgblock s(source, LOCKF_READONLY), d(dest, 0);
    // The lock objects exist even for bitmaps that were not given; a failed lock counts only where
    // there was a bitmap to lock.
    if (!p || (destalpha && !da) || (source && !s) || !d) return;
    // The kernel gets a single pixel format and pixel size for both sides, so a source of another
    // depth cannot be read.
    if (source && s.lock.bytesperpixel != d.lock.bytesperpixel) return;
    CompositeRawPixels(source ? s.lock.pixels : nullptr, r.sx, r.sy, d.lock.pixels, r.dx, r.dy, r.width,
                       r.height, source ? s.rowlength() : 0, d.rowlength(), p.pixels, int32_t(p.bytesperrow),
                       da.pixels, int32_t(da.bytesperrow), d.lock.pixelformat, d.lock.bytesperpixel,
                       compositemode, ConvertColorToPixel(colour, d.lock.pixelformat, 0));
}

void CompositeRawPixels(const uint8_t *source, int32_t sx, int32_t sy, uint8_t *dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, int32_t sourcerowlength, int32_t destrowlength,
                        const uint8_t *plane, int32_t planebytesperrow, const uint8_t *destalpha,
                        int32_t destalphabytesperrow, uint32_t pixelformat, uint32_t bytesperpixel,
                        uint32_t compositemode, uint32_t colour) {
    if (!dest || !plane || compositemode > COMPOSITE_OVERALPHA) return;
    compositeinfo c{};
    // The plane is read at the source position, even when source is NULL and the colour is drawn:
    // sx = 5 pairs source column 5 with plane column 5.
    c.source = source, c.sourcex = sx, c.sourcey = sy, c.planex = sx, c.planey = sy;
    c.sourcerowlength = sourcerowlength;
    c.destination = dest, c.destx = dx, c.desty = dy, c.destrowlength = destrowlength;
    c.width = width, c.height = height;
    c.alpha = plane, c.alphabytesperrow = planebytesperrow;
    c.destalpha = destalpha, c.destalphabytesperrow = destalphabytesperrow;
    c.pixelformat = pixelformat, c.colour = colour;
    // The same mode index serves both tables; any other pixel size draws nothing.
    if (bytesperpixel == 4)
        kCompositeKernels32[compositemode](&c);
    else if (bytesperpixel == 2)
        kCompositeKernels16[compositemode](&c);
}

void ScaleAlphaPlane(bitmapinfo *source, bitmapinfo *dest, int32_t height, uint32_t level) {
    if (!IsPlane(source) || !IsPlane(dest) || height < 1) return;
    // Both planes are walked with the source's row size, so both must hold that many rows.
    if (uint32_t(height) > source->height || uint32_t(height) > dest->height) return;
    planelock s(source, 0);
    // When both are the same plane it is locked once, through s, and d stays empty; the pixels of
    // s then serve as source and destination.
    planelock d(dest == source ? nullptr : dest, 1);
    if (!s || (dest != source && !d)) return;
    // The kernel steps and writes by the source's row size, so shorter destination rows would be
    // overrun.
    if (dest != source && d.bytesperrow < s.bytesperrow) return;
    // Levels above 255 are capped, since 255 already keeps each byte: 200 * 255 / 255 = 200. Level
    // 128 turns 200 into about 100.
    ScaleAlphaBytes(s.pixels, dest == source ? s.pixels : d.pixels, std::min(level, 255u),
                    int32_t(s.bytesperrow), height);
}

void DrawColorThroughAlpha(bitmapinfo *coverage, int32_t sx, int32_t sy, bitmapinfo *dest, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, uint32_t colour, uint32_t mode,
                           bitmapinfo *secondplane, uint32_t level, const uint16_t *coverage16,
                           int32_t coverage16pitch, bitmapinfo *texture, const uint8_t *rawcoverage,
                           int32_t rawbytesperrow) {
    if (!dest) return;
    blitrect r{sx, sy, dx, dy, width, height};
    // A chunky destination takes only the raw coverage and the pen. Mode, level, texture, second
    // plane and the 16-bit rows are ignored, and without raw coverage nothing is drawn.
    if (dest->kind == BITMAP_CHUNKY) {
        if (!rawcoverage || !ClipToDest(r, dest)) return;
        planelock d(dest, 1);
        if (!d) return;
        planeblitinfo p{};
        p.source = rawcoverage, p.sourcex = r.sx, p.sourcey = r.sy, p.sourcebytesperrow = rawbytesperrow;
        p.destination = d.pixels, p.destx = r.dx, p.desty = r.dy, p.destbytesperrow = int32_t(d.bytesperrow);
        p.width = r.width, p.height = r.height, p.planemode = 6, p.parameter = colour & 0xFF;
        CombinePlanes(&p);
        return;
    }
    if (mode == COVERAGE_BLEND && !secondplane && !coverage16 && !texture &&
        QueryAdapterFeatures(ADAPTERFEATURE_COVERAGEFILL))
        return;
    // The 16-bit mode must have its own rows; the other modes need raw bytes or a real plane, and
    // raw bytes win when both are given.
    if (mode == COVERAGE_ALPHA16 ? !coverage16 : (!rawcoverage && !IsPlane(coverage))) return;
    // Raw and 16-bit coverage come as bare pointers without a size, so only the destination can
    // limit the rectangle. The caller must make sure that the coverage spans what remains.
    if (rawcoverage || mode == COVERAGE_ALPHA16 ? !ClipToDest(r, dest) : !Clip(r, coverage, dest)) return;
    // The texture is clipped with the same sx and sy as the coverage, so both are read at one
    // common position.
    if (texture && !Clip(r, texture, dest)) return;
    // The second plane belongs to the destination and is checked at dx, dy. INT32_MAX for the
    // source size keeps that side from limiting anything.
    if (secondplane &&
        !Clip(r, INT32_MAX, INT32_MAX, int32_t(secondplane->width), int32_t(secondplane->height)))
        return;
    if ((mode == COVERAGE_ALPHA || mode == COVERAGE_ALPHA16) && !secondplane) return;
    rgblock d(dest, 0), t(texture, LOCKF_READONLY);
    // The coverage plane is locked only when its bytes will be used. For raw or 16-bit coverage c
    // is empty on purpose, which is why the test of c below excludes those cases.
    planelock c(rawcoverage || mode == COVERAGE_ALPHA16 ? nullptr : coverage, 0), a(secondplane, 1);
    if (!d || (texture && !t) || (secondplane && !a)) return;
    if (!rawcoverage && mode != COVERAGE_ALPHA16 && !c) return;
    // The blend kernel knows one pixel size, that of the destination, so a texture of another
    // depth is not drawn.
    if (texture && t.lock.bytesperpixel != d.lock.bytesperpixel) return;
    coverageblendinfo b{};
    b.coveragex = r.sx, b.coveragey = r.sy;
    b.destination = d.lock.pixels, b.destx = r.dx, b.desty = r.dy, b.destrowlength = d.rowlength();
    b.width = r.width, b.height = r.height;
    // Pointer and row size must come from the same origin, so both lines make the same choice
    // between raw bytes and the locked plane.
    b.coverage = rawcoverage ? rawcoverage : c.pixels;
    b.coveragebytesperrow = rawcoverage ? rawbytesperrow : int32_t(c.bytesperrow);
    b.destalpha = a.pixels, b.destalphabytesperrow = int32_t(a.bytesperrow);
    b.pixelformat = d.lock.pixelformat, b.colour = ConvertColorToPixel(colour, d.lock.pixelformat, 0);
    b.mode = mode, b.level = std::min(level, 255u);
    b.coverage16 = coverage16, b.coverage16pitch = coverage16pitch;
    // A NULL source tells the kernel that there is no texture, and b.colour is then what gets
    // blended.
    b.source = texture ? t.lock.pixels : nullptr, b.sourcerowlength = texture ? t.rowlength() : 0;
    if (d.lock.bytesperpixel == 4)
        BlendColorThroughAlpha32(&b);
    else if (d.lock.bytesperpixel == 2)
        BlendColorThroughAlpha16(&b);
}
