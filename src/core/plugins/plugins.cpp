// The plugin loader: dynamic loading, the descriptor handshake, the identity, version and
// capability checks and the binding of entry points.
#include "core/plugins/plugins.h"

#include "core/errors/errors.h"
#include "core/plugins/loaderchains.h"
#include "core/plugins/pluginadapters.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns a plugin file into a handle that owns an open library and a descriptor filled by the
// plugin. LoadPluginHandle collects the pieces in a PluginLoad, whose destructor undoes a load
// that stops early; Release passes them to the caller, and UnloadPluginHandle later takes them
// down in the same order. Entry points are found by name through the kSymbols table and written
// into the descriptor by offset. The function table kept here must be set before the first load,
// because InitPlugin receives it.
const pluginapiinfo *g_api = nullptr;
constexpr size_t kPathMax = KSOS_PATH_MAX;

// Ties an exported symbol to the descriptor field that receives its address; offset counts bytes
// from the start of plugindescinfo.
struct symbolrow {
    uint32_t capability;
    uint32_t extension; // 0: always bound with the capability
    const char *name;
    size_t offset;
};

// The symbol's name is both the field and the text looked up in the library, so renaming one in
// the list changes what plugins must export.
#define KS_SYMBOL_ROW(cap, ext, symbol, off) {PLUGINCAPS_##cap, ext, #symbol, off},
const symbolrow kSymbols[] = {KS_PLUGIN_SYMBOLS(KS_SYMBOL_ROW)};
#undef KS_SYMBOL_ROW

// The order in which the symbols of the capabilities are bound.
const uint32_t kBindOrder[] = {
    PLUGINCAPS_VECTOR,       PLUGINCAPS_VIDEO,
    PLUGINCAPS_LIBRARY,      PLUGINCAPS_CONVERT,
    PLUGINCAPS_IMAGE,        PLUGINCAPS_ANIM,
    PLUGINCAPS_SOUND,        PLUGINCAPS_SAVEIMAGE,
    PLUGINCAPS_SAVEANIM,     PLUGINCAPS_SAVESAMPLE,
    PLUGINCAPS_REQUIRE,      PLUGINCAPS_DISPLAYADAPTER,
    PLUGINCAPS_TIMERADAPTER, PLUGINCAPS_REQUESTERADAPTER,
    PLUGINCAPS_FILEADAPTER,  PLUGINCAPS_DIRADAPTER,
    PLUGINCAPS_AUDIOADAPTER, PLUGINCAPS_NETWORKADAPTER,
    PLUGINCAPS_SERIALIZE,    PLUGINCAPS_ICON,
    PLUGINCAPS_SAVEICON,     PLUGINCAPS_IPCADAPTER,
};

// Module names that no plugin may take: they name the runtime's own loaders.
const char *const kReservedNames[] = {"default", "standard", "inbuilt", "kestrelle", "system", "native"};

// Position of a single set bit, used as index into the descriptor's extensions: 0x8 gives 3. The
// bit must not be 0, for which the builtin is undefined.
int BitIndex(uint32_t bit) { return __builtin_ctz(bit); }

bool JoinsLoaderChain(uint32_t capability) {
    return capability == PLUGINCAPS_VIDEO || capability == PLUGINCAPS_IMAGE ||
           capability == PLUGINCAPS_ANIM || capability == PLUGINCAPS_SOUND || capability == PLUGINCAPS_ICON;
}

const char *ShortName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The file name without its extension and an optional leading "_" must be the module name, which
// must not be reserved.
bool IdentityMatches(const char *shortname, const char *modulename) {
    if (!modulename) return false;
    std::string stem = shortname;
    // Drops four characters, the length of ".ksp": "_demo.ksp" becomes "_demo", which is then
    // compared as "demo".
    if (stem.size() >= 4) stem.resize(stem.size() - 4);
    if (!stem.empty() && stem[0] == '_') return CompareNoCase(stem.c_str() + 1, modulename) == 0;
    if (CompareNoCase(stem.c_str(), modulename) != 0) return false;
    for (const char *reserved : kReservedNames)
        if (CompareNoCase(modulename, reserved) == 0) return false;
    return true;
}

