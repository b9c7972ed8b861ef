// Clip regions: the list, creation, the current region of the drawing target, freeing while layers
// still show a region, mask cropping, transformed copies and polygon masks.
#include "gfx/clipregion.h"

#include "core/errors/errors.h"
#include "gfx/drivers.h"
#include "gfx/kernels.h"
#include "gfx/rows.h"
#include "gfx/transform.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps numbered and automatic clip regions in one singly linked list that owns the records. A
// region is created by copying and cropping its shape, then looked up by identifier to be made
// current, changed or freed. While a layer shows a region, freeing only marks it, and the record
// stays here until a purge finds it unused. Transformed copies are built from a region but stay
// out of this list, so their caller frees them.
clipregionarrayinfo *gRegions = nullptr;
// Held by value, so a hook that was not supplied is NULL; test an entry before calling it.
clipregionlinks gLinks{};

// Walks the links rather than the records, so an empty list needs no special case. The record's
// own next must already be NULL, which the calloc in the callers provides.
void Append(clipregionarrayinfo *region) {
    clipregionarrayinfo **tail = &gRegions;
    while (*tail) tail = &(*tail)->next;
    *tail = region;
}

// Does nothing when the region is not in the list. The removed record keeps its next pointer.
void Unlink(clipregionarrayinfo *region) {
    for (clipregionarrayinfo **p = &gRegions; *p; p = &(*p)->next)
        if (*p == region) {
            *p = region->next;
            return;
        }
}

// Unlinking comes first so that the list never holds a record whose mask and data are already
// gone.
void Destroy(vmstateinfo *L, clipregionarrayinfo *region) {
    Unlink(region);
    DeleteClipRegion(L, region);
    std::free(region);
}

blitdisplayinfo *Target() {
    const displayblitlinks &links = DisplayBlitLinks();
    return links.CurrentDisplay ? links.CurrentDisplay() : nullptr;
}

// A handle rules out clearing even when the number is 0, because automatic regions carry number 0
// together with their handle.
bool IsClearId(ksidinfo id) { return !id.handle && (id.number == 0 || id.number == -1); }

// A new mask holding the rows of `from` starting at (sx, sy), width x height.
bitmapinfo *CopyMaskPart(bitmapinfo *from, int32_t sx, int32_t sy, int32_t width, int32_t height) {
    bitmapinfo *mask = CreateMaskBitmap(nullptr, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    if (!mask) return nullptr;
    uint8_t *source = nullptr, *dest = nullptr;
    uint32_t sourcebpr = 0, destbpr = 0;
    // The destination is locked only if the source lock succeeded, so a non-zero d means both
    // planes are accessible.
    const uintptr_t s = LockPlanePixels(from, &source, &sourcebpr, 0);
    const uintptr_t d = s ? LockPlanePixels(mask, &dest, &destbpr, 1) : 0;
    if (d && sx == 0 && sy == 0) {
        // Whole rows byte for byte.
        const uint32_t bytes = std::min(sourcebpr, destbpr);
        // The smaller row size keeps the copy inside both planes when their strides differ, and
        // the second test stops at the last source row if the requested height is larger.
        for (int32_t j = 0; j < height && uint32_t(j) < from->height; j++)
            std::memcpy(dest + size_t(j) * destbpr, source + size_t(j) * sourcebpr, bytes);
    }
    UnlockPlanePixels(d);
    UnlockPlanePixels(s);
    // Either lock failing ends here; the half-made mask is deleted because no caller has seen it
    // yet.
    if (!d) {
        DeleteMaskBitmap(mask);
        return nullptr;
    }
    // A shifted part need not start on a byte boundary, for example at sx = 3, so it goes through
    // the mask combiner instead of memcpy, after both planes are unlocked.
    if (sx != 0 || sy != 0)
        CombineMaskRect(from, sx, sy, mask, 0, 0, width, height, MASKVANILLACOPY, nullptr, 0);
    return mask;
}

} // namespace

