// Packing and unpacking through the system's zlib, in blocks of 16384 bytes.
#include "core/files/packed.h"

#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "vm/vm_errcodes.h"

#include <zlib.h>

#include <cstring>
#include <memory>

// Converts between plain data and a packed form made of a four-byte tag, four reserved bytes and a
// zlib stream. Both directions read a block from a file stream, run it through zlib and drain the
// output before reading the next block. Unpacking can write to a file, to memory or nowhere, and
// stops with an error once the output passes a limit derived from the packed size. Small holder
// types own the buffers, streams and zlib state, so the many early returns release them.
const char PACKTAG_APPLET[4] = {'K', 'S', 'Z', 0};
const char PACKTAG_PLUGIN[4] = {'P', 'L', 'P', 'K'};
const char PACKTAG_FILE[4] = {'K', 'S', 'P', 'K'};

namespace {

constexpr size_t kBlock = 16384;

// The code of a failed inflateInit or deflateInit.
int StartError(int z) {
    switch (z) {
    case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
    case Z_MEM_ERROR: return ERR_MEM;
    case Z_DATA_ERROR: return ERR_ZLIBDATA;
    case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
    case Z_ERRNO: return ERR_ZLIBIO;
    default: return ERR_UNKNOWN;
    }
}

// Both blocks come from ksos_AllocMem and must go back through ksos_FreeMem, hence the explicit
// deleter.
struct Buffers {
    std::unique_ptr<unsigned char, void (*)(void *)> in{nullptr, ksos_FreeMem};
    std::unique_ptr<unsigned char, void (*)(void *)> out{nullptr, ksos_FreeMem};
    bool Allocate() {
        in.reset(static_cast<unsigned char *>(ksos_AllocMem(kBlock, 0)));
        out.reset(static_cast<unsigned char *>(ksos_AllocMem(kBlock, 0)));
        return in && out;
    }
};

// A stream this code opened is closed on every path; a stream handed in stays open.
struct StreamHolder {
    filestreaminfo *stream = nullptr;
    bool owned = false;
    ~StreamHolder() {
        if (owned && stream) CloseFileStream(stream);
    }
};

const char *NameForError(const char *path) { return IsMemoryName(path) ? "Unnamed" : path; }

struct Inflater {
    // Zeroing the structure selects zlib's default allocator, which inflateInit reads from these
    // fields.
    z_stream z{};
    // Set after a successful inflateInit, so the destructor doesn't end a state that was never set
    // up.
    bool started = false;
    ~Inflater() {
        if (started) inflateEnd(&z);
    }
};

struct Deflater {
    z_stream z{};
    bool started = false;
    ~Deflater() {
        if (started) deflateEnd(&z);
    }
};

// Reads the next input block: a short read must be the end of the file.
int ReadBlock(filestreaminfo *s, unsigned char *buffer, int64_t *got) {
    int64_t n = ReadFileStream(s, buffer, kBlock);
    // A failed read counts as empty, and the next test then decides between the end of the file
    // and an error.
    if (n < 0) n = 0;
    // Without this test an interrupted read would pass for the last block and cut the data short.
    if (n < int64_t(kBlock) && !IsFileStreamEof(s)) return ERR_READ;
    *got = n;
    return 0;
}

} // namespace

uint64_t UnpackLimit(int64_t packedbytes, uint64_t cap) {
    // A negative size means unknown: no ratio can be formed, and the cap alone applies.
    if (packedbytes < 0) return cap;
    uint64_t byRatio = uint64_t(packedbytes) * KS_MAX_UNPACK_RATIO; // no overflow below 2^57 bytes
    // Small inputs get a fixed minimum, because a ratio on a few bytes would reject valid data;
    // the cap still has the last word.
    if (byRatio < KS_MIN_UNPACK_LIMIT) byRatio = KS_MIN_UNPACK_LIMIT;
    return byRatio < cap ? byRatio : cap;
}

