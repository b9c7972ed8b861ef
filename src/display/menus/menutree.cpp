// Menu trees built from script tables, and the menu object list.
#include "display/menus/menutree.h"

#include "core/errors/errors.h"
#include "display/display.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The menu list. Main thread only.
menuarrayinfo *g_menus = nullptr;

// An entry whose depth has reached this value may not carry a table of its own. Titles are built
// at depth 0 and sub-items at depth 2, so a table under a sub-item meets 2 >= 2 and gives
// ERR_MENUCOMPLEXITY.
constexpr int kMaxDepth = 2; // titles, items, sub-items

// n counts the bytes without the terminator, which is added here. The caller owns the copy; NULL
// means out of memory.
char *CopyString(const char *s, size_t n) {
    auto *copy = static_cast<char *>(ksos_AllocMem(n + 1, 0));
    if (!copy) return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = 0;
    return copy;
}

// A string field of the entry at t copied (*out NULL when absent or not a string): false on ERR_MEM.
bool CopyField(vmstateinfo *L, int t, const char *field, char **out) {
    *out = nullptr;
    // The push shifts negative stack indices, so t has to be an absolute index, as BuildEntry's
    // vm_GetTop value is.
    vm_PushString(L, field);
    vm_GetTable(L, t);
    bool ok = true;
    if (vm_GetType(L, -1) == VMT_STRING) {
        const char *s = vm_ToString(L, -1);
        ok = (*out = CopyString(s, std::strlen(s))) != nullptr;
    }
    // Drops the field's value again; s points into that value, which is why the copy is taken
    // before this.
    vm_SetTop(L, -2);
    return ok;
}

// Reads flags, id and hotkey of an item entry at t.
int ReadItemFields(vmstateinfo *L, int t, ksos_menutreeinfo *node) {
    vm_PushString(L, "flags");
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) == VMT_NUMBER)
        node->flags = static_cast<uint32_t>(vm_NumberToInteger(vm_ToNumber(L, -1)));
    vm_SetTop(L, -2);
    // Flags holding both bits, such as 1 + 8 = 9, are refused before any text is copied.
    if ((node->flags & MENUITEM_TOGGLE) && (node->flags & MENUITEM_RADIO)) return ERR_RADIOTOGGLEMENU;
    // When the second copy fails, the first stays in the node. The node is already linked into the
    // tree by then, so BuildMenuTree's clean-up frees it.
    if (!CopyField(L, t, "id", &node->id) || !CopyField(L, t, "hotkey", &node->hotkey)) return ERR_MEM;
    return 0;
}

// A node with its title stored behind it (NULL title: a separator).
ksos_menutreeinfo *NewNode(const char *title, size_t length) {
    // Node and title share one block, so FreeMenuTree has no separate free for the title, and the
    // title must not be replaced by a pointer to other memory.
    const size_t extra = title ? length + 1 : 0;
    auto *node = static_cast<ksos_menutreeinfo *>(ksos_AllocMem(sizeof(ksos_menutreeinfo) + extra, 1));
    if (!node || !title) return node;
    node->title = reinterpret_cast<char *>(node + 1);
    std::memcpy(node->title, title, length);
    node->title[length] = 0;
    return node;
}

// One entry (a table at index e): its node appended at *tail.
int BuildEntry(vmstateinfo *L, int e, int depth, ksos_menutreeinfo ***tail) {
    // Index 0 of an entry holds its title, index 1 its submenu table; flags, id and hotkey are
    // named fields of the same table.
    vm_RawGetIndex(L, e, 0);
    const int titletype = vm_GetType(L, -1);
    size_t length = 0;
    const char *title = nullptr;
    if (titletype == VMT_STRING) {
        title = vm_ToString(L, -1);
        length = std::strlen(title);
    }
    int err = 0;
    // A title on the strip must be a non-empty string. Below the strip a missing or empty title is
    // allowed and makes a separator, while a number or a table is still an error.
    if (titletype != VMT_STRING && (depth == 0 || titletype != VMT_NIL))
        err = ERR_STRINGEXPECTED;
    else if (depth == 0 && length == 0)
        err = ERR_WRONGUSAGE;
    ksos_menutreeinfo *node = nullptr;
    // The node takes its copy of the title while the string is still on the VM stack; the pop has
    // to come after it.
    if (!err && !(node = NewNode(length ? title : nullptr, length))) err = ERR_MEM;
    vm_SetTop(L, -2);
    if (err) return err;
    **tail = node;
    *tail = &node->next;
    // From here on the node hangs in the caller's list, so an error in its submenu or fields needs
    // no freeing here: BuildMenuTree releases the whole list, this node included.
    vm_RawGetIndex(L, e, 1);
    const int subtype = vm_GetType(L, -1);
    if (subtype == VMT_TABLE) {
        err = depth >= kMaxDepth ? ERR_MENUCOMPLEXITY
                                 : BuildMenuTree(L, vm_GetTop(L), depth + 1, &node->submenu);
    } else if (subtype != VMT_NIL) {
        err = ERR_TABLEORNIL;
    }
    vm_SetTop(L, -2);
    // An entry that opens a submenu ends here: its flags, id and hotkey are not read, so
    // FindMenuItem cannot find it by id, only the items below it.
    if (err || subtype == VMT_TABLE) return err;
    return ReadItemFields(L, e, node);
}

// Memory has to go back to the allocator it came from: free for trees made with the C library,
// ksos_FreeMem for those built here.
void FreeNodeMem(void *p, int libraryallocated) {
    if (libraryallocated)
        free(p);
    else
        ksos_FreeMem(p);
}

// Displays point straight at the record, so this test stands between a shown menu and a dangling
// pointer in FreeMenuObject.
bool IsShown(const menuarrayinfo *m) {
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d->menu == m) return true;
    return false;
}

