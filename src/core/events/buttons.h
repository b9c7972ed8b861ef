// Buttons: invisible hot areas of a background picture that turn mouse activity into callbacks
// (presses and releases of the three mouse buttons, the pointer entering and leaving). A simple
// button is a rectangle in picture pixels; a layer button follows a layer of the picture. The
// pictures and layers belong to the display layer, which reaches this module through buttonlinks.
// Main thread only.
#pragma once

#include "core/events/eventqueue.h"
#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

struct displayarrayinfo;

enum : uint32_t {
    BUTTON_SIMPLE = 0,
    BUTTON_LAYER = 1,
};

// Handler slots of a button, in this order.
enum : int {
    BH_MOUSEOVER,
    BH_MOUSEOUT,
    BH_MOUSEDOWN,
    BH_MOUSEUP,
    BH_RIGHTMOUSEDOWN,
    BH_RIGHTMOUSEUP,
    BH_MIDMOUSEDOWN,
    BH_MIDMOUSEUP,
    KS_NUM_BUTTON_HANDLERS
};

// One button (allocated zeroed); the picture's list is singly linked, newest first.
struct ksBGPicButton {
    ksBGPicButton *next;
    ksidinfo id; // handle = the record itself for an automatic id
    uint32_t kind;
    int32_t left, top, right, bottom; // inclusive, picture pixels; a layer button holds 0, 0, -1, -1
    uint32_t enabled;
    uint32_t leftpressed, rightpressed, midpressed; // from a press the button took to its release
    uint32_t over;                                  // the pointer is over the button
    uint32_t handlers[KS_NUM_BUTTON_HANDLERS];      // registry references, KS_NOREF: none
    void *layer;                                    // layer buttons; the layer points back
    uint32_t pixelexact, noautohide, zorder;
    uint32_t userdata; // registry reference, KS_NOREF: none
};
static_assert(sizeof(ksBGPicButton) == 120);

// A layer's geometry as last drawn, in picture pixels.
struct buttonlayerinfo {
    uint32_t visible;
    int32_t left, top, width, height;
    uint32_t hasclip;
    int32_t clipleft, cliptop, clipwidth, clipheight;
    const uint8_t *clipmask; // NULL or one bit per pixel of the clip rectangle, MSB first
    uint32_t clipmodulo;     // bytes per row of the mask
};

// What buttons need from the display layer; filled by it at start-up. Without a function the
// matching feature answers as if nothing were there (no target, no layer, no hit).
struct buttonlinks {
    // The background picture of the current drawing target (a display or a picture): 0, or
    // ERR_BGPICBUTTON when the target is neither. With forcreate set and double buffering on, the
    // current display's picture.
    int (*target)(int forcreate, void **bgpic);
    ksidinfo (*bgpicid)(void *bgpic);
    ksBGPicButton **(*buttonlist)(void *bgpic); // the picture's list head
    void (*bgpicsize)(void *bgpic, int32_t *width, int32_t *height);
    void *(*displaybgpic)(displayarrayinfo *display); // the picture the display shows
    // The pointer now, in window pixels of the display.
    void (*pointer)(displayarrayinfo *display, int32_t *x, int32_t *y);
    // Window pixels to picture pixels: the content offset subtracted, then divided by the scale
    // factors (truncating); with autoscaleonly only when the display scales automatically.
    void (*topicture)(displayarrayinfo *display, int32_t *x, int32_t *y, int autoscaleonly);
    // A position constant resolved for an object of that size inside the picture.
    int32_t (*resolvex)(int32_t x, int32_t size, int32_t area);
    int32_t (*resolvey)(int32_t y, int32_t size, int32_t area);
    // Layers: the layer that argument idx names (number or name): 0 or ERR_LAYERRANGE.
    int (*findlayer)(vmstateinfo *L, void *bgpic, int idx, void **layer);
    ksBGPicButton *(*layerbutton)(void *layer);
    void (*setlayerbutton)(void *layer, ksBGPicButton *button);
    void (*layergeometry)(void *layer, buttonlayerinfo *out);
    // 1 when the layer's current image has a set pixel at the point (layer coordinates).
    int (*layerpixelhit)(void *layer, int32_t x, int32_t y);
    // The picture's layers from the top down.
    void *(*toplayer)(void *bgpic);
    void *(*layerbelow)(void *bgpic, void *layer);
    // 1-based position of the layer in the picture's layer list (-1 when absent) and its name.
    int32_t (*layerposition)(void *bgpic, void *layer);
    const char *(*layername)(void *layer);
};
void SetButtonLinks(const buttonlinks *links); // copied; NULL clears them
const buttonlinks &GetButtonLinks();

// The dispatcher's and the invoker's links to this module.
void ConnectButtons();

// Iteration in hit order: the picture's list (without z-ordered layer buttons), then the
// z-ordered layer buttons of the layers from the top down. Start with a zeroed iterator.
struct buttoniterinfo {
    void *bgpic;
    ksBGPicButton *current;
    void *layer;
    int firstphasedone;
};
// With activeonly only enabled simple buttons and enabled layer buttons whose layer is visible or
// that have no auto hide.
ksBGPicButton *NextButtonHit(buttoniterinfo *iterator, int activeonly);
// 1 when the point (window pixels of the display) hits the button.
int HitTestButtons(displayarrayinfo *display, int32_t x, int32_t y, const ksBGPicButton *button);

// Releases the button's references, clears its layer's back pointer, purges its waiting events,
// unlinks and frees it. 0, or ERR_FINDARRAY / ERR_FINDBUTTON when it is not in the picture's list.
int UnlinkButton(vmstateinfo *L, void *bgpic, ksBGPicButton *button);
// Frees every button of the picture (the picture is being freed); L may be NULL at shutdown.
void FreeButtons(vmstateinfo *L, void *bgpic);
// Clears the three pressed flags of every simple and layer button.
void ResetButtonStates(void *bgpic);

// The dispatcher's steps: a pointer-button entry (types 1, 2, 16) against the display's buttons,
// and the over and out update from the display's pointer. 0 or ERR_MEM.
int DispatchButtonPress(vmstateinfo *L, displayarrayinfo *display, const oseventcopyinfo *entry);
int DispatchButtonHover(vmstateinfo *L, displayarrayinfo *display);

// The commands.
int MakeButtonCommand(vmstateinfo *L);
int DeleteButtonCommand(vmstateinfo *L);
int EnableButtonCommand(vmstateinfo *L);
int DisableButtonCommand(vmstateinfo *L);
int DumpButtonsCommand(vmstateinfo *L);
