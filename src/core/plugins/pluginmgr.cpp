// The plugin manager: the plugin list, the folder scan, loading by name, installing commands,
// constants and saver formats, and the plugin services of the function table.
#include "core/plugins/pluginmgr.h"

#include "core/applet/declarations.h"
#include "core/applet/linked.h"
#include "core/args.h"
#include "core/clargs.h"
#include "core/errors/catalog.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/plugins/loaderchains.h"
#include "core/plugins/pluginadapters.h"
#include "core/plugins/pluginhooks.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <string>

// The applet's REQUIRE tags are handed to plugins as they are.
static_assert(sizeof(requiretaginfo) == sizeof(pluginrequiretaginfo) &&
              offsetof(requiretaginfo, size) == offsetof(pluginrequiretaginfo, size) &&
              offsetof(requiretaginfo, name) == offsetof(pluginrequiretaginfo, name) &&
              offsetof(requiretaginfo, isstring) == offsetof(pluginrequiretaginfo, isstring) &&
              offsetof(requiretaginfo, text) == offsetof(pluginrequiretaginfo, text) &&
              offsetof(requiretaginfo, number) == offsetof(pluginrequiretaginfo, number));

// The last row has a null name and marks the end of the table. New capabilities must be added
// above it.
const constantinfo PluginCapsConstants[] = {
    {"PLUGINCAPS_CONVERT", nullptr, PLUGINCAPS_CONVERT},
    {"PLUGINCAPS_LIBRARY", nullptr, PLUGINCAPS_LIBRARY},
    {"PLUGINCAPS_IMAGE", nullptr, PLUGINCAPS_IMAGE},
    {"PLUGINCAPS_ANIM", nullptr, PLUGINCAPS_ANIM},
    {"PLUGINCAPS_SOUND", nullptr, PLUGINCAPS_SOUND},
    {"PLUGINCAPS_VECTOR", nullptr, PLUGINCAPS_VECTOR},
    {"PLUGINCAPS_VIDEO", nullptr, PLUGINCAPS_VIDEO},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, PLUGINCAPS_SAVEIMAGE},
    {"PLUGINCAPS_SAVEANIM", nullptr, PLUGINCAPS_SAVEANIM},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, PLUGINCAPS_SAVESAMPLE},
    {"PLUGINCAPS_REQUIRE", nullptr, PLUGINCAPS_REQUIRE},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, PLUGINCAPS_DISPLAYADAPTER},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, PLUGINCAPS_TIMERADAPTER},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, PLUGINCAPS_REQUESTERADAPTER},
    {"PLUGINCAPS_FILEADAPTER", nullptr, PLUGINCAPS_FILEADAPTER},
    {"PLUGINCAPS_DIRADAPTER", nullptr, PLUGINCAPS_DIRADAPTER},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, PLUGINCAPS_AUDIOADAPTER},
    {"PLUGINCAPS_EXTENSION", nullptr, PLUGINCAPS_EXTENSION},
    {"PLUGINCAPS_NETWORKADAPTER", nullptr, PLUGINCAPS_NETWORKADAPTER},
    {"PLUGINCAPS_SERIALIZE", nullptr, PLUGINCAPS_SERIALIZE},
    {"PLUGINCAPS_ICON", nullptr, PLUGINCAPS_ICON},
    {"PLUGINCAPS_SAVEICON", nullptr, PLUGINCAPS_SAVEICON},
    {"PLUGINCAPS_IPCADAPTER", nullptr, PLUGINCAPS_IPCADAPTER},
    {nullptr, nullptr, 0},
};

