// Files of the operating-system layer: plain files, "PROGDIR:" names, the standard streams and
// files inside a container (":::chunk" names), with reading, writing, seeking and examining.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_names.h"

namespace {

// Modes that may change a file: they are refused for chunks, bypass the regular-file open and keep
// seeks within the file's size.
constexpr uint32_t kWriteModes = KSOS_FILE_WRITE | KSOS_FILE_UPDATE;

// KSOS_FILE_WRITE wins when both bits are set, and "wb" empties the file. "r+b" fails on a missing
// file, which is why OpenPlain has a creating step.
const char *StdioMode(uint32_t mode) {
    if (mode & KSOS_FILE_WRITE) return "wb";
    if (mode & KSOS_FILE_UPDATE) return "r+b";
    return "rb";
}

// Addition overflows only when both numbers have the same sign, so the sign of b tells which limit
// was passed: INT64_MAX + 1 stays INT64_MAX.
int64_t AddSaturated(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// Reads a decimal number of at most INT64_MAX; advances *s past it.
bool ParseNumber(const char **s, uint64_t *out) {
    const char *p = *s;
    uint64_t value = 0;
    // At least one digit is needed, so an empty field or a sign fails. On failure *s and *out keep
    // their values.
    if (*p < '0' || *p > '9') return false;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > static_cast<uint64_t>(INT64_MAX)) return false;
    }
    *out = value;
    *s = p;
    return true;
}

// The direction must fit the stream: "::stdin" needs the read bit, the other two the write bit.
// Other endings fail.
bool OpenStandardStream(osfilehandleinfo *file, const char *name, uint32_t mode) {
    const char *which = name + 5; // behind "::std"
    if (std::strcmp(which, "in") == 0 && (mode & KSOS_FILE_READ))
        file->stream = stdin;
    else if (std::strcmp(which, "out") == 0 && (mode & KSOS_FILE_WRITE))
        file->stream = stdout;
    else if (std::strcmp(which, "err") == 0 && (mode & KSOS_FILE_WRITE))
        file->stream = stderr;
    else
        return false;
    // Makes ksos_CloseFile flush the stream instead of closing it, and Reposition leave it alone.
    file->stdstream = 1;
    kslinux::CopyBounded(file->path, sizeof file->path, name);
    return true;
}

// A file inside a container is only ever read: opening the container for writing would truncate
// or overwrite the applet or the executable that holds it.
bool OpenChunk(osfilehandleinfo *file, const char *name, uint32_t mode) {
    if (mode & kWriteModes) return false;
    oschunknameinfo parts;
    if (!ksos_SplitChunkName(name, &parts) || parts.memory) return false;
    // Keeps base + size within int64_t. The offset is at most INT64_MAX after ParseNumber, so the
    // subtraction cannot wrap.
    if (parts.length > static_cast<uint64_t>(INT64_MAX) - parts.offset) return false;
    // From here on reads and seeks are confined to the size bytes that start at base.
    file->linked = 1;
    file->base = static_cast<int64_t>(parts.offset);
    file->size = static_cast<int64_t>(parts.length);
    kslinux::CopyBounded(file->path, sizeof file->path, name);
    // A name without a container part still gives a handle, but one without a stream: its reads
    // return 0, while its size and path can be asked for.
    if (parts.containerlength == 0) return true;
    std::string container(parts.container, parts.containerlength);
    file->stream = ksos_FOpen(container.c_str(), "rb", (mode & KSOS_FILE_RAW) != 0);
    if (!file->stream) return false;
    if (fseeko(file->stream, file->base, SEEK_SET) != 0) {
        std::fclose(file->stream);
        file->stream = nullptr;
        return false;
    }
    return true;
}

// Resolved path of a file-system name, in the runtime's encoding (unless raw).
bool ResolvePath(osfilehandleinfo *file, const std::string &sysname, bool raw) {
    // realpath fails for a file that does not exist yet, and otherwise returns an allocated string
    // that must be freed here.
    char *real = realpath(sysname.c_str(), nullptr);
    if (!real) return false;
    bool fits =
        kslinux::CopyBounded(file->path, sizeof file->path, kslinux::FromSystemName(real, raw).c_str());
    std::free(real);
    return fits;
}

