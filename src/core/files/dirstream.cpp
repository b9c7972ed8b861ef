// Directory streams, examining, copying and whole-file loading, temporary names with an extension,
// and the bounded string and path helpers.
#include "core/files/dirstream.h"

#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Stays null until SetDirAdapterWalker installs a walker; OpenDirStream then skips directory
// adapters but still asks the file adapters.
nextdiradapterfunc g_dirWalker = nullptr;
// Meaningful only once g_startDateSet is true; GetStartupDate tests the flag before it reads this.
ksdateinfo g_startDate;
bool g_startDateSet = false;

// Both the size of one read and the step by which LoadWholeFile grows its buffer. When the source
// size is unknown, a read that returns fewer bytes than this ends the loop.
constexpr size_t kCopyBlock = 16384;
constexpr uint32_t kLinkedProtection = 15;

// Linked files have no date of their own: they all report this one.
constexpr ksdateinfo kLinkedFileDate = {0, 30, 10, 4, 10, 2002};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ksos_LocalTime takes an array of times and an index into it, hence the one-element array and
// index 0.
void CurrentLocalDate(ksdateinfo *date) {
    int64_t now[1] = {static_cast<int64_t>(time(nullptr))};
    ksos_LocalTime(now, date, 0);
}

// ---- Adapter calls (through the foreign-call gate for plugins of that convention) ----

void *DirOpen(diradapterinfo *a, const char *name) {
    // The number after the entry point is the count of arguments that follow it (here name, 0 and
    // a null pointer). In these wrappers it has to change together with the argument list.
    if (a->foreigncall)
        return reinterpret_cast<void *>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->OpenDir), 3, name, 0, nullptr));
    return a->OpenDir ? a->OpenDir(name, 0, nullptr) : nullptr;
}

int DirClose(diradapterinfo *a, void *handle) {
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->CloseDir), 1, handle));
    return a->CloseDir ? a->CloseDir(handle) : 0;
}

int DirNext(diradapterinfo *a, void *handle, adapterstatinfo *record) {
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->NextDirEntry), 3, handle, record, nullptr));
    return a->NextDirEntry ? a->NextDirEntry(handle, record, nullptr) : 0;
}

// Does not test RewindDir for null; RewindDirStream does that first, so that a missing entry point
// gets its own error code.
int DirRewind(diradapterinfo *a, void *handle, intptr_t argument) {
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->RewindDir), 2, handle, argument));
    return a->RewindDir(handle, argument);
}

// StatDir is optional and not tested here, so a caller checks it first, as OpenDirStream does.
int DirStat(diradapterinfo *a, void *handle, adapterstatinfo *record) {
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->StatDir), 4, handle, 0, record, nullptr));
    return a->StatDir(handle, 0, record, nullptr);
}

// An adapter without Stat answers 0, which the adapter walks read as "name not recognised" and go
// on to the next one.
int FileStat(fileadapterinfo *a, const char *name, adapterstatinfo *record) {
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->Stat), 4, name, 0, record, nullptr));
    return a->Stat ? a->Stat(name, 0, record, nullptr) : 0;
}

int FileFStat(fileadapterinfo *a, void *handle, adapterstatinfo *record) {
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->FStat), 4, handle, 0, record, nullptr));
    return a->FStat ? a->FStat(handle, 0, record, nullptr) : 0;
}

// Zeros and the start-up date in all three dates.
void PrefillRecord(adapterstatinfo *record) {
    *record = {};
    ksdateinfo date;
    GetStartupDate(&date);
    // An adapter that fills in no dates still leaves a usable date in each slot, since the record
    // is prefilled before the call.
    for (ksdateinfo &d : record->dates) d = date;
}

// A date that cannot be converted becomes time 0, so the slot never keeps an earlier value.
void SetTime(const ksdateinfo &date, int64_t *times, int index) {
    if (!ksos_MakeTime(&date, times, index)) times[index] = 0;
}

