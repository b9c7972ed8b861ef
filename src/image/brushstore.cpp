// The brush store: list, look-up, constructors, freeing and deferred brushes.
#include "image/brush.h"

#include "core/attrs.h"
#include "core/errors/errors.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/kernels/planes.h"
#include "gfx/picture/argb.h"
#include "gfx/scalebitmap.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

// Keeps brush records in a doubly linked list, with an index by identifier beside it, and owns
// their rasters, pictures and attached data. The constructors build every raster first and link a
// record last, so a failure leaves the list as it was. Look-ups go through the index, may build
// the rasters of a deferred brush and, before a change, give layers their own copy. Freeing either
// unlinks and releases a record at once or renames it and leaves it for CollectFreedBrushes. A
// generation counter, raised with each change of the index, tells callers when a record pointer
// they kept must be looked up again.
brusharrayinfo *brushList = nullptr;
// The last record, where new ones are linked: a script may make tens of thousands of brushes.
brusharrayinfo *brushTail = nullptr;

// The brushes by identifier beside the list, each identifier's in list order (a number can have a
// freed brush that layers still show besides its live one, until the freed one is renamed). Finding
// a brush is then a look-up where it was a walk of the list: a display of many brush layers finds
// each layer's brush whenever it composes the layer. Every link into the list, unlink and rename
// of this file keeps the index.
struct brushkey {
    int32_t number;
    // Anonymous brushes have number 0 and the address of their own record here, so both fields
    // together tell two of them apart.
    const void *handle;
    bool operator==(const brushkey &o) const { return number == o.number && handle == o.handle; }
};
struct brushkeyhash {
    // The multiplication spreads small consecutive numbers over the whole word. Without it,
    // numbers 1, 2 and 3 with the same handle would differ in their lowest bits only.
    size_t operator()(const brushkey &k) const {
        return std::hash<const void *>()(k.handle) ^ (size_t(uint32_t(k.number)) * 0x9E3779B97F4A7C15u);
    }
};
// The vectors hold plain pointers and own nothing: a record must leave the index before its memory
// is freed.
std::unordered_map<brushkey, std::vector<brusharrayinfo *>, brushkeyhash> brushIndex;
// Counts the changes of the index: what an identifier finds stays the same between two changes.
uint64_t brushGeneration = 1;

brushkey KeyOf(const ksidinfo &id) { return brushkey{id.number, id.handle}; }

// Appending matches list order because new records are linked at the tail. The header must already
// hold its final identifier, since that is the key used.
void IndexBrush(brusharrayinfo *b) {
    brushIndex[KeyOf(b->header.id)].push_back(b);
    brushGeneration++;
}

// Takes b out of the index under the identifier it was listed with.
void UnindexBrush(brusharrayinfo *b, const ksidinfo &id) {
    // Raised even when no entry is found, which costs callers of FindBrushKept one extra look-up
    // at worst.
    brushGeneration++;
    const auto entry = brushIndex.find(KeyOf(id));
    if (entry == brushIndex.end()) return;
    std::vector<brusharrayinfo *> &nodes = entry->second;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), b), nodes.end());
    // Dropping the empty entry keeps the map from growing with each identifier ever used, and lets
    // BrushesOf answer NULL instead of an empty vector.
    if (nodes.empty()) brushIndex.erase(entry);
}

// The brushes listed under an identifier, in list order; NULL when there are none.
const std::vector<brusharrayinfo *> *BrushesOf(const ksidinfo &id) {
    const auto entry = brushIndex.find(KeyOf(id));
    return entry == brushIndex.end() ? nullptr : &entry->second;
}

// The first brush of an identifier that is not free pending (a freed brush kept for layers has the
// number no more), or NULL.
brusharrayinfo *LiveBrush(const ksidinfo &id) {
    // Unlike FindBrush, this neither checks the brush's kind nor realizes a deferred brush, so
    // freeing one does not first build its rasters.
    if (const std::vector<brusharrayinfo *> *nodes = BrushesOf(id))
        for (brusharrayinfo *b : *nodes)
            if (!b->shown.freepending) return b;
    return nullptr;
}