// sysname is the file system's form of the name.
bool OpenPlain(osfilehandleinfo *file, const std::string &sysname, uint32_t mode, bool raw) {
    // A file about to be created cannot be resolved, so the path first holds the name as given and
    // is resolved again once the open has made the file.
    bool resolved = ResolvePath(file, sysname, raw);
    if (!resolved)
        kslinux::CopyBounded(file->path, sizeof file->path,
                             kslinux::FromSystemName(sysname.c_str(), raw).c_str());

    if ((mode & KSOS_FILE_REGULAR) && !(mode & kWriteModes))
        file->stream = kslinux::OpenRegularFile(sysname.c_str());
    else
        file->stream = std::fopen(sysname.c_str(), StdioMode(mode));
    // An update open creates the file only when it does not exist: an existing file that merely
    // cannot be opened for reading and writing is never truncated. "ab" creates without truncating.
    if (!file->stream && (mode & KSOS_FILE_UPDATE) && !(mode & KSOS_FILE_WRITE) && errno == ENOENT) {
        // The "ab" stream itself is of no use for updating, since append mode puts each write at
        // the end whatever the position; hence the close and second open.
        if (FILE *created = std::fopen(sysname.c_str(), "ab")) {
            std::fclose(created);
            file->stream = std::fopen(sysname.c_str(), "r+b");
        }
    }
    if (!file->stream) return false;
    if (!resolved) ResolvePath(file, sysname, raw);

    // The size is found by seeking to the end. On a stream that cannot seek, such as a pipe, this
    // step is skipped and the size stays as it was.
    if (fseeko(file->stream, 0, SEEK_END) == 0) {
        off_t end = ftello(file->stream);
        file->size = end > 0 ? end : 0;
        fseeko(file->stream, 0, SEEK_SET);
    }
    return true;
}

// stdio needs a positioning call between a write and a read in either order.
void Reposition(osfilehandleinfo *file) {
    // The position counts from base: in a chunk at base 1000, position 20 is offset 1020 of the
    // container.
    if (!file->stdstream) fseeko(file->stream, file->base + file->position, SEEK_SET);
}

// Translates bit by bit, so the KSOS values need not match the system's: 0644 gives owner read and
// write, group read and other read.
uint32_t MapPermissions(mode_t mode) {
    uint32_t bits = 0;
    if (mode & S_IRUSR) bits |= KSOS_PROT_OWNER_READ;
    if (mode & S_IWUSR) bits |= KSOS_PROT_OWNER_WRITE;
    if (mode & S_IXUSR) bits |= KSOS_PROT_OWNER_EXEC;
    if (mode & S_IRGRP) bits |= KSOS_PROT_GROUP_READ;
    if (mode & S_IWGRP) bits |= KSOS_PROT_GROUP_WRITE;
    if (mode & S_IXGRP) bits |= KSOS_PROT_GROUP_EXEC;
    if (mode & S_IROTH) bits |= KSOS_PROT_OTHER_READ;
    if (mode & S_IWOTH) bits |= KSOS_PROT_OTHER_WRITE;
    if (mode & S_IXOTH) bits |= KSOS_PROT_OTHER_EXEC;
    return bits;
}

} // namespace

// Splits ":::chunk100:50*pic?app" into offset 100, length 50, display "pic" and container "app".
// The strings are not copied: display and container point into name, which must outlive parts, and
// display ends by its length, not by a zero byte. When 0 is returned, parts may be partly filled.
int ksos_SplitChunkName(const char *name, oschunknameinfo *parts) {
    if (std::strncmp(name, ":::chunk", 8) != 0) return 0;
    const char *s = name + 8;
    *parts = {};
    if (*s == 'S') {
        parts->memory = 1;
        s++;
    }
    if (!ParseNumber(&s, &parts->offset) || *s++ != ':') return 0;
    if (!ParseNumber(&s, &parts->length) || *s++ != '*') return 0;
    parts->display = s;
    // The first question mark separates the two names. Without one, container points at the
    // terminating zero and its length is 0.
    const char *question = std::strchr(s, '?');
    if (question) {
        parts->displaylength = static_cast<size_t>(question - s);
        parts->container = question + 1;
    } else {
        parts->displaylength = std::strlen(s);
        parts->container = s + parts->displaylength;
    }
    parts->containerlength = std::strlen(parts->container);
    return 1;
}