// The file-info form of an adapter's record: modification time from its first date, access time
// from its second.
void FromAdapterRecord(const adapterstatinfo &r, fileexamineinfo *record) {
    // Only type 1 is a directory; every other type value is reported as a file.
    record->directory = r.type == 1 ? 1 : 0;
    record->size = r.size;
    record->protection = r.flags;
    record->extra32 = r.extra32;
    record->extra64 = r.extra64;
    // Only the pointer is taken, so the string behind fullpath must live as long as the caller
    // uses record->path. The comment below is copied instead.
    record->path = r.fullpath;
    StrLCopy(record->comment, sizeof record->comment, r.comment ? r.comment : "");
    // Slot 1 is the modification time and slot 0 the access time, the reverse of the order in
    // dates. Slot 2 is not written, so callers zero the record beforehand.
    SetTime(r.dates[0], record->times, 1);
    SetTime(r.dates[1], record->times, 0);
}

// The part of a name after its directory part.
const char *FilePart(const char *path) {
    // The end is either a separator, which is stepped over, or already the first character of the
    // file part. "dir/a.txt" stops at '/' and gives "a.txt"; "vol:a.txt" stops right at "a.txt".
    const char *end = FindPathPartEnd(path);
    return IsSeparator(*end) ? end + 1 : end;
}

// The size that a copy or a whole-file load works with: the adapter's examined size (0 when that
// fails), the memory file's size or the operating system's.
int64_t SourceSize(filestreaminfo *s) {
    // A negative size reported by an adapter is passed on: CopyFileByName and LoadWholeFile take
    // it as "unknown" and read until the source ends.
    if (s->adapter) {
        fileexamineinfo record;
        return ExamineFileStream(s, &record) ? record.size : 0;
    }
    return GetFileStreamSize(s);
}

// Closes a stream that the caller opened itself on every path.
struct OwnedStream {
    filestreaminfo *stream = nullptr;
    // Stays false for a stream passed in by the caller, which therefore remains open after the
    // copy or load.
    bool owned = false;
    ~OwnedStream() {
        if (owned && stream) CloseFileStream(stream);
    }
};

// The source of a copy or a load: the given stream rewound, or the name opened.
int OpenSource(const char *name, const char *loaders, filestreaminfo *given, uint32_t mode,
               OwnedStream *out) {
    if (given) {
        SeekFileStream(given, 0, 1);
        out->stream = given;
        return 0;
    }
    out->stream = OpenFileStream(name, mode, loaders);
    if (!out->stream) {
        // A memory name may be the file's text rather than a path, so the error message gets a
        // placeholder instead.
        SetErrorString(IsMemoryName(name) ? "Unnamed" : name);
        return ERR_READFILE;
    }
    out->owned = true;
    return 0;
}

} // namespace

// ---- Strings and paths ----

int StrLCopy(char *destination, size_t size, const char *source) {
    // Without this test size - 1 would wrap around and the terminator would be written outside the
    // buffer. With size 4, "abc" is copied whole and gives 1, while "abcd" is cut to "abc" and
    // gives 0.
    if (size == 0) return 0;
    size_t length = strlen(source);
    size_t n = length < size ? length : size - 1;
    memcpy(destination, source, n);
    destination[n] = 0;
    return length < size ? 1 : 0;
}

int StrLCat(char *destination, size_t size, const char *source) {
    size_t used = strnlen(destination, size);
    // No terminator within size bytes (or size 0): the buffer is left untouched rather than
    // written past its end.
    if (used == size) return 0;
    return StrLCopy(destination + used, size - used, source);
}

int PathAddPart(char *path, const char *part, size_t size) {
    size_t length = strnlen(path, size);
    if (length == size) return 0;
    if (length > 0 && !IsSeparator(path[length - 1])) {
        // The separator needs two bytes, itself and the terminator. With size 4, "abc" fails here,
        // while "ab" becomes "ab/" and the part is cut to nothing, yet the result is 1.
        if (length + 1 >= size) return 0;
        path[length] = '/';
        path[length + 1] = 0;
    }
    StrLCat(path, size, part);
    return 1;
}

