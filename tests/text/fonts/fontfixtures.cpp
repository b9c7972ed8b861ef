// The font tests' fixtures (see fontfixtures.h).
#include "fontfixtures.h"

#include "support/test_files.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fonttest {

namespace {

// Stores the low 16 bits of v with the high byte first. A position at or past the end grows the
// vector with zeros, so Put16(b, b.size(), v) appends.
void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v);
}
// Writes the high half first, so 0x00010000 becomes the bytes 0, 1, 0, 0. Growing is left to
// Put16.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}
// Reads the high byte first, the counterpart of Put16. The at() calls throw std::out_of_range past
// the end, so a file that is too short ends the test instead of giving a wrong number.
uint32_t Get16(const std::vector<uint8_t> &b, size_t at) { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) { return Get16(b, at) << 16 | Get16(b, at + 2); }
void Append(std::vector<uint8_t> &b, const std::vector<uint8_t> &more) {
    b.insert(b.end(), more.begin(), more.end());
}
// Pads with zeros to a multiple of 4, counted from the start of this vector and not from the start
// of a file it may later be put into.
void Align4(std::vector<uint8_t> &b) {
    while (b.size() % 4) b.push_back(0);
}

} // namespace

std::string VeraFile(const std::string &leaf) {
    return "/usr/share/fonts/truetype/ttf-bitstream-vera/" + leaf;
}

