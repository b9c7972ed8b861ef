// Small picture files written by the tests themselves through libpng and libjpeg: PNGs of every
// colour type, JPEGs in RGB or CMYK with an optional Adobe marker and Exif orientation, and a hand-made
// TIFF for the platform decoder.
#pragma once

#include "platform/os/ksos.h"

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace picturefiles {

// The same name gives the same path each time, so a test that reuses another's name overwrites its
// file: "a.png" becomes picture_a.png in the test binary directory.
inline std::string TempPath(const std::string &name) {
    return std::string(KS_TEST_BINARY_DIR) + "/picture_" + name;
}

// A failed open is silent and the caller gets no report. An empty vector still creates the file,
// or cuts an existing one to length 0.
inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    // An int, because fgetc returns EOF outside the byte range; in a char the byte 0xFF could pass
    // for the end of the file.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
}

// The pixels of a picture file as 0xRRGGBB words through the platform's decoders; empty when it
// cannot be decoded.
inline std::vector<uint32_t> DecodeFile(const std::string &path, uint32_t *width, uint32_t *height) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ksos_decodedimage image{};
    // An unreadable file and a refused one both leave here, before *width and *height are written,
    // so these keep the caller's values.
    if (bytes.empty() || ksos_DecodeImage(bytes.data(), bytes.size(), 0, &image) != 0) return {};
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = image.pixels[i] & 0xFFFFFF;
    *width = image.width, *height = image.height;
    ksos_FreeDecodedImage(image.pixels);
    return pixels;
}

// colourtype and bitdepth go to libpng unchanged, so the rows must already match them. An empty
// palette or trns leaves its chunk out.
struct pngimage {
    int width, height, colourtype, bitdepth;
    std::vector<uint8_t> rows; // packed rows as libpng wants them, height * rowbytes
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;
};

inline bool WritePngFile(const std::string &path, const pngimage &s) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below jumps back here, which is how a bad picture description
    // ends in false with the writer freed and the file closed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, s.bitdepth, s.colourtype, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    // The row stride comes from the data, so rows must hold height equal rows: a 10 x 2 picture at
    // 1 bit has 4 bytes, 2 a row.
    const size_t rowbytes = s.rows.size() / size_t(s.height);
    for (int y = 0; y < s.height; y++) png_write_row(png, s.rows.data() + rowbytes * y);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// An RGBA PNG from 0xAARRGGBB words.
inline bool WriteRgbaPng(const std::string &path, int width, int height, const std::vector<uint32_t> &argb) {
    pngimage s{width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, {}, {}, {}};
    // libpng takes the bytes as R, G, B, A: 0x80FF0000 becomes FF 00 00 80.
    for (uint32_t p : argb)
        s.rows.insert(s.rows.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    return WritePngFile(path, s);
}

// The samples are interleaved, top row first and without row padding; cmyk decides whether a pixel
// takes 4 or 3 of them.
struct jpegrecipe {
    int width, height;
    bool cmyk;
    bool adobe;
    int orientation;              // 0: no Exif segment
    std::vector<uint8_t> samples; // width * height * (3 or 4)
    int quality = 100;
};

// The directory offset 8 counts from the first 'I', not from "Exif". The orientation is a 16-bit
// value at the low end of a 4-byte field, hence the zeros after it.
inline std::vector<uint8_t> ExifSegment(int orientation) {
    // "Exif\0\0", little-endian TIFF header, one directory with the orientation entry.
    std::vector<uint8_t> e = {'E', 'x',  'i',  'f',  0,
                              0,   'I',  'I',  0x2A, 0,
                              8,   0,    0,    0,    1,
                              0,   0x12, 0x01, 3,    0,
                              1,   0,    0,    0,    uint8_t(orientation),
                              0,   0,    0,    0,    0,
                              0,   0};
    return e;
}

inline bool WriteJpegFile(const std::string &path, const jpegrecipe &s) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which can already report
    // errors.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(s.width);
    c.image_height = JDIMENSION(s.height);
    c.input_components = s.cmyk ? 4 : 3;
    c.in_color_space = s.cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first.
    jpeg_set_defaults(&c);
    if (s.cmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, s.quality, TRUE);
    // Both marker flags are set after the defaults and the colour space, since those calls choose
    // them anew.
    c.write_Adobe_marker = s.adobe ? TRUE : FALSE;
    c.write_JFIF_header = s.orientation ? FALSE : c.write_JFIF_header;
    jpeg_start_compress(&c, TRUE);
    if (s.orientation) {
        std::vector<uint8_t> exif = ExifSegment(s.orientation);
        // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
        // Without a JFIF header the Exif segment comes first in the file.
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    const int n = c.input_components;
    for (int y = 0; y < s.height; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(s.samples.data() + size_t(y) * s.width * n);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// A baseline RGB TIFF without compression, one strip (the platform decoder reads it).
inline std::vector<uint8_t> MakeTiff(int width, int height, const std::vector<uint8_t> &rgb) {
    std::vector<uint8_t> t = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};
    const uint16_t entries = 9;
    // With 9 entries the directory takes 2 + 108 + 4 = 114 bytes, so the bit depths start at 122
    // and the pixels at 128.
    const uint32_t ifdsize = 2 + entries * 12 + 4;
    const uint32_t bitsat = 8 + ifdsize, dataat = bitsat + 6;
    auto put16 = [&](uint32_t v) { t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag), put16(type), put32(count);
        // A single 16-bit value sits in the first half of the value field. Three of them do not
        // fit in its 4 bytes, so tag 258 stores an offset instead.
        if (type == 3 && count == 1)
            put16(value), put16(0);
        else
            put32(value);
    };
    put16(entries);
    // Tags must ascend, and their number must equal entries, or the offsets computed above no
    // longer hold.
    entry(256, 3, 1, uint32_t(width));
    entry(257, 3, 1, uint32_t(height));
    entry(258, 3, 3, bitsat);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, dataat);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, uint32_t(height));
    entry(279, 4, 1, uint32_t(rgb.size()));
    put32(0);
    // These 6 bytes land at bitsat, and the pixels after them at dataat.
    put16(8), put16(8), put16(8);
    t.insert(t.end(), rgb.begin(), rgb.end());
    return t;
}

} // namespace picturefiles
