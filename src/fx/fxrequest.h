// Transition effects: the request and context record of one running transition, the renderer
// calling convention, the speed rules and the frame helpers every renderer uses to draw a piece of
// the new image onto the display or into the target layer's own images.
#pragma once

#include "core/objects.h"
#include "display/bgpic/bgpic.h"
#include "display/layers/layer.h"
#include "gfx/bitmap.h"

#include <cstdint>

struct transitionfxinfo;

// Effect ids of the families that exist, and the special values.
enum : int32_t {
    FX_HSTRIPES = 0,
    FX_VSTRIPES = 7,
    FX_HBLINDS8 = 14,
    FX_VBLINDS8 = 19,
    FX_VOPENCURTAIN = 24,
    FX_VCLOSECURTAIN = 25,
    FX_HOPENCURTAIN = 26,
    FX_HCLOSECURTAIN = 27,
    FX_BARS = 28,
    FX_QUARTERS = 29,
    FX_REVEALLEFT = 30,
    FX_REVEALRIGHT = 31,
    FX_REVEALTOP = 32,
    FX_REVEALBOTTOM = 33,
    FX_VLINES2 = 34,
    FX_HLINES2 = 35,
    FX_HLINES = 36,
    FX_VLINES = 37,
    FX_RECTCENTER = 38,
    FX_HFLOWTOP = 70,
    FX_HFLOWBOTTOM = 71,
    FX_VFLOWLEFT = 72,
    FX_VFLOWRIGHT = 73,
    FX_HOPENGATE = 74,
    FX_HCLOSEGATE = 75,
    FX_VOPENGATE = 76,
    FX_VCLOSEGATE = 77,
    FX_PUSHLEFT = 78,
    FX_PUSHRIGHT = 79,
    FX_PUSHTOP = 80,
    FX_PUSHBOTTOM = 81,
    FX_PUZZLE = 82,
    FX_DIAGONAL = 83,
    FX_RECTBACKCENTER = 88,
    FX_CLOCKWIPE = 97,
    FX_STAR = 98,
    FX_HSTRANGEPUSH = 99,
    FX_VSTRANGEPUSH = 100,
    FX_SLIDELEFT = 101,
    FX_SLIDERIGHT = 102,
    FX_SLIDETOP = 103,
    FX_SLIDEBOTTOM = 104,
    FX_SPIRAL = 105,
    FX_SWISS = 106,
    FX_QUADRECT = 107,
    FX_HSPLIT = 108,
    FX_VSPLIT = 109,
    FX_UPNDOWN = 110,
    FX_CARDTOP = 111,
    FX_CARDBOTTOM = 112,
    FX_NONAME = 113,
    FX_SUN = 114,
    FX_CROSSFADE = 115,
    FX_FADE = 116,
    FX_BLEND = 117,
    FX_ZOOMIN = 118,
    FX_ZOOMOUT = 119,
    FX_CRUSHLEFT = 120,
    FX_CRUSHRIGHT = 121,
    FX_CRUSHTOP = 122,
    FX_CRUSHBOTTOM = 123,
    FX_VFLIPCOIN = 124,
    FX_VLOWFLIPCOIN = 125,
    FX_HFLIPCOIN = 126,
    FX_HLOWFLIPCOIN = 127,
    FX_TURNDOWNTOP = 128,
    FX_TURNDOWNBOTTOM = 129,
    FX_TURNDOWNLEFT = 130,
    FX_TURNDOWNRIGHT = 131,
    FX_PIXELZOOM1 = 132,
    FX_PIXELZOOM2 = 133,
    FX_DISSOLVE = 139,
    FX_LASTEFFECT = 139,
    FX_RANDOMEFFECT = 140,
    FX_RANDOMPARAMETER = -1,
};

// Speeds (the graphics library's constants).
enum : int32_t {
    FXSPEED_NORMAL = -1,
    FXSPEED_FAST = -2,
    FXSPEED_SLOW = -3,
};

// Renderer phases.
enum : uint32_t {
    FXPHASE_SETUP = 0,
    FXPHASE_NEXT = 1,
    FXPHASE_REDRAW = 2,
};

// BlitToFxLayer and ShowLayerRect flags.
enum : uint32_t {
    FXLAYER_COMBINE = 1, // combine the source's visibility with the layer's
    FXLAYER_THROUGH = 2, // draw the pixels through the source's transparency
    FXLAYER_HIDE = 4,    // change only visibility (hiding, resetting)
    FXLAYER_NOSHOW = 8,  // do not show the piece
    FXLAYER_NOPROGRESS = 16,
    FXLAYER_WHOLE = 32,   // the end-of-frame show of a whole layer
    FXLAYER_VISIBLE = 64, // with FXLAYER_HIDE: make visible instead of invisible
};

typedef int (*fxrenderfunc)(transitionfxinfo *ctx, int *done);
typedef void (*fxfreefunc)(transitionfxinfo *ctx, int completed);

struct fxrendererinfo {
    fxrenderfunc renderer;
    fxfreefunc freefn;
};

struct displayarrayinfo;