// Finds the last separator and the last colon in one pass, and the later of the two decides.
// "a/b/c" gives the second '/', "a/b:c" gives "c", and "/c" gives "c" because leading separators
// are skipped. The result points into the given string, so a caller that owns a writable buffer
// can cut the path there.
char *FindPathPartEnd(const char *path) {
    const char *start = path;
    while (IsSeparator(*start)) start++;
    const char *separator = nullptr;
    const char *colon = nullptr;
    for (const char *p = start; *p; p++) {
        if (IsSeparator(*p))
            separator = p;
        else if (*p == ':')
            colon = p;
    }
    const char *end = start;
    if (colon && (!separator || colon > separator))
        end = colon + 1;
    else if (separator)
        end = separator;
    return const_cast<char *>(end);
}

// Only a leading '/' counts; a path that starts with '\' or a volume name and colon is relative
// here.
bool IsPathAbsolute(const char *path) { return path[0] == '/'; }

// Digits come out lowest first and are then reversed: 0x1F is collected as "F1" and written as
// "1F", returning 2. The loop body runs at least once, so 0 yields "0". No terminator is written
// here; FormatHex adds its own.
int WriteHexDigits(uint32_t value, char *buffer) {
    static const char digits[] = "0123456789ABCDEF";
    char reversed[8];
    int n = 0;
    do {
        reversed[n++] = digits[value & 15];
        value >>= 4;
    } while (value);
    for (int i = 0; i < n; i++) buffer[i] = reversed[n - 1 - i];
    return n;
}

// The buffer must hold 9 bytes: up to 8 digits and the terminator.
void FormatHex(char *buffer, double number) {
    int64_t value = 0;
    // Below 0 (and what is no number) counts as 0; the digits cover 32 bits.
    if (!DoubleToInteger(number, 0, UINT32_MAX, &value)) value = number > 0 ? UINT32_MAX : 0;
    int n = WriteHexDigits(static_cast<uint32_t>(value), buffer);
    buffer[n] = 0;
}

// __builtin_ctz is undefined for 0, hence the separate case. A mask of 12 (binary 1100) gives 2.
int GetCapBitIndex(uint32_t mask) { return mask ? __builtin_ctz(mask) : -1; }

// Unsigned arithmetic, so the result wraps modulo 2^32.
uint32_t MulAdd(uint32_t a, uint32_t b, uint32_t c) { return a * b + c; }

// ---- The start-up date ----

void RecordStartupDate() {
    CurrentLocalDate(&g_startDate);
    g_startDateSet = true;
}

// Before RecordStartupDate has run, each call takes the current time anew, so two calls may
// differ.
void GetStartupDate(ksdateinfo *date) {
    if (g_startDateSet)
        *date = g_startDate;
    else
        CurrentLocalDate(date);
}

// ---- Directory streams ----

void SetDirAdapterWalker(nextdiradapterfunc walker) { g_dirWalker = walker; }

