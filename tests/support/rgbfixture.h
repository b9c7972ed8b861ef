// Pixel access for tests and a fixture of two 10 x 4 RGB bitmaps: the source numbered 1.., the
// destination all 0.
#pragma once

#include "gfx/bitmap.h"

#include <gtest/gtest.h>

#include <vector>

// Reads and writes bitmap pixels directly as 32-bit words, so a test can fill a source and check a
// destination. Rows are stepped by the bitmap's own row length, counted in pixels, not by its
// width.
inline uint32_t *Pixels(bitmapinfo *rgb) {
    return reinterpret_cast<uint32_t *>(GetBitmapProperty(rgb, BMPROP_PIXELS));
}
inline int32_t RowLength(bitmapinfo *rgb) {
    return static_cast<int32_t>(GetBitmapProperty(rgb, BMPROP_ROWLENGTH));
}
inline uint8_t *Raster(bitmapinfo *plane) { return static_cast<rasterinfo *>(plane->raster)->pixels; }

class RGBPair : public ::testing::Test {
protected:
    bitmapinfo *src = nullptr, *dst = nullptr;
    void SetUp() override {
        src = CreateRGBBitmap(10, 4, 0, nullptr);
        dst = CreateRGBBitmap(10, 4, 0, nullptr);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 10; x++) {
                // Gives each pixel its own nonzero value, 1 to 40: x 3 in row 2 holds 24, so a
                // copied pixel shows where it came from.
                Pixels(src)[y * RowLength(src) + x] = uint32_t(y * 10 + x + 1);
                Pixels(dst)[y * RowLength(dst) + x] = 0;
            }
    }
    void TearDown() override {
        DeleteRGBBitmap(src);
        DeleteRGBBitmap(dst);
    }
    // Copies out the row's ten pixels without any padding; y must be 0 to 3.
    std::vector<uint32_t> DestRow(int32_t y) {
        uint32_t *p = Pixels(dst) + y * RowLength(dst);
        return std::vector<uint32_t>(p, p + 10);
    }
};