osfilehandleinfo *ksos_OpenFile(const char *name, uint32_t mode) {
    // The open functions set only the fields they need and leave position and lastwrite alone, so
    // they rely on the block starting out zeroed.
    auto *file = static_cast<osfilehandleinfo *>(ksos_AllocMem(sizeof(osfilehandleinfo), 1));
    if (!file) return nullptr;
    file->mode = mode;
    bool raw = (mode & KSOS_FILE_RAW) != 0;

    bool opened;
    if (std::strncmp(name, "PROGDIR:", 8) == 0) {
        // Joined in the file system's form, so the folder's own name needs no round trip.
        std::string path =
            kslinux::JoinPath(kslinux::ResourcesDirNative(), kslinux::SystemName(name + 8, raw).c_str());
        opened = OpenPlain(file, path, mode, raw);
    } else if (std::strncmp(name, "::std", 5) == 0) {
        opened = OpenStandardStream(file, name, mode);
    } else if (std::strncmp(name, ":::chunk", 8) == 0) {
        opened = OpenChunk(file, name, mode);
    } else {
        opened = OpenPlain(file, kslinux::SystemName(name, raw), mode, raw);
    }
    // An opener that fails leaves no stream open, so the block is all there is to release.
    if (!opened) {
        ksos_FreeMem(file);
        return nullptr;
    }
    return file;
}

// Returns 0 when closing fails or an earlier flush had failed. The handle is freed in either case
// and must not be used again.
int ksos_CloseFile(osfilehandleinfo *file) {
    int result = 1;
    if (file->stream) {
        if (file->stdstream)
            std::fflush(file->stream);
        else
            result = std::fclose(file->stream) == 0 && !file->writefailed;
    }
    ksos_FreeMem(file);
    return result;
}

// Returns the position before the seek, not the new one. The target is worked out as an offset in
// the underlying file: with base 1000, size 50 and position 10, mode 0 and offset 5 give 1015, so
// position 15; mode 2 and offset -20 give 1030, so position 30.
int64_t ksos_SeekFile(osfilehandleinfo *file, int64_t offset, int mode) {
    int64_t old = file->position;
    int64_t target;
    switch (mode) {
    case 0: target = AddSaturated(AddSaturated(offset, file->base), file->position); break;
    case 1: target = AddSaturated(offset, file->base); break;
    case 2: target = AddSaturated(AddSaturated(offset, file->base), file->size); break;
    // Other modes take the offset as one in the underlying file, without adding base.
    default: target = offset; break;
    }
    if (target < file->base) target = file->base;
    // Chunks and writable files stop at their end, so a seek neither leaves the chunk nor opens a
    // gap in a written file. A plain file that is only read may be placed behind its end.
    if (file->linked || (file->mode & kWriteModes)) {
        int64_t end = AddSaturated(file->base, file->size);
        if (target > end) target = end;
    }
    if (file->stream) {
        // A seek writes out what is buffered; a failure then must not vanish with the buffer.
        if (file->lastwrite && std::fflush(file->stream) != 0) file->writefailed = 1;
        fseeko(file->stream, target, SEEK_SET);
    }
    file->position = target - file->base;
    // The seek above already counts as the positioning call stdio wants, so a read may follow
    // directly.
    file->lastwrite = 0;
    return old;
}

