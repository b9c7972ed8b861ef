// RIFF WAVE files built byte by byte for the tests: a header of chosen chunks in chosen order, so
// that each case of the reader (chunk lengths, order, counts, lengths beyond the file) is one row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wavetest {

inline void Put16(std::string &s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A chunk of RIFF or IFF: id, the length written by put (which may lie) and the body, padded to an
// even length.
inline std::string ChunkWith(void (*put)(std::string &, uint32_t), const char *id, const std::string &body,
                             int64_t length) {
    std::string s(id, 4);
    put(s, length < 0 ? uint32_t(body.size()) : uint32_t(length));
    s += body;
    if (body.size() & 1) s += '\0';
    return s;
}

inline std::string Chunk(const char *id, const std::string &body, int64_t length = -1) {
    return ChunkWith(Put32, id, body, length);
}

// A "fmt " body of PCM: length 16, or 18 / 40 with the extension (cbSize first).
inline std::string Format(uint32_t channels, uint32_t rate, uint32_t bits, uint32_t length = 16,
                          uint32_t tag = 1) {
    std::string s;
    Put16(s, tag);
    Put16(s, channels);
    Put32(s, rate);
    Put32(s, rate * channels * bits / 8);
    Put16(s, channels * bits / 8);
    Put16(s, bits);
    while (s.size() < length) s += '\0';
    return s;
}

inline std::string Riff(const std::string &chunks) {
    std::string s = "RIFF";
    Put32(s, uint32_t(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

// A plain file: "fmt " and "data".
inline std::string Wave(uint32_t channels, uint32_t rate, uint32_t bits, const std::string &data) {
    return Riff(Chunk("fmt ", Format(channels, rate, bits)) + Chunk("data", data));
}

// Signed 16-bit little-endian values.
inline std::string Samples16(const std::vector<int16_t> &values) {
    std::string s;
    for (int16_t v : values) Put16(s, uint16_t(v));
    return s;
}

} // namespace wavetest
