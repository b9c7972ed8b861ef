// The font layer: bitmap fonts (built-in and ".font" fixtures written by the fixtures' writer), the
// FreeType engine with the embedded Vera fonts, the font list and collections, the cache and
// dispatch, and the native engine on a private fontconfig configuration. Glyphs are rendered into
// bitmaps and their pixels checked.
#include "fontfixtures.h"

#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "gfx/bitmap.h"
#include "platform/linux/ksos_sdl.h"
#include "text/charset.h"
#include "text/fonts/bitmapfont.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/fonts.h"
#include "text/fonts/freetypefont.h"
#include "text/fonts/nativefont.h"
#include "text/fonts/topazdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace fonttest;

namespace {

// Each test starts without font folders and ends with the cache and the font layer shut down, so
// no font or scale setting passes to the next one. Open, OpenError, Measure and Draw wrap the
// cached open and the two text calls. A font from Open belongs to the cache and is not closed by
// the test, while one opened with OpenFontRecord is closed with CloseFontRecord.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come first, since fontconfig must find the environment already set when
        // something starts it.
        UseTestFontconfig();
        ClearFontFolders();
        kslinux::SetBackingScaleOverride(0);
    }
    void TearDown() override {
        // The cached fonts go before the layer they were opened with is shut down.
        FreeFontCache();
        ShutdownFontLayer();
        ClearFontFolders();
        kslinux::SetBackingScaleOverride(0);
    }
    // Goes through the cache, so the same request gives the same pointer again and the inbuilt
    // engine may be replaced by the native one. A failure is reported but does not stop the test,
    // which is why callers check the pointer.
    static fontinfo *Open(const char *name, uint32_t size, uint32_t engine, uint32_t charmap = 0,
                          uint32_t usepoints = 0) {
        fontinfo *f = nullptr;
        EXPECT_EQ(OpenFontCached(name, size, engine, 1, usepoints, charmap, 0, &f), 0) << name;
        return f;
    }
    // Returns the error code for opens that are meant to fail, without reporting a test failure.
    static int OpenError(const char *name, uint32_t size, uint32_t engine, uint32_t charmap = 0) {
        fontinfo *f = nullptr;
        return OpenFontCached(name, size, engine, 1, 0, charmap, 0, &f);
    }
    static textextentinfo Measure(fontinfo *f, const char *text, uint32_t style = 0, int encoding = 0) {
        textextentinfo e{};
        EXPECT_EQ(MeasureFontText(f, text, strlen(text), style, encoding, &e), 0);
        return e;
    }
    // Here y is the top of the text line and not its baseline. The clip rectangle covers the whole
    // canvas, and the default white makes drawn pixels count as lit.
    static void Draw(fontinfo *f, canvas &c, const char *text, int32_t x = 0, int32_t y = 0,
                     uint32_t style = 0, int encoding = 0, uint32_t colour = 0xFFFFFF) {
        fontcliprect clip{0, 0, c.width, c.height};
        EXPECT_EQ(RenderFontText(f, c.bitmap, x, y, text, strlen(text), style, encoding, &clip, colour), 0);
    }
};

// ---- Bitmap fonts ----

TEST_F(Fonts, TopazIsTheDefaultFontWithItsLayout) {
    fontinfo *topaz = nullptr;
    ASSERT_EQ(GetDefaultFont(&topaz), 0);
    auto *r = static_cast<bitmapfontinfo *>(topaz->enginerecord);
    // Codes 32 to 255 are 224 glyphs, and one more stands for codes outside the range.
    EXPECT_EQ(r->count, 225u);
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(topaz->baseline, 6);
    EXPECT_EQ(topaz->fontkind, uint32_t(FONTKIND_BITMAP));
    // 1504 pixels are 188 cells of 8, fewer than the 225 entries, so some entries have to share a
    // cell. The next checks name two such cases.
    EXPECT_EQ(r->modulo * 8, 1504u);
    // The location table starts at code 32, hence the subtraction. Codes 128 to 159 all share one
    // image.
    for (uint32_t c = 128; c <= 159; c++) EXPECT_EQ(r->location[c - 32], r->location[128 - 32]) << c;
    // Code 160, the no-break space, uses the image of the space.
    EXPECT_EQ(r->location[160 - 32], r->location[0]);
    EXPECT_NE(r->location['A' - 32], r->location['B' - 32]);
    // "TOPAZ" 8 with the native engine is the default font itself; closing it does nothing.
    fontinfo *f = nullptr;
    ASSERT_EQ(OpenFontRecord("TOPAZ", 8, FONTENGINE_NATIVE, 1, 0, 0, 0, &f), 0);
    EXPECT_EQ(f, topaz);
    CloseFontRecord(f);
    // Measured after the close above, so this also shows that the default font is still usable:
    // three characters of 8 pixels.
    EXPECT_EQ(Measure(topaz, "abc").width, 24);
}

