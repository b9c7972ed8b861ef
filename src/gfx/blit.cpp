// The central blit: defaults, clipping, sprite repair, clip regions with masks, the choice of the
// destination, the drawing by kinds of source and destination, the planes of the selected target and
// the show in the window through the display layer's flush (the FlushDisplayRequest link).
#include "gfx/blit.h"

#include "gfx/blitdisplay.h"
#include "gfx/blitrows.h"
#include "gfx/clipregion.h"
#include "gfx/clipscratch.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/geometry.h"
#include "gfx/kernels/planes.h"
#include "gfx/pens.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The display the blit draws through when it is asked to draw with no display: a brush target
// without buffers, so only the given destination bitmaps change. Main thread only, never written.
blitdisplayinfo MakeFallbackDisplay() {
    // ChooseDestination returns at once for a targetkind other than KS_TYPE_DISPLAY, so a blit
    // through this display never picks a buffer or a window of its own.
    blitdisplayinfo d{};
    d.targetkind = KS_TYPE_BRUSH;
    return d;
}
blitdisplayinfo g_fallback = MakeFallbackDisplay();

// One call's working state.
struct blitcall {
    vmstateinfo *L;
    blitsetinfo a; // the arguments after defaults and clipping
    // Set by BlitBitmapSet before RunBlit, to the current display or to g_fallback. The helpers
    // below dereference it without a check.
    blitdisplayinfo *d;
    bitmapinfo *chunkymask = nullptr; // a mask given with a chunky source masks its pens
    // Starts as the caller's destination. ChooseDestination replaces it only when the caller gave
    // neither an RGB nor a chunky bitmap.
    blitdestinfo dest{};
    const displaybufferinfo *show = nullptr; // the display buffer shown at the end
    bool direct = false;                     // the source goes straight to the window
    bool drawn = true;                       // false: layer mode, nothing is drawn here
    bitmapinfo *temporary = nullptr;         // a clip plane made for this call (adapter bitmaps)
    // Set by DrawRows and read by UpdateTargetPlanes, which then writes the target's planes in
    // copy mode whatever the script's mask mode and alpha intensity are.
    bool drewrgb = false;                    // an RGB destination bitmap was drawn
};

// Recomposes the call's rectangle in the display's back buffer through the display layer.
void RedrawCallRect(const blitcall &c, int32_t mode) {
    const displayblitlinks &links = DisplayBlitLinks();
    if (links.RedrawDisplayRect)
        links.RedrawDisplayRect(c.L, c.d, c.a.destx, c.a.desty, c.a.width, c.a.height, mode);
}

// ---- Step 7: clip regions with a mask ----

struct planeaccess {
    // The destructor releases the lock on every return path of ApplyRegionMask, so the clipped
    // plane is already unlocked when the drawing step reads it.
    uintptr_t lock = 0;
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    // Use each object for one plane only: a second call would overwrite the first handle, which
    // could then no longer be released.
    bool Lock(bitmapinfo *plane, int forwriting) {
        lock = LockPlanePixels(plane, &pixels, &bytesperrow, forwriting);
        return lock != 0;
    }
    ~planeaccess() { UnlockPlanePixels(lock); }
};

// The plane that holds the clipped transparency: the scratch plane, or with an adapter that owns
// bitmaps a new bitmap of the call.
bitmapinfo *MakeClipPlane(blitcall &c, uint32_t kind, uint32_t width, uint32_t height, uint32_t bytesperrow) {
    // bytesperrow counts only for the scratch plane. An adapter bitmap has its own row length, so
    // the caller must take the one its lock reports.
    const bitmapadapterinfo *adapter = GetBitmapAdapter();
    if (adapter && (adapter->caps & ADAPTERCAPS_OWNSBITMAPS)) {
        switch (kind) {
        // The result is kept in c.temporary, from where BlitBitmapSet deletes it after the
        // drawing. The RGB source serves as the mask's companion and is NULL for a chunky source.
        case BITMAP_MASK: c.temporary = CreateMaskBitmap(c.a.source, width, height, 0, nullptr, 0); break;
        case BITMAP_CHUNKY: c.temporary = CreateChunkyBitmap(width, height, 0); break;
        default: c.temporary = CreateAlphaBitmap(width, height, 0, nullptr, 0); break;
        }
        return c.temporary;
    }
    // The scratch plane is not recorded in c.temporary, so this call does not delete it.
    return ClipScratchPlane(kind, width, height, bytesperrow);
}

