// Displays: the record of one script window (or full screen) with its background picture, the
// display list with its lock, the current display and the lookups. Creating, opening, closing and
// the script library live beside this in displaycreate, displaywindow and displaylib.
#pragma once

#include "core/applet/declarations.h"
#include "core/events/dispatch.h"
#include "core/objects.h"
#include "display/bgpic/bgpic.h"
#include "gfx/bitmap.h"
#include "gfx/blitdisplay.h"
#include "platform/os/ksos.h"

#include <cstdint>
#include <mutex>

constexpr int32_t KS_KEEPPOSITION = 100000;
constexpr int32_t KS_KEEPPOSITION2 = 200000;
constexpr int32_t KS_NATIVE = -110000;

enum : int32_t {
    DISPSTATE_CLOSED = 0,
    DISPSTATE_OPEN = 1,
    DISPSTATE_MINIMIZED = 2,
};

enum : int32_t {
    DISPMODE_WINDOWED = 1,
    DISPMODE_FULLSCREEN = 2,
    DISPMODE_ASK = 3,
    DISPMODE_MODEREQUESTER = 4,
    DISPMODE_FAKEFULLSCREEN = 6,
    DISPMODE_FULLSCREENSCALE = 7,
    DISPMODE_SYSTEMSCALE = 8,
    DISPMODE_MODESWITCH = 9,
    DISPMODE_AUTOFULLSCREEN = 10,
    DISPMODE_LAYERFULLSCREEN = 11,
};

// Style bits of a display.
enum : uint32_t {
    DSTYLE_BORDERLESS = 0x1,
    DSTYLE_SIZEABLE = 0x2,
    DSTYLE_FIXED = 0x4,
    DSTYLE_NOMODESWITCH = 0x8,
    DSTYLE_HIDEPOINTER = 0x10,
    DSTYLE_NOHIDE = 0x20,
    DSTYLE_AUTOSCALE = 0x40,
    DSTYLE_SMOOTHSCALE = 0x80,
    DSTYLE_LAYERSCALE = 0x100,
    DSTYLE_ACTIVE = 0x400,
    DSTYLE_HIDDEN = 0x800,
    DSTYLE_LAYERS = 0x1000,
    DSTYLE_USEQUARTZ = 0x2000,
    DSTYLE_NOCLOSE = 0x4000,
    DSTYLE_KEEPPROPORTIONS = 0x8000,
    DSTYLE_FITSCALE = 0x10000,
    DSTYLE_HIDEFROMTASKBAR = 0x80000,
    DSTYLE_ALWAYSONTOP = 0x400000,
    DSTYLE_DISABLEBLANKER = 0x1000000,
    DSTYLE_TRAPRMB = 0x20000000,
    DSTYLE_REMEMBERPOSITION = 0x8000000,
};

// Option bits of a display.
enum : uint32_t {
    DOPT_SCALESWITCH = 0x2,
    DOPT_SCALESWITCHGIVEN = 0x4,
    DOPT_KEEPPROPORTIONSGIVEN = 0x8,
    DOPT_SMOOTHSCALEGIVEN = 0x10,
};

// The drawing state kept while an off-screen target is selected.
struct savedtargetinfo {
    uint32_t active;
    uint32_t layers;
    int32_t cursorx, cursory, leftmargin, rightmargin;
};

// A display's software double buffer (display/refresh/dbuffer): drawing goes into the drawing
// picture, Flip copies the changed areas into the shown picture.
struct displaydbinfo {
    bitmapinfo *shownrgb, *shownchunky; // what the window shows while double buffering
    bitmapinfo *drawrgb, *drawchunky;   // where drawing goes
    bgpicarrayinfo *target;             // owned (new); stands for the drawing picture as drawing target
    uint32_t suspended;                 // another drawing target is selected meanwhile
    uint32_t hwsuspended;               // the same for an adapter's hardware double buffer
    uint32_t shownbehind; // Flip showed frames straight from the drawing picture: the window bitmap
                          // holds the newest shown frame, the shown picture an older one
};

struct dispsatelliteinfo;
struct videoframeinfo;
struct menuarrayinfo;
struct displaymenuinfo;

