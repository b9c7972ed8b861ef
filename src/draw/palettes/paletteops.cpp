// The pen and palette operations on every kind of target: the target is resolved into one view
// (pen raster, palette, depth, transparent pen, cycle table, size), checked, changed and written
// back; displays that show a changed BGPic follow.
#include "draw/palettes/paletteops.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicraster.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "display/refresh/refresh.h"
#include "gfx/drivers.h"
#include "gfx/quantizebitmap.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Brush and BGPic records store "no transparent pen" as this all-ones word, while the operations
// work with -1. PenOf and WordOf convert between the two, so a raw record value must pass through
// PenOf before it is compared with a pen.
constexpr uint32_t kNoPen = 0xFFFFFFFF;

// The look-up of anim frames, installed by the anim library. Main thread only.
paletteframefunc g_animFrames = nullptr;

// A target as the operations see it.
struct target {
    // Store picks the record to write by which of the pointers below is set, not by this value.
    int32_t kind = 0; // KS_TYPE_BRUSH, KS_TYPE_BGPIC, KS_TYPE_PALETTE, or KS_TYPE_DISPLAY (a back buffer)
    brusharrayinfo *brush = nullptr;
    bgpicarrayinfo *bgpic = nullptr;
    palettearrayinfo *object = nullptr;
    // Null for palette objects, which have colours but no pixels; SetDepth uses that to choose
    // between remapping and merely checking.
    bitmapinfo *pens = nullptr;
    uint32_t *palette = nullptr;
    uint32_t depth = 0;
    int32_t transparentpen = -1;
    // These tell whether the target can keep a transparent pen and a cycle table. Run refuses to
    // set what the target cannot keep, and SetPalette leaves it out.
    bool hastransparent = false, hascycles = false;
    cyclerangeinfo *cycles = nullptr;
    uint32_t cyclecount = 0;
    // The bounds that Inside tests. They stay 0 for palette objects, for which FromPalette refuses
    // the pixel operations beforehand.
    int32_t width = 0, height = 0;
    ksLayer *layer = nullptr; // a layer whose image changes: it is redrawn afterwards
    paletteframeview frame{}; // a linked object's frame (an anim's): its depth and pen go back there
};

int32_t PenOf(uint32_t word) { return word == kNoPen ? -1 : int32_t(word); }
uint32_t WordOf(int32_t pen) { return pen < 0 ? kNoPen : uint32_t(pen); }
// A depth of n allows pens 0 to 2^n - 1, so depth 4 accepts 15 and refuses 16. The 64-bit type
// keeps the shift and the comparison free of overflow, and -1 (no pen) is out of range at every
// depth.
bool InRange(int64_t pen, uint32_t depth) { return pen >= 0 && pen < (int64_t{1} << depth); }

// The options table over the caller's values.
struct options {
    int32_t type;
    ksidinfo id;
    paletteopoptions o;
};

// Starts from the type and id of the operation and lets the table override them field by field. A
// missing or nil argument is no error and leaves the operation's own target and the defaults in
// force; any other non-table value is refused.
int ReadOptions(vmstateinfo *L, const paletteopinfo *op, options *out) {
    out->type = op->type, out->id = op->id;
    const int idx = op->optionsindex;
    if (!idx || vm_GetTop(L) < idx || vm_GetType(L, idx) == VMT_NIL) return 0;
    if (vm_GetType(L, idx) != VMT_TABLE) return ERR_TABEXPECTED;
    int v = 0, found = 0;
    if (GetFieldInt(L, idx, "type", &v, &found)) out->type = v;
    GetFieldObjectId(L, idx, "id", &out->id, nullptr);
    unsigned frame = 0;
    if (GetFieldUInt(L, idx, "frame", &frame, nullptr)) out->o.frame = frame;
    // These three fields are read only for PALOP_SETPALETTE; with other operations they are
    // ignored if a script gives them.
    if (op->op == PALOP_SETPALETTE) {
        GetFieldInt(L, idx, "dither", &out->o.dither, nullptr);
        GetFieldInt(L, idx, "remap", &out->o.remap, nullptr);
        GetFieldInt(L, idx, "copycycletable", &out->o.copycycletable, nullptr);
    }
    return 0;
}

// Whether the operation changes pens (pixels).
bool ChangesPens(const paletteopinfo *op, const options &o) {
    return op->op == PALOP_WRITEPEN || op->op == PALOP_SETDEPTH || (op->op == PALOP_SETPALETTE && o.o.remap);
}