// The 64-bit parameters keep x + w from overflowing for 32-bit coordinates. Touching the far edge
// counts as inside: x 10 and w 6 fit a width of 16, w 7 does not.
bool RectInside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t width, int64_t height) {
    return x >= 0 && y >= 0 && x + w <= width && y + h <= height;
}

// Replaces the source's transparency by one limited to the region's mask. False ends the call.
bool ApplyRegionMask(blitcall &c) {
    const clipregionarrayinfo *region = c.a.clipregion;
    blitsetinfo &a = c.a;
    // The destination corner in the region's own coordinates. With destx 120 and a region at x
    // 100, cx is 20, and a blit 30 wide needs a region at least 50 wide.
    const int32_t cx = a.destx - region->x, cy = a.desty - region->y;
    if (!RectInside(cx, cy, a.width, a.height, region->width, region->height) ||
        !RectInside(a.sourcex, a.sourcey, a.width, a.height, a.sourcewidth, int64_t{a.sourcey} + a.height))
        return false;
    const bool chunky = a.sourcechunky != nullptr;
    // True when transparency is held in whole bytes: an alpha plane, or pens of which one is
    // transparent. Otherwise the clipped result is a 1-bit mask.
    const bool bytes = a.alpha || (chunky && a.transparentpen >= 0);
    // May be NULL for an opaque source without a mask, in which case the result is built from the
    // region's mask without a source mask.
    bitmapinfo *sourceplane = a.alpha ? a.alpha : chunky ? (bytes ? a.sourcechunky : c.chunkymask) : a.mask;
    if (bytes && !sourceplane) return false;
    if (sourceplane &&
        !RectInside(a.sourcex, a.sourcey, a.width, a.height, sourceplane->width, sourceplane->height))
        return false;

    planeaccess clip, source, output;
    if (!clip.Lock(region->mask, 0)) return false;
    if (sourceplane && !source.Lock(sourceplane, 0)) return false;
    const auto width = static_cast<uint32_t>(a.sourcewidth);
    // The output starts at the source's origin, so sourcex and sourcey stay valid for the plane
    // that replaces the old one. With sourcey 40 and height 20 it has 60 rows, of which the blit
    // uses the last 20.
    const auto height = static_cast<uint32_t>(a.sourcey) + static_cast<uint32_t>(a.height);
    uint32_t bpr;
    if (bytes)
        bpr = PlaneBytesPerRow(width);
    else if (sourceplane)
        bpr = source.bytesperrow; // the output shares the source mask's rows
    else
        bpr = MaskBytesPerRow(chunky || !a.source ? width
                                                  : uint32_t(GetBitmapProperty(a.source, BMPROP_ROWLENGTH)));
    const uint32_t kind = bytes ? (a.alpha ? BITMAP_ALPHA : BITMAP_CHUNKY) : BITMAP_MASK;
    bitmapinfo *plane = MakeClipPlane(c, kind, width, height, bpr);
    // When the lock fails after an adapter bitmap was made, c.temporary still holds it and
    // BlitBitmapSet deletes it.
    if (!plane || !output.Lock(plane, 1)) return false;

    clipmaskinfo k{};
    k.clipmask = clip.pixels, k.clipbytesperrow = int32_t(clip.bytesperrow);
    k.output = output.pixels, k.outputbytesperrow = int32_t(output.bytesperrow);
    k.regionx = region->x, k.regiony = region->y, k.blitx = a.destx, k.blity = a.desty;
    k.outputx = a.sourcex, k.outputy = a.sourcey, k.width = a.width, k.height = a.height;
    if (bytes) {
        k.sourcealpha = source.pixels, k.sourcealphabytesperrow = int32_t(source.bytesperrow);
        // The value for pixels that the region hides, chosen so that they count as transparent in
        // the drawing step: alpha 0, or the transparent pen, which is known to be 0 or more here.
        k.fill = a.alpha ? 0 : uint8_t(a.transparentpen);
    } else {
        k.sourcemask = sourceplane ? source.pixels : nullptr;
        k.maskbytesperrow = int32_t(output.bytesperrow);
    }
    ApplyClipMask(&k);
    // Only the call's copy of the arguments is redirected; the caller's planes stay as they were.
    // An RGB source that had no mask gets one here, so SourceKind then answers BLITSOURCE_MASKED
    // instead of BLITSOURCE_PLAIN.
    if (a.alpha)
        a.alpha = plane;
    else if (bytes)
        a.sourcechunky = plane;
    else if (chunky)
        c.chunkymask = plane;
    else
        a.mask = plane;
    return true;
}

