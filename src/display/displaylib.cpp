// The display library's script commands, in table order, and its init and cleanup.
#include "display/displaylib.h"
#include "display/displaybridge.h"
#include "display/displayplugin.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/runtime.h"
#include "core/shutdown.h"
#include "display/bgpic/bgpicraster.h"
#include "display/displayattrs.h"
#include "display/displayclip.h"
#include "display/displaycreate.h"
#include "display/displayevents.h"
#include "display/displayflush.h"
#include "display/displaymonitors.h"
#include "display/displayopen.h"
#include "display/displayoptions.h"
#include "display/displaysize.h"
#include "display/displayvideos.h"
#include "display/displaywindow.h"
#include "display/framepacing.h"
#include "display/menus/menuadapter.h"
#include "display/menus/menustate.h"
#include "display/menus/menustrip.h"
#include "display/refresh/refresh.h"
#include "display/requesters/requesters.h"
#include "display/satellites.h"
#include "display/videoframes.h"
#include "gfx/geometry.h"
#include "image/brush.h"
#include "platform/os/ksos_present.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cstring>
#include <vector>

// Implements the script commands for displays, monitors and menus, and connects the display layer
// to the runtime at init and shutdown. Most commands look up a display by id or take the current
// one, check its state, and leave the window work to other modules; a non-zero error code goes
// back to the caller. InitDisplayLibrary registers commands, constants and object lists before it
// sets links and hooks. The startup hook later decodes the declared pictures, opens the displays
// that are not hidden and picks the current one. FreeDisplayLibraryAtShutdown frees the objects
// before it takes the links away.
void **DisplayListHead();

