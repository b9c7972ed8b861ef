// Packed files: a four-byte tag that names what the file holds, four reserved bytes and a zlib
// stream. Packed applets, packed linked plugins and files packed by scripts all take this form.
#pragma once

#include "core/files/filestream.h"

#include <cstddef>
#include <cstdint>

// The tags ("KSZ" with a zero byte, "PLPK", "KSPK").
extern const char PACKTAG_APPLET[4];
extern const char PACKTAG_PLUGIN[4];
extern const char PACKTAG_FILE[4];

constexpr size_t KS_PACKED_HEADER_SIZE = 8;

// The most that one packed file may unpack to. The applet container addresses its contents with
// 32-bit positions, so nothing larger can be used, and a small corrupt or hostile file must not be
// able to fill the disk.
constexpr uint64_t KS_MAX_UNPACKED_SIZE = 0xFFFFFFFFull;

// Real data never packs as tightly as zlib's best (about 1000 to 1): a stream that unpacks to more
// than this many times the packed bytes at hand (and more than KS_MIN_UNPACK_LIMIT) is refused, so
// that a small file cannot fill memory and disk.
constexpr uint64_t KS_MAX_UNPACK_RATIO = 64;
constexpr uint64_t KS_MIN_UNPACK_LIMIT = 32ull << 20;
// The most that packedbytes may unpack to (-1: not known, only the absolute cap applies).
uint64_t UnpackLimit(int64_t packedbytes, uint64_t cap);

// Unpacks one packed file or block. The source is the path (read from offset, counted from the
// file's start) or, when the path is NULL, the stream from its current position (left open). The
// output goes to the memory area when one is given (unpacking ends with success once it is full,
// even before the stream ends), else to a new file at destpath, else nowhere (to learn the packed
// size). unpackedsize receives the output's size, packedsize 8 plus the compressed bytes used.
// 0, ERR_MEM, ERR_READFILE / ERR_WRITEFILE (with the path), ERR_READ, ERR_WRITE, ERR_PAKFORMAT
// (wrong tag), ERR_ZLIBDATA (corrupt or truncated stream, or more than UnpackLimit of the bytes
// from the start to the source's end), ERR_ZLIBVERSION, ERR_ZLIBSTREAM, ERR_ZLIBIO or ERR_UNKNOWN.
int DecompressPackedFile(const char tag[4], const char *sourcepath, int64_t offset, filestreaminfo *source,
                         const char *destpath, void *destmem, size_t destsize, int64_t *unpackedsize,
                         int64_t *packedsize);

// The same with another cap on the output than KS_MAX_UNPACKED_SIZE (the ratio applies as well).
int DecompressPackedFileLimit(const char tag[4], const char *sourcepath, int64_t offset,
                              filestreaminfo *source, const char *destpath, void *destmem, size_t destsize,
                              int64_t *unpackedsize, int64_t *packedsize, uint64_t limit);

// Packs the file at sourcepath into a new file at destpath, or, when that is NULL, into the stream
// from its current position. written receives the bytes written (header and stream).
int CompressPackedFile(const char tag[4], const char *sourcepath, const char *destpath, filestreaminfo *dest,
                       int64_t *written);
