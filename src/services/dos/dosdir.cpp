// Directory objects and listings: folders opened and read entry by entry, the one-shot listing
// into two tables, the iterator over a folder, entry counts, and the folders that an applet carries
// inside itself, which are listed from their name tree.
#include "services/dos/dosdir.h"
#include "core/args.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "services/dos/doslib.h"
#include "services/dos/dospath.h"
#include "services/system/sort.h"
#include "vm/vm_aux.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

// Lists folders from two sources: a directory stream with its scan, or a name tree in memory.
// OpenDirectory creates a record, OpenListing gives it one of the sources, and the listing
// commands ask IsLinkedDirectory which one to walk. Records stay in one list until
// CloseDirectoryRecord, and a tree is shared by count between a folder and the subfolders opened
// from it. ReadDirectory and DirectoryItems make no record; they open a scan of their own and end
// it with CloseScan.
const char *const DOS_DIR_METATABLE = "DIR*";

namespace {
constexpr int kCountModeMax = 3;
constexpr size_t kAdapterNameSize = 256;

directoryarrayinfo *g_directories = nullptr;
// Goes up with each record, so a ":::n,path" name made by a closed directory does not lead to a
// later one that took over its script number.
int32_t g_nextSerial = 0;

// ---- Linked trees ----

linkedtreeinfo *NewTreeHolder(nametreeinfo *root) {
    // The holder starts with one user. On NULL the root still belongs to the caller.
    auto *holder = static_cast<linkedtreeinfo *>(ksos_AllocMem(sizeof(linkedtreeinfo), 1));
    if (holder) *holder = {root, 1};
    return holder;
}

void ReleaseTree(linkedtreeinfo *holder) {
    // Records of subfolders point into the middle of the tree, so it is freed only when the last
    // record that uses it lets go. A null holder is accepted for directories without a tree.
    if (!holder || --holder->holders > 0) return;
    FreeNameTree(holder->root);
    ksos_FreeMem(holder);
}

// A record without a stream counts as linked even when it has no tree. This covers the empty
// directory, whose null node list simply yields no entries.
bool IsLinkedDirectory(const directoryarrayinfo *d) { return d->tree != nullptr || !d->stream; }

std::string Slashed(const char *name) {
    std::string text = name;
    // Stored names and requested paths both pass through here, so "img\a.png" and "img/a.png"
    // compare equal.
    for (char &c : text)
        if (c == '\\') c = '/';
    return text;
}

// Depth first: a node's children are searched (with its path as their prefix) before its next
// sibling.
nametreeinfo *FindVirtualDirEntry(nametreeinfo *tree, const std::string &path, const std::string &prefix) {
    for (nametreeinfo *node = tree; node; node = node->next) {
        // Builds the node's path from the start of the search: the child "a.png" under "img" is
        // compared as "img/a.png". Case is ignored and the first match wins.
        const std::string own = prefix.empty() ? Slashed(node->name) : prefix + "/" + Slashed(node->name);
        if (strcasecmp(own.c_str(), path.c_str()) == 0) return node;
        if (nametreeinfo *found = FindVirtualDirEntry(node->children, path, own)) return found;
    }
    return nullptr;
}

// ":::n,path" for a folder of the tree; the linked file's chunk name for a file.
int MakeDirEntryName(vmstateinfo *L, const directoryarrayinfo *d, const char *entry, std::string *out) {
    const std::string name = Slashed(entry);
    const nametreeinfo *node = FindVirtualDirEntry(d->nodes, name, "");
    if (!node) {
        SetErrorString(entry);
        return ERR_READFILE;
    }
    // Kind 1 is a file; other nodes are folders. A folder "img" in the directory with serial 4
    // becomes ":::4,img", which OpenLinkedSubdirectory can resolve only while that directory is
    // open.
    if (node->kind != 1) {
        *out = ":::" + std::to_string(d->serial) + "," + name;
        return 0;
    }
    char buffer[KSOS_PATH_MAX];
    if (!MakeChunkName(FilePartOf(name.c_str()).c_str(), buffer, sizeof buffer, GetLinkedDataBase(),
                       node->size, node->offset, LinkedDataContainer(L, nullptr)))
        return ERR_MEM;
    *out = buffer;
    return 0;
}

void CountVirtualDirEntries(const nametreeinfo *nodes, int recursive, uint32_t *files, uint32_t *dirs) {
    for (const nametreeinfo *node = nodes; node; node = node->next) {
        if (node->kind == 1) {
            ++*files;
            continue;
        }
        ++*dirs;
        if (recursive) CountVirtualDirEntries(node->children, recursive, files, dirs);
    }
}

// ---- Streams ----

// Locks and starts the scan of a folder: 0, ERR_LOCK2 with the path, or the scan's error.
int OpenScan(const char *path, const char *loaders, dirstreaminfo **stream, void **scan) {
    *stream = OpenDirStream(path, DSMODE_READ | DSMODE_ADAPTERS, loaders);
    if (!*stream) {
        SetErrorString(path);
        return ERR_LOCK2;
    }
    // A failed lock closes the stream here, so callers have nothing to clean up after an error.
    if (int err = GetDirStreamLock(*stream, scan)) {
        CloseDirStream(*stream);
        *stream = nullptr;
        return err;
    }
    return 0;
}

void CloseScan(dirstreaminfo **stream, void **scan) {
    // The scan is released before the stream it came from. Both pointers are cleared, so a second
    // call, such as the collector's after the iterator's, does nothing.
    if (*scan) ksos_FreeDirScan(*scan);
    if (*stream) CloseDirStream(*stream);
    *stream = nullptr;
    *scan = nullptr;
}

// A subfolder that cannot be locked ends the count of its parent (what was counted stays). Links
// are counted but never followed, so a link to a parent cannot make the count endless.
void CountDirEntries(const std::string &path, dirstreaminfo *stream, int recursive, uint32_t *files,
                     uint32_t *dirs) {
    const char *name;
    uint32_t isdirectory;
    while (NextDirStreamEntry(stream, nullptr, &name, &isdirectory, nullptr)) {
        if (!isdirectory) {
            ++*files;
            continue;
        }
        const std::string child = JoinPath(path, name);
        fileexamineinfo record;
        uint32_t islink = 0;
        // Without recursion the link check is skipped, as the folder is counted and not entered
        // either way.
        if (!recursive || (ksos_ExamineLink(child.c_str(), &record, &islink) && islink)) {
            ++*dirs;
            continue;
        }
        dirstreaminfo *sub;
        void *scan;
        if (OpenScan(child.c_str(), nullptr, &sub, &scan) != 0) return;
        // Counted only once the scan is open, so a subfolder that cannot be locked is missing from
        // the total itself.
        ++*dirs;
        CountDirEntries(child, sub, recursive, files, dirs);
        CloseScan(&sub, &scan);
    }
}

void PushEntry(vmstateinfo *L, const char *name, fileexamineinfo record, bool synthetic) {
    // The record is a copy, so replacing its protection and times leaves the caller's data alone.
    // Both times become the current time, which means that they differ from one listing to the
    // next.
    if (synthetic) {
        record.protection = 15;
        record.times[0] = record.times[1] = int64_t(time(nullptr));
    }
    PushFileAttributes(L, record);
    SetFieldString(L, "name", name);
}

int RewindListing(directoryarrayinfo *d) {
    // Resets the tree cursor and the stream alike, so callers need not know which source the
    // directory has.
    d->atend = 0;
    d->cursor = nullptr;
    d->cursorstarted = 0;
    return d->stream ? RewindDirStream(d->stream, 0) : 0;
}

// The directory of argument 1 that a listing command may use: monitors have no listing.
int GetListingArg(vmstateinfo *L, directoryarrayinfo **d) {
    if (int err = FindDirHandle(CheckObjectId(L, 1), d)) return err;
    return (*d)->monitor ? ERR_WRONGUSAGE : 0;
}

// ---- Opening ----

struct openoptions {
    char adapter[kAdapterNameSize] = "";
    // Ends up in includedirs: with 0, NextDirectoryEntry leaves out folders. It does not make a
    // listing descend into them.
    int recursive = 1;
    // Belongs to the options until OpenListing passes it to a holder or frees it.
    nametreeinfo *entries = nullptr;
    int emptydir = 0;
};

void ReadOpenOptions(vmstateinfo *L, openoptions *o) {
    if (ArgIsNone(L, 3)) return;
    vm_CheckTable(L, 3);
    GetFieldStringBuf(L, 3, "adapter", o->adapter, int(sizeof o->adapter), nullptr);
    GetFieldInt(L, 3, "recursive", &o->recursive, nullptr);
    GetFieldInt(L, 3, "__emptydir", &o->emptydir, nullptr);
    vm_PushString(L, "__direntries");
    vm_GetTable(L, 3);
    // Only a tree that the runtime issued is taken: any other value counts as none.
    if (vm_GetType(L, -1) == VMT_LIGHTUSERDATA) o->entries = TakeIssuedNameTree(vm_ToUserdata(L, -1));
    vm_SetTop(L, -2);
}

// ":::n,path": a folder inside the linked folder object whose serial is n.
int OpenLinkedSubdirectory(const char *path, directoryarrayinfo *d) {
    int serial = 0, consumed = 0;
    // sscanf does not count %n in its result, so a nonzero consumed is what proves that the comma
    // was there. For ":::4,img" serial is 4 and consumed is 5, and path + 5 is "img".
    if (std::sscanf(path, ":::%d,%n", &serial, &consumed) != 1 || consumed == 0) {
        SetErrorString(path);
        return ERR_LOCK2;
    }
    // The new record is already in the list, but its tree is still null, so it cannot be found as
    // its own owner. Directories read from a stream are passed over for the same reason.
    directoryarrayinfo *owner = g_directories;
    while (owner && !(owner->serial == serial && owner->tree)) owner = owner->next;
    if (!owner) {
        SetErrorNumber(serial);
        return ERR_FINDDIR;
    }
    const nametreeinfo *node = FindVirtualDirEntry(owner->nodes, Slashed(path + consumed), "");
    if (!node || node->kind == 1) {
        SetErrorString(path);
        return ERR_LOCK2;
    }
    // Sharing the holder keeps the nodes alive when the parent directory is closed first. An empty
    // subfolder has null nodes but still counts as linked through its tree.
    d->tree = owner->tree;
    d->tree->holders++;
    d->nodes = node->children;
    d->synthetic = 1;
    return 0;
}

int OpenListing(const char *path, const openoptions &o, directoryarrayinfo *d) {
    // A tree comes before the empty directory, and both come before the path, which is then not
    // looked at.
    if (o.entries) {
        d->tree = NewTreeHolder(o.entries);
        if (!d->tree) {
            // No holder took the tree and the record's own pointer is null, so closing the record
            // would not free it.
            FreeNameTree(o.entries);
            return ERR_MEM;
        }
        d->nodes = o.entries;
        d->synthetic = 1;
        return 0;
    }
    if (o.emptydir) {
        d->synthetic = 1;
        return 0;
    }
    // A chunk name goes to OpenScan even if it begins with the same three colons.
    if (std::strncmp(path, ":::", 3) == 0 && !IsChunkName(path)) return OpenLinkedSubdirectory(path, d);
    return OpenScan(path, o.adapter, &d->stream, &d->scan);
}

// ---- The iterator ----

struct diriteminfo {
    dirstreaminfo *stream;
    void *scan;
    void *unused;
};

int DirItemsIter(vmstateinfo *L) {
    auto *items = static_cast<diriteminfo *>(vm_ToUserdata(L, VM_UPVALUEINDEX(1)));
    if (!items || !items->stream) return 0;
    const char *name;
    fileexamineinfo record;
    // Closing at the end releases the folder at once instead of when the collector gets to the
    // userdata.
    if (!NextDirStreamEntry(items->stream, nullptr, &name, nullptr, &record)) {
        CloseScan(&items->stream, &items->scan);
        return 0;
    }
    vm_PushString(L, name);
    PushFileAttributes(L, record);
    return 2;
}
} // namespace