namespace {

displayarrayinfo *Current(vmstateinfo *L) {
    displayarrayinfo *d = CurrentDisplay();
    // Having no current display raises a script error instead of returning a code; the callers use
    // the result without testing it for NULL.
    if (!d) {
        SetErrorNumber(1);
        vm_RaiseError(L, ERR_FINDDISPLAY);
    }
    return d;
}

int FindArg(vmstateinfo *L, int idx, displayarrayinfo **d) { return FindDisplay(CheckObjectId(L, idx), d); }

// A minimized display still counts as having a window, as only the closed state is excluded.
bool WindowExists(const displayarrayinfo *d) {
    return d->state != DISPSTATE_CLOSED && DisplayWindowHandle(d);
}

// Makes a display the current one; drawing goes to its picture.
void Select(displayarrayinfo *d) { SetCurrentDisplay(d); }

// A size argument: a number or a percentage of the picture's size.
int32_t SizeArg(vmstateinfo *L, int idx, int32_t base) {
    return vm_NumberToInteger(GetNumberOrPercent(L, idx, base, 1, nullptr));
}

// ChangeDisplaySize(width, height[, {x, y, smooth} | smooth]).
int ChangeDisplaySize(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    displayarrayinfo *d = Current(L);
    GetDisplayBorderSizes(d);
    // Percentages refer to the background picture, not to the display's present size: with a
    // picture 640 pixels wide, 50% asks for 320.
    int32_t w = SizeArg(L, 1, d->bgpic->width), h = SizeArg(L, 2, d->bgpic->height);
    int32_t x = KS_CENTER, y = KS_CENTER;
    int smooth = static_cast<int>(d->smoothscale);
    if (vm_GetTop(L) >= 3 && vm_GetType(L, 3) == VMT_TABLE) {
        int xgiven = 0, ygiven = 0;
        GetFieldInt(L, 3, "x", &x, &xgiven);
        GetFieldInt(L, 3, "y", &y, &ygiven);
        GetFieldInt(L, 3, "smooth", &smooth, nullptr);
        // The two flags tell the scaling which coordinates the script really gave; an absent one
        // still holds KS_CENTER, which is a marker and not a pixel position.
        ScaleXYByDisplayFactor(d, &x, &y, xgiven, ygiven);
        if (x == KS_KEEPPOSITION2) x = KS_CENTER;
        if (y == KS_KEEPPOSITION2) y = KS_CENTER;
    } else if (vm_GetTop(L) >= 3) {
        smooth = ArgFlag(L, 3);
    }
    // The native marker is replaced by the monitor's size before the aspect step, which then has a
    // real number to derive the other side from. One side may be native while the other is a plain
    // number.
    if (w == KS_NATIVE || h == KS_NATIVE) {
        int32_t mw, mh;
        if (int err = GetMonitorSize(d->monitor, &mw, &mh)) return err;
        if (w == KS_NATIVE) w = mw;
        if (h == KS_NATIVE) h = mh;
    }
    if (int err = ResolveKeepAspectSize(d->bgpic->width, d->bgpic->height, &w, &h)) return err;
    uint32_t flags = d->hasscalefactor ? RESIZE_LOGICAL : RESIZE_SCRIPT;
    // A minimized display is treated like a closed one here: whatever is not open is resized
    // without its window.
    if (d->state != DISPSTATE_OPEN) flags |= RESIZE_NOWINDOW;
    return ResizeDisplay(L, d, x, y, w, h, smooth, 0, 0, flags);
}

int SetTitle(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len = 0;
    const char *title = ArgString(L, 1, &len);
    displayarrayinfo *d = Current(L);
    // A title that is too long is cut to the field, with one byte kept for the terminating zero.
    // The text is copied into the record, so it does not depend on the script's string afterwards.
    const size_t n = len < sizeof d->title - 1 ? len : sizeof d->title - 1;
    std::memcpy(d->title, title, n);
    d->title[n] = 0;
    if (WindowExists(d)) SetDisplayWindowTitle(d);
    return 0;
}

int MoveDisplay(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    displayarrayinfo *d = Current(L);
    int32_t x = ArgInt(L, 1), y = ArgInt(L, 2);
    ScaleXYByDisplayFactor(d, &x, &y, 1, 1);
    if (int err = PlaceDisplayOnMonitor(d, x, y, 0)) return err;
    if (!WindowExists(d)) return 0;
    // MoveDisplayWindow is given no coordinates, so the new position has to be in the records
    // before it is called.
    SyncWindowRecord(d);
    MoveDisplayWindow(d);
    return 0;
}

int HideDisplay(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    displayarrayinfo *d = Current(L);
    if (d->state != DISPSTATE_OPEN) return ERR_WRONGUSAGE;
    // The state changes only after the window call has succeeded, so after an error the display
    // still counts as open. Hiding clears reopen and ShowDisplay sets it again.
    if (int err = ShowHideDisplayWindow(d, 1)) return err;
    d->state = DISPSTATE_MINIMIZED;
    d->reopen = 0;
    return 0;
}

int ShowDisplay(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    displayarrayinfo *d = Current(L);
    // Only a minimized display can be shown; one that is closed has to go through OpenDisplay.
    if (d->state != DISPSTATE_MINIMIZED) return ERR_WRONGUSAGE;
    if (int err = ShowHideDisplayWindow(d, 0)) return err;
    d->state = DISPSTATE_OPEN;
    d->reopen = 1;
    return 0;
}

int SetDisplayAttributes(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    return ApplyDisplayAttributes(L, 1, Current(L), 0);
}

int FreeDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeDisplayObject(L, CheckObjectId(L, 1), 1);
}