namespace {

constexpr uint32_t CAT_LOADINGPLUGIN = 107;
constexpr uint32_t CAT_REASON = 616;
// A register function that never marks its last entry would be called for ever.
constexpr int kMaxSaverFormats = 4096;
// Counts the trailing ':' too, so a method table name may have at most 62 characters before it.
constexpr size_t kMaxMethodBase = 63;

// Nodes stay in the order they were appended, and lookups and startup registration follow that
// order. A node with a null handle is known by name but not loaded yet.
pluginnodeinfo *g_plugins = nullptr;
// Set at the first load on demand, so the line break that precedes such status output is printed
// once. FreeLoaderChains clears it.
bool g_requireLoadStarted = false;

// Turns a capability bit into its slot in a descriptor's extensions array: 8 gives 3. The bit must
// not be 0, because the builtin's result is undefined then.
int BitIndex(uint32_t bit) { return __builtin_ctz(bit); }

const char *ShortName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The node name of a plugin file: its short name without a leading "_".
const char *NodeName(const char *path) {
    // "_foo.ksp" and "foo.ksp" therefore share one node name, and whichever is found second counts
    // as already known.
    const char *name = ShortName(path);
    return name[0] == '_' ? name + 1 : name;
}

bool EndsWithKsp(const char *name) {
    size_t n = strlen(name);
    // The length test comes first, as name + n - 4 would point before the string for shorter
    // names. A bare ".ksp" passes here.
    return n >= 4 && CompareNoCase(name + n - 4, ".ksp") == 0;
}

// Node names keep their extension, so callers must pass "foo.ksp" and not "foo". Case does not
// matter.
pluginnodeinfo *FindNodeByName(const char *name) {
    for (pluginnodeinfo *n = g_plugins; n; n = n->next)
        if (CompareNoCase(n->name, name) == 0) return n;
    return nullptr;
}

// Does not look for duplicates, so callers first ask FindNodeByName. Only the name and path are
// set here; a caller that has loaded the plugin adds the handle and capabilities itself.
pluginnodeinfo *AppendNode(const char *path) {
    auto *node = static_cast<pluginnodeinfo *>(ksos_AllocMem(sizeof(pluginnodeinfo), 1));
    if (!node) return nullptr;
    StrLCopy(node->name, sizeof node->name, NodeName(path));
    StrLCopy(node->path, sizeof node->path, path);
    pluginnodeinfo **tail = &g_plugins;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return node;
}

// Whether a skip list names the file (zero-ended names ended by an empty one).
bool Skipped(const char *skiplist, const char *file) {
    if (!skiplist) return false;
    for (const char *p = skiplist; *p; p += strlen(p) + 1) {
        // An entry that starts with '*' skips all plugins. Otherwise "foo" and "foo.ksp" both
        // match the file "FOO.ksp", since a missing extension is added and case is ignored.
        if (*p == '*') return true;
        std::string name = p;
        if (!EndsWithKsp(p)) name += ".ksp";
        if (CompareNoCase(name.c_str(), file) == 0) return true;
    }
    return false;
}

void PrintReason(int code) {
    // Ends the status line that a failed load left open, so call this only after such a failure.
    // The reason then follows as its own output.
    PrintStatusFailed();
    char message[1024];
    FormatErrorMessage(code, message, sizeof message);
    PrintStatus(SubstituteArgument(CatalogText(CAT_REASON), message).c_str(), nullptr, 0);
}

bool FileOpens(const char *path) {
    FILE *f = ksos_FOpenRegular(path, 0);
    if (!f) return false;
    fclose(f);
    return true;
}

// Loads a node's plugin and fills the node. The status line is left open on failure.
int LoadIntoNode(pluginnodeinfo *node, const char *path) {
    PrintStatus(CatalogText(CAT_LOADINGPLUGIN), path, 1);
    uint32_t caps = 0;
    pluginhandleinfo *handle = nullptr;
    // The node is filled only after the load succeeded. After a failure its handle is still null,
    // so a later call can try again.
    if (int err = LoadPluginHandle(path, &caps, &handle)) return err;
    node->handle = handle;
    node->capabilities = caps;
    StrLCopy(node->path, sizeof node->path, path);
    return 0;
}

void RestoreTop(vmstateinfo *L, int top) { vm_SetTop(L, top); }

// Commands as a method table: a named metatable whose "__index" is itself.
int InstallMethodTable(vmstateinfo *L, const plugindescinfo *d, const char *base, const commandinfo *commands,
                       int nup) {
    // The caller guarantees a base that ends in ':', hence n is at least 1. The colon is dropped
    // from the metatable name: module "Foo" with base "bar:" gives "Foo.ksp.bar".
    size_t n = strlen(base);
    if (n > kMaxMethodBase) return ERR_INTERNAL;
    std::string name = std::string(d->modulename) + ".ksp." + std::string(base, n - 1);
    vm_NewMetatable(L, name.c_str());
    vm_PushString(L, "__index");
    // The key now lies on top and the table below it, so -2 copies the table as its own "__index"
    // value. Method lookups on an object with this metatable then find the commands.
    vm_PushValue(L, -2);
    vm_RawSet(L, -3);
    // Stack: globals, upvalues (nup), table.
    for (const commandinfo *c = commands; c->name; c++) {
        if (!c->fn) continue;
        vm_PushString(L, LowerCaseText(c->name).c_str());
        // The same index serves each round because every push moves the stack by one. With nup = 2
        // the stack is u1, u2, table, name, so -4 is u1; after that push, -4 is u2. The copies
        // leave the originals in place for the next command.
        for (int i = 0; i < nup; i++) vm_PushValue(L, -(nup + 2));
        vm_PushNativeClosure(L, c->fn, nup);
        vm_RawSet(L, -3);
    }
    return 0;
}

// Releases the tables that BuildPluginFormatLists stored. The pointers are cleared because the
// descriptor is still in use afterwards.
void FreeSaverTables(plugindescinfo *d) {
    ksos_FreeMem(d->imagesavers);
    ksos_FreeMem(d->animsavers);
    ksos_FreeMem(d->samplesavers);
    ksos_FreeMem(d->iconsavers);
    d->imagesavers = d->animsavers = d->samplesavers = d->iconsavers = nullptr;
}

void FreeFileTypes(plugindescinfo *d) {
    for (pluginfiletypeinfo *t = d->filetypes; t;) {
        // The next pointer must be read before the record is freed. The strings lie in the same
        // block as the record, so one call frees them all.
        pluginfiletypeinfo *next = t->next;
        ksos_FreeMem(t);
        t = next;
    }
    d->filetypes = nullptr;
}

} // namespace

