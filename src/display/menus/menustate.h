// The menu items of a display: built from the strip of the menu the display shows, with the checked
// and enabled state of each item, radio groups kept consistent, choosing an item (the menu-select
// event) and the item attributes. The items live with the display record, so their states survive
// closing and reopening the window.
#pragma once

#include "display/menus/menutree.h"

#include <cstdint>
#include <vector>

struct displayarrayinfo;

// One built item (a title, an item or a sub-item; separators have none).
struct osmenuiteminfo {
    ksos_menutreeinfo *node;
    uint32_t checked;
    uint32_t enabled;
    uint32_t toplevel;
};

struct displaymenuinfo {
    menuarrayinfo *menu = nullptr; // what the items were built from
    std::vector<osmenuiteminfo> items;
    // The strip drawn in the window (display/menus/menustrip): the open title (-1: none), the
    // highlighted items of the drop-down and of its open submenu, whether the button is still held
    // from the press that opened it, and the layer's pixels.
    int open = -1;
    ksos_menutreeinfo *hot = nullptr, *subhot = nullptr, *sub = nullptr;
    bool tracking = false;
    std::vector<uint32_t> pixels;
};

// Links a node into the running radio group (*head): 1 when it starts a group of which no item is
// selected (its first item is then shown checked), else 0.
int ksos_LinkRadioItem(ksos_menutreeinfo *node, ksos_menutreeinfo **head);
// Builds the items of one level and its submenus, appending them to the list.
void ksos_BuildMenu(displaymenuinfo *menu, ksos_menutreeinfo *level, int toplevel);
// Rebuilds the display's items from the menu it shows now: 0 or ERR_MEM.
int ksos_SetMenuBar(displayarrayinfo *display);
// The items of the display, rebuilt first when its menu changed; NULL when it shows no menu.
displaymenuinfo *DisplayMenu(displayarrayinfo *display);
void FreeDisplayMenu(displayarrayinfo *display);
// The built item of a node, NULL when none.
osmenuiteminfo *FindMenuItemRecord(displaymenuinfo *menu, const ksos_menutreeinfo *node);

// The item attributes of the built-in menus: 0, or ERR_CLOSEDDISPLAY while the window is closed.
int ksos_SetMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *node, uint32_t set, uint32_t clear);
int ksos_GetMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *node, uint32_t *flags);
// Selecting a radio item deselects the others of its run first; then the item's bits change.
int SetMenuItemAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, ksos_menutreeinfo *group,
                          uint32_t set, uint32_t clear);

// The user chose an item: toggles flip, radio items check one of their group, and the
// menu-select event is posted (not for the radio item that was checked already, nor for a
// disabled item or a title). 1 when an event was posted, else 0.
int ChooseMenuItem(displayarrayinfo *display, ksos_menutreeinfo *node);
// The enabled leaf item whose hot key is that character (compared in lower case), NULL when none.
ksos_menutreeinfo *FindHotKeyItem(displaymenuinfo *menu, uint32_t key);