int64_t ksos_ReadFile(osfilehandleinfo *file, void *buffer, int64_t count) {
    if (!file->stream || count <= 0) return 0;
    // With size 50 and position 40, a request for 20 bytes is cut to 10; what follows in the
    // container does not belong to the chunk.
    if (file->linked) {
        int64_t left = file->size - file->position;
        if (left <= 0) return 0;
        if (count > left) count = left;
    }
    if (file->lastwrite) {
        Reposition(file);
        file->lastwrite = 0;
    }
    size_t n = std::fread(buffer, 1, static_cast<size_t>(count), file->stream);
    // Advances by what really arrived, which may be less than asked at the end or on an error.
    file->position += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

int64_t ksos_ReadFileRaw(osfilehandleinfo *file, void *buffer, int64_t count) {
    return ksos_ReadFile(file, buffer, count);
}

int64_t ksos_WriteFile(osfilehandleinfo *file, const void *buffer, int64_t count) {
    if (!file->stream || count <= 0) return 0;
    // lastwrite is also clear after opening and after a seek, so the first write of each run
    // positions the stream once and the following ones do not.
    if (!file->lastwrite) {
        Reposition(file);
        file->lastwrite = 1;
    }
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), file->stream);
    file->position += static_cast<int64_t>(n);
    // Only writing past the old end grows the size: 10 bytes at position 95 of a 100-byte file
    // make it 105, at position 20 it stays 100.
    if (file->position > file->size) file->size = file->position;
    return static_cast<int64_t>(n);
}

int64_t ksos_WriteFileRaw(osfilehandleinfo *file, const void *buffer, int64_t count) {
    return ksos_WriteFile(file, buffer, count);
}

int ksos_ReadFileByte(osfilehandleinfo *file) {
    // Applies the same chunk limit as ksos_ReadFile. The result is 0 to 255, or -1 at the end, on
    // an error or without a stream.
    if (!file->stream || (file->linked && file->position >= file->size)) return -1;
    if (file->lastwrite) {
        Reposition(file);
        file->lastwrite = 0;
    }
    int c = std::fgetc(file->stream);
    if (c == EOF) return -1;
    file->position++;
    return c;
}

int ksos_WriteFileByte(osfilehandleinfo *file, int byte) {
    // Only the low eight bits are written, so 256 writes a zero byte.
    unsigned char c = static_cast<unsigned char>(byte);
    return ksos_WriteFile(file, &c, 1) == 1;
}

// A failure sticks: once a flush has failed, later calls return 0 as well, and so does closing a
// plain file.
int ksos_FlushFile(osfilehandleinfo *file) {
    if (file->stream && std::fflush(file->stream) != 0) file->writefailed = 1;
    return !file->writefailed;
}

// Compares the tracked numbers instead of asking stdio, so it holds right after the last byte is
// read, and at once for an empty file.
int ksos_IsFileEOF(osfilehandleinfo *file) { return file->position >= file->size; }

// This is the size found at opening plus growth through this handle; changes made elsewhere are
// not seen.
int64_t ksos_GetFileSize(osfilehandleinfo *file) { return file->size; }

void kslinux::StatToFileInfo(const struct stat *st, fileexamineinfo *record) {
    record->directory = S_ISDIR(st->st_mode) ? 1 : 0;
    record->size = st->st_size;
    record->protection = MapPermissions(st->st_mode);
    record->times[0] = st->st_atime;
    record->times[1] = st->st_mtime;
    // The third time is the last status change, not the creation of the file.
    record->times[2] = st->st_ctime;
}

int ksos_ExamineFile(osfilehandleinfo *file, fileexamineinfo *record) {
    *record = {};
    struct stat st;
    if (file->stream && fstat(fileno(file->stream), &st) == 0) kslinux::StatToFileInfo(&st, record);
    // For a chunk fstat describes the container, so the size is replaced; protection and times
    // remain the container's.
    if (file->linked) record->size = file->size;
    // Points into the handle, so it is valid only until ksos_CloseFile.
    record->path = file->path;
    return 1;
}

int ksos_ExamineName(const char *nativepath, fileexamineinfo *record) {
    *record = {};
    struct stat st;
    // Takes the name in the system's form, without conversion, and follows links, so a link to
    // nothing gives -1. The record's path stays empty.
    if (stat(nativepath, &st) != 0) return -1;
    kslinux::StatToFileInfo(&st, record);
    return 0;
}

int ksos_ExamineDescriptor(int fd, fileexamineinfo *record) {
    *record = {};
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    kslinux::StatToFileInfo(&st, record);
    return 0;
}
