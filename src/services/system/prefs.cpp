// The system library's preferences: one file per applet, named after the applet's identifier, in
// $XDG_CONFIG_HOME (or ~/.config)/BrackenMillwork/Kestrelle/Preferences. The table is stored in the
// inbuilt table format behind "PRFS", or by a serializer adapter ("default" unless named). A new
// file is written under a temporary name in the same folder and renamed over the old one, so that
// a failed or interrupted save never leaves a half-written file.
#include "services/system/prefs.h"
#include "core/appletinfo.h"
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "services/dos/kstable.h"
#include "services/dos/serializer.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxAdapterName = 255;
constexpr char kSignature[4] = {'P', 'R', 'F', 'S'};

// The folder and every missing folder above it; failures to create a level show when the file is
// opened.
void MakeFolderWithParents(const std::string &folder) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ksos_MakeDir(folder.substr(0, slash).c_str());
    ksos_MakeDir(folder.c_str());
}

std::string MakePrefsFolder() {
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char *home = getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    folder += "/BrackenMillwork/Kestrelle/Preferences";
    MakeFolderWithParents(folder);
    return folder;
}

// The file of the running applet. ERR_WRONGUSAGE for an applet without identifier, and for one
// whose identifier is not a plain file name (it comes from the applet file and must not lead the
// file out of the folder).
int PrefsPath(vmstateinfo *L, std::string *path) {
    const appletinfo *applet = GetAppletRecord(L);
    const char *id = applet ? applet->identifier : "";
    if (!id[0] || strchr(id, '/') || strcmp(id, ".") == 0 || strcmp(id, "..") == 0) return ERR_WRONGUSAGE;
    *path = PrefsFolderPath() + "/" + id;
    return path->size() < kMaxPath ? 0 : ERR_WRONGUSAGE;
}

bool IsInbuilt(const char *adapter) { return CompareNoCase(adapter, "inbuilt") == 0; }

int ReadWholeFile(const std::string &path, std::vector<uint8_t> *data) {
    osfilehandleinfo *file = ksos_OpenFile(path.c_str(), KSOS_FILE_READ);
    if (!file) {
        SetErrorString(path.c_str());
        return ERR_READFILE;
    }
    uint8_t block[4096];
    int64_t n;
    while ((n = ksos_ReadFile(file, block, sizeof block)) > 0) data->insert(data->end(), block, block + n);
    ksos_CloseFile(file);
    return n < 0 ? ERR_READ : 0;
}

// Writes the bytes under a temporary name beside the file, then renames it over the file.
int ReplaceFile(const std::string &path, const std::vector<uint8_t> &data) {
    const std::string temporary = path + ".new";
    osfilehandleinfo *file = ksos_OpenFile(temporary.c_str(), KSOS_FILE_WRITE);
    bool ok = file != nullptr;
    if (ok && !data.empty())
        ok = ksos_WriteFile(file, data.data(), int64_t(data.size())) == int64_t(data.size());
    if (file && !ksos_CloseFile(file)) ok = false;
    if (ok) ok = ksos_Rename(temporary.c_str(), path.c_str()) == 1;
    if (!ok) {
        if (file) ksos_DeleteFile(temporary.c_str());
        SetErrorString(path.c_str());
        return ERR_WRITEFILE;
    }
    return 0;
}

// The bytes of the table at idx in the adapter's format.
int EncodeTable(vmstateinfo *L, int idx, const char *adapter, std::vector<uint8_t> *data) {
    if (IsInbuilt(adapter)) {
        data->assign(kSignature, kSignature + 4);
        tablesinkinfo sink{nullptr, data};
        return WriteTableInbuilt(L, idx, &sink);
    }
    return WriteTableAdapter(L, idx, adapter, nullptr, -1, data);
}

// Pushes the table that the bytes hold.
int DecodeTable(vmstateinfo *L, const std::vector<uint8_t> &data, const char *adapter) {
    const bool signed_ = data.size() >= 4 && memcmp(data.data(), kSignature, 4) == 0;
    if (signed_ && (!adapter[0] || IsInbuilt(adapter))) {
        tablesourceinfo source{nullptr, data.data(), data.size(), 4};
        return ReadTableInbuilt(L, &source);
    }
    if (!adapter[0]) adapter = "default";
    return ReadTableAdapter(L, adapter, nullptr, -1, data.data(), data.size());
}

// The "adapter" field of the options table at index 2 (empty when not given).
std::string AdapterOption(vmstateinfo *L) {
    char adapter[kMaxAdapterName + 1] = "";
    if (vm_GetType(L, 2) == VMT_TABLE) GetFieldStringBuf(L, 2, "adapter", adapter, sizeof adapter, nullptr);
    return adapter;
}

} // namespace

int WritePrefsFile(vmstateinfo *L, int idx, const char *adapter) {
    std::string path;
    if (int err = PrefsPath(L, &path)) return err;
    if (!adapter || !adapter[0]) adapter = "default";
    std::vector<uint8_t> data;
    if (int err = EncodeTable(L, idx, adapter, &data)) return err;
    return ReplaceFile(path, data);
}

int ReadPrefsFile(vmstateinfo *L, int merge, const char *adapter) {
    std::string path;
    if (int err = PrefsPath(L, &path)) return err;
    std::vector<uint8_t> data;
    if (int err = ReadWholeFile(path, &data)) return err;
    const int top = vm_GetTop(L);
    if (int err = DecodeTable(L, data, adapter ? adapter : "")) {
        vm_SetTop(L, top);
        return err;
    }
    if (!merge) return 0;
    // The stored pairs overwrite those of the same keys in the table at index 1.
    vm_PushNil(L);
    while (vm_Next(L, -2)) {
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_SetTable(L, 1);
    }
    vm_SetTop(L, top);
    return 0;
}

namespace syslib {

int LoadPrefs(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string adapter = AdapterOption(L);
    vm_CheckTable(L, 1);
    const int err = ReadPrefsFile(L, 1, adapter.c_str());
    return err == ERR_READFILE ? 0 : err;
}

int SavePrefs(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const std::string adapter = AdapterOption(L);
    vm_CheckTable(L, 1);
    return WritePrefsFile(L, 1, adapter.c_str());
}

int DeletePrefs(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    std::string path;
    if (int err = PrefsPath(L, &path)) return err;
    ksos_DeleteFile(path.c_str());
    return 0;
}

} // namespace syslib

std::string PrefsFolderPath() { return MakePrefsFolder(); }
