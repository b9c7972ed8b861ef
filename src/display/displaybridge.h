// The display adapter bridge: every window operation of the display library goes to the installed
// display adapter (a plugin that replaces the platform's windows) when there is one, else to the
// platform. This file also holds what plugins call on displays: installing the adapter, reading a
// display's attributes, presenting a display by its window handle.
#pragma once

#include "core/plugins/pluginabi.h"
#include "display/display.h"

// Adapter capability bits this build reads.
enum : uint32_t {
    ADAPTERCAP_IRREPLACEABLE = 0x1,
    ADAPTERCAP_SCALES = 0x8,
    ADAPTERCAP_MONITORS = 0x400,
    ADAPTERCAP_DRAWCLOSED = 0x1000,
    ADAPTERCAP_PENSOURCES = 0x2000,
};

// ---- The adapter ----

int HasDisplayAdapter();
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

// ---- For plugins ----

// Answers tags 1-11 about the display of a window handle (or, with tag 10 set, of a satellite):
// the number answered, or -1 when no display has it.
int GetDisplayAttrsForPlugin(void *handle, plugintaginfo *tags);
// Presents the display of a window handle: 0, or ERR_FINDDISPLAY with error argument 0.
int RefreshDisplayByHandle(void *handle);
// Fills the graphics sub-table's display slots (library init) or empties them (NULL tables).
void InstallDisplayPluginFunctions(int install);
// Frees the adapter bridge's cached bitmaps and forgets the adapter (shutdown).
void FreeDisplayBridge();
