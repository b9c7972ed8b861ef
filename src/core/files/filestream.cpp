// File streams: opening by kind (adapter, memory file, operating-system file), and one set of read,
// write and seek operations that dispatches on the kind.
#include "core/files/filestream.h"

#include "core/errors/errors.h"
#include "vm/vm_errcodes.h"

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace {

// Gives open, read, write, seek and close operations over three kinds of stream: one served by a
// plugin's adapter, one held in memory and one of the operating system. OpenFileStream chooses the
// kind by filling adapter, memfile or handle in the stream record. The later operations test
// adapter first, then memfile, and otherwise use the system handle. The byte-order helpers are
// built on the single-byte read and write, so they work for all three kinds. The walker stored
// here is shared by all opens and has to be installed before any adapter can be tried.
nextfileadapterfunc g_adapterWalker = nullptr;

// Either bit makes an open count as writing, which OpenFileStream refuses for sources that can't
// be changed.
constexpr uint32_t kWriteModes = FSMODE_WRITE | FSMODE_UPDATE;
constexpr size_t kMemoryGrowStep = 65536;

// ---- Adapter calls (through the foreign-call gate for plugins of that convention) ----

void *AdapterOpen(fileadapterinfo *a, const char *name, int32_t code, const fileadaptertag *tags) {
    // The gate takes the number of arguments ahead of the arguments themselves, here and in the
    // wrappers below, so that number must change together with the list.
    if (a->foreigncall)
        return reinterpret_cast<void *>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->FOpen), 3, name, code, tags));
    // An adapter without FOpen looks like one that declined the file, and TryAdapters goes on to
    // the next.
    return a->FOpen ? a->FOpen(name, code, tags) : nullptr;
}

int AdapterClose(filestreaminfo *s) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->FClose), 1, s->handle));
    return a->FClose ? a->FClose(s->handle) : 0;
}

int64_t AdapterRead(filestreaminfo *s, void *buffer, int64_t count) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return ksos_CallForeignFunc(reinterpret_cast<void *>(a->FRead), 3, s->handle, buffer, count);
    // The stream's position field is left alone here: it belongs to memory files, and an adapter
    // keeps its own position behind the handle.
    return a->FRead ? a->FRead(s->handle, buffer, count) : 0;
}

int AdapterGetC(filestreaminfo *s) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->FGetC), 1, s->handle));
    // -1 is the end-of-file value of ReadFileStreamByte, so a missing FGetC reads as an exhausted
    // stream.
    return a->FGetC ? a->FGetC(s->handle) : -1;
}

int64_t AdapterWrite(filestreaminfo *s, const void *buffer, int64_t count) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return ksos_CallForeignFunc(reinterpret_cast<void *>(a->FWrite), 3, s->handle, buffer, count);
    // Zero bytes written differs from any positive count, so callers that compare the two see a
    // failed write.
    return a->FWrite ? a->FWrite(s->handle, buffer, count) : 0;
}

int AdapterPutC(filestreaminfo *s, int byte) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->FPutC), 2, s->handle, byte));
    // WriteFileStreamByte tests for exactly this -1 to report failure.
    return a->FPutC ? a->FPutC(s->handle, byte) : -1;
}

int64_t AdapterSeek(filestreaminfo *s, int64_t offset, int mode) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return ksos_CallForeignFunc(reinterpret_cast<void *>(a->FSeek), 3, s->handle, offset, mode);
    // -1 can't be mistaken for an old position, which is what a successful seek returns.
    return a->FSeek ? a->FSeek(s->handle, offset, mode) : -1;
}

int AdapterFlush(filestreaminfo *s) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->FFlush), 1, s->handle));
    return a->FFlush ? a->FFlush(s->handle) : 0;
}

int AdapterEof(filestreaminfo *s) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(ksos_CallForeignFunc(reinterpret_cast<void *>(a->FEof), 1, s->handle));
    // Without FEof the stream counts as ended, so a loop that reads until the end stops instead of
    // spinning.
    return a->FEof ? a->FEof(s->handle) : 1;
}

