// The SDL side of display windows, private to the Linux back end: the back end's part of a window
// record, the list of open windows, the links to the runtime, and the steps that the window, input,
// presenting and pump modules share.
#pragma once

#include "platform/linux/ksos_sdlapi.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/ksos.h"

// The back end's part of a window record; the SDL objects exist while the window is open.
struct oswindowinfo {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;     // streaming, the bitmap's size and pixel format
    SDL_Texture *menutexture = nullptr; // the menu strip's layer, blended over the content
    int menutexturewidth = 0, menutextureheight = 0;
    int texturewidth = 0, textureheight = 0;
    uint32_t textureformat = 0;
    // What changed in the bitmap since the texture was last brought up to date (bitmap pixels), and
    // the rectangles of the display's picture that the bitmap takes before then (through the
    // picture copy link); pendingsince is the monotonic time of the oldest change (0: nothing
    // waits), refreshperiod the screen's frame in microseconds.
    struct dirtyrects {
        static constexpr int kMost = 128;
        SDL_Rect rects[kMost]{};
        int count = 0;
        bool whole = false;
    };
    dirtyrects changed, picture;
    int64_t pendingsince = 0;
    int64_t refreshperiod = 16667;
    // The renderer draws in software into the window's own pixels, which stay between presents;
    // painted: the whole view has been drawn since the texture was made.
    bool softwarerenderer = false;
    bool painted = false;
    // The window was last shown from a bitmap whose solid fill was still deferred, without the
    // texture: the next present uploads the whole bitmap.
    bool texturestale = false;
    // The window's bitmap whose pixels are the framebuffer's memory (NULL: none), that framebuffer,
    // and the window's size in points when the bitmap took it (see PresentIntoFramebuffer).
    osbitmapinfo *adopted = nullptr;
    SDL_Surface *adoptedsurface = nullptr;
    int adoptedw = 0, adoptedh = 0;
    uint32_t windowid = 0;
    // Where this layer last put the window itself (points): a move or size event that reports it
    // again is the echo of our own change and is not reported.
    int placedx = 0, placedy = 0, placedw = 0, placedh = 0;
    bool shapedwindow = false;
    // A window drag inside a drag region: the global pointer and the window origin at its start.
    bool dragging = false;
    int dragmousex = 0, dragmousey = 0, dragwinx = 0, dragwiny = 0;
    // Files of a drop that is still arriving.
    std::vector<std::string> dropped;
    bool dropping = false;
    // Key codes posted for a pressed physical key, so that its release repeats them.
    struct heldkey {
        bool pressed = false;
        int32_t raw = -1;
        int32_t key = -1;
    };
    heldkey held[SDL_NUM_SCANCODES];
    // The full-screen mode chosen by ksos_SetScreenMode (w 0: the desktop's own mode).
    SDL_DisplayMode mode{};
    // A backfill surrounds the full screen: unless the mode has exactly the display's size, the
    // display is a window of its own size above the backfill rather than a full-screen window.
    bool backfilled = false;
};

namespace kslinux {

const ksos_inputlinks &InputLinks();
const ksos_displaylinks &DisplayLinks();

// Open windows in the order they were opened.
const std::vector<displaywindowinfo *> &OpenWindows();
displaywindowinfo *FindWindow(uint32_t windowid);

// Posts a platform event for the record's display; false when the queue refused it.
bool PostWindowEvent(displaywindowinfo *record, uint32_t type, uint32_t v1, uint32_t v2, uint32_t v3,
                     void *payload = nullptr);

// Display units <-> points, truncating toward zero.
int ToPoints(double units, double scale);
int32_t ToUnits(double points, double scale);

// Takes a window or input event of SDL and acts on it; false for events that concern no window.
bool TranslateWindowEvent(const SDL_Event &event);
bool TranslateInputEvent(const SDL_Event &event);

// Presents the last uploaded bitmap again (after an expose or a restore).
void RepaintWindow(displaywindowinfo *record);
// Uploads what changed in the bitmap and presents the window now.
void PresentWindowNow(displaywindowinfo *record);
// Forgets what a window had not yet shown (it closes) and reads its screen's refresh period (it opens).
void ResetWindowChanges(displaywindowinfo *record);
// Lays the view out in the window's current content size.
void LayoutWindow(displaywindowinfo *record);
void FreeWindowTexture(displaywindowinfo *record);
// Gives the window's bitmap its own pixels back where they were the framebuffer's memory; with keep,
// what the framebuffer shows is copied into them first. Before the window or its renderer goes.
void ReturnFramebuffer(displaywindowinfo *record, bool keep);
// Watches SDL's events for windows whose size changes, which makes SDL replace their framebuffers:
// each gives its framebuffer back at once, while the old one still exists. Main thread only.
void WatchFramebuffers(bool on);

// Tests: a backing scale in place of the system's (0: the system's).
void SetBackingScaleOverride(double scale);

// Frees the built-in pointers (before SDL goes down).
void FreeDefaultPointers();

// The SDL video subsystem is up (ksos_InitApplication has succeeded).
bool ApplicationUp();
// Brings the application up on first use (start-up opens it only with the first window): true when
// it is up.
bool EnsureApplication();

// SDL reports a change of the clipboard: posted to the windows unless it is the notice of a write
// of ours that was posted already (or the X11 watch below reports changes there).
void ClipboardChangedOutside();
// On X11, where SDL does not report changes that other programs make, the owner of the clipboard
// is looked at (at most every quarter second while a window is open): a new owner that is not our
// own write is posted as a change. True when one was posted.
bool WatchClipboardOwner();

// Sets the window icon that ksos_SetWindowIconImage keeps (none: nothing is done).
void ApplyWindowIcon(SDL_Window *window);

} // namespace kslinux

// Last: the SDL names called from here on go through the table.
#include "platform/linux/ksos_sdlcalls.h"