// Tries directory adapters, then file adapters, then the built-in handling of linked files and
// operating-system locks. Which of diradapter, fileadapter, handle and memfile ends up set tells
// the other functions what kind of stream it is, so the code relies on the allocation being
// zeroed.
dirstreaminfo *OpenDirStream(const char *name, uint32_t mode, const char *loaders) {
    auto *s = static_cast<dirstreaminfo *>(ksos_AllocMem(sizeof(dirstreaminfo), 1));
    if (!s) return nullptr;
    const bool chunk = IsChunkName(name);

    // Chunk names are resolved by the runtime itself and never offered to adapters.
    if ((mode & DSMODE_ADAPTERS) && !chunk) {
        if (g_dirWalker) {
            diradapteriterator it = {loaders, nullptr};
            while (diradapterinfo *a = g_dirWalker(&it)) {
                void *handle = DirOpen(a, name);
                // A null handle means that this adapter declines the name; the next one is asked.
                if (!handle) continue;
                s->diradapter = a;
                s->handle = handle;
                PrefillRecord(&s->record);
                // Defaults for an adapter without StatDir, or one whose StatDir leaves these
                // fields alone. They must be set before DirStat, which may overwrite them; its
                // result is ignored because the directory is already open.
                s->record.type = 1;
                s->record.flags = 15;
                if (a->StatDir) DirStat(a, handle, &s->record);
                break;
            }
        }
        if (!s->diradapter) {
            fileadapteriterator it = {loaders, nullptr};
            while (fileadapterinfo *a = NextFileAdapter(&it)) {
                // A local record, so that an adapter that fails leaves nothing behind in the
                // stream. A match sets no handle: the stream can be examined but not listed.
                adapterstatinfo record;
                PrefillRecord(&record);
                if (!FileStat(a, name, &record)) continue;
                s->fileadapter = a;
                s->record = record;
                break;
            }
        }
    }

    if (s->diradapter || s->fileadapter) {
        const char *full = s->record.fullpath;
        // The adapter's full path replaces the requested name when there is one. The record is
        // then pointed at the stream's own copy, so examining the stream later does not depend on
        // the adapter's string.
        StrLCopy(s->name, sizeof s->name, full && *full ? full : name);
        s->record.fullpath = s->name;
        return s;
    }

    // A name that does not fit is refused, since a shortened one could lock a different file.
    if (!StrLCopy(s->name, sizeof s->name, name)) {
        ksos_FreeMem(s);
        return nullptr;
    }
    if (chunk) {
        // A linked file has no lock; a memory file must still be registered.
        if (!ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &s->memfile)) {
            ksos_FreeMem(s);
            return nullptr;
        }
        return s;
    }
    // The loader list must admit "inbuilt" before any lock is attempted. DSMODE_ADAPTERS is this
    // module's own flag and is removed before the mode goes to the platform layer.
    if (!CheckLoaderAllowed(loaders, "inbuilt", 1) ||
        !(s->handle = ksos_Lock(name, mode & ~DSMODE_ADAPTERS))) {
        ksos_FreeMem(s);
        return nullptr;
    }
    return s;
}

void CloseDirStream(dirstreaminfo *stream) {
    if (!stream) return;
    // The handle belongs to the adapter when there is one and is a lock otherwise. Streams of file
    // adapters and linked files have none, so only their memory is freed.
    if (stream->diradapter)
        DirClose(stream->diradapter, stream->handle);
    else if (stream->handle)
        ksos_UnLock(static_cast<oslockinfo *>(stream->handle));
    ksos_FreeMem(stream);
}

int GetDirStreamLock(dirstreaminfo *stream, void **scan) {
    *scan = nullptr;
    // Success with a null scan: entries of an adapter directory are fetched through
    // NextDirStreamEntry instead.
    if (stream->diradapter) return 0;
    if (!stream->handle) {
        SetErrorString(stream->name);
        return ERR_NOTADIR;
    }
    return ksos_AllocDirScan(static_cast<oslockinfo *>(stream->handle), scan);
}

int NextDirStreamEntry(dirstreaminfo *stream, void *, const char **name, uint32_t *isdirectory,
                       fileexamineinfo *record) {
    if (stream->diradapter) {
        adapterstatinfo entry;
        // Prefilled anew for each entry, so that fields the adapter skips do not carry over from
        // the entry before.
        PrefillRecord(&entry);
        if (!DirNext(stream->diradapter, stream->handle, &entry)) return 0;
        StrLCopy(stream->entryname, sizeof stream->entryname, entry.fullpath ? entry.fullpath : "");
        if (name) *name = stream->entryname;
        if (isdirectory) *isdirectory = entry.type == 1 ? 1 : 0;
        if (record) {
            *record = {};
            FromAdapterRecord(entry, record);
        }
        return 1;
    }
    // Linked files and adapter files have nothing to list.
    if (!stream->handle) return 0;
    return ksos_NextDirEntry(static_cast<oslockinfo *>(stream->handle), nullptr, name, isdirectory, record);
}

int RewindDirStream(dirstreaminfo *stream, intptr_t argument) {
    if (stream->diradapter) {
        // A missing entry point is told apart from a rewind that was tried and failed.
        if (!stream->diradapter->RewindDir) return ERR_PLUGINSUPPORT;
        return DirRewind(stream->diradapter, stream->handle, argument) ? 0 : ERR_REWINDDIR;
    }
    auto *lock = static_cast<oslockinfo *>(stream->handle);
    // The tests run in this order because a linked or adapter file has no lock, and only a
    // directory lock can be rewound.
    if (!lock || !ksos_IsLockDirectory(lock) || !ksos_RewindDir(lock)) return ERR_REWINDDIR;
    return 0;
}