bool IsDeferred(const brusharrayinfo *b);
int RealizeBrush(brusharrayinfo *b);
// A brush declared before any display existed gets its rasters at its first use after the
// declarations.
bool NeedsRealizing(const brusharrayinfo *b) { return IsDeferred(b) && !GetRuntimeAttr(RTATTR_DECLARATIONS); }
brushlinksinfo links{};

// A zeroed record with its type and identifier, linked at the tail of the list.
brusharrayinfo *AppendNode(ksidinfo *id, int automatic) {
    auto *b = static_cast<brusharrayinfo *>(ksos_AllocMem(sizeof(brusharrayinfo), 1));
    if (!b) return nullptr;
    b->header.type = KS_TYPE_BRUSH;
    // The record's address serves as the handle and is written back through id, so the caller
    // learns the new identifier. This has to come before IndexBrush, which files the record under
    // it.
    if (automatic) {
        id->number = 0;
        id->handle = b;
    }
    b->header.id = *id;
    // All bits set stands for no transparent value. The zero left by the allocation would be a
    // real colour or pen.
    b->transparent = 0xFFFFFFFF;
    IndexBrush(b);
    b->prev = brushTail;
    (brushTail ? brushTail->next : brushList) = b;
    brushTail = b;
    return b;
}

// Takes the record out of index and list but frees nothing. The index goes first, under the
// identifier still in the header. A missing neighbour means the record was at an end, so brushList
// or brushTail moves instead.
void Unlink(brusharrayinfo *brush) {
    UnindexBrush(brush, brush->header.id);
    (brush->prev ? brush->prev->next : brushList) = brush->next;
    (brush->next ? brush->next->prev : brushTail) = brush->prev;
    brush->next = brush->prev = nullptr;
}

// An identifier with a handle has no number to report, so it gets the general error. For a
// numbered brush the number is recorded before the error code is returned.
int NotFound(const ksidinfo *id) {
    if (id->handle) return ERR_FINDARRAY;
    SetErrorNumber(id->number);
    return ERR_FINDBRUSH;
}

// The copy routine of copy-on-write: an anonymous copy.
int CopyForLayers(vmstateinfo *L, void *source, ksidinfo *newid, shownobjectinfo **copy) {
    *newid = {};
    // The automatic flag makes AppendNode put the new record's address into newid->handle, which
    // is why the next line can cast the handle back to a brush.
    if (int error = CopyBrushRecord(L, static_cast<brusharrayinfo *>(source), newid, 1)) return error;
    *copy = &static_cast<brusharrayinfo *>(newid->handle)->shown;
    return 0;
}

int CopyCycles(const cyclerangeinfo *cycles, uint32_t count, cyclerangeinfo **out) {
    *out = nullptr;
    // No cycles is not an error: the caller gets a null copy and 0.
    if (!cycles || count == 0) return 0;
    if (count > uint32_t(kMaxCycleRanges)) count = kMaxCycleRanges;
    *out = static_cast<cyclerangeinfo *>(ksos_AllocMem(sizeof(cyclerangeinfo) * count, 0));
    if (!*out) return ERR_MEM;
    std::memcpy(*out, cycles, sizeof(cyclerangeinfo) * count);
    return 0;
}

// Builds pens and palette into set. On an error set keeps what was already made, and AllocBrush
// deletes it. AllocRgbRasters leaves its failures the same way.
int AllocPaletteRasters(const brushallocinfo *s, bitmapset *set) {
    set->chunky = CreateChunkyBitmap(uint32_t(s->width), uint32_t(s->height), s->fill == 0);
    if (!set->chunky) return ERR_ALLOCCHUNKY;
    // Pen 0 needs no fill because the raster was requested cleared just above.
    if (s->fill != 0) FillPlaneRect(set->chunky, 0, 0, s->width, s->height, uint8_t(s->fill));
    // 256 entries of 4 bytes make 1024. The block is zeroed, so without a given palette every
    // entry is 0.
    set->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 1));
    if (!set->palette) return ERR_MEM;
    if (s->palette) std::memcpy(set->palette, s->palette, 1024);
    return 0;
}

