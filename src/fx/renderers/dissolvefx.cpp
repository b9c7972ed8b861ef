// DISSOLVE lets the pixels of the new picture appear in an order drawn from rand() once at the start;
// PIXELZOOM1 shows the new picture in square blocks that shrink until it is sharp, PIXELZOOM2 first
// coarsens what the display showed and then sharpens the new picture.
#include "fx/renderers/fxrenderers.h"

#include "fx/fxmasks.h"
#include "fx/renderers/fxwork.h"
#include "gfx/blit.h"
#include "gfx/blitset.h"
#include "gfx/drivers.h"
#include "gfx/effects/dissolve.h"
#include "gfx/effects/pixelate.h"
#include "gfx/kernels/planes.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Two transition effects live here, each as a render function and a free function that share a
// private state block reached through the context. The setup phase has to run first: it allocates
// the state and the bitmaps and sets the frame count. After that a redraw derives its position
// from ctx->frame alone, while an advancing call moves the stored position on by one step and then
// increments ctx->frame. Both effects split on ctx->realtime: real-time mode changes the layer's
// own images, and direct mode puts pixels on the display, through work bitmaps where transparency
// has to be composed.
struct dissolvestateinfo {
    fxworkpair work;
    bitmapinfo *mask; // what is shown so far (direct mode)
    uint8_t *noise;   // a byte 0-254 per pixel, rows packed
    int32_t threshold;
};

// The result is how far the threshold moves per frame, so a larger step means a shorter effect: 2
// needs 128 steps to reach 256, 4 needs 64 and 8 needs 32. Other speeds are held to 1 to 8; the
// lower bound keeps the threshold growing, without which the effect would not end.
int DissolveStep(int32_t speed) {
    switch (speed) {
    case FXSPEED_SLOW: return 2;
    case FXSPEED_FAST: return 8;
    case FXSPEED_NORMAL: return 4;
    default: return speed > 0 ? std::min(speed, 8) : 1;
    }
}

// The noise, row by row and left to right, one rand() per pixel, so that a seeded run repeats.
// Sized in 64 bits; a picture whose noise could not be held gives ERR_MEM.
uint8_t *MakeDissolveNoise(int32_t width, int32_t height) {
    const uint64_t bytes = uint64_t(uint32_t(width)) * uint32_t(height);
    // An empty picture takes the same exit as an oversized one, so setup reports ERR_MEM for it
    // too.
    if (bytes == 0 || bytes > kMaxBitmapBytes) return nullptr;
    auto *noise = static_cast<uint8_t *>(ksos_AllocMem(size_t(bytes), 0));
    if (!noise) return nullptr;
    for (uint64_t i = 0; i < bytes; i++) noise[i] = uint8_t(rand() % 255);
    return noise;
}

// The dissolve mask over a plane: the destination gets the pixels whose noise passes the threshold,
// gated by the source plane when there is one.
void RunDissolveMask(const transitionfxinfo *ctx, const dissolvestateinfo *s, bitmapinfo *source,
                     bitmapinfo *dest, bool alpha, bool reverse) {
    scopedplanelock from(source, 0), to(dest, 1);
    // A null source is allowed and means there is no gating. Only a source that exists but cannot
    // be locked stops the step, which leaves the destination as it was.
    if (!to || (source && !from)) return;
    dissolveinfo d{};
    d.source = source ? from.pixels : nullptr;
    d.destination = to.pixels;
    d.width = ctx->width, d.height = ctx->height;
    d.sourcebytesperrow = int32_t(from.bytesperrow), d.destbytesperrow = int32_t(to.bytesperrow);
    d.noise = s->noise;
    d.alpha = alpha ? 1 : 0;
    d.direction = reverse ? 1 : 0;
    DissolveMask(&d, s->threshold);
}

