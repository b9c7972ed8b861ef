// Layer filters, borders and shadows. A layer carries up to 21 image filters, run by priority on its
// image and cached as the block's filtered set; a border plane drawn around the image in the border
// colour; and a blurred shadow plane drawn below it, offset in one of eight directions.
#pragma once

#include "display/layers/layers.h"

// ApplyFilters modes.
enum : uint32_t {
    FILTERMODE_ALL = 0,
    FILTERMODE_GEOMETRY = 1, // only the filters that move pixels (border planes)
};

// FreeLayerCachedImages mask.
enum : uint32_t {
    LAYERCACHE_SHADOW = 0x1,
    LAYERCACHE_BORDER = 0x2,
    LAYERCACHE_FILTERED = 0x4,
};

const char *FilterName(int index);
// The argument kinds of a filter in order: 'I' integer, 'L' level, 'R' real.
const char *FilterArgKinds(int index);
// Pixelate, swirl, waterripple, xflip and yflip.
bool IsGeometryFilter(int index);
bool AnyFilterEnabled(const filterinfo *filters);
bool HasActivePixelFilters(const filterinfo *filters);
bool HasActiveGeometryFilters(const filterinfo *filters);

// Reads the "filters" field of the table at index t into the array (cleared first when the field is
// there). Returns 1 when the field was read; 0 when it is absent or on an error (*error: 1444, 1445,
// 1446, 1247, 1189 or ERR_TABEXPECTED, the array partly filled).
int ParseFilterTable(vmstateinfo *L, int t, filterinfo *filters, int *present, int *error);
// Runs the enabled filters by descending priority (equal priorities in table order). A pen image
// (pens given) has its colour filters run on its palette and its geometry filters on its pen raster;
// the filters that need true colour are skipped.
void ApplyFilters(const filterinfo *filters, bitmapinfo *rgb, bitmapinfo *mask, bitmapinfo *alpha,
                  bitmapinfo *pens, uint32_t *palette, int32_t width, int32_t height, uint32_t mode);
// Makes the block's filtered set when the layer has filters and the block has none yet.
int ApplyLayerFilters(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, bool transformed);

// A layer type's own border: fills the block's border plane (borderalpha), colour, offset and size
// for the layer's border record. 0, or an error code when the general border is to be made instead.
typedef int (*layerborderfunc)(vmstateinfo *L, ksLayer *layer, layerstateinfo *block);
// Registers (NULL removes) the border of a layer type; a type has one at most.
void SetLayerBorderRenderer(int32_t type, layerborderfunc render);

// The border rectangle: the plane's when the block has one, else the image grown by the border size.
ksrect GetLayerBorderRect(const ksLayer *layer, const layerstateinfo *block);
// Makes the border plane when missing (nothing when it cannot be made) and returns the rectangle.
ksrect PrepareLayerBorder(vmstateinfo *L, ksLayer *layer, layerstateinfo *block);
ksrect GetLayerShadowRect(const ksLayer *layer, const layerstateinfo *block);
// The shadow plane of the block, made when missing: an alpha plane, or with pendest (drawing goes
// to pens) for a drawn shape or text in pen mode a pen plane keyed on the shadow pen. NULL when it
// cannot be made.
bitmapinfo *PrepareLayerShadow(vmstateinfo *L, ksLayer *layer, layerstateinfo *block, bool pendest);
// The left edge of the transformed inner box minus that of the transformed outer box.
int32_t GetTransformedBorderOffset(const matrix2dinfo *m, int32_t width, int32_t height, int32_t size);
bool IsVectorShapeType(int32_t type);
// Drawing of this layer goes to pens (a palette BGPic and the layer in pen mode).
bool IsLayerPaletteTarget(const ksLayer *layer);

void FreeLayerFilteredImage(layerstateinfo *block);
void FreeLayerBorderImage(layerstateinfo *block);
void FreeLayerShadowImage(layerstateinfo *block);
// In every distinct block of the layer: LAYERCACHE_ bits.
void FreeLayerCachedImages(ksLayer *layer, uint32_t mask);
