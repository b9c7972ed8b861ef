// The BGPic list: creating, finding, copying and freeing records, and the deferred free of records
// that a display or a layer still shows.
#include "core/errors/errors.h"
#include "core/events/buttons.h"
#include "display/bgpic/bgpic.h"
#include "display/bgpic/bgpicpicture.h"
#include "display/display.h"
#include "display/layers/layers.h"
#include "gfx/bitmap.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <new>

namespace {

// The BGPic list. Main thread only.
bgpicarrayinfo *g_first = nullptr;

// New records go to the tail, so the list stays in creation order and a search from the head meets
// the older of two matching records first.
void Append(bgpicarrayinfo *record) {
    bgpicarrayinfo **link = &g_first;
    while (*link) link = &(*link)->next;
    record->next = nullptr;
    *link = record;
}

// Works on the link that points at the record, so the head needs no case of its own. The record is
// neither freed nor changed, and one that is not in the list leaves the list as it was.
void Unlink(bgpicarrayinfo *record) {
    for (bgpicarrayinfo **link = &g_first; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

bool Holds(const bitmapset &set, const bitmapinfo *handle) {
    return handle && (set.rgb == handle || set.mask == handle || set.alpha == handle || set.chunky == handle);
}

// Deletes the handles of a set that neither other set holds, and clears the set.
void FreeSetExcept(bitmapset *set, const bitmapset &a, const bitmapset &b) {
    // Sets may share handles: a new record's base and shown sets are the master's own bitmaps, so
    // deleting every set outright would free the same bitmap more than once.
    if (set->rgb && !Holds(a, set->rgb) && !Holds(b, set->rgb)) DeleteRGBBitmap(set->rgb);
    if (set->mask && !Holds(a, set->mask) && !Holds(b, set->mask)) DeleteMaskBitmap(set->mask);
    if (set->alpha && !Holds(a, set->alpha) && !Holds(b, set->alpha)) DeleteAlphaBitmap(set->alpha);
    if (set->chunky && !Holds(a, set->chunky) && !Holds(b, set->chunky)) DeleteChunkyBitmap(set->chunky);
    set->rgb = set->mask = set->alpha = set->chunky = nullptr;
}

void FreeFillTexture(displayfillinfo *fill) {
    DeleteBitmapSet(&fill->texturergb, nullptr, nullptr, &fill->texturechunky, &fill->texturepalette);
}

// For brush, mask and alpha channel drawing the display's kind does not settle which object is
// meant, so the target record's own targetkind must also say BGPic before the ids are compared.
bool SameTargetBGPic(const displayarrayinfo *d, ksidinfo id) {
    const bgpicarrayinfo *t = CurrentDrawTarget();
    if (!t) return false;
    if (d->targetkind == KS_TYPE_BGPIC) return SameObjectId(t->header.id, id);
    if (d->targetkind == KS_TYPE_BRUSH || d->targetkind == KS_TYPE_MASK ||
        d->targetkind == KS_TYPE_ALPHACHANNEL)
        return t->targetkind == KS_TYPE_BGPIC && SameObjectId(t->header.id, id);
    return false;
}

} // namespace

bgpicarrayinfo *FirstBGPic() { return g_first; }
void **BGPicListHead() { return reinterpret_cast<void **>(&g_first); }

// Takes over the request's bitmaps, palettes, cycle ranges and fill texture by pointer. On ERR_MEM
// nothing has been taken and the caller still owns them all.
int NewBGPicRecord(ksidinfo *id, const newbgpicinfo *r, bgpicarrayinfo **out) {
    auto *record = new (std::nothrow) bgpicarrayinfo{};
    if (!record) return ERR_MEM;
    record->header.type = KS_TYPE_BGPIC;
    // A non-null handle marks an id that is identified by address: it is replaced with the
    // record's own address and the caller reads it back through id.
    if (id->handle) id->handle = record;
    record->header.id = *id;
    record->scalable = r->scalable;
    record->picture = r->picture;
    record->master = {r->rgb, r->mask, r->alpha, r->chunky, r->palette};
    // All three sets start as the same handles, so a fresh 320 x 200 picture has one group of
    // bitmaps and three equal sizes. The palette stays with the master alone, which gives it a
    // single owner.
    record->base = record->bitmaps = {r->rgb, r->mask, r->alpha, r->chunky, nullptr};
    record->shownwidth = record->width = record->masterwidth = r->width;
    record->shownheight = record->height = record->masterheight = r->height;
    record->rowlength = r->rowlength;
    record->depth = r->depth;
    record->transparentpen = r->transparentpen;
    record->loaderpalette = r->loaderpalette;
    record->cycleranges = r->cycleranges;
    record->cyclecount = r->cyclecount;
    ksos_InitList(&record->layers);
    if (r->fill) record->fill = *r->fill;
    Append(record);
    if (out) *out = record;
    return 0;
}

int FindBGPic(vmstateinfo *L, ksidinfo id, bgpicarrayinfo **out, uint32_t flags) {
    bgpicarrayinfo *found = nullptr;
    // A record waiting for its deferred free is passed over unless FINDBGPIC_PENDING is given, so
    // its id can already belong to a newer record.
    for (bgpicarrayinfo *b = g_first; b && !found; b = b->next)
        if (SameObjectId(b->header.id, id) && (!b->shown.freepending || (flags & FINDBGPIC_PENDING)))
            found = b;
    if (!found) {
        if (id.handle) return ERR_FINDARRAY;
        SetErrorNumber(id.number);
        return ERR_FINDBGPIC;
    }
    // A caller about to change the record is refused while it is locked. Otherwise layers showing
    // it are first given a copy, unless FINDBGPIC_NOCOPY is set; *out is written only once all
    // this has succeeded.
    if (flags & FINDBGPIC_MODIFY) {
        if (found->lock) return ERR_LOCKEDOBJ;
        if (!(flags & FINDBGPIC_NOCOPY)) {
            if (int err = DetachBGPicFromLayers(L, found)) return err;
        }
    }
    *out = found;
    return 0;
}

int DetachBGPicFromLayers(vmstateinfo *L, bgpicarrayinfo *record) {
    // Callback for the shared detach code: it makes a full copy of the record, then reports the
    // copy's final id and its shown state, which is how that code addresses shown objects of
    // different kinds.
    auto copy = [](vmstateinfo *S, void *source, ksidinfo *id, shownobjectinfo **made) -> int {
        bgpicarrayinfo *r = nullptr;
        if (int err = CopyBGPicObject(S, static_cast<bgpicarrayinfo *>(source), id, &r)) return err;
        *id = r->header.id;
        *made = &r->shown;
        return 0;
    };
    ksidinfo copyid{};
    return DetachObjectFromLayers(L, &kBGPicShownKind, record->header.id, copy, record, &copyid);
}

void FreeBGPicRasters(bgpicarrayinfo *r) {
    // The shown set first, while the base set still says what it shares.
    FreeSetExcept(&r->bitmaps, r->master, r->base);
    FreeSetExcept(&r->base, r->master, bitmapset{});
}

// Empties the record but neither unlinks nor deletes it; the callers do that around this call. L
// may be null, in which case the object data list is not walked.
void FreeBGPicContents(vmstateinfo *L, bgpicarrayinfo *r, int purge) {
    FreeAllLayers(L, r, purge, 0);
    ReleaseBGPicPicture(r->picture);
    r->picture = nullptr;
    FreeButtons(L, r);
    // The master must still hold its handles here: FreeBGPicRasters spares the bitmaps it finds
    // there, and the next call then deletes those shared ones once.
    FreeBGPicRasters(r);
    DeleteBitmapSet(&r->master);
    FreeFillTexture(&r->fill);
    ksos_FreeMem(r->loaderpalette);
    r->loaderpalette = nullptr;
    ksos_FreeMem(r->cycleranges);
    r->cycleranges = nullptr;
    r->cyclecount = 0;
    // The shown-sprite nodes (their first field is the next node) belong to the picture.
    for (void *n = r->shownsprites; n;) {
        // The link lives inside the node, so it has to be read before the node is freed.
        void *next = *static_cast<void **>(n);
        ksos_FreeMem(n);
        n = next;
    }
    r->buttons = r->shownsprites = nullptr;
    if (r->header.data && L) FreeObjectDataList(L, r->header.data);
    r->header.data = nullptr;
}

int FreeBGPicObject(vmstateinfo *L, ksidinfo id, int reportmissing) {
    displayarrayinfo *current = CurrentDisplay();
    // The BGPic being drawn to cannot be freed, since the current draw target still uses it. This
    // is tested before the lookup, so it applies even when reportmissing is 0.
    if (current && SameTargetBGPic(current, id)) return ERR_MODIFYABGPIC;
    bgpicarrayinfo *r = nullptr;
    // With reportmissing 0 an id that is not found counts as success, which lets a caller free
    // something that may not exist.
    if (int err = FindBGPic(L, id, &r, 0)) return reportmissing ? err : 0;
    if (r->lock) return ERR_LOCKEDOBJ;
    // When the record has to be kept because it is still shown, the call succeeds but the record
    // stays in the list with its contents intact. PurgePendingBGPics removes it later.
    if (KeepShownObject(&kBGPicShownKind, &r->header, &r->shown, r)) return 0;
    Unlink(r);
    FreeBGPicContents(L, r, 1);
    delete r;
    return 0;
}

const shownkindinfo kBGPicShownKind = {SHOWN_BGPIC, KS_TYPE_BGPICPART, 0, PurgePendingBGPics};

void PurgePendingBGPics(vmstateinfo *L) {
    bgpicarrayinfo *b = g_first;
    while (b) {
        // Read before the record can be deleted, because the loop continues from it.
        bgpicarrayinfo *next = b->next;
        if (IsPurgeableObject(&kBGPicShownKind, b->header.id, &b->shown)) {
            Unlink(b);
            FreeBGPicContents(L, b, 1);
            delete b;
        }
        b = next;
    }
}

void FreeAllBGPics(vmstateinfo *L) {
    while (g_first) {
        bgpicarrayinfo *b = g_first;
        // The head moves on first, so the list does not lead to a record that is being torn down.
        // Locks and displays are not consulted here.
        g_first = b->next;
        FreeBGPicContents(L, b, 0);
        delete b;
    }
    SetCurrentDrawTarget(nullptr);
}

int CopyCycleRanges(const cyclerangeinfo *ranges, int32_t count, cyclerangeinfo **out, int32_t *outcount) {
    *out = nullptr, *outcount = 0;
    // No ranges is a valid result, not an error: the outputs stay null and 0. Otherwise the caller
    // owns the new array and frees it with ksos_FreeMem.
    if (!ranges || count <= 0) return 0;
    auto *copy = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * size_t(count), 0));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, ranges, sizeof(cyclerangeinfo) * size_t(count));
    *out = copy, *outcount = count;
    return 0;
}