// Owns what a load has acquired so far and releases it on every failure.
class PluginLoad {
public:
    // Without a descriptor the load stopped before any plugin entry was called, or Release has
    // emptied the object. Otherwise the plugin is closed while its code is still mapped, and the
    // descriptor is freed last because the chain removal still needs it.
    ~PluginLoad() {
        if (!descriptor_) {
            ksos_CloseLibrary(library_);
            ksos_FreeMem(handle_);
            return;
        }
        ForgetPluginAdapter(descriptor_); // InitPlugin may have set one before the load failed
        // ClosePlugin answers only an InitPlugin that succeeded; a plugin that refused is not
        // called again.
        if (initialised_) {
            ClosePlugin(descriptor_);
            LeaveChains(descriptor_);
        }
        ksos_CloseLibrary(library_);
        ksos_FreeMem(descriptor_);
        ksos_FreeMem(handle_);
    }

    static void ClosePlugin(plugindescinfo *d) {
        if (d->ClosePlugin) CallPluginEntry(d, d->ClosePlugin);
    }

    // A plugin that goes leaves no node in any loader chain (it may also have joined the adapter
    // chains through the function table).
    static void LeaveChains(plugindescinfo *d) {
        // Each chain is tried whatever capabilities the plugin declared, as a node left behind
        // would point at a freed descriptor.
        for (uint32_t chain :
             {PLUGINCAPS_FILEADAPTER, PLUGINCAPS_DIRADAPTER, PLUGINCAPS_IMAGE, PLUGINCAPS_ANIM,
              PLUGINCAPS_SOUND, PLUGINCAPS_VIDEO, PLUGINCAPS_NETWORKADAPTER, PLUGINCAPS_ICON})
            RemoveLoaderPlugin(d, chain);
    }

    pluginhandleinfo *handle_ = nullptr;
    plugindescinfo *descriptor_ = nullptr;
    oslibraryinfo *library_ = nullptr;
    bool initialised_ = false;

    // Gives up ownership without closing anything. The handle must already hold the descriptor and
    // library, since their pointers are cleared here.
    pluginhandleinfo *Release() {
        pluginhandleinfo *h = handle_;
        handle_ = nullptr;
        descriptor_ = nullptr;
        library_ = nullptr;
        return h;
    }
};

int SymbolMissing(const char *name) {
    SetErrorString(name);
    return ERR_PLUGINSYMBOL;
}

// Binds the rows of one capability, so the extensions entry must be filled first. An extension row
// is skipped unless its bit was answered: a row with 0x4 is bound for 0x5 but not for 0x2. A
// missing symbol that is wanted ends the load.
int BindCapability(oslibraryinfo *library, plugindescinfo *d, uint32_t capability) {
    uint32_t extensions = d->extensions[BitIndex(capability)];
    for (const symbolrow &row : kSymbols) {
        if (row.capability != capability) continue;
        if (row.extension && !(extensions & row.extension)) continue;
        void *symbol = ksos_GetLibrarySymbol(library, row.name);
        if (!symbol) return SymbolMissing(row.name);
        // The fields have different function pointer types, so the address is copied as bytes.
        memcpy(reinterpret_cast<char *>(d) + row.offset, &symbol, sizeof symbol);
    }
    return 0;
}

uint32_t CallGetExtensions(plugindescinfo *d, uint32_t capability) {
    return CallPluginEntry(d, d->GetExtensions, capability, 0u);
}

} // namespace

// Keeps the pointer, not a copy, so the table must outlive the loads that use it.
void SetPluginApiTable(const pluginapiinfo *api) { g_api = api; }

plugindescinfo *GetPluginDescriptor(pluginhandleinfo *handle) {
    return handle ? handle->descriptor : nullptr;
}