// The table is copied, so the caller's structure need not outlive the call.
void SetClipRegionLinks(const clipregionlinks *links) { gLinks = links ? *links : clipregionlinks{}; }

clipregionarrayinfo **ClipRegionList() { return &gRegions; }

namespace {

// Layers that show the region keep what they show: they get a copy, born freed, and the region itself
// is free to change.
int DetachClipRegionFromLayers(clipregionarrayinfo *region) {
    // Without both hooks, or when no layer shows the region, there is nothing to protect and the
    // change can go ahead in place.
    if (!gLinks.ClipRegionInUse || !gLinks.ReplaceClipRegionInLayers || !gLinks.ClipRegionInUse(region))
        return 0;
    auto *copy = static_cast<clipregionarrayinfo *>(std::calloc(1, sizeof(clipregionarrayinfo)));
    if (!copy) return ERR_MEM;
    // The shape is duplicated rather than shared, since the original's mask may be changed or
    // deleted while layers still use the copy.
    if (region->mask && !(copy->mask = CopyMaskPart(region->mask, 0, 0, region->width, region->height))) {
        std::free(copy);
        return ERR_ALLOCMASK;
    }
    copy->header.type = KS_TYPE_CLIPREGION;
    // The copy is identified by its own address, so it cannot clash with the number the original
    // keeps.
    copy->header.id = ksidinfo{0, copy};
    copy->x = region->x, copy->y = region->y, copy->width = region->width, copy->height = region->height;
    // Marked freed, the copy is skipped by ordinary look-ups and is reclaimed by
    // PurgeFreedClipRegions once no layer shows it.
    copy->freed = 1;
    Append(copy);
    // Layers are switched only after the copy is complete and listed; every failure above leaves
    // them on the original.
    gLinks.ReplaceClipRegionInLayers(region, copy);
    return 0;
}

} // namespace

int FindClipRegion(ksidinfo id, clipregionarrayinfo **out, uint32_t flags) {
    *out = nullptr;
    for (clipregionarrayinfo *r = gRegions; r; r = r->next) {
        // A freed record matches only with FINDCLIP_FREED; otherwise the search goes on to later
        // records.
        if (!SameObjectId(r->header.id, id) || (r->freed && !(flags & FINDCLIP_FREED))) continue;
        if ((flags & FINDCLIP_MODIFY) && !(flags & FINDCLIP_NOCOPY))
            if (int err = DetachClipRegionFromLayers(r)) return err;
        *out = r;
        return 0;
    }
    // Only a number can be reported as the error argument, so a failed look-up by handle has its
    // own code.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDCLIPREGION;
}

int CropClipMask(int32_t *x, int32_t *y, int32_t *width, int32_t *height, bitmapinfo **mask, int copy,
                 int freeold) {
    int32_t offx = 0, offy = 0;
    // The cut moves the origin to 0 and shortens the size: x = -10 with width 50 becomes x = 0,
    // width 40 and offx = 10, the first mask column to keep.
    if (*x < 0) *width += *x, offx = -*x, *x = 0;
    if (*y < 0) *height += *y, offy = -*y, *y = 0;
    if (!*mask) return 0;
    // With nothing cut and no copy wanted, *mask stays the same object and its ownership does not
    // change.
    if (!offx && !offy && !copy) return 0;
    // A mask cropped to nothing is reported as ERR_ALLOCMASK, whereas a box cropped to nothing has
    // already returned 0 above, so callers check the size themselves.
    bitmapinfo *made = *width > 0 && *height > 0 ? CopyMaskPart(*mask, offx, offy, *width, *height) : nullptr;
    if (!made) return ERR_ALLOCMASK;
    // The old mask goes only after its replacement exists, so on failure the caller still owns a
    // valid one.
    if (freeold) DeleteMaskBitmap(*mask);
    *mask = made;
    return 0;
}