namespace {

// What a copy has made so far; everything still held here is freed when the copy fails.
struct bgpiccopy {
    bitmapset master{}, base{}, bitmaps{};
    uint32_t *loaderpalette = nullptr;
    displayfillinfo fill{};
    cyclerangeinfo *ranges = nullptr;
    int32_t rangecount = 0;
    objectdatainfo *data = nullptr;
    vmstateinfo *L = nullptr;
    // Whatever is handed to a record must be cleared in this struct first, or it would be freed
    // here while the record still uses it.
    ~bgpiccopy() {
        DeleteBitmapSet(&master);
        DeleteBitmapSet(&base);
        DeleteBitmapSet(&bitmaps);
        ksos_FreeMem(loaderpalette);
        FreeFillTexture(&fill);
        ksos_FreeMem(ranges);
        if (data && L) FreeObjectDataList(L, data);
    }
};

// Null is returned both for a missing palette and for a failed allocation, so callers must look at
// err to tell them apart.
uint32_t *CopyPalette(const uint32_t *palette, int *err) {
    if (!palette) return nullptr;
    auto *copy = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 0));
    if (!copy) {
        *err = ERR_MEM;
        return nullptr;
    }
    std::memcpy(copy, palette, 256 * sizeof(uint32_t));
    return copy;
}