// Both outputs are written only on success. Each early return leaves the clean-up to the
// PluginLoad destructor, so anything newly acquired should be stored in it at once.
int LoadPluginHandle(const char *path, uint32_t *capabilities, pluginhandleinfo **result) {
    PluginLoad load;
    load.handle_ = static_cast<pluginhandleinfo *>(ksos_AllocMem(sizeof(pluginhandleinfo), 1));
    if (!load.handle_) return ERR_MEM;
    const char *shortname = ShortName(path);

    char absolute[kPathMax], native[kPathMax];
    if (strlen(path) >= kPathMax) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    ksos_GetFullPath(path, absolute, sizeof absolute);
    if (!ksos_NativePath(absolute, native, sizeof native, 1)) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    // The check sees the name as it was found, not only where it leads: a symbolic link in a
    // folder that others can write is as unsafe as a file there.
    char given[kPathMax];
    if (!ksos_NativePath(path, given, sizeof given, 1)) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    const char *refusal = nullptr;
    // This must come before the library is opened, because opening a shared library already runs
    // its initialisers.
    if (!ksos_IsSafeToLoad(given, &refusal)) {
        std::string reason = std::string(absolute) + " " + refusal;
        SetErrorString(reason.c_str());
        return ERR_DLOPEN;
    }

    const char *loadError = nullptr;
    load.library_ = ksos_OpenLibrary(native, &loadError);
    if (!load.library_) {
        SetErrorString(loadError ? loadError : absolute);
        return ERR_DLOPEN;
    }

    load.descriptor_ = static_cast<plugindescinfo *>(ksos_AllocMem(sizeof(plugindescinfo), 1));
    if (!load.descriptor_) return ERR_MEM;
    plugindescinfo *d = load.descriptor_;

    void *init = ksos_GetLibrarySymbol(load.library_, "InitPlugin");
    void *close = ksos_GetLibrarySymbol(load.library_, "ClosePlugin");
    if (!init || !close) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    memcpy(&d->InitPlugin, &init, sizeof init);
    memcpy(&d->ClosePlugin, &close, sizeof close);

    // The runtime's own version goes in first; the plugin can replace it with the one it needs,
    // and the comparison further down reads the result.
    d->ksversion = KS_PLUGIN_RUNTIME_VERSION;
    d->ksrevision = KS_PLUGIN_RUNTIME_REVISION;
    // Without a function table InitPlugin is not called at all; a zero answer from it is a
    // refusal.
    if (!g_api || !d->InitPlugin(d, g_api, absolute)) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    load.initialised_ = true;

    // The module name can be checked only now, because the plugin itself supplies it during
    // InitPlugin.
    if (!IdentityMatches(shortname, d->modulename)) {
        SetErrorString(shortname);
        return ERR_LOADPLUGIN;
    }
    const uint32_t caps = d->capabilities;
    load.handle_->capabilities = caps;

    // The revision counts only when the versions are equal: on a 9.4 runtime, a plugin needing 9.5
    // is refused and one needing 8.9 passes.
    if (d->ksversion > KS_PLUGIN_RUNTIME_VERSION ||
        (d->ksversion == KS_PLUGIN_RUNTIME_VERSION && d->ksrevision > KS_PLUGIN_RUNTIME_REVISION)) {
        char required[32];
        snprintf(required, sizeof required, "%u.%u", d->ksversion, d->ksrevision);
        SetErrorString(required);
        return ERR_NEWKSPLUGIN;
    }

    // Extensions are asked for before any binding, since both the optional symbols and the choice
    // to join a loader chain depend on the answers.
    if (caps & PLUGINCAPS_EXTENSION) {
        void *symbol = ksos_GetLibrarySymbol(load.library_, "GetExtensions");
        if (!symbol) return SymbolMissing("GetExtensions");
        memcpy(&d->GetExtensions, &symbol, sizeof symbol);
        for (int bit = 0; bit < 32; bit++) {
            uint32_t value = 1u << bit;
            if ((caps & value) && value != PLUGINCAPS_EXTENSION)
                d->extensions[bit] = CallGetExtensions(d, value);
        }
    }

    for (uint32_t capability : kBindOrder) {
        if (!(caps & capability)) continue;
        if (int err = BindCapability(load.library_, d, capability)) return err;
        // Joining comes after binding, so a plugin in a chain has its entry points. One that asks
        // to be used by name only stays out until JoinLoaderChainByName adds it.
        if (JoinsLoaderChain(capability) &&
            !(d->extensions[BitIndex(capability)] & PLUGINEXT_LOADER_NAMEDONLY))
            if (int err = AddLoaderPlugin(d, capability)) return err;
    }

    // One known bit is enough, and unknown bits beside it are tolerated; capabilities of 0 fail
    // with the text "0".
    if (!(caps & PLUGINCAPS_KNOWN)) {
        char text[16];
        snprintf(text, sizeof text, "%x", caps);
        SetErrorString(text);
        return ERR_PLUGINTYPE;
    }

    // The handle must be complete before Release, which forgets the separate pointers.
    load.handle_->descriptor = d;
    load.handle_->library = load.library_;
    *capabilities = caps;
    *result = load.Release();
    return 0;
}

// Accepts NULL. The handle and descriptor are gone afterwards, so no pointer to either may be used
// again.
void UnloadPluginHandle(pluginhandleinfo *handle) {
    if (!handle) return;
    if (plugindescinfo *d = handle->descriptor) {
        ForgetPluginAdapter(d);
        PluginLoad::ClosePlugin(d);
        PluginLoad::LeaveChains(d);
    }
    ksos_CloseLibrary(handle->library);
    ksos_FreeMem(handle->descriptor);
    ksos_FreeMem(handle);
}
