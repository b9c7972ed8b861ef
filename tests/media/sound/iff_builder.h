// IFF 8SVX and 16SV files built byte by byte for the tests: a voice header of chosen length and
// compression, chosen chunks, and a BODY whose stated length may lie.
#pragma once

#include "wave_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ifftest {

inline void Put32(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char((v >> shift) & 0xFF);
}

inline std::string Chunk(const char *id, const std::string &body, int64_t length = -1) {
    return wavetest::ChunkWith(Put32, id, body, length);
}

// The voice header chunk: one-shot, repeat and cycle counts, rate, octaves, compression, volume;
// extra bytes make it longer than the 20 the readers take.
inline std::string Voice(uint32_t rate, uint32_t compression = 0, size_t extra = 0) {
    std::string body(12, '\0');
    body += char(rate >> 8);
    body += char(rate & 0xFF);
    body += '\1';
    body += char(compression);
    Put32(body, 0x10000);
    body += std::string(extra, '\0');
    return Chunk("VHDR", body);
}

inline std::string Form(const char *type, const std::string &chunks) {
    std::string s = "FORM";
    Put32(s, uint32_t(4 + chunks.size()));
    return s + type + chunks;
}

// CHAN's body: 2 left, 4 right, 6 stereo.
inline std::string Chan(uint32_t value) {
    std::string body;
    Put32(body, value);
    return Chunk("CHAN", body);
}

// Signed 16-bit big-endian values.
inline std::string Samples16BE(const std::vector<int16_t> &values) {
    std::string s;
    for (int16_t v : values) {
        s += char(uint16_t(v) >> 8);
        s += char(uint16_t(v) & 0xFF);
    }
    return s;
}

} // namespace ifftest