// The view of a palette brush.
int BrushView(brusharrayinfo *b, target *t) {
    if (!b->pens || !b->palette) return ERR_NEEDPALETTEIMAGE;
    t->kind = KS_TYPE_BRUSH, t->brush = b;
    t->pens = b->pens, t->palette = b->palette, t->depth = b->depth;
    t->transparentpen = PenOf(b->transparent), t->hastransparent = true;
    t->cycles = b->cycles, t->cyclecount = b->cyclecount, t->hascycles = true;
    t->width = b->width, t->height = b->height;
    return 0;
}

int FromBrush(vmstateinfo *L, const ksidinfo &id, target *t) {
    if (int error = CheckActiveBrush(&id)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &id, &b, FINDBRUSH_MODIFY)) return error;
    return BrushView(b, t);
}

// The BGPic selected as off-screen drawing target (its own pixels).
bool SelectedAsTarget(const ksidinfo &id) {
    const displayarrayinfo *d = CurrentDisplay();
    const bgpicarrayinfo *t = CurrentDrawTarget();
    if (!d || !t || t == d->bgpic || t->targetkind != KS_TYPE_BGPIC || !t->targetobject) return false;
    return SameObjectId(static_cast<const bgpicarrayinfo *>(t->targetobject)->header.id, id);
}

// Also the last step of FromDisplay, so a BGPic reached through its display obeys the same
// refusals.
int FromBGPic(vmstateinfo *L, const ksidinfo &id, bool penschange, target *t) {
    if (SelectedAsTarget(id)) return ERR_MODIFYABGPIC;
    bgpicarrayinfo *r = nullptr;
    if (int error = FindBGPic(L, id, &r, FINDBGPIC_MODIFY)) return error;
    if (!r->master.chunky || !r->master.palette || r->depth > 8) return ERR_NEEDPALETTEIMAGE;
    // Colours of a displayed BGPic may change, since Follow can show them again, but its pixels
    // may not.
    if (penschange && IsBGPicDisplayed(r)) return ERR_SELECTBGPIC2;
    t->kind = KS_TYPE_BGPIC, t->bgpic = r;
    t->pens = r->master.chunky, t->palette = r->master.palette, t->depth = r->depth;
    t->transparentpen = PenOf(r->transparentpen), t->hastransparent = true;
    t->cycles = r->cycleranges, t->cyclecount = uint32_t(r->cyclecount), t->hascycles = true;
    t->width = r->masterwidth, t->height = r->masterheight;
    return 0;
}

int FromDisplay(vmstateinfo *L, const paletteopinfo *op, const options &o, target *t) {
    // An explicit id names a display whose BGPic is changed, whatever the current drawing target
    // is. A zero id means the current display and goes through the checks below.
    if (o.id.number || o.id.handle) {
        displayarrayinfo *d = nullptr;
        if (int error = FindDisplay(o.id, &d)) return error;
        if (!d->bgpic) return ERR_BGPICPALETTE;
        return FromBGPic(L, d->bgpic->header.id, ChangesPens(op, o), t);
    }
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return ERR_FINDDISPLAY;
    if (d->doublebuffer) {
        // The back buffer's pens with the picture's palette; its depth and transparency stay.
        if (!d->dbuffer.drawchunky || !d->bgpic || !d->bgpic->master.palette) return ERR_BGPICPALETTE;
        // The palette belongs to the BGPic while the pens belong to the back buffer, and this view
        // has no record for Store to write. Operations that would have to store a new depth or
        // transparent pen are therefore refused.
        if (op->op == PALOP_SETTRANSPARENTPEN || op->op == PALOP_SETDEPTH ||
            (op->op == PALOP_SETPALETTE && o.o.remap))
            return ERR_WRONGUSAGE;
        t->kind = KS_TYPE_DISPLAY;
        t->pens = d->dbuffer.drawchunky, t->palette = d->bgpic->master.palette, t->depth = d->bgpic->depth;
        t->width = int32_t(d->dbuffer.drawchunky->width), t->height = int32_t(d->dbuffer.drawchunky->height);
        return 0;
    }
    // Without a double buffer the display must itself be the drawing target. When output is
    // redirected, the error tells which kind of object is selected.
    switch (d->targetkind) {
    case KS_TYPE_DISPLAY: break;
    case KS_TYPE_BGPIC: return ERR_SELECTBG;
    case KS_TYPE_BRUSH: return ERR_SELECTBRUSH;
    case KS_TYPE_MASK: return ERR_SELECTMASK;
    case KS_TYPE_ALPHACHANNEL: return ERR_SELECTALPHACHANNEL;
    default: return ERR_WRONGUSAGE;
    }
    if (!d->bgpic || !d->bgpic->master.chunky || d->bgpic->depth > 8) return ERR_BGPICPALETTE;
    return FromBGPic(L, d->bgpic->header.id, ChangesPens(op, o), t);
}

