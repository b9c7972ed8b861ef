// The per-type data of text, shape and vector path layers: what the style keys of those types set
// and what their renderers draw from. The data hangs in a state block's tail; copies of a block copy
// it whole and freeing the block frees it (layertailops). A renderer that makes such a layer hands
// in the record filled from the drawing command through the accessors below.
#pragma once

#include "core/applet/declarations.h"
#include "core/objects.h"
#include "display/layers/layer.h"

#include <cstddef>
#include <cstdint>

// Style bits shared by text styles and form styles.
enum : uint32_t {
    LAYERSTYLE_NORMAL = 1,
    LAYERSTYLE_BOLD = 2,
    LAYERSTYLE_ITALIC = 4,
    LAYERSTYLE_UNDERLINED = 8,
    LAYERSTYLE_ANTIALIAS = 16,
    LAYERSTYLE_SHADOW = 32,
    LAYERSTYLE_BORDER = 64,
};

// The fill of a shape or path layer (the drawing state's fill style fields a layer keeps).
struct layerfillinfo {
    int32_t fillstyle; // FILLNONE 0, FILLCOLOR 1, FILLGRADIENT 2, FILLTEXTURE 3
    uint32_t formstyle;
    ksgradientinfo gradient;
    ksidinfo texture;
    int32_t texturex, texturey;
};

struct shapelayerdata {
    uint32_t color;
    layerfillinfo fill;
    int32_t sizex, sizey; // boxes
    int32_t corners[4];   // corner radii a..d of boxes
    int32_t radiusa, radiusb;
    int32_t startangle, endangle, clockwise;
    int32_t thickness, arrowhead; // lines
    int32_t *vertices;            // polygons: x0, y0, x1, y1 ... (owned, ksos_AllocMem)
    int32_t numvertices;          // points, not numbers
};

// A vector engine name of at most this many bytes (with the terminator).
constexpr size_t KS_MAXENGINENAME = 256;

struct pathlayerdata {
    ksidinfo path;  // the path whose items the layer took
    uint8_t *items; // a copy of the path's item buffer (owned), NULL when none
    size_t itembytes;
    uint32_t color;
    layerfillinfo fill;
    int32_t linejoin, linecap, fillrule;
    double dashoffset, miterlimit;
    double *dashes; // owned, NULL when dashcount is 0
    int32_t dashcount;
    char vectorengine[KS_MAXENGINENAME]; // "" for the built-in engine
};

struct textlayerdata {
    char *text; // owned, never NULL once made
    uint32_t color;
    uint32_t fontstyle;
    char font[256];
    int32_t fontsize, fontengine, fontcache;
    int32_t encoding;
    int32_t leftmargin, rightmargin;
    int32_t cursorx, cursory;
    int32_t align, linespacing;
    int32_t listmode, listbullet, listindent, listoffset, listspacing;
    uint32_t bulletcolor;
    int32_t bulletpen;
    int32_t framemode; // FRAMEMODE_FULL 0, FRAMEMODE_SINGLE 1
    int32_t frame;     // shown frame, 0-based
    int32_t framecount;
    uint32_t layoutstale; // the cached line layout must be made again
    void *engine;         // the text layers' render state (textlayerlinks), NULL without one
};

// What the text layers lend their records: copying and freeing the render state a record carries,
// and reading the keys that go straight into it ("tabs", the list options) and reopening the font
// when "font", "fontsize" or "fontengine" was given. Without links those keys are left alone.
struct textlayerlinks {
    void *(*copy)(const void *engine); // NULL: out of memory
    void (*free)(void *engine);
    // 0 or the error of the key; *changed is set when the text must be laid out again.
    int (*readkeys)(vmstateinfo *L, int t, textlayerdata *text, int fontgiven, int *changed);
};
void SetTextLayerLinks(const textlayerlinks *links); // NULL removes them
const textlayerlinks *GetTextLayerLinks(void);

// The record in the block's tail, made with its defaults when the block has no tail yet. NULL when
// the tail belongs to another kind of data or memory runs out.
shapelayerdata *GetShapeLayerData(layerstateinfo *block);
pathlayerdata *GetPathLayerData(layerstateinfo *block);
textlayerdata *GetTextLayerData(layerstateinfo *block);
// The record when the tail is of that kind, else NULL (nothing is made).
const shapelayerdata *FindShapeLayerData(const layerstateinfo *block);
const pathlayerdata *FindPathLayerData(const layerstateinfo *block);
const textlayerdata *FindTextLayerData(const layerstateinfo *block);

// A renderer whose own tail record begins with a shapelayerdata (its first member) registers its
// tail operations here, so that the shape style keys read and write that record (up to four).
void AddShapeLayerTailOps(const layertailops *ops);
// Likewise the tail of drawn vector-path layers, which begins with a pathlayerdata (NULL removes it).
void SetPathLayerTailOps(const layertailops *ops);

// Owned parts replaced: the old part is freed. 0 or ERR_MEM (the record keeps the old part).
int SetShapeVertices(shapelayerdata *shape, const int32_t *vertices, int32_t points);
int SetPathItems(pathlayerdata *path, const uint8_t *items, size_t bytes);
int SetPathDashes(pathlayerdata *path, const double *dashes, int32_t count);
int SetLayerText(textlayerdata *text, const char *value);