int CreateClipRegionObject(vmstateinfo *L, int32_t number, int automatic, int32_t type, int32_t x, int32_t y,
                           int32_t width, int32_t height, bitmapinfo *brushmask, clipregionarrayinfo **out) {
    // This runs before the other arguments are checked, so after an error below the number may no
    // longer name a region.
    if (!automatic)
        if (int err = FreeClipRegionObject(L, ksidinfo{number, nullptr}, 0)) return err;
    if (type == KS_TYPE_MASK) {
        if (!brushmask) return ERR_NOMASKBRUSH;
        // The mask dictates the size; the width and height passed in are ignored for this type.
        width = int32_t(brushmask->width), height = int32_t(brushmask->height);
    } else if (type != KS_TYPE_BOX) {
        return ERR_WRONGUSAGE;
    }
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    const blitdisplayinfo *target = Target();
    // Positions are resolved after the size is final because the resolver takes the size into
    // account. Without a target the extent passed is 0.
    x = ResolveXPosition(x, width, target ? target->targetwidth : 0, 0.0);
    y = ResolveYPosition(y, height, target ? target->targetheight : 0, 0.0);
    // Rejects a region lying wholly left of or above the target, which also guarantees that
    // cropping leaves at least one pixel. With width 50, x = -50 fails and x = -49 keeps one
    // column. The sums are 64-bit so they cannot overflow.
    if (int64_t{x} + width <= 0 || int64_t{y} + height <= 0) return ERR_WRONGUSAGE;

    bitmapinfo *mask = type == KS_TYPE_MASK ? brushmask : nullptr;
    // Asks for a copy and keeps the old mask: the brush goes on owning its own, and the region
    // owns the new one.
    if (int err = CropClipMask(&x, &y, &width, &height, &mask, 1, 0)) return err;
    // Reserving the scratch plane now turns a shortage of memory into an error of this call.
    if (mask && ReserveClipScratch(0)) {
        DeleteMaskBitmap(mask);
        return ERR_MEM;
    }
    auto *region = static_cast<clipregionarrayinfo *>(std::calloc(1, sizeof(clipregionarrayinfo)));
    if (!region) {
        if (mask) DeleteMaskBitmap(mask);
        return ERR_MEM;
    }
    region->header.type = KS_TYPE_CLIPREGION;
    // An automatic region uses its record's address as its identifier, which is why this waits
    // until the record is allocated.
    region->header.id = automatic ? ksidinfo{0, region} : ksidinfo{number, nullptr};
    region->x = x, region->y = y, region->width = width, region->height = height, region->mask = mask;
    Append(region);
    if (out) *out = region;
    return 0;
}

int SetClipRegionObject(ksidinfo id) {
    blitdisplayinfo *target = Target();
    if (target && (target->targetkind == KS_TYPE_MASK || target->targetkind == KS_TYPE_ALPHACHANNEL))
        return ERR_WRONGUSAGE;
    clipregionarrayinfo *region = nullptr;
    // For a clearing id the region stays NULL, and that NULL is what the hooks below receive.
    if (!IsClearId(id)) {
        if (int err = FindClipRegion(id, &region, 0)) return err;
        // The region must lie wholly inside the target: in a width of 640, x = 100 with width 540
        // fits and x = 101 does not. Without a target both extents are 0, so a region of at least
        // one pixel is refused and only clearing succeeds.
        const int64_t tw = target ? target->targetwidth : 0, th = target ? target->targetheight : 0;
        if (int64_t{region->x} + region->width > tw || int64_t{region->y} + region->height > th)
            return ERR_WRONGCLIPREG;
    }
    if (!target) return 0;
    if (gLinks.SetTargetClipRegion) gLinks.SetTargetClipRegion(target, region);
    // Margins are inclusive, hence the - 1: a region at x = 10 with width 100 gives margins 10 and
    // 109.
    if (gLinks.SetTextCursor) {
        // Text starts at the region's top-left corner, so it cannot land outside the region.
        if (region)
            gLinks.SetTextCursor(target, region->x, region->y, region->x, region->x + region->width - 1);
        else
            gLinks.SetTextCursor(target, 0, 0, 0, target->targetwidth - 1);
    }
    return 0;
}

