// Helpers of the picture-format tests: byte builders for little- and big-endian files, chunky
// bitmaps filled from pen vectors, reading a file back, and the outside tools (netpbm, giflib's
// tools, ImageMagick) when they are installed.
#pragma once

#include "core/files/filestream.h"
#include "gfx/bitmap.h"
#include "gfx/picture_files.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace formatfiles {

// A file in the build folder named after the running test as well, since CTest runs the tests of one
// program side by side.
inline std::string TempPath(const std::string &name) {
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string owner = test ? std::string(test->test_suite_name()) + "_" + test->name() + "_" : "";
    return std::string(KS_TEST_BINARY_DIR) + "/format_" + owner + name;
}

using picturefiles::ReadBytes;
using picturefiles::WriteBytes;

struct bytes : std::vector<uint8_t> {
    bytes &u8(uint32_t v) {
        push_back(uint8_t(v));
        return *this;
    }
    bytes &le16(uint32_t v) { return u8(v & 255).u8(v >> 8); }
    bytes &le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    bytes &be16(uint32_t v) { return u8(v >> 8).u8(v & 255); }
    bytes &be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    bytes &text(const char *s) {
        insert(end(), s, s + std::strlen(s));
        return *this;
    }
    bytes &add(const std::vector<uint8_t> &v) {
        insert(end(), v.begin(), v.end());
        return *this;
    }
};

// A chunky bitmap holding the pens, rows of width pens.
inline bitmapinfo *MakePens(uint32_t width, uint32_t height, const std::vector<uint8_t> &pens) {
    bitmapinfo *b = CreateChunkyBitmap(width, height, 1);
    uint8_t *p = nullptr;
    uint32_t row = 0;
    uintptr_t lock = LockPlanePixels(b, &p, &row, 1);
    for (uint32_t y = 0; y < height; y++)
        std::memcpy(p + size_t(y) * row, pens.data() + size_t(y) * width, width);
    UnlockPlanePixels(lock);
    return b;
}

inline std::vector<uint8_t> ReadPens(bitmapinfo *b) {
    std::vector<uint8_t> out(size_t(b->width) * b->height);
    uint8_t *p = nullptr;
    uint32_t row = 0;
    uintptr_t lock = LockPlanePixels(b, &p, &row, 0);
    for (uint32_t y = 0; y < b->height; y++)
        std::memcpy(out.data() + size_t(y) * b->width, p + size_t(y) * row, b->width);
    UnlockPlanePixels(lock);
    return out;
}

inline bool HaveTool(const char *tool) { return RunCommand(std::string("command -v ") + tool).status == 0; }

// The pixels of a binary PPM or PGM (P6 or P5, maxval 255) as 0x00RRGGBB words; empty when it is not one.
inline std::vector<uint32_t> ParsePpm(const std::string &data, uint32_t *width, uint32_t *height) {
    std::vector<uint32_t> out;
    size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size() && (isspace(uint8_t(data[pos])) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n') pos++;
            else
                pos++;
        }
        size_t start = pos;
        while (pos < data.size() && !isspace(uint8_t(data[pos]))) pos++;
        return data.substr(start, pos - start);
    };
    const std::string kind = token();
    if (kind != "P6" && kind != "P5") return out;
    const size_t channels = kind == "P6" ? 3 : 1;
    *width = uint32_t(std::stoul(token()));
    *height = uint32_t(std::stoul(token()));
    if (token() != "255") return out;
    pos++;
    if (data.size() - pos < size_t(*width) * *height * channels) return out;
    for (size_t i = 0; i < size_t(*width) * *height; i++) {
        const auto *p = reinterpret_cast<const uint8_t *>(data.data() + pos + i * channels);
        out.push_back(channels == 3 ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                                    : p[0] * 0x010101u);
    }
    return out;
}

// Runs a converter that writes a PPM to its standard output; empty on failure.
inline std::vector<uint32_t> ToolPpm(const std::string &command, uint32_t *width, uint32_t *height) {
    const std::string out = TempPath("tool.ppm");
    if (RunCommand("{ " + command + " 2>/dev/null; } > " + out).status != 0) return {};
    const auto data = ReadBytes(out);
    return ParsePpm(std::string(data.begin(), data.end()), width, height);
}

// A pseudo-random byte sequence (xorshift), the same on every run.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed, uint32_t modulo = 256) {
    std::vector<uint8_t> out(n);
    uint32_t s = seed * 2654435761u + 1;
    for (auto &b : out) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        b = uint8_t(s % modulo);
    }
    return out;
}

} // namespace formatfiles