// Describes the whole picture, unscaled at the source and stretched to the display area. Pens are
// passed only when there is no RGB source. Transparency is left out (no mask, no alpha, transpen
// -1), so a caller that wants it must add it to the returned value.
composefxrectinfo WholeCompose(transitionfxinfo *ctx, fxworkpair *work) {
    composefxrectinfo r{};
    r.src = ctx->src;
    r.pens = ctx->src ? nullptr : ctx->chunky;
    r.palette = ctx->palette;
    r.tx = ctx->x, r.ty = ctx->y;
    r.width = r.srcwidth = ctx->width, r.height = r.srcheight = ctx->height;
    r.targetwidth = ctx->bgwidth, r.targetheight = ctx->bgheight;
    r.targetflags = ctx->blitflags;
    r.work = work->rgb, r.workpens = work->pens;
    r.transpen = -1;
    return r;
}

void DrawDissolveFrame(transitionfxinfo *ctx, dissolvestateinfo *s, int *done) {
    bitmapset *img = FxLayerImages(ctx);
    // 256 lies above every noise value and is the end mark. The noise is not consulted any more:
    // the layer gets its final visibility, or the picture is composed with its own transparency.
    if (s->threshold >= 256) {
        *done = 1;
        if (ctx->realtime) {
            if (ctx->reverse)
                BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height, FXLAYER_HIDE | FXLAYER_NOSHOW);
            else
                SetFxLayerVisibilityFromSource(ctx);
            return;
        }
        composefxrectinfo r = WholeCompose(ctx, &s->work);
        r.mask = ctx->mask, r.alpha = ctx->alpha, r.transpen = ctx->transpen;
        ComposeFxRect(ctx, &r);
        return;
    }
    if (ctx->realtime) {
        if (!img) return;
        // The alpha plane is used only when both the layer and the source have one; otherwise the
        // layer's mask is changed. In that case ctx->mask may be null, and the noise alone then
        // decides.
        if (img->alpha && ctx->alpha)
            RunDissolveMask(ctx, s, ctx->alpha, img->alpha, true, ctx->reverse);
        else if (img->mask)
            RunDissolveMask(ctx, s, ctx->mask, img->mask, false, ctx->reverse);
        return;
    }
    RunDissolveMask(ctx, s, nullptr, s->mask, false, false);
    if (!FxSourceHasTransparency(ctx)) {
        // The display still shows the old picture where the mask is clear: an opaque picture goes
        // straight onto it through the mask, which composes the same pixels in one pass.
        fxplaceinfo p{};
        p.rgb = ctx->src, p.pens = ctx->src ? nullptr : ctx->chunky, p.palette = ctx->palette;
        p.mask = s->mask;
        p.w = p.srcw = ctx->width, p.h = p.srch = ctx->height, p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
        PlaceFxOnDisplay(ctx, p);
        return;
    }
    composefxrectinfo r = WholeCompose(ctx, &s->work);
    r.mask = s->mask;
    ComposeFxRect(ctx, &r);
}

} // namespace