TEST_F(Fonts, TopazNineSearchesForTheFontFile) {
    std::string dir = FreshFolder("topaz9");
    WriteBitmapFont(dir, "topaz", {}, {{9, ""}});
    fontinfo *f = nullptr;
    // The font exists on disk, but its folder is not registered yet. Only size 8 is built in, so
    // size 9 has to fail instead of giving the default font.
    EXPECT_EQ(OpenFontRecord("topaz", 9, FONTENGINE_NATIVE, 1, 0, 0, 0, &f), ERR_OPENFONT);
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    ASSERT_EQ(OpenFontRecord("topaz", 9, FONTENGINE_NATIVE, 1, 0, 0, 0, &f), 0);
    EXPECT_EQ(f->fontkind, uint32_t(FONTKIND_BITMAP));
    EXPECT_EQ(f->height, 6); // the fixture's ysize
    CloseFontRecord(f);
}

TEST_F(Fonts, BitmapFontContentsAndGlyphs) {
    std::string dir = FreshFolder("bitmap");
    WriteBitmapFont(dir, "fixed", {}, {{6, ""}});
    // Size 7 is listed under a name for which no file is written. Asking for it must fail although
    // size 6 of the same font is there.
    WriteBitmapFont(dir, "partial", {}, {{7, "::incomplete"}, {6, ""}});
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    EXPECT_EQ(OpenError("partial", 7, FONTENGINE_NATIVE), ERR_OPENFONT);
    fontinfo *f = Open("fixed", 6, FONTENGINE_NATIVE);
    ASSERT_TRUE(f);
    // Three characters of a fixed-width font.
    textextentinfo e = Measure(f, "ABC");
    // Three cells of 5 pixels. The box edges are inclusive and vertical values count from the
    // baseline, which is 4 below the top: rows -4 to 1 make the height of 6.
    EXPECT_EQ(e.width, 15);
    EXPECT_EQ(e.left, 0);
    EXPECT_EQ(e.right, 14);
    EXPECT_EQ(e.top, -4);
    EXPECT_EQ(e.bottom, 1);
    // Each glyph lights its own column; codes outside A..C draw as the last glyph (column 3).
    struct drawcase {
        const char *text;
        int32_t column;
    } cases[] = {{"A", 0}, {"B", 1}, {"C", 2}, {"Z", 3}, {"a", 3}};
    for (const drawcase &c : cases) {
        canvas cv(16, 8);
        Draw(f, cv, c.text);
        EXPECT_EQ(cv.LitColumns(), std::vector<int32_t>{c.column}) << c.text;
        // One column over six rows; a seventh pixel would mean a neighbouring glyph was drawn
        // along.
        EXPECT_EQ(cv.Lit(), 6) << c.text;
        EXPECT_EQ(Measure(f, c.text).width, 5) << c.text;
    }
}

TEST_F(Fonts, ProportionalMeasureWalksSpacingAndKerning) {
    std::string dir = FreshFolder("proportional");
    bitmapfontrecipe s;
    // Flag 0x20 marks the font as proportional. Both tables have four values: A, B, C and the
    // glyph for other codes.
    s.flags = 0x20, s.spacing = {3, 4, 5, 6}, s.kerning = {-1, 0, 1, 0};
    WriteBitmapFont(dir, "prop", s, {{6, ""}});
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    fontinfo *f = Open("prop.font", 6, FONTENGINE_NATIVE);
    ASSERT_TRUE(f);
    // A: -1 + 3 = 2; C: 2 + 1 + 5 = 8. The glyphs (5 wide) start at -1 and 3.
    textextentinfo e = Measure(f, "AC");
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.left, -1);
    // C starts at 2 + 1 = 3 and is 5 wide, so its last column is 7, although the pen also only
    // reaches 8.
    EXPECT_EQ(e.right, 7);
    // "x.font" and "x" share one node.
    EXPECT_EQ(Open("prop", 6, FONTENGINE_NATIVE), f);
}

TEST_F(Fonts, Utf8EuroDrawsQuestionMark) {
    fontinfo *topaz = nullptr;
    ASSERT_EQ(GetDefaultFont(&topaz), 0);
    canvas euro(8, 8), question(8, 8);
    Draw(topaz, euro, "\xE2\x82\xAC", 0, 0, 0, ENCODING_UTF8);
    Draw(topaz, question, "?", 0, 0, 0, ENCODING_UTF8);
    // Without this check two empty canvases would pass the comparison below.
    ASSERT_GT(question.Lit(), 0);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++) EXPECT_EQ(euro.At(x, y), question.At(x, y));
}