// ---- Step 8: the destination ----

bool PensPassUnchanged(const blitcall &c) {
    // Decides whether a chunky source may skip the back buffer's pens and go straight to the
    // window. It reads the DrawModes setting, not the palettemode of the call. In remap mode all
    // 256 colours of both palettes must be equal.
    if (DrawModes().palettemode == PALETTEMODE_PEN) return c.a.transparentpen < 0;
    return DrawModes().palettemode == PALETTEMODE_REMAP && c.a.sourcepalette && c.d->bgpalette &&
           std::memcmp(c.a.sourcepalette, c.d->bgpalette, 256 * sizeof(uint32_t)) == 0;
}

void UseBuffer(blitcall &c, const displaybufferinfo &buffer) {
    c.dest.rgb = buffer.rgb, c.dest.chunky = buffer.chunky;
    c.dest.palette = c.d->bgpalette, c.dest.depth = c.d->bgdepth;
}

void ChooseDestination(blitcall &c) {
    const blitsetinfo &a = c.a;
    blitdisplayinfo *d = c.d;
    // For other targets the destination stays empty, so DrawRows draws nothing and only the planes
    // in UpdateTargetPlanes can change.
    if (d->targetkind != KS_TYPE_DISPLAY) return;
    const uint32_t f = a.flags;
    // BLITF_FORCEBACKGROUND alone is enough, while BLITF_BACKGROUND counts only with layers off.
    // With layers on, a plain BLITF_BACKGROUND call falls through to the branches below.
    const bool background = ((f & BLITF_BACKGROUND) && ((f & BLITF_FORCEBACKGROUND) || !d->layers)) ||
                            (f & BLITF_FORCEBACKGROUND);
    if (background) {
        UseBuffer(c, d->background);
        if (!(f & BLITF_NOSHOW)) c.show = &d->background;
    } else if ((f & BLITF_RECOMPOSE) && d->layers == 1) {
        // The display layer composes the rectangle itself, so drawn is cleared: RunBlit skips the
        // drawing, the mirroring and the target planes and only flushes the back buffer.
        RedrawCallRect(c, REDRAW_ALL);
        c.show = &d->back;
        c.drawn = false;
    } else if (d->back.chunky && !(a.sourcechunky && PensPassUnchanged(c))) {
        // UseBuffer fills in both bitmaps. Dropping the RGB one makes DrawRows draw every kind of
        // source into the pens.
        UseBuffer(c, d->back);
        c.dest.rgb = nullptr;
        c.show = &d->back;
    } else {
        c.direct = true;
    }
}

// ---- Steps 9 and 10: drawing ----

blitsourcekind SourceKind(const blitcall &c) {
    // The order matters, since a set can hold several planes. A chunky source's mask never gets
    // here because TakeDefaults moved it to chunkymask. Must run after ApplyRegionMask, which can
    // add a mask.
    if (c.a.mask) return BLITSOURCE_MASKED;
    if (c.a.alpha) return c.a.source ? BLITSOURCE_ALPHA : BLITSOURCE_COLOUR;
    if (c.a.sourcechunky) return BLITSOURCE_CHUNKY;
    return BLITSOURCE_PLAIN;
}

// Hands the rectangle the blit drew at its destination to the display flush.
void FlushToDisplay(blitcall &c, bitmapinfo *source, int32_t sourcex, int32_t sourcey, bitmapinfo *chunky,
                    const uint32_t *palette, uint32_t flags) {
    const displayblitlinks &links = DisplayBlitLinks();
    if (!links.FlushDisplayRequest) return;
    const blitsetinfo &a = c.a;
    displayblitrequest r{};
    // Source and destination positions are separate because DrawToWindow reads at the source's own
    // position, while RunBlit reads a display buffer at the destination's position.
    r.source = source, r.sourcex = sourcex, r.sourcey = sourcey, r.display = c.d;
    r.destx = a.destx, r.desty = a.desty, r.width = a.width, r.height = a.height;
    r.flags = flags, r.chunky = chunky, r.palette = palette, r.transparentpen = -1;
    links.FlushDisplayRequest(c.L, &r);
}