int AdapterFStat(filestreaminfo *s, adapterstatinfo *record) {
    fileadapterinfo *a = s->adapter;
    if (a->foreigncall)
        return static_cast<int>(
            ksos_CallForeignFunc(reinterpret_cast<void *>(a->FStat), 4, s->handle, 0, record, nullptr));
    // Zero means the record was not filled; GetFileStreamSize then reports size 0.
    return a->FStat ? a->FStat(s->handle, 0, record, nullptr) : 0;
}

// ---- Memory files ----

memfileinfo *NewMemoryFile(const memorynameinfo *record) {
    static const char unnamed[] = "Unnamed";
    // Record and name share one block, so a single free releases both. The size of the array
    // includes the terminating zero.
    auto *file = static_cast<memfileinfo *>(ksos_AllocMem(sizeof(memfileinfo) + sizeof unnamed, 1));
    if (!file) return nullptr;
    file->valueref = -1;
    // Only the pointer is stored: the bytes stay with the caller and must outlive the stream.
    // Casting away const is tolerable because OpenFileStream refuses to open such a name for
    // writing.
    file->data = static_cast<uint8_t *>(const_cast<void *>(record->data));
    file->size = record->size;
    file->name = reinterpret_cast<char *>(file + 1);
    memcpy(file->name, unnamed, sizeof unnamed);
    return file;
}

int64_t MemoryRead(filestreaminfo *s, void *buffer, int64_t count) {
    memfileinfo *m = s->memfile;
    int64_t left = static_cast<int64_t>(m->size) - s->position;
    // A position at or past the end gives 0 bytes and doesn't move.
    if (count <= 0 || left <= 0) return 0;
    // A read across the end is shortened: with size 10, position 8 and count 5, two bytes are
    // copied and the position becomes 10.
    if (count > left) count = left;
    memcpy(buffer, m->data + s->position, static_cast<size_t>(count));
    s->position += count;
    return count;
}

// Grows the capacity in whole steps of 64 KB to hold needed bytes.
bool GrowMemoryFile(memfileinfo *m, size_t needed) {
    // Needs needed > capacity, otherwise this unsigned subtraction wraps; MemoryWrite checks that
    // before calling.
    size_t shortfall = needed - m->capacity;
    size_t grown;
    // Adds the whole steps in the shortfall plus one more. From capacity 0, needing 100 bytes
    // gives 65536, and needing exactly 65536 gives 131072. A sum that overflows fails before
    // anything is changed.
    if (__builtin_add_overflow(m->capacity, (shortfall / kMemoryGrowStep) * kMemoryGrowStep, &grown) ||
        __builtin_add_overflow(grown, kMemoryGrowStep, &grown))
        return false;
    // The new block is obtained and filled before the old one is freed, so a failed allocation
    // leaves the file as it was.
    auto *data = static_cast<uint8_t *>(ksos_AllocMem(grown, 0));
    if (!data) return false;
    if (m->size) memcpy(data, m->data, m->size);
    ksos_FreeMem(m->data);
    // Pointers taken from data before the growth are dead from here on.
    m->data = data;
    m->capacity = grown;
    return true;
}

int64_t MemoryWrite(filestreaminfo *s, const void *buffer, int64_t count) {
    memfileinfo *m = s->memfile;
    if (!m->writable || count <= 0) return 0;
    size_t end;
    // The end offset is checked for wrapping first, since a wrapped value would look small and
    // pass the capacity test below.
    if (__builtin_add_overflow(static_cast<size_t>(s->position), static_cast<size_t>(count), &end)) return 0;
    // A write that doesn't fit is refused as a whole; there are no partial writes to memory files.
    if (end > m->capacity && !GrowMemoryFile(m, end)) return 0;
    memcpy(m->data + s->position, buffer, static_cast<size_t>(count));
    s->position = static_cast<int64_t>(end);
    // Overwriting inside the existing data keeps the size; only a write that ends beyond it
    // extends the file.
    if (end > m->size) m->size = end;
    return count;
}