int DecompressPackedFile(const char tag[4], const char *sourcepath, int64_t offset, filestreaminfo *source,
                         const char *destpath, void *destmem, size_t destsize, int64_t *unpackedsize,
                         int64_t *packedsize) {
    return DecompressPackedFileLimit(tag, sourcepath, offset, source, destpath, destmem, destsize,
                                     unpackedsize, packedsize, KS_MAX_UNPACKED_SIZE);
}

int DecompressPackedFileLimit(const char tag[4], const char *sourcepath, int64_t offset,
                              filestreaminfo *source, const char *destpath, void *destmem, size_t destsize,
                              int64_t *unpackedsize, int64_t *packedsize, uint64_t limit) {
    Buffers buffers;
    if (!buffers.Allocate()) return ERR_MEM;
    StreamHolder src;
    if (sourcepath) {
        src.stream = OpenFileStream(sourcepath, FSMODE_READ, nullptr);
        if (!src.stream) {
            SetErrorString(NameForError(sourcepath));
            return ERR_READFILE;
        }
        src.owned = true;
        // offset counts for a path only; a stream handed in is read from where it stands.
        SeekFileStream(src.stream, offset, 1);
    } else {
        src.stream = source;
    }
    const int64_t total = GetFileStreamSize(src.stream);
    // Moving by 0 from the current position changes nothing and returns that position.
    const int64_t start = SeekFileStream(src.stream, 0, 0); // where reading starts
    // If the size is unknown or the start lies beyond it, -1 is passed and the ratio is left out.
    limit = UnpackLimit(total < 0 || start > total ? -1 : total - start, limit);

    unsigned char header[KS_PACKED_HEADER_SIZE];
    if (ReadFileStream(src.stream, header, 4) != 4) return ERR_READ;
    // Checked before the destination is opened, so a file with the wrong tag doesn't truncate an
    // existing target.
    if (memcmp(header, tag, 4) != 0) return ERR_PAKFORMAT;
    // These four bytes are consumed to reach the zlib data; their value is not examined.
    if (ReadFileStream(src.stream, header + 4, 4) != 4) return ERR_READ;

    StreamHolder dst;
    // Memory takes precedence over a path. With neither, the data is inflated into the work buffer
    // and dropped, which still yields both sizes.
    if (destpath && !destmem) {
        dst.stream = OpenFileStream(destpath, FSMODE_WRITE, nullptr);
        if (!dst.stream) {
            SetErrorString(NameForError(destpath));
            return ERR_WRITEFILE;
        }
        dst.owned = true;
    }

    Inflater inf;
    if (int z = inflateInit(&inf.z); z != Z_OK) return StartError(z);
    inf.started = true;

    auto *memory = static_cast<unsigned char *>(destmem);
    uint64_t produced = 0;
    bool ended = false;
    // An empty memory target is full from the start: nothing is read from the zlib stream and the
    // call succeeds with size 0.
    bool full = memory && destsize == 0;
    while (!ended && !full) {
        int64_t got = 0;
        if (int err = ReadBlock(src.stream, buffers.in.get(), &got)) return err;
        // Leaves ended false, so the call returns ERR_ZLIBDATA below unless the memory target was
        // filled.
        if (got == 0) break; // the input ended before the stream did
        inf.z.next_in = buffers.in.get();
        inf.z.avail_in = static_cast<uInt>(got);
        // Inflate the whole block, one output step at a time.
        do {
            unsigned char *step = buffers.out.get();
            size_t room = kBlock;
            if (memory) {
                step = memory + produced;
                // Memory is filled directly and the last step shrinks to what is left: a target of
                // 20000 bytes gets 16384, then 3616.
                room = destsize - produced < kBlock ? destsize - produced : kBlock;
            }
            inf.z.next_out = step;
            inf.z.avail_out = static_cast<uInt>(room);
            int z = inflate(&inf.z, Z_NO_FLUSH);
            if (z == Z_MEM_ERROR) return ERR_MEM;
            if (z == Z_DATA_ERROR || z == Z_NEED_DICT) return ERR_ZLIBDATA;
            // Z_BUF_ERROR is let through because it only says that this call could make no
            // progress.
            if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR) return ERR_UNKNOWN;
            size_t n = room - inf.z.avail_out;
            produced += n;
            // Tested before the write, so the step that crosses the limit does not reach the
            // destination file.
            if (produced > limit) return ERR_ZLIBDATA;
            if (dst.stream && n && WriteFileStream(dst.stream, step, int64_t(n)) != int64_t(n))
                return ERR_WRITE;
            if (z == Z_STREAM_END) ended = true;
            if (memory && produced == destsize) full = true;
            if (z == Z_BUF_ERROR) break; // no progress possible: the block is used up
        } while (!ended && !full && inf.z.avail_out == 0);
    }

    // Counts the bytes zlib consumed, not those read. Reading goes in whole blocks and may run
    // past the end of the packed data, so this value, not the stream's position, tells where that
    // data ends.
    if (packedsize) *packedsize = int64_t(KS_PACKED_HEADER_SIZE) + int64_t(inf.z.total_in);
    if (unpackedsize) *unpackedsize = int64_t(produced);
    // Filling the memory target counts as success even if the zlib stream goes on.
    return ended || full ? 0 : ERR_ZLIBDATA;
}

