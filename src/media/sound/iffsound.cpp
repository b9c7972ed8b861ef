// The inbuilt readers of IFF sampled sound: "FORM" files of type "8SVX" (signed 8-bit) and "16SV"
// (signed 16-bit big-endian). A stereo BODY holds every left sample, then every right sample; reads
// gather both halves into interleaved frames through the stream's split buffer. Every chunk length
// is checked against the file: a BODY that claims more than the file holds is cut to what is there.
#include "core/files/filestream.h"
#include "media/sound/soundstream.h"
#include "platform/os/ksos.h"

#include <cstring>

namespace {

constexpr uint32_t kVoiceHeaderLength = 20;
constexpr uint32_t kStereo = 6;
constexpr uint32_t kSplitSamples = 65536; // samples per half read at once for stereo

uint32_t BE32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool ReadExact(filestreaminfo *file, void *buffer, int64_t count) {
    return ReadFileStream(file, buffer, count) == count;
}

// Reads count samples of bytes bytes each from the file offset into to. The samples read.
uint32_t ReadHalf(soundstreaminfo *s, int64_t offset, uint8_t *to, uint32_t count) {
    const uint32_t bytes = s->bits / 8;
    SeekFileStream(s->handle, offset, 1);
    const int64_t got = ReadFileStream(s->handle, to, int64_t(count) * bytes);
    return got > 0 ? uint32_t(got / bytes) : 0;
}

// Interleaves count samples of each half into frames (the bytes of each sample kept as they are).
void Interleave(const uint8_t *left, const uint8_t *right, uint8_t *destination, uint32_t bytes,
                uint32_t count) {
    if (bytes == 1) {
        for (uint32_t i = 0; i < count; i++) {
            destination[2 * size_t(i)] = left[i];
            destination[2 * size_t(i) + 1] = right[i];
        }
        return;
    }
    // Whole 32-bit frames, in the byte order of memory, so that the loop runs in vector registers.
    for (uint32_t i = 0; i < count; i++) {
        uint16_t l, r;
        std::memcpy(&l, left + 2 * size_t(i), 2);
        std::memcpy(&r, right + 2 * size_t(i), 2);
        const uint32_t frame = uint32_t(l) | uint32_t(r) << 16;
        std::memcpy(destination + 4 * size_t(i), &frame, 4);
    }
}

} // namespace

int ReadIffHeader(soundstreaminfo *s, int sixteen) {
    filestreaminfo *file = s->handle;
    uint8_t voice[24];
    SeekFileStream(file, 16, 1);
    if (!ReadExact(file, voice, 24) || BE32(voice) != kVoiceHeaderLength) return 0;
    // voice + 4: one-shot, repeat and cycle counts; + 16 rate; + 18 octaves; + 19 compression.
    s->rate = uint32_t(voice[16]) << 8 | voice[17];
    s->compression = voice[19];
    // Every duration divides by the rate.
    if (s->compression != 0 || s->rate == 0) return 0;
    int64_t at = 40;
    uint32_t channel = 0;
    uint32_t length;
    for (;;) {
        uint8_t chunk[8];
        SeekFileStream(file, at, 1);
        if (!ReadExact(file, chunk, 8)) return 0;
        at += 8;
        length = BE32(chunk + 4);
        if (std::memcmp(chunk, "BODY", 4) == 0) break;
        if (std::memcmp(chunk, "CHAN", 4) == 0 && length >= 4) {
            uint8_t value[4];
            if (!ReadExact(file, value, 4)) return 0;
            channel = BE32(value);
        }
        // Every other chunk, and "CHAN" after its value, is passed by its padded length.
        at += int64_t(length) + (length & 1);
    }
    s->channels = channel == kStereo ? 2 : 1;
    s->bits = sixteen ? 16 : 8;
    s->flags = sixteen ? PCMF_SIGNED | PCMF_BIGENDIAN : PCMF_SIGNED;
    s->framesize = s->channels * s->bits / 8;
    // The data that are really there; a file of unknown size keeps the BODY's length, and reads
    // that find less end early.
    const int64_t size = GetFileStreamSize(file);
    int64_t body = length;
    if (size >= 0 && body > size - at) body = size > at ? size - at : 0;
    s->totalframes = uint32_t(body / s->framesize);
    s->totalbytes = s->totalframes * s->framesize;
    s->totalpackets = s->totalframes;
    s->datastart = uint32_t(at);
    s->bytesperpacket = s->framesize;
    s->framesperpacket = 1;
    s->seekable = IsFileStreamSequential(file) ? 0 : 1;
    return 1;
}

uint32_t ReadIffFrames(soundstreaminfo *s, void *destination, uint32_t frames, int *end) {
    *end = 0;
    const uint32_t available = s->position < s->totalframes ? s->totalframes - s->position : 0;
    uint32_t n = frames;
    if (n > available) {
        n = available;
        *end = 1;
    }
    const uint32_t bytes = s->bits / 8;
    uint32_t whole = 0;
    if (s->channels == 1) {
        SeekFileStream(s->handle, int64_t(s->datastart) + int64_t(s->position) * bytes, 1);
        const int64_t got = ReadFileStream(s->handle, destination, int64_t(n) * bytes);
        whole = got > 0 ? uint32_t(got / bytes) : 0;
    } else if (n > 0) {
        // Both halves in pieces of at most kSplitSamples, so that the split buffer stays small and
        // the interleaving reads from the cache.
        const uint32_t piece = n < kSplitSamples ? n : kSplitSamples;
        const size_t need = size_t(piece) * bytes * 2;
        if (need > s->splitsize) {
            ksos_FreeMem(s->split);
            s->splitsize = 0;
            if (!(s->split = static_cast<uint8_t *>(ksos_AllocMem(need, 0)))) {
                s->lastframes = s->lastbytes = 0;
                *end = 1;
                return 0;
            }
            s->splitsize = need;
        }
        uint8_t *left = s->split, *right = s->split + size_t(piece) * bytes;
        auto *out = static_cast<uint8_t *>(destination);
        while (whole < n) {
            const uint32_t count = n - whole < piece ? n - whole : piece;
            const int64_t at = int64_t(s->position) + whole;
            const uint32_t l = ReadHalf(s, int64_t(s->datastart) + at * bytes, left, count);
            const uint32_t r =
                ReadHalf(s, int64_t(s->datastart) + (int64_t(s->totalframes) + at) * bytes, right, count);
            const uint32_t both = l < r ? l : r;
            Interleave(left, right, out + size_t(whole) * s->framesize, bytes, both);
            whole += both;
            if (both < count) break;
        }
    }
    // A file shorter than its header: what was there, and the end.
    if (whole < n) {
        s->shortread = 1;
        *end = 1;
    }
    s->position += whole;
    s->lastframes = whole;
    s->lastbytes = whole * s->framesize;
    return whole;
}

void FreeIffStream(soundstreaminfo *s) {
    ksos_FreeMem(s->split);
    s->split = nullptr;
    s->splitsize = 0;
}