TEST_F(Fonts, ColourFontReadsPlanesAndPalette) {
    std::string dir = FreshFolder("colour");
    bitmapfontrecipe s;
    s.colour = true;
    WriteBitmapFont(dir, "colour", s, {{6, ""}});
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    fontinfo *f = Open("colour", 6, FONTENGINE_NATIVE);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fontkind, uint32_t(FONTKIND_COLOR));
    EXPECT_EQ(f->depth, 2u);
    // The palette holds 4 bits per channel and each digit is doubled on loading: 0xF80 becomes
    // 0xFF8800.
    EXPECT_EQ(f->palette[1], 0xFF8800u);
    EXPECT_EQ(f->palette[2], 0x00FF00u);
    EXPECT_EQ(f->palette[3], 0x0000FFu);
    // Glyph g has pen 1 + g % 3 in its column g: A pen 1, B pen 2, C pen 3.
    canvas c(16, 8);
    Draw(f, c, "ABC");
    EXPECT_EQ(c.At(0, 0), 0xFF8800u);
    // B's cell starts at 5 and its lit column is 1. The next line looks at C in the same way, in
    // the last row.
    EXPECT_EQ(c.At(5 + 1, 0), 0x00FF00u);
    EXPECT_EQ(c.At(10 + 2, 5), 0x0000FFu);
    // Pen 0 is transparent: the canvas keeps its black next to A's lit column.
    EXPECT_EQ(c.At(1, 0), 0u);
    // Plane rendering copies the pens.
    bitmapinfo *pens = CreateChunkyBitmap(16, 6, 1);
    fontcliprect clip{0, 0, 16, 6};
    // kPlaneColor in place of an RGB colour asks for the pen numbers themselves, one byte per
    // pixel. The positions 0, 6 and 12 checked below are those of the RGB check above.
    ASSERT_EQ(RenderFontText(f, pens, 0, 0, "ABC", 3, 0, 0, &clip, kPlaneColor), 0);
    uint8_t *p = static_cast<rasterinfo *>(pens->raster)->pixels;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[6], 2);
    EXPECT_EQ(p[12], 3);
    EXPECT_EQ(p[1], 0);
    DeleteChunkyBitmap(pens);
}

