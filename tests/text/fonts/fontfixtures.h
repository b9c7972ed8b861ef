// The font tests' fixtures: RGB canvases and planes with pixel helpers, the writer of small ".font"
// bitmap fonts, an sfnt rewriter (renamed fonts, reduced character maps, ".ttc" collections made
// from the Vera files), and a private fontconfig configuration whose only folder holds the Vera
// files, so that no result depends on the machine's fonts.
#pragma once

#include "gfx/bitmap.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fonttest {

// The Vera files of the ttf-bitstream-vera package.
std::string VeraFile(const std::string &leaf);

// A folder of its own for one test, under the build folder (emptied first).
std::string FreshFolder(const std::string &name);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> ReadFile(const std::string &path);

// Points FONTCONFIG_FILE at a configuration whose only font folder holds Vera.ttf, VeraSe.ttf,
// VeraMono.ttf and VeraBd.ttf, with a strong alias "Kestrel Alias" for "Bitstream Vera Sans".
// Call before anything starts fontconfig.
void UseTestFontconfig();

// ---- ".font" bitmap fonts ----
struct bitmapfontrecipe {
    uint32_t ysize = 6, xsize = 5, baseline = 4;
    uint32_t lochar = 'A', hichar = 'C';
    uint32_t flags = 0;           // bit 5 proportional
    bool colour = false;          // depth 2, plane pick 3, palette 0x000 0xF80 0x0F0 0x00F
    std::vector<int16_t> spacing; // empty: none
    std::vector<int16_t> kerning; // empty: none
    // Damage: the strip pointer past the end, a location entry past the strip.
    bool strippastend = false, locationpaststrip = false;
};
// Glyph g (0 = lochar, the last one stands for every other code) has its column g lit in every row
// of its cell (colour fonts: pen 1 + g % 3). Writes <folder>/<name>.font (whose entries are the
// given sizes and names, "" meaning the font file) and <folder>/<name>/<size>.
void WriteBitmapFont(const std::string &folder, const std::string &name, const bitmapfontrecipe &recipe,
                     const std::vector<std::pair<uint32_t, std::string>> &entries);

// ---- sfnt files ----
using sfnttables = std::map<std::string, std::vector<uint8_t>>;
sfnttables ReadSfnt(const std::vector<uint8_t> &file);
std::vector<uint8_t> WriteSfnt(const sfnttables &tables);
// A name table with the family and style (platform 3, English) and the full name.
std::vector<uint8_t> NameTable(const std::string &family, const std::string &style);
// The cmap table with only its Macintosh subtable.
std::vector<uint8_t> MacOnlyCmap(const std::vector<uint8_t> &cmap);
// A collection of the fonts.
std::vector<uint8_t> WriteCollection(const std::vector<std::vector<uint8_t>> &fonts);

// ---- Pixels ----
struct canvas {
    bitmapinfo *bitmap = nullptr;
    int32_t width, height;
    canvas(int32_t w, int32_t h);
    ~canvas();
    canvas(const canvas &) = delete;
    canvas &operator=(const canvas &) = delete;
    void FillRGB(uint32_t colour);
    uint32_t At(int32_t x, int32_t y) const; // 0xRRGGBB
    int Lit() const;                         // pixels not 0
    // The columns with a lit pixel.
    std::vector<int32_t> LitColumns() const;
    // The lit bounding box: left, top, right, bottom (right and bottom inclusive); all -1 when empty.
    std::vector<int32_t> Box() const;
    bool Save(const std::string &name) const; // PNG in the build folder
};

} // namespace fonttest