int FromPalette(const paletteopinfo *op, const options &o, target *t) {
    // A palette object has no raster, so reading, writing or remapping pens makes no sense for it.
    if (op->op == PALOP_READPEN || op->op == PALOP_WRITEPEN || (op->op == PALOP_SETPALETTE && o.o.remap))
        return ERR_WRONGUSAGE;
    palettearrayinfo *p = nullptr;
    if (int error = FindPalette(&o.id, &p)) return error;
    // Comparing the colour pointers detects a palette object that is given as its own source.
    if (op->op == PALOP_SETPALETTE && op->palette == p->colours) return ERR_WRONGUSAGE;
    t->kind = KS_TYPE_PALETTE, t->object = p;
    t->palette = p->colours, t->depth = p->depth;
    t->transparentpen = p->transparentpen, t->hastransparent = true;
    t->cycles = p->cycles, t->cyclecount = p->cyclecount, t->hascycles = true;
    return 0;
}

// A layer (by its position in the current drawing target): reads look at its image; changes go to
// a brush of the layer's own, so that the object the script gave stays as it is.
int FromLayer(vmstateinfo *L, const paletteopinfo *op, const options &o, target *t) {
    // Both paths need an image with pens and a palette. Only PALOP_GETPEN and PALOP_READPEN take
    // the first, which sets neither t->layer nor a record, so Store and the redraw afterwards have
    // nothing to do.
    const displayarrayinfo *d = CurrentDisplay();
    if (!d || !d->layers) return ERR_NOLAYERS;
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), o.id.number);
    if (!layer) return ERR_LAYERRANGE;
    layerimageinfo image{};
    if (op->op == PALOP_GETPEN || op->op == PALOP_READPEN) {
        if (int error = GetLayerImage(L, layer, layer->asset, -1, 0, &image)) return error;
        if (!image.bitmaps.chunky || !image.bitmaps.palette) return ERR_NEEDPALETTEIMAGE;
        t->kind = KS_TYPE_LAYER;
        t->pens = image.bitmaps.chunky, t->palette = image.bitmaps.palette, t->depth = image.depth;
        t->transparentpen = image.key;
        t->width = image.width, t->height = image.height;
        return 0;
    }
    if (int error = GetLayerImage(L, layer, layer->asset, -1, 0, &image)) return error;
    if (!image.bitmaps.chunky || !image.bitmaps.palette) return ERR_NEEDPALETTEIMAGE;
    // The image is checked before this call, so a layer without a palette is refused before it is
    // rebuilt. Afterwards layer->source names the brush that is looked up and changed.
    if (int error = RebuildLayerFromSource(L, layer, -1, &image)) return error;
    brusharrayinfo *b = nullptr;
    if (int error = FindBrush(L, &layer->source, &b, FINDBRUSH_PENDING | FINDBRUSH_NOLAYERCOPY)) return error;
    t->layer = layer;
    return BrushView(b, t);
}

// An id with a handle has no number to report, so it gets the general error; otherwise the number
// is recorded for the message before the caller's error is returned.
int NotFoundAs(const ksidinfo &id, int error) {
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return error;
}

// A linked object's frame: its pens, colours, depth and transparent pen; no cycle table.
int FromFrame(vmstateinfo *L, paletteframefunc lookup, const options &o, target *t, int notfound) {
    if (!lookup) return NotFoundAs(o.id, notfound);
    paletteframeview &f = t->frame;
    if (int error = lookup(L, o.id, o.o.frame, &f)) return error;
    if (!f.pens || !f.palette || !f.depth || !f.transparentpen) return ERR_NEEDPALETTEIMAGE;
    t->pens = f.pens, t->palette = f.palette, t->depth = *f.depth;
    t->transparentpen = *f.transparentpen, t->hastransparent = true;
    t->width = f.width, t->height = f.height;
    return 0;
}