// Reads the second argument of OpenDisplay, which is either the plain noselect flag or a table.
// The table's values are written straight into the display record. The order matters: the monitor
// comes first because changing it resets the position, and x and y come last so that they override
// that reset.
int ReadOpenOptions(vmstateinfo *L, displayarrayinfo *d, int *noselect) {
    if (vm_GetTop(L) < 2) return 0;
    if (vm_GetType(L, 2) != VMT_TABLE) {
        *noselect = ArgFlag(L, 2);
        return 0;
    }
    GetFieldInt(L, 2, "noselect", noselect, nullptr);
    int monitor = 0, found = 0;
    GetFieldInt(L, 2, "monitor", &monitor, &found);
    if (found) {
        // Scripts count monitors from 1 and the record from 0, so monitor 2 is stored as 1.
        if (monitor < 1 || monitor > CountMonitors()) return ERR_MONITORRANGE;
        // A position chosen for the old monitor means nothing on another one, so the display is
        // centred. Naming the monitor it already has keeps its position.
        if (monitor - 1 != d->monitor) d->x = d->y = KS_CENTER, d->xrelative = d->yrelative = 1;
        d->monitor = monitor - 1;
    }
    if (int err = ParseDisplayModeTags(L, 2, d)) return err;
    // The flag is cleared before each look-up; otherwise a hit on an earlier option could mark a
    // coordinate as given.
    found = 0;
    GetFieldInt(L, 2, "x", &d->x, &found);
    if (found) d->xrelative = 1;
    found = 0;
    GetFieldInt(L, 2, "y", &d->y, &found);
    if (found) d->yrelative = 1;
    return 0;
}

int OpenDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = FindArg(L, 1, &d)) return err;
    // A minimized display is refused as well, since it still has its window; ShowDisplay brings it
    // back.
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    int noselect = 0;
    if (int err = ReadOpenOptions(L, d, &noselect)) return err;
    d->reopen = (d->style & DSTYLE_ACTIVE) != 0;
    if (int err = OpenDisplayWindow(L, d, OPEN_EXPLICITMODE)) return err;
    // Selection follows a successful open, so when opening fails this command does not make the
    // display current.
    if (!noselect) Select(d);
    return 0;
}

int CloseDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = FindArg(L, 1, &d)) return err;
    // Only a display that is already closed is refused, so a minimized one can be closed without
    // showing it first.
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    return CloseDisplayWindow(L, d, CLOSE_FREEBACKDROP | CLOSE_SAVEMENU | 0x10);
}

int SelectDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = FindArg(L, 1, &d)) return err;
    // Selecting the current display ends here, so its window is not activated again, whatever the
    // second argument says.
    if (d == CurrentDisplay()) return 0;
    const bool background = OptArgFlag(L, 2, false);
    // Only an open window is activated. A closed or minimized display can still be selected, and
    // drawing then goes to its picture.
    if (!background && d->state == DISPSTATE_OPEN) ActivateDisplayWindow(d, 1);
    Select(d);
    return 0;
}

int ActivateDisplay(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    displayarrayinfo *d = nullptr;
    if (int err = FindArg(L, 1, &d)) return err;
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    // The argument is inverted: leaving it out passes 1 to ActivateDisplayWindow, and giving true
    // passes 0.
    const bool flag = !OptArgFlag(L, 2, false);
    ActivateDisplayWindow(d, flag ? 1 : 0);
    return 0;
}

// ChangeDisplayMode(mode[, width, height][, options]): switches between window and full screen by
// closing and reopening the window.
int ChangeDisplayMode(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    displayarrayinfo *d = Current(L);
    if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    const int32_t mode = ArgInt(L, 1);
    // The toggle goes by the fullscreen field and keeps the display's size; further arguments are
    // not read in this case.
    if (mode == DISPMODE_MODESWITCH)
        return SwitchDisplayMode(L, d, d->fullscreen ? DISPMODE_WINDOWED : DISPMODE_FULLSCREEN, d->width,
                                 d->height);
    if (mode != DISPMODE_WINDOWED && mode != DISPMODE_FULLSCREEN) return ERR_WRONGUSAGE;
    // Asking for a window when the mode is already windowed does nothing. Full screen goes on even
    // if it is already the mode, so another screen size can be requested.
    if (mode != DISPMODE_FULLSCREEN && mode == d->mode.mode) return 0;
    int32_t w = d->width, h = d->height;
    // With a table as the second of two arguments the size stays the display's own. Otherwise the
    // numbers are read, and a missing one falls back to the display's width or height.
    if (mode == DISPMODE_FULLSCREEN && !(vm_GetTop(L) == 2 && vm_GetType(L, 2) == VMT_TABLE)) {
        w = OptArgInt(L, 2, w);
        h = OptArgInt(L, 3, h);
        if (w == KS_NATIVE || h == KS_NATIVE) {
            int32_t mw, mh;
            if (int err = GetMonitorSize(d->monitor, &mw, &mh)) return err;
            if (w == KS_NATIVE) w = mw;
            if (h == KS_NATIVE) h = mh;
        }
        // The screen must be able to hold the display: for one of 800x600, a request for 640x480
        // is refused and 1920x1080 is accepted.
        if (w < 1 || h < 1 || w < d->width || h < d->height) return ERR_WRONGUSAGE;
    }
    return SwitchDisplayMode(L, d, mode, w, h);
}