int FreeClipRegionObject(vmstateinfo *L, ksidinfo id, int report) {
    clipregionarrayinfo *region = nullptr;
    // Look-up skips regions already marked freed, so freeing one twice ends here, as an error only
    // when report is set.
    if (int err = FindClipRegion(id, &region, 0)) return report ? err : 0;
    // The release hook runs before anything is destroyed, so that targets and sprites have dropped
    // their references by then.
    if (gLinks.ReleaseClipRegion && gLinks.ReleaseClipRegion(L, region)) {
        // A layer still shows it: the identifier is released, the record waits for the purge.
        region->freed = 1;
        // Swapping the number for the record's address lets a new region take the number while
        // this one is still shown.
        region->header.id = ksidinfo{0, region};
        return 0;
    }
    Destroy(L, region);
    return 0;
}

// Pointers are cleared after freeing so the record holds nothing stale until its owner frees it.
void DeleteClipRegion(vmstateinfo *L, clipregionarrayinfo *region) {
    if (region->mask) DeleteMaskBitmap(region->mask);
    region->mask = nullptr;
    FreeObjectDataList(L, region->header.data);
    region->header.data = nullptr;
}

void PurgeFreedClipRegions(vmstateinfo *L) {
    for (clipregionarrayinfo *r = gRegions, *next; r; r = next) {
        // The successor is read first because Destroy may free r.
        next = r->next;
        // Without the in-use hook, no layer can claim a region, so every one marked freed is
        // deleted.
        if (r->freed && !(gLinks.ClipRegionInUse && gLinks.ClipRegionInUse(r))) Destroy(L, r);
    }
}

void FreeAllClipRegions(vmstateinfo *L) {
    // Destroy unlinks the head each time, which is what moves this loop forward and ends it.
    while (clipregionarrayinfo *r = gRegions) {
        // Layers must let go first, or they would keep a pointer to freed memory.
        if (gLinks.RemoveClipRegionFromLayers) gLinks.RemoveClipRegionFromLayers(L, r);
        Destroy(L, r);
    }
    FreeClipScratch();
}

// ---- Transformed copies ----

void FillPolygonIntoMask(bitmapinfo *mask, const kspoint *points, int count, kspoint origin) {
    uint8_t *pixels = nullptr;
    uint32_t bytesperrow = 0;
    // Fewer than three points enclose no area, and the mask is left as it was.
    if (!mask || count < 3) return;
    const uintptr_t lock = LockPlanePixels(mask, &pixels, &bytesperrow, 1);
    if (!lock) return;
    // Even-odd rule at pixel centres.
    std::vector<double> crossings;
    for (int64_t y = 0; y < mask->height; y++) {
        const double cy = double(y) + 0.5;
        crossings.clear();
        for (int i = 0; i < count; i++) {
            // Converting before adding the origin avoids integer overflow.
            const double x0 = double(points[i].x) + origin.x, y0 = double(points[i].y) + origin.y;
            const kspoint &q = points[(i + 1) % count];
            const double x1 = double(q.x) + origin.x, y1 = double(q.y) + origin.y;
            // Counting one end of the edge as inside and the other as outside makes a vertex
            // shared by two edges count correctly, and skips horizontal edges, so the division is
            // never by zero.
            if ((y0 <= cy) != (y1 <= cy)) crossings.push_back(x0 + (cy - y0) * (x1 - x0) / (y1 - y0));
        }
        std::sort(crossings.begin(), crossings.end());
        uint8_t *row = pixels + y * bytesperrow;
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Turns a crossing into the first pixel whose centre is at or right of it. Crossings
            // 2.0 and 5.0 give 2 and 5, filling pixels 2, 3 and 4; the end is exclusive, and both
            // are clamped to the row.
            const double from = std::max(0.0, std::ceil(crossings[k] - 0.5));
            const double to = std::min(double(mask->width), std::ceil(crossings[k + 1] - 0.5));
            for (int64_t x = int64_t(from); x < int64_t(to); x++) gfxrows::SetBit(row, x, true);
        }
    }
    UnlockPlanePixels(lock);
}

