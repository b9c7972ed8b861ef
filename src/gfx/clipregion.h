// Clip regions: a rectangle, or the shape of a brush's mask, that limits drawing into a picture.
// This module keeps the region list and its rules (creating, making current, freeing while layers
// still show a region, cropping masks); the graphics library's commands read the script's arguments
// and call it. What the display layer knows (the drawing target's current region, the text cursor,
// layers and sprites that show a region) it lends through clipregionlinks.
#pragma once

#include "core/objects.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/geometry.h"

#include <cstdint>

struct clipregionarrayinfo {
    objectheaderinfo header;
    clipregionarrayinfo *next;
    int32_t x, y, width, height; // in target coordinates; x and y are never negative
    bitmapinfo *mask;            // a mask region's own copy of the shape (width x height), or NULL
    uint32_t freed;              // freed by the script while a layer still shows it
    uint32_t transformed;        // a private transformed copy, not in the list
};

// What the display layer lends the clip regions. Every entry may be NULL (nothing to do there).
struct clipregionlinks {
    // Makes the region (or NULL) the current drawing target's region.
    void (*SetTargetClipRegion)(blitdisplayinfo *display, clipregionarrayinfo *region);
    // Text cursor and margins of the display.
    void (*SetTextCursor)(blitdisplayinfo *display, int32_t x, int32_t y, int32_t leftmargin,
                          int32_t rightmargin);
    // Drops every reference of drawing targets and shown sprites to the region (their area is
    // refreshed); non-zero when a layer still shows it.
    int (*ReleaseClipRegion)(vmstateinfo *L, clipregionarrayinfo *region);
    // Non-zero when a layer still shows the region.
    int (*ClipRegionInUse)(clipregionarrayinfo *region);
    // Removes the region from every layer (library cleanup).
    void (*RemoveClipRegionFromLayers)(vmstateinfo *L, clipregionarrayinfo *region);
    // Points every layer that shows `region` at `copy` instead (copy-on-write before a change).
    void (*ReplaceClipRegionInLayers)(clipregionarrayinfo *region, clipregionarrayinfo *copy);
};
void SetClipRegionLinks(const clipregionlinks *links); // NULL removes them

// The head of the region list (for the object registry).
clipregionarrayinfo **ClipRegionList();

// FindClipRegion flags.
enum : uint32_t {
    FINDCLIP_MODIFY = 1, // the caller will change the region: layers that show it keep a copy
    FINDCLIP_FREED = 2,  // regions marked freed count too
    FINDCLIP_NOCOPY = 4, // with FINDCLIP_MODIFY: no copy for the layers
};
// 0 and *out, or ERR_FINDARRAY (handle) / ERR_FINDCLIPREGION with the number as error argument;
// *out is NULL on failure. With FINDCLIP_MODIFY, layers that show the region are first pointed at
// a copy that is born freed (invisible to look-ups, purged once no layer shows it); the copy's
// ERR_MEM or ERR_ALLOCMASK is returned.
int FindClipRegion(ksidinfo id, clipregionarrayinfo **out, uint32_t flags);

// CreateClipRegion with its arguments read: a box of width x height at x, y (position constants are
// resolved against the current drawing target), or for KS_TYPE_MASK the brush's mask (the
// region takes its own copy). A region with the same number is freed first. With `automatic` the new
// region's handle is its identifier and goes to *out (which may be NULL). 0, ERR_WRONGUSAGE,
// ERR_NOMASKBRUSH, ERR_ALLOCMASK or ERR_MEM.
int CreateClipRegionObject(vmstateinfo *L, int32_t number, int automatic, int32_t type, int32_t x, int32_t y,
                           int32_t width, int32_t height, bitmapinfo *brushmask, clipregionarrayinfo **out);
// SetClipRegion: id number 0 or -1 (no handle) clears the current target's region. 0,
// ERR_WRONGUSAGE (a mask or alpha channel is selected), ERR_FINDARRAY, ERR_FINDCLIPREGION or
// ERR_WRONGCLIPREG (the region does not fit into the target).
int SetClipRegionObject(ksidinfo id);
// FreeClipRegion (report 1) and the release before a number is used again (report 0: a missing
// region is no error). A region a layer still shows is only marked freed.
int FreeClipRegionObject(vmstateinfo *L, ksidinfo id, int report);
// Frees the region's mask and data items; the caller unlinks and frees the record.
void DeleteClipRegion(vmstateinfo *L, clipregionarrayinfo *region);
// Deletes every region marked freed that no layer shows any more.
void PurgeFreedClipRegions(vmstateinfo *L);
// Library cleanup: every region leaves the layers and is deleted; the scratch plane is freed.
void FreeAllClipRegions(vmstateinfo *L);

// Cuts negative x and y off the rectangle and crops the mask to match (a new mask), or with `copy`
// always gives a new copy; with freeold the old mask is freed when replaced. 0 or ERR_ALLOCMASK.
int CropClipMask(int32_t *x, int32_t *y, int32_t *width, int32_t *height, bitmapinfo **mask, int copy,
                 int freeold);

// A private copy of the region drawn scaled or rotated by `matrix` (boundsmatrix places it about
// the anchor), or NULL on any failure. displayscale holds the display's scale factors; with
// displayscaled both matrices become that scaling.
clipregionarrayinfo *CreateTransformedClipRegion(const clipregionarrayinfo *region,
                                                 const matrix2dinfo *matrix, const matrix2dinfo *boundsmatrix,
                                                 int move, int displayscaled,
                                                 const matrix2dinfo *displayscale, double anchorx,
                                                 double anchory);
void FreeTransformedClipRegion(clipregionarrayinfo *region);

// Scan-fills an integer polygon (count points) into the mask, points offset by origin.
void FillPolygonIntoMask(bitmapinfo *mask, const kspoint *points, int count, kspoint origin);
