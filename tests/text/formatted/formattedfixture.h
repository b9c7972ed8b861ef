// Shared helpers of the formatted-text tests: fonts (topaz, the embedded Vera faces, ".font"
// fixtures), requests, rendering into text-object bitmaps and reading their planes back.
#pragma once

#include "../fonts/fontfixtures.h"

#include "text/charset.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/fonts.h"
#include "text/formatted/textlayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ftest {

// The block's planes read back: opacity (mask bits as 255) and colours 0xRRGGBB.
struct picture {
    int32_t width = 0, height = 0, left = 0, top = 0;
    bool coverageonly = false;
    uint32_t colour = 0;
    std::vector<uint8_t> alpha;
    std::vector<uint32_t> rgb; // colours (pens through their palette when one came with them)
    std::vector<uint8_t> pens; // pens of bitmaps that hold pens, else empty
    uint8_t A(int32_t x, int32_t y) const { return alpha[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t P(int32_t x, int32_t y) const { return pens[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t C(int32_t x, int32_t y) const {
        return coverageonly ? colour & 0xFFFFFF : rgb[size_t(y) * size_t(width) + size_t(x)];
    }
    // Rows and columns holding a set pixel.
    std::vector<int32_t> LitRows() const;
    std::vector<int32_t> LitColumns() const;
    // The columns of row y that are set.
    int32_t RowCount(int32_t y) const;
};

picture ReadBitmaps(const textbitmapsinfo &bm);

class Formatted : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The default request in the process-wide text settings (topaz 8, white, ISO-8859-1).
    textlayoutinfo Request(const char *text, int32_t encoding = ENCODING_ISO8859_1);
    fontinfo *Topaz();
    fontinfo *Vera(uint32_t size);
    // A ".font" fixture with the given cell height and baseline.
    fontinfo *BitmapFont(uint32_t ysize, uint32_t baseline, bool colour = false);
    // Renders a text object; the error or 0, and the picture.
    int Object(textlayoutinfo &request, picture *out, int raw = 0);
    int Layout(textlayoutinfo &request, textblockinfo *block, int raw = 0);
};

} // namespace ftest