// Seeks stay inside [0, size] in both directions.
int64_t MemorySeek(filestreaminfo *s, int64_t offset, int mode) {
    int64_t old = s->position;
    int64_t size = static_cast<int64_t>(s->memfile->size);
    // Any mode other than 0 and 2 counts from the beginning.
    int64_t base = mode == 0 ? s->position : mode == 2 ? size : 0;
    int64_t target;
    // On overflow the sign of the offset tells which limit was passed, so the target is the
    // matching end of the file.
    if (__builtin_add_overflow(base, offset, &target)) target = offset > 0 ? size : 0;
    // With size 100 and position 40, an offset of -60 in mode 0 gives -20, which becomes 0; the
    // call still returns the old position 40.
    if (target < 0) target = 0;
    if (target > size) target = size;
    s->position = target;
    return old;
}

// ---- Forward-only adapter streams ----

// Skips count bytes by reading them.
bool SkipByReading(filestreaminfo *s, int64_t count) {
    if (count <= 0) return true;
    // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the count
    // down.
    if (static_cast<uint64_t>(count) > SIZE_MAX) return false;
    void *buffer = ksos_AllocMem(static_cast<size_t>(count), 0);
    if (!buffer) return false;
    // One read must deliver the whole count; fewer bytes mean the target lies past the end, and
    // the skip fails.
    bool ok = AdapterRead(s, buffer, count) == count;
    ksos_FreeMem(buffer);
    return ok;
}

// Emulates seeking on a stream that can only run forward. A target ahead is reached by reading up
// to it, a target behind by rewinding to the start and reading from there. Returns the old
// position like an ordinary seek, or -1.
int64_t SeekSequential(filestreaminfo *s, int64_t offset, int mode) {
    // Asking for the position (mode 0) and rewinding (mode 1) need no skipping, so they go
    // straight to the adapter, even without FSMODE_SEEKREAD.
    if (offset == 0 && (mode == 0 || mode == 1)) return AdapterSeek(s, offset, mode);
    // Seeking from the end is refused because the emulation knows no end to count from.
    if (mode == 2 || !(s->mode & FSMODE_SEEKREAD)) return -1;
    int64_t p = AdapterSeek(s, 0, 0);
    int64_t skip;
    if (mode == 1) {
        // From position 100, target 30 rewinds and skips 30 bytes, while target 130 just skips the
        // 30 bytes in between.
        if (offset < p) {
            AdapterSeek(s, 0, 1);
            skip = offset;
        } else {
            skip = offset - p;
        }
    } else if (offset < 0) {
        AdapterSeek(s, 0, 1);
        // The offset is negative, so this is the absolute target: from position 100, offset -20
        // rewinds and skips 80. A sum below zero skips nothing and leaves the stream at its start.
        skip = p + offset;
    } else {
        skip = offset;
    }
    return SkipByReading(s, skip) ? p : -1;
}

// ---- Opening ----

int32_t AdapterOpenCode(uint32_t mode) {
    // The codes are translated rather than passed on because the two sets number the same ideas
    // differently: FSMODE_READ is 1 but FAOPEN_READ is 4. Writing wins when several bits are set.
    if (mode & FSMODE_WRITE) return FAOPEN_WRITE;
    if (mode & FSMODE_UPDATE) return FAOPEN_UPDATE;
    if (mode & FSMODE_READ) return FAOPEN_READ;
    return 0;
}