// ---- Records ----

int FindDirHandle(ksidinfo id, directoryarrayinfo **directory) {
    for (directoryarrayinfo *d = g_directories; d; d = d->next) {
        if (SameObjectId(d->header.id, id)) {
            *directory = d;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumber(id.number);
    return ERR_FINDDIR;
}

directoryarrayinfo *NewDirectoryRecord(newobjectidinfo id) {
    auto *d = static_cast<directoryarrayinfo *>(ksos_AllocMem(sizeof(directoryarrayinfo), 1));
    if (!d) return nullptr;
    d->header.type = KS_TYPE_DIRECTORY;
    // An automatic directory is identified by its own address, a numbered one by the script's
    // number with a null handle.
    d->header.id = id.automatic ? ksidinfo{0, d} : ksidinfo{id.number, nullptr};
    d->serial = g_nextSerial++;
    d->includedirs = 1;
    d->userdataref = -1;
    // The record is in the list before it has a source, so a failed open must go through
    // CloseDirectoryRecord, which unlinks it.
    directoryarrayinfo **tail = &g_directories;
    while (*tail) tail = &(*tail)->next;
    *tail = d;
    return d;
}

void CloseDirectoryRecord(vmstateinfo *L, directoryarrayinfo *d) {
    for (directoryarrayinfo **p = &g_directories; *p; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            break;
        }
    }
    if (d->monitor) ksos_EndDirMonitor(d->monitor);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, d->userdataref);
    CloseScan(&d->stream, &d->scan);
    // Only gives up this record's share; subfolders opened from the same tree can still be listed.
    ReleaseTree(d->tree);
    FreeObjectDataList(L, d->header.data);
    ksos_FreeMem(d);
}

