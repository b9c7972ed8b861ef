// The inbuilt reader of uncompressed RIFF WAVE files: 8-bit unsigned or 16-bit signed PCM with one
// or two channels. Every length read from the file is checked against what the file holds: a
// "data" chunk that claims more than is there is cut to what is there.
#include "core/files/filestream.h"
#include "media/sound/soundstream.h"

#include <cstring>

namespace {

bool ReadExact(filestreaminfo *file, void *buffer, int64_t count) {
    return ReadFileStream(file, buffer, count) == count;
}

uint32_t LE16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t LE32(const uint8_t *p) { return LE16(p) | LE16(p + 2) << 16; }

// The "fmt " chunk's body: 1 when it describes PCM this reader takes.
int ReadFormat(soundstreaminfo *s, uint32_t length) {
    if (length != 16 && length != 18 && length != 40) return 0;
    uint8_t body[40];
    if (!ReadExact(s->handle, body, length)) return 0;
    const uint32_t tag = LE16(body), channels = LE16(body + 2), rate = LE32(body + 4), bits = LE16(body + 14);
    if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return 0;
    s->channels = channels;
    s->rate = rate;
    s->bits = bits;
    return 1;
}

} // namespace

int ReadWaveHeader(soundstreaminfo *s) {
    filestreaminfo *file = s->handle;
    SeekFileStream(file, 12, 1);
    int64_t at = 12;
    for (;;) {
        uint8_t chunk[8];
        if (!ReadExact(file, chunk, 8)) return 0;
        at += 8;
        const uint32_t length = LE32(chunk + 4);
        s->totalbytes = length;
        if (std::memcmp(chunk, "data", 4) == 0) break;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !ReadFormat(s, length)) return 0;
        // Chunks are word-aligned.
        at += int64_t(length) + (length & 1);
        SeekFileStream(file, at, 1);
    }
    if (s->rate == 0) return 0;
    // The data that are really there, in whole frames.
    const int64_t size = GetFileStreamSize(file);
    int64_t length = s->totalbytes;
    if (size >= 0 && length > size - at) length = size > at ? size - at : 0;
    s->flags = s->bits == 16 ? PCMF_SIGNED : 0;
    s->framesize = s->bits / 8 * s->channels;
    s->totalframes = static_cast<uint32_t>(length / s->framesize);
    s->totalbytes = s->totalframes * s->framesize;
    s->totalpackets = s->totalframes;
    s->datastart = static_cast<uint32_t>(at);
    s->bytesperpacket = s->framesize;
    s->framesperpacket = 1;
    s->seekable = IsFileStreamSequential(file) ? 0 : 1;
    return 1;
}

uint32_t ReadWaveFrames(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    *end = 0;
    SeekFileStream(s->handle, int64_t(s->datastart) + int64_t(s->framesize) * s->position, 1);
    const uint32_t available = s->position < s->totalframes ? s->totalframes - s->position : 0;
    uint32_t n = frames;
    if (n > available) {
        n = available;
        *end = 1;
    }
    const int64_t got = ReadFileStream(s->handle, destination, int64_t(n) * s->framesize);
    const uint32_t whole = got > 0 ? static_cast<uint32_t>(got / s->framesize) : 0;
    if (whole < n) s->shortread = 1;
    s->position += whole;
    s->lastframes = whole;
    s->lastbytes = whole * s->framesize;
    return whole;
}