// Turns the type, after the options table has had its say, into a view. ChangesPens is passed on
// where a BGPic may be reached, because only there does it decide whether a displayed object is
// refused.
int Resolve(vmstateinfo *L, const paletteopinfo *op, const options &o, target *t) {
    switch (o.type) {
    case KS_TYPE_BRUSH: return FromBrush(L, o.id, t);
    case KS_TYPE_BGPIC: return FromBGPic(L, o.id, ChangesPens(op, o), t);
    case KS_TYPE_DISPLAY: return FromDisplay(L, op, o, t);
    case KS_TYPE_PALETTE: return FromPalette(op, o, t);
    case KS_TYPE_LAYER: return FromLayer(L, op, o, t);
    case KS_TYPE_ANIM: return FromFrame(L, g_animFrames, o, t, ERR_FINDANIM);
    case KS_TYPE_SPRITE:
        if (ChangesPens(op, o)) return ERR_WRONGUSAGE;
        return NotFoundAs(o.id, ERR_FINDSPRITE);
    default: return ERR_WRONGUSAGE;
    }
}

// The target's record takes the view's depth, transparent pen and cycle table.
void Store(const target &t) {
    if (t.brush) {
        t.brush->depth = t.depth, t.brush->transparent = WordOf(t.transparentpen);
        t.brush->cycles = t.cycles, t.brush->cyclecount = t.cyclecount;
    } else if (t.bgpic) {
        t.bgpic->depth = t.depth, t.bgpic->transparentpen = WordOf(t.transparentpen);
        t.bgpic->cycleranges = t.cycles, t.bgpic->cyclecount = int32_t(t.cyclecount);
    } else if (t.frame.depth) {
        *t.frame.depth = t.depth, *t.frame.transparentpen = t.transparentpen;
    } else if (t.object) {
        t.object->depth = t.depth, t.object->transparentpen = t.transparentpen;
        t.object->cycles = t.cycles, t.object->cyclecount = t.cyclecount;
    }
}

bool Inside(const target &t, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < t.width && y < t.height; }

// The raster holds one byte per pixel and its rows are bytesperrow apart, which need not equal the
// width: with 320 bytes per row, x 5 and y 2 give offset 645. The caller must have checked the
// position with Inside.
int ReadPen(const target &t, int32_t x, int32_t y, int64_t *out) {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(t.pens, &pixels, &bytesperrow, 0);
    if (!lock) return ERR_LOCKBMAP;
    *out = pixels[size_t(y) * bytesperrow + size_t(x)];
    UnlockPlanePixels(lock);
    return 0;
}

// Locks with 1 as the last argument where ReadPen passes 0. Run checks the position and the pen
// first, so the cast to a byte loses nothing.
int WritePen(const target &t, int32_t x, int32_t y, int32_t pen) {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    const uintptr_t lock = LockPlanePixels(t.pens, &pixels, &bytesperrow, 1);
    if (!lock) return ERR_LOCKBMAP;
    pixels[size_t(y) * bytesperrow + size_t(x)] = uint8_t(pen);
    UnlockPlanePixels(lock);
    return 0;
}

// Both ends of each range must exist at the given depth: a range from 10 to 20 fits depth 5 (pens
// to 31) but fails at depth 4 (pens to 15). An empty table passes.
int CheckCycles(const cyclerangeinfo *cycles, uint32_t count, uint32_t depth) {
    for (uint32_t k = 0; k < count; k++)
        if (!InRange(cycles[k].low, depth) || !InRange(cycles[k].high, depth)) return ERR_PENRANGE;
    return 0;
}

int SetPalette(const paletteopinfo *op, const options &o, target &t) {
    if (!op->palette || op->depth < 1 || op->depth > 8) return ERR_WRONGUSAGE;
    if (op->transparentpen != -1 && !InRange(op->transparentpen, op->depth)) return ERR_PENRANGE;
    // The cycle table is copied before anything is changed, so that running out of memory leaves
    // the target as it was. Until the swap at the end this function owns the copy, and each error
    // return after this must free it.
    cyclerangeinfo *copy = nullptr;
    const bool copycycles = t.hascycles && o.o.copycycletable;
    if (copycycles && op->cycles && op->cyclecount) {
        copy = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * op->cyclecount, 0));
        if (!copy) return ERR_MEM;
        std::memcpy(copy, op->cycles, sizeof(cyclerangeinfo) * op->cyclecount);
    }
    if (!o.o.remap) {
        // Without remapping the pixels keep their pen numbers, so a shallower palette could leave
        // pens without a colour. A target of depth 5 refuses a palette of depth 4 but takes one of
        // depth 6.
        if (op->depth < t.depth) {
            ksos_FreeMem(copy);
            return ERR_DEPTHMISMATCH;
        }
        t.depth = op->depth;
        if (t.hastransparent) t.transparentpen = op->transparentpen;
        // All 256 entries are copied, not just those the depth uses, and the top byte is dropped:
        // 0xFF112233 is stored as 0x112233.
        for (int k = 0; k < 256; k++) t.palette[k] = op->palette[k] & 0xFFFFFF;
    } else if (int error = RemapToPalette(t.pens, t.palette, &t.depth, &t.transparentpen, t.width, t.height,
                                          op->palette, op->depth, o.o.dither, op->transparentpen)) {
        ksos_FreeMem(copy);
        return error;
    }
    // When the source has no ranges, copy is null and the target's table is freed and emptied
    // rather than kept.
    if (copycycles) {
        ksos_FreeMem(t.cycles);
        t.cycles = copy, t.cyclecount = copy ? op->cyclecount : 0;
    }
    return 0;
}

