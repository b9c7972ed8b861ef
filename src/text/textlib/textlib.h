// The "text" script library: the text settings and encodings, the display's text cursor, margins
// and tab stops, Print, NPrint and TextOut, measuring, font objects, text objects, the font list
// and font folders, and InKeyStr, the modal line editor.
#pragma once

#include "core/objects.h"
#include "core/shownobjects.h"
#include "display/layers/layers.h"
#include "display/refresh/rects.h"
#include "display/textlayers/textlayers.h"
#include "gfx/bitmap.h"
#include "gfx/drawrecords.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

// Init of the library table's "text" row (the globals table is pushed). 0 or an error code.
int InitTextLibrary(vmstateinfo *L);
// Frees every text object and font object, the font cache, the font folders and the font layer.
void FreeTextLibrary(vmstateinfo *L);

// The two default encodings (ENCODING_ISO8859_1 or ENCODING_UTF8): until SetDefaultEncoding sets
// them they follow the runtime's charset mode.
int32_t GetTextEncoding();
int32_t GetStringEncoding();

// ---- Font objects and attributes ----

// The font of a font object of OpenFont: 0, ERR_FINDFONT2 (numbers) or ERR_FINDARRAY (handles).
int FindFontObject(ksidinfo id, fontinfo **out);
// Registers (or removes) GetAttribute's rows of text objects and font objects (textattrs.cpp).
void RegisterTextAttributeRows(bool on);

// ---- Text objects ----

// A text rendered once into bitmaps, kept under an object id.
struct textobjectinfo {
    objectheaderinfo header;
    textobjectinfo *next;
    shownobjectinfo shown; // the layers' protocol: a freed object lives while layers show it
    bitmapset set;         // always RGB with an alpha plane or a mask
    uint32_t colour;       // the text colour of a coverage-only rendering
    int32_t width, height;
    int32_t basewidth, baseheight; // size at scale 1 without rotation
    int32_t offsetx, offsety;      // of the bitmaps relative to the text origin (0 or negative)
    uint32_t locked;
    textlayertail *layout; // the request that made the text, to render it again
    drawtransforminfo transform;
};

// FindTextObject flags.
enum : uint32_t {
    FINDTEXT_MODIFY = 1,   // the caller changes or frees the object: locked ones refuse
    FINDTEXT_PENDING = 2,  // free-pending objects count too
    FINDTEXT_NODETACH = 4, // with MODIFY: the layers keep showing the object itself
};
// 0 and the record, or ERR_FINDTEXTOBJECT (numbers) / ERR_FINDARRAY (handles) / ERR_LOCKEDOBJ or
// the copy's error.
int FindTextObject(vmstateinfo *L, ksidinfo id, textobjectinfo **out, uint32_t flags);

// A new TEXTOBJECT layer showing the object with its bitmaps' corner at (x, y) (position constants
// resolve against its size), at insertpos (-1 on top, n at position n), with the standard layer
// flags and `flags` (LAYERF_HIDDEN). The layer is not drawn. 0, the look-up's error or the layer's.
int InsertTextObjectLayer(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t insertpos,
                          uint32_t flags, ksLayer **out);
// The same with (x, y) where the text's origin goes, as DisplayTextObject places it: the drawing
// offsets of shadows and borders reaching left or up are added (InsertLayer).
int InsertTextObjectLayerAt(vmstateinfo *L, ksidinfo id, int32_t x, int32_t y, int32_t insertpos,
                            uint32_t flags, ksLayer **out);

// The text-object commands (textobjects.cpp).
int Cmd_CreateTextObject(vmstateinfo *L);
int Cmd_DisplayTextObject(vmstateinfo *L);
int Cmd_FreeTextObject(vmstateinfo *L);
int Cmd_CopyTextObject(vmstateinfo *L);
int Cmd_ScaleTextObject(vmstateinfo *L);
int Cmd_RotateTextObject(vmstateinfo *L);
// Registers the text objects' list, draw source, layer image and purge (0 or ERR_MEM), and takes
// them out again with every object freed.
int InstallTextObjects();
void FreeTextObjects(vmstateinfo *L);

// ---- Shared by the commands ----

// A render request set up from the text settings and the encoding (LEFT, frame count 1).
void InitTextRequest(textlayoutinfo *request, int32_t encoding);
// The display's cursor, margins and tab stops into a Print request.
void SetPrintCursor(textlayoutinfo *request, const displayarrayinfo *display);
// Draws the request onto the current drawing target: with layers on as a text layer, else into the
// target's picture, refreshed. Print (kind PRINT) draws at the display's text cursor and advances
// it; TextOut (kind TEXTOUT) at the request's x and y. *area receives the drawn rectangle when
// asked. transform and attrs (either may be NULL) are the standard drawing options of the command.
// 0 or an error code.
int PlaceText(vmstateinfo *L, textlayoutinfo *request, int32_t kind, ksrect *area,
              const drawtransforminfo *transform = nullptr, drawattrinfo *attrs = nullptr);

// ---- The border image of text layers (texteffect.cpp) ----

// An effect image and where it lies relative to the layer image.
struct texteffectinfo {
    bitmapinfo *alpha = nullptr;      // images with alpha, and translucent effects
    bitmapinfo *chunky = nullptr;     // opaque effects: the effect pen on the background pen
    uint32_t *palette = nullptr;      // with chunky
    int32_t pen = -1;                 // the transparent (background) pen, -1 for none
    int32_t offsetx = 0, offsety = 0; // -s, -s
    int32_t width = 0, height = 0;    // the image's size + 2s + 1
};
// The border image of size s (1..7) of a text layer's image: an image with alpha gives the spread
// coverage as an alpha plane; otherwise every pixel of the mask (every pixel without one) at each
// offset of the (2s + 1)-square gets the effect pen: pen 1 (with the colour alone in the palette)
// when the layer is in palette mode, else the pen, with the image's palette; a translucent effect
// (opacity below 255) gives an alpha plane of 255s. 0, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY or ERR_MEM.
int RenderTextEffect(const layerimageinfo &image, uint32_t colour, int32_t pen, int32_t opacity, int32_t size,
                     int32_t palettemode, texteffectinfo *out);
void FreeTextEffect(texteffectinfo *effect);
// Installs (or removes) the border of text layers in the layer compositor: RenderTextEffect's image
// for border sizes 1 to 7 (larger ones get the general border).
void InstallTextBorders(bool on);
// Adds the source alpha at every offset of the (2s + 1)-square into the 16-bit buffer ((w + 2s + 1)
// x (h + 2s + 1), zeroed first with clear) and writes each sum / (2s + 1), capped at 255 and scaled by
// (255 - transparency) / 255, into the destination where it is not 0: a dilation whose edge fades.
void SpreadTextCoverage(const uint8_t *source, int32_t sourcebpr, int32_t width, int32_t height, int32_t size,
                        uint16_t *buffer, uint8_t *dest, int32_t destbpr, int32_t transparency, int clear);

// InKeyStr (inkeystr.cpp).
int Cmd_InKeyStr(vmstateinfo *L);