std::string Utf8ToLatin1(const char *text) {
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        unsigned char c = *s;
        if (c < 0x80) {
            out += static_cast<char>(c);
            s++;
        } else if ((c & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
            // The lead byte gives five bits and the next one six: C3 A9 becomes (3 << 6) | 0x29 =
            // 0xE9. Codes above 0xFF have no Latin-1 form and turn into '?'.
            unsigned code = ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            s += 2;
        } else {
            // A longer sequence or a stray byte yields a single '?', and its continuation bytes
            // are skipped with it, so E2 82 AC gives one character instead of three. The
            // terminating zero is no continuation byte and stops the skipping.
            out += '?';
            s++;
            while ((*s & 0xC0) == 0x80) s++;
        }
    }
    return out;
}

// Cleans up a half-built stream on the early returns of OpenFileStream. It frees memory without
// closing a handle, since none has been obtained on those paths. A finished stream leaves through
// release() and ends in CloseFileStream.
struct StreamCloser {
    void operator()(filestreaminfo *s) const {
        if (s->owned) ksos_FreeMem(s->memfile);
        ksos_FreeMem(s);
    }
};
using StreamPtr = std::unique_ptr<filestreaminfo, StreamCloser>;

// The virtual name's details that adapters receive.
struct virtualinfo {
    // Stays empty for a memory name, which makes TryAdapters fall back on the memory file's own
    // name.
    char display[KS_CHUNKPART_MAX];
    char container[KS_CHUNKPART_MAX];
    uint64_t offset;
    uint64_t length;
};

bool TryAdapters(filestreaminfo *s, const char *name, uint32_t mode, const char *loaders,
                 const virtualinfo *v) {
    if (!g_adapterWalker) return false;
    int32_t code = AdapterOpenCode(mode);
    std::string latin1;
    const char *adaptername = name;
    if (s->virtualname) {
        adaptername = s->memfile && !v->display[0] ? s->memfile->name : v->display;
    } else if (mode & FSMODE_RAW) {
        // latin1 is declared outside this block because adaptername points into it until the last
        // adapter has been tried.
        latin1 = Utf8ToLatin1(name);
        adaptername = latin1.c_str();
    }
    fileadaptertag tags[5] = {}; // at most four tags and the terminating tag 0
    // Hands out the address of the status word, so flags the adapter stores while opening are
    // already in the stream when SeekFileStream looks at them.
    tags[0] = {FATAG_STATUSFLAGS, 0, reinterpret_cast<uintptr_t>(&s->status)};
    if (s->memfile) {
        tags[1] = {FATAG_DATA, 0, reinterpret_cast<uintptr_t>(s->memfile->data)};
        tags[2] = {FATAG_LENGTH, 0, s->memfile->size};
    } else if (s->virtualname) {
        tags[1] = {FATAG_CONTAINER, 0, reinterpret_cast<uintptr_t>(v->container)};
        tags[2] = {FATAG_OFFSET, 0, v->offset};
        tags[3] = {FATAG_LENGTH, 0, v->length};
    }
    // A tag list for plain names holds the status word alone.
    fileadaptertag plain[2] = {tags[0], {}};

    fileadapteriterator it = {loaders, nullptr};
    while (fileadapterinfo *a = g_adapterWalker(&it)) {
        // Adapters that haven't declared support for virtual files are passed over, as the name
        // they would get is not a path they could open.
        if (s->virtualname && !(a->loaderflags & 1)) continue;
        void *handle = AdapterOpen(a, adaptername, code, s->virtualname ? tags : plain);
        // A null handle means the adapter declined; the walk goes on to the next one.
        if (!handle) continue;
        s->adapter = a;
        s->handle = handle;
        // The adapter's open code replaces the caller's mode. FSMODE_SEEKREAD is kept because
        // SeekSequential needs it, and its value 16 doesn't collide with the codes 1, 2 and 4.
        s->mode = static_cast<uint32_t>(code) | (mode & FSMODE_SEEKREAD);
        // Frees the record but not the data it points to, which the adapter was given by address.
        // Clearing both fields keeps CloseFileStream from freeing the record again.
        if (s->owned) ksos_FreeMem(s->memfile);
        s->memfile = nullptr;
        s->owned = 0;
        return true;
    }
    return false;
}

} // namespace

