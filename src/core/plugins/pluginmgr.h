// The plugin manager: the list of known plugins, the scan of the plugin folders at start-up,
// loading at once or when a script first requires a plugin, installing the plugins' commands,
// constants and saver formats, and the services that plugins reach through the runtime's function
// table. The loader chains are in core/plugins/loaderchains.h.
#pragma once

#include "core/plugins/loaderchains.h"
#include "core/plugins/pluginabi.h"
#include "core/plugins/plugins.h"
#include "vm/vm.h"

#include <cstdint>

struct clargsinfo;
struct requiretaginfo;

// One known plugin, in the order plugins were found. A node without a handle is only listed: its
// file is known, but it loads when a script first requires it.
struct pluginnodeinfo {
    pluginnodeinfo *next;
    uint32_t capabilities;
    pluginhandleinfo *handle;
    char name[256]; // the file's short name without a leading "_"
    char path[1024];
    uint32_t required; // 1 after its RequirePlugin ran
};

// LoadPluginFile's answer for a plugin that the list knows already (the node is returned).
constexpr int KS_PLUGIN_KNOWN = 1003;

// The script constants of the capability bits (PLUGINCAPS_...), ended by an empty row.
extern const constantinfo PluginCapsConstants[];

// ---- Finding and loading ----

// Scans the private temporary folder (linked plugins), then the program's plugin folder: "Plugins"
// next to the executable, in linked mode the executable's folder itself. With count given, the
// files are only counted. 0 or an error code.
int LoadPluginDirectories(const char *programpath, const char *skiplist, int *count);
// Lists or loads every ".ksp" file of a folder; files named with a leading "_" and files of the skip
// list (zero-ended names, ended by an empty one; "*" names all) are only listed. A plugin that fails
// to load prints its reason and the scan goes on. A folder that cannot be opened gives 0.
int ScanPluginDirectory(const char *folder, const char *skiplist, int *count);
// Loads one file (a listed node of its name is loaded when loadlisted is set). 0, KS_PLUGIN_KNOWN
// with that node, or the load's error code.
int LoadPluginFile(const char *path, int loadlisted, pluginnodeinfo **node);

// Installs the commands and constants of a loaded LIBRARY plugin (unless it defers them) and the
// saver format tables and constants. 0 or an error code; may raise (run it protected).
int RegisterPluginFormats(vmstateinfo *L, pluginnodeinfo *node);
int InstallPluginCommands(vmstateinfo *L, pluginnodeinfo *node, int withconstants, int withcommands);
// Builds a saver format table through the plugin's register function and registers a constant
// (prefix + name) for each format. 0, ERR_MEM or ERR_INTERNAL (a plugin that never ends its list).
int BuildPluginFormatLists(vmstateinfo *L, const char *prefix, int (*registerfn)(pluginsaverformatinfo *),
                           pluginsaverformatinfo **table, uint32_t lastflag, plugindescinfo *descriptor);

// Start-up's loading pass: the plugin folders, then RegisterPluginFormats for every node in list
// order. The counting pass comes before it unless the run is quiet. 0 or the first error.
int LoadStartupPlugins(vmstateinfo *L, const clargsinfo *args, int countfirst);

// Loads (when only listed) and requires a plugin by its name; the tags are handed to its
// RequirePlugin (tag 2) and *flags receives the display flags it answers. 0, ERR_REQUIREPLUGIN, or an
// error of loading, registering or of the plugin's RequirePlugin. May raise (run it protected).
int LoadPluginByName(vmstateinfo *L, const char *name, int version, int revision, int skiprequire,
                     int deferred, const requiretaginfo *tags, uint32_t *flags);
// The same inside a protected run, as start-up requires the plugins that the REQUIREPLUGINS option
// and the applet's REQUIRE declarations name; the display flags are or-ed into *flags (may be NULL).
int RequirePluginProtected(vmstateinfo *L, const char *name, int version, int revision,
                           const requiretaginfo *tags, uint32_t *flags);

// ---- The list ----

pluginnodeinfo *GetPluginNodes();
pluginnodeinfo *FindPluginNode(const plugindescinfo *descriptor);
// The first enabled loaded plugin with the saver capability whose table holds the format id;
// *index receives its entry's position. NULL when none.
plugindescinfo *FindSaverPlugin(uint32_t formatid, uint32_t capability, int *index);

// A loader list names a plugin: the loaded, enabled plugin of that module name (whole name, without
// case) that has the capability joins the capability's loader chain when it is not in it yet, and
// from then on serves only lists that name it. 0 or ERR_MEM.
int JoinLoaderChainByName(const char *name, uint32_t capability);

// Shutdown: FreeLibrary of every initialised LIBRARY plugin, in list order, with the state.
void FreePluginLibraries(vmstateinfo *L);
// Shutdown after the machine is closed: the loader chains, then every plugin (file types, saver
// tables, the plugin itself) and its node.
void FreeLoaderChains();

// ---- Services of the function table ----

int AddPluginFileType(plugindescinfo *descriptor, uint32_t type, const char *name, const char *mimetype,
                      const char *extensions, uint32_t formatid, uint32_t flags);
pluginlistinfo *GetPluginList();
void FreePluginList(pluginlistinfo *list);
void SetPluginDisabled(plugindescinfo *descriptor, uint32_t flag);
void SetPluginUserValue(plugindescinfo *descriptor, void *value);
void *GetPluginUserValue(plugindescinfo *descriptor);