TEST_F(Fonts, HostileFontFilesFailCleanly) {
    std::string dir = FreshFolder("hostile");
    struct hostile {
        const char *name;
        bitmapfontrecipe recipe;
    } cases[] = {{"pastend", {}}, {"lohi", {}}, {"location", {}}};
    cases[0].recipe.strippastend = true;
    // These two values only select the branch below; the file itself is written from the default
    // recipe and then changed.
    cases[1].recipe.lochar = 'D', cases[1].recipe.hichar = 'C';
    cases[2].recipe.locationpaststrip = true;
    for (hostile &h : cases) {
        if (h.recipe.lochar > h.recipe.hichar) {
            // lochar above hichar: the writer needs a sane count, so damage the file afterwards.
            WriteBitmapFont(dir, h.name, {}, {{6, ""}});
            std::string file = dir + "/" + h.name + "/6";
            std::vector<uint8_t> bytes = ReadFile(file);
            // Bytes 122 and 123 are where WriteBitmapFont stores the lowest and highest code.
            bytes[122] = 'D', bytes[123] = 'C';
            WriteFile(file, bytes);
        } else {
            WriteBitmapFont(dir, h.name, h.recipe, {{6, ""}});
        }
        fontinfo f{};
        std::string path = dir + "/" + h.name + ".font";
        // LoadAmigaBitmapFont returns 0 for failure, unlike the open functions, where 0 is
        // success. A failed load must also leave no engine record behind.
        EXPECT_EQ(LoadAmigaBitmapFont(path.c_str(), 6, &f, h.name), 0) << h.name;
        EXPECT_EQ(f.enginerecord, nullptr);
    }
    // Truncated files of every length fail too.
    WriteBitmapFont(dir, "whole", {}, {{6, ""}});
    std::vector<uint8_t> whole = ReadFile(dir + "/whole/6");
    // Lengths go in steps of 7 from the empty file. The whole file is 186 + 24 + 2 + 16 = 228
    // bytes, so the last length tried is 224, which cuts off just the last location entry.
    for (size_t n = 0; n < whole.size(); n += 7) {
        WriteFile(dir + "/whole/6", std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        fontinfo f{};
        EXPECT_EQ(LoadAmigaBitmapFont((dir + "/whole.font").c_str(), 6, &f, "whole"), 0) << n;
    }
}

// Works without the fixture because decoding needs no open font.
TEST(FontDecode, Utf8ToCodepoints) {
    struct decodecase {
        const char *text;
        size_t length;
        // The expected return value, so 0 stands for success and 1 for a refusal.
        int ok;
        std::vector<uint32_t> points;
    } cases[] = {
        {"", 0, 0, {}},
        {"Ab", 2, 0, {'A', 'b'}},
        {"\xC3\xA4", 2, 0, {0xE4}},
        {"\xE2\x82\xAC", 3, 0, {0x20AC}},
        {"\xC0\x80", 2, 0, {0}},          // over-long: accepted
        {"\xED\xA0\x80", 3, 0, {0xD800}}, // surrogate: accepted
        {"\xE2\x82", 2, 1, {}},           // runs past the length
        {"\xE2\x82\xAC", 2, 1, {}},       // the length cuts it
        {"\x80", 1, 1, {}},               // a continuation byte as lead
        {"\xC3\x41", 2, 1, {}},           // a follower without its top bit
    };
    for (const decodecase &c : cases) {
        // The buffer takes four code points. `allocated` tells whether the result lies outside it
        // and has to be given back with FreeCodepoints.
        uint32_t buffer[4], *out = nullptr;
        size_t count = 0;
        int allocated = 0;
        int r = DecodeUtf8ToCodepoints(c.text, c.length, ENCODING_UTF8, buffer, sizeof buffer, &out, &count,
                                       &allocated);
        EXPECT_EQ(r != 0, c.ok != 0) << c.text;
        if (r == 0) {
            // For example C3 A4 joins the low bits 00011 and 100100 to 0xE4.
            EXPECT_EQ(std::vector<uint32_t>(out, out + count), c.points);
        }
        if (allocated) FreeCodepoints(out);
    }
    uint32_t *out = nullptr;
    size_t count = 0;
    int allocated = 0;
    // The decoder accepts UTF-8 only; another encoding is an error even for plain ASCII.
    EXPECT_NE(DecodeUtf8ToCodepoints("a", 1, ENCODING_ISO8859_1, nullptr, 0, &out, &count, &allocated), 0);
}

// ---- FreeType ----

TEST_F(Fonts, EmbeddedFontsOpenWithoutTheDisk) {
    // Adding a folder that does not exist succeeds, so a scan would be needed to notice it. The
    // list still being empty below shows that the embedded fonts are tried before any scan.
    ASSERT_EQ(AddFontFolder("/nonexistent/fonts"), 0);
    for (const char *name : {"Bitstream Vera Serif", "bitstream vera serif", "BITSTREAM VERA SERIF"}) {
        fontinfo *f = Open(name, 20, FONTENGINE_INBUILT);
        ASSERT_TRUE(f);
        // The name is the font's own spelling, not the one it was asked for with.
        EXPECT_STREQ(f->name, "Bitstream Vera Serif");
    }
    EXPECT_EQ(GetFontList(), nullptr); // no folder was scanned
    fontinfo *mono = Open("Bitstream Vera Sans Mono", 20, FONTENGINE_INBUILT);
    fontinfo *sans = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    ASSERT_TRUE(mono && sans);
    EXPECT_NE(mono, sans);
    EXPECT_STREQ(mono->name, "Bitstream Vera Sans Mono");
    // In the fixed-width face an "i" is as wide as any other letter, so the two widths tell
    // whether the right embedded file was taken.
    EXPECT_NE(Measure(mono, "iii").width, Measure(sans, "iii").width);
}

TEST_F(Fonts, PixelAndPointSizes) {
    fontinfo *f = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    // A size in pixels is the height of the whole line, with the baseline somewhere inside it, as
    // checked below.
    EXPECT_EQ(f->height, 20);
    auto *ft = static_cast<freetypefontinfo *>(f->enginerecord);
    EXPECT_EQ(f->baseline, ComputeFreeTypeMetrics(ft, 20));
    EXPECT_GT(f->baseline, 10);
    EXPECT_LT(f->baseline, 20);
    // Points at the screen resolution: backing scale 2 gives 144 dpi, so 20 points are 40 pixels.
    kslinux::SetBackingScaleOverride(2);
    // The same name and size as f, but in points. The cache has to keep the two apart, or this
    // would return the font opened in pixels.
    fontinfo *p = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT, 0, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(GetFontFTFace(p)->size->metrics.y_ppem, 40);
    EXPECT_EQ(p->usepoints, 1u);
}

// Words drawn without anti-aliasing keep their letters together: glyphs hinted for grey levels but
// drawn in one bit came out narrower than their advances and left gaps ("exam ple", "m ap").
TEST_F(Fonts, OneBitWordsHaveNoGapsBetweenLetters) {
    fontinfo *f = Open("Bitstream Vera Sans", 14, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    for (const char *word : {"example", "map", "mmmm", "swim", "wm"}) {
        SCOPED_TRACE(word);
        canvas c(200, 24);
        // Style 0 draws without anti-aliasing. The offset of 2 keeps a glyph that reaches left of
        // its origin on the canvas.
        Draw(f, c, word, 2, 2, 0, ENCODING_ISO8859_1);
        const std::vector<int32_t> lit = c.LitColumns();
        ASSERT_FALSE(lit.empty());
        int32_t widest = 0;
        // LitColumns is in ascending order, so the difference minus 1 is the number of blank
        // columns between two lit ones: 5 and 8 have 2 between them.
        for (size_t i = 1; i < lit.size(); i++) widest = std::max(widest, lit[i] - lit[i - 1] - 1);
        EXPECT_LE(widest, 2) << "blank columns inside the word";
    }
}

TEST_F(Fonts, MeasuringSpacesAndEmptyTexts) {
    fontinfo *f = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    textextentinfo a = Measure(f, "A"), spaced = Measure(f, "A "), empty = Measure(f, "");
    // A trailing space moves the pen, so the width grows, but it has no pixels and the box stays
    // that of "A".
    EXPECT_GT(spaced.width, a.width);
    EXPECT_EQ(spaced.left, a.left);
    EXPECT_EQ(spaced.right, a.right);
    EXPECT_EQ(spaced.top, a.top);
    EXPECT_EQ(spaced.bottom, a.bottom);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.left, 0);
    EXPECT_EQ(empty.top, 0);
    // The glyph lies inside its measured box when drawn.
    canvas c(40, 24);
    Draw(f, c, "A", 0, 0, TEXTSTYLE_ANTIALIAS);
    std::vector<int32_t> box = c.Box();
    // Both boxes include their right and bottom edges, so they compare directly. Vertical extents
    // count from the baseline, hence the f->baseline in the next checks, the text being drawn at y
    // = 0.
    EXPECT_GE(box[0], a.left);
    EXPECT_LE(box[2], a.right);
    EXPECT_GE(box[1], f->baseline + a.top);
    EXPECT_LE(box[3], f->baseline + a.bottom);
}

TEST_F(Fonts, CharacterMaps) {
    // Opened as records: the cache would fall back to the native engine, which has no character maps.
    fontinfo *failed = nullptr;
    // ERR_OPENFONT is expected both for a map the face does not have and, in the next call, for
    // the number 13.
    EXPECT_EQ(
        OpenFontRecord("Bitstream Vera Sans", 20, FONTENGINE_INBUILT, 1, 0, CHARMAP_ADOBECUSTOM, 0, &failed),
        ERR_OPENFONT);
    EXPECT_EQ(OpenFontRecord("Bitstream Vera Sans", 20, FONTENGINE_INBUILT, 1, 0, 13, 0, &failed),
              ERR_OPENFONT);
    fontinfo *u = Open("Bitstream Vera Sans", 22, FONTENGINE_INBUILT, CHARMAP_UNICODE);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->charmap, uint32_t(CHARMAP_UNICODE));
    ASSERT_GE(u->charmapcount, 2u);
    // A face with only a Macintosh map (and no glyph names, from which FreeType would make a Unicode
    // map): Unicode fails, Apple Roman opens.
    std::string dir = FreshFolder("charmaps");
    sfnttables t = ReadSfnt(ReadFile(VeraFile("Vera.ttf")));
    t["cmap"] = MacOnlyCmap(t["cmap"]);
    // Cuts the "post" table to its 32-byte header and sets version 3.0 in the next line, the
    // version that carries no glyph names.
    t["post"].resize(32);
    t["post"][0] = 0, t["post"][1] = 3, t["post"][2] = 0, t["post"][3] = 0;
    WriteFile(dir + "/maconly.ttf", WriteSfnt(t));
    std::string path = dir + "/maconly.ttf";
    EXPECT_EQ(OpenFontRecord(path.c_str(), 20, FONTENGINE_INBUILT, 1, 0, CHARMAP_UNICODE, 0, &failed),
              ERR_OPENFONT);
    fontinfo *mac = Open(path.c_str(), 20, FONTENGINE_INBUILT, CHARMAP_APPLEROMAN);
    ASSERT_TRUE(mac);
    // With one subtable left and no names to build another map from, the face lists a single map.
    EXPECT_EQ(mac->charmapcount, 1u);
    EXPECT_EQ(mac->charmaps[0], uint8_t(CHARMAP_APPLEROMAN));
}