int GetMonitors(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_NewTable(L);
    ksos_monitorinfo m{};
    // The loop has no count of its own and stops at the first index GetMonitorRect refuses. The
    // result table starts at 0, so entry 0 describes the monitor that other commands call 1.
    for (int32_t i = 0; GetMonitorRect(i, &m) == 0; i++) {
        vm_NewTable(L);
        SetFieldInt(L, "x", m.x);
        SetFieldInt(L, "y", m.y);
        SetFieldInt(L, "width", m.width);
        SetFieldInt(L, "height", m.height);
        vm_RawSetIndex(L, -2, i);
    }
    return 1;
}

// GetDisplayModes([monitor]): the screen modes of a monitor, by width and then height.
int GetDisplayModes(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    const int32_t monitor = OptArgInt(L, 1, 1);
    if (monitor < 1 || monitor > CountMonitors()) return ERR_MONITORRANGE;
    displayarrayinfo *d = Current(L);
    const int32_t saved = d->monitor;
    // The mode query takes its monitor from a display, so the current display is lent the
    // requested number for the call. It is put back before the error is looked at, so a failed
    // query leaves the display unchanged too.
    d->monitor = monitor - 1;
    std::vector<screenmodeinfo> modes;
    const int err = GetMonitorDisplayModes(d, &modes);
    d->monitor = saved;
    if (err) return err;
    vm_NewTable(L);
    for (size_t i = 0; i < modes.size(); i++) {
        vm_NewTable(L);
        SetFieldInt(L, "width", modes[i].width);
        SetFieldInt(L, "height", modes[i].height);
        vm_RawSetIndex(L, -2, static_cast<int>(i));
    }
    return 1;
}

// ---- Menus ----

// CreateMenu(id, table): a menu strip from the table; an automatic id gives the handle.
int CreateMenu(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    vm_CheckTable(L, 2);
    menuarrayinfo *m = nullptr;
    // The 2 is the stack index of the menu table. For a numbered menu the command returns nothing;
    // for an automatic id the object's address is pushed as the script's handle.
    if (int err = CreateMenuObject(L, id.number, id.automatic, 2, &m)) return err;
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, m);
    return 1;
}

int FreeMenu(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return FreeMenuObject(L, CheckObjectId(L, 1), 1);
}

// The six item commands share one code path. The four that change something return from inside the
// switches; the two queries fall through the default case, read the flags and end in PushMenuBit.
enum menuitemcommand {
    MENU_SELECT,
    MENU_DESELECT,
    MENU_ISSELECTED,
    MENU_DISABLE,
    MENU_ENABLE,
    MENU_ISDISABLED
};

// The pushed answer of a query: 1 when the asked bit is set.
int PushMenuBit(vmstateinfo *L, uint32_t flags, menuitemcommand which) {
    const uint32_t bit = which == MENU_ISSELECTED ? MENUITEM_SELECTED : MENUITEM_DISABLED;
    vm_PushNumber(L, (flags & bit) ? 1 : 0);
    return 1;
}