// ---- Finding and loading ----

int ScanPluginDirectory(const char *folder, const char *skiplist, int *count) {
    // With a count pointer the scan only counts plugin files, including those it would not load.
    // Without one it loads them. A folder that cannot be opened is not an error, and a plugin that
    // fails to load is reported without ending the scan.
    dirstreaminfo *dir = OpenDirStream(folder, DSMODE_READ, nullptr);
    if (!dir) return 0;
    const char *name = nullptr;
    uint32_t isdirectory = 0;
    int result = 0;
    while (NextDirStreamEntry(dir, nullptr, &name, &isdirectory, nullptr)) {
        // Five characters is the shortest useful name, such as "a.ksp"; this drops a file called
        // just ".ksp".
        if (isdirectory || strlen(name) < 5 || !EndsWithKsp(name)) continue;
        if (count) {
            (*count)++;
            continue;
        }
        // Each step of the loading pass honours a quit request (there is none to honour when linked).
        if (!IsLinkedMode() && ksos_CheckBreak()) {
            result = ERR_USERABORT;
            break;
        }
        char path[KSOS_PATH_MAX];
        // Room is needed for the folder, a separator, the name and the ending zero. A longer path
        // is passed over rather than cut, as a cut path could name another file.
        if (strlen(folder) + 1 + strlen(name) >= sizeof path) continue;
        StrLCopy(path, sizeof path, folder);
        PathAddPart(path, name, sizeof path);
        if (name[0] == '_' || Skipped(skiplist, name)) {
            // Such a file gets a node without a handle, so LoadPluginByName can still load it on
            // demand. If the name is already known, the earlier node stays as it is.
            if (!FindNodeByName(NodeName(path)) && !AppendNode(path)) {
                result = ERR_MEM;
                break;
            }
            continue;
        }
        pluginnodeinfo *node = nullptr;
        // The 1 lets this file load into a node that was only listed so far. If the first folder
        // holds "_foo.ksp" and the second "foo.ksp", the plugin is loaded when the second is
        // reached.
        int err = LoadPluginFile(path, 1, &node);
        // KS_PLUGIN_KNOWN comes back before a status line was started, so there is none to end and
        // nothing to report.
        if (err && err != KS_PLUGIN_KNOWN) PrintReason(err);
    }
    CloseDirStream(dir);
    return result;
}

int LoadPluginDirectories(const char *programpath, const char *skiplist, int *count) {
    // The private folder is scanned first, so a plugin loaded from there wins over one of the same
    // name beside the program.
    const char *privatedir = GetPrivateTempDir();
    if (privatedir[0])
        if (int err = ScanPluginDirectory(privatedir, skiplist, count)) return err;
    const char *slash = strrchr(programpath, '/');
    if (!slash) return 0;
    // Keeps the slash when it is the first character: "/prog" gives "/" and then "/Plugins", while
    // "/opt/ks/prog" gives "/opt/ks/Plugins". In linked mode the program's own folder is scanned.
    std::string folder(programpath, slash == programpath ? 1 : size_t(slash - programpath));
    if (!IsLinkedMode()) folder += folder == "/" ? "Plugins" : "/Plugins";
    return ScanPluginDirectory(folder.c_str(), skiplist, count);
}

