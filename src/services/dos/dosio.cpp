// How the file library moves bytes: its streams, the I/O mode, binary values and UTF-8 characters.
#include "services/dos/dosio.h"

#include "core/services.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {
// Moves bytes between file streams and the commands, adding one byte of pushback for streams that
// cannot seek. InitDosStream must run first, since it decides whether a stream is sequential and
// marks the pushback as empty. Reads take the pushed-back byte before the stream, and DosTell and
// DosSeek correct for it. Above this sit binary values, UTF-8 characters and conversion between
// Latin-1 (0) and UTF-8 (1). The I/O mode and the line end are shared by all streams.
int g_ioMode = IO_BUFFERED;
int g_carriageReturn = 0;

// A file of the operating system that cannot tell its position is a pipe, a terminal or a socket;
// the standard streams are read as such whatever they are connected to.
bool CannotSeek(filestreaminfo *stream) {
    if (IsFileStreamSequential(stream)) return true;
    // Must come before the cast below: a stream with an adapter or a memory file is not treated as
    // an operating system file.
    if (stream->adapter || stream->memfile || !stream->handle) return false;
    const auto *file = static_cast<const osfilehandleinfo *>(stream->handle);
    if (file->stdstream) return true;
    return file->stream && !file->linked && ftello(file->stream) < 0;
}

// Looks at the first byte in memory of a 16-bit 1, which is 1 only if the low byte is stored
// first.
bool HostIsLittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    memcpy(&first, &probe, 1);
    return first == 1;
}

void Reverse(uint8_t *p, int size) {
    for (int i = 0, j = size - 1; i < j; i++, j--) {
        const uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}
} // namespace

void InitDosStream(dosstreaminfo *s, filestreaminfo *stream) {
    s->stream = stream;
    // -1 means empty, because 0 is a valid byte. The slot is only ever filled on sequential
    // streams.
    s->pushback = -1;
    s->sequential = stream && CannotSeek(stream);
}

void SetDosIOMode(int mode) { g_ioMode = mode; }
int GetDosIOMode() { return g_ioMode; }
void SetDosCarriageReturn(int flag) { g_carriageReturn = flag; }
int GetDosCarriageReturn() { return g_carriageReturn; }
const char *DosLineEnd() { return g_carriageReturn ? "\r\n" : "\n"; }

int64_t DosRead(dosstreaminfo *s, void *buffer, int64_t count) {
    if (count <= 0) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    int64_t got = 0;
    // The byte read ahead comes first in file order. A request for one byte then ends without
    // touching the stream, which on a pipe could wait for input.
    if (s->pushback >= 0) {
        *out++ = uint8_t(s->pushback);
        s->pushback = -1;
        got = 1;
        count--;
    }
    if (count == 0) return got;
    const int64_t n = g_ioMode == IO_UNBUFFERED ? ReadFileStreamRaw(s->stream, out, count)
                                                : ReadFileStream(s->stream, out, count);
    // A stream error is not passed on as a negative number; callers notice it because fewer bytes
    // arrive than they asked for.
    return n > 0 ? got + n : got;
}