void CloseNumberedDirectory(vmstateinfo *L, int number) {
    directoryarrayinfo *d;
    // A number that is not in use is no error here, since OpenDirectory calls this merely to make
    // the number free.
    if (FindDirHandle(ksidinfo{number, nullptr}, &d) == 0) CloseDirectoryRecord(L, d);
}

void FreeAllDirectories(vmstateinfo *L) {
    while (g_directories) CloseDirectoryRecord(L, g_directories);
}

void *DosDirListHead() { return &g_directories; }

int DirGcHandler(vmstateinfo *L) {
    if (auto *items = static_cast<diriteminfo *>(vm_CheckUserdataType(L, 1, DOS_DIR_METATABLE)))
        CloseScan(&items->stream, &items->scan);
    return 0;
}

// ---- Commands, in table order ----

int ReadDirectory(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const char *path = ArgString(L, 1);
    vm_CheckTable(L, 2);
    vm_CheckTable(L, 3);
    const int sort = OptArgInt(L, 4, 1);
    dirstreaminfo *stream;
    void *scan;
    if (int err = OpenScan(path, nullptr, &stream, &scan)) return err;
    int count[2] = {0, 0}; // files, folders
    const char *name;
    uint32_t isdirectory;
    while (NextDirStreamEntry(stream, nullptr, &name, &isdirectory, nullptr)) {
        const int which = isdirectory ? 1 : 0;
        vm_PushString(L, name);
        // File names go to the table at argument 2 and folder names to the one at 3, both counted
        // from index 0.
        vm_RawSetIndex(L, 2 + which, count[which]++);
    }
    // Closed before sorting, because a failed sort returns straight from the loop below.
    CloseScan(&stream, &scan);
    for (int which = 0; which < 2; which++) {
        // An empty string marks the end of each table. Three names fill 0 to 2, the mark stands at
        // 3, and the sort stops at 2 so that the mark stays last.
        vm_PushString(L, "");
        vm_RawSetIndex(L, 2 + which, count[which]);
        if (sort && count[which] > 1)
            if (int err = SortTableRange(L, 2 + which, 0, 0, count[which] - 1)) return err;
    }
    vm_PushNumber(L, count[0]);
    vm_PushNumber(L, count[1]);
    return 2;
}

