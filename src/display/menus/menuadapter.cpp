// Menus through the display adapter: its SetMenuBar, SetMenuAttributes and GetMenuAttributes.
#include "display/menus/menuadapter.h"

#include "core/plugins/pluginabi.h"
#include "core/plugins/plugincall.h"
#include "display/display.h"
#include "display/displaybridge.h"
#include "display/menus/menustate.h"
#include "display/menus/menustrip.h"
#include "vm/vm_errcodes.h"

namespace {

// Passes a display's menu tree and item attributes to the display adapter plugin, and decides
// whether a changed menu goes there or to the built-in strip. MenuAdapter filters out an adapter
// without the menu capability, and the calls then check that the entry they need is filled in
// before going through CallPluginEntry. An installed adapter takes menus away from the strip even
// when it cannot show them.
constexpr int kErrGetMenuAttrs = 1661; // "Error getting menu attributes!"
constexpr int kErrSetMenuAttrs = 1662; // "Error setting menu attributes!"

using SetMenuBarFn = int32_t (*)(void *, ksos_menutreeinfo *, int32_t);
using SetMenuAttrsFn = int32_t (*)(void *, ksos_menutreeinfo *, uint32_t, uint32_t, int32_t);
using GetMenuAttrsFn = int32_t (*)(void *, ksos_menutreeinfo *, uint32_t *, int32_t);

// The adapter when it offers menus, else NULL.
const plugindescinfo *MenuAdapter() {
    const plugindescinfo *adapter = DisplayAdapterPlugin();
    // NULL covers both no adapter and one without menus; CheckAdapterMenus tells the two apart by
    // asking MenusGoToAdapter first.
    return adapter && (DisplayAdapterCaps() & ADAPTERCAP_MENUS) ? adapter : nullptr;
}

} // namespace

int MenusGoToAdapter() { return DisplayAdapterPlugin() ? 1 : 0; }

int CheckAdapterMenus() { return MenusGoToAdapter() && !MenuAdapter() ? ERR_DISPLAYADAPTERSUPPORT : 0; }

void ShowMenuThroughAdapter(displayarrayinfo *display) {
    const plugindescinfo *adapter = MenuAdapter();
    // Nothing is reported here: without an open adapter window or a SetMenuBar entry the call
    // simply has no effect.
    if (!adapter || !display->adapterwindow || !adapter->SetMenuBar) return;
    CallPluginEntry(adapter, SlotAs<SetMenuBarFn>(adapter->SetMenuBar), display->adapterwindow,
                    display->menu ? display->menu->tree : nullptr, int32_t(0));
}

int SetAdapterMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, uint32_t set,
                             uint32_t clear) {
    const plugindescinfo *adapter = MenuAdapter();
    if (!adapter) return ERR_DISPLAYADAPTERSUPPORT;
    if (!adapter->SetMenuAttributes) return kErrSetMenuAttrs;
    const int32_t done = CallPluginEntry(adapter, SlotAs<SetMenuAttrsFn>(adapter->SetMenuAttributes),
                                         display->adapterwindow, item, set, clear, int32_t(0));
    // The adapter answers nonzero for success, the reverse of the error codes used here.
    return done ? 0 : kErrSetMenuAttrs;
}

int GetAdapterMenuAttributes(displayarrayinfo *display, ksos_menutreeinfo *item, uint32_t *bits) {
    *bits = 0;
    const plugindescinfo *adapter = MenuAdapter();
    if (!adapter) return ERR_DISPLAYADAPTERSUPPORT;
    if (!adapter->GetMenuAttributes) return kErrGetMenuAttrs;
    const int32_t done = CallPluginEntry(adapter, SlotAs<GetMenuAttrsFn>(adapter->GetMenuAttributes),
                                         display->adapterwindow, item, bits, int32_t(0));
    return done ? 0 : kErrGetMenuAttrs;
}

void ShowChangedMenu(displayarrayinfo *display) {
    if (MenusGoToAdapter()) {
        ShowMenuThroughAdapter(display);
        return;
    }
    // Rebuilt explicitly, because DisplayMenu does so only when the menu pointer differs and would
    // miss a tree altered in place. With no menu left, DrawMenuStrip takes the strip's pixels off
    // the window.
    if (display->menu) ksos_SetMenuBar(display);
    DrawMenuStrip(display);
}