// The NULL test is needed because a display may lack some buffers: a missing bitmap would
// otherwise equal a missing buffer and pass as the display's own.
bool IsOwnBuffer(const blitdisplayinfo *d, const bitmapinfo *b) {
    return b &&
           (b == d->back.rgb || b == d->back.chunky || b == d->background.rgb || b == d->background.chunky);
}

void DrawToWindow(blitcall &c, blitsourcekind kind) {
    // drewrgb stays false on this path, so the target planes that RunBlit updates next follow the
    // script's mask mode and alpha intensity.
    if (kind != BLITSOURCE_CHUNKY && kind != BLITSOURCE_PLAIN) return; // nothing drawn
    const blitsetinfo &a = c.a;
    const bitmapinfo *own = a.source ? a.source : a.sourcechunky;
    const uint32_t flags = IsOwnBuffer(c.d, own) && IsDisplayScaled(c.d) && !(a.flags & BLITF_PLAIN)
                               ? uint32_t{FLUSHF_OWNBUFFER}
                               : 0u;
    const uint32_t *palette = a.palettemode == PALETTEMODE_REMAP ? a.sourcepalette : c.d->bgpalette;
    FlushToDisplay(c, a.source, a.sourcex, a.sourcey, a.sourcechunky, palette, flags);
}

void MirrorIntoBackBuffer(blitcall &c) {
    blitdisplayinfo *d = c.d;
    // On a scaled display RunBlit flushes from the back buffer even when the background was drawn.
    // Without this copy the window would show the rectangle as it was before the blit.
    if ((c.a.flags & BLITF_PLAIN) || !IsDisplayScaled(d) || c.dest.rgb != d->background.rgb ||
        c.dest.chunky != d->background.chunky)
        return;
    const blitsetinfo &a = c.a;
    if (d->background.rgb && d->back.rgb)
        CopyBitmapRect(d->background.rgb, a.destx, a.desty, d->back.rgb, a.destx, a.desty, a.width, a.height);
    if (d->background.chunky && d->back.chunky)
        CopyPlaneRect(d->background.chunky, a.destx, a.desty, d->back.chunky, a.destx, a.desty, a.width,
                      a.height, 0, 0);
}

// Masked and alpha sources go into both destination bitmaps, a chunky source only into the RGB one
// and a plain source only into the pens when both are given.
void DrawRows(blitcall &c, blitsourcekind kind) {
    const bool both = kind == BLITSOURCE_MASKED || kind == BLITSOURCE_ALPHA || kind == BLITSOURCE_COLOUR;
    // With both bitmaps given, a chunky source sets torgb only and a plain one topens only. With a
    // single bitmap given, either kind goes into that one.
    const bool torgb = c.dest.rgb && (both || kind == BLITSOURCE_CHUNKY || !c.dest.chunky);
    const bool topens = c.dest.chunky && (both || kind == BLITSOURCE_PLAIN || !c.dest.rgb);
    if (torgb) DrawIntoRGB(c.a, kind, c.dest.rgb, c.chunkymask, c.d, !(c.a.flags & BLITF_PLAIN));
    if (topens) DrawIntoPens(c.a, kind, c.dest, c.chunkymask, 0);
    c.drewrgb = torgb;
}

// ---- Step 11: the planes of the selected target ----