// Does not touch the list: the callers take the record out of it first.
void FreeMenuRecord(vmstateinfo *L, menuarrayinfo *m) {
    FreeMenuTree(m->tree, 0);
    FreeObjectDataList(L, m->header.data);
    ksos_FreeMem(m);
}

} // namespace

int BuildMenuTree(vmstateinfo *L, int t, int depth, ksos_menutreeinfo **out) {
    *out = nullptr;
    // Makes a negative index absolute, since the loop pushes values. With five values on the
    // stack, -1 becomes 5 + 1 - 1 = 5.
    if (t < 0) t = vm_GetTop(L) + 1 + t;
    ksos_menutreeinfo **tail = out;
    int err = 0;
    for (int i = 0; !err; i++) {
        // Entries are read from index 0 up to the first nil, so a gap in the table ends the menu
        // there without an error.
        vm_RawGetIndex(L, t, i);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) {
            vm_SetTop(L, -2);
            break;
        }
        err = type == VMT_TABLE ? BuildEntry(L, vm_GetTop(L), depth, &tail) : ERR_TABLEORNIL;
        vm_SetTop(L, -2);
    }
    if (err) {
        // The list built so far hangs on *out with all submenus finished before the error, so one
        // call frees everything.
        FreeMenuTree(*out, 0);
        *out = nullptr;
    }
    return err;
}

void FreeMenuTree(ksos_menutreeinfo *tree, int libraryallocated) {
    while (tree) {
        // The sibling link is read before the node is freed. Siblings are walked by the loop and
        // only submenus recurse, so a long menu does not deepen the call stack.
        ksos_menutreeinfo *next = tree->next;
        FreeMenuTree(tree->submenu, libraryallocated);
        FreeNodeMem(tree->id, libraryallocated);
        FreeNodeMem(tree->hotkey, libraryallocated);
        FreeNodeMem(tree, libraryallocated);
        tree = next;
    }
}

int CountMenuItems(const ksos_menutreeinfo *tree, int start) {
    // Each node adds one before its submenu is counted. For one title with two items and start 0,
    // the title makes 1, the items 2 and 3, and 3 is returned.
    for (; tree; tree = tree->next) start = CountMenuItems(tree->submenu, start + 1);
    return start;
}

ksos_menutreeinfo *FindMenuItem(ksos_menutreeinfo *tree, const char *id, ksos_menutreeinfo **group) {
    // First item of the unbroken row of radio items being walked; a non-radio item ends the row.
    // With radio A, radio B, plain C, radio D, finding B gives group A and finding D gives D
    // itself. Every submenu level starts with a row of its own.
    ksos_menutreeinfo *run = nullptr;
    for (; tree; tree = tree->next) {
        if (tree->flags & MENUITEM_RADIO) {
            if (!run) run = tree;
        } else {
            run = nullptr;
        }
        if (tree->id && strcasecmp(tree->id, id) == 0) {
            *group = run;
            return tree;
        }
        if (ksos_menutreeinfo *found = FindMenuItem(tree->submenu, id, group)) return found;
    }
    return nullptr;
}

menuarrayinfo **MenuListHead() { return &g_menus; }

int FindMenu(ksidinfo id, menuarrayinfo **out) {
    for (menuarrayinfo *m = g_menus; m; m = m->next)
        if (SameObjectId(m->header.id, id)) {
            *out = m;
            return 0;
        }
    // Only a numbered lookup has a number to report as the error's argument; a lookup by handle
    // gets the other code.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDMENU;
}

int CreateMenuObject(vmstateinfo *L, int32_t number, int automatic, int t, menuarrayinfo **out) {
    // The old menu of this number goes before the new table is read, so a table that fails to
    // build leaves the number without a menu. If a display shows the old one, ERR_MENUATTACHED
    // ends the call with nothing changed.
    if (!automatic)
        if (int err = FreeMenuObject(L, ksidinfo{number, nullptr}, 0)) return err;
    ksos_menutreeinfo *tree = nullptr;
    if (int err = BuildMenuTree(L, t, 0, &tree)) return err;
    // A table with nil at index 0 builds without an error but yields no nodes.
    if (!tree) return ERR_EMPTYMENUTREE;
    auto *m = static_cast<menuarrayinfo *>(ksos_AllocMem(sizeof(menuarrayinfo), 1));
    if (!m) {
        FreeMenuTree(tree, 0);
        return ERR_MEM;
    }
    m->header.type = KS_TYPE_MENU;
    m->header.id = automatic ? ksidinfo{0, m} : ksidinfo{number, nullptr};
    m->tree = tree;
    // New menus go to the end, so the list stays in order of creation.
    menuarrayinfo **tail = &g_menus;
    while (*tail) tail = &(*tail)->next;
    *tail = m;
    *out = m;
    return 0;
}

int FreeMenuObject(vmstateinfo *L, ksidinfo id, int reportmissing) {
    menuarrayinfo *m = nullptr;
    if (int err = FindMenu(id, &m)) return reportmissing ? err : 0;
    if (IsShown(m)) return ERR_MENUATTACHED;
    // Walking the links rather than the records lets the first menu be unlinked like any other.
    for (menuarrayinfo **link = &g_menus; *link; link = &(*link)->next)
        if (*link == m) {
            *link = m->next;
            break;
        }
    FreeMenuRecord(L, m);
    return 0;
}

// There is no check for displays still showing a menu here, unlike FreeMenuObject. The head moves
// on before each record is freed, so the list never points at freed memory.
void FreeMenuList(vmstateinfo *L) {
    while (menuarrayinfo *m = g_menus) {
        g_menus = m->next;
        FreeMenuRecord(L, m);
    }
}