int CompressPackedFile(const char tag[4], const char *sourcepath, const char *destpath, filestreaminfo *dest,
                       int64_t *written) {
    Buffers buffers;
    if (!buffers.Allocate()) return ERR_MEM;
    StreamHolder src;
    src.stream = OpenFileStream(sourcepath, FSMODE_READ, nullptr);
    if (!src.stream) {
        SetErrorString(NameForError(sourcepath));
        return ERR_READFILE;
    }
    src.owned = true;
    StreamHolder dst;
    if (destpath) {
        dst.stream = OpenFileStream(destpath, FSMODE_WRITE, nullptr);
        if (!dst.stream) {
            SetErrorString(NameForError(destpath));
            return ERR_WRITEFILE;
        }
        dst.owned = true;
    } else {
        dst.stream = dest;
    }

    static const unsigned char reserved[4] = {0, 0, 0, 0};
    if (WriteFileStream(dst.stream, tag, 4) != 4 || WriteFileStream(dst.stream, reserved, 4) != 4)
        return ERR_WRITE;
    int64_t total = KS_PACKED_HEADER_SIZE;

    Deflater def;
    if (int z = deflateInit(&def.z, Z_DEFAULT_COMPRESSION); z != Z_OK) return StartError(z);
    def.started = true;

    int flush = Z_NO_FLUSH;
    do {
        int64_t got = 0;
        if (int err = ReadBlock(src.stream, buffers.in.get(), &got)) return err;
        // Z_FINISH must come with the last block. If a file of exactly 16384 bytes doesn't report
        // its end yet, another round reads 0 bytes and finishes then. An empty file finishes at
        // once and still produces a valid zlib stream.
        flush = (got < int64_t(kBlock) || IsFileStreamEof(src.stream)) ? Z_FINISH : Z_NO_FLUSH;
        def.z.next_in = buffers.in.get();
        def.z.avail_in = static_cast<uInt>(got);
        // Repeats with the same flush value until output space is left over; stopping earlier
        // would lose data still held by zlib.
        do {
            def.z.next_out = buffers.out.get();
            def.z.avail_out = kBlock;
            int z = deflate(&def.z, flush);
            if (z == Z_STREAM_ERROR) return ERR_ZLIBSTREAM;
            int64_t n = int64_t(kBlock - def.z.avail_out);
            if (n && WriteFileStream(dst.stream, buffers.out.get(), n) != n) return ERR_WRITE;
            total += n;
        } while (def.z.avail_out == 0);
    } while (flush != Z_FINISH);

    // Includes the header, and is set on success only.
    if (written) *written = total;
    return 0;
}