int LoadPluginFile(const char *path, int loadlisted, pluginnodeinfo **node) {
    *node = nullptr;
    // A known name hands its node back even with KS_PLUGIN_KNOWN. Only a node without a handle is
    // loaded here, and only when loadlisted allows it.
    if (pluginnodeinfo *known = FindNodeByName(NodeName(path))) {
        *node = known;
        if (known->handle || !loadlisted) return KS_PLUGIN_KNOWN;
        // The given path is preferred, and the path stored in the node serves when that file does
        // not open. A copy is taken because LoadIntoNode writes to the node's path.
        std::string from = FileOpens(path) ? path : known->path;
        if (int err = LoadIntoNode(known, from.c_str())) return err;
        PrintStatusDone();
        return 0;
    }
    PrintStatus(CatalogText(CAT_LOADINGPLUGIN), path, 1);
    uint32_t caps = 0;
    pluginhandleinfo *handle = nullptr;
    if (int err = LoadPluginHandle(path, &caps, &handle)) return err;
    // The node is added only after the load, so a plugin that fails leaves no entry behind. If no
    // node can be made, the handle has no owner and must be unloaded here.
    pluginnodeinfo *added = AppendNode(path);
    if (!added) {
        UnloadPluginHandle(handle);
        return ERR_MEM;
    }
    added->handle = handle;
    added->capabilities = caps;
    *node = added;
    PrintStatusDone();
    return 0;
}

int BuildPluginFormatLists(vmstateinfo *L, const char *prefix, int (*registerfn)(pluginsaverformatinfo *),
                           pluginsaverformatinfo **table, uint32_t lastflag, plugindescinfo *d) {
    // The register function is called directly below and not through CallPluginEntry, so foreign
    // plugins are left out. No function means no formats, which is not an error.
    if (!registerfn || IsForeignPlugin(d)) return 0;
    int count = 0;
    size_t namebytes = 0;
    const size_t prefixlength = strlen(prefix);
    for (;;) {
        // Tested before the call, so a list of exactly 4096 entries still passes if its last one
        // is marked.
        if (count == kMaxSaverFormats) return ERR_INTERNAL;
        // This first pass only counts entries and name bytes; the second calls the function again
        // to store them. The function must therefore start over after its last entry.
        pluginsaverformatinfo record = {};
        registerfn(&record);
        count++;
        // One constant name takes the prefix, the format name and a zero: "imgfmt_" with "PNG"
        // needs 7 + 3 + 1 = 11 bytes.
        namebytes += prefixlength + (record.name ? strlen(record.name) : 0) + 1;
        if (record.flags & lastflag) break;
    }
    // The extra rows serve as the end mark: FindSaverPlugin stops at a format id of 0.
    auto *entries =
        static_cast<pluginsaverformatinfo *>(ksos_AllocMem(sizeof(pluginsaverformatinfo) * (count + 2), 1));
    auto *rows = static_cast<constantinfo *>(ksos_AllocMem(sizeof(constantinfo) * (count + 2), 1));
    auto *names = static_cast<char *>(ksos_AllocMem(namebytes, 1));
    if (!entries || !rows || !names) {
        ksos_FreeMem(entries);
        ksos_FreeMem(rows);
        ksos_FreeMem(names);
        return ERR_MEM;
    }
    char *write = names;
    size_t left = namebytes;
    for (int i = 0; i < count; i++) {
        pluginsaverformatinfo record = {};
        registerfn(&record);
        entries[i] = record;
        int n = snprintf(write, left, "%s%s", prefix, record.name ? record.name : "");
        rows[i] = {write, nullptr, double(record.formatid)};
        // snprintf returns the length without the ending zero, or the length it would have needed.
        // Capping the step at what is left keeps the write position inside the block even if the
        // second pass reports longer names than the first.
        size_t used = n < 0 ? 0 : size_t(n) + 1 > left ? left : size_t(n) + 1;
        write += used;
        left -= used;
        if (record.flags & lastflag) break;
    }
    // Replaces the table of an earlier registration, which would otherwise be lost. The old one is
    // given up only now that all allocations have succeeded.
    ksos_FreeMem(*table);
    *table = entries;
    vm_RegisterConstants(L, rows, 0);
    ksos_FreeMem(rows);
    ksos_FreeMem(names);
    return 0;
}