int SetDepth(const paletteopinfo *op, target &t) {
    if (op->depth < 1 || op->depth > 8) return ERR_DEPTHRANGE;
    if (op->depth < t.depth) {
        // With no pixels to remap, a palette object can only be cut down if its transparent pen
        // and cycle ranges fit the new depth; otherwise the change is refused.
        if (!t.pens) {
            if (t.transparentpen != -1 && !InRange(t.transparentpen, op->depth)) return ERR_PENRANGE;
            if (int error = CheckCycles(t.cycles, t.cyclecount, op->depth)) return error;
        } else {
            // Going from depth 8 to 4, transparent pen 5 is kept as the wanted pen, while pen 200
            // no longer exists and becomes -1. With a null palette the quantiser chooses the
            // colours itself.
            const int32_t wanted = InRange(t.transparentpen, op->depth) ? t.transparentpen : -1;
            if (int error = RemapToPalette(t.pens, t.palette, &t.depth, &t.transparentpen, t.width, t.height,
                                           nullptr, op->depth, 1, wanted))
                return error;
        }
    } else {
        // Deepening leaves pixels and existing colours alone and blackens the entries that become
        // usable, which may hold old values: from depth 4 to 6 these are entries 16 to 63. An
        // equal depth clears nothing.
        for (uint32_t p = 1u << t.depth; p < (1u << op->depth); p++) t.palette[p] = 0;
    }
    t.depth = op->depth;
    return 0;
}

int Run(const paletteopinfo *op, const options &o, target &t, int64_t *out) {
    switch (op->op) {
    case PALOP_SETPEN:
        if (!InRange(op->pen, t.depth)) return ERR_PENRANGE;
        t.palette[op->pen] = op->colour & 0xFFFFFF;
        return 0;
    case PALOP_GETPEN:
        if (!InRange(op->pen, t.depth)) return ERR_PENRANGE;
        *out = t.palette[op->pen];
        return 0;
    case PALOP_SETPALETTE: return SetPalette(op, o, t);
    case PALOP_READPEN:
        // Reading outside the image is answered with -1, not with an error.
        if (!Inside(t, op->x, op->y)) {
            *out = -1;
            return 0;
        }
        return ReadPen(t, op->x, op->y, out);
    case PALOP_WRITEPEN:
        // Writing outside the image does nothing and succeeds, even with a pen that would be out
        // of range, because the position is tested first.
        if (!Inside(t, op->x, op->y)) return 0;
        if (!InRange(op->pen, t.depth)) return ERR_PENRANGE;
        return WritePen(t, op->x, op->y, op->pen);
    case PALOP_SETTRANSPARENTPEN:
        if (!t.hastransparent) return ERR_WRONGUSAGE;
        if (op->transparentpen != -1 && !InRange(op->transparentpen, t.depth)) return ERR_PENRANGE;
        t.transparentpen = op->transparentpen;
        return 0;
    case PALOP_SETDEPTH: return SetDepth(op, t);
    case PALOP_SETCYCLETABLE:
        if (!t.hascycles) return ERR_WRONGUSAGE;
        if (int error = CheckCycles(op->cycles, op->cyclecount, t.depth)) return error;
        // The target takes over the given table without copying it. The comparison keeps a table
        // that is already the target's from being freed just before it is stored again.
        if (t.cycles != op->cycles) ksos_FreeMem(t.cycles);
        t.cycles = op->cycles, t.cyclecount = op->cycles ? op->cyclecount : 0;
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

// Displays that show a changed BGPic follow it: new pens are scaled into its other sets and the
// display's buffers; the picture is composed again into the back buffer (which holds what the
// window shows, sprites and layers included) and shown through the new colours.
int Follow(vmstateinfo *L, const paletteopinfo *op, const options &o, const target &t) {
    // Only BGPics can be shown by displays in this way; layers are redrawn by
    // ApplyPaletteOperation itself.
    if (!t.bgpic) return 0;
    const bool pens = ChangesPens(op, o);
    const bool colours =
        op->op == PALOP_SETPEN || op->op == PALOP_SETPALETTE || op->op == PALOP_SETTRANSPARENTPEN;
    if (pens)
        if (int error = RebuildBGPicScaledRasters(t.bgpic, t.bgpic->master, 0)) return error;
    // A changed cycle table, or a mere read, alters nothing visible and needs no redraw.
    if (!colours && !pens) return 0;
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next) {
        if (d->bgpic != t.bgpic || d->state == DISPSTATE_CLOSED) continue;
        if (pens)
            if (int error = BuildDisplayBuffers(d, t.bgpic)) return error;
        // The rectangle is composed first and shown second; in the other order the window would
        // get the old picture.
        RedrawDisplayRect(L, d, t.bgpic, nullptr, 0, 0, t.bgpic->shownwidth, t.bgpic->shownheight, 0);
        ShowDisplayRect(d, 0, 0, t.bgpic->shownwidth, t.bgpic->shownheight);
    }
    return 0;
}

} // namespace

