// The script library "icon": its init (commands, constants, the icon list, the application icon's
// loader at start-up) and its cleanup.
#pragma once

#include "vm/vm.h"

int InitIconLibrary(vmstateinfo *L);
void FreeIconLibrary(vmstateinfo *L);
// GetAttribute's rows of icons, registered (on) or removed.
void RegisterIconAttributeRows(bool on);

struct clargsinfo;
struct appletinfo;

// Start-up: the application icon from the applet's icon block (a picture per size, which must have
// that size) and from the icon file it declares (its 32-bit images of the sizes 16 to 1024), each
// announced with "Loading icon %s" unless quiet; the largest of at most 256 x 256 becomes every
// display window's icon. 0 or an error code.
int LoadApplicationIcon(vmstateinfo *L, const clargsinfo *args, const appletinfo *applet);
