// Writing the "__placement" entry of a display.
#include "display/placement.h"

#include "core/args.h"
#include "core/prefslinks.h"
#include "vm/vm_aux.h"

namespace {

// Leaves the table under key of the table at t on the stack, made when missing.
void GetOrMakeTable(vmstateinfo *L, int t, void (*pushkey)(vmstateinfo *, const void *), const void *key) {
    // The key is pushed through a callback so that one routine serves both the name and the number
    // level. t must be an absolute index, as values are pushed before it is used.
    pushkey(L, key);
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) == VMT_TABLE) return;
    vm_SetTop(L, -2);
    vm_NewTable(L);
    // SetTable takes the key and the pushed copy off again and leaves the new table on top, so
    // both ways out leave just one value more on the stack.
    pushkey(L, key);
    vm_PushValue(L, -2);
    vm_SetTable(L, t);
}

void PushName(vmstateinfo *L, const void *key) { vm_PushString(L, static_cast<const char *>(key)); }
void PushNumber(vmstateinfo *L, const void *key) { vm_PushNumber(L, *static_cast<const int32_t *>(key)); }

void WriteEntry(vmstateinfo *L, const displayarrayinfo *d) {
    const bool window = !d->fullscreen;
    SetFieldInt(L, "active", window ? 1 : 0);
    // A full-screen display changes only "active"; geometry stored earlier stays in the entry for
    // the next time it opens in a window.
    if (!window) return;
    SetFieldInt(L, "x", d->x);
    SetFieldInt(L, "y", d->y);
    SetFieldInt(L, "width", d->width);
    SetFieldInt(L, "height", d->height);
    SetFieldNumber(L, "scalefactor", d->requestedscalefactor);
    // The stored size includes the letterbox bars: 800 wide with bars of 40 on either side is
    // saved as 880.
    SetFieldInt(L, "scalewidth", d->scalewidth + d->letterbox[0] + d->letterbox[2]);
    SetFieldInt(L, "scaleheight", d->scaleheight + d->letterbox[1] + d->letterbox[3]);
    SetFieldInt(L, "autoscale", d->autoscale ? 1 : 0);
    SetFieldInt(L, "layerscale", d->layerscale ? 1 : 0);
    SetFieldInt(L, "sizeable", (d->style & DSTYLE_SIZEABLE) ? 1 : 0);
    SetFieldString(L, "osdata", d->placement ? d->placement : "");
}

} // namespace

void SaveDisplayPlacement(vmstateinfo *L, displayarrayinfo *d) {
    const prefslinks &prefs = GetPrefsLinks();
    // Entries are keyed by display number, so a display known by a handle has nothing to be found
    // under again and is left out.
    if (!L || !(d->style & DSTYLE_REMEMBERPOSITION) || d->header.id.handle || !prefs.write) return;
    const int top = vm_GetTop(L);
    vm_EnsureStack(L, 8);
    // When the preferences cannot be read, an empty table takes their place. Otherwise the table
    // read is extended, which keeps its other entries when it is written back.
    if (!prefs.read || prefs.read(L) != 0) vm_NewTable(L);
    const int table = vm_GetTop(L);
    GetOrMakeTable(L, table, PushName, "__placement");
    const int placements = vm_GetTop(L);
    const int32_t number = d->header.id.number;
    GetOrMakeTable(L, placements, PushNumber, &number);
    WriteEntry(L, d);
    d->restorewidth = d->width, d->restoreheight = d->height;
    prefs.write(L, table);
    // Drops all tables at once, whichever way they got onto the stack.
    vm_SetTop(L, top);
}