int InstallPluginCommands(vmstateinfo *L, pluginnodeinfo *node, int withconstants, int withcommands) {
    plugindescinfo *d = node->handle->descriptor;
    const int top = vm_GetTop(L);
    // A plugin without GetLibraryCount counts as having one library.
    int libraries = d->GetLibraryCount ? CallPluginEntry(d, d->GetLibraryCount) : 1;
    for (int i = 0; i < libraries; i++) {
        // Comes before the calls below, so that they answer for the selected library.
        if (d->SetCurrentLibrary) CallPluginEntry(d, d->SetCurrentLibrary, i);
        const char *base = d->GetBaseTable ? CallPluginEntry(d, d->GetBaseTable) : nullptr;
        const commandinfo *commands = d->GetCommands ? CallPluginEntry(d, d->GetCommands) : nullptr;
        const constantinfo *constants = d->GetConstants ? CallPluginEntry(d, d->GetConstants) : nullptr;
        if (withcommands && commands) {
            vm_PushValue(L, VM_GLOBALSINDEX);
            // The upvalues lie above the globals table, and the plugin reports how many it pushed.
            // A negative count is taken as none.
            int nup = d->PushUpvalues ? CallPluginEntry(d, d->PushUpvalues, L) : 0;
            if (nup < 0) nup = 0;
            size_t n = base ? strlen(base) : 0;
            // A base name that ends in ':' asks for methods, as in "bar:", and gets a metatable.
            // Other bases, or none, go through vm_RegisterLibrary.
            if (n > 0 && base[n - 1] == ':') {
                int err = InstallMethodTable(L, d, base, commands, nup);
                // Done before the error test, so that the stack is level on both ways out. It also
                // drops the table and upvalues, which InstallMethodTable leaves behind.
                RestoreTop(L, top);
                if (err) return err;
            } else {
                int registered = vm_RegisterLibrary(L, base, commands, nup);
                RestoreTop(L, top);
                // The command table is recorded under the plugin's handle, by which
                // FreeLoaderChains has it forgotten before unloading.
                if (registered)
                    if (int err = RegisterCommandTable(commands, base ? base : "plugin", node->handle))
                        return err;
            }
        }
        if (withconstants && constants) vm_RegisterConstants(L, constants, 0);
    }
    // A pass for constants alone must not run InitLibrary or set the flag, or a later request for
    // the commands would be refused.
    if (!withcommands) return 0;
    int result = d->InitLibrary ? CallPluginEntry(d, d->InitLibrary, L) : 0;
    RestoreTop(L, top);
    // Set whatever InitLibrary returned. LoadPluginByName then does not install the commands
    // again, and FreePluginLibraries knows that it has to call FreeLibrary.
    d->libraryinitialised = 1;
    return result;
}

int RegisterPluginFormats(vmstateinfo *L, pluginnodeinfo *node) {
    if (!node->handle) return 0;
    plugindescinfo *d = node->handle->descriptor;
    const uint32_t caps = node->capabilities;
    // A library marked as deferred installs nothing here; its commands and constants wait for
    // LoadPluginByName.
    if ((caps & PLUGINCAPS_LIBRARY) &&
        !(d->extensions[BitIndex(PLUGINCAPS_LIBRARY)] & PLUGINEXT_LIBRARY_DEFERRED))
        if (int err = InstallPluginCommands(L, node, 1, 1)) return err;
    // The savers differ in which flag bit marks the last entry: 8 for images, 16 for animations, 1
    // for samples and icons. A wrong bit would end a list too early or run it to the limit.
    struct saver {
        uint32_t capability;
        const char *prefix;
        int (*registerfn)(pluginsaverformatinfo *);
        pluginsaverformatinfo **table;
        uint32_t lastflag;
    } savers[] = {
        {PLUGINCAPS_SAVEIMAGE, "imgfmt_", d->RegisterImageSaver, &d->imagesavers, 8},
        {PLUGINCAPS_SAVEANIM, "anmfmt_", d->RegisterAnimSaver, &d->animsavers, 16},
        {PLUGINCAPS_SAVESAMPLE, "smpfmt_", d->RegisterSampleSaver, &d->samplesavers, 1},
        {PLUGINCAPS_SAVEICON, "icnfmt_", d->RegisterIconSaver, &d->iconsavers, 1},
    };
    for (const saver &s : savers)
        if (caps & s.capability)
            if (int err = BuildPluginFormatLists(L, s.prefix, s.registerfn, s.table, s.lastflag, d))
                return err;
    return 0;
}