int AllocRgbRasters(const brushallocinfo *s, bitmapset *set) {
    const auto w = uint32_t(s->width), h = uint32_t(s->height);
    set->rgb = CreateRGBBitmap(w, h, 0, nullptr);
    if (!set->rgb) return ERR_BITMAP;
    // The top byte is dropped, so a fill of 0xFF102030 paints 0x102030. With nofill the pixels are
    // not set here and the caller has to draw all of them.
    if (!s->nofill) FillRGBRect(set->rgb, 0, 0, s->width, s->height, s->fill & 0xFFFFFF);
    if (s->mask) {
        set->mask = CreateMaskBitmap(set->rgb, w, h, 1, nullptr, 0);
        if (!set->mask) return ERR_ALLOCMASK;
        // A new mask starts fully visible unless the caller asked for a clear one; the alpha plane
        // below follows the same rule with 255.
        if (!s->clear) ApplyMaskModeRect(set->mask, 0, 0, s->width, s->height, MASKVISIBLE);
    }
    if (s->alpha) {
        set->alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
        if (!set->alpha) return ERR_ALLOCALPHA;
        if (!s->clear) FillPlaneRect(set->alpha, 0, 0, s->width, s->height, 255);
    }
    return 0;
}

} // namespace

// The table is copied, so the caller's own need not outlive the call. NULL empties the links,
// after which CheckActiveBrush lets every brush pass.
void SetBrushLinks(const brushlinksinfo *table) { links = table ? *table : brushlinksinfo{}; }

brusharrayinfo **BrushListHead(void) { return &brushList; }

int CheckActiveBrush(const ksidinfo *id) {
    return links.IsDrawingTarget && links.IsDrawingTarget(id) ? ERR_MODIFYABR : 0;
}

int FindBrush(vmstateinfo *L, const ksidinfo *id, brusharrayinfo **out, uint32_t flags) {
    *out = nullptr;
    // The brushes of the identifier in list order: the first that may be used, unless one before it
    // is of a kind the caller cannot take.
    brusharrayinfo *b = nullptr;
    if (const std::vector<brusharrayinfo *> *nodes = BrushesOf(*id)) {
        for (brusharrayinfo *n : *nodes) {
            // These kind checks come before the test for free-pending brushes, so an earlier
            // record of an unsuitable kind ends the search even if a usable one follows it.
            if ((flags & FINDBRUSH_NOVECTOR) && n->kind == 1) return ERR_BRUSHTYPE;
            if ((flags & FINDBRUSH_NOPALETTE) && n->pens) return ERR_NOPALETTEIMAGE;
            if (!(flags & FINDBRUSH_HARDWARE) && n->hardware) return ERR_HWBRUSH;
            // With records A (free pending) and B (live) under one identifier, a plain search
            // skips A and returns B, while FINDBRUSH_PENDING returns A.
            if (!(flags & FINDBRUSH_PENDING) && n->shown.freepending) continue;
            b = n;
            break;
        }
    }
    if (!b) return NotFound(id);
    // Realizing comes before the copy for layers below, so that the copy is made from finished
    // rasters.
    if (NeedsRealizing(b))
        if (int error = RealizeBrush(b)) return error;
    if (flags & FINDBRUSH_MODIFY) {
        // A locked brush has pixel pointers in use elsewhere, so it is refused before anything is
        // copied.
        if (b->lockcount) return ERR_LOCKEDOBJ;
        if (!(flags & FINDBRUSH_NOLAYERCOPY)) {
            // CopyForLayers may append a record to the list here. b stays valid because each
            // record is its own allocation and never moves.
            ksidinfo copyid{};
            if (int error = DetachObjectFromLayers(L, &kBrushShownKind, *id, CopyForLayers, b, &copyid))
                return error;
        }
    }
    *out = b;
    return 0;
}

