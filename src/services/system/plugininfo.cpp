// The system library's version and plugin commands: the runtime's version table, the table of the
// loaded plugins, loading a plugin at run time, asking whether one is there, and switching plugins
// off and on by their module name.
#include "core/applet/declarations.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxPath = 1024;

#if defined(__x86_64__)
constexpr const char *kCpu = "x64";
#elif defined(__aarch64__)
constexpr const char *kCpu = "arm64";
#else
constexpr const char *kCpu = "unknown";
#endif

// The length test keeps the pointer from starting before the text; "Foo.KSP" matches as well.
bool EndsWithKsp(const std::string &name) {
    return name.size() >= 4 && CompareNoCase(name.c_str() + name.size() - 4, ".ksp") == 0;
}

// A descriptor text in the runtime's encoding: converted when it is in the other one, kept as it is
// when the conversion fails. NULL gives the empty text.
void SetFieldText(vmstateinfo *L, const char *field, const char *text) {
    if (!text) text = "";
    const size_t length = strlen(text);
    std::string converted;
    // Only text that does not fit the current encoding is touched. In UTF-8 mode a lone byte E9 is
    // invalid and becomes C3 A9, while plain ASCII passes unchanged.
    if (ksos_GetStringEncoding() == KSOS_ENCODING_UTF8) {
        if (!IsValidUtf8(text, length)) converted = Latin1ToUtf8(text, length);
    } else if (IsValidUtf8(text, length)) {
        Utf8ToLatin1(text, &converted);
    }
    // An empty converted string stands for "nothing converted", which also covers an empty source
    // text.
    SetFieldString(L, field, converted.empty() ? text : converted.c_str());
}

// Leaves one table on the stack with the entries at 0, 1, 2 and so on; an empty list gives an
// empty table.
void PushFileTypes(vmstateinfo *L, const pluginfiletypeinfo *types) {
    vm_NewTable(L);
    int n = 0;
    for (const pluginfiletypeinfo *t = types; t; t = t->next) {
        vm_NewTable(L);
        SetFieldUInt(L, "type", t->type);
        SetFieldString(L, "name", t->name ? t->name : "");
        SetFieldString(L, "extensions", t->extensions ? t->extensions : "");
        SetFieldString(L, "mimetype", t->mimetype ? t->mimetype : "");
        SetFieldUInt(L, "formatid", t->formatid);
        SetFieldUInt(L, "flags", t->flags);
        vm_RawSetIndex(L, -2, n++);
    }
}

// The node must have a handle, since the descriptor is read without a test; PushPluginInfo skips
// the others.
void PushPluginEntry(vmstateinfo *L, const pluginnodeinfo *node) {
    const plugindescinfo *d = GetPluginDescriptor(node->handle);
    vm_NewTable(L);
    SetFieldUInt(L, "version", d->version);
    SetFieldUInt(L, "revision", d->revision);
    SetFieldUInt(L, "capabilities", d->capabilities);
    SetFieldText(L, "name", d->name);
    SetFieldText(L, "author", d->author);
    SetFieldText(L, "description", d->description);
    SetFieldText(L, "copyright", d->copyright);
    SetFieldText(L, "url", d->url);
    SetFieldText(L, "date", d->date);
    SetFieldText(L, "settings", d->settings);
    SetFieldText(L, "helpfile", d->helpfile);
    // The module name is stored without conversion, so a script gets the same bytes that
    // SetPluginDisabledByName compares.
    SetFieldString(L, "modulename", d->modulename ? d->modulename : "");
    SetFieldUInt(L, "disabled", d->disabled);
    SetFieldString(L, "path", node->path);
    // The key goes first, then PushFileTypes puts its table on top, which leaves the entry at -3
    // for vm_SetTable.
    vm_PushString(L, "filetypes");
    PushFileTypes(L, d->filetypes);
    vm_SetTable(L, -3);
}

// Pushes the table of the loaded plugins (listed-only ones are left out), indexed from 0.
void PushPluginInfo(vmstateinfo *L) {
    vm_NewTable(L);
    int n = 0;
    for (const pluginnodeinfo *node = GetPluginNodes(); node; node = node->next) {
        // n advances only for loaded plugins, so skipped nodes leave no gap in the indices.
        if (!node->handle) continue;
        PushPluginEntry(L, node);
        vm_RawSetIndex(L, -2, n++);
    }
}