namespace {
// vm_RunProtected passes on just one pointer, so the node and the result travel in this record.
struct registerrun {
    pluginnodeinfo *node;
    int result;
};

void RegisterProtected(vmstateinfo *L, void *data) {
    auto *run = static_cast<registerrun *>(data);
    run->result = RegisterPluginFormats(L, run->node);
}

int RegisterNodeProtected(vmstateinfo *L, pluginnodeinfo *node) {
    registerrun run = {node, 0};
    // Two kinds of failure become one code: an error raised in the VM is returned by
    // vm_RunProtected, and an ordinary one is left in run.result.
    if (int err = vm_RunProtected(L, RegisterProtected, &run)) return err;
    return run.result;
}
} // namespace

int LoadStartupPlugins(vmstateinfo *L, const clargsinfo *args, int countfirst) {
    if (countfirst) {
        int count = 0;
        if (int err = LoadPluginDirectories(args->executablepath, args->skipplugins, &count)) return err;
    }
    // Plugins may take over back ends (adapters) only while they initialise here.
    SetAdapterPhase(1);
    const int loaded = LoadPluginDirectories(args->executablepath, args->skipplugins, nullptr);
    // Ended before the result is looked at, so a failed scan cannot leave the adapter phase open.
    SetAdapterPhase(0);
    if (loaded) return loaded;
    // Registration starts only when all folders have been scanned. The first plugin that fails to
    // register ends the startup with its error.
    for (pluginnodeinfo *n = g_plugins; n; n = n->next)
        if (n->handle)
            if (int err = RegisterNodeProtected(L, n)) return err;
    return 0;
}

int LoadPluginByName(vmstateinfo *L, const char *name, int version, int revision, int skiprequire,
                     int deferred, const requiretaginfo *tags, uint32_t *flags) {
    if (flags) *flags = 0;
    std::string wanted = name ? name : "";
    // "Foo.ksp" and "Foo" ask for the same plugin, since both comparisons below work without the
    // extension.
    if (EndsWithKsp(wanted.c_str())) wanted.resize(wanted.size() - 4);

    pluginnodeinfo *match = nullptr;
    for (pluginnodeinfo *n = g_plugins; n && !match; n = n->next) {
        // A node that is not loaded can only be matched by its file name; a loaded one is matched
        // by the module name from its descriptor, which may differ.
        if (!n->handle) {
            std::string stem = n->name;
            if (stem.size() >= 4) stem.resize(stem.size() - 4);
            if (CompareNoCase(stem.c_str(), wanted.c_str()) != 0) continue;
            if (!g_requireLoadStarted) {
                g_requireLoadStarted = true;
                PrintStatus("\n", nullptr, 0);
            }
            int err = LoadIntoNode(n, n->path);
            if (!err) err = RegisterNodeProtected(L, n);
            if (err) {
                PrintStatusFailed();
                // The search ends here with the error, even if a later node would match too.
                return err;
            }
            PrintStatusDone();
            match = n;
        } else if (CompareNoCase(n->handle->descriptor->modulename, wanted.c_str()) == 0) {
            match = n;
        }
    }

    plugindescinfo *d = match ? match->handle->descriptor : nullptr;
    // The revision counts only when the versions are equal: a request for 2.1 refuses 2.0 but
    // accepts 2.1 and 3.0. A plugin that was not found gives the same error as one that is too
    // old.
    if (!d || int64_t(d->version) < version ||
        (int64_t(d->version) == version && int64_t(d->revision) < revision)) {
        std::string text = wanted + ".ksp";
        // The error text is "Foo.ksp 2.1" for a request with a version and "Foo.ksp" when both
        // numbers are 0.
        if (version || revision) {
            text += ' ';
            text += std::to_string(version);
            text += '.';
            text += std::to_string(revision);
        }
        SetErrorString(text.c_str());
        return ERR_REQUIREPLUGIN;
    }

    // Commands on demand; InitLibrary runs once.
    if ((match->capabilities & PLUGINCAPS_LIBRARY) &&
        (d->extensions[BitIndex(PLUGINCAPS_LIBRARY)] & PLUGINEXT_LIBRARY_DEFERRED)) {
        // Deferred asks for constants and commands, skiprequire alone for constants only, and
        // neither for commands only. Commands are left out once the library is initialised;
        // constants may be registered again.
        int withconstants = deferred || skiprequire;
        int withcommands = (deferred || !skiprequire) && !d->libraryinitialised;
        if (withconstants || withcommands)
            if (int err = InstallPluginCommands(L, match, withconstants, withcommands)) return err;
    }

    // A plugin is required once. Later requests succeed without calling it, and the caller's flags
    // then stay 0.
    if (!(match->capabilities & PLUGINCAPS_REQUIRE) || skiprequire || match->required) return 0;
    // At most two entries are filled, so a zeroed one always remains to end the list.
    plugintaginfo list[3] = {};
    int n = 0;
    if (flags) list[n++] = {PLUGINREQTAG_FLAGS, 0, reinterpret_cast<uintptr_t>(flags)};
    if (tags) list[n++] = {PLUGINREQTAG_TAGS, 0, reinterpret_cast<uintptr_t>(tags)};
    int result = CallPluginEntry(d, d->RequirePlugin, L, version, revision, 0u,
                                 static_cast<const plugintaginfo *>(list));
    // Set even when the plugin returned an error code. If it raises a VM error instead, this line
    // is not reached and the next request calls it again.
    match->required = 1;
    d->required = 1;
    return result;
}