// The quantiser works into a new raster and palette, and the caller's data is overwritten only
// after it has succeeded. That is what keeps everything unchanged on an error.
int RemapToPalette(bitmapinfo *pens, uint32_t *palette, uint32_t *depth, int32_t *transparentpen,
                   int32_t width, int32_t height, const uint32_t *newpalette, uint32_t newdepth, int dither,
                   int32_t newtransparentpen) {
    // The number of colours asked for, for example 16 for a new depth of 4.
    int32_t colours = int32_t(1u << newdepth), outpen = -1;
    bitmapinfo *made = nullptr;
    uint32_t *madepalette = nullptr;
    quantizesourceinfo source{};
    source.chunky = pens, source.sourcepalette = palette, source.transparentpen = WordOf(*transparentpen);
    source.width = width, source.height = height;
    quantizerequestinfo request{};
    request.colours = &colours, request.dither = dither, request.transparentcolour = kNoPen;
    request.palette = newpalette, request.transparentpen = newtransparentpen, request.threshold = -1;
    request.outchunky = &made, request.outpalette = &madepalette, request.outtransparentpen = &outpen;
    if (int error = QuantizeBitmap(&source, &request)) return error;
    // The result is copied into the existing raster instead of replacing it, so the pointers that
    // the owning object and the view hold stay valid.
    CopyPlaneRect(made, 0, 0, pens, 0, 0, width, height, 0, 0);
    for (int k = 0; k < 256; k++) palette[k] = madepalette[k] & 0xFFFFFF;
    DeleteChunkyBitmap(made);
    ksos_FreeMem(madepalette);
    *depth = newdepth;
    *transparentpen = outpen;
    return 0;
}

void SetPaletteFrameSource(int32_t type, paletteframefunc lookup) {
    // Other types are ignored without an error.
    if (type == KS_TYPE_ANIM) g_animFrames = lookup;
}

// The order matters: options decide the target, Resolve refuses unsuitable targets before anything
// is changed, Run does the work on the view, and Store writes the record before any redraw reads
// it.
int ApplyPaletteOperation(vmstateinfo *L, const paletteopinfo *op, int64_t *out,
                          const paletteopoptions *defaults) {
    int64_t ignored = 0;
    // Lets Run write its answer without testing for a null pointer.
    if (!out) out = &ignored;
    options o{};
    // The caller's defaults go in before the script's table is read, so that the table wins.
    if (defaults) o.o = *defaults;
    if (int error = ReadOptions(L, op, &o)) return error;
    target t;
    if (int error = Resolve(L, op, o, &t)) return error;
    if (int error = Run(op, o, t, out)) return error;
    Store(t);
    if (t.layer) {
        // The layer shows its own brush's new pens or colours.
        t.layer->depth = t.depth, t.layer->key = t.transparentpen;
        return UpdateLayerScaling(L, t.layer, ChangesPens(op, o));
    }
    return Follow(L, op, o, t);
}