TEST_F(Fonts, FontListNamesAndStyles) {
    std::string dir = FreshFolder("fontlist");
    sfnttables t = ReadSfnt(ReadFile(VeraFile("Vera.ttf")));
    // Both files keep Vera's outlines and differ only in their name table, so the list can tell
    // them apart by name alone.
    t["name"] = NameTable("Kestrel Test", "Bold Italic");
    WriteFile(dir + "/bolditalic.ttf", WriteSfnt(t));
    t["name"] = NameTable("Kestrel Test", "Regular");
    WriteFile(dir + "/regular.ttf", WriteSfnt(t));
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    // Starts from an empty list, so the counts below come from this one scan.
    FreeFontList();
    ScanFontFolder(dir.c_str(), 0, 0);
    int regular = 0;
    bool bolditalic = false;
    for (fontlistinfo *e = GetFontList(); e; e = e->next) {
        if (strcmp(e->fullname, "Kestrel Test Bold Italic") == 0) {
            bolditalic = true;
            EXPECT_EQ(e->weight, 200);
            EXPECT_EQ(e->slant, 100);
        }
        if (strcmp(e->fullname, "Kestrel Test Regular") == 0 || strcmp(e->fullname, "Kestrel Test") == 0)
            regular++;
    }
    EXPECT_TRUE(bolditalic);
    // With 0 as second argument the regular face is listed twice, once under the family alone and
    // once with its style.
    EXPECT_EQ(regular, 2);
    FreeFontList();
    ScanFontFolder(dir.c_str(), 1, 0);
    regular = 0;
    // The first 14 characters reach to the "R" of "Regular", so this counts the entry with the
    // style and would pass over the bare family name.
    for (fontlistinfo *e = GetFontList(); e; e = e->next)
        regular += strncmp(e->fullname, "Kestrel Test R", 14) == 0;
    EXPECT_EQ(regular, 1);
    FreeFontList();
    // A folder that cannot be opened is skipped; the error text names it.
    ScanFontFolder("/nonexistent/kestrel/fonts", 0, 1);
    EXPECT_EQ(GetFontList(), nullptr);
    EXPECT_STREQ(GetErrorString(), "/nonexistent/kestrel/fonts");
    // Opened by name: the regular face gives the family alone, the other family and style.
    fontinfo *r = Open("Kestrel Test", 20, FONTENGINE_INBUILT);
    fontinfo *bi = Open("kestrel test bold italic", 20, FONTENGINE_INBUILT);
    ASSERT_TRUE(r && bi);
    EXPECT_STREQ(r->name, "Kestrel Test");
    EXPECT_STREQ(bi->name, "Kestrel Test Bold Italic");
    struct stylecase {
        const char *style;
        int32_t weight, slant;
    } styles[] = {
        {"Regular", 80, 0}, {"Thin", 0, 0}, {"Semi-bold Oblique", 180, 110}, {"Black Roman", 210, 0}};
    for (const stylecase &s : styles) {
        // Starting from -1 shows that a result of 0, such as the weight of "Thin", was really
        // written.
        int32_t w = -1, sl = -1;
        StyleWeightSlant(s.style, &w, &sl);
        EXPECT_EQ(w, s.weight) << s.style;
        EXPECT_EQ(sl, s.slant) << s.style;
    }
}

