// The inbuilt reader and writer of uncompressed RIFF WAVE files: 8-bit unsigned or 16-bit signed PCM
// with one or two channels. Every length read from the file is checked against what the file holds: a
// "data" chunk that claims more than is there is cut to what is there.
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "media/sound/soundstream.h"

#include "vm/vm_errcodes.h"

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

void Put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// Writes the data in the file's layout: signed 8-bit samples made unsigned, big-endian 16-bit
// samples swapped, block by block. false on a short write.
bool WriteWaveData(filestreaminfo *file, const pcmbufferinfo *pcm, uint32_t length) {
    const bool flip = pcm->bits == 8 && (pcm->flags & PCMF_SIGNED);
    const bool swap = pcm->bits == 16 && (pcm->flags & PCMF_BIGENDIAN);
    if (!flip && !swap) return WriteFileStream(file, pcm->data, length) == length;
    uint8_t block[4096];
    for (uint32_t at = 0; at < length;) {
        const uint32_t n = length - at < sizeof(block) ? length - at : uint32_t(sizeof(block));
        for (uint32_t i = 0; i < n; i++)
            block[i] = flip ? uint8_t(pcm->data[at + i] ^ 0x80) : pcm->data[at + (i ^ 1)];
        if (WriteFileStream(file, block, n) != n) return false;
        at += n;
    }
    return true;
}

} // namespace

int WriteWaveFile(const pcmbufferinfo *pcm, uint32_t length, uint32_t rate, const char *name) {
    // Whole frames only (a 16-bit swap takes byte pairs).
    length -= length % pcm->framesize;
    const uint32_t padded = uint32_t((uint64_t(length) + 3) & ~uint64_t(3));
    filestreaminfo *file = OpenFileStream(name, FSMODE_WRITE, nullptr);
    if (!file) {
        SetErrorString(name);
        return ERR_WRITEFILE;
    }
    const uint32_t align = pcm->channels * pcm->bits / 8;
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, 36 + padded);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, pcm->channels);
    Put32(header + 24, rate);
    Put32(header + 28, rate * align);
    Put16(header + 32, align);
    Put16(header + 34, pcm->bits);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, length);
    static const uint8_t kZeros[3] = {};
    const bool written = WriteFileStream(file, header, 44) == 44 && WriteWaveData(file, pcm, length) &&
                         WriteFileStream(file, kZeros, padded - length) == padded - length;
    if (!written) {
        CloseFileStream(file);
        return ERR_WRITE;
    }
    return CloseFileStream(file) ? 0 : ERR_CLOSEFILE;
}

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