std::string FreshFolder(const std::string &name) {
    // Per process: the tests run in parallel, each in a process of its own; removed at its exit.
    static const std::string root = [] {
        // Runs once per process, at the first call. The handler below builds the same path again
        // because a function passed to atexit cannot capture r.
        std::string r = testfiles::Output("fonttests/" + std::to_string(getpid()));
        atexit(
            [] { std::filesystem::remove_all(testfiles::Output("fonttests/" + std::to_string(getpid()))); });
        return r;
    }();
    std::string path = root + "/" + name;
    // Emptying comes first, so a second call with the same name in one process also deletes what
    // the first call's user wrote there.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// Replaces an existing file completely, which the tests use to put a damaged or shortened font in
// the place of a good one.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void UseTestFontconfig() {
    // The configuration is written once per process. Running the body again would empty the folder
    // that the environment already points to.
    static bool done = false;
    if (done) return;
    done = true;
    std::string folder = FreshFolder("fontconfig");
    std::filesystem::create_directories(folder + "/fonts");
    for (const char *leaf : {"Vera.ttf", "VeraSe.ttf", "VeraMono.ttf", "VeraBd.ttf"})
        std::filesystem::copy_file(VeraFile(leaf), folder + "/fonts/" + leaf);
    // The file names its font and cache folders by the path under FreshFolder, so both disappear
    // with the process's root folder.
    std::ofstream conf(folder + "/fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
         << "  <dir>" << folder << "/fonts</dir>\n  <cachedir>" << folder << "/cache</cachedir>\n"
         << "  <alias binding=\"strong\"><family>Kestrel Alias</family>"
         << "<prefer><family>Bitstream Vera Sans</family></prefer></alias>\n</fontconfig>\n";
    // Closing writes out the buffered text before the environment variable makes the file visible
    // to fontconfig.
    conf.close();
    setenv("FONTCONFIG_FILE", (folder + "/fonts.conf").c_str(), 1);
    // This folder is not created, so a lookup under the user's data folder finds nothing.
    setenv("XDG_DATA_HOME", (folder + "/nowhere").c_str(), 1);
}

// Builds the contents file first, then one font image in f, and stores that same image for each
// entry without a name of its own. The size in an entry therefore only selects the file: the
// height comes from s.ysize, and an entry of size 9 with the default recipe opens as a font 6
// high.
void WriteBitmapFont(const std::string &folder, const std::string &name, const bitmapfontrecipe &s,
                     const std::vector<std::pair<uint32_t, std::string>> &entries) {
    std::vector<uint8_t> contents;
    Put16(contents, 0, 0x0F00);
    Put16(contents, 2, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        // An entry takes 260 bytes: a name field of 256, zero-filled by the resize and so
        // terminated, then the size in two bytes and two bytes left 0. The second entry starts at
        // 4 + 260 = 264.
        size_t at = 4 + 260 * i;
        contents.resize(at + 260);
        std::string entry =
            entries[i].second.empty() ? name + "/" + std::to_string(entries[i].first) : entries[i].second;
        std::copy(entry.begin(), entry.end(), contents.begin() + long(at));
        Put16(contents, at + 256, entries[i].first);
    }
    WriteFile(folder + "/" + name + ".font", contents);

    // One glyph per code plus the one for every other code: 'A' to 'C' gives 67 - 65 + 2 = 4.
    uint32_t n = s.hichar - s.lochar + 2;
    // Bytes per strip row, rounded up to whole 16-bit words. Four glyphs 5 wide need 20 bits, so
    // (20 + 15) / 16 = 2 words, or 4 bytes.
    uint32_t modulo = ((n * s.xsize + 15) / 16) * 2;
    // Pointers stored in this image count from byte 32 of the file, hence the "- 32" wherever one
    // is written: the first plane starts at 186 and is stored as 154.
    std::vector<uint8_t> f(186, 0);
    Put16(f, 50, 0x0F80);
    Put16(f, 110, s.ysize);
    f[112] = s.colour ? 0x40 : 0;
    f[113] = uint8_t(s.flags);
    Put16(f, 114, s.xsize);
    Put16(f, 116, s.baseline);
    Put16(f, 118, 1);
    f[122] = uint8_t(s.lochar), f[123] = uint8_t(s.hichar);
    Put16(f, 128, modulo);
    // Planes: bit k of the pen (one plane for one-colour fonts).
    uint32_t planes = s.colour ? 2 : 1;
    std::vector<std::vector<uint8_t>> plane(planes, std::vector<uint8_t>(modulo * s.ysize, 0));
    for (uint32_t g = 0; g < n; g++) {
        // The pens run 1, 2, 3, 1 over the glyphs. Pen 3 has both bits set and so lights its
        // pixels in both planes.
        uint32_t pen = s.colour ? 1 + g % 3 : 1;
        // The glyph's cell start plus its column g. For glyph 1 of width 5 this is 6, which is
        // mask 0x02 in byte 0. Column g stays inside the cell only while n is not above xsize.
        uint32_t x = g * s.xsize + g;
        for (uint32_t k = 0; k < planes; k++)
            if (pen & (1u << k))
                for (uint32_t y = 0; y < s.ysize; y++)
                    plane[k][y * modulo + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    std::vector<uint32_t> pointers;
    for (auto &p : plane) {
        // The pointer is taken before the plane is appended, when f.size() is still the plane's
        // start.
        pointers.push_back(uint32_t(f.size() - 32));
        Append(f, p);
        Align4(f);
    }
    // Colour fonts carry their planes in the pointers from 154 on and leave the one at 124 zero,
    // so strippastend has an effect on one-colour fonts only.
    if (s.colour) {
        f[144] = 2, f[148] = 3;
        Put32(f, 154, pointers[0]);
        Put32(f, 158, pointers[1]);
        uint32_t header = uint32_t(f.size());
        Put32(f, 150, header - 32);
        Put16(f, header + 2, 4);
        // The colour values follow directly after this 8-byte block, so the pointer is the block's
        // own position plus 8.
        Put32(f, header + 4, header + 8 - 32);
        for (uint32_t c : {0x000u, 0xF80u, 0x0F0u, 0x00Fu}) Put16(f, f.size(), c);
        Align4(f);
    } else {
        // The damaged pointer lies far beyond the end of the small file written here.
        Put32(f, 124, s.strippastend ? 0x7FFFFF00 : pointers[0]);
    }
    uint32_t location = uint32_t(f.size());
    Put32(f, 130, location - 32);
    for (uint32_t g = 0; g < n; g++) {
        uint32_t offset = g * s.xsize;
        // The offset counts bits in a strip row, so modulo * 8 is the first bit after the row: 32
        // for the default recipe, where the last valid bit is 31.
        if (s.locationpaststrip && g == n - 1) offset = modulo * 8;
        // Bit offset in the high half, width in the low half: 'B' in the default recipe is
        // 0x00050005.
        Put32(f, f.size(), offset << 16 | s.xsize);
    }
    const std::vector<int16_t> *tables[2] = {&s.spacing, &s.kerning};
    for (int t = 0; t < 2; t++) {
        // A missing table keeps its pointer at 0. A given one is written as it stands, so it needs
        // n values: one per code and one for the last glyph.
        if (tables[t]->empty()) continue;
        Put32(f, t ? 138 : 134, uint32_t(f.size() - 32));
        for (int16_t v : *tables[t]) Put16(f, f.size(), uint16_t(v));
        Align4(f);
    }
    std::filesystem::create_directories(folder + "/" + name);
    for (auto &e : entries)
        if (e.second.empty()) WriteFile(folder + "/" + name + "/" + std::to_string(e.first), f);
}

// Splits a single font into its tables by the 16-byte directory records: tag, checksum (not kept),
// offset, length. Offsets are taken from the start of `file`, so it has to be one font and not a
// collection, with its tables inside the file.
sfnttables ReadSfnt(const std::vector<uint8_t> &file) {
    sfnttables tables;
    uint32_t count = Get16(file, 4);
    for (uint32_t i = 0; i < count; i++) {
        size_t rec = 12 + 16 * size_t(i);
        std::string tag(file.begin() + long(rec), file.begin() + long(rec) + 4);
        uint32_t offset = Get32(file, rec + 8), length = Get32(file, rec + 12);
        tables[tag].assign(file.begin() + offset, file.begin() + offset + length);
    }
    return tables;
}

namespace {

// The table directory and tables of one font, its tables placed from `base` on.
std::vector<uint8_t> SfntAt(const sfnttables &tables, uint32_t base) {
    // Fields not set below stay 0, among them the table checksums and the directory's search
    // values.
    std::vector<uint8_t> out(12 + 16 * tables.size(), 0);
    Put32(out, 0, 0x00010000);
    Put16(out, 4, uint32_t(tables.size()));
    size_t i = 0;
    // The map hands out the tags in ascending order, which is the order an sfnt directory
    // requires.
    for (auto &[tag, data] : tables) {
        size_t rec = 12 + 16 * i++;
        std::copy(tag.begin(), tag.end(), out.begin() + long(rec));
        // Offsets count from the start of the whole file. With base 0 and two tables, the first
        // lies at 12 + 32 = 44. The length stored next leaves out the padding that Align4 adds,
        // and base has to be a multiple of 4 for the tables to stay aligned.
        Put32(out, rec + 8, base + uint32_t(out.size()));
        Put32(out, rec + 12, uint32_t(data.size()));
        Append(out, data);
        Align4(out);
    }
    return out;
}

} // namespace

std::vector<uint8_t> WriteSfnt(const sfnttables &tables) { return SfntAt(tables, 0); }

std::vector<uint8_t> NameTable(const std::string &family, const std::string &style) {
    // Name ids 1, 2 and 4 are family, style and full name. They stand in ascending order because
    // the records of a name table are sorted.
    std::vector<std::pair<uint32_t, std::string>> names{{1, family}, {2, style}, {4, family + " " + style}};
    std::vector<uint8_t> out, strings;
    Put16(out, 0, 0);
    Put16(out, 2, uint32_t(names.size()));
    // Where the strings begin: after the 6-byte header and three records of 12 bytes, at 42.
    Put16(out, 4, uint32_t(6 + 12 * names.size()));
    for (auto &[id, text] : names) {
        size_t rec = out.size();
        Put16(out, rec, 3), Put16(out, rec + 2, 1), Put16(out, rec + 4, 0x0409), Put16(out, rec + 6, id);
        // The offset is the size of `strings` before this text is added. "Kestrel Test" takes 24
        // bytes, so the style starts at 24.
        Put16(out, rec + 8, uint32_t(text.size() * 2)), Put16(out, rec + 10, uint32_t(strings.size()));
        // Two bytes per character, the high one 0, which is right for plain ASCII names.
        for (char c : text) strings.push_back(0), strings.push_back(uint8_t(c));
    }
    Append(out, strings);
    return out;
}

std::vector<uint8_t> MacOnlyCmap(const std::vector<uint8_t> &cmap) {
    uint32_t count = Get16(cmap, 2);
    for (uint32_t i = 0; i < count; i++) {
        size_t rec = 4 + 8 * size_t(i);
        // Platform 1 is the Macintosh. The first such subtable is taken, and a table without one
        // is returned unchanged at the end.
        if (Get16(cmap, rec) != 1) continue;
        // The 16-bit length at offset 2 exists in the older subtable formats such as 0, 4 and 6,
        // so the Macintosh subtable has to be one of these.
        uint32_t offset = Get32(cmap, rec + 4), length = Get16(cmap, offset + 2);
        std::vector<uint8_t> out;
        // A header of 4 bytes and one record of 8, so the copied subtable starts at 12. The
        // original encoding id is kept.
        Put16(out, 0, 0), Put16(out, 2, 1), Put16(out, 4, 1), Put16(out, 6, Get16(cmap, rec + 2)),
            Put32(out, 8, 12);
        out.insert(out.end(), cmap.begin() + offset, cmap.begin() + offset + length);
        return out;
    }
    return cmap;
}

std::vector<uint8_t> WriteCollection(const std::vector<std::vector<uint8_t>> &fonts) {
    std::vector<uint8_t> out{'t', 't', 'c', 'f'};
    Put32(out, 4, 0x00010000);
    Put32(out, 8, uint32_t(fonts.size()));
    out.resize(12 + 4 * fonts.size());
    for (size_t i = 0; i < fonts.size(); i++) {
        // Aligning first makes the stored offset and the base given to SfntAt the same multiple of
        // 4. With two fonts the header ends at 12 + 8 = 20, where the first one starts.
        Align4(out);
        Put32(out, 12 + 4 * i, uint32_t(out.size()));
        // The font is taken apart and written again because table offsets inside a collection
        // count from the start of the collection file.
        Append(out, SfntAt(ReadSfnt(fonts[i]), uint32_t(out.size())));
    }
    return out;
}

// The canvas owns its bitmap until the destructor. It starts opaque black, so a pixel that is not
// 0 afterwards was drawn.
canvas::canvas(int32_t w, int32_t h) : width(w), height(h) {
    bitmap = CreateRGBBitmap(uint32_t(w), uint32_t(h), 0, nullptr);
    FillRGB(0);
}

canvas::~canvas() { DeleteRGBBitmap(bitmap); }

void canvas::FillRGB(uint32_t colour) {
    bitmaplockinfo lock{};
    // When the bitmap cannot be locked the pixels stay as they are.
    if (!LockBitmapPixels(bitmap, 0, &lock)) return;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            reinterpret_cast<uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + size_t(x)] =
                0xFF000000u | colour;
    UnlockBitmapPixels(&lock);
}

// Coordinates are not checked and have to lie inside the canvas. A failed lock gives 0xDEAD, which
// is not 0 and therefore counts as lit in Lit, LitColumns and Box.
uint32_t canvas::At(int32_t x, int32_t y) const {
    bitmaplockinfo lock{};
    if (!LockBitmapPixels(bitmap, LOCKF_READONLY, &lock)) return 0xDEAD;
    uint32_t v = reinterpret_cast<uint32_t *>(lock.pixels)[size_t(y) * lock.rowlength + size_t(x)] & 0xFFFFFF;
    UnlockBitmapPixels(&lock);
    return v;
}

int canvas::Lit() const {
    int n = 0;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) n += At(x, y) != 0;
    return n;
}

// The columns come in ascending order, each once, so neighbouring entries can be subtracted to
// find gaps.
std::vector<int32_t> canvas::LitColumns() const {
    std::vector<int32_t> columns;
    for (int32_t x = 0; x < width; x++)
        for (int32_t y = 0; y < height; y++)
            if (At(x, y)) {
                columns.push_back(x);
                break;
            }
    return columns;
}

std::vector<int32_t> canvas::Box() const {
    std::vector<int32_t> b{-1, -1, -1, -1};
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (At(x, y)) {
                if (b[0] < 0 || x < b[0]) b[0] = x;
                // Rows are visited from the top down, so the first lit pixel fixes the top and the
                // last one leaves its row as the bottom.
                if (b[1] < 0) b[1] = y;
                b[2] = std::max(b[2], x), b[3] = y;
            }
    return b;
}

bool canvas::Save(const std::string &name) const {
    xvfb::shot s;
    s.width = width, s.height = height;
    // The picture is stored row by row from the top, through At, so its alpha byte is 0.
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) s.rgb.push_back(At(x, y));
    return xvfb::SaveShot(s, name);
}

} // namespace fonttest