// Compares the colour bitmaps only: a set counts as separate when its RGB or chunky handle exists
// and differs from the other set's.
bool HasOwnPixels(const bitmapset &set, const bitmapset &other) {
    return (set.rgb && set.rgb != other.rgb) || (set.chunky && set.chunky != other.chunky);
}

int CopyRecordParts(const bgpicarrayinfo *r, bgpiccopy *c) {
    int err = 0;
    c->loaderpalette = CopyPalette(r->loaderpalette, &err);
    if (err) return err;
    if ((err = CopyBitmapRegion(&r->master, 0, 0, r->masterwidth, r->masterheight, &c->master))) return err;
    // A base set that merely shares the master's bitmaps is not copied; CopyBGPicObject rebuilds
    // the sharing from the empty set left here.
    if (HasOwnPixels(r->base, r->master)) {
        bitmapset base = r->base;
        // Cleared in a local duplicate so that no second palette is made; the master's copy
        // carries it.
        base.palette = nullptr;
        if ((err = CopyBitmapRegion(&base, 0, 0, r->width, r->height, &c->base))) return err;
    }
    if (!r->copywithoutshown && HasOwnPixels(r->bitmaps, r->base) && HasOwnPixels(r->bitmaps, r->master)) {
        bitmapset shown = r->bitmaps;
        shown.palette = nullptr;
        if ((err = CopyBitmapRegion(&shown, 0, 0, r->shownwidth, r->shownheight, &c->bitmaps))) return err;
    }
    c->fill = r->fill;
    // The struct assignment above also copied the source's texture handles. They are dropped
    // before anything can fail, otherwise the destructor of c would delete the texture of the
    // original.
    c->fill.texturergb = c->fill.texturechunky = nullptr;
    c->fill.texturepalette = nullptr;
    if (r->fill.style == FILL_TEXTURE && (r->fill.texturergb || r->fill.texturechunky)) {
        bitmapset texture{r->fill.texturergb, nullptr, nullptr, r->fill.texturechunky,
                          r->fill.texturepalette};
        bitmapset copy{};
        if ((err = CopyBitmapRegion(&texture, 0, 0, r->fill.texturewidth, r->fill.textureheight, &copy)))
            return err;
        c->fill.texturergb = copy.rgb, c->fill.texturechunky = copy.chunky,
        c->fill.texturepalette = copy.palette;
    }
    if ((err = CopyCycleRanges(r->cycleranges, r->cyclecount, &c->ranges, &c->rangecount))) return err;
    if (r->header.data && c->L) {
        if ((err = CopyObjectDataList(c->L, r->header.data, &c->data))) return err;
    }
    return 0;
}

} // namespace

