// The display adapter bridge: every window operation of the display library goes to the installed
// display adapter (a plugin that replaces the platform's windows) when there is one, else to the
// platform. Plugins install the adapter through SetDisplayAdapter; what else they call on displays
// is in displayplugin.h.
#pragma once

#include "core/plugins/pluginabi.h"
#include "display/display.h"

#include <vector>

// Adapter capability bits this build reads.
enum : uint32_t {
    ADAPTERCAP_IRREPLACEABLE = 0x1,
    ADAPTERCAP_SCALES = 0x8,
    ADAPTERCAP_SLEEP = 0x100,
    ADAPTERCAP_VWAIT = 0x200,
    ADAPTERCAP_MONITORS = 0x400,
    ADAPTERCAP_GRABSCREEN = 0x800,
    ADAPTERCAP_DRAWCLOSED = 0x1000,
    ADAPTERCAP_PENSOURCES = 0x2000,
    ADAPTERCAP_MENUS = 0x20000, // the adapter shows menus (display/menus/menuadapter.h)
};

// ---- The adapter ----

int HasDisplayAdapter();
// The installed adapter's plugin, NULL for the built-in windows.
const plugindescinfo *DisplayAdapterPlugin();
uint32_t DisplayAdapterCaps();
// SetDisplayAdapter of the plugin interface: only a plugin with the display-adapter capability
// (else ERR_WRONGUSAGE), only while plugins initialise at start-up and never over an irreplaceable
// adapter (else ERR_SETADAPTER). Tags: 1 pixel format, 2 hook bits, 3 feature word.
int SetDisplayAdapter(plugindescinfo *plugin, uint32_t caps, const plugintaginfo *tags);
// The same without the start-up check (the runtime's own installing, and tests); NULL removes it.
int InstallDisplayAdapter(plugindescinfo *plugin, uint32_t caps, const plugintaginfo *tags);
// The style flags handed to the adapter's OpenDisplay and DetermineBorderSizes.
uint32_t AdapterStyleFlags(const displayarrayinfo *display);
// The display's window handle: the adapter's, or the platform's window record while open.
void *DisplayWindowHandle(const displayarrayinfo *display);

// ---- Bridges ----

// Frame sizes into the record (left, top, and the totals).
void GetDisplayBorderSizes(displayarrayinfo *display);
// The adapter's OpenDisplay with the display's tags; its answer written back. 0 or ERR_WINDOW.
int OpenAdapterWindow(vmstateinfo *L, displayarrayinfo *display);
// The adapter's CloseDisplay: 0 or its error (the handle is kept then).
int CloseAdapterWindow(displayarrayinfo *display);
void SetDisplayWindowTitle(displayarrayinfo *display);
int ShowHideDisplayWindow(displayarrayinfo *display, int hide);
// Moves and sizes the window to the record's geometry: 0 or the adapter's error.
int SizeMoveDisplayWindow(displayarrayinfo *display);
void MoveDisplayWindow(displayarrayinfo *display);
void ActivateDisplayWindow(displayarrayinfo *display, int flag);
// BltToDisplay's adapter step: the request drawn through the adapter's BltBitMap (scaled and pens
// converted first unless the adapter does that itself).
void BlitToAdapter(displayarrayinfo *display, const displayblitrequest *request);

// ---- Pointers ----

// A pointer image from ARGB pixels (the adapter's or the platform's): 0 and *handle, or
// ERR_POINTERIMG. An adapter takes no second source.
int CreateDisplayPointer(const uint32_t *argb, const void *second, int32_t hotx, int32_t hoty, void **handle,
                         int32_t *width, int32_t *height);
void FreeDisplayPointer(void *handle);
// Only while the window is open; then the satellites that asked for pointer messages hear of it.
// kind: 0 the arrow, 1 busy, 2 the pointer image handle.
void SetDisplayPointer(displayarrayinfo *display, void *handle, int kind);
void ShowHideDisplayPointer(displayarrayinfo *display, int show);
// x, y in window pixels.
void MoveDisplayPointer(displayarrayinfo *display, int32_t x, int32_t y);
// The pointer in window pixels and the qualifiers while the window is open, else the last values
// read while it was.
void GetDisplayMousePos(displayarrayinfo *display, int32_t *x, int32_t *y);
uint32_t GetDisplayQualifiers(displayarrayinfo *display);

// ---- Drawing straight onto the window (colours 0xRRGGBB) ----

// Through the adapter while its window exists (open, or closed with ADAPTERCAP_DRAWCLOSED), else
// into the built-in window unless the display flips in hardware; the satellites hear of it in any
// case.
void FillDisplayRect(displayarrayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour);
void WriteDisplayPixel(displayarrayinfo *display, int32_t x, int32_t y, uint32_t colour);
void DrawDisplayLine(displayarrayinfo *display, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour);
// Only an adapter clears a window.
void ClearDisplay(displayarrayinfo *display, uint32_t colour);

// ---- Time and the main loop ----

// The adapter's sleep (ADAPTERCAP_SLEEP), else the platform's, which keeps handling events: 0 or
// its error (ERR_USERABORT when the user quits meanwhile).
int DisplaySleep(vmstateinfo *L, uint32_t milliseconds);
// The adapter's vertical wait (ADAPTERCAP_VWAIT and a window), else the built-in frame pacing; then
// the satellites that asked for it hear of it. flip: for a double-buffer flip.
void WaitDisplayVSync(vmstateinfo *L, displayarrayinfo *display, int flip);
// Asks the adapter to run one iteration of its event loop: 1, or 0 without an adapter. While an
// adapter is installed it is the platform's wake-up of the main loop, which any thread may call.
int ForceAdapterEventLoop();
// Runs the main chunk: inside the adapter's own main loop when it has one (runchunk is its
// callback), else runchunk(L) directly. The result of the chunk.
int RunMainChunkThroughAdapter(vmstateinfo *L, int (*runchunk)(vmstateinfo *L));

// ---- Monitors ----

// One entry of the adapter's monitor report ({x, y, width, height}) or mode report ({width,
// height}).
struct adaptermonitorentry {
    int32_t v[4];
};
// With an adapter that reports monitors (ADAPTERCAP_MONITORS): 1, and in *entries the report of
// kind 0 (monitors) or 1 (screen modes) for the monitor up to its end entry, or in *err the
// adapter's error. 0 when the platform answers.
int AdapterMonitorReport(int32_t kind, int32_t monitor, std::vector<adaptermonitorentry> *entries, int *err);

// ---- Screen grabs ----

// What the screen shows in the rectangle (desktop units) as a new opaque RGB bitmap of its size:
// through the adapter that offers grabs (ADAPTERCAP_GRABSCREEN, asked with the display's window
// handle; display may be NULL), else the platform's grab of the desktop. 0, ERR_WRONGUSAGE for an
// empty or too large rectangle, ERR_GRABSCREEN when the adapter gives no pixels, the platform's
// error, or the bitmap's ERR_BITMAP / ERR_LOCKBMAP.
int GrabDisplayPixels(displayarrayinfo *display, int32_t x, int32_t y, int32_t width, int32_t height,
                      bitmapinfo **out);

// Frees the adapter bridge's cached bitmaps and forgets the adapter (shutdown).
void FreeDisplayBridge();