// Looks a brush up once and reuses the record while the index is unchanged. The caller keeps
// record and generation between calls and starts with a null record. Free-pending and hardware
// brushes are accepted, so layers can still reach a freed brush they show.
int FindBrushKept(vmstateinfo *L, const ksidinfo *id, brusharrayinfo **out, void **record,
                  uint64_t *generation) {
    auto *kept = static_cast<brusharrayinfo *>(*record);
    // The generation must be compared before the identifier: if it has changed, the kept record
    // may already be freed and must not be read.
    if (kept && *generation == brushGeneration && SameObjectId(kept->header.id, *id) &&
        !NeedsRealizing(kept)) {
        *out = kept;
        return 0;
    }
    *record = nullptr;
    // The record was cleared first, so after a failed search the next call searches again instead
    // of trusting an old pointer.
    if (int error = FindBrush(L, id, out, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE)) return error;
    *record = *out, *generation = brushGeneration;
    return 0;
}

// Makes a blank brush. It does not look for an earlier brush with the same identifier: a second
// one would be linked behind it, and searches would go on finding the first while that is live.
int AllocBrush(ksidinfo *id, int automatic, const brushallocinfo *s) {
    if (s->width < 1 || s->height < 1) return ERR_BADDIMENSIONS;
    // An explicit depth wins. With depth 0, a mask or alpha gives 32 and neither gives 24. Depths
    // up to 8 then take the palette path, where mask and alpha are not built.
    const uint32_t depth = s->depth ? s->depth : (s->mask || s->alpha) ? 32 : 24;
    bitmapset set{};
    cyclerangeinfo *cycles = nullptr;
    int error = depth <= 8 ? AllocPaletteRasters(s, &set) : AllocRgbRasters(s, &set);
    if (!error) error = CopyCycles(s->cycles, s->cyclecount, &cycles);
    brusharrayinfo *b = error ? nullptr : AppendNode(id, automatic);
    // Reached both when a raster failed and when only the record could not be allocated. In the
    // second case error is still 0, hence ERR_MEM.
    if (!b) {
        DeleteBitmapSet(&set);
        ksos_FreeMem(cycles);
        return error ? error : ERR_MEM;
    }
    b->rgb = set.rgb, b->mask = set.mask, b->alpha = set.alpha, b->pens = set.chunky,
    b->palette = set.palette;
    b->cycles = cycles, b->cyclecount = cycles ? s->cyclecount : 0;
    b->width = s->width, b->height = s->height, b->rowlength = s->width;
    b->depth = depth;
    b->transparent = s->mask && depth > 8 ? kAllocBrushMaskKey : s->transparent;
    return 0;
}

// Takes over the rasters, picture and cycles in parts, on failure too, when it releases them. The
// caller must not free them after either result.
int AddBrushNode(ksidinfo *id, int automatic, const brusharrayinfo *parts, brusharrayinfo **out) {
    brusharrayinfo *b = AppendNode(id, automatic);
    if (!b) {
        bitmapset set{parts->rgb, parts->mask, parts->alpha, parts->pens, parts->palette};
        DeleteBitmapSet(&set);
        ReleasePicture(parts->picture);
        ksos_FreeMem(parts->cycles);
        return ERR_MEM;
    }
    // The assignment below overwrites the whole record, so the links and header set by AppendNode
    // are saved and put back. Losing them would break the list and the identifier under which the
    // record is indexed.
    brusharrayinfo *next = b->next, *prev = b->prev;
    const objectheaderinfo header = b->header;
    *b = *parts;
    b->header = header;
    b->header.data = nullptr;
    b->next = next, b->prev = prev;
    // A new brush is shown by no layer and locked by nobody, whatever parts held.
    b->shown = {}, b->lockcount = 0;
    if (out) *out = b;
    return 0;
}