namespace {
struct requirerun {
    const char *name;
    int version, revision;
    const requiretaginfo *tags;
    uint32_t flags;
    int result;
};

void RequireProtected(vmstateinfo *L, void *data) {
    auto *run = static_cast<requirerun *>(data);
    run->result = LoadPluginByName(L, run->name, run->version, run->revision, 0, 0, run->tags, &run->flags);
}
} // namespace

int RequirePluginProtected(vmstateinfo *L, const char *name, int version, int revision,
                           const requiretaginfo *tags, uint32_t *flags) {
    // The flags are gathered in the record, because LoadPluginByName starts by setting them to 0
    // and would wipe the caller's bits.
    requirerun run = {name, version, revision, tags, 0, 0};
    int err = vm_RunProtected(L, RequireProtected, &run);
    if (!err) err = run.result;
    // Added to the bits the caller already has, also when the call failed.
    if (flags) *flags |= run.flags;
    return err;
}

// ---- The list ----

pluginnodeinfo *GetPluginNodes() { return g_plugins; }

// Compares descriptor addresses, so it finds just the loaded plugin that owns this very
// descriptor.
pluginnodeinfo *FindPluginNode(const plugindescinfo *descriptor) {
    for (pluginnodeinfo *n = g_plugins; n; n = n->next)
        if (n->handle && n->handle->descriptor == descriptor) return n;
    return nullptr;
}

plugindescinfo *FindSaverPlugin(uint32_t formatid, uint32_t capability, int *index) {
    for (pluginnodeinfo *n = g_plugins; n; n = n->next) {
        if (!n->handle || !(n->capabilities & capability)) continue;
        plugindescinfo *d = n->handle->descriptor;
        if (d->disabled) continue;
        // The capability must be a single bit. A combination could pass the test above but would
        // select no table here.
        const pluginsaverformatinfo *table = capability == PLUGINCAPS_SAVEIMAGE    ? d->imagesavers
                                             : capability == PLUGINCAPS_SAVEANIM   ? d->animsavers
                                             : capability == PLUGINCAPS_SAVESAMPLE ? d->samplesavers
                                             : capability == PLUGINCAPS_SAVEICON   ? d->iconsavers
                                                                                   : nullptr;
        // An id of 0 ends the table and so can never be found. When several plugins offer the same
        // id, the first in the list wins.
        for (int i = 0; table && table[i].formatid; i++) {
            if (table[i].formatid != formatid) continue;
            if (index) *index = i;
            return d;
        }
    }
    return nullptr;
}

int JoinLoaderChainByName(const char *name, uint32_t capability) {
    for (pluginnodeinfo *n = g_plugins; n; n = n->next) {
        if (!n->handle || !(n->capabilities & capability)) continue;
        plugindescinfo *d = n->handle->descriptor;
        if (d->disabled || !d->modulename || CompareNoCase(d->modulename, name) != 0) continue;
        // A plugin already in the chain is left alone, so its namedonly mark does not change. The
        // mark is set only after AddLoaderPlugin succeeded.
        if (IsInLoaderChain(d, capability)) return 0;
        if (int err = AddLoaderPlugin(d, capability)) return err;
        d->namedonly = 1;
        return 0;
    }
    // No match also returns 0, so callers cannot tell from the result whether a plugin joined.
    return 0;
}

namespace {
struct freelibraryrun {
    plugindescinfo *descriptor;
};

void FreeLibraryProtected(vmstateinfo *L, void *data) {
    plugindescinfo *d = static_cast<freelibraryrun *>(data)->descriptor;
    CallPluginEntry(d, d->FreeLibrary, L);
}
} // namespace

