// Shutdown: the libraries' cleanups in their fixed order, the final error report, and the release of
// the runtime core, the applet, the machine and every temporary file and folder.
#pragma once

#include "vm/vm.h"

struct clargsinfo;
struct appletinfo;

// The libraries' cleanup steps, in the order shutdown runs them: objects that others refer to go
// after those that refer to them.
enum : int {
    CLEANUP_PLAYBACK, // stop all playback (sound)
    CLEANUP_DISPLAY,
    CLEANUP_NETWORK,
    CLEANUP_GRAPHICS,
    CLEANUP_DRAWBUFFERS,
    CLEANUP_ICONS,
    CLEANUP_BRUSHES,
    CLEANUP_BGPICS,
    CLEANUP_VIDEOS,
    CLEANUP_PATHS, // vector paths
    CLEANUP_SPRITES,
    CLEANUP_SERIAL,
    CLEANUP_SYSTEM,
    CLEANUP_TEXT,
    CLEANUP_ANIMS,
    CLEANUP_LAYERS,
    CLEANUP_PALETTES,
    CLEANUP_DOS, // the file library
    CLEANUP_MEMBLOCKS,
    CLEANUP_EVENT,
    CLEANUP_SOUNDOBJECTS,
    KS_NUM_CLEANUP_STEPS
};

typedef void (*libcleanupfunc)(vmstateinfo *L);

// A library's init names its cleanup for its step (NULL: none). Shutdown forgets them all.
void SetLibraryCleanup(int step, libcleanupfunc cleanup);

// The runtime core's own lists: attribute handlers, command tables, custom errors, the object type
// registry and the platform event queue.
void FreeRuntimeCore(vmstateinfo *L);

// Frees every library's state, reports a fatal error once, closes the machine. Returns the exit status for a run that ended with `code`.
int CleanupAndExit(int code, vmstateinfo *L, clargsinfo *args, appletinfo *applet);