void SetFileAdapterWalker(nextfileadapterfunc walker) { g_adapterWalker = walker; }

fileadapterinfo *NextFileAdapter(fileadapteriterator *iterator) {
    return g_adapterWalker ? g_adapterWalker(iterator) : nullptr;
}

int CheckLoaderAllowed(const char *loaders, const char *loader, int plugintoken) {
    // "default" has this meaning only as the entire list; as one entry among others it is compared
    // like any name.
    if (!loaders || !*loaders || strcasecmp(loaders, "default") == 0) return 1;
    bool isplugin = strcasecmp(loader, "inbuilt") != 0 && strcasecmp(loader, "native") != 0;
    size_t wanted = strlen(loader);
    for (const char *p = loaders; *p;) {
        const char *bar = strchr(p, '|');
        size_t n = bar ? static_cast<size_t>(bar - p) : strlen(p);
        // Comparing lengths first keeps an entry such as "in" from matching "inbuilt" as a prefix.
        if (n == wanted && strncasecmp(p, loader, n) == 0) return 1;
        // With plugintoken set, "plugin|inbuilt" admits a loader of any other name through its
        // first entry, but "native" matches neither entry.
        if (plugintoken && isplugin && n == 6 && strncasecmp(p, "plugin", 6) == 0) return 1;
        if (!bar) break;
        p = bar + 1;
    }
    return 0;
}

void InitFileLayer() { ksos_SetErrorArgumentHandler(SetErrorString); }

filestreaminfo *OpenFileStream(const char *name, uint32_t mode, const char *loaders) {
    StreamPtr s(static_cast<filestreaminfo *>(ksos_AllocMem(sizeof(filestreaminfo), 1)));
    if (!s) return nullptr;
    virtualinfo v = {};
    bool writing = (mode & kWriteModes) != 0;

    if (IsMemoryName(name)) {
        // Memory names are read-only, since their data belongs to the caller.
        if (writing) return nullptr;
        s->memfile = NewMemoryFile(reinterpret_cast<const memorynameinfo *>(name));
        if (!s->memfile) return nullptr;
        s->owned = 1;
        s->virtualname = 1;
    } else if (IsChunkName(name)) {
        bool memory = strncmp(name, ":::chunkS", 9) == 0;
        // A file inside a container is never opened for writing: that would truncate or overwrite
        // the applet or the executable holding it.
        if (writing && !memory) return nullptr;
        memfileinfo *memfile = nullptr;
        if (!ParseChunkName(name, &v.offset, &v.length, v.display, sizeof v.display, v.container,
                            sizeof v.container, nullptr, 0, &memfile))
            return nullptr;
        if (memfile && writing && !memfile->writable) return nullptr;
        s->memfile = memfile;
        s->virtualname = 1;
    }

    // Adapters go first, so a plugin can serve a file that would also open directly. If none takes
    // it, the stream continues below as a memory or system file.
    if ((mode & FSMODE_ADAPTERS) && TryAdapters(s.get(), name, mode, loaders, &v)) return s.release();

    s->mode = mode;
    // Memory files are complete at this point and need neither a system handle nor "inbuilt" in
    // the loader list.
    if (s->memfile) return s.release();
    if (!CheckLoaderAllowed(loaders, "inbuilt", 1)) return nullptr;
    s->handle = ksos_OpenFile(name, mode);
    if (!s->handle) return nullptr;
    return s.release();
}

int CloseFileStream(filestreaminfo *stream) {
    int result = 1;
    // adapter is tested before handle because both kinds keep their handle in the same field. A
    // memory file has neither and closes with result 1.
    if (stream->adapter)
        result = AdapterClose(stream);
    else if (stream->handle)
        result = ksos_CloseFile(static_cast<osfilehandleinfo *>(stream->handle));
    // A memory file reached through a chunk name is not owned and survives the stream.
    if (stream->owned) ksos_FreeMem(stream->memfile);
    ksos_FreeMem(stream);
    return result;
}

