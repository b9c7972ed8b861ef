// The display as the graphics core sees it. The graphics core never sees the display layer's record:
// each display keeps a blitdisplayinfo that the display layer fills, and the display layer lends the
// core its calls upward through displayblitlinks (SetDisplayBlitLinks). The state of a running video
// dump lives here too, beside the flags of a display blit request.
#pragma once

#include "core/objecttypes.h"
#include "gfx/bitmap.h"
#include "platform/os/ksos.h"

#include <cstdint>

struct vmstateinfo;

// The program-wide state of a running video dump (the display recorder sets it).
struct videodumpinfo {
    uint32_t exists;       // a dump is set up
    uint32_t perframe;     // it records frame by frame: flushes only mark the frame
    uint32_t framechanged; // set by a flush while perframe is on
};
videodumpinfo &VideoDumpState();

// One display buffer: an RGB bitmap, and on palette displays a chunky bitmap beside it.
struct displaybufferinfo {
    bitmapinfo *rgb;
    bitmapinfo *chunky;
};

// What the graphics core reads and writes of one display. The display layer keeps it in its record,
// fills it and keeps it true; every pointer may be NULL where the display has no such thing.
struct blitdisplayinfo {
    void *display; // the display layer's record, handed back through the links

    // The drawing target (selected with the target selection).
    int32_t targetkind;                // KS_TYPE_ of the target
    int32_t targetwidth, targetheight; // the drawing target's full size
    uint32_t combomode;     // brush selected in combo mode: 0 copy, 1 composite onto it, 2 keep its alpha
    bitmapinfo *targetmask; // the selected target's planes (alpha and chunky are never both set)
    bitmapinfo *targetalpha;
    bitmapinfo *targetchunky;
    uint32_t *targetpalette;
    int32_t targetdepth;
    uint32_t doublebuffered; // double buffering (the target kind is then KS_TYPE_BRUSH)
    uint32_t animselected;   // an anim is the selected target (kind KS_TYPE_BRUSH)

    // The background picture shown and the display's two buffers.
    int32_t bgwidth, bgheight;
    uint32_t *bgpalette;
    int32_t bgdepth;
    displaybufferinfo background; // the background buffer: the picture without layers and sprites
    displaybufferinfo back;       // the back buffer: what the window shows, composed
    displaybufferinfo compose;    // the display's composition buffer (the back buffer with layers off)
    uint32_t layers;              // 0 off, 1 on
    uint32_t hwdoublebuffer;      // a hardware double buffer is on

    // Scaling: the display is scaled when the engine is on and both scaled sizes are set.
    uint32_t scaleengine;
    int32_t scaledwidth, scaledheight;

    // Refresh batches and frame pacing.
    uint32_t refreshbatch; // a BeginRefresh batch is open
    uint32_t batchneeded;  // the display or one of its satellites asks for batched refresh
    int64_t lastframe;     // monotonic microseconds at which the last paced frame was due (0: none yet)

    // The window (built-in presentation).
    uint32_t open;
    displaywindowinfo *window;
    bitmapinfo *windowbuffer; // the RGB bitmap the window shows
    int32_t width, height;    // the display's size
    int32_t offsetleft, offsettop, offsetright, offsetbottom;
};

inline bool IsDisplayScaled(const blitdisplayinfo *d) {
    return d->scaleengine && d->scaledwidth > 0 && d->scaledheight > 0;
}

// The request of the display layer's BltToDisplay and of BlitToNativeDisplay, in the order of their
// arguments.
struct displayblitrequest {
    bitmapinfo *source;
    int32_t sourcex, sourcey;
    blitdisplayinfo *display;
    int32_t destx, desty, width, height;
    int32_t scaledwidth, scaledheight; // 0: unscaled
    uint32_t flags;                    // FLUSHF_ and the display layer's own bits
    bitmapinfo *mask;
    bitmapinfo *alpha;
    bitmapinfo *chunky;
    const uint32_t *palette;
    int32_t transparentpen; // -1: none
    const void *transform;  // the display layer's transform record, or NULL
};

// RedrawDisplayRect modes.
enum : int32_t {
    REDRAW_ALL = 0,       // background, layers and sprites
    REDRAW_NOSPRITES = 1, // background and layers
    REDRAW_SPRITES = 2,   // only the sprites over what is there
};

// What the display layer lends the graphics core. Every entry may be NULL (the call is skipped;
// CurrentDisplay NULL means no display).
struct displayblitlinks {
    blitdisplayinfo *(*CurrentDisplay)(void);
    // Shows a rectangle the blit drew in the display's window, under the display flush's rules
    // (refresh batches, video dumps, scaled displays).
    void (*FlushDisplayRequest)(vmstateinfo *L, const displayblitrequest *request);
    // Draws the request straight into the display's window (adapter or native) and tells its
    // satellites: the drawing of a display with a hardware double buffer.
    void (*BltToDisplay)(vmstateinfo *L, const displayblitrequest *request);
    // Recomposes the rectangle into the display's back buffer.
    void (*RedrawDisplayRect)(vmstateinfo *L, blitdisplayinfo *display, int32_t x, int32_t y, int32_t width,
                              int32_t height, int32_t mode);
    // Non-zero when a shown sprite of the drawing target overlaps the rectangle (inclusive corners).
    int (*SpritesOverlapRect)(blitdisplayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height);
    // Shows the whole display (the end of a refresh batch).
    void (*PresentDisplay)(vmstateinfo *L, blitdisplayinfo *display);
    // A new mask of the bitmap's size, clear where playing videos cover the display, or NULL when
    // there are none; the caller frees it.
    bitmapinfo *(*BuildVideoAreaMask)(bitmapinfo *bitmap, blitdisplayinfo *display);
    // Waits for the display's next frame (an adapter's vertical wait, else PaceFrameRate) and tells
    // its satellites.
    void (*WaitDisplayVSync)(vmstateinfo *L, blitdisplayinfo *display, uint32_t flags);
};
void SetDisplayBlitLinks(const displayblitlinks *links); // NULL removes them
const displayblitlinks &DisplayBlitLinks();
// The sprite engine's SpritesOverlapRect, kept across SetDisplayBlitLinks (NULL removes it).
void SetSpriteOverlapLink(int (*overlap)(blitdisplayinfo *display, int32_t x, int32_t y, int32_t width,
                                         int32_t height));

// Flags of a display blit request (the display flush reads them; the display layer adds its own).
enum : uint32_t {
    FLUSHF_OWNBUFFER = 0x01,   // the source is the display's own buffer: it may be shown scaled
    FLUSHF_DUMP = 0x02,        // show even while a video dump records frames
    FLUSHF_DUMPEFFECT = 0x04,  // the same, for transition steps
    FLUSHF_DURINGBATCH = 0x80, // show even during a refresh batch
};