// An item command on the menu a display adapter shows: the adapter keeps the states (radio runs
// included).
int AdapterMenuItemCommand(vmstateinfo *L, displayarrayinfo *d, ksos_menutreeinfo *item,
                           menuitemcommand which) {
    switch (which) {
    // The last two arguments are the bits to set and the bits to clear, so selecting and
    // deselecting differ only in which place the bit takes.
    case MENU_SELECT: return SetAdapterMenuAttributes(d, item, MENUITEM_SELECTED, 0);
    case MENU_DESELECT: return SetAdapterMenuAttributes(d, item, 0, MENUITEM_SELECTED);
    case MENU_DISABLE: return SetAdapterMenuAttributes(d, item, MENUITEM_DISABLED, 0);
    case MENU_ENABLE: return SetAdapterMenuAttributes(d, item, 0, MENUITEM_DISABLED);
    default: break;
    }
    uint32_t flags = 0;
    if (int err = GetAdapterMenuAttributes(d, item, &flags)) return err;
    return PushMenuBit(L, flags, which);
}

// The core of the six item commands: (display, item id).
int MenuItemCommand(vmstateinfo *L, menuitemcommand which) {
    CheckArgs(L, 2, 2, 0, 0);
    const ksidinfo id = CheckObjectId(L, 1);
    // The item is named by its string id, which FindMenuItem looks up in the display's menu tree;
    // when that fails, the name is handed to the error text.
    const char *name = ArgString(L, 2);
    // No context menu here; with a display adapter it would be the adapter's.
    if (id.number == 0 && !id.handle)
        return MenusGoToAdapter() ? ERR_DISPLAYADAPTERSUPPORT : ERR_NOCONTEXTMENU;
    if (int err = CheckAdapterMenus()) return err;
    displayarrayinfo *d = nullptr;
    if (int err = FindDisplay(id, &d)) return err;
    // The order of these tests decides which error a script sees: a closed display without a menu
    // reports the missing menu, not the closed window.
    if (!d->menu) return ERR_NOMENU;
    if (d->state == DISPSTATE_CLOSED) return ERR_CLOSEDDISPLAY;
    if (d->fullscreen) return ERR_FULLSCREEN;
    ksos_menutreeinfo *group = nullptr;
    ksos_menutreeinfo *item = FindMenuItem(d->menu->tree, name, &group);
    if (!item) {
        SetErrorString(name);
        return ERR_FINDMENUITEM;
    }
    // Only toggle and radio items have a selected state, so selecting, deselecting or asking for
    // it fails on a plain item. Disabling and enabling work on items of any kind.
    const bool checkable = item->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO);
    if ((which == MENU_SELECT || which == MENU_DESELECT || which == MENU_ISSELECTED) && !checkable)
        return ERR_WRONGUSAGE;
    // A radio item cannot be deselected directly, as its run could then be left with nothing
    // selected.
    if (which == MENU_DESELECT && (item->flags & MENUITEM_RADIO)) return ERR_WRONGUSAGE;
    // The tests above hold for both routes. From here an adapter's menu is handled by the adapter,
    // which gets no group, while the built-in menu gets the group found with the item.
    if (MenusGoToAdapter()) return AdapterMenuItemCommand(L, d, item, which);
    switch (which) {
    case MENU_SELECT: return SetMenuItemAttributes(d, item, group, MENUITEM_SELECTED, 0);
    case MENU_DESELECT: return SetMenuItemAttributes(d, item, group, 0, MENUITEM_SELECTED);
    case MENU_DISABLE: return SetMenuItemAttributes(d, item, group, MENUITEM_DISABLED, 0);
    case MENU_ENABLE: return SetMenuItemAttributes(d, item, group, 0, MENUITEM_DISABLED);
    default: break;
    }
    // The answer comes from the menu on screen and not from the item's own flags, which are used
    // above only to tell its kind.
    uint32_t flags = 0;
    if (int err = ksos_GetMenuAttributes(d, item, &flags)) return err;
    return PushMenuBit(L, flags, which);
}