int OpenDirectory(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const newobjectidinfo id = CheckNewObjectId(L, 1);
    const char *path = ArgString(L, 2);
    // When this is set, entries of a real folder also get the replaced protection and times of
    // PushEntry. OpenListing may turn the flag on as well, but does not turn it off.
    const int synthetic = GetRuntimeAttr(RTATTR_DECLARATIONS) != 0;
    openoptions options;
    ReadOpenOptions(L, &options);
    // The old directory of this number goes before the new path is resolved, so a ":::n,path" name
    // that it gave out no longer opens here.
    if (!id.automatic) CloseNumberedDirectory(L, id.number);
    directoryarrayinfo *d = NewDirectoryRecord(id);
    if (!d) {
        // Without a record nothing else owns the tree yet.
        FreeNameTree(options.entries);
        return ERR_MEM;
    }
    d->includedirs = options.recursive;
    d->synthetic = synthetic;
    if (int err = OpenListing(path, options, d)) {
        CloseDirectoryRecord(L, d);
        return err;
    }
    if (!id.automatic) return 0;
    vm_PushLightUserdata(L, d);
    return 1;
}

int CloseDirectory(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    directoryarrayinfo *d;
    if (int err = FindDirHandle(CheckObjectId(L, 1), &d)) return err;
    CloseDirectoryRecord(L, d);
    return 0;
}