// All parts are copied before the new record exists, so a failure up to that point leaves the list
// untouched and c frees what was made.
int CopyBGPicObject(vmstateinfo *L, bgpicarrayinfo *r, ksidinfo *id, bgpicarrayinfo **out) {
    bgpiccopy c;
    c.L = L;
    if (int err = CopyRecordParts(r, &c)) return err;
    newbgpicinfo request{};
    request.scalable = r->scalable;
    request.width = r->masterwidth, request.height = r->masterheight, request.rowlength = r->masterwidth;
    request.picture = r->picture;
    request.rgb = c.master.rgb, request.mask = c.master.mask, request.alpha = c.master.alpha;
    request.chunky = c.master.chunky, request.palette = c.master.palette;
    request.loaderpalette = c.loaderpalette;
    request.transparentpen = r->transparentpen;
    request.depth = r->depth;
    request.fill = &c.fill;
    request.cycleranges = c.ranges, request.cyclecount = c.rangecount;
    bgpicarrayinfo *copy = nullptr;
    if (int err = NewBGPicRecord(id, &request, &copy)) return err;
    // The record owns everything now.
    c.master = {};
    c.loaderpalette = nullptr;
    c.fill.texturergb = c.fill.texturechunky = nullptr;
    c.fill.texturepalette = nullptr;
    c.ranges = nullptr;
    copy->header.data = c.data;
    c.data = nullptr;
    copy->loader = r->loader;
    // A scalable copy shares the source's picture object and takes its own reference, matching the
    // release in FreeBGPicContents. Other copies drop the pointer, so that release does not hit a
    // reference they never took.
    if (copy->scalable && copy->picture)
        RetainBGPicPicture(copy->picture);
    else if (!copy->scalable)
        copy->picture = nullptr;
    // NewBGPicRecord pointed the base at the master, so overwriting it loses no bitmap. With a 320
    // x 200 master and a 640 x 400 base, width and height become 640 x 400 here.
    if (c.base.rgb || c.base.chunky) {
        copy->base = {c.base.rgb, c.base.mask, c.base.alpha, c.base.chunky, nullptr};
        copy->width = r->width, copy->height = r->height;
        c.base = {};
    }
    if (c.bitmaps.rgb || c.bitmaps.chunky) {
        copy->bitmaps = {c.bitmaps.rgb, c.bitmaps.mask, c.bitmaps.alpha, c.bitmaps.chunky, nullptr};
        copy->shownwidth = r->shownwidth, copy->shownheight = r->shownheight;
        c.bitmaps = {};
    } else {
        // Without a shown set of its own the copy shows its base, and the shown size must follow:
        // 640 x 400 in the example above, not the master's 320 x 200.
        copy->bitmaps = copy->base;
        copy->shownwidth = copy->width, copy->shownheight = copy->height;
    }
    if (out) *out = copy;
    return 0;
}