namespace {

// Shear counts too: any off-diagonal term means that a box no longer stays a box.
bool HasRotation(const matrix2dinfo *m) { return m->b != 0.0 || m->c != 0.0; }

// Drops the fraction towards zero, so -2.7 becomes -2. The negated test also catches NaN, which
// fails every comparison; converting such values directly would be undefined.
int32_t Truncated(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

// A mask of the region's box turned by the matrix: the corners about the anchor, filled.
bool TransformBox(clipregionarrayinfo *copy, const clipregionarrayinfo *region, const matrix2dinfo *m,
                  const matrix2dinfo *bounds, double anchorx, double anchory) {
    GetTransformedBounds(region->x, region->y, region->width, region->height, bounds, &copy->x, &copy->y,
                         &copy->width, &copy->height, anchorx, anchory);
    // The size is checked before any mask is made, since a strong scale can yield an empty or
    // oversized box.
    if (copy->width < 1 || copy->height < 1 ||
        CheckBitmapSize(uint32_t(copy->width), uint32_t(copy->height), 0))
        return false;
    // The anchor in pixels from the region's corner; the corners are turned about this point.
    const double ax = region->width * anchorx, ay = region->height * anchory;
    const double corners[4][2] = {{0, 0},
                                  {double(region->width), 0},
                                  {double(region->width), double(region->height)},
                                  {0, double(region->height)}};
    kspoint points[4];
    for (int i = 0; i < 4; i++) {
        const double px = corners[i][0] - ax, py = corners[i][1] - ay;
        // Turns about the anchor, moves back to target coordinates, then subtracts the copy's
        // origin to get mask coordinates. For a 100 x 50 box at (10, 20), anchor 0.5 and a = 0, b
        // = 1, c = -1, d = 0, the first corner lands at (85, -5) before that subtraction.
        points[i] = {Truncated(m->a * px + m->c * py + ax + region->x - copy->x),
                     Truncated(m->b * px + m->d * py + ay + region->y - copy->y)};
    }
    copy->mask = CreateMaskBitmap(nullptr, uint32_t(copy->width), uint32_t(copy->height), 1, nullptr, 0);
    if (!copy->mask) return false;
    FillPolygonIntoMask(copy->mask, points, 4, kspoint{0, 0});
    return true;
}

// A mask region scaled by the matrix's diagonal (nearest pixels).
bool ScaleMask(clipregionarrayinfo *copy, const clipregionarrayinfo *region, const matrix2dinfo *m) {
    // A negative or very small factor gives a size below 1 and is refused on the next line.
    const int32_t width = Truncated(region->width * m->a), height = Truncated(region->height * m->d);
    if (width < 1 || height < 1 || CheckBitmapSize(uint32_t(width), uint32_t(height), 0)) return false;
    copy->mask = CreateMaskBitmap(nullptr, uint32_t(width), uint32_t(height), 1, nullptr, 0);
    if (!copy->mask) return false;
    uint8_t *source = nullptr, *dest = nullptr;
    uint32_t sbpr = 0, dbpr = 0;
    const uintptr_t s = LockPlanePixels(region->mask, &source, &sbpr, 0);
    const uintptr_t d = s ? LockPlanePixels(copy->mask, &dest, &dbpr, 1) : 0;
    if (d) {
        scalepixelsinfo info{};
        info.sourcemask = source, info.destmask = dest;
        info.sourcewidth = region->width, info.sourceheight = region->height;
        info.destwidth = width, info.destheight = height;
        info.sourcemaskbytesperrow = int32_t(sbpr), info.destmaskbytesperrow = int32_t(dbpr);
        // The steps are source pixels per destination pixel, so shrinking 100 to 50 passes 2.0.
        ScaleMaskPixels(&info, float(region->width) / float(width), float(region->height) / float(height));
    }
    UnlockPlanePixels(d);
    UnlockPlanePixels(s);
    copy->x = Truncated(region->x * m->a), copy->y = Truncated(region->y * m->d);
    copy->width = width, copy->height = height;
    // A failed lock is reported only here; the mask already stored in the copy is freed by
    // CreateTransformedClipRegion.
    return d != 0;
}

// A mask region turned (or sheared) by the matrix through the affine kernel; the bounds matrix places
// the result about the anchor, as for a box.
bool TransformMask(clipregionarrayinfo *copy, const clipregionarrayinfo *region, const matrix2dinfo *m,
                   const matrix2dinfo *bounds, double anchorx, double anchory) {
    int32_t width = 0, height = 0;
    // A non-zero result is a failure. The width and height come from the kernel, so the copy's
    // size matches the mask it made.
    if (TransformBitmapSet(nullptr, region->mask, nullptr, nullptr, 0, 0, region->width, region->height, m, 0,
                           -1, nullptr, nullptr, &copy->mask, nullptr, nullptr, &width, &height))
        return false;
    // Only the position is taken from the bounds; the NULL arguments leave the size to the
    // kernel's result.
    GetTransformedBounds(region->x, region->y, region->width, region->height, bounds, &copy->x, &copy->y,
                         nullptr, nullptr, anchorx, anchory);
    copy->width = width, copy->height = height;
    return copy->mask != nullptr;
}

} // namespace

clipregionarrayinfo *CreateTransformedClipRegion(const clipregionarrayinfo *region,
                                                 const matrix2dinfo *matrix, const matrix2dinfo *boundsmatrix,
                                                 int move, int displayscaled,
                                                 const matrix2dinfo *displayscale, double anchorx,
                                                 double anchory) {
    auto *copy = static_cast<clipregionarrayinfo *>(std::calloc(1, sizeof(clipregionarrayinfo)));
    if (!copy) return nullptr;
    copy->header.type = KS_TYPE_CLIPREGION;
    // The record never enters the region list, so it must be released with
    // FreeTransformedClipRegion.
    copy->transformed = 1;
    // Must come before the dispatch below, which chooses the path by looking at the matrix.
    if (displayscaled) matrix = boundsmatrix = displayscale;
    bool ok;
    if (region->mask && HasRotation(matrix))
        ok = TransformMask(copy, region, matrix, boundsmatrix, anchorx, anchory);
    else if (region->mask)
        ok = ScaleMask(copy, region, matrix);
    else if (HasRotation(matrix))
        ok = TransformBox(copy, region, matrix, boundsmatrix, anchorx, anchory);
    else {
        // An unrotated box remains a plain box without a mask: x = 10 and width 25 at a factor of
        // 1.5 give 15 and 37.
        copy->x = Truncated(region->x * matrix->a), copy->y = Truncated(region->y * matrix->d);
        copy->width = Truncated(region->width * matrix->a),
        copy->height = Truncated(region->height * matrix->d);
        ok = true;
    }
    // Replaces the position with the anchored one and then applies the display's scale; the size
    // is left alone. With displayscaled the matrix already was that scale, so applying it again
    // would scale twice.
    if (ok && move && !displayscaled) {
        GetTransformedBounds(region->x, region->y, region->width, region->height, boundsmatrix, &copy->x,
                             &copy->y, nullptr, nullptr, anchorx, anchory);
        copy->x = Truncated(copy->x * displayscale->a), copy->y = Truncated(copy->y * displayscale->d);
    }
    // Turning about an anchor can push the origin below 0, so the copy is cropped to keep x and y
    // non-negative. The uncropped mask is private to the copy and is freed when replaced.
    if (ok) ok = CropClipMask(&copy->x, &copy->y, &copy->width, &copy->height, &copy->mask, 0, 1) == 0;
    // Catches boxes that scaling or cropping reduced to nothing, which CropClipMask does not
    // report.
    if (!ok || copy->width < 1 || copy->height < 1) {
        FreeTransformedClipRegion(copy);
        return nullptr;
    }
    return copy;
}

// Neither unlinks nor frees data items, because a transformed copy has none and is in no list.
void FreeTransformedClipRegion(clipregionarrayinfo *region) {
    if (!region) return;
    if (region->mask) DeleteMaskBitmap(region->mask);
    std::free(region);
}