// Copies rasters, cycles and attached data, but shares the picture through a reference. Locks,
// saved pixels, the palette view and the shown state are not taken over: AppendNode leaves them
// zero.
int CopyBrushRecord(vmstateinfo *L, brusharrayinfo *source, ksidinfo *newid, int automatic) {
    const bitmapset from{source->rgb, source->mask, source->alpha, source->pens, source->palette};
    bitmapset set{};
    int error = CopyBitmapRegion(&from, 0, 0, source->width, source->height, &set);
    cyclerangeinfo *cycles = nullptr;
    objectdatainfo *data = nullptr;
    if (!error) error = CopyCycles(source->cycles, source->cyclecount, &cycles);
    if (!error && source->header.data) error = CopyObjectDataList(L, source->header.data, &data);
    brusharrayinfo *b = error ? nullptr : AppendNode(newid, automatic);
    if (!b) {
        DeleteBitmapSet(&set);
        ksos_FreeMem(cycles);
        FreeObjectDataList(L, data);
        return error ? error : ERR_MEM;
    }
    b->header.data = data;
    b->rgb = set.rgb, b->mask = set.mask, b->alpha = set.alpha, b->pens = set.chunky,
    b->palette = set.palette;
    b->cycles = cycles, b->cyclecount = cycles ? source->cyclecount : 0;
    b->kind = source->kind, b->width = source->width, b->height = source->height,
    b->rowlength = source->width;
    b->scaled = source->scaled, b->transparent = source->transparent, b->depth = source->depth;
    b->loader = source->loader, b->smooth = source->smooth;
    b->picture = source->picture;
    b->paths = source->paths;
    // FreeBrushData of either brush releases one reference, so the copy must hold its own.
    if (b->picture) RetainPicture(b->picture);
    return 0;
}

// Releases what the record owns and clears the pointers, but leaves the record itself and its
// links to the caller.
void FreeBrushData(vmstateinfo *L, brusharrayinfo *b) {
    bitmapset set{b->rgb, b->mask, b->alpha, b->pens, b->palette};
    DeleteBitmapSet(&set);
    b->rgb = b->mask = b->alpha = b->pens = nullptr;
    b->palette = nullptr;
    ReleasePicture(b->picture);
    b->picture = nullptr;
    ksos_FreeMem(b->savedpixels);
    DeleteRGBBitmap(b->paletteview);
    ksos_FreeMem(b->cycles);
    b->savedpixels = nullptr, b->paletteview = nullptr, b->cycles = nullptr;
    FreeObjectDataList(L, b->header.data);
    b->header.data = nullptr;
}

// Refuses the current drawing target and locked brushes. With report 0 a missing brush counts as
// success, which suits callers that only want the identifier vacant.
int FreeBrushNode(vmstateinfo *L, const ksidinfo *id, int report) {
    if (int error = CheckActiveBrush(id)) return error;
    brusharrayinfo *b = LiveBrush(*id);
    if (!b) return report ? NotFound(id) : 0;
    if (b->lockcount) return ERR_LOCKEDOBJ;
    // The number is free at once; a shown brush stays until no layer needs it, under an anonymous
    // identifier of its own.
    const ksidinfo was = b->header.id;
    if (KeepShownObject(&kBrushShownKind, &b->header, &b->shown, b)) {
        // KeepShownObject has changed the header's identifier, so the entry must be removed under
        // the saved one and added under the new one. Otherwise the old number would still lead to
        // this record.
        UnindexBrush(b, was);
        IndexBrush(b);
        return 0;
    }
    Unlink(b);
    FreeBrushData(L, b);
    ksos_FreeMem(b);
    return 0;
}

// Describes brushes to the shared routines for shown objects. CollectFreedBrushes is the callback
// that later frees the records KeepShownObject held back.
const shownkindinfo kBrushShownKind = {SHOWN_BRUSH, KS_TYPE_BRUSH, KS_TYPE_BRUSHPART, CollectFreedBrushes};

