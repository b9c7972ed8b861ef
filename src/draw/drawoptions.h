// The standard drawing options that every command which puts an object or a shape on screen accepts
// as its last argument: the two records that carry them through the drawing code, the process-wide
// defaults, the option-table reader and the small routines that every drawing path shares (output
// size of a transformed object, transparency as an alpha plane, attributes on drawn rasters, the
// palette depth check).
#pragma once

#include "gfx/bitmap.h"
#include "gfx/drawrecords.h"
#include "gfx/geometry.h"
#include "vm/vm.h"

#include <cstdint>

// ParseDrawTags flags.
enum : uint32_t {
    DRAWTAGS_DEFAULTS = 1,      // start from the defaults, preset the wanted size and smoothscale
    DRAWTAGS_NEEDTABLE = 2,     // the options argument must be a table
    DRAWTAGS_NOSIZE = 4,        // do not read "width" and "height"
    DRAWTAGS_NOROTATE = 8,      // do not read "rotate"
    DRAWTAGS_SMOOTHROTATE = 16, // with DEFAULTS: smoothscale only when the call rotates
};

// ---- Defaults ----

// Both defaults back to their start values (identity, scale 1, shadow and border defaults).
void ResetDrawDefaults();
void GetDefaultTransform(drawtransforminfo *out);
void GetDefaultDrawAttrs(drawattrinfo *out);
// Stores new defaults; the layer name is never kept as a default.
void SetDrawDefaults(const drawtransforminfo *transform, const drawattrinfo *attrs);
// Copies both defaults, then sets the size and (unless flag 16) smoothscale. attrs may be NULL.
void InitDrawOptions(drawtransforminfo *transform, drawattrinfo *attrs, int32_t width, int32_t height,
                     int32_t smooth, uint32_t flags);

// ---- Reading options ----

// Reads the options table at argument index (only when it is the last argument) into the records.
// objwidth/objheight: the object's size; wanted size 0 (or the object's size) = none. attrs may be
// NULL. Returns 0 or an error code; the reader raises the field readers' type errors.
int ParseDrawTags(vmstateinfo *L, int index, int32_t objwidth, int32_t objheight, int32_t wantwidth,
                  int32_t wantheight, int32_t smooth, drawtransforminfo *transform, drawattrinfo *attrs,
                  uint32_t flags);
int ParseShadowTags(vmstateinfo *L, int index, drawshadowinfo *shadow);
// textmode also reads "edgecolor", "edgesize" and "outlinethickness".
int ParseBorderTags(vmstateinfo *L, int index, int textmode, drawborderinfo *border);

// Sets the matrix from size, scale and rotation for an object of that size (keeps an explicit one).
void BuildDrawMatrix(drawtransforminfo *transform, int32_t objwidth, int32_t objheight);

// ---- Shared routines ----

// The size of a width x height object drawn through the record's matrix (each at least 1).
void GetTransformedSize(const drawtransforminfo *transform, int32_t width, int32_t height, int32_t *outwidth,
                        int32_t *outheight);
// Makes the object's transparency an alpha plane at level (255 opaque): scales an existing alpha
// plane in place, else builds one from the mask (which is freed) or filled with the level.
// 0 or ERR_ALLOCALPHA.
int ApplyGlobalTransparency(bitmapinfo **alpha, bitmapinfo **mask, int32_t width, int32_t height,
                            int32_t level);
// Runs the attribute record's enabled filters on rasters (temporary copies: they are changed in
// place, a pen image's palette too).
void RunDrawFilters(const drawattrinfo *attrs, bitmapset *rasters, int32_t width, int32_t height);
// Runs the record's filters and transparency over freshly drawn rasters (nothing for NULL). The
// current display's layers, when on, carry the attributes instead (layerson != 0).
int ApplyDrawAttributes(const drawattrinfo *attrs, int layerson, bitmapset *rasters, int32_t width,
                        int32_t height);
// True when an object of that palette and depth may be drawn into the current palette target.
bool CheckTargetDepth(const uint32_t *palette, int32_t depth);
