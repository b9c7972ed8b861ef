// The standard drawing options that every command which puts an object or a shape on screen accepts
// as its last argument: the two records that carry them through the drawing code, the process-wide
// defaults, the option-table reader and the small routines that every drawing path shares (output
// size of a transformed object, transparency as an alpha plane, attributes on drawn rasters, the
// palette depth check).
#pragma once

#include "gfx/bitmap.h"
#include "gfx/geometry.h"
#include "vm/vm.h"

#include <cstdint>

// The geometric options of one drawing call. The matrix is the one field the drawing code reads;
// scale, size and rotation stay so that a layer can rebuild the matrix for another object size.
struct drawtransforminfo {
    matrix2dinfo matrix;
    double scalex, scaley;
    int32_t width, height; // wanted output size, 0 = none
    double rotate;         // degrees, reduced by a floating remainder of 360 (the sign stays)
    double transform[4];   // the raw values of "transform"
    int32_t explicitmatrix;
    int32_t smoothscale;
    int32_t rotatedandscaled;
    double anchorx, anchory; // 0 (left, top) .. 1 (right, bottom)
};

struct drawshadowinfo {
    int32_t enabled;
    uint32_t color; // 0xTTRRGGBB: top byte 0 opaque, 255 invisible
    int32_t pen;
    int32_t size;
    int32_t direction;
    double radius;
    double sigma;
};

struct drawborderinfo {
    int32_t enabled;
    uint32_t color;
    int32_t size;
    int32_t pen;
};

// One entry of the filter list, indexed by filter number. The layer engine's filter reader fills the
// entries; the drawing options themselves only write the tint entry.
struct filterinfo {
    uint8_t enabled;
    uint32_t color;
    int32_t level;
};
constexpr int kFilterCount = 21;
constexpr int kFilterTint = 16;

// The non-geometric options of one drawing call.
struct drawattrinfo {
    char name[256]; // layer name
    int32_t hidden;
    int32_t insertpos;    // 0 = on top
    int32_t transparency; // 0 opaque .. 255 invisible
    int32_t globaltransparency;
    drawshadowinfo shadow;
    drawborderinfo border;
    filterinfo filters[kFilterCount];
    int32_t attributesactive; // the object must be composed through the attribute stage
};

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

inline bool IsIdentityMatrix(const matrix2dinfo &m) { return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1; }
inline bool IsPureScaleMatrix(const matrix2dinfo &m) { return m.b == 0 && m.c == 0 && m.a >= 0 && m.d >= 0; }

// The size of a width x height object drawn through the record's matrix (each at least 1).
void GetTransformedSize(const drawtransforminfo *transform, int32_t width, int32_t height, int32_t *outwidth,
                        int32_t *outheight);
// Makes the object's transparency an alpha plane at level (255 opaque): scales an existing alpha
// plane in place, else builds one from the mask (which is freed) or filled with the level.
// 0 or ERR_ALLOCALPHA.
int ApplyGlobalTransparency(bitmapinfo **alpha, bitmapinfo **mask, int32_t width, int32_t height,
                            int32_t level);
// Runs the record's filters and transparency over freshly drawn rasters (nothing for NULL). The
// current display's layers, when on, carry the attributes instead (layerson != 0).
int ApplyDrawAttributes(const drawattrinfo *attrs, int layerson, bitmapset *rasters, int32_t width,
                        int32_t height);
bool HasActiveFilters(const filterinfo *filters);
// True when an object of that palette and depth may be drawn into the current palette target.
bool CheckTargetDepth(const uint32_t *palette, int32_t depth);