// A linked file gets a made-up path: the current directory joined with the file part of its
// display name. In "/home/u", the display name "src/a.txt" gives "/home/u/a.txt".
int GetDirStreamPath(dirstreaminfo *stream, char *buffer, size_t size) {
    if (stream->diradapter || stream->fileadapter) {
        StrLCopy(buffer, size, stream->name);
        return 1;
    }
    if (stream->handle) return ksos_GetLockName(static_cast<oslockinfo *>(stream->handle), buffer, size);
    char display[KS_CHUNKPART_MAX];
    if (!ParseChunkName(stream->name, nullptr, nullptr, display, sizeof display, nullptr, 0, nullptr, 0,
                        nullptr))
        return 0;
    char current[KSOS_PATH_MAX];
    // With an empty directory PathAddPart adds no separator, so the result is just the file name.
    if (!ksos_RealPath(".", current, 0)) current[0] = 0;
    StrLCopy(buffer, size, current);
    PathAddPart(buffer, FilePart(display), size);
    return 1;
}

int ExamineDirStream(dirstreaminfo *stream, fileexamineinfo *record) {
    if (stream->diradapter || stream->fileadapter) {
        *record = {};
        // Reports what was recorded when the stream was opened; the adapter is not asked again.
        // The path points into the stream and is gone after CloseDirStream.
        FromAdapterRecord(stream->record, record);
        return 0;
    }
    if (stream->handle) return ksos_ExamineLock(static_cast<oslockinfo *>(stream->handle), record);
    *record = {};
    uint64_t length = 0;
    ParseChunkName(stream->name, nullptr, &length, nullptr, 0, nullptr, 0, nullptr, 0, nullptr);
    // A memory file knows its own size; for other linked files the length parsed from the chunk
    // name is used.
    record->size = static_cast<int64_t>(stream->memfile ? stream->memfile->size : length);
    record->protection = kLinkedProtection;
    record->path = stream->name;
    for (int i = 0; i < 3; i++) SetTime(kLinkedFileDate, record->times, i);
    return 0;
}

const char *GetDirStreamAdapterName(dirstreaminfo *stream) {
    if (stream->diradapter) return stream->diradapter->name;
    if (stream->fileadapter) return stream->fileadapter->name;
    return nullptr;
}

// ---- Examining ----

int ExamineFileStream(filestreaminfo *stream, fileexamineinfo *record) {
    *record = {};
    if (stream->adapter) {
        adapterstatinfo r;
        PrefillRecord(&r);
        if (!FileFStat(stream->adapter, stream->handle, &r)) return 0;
        FromAdapterRecord(r, record);
        return 1;
    }
    if (stream->memfile) {
        // Memory files report the start-up date, unlike the fixed date that ExamineDirStream gives
        // them. The third time stays 0.
        ksdateinfo date;
        GetStartupDate(&date);
        record->size = static_cast<int64_t>(stream->memfile->size);
        record->protection = kLinkedProtection;
        record->path = stream->memfile->name;
        SetTime(date, record->times, 0);
        SetTime(date, record->times, 1);
        return 1;
    }
    return ksos_ExamineFile(static_cast<osfilehandleinfo *>(stream->handle), record);
}

int GetFileStreamPath(filestreaminfo *stream, char *buffer, size_t size) {
    // The failure path writes buffer[0], which needs at least one byte.
    if (size == 0) return 0;
    fileexamineinfo record;
    if (!ExamineFileStream(stream, &record) || !record.path) {
        buffer[0] = 0;
        return 0;
    }
    StrLCopy(buffer, size, record.path);
    return buffer[0] != 0;
}

