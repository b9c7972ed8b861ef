// Dynamic libraries: the check that a library file is safe to load, and loading, symbol look-up and
// unloading through the system's dynamic loader.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/os/ksos.h"

namespace {

bool OwnedSafely(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

bool WritableByOthers(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The file must belong to this user (or root) and be writable by its owner alone; its folder
// likewise, unless it is a sticky folder, where only a file's owner may replace it.
bool OwnershipIsSafe(const char *path) {
    struct stat file, folder;
    if (stat(path, &file) != 0) return true;
    if (!OwnedSafely(file) || WritableByOthers(file)) return false;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir.resize(slash == 0 ? 1 : slash);
    if (stat(dir.c_str(), &folder) != 0) return false;
    if (folder.st_mode & S_ISVTX) return true;
    return OwnedSafely(folder) && !WritableByOthers(folder);
}

} // namespace

// A library runs as this process: a file that another user could have written or replaced is
// refused. Further checks of the file belong in this function, each with its own reason.
int ksos_IsSafeToLoad(const char *nativepath, const char **reason) {
    *reason = nullptr;
    char real[PATH_MAX];
    if (!realpath(nativepath, real)) return 1; // the dynamic loader reports the missing file
    if (!OwnershipIsSafe(real)) {
        *reason = "is writable by other users";
        return 0;
    }
    return 1;
}

oslibraryinfo *ksos_OpenLibrary(const char *nativepath, const char **error) {
    void *library = dlopen(nativepath, RTLD_LAZY | RTLD_LOCAL);
    *error = library ? nullptr : dlerror();
    return static_cast<oslibraryinfo *>(library);
}

void *ksos_GetLibrarySymbol(oslibraryinfo *library, const char *name) { return dlsym(library, name); }

void ksos_CloseLibrary(oslibraryinfo *library) {
    if (library) dlclose(library);
}