void UpdateTargetMask(blitcall &c, blitsourcekind kind, uint32_t mode) {
    const blitsetinfo &a = c.a;
    bitmapinfo *target = c.d->targetmask;
    switch (kind) {
    case BLITSOURCE_MASKED:
        CombineMaskRect(a.mask, a.sourcex, a.sourcey, target, a.destx, a.desty, a.width, a.height, mode,
                        nullptr, 0);
        break;
    case BLITSOURCE_ALPHA:
    case BLITSOURCE_COLOUR:
        // The range 1 to 255 leaves out only alpha 0, so even faintly visible pixels count for the
        // mask.
        BuildMaskFromPlane(a.alpha, a.sourcex, a.sourcey, target, a.destx, a.desty, a.width, a.height, mode,
                           1, 255);
        break;
    case BLITSOURCE_CHUNKY:
        // Without a transparent pen every pixel is opaque, so the rectangle is treated like that
        // of a plain source.
        if (a.transparentpen < 0) return ApplyMaskModeRect(target, a.destx, a.desty, a.width, a.height, mode);
        ApplyPenOpacityRect(a.sourcechunky, a.sourcex, a.sourcey, target, a.destx, a.desty, a.width, a.height,
                            mode, uint32_t(a.transparentpen));
        break;
    case BLITSOURCE_PLAIN: ApplyMaskModeRect(target, a.destx, a.desty, a.width, a.height, mode); break;
    }
}

void UpdateTargetAlpha(blitcall &c, blitsourcekind kind, uint8_t value, bool drewrgb) {
    const blitsetinfo &a = c.a;
    blitdisplayinfo *d = c.d;
    bitmapinfo *target = d->targetalpha;
    switch (kind) {
    case BLITSOURCE_MASKED:
        FillPlaneThroughMask(a.mask, a.sourcex, a.sourcey, target, a.destx, a.desty, a.width, a.height, value,
                             nullptr, 0);
        break;
    case BLITSOURCE_ALPHA:
    case BLITSOURCE_COLOUR: {
        static constexpr int32_t kComboPlaneMode[3] = {0, 1, 9};
        const bool copy = drewrgb || GetAlphaIntensitySetting() == kVanillaCopy;
        // When copying, combomode 0, 1 and 2 select plane modes 0, 1 and 9, and a larger value
        // falls back to 0 instead of reading past the table. Otherwise plane mode 6 is used
        // together with the alpha intensity.
        const int32_t planemode = copy ? kComboPlaneMode[d->combomode <= 2 ? d->combomode : 0] : 6;
        CopyPlaneRect(a.alpha, a.sourcex, a.sourcey, target, a.destx, a.desty, a.width, a.height, planemode,
                      uint32_t(GetAlphaIntensitySetting()));
        break;
    }
    case BLITSOURCE_CHUNKY: {
        const uint32_t mode = CHUNKYTARGET_ALPHA | (drewrgb ? CHUNKYTARGET_RGBDRAWN : 0u);
        // The alpha plane is passed in the place of an 8-bit pen destination, without a palette;
        // the CHUNKYTARGET_ALPHA bit tells DrawIntoPens so.
        DrawIntoPens(a, kind, blitdestinfo{nullptr, target, nullptr, 8}, c.chunkymask, mode);
        break;
    }
    case BLITSOURCE_PLAIN: FillPlaneRect(target, a.destx, a.desty, a.width, a.height, value); break;
    }
}

void UpdateTargetPlanes(blitcall &c, blitsourcekind kind) {
    const bool drewrgb = c.drewrgb;
    const uint32_t mode = drewrgb ? MASKVANILLACOPY : GetMaskModeSetting();
    const int32_t intensity = GetAlphaIntensitySetting();
    // kVanillaCopy is tested before the cast, so that marker is never cut down to a byte. An
    // intensity of 128 gives 128 when no RGB bitmap was drawn and 255 when one was.
    const uint8_t value = drewrgb || intensity == kVanillaCopy ? 255 : uint8_t(intensity);
    blitdisplayinfo *d = c.d;
    if (d->targetmask) UpdateTargetMask(c, kind, mode);
    if (d->targetalpha) UpdateTargetAlpha(c, kind, value, drewrgb);
    if (d->targetchunky) {
        DrawIntoPens(c.a, kind, blitdestinfo{nullptr, d->targetchunky, d->targetpalette, d->targetdepth},
                     c.chunkymask, 0);
    }
}

// ---- Step 6: sprite repair ----