int ExamineByName(const char *name, nameexamineinfo *record, int tryadapters) {
    *record = {};
    if (tryadapters) {
        // The list "plugin" restricts the walk to plugin adapters. The first one that recognises
        // the name supplies the whole record.
        fileadapteriterator it = {"plugin", nullptr};
        while (fileadapterinfo *a = NextFileAdapter(&it)) {
            adapterstatinfo r;
            PrefillRecord(&r);
            if (!FileStat(a, name, &r)) continue;
            record->type = r.type;
            record->size = r.size;
            record->flags = r.flags;
            for (int i = 0; i < 3; i++) record->dates[i] = r.dates[i];
            StrLCopy(record->fullpath, sizeof record->fullpath, r.fullpath ? r.fullpath : "");
            StrLCopy(record->comment, sizeof record->comment, r.comment ? r.comment : "");
            return 1;
        }
    }
    // Opened without DSMODE_ADAPTERS, so no adapter is asked here; only linked files and the
    // operating system can answer.
    dirstreaminfo *s = OpenDirStream(name, DSMODE_READ, nullptr);
    if (!s) return 0;
    fileexamineinfo info;
    if (ExamineDirStream(s, &info) != 0) {
        CloseDirStream(s);
        return 0;
    }
    record->type = info.directory;
    record->size = info.size;
    record->flags = info.protection;
    // The result is ignored: if no path can be built, fullpath stays empty from the zeroing above.
    GetDirStreamPath(s, record->fullpath, sizeof record->fullpath);
    StrLCopy(record->comment, sizeof record->comment, info.comment);
    // The indexes cross over on purpose: times holds access first and modification second, while
    // dates starts with modification.
    ksos_LocalTime(info.times, &record->dates[0], 1);
    ksos_LocalTime(info.times, &record->dates[1], 0);
    // The modification date also stands in for the creation date on this route.
    record->dates[2] = record->dates[0];
    CloseDirStream(s);
    return 1;
}

// ---- Copying and loading ----

int CopyFileByName(const char *source, const char *loaders, const char *destination, filestreaminfo *stream) {
    // The deleter returns the block on each of the early exits below.
    std::unique_ptr<char, void (*)(void *)> buffer(static_cast<char *>(ksos_AllocMem(kCopyBlock, 0)),
                                                   ksos_FreeMem);
    if (!buffer) return ERR_MEM;
    OwnedStream src;
    // The source is opened first, so a missing source does not create or overwrite the
    // destination.
    if (int err = OpenSource(source, loaders, stream, FSMODE_READ | FSMODE_ADAPTERS, &src)) return err;
    OwnedStream dst;
    // Neither a loader list nor FSMODE_ADAPTERS is passed, so adapters do not serve the
    // destination.
    dst.stream = OpenFileStream(destination, FSMODE_WRITE, nullptr);
    if (!dst.stream) {
        SetErrorString(destination);
        return ERR_WRITEFILE;
    }
    dst.owned = true;

    int64_t size = SourceSize(src.stream);
    if (size >= 0) {
        // With a known size a short read is an error, not the end. 40000 bytes go as 16384, 16384
        // and 7232; size 0 leaves an empty destination and succeeds. After an error the part
        // written so far remains on disk.
        for (int64_t left = size; left > 0;) {
            int64_t n = left < int64_t(kCopyBlock) ? left : int64_t(kCopyBlock);
            if (ReadFileStream(src.stream, buffer.get(), n) != n) return ERR_READ;
            if (WriteFileStream(dst.stream, buffer.get(), n) != n) return ERR_WRITE;
            left -= n;
        }
        return 0;
    }
    // Unknown size: blocks until one comes back short, which must be the end.
    for (;;) {
        int64_t got = ReadFileStream(src.stream, buffer.get(), kCopyBlock);
        // A failed read counts as an empty block, so the end-of-file test below decides between
        // success and ERR_READ.
        if (got < 0) got = 0;
        if (got > 0 && WriteFileStream(dst.stream, buffer.get(), got) != got) return ERR_WRITE;
        // A source of exactly 32768 bytes needs a third read, which returns 0 and ends the loop.
        if (got < int64_t(kCopyBlock)) return IsFileStreamEof(src.stream) ? 0 : ERR_READ;
    }
}