// Answers by opening for reading, adapters included, and closing again, so it runs through the
// same choice of loader as a real open.
int FileCanBeOpened(const char *name, const char *loaders) {
    filestreaminfo *s = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, loaders);
    if (!s) return 0;
    CloseFileStream(s);
    return 1;
}

int IsVirtualFile(const char *name, const char *loaders, int *isvirtual) {
    // The form of the name settles it; the chunk itself is not opened.
    if (IsChunkName(name)) {
        *isvirtual = 1;
        return 0;
    }
    filestreaminfo *s = OpenFileStream(name, FSMODE_READ | FSMODE_ADAPTERS, loaders);
    if (!s) {
        // A memory name is really a record, not printable text, so the message gets a fixed word.
        SetErrorString(IsMemoryName(name) ? "Unnamed" : name);
        return ERR_READFILE;
    }
    *isvirtual = s->adapter ? 1 : 0;
    CloseFileStream(s);
    return 0;
}

int64_t ReadFileStream(filestreaminfo *stream, void *buffer, int64_t count) {
    // Testing adapter first is required: the system branch casts handle, which for these streams
    // belongs to the adapter.
    if (stream->adapter) return AdapterRead(stream, buffer, count);
    if (stream->memfile) return MemoryRead(stream, buffer, count);
    return ksos_ReadFile(static_cast<osfilehandleinfo *>(stream->handle), buffer, count);
}

int64_t ReadFileStreamRaw(filestreaminfo *stream, void *buffer, int64_t count) {
    return ReadFileStream(stream, buffer, count);
}

int64_t WriteFileStream(filestreaminfo *stream, const void *buffer, int64_t count) {
    if (stream->adapter) return AdapterWrite(stream, buffer, count);
    if (stream->memfile) return MemoryWrite(stream, buffer, count);
    return ksos_WriteFile(static_cast<osfilehandleinfo *>(stream->handle), buffer, count);
}

int64_t WriteFileStreamRaw(filestreaminfo *stream, const void *buffer, int64_t count) {
    return WriteFileStream(stream, buffer, count);
}

int64_t WriteFileStreamString(filestreaminfo *stream, const char *text) {
    // The terminating zero is not written.
    return WriteFileStream(stream, text, static_cast<int64_t>(strlen(text)));
}

int ReadFileStreamByte(filestreaminfo *stream) {
    if (stream->adapter) return AdapterGetC(stream);
    if (stream->memfile) {
        if (stream->position >= static_cast<int64_t>(stream->memfile->size)) return -1;
        // The data is unsigned, so a byte 0xFF comes back as 255 and stays distinct from -1.
        return stream->memfile->data[stream->position++];
    }
    return ksos_ReadFileByte(static_cast<osfilehandleinfo *>(stream->handle));
}

int WriteFileStreamByte(filestreaminfo *stream, int byte) {
    if (stream->adapter) return AdapterPutC(stream, byte) != -1;
    unsigned char c = static_cast<unsigned char>(byte);
    if (stream->memfile) return MemoryWrite(stream, &c, 1) == 1;
    return ksos_WriteFileByte(static_cast<osfilehandleinfo *>(stream->handle), c);
}

int64_t SeekFileStream(filestreaminfo *stream, int64_t offset, int mode) {
    if (stream->adapter) {
        // The adapter declared the stream forward-only, so seeks are emulated.
        if (stream->status & FSSTATUS_NOSEEK) return SeekSequential(stream, offset, mode);
        return AdapterSeek(stream, offset, mode);
    }
    if (stream->memfile) return MemorySeek(stream, offset, mode);
    return ksos_SeekFile(static_cast<osfilehandleinfo *>(stream->handle), offset, mode);
}