int SelectMenuItem(vmstateinfo *L) { return MenuItemCommand(L, MENU_SELECT); }
int DeselectMenuItem(vmstateinfo *L) { return MenuItemCommand(L, MENU_DESELECT); }
int IsMenuItemSelected(vmstateinfo *L) { return MenuItemCommand(L, MENU_ISSELECTED); }
int DisableMenuItem(vmstateinfo *L) { return MenuItemCommand(L, MENU_DISABLE); }
int EnableMenuItem(vmstateinfo *L) { return MenuItemCommand(L, MENU_ENABLE); }
int IsMenuItemDisabled(vmstateinfo *L) { return MenuItemCommand(L, MENU_ISDISABLED); }

// Screens of other systems do not exist here.
int Unsupported(vmstateinfo *) { return ERR_UNSUPPORTEDFEAT; }

int RefreshDisplay(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    PresentDisplay(Current(L));
    return 0;
}

// Commands in table order.
const commandinfo kCommands[] = {
    {"ChangeDisplaySize", ChangeDisplaySize},
    {"SetTitle", SetTitle},
    {"MoveDisplay", MoveDisplay},
    {"HideDisplay", HideDisplay},
    {"ShowDisplay", ShowDisplay},
    {"SetDisplayAttributes", SetDisplayAttributes},
    {"CreateDisplay", CreateDisplay},
    {"FreeDisplay", FreeDisplay},
    {"OpenDisplay", OpenDisplay},
    {"CloseDisplay", CloseDisplay},
    {"SelectDisplay", SelectDisplay},
    {"ActivateDisplay", ActivateDisplay},
    {"ChangeDisplayMode", ChangeDisplayMode},
    {"GetDisplayModes", GetDisplayModes},
    {"GetMonitors", GetMonitors},
    {"CreateMenu", CreateMenu},
    {"FreeMenu", FreeMenu},
    {"SelectMenuItem", SelectMenuItem},
    {"DeselectMenuItem", DeselectMenuItem},
    {"IsMenuItemSelected", IsMenuItemSelected},
    {"DisableMenuItem", DisableMenuItem},
    {"EnableMenuItem", EnableMenuItem},
    {"IsMenuItemDisabled", IsMenuItemDisabled},
    {"GetPubScreens", Unsupported},
    {"ShowScreen", Unsupported},
    {"HideScreen", Unsupported},
    {"SetScreenTitle", Unsupported},
    {"GetFrontScreen", Unsupported},
    {"SetSubtitle", Unsupported},
    {"RefreshDisplay", RefreshDisplay},
    {nullptr, nullptr},
};

// Scripts pass these numbers back, and the commands compare them with the C++ constants of the
// same names, so both sides must agree. The MENUITEM values are bits that can be added: a selected
// radio item is 8 + 2 = 10. The empty entry ends the table.
const constantinfo kConstants[] = {
    {"DISPSTATE_OPEN", nullptr, 1},
    {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2},
    {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_FULLSCREENSCALE", nullptr, 7},
    {"DISPMODE_WINDOWED", nullptr, 1},
    {"DISPMODE_ASK", nullptr, 3},
    {"DISPMODE_MODEREQUESTER", nullptr, 4},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, 6},
    {"DISPMODE_SYSTEMSCALE", nullptr, 8},
    {"DISPMODE_MODESWITCH", nullptr, 9},
    {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, 100000},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {"MENUITEM_TOGGLE", nullptr, 1},
    {"MENUITEM_SELECTED", nullptr, 2},
    {"MENUITEM_DISABLED", nullptr, 4},
    {"MENUITEM_RADIO", nullptr, 8},
    {"IMMERSIVE_NONE", nullptr, 0},
    {"IMMERSIVE_NORMAL", nullptr, 1},
    {"IMMERSIVE_LEANBACK", nullptr, 2},
    {"IMMERSIVE_STICKY", nullptr, 3},
    {nullptr, nullptr, 0},
};

// ---- Links for the event system and the window layer ----

void Redraw(vmstateinfo *, displayarrayinfo *d) { PresentDisplay(d); }

