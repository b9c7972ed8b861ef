// Raster operations of object display over the graphics core's drivers and kernels.
#include "draw/rasterops.h"

#include "gfx/blit.h"
#include "gfx/drivers.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

// Turns a source set, which may hold colours, pens with a palette or only an alpha plane, into one
// blitsetinfo and leaves the drawing to BlitBitmapSet. For an RGB target, pens are first clipped
// and expanded into a temporary colour set, which is then drawn by a recursive call. For a pen
// plane or the selected target's planes, pens and palette are handed on unexpanded, so that the
// blit can keep or match them. No error is reported to the caller: unusable input or a failed
// expansion simply draws nothing.
void DrawRasterSet(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx, int32_t sy,
                   bitmapinfo *target, int32_t dx, int32_t dy, int32_t width, int32_t height,
                   const clipregionarrayinfo *clip) {
    if (!source->rgb && !source->chunky && source->alpha && target) {
        // One colour (transparentpen holds it) drawn through the alpha plane.
        blitsetinfo b;
        b.alpha = source->alpha;
        b.transparentpen = static_cast<int32_t>(transparentpen & 0xFFFFFFu);
        b.sourcex = sx, b.sourcey = sy;
        b.destrgb = target;
        b.destx = dx, b.desty = dy;
        b.width = width, b.height = height;
        b.sourcewidth = static_cast<int32_t>(source->alpha->width);
        b.sourceheight = static_cast<int32_t>(source->alpha->height);
        b.destwidth = static_cast<int32_t>(target->width),
        b.destheight = static_cast<int32_t>(target->height);
        b.flags = BLITF_PLAIN | (clip ? 0u : uint32_t{BLITF_IGNOREREGION});
        b.clipregion = clip;
        BlitBitmapSet(L, &b);
        return;
    }
    const bitmapinfo *shape = source->rgb ? source->rgb : source->chunky;
    if (!shape || !target) return;
    if (!source->rgb) {
        // Pens are expanded through the palette first, the transparent pen becoming alpha 0.
        bitmapset expanded{};
        // The rectangle is cut to both pictures in place before the conversion, so only pixels
        // that can land on the target are expanded and the casts to unsigned below get coordinates
        // inside the source.
        ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &width, &height, static_cast<int32_t>(shape->width),
                     static_cast<int32_t>(shape->height), static_cast<int32_t>(target->width),
                     static_cast<int32_t>(target->height), 0);
        // The conversion comes last in the condition: it runs only for a rectangle with pixels and
        // a source with a palette, and a nonzero result means that it failed.
        if (width <= 0 || height <= 0 || !source->palette ||
            ConvertChunkyToRGBBitmapSet(source->chunky, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy),
                                        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                        transparentpen, 0, source->palette, &expanded.rgb, &expanded.mask,
                                        &expanded.alpha))
            return;
        // The expanded set holds just the cut rectangle, so its source origin is 0, 0. It has
        // colours, so the call takes the direct path below, and kNoPen is passed because
        // transparency already sits in its alpha.
        DrawRasterSet(L, &expanded, kNoPen, 0, 0, target, dx, dy, width, height, clip);
        DeleteBitmapSet(&expanded);
        return;
    }
    blitsetinfo b;
    b.source = source->rgb;
    b.sourcex = sx, b.sourcey = sy;
    b.destrgb = target;
    b.destx = dx, b.desty = dy;
    b.width = width, b.height = height;
    b.sourcewidth = static_cast<int32_t>(shape->width), b.sourceheight = static_cast<int32_t>(shape->height);
    b.destwidth = static_cast<int32_t>(target->width), b.destheight = static_cast<int32_t>(target->height);
    b.flags = BLITF_PLAIN;
    if (clip)
        b.clipregion = clip;
    else
        b.flags |= BLITF_IGNOREREGION;
    // The alpha plane wins over a mask: the blit composites through it.
    b.alpha = source->alpha;
    b.mask = source->alpha ? nullptr : source->mask;
    BlitBitmapSet(L, &b);
}

void DrawRasterSetToPlanes(vmstateinfo *L, const bitmapset *source, uint32_t transparentpen, int32_t sx,
                           int32_t sy, bitmapinfo *pens, const uint32_t *palette, int32_t depth,
                           int32_t palettemode, int32_t targetwidth, int32_t targetheight, int32_t dx,
                           int32_t dy, int32_t width, int32_t height, const clipregionarrayinfo *clip) {
    const bitmapinfo *shape = source->rgb ? source->rgb : source->chunky ? source->chunky : source->alpha;
    // A pen plane needs a palette to match against; without a pen plane the palette is not used.
    if (!shape || (pens && !palette)) return;
    blitsetinfo b;
    if (source->rgb) {
        b.source = source->rgb;
        b.alpha = source->alpha;
        b.mask = source->alpha ? nullptr : source->mask;
    } else if (source->chunky) {
        b.sourcechunky = source->chunky;
        b.sourcepalette = source->palette;
        b.mask = source->mask;
        // The blit marks the absence of a transparent pen with -1, so kNoPen is translated before
        // the 8-bit mask could turn it into a real pen.
        b.transparentpen = transparentpen == kNoPen ? -1 : static_cast<int32_t>(transparentpen & 255);
    } else {
        // One colour (transparentpen holds it) drawn through the alpha plane.
        b.alpha = source->alpha;
        b.transparentpen = static_cast<int32_t>(transparentpen & 0xFFFFFFu);
    }
    b.sourcex = sx, b.sourcey = sy;
    b.destx = dx, b.desty = dy;
    b.width = width, b.height = height;
    b.sourcewidth = static_cast<int32_t>(shape->width), b.sourceheight = static_cast<int32_t>(shape->height);
    b.palettemode = palettemode;
    b.flags = BLITF_NOREPAIR | (clip ? 0u : uint32_t{BLITF_IGNOREREGION});
    b.clipregion = clip;
    // A given pen plane supplies the destination size itself; otherwise there is no bitmap to
    // measure and the caller's targetwidth and targetheight are used.
    if (pens) {
        b.destchunky = pens;
        b.destpalette = const_cast<uint32_t *>(palette);
        b.destdepth = depth;
        b.destwidth = static_cast<int32_t>(pens->width), b.destheight = static_cast<int32_t>(pens->height);
        b.flags |= BLITF_PLAIN;
    } else {
        // No destination picture: the blit writes the selected target's planes.
        b.destwidth = targetwidth, b.destheight = targetheight;
    }
    BlitBitmapSet(L, &b);
}