int NextDirectoryEntry(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    directoryarrayinfo *d;
    if (int err = GetListingArg(L, &d)) return err;
    if (d->atend) return 0;
    if (IsLinkedDirectory(d)) {
        // A null cursor means both "not started" and "past the last node"; cursorstarted tells the
        // two apart.
        d->cursor = d->cursorstarted ? (d->cursor ? d->cursor->next : nullptr) : d->nodes;
        d->cursorstarted = 1;
        if (!d->cursor) {
            d->atend = 1;
            return 0;
        }
        // The tree supplies only the kind, size and name. The other fields start at zero, and
        // PushEntry fills in protection and times.
        fileexamineinfo record = {};
        record.directory = d->cursor->kind != 1;
        record.size = d->cursor->size;
        PushEntry(L, d->cursor->name, record, true);
        return 1;
    }
    const char *name;
    uint32_t isdirectory;
    fileexamineinfo record;
    // One call may read several entries when folders are left out, and the end can be reached
    // while skipping them.
    do {
        if (!NextDirStreamEntry(d->stream, nullptr, &name, &isdirectory, &record)) {
            d->atend = 1;
            return 0;
        }
    } while (isdirectory && !d->includedirs);
    PushEntry(L, name, record, d->synthetic);
    return 1;
}

int DirectoryItems(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *path = ArgString(L, 1);
    auto *items = static_cast<diriteminfo *>(vm_NewUserdata(L, sizeof(diriteminfo)));
    *items = {};
    // OpenScan cleans up after its own failure, so the metatable with the closing handler is
    // attached only once there is a scan to close.
    if (int err = OpenScan(path, nullptr, &items->stream, &items->scan)) return err;
    vm_GetNamedMetatable(L, DOS_DIR_METATABLE);
    vm_SetMetatable(L, -2);
    // As the closure's upvalue the userdata lives as long as the iterator. When a loop is left
    // early, DirGcHandler closes the scan.
    vm_PushNativeClosure(L, DirItemsIter, 1);
    return 1;
}

int GetDirectoryEntry(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const char *entry = ArgString(L, 2);
    directoryarrayinfo *d;
    if (int err = GetListingArg(L, &d)) return err;
    std::string name;
    // A linked entry must exist in the tree or the call fails. For a real folder the path is only
    // joined, without a look at the disk.
    if (IsLinkedDirectory(d)) {
        if (int err = MakeDirEntryName(L, d, entry, &name)) return err;
    } else {
        char folder[KSOS_PATH_MAX];
        if (!GetDirStreamPath(d->stream, folder, sizeof folder)) return ERR_WRONGUSAGE;
        name = JoinPath(folder, entry);
    }
    if (name.size() > DOS_PATH_MAX) return ERR_WRONGUSAGE;
    vm_PushStringLen(L, name.data(), name.size());
    return 1;
}

int RewindDirectory(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    directoryarrayinfo *d;
    if (int err = GetListingArg(L, &d)) return err;
    return RewindListing(d);
}

int CountDirectoryEntries(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const int mode = OptArgInt(L, 2, 0);
    const int recursive = OptArgFlag(L, 3, false);
    directoryarrayinfo *d;
    if (int err = GetListingArg(L, &d)) return err;
    // Rewinding first makes the count start at the first entry wherever the listing stood. The
    // second rewind below means that a NextDirectoryEntry loop that counts midway starts over.
    if (int err = RewindListing(d)) return err;
    uint32_t files = 0, dirs = 0;
    if (IsLinkedDirectory(d)) {
        CountVirtualDirEntries(d->nodes, recursive, &files, &dirs);
    } else {
        char folder[KSOS_PATH_MAX];
        GetDirStreamPath(d->stream, folder, sizeof folder);
        // The count takes in folders whatever includedirs says, so it can exceed what
        // NextDirectoryEntry returns.
        CountDirEntries(folder, d->stream, recursive, &files, &dirs);
    }
    if (int err = RewindListing(d)) return err;
    switch (mode) {
    case 0: vm_PushNumber(L, files); return 1;
    case 1: vm_PushNumber(L, dirs); return 1;
    // Added as doubles so that the sum cannot wrap at 32 bits.
    case 2: vm_PushNumber(L, double(files) + dirs); return 1;
    case kCountModeMax:
        vm_PushNumber(L, files);
        vm_PushNumber(L, dirs);
        return 2;
    // An unknown mode is noticed only after the count, when the listing has already been rewound.
    default: return ERR_WRONGUSAGE;
    }
}
