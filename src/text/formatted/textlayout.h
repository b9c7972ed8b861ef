// Formatted text: the render request `textlayoutinfo`, the laid-out runs `textruninfo`, and the
// engine that parses inline tags, lays a text out in styled runs and lines (word wrap, soft hyphens,
// tab stops, lists with bullets, alignment), draws the runs with their emulated styles, shadows and
// borders, and places the result into a target bitmap or returns the bitmaps.
#pragma once

#include "core/objecttypes.h"
#include "gfx/bitmap.h"
#include "gfx/drawrecords.h"
#include "text/fonts/fontrecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct vmstateinfo;

// Alignments and the position constants that TextOut's x and y may hold.
enum : int32_t {
    TEXTALIGN_CENTER = -100000,
    TEXTALIGN_LEFT = -90000,
    TEXTALIGN_RIGHT = -80000,
    TEXTALIGN_JUSTIFIED = -110001,
    TEXTPOS_CURSOR = -100000, // Print's x: the display's text cursor
};

// Operation kinds are the object types of the operations: KS_TYPE_TEXTOBJECT (render into new
// bitmaps), KS_TYPE_TEXTOUT (draw at x, y) and KS_TYPE_PRINT (draw at the text cursor).

// Bullet kinds; any value above BULLET_HOLLOWCIRCLE is a Unicode code point used as the bullet.
enum : int32_t {
    BULLET_NONE = 0,
    BULLET_DASH = 1,
    BULLET_CROSS = 2,
    BULLET_CIRCLE = 3,
    BULLET_BOX = 4,
    BULLET_CHECKMARK = 5,
    BULLET_ARROW = 6,
    BULLET_DIAMOND = 7,
    BULLET_NUMERIC = 8,
    BULLET_NUMERICSINGLE = 9,
    BULLET_NUMERICDOUBLE = 10,
    BULLET_LALPHA = 11,
    BULLET_LALPHASINGLE = 12,
    BULLET_LALPHADOUBLE = 13,
    BULLET_UALPHA = 14,
    BULLET_UALPHASINGLE = 15,
    BULLET_UALPHADOUBLE = 16,
    BULLET_LROMAN = 17,
    BULLET_LROMANSINGLE = 18,
    BULLET_LROMANDOUBLE = 19,
    BULLET_UROMAN = 20,
    BULLET_UROMANSINGLE = 21,
    BULLET_UROMANDOUBLE = 22,
    BULLET_HOLLOWCIRCLE = 23,
};

enum : int32_t {
    FRAMEMODE_FULL = 0,
    FRAMEMODE_SINGLE = 1,
};

// Shadow directions are numbered clockwise from north 0 to north-west 7, as the layer and draw
// styles number them; any other value is drawn as south-east (3). The offset of a shadow of size s.
void TextShadowOffset(int32_t direction, int32_t size, int32_t *dx, int32_t *dy);
constexpr int32_t kShadowSouthEast = 3;

constexpr int kTextLevels = 32;   // list levels and tab stops of a request
constexpr int kMaxTabOption = 31; // tab stops the "tabs" option may give

// Layer flags of a render: record wrap and tab positions (a text layer's own re-render).
constexpr uint32_t TEXTLAYER_RECORD = 16;

// The render request. The caller zeroes it, sets it up (InitTextOptions) and keeps ownership.
struct textlayoutinfo {
    int32_t x, y;
    textstateinfo style;
    const char *text;
    int32_t align;
    int32_t cursorx, cursory, leftmargin, rightmargin; // rightmargin: the wrap width outside Print
    int32_t tabs[kTextLevels];
    int32_t tabcount;
    std::vector<int32_t> wraptable;    // numbers of the words that begin a line by wrapping
    std::vector<int32_t> recordedtabs; // per TAB: the stop used, or -1 for a line break
    int32_t encoding;
    int32_t listmode;
    int32_t listindent[kTextLevels];
    int32_t listbullet[kTextLevels];
    int32_t listoffset[kTextLevels];
    int32_t listspacing[kTextLevels];
    int32_t frame;
    int32_t framecount;
    int32_t framemode;
    int32_t linespacing;
    int32_t tagsseen;
    int32_t simplelist;
    int32_t palettemode; // the target draws in pens: pen tags, and the bitmaps hold pens
};

// One laid-out run: a stretch of one style on one line, a word of justified text, or a bullet.
struct textruninfo {
    std::string text; // the run's own bytes
    int32_t x, y;
    uint32_t wordstart;
    uint32_t bulletkind;
    uint32_t itemindex;
    uint32_t bullet;
    uint32_t owntext; // ends at a soft hyphen that became a visible "-"
    textextentinfo extent;
    textstateinfo style;
};

// Sets up a request: the given encoding, align LEFT, frame count 1, the list defaults.
void InitTextOptions(textlayoutinfo *request, int32_t encoding);
// Shadow size and border size into 1..64; a shadow direction of 8 or more becomes south-east.
void ClampFontStyle(textstateinfo *style);

