// How the file library moves bytes: its streams with a read-ahead byte for streams that cannot seek
// back, the library-wide I/O mode and line-end flag, binary values in either byte order, UTF-8
// characters and the conversion between the two text encodings.
#pragma once

#include "core/files/filestream.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A file-layer stream as the library reads and writes it.
struct dosstreaminfo {
    filestreaminfo *stream;
    int32_t pushback;    // a byte read ahead on a stream that cannot seek back, -1 for none
    uint32_t sequential; // pipes, terminals, the standard streams and forward-only adapters
};

void InitDosStream(dosstreaminfo *s, filestreaminfo *stream);

// ---- Library-wide switches ----

constexpr int IO_BUFFERED = 0, IO_UNBUFFERED = 1;
void SetDosIOMode(int mode);
int GetDosIOMode();
// Non-zero: the line ends that the library writes are CR LF.
void SetDosCarriageReturn(int flag);
int GetDosCarriageReturn();
// "\n", or "\r\n" while the carriage-return flag is set.
const char *DosLineEnd();

// ---- Reading and writing ----

// count bytes through the I/O mode, the read-ahead byte first; the number read.
int64_t DosRead(dosstreaminfo *s, void *buffer, int64_t count);
// One byte (buffered, or through the I/O mode); -1 at the end or when the read fails.
int DosReadByte(dosstreaminfo *s);
int DosReadByteIO(dosstreaminfo *s);
// Gives back the byte just read: a seek back, or the read-ahead byte when the stream cannot seek.
void DosUnreadByte(dosstreaminfo *s, int byte);
// True at the end of the stream. A stream that cannot seek reads one byte ahead to find out.
bool DosAtEnd(dosstreaminfo *s);
// Bytes left up to the end, or -1 when the stream does not know its size.
int64_t DosBytesLeft(dosstreaminfo *s);
// The position, or -1.
int64_t DosTell(dosstreaminfo *s);
// Mode 0 relative, 1 from the start, 2 from the end; the old position or -1.
int64_t DosSeek(dosstreaminfo *s, int64_t offset, int mode);

// count bytes through the I/O mode; the number written.
int64_t DosWrite(dosstreaminfo *s, const void *buffer, int64_t count);
// 0, or ERR_WRITE when not every byte was written.
int DosWriteAll(dosstreaminfo *s, const void *buffer, size_t count);

// ---- Binary values ----

// Flag bits of the binary commands.
constexpr int IO_LITTLEENDIAN = 1, IO_SIGNED = 2, IO_UNSIGNED = 4, IO_FAKE64 = 8;

// Reads size bytes (1, 2, 4 or 8) into value in the machine's order: stored big-endian unless the
// flags hold IO_LITTLEENDIAN. 0 or ERR_READ.
int ReadStreamValue(dosstreaminfo *s, void *value, int size, int flags);
// The writing twin; 0 or ERR_WRITE.
int WriteStreamValue(dosstreaminfo *s, const void *value, int size, int flags);
// Big-endian helpers of the runtime's own formats.
void StoreBE32(uint8_t *p, uint32_t v);
uint32_t LoadBE32(const uint8_t *p);

// ---- Text ----

// UTF-8 bytes of a code point; empty for 0 and above U+10FFFF.
std::string EncodeUtf8Char(uint32_t code);
// The code point of one valid UTF-8 character.
uint32_t DecodeUtf8Char(const std::string &bytes);
// Reads one UTF-8 character, skipping byte-order marks; 0, ERR_READ or ERR_INVALIDUTF8.
int ReadStreamChar(dosstreaminfo *s, std::string *bytes);
// Converts between ISO-8859-1 (0) and UTF-8 (1); false for any other encoding and for text that
// cannot be converted.
bool ConvertStringEncoding(const char *text, size_t length, int from, int to, std::string *out);