void CollectFreedBrushes(vmstateinfo *L) {
    for (brusharrayinfo *b = brushList, *next; b; b = next) {
        // Read before the record can go, since Unlink clears b->next and the memory is then freed.
        next = b->next;
        if (!IsPurgeableObject(&kBrushShownKind, b->header.id, &b->shown)) continue;
        Unlink(b);
        FreeBrushData(L, b);
        ksos_FreeMem(b);
    }
}

void FreeAllBrushes(vmstateinfo *L) {
    // Clearing the index in one step saves an Unlink for each record. Locks, layers and the
    // drawing target are not consulted, so this ends the use of every brush pointer.
    brushIndex.clear();
    brushGeneration++;
    while (brushList) {
        brusharrayinfo *b = brushList;
        brushList = b->next;
        FreeBrushData(L, b);
        ksos_FreeMem(b);
    }
    brushTail = nullptr;
}

// Cuts a rectangle out of a pixel buffer and its optional alpha plane. When the rectangle is the
// whole buffer, the inputs themselves come back and nothing is allocated. The caller must compare
// pointers to know whether it owns a new buffer.
int CropPixelBuffer(uint32_t *pixels, bitmapinfo *alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                    int32_t rowlength, int32_t sourceheight, uint32_t **outpixels, bitmapinfo **outalpha) {
    if (x == 0 && y == 0 && width == rowlength && height == sourceheight) {
        *outpixels = pixels;
        if (outalpha) *outalpha = alpha;
        return 0;
    }
    // The sums are made in 64 bits so that a large x plus width cannot wrap and pass the test.
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t(x) + width > rowlength ||
        int64_t(y) + height > sourceheight || CheckBitmapSize(uint32_t(width), uint32_t(height), 4) != 0)
        return ERR_MEM;
    auto *crop = static_cast<uint32_t *>(ksos_AllocMem(size_t(width) * size_t(height) * 4, 0));
    if (!crop) return ERR_MEM;
    // Source rows are rowlength pixels apart, cropped rows only width. With rowlength 100, x 10
    // and y 5, the first row is read from pixel 5 * 100 + 10 = 510.
    for (int32_t j = 0; j < height; j++)
        std::memcpy(crop + size_t(j) * width, pixels + size_t(y + j) * rowlength + x, size_t(width) * 4);
    bitmapinfo *cropalpha = nullptr;
    if (alpha) {
        cropalpha = CreateAlphaBitmap(uint32_t(width), uint32_t(height), 0, nullptr, 0);
        if (!cropalpha) {
            ksos_FreeMem(crop);
            return ERR_ALLOCALPHA;
        }
        CopyPlaneRect(alpha, x, y, cropalpha, 0, 0, width, height, 0, 0);
    }
    *outpixels = crop;
    if (outalpha) *outalpha = cropalpha;
    return 0;
}

namespace {

// A vector brush keeps its picture after realizing, but then has an RGB bitmap, so it does not
// count as deferred again.
bool IsDeferred(const brusharrayinfo *b) { return !b->rgb && !b->pens && b->picture; }

// Builds the rasters of one deferred brush from its picture and crop rectangle.
int RealizeBrush(brusharrayinfo *b) {
    // No display adapter offers hardware brushes here: every request becomes a software brush.
    b->hardware = 0, b->hardwareflags = 0, b->display = nullptr, b->displayid = {};
    uint32_t *pixels = nullptr;
    bitmapinfo *alpha = b->alpha;
    // Here rowlength and height still describe the whole picture. They shrink to the crop's size
    // only once everything has succeeded.
    int error = CropPixelBuffer(GetPicturePixels(b->picture), b->alpha, b->cropx, b->cropy, b->cropwidth,
                                b->cropheight, b->rowlength, b->height, &pixels, &alpha);
    if (error) return error;
    const bool cropped = pixels != GetPicturePixels(b->picture);
    // A cropped buffer has no gap between rows: a 40 wide cut from rows of 100 pixels is read with
    // a row length of 40.
    const int32_t rowlength = cropped ? b->cropwidth : b->rowlength;
    bitmapinfo *rgb = nullptr, *mask = nullptr;
    error = CreateBitmapFromPixels(pixels, int32_t(b->transparent), b->cropwidth, b->cropheight, rowlength, 0,
                                   &rgb, &mask, nullptr);
    if (cropped) ksos_FreeMem(pixels);
    if (error) {
        // Only an alpha plane made by the crop is deleted. The brush keeps its picture and old
        // alpha, stays deferred, and can be tried again at its next use.
        if (alpha != b->alpha) DeleteAlphaBitmap(alpha);
        return error;
    }
    // The cropped plane replaces the full-size one. Without a crop both pointers are the same and
    // the plane must survive.
    if (alpha != b->alpha) DeleteAlphaBitmap(b->alpha);
    b->rgb = rgb, b->mask = mask, b->alpha = alpha;
    b->width = b->cropwidth, b->height = b->cropheight, b->rowlength = b->cropwidth;
    // The pixels may have been the picture's own, so the picture can be released only now that the
    // bitmap exists. A vector brush keeps it.
    if (b->kind != 1) {
        ReleasePicture(b->picture);
        b->picture = nullptr;
    }
    b->depth = (b->mask || b->alpha) ? 32 : 24;
    return 0;
}

} // namespace