int64_t GetFileStreamSize(filestreaminfo *stream) {
    if (stream->adapter) {
        adapterstatinfo record = {};
        // The adapter's size is passed on as it is, including -1 for unknown; callers have to
        // expect a negative value.
        return AdapterFStat(stream, &record) ? record.size : 0;
    }
    if (stream->memfile) return static_cast<int64_t>(stream->memfile->size);
    return ksos_GetFileSize(static_cast<osfilehandleinfo *>(stream->handle));
}

int IsFileStreamEof(filestreaminfo *stream) {
    if (stream->adapter) return AdapterEof(stream);
    if (stream->memfile) return stream->position >= static_cast<int64_t>(stream->memfile->size);
    return ksos_IsFileEOF(static_cast<osfilehandleinfo *>(stream->handle));
}

int FlushFileStream(filestreaminfo *stream) {
    if (stream->adapter) return AdapterFlush(stream);
    if (stream->memfile) return 1;
    return ksos_FlushFile(static_cast<osfilehandleinfo *>(stream->handle));
}

int IsFileStreamSequential(filestreaminfo *stream) { return (stream->status & FSSTATUS_NOSEEK) ? 1 : 0; }

uint32_t GetFileStreamFlags(filestreaminfo *stream) { return stream->status; }

int IsFileStreamVirtual(filestreaminfo *stream) { return stream->virtualname || stream->adapter; }

const char *GetFileStreamAdapterName(filestreaminfo *stream) {
    return stream->adapter ? stream->adapter->name : nullptr;
}

// ---- Byte order ----

uint32_t ReadFileStreamBE32(filestreaminfo *s) {
    uint32_t v = 0;
    // The mask turns the -1 of an ended stream into 0xFF, so reading past the end gives FFFFFFFF.
    // The bytes 12 34 56 78 give 0x12345678.
    for (int i = 0; i < 4; i++) v = (v << 8) | (static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF);
    return v;
}

uint32_t ReadFileStreamLE32(filestreaminfo *s) {
    uint32_t v = 0;
    // The first byte lands in the lowest bits: 78 56 34 12 gives 0x12345678.
    for (int i = 0; i < 4; i++) v |= (static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF) << (8 * i);
    return v;
}

uint32_t ReadFileStreamBE16U(filestreaminfo *s) {
    // Two statements fix the order of the reads; within one expression C++ would not say which
    // byte is read first.
    uint32_t hi = static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF;
    uint32_t lo = static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF;
    return (hi << 8) | lo;
}

// Narrowing to int16_t extends the sign: FF FE gives -2, where the unsigned reader gives 65534.
int32_t ReadFileStreamBE16(filestreaminfo *s) { return static_cast<int16_t>(ReadFileStreamBE16U(s)); }

int32_t ReadFileStreamLE16(filestreaminfo *s) {
    uint32_t lo = static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF;
    uint32_t hi = static_cast<uint32_t>(ReadFileStreamByte(s)) & 0xFF;
    return static_cast<int16_t>((hi << 8) | lo);
}

void WriteFileStreamBE32(filestreaminfo *s, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        WriteFileStreamByte(s, static_cast<int>((value >> shift) & 0xFF));
}

int WriteFileStreamLE32(filestreaminfo *s, uint32_t value) {
    int result = 0;
    for (int shift = 0; shift <= 24; shift += 8)
        result = WriteFileStreamByte(s, static_cast<int>((value >> shift) & 0xFF));
    // This is the result of the highest byte, the last one written.
    return result;
}

void WriteFileStreamBE16(filestreaminfo *s, uint32_t value) {
    WriteFileStreamByte(s, static_cast<int>((value >> 8) & 0xFF));
    WriteFileStreamByte(s, static_cast<int>(value & 0xFF));
}

void WriteFileStreamLE16(filestreaminfo *s, uint32_t value) {
    WriteFileStreamByte(s, static_cast<int>(value & 0xFF));
    WriteFileStreamByte(s, static_cast<int>((value >> 8) & 0xFF));
}