struct displayarrayinfo {
    objectheaderinfo header;
    displayarrayinfo *next;
    uint32_t layers;
    int32_t targetkind;
    bgpicarrayinfo *bgpic;
    uint32_t ownbgpic;
    // The picture side (display/bgpic): the display's picture (the BGPic's shown set, not owned:
    // the background of composition, and where drawing goes with layers off), the back buffer that
    // composition fills, the window-shape planes of a scaled display, the refresh list, the drawing
    // target and the text state saved while another target is selected.
    bitmapinfo *bgcopyrgb, *bgcopychunky;
    bitmapinfo *backrgb, *backchunky;
    // The band that large refreshes of an RGB back buffer are composed in (CreateBandBitmap, the back
    // buffer's size, its rows repeating every bandrows rows), or NULL: made and freed with the back
    // buffer.
    bitmapinfo *bandrgb;
    uint32_t bandrows;
    // Where the back buffer is behind the window: a large refresh shows its composed rows in the
    // window without writing them to the back buffer, which composes those areas when it is next read
    // (SettleBackBuffer). At most four rectangles, the last taking in the rest; backkept is set once
    // the back buffer was read behind the window, and large refreshes then write it again.
    ksrect backlag[4];
    uint32_t backlagcount;
    uint32_t backkept;
    bitmapinfo *shapemask, *shapealpha;
    rectctrlinfo refresh;
    bitmapset target;
    uint32_t doublebuffer;
    displaydbinfo dbuffer; // the software double buffer's pictures
    savedtargetinfo saved;
    uint32_t backdrop; // the backdrop window of another display's backfill
    // The backdrop display behind this full screen while it is open; on a backdrop, its owner.
    displayarrayinfo *backdropdisplay, *backdropowner;
    uint32_t resourcemonitor; // shows the resource monitor
    int32_t x, y, width, height;
    int32_t state;
    displayfillinfo fill;
    uint32_t style, options;
    char title[256];
    int32_t borderleft, bordertop, borderwidth, borderheight;
    ksreginfo dragregions[KS_MAX_DISPLAY_REGIONS], dragunscaled[KS_MAX_DISPLAY_REGIONS];
    ksreginfo sizeregions[KS_MAX_DISPLAY_REGIONS], sizeunscaled[KS_MAX_DISPLAY_REGIONS];
    int32_t dragcount, sizecount;
    uint32_t draggiven, sizegiven;
    uint32_t autoscale, layerscale;
    int32_t letterbox[4];
    int32_t scalewidth, scaleheight;
    uint32_t smoothscale;
    double scalex, scaley;
    displayinputinfo *input; // owned; scratch copies of the record share it
    int32_t cursorx, cursory, leftmargin, rightmargin;
    uint32_t reopen;
    uint32_t hwdoublebuffer; // an adapter flips the display's buffers
    int32_t orientation;
    uint32_t fullscreen, fullscreenscale, fakefullscreen;
    int32_t monitor, monitortorestore;
    dispmodeinfo mode;
    // The window's placement before it went full screen.
    int32_t savedx, savedy;
    uint32_t savedstyle, placementsaved;
    uint32_t xrelative, yrelative;
    char *placement; // "__placement", ksos_AllocMem
    int32_t restorewidth, restoreheight;
    uint32_t hasscalefactor;
    double scalefactor, requestedscalefactor;
    int32_t immersive;
    dispsatelliteinfo *satellites, *exclusivesatellite;
    std::mutex *framelock;       // owned; guards the video frame queue against the video threads
    videoframeinfo *videoframes; // queued by the video engine, drawn on the main thread
    bitmapinfo *windowbitmap;    // what the platform window shows (RGB, the picture's size)
    blitdisplayinfo blit;        // what the graphics core reads of the display (SyncBlitRecord)
    displaywindowinfo *window;   // the platform's window record, NULL while none exists
    void *adapterwindow;         // the display adapter's window handle while its window exists
    // What the adapter said when it opened the window: it batches refreshes, it can show
    // transitions, it keeps the palette.
    uint32_t adapterbatching, adaptertransition, adapterpalette;
    // The pointer position (window pixels) and qualifiers last read while the window was open.
    int32_t lastmousex, lastmousey;
    uint32_t lastqualifiers;
    menuarrayinfo *menu;        // the menu strip the display shows (not owned), NULL: none
    displaymenuinfo *menustate; // owned (display/menus): the built items and their states
    // The text cursor's tab stops (pixel positions, ascending) that Print and InKeyStr use.
    int32_t tabstops[32];
    int32_t tabcount;
};

// ---- The display list ----

// The list's lock: held while linking, unlinking and walking from other contexts.
std::mutex &DisplayListLock();
displayarrayinfo *FirstDisplay();
displayarrayinfo *CurrentDisplay();
void SetCurrentDisplay(displayarrayinfo *display);
// Appends under the lock and gives the record its type and identifier (number, or its own address as
// the handle when automatic).
void LinkDisplay(displayarrayinfo *display, int32_t number, int automatic);

// 0 and *out, or ERR_FINDARRAY (handle) / ERR_FINDDISPLAY with the number as error argument.
int FindDisplay(ksidinfo id, displayarrayinfo **out);
displayarrayinfo *FindDisplayByHandle(const displaywindowinfo *window);

// The values of a new record before options apply: 0 or ERR_MEM.
int InitDisplayRecord(displayarrayinfo *display);
// Frees what the record owns (not the record); at shutdown the own BGPic is left to its library.
void FreeDisplayRecord(displayarrayinfo *display, int atshutdown);
// Refuses the current display (ERR_FREEADISPLAY); closes an open window, unlinks and frees. With
// reportmissing 0 a missing display is not an error.
int FreeDisplayObject(vmstateinfo *L, ksidinfo id, int reportmissing);
// Shutdown: closes every window and frees every record; the list is empty afterwards.
void FreeDisplayLibrary(vmstateinfo *L);

// ---- Bits the other display modules share ----

// x and y multiplied by the display's scale factor, unless below 1 or a keep-position value.
int32_t ScaleByFactor(int32_t v, double factor);
// Fills the display's record for the graphics core from the display.
void SyncBlitRecord(displayarrayinfo *display);