TEST_F(Fonts, CollectionFontOpensThroughTemporaryCopy) {
    std::string dir = FreshFolder("collection");
    // The wanted bold face is the second in the collection, so opening the first one would be
    // noticed by its name.
    WriteFile(dir + "/vera.ttc",
              WriteCollection({ReadFile(VeraFile("VeraSe.ttf")), ReadFile(VeraFile("VeraBd.ttf"))}));
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    fontinfo *f = nullptr;
    // Opened as a record, so that the close below really ends the font and its temporary file
    // instead of leaving both to the cache.
    ASSERT_EQ(OpenFontRecord("Bitstream Vera Sans Bold", 20, FONTENGINE_INBUILT, 1, 0, 0, 0, &f), 0);
    auto *ft = static_cast<freetypefontinfo *>(f->enginerecord);
    ASSERT_EQ(ft->deletetemp, 1u);
    // Copied into a string because the record holding the path goes away with the close.
    std::string temp = ft->temppath;
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_STREQ(f->name, "Bitstream Vera Sans Bold");
    canvas c(200, 30);
    Draw(f, c, "Bold", 0, 0, TEXTSTYLE_ANTIALIAS);
    EXPECT_GT(c.Lit(), 50);
    CloseFontRecord(f);
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// ---- Cache and dispatch ----

TEST_F(Fonts, CacheKeysAndDefaultNames) {
    fontinfo *a = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    EXPECT_EQ(Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT), a);
    // Character map 0 and Unicode count as the same request.
    EXPECT_EQ(Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT, CHARMAP_UNICODE), a);
    // Names are compared without regard to case; the size in the next line is part of the key.
    EXPECT_EQ(Open("BITSTREAM VERA SANS", 20, FONTENGINE_INBUILT), a);
    EXPECT_NE(Open("Bitstream Vera Sans", 21, FONTENGINE_INBUILT), a);
    // The names starting with ":::" decide the engine themselves: the native engine is asked for,
    // but a FreeType font comes back.
    fontinfo *s = Open(":::default_sans", 12, FONTENGINE_NATIVE);
    EXPECT_EQ(Open(":::default_truetype", 12, FONTENGINE_NATIVE), s);
    EXPECT_EQ(s->fontkind, uint32_t(FONTKIND_FREETYPE));
    fontinfo *b = nullptr;
    // The default bitmap font has one fixed size, so asking for it in points, the fifth argument,
    // is refused.
    EXPECT_EQ(OpenFontCached(":::default_bitmap", 8, FONTENGINE_NATIVE, 1, 1, 0, 0, &b), ERR_WRONGUSAGE);
    fontinfo *d = nullptr;
    ASSERT_EQ(GetDefaultFont(&d), 0);
    EXPECT_EQ(Open(":::default_bitmap", 8, FONTENGINE_NATIVE), d);
    // A name with a path separator, of either kind, is refused by the native engine, which finds
    // fonts by family name.
    EXPECT_EQ(OpenError("some/folder/font.ttf", 12, FONTENGINE_NATIVE), ERR_FONTPATH2);
    EXPECT_EQ(OpenError("folder\\font.ttf", 12, FONTENGINE_NATIVE), ERR_FONTPATH2);
    EXPECT_EQ(OpenError("Bitstream Vera Sans", 12, 1), ERR_OPENFONT);
    EXPECT_STREQ(GetErrorString(), "Cannot open font Bitstream Vera Sans with size 12!");
}

TEST_F(Fonts, InbuiltFallsBackToTheNativeEngine) {
    // This name exists only as an alias in the private fontconfig file, so the inbuilt engine
    // cannot know it and the native one must answer.
    fontinfo *f = Open("Kestrel Alias", 20, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fontkind, uint32_t(FONTKIND_NATIVE));
    fontcacheinfo *n = GetFontCache();
    while (n && n->font != f) n = n->next;
    ASSERT_TRUE(n);
    // The cache node records the engine that really opened the font, not the one asked for.
    EXPECT_EQ(n->engine, uint32_t(FONTENGINE_NATIVE));
}