bool IsBGPicDisplayed(const bgpicarrayinfo *record) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d->bgpic == record) return true;
    return false;
}

void GetBGPicSize(const bgpicarrayinfo *record, int32_t *width, int32_t *height) {
    *width = record->shownwidth, *height = record->shownheight;
}

// Judged on the master set, so scaling does not affect the answer. A transparent pen counts only
// for chunky pictures, as RGB pixels have no pen numbers.
bool BGPicHasTransparency(const bgpicarrayinfo *r) {
    return r->master.mask || r->master.alpha || (r->master.chunky && r->transparentpen != KS_NOPEN);
}

// Fills a record that stands for a draw target. It borrows the bitmaps by pointer and is not put
// in the BGPic list.
void InitTargetBGPic(bgpicarrayinfo *t, int32_t kind, void *object, uint32_t frame, const ksidinfo *id,
                     const bitmapset *bitmaps, int32_t width, int32_t height, uint32_t depth, int clear) {
    // The reset overwrites the old fields without freeing them, so the record must not own
    // anything at this point. The layer list needs initialising again after it.
    if (clear) {
        *t = bgpicarrayinfo{};
        ksos_InitList(&t->layers);
    }
    t->header.type = KS_TYPE_BGPIC;
    if (id) t->header.id = *id;
    t->targetkind = kind, t->targetobject = object, t->targetframe = frame;
    t->master = *bitmaps;
    t->base = t->bitmaps = {bitmaps->rgb, bitmaps->mask, bitmaps->alpha, bitmaps->chunky, nullptr};
    t->shownwidth = t->width = t->masterwidth = width;
    t->shownheight = t->height = t->masterheight = height;
    t->rowlength = width;
    t->depth = depth;
    t->transparentpen = KS_NOPEN;
}