int DosReadByte(dosstreaminfo *s) {
    if (s->pushback >= 0) {
        const int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    return ReadFileStreamByte(s->stream);
}

int DosReadByteIO(dosstreaminfo *s) {
    // Buffered and raw reads must not be mixed carelessly, so single bytes follow the same mode as
    // DosRead.
    if (g_ioMode == IO_BUFFERED) return DosReadByte(s);
    uint8_t c;
    return DosRead(s, &c, 1) == 1 ? c : -1;
}

// Gives back the byte just read. A sequential stream keeps it in the single pushback slot, which
// that read has emptied; others step back one position. A negative value, meaning that nothing was
// read, is ignored.
void DosUnreadByte(dosstreaminfo *s, int byte) {
    if (byte < 0) return;
    if (s->sequential) {
        s->pushback = byte;
        return;
    }
    const int64_t position = SeekFileStream(s->stream, 0, 0);
    if (position > 0) SeekFileStream(s->stream, position - 1, 1);
}

bool DosAtEnd(dosstreaminfo *s) {
    if (s->pushback >= 0) return false;
    if (!s->sequential) return IsFileStreamEof(s->stream) != 0;
    // The only way to find the end of a pipe is to try reading. The byte obtained is kept for the
    // next read and would otherwise be lost.
    const int c = ReadFileStreamByte(s->stream);
    if (c < 0) return true;
    s->pushback = c;
    return false;
}

int64_t DosBytesLeft(dosstreaminfo *s) {
    if (s->sequential) return -1;
    // The pushback needs no correction here, as it is empty on streams that can seek. A position
    // beyond the end gives 0, so the result is negative only for sequential streams.
    const int64_t left = GetFileStreamSize(s->stream) - SeekFileStream(s->stream, 0, 0);
    return left > 0 ? left : 0;
}

int64_t DosTell(dosstreaminfo *s) {
    const int64_t position = SeekFileStream(s->stream, 0, 0);
    // With five bytes taken from the stream and one of them pushed back, the stream reports 5 and
    // the caller gets 4. A failed query is returned unchanged.
    return position >= 0 && s->pushback >= 0 ? position - 1 : position;
}

int64_t DosSeek(dosstreaminfo *s, int64_t offset, int mode) {
    if (s->pushback >= 0) {
        // The byte read ahead is already counted by the stream.
        if (mode == 0) offset -= 1;
        s->pushback = -1;
    }
    return SeekFileStream(s->stream, offset, mode);
}

int64_t DosWrite(dosstreaminfo *s, const void *buffer, int64_t count) {
    if (count <= 0) return 0;
    return g_ioMode == IO_UNBUFFERED ? WriteFileStreamRaw(s->stream, buffer, count)
                                     : WriteFileStream(s->stream, buffer, count);
}

int DosWriteAll(dosstreaminfo *s, const void *buffer, size_t count) {
    if (count == 0) return 0;
    // A partial write counts as a failure, although some bytes may already be in the file.
    return DosWrite(s, buffer, int64_t(count)) == int64_t(count) ? 0 : ERR_WRITE;
}

// Values are big-endian in the file unless IO_LITTLEENDIAN is set. The size must not exceed the
// eight bytes of the buffer. On a little-endian host the file bytes 12 34 (hex) are reversed to 34
// 12, which is 0x1234 in memory. The value is left untouched if the read falls short.
int ReadStreamValue(dosstreaminfo *s, void *value, int size, int flags) {
    uint8_t bytes[8];
    if (DosRead(s, bytes, size) != size) return ERR_READ;
    if (!(flags & IO_LITTLEENDIAN) && HostIsLittleEndian()) Reverse(bytes, size);
    memcpy(value, bytes, size_t(size));
    return 0;
}

int WriteStreamValue(dosstreaminfo *s, const void *value, int size, int flags) {
    uint8_t bytes[8];
    // Works on a copy, so that reversing the bytes does not alter the caller's value.
    memcpy(bytes, value, size_t(size));
    if (!(flags & IO_LITTLEENDIAN) && HostIsLittleEndian()) Reverse(bytes, size);
    return DosWriteAll(s, bytes, size_t(size));
}

void StoreBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t LoadBE32(const uint8_t *p) {
    // Each byte is widened before shifting; as a plain int, a first byte of 0x80 or more would
    // overflow into the sign.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string EncodeUtf8Char(uint32_t code) {
    std::string out;
    // The empty string is the error result, and it also covers code 0.
    if (code == 0 || code > 0x10FFFF) return out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // The lead byte takes the top bits and each following byte six more: 0x20AC becomes E2 82
        // AC.
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

uint32_t DecodeUtf8Char(const std::string &bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const size_t n = bytes.size();
    // The number of bytes tells how many lead bits are payload, so the input must be one complete
    // character, as ReadStreamChar delivers it. E2 82 AC starts with 2, goes on to 130 and ends at
    // 8364, which is 0x20AC.
    uint32_t code = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < n; i++) code = code << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return code;
}

int ReadStreamChar(dosstreaminfo *s, std::string *bytes) {
    for (;;) {
        const int lead = DosReadByteIO(s);
        if (lead < 0) return ERR_READ;
        // The lead byte tells how many bytes follow. A stray continuation byte gets 0 here and is
        // rejected by the validity check below.
        const int extra = (lead & 0xE0) == 0xC0   ? 1
                          : (lead & 0xF0) == 0xE0 ? 2
                          : (lead & 0xF8) == 0xF0 ? 3
                                                  : 0;
        bytes->assign(1, char(lead));
        for (int i = 0; i < extra; i++) {
            const int c = DosReadByteIO(s);
            if (c < 0) return ERR_READ;
            *bytes += char(c);
        }
        if (*bytes == "\xEF\xBB\xBF") continue; // a byte-order mark, wherever it stands
        return IsValidUtf8(bytes->data(), bytes->size()) ? 0 : ERR_INVALIDUTF8;
    }
}

bool ConvertStringEncoding(const char *text, size_t length, int from, int to, std::string *out) {
    if ((from != 0 && from != 1) || (to != 0 && to != 1)) return false;
    if (from == to) {
        out->assign(text, length);
        return true;
    }
    if (from == 0) {
        *out = Latin1ToUtf8(text, length);
        return true;
    }
    // Checking the whole text first guarantees that a lead byte is followed by its continuation,
    // so reading s[i + 1] stays within the text.
    if (!IsValidUtf8(text, length)) return false;
    out->clear();
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < length; i++) {
        if (s[i] < 0x80) {
            *out += char(s[i]);
        } else if (s[i] == 0xC2 || s[i] == 0xC3) {
            *out += char(((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i++;
        } else {
            return false;
        }
    }
    return true;
}