int SetPluginDisabledByName(const char *name, int enable) {
    std::string wanted = name;
    // Module names are compared without the extension, so "Foo.ksp" and "foo" find the same
    // plugin.
    if (EndsWithKsp(wanted)) wanted.resize(wanted.size() - 4);
    for (pluginnodeinfo *node = GetPluginNodes(); node; node = node->next) {
        if (!node->handle) continue;
        plugindescinfo *d = GetPluginDescriptor(node->handle);
        if (d->modulename && CompareNoCase(d->modulename, wanted.c_str()) == 0) {
            // Only the flag in the descriptor changes; the plugin stays loaded and the first match
            // ends the search.
            d->disabled = enable ? 0 : 1;
            return 0;
        }
    }
    SetErrorString(name);
    return ERR_FINDPLUGIN;
}

// One name/value pair of LoadPlugin's options as a require tag. nullptr when out of memory.
requiretaginfo *NewRequireTag(vmstateinfo *L) {
    // The tag has to start out zeroed: isstring is written only for strings, and next must end the
    // list until another tag is linked.
    auto *tag = static_cast<requiretaginfo *>(ksos_AllocMem(sizeof(requiretaginfo), 1));
    if (!tag) return nullptr;
    size_t length = 0;
    const char *name = vm_ToString(L, -2);
    length = vm_GetStringLength(L, -2);
    tag->name = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    // The extra byte carries the terminating zero along.
    if (tag->name) memcpy(tag->name, name, length + 1);
    if (vm_GetType(L, -1) == VMT_NUMBER) {
        tag->number = vm_ToNumber(L, -1);
    } else {
        tag->isstring = 1;
        const char *text = vm_ToString(L, -1);
        length = vm_GetStringLength(L, -1);
        tag->text = static_cast<char *>(ksos_AllocMem(length + 1, 0));
        if (tag->text) memcpy(tag->text, text, length + 1);
    }
    // A half-built tag is released here, before the caller could link it into its list.
    if (!tag->name || (tag->isstring && !tag->text)) {
        FreeRequireTags(tag);
        return nullptr;
    }
    return tag;
}

// Nothing frees tags automatically; the owner of the struct, LoadPlugin, has to do it.
struct loadoptionsinfo {
    int version = 0;
    int revision = 0;
    int skiprequire = 0;
    requiretaginfo *tags = nullptr;
};

// Reads the options table at index 2: the three numbers, and every other string key with a string
// or number value as a require tag, in traversal order. 0, ERR_WRONGUSAGE or ERR_MEM.
int ReadLoadOptions(vmstateinfo *L, loadoptionsinfo *options) {
    // Without a table the defaults stand: no version demand and no tags.
    if (vm_GetType(L, 2) != VMT_TABLE) return 0;
    GetFieldInt(L, 2, "version", &options->version, nullptr);
    GetFieldInt(L, 2, "revision", &options->revision, nullptr);
    GetFieldInt(L, 2, "skiprequire", &options->skiprequire, nullptr);
    // tail points at the link to fill next, which keeps the order without walking the list. With
    // version=2, mode="fast" and level=3, version goes into the struct and the other two become a
    // text tag and a number tag.
    requiretaginfo **tail = &options->tags;
    vm_SetTop(L, 2);
    vm_PushNil(L);
    while (vm_Next(L, 2)) {
        const int valuetype = vm_GetType(L, -1);
        // The key's type is checked before vm_ToString reads it, because a numeric key turned into
        // a string in place would upset vm_Next. Tags already linked stay in options for the
        // caller to free.
        if (vm_GetType(L, -2) != VMT_STRING || (valuetype != VMT_STRING && valuetype != VMT_NUMBER))
            return ERR_WRONGUSAGE;
        const char *key = vm_ToString(L, -2);
        if (CompareNoCase(key, "version") != 0 && CompareNoCase(key, "revision") != 0 &&
            CompareNoCase(key, "skiprequire") != 0) {
            requiretaginfo *tag = NewRequireTag(L);
            if (!tag) return ERR_MEM;
            *tail = tag;
            tail = &tag->next;
        }
        // Drops the value but keeps the key, from which vm_Next continues.
        vm_SetTop(L, -2);
    }
    return 0;
}

