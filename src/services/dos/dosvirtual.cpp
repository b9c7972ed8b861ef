// Virtual files: DefineVirtualFile names a window of a file (or of a window) as a chunk name;
// DefineVirtualFileFromString makes a script string readable (and, when writable, writable) under a
// ":::chunkS" name that the file layer resolves through the registry.
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "services/dos/doslib.h"
#include "services/memblock/memblock.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {
constexpr size_t kEmptyWritableSize = 65536;

memfileinfo *g_vfiles = nullptr;
// The virtual files handed out to plugins, by the name pointer each was given (main thread).
std::map<const char *, std::pair<std::unique_ptr<char[]>, memfileinfo *>> g_pluginFiles;

int IsVirtualStringFile(const memfileinfo *file) {
    for (const memfileinfo *f = g_vfiles; f; f = f->next)
        if (f == file) return 1;
    return 0;
}

void FreeVirtualStringFile(vmstateinfo *L, memfileinfo *file) {
    // The memory blocks that show its buffer go with it, and a plugin's name for it.
    FreeBlocksOver(L, file);
    for (auto it = g_pluginFiles.begin(); it != g_pluginFiles.end();)
        it = it->second.second == file ? g_pluginFiles.erase(it) : std::next(it);
    for (memfileinfo **p = &g_vfiles; *p; p = &(*p)->next) {
        if (*p == file) {
            *p = file->next;
            break;
        }
    }
    if (file->capacity) ksos_FreeMem(file->data);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, file->valueref);
    vm_ReleaseRef(L, VM_REGISTRYINDEX, int(file->ownref));
    ksos_FreeMem(file);
}

// The record for the string at argument 1, appended to the list, with its chunk name.
int CreateVirtualStringFile(vmstateinfo *L, const char *name, bool writable, const char *data, size_t length,
                            std::string *chunkname) {
    const size_t namelength = strlen(name);
    auto *file = static_cast<memfileinfo *>(ksos_AllocMem(sizeof(memfileinfo) + namelength + 1, 1));
    if (!file) return ERR_MEM;
    file->name = reinterpret_cast<char *>(file + 1);
    memcpy(file->name, name, namelength + 1);
    file->valueref = -1;
    file->writable = writable;
    file->size = length;
    if (writable) {
        file->capacity = length ? length : kEmptyWritableSize;
        file->data = static_cast<uint8_t *>(ksos_AllocMem(file->capacity, 1));
        if (!file->data) {
            ksos_FreeMem(file);
            return ERR_MEM;
        }
        if (length) memcpy(file->data, data, length);
    } else {
        // The script string stays alive as long as the file reads it.
        vm_PushValue(L, 1);
        file->valueref = vm_CreateRef(L, VM_REGISTRYINDEX);
        file->data = reinterpret_cast<uint8_t *>(const_cast<char *>(data));
    }
    vm_PushLightUserdata(L, file);
    file->ownref = uint32_t(vm_CreateRef(L, VM_REGISTRYINDEX));
    memfileinfo **tail = &g_vfiles;
    while (*tail) tail = &(*tail)->next;
    *tail = file;
    char buffer[KS_CHUNKPART_MAX * 2 + 64];
    if (!MakeChunkName(name, buffer, sizeof buffer, -1, 0, file->ownref, "unused")) {
        FreeVirtualStringFile(L, file);
        return ERR_MEM;
    }
    *chunkname = buffer;
    return 0;
}

// A non-negative integral number argument.
bool ReadCount(vmstateinfo *L, int idx, uint64_t *out) {
    const double n = ArgNumber(L, idx);
    if (!(n >= 0) || n != std::floor(n) || n >= 9007199254740992.0) return false;
    *out = uint64_t(vm_NumberToInt64(n));
    return true;
}

// A writable virtual file named "data.bin" holding a copy of the text: the name to open it by, which
// stays valid until api_FreeVirtualFile, or NULL.
const char *PluginCreateVirtualFile(const char *data) {
    vmstateinfo *L = vm_GetCurrentState();
    if (!L) return nullptr;
    std::string chunkname;
    if (CreateVirtualStringFile(L, "data.bin", true, data, data ? strlen(data) : 0, &chunkname))
        return nullptr;
    memfileinfo *file = FindVirtualStringFile(chunkname.c_str());
    if (!file) return nullptr;
    std::unique_ptr<char[]> name(new (std::nothrow) char[chunkname.size() + 1]);
    if (!name) {
        FreeVirtualStringFile(L, file);
        return nullptr;
    }
    memcpy(name.get(), chunkname.c_str(), chunkname.size() + 1);
    const char *handle = name.get();
    g_pluginFiles[handle] = {std::move(name), file};
    return handle;
}