int RenderDissolveFx(transitionfxinfo *ctx, int *done) {
    if (ctx->phase == FXPHASE_SETUP) {
        const int32_t step = DissolveStep(ctx->speed);
        // The speed is replaced by the step, because the later phases use ctx->speed directly as
        // the increment.
        ctx->speed = step;
        // Setup never sets the threshold, so counting from 0 relies on this block arriving
        // cleared.
        if (int error = AllocFxPrivate(ctx, sizeof(dissolvestateinfo))) return error;
        auto *s = FxPrivate<dissolvestateinfo>(ctx);
        if (ctx->realtime) {
            // The layer gets the pixels once, here; the advancing frames then change only its
            // transparency planes.
            CopySourceToFxLayer(ctx);
        } else {
            if (int error = CreateFxWorkPair(ctx, &s->work, ctx->backchunky != nullptr)) return error;
            s->mask = CreateMaskBitmap(nullptr, uint32_t(ctx->width), uint32_t(ctx->height), 1, nullptr, 0);
            if (!s->mask) return ERR_ALLOCMASK;
        }
        s->noise = MakeDissolveNoise(ctx->width, ctx->height);
        if (!s->noise) return ERR_MEM;
        ctx->framecount = GetFxFrameCount(256, step, 1);
        return 0;
    }
    auto *s = FxPrivate<dissolvestateinfo>(ctx);
    // A redrawn frame shows the layer as the frames before it did.
    ClearFxLayerHidden(ctx);
    if (ctx->phase == FXPHASE_REDRAW) {
        // Computed from the frame number, so it matches what stepping would have reached: at speed
        // 4, frame 10 gives 40, as ten steps from 0 do. The product is taken in 64 bits so that a
        // large frame number cannot overflow before the cap.
        s->threshold = int32_t(std::min<int64_t>(int64_t(ctx->speed) * ctx->frame, 256));
        if (ctx->realtime) {
            CopySourceToFxLayer(ctx);
            // A hiding run starts from the full picture, so its visibility is put back before the
            // threshold is applied.
            if (ctx->reverse) SetFxLayerVisibilityFromSource(ctx);
        }
        DrawDissolveFrame(ctx, s, done);
        return 0;
    }
    // The cap makes uneven steps land on the end mark: a step of 3 gives 255 after 85 frames and
    // 256, not 258, on the 86th.
    s->threshold = std::min(s->threshold + ctx->speed, 256);
    DrawDissolveFrame(ctx, s, done);
    EndFxFrame(ctx);
    ctx->frame++;
    return 0;
}

// Returns at once when there is no state block. Otherwise it releases what setup made for this
// effect; the source and background bitmaps belong to the context and are left alone.
void FreeDissolveFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<dissolvestateinfo>(ctx);
    if (!s) return;
    ksos_FreeMem(s->noise);
    s->noise = nullptr;
    DeleteFxWorkPair(&s->work);
    DeleteBitmapSet(nullptr, &s->mask, nullptr, nullptr, nullptr);
}