// Stops at the first error. Brushes before it stay realized, and those after it stay deferred
// until FindBrush needs them.
int RealizeDeferredBrushes(int, int) {
    for (brusharrayinfo *b = brushList; b; b = b->next)
        if (IsDeferred(b))
            if (int error = RealizeBrush(b)) return error;
    return 0;
}

// Returns 1 and fills the outputs that are not null, or returns 0 and leaves them untouched for a
// missing, hardware or vector brush. The rasters remain the brush's own, so the caller must not
// delete them.
int GetBrushInfo(vmstateinfo *, const ksidinfo *id, bitmapinfo **rgb, bitmapinfo **mask, bitmapinfo **alpha,
                 bitmapinfo **pens, uint32_t **palette, int32_t *width, int32_t *height, uint32_t *depth,
                 uint32_t *transparent) {
    brusharrayinfo *b = LiveBrush(*id);
    if (!b) {
        if (!id->handle) SetErrorNumber(id->number);
        return 0;
    }
    if (b->hardware || b->kind == 1) return 0;
    if (rgb) *rgb = b->rgb;
    if (mask) *mask = b->mask;
    if (alpha) *alpha = b->alpha;
    if (pens) *pens = b->pens;
    if (palette) *palette = b->palette;
    if (width) *width = b->width;
    if (height) *height = b->height;
    if (depth) *depth = b->depth;
    if (transparent) *transparent = b->transparent;
    return 1;
}

namespace {

// Checks what a plugin describes before anything is built: 0, ERR_BADDIMENSIONS or ERR_WRONGUSAGE.
int CheckImageData(int32_t width, int32_t height, const brushimagedatainfo *d) {
    if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 4) != 0)
        return ERR_BADDIMENSIONS;
    const bool palette = d->flags & BRUSHDATA_PALETTE;
    // Pens are single bytes and the palette is always copied as 256 entries, so a palette image
    // needs a depth of 1 to 8 and a palette.
    if (palette && (d->depth < 1 || d->depth > 8 || !d->palette)) return ERR_WRONGUSAGE;
    // The stride counts pixels, not bytes, and may not be shorter than a row: width 64 with stride
    // 60 is refused, as is any negative stride.
    if (d->pixels && d->stride < width) return ERR_WRONGUSAGE;
    const bool rasters = d->transformrasters != nullptr;
    // A vector image must bring either transformrasters alone or both transformpixels and
    // getpixels.
    if ((d->flags & BRUSHDATA_VECTOR) && !rasters && !(d->transformpixels && d->getpixels))
        return ERR_WRONGUSAGE;
    return 0;
}

