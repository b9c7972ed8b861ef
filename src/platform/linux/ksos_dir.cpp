// Locks on files and directories with directory scanning, file operations (delete, rename, move,
// directories, protection, dates), broken-down local dates and environment variables.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"
#include "vm/vm_errcodes.h"

namespace {

// Room behind a lock's native path for '/', an entry name of up to 255 bytes and the terminator.
constexpr size_t kEntryRoom = 258;

// The caller owns the copy and frees it with ksos_FreeMem. The extra bytes lie behind the
// terminator, and null means there was no memory.
char *CopyToAllocation(const std::string &text, size_t extra) {
    auto *copy = static_cast<char *>(ksos_AllocMem(text.size() + 1 + extra, 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Also takes a half-built lock from ksos_Lock, which is why a handle is closed here only if it was
// opened.
void FreeLock(oslockinfo *lock) {
    if (lock->dir) closedir(lock->dir);
    if (lock->fd >= 0) close(lock->fd);
    ksos_FreeMem(lock->path);
    ksos_FreeMem(lock->nativepath);
    ksos_FreeMem(lock);
}

// KSOS_PROT_DEFAULT overrides all other bits. Otherwise each bit adds its own permission: owner
// read and write plus group read give 0640.
mode_t ProtectionToMode(uint32_t bits) {
    if (bits & KSOS_PROT_DEFAULT) return 0644;
    mode_t mode = 0;
    if (bits & KSOS_PROT_OWNER_READ) mode |= S_IRUSR;
    if (bits & KSOS_PROT_OWNER_WRITE) mode |= S_IWUSR;
    if (bits & KSOS_PROT_OWNER_EXEC) mode |= S_IXUSR;
    if (bits & KSOS_PROT_GROUP_READ) mode |= S_IRGRP;
    if (bits & KSOS_PROT_GROUP_WRITE) mode |= S_IWGRP;
    if (bits & KSOS_PROT_GROUP_EXEC) mode |= S_IXGRP;
    if (bits & KSOS_PROT_OTHER_READ) mode |= S_IROTH;
    if (bits & KSOS_PROT_OTHER_WRITE) mode |= S_IWOTH;
    if (bits & KSOS_PROT_OTHER_EXEC) mode |= S_IXOTH;
    return mode;
}

// The folder part of a file-system path ("." for a bare name, "/" for a name in the root).
std::string ParentOf(const std::string &path) {
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b"; the size test keeps "/"
    // itself from becoming empty.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

} // namespace

// ---- Locks and directories ----

oslockinfo *ksos_Lock(const char *name, uint32_t mode) {
    if (mode != KSOS_LOCK_READ) {
        ksos_ConsolePrintf("KSOS_LOCK_WRITE unsupported.\n");
        return nullptr;
    }
    char resolved[KSOS_PATH_MAX];
    // An empty name locks the current directory.
    if (!ksos_RealPath(name[0] ? name : ".", resolved, 0)) return nullptr;
    auto *lock = static_cast<oslockinfo *>(ksos_AllocMem(sizeof(oslockinfo), 1));
    if (!lock) return nullptr;
    // Set before the first possible FreeLock: 0 is a valid descriptor and would be closed as if it
    // were the lock's.
    lock->fd = -1;
    std::string native = kslinux::SystemName(resolved, false);
    lock->path = CopyToAllocation(resolved, 0);
    // The spare room lets ksos_NextDirEntry append an entry name in place; nativelength marks
    // where the folder's own path ends.
    lock->nativepath = CopyToAllocation(native, kEntryRoom);
    lock->nativelength = static_cast<uint32_t>(native.size());
    struct stat st;
    if (!lock->path || !lock->nativepath || stat(native.c_str(), &st) != 0) {
        FreeLock(lock);
        return nullptr;
    }
    // A lock holds either a descriptor or a directory stream, and the other functions tell files
    // from directories by dir. Devices, sockets and pipes open neither and fail below.
    if (S_ISREG(st.st_mode))
        lock->fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    else if (S_ISDIR(st.st_mode))
        lock->dir = opendir(native.c_str());
    if (lock->fd < 0 && !lock->dir) {
        FreeLock(lock);
        return nullptr;
    }
    return lock;
}

// Names handed out by ksos_ExamineLock and ksos_NextDirEntry point into the lock, so they end with
// it.
void ksos_UnLock(oslockinfo *lock) {
    if (lock) FreeLock(lock);
}

int ksos_IsLockDirectory(oslockinfo *lock) { return lock->dir ? 1 : 0; }

int ksos_GetLockName(oslockinfo *lock, char *buffer, size_t size) {
    kslinux::CopyBounded(buffer, size, lock->path);
    return 1;
}

int ksos_ExamineLock(oslockinfo *lock, fileexamineinfo *record) {
    *record = {};
    struct stat st;
    // A directory lock has no descriptor and is looked up by path. A file is asked through its
    // descriptor, which still reaches it after a rename.
    int rc = lock->dir ? stat(lock->nativepath, &st) : fstat(lock->fd, &st);
    if (rc == 0) kslinux::StatToFileInfo(&st, record);
    record->path = lock->path;
    return 0;
}

// The scan position lives in the lock's directory stream, so the handle is just a non-null marker
// with nothing to free. Two scans of one lock would share their position.
int ksos_AllocDirScan(oslockinfo *lock, void **scan) {
    if (!lock->dir) {
        kslinux::ReportErrorArgument(lock->path);
        return ERR_NOTADIR;
    }
    *scan = reinterpret_cast<void *>(1);
    return 0;
}

void ksos_FreeDirScan(void *) {}

int ksos_RewindDir(oslockinfo *lock) {
    if (lock->dir) rewinddir(lock->dir);
    return 1;
}

// Returns 1 with the next entry, or 0 when readdir yields no more. The name stays valid until the
// next call on the same lock overwrites it.
int ksos_NextDirEntry(oslockinfo *lock, void *, const char **name, uint32_t *isdirectory,
                      fileexamineinfo *record) {
    if (!lock->dir) return 0;
    while (dirent *entry = readdir(lock->dir)) {
        const char *entryname = entry->d_name;
        if (std::strcmp(entryname, ".") == 0 || std::strcmp(entryname, "..") == 0) continue;
        size_t length = std::strlen(entryname);
        // The two extra bytes are the slash and the terminator: a name of 256 bytes still passes,
        // a longer one is skipped.
        if (length + 2 > kEntryRoom) continue;
        // The entry is joined to the folder's path in place: with "/home/x" the tail is at index 7
        // and the path becomes "/home/x/a.txt". The terminator must be put back before any exit,
        // because ksos_ExamineLock uses the same path.
        char *tail = lock->nativepath + lock->nativelength;
        *tail = '/';
        std::memcpy(tail + 1, entryname, length + 1);
        // The entry itself first, so that a link whose target is gone is still listed (and can
        // be deleted); a link that resolves is described by what it points to.
        struct stat st;
        int rc = lstat(lock->nativepath, &st);
        if (rc == 0 && S_ISLNK(st.st_mode)) {
            struct stat target;
            if (stat(lock->nativepath, &target) == 0) st = target;
        }
        *tail = 0;
        // An entry deleted since readdir returned it is passed over and does not end the scan.
        if (rc != 0) continue;
        char precomposed[512];
        ksos_PrecomposeUTF8(entryname, precomposed, sizeof precomposed);
        kslinux::CopyBounded(lock->entryname, sizeof lock->entryname,
                             kslinux::FromSystemName(precomposed, false).c_str());
        if (name) *name = lock->entryname;
        if (isdirectory) *isdirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        if (record) {
            *record = {};
            kslinux::StatToFileInfo(&st, record);
        }
        return 1;
    }
    return 0;
}

// ---- File operations ----

int ksos_DeleteFile(const char *name) { return std::remove(kslinux::SystemName(name, false).c_str()) == 0; }

// Returns 1 on success, whereas ksos_MoveFile returns 0. An existing destination file is replaced.
int ksos_Rename(const char *oldname, const char *newname) {
    return std::rename(kslinux::SystemName(oldname, false).c_str(),
                       kslinux::SystemName(newname, false).c_str()) == 0;
}

int ksos_MoveFile(const char *source, const char *destination) {
    std::string from = kslinux::SystemName(source, false);
    std::string to = kslinux::SystemName(destination, false);
    struct stat src, dst;
    // The destination itself may not exist yet, so its folder tells which file system it will be
    // on.
    if (stat(from.c_str(), &src) != 0 || stat(ParentOf(to).c_str(), &dst) != 0) return ERR_MOVEFILE;
    // rename cannot cross file systems; the separate code lets a caller tell this case from a
    // failed move.
    if (src.st_dev != dst.st_dev) return ERR_WRONGUSAGE;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : ERR_MOVEFILE;
}

int ksos_ExamineLink(const char *name, fileexamineinfo *record, uint32_t *islink) {
    *record = {};
    struct stat st;
    // lstat describes the link itself, not its target. islink is written only on success.
    if (lstat(kslinux::SystemName(name, false).c_str(), &st) != 0) return 0;
    kslinux::StatToFileInfo(&st, record);
    *islink = S_ISLNK(st.st_mode) ? 1 : 0;
    return 1;
}

// The target text is copied as it stands, so a relative target is then resolved from the new
// link's folder.
int ksos_CopyLink(const char *source, const char *destination) {
    char target[KSOS_PATH_MAX];
    const ssize_t n = readlink(kslinux::SystemName(source, false).c_str(), target, sizeof target - 1);
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // counts as too long.
    if (n < 0 || size_t(n) >= sizeof target - 1) return 0;
    target[n] = 0;
    return symlink(target, kslinux::SystemName(destination, false).c_str()) == 0;
}

int ksos_IsVolumeRoot(const char *path) {
    std::string native = kslinux::SystemName(path, false);
    if (native == "/") return 1;
    // Links are resolved first, so a link to a mount point is judged by the mount point.
    char *real = realpath(native.c_str(), nullptr);
    if (!real) return 1;
    std::string resolved = real;
    std::free(real);
    if (resolved == "/") return 1;
    struct stat self, parent;
    if (stat(resolved.c_str(), &self) != 0 || stat(ParentOf(resolved).c_str(), &parent) != 0) return 1;
    // A mount point lies on another device than its parent folder. Paths that cannot be examined
    // were already answered with 1 above.
    return self.st_dev != parent.st_dev;
}

int ksos_MakeDir(const char *name) {
    return mkdir(kslinux::SystemName(name, false).c_str(), 0755) == 0 ? 0 : ERR_CREATEDIR;
}

// olddir is optional; on success the caller owns the string, on failure it is null.
int ksos_ChangeDir(const char *name, char **olddir) {
    if (olddir) {
        *olddir = nullptr;
        // getcwd allocates with malloc here, hence std::free and not ksos_FreeMem.
        char *cwd = getcwd(nullptr, 0);
        std::string old = cwd ? cwd : "";
        std::free(cwd);
        // Returned in the runtime's encoding, so that changing back to it is a plain call.
        std::string back = kslinux::FromSystemName(old.c_str(), false);
        *olddir = static_cast<char *>(ksos_AllocMem(PATH_MAX + 1, 1));
        // Nothing has changed yet at this point: the old folder is secured before chdir.
        if (!*olddir) return ERR_MEM;
        ksos_PrecomposeUTF8(back.c_str(), *olddir, PATH_MAX + 1);
    }
    std::string native = kslinux::SystemName(name, false);
    if (chdir(native.c_str()) != 0) {
        if (olddir) {
            ksos_FreeMem(*olddir);
            *olddir = nullptr;
        }
        kslinux::ReportErrorArgument(native.c_str());
        return ERR_CHANGEDIR;
    }
    return 0;
}

int ksos_SetProtection(const char *name, uint32_t bits) {
    return chmod(kslinux::SystemName(name, false).c_str(), ProtectionToMode(bits)) == 0;
}

int ksos_SetFileDate(const char *name, const int64_t times[2]) {
    // utimensat takes the access time first, then the modification time, here in whole seconds.
    timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(times[0]);
    ts[0].tv_nsec = 0;
    ts[1].tv_sec = static_cast<time_t>(times[1]);
    ts[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, kslinux::SystemName(name, false).c_str(), ts, 0) == 0;
}

int ksos_SetComment(const char *, const char *) { return 0; }

int ksos_GetVolumeName(const char *, char *buffer) {
    // 13 letters and the terminator: the buffer must hold at least 14 bytes.
    std::memcpy(buffer, "unimplemented", 14);
    return 0;
}

int ksos_GetVolumeInfo(const char *, uint64_t *a, uint64_t *b) {
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

// ---- Dates ----

void ksos_LocalTime(const int64_t *times, ksdateinfo *date, int index) {
    *date = {};
    time_t t = static_cast<time_t>(times[index]);
    struct tm tm;
    // A time whose year does not fit leaves the date cleared.
    if (!localtime_r(&t, &tm)) return;
    date->seconds = tm.tm_sec;
    date->minutes = tm.tm_min;
    date->hours = tm.tm_hour;
    date->day = tm.tm_mday;
    // Months count from 0, as in struct tm, and ksos_MakeTime expects them so.
    date->month = tm.tm_mon;
    // Widened before the addition, which could overflow an int; 124 becomes 2024.
    date->year = static_cast<int32_t>(static_cast<int64_t>(tm.tm_year) + 1900);
}

int ksos_MakeTime(const ksdateinfo *date, int64_t *times, int index) {
    // Below this limit, subtracting 1900 would overflow.
    if (date->year < INT_MIN + 1900) return 0;
    struct tm tm = {};
    tm.tm_sec = date->seconds;
    tm.tm_min = date->minutes;
    tm.tm_hour = date->hours;
    tm.tm_mday = date->day;
    tm.tm_mon = date->month;
    tm.tm_year = date->year - 1900;
    // Lets mktime work out whether daylight saving applies, since the date record does not say.
    // Fields out of range are carried over: January 32 becomes February 1.
    tm.tm_isdst = -1;
    // -1 is also a real time, one second before the epoch. Only errno tells it from a failure, so
    // it is cleared first.
    errno = 0;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) && errno != 0) return 0;
    times[index] = static_cast<int64_t>(t);
    return 1;
}

// ---- Environment ----

char *ksos_GetEnv(const char *name) {
    // The copy is the caller's and outlives later changes to the environment; null means unset or
    // no memory.
    const char *value = std::getenv(name);
    return value ? CopyToAllocation(value, 0) : nullptr;
}

// An existing value is overwritten.
int ksos_SetEnv(const char *name, const char *value) { return setenv(name, value, 1) == 0 ? 0 : ERR_SETENV; }

int ksos_UnsetEnv(const char *name) {
    unsetenv(name);
    return 0;
}

char *ksos_GetCurrentDir(void) {
    char *cwd = getcwd(nullptr, 0);
    if (!cwd) return nullptr;
    size_t n = strlen(cwd) + 1;
    // Moved from malloc's memory into the runtime's, so that the caller can free it with
    // ksos_FreeMem.
    auto *copy = static_cast<char *>(ksos_AllocMem(n, 0));
    if (copy) memcpy(copy, cwd, n);
    free(cwd);
    return copy;
}
