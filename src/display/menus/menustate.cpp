// The menu items of a display and what choosing them does.
#include "display/menus/menustate.h"

#include "core/events/evtsources.h"
#include "display/display.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <new>

namespace {

// Keeps a flat list of item records beside the menu tree and changes checked and enabled states
// there when items are chosen or their attributes set. ksos_SetMenuBar fills the list by walking
// the tree, and DisplayMenu does this on demand, so the other functions reach the records through
// it. The tree's flags supply the starting states and the item kinds; later changes go to the
// records, and a rebuild starts again from the flags. Record pointers hold only until the next
// rebuild.
uint32_t Lower(uint32_t c) { return c < 128 ? static_cast<uint32_t>(std::tolower(static_cast<int>(c))) : c; }

// A separator has no title, so it ends a run of radio items just as an item of another kind does.
bool IsRadio(const ksos_menutreeinfo *n) { return n && n->title && (n->flags & MENUITEM_RADIO); }

} // namespace

int ksos_LinkRadioItem(ksos_menutreeinfo *node, ksos_menutreeinfo **head) {
    if (!(node->flags & MENUITEM_RADIO)) {
        *head = nullptr;
        return 0;
    }
    // Later members only take over the head; the selection was settled for the whole run when its
    // first item came by.
    if (*head) {
        node->radiohead = *head;
        return 0;
    }
    *head = node;
    node->radiohead = node;
    bool selected = false;
    // Looks ahead over the run and keeps the first selected item. If items 2 and 3 of three are
    // both flagged, the flag of item 3 is removed in the tree itself.
    for (ksos_menutreeinfo *n = node; IsRadio(n); n = n->next) {
        if (!(n->flags & MENUITEM_SELECTED)) continue;
        if (selected) n->flags &= ~MENUITEM_SELECTED;
        selected = true;
    }
    return selected ? 0 : 1;
}

void ksos_BuildMenu(displaymenuinfo *menu, ksos_menutreeinfo *level, int toplevel) {
    ksos_menutreeinfo *head = nullptr;
    for (ksos_menutreeinfo *n = level; n; n = n->next) {
        if (!n->title) {
            head = nullptr;
            continue;
        }
        // Titles and items with a submenu keep these defaults, enabled and unchecked, whatever
        // their flags say.
        osmenuiteminfo item{n, 0, 1, static_cast<uint32_t>(toplevel ? 1 : 0)};
        if (n->submenu || toplevel) {
            head = nullptr;
            menu->items.push_back(item);
            // The parent is appended before its children, so the list follows the tree from top to
            // bottom. A title without a submenu passes NULL, which adds nothing.
            ksos_BuildMenu(menu, n->submenu, 0);
            continue;
        }
        const int first = ksos_LinkRadioItem(n, &head);
        item.enabled = (n->flags & MENUITEM_DISABLED) ? 0 : 1;
        // A group with no selection shows its first item checked in the record, while the tree's
        // flag stays unset.
        item.checked = (n->flags & MENUITEM_SELECTED) || first ? 1 : 0;
        menu->items.push_back(item);
    }
}

int ksos_SetMenuBar(displayarrayinfo *display) {
    if (!display->menustate) {
        display->menustate = new (std::nothrow) displaymenuinfo;
        if (!display->menustate) return ERR_MEM;
    }
    displaymenuinfo *m = display->menustate;
    m->items.clear();
    m->menu = display->menu;
    if (m->menu) ksos_BuildMenu(m, m->menu->tree, 1);
    return 0;
}

displaymenuinfo *DisplayMenu(displayarrayinfo *display) {
    if (!display->menu) return nullptr;
    // Only the pointer is compared: another menu triggers a rebuild, a change inside the same menu
    // does not.
    if (!display->menustate || display->menustate->menu != display->menu)
        if (ksos_SetMenuBar(display)) return nullptr;
    return display->menustate;
}

void FreeDisplayMenu(displayarrayinfo *display) {
    delete display->menustate;
    display->menustate = nullptr;
}

osmenuiteminfo *FindMenuItemRecord(displaymenuinfo *menu, const ksos_menutreeinfo *node) {
    for (osmenuiteminfo &item : menu->items)
        if (item.node == node) return &item;
    return nullptr;
}

int ksos_SetMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *node, uint32_t set, uint32_t clear) {
    if (display->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    displaymenuinfo *m = DisplayMenu(display);
    osmenuiteminfo *item = m ? FindMenuItemRecord(m, node) : nullptr;
    // A node without a record, such as a separator, is ignored and counts as success.
    if (!item) return 0;
    if (set & MENUITEM_SELECTED) item->checked = 1;
    if (set & MENUITEM_DISABLED) item->enabled = 0;
    // Clearing comes after setting, so a bit present in both masks ends up cleared.
    if (clear & MENUITEM_SELECTED) item->checked = 0;
    if (clear & MENUITEM_DISABLED) item->enabled = 1;
    return 0;
}

int ksos_GetMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *node, uint32_t *flags) {
    *flags = 0;
    if (display->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    displaymenuinfo *m = DisplayMenu(display);
    const osmenuiteminfo *item = m ? FindMenuItemRecord(m, node) : nullptr;
    if (!item) return 0;
    if ((node->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO)) && item->checked) *flags |= MENUITEM_SELECTED;
    if (!item->enabled) *flags |= MENUITEM_DISABLED;
    return 0;
}

int SetMenuItemAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, ksos_menutreeinfo *group,
                          uint32_t set, uint32_t clear) {
    if (display->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    // Without a group the run is walked from the item itself, so radio items before it keep their
    // state; pass the group's head to reach them.
    if ((set & MENUITEM_SELECTED) && (item->flags & MENUITEM_RADIO))
        for (ksos_menutreeinfo *n = group ? group : item; IsRadio(n); n = n->next)
            if (n != item) ksos_SetMenuAttributes(display, n, 0, MENUITEM_SELECTED);
    return ksos_SetMenuAttributes(display, item, set, clear);
}

int ChooseMenuItem(displayarrayinfo *display, ksos_menutreeinfo *node) {
    displaymenuinfo *m = DisplayMenu(display);
    osmenuiteminfo *item = m ? FindMenuItemRecord(m, node) : nullptr;
    if (!item || !item->enabled || node->submenu || item->toplevel) return 0;
    uint32_t state = 0;
    if (node->flags & MENUITEM_TOGGLE) {
        item->checked = !item->checked;
        state = item->checked;
    } else if (node->flags & MENUITEM_RADIO) {
        if (item->checked) return 0;
        // One pass over the run from its head checks the chosen record and unchecks the others, so
        // no moment with two checked items reaches the event.
        for (ksos_menutreeinfo *n = node->radiohead ? node->radiohead : node; IsRadio(n); n = n->next)
            if (osmenuiteminfo *other = FindMenuItemRecord(m, n)) other->checked = n == node;
        state = 1;
    }
    return PostMenuSelectEvent(display, node, state) == 1 ? 1 : 0;
}

ksos_menutreeinfo *FindHotKeyItem(displaymenuinfo *menu, uint32_t key) {
    key = Lower(key);
    for (const osmenuiteminfo &item : menu->items) {
        const ksos_menutreeinfo *n = item.node;
        // Titles, submenu parents and disabled items do not answer to a hot key; of several items
        // with the same key, the first in list order wins.
        if (item.toplevel || n->submenu || !item.enabled || !n->hotkey || !n->hotkey[0]) continue;
        if (Lower(static_cast<unsigned char>(n->hotkey[0])) == key) return item.node;
    }
    return nullptr;
}