// The styles of a run that the font engine draws itself: anti-aliased bold and italic, and what the
// font has natively. The others are emulated on the run's plane, which keeps the plain advances, so
// a run is measured with these styles too.
uint32_t EngineTextStyles(fontinfo *font, uint32_t flags);

// Measures a text with a style: the font's extent with the emulated bold and italic widths and the
// shadow and border extensions. 0 or the font's error.
int MeasureStyledText(const char *text, size_t length, int32_t encoding, textextentinfo *out,
                      const textstateinfo *style);

// The label text of a numbered, lettered or roman bullet for item index (from 0), cut to 63
// characters; kinds outside the numbered range give "".
std::string FormatBulletLabel(int32_t kind, uint32_t index);

// A laid-out text: its runs in block coordinates before the block offset is applied, and the block.
struct textblockinfo {
    std::vector<textruninfo> runs;
    int32_t width = 0, height = 0; // the block
    int32_t left = 0, top = 0;     // offsets of the block relative to the layout origin (<= 0)
    int32_t lasty = 0;             // y of the last line
    int32_t endx = 0;              // pen position after the last character
    int32_t lines = 1;
    int32_t fontheight = 0;
};

// Parses and lays out the request's text (raw: tags are ordinary characters). origin is the x at
// which the first line starts (Print: the cursor's offset to the left margin); print selects the
// Print rules of TABs. record appends wrap and tab decisions to the request.
int LayoutFormattedText(vmstateinfo *L, textlayoutinfo *request, int raw, int32_t origin, int print,
                        int record, textblockinfo *block);

// The bitmaps of a rendered text. Pens (a palette target, or a colour bitmap font's own pens) come
// as a chunky bitmap with its mask; a colour font's palette comes with them, a palette target's
// palette is the caller's to attach.
struct textbitmapsinfo {
    bitmapset set{};     // rgb (absent when coverage only) or chunky, and alpha or mask
    uint32_t colour = 0; // the colour to apply when the bitmaps hold coverage only, else 0
    int32_t width = 0, height = 0;
    int32_t left = 0, top = 0; // offsets of the bitmaps relative to the text origin (<= 0)
};
// Renders a laid-out block into new bitmaps (ERR_MEM, ERR_BITMAP, font errors).
int RenderTextBlock(const textlayoutinfo *request, const textblockinfo *block, textbitmapsinfo *out);
void FreeTextBitmaps(textbitmapsinfo *bitmaps);
// Gives bitmaps that hold coverage only an RGB plane of their colour, and turns a colour font's pens
// into their palette's colours (the mask stays), so that they show like any RGB image; pens of a
// palette target (no palette with them) stay. 0, ERR_BITMAP or a conversion error.
int TextBitmapsToRGB(textbitmapsinfo *bitmaps);

// Where TextOut and Print draw: an RGB bitmap, its clip rectangle, and for Print the text cursor.
struct texttargetinfo {
    bitmapinfo *rgb = nullptr;
    fontcliprect clip{};
    int32_t cursorx = 0, cursory = 0; // Print: the cursor the engine advances
    int nodirect = 0;                 // always take the general path (tests compare both)
    int lastdirect = 0;               // set when the direct path drew the text
    // Hand-back: the general path of TEXTOUT and PRINT returns the bitmaps through out, with the
    // place of their top-left corner, instead of drawing them into rgb (rgb may be NULL then: only
    // the direct path draws into it). Position constants resolve against the area (0: the current
    // drawing target) with the anchors.
    int handback = 0;
    int32_t areawidth = 0, areaheight = 0;
    double anchorx = 0, anchory = 0;
    int32_t placex = 0, placey = 0; // out (hand-back)
    fontcliprect drawn{};           // out (direct path): the area the drawn lines cover
};

// The engine: kind KS_TYPE_TEXTOBJECT returns the bitmaps through out (target unused);
// KS_TYPE_TEXTOUT draws at the request's x, y into the target; KS_TYPE_PRINT draws at the target's
// cursor and advances it. transform (NULL: none) scales a text object or a re-rendered layer: a
// scalable font under a pure scale is rendered at the final size, with margins, wrap width, tab
// stops, spacings and effect sizes scaled alike, and recorded breaks replayed, so that a text keeps
// its line breaks at every scale; the font is back at scale 1 on return. What remains of the
// transform (rotation, mirroring) is the caller's to apply to the bitmaps.
int RenderFormattedText(vmstateinfo *L, texttargetinfo *target, textlayoutinfo *request, int32_t kind,
                        int raw, uint32_t layerflags, textbitmapsinfo *out,
                        const drawtransforminfo *transform = nullptr);

// What the engine leaves of the transform for the finished bitmaps: mirroring and rotation at unit
// scale after a scalable font was rendered at the factors of TextRenderScale, else the whole
// transform. False when nothing is left (no transform, or the identity).
bool RemainingTextTransform(const drawtransforminfo *transform, const fontinfo *font,
                            drawtransforminfo *rest);

// The factors at which a scalable font renders for the transform, or false when the transform is
// left to the finished bitmaps (rotation without scaling, a font that does not scale).
bool TextRenderScale(const drawtransforminfo *transform, const fontinfo *font, double *xscale,
                     double *yscale);