memfileinfo *PluginVirtualFile(const char *name) {
    auto it = g_pluginFiles.find(name);
    return it == g_pluginFiles.end() ? nullptr : it->second.second;
}

// What the file holds now; NULL for a name not handed out by api_CreateVirtualFile.
const void *PluginGetVirtualFileData(const char *name, uint32_t *size) {
    memfileinfo *file = PluginVirtualFile(name);
    if (size) *size = file ? uint32_t(std::min<size_t>(file->size, UINT32_MAX)) : 0;
    return file ? file->data : nullptr;
}

void PluginFreeVirtualFile(const char *name) {
    memfileinfo *file = PluginVirtualFile(name);
    vmstateinfo *L = vm_GetCurrentState();
    if (!file || !L) return;
    FreeVirtualStringFile(L, file); // its entry goes with it
}

} // namespace

void ConnectVirtualFiles() { SetVirtualStringFileCheck(IsVirtualStringFile); }

void FreeAllVirtualFiles(vmstateinfo *L) {
    g_pluginFiles.clear();
    while (g_vfiles) FreeVirtualStringFile(L, g_vfiles);
}

void FillVirtualFilePluginSlots(bool on) {
    using D = plugindosbase;
    static const pluginslotfill<D> kFills[] = {
        {&D::api_CreateVirtualFile, PluginSlot(PluginCreateVirtualFile)},
        {&D::api_GetVirtualFileData, PluginSlot(PluginGetVirtualFileData)},
        {&D::api_FreeVirtualFile, PluginSlot(PluginFreeVirtualFile)},
    };
    FillPluginSlots(GetPluginDosBase(), GetPluginApiDefaults()->dosbase, kFills, on);
}

// ---- Commands, in table order ----

int DefineVirtualFile(vmstateinfo *L) {
    CheckArgs(L, 4, 4, 0, 0);
    const char *given = ArgString(L, 1);
    const char *display = ArgString(L, 4);
    uint64_t offset, size;
    if (!ReadCount(L, 2, &offset) || !ReadCount(L, 3, &size) || size == 0 || !*given) return ERR_WRONGUSAGE;
    const std::string file = FindLinkedFile(L, given, 0, nullptr);
    std::string container = file;
    int64_t base = 0;
    if (IsChunkName(file.c_str())) {
        // A window of a window: inside the outer one, over the same container.
        uint64_t outeroffset, outerlength;
        char outerdisplay[KS_CHUNKPART_MAX], outercontainer[KS_CHUNKPART_MAX];
        memfileinfo *memfile = nullptr;
        if (!ParseChunkName(file.c_str(), &outeroffset, &outerlength, outerdisplay, sizeof outerdisplay,
                            outercontainer, sizeof outercontainer, nullptr, 0, &memfile) ||
            memfile || offset > outerlength || size > outerlength - offset)
            return ERR_WRONGUSAGE;
        base = int64_t(outeroffset);
        container = outercontainer;
    }
    char buffer[KS_CHUNKPART_MAX * 2 + 64];
    if (!MakeChunkName(display, buffer, sizeof buffer, base, size, int64_t(offset), container.c_str()))
        return ERR_MEM;
    vm_PushString(L, buffer);
    return 1;
}

int DefineVirtualFileFromString(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    size_t length;
    const char *data = ArgString(L, 1, &length);
    const char *name = ArgString(L, 2);
    const int writable = OptArgFlag(L, 3, false);
    if (!*name || strlen(name) >= KS_CHUNKPART_MAX) return ERR_WRONGUSAGE;
    std::string chunkname;
    if (int err = CreateVirtualStringFile(L, name, writable != 0, data, length, &chunkname)) return err;
    vm_PushString(L, chunkname.c_str());
    return 1;
}

int UndefineVirtualStringFile(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    memfileinfo *file = FindVirtualStringFile(ArgString(L, 1));
    // An open file would keep reading the freed buffer.
    if (!file || IsMemoryFileOpen(file)) return ERR_WRONGUSAGE;
    FreeVirtualStringFile(L, file);
    return 0;
}