namespace {

// Setup creates at most one of mask and alpha, with alpha taking precedence, and needs compose
// only for a transparent picture in direct mode. Code using these members must therefore expect
// null ones.
struct pixelzoomstateinfo {
    fxworkpair work;          // the pixelated picture
    bitmapinfo *mask, *alpha; // its pixelated transparency, when the picture has one
    fxworkpair compose;       // the frame put together over the old picture (direct mode)
    int32_t counter;
};

// The picture a frame pixelates: the new one, or what the display showed.
struct zoompicture {
    // When rgb is set, pens is null; the pens count only for a picture without RGB, and palette
    // gives their colours.
    bitmapinfo *rgb, *pens, *mask, *alpha;
    uint32_t *palette;
    // -1 means no transparent pen. Tests use >= 0 because pen 0 can be the transparent one.
    int32_t transpen;
};

// The picture pixelated into the work pair with blocks of side b + 1 (b 0: copied unchanged).
// False when a lock failed (nothing is drawn this frame).
bool Pixelate(transitionfxinfo *ctx, pixelzoomstateinfo *s, const zoompicture &pic, int32_t b) {
    const int32_t w = ctx->width, h = ctx->height;
    bitmapinfo *to = s->work.rgb ? s->work.rgb : s->work.pens;
    if (b <= 0) {
        // An RGB work bitmap accepts either kind of picture, with pens going through the palette;
        // a pen work bitmap is filled by a plain plane copy.
        if (s->work.rgb) {
            blitsetinfo copy{};
            copy.source = pic.rgb;
            copy.sourcechunky = pic.rgb ? nullptr : pic.pens;
            copy.sourcepalette = pic.palette;
            copy.destrgb = s->work.rgb;
            copy.width = copy.sourcewidth = copy.destwidth = w;
            copy.height = copy.sourceheight = copy.destheight = h;
            copy.flags = BLITF_IGNOREREGION | BLITF_NOREPAIR | BLITF_PLAIN;
            BlitBitmapSet(ctx->state, &copy);
        } else if (pic.pens) {
            CopyPlaneRect(pic.pens, 0, 0, s->work.pens, 0, 0, w, h, 0, 0);
        }
        if (s->mask && pic.mask)
            CombineMaskRect(pic.mask, 0, 0, s->mask, 0, 0, w, h, MASKVANILLACOPY, nullptr, 0);
        // A picture without a mask can still be transparent through one pen. The mask is built
        // from that pen, since the placing step looks only at the mask and alpha.
        if (s->mask && !pic.mask && pic.pens && pic.transpen >= 0)
            BuildMaskFromPlane(pic.pens, 0, 0, s->mask, 0, 0, w, h, MASKVANILLACOPY, 0,
                               uint32_t(pic.transpen));
        if (s->alpha && pic.alpha) CopyPlaneRect(pic.alpha, 0, 0, s->alpha, 0, 0, w, h, 0, 0);
        return true;
    }
    bitmaplockinfo in{}, out{};
    scopedplanelock inpens(pic.rgb ? nullptr : pic.pens, 0);
    scopedplanelock outpens(s->work.rgb ? nullptr : s->work.pens, 1);
    // True for a transparent pen as well as for a real mask, because both need an output mask.
    const bool masked = pic.mask || (!pic.rgb && pic.transpen >= 0);
    scopedplanelock inmask(pic.mask, 0), outmask(masked ? s->mask : nullptr, 1);
    scopedplanelock inalpha(pic.alpha, 0), outalpha(pic.alpha ? s->alpha : nullptr, 1);
    // The plane locks above end with their scope, but these two are released by hand. Each flag
    // records whether its lock succeeded, so there must be no early return between here and the
    // unlocks.
    const bool rgbin = pic.rgb && LockBitmapPixels(pic.rgb, LOCKF_READONLY, &in);
    const bool rgbout = s->work.rgb && LockBitmapPixels(s->work.rgb, 0, &out);
    // Only planes that will be used have to be locked. For example, a picture with both mask and
    // alpha has no s->mask to write to, so a failed lock on its mask does not stop the frame.
    const bool ok = to && (pic.rgb ? rgbin : bool(inpens)) && (s->work.rgb ? rgbout : bool(outpens)) &&
                    (!pic.mask || !s->mask || inmask) && (!masked || !s->mask || outmask) &&
                    (!pic.alpha || !s->alpha || (inalpha && outalpha));
    if (ok) {
        pixelateinfo p{};
        p.width = w, p.height = h, p.blocksize = b + 1;
        p.transparentpen = pic.transpen;
        if (pic.rgb) {
            p.source = in.pixels, p.sourcerowlength = int32_t(in.rowlength);
            p.sourcebytesperpixel = int32_t(in.bytesperpixel);
        } else {
            p.source = inpens.pixels, p.sourcerowlength = int32_t(inpens.bytesperrow);
            p.sourcebytesperpixel = 1, p.palette = pic.palette;
        }
        if (s->work.rgb) {
            p.destination = out.pixels, p.destrowlength = int32_t(out.rowlength);
            p.pixelformat = int32_t(out.pixelformat);
        } else {
            p.destination = outpens.pixels, p.destrowlength = int32_t(outpens.bytesperrow);
        }
        if (masked && s->mask) {
            // The picture may have no mask of its own here; its transparency then comes from
            // transparentpen.
            p.sourcemask = inmask.pixels, p.destmask = outmask.pixels;
            p.sourcemaskbytesperrow = int32_t(inmask.bytesperrow);
            p.destmaskbytesperrow = int32_t(outmask.bytesperrow);
        }
        if (pic.alpha && s->alpha) {
            p.sourcealpha = inalpha.pixels, p.destalpha = outalpha.pixels;
            p.sourcealphabytesperrow = int32_t(inalpha.bytesperrow);
            p.destalphabytesperrow = int32_t(outalpha.bytesperrow);
        }
        // The destination picks the kernel. Despite its name, PixelateMask is given pen bytes as
        // source and destination here.
        if (!s->work.rgb) {
            PixelateMask(&p);
        } else if (out.bytesperpixel == 4) {
            PixelatePixels32(&p);
        } else if (out.bytesperpixel == 2) {
            PixelatePixels16(&p);
        }
    }
    if (rgbout) UnlockBitmapPixels(&out);
    if (rgbin) UnlockBitmapPixels(&in);
    return ok;
}

// Takes one of three routes: into the layer in real-time mode, straight onto the display when
// opaque, or composed over the old picture. Transparent may be true in direct mode only if setup
// found the picture transparent, as s->compose is created only then.
void PlacePixelated(transitionfxinfo *ctx, pixelzoomstateinfo *s, const zoompicture &pic, bool transparent) {
    const int32_t w = ctx->width, h = ctx->height;
    fxplaceinfo p{};
    p.rgb = s->work.rgb, p.pens = s->work.pens, p.palette = pic.palette;
    p.w = p.srcw = w, p.h = p.srch = h;
    if (transparent) p.mask = s->mask, p.alpha = s->alpha;
    if (ctx->realtime) {
        PlaceFxInLayer(ctx, p);
        return;
    }
    p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
    if (!transparent) {
        PlaceFxOnDisplay(ctx, p);
        return;
    }
    composefxrectinfo r{};
    r.src = s->work.rgb, r.pens = s->work.pens, r.palette = pic.palette;
    r.tx = ctx->x, r.ty = ctx->y;
    r.width = r.srcwidth = w, r.height = r.srcheight = h;
    r.targetwidth = ctx->bgwidth, r.targetheight = ctx->bgheight;
    r.targetflags = ctx->blitflags;
    // The composed frame needs bitmaps of its own, because s->work is the source being read.
    r.work = s->compose.rgb, r.workpens = s->compose.pens;
    r.mask = p.mask, r.alpha = p.alpha;
    // Pixelate has already turned a transparent pen into mask pixels at block size, so the pen
    // must not be tested again.
    r.transpen = -1;
    ComposeFxRect(ctx, &r);
}

} // namespace