// The mode-switch key: a window goes full screen at its own size, a full screen back to its window.
int SwitchModeKey(vmstateinfo *L, displayarrayinfo *d, int fullscreen) {
    // On a display that cannot switch, the key is ignored without an error.
    if (!CanSwitchDisplayMode(d)) return 0;
    return SwitchDisplayMode(L, d, fullscreen ? DISPMODE_FULLSCREEN : DISPMODE_WINDOWED, d->width, d->height);
}

// The user gave the window a new size (the window record holds its new geometry).
int UserResize(vmstateinfo *L, displayarrayinfo *d, int32_t width, int32_t height) {
    // The resize is told to keep the position, so the record first takes over where the window is
    // now; a drag of the left or top edge moves it as well.
    if (d->window) d->x = d->window->x, d->y = d->window->y;
    return ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, width, height,
                         static_cast<int>(d->smoothscale), 0, 0, RESIZE_USER);
}

blitdisplayinfo *CurrentBlitDisplay() {
    displayarrayinfo *d = CurrentDisplay();
    if (!d) return nullptr;
    // The blit record is a part of the display and is brought up to date on each request. The
    // returned pointer is valid only as long as the display exists.
    SyncBlitRecord(d);
    return &d->blit;
}

void PresentBlitDisplay(vmstateinfo *, blitdisplayinfo *display) {
    // The blit record leads back to its display through an untyped pointer, hence the cast here
    // and in the other link functions.
    PresentDisplay(static_cast<displayarrayinfo *>(display->display));
}

void WaitVSync(vmstateinfo *L, blitdisplayinfo *display, uint32_t flags) {
    WaitDisplayVSync(L, static_cast<displayarrayinfo *>(display->display), flags != 0);
}

void DrawFrames(vmstateinfo *L) { DrawPendingVideoFrames(L); }

bitmapinfo *VideoAreaMask(bitmapinfo *bitmap, blitdisplayinfo *display) {
    const displayvideolinks &links = DisplayVideoLinks();
    // Without a mask link the result is NULL, so a caller has to be ready for no mask.
    return links.mask ? links.mask(bitmap, static_cast<displayarrayinfo *>(display->display)) : nullptr;
}

// Hands this layer's functions to the central blit, the event system and the window layer, which
// call displays through them. The blit links start out zeroed, so SpritesOverlapRect is NULL here;
// the flush tests for that. A link added here usually needs its reset in
// FreeDisplayLibraryAtShutdown.
void ConnectLinks() {
    displayblitlinks blit{};
    blit.CurrentDisplay = CurrentBlitDisplay;
    blit.BltToDisplay = BltToDisplay;
    blit.FlushDisplayRequest = FlushDisplayRequest;
    blit.PresentDisplay = PresentBlitDisplay;
    blit.RedrawDisplayRect = RedrawBlitDisplayRect;
    blit.WaitDisplayVSync = WaitVSync;
    blit.BuildVideoAreaMask = VideoAreaMask;
    SetDisplayBlitLinks(&blit);
    ConnectDisplayEvents();
    ksos_displaylinks window{};
    window.redraw = Redraw;
    window.resize = UserResize;
    window.switchmode = SwitchModeKey;
    window.drawvideoframes = DrawFrames;
    ksos_SetDisplayLinks(&window);
    ksos_SetPictureCopyLink(CopyPictureRects);
    ConnectClipRegionLinks();
    ksos_SetMenuLinks(MenuStripLinks());
}

} // namespace

int InitDisplayLibrary(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    // Each registration can fail and ends the init at once; no link or hook has been set by then.
    if (int err = RegisterCommandTable(kCommands, "display")) return err;
    vm_RegisterStaticConstants(L, kConstants);
    if (int err = RegisterObjectList(DisplayListHead())) return err;
    if (int err = RegisterObjectList(MenuListHead())) return err;
    ConnectLinks();
    SetStartupDisplayHook(OpenStartupDisplays);
    SetMainChunkHook(RunMainChunkThroughAdapter);
    SetLibraryCleanup(CLEANUP_DISPLAY, FreeDisplayLibraryAtShutdown);
    InstallDisplayPluginFunctions(1);
    InstallRequesterPluginFunctions(L, 1);
    return 0;
}

