// Helpers of the image-effect tests: pixel words of the 4-byte formats 10-13 and the 2-byte formats
// 4 and 5 built from colours, small pictures in raw memory, and a guard that clears injected
// failures.
#pragma once

#include "gfx/effects/effectmemory.h"
#include "gfx/kernels/pixelformat.h"
#include "support/rgbfixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace fxtest {

inline const uint32_t kFormats32[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32};
inline const uint32_t kFormats16[] = {PIXFMT_RGB16, PIXFMT_BGR16};

inline uint32_t BytesOf(uint32_t format) { return format >= PIXFMT_ARGB32 ? 4 : 2; }

// The word of colour 0xRRGGBB; 4-byte words carry `fourth` in their alpha byte.
inline uint32_t Word(uint32_t format, uint32_t colour, uint32_t fourth = 0xFF) {
    if (BytesOf(format) == 2) return ConvertColorToPixel(colour & 0xFFFFFF, format, 0);
    return ConvertColorToPixel((fourth << 24) | (colour & 0xFFFFFF), format, 1);
}
// 0xRRGGBB of a word (2-byte words widened with low bits 0).
inline uint32_t Colour(uint32_t format, uint32_t word) {
    return ConvertPixelToColor(word, format, 0) & 0xFFFFFF;
}
// The alpha byte of a 4-byte word.
inline uint32_t Fourth(uint32_t format, uint32_t word) { return ConvertPixelToColor(word, format, 1) >> 24; }
// A colour as the 2-byte kernels see it after packing: channels cut to 5, 6 and 5 bits.
inline uint32_t Cut565(uint32_t c) { return c & 0xF8FCF8; }

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

// A picture in raw memory: width x height words of one format in rows of rowlength.
struct picture {
    uint32_t format;
    int32_t width, height, rowlength;
    std::vector<uint8_t> bytes;
    picture(uint32_t f, int32_t w, int32_t h, int32_t pad = 3)
        : format(f), width(w), height(h), rowlength(w + pad),
          bytes(size_t(h) * size_t(w + pad) * BytesOf(f), 0xA5) {}
    uint8_t *data() { return bytes.data(); }
    uint32_t Get(int32_t x, int32_t y) const {
        const uint8_t *p = bytes.data() + (size_t(y) * size_t(rowlength) + size_t(x)) * BytesOf(format);
        if (BytesOf(format) == 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            return w;
        }
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    }
    void Set(int32_t x, int32_t y, uint32_t word) {
        uint8_t *p = bytes.data() + (size_t(y) * size_t(rowlength) + size_t(x)) * BytesOf(format);
        if (BytesOf(format) == 4) {
            std::memcpy(p, &word, 4);
        } else {
            const auto h = uint16_t(word);
            std::memcpy(p, &h, 2);
        }
    }
    void Fill(uint32_t colour) {
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) Set(x, y, Word(format, colour));
    }
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) Set(x, y, Word(format, rng() & 0xFFFFFF));
    }
};

// A kernel over one picture: (pixels, width, height, row length, format).
using pointkernel = std::function<void(uint8_t *, int32_t, int32_t, int32_t, uint32_t)>;

// The word a kernel makes of one pixel of the colour (fourth byte 0xFF going in).
inline uint32_t RunOne(const pointkernel &k, uint32_t format, uint32_t colour) {
    picture p(format, 1, 1);
    p.Set(0, 0, Word(format, colour));
    k(p.data(), 1, 1, p.rowlength, format);
    return p.Get(0, 0);
}

// The words of the top-left w x h pixels of an RGB bitmap, row by row.
inline std::vector<uint32_t> Snapshot(bitmapinfo *b, int32_t w, int32_t h) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) out.push_back(Pixels(b)[y * RowLength(b) + x]);
    return out;
}

// Clears injected failures when a test ends, passed or not.
struct faultguard {
    ~faultguard() { SetEffectFaults(-1, -1); }
};

} // namespace fxtest