struct transitionfxinfo {
    vmstateinfo *state;
    ksLayer *layer;
    bitmapinfo *dest; // always NULL: the current display
    fxrenderfunc renderer;
    fxfreefunc freefn;
    int32_t kind;   // KS_TYPE_BGPIC, _BRUSH, _TEXTOBJECT, _BGPICPART, _LAYER, _HIDELAYER, _REMOVELAYER
    int32_t effect; // 0-139 (140 before the driver resolves it)
    ksidinfo id;
    int32_t x, y;
    int32_t speed, givenspeed, parameter;
    int32_t width, height;
    int32_t depth, olddepth;
    int32_t bgwidth, bgheight;
    int32_t undotype, undolevel;
    bitmapinfo *src;
    bitmapinfo *back, *backchunky;
    bitmapinfo *old, *oldchunky;
    bitmapinfo *mask, *alpha, *chunky;
    uint32_t *palette, *oldpalette;
    int32_t transpen;
    uint32_t layerbitmaps;
    int32_t origx, origy;
    bgpicarrayinfo *bgpic;
    uint32_t ownsrgb, ownsmask, ownsalpha, ownschunky, ownspalette;
    int32_t srcx, srcy;
    int32_t layers;
    uint32_t reverse;
    uint32_t blitflags;
    uint32_t scaled;
    uint32_t async;
    uint32_t again;
    uint32_t finished;
    uint32_t realtime;
    uint32_t forcerealtimelayers;
    uint32_t resetlayer, deletelayer;
    uint32_t *lockref;
    int32_t bgx, bgy;
    void *priv;
    bitmapinfo *progressmask, *progressalpha;
    uint32_t phase;
    int32_t frame, framecount;
    uint32_t noflush;
    uint32_t resized;
    uint32_t finishdone;
    int32_t fadelevel;
    uint32_t noborderfade;
    uint32_t explicitflush;
    uint32_t borderfx, borderfxgiven;
    uint32_t savedtransparency, restorelayerlevel;
    // A layer that stands in for a background picture, so that the background effects run on it.
    uint32_t bgpicemu;
    bgpicarrayinfo *emubgpic;
    int32_t emuwidth, emuheight;
    uint32_t emulocked; // the emulated picture is locked while the request lives
    // Scroll effects: the layer was trimmed to its visible part for the motion (the move engine
    // then places it by its drawn state), and the motion was broken off because the trimmed layer
    // was rendered anew, so it is not placed back.
    uint32_t trimmed;
    uint32_t scrollabort;
    // The driver's own: the display the transition runs on, and whether it made the layer.
    displayarrayinfo *display;
    uint32_t createdlayer;
    // Where the frame-end flush shows the frame: the target's position, or for a background picture
    // the "dx" and "dy" of the request (its renderers draw from the picture's origin).
    int32_t flushx, flushy;
};

// The speed rules.
int GetFxStep(int32_t speed, int32_t size, int32_t normal, int32_t fast, int32_t slow);
int GetFxFrameCount(int32_t distance, int32_t step, int noextra);

// The renderer's private block: zeroed, ERR_MEM when it cannot be had.
int AllocFxPrivate(transitionfxinfo *ctx, size_t bytes);
template <typename T>
T *FxPrivate(transitionfxinfo *ctx) {
    return static_cast<T *>(ctx->priv);
}

// Draws the source rectangle sx, sy, w x h at the same place of the image: onto the display in
// direct mode, into the layer's images in real-time mode.
void DrawFxPiece(transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h);
// The end-of-frame flush rule; frame is not incremented here.
void EndFxFrame(transitionfxinfo *ctx);
// Makes the layer of a transition visible from its first frame.
void ClearFxLayerHidden(transitionfxinfo *ctx);

// Copy between bitmap pairs (RGB, or pen planes when the RGB bitmap is NULL) after clipping a
// negative source or destination side and cutting to both sizes.
void ClipCopyRect(bitmapinfo *srcrgb, bitmapinfo *srcchunky, int32_t sx, int32_t sy, bitmapinfo *dstrgb,
                  bitmapinfo *dstchunky, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t srcw,
                  int32_t srch, int32_t dstw, int32_t dsth);
// Draws a rectangle of the source into the layer's images (the images of the layer being shown are
// ctx's fx images). Nothing at a negative source position.
void BlitToFxLayer(transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                   int32_t h, uint32_t flags);
// Brings a rectangle of the target layer (image-relative) up to date on the display.
void ShowLayerRect(transitionfxinfo *ctx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags);
// Fills an alpha plane from the source's transparency over w x h.
void MakeAlphaFromSource(bitmapinfo *dstalpha, bitmapinfo *mask, bitmapinfo *alpha, int32_t w, int32_t h);
// Makes the display show frame n of a running transition.
int RedrawFxFrame(transitionfxinfo *ctx, int32_t n, int force);
// Whether the effect draws whole frames (phase 2 redraws any frame).
bool FxDrawsWholeFrames(int32_t effect);
// The fade-type effects (crossfade, fade, blend, water, strudel).
bool IsFadeTypeFx(int32_t effect);

// The frame observer: called after each frame that a transition draws (NULL: none). The player
// never sets it; the golden-frame tests capture the display through it.
typedef void (*fxframeobserver)(transitionfxinfo *ctx);
void SetFxFrameObserver(fxframeobserver observer);
fxframeobserver GetFxFrameObserver();

// The piece observer: called with every piece a renderer draws (NULL: none; tests only).
typedef void (*fxpieceobserver)(const transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h);
void SetFxPieceObserver(fxpieceobserver observer);
// Tells the piece observer of a piece that a renderer draws other than through DrawFxPiece.
void NoteFxPiece(const transitionfxinfo *ctx, int32_t sx, int32_t sy, int32_t w, int32_t h);

// Renews the pictures of a layer that stands in for a background picture: bit 1, the covered
// picture when the display's picture needs a refresh; bit 2, the new picture when the emulated
// picture was changed. Returns the bits of the pictures renewed.
enum : uint32_t {
    FXREFRESH_COVERED = 1,
    FXREFRESH_NEW = 2,
};
uint32_t RefreshFxBitmaps(transitionfxinfo *ctx, uint32_t which);

// The layer's image set that real-time mode draws into (its drawn block's work set).
bitmapset *FxLayerImages(transitionfxinfo *ctx);