// The order matters: displays are freed while the links are still connected, because closing their
// windows may use them. Menus follow, since a display points to its menu. The links and hooks are
// cleared last, so that nothing calls into the freed layer.
void FreeDisplayLibraryAtShutdown(vmstateinfo *L) {
    FreeDisplayLibrary(L);
    FreeMenuList(L);
    InstallDisplayPluginFunctions(0);
    InstallRequesterPluginFunctions(L, 0);
    FreeDisplayBridge();
    ksos_SetDisplayLinks(nullptr);
    ksos_SetPictureCopyLink(nullptr);
    ksos_SetMenuLinks(nullptr);
    DisconnectClipRegionLinks();
    SetDisplayBlitLinks(nullptr);
    SetStartupDisplayHook(nullptr);
    SetMainChunkHook(nullptr);
}

namespace {

// The pictures the declarations loaded are decoded once the displays exist; a display that shows one
// of them builds its buffers from it then.
int DecodeDeclaredBGPics(vmstateinfo *L) {
    // The list is made before decoding because a missing master bitmap is what marks a waiting
    // picture; afterwards these displays could no longer be told from the others.
    std::vector<displayarrayinfo *> waiting;
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d->bgpic && d->bgpic->picture && !d->bgpic->master.rgb && !d->bgpic->master.chunky)
            waiting.push_back(d);
    if (int err = DecodeDeferredBGPics(L)) return err;
    for (displayarrayinfo *d : waiting)
        if (int err = PrepareDisplayBuffers(d)) return err;
    return 0;
}

} // namespace

// Runs as the startup hook, once the declared displays exist. Pictures are decoded before the
// first window opens, so the windows have something to show. An error in any step ends the
// startup.
int OpenStartupDisplays(vmstateinfo *L, clargsinfo *args) {
    (void)args;
    if (int err = ksos_PrepareDisplays(L)) return err;
    if (int err = DecodeDeclaredBGPics(L)) return err;
    // The application comes up with the first window (or whatever first needs it): an applet whose
    // displays are all hidden starts no window system.
    uint32_t flags = OPEN_EXPLICITMODE | OPEN_FIRSTSTARTUP;
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next) {
        // Displays that are already open, hidden or tied to a backdrop are passed over.
        if (d->state != DISPSTATE_CLOSED || (d->style & DSTYLE_HIDDEN) || d->backdrop) continue;
        d->reopen = (d->style & DSTYLE_ACTIVE) != 0;
        if (int err = OpenDisplayWindow(L, d, flags)) return err;
        // Only the first window really opened gets the first-startup flag. If display 1 is hidden
        // and display 2 is not, display 2 gets it.
        flags = OPEN_EXPLICITMODE;
    }
    if (int err = RealizeDeferredBrushes(0, 1)) return err;
    displayarrayinfo *current = nullptr;
    // The first display in list order that is active, not hidden and without a backdrop wins; the
    // loop ends as soon as one is found.
    for (displayarrayinfo *d = FirstDisplay(); d && !current; d = d->next)
        if ((d->style & DSTYLE_ACTIVE) && !(d->style & DSTYLE_HIDDEN) && !d->backdrop) current = d;
    // Activation waits until all windows are open, so that a window opened later does not take it
    // away.
    if (current && current->state == DISPSTATE_OPEN) ActivateDisplayWindow(current, 1);
    // Without such a display, display 1 becomes the current one, even if it is hidden, and its
    // window is not activated. If there is no display 1 either, the startup fails.
    if (!current && FindDisplay(ksidinfo{1, nullptr}, &current)) return ERR_FINDDISPLAY;
    SetCurrentDisplay(current);
    return RealizeDeferredBrushes(0, 0);
}