TEST_F(Fonts, FontScale) {
    fontinfo *f = Open("Bitstream Vera Sans", 13, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    int32_t plain = Measure(f, "WWWW").width;
    SetFontScale(f, 1.0, 1.5);
    // 13 * 1.5 = 19.5, rounded up to 20.
    EXPECT_EQ(f->height, 20);
    SetFontScale(f, 2.0, 1.0);
    // Scales replace each other and do not multiply: with a vertical scale of 1 the height is 13
    // again, not 20.
    EXPECT_EQ(f->height, 13);
    // Twice the width, with 4 pixels left for rounding over the four glyphs.
    EXPECT_NEAR(Measure(f, "WWWW").width, 2 * plain, 4);
    // A hit resets the scale.
    EXPECT_EQ(Open("Bitstream Vera Sans", 13, FONTENGINE_INBUILT), f);
    EXPECT_EQ(f->xscale, 1.0);
    EXPECT_EQ(Measure(f, "WWWW").width, plain);
    fontinfo *d = nullptr;
    ASSERT_EQ(GetDefaultFont(&d), 0);
    SetFontScale(d, 1.0, 1.5);
    // The default bitmap font ignores the scale; otherwise it would be 12 high.
    EXPECT_EQ(d->height, 8);
}

TEST_F(Fonts, KerningAndSizeLimits) {
    fontinfo *f = Open("Bitstream Vera Sans", 40, FONTENGINE_INBUILT);
    ASSERT_TRUE(f);
    EXPECT_LT(GetFontKerning(f, "AV", 0, 0), 0);
    // Kerning is given for a text of exactly two characters. One or three give 0, even when "AV"
    // is among them.
    EXPECT_EQ(GetFontKerning(f, "A", 0, 0), 0);
    EXPECT_EQ(GetFontKerning(f, "AVA", 0, 0), 0);
    // Kerning pulls the pair together in the measured width.
    EXPECT_LT(Measure(f, "AV").width, Measure(f, "A").width + Measure(f, "V").width);
    fontinfo *d = nullptr;
    ASSERT_EQ(GetDefaultFont(&d), 0);
    EXPECT_EQ(GetFontKerning(d, "AV", 0, 0), 0);
    // Sizes whose glyphs would not fit a bitmap, and size 0, fail with every engine.
    for (uint32_t engine : {FONTENGINE_INBUILT, FONTENGINE_NATIVE})
        for (uint32_t size : {0u, 100000u, 0xFFFFFFFFu}) {
            // Opened as a record so that each engine answers for itself, without the cache's
            // fallback from one to the other.
            fontinfo *r = nullptr;
            EXPECT_EQ(OpenFontRecord("Bitstream Vera Sans", size, engine, 1, 0, 0, 0, &r), ERR_OPENFONT)
                << size;
        }
}

TEST_F(Fonts, LinkedFontsOpenFromTheirContainer) {
    std::string dir = FreshFolder("linked");
    std::vector<uint8_t> vera = ReadFile(VeraFile("Vera.ttf"));
    struct linkedcase {
        std::vector<uint8_t> header;
        int error;
        uint32_t kind;
    } cases[] = {
        {{0, 0, 0, 2}, 0, FONTKIND_NATIVE},                            // an outline font
        {{0, 0, 0, 6, 0, 0, 0, 3, 'x', 'y', 'z'}, 0, FONTKIND_NATIVE}, // with three bytes of extra header
        {{0, 0, 0, 6, 0x7F, 0, 0, 0}, ERR_READ, 0},                    // extra header past the end
    };
    int i = 0;
    for (const linkedcase &c : cases) {
        // The filler puts the font at offset 100, so reading from the start of the container would
        // find no header and no font.
        std::vector<uint8_t> container(100, 0xAA);
        // The header is a 32-bit word, and 6 has bit 4 set in addition to the 2 of the first case.
        // That bit announces a 32-bit length and as many extra bytes, 3 in the second case, before
        // the font itself.
        container.insert(container.end(), c.header.begin(), c.header.end());
        container.insert(container.end(), vera.begin(), vera.end());
        std::string path = dir + "/container" + std::to_string(i++);
        WriteFile(path, container);
        char name[4096];
        // Packs the container's path with the offset 100 and the length of the rest into a single
        // name, which is what the open call below receives.
        ASSERT_EQ(MakeChunkName("vera.ttf", name, sizeof name, 0, container.size() - 100, 100, path.c_str()),
                  1);
        fontinfo *f = nullptr;
        EXPECT_EQ(OpenFontRecord(name, 20, FONTENGINE_NATIVE, 1, 0, 0, 1, &f), c.error) << i;
        // The case with an error has no font to draw with or to close.
        if (c.error || !f) continue;
        EXPECT_EQ(f->fontkind, c.kind);
        canvas cv(100, 24);
        Draw(f, cv, "Vera", 0, 0, TEXTSTYLE_ANTIALIAS);
        EXPECT_GT(cv.Lit(), 40);
        CloseFontRecord(f);
    }
}

// ---- The native engine ----

TEST_F(Fonts, NativeNamesAndSizes) {
    // Fontconfig on its own answers an unknown family with its nearest match, so the engine has to
    // compare names and refuse this one.
    EXPECT_EQ(OpenError("Bitstream Vera Sanz", 20, FONTENGINE_NATIVE), ERR_OPENFONT);
    fontinfo *f = Open("bitstream vera sans", 20, FONTENGINE_NATIVE);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fontkind, uint32_t(FONTKIND_NATIVE));
    // The native engine picks a point size whose whole line fits the wanted pixels, so the height
    // may fall short of 20 but not exceed it.
    EXPECT_LE(f->height, 20);
    // The private font folder holds VeraBd.ttf, so the family has a bold face.
    EXPECT_EQ(HasNativeFontStyle(f, TEXTSTYLE_BOLD), 1);
    EXPECT_EQ(GetFontKerning(f, "AV", 0, 0), 0);
    // Backing scale 2: the line fits 20 device pixels at about half the point size of scale 1 (the
    // record is opened apart from the cache, which holds the font of scale 1 under the same key).
    kslinux::SetBackingScaleOverride(2);
    fontinfo *hi = nullptr;
    ASSERT_EQ(OpenFontRecord("Bitstream Vera Sans", 20, FONTENGINE_NATIVE, 1, 0, 0, 0, &hi), 0);
    fontinfo *pt = Open("Bitstream Vera Sans", 20, FONTENGINE_NATIVE, 0, 1);
    ASSERT_TRUE(pt);
    EXPECT_LE(hi->height, 20);
    EXPECT_GT(hi->height, 15);
    // Half would be exact. The 0.6 leaves room for sizes that do not halve evenly.
    EXPECT_LT(GetNativeFontPointSize(hi), 0.6 * GetNativeFontPointSize(f));
    // A size in points is taken as it is, without fitting the line to a pixel height.
    EXPECT_EQ(GetNativeFontPointSize(pt), 20.0);
    CloseFontRecord(hi);
}