// Works in two steps: LoadPluginFile makes the file known and yields its node, then
// LoadPluginByName loads it with the wanted version and tags.
int LoadPluginWithOptions(vmstateinfo *L, const loadoptionsinfo &options) {
    std::string path = ArgString(L, 1);
    if (!EndsWithKsp(path)) path += ".ksp";
    // Checked after the extension is added, so the full path has at most 1023 characters and fits
    // 1024 bytes with its zero.
    if (path.size() >= kMaxPath) return ERR_WRONGUSAGE;
    pluginnodeinfo *node = nullptr;
    int err = LoadPluginFile(path.c_str(), 1, &node);
    if (err == 0) {
        if (int regerr = RegisterPluginFormats(L, node)) return regerr;
    } else if (err == KS_PLUGIN_KNOWN) {
        // A plugin that is already known is an error only if it was required before or the script
        // asked to skip the require step; otherwise it goes on to be loaded by name. Its formats
        // are not registered again here.
        if (options.skiprequire || node->required) {
            SetErrorString(node->name);
            return ERR_PLUGINDOUBLET;
        }
    } else {
        return err;
    }
    return LoadPluginByName(L, node->name, options.version, options.revision, options.skiprequire, 0,
                            options.tags, nullptr);
}

} // namespace

namespace syslib {

int GetVersion(vmstateinfo *L) {
    // One argument is accepted but has no effect.
    CheckArgs(L, 0, 1, 0, 0);
    vm_NewTable(L);
    SetFieldString(L, "application", "KestrellePlayer");
    SetFieldString(L, "version", "9.1");
    SetFieldString(L, "version_date", "23.04.22");
    SetFieldString(L, "kernel", "9.1");
    SetFieldString(L, "kernel_date", "23.04.22");
    SetFieldInt(L, "beta", 0);
    SetFieldString(L, "platform", "Linux");
    SetFieldInt(L, "bigendian", 0);
    SetFieldString(L, "cpu", kCpu);
    vm_PushString(L, "plugins");
    PushPluginInfo(L);
    vm_SetTable(L, -3);
    return 1;
}

int GetPlugins(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    PushPluginInfo(L);
    return 1;
}

int DisablePlugin(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return SetPluginDisabledByName(ArgString(L, 1), 0);
}

int EnablePlugin(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    return SetPluginDisabledByName(ArgString(L, 1), 1);
}

int LoadPlugin(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 6, 0);
    // Checks the argument while there are still no tags to free, since ArgString hands back no
    // error code that could lead to the clean-up below.
    ArgString(L, 1);
    loadoptionsinfo options;
    int err = ReadLoadOptions(L, &options);
    if (!err) err = LoadPluginWithOptions(L, options);
    // Reached after success and failure alike, including a partly read options table.
    FreeRequireTags(options.tags);
    return err;
}

// Returns two numbers, available and loaded. A plugin that is only listed gives 1 and 0 whatever
// version was asked for, because it has no descriptor to compare.
int HavePlugin(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    std::string name = ArgString(L, 1);
    const int64_t version = OptArgInt(L, 2, 0);
    const int64_t revision = OptArgInt(L, 3, 0);
    if (!EndsWithKsp(name)) name += ".ksp";
    int available = 0, loaded = 0;
    for (const pluginnodeinfo *node = GetPluginNodes(); node; node = node->next) {
        if (CompareNoCase(node->name, name.c_str()) != 0) continue;
        if (!node->handle) {
            available = 1;
        } else {
            const plugindescinfo *d = GetPluginDescriptor(node->handle);
            // The revision counts only when the versions are equal. Asked for 2 and 5, a loaded
            // 2.3 gives 0 and 0, while 3.0 gives 1 and 1. The 64-bit types keep a negative request
            // from turning into a huge unsigned number.
            const bool old = int64_t(d->version) < version ||
                             (int64_t(d->version) == version && int64_t(d->revision) < revision);
            available = loaded = old ? 0 : 1;
        }
        break;
    }
    vm_PushNumber(L, available);
    vm_PushNumber(L, loaded);
    return 2;
}

} // namespace syslib
