// Picture saving as BMP, GIF and IFF ILBM through SavePicture, read back through LoadPicture with the
// inbuilt loader: palette pictures keep their pens and colours, true colour pictures keep their
// colours (GIF through the quantiser, exact for a picture of few colours).
#include "format_files.h"
#include "support/rgbfixture.h"

#include "gfx/picture/loader.h"
#include "gfx/picture/save.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

using namespace formatfiles;

namespace {

// Loads a picture and copies its pixels out, so the picture is already released when the test
// looks at them. The palette stays in request and is freed with this object.
struct loadedpicture {
    int error = -1;
    std::vector<uint32_t> pixels;
    pictureloadinfo request{};
    loadedpicture(const std::string &path, uint32_t flags) {
        request.loader = "inbuilt";
        // Packed rows have no gap between them, so the copies below can treat the picture as w * h
        // pixels in sequence and ignore the row length.
        request.flags = flags | LOADF_PACKROWS;
        pictureinfo *picture = nullptr;
        int32_t w = 0, h = 0, row = 0;
        error = LoadPicture(path.c_str(), &request, &picture, &w, &h, &row, nullptr);
        if (!error) {
            const auto *p = GetPicturePixels(picture);
            // Pens are one byte per pixel in the same buffer. For colours the top byte is masked
            // off, so the tests compare RGB alone.
            if (flags & LOADF_PALETTE) {
                const auto *pens = reinterpret_cast<const uint8_t *>(p);
                pixels.assign(pens, pens + size_t(w) * h);
            } else {
                for (size_t i = 0; i < size_t(w) * h; i++) pixels.push_back(p[i] & 0xFFFFFF);
            }
        }
        // Reached after a failed load as well, which is why picture starts as null.
        ReleasePicture(picture);
    }
    ~loadedpicture() { ksos_FreeMem(request.palette); }
};

TEST(SaveFormats, PalettePicturesKeepPensAndColours) {
    const uint32_t w = 23, h = 7;
    std::vector<uint32_t> palette(256);
    // For the 16 pens used, the channels don't overflow into each other and the colours all
    // differ: entry 1 is 1B2733. A mixed-up pen would therefore change the colour.
    for (uint32_t i = 0; i < 256; i++) palette[i] = (i * 0x0B0703u + 0x102030) & 0xFFFFFF;
    const auto pens = Noise(w * h, 70, 16);
    bitmapinfo *chunky = MakePens(w, h, pens);
    // Nothing is drawn into this bitmap, so correct colours in the file can only come from the
    // pens and the palette.
    bitmapinfo *rgb = CreateRGBBitmap(w, h, 0, nullptr);
    struct {
        uint32_t format;
        const char *name;
    } cases[] = {{IMGFMT_BMP, "pens.bmp"}, {IMGFMT_GIF, "pens.gif"}, {IMGFMT_ILBM, "pens.iff"}};
    for (const auto &c : cases) {
        const std::string path = TempPath(c.name);
        savepictureinfo params{};
        params.fill = -1, params.chunky = chunky, params.palette = palette.data(), params.depth = 4;
        params.transparentpen = -1;
        ASSERT_EQ(SavePicture(c.format, rgb, int32_t(w), int32_t(h), path.c_str(), nullptr, &params), 0)
            << c.name;
        // Two loads of the same file: the first proves that the pen numbers survive without being
        // reordered, the second that they still lead to the right colours.
        loadedpicture pensback(path, LOADF_PALETTE | LOADF_WANTPALETTE);
        ASSERT_EQ(pensback.error, 0) << c.name;
        EXPECT_EQ(pensback.request.format, c.format);
        EXPECT_EQ(pensback.pixels, std::vector<uint32_t>(pens.begin(), pens.end())) << c.name;
        loadedpicture colours(path, 0);
        ASSERT_EQ(colours.error, 0) << c.name;
        for (size_t i = 0; i < pens.size(); i++)
            ASSERT_EQ(colours.pixels[i], palette[pens[i]]) << c.name << " " << i;
    }
    DeleteChunkyBitmap(chunky);
    DeleteRGBBitmap(rgb);
}

TEST(SaveFormats, TrueColourPictures) {
    const uint32_t w = 19, h = 11;
    bitmapinfo *rgb = CreateRGBBitmap(w, h, 0, nullptr);
    std::vector<uint32_t> colours;
    // Twelve noise values give at most 12 colours, well within the 256 of a GIF, so the quantiser
    // has no reason to change one.
    const auto noise = Noise(w * h, 80, 12);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint32_t c = (noise[y * w + x] * 0x151A1Fu) & 0xFFFFFF;
            // Rows are stepped by the bitmap's own row length, which may differ from w. Pixels are
            // stored with a top byte of 0xFF, while the expected list leaves it out, as
            // loadedpicture does.
            Pixels(rgb)[y * RowLength(rgb) + x] = 0xFF000000 | c;
            colours.push_back(c);
        }
    struct {
        uint32_t format;
        const char *name;
    } cases[] = {{IMGFMT_BMP, "rgb.bmp"}, {IMGFMT_ILBM, "rgb.iff"}, {IMGFMT_GIF, "rgb.gif"}};
    for (const auto &c : cases) {
        const std::string path = TempPath(c.name);
        savepictureinfo params{};
        // chunky and palette stay null here, so the formats have to work from the RGB bitmap.
        params.fill = -1, params.depth = 8, params.transparentpen = -1;
        ASSERT_EQ(SavePicture(c.format, rgb, int32_t(w), int32_t(h), path.c_str(), nullptr, &params), 0)
            << c.name;
        loadedpicture back(path, 0);
        ASSERT_EQ(back.error, 0) << c.name;
        EXPECT_EQ(back.pixels, colours) << c.name;
    }
    DeleteRGBBitmap(rgb);
}

} // namespace