bool RepairSprites(blitcall &c, const blitsetinfo &given) {
    // Returns true when the whole call has been carried out here through nested blits. These start
    // from the caller's original arguments, so defaults, clipping and the region's mask are
    // applied afresh.
    blitdisplayinfo *d = c.d;
    const blitsetinfo &a = c.a;
    const displayblitlinks &links = DisplayBlitLinks();
    // Ordinary pictures (BLITF_PLAIN) are no display: the display layer repairs what it shows.
    if ((a.flags & (BLITF_NOREPAIR | BLITF_PLAIN)) || !links.SpritesOverlapRect ||
        !links.SpritesOverlapRect(d, a.destx, a.desty, a.width, a.height))
        return false;
    // The object is drawn beneath the sprites, into the back or the background buffer.
    blitsetinfo under = given;
    // Replaces all the flags. BLITF_NOREPAIR keeps the nested call from coming back here, and
    // without BLITF_CLIPPED it clips itself to the buffer's size set below.
    under.flags = BLITF_NOREPAIR;
    const displaybufferinfo &buffer = (a.flags & BLITF_BACKGROUND) ? d->background : d->back;
    under.destrgb = buffer.rgb, under.destchunky = buffer.chunky;
    under.destpalette = d->bgpalette, under.destdepth = d->bgdepth;
    under.destwidth = d->bgwidth, under.destheight = d->bgheight;
    // With layers off the picture is both background and back buffer: the sprites are composed over
    // it in the composition buffer, which is then what the window shows.
    const bool layersoff = !d->layers && (d->compose.rgb || d->compose.chunky) &&
                           d->back.rgb == d->background.rgb && d->back.chunky == d->background.chunky;
    if (!(a.flags & BLITF_BACKGROUND) && !layersoff) {
        // The order puts the object beneath the sprites: the back buffer is recomposed without
        // them, the object is drawn, then the sprites go on top.
        RedrawCallRect(c, REDRAW_NOSPRITES);
        BlitBitmapSet(c.L, &under);
        RedrawCallRect(c, REDRAW_SPRITES);
    } else {
        // Here the object goes into a picture that the composition reads from, so a single full
        // recomposition afterwards is enough.
        BlitBitmapSet(c.L, &under);
        RedrawCallRect(c, REDRAW_ALL);
    }
    if (a.flags & BLITF_NOSHOW) return true;
    // Then what the back buffer now shows goes where the caller asked.
    const displaybufferinfo &composed = layersoff ? d->compose : d->back;
    blitsetinfo shown{};
    shown.source = composed.rgb, shown.sourcechunky = composed.chunky, shown.sourcepalette = d->bgpalette;
    // The composed buffer uses display coordinates, so the source position equals the destination:
    // an object at 200,50 is copied from 200,50. The rectangle is the clipped one, so the region
    // need not be applied again.
    shown.sourcex = a.destx, shown.sourcey = a.desty;
    shown.destrgb = given.destrgb, shown.destchunky = given.destchunky;
    shown.destpalette = given.destpalette, shown.destdepth = given.destdepth;
    shown.destx = a.destx, shown.desty = a.desty, shown.width = a.width, shown.height = a.height;
    shown.sourcewidth = d->bgwidth, shown.sourceheight = d->bgheight;
    shown.destwidth = given.destwidth, shown.destheight = given.destheight;
    shown.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR;
    // Explicit values instead of -1 keep TakeDefaults from applying the script's palette, pen and
    // dither modes to pixels that are already composed.
    shown.palettemode = PALETTEMODE_PEN, shown.pen = 0, shown.dithermode = DITHERMODE_NONE;
    BlitBitmapSet(c.L, &shown);
    return true;
}

// ---- Steps 1 to 5 ----

void TakeDefaults(blitcall &c) {
    blitsetinfo &a = c.a;
    // In these three fields -1 means the script's current setting. Later steps read them from c.a
    // and rely on them being resolved.
    if (a.palettemode == -1) a.palettemode = DrawModes().palettemode;
    if (a.pen == -1) a.pen = DrawModes().pen;
    if (a.dithermode == -1) a.dithermode = DrawModes().dithermode;
    if (a.mask && a.sourcechunky) c.chunkymask = a.mask, a.mask = nullptr;
}

