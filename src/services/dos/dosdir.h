// Directory objects of the file library: open folders read entry by entry, folders that the applet
// carries inside itself (listed from a name tree), and folder monitors.
#pragma once

#include "core/applet/declarations.h"
#include "core/args.h"
#include "core/files/dirstream.h"
#include "core/objects.h"
#include "vm/vm.h"

#include <cstdint>

// A linked folder's name tree, shared by the directory object that owns it and the objects opened
// through it (":::n,path" names): the last holder frees it.
struct linkedtreeinfo {
    nametreeinfo *root;
    int32_t holders;
};

// One directory object (type 45).
struct directoryarrayinfo {
    objectheaderinfo header;
    directoryarrayinfo *next;
    int32_t serial;        // the number that linked names of this object carry
    int32_t atend;         // the listing has been read to its end
    int32_t includedirs;   // 0: NextDirectoryEntry skips folders
    int32_t synthetic;     // entries report flags 15 and the current date
    dirstreaminfo *stream; // none for a linked folder and for a monitor
    void *scan;
    osdirmonitorinfo *monitor;
    linkedtreeinfo *tree; // a linked folder's tree holder, else none
    nametreeinfo *nodes;  // the entries of this listing, inside the tree
    nametreeinfo *cursor;
    int32_t cursorstarted;
    int32_t userdataref; // the monitor's user value, -1 for none
    char path[1024];     // the monitored folder
};

// The directory of that identifier: 0, ERR_FINDARRAY for an unknown handle, or ERR_FINDDIR with the
// number as the error argument.
int FindDirHandle(ksidinfo id, directoryarrayinfo **directory);
// A new zeroed record appended to the list (userdata reference -1); NULL when out of memory.
directoryarrayinfo *NewDirectoryRecord(newobjectidinfo id);
// Closes the directory of that script number, if there is one.
void CloseNumberedDirectory(vmstateinfo *L, int number);
// Unlinks and frees the record with everything it holds.
void CloseDirectoryRecord(vmstateinfo *L, directoryarrayinfo *directory);