// Pen bytes, width per row with the stride between rows, into a new pen raster.
int PensFromImageData(const brushimagedatainfo *d, int32_t width, int32_t height, bitmapinfo **out) {
    *out = CreateChunkyBitmap(uint32_t(width), uint32_t(height), d->pixels == nullptr);
    if (!*out) return ERR_ALLOCCHUNKY;
    if (!d->pixels) return 0;
    uint8_t *pens = nullptr;
    uint32_t bytesperrow = 0;
    uintptr_t lock = LockPlanePixels(*out, &pens, &bytesperrow, 1);
    // The new raster stays in *out on this error, and CreateBrushFromImageData deletes it with the
    // other parts.
    if (!lock) return ERR_LOCKBMAP;
    const auto *from = static_cast<const uint8_t *>(d->pixels);
    // Both sides have their own row distance, so rows are copied one by one. With stride 80 and
    // width 64, row 2 is read from byte 160 and the last 16 bytes of each source row are skipped.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(pens + size_t(y) * bytesperrow, from + size_t(y) * size_t(d->stride), size_t(width));
    UnlockPlanePixels(lock);
    return 0;
}

// The rasters of the image into parts (palette, pens or RGB with mask and alpha, depth).
int RastersFromImageData(const brushimagedatainfo *d, int32_t width, int32_t height, brusharrayinfo *parts) {
    if (d->flags & BRUSHDATA_PALETTE) {
        parts->depth = d->depth;
        parts->palette = static_cast<uint32_t *>(ksos_AllocMem(1024, 0));
        if (!parts->palette) return ERR_MEM;
        std::memcpy(parts->palette, d->palette, 1024);
        return PensFromImageData(d, width, height, &parts->pens);
    }
    parts->depth = 24;
    if (!d->pixels) {
        // A blank or vector image: its natural-size raster starts black rather than uninitialised.
        if (!(parts->rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr))) return ERR_BITMAP;
        FillRGBRect(parts->rgb, 0, 0, width, height, 0);
        return 0;
    }
    // Without the flag no alpha is requested for the pixels' top byte. A mask can still come from
    // the transparent value in parts.
    const uint32_t flags = (d->flags & BRUSHDATA_ALPHA) ? uint32_t(BMPIX_ALPHA) : 0u;
    if (int error =
            CreateBitmapFromPixels(static_cast<const uint32_t *>(d->pixels), int32_t(parts->transparent),
                                   width, height, d->stride, flags, &parts->rgb, &parts->mask, &parts->alpha))
        return error;
    // Depth follows what was really built, not the flags.
    if (parts->mask || parts->alpha) parts->depth = 32;
    return 0;
}

} // namespace

int CreateBrushFromImageData(vmstateinfo *L, ksidinfo *id, int automatic, int32_t width, int32_t height,
                             const brushimagedatainfo *data) {
    // The number is vacated first. A locked brush or the current drawing target stops the call
    // here, while a missing one does not.
    if (!automatic)
        if (int error = FreeBrushNode(L, id, 0)) return error;
    if (int error = CheckImageData(width, height, data)) return error;
    brusharrayinfo parts{};
    parts.width = width, parts.height = height, parts.rowlength = width;
    parts.transparent = (data->flags & BRUSHDATA_TRANSPARENT) ? data->transparent : 0xFFFFFFFF;
    int error = RastersFromImageData(data, width, height, &parts);
    // The picture is made last, so on every error path below there are only rasters to delete and
    // no picture to release.
    if (!error && (data->flags & BRUSHDATA_VECTOR)) {
        parts.picture =
            CreateCallbackPicture(const_cast<void *>(data->pixels), data->getpixels, data->free,
                                  data->transformpixels, data->transformrasters, width, height, 0, 0);
        if (!parts.picture) error = ERR_MEM;
        parts.kind = 1;
    }
    if (error) {
        bitmapset set{parts.rgb, parts.mask, parts.alpha, parts.pens, parts.palette};
        DeleteBitmapSet(&set);
        return error;
    }
    // parts now belongs to AddBrushNode, which frees it if the record cannot be made, so nothing
    // is cleaned up here.
    return AddBrushNode(id, automatic, &parts, nullptr);
}
