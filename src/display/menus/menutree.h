// Menu trees and the menu objects of the display library: a strip is a tree of at most three
// levels (titles, their items, sub-items) built from a script's table; menus are objects that
// displays show through their "menu" option.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

enum : uint32_t {
    MENUITEM_TOGGLE = 1,
    MENUITEM_SELECTED = 2,
    MENUITEM_DISABLED = 4,
    MENUITEM_RADIO = 8,
};

// One node of a menu tree. Back ends and adapters read it; the identifier sits third, where the
// event system reads it for the menu-select event.
struct ksos_menutreeinfo {
    ksos_menutreeinfo *next; // sibling
    char *title;             // stored behind the node; NULL for a separator
    char *id;                // NULL when none
    char *hotkey;            // NULL when none
    uint32_t flags;          // MENUITEM_
    ksos_menutreeinfo *submenu;
    void *platform;               // free for a back end's own use
    ksos_menutreeinfo *radiohead; // first item of the node's radio group, written when built
};

// The menu object (type MENU).
struct menuarrayinfo {
    objectheaderinfo header;
    menuarrayinfo *next;
    ksos_menutreeinfo *tree;
};

// Builds the tree of the table at index t (depth 0 for the strip) into *out: 0 or an error code,
// with nothing left allocated on error.
int BuildMenuTree(vmstateinfo *L, int t, int depth, ksos_menutreeinfo **out);
// Frees children first, then each node with its texts; libraryallocated 1 for trees a plugin made
// with the C library's allocator.
void FreeMenuTree(ksos_menutreeinfo *tree, int libraryallocated);
// start + the number of nodes of the tree, counted recursively.
int CountMenuItems(const ksos_menutreeinfo *tree, int start);
// Depth first (node, its submenu, its next sibling); ids compared without regard to case. *group
// gets the first item of the found item's radio run (NULL when it is no radio item).
ksos_menutreeinfo *FindMenuItem(ksos_menutreeinfo *tree, const char *id, ksos_menutreeinfo **group);

// The menu list.
menuarrayinfo **MenuListHead();
// 0 and *out, or ERR_FINDARRAY (handle) / ERR_FINDMENU with the number as error argument.
int FindMenu(ksidinfo id, menuarrayinfo **out);
// A new menu from the table at t, numbered, or automatic (its address is its handle); an existing
// menu of that number is freed first. 0 or an error code.
int CreateMenuObject(vmstateinfo *L, int32_t number, int automatic, int t, menuarrayinfo **out);
// Frees a menu: with reportmissing 0 a missing menu is no error; one a display shows gives
// ERR_MENUATTACHED.
int FreeMenuObject(vmstateinfo *L, ksidinfo id, int reportmissing);
// Shutdown: every menu goes.
void FreeMenuList(vmstateinfo *L);