int LoadWholeFile(const char *name, const char *loaders, filestreaminfo *stream, void **buffer, int64_t *size,
                  int adapters, size_t extra) {
    *buffer = nullptr;
    OwnedStream src;
    uint32_t mode = adapters ? (FSMODE_READ | FSMODE_ADAPTERS) : FSMODE_READ;
    if (int err = OpenSource(name, loaders, stream, mode, &src)) return err;

    int64_t length = SourceSize(src.stream);
    if (length >= 0) {
        size_t total;
        // Guards the sum of length and extra, which would otherwise wrap to a small allocation
        // that the read then overruns.
        if (static_cast<uint64_t>(length) > SIZE_MAX ||
            __builtin_add_overflow(static_cast<size_t>(length), extra, &total))
            return ERR_MEM;
        // At least one byte is requested, so that an empty file still yields a non-null buffer and
        // null means out of memory.
        auto *data = static_cast<char *>(ksos_AllocMem(total ? total : 1, 0));
        if (!data) return ERR_MEM;
        if (length > 0 && ReadFileStream(src.stream, data, length) != length) {
            ksos_FreeMem(data);
            return ERR_READ;
        }
        *buffer = data;
        // The size excludes the extra bytes, which the caller fills itself.
        if (size) *size = length;
        return 0;
    }

    // Unknown size: read blocks into a growing buffer until one comes back short.
    std::vector<char> data;
    size_t used = 0;
    // The vector reports lack of memory by throwing; it is turned into ERR_MEM here like the other
    // failed allocations.
    try {
        for (;;) {
            // Keeps a full block free behind the used bytes. After a first full read used and size
            // are both 16384, so the buffer grows to 32768 before the next read.
            if (data.size() - used < kCopyBlock) data.resize(data.size() + kCopyBlock);
            int64_t got = ReadFileStream(src.stream, data.data() + used, kCopyBlock);
            if (got > 0) used += static_cast<size_t>(got);
            if (got < int64_t(kCopyBlock)) break;
        }
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    // A short block in the middle of the source is a failed read, so the partial data is dropped.
    if (!IsFileStreamEof(src.stream)) return ERR_READ;
    size_t total;
    if (__builtin_add_overflow(used, extra, &total)) return ERR_MEM;
    auto *out = static_cast<char *>(ksos_AllocMem(total ? total : 1, 0));
    if (!out) return ERR_MEM;
    if (used) memcpy(out, data.data(), used);
    *buffer = out;
    if (size) *size = static_cast<int64_t>(used);
    return 0;
}

// Tries the whole extension, then a shortened one, then none, so that a small buffer costs the
// extension before it costs the file.
int MakeTempFileNameFor(char *buffer, size_t size, const char *name) {
    char extension[KS_CHUNKPART_MAX] = "";
    if (IsChunkName(name)) {
        if (!ParseChunkName(name, nullptr, nullptr, nullptr, 0, nullptr, 0, extension, sizeof extension,
                            nullptr))
            extension[0] = 0;
    } else {
        // Only a dot of the file part starts an extension.
        const char *dot = strrchr(FilePart(name), '.');
        if (dot) StrLCopy(extension, sizeof extension, dot);
    }
    if (ksos_GetTempFileNameSuffix(buffer, size, extension)) return 1;
    // Without an extension there is nothing to shorten, so another try would only repeat the
    // first.
    if (!extension[0]) return 0;
    // The name with its whole extension does not fit: cut the extension to what does.
    char tempdir[KSOS_PATH_MAX];
    ksos_GetTempDir(tempdir, sizeof tempdir);
    // Directory, separator, name pattern and terminator. For "/tmp" that is 4 + 1 + 16 + 1 = 22,
    // so a buffer of 25 leaves room for 3 characters and ".html" becomes ".ht".
    size_t fixed = strlen(tempdir) + 1 + strlen("kestrelle.XXXXXX") + 1;
    // The comparison keeps the unsigned subtraction from wrapping when the buffer cannot hold even
    // the fixed part.
    size_t room = size > fixed ? size - fixed : 0;
    // If the extension would have fitted, length was not the cause of the failure and cutting is
    // pointless.
    if (room < strlen(extension)) {
        extension[room] = 0;
        if (ksos_GetTempFileNameSuffix(buffer, size, extension)) return 1;
    }
    return ksos_GetTempFileNameSuffix(buffer, size, "");
}