TEST_F(Fonts, NativeStylesScaleAndMasks) {
    fontinfo *f = Open("Bitstream Vera Sans", 20, FONTENGINE_NATIVE);
    ASSERT_TRUE(f);
    int32_t plain = Measure(f, "Hello").width;
    EXPECT_GT(Measure(f, "Hello", TEXTSTYLE_BOLD).width, plain);
    EXPECT_EQ(Measure(f, "").width, 0);
    // The tolerance below is plain / 10 because 5% of 2 * plain is just that.
    SetFontScale(f, 2.0, 1.0);
    // Hinted advances at the wider size round per glyph: twice the width within 5%.
    EXPECT_NEAR(Measure(f, "Hello").width, 2 * plain, plain / 10);
    SetFontScale(f, 1.0, 1.0);
    // Returning to scale 1 must give the first width exactly, with nothing left over from the
    // wider size.
    EXPECT_EQ(Measure(f, "Hello").width, plain);
    // One-bit text into a mask twice only adds bits.
    bitmapinfo *mask = CreateMaskBitmap(nullptr, 120, 30, 1, nullptr, 0);
    ASSERT_TRUE(mask);
    fontcliprect clip{0, 0, 120, 30};
    ASSERT_EQ(RenderFontText(f, mask, 0, 0, "Hello", 5, 0, 0, &clip, kPlaneColor), 0);
    auto *raster = static_cast<rasterinfo *>(mask->raster);
    // A copy is needed, as the second drawing changes the same pixels.
    std::vector<uint8_t> first(raster->pixels, raster->pixels + raster->bytesperrow * 30);
    int bits = 0;
    for (uint8_t b : first) bits += __builtin_popcount(b);
    EXPECT_GT(bits, 50);
    // Drawn one pixel further right, so the second text covers other bits than the first and would
    // clear some of them if it replaced the mask instead of adding to it.
    ASSERT_EQ(RenderFontText(f, mask, 1, 0, "Hello", 5, 0, 0, &clip, kPlaneColor), 0);
    for (size_t i = 0; i < first.size(); i++) EXPECT_EQ(raster->pixels[i] & first[i], first[i]) << i;
    DeleteMaskBitmap(mask);
}

// ---- A look ----

TEST_F(Fonts, SampleLinePicture) {
    const char *text = "The quick brown fox 0123 \xC3\xA4\xC3\xB6\xC3\xBC";
    // The lines start at 6, 20, 46 and 76. Topaz is 8 high and ends at 14, and the two 20-pixel
    // fonts end at 40 and 66, so they do not overlap.
    canvas c(560, 110);
    c.FillRGB(0x202040);
    fontinfo *topaz = nullptr;
    ASSERT_EQ(GetDefaultFont(&topaz), 0);
    Draw(topaz, c, text, 8, 6, 0, ENCODING_UTF8, 0xFFFFFF);
    fontinfo *sans = Open("Bitstream Vera Sans", 20, FONTENGINE_INBUILT);
    Draw(sans, c, text, 8, 20, TEXTSTYLE_ANTIALIAS, ENCODING_UTF8, 0xFFDD44);
    fontinfo *serif = Open("Bitstream Vera Serif", 20, FONTENGINE_INBUILT);
    Draw(serif, c, text, 8, 46, TEXTSTYLE_ANTIALIAS | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC, ENCODING_UTF8,
         0x88FF88);
    fontinfo *native = Open("Bitstream Vera Sans Mono", 18, FONTENGINE_NATIVE);
    ASSERT_TRUE(native);
    // Confirms that the last line really comes from the native engine, so the picture shows the
    // bitmap, FreeType and native engines together.
    EXPECT_EQ(native->fontkind, uint32_t(FONTKIND_NATIVE));
    Draw(native, c, text, 8, 76, TEXTSTYLE_ANTIALIAS | TEXTSTYLE_UNDERLINED, ENCODING_UTF8, 0x88CCFF);
    EXPECT_TRUE(c.Save("fonts_sample.png"));
    EXPECT_GT(c.Lit(), 2000);
}

} // namespace