void FreePluginLibraries(vmstateinfo *L) {
    // Has to run before FreeLoaderChains, which empties the list and does not call FreeLibrary
    // itself.
    if (!L) return;
    for (pluginnodeinfo *n = g_plugins; n; n = n->next) {
        if (!n->handle || !(n->capabilities & PLUGINCAPS_LIBRARY)) continue;
        plugindescinfo *d = n->handle->descriptor;
        if (!d->libraryinitialised || !d->FreeLibrary) continue;
        freelibraryrun run = {d};
        // The result is dropped on purpose of the loop: an error raised by one plugin must not
        // keep the others from being freed.
        vm_RunProtected(L, FreeLibraryProtected, &run);
        // Cleared so that a second call does not free the same library again.
        d->libraryinitialised = 0;
    }
}

void FreeLoaderChains() {
    FreePluginHooks(); // they call into the plugins that go now
    FreeLoaderChainNodes();
    while (pluginnodeinfo *n = g_plugins) {
        // The head moves on before the node is freed, so the list never points at freed memory.
        g_plugins = n->next;
        if (n->handle) {
            // These need the descriptor or the handle, so they must come before
            // UnloadPluginHandle.
            FreeFileTypes(n->handle->descriptor);
            FreeSaverTables(n->handle->descriptor);
            ForgetCommandTables(n->handle);
            UnloadPluginHandle(n->handle);
        }
        ksos_FreeMem(n);
    }
    g_requireLoadStarted = false;
}

// ---- Services of the function table ----

int AddPluginFileType(plugindescinfo *descriptor, uint32_t type, const char *name, const char *mimetype,
                      const char *extensions, uint32_t formatid, uint32_t flags) {
    if (!name) name = "";
    if (!extensions) extensions = "";
    // The record and its strings share one block. "PNG", "image/png" and "png" need 4 + 10 + 4 =
    // 18 bytes after the record; a null MIME type takes none.
    size_t nn = strlen(name) + 1, nm = mimetype ? strlen(mimetype) + 1 : 0, ne = strlen(extensions) + 1;
    auto *t = static_cast<pluginfiletypeinfo *>(ksos_AllocMem(sizeof(pluginfiletypeinfo) + nn + nm + ne, 1));
    if (!t) return 0;
    char *text = reinterpret_cast<char *>(t + 1);
    t->type = type;
    t->name = static_cast<char *>(memcpy(text, name, nn));
    text += nn;
    if (mimetype) {
        t->mimetype = static_cast<char *>(memcpy(text, mimetype, nm));
        text += nm;
    }
    t->extensions = static_cast<char *>(memcpy(text, extensions, ne));
    t->formatid = formatid;
    t->flags = flags;
    // Appended at the end, so types keep the order in which the plugin added them.
    pluginfiletypeinfo **tail = &descriptor->filetypes;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    return 1;
}

pluginlistinfo *GetPluginList() {
    // Builds a snapshot of the loaded plugins that the caller gives back to FreePluginList. The
    // descriptors still belong to the plugins, so the list must not be used after
    // FreeLoaderChains. NULL means either no loaded plugin or no memory.
    size_t count = 0;
    for (pluginnodeinfo *n = g_plugins; n; n = n->next) count += n->handle != nullptr;
    if (!count) return nullptr;
    auto *list = static_cast<pluginlistinfo *>(ksos_AllocMem(sizeof(pluginlistinfo) * count, 1));
    if (!list) return nullptr;
    size_t i = 0;
    for (pluginnodeinfo *n = g_plugins; n; n = n->next) {
        if (!n->handle) continue;
        list[i].descriptor = n->handle->descriptor;
        // The entries form one array that is also linked as a list, the last one pointing to null.
        list[i].next = i + 1 < count ? &list[i + 1] : nullptr;
        i++;
    }
    return list;
}

// Takes the pointer GetPluginList returned, as the whole list is a single block; an entry further
// on cannot be freed by itself.
void FreePluginList(pluginlistinfo *list) { ksos_FreeMem(list); }

// The plugin stays loaded and in the list; FindSaverPlugin and JoinLoaderChainByName pass over it
// while the flag is set. Any non-zero flag is stored as 1.
void SetPluginDisabled(plugindescinfo *descriptor, uint32_t flag) { descriptor->disabled = flag ? 1 : 0; }

void SetPluginUserValue(plugindescinfo *descriptor, void *value) { descriptor->uservalue = value; }

void *GetPluginUserValue(plugindescinfo *descriptor) { return descriptor->uservalue; }
