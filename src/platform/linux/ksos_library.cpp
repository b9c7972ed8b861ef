// Dynamic libraries: the check that a library file is safe to load, and loading, symbol look-up and
// unloading through the system's dynamic loader.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/ksos.h"

namespace {

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr ElfW(Half) kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kMachine = EM_386;
#elif defined(__riscv)
constexpr ElfW(Half) kMachine = EM_RISCV;
#else
#error "the ELF machine of this processor is not known here"
#endif

bool OwnedSafely(const struct stat &st) { return st.st_uid == geteuid() || st.st_uid == 0; }

bool WritableByOthers(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string FolderOf(const char *path) {
    std::string dir = path;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return ".";
    dir.resize(slash == 0 ? 1 : slash);
    return dir;
}

// A folder in which only this user (or root) can add, remove or rename entries; in a sticky
// folder others may add entries, but only a file's owner may replace it.
bool FolderIsSafe(const std::string &dir) {
    struct stat folder;
    if (stat(dir.c_str(), &folder) != 0) return false;
    if (folder.st_mode & S_ISVTX) return true;
    return OwnedSafely(folder) && !WritableByOthers(folder);
}

// The file must belong to this user (or root) and be writable by its owner alone; its folder
// must be safe as well.
bool OwnershipIsSafe(const char *path) {
    struct stat file;
    if (stat(path, &file) != 0) return true;
    if (!OwnedSafely(file) || WritableByOthers(file)) return false;
    return FolderIsSafe(FolderOf(path));
}

bool ReadAt(int fd, void *buffer, size_t size, uint64_t offset) {
    return pread(fd, buffer, size, off_t(offset)) == ssize_t(size);
}

// True when count entries of size bytes from offset lie inside a file of filesize bytes.
bool Inside(uint64_t offset, uint64_t count, uint64_t size, uint64_t filesize) {
    if (offset > filesize) return false;
    return size == 0 || count <= (filesize - offset) / size;
}

// The dynamic loader maps a library's segments as its program headers describe them: for a
// truncated file it maps pages beyond the file's end, and the first touch of one kills the process
// (SIGBUS). A library is complete when it is a regular file with an ELF header of this process's
// class, byte order and machine whose program headers and every segment's file bytes lie inside
// it. The file is opened without waiting, so that a FIFO cannot block.
bool IsCompleteLibrary(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool complete = false;
    struct stat st;
    ElfW(Ehdr) header;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, &header, sizeof header, 0)) {
        const uint64_t size = uint64_t(st.st_size);
        const ElfW(Ehdr) &h = header;
        const bool native = memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == kClass &&
                            h.e_ident[EI_DATA] == kByteOrder && h.e_machine == kMachine &&
                            h.e_phentsize == sizeof(ElfW(Phdr)) && h.e_phnum > 0 && h.e_phnum != PN_XNUM;
        if (native && Inside(h.e_phoff, h.e_phnum, sizeof(ElfW(Phdr)), size)) {
            std::vector<ElfW(Phdr)> segments(h.e_phnum);
            complete = ReadAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), h.e_phoff);
            for (const ElfW(Phdr) & p : segments)
                if (complete && !Inside(p.p_offset, 1, p.p_filesz, size)) complete = false;
        }
    }
    close(fd);
    return complete;
}

} // namespace

// A library runs as this process: a file that another user could have written or replaced, or
// that would crash the dynamic loader, is refused. Every check of the file lives here, each with
// its own reason.
int ksos_IsSafeToLoad(const char *nativepath, const char **reason) {
    *reason = nullptr;
    char real[PATH_MAX];
    if (!realpath(nativepath, real)) return 1; // the dynamic loader reports the missing file
    // The folder that holds the name as it was found counts as much as the file it leads to: a
    // symbolic link that others could replace leads wherever they like.
    if (!FolderIsSafe(FolderOf(nativepath)) || !OwnershipIsSafe(real)) {
        *reason = "is writable by other users";
        return 0;
    }
    if (!IsCompleteLibrary(real)) {
        *reason = "is no complete library for this system";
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