int RenderPixelZoomFx(transitionfxinfo *ctx, int *done) {
    const bool pentransparent = ctx->chunky && ctx->transpen >= 0;
    const bool transparent = ctx->mask || ctx->alpha || pentransparent;
    if (ctx->phase == FXPHASE_SETUP) {
        if (int error = AllocFxPrivate(ctx, sizeof(pixelzoomstateinfo))) return error;
        auto *s = FxPrivate<pixelzoomstateinfo>(ctx);
        // Pens are kept only when the picture has them and the target can take them; otherwise the
        // work bitmap is RGB and the palette is applied while pixelating.
        const bool pens = ctx->chunky && (ctx->backchunky || ctx->realtime);
        if (int error = CreateFxWorkPair(ctx, &s->work, pens)) return error;
        if (transparent) {
            if (!ctx->realtime)
                if (int error = CreateFxWorkPair(ctx, &s->compose, ctx->backchunky != nullptr)) return error;
            const uint32_t w = uint32_t(ctx->width), h = uint32_t(ctx->height);
            if (ctx->alpha) {
                s->alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
                if (!s->alpha) return ERR_ALLOCALPHA;
            } else {
                s->mask = CreateMaskBitmap(nullptr, w, h, 1, nullptr, 0);
                if (!s->mask) return ERR_ALLOCMASK;
            }
        }
        ctx->framecount = GetFxFrameCount(ctx->effect == FX_PIXELZOOM1 ? 25 : 49, 1, 1);
        return 0;
    }
    auto *s = FxPrivate<pixelzoomstateinfo>(ctx);
    // Real-time mode runs PIXELZOOM2 as PIXELZOOM1, so the old picture is never pixelated there.
    const int32_t effect = ctx->realtime ? FX_PIXELZOOM1 : ctx->effect;
    ClearFxLayerHidden(ctx);
    // The first advancing frame has counter 1, not 0. A redraw takes the frame number, which
    // equals the counter after the same number of steps.
    s->counter = ctx->phase == FXPHASE_REDRAW ? ctx->frame : s->counter + 1;
    const int32_t c = s->counter;
    const zoompicture fresh{ctx->src,     ctx->src ? nullptr : ctx->chunky,   ctx->mask, ctx->alpha,
                            ctx->palette, pentransparent ? ctx->transpen : -1};
    const zoompicture old{ctx->back, ctx->back ? nullptr : ctx->backchunky, nullptr, nullptr, ctx->oldpalette,
                          -1};
    zoompicture pic = fresh;
    int32_t b = 0;
    bool last = false;
    if (ctx->reverse) {
        // Hiding only coarsens the new picture, whichever effect was asked for: blocks grow from 2
        // pixels at c = 1 to 25 at c = 24, and c = 25 removes it.
        b = c, last = c >= 25;
    } else if (effect == FX_PIXELZOOM1) {
        // At c = 1 the blocks are 24 pixels wide, at c = 24 b is 0 and the picture is sharp, and c
        // = 25 is the final frame.
        b = 24 - c, last = c >= 25;
    } else if (c < 24) {
        // The old picture coarsens from 2-pixel blocks at c = 1 to 24 at c = 23. The new one takes
        // over at c = 24 with 25-pixel blocks, so the swap happens where both are coarsest, and it
        // is sharp at c = 48.
        pic = old, b = c;
    } else {
        b = 48 - c, last = c >= 49;
    }
    if (last) {
        *done = 1;
        if (ctx->reverse) {
            // The last frame of a hiding zoom takes the picture away.
            if (ctx->realtime) {
                BlitToFxLayer(ctx, 0, 0, 0, 0, ctx->width, ctx->height,
                              FxLayerFlags(ctx, FXLAYER_HIDE, FXLAYER_HIDE));
            } else {
                fxplaceinfo p{};
                p.rgb = ctx->back, p.pens = ctx->back ? nullptr : ctx->backchunky,
                p.palette = ctx->oldpalette;
                p.w = p.srcw = ctx->width, p.h = p.srch = ctx->height;
                p.dw = ctx->bgwidth, p.dh = ctx->bgheight;
                PlaceFxOnDisplay(ctx, p);
            }
        } else {
            // The block value is ignored and the picture copied sharp. Done is already set, so a
            // failed lock here still ends the effect.
            if (Pixelate(ctx, s, pic, 0)) PlacePixelated(ctx, s, pic, transparent);
        }
    } else if (Pixelate(ctx, s, pic, std::max(b, 0))) {
        // The pixelated outline changes with the block size, so the layer is hidden before each
        // new placement; otherwise pixels from the previous outline could stay visible.
        if (ctx->realtime) SetFxLayerVisible(ctx, false);
        // The mask and alpha describe the new picture only. While the old one is shown Pixelate
        // does not fill them, so it has to be placed opaque.
        PlacePixelated(ctx, s, pic, pic.rgb == fresh.rgb && pic.pens == fresh.pens && transparent);
    }
    // A redraw must not advance the frame number, or drawing the same frame twice would move the
    // effect on.
    if (ctx->phase == FXPHASE_NEXT) {
        EndFxFrame(ctx);
        ctx->frame++;
    }
    return 0;
}

// The compose pair, mask and alpha are handed over for deletion whether or not setup created them,
// so an opaque or real-time run needs no separate path.
void FreePixelZoomFx(transitionfxinfo *ctx, int) {
    auto *s = FxPrivate<pixelzoomstateinfo>(ctx);
    if (!s) return;
    DeleteFxWorkPair(&s->work);
    DeleteFxWorkPair(&s->compose);
    DeleteBitmapSet(nullptr, &s->mask, &s->alpha, nullptr, nullptr);
}