bool ClipCall(blitcall &c) {
    blitsetinfo &a = c.a;
    // The caller vouches for its rectangle, and only an empty one is refused.
    if (a.flags & BLITF_CLIPPED) return a.width > 0 && a.height > 0;
    cliprectinfo region{};
    if (a.clipregion) region = {a.clipregion->x, a.clipregion->y, a.clipregion->width, a.clipregion->height};
    // Adjusts both positions and the size in place. Only the region's rectangle counts here; the
    // shape of its mask is applied later by ApplyRegionMask.
    ClipBlitRect(a.clipregion ? &region : nullptr, &a.sourcex, &a.sourcey, &a.destx, &a.desty, &a.width,
                 &a.height, a.sourcewidth, a.sourceheight, a.destwidth, a.destheight,
                 !(a.flags & BLITF_IGNOREREGION));
    return a.width > 0 && a.height > 0;
}

void HandToDisplay(blitcall &c, const blitsetinfo &given) {
    const displayblitlinks &links = DisplayBlitLinks();
    if (!links.BltToDisplay) return;
    const blitsetinfo &a = c.a;
    displayblitrequest r{};
    r.source = a.source, r.sourcex = a.sourcex, r.sourcey = a.sourcey, r.display = c.d;
    r.destx = a.destx, r.desty = a.desty, r.width = a.width, r.height = a.height;
    // The mask comes from the original arguments because TakeDefaults clears a.mask when there is
    // a chunky source.
    r.mask = given.mask, r.alpha = a.alpha, r.chunky = a.sourcechunky, r.palette = a.sourcepalette;
    r.transparentpen = a.transparentpen, r.transform = a.transform;
    links.BltToDisplay(c.L, &r);
}

void RunBlit(blitcall &c, const blitsetinfo &given) {
    TakeDefaults(c);
    blitsetinfo &a = c.a;
    if (a.sourcex < 0 || a.sourcey < 0 || !ClipCall(c)) return;
    if ((a.flags & BLITF_HARDWARE) && c.d->hwdoublebuffer) return HandToDisplay(c, given);
    // Must come before ApplyRegionMask: the nested blits may need a clip plane themselves, and
    // this call holds none yet.
    if (RepairSprites(c, given)) return;
    if (a.clipregion && a.clipregion->mask && !(a.flags & BLITF_IGNOREREGION) && !ApplyRegionMask(c)) return;

    c.dest = {a.destrgb, a.destchunky, a.destpalette, a.destdepth};
    if (!a.destrgb && !a.destchunky) ChooseDestination(c);
    const blitsourcekind kind = SourceKind(c);
    if (c.drawn) {
        if (c.direct)
            DrawToWindow(c, kind);
        else
            DrawRows(c, kind);
        MirrorIntoBackBuffer(c);
        // Must follow the drawing, because DrawRows sets the drewrgb that decides how the planes
        // are written.
        if (!(a.flags & BLITF_PLAIN)) UpdateTargetPlanes(c, kind);
    }
    if (c.show) {
        // A scaled display is always shown from its back buffer, which MirrorIntoBackBuffer has
        // brought up to date with the background.
        const displaybufferinfo *shown = IsDisplayScaled(c.d) ? &c.d->back : c.show;
        FlushToDisplay(c, shown->rgb, a.destx, a.desty, shown->chunky, c.d->bgpalette, FLUSHF_OWNBUFFER);
    }
}

} // namespace

void BlitBitmapSet(vmstateinfo *L, const blitsetinfo *set) {
    // Each call works on its own copy of the arguments, so the caller's set is never changed and
    // the nested calls from RepairSprites do not disturb the outer one.
    blitcall c{L, *set, nullptr};
    const displayblitlinks &links = DisplayBlitLinks();
    c.d = links.CurrentDisplay ? links.CurrentDisplay() : nullptr;
    if (!c.d) {
        // Without a display there is no window or buffer to fall back on, so the call needs a
        // destination bitmap and BLITF_PLAIN.
        if ((!set->destrgb && !set->destchunky) || !(set->flags & BLITF_PLAIN)) return;
        c.d = &g_fallback;
        c.a.flags |= BLITF_NOREPAIR;
    }
    RunBlit(c, *set);
    // Deleted only after RunBlit, since the drawing and the target planes read from it. The kind
    // selects the delete function that matches the creation in MakeClipPlane.
    if (c.temporary) {
        switch (c.temporary->kind) {
        case BITMAP_MASK: DeleteMaskBitmap(c.temporary); break;
        case BITMAP_CHUNKY: DeleteChunkyBitmap(c.temporary); break;
        default: DeleteAlphaBitmap(c.temporary); break;
        }
    }
}
