// ExtractPalette of font objects: a colour bitmap font opened with OpenFont hands out its pens'
// colours and depth with pen 0 transparent; a one-colour font has no palette; a missing font
// object gives the text library's error.
#include "../../vmlib_fixture.h"
#include "text/fonts/fontfixtures.h"

#include "core/errors/errors.h"
#include "draw/palettes/palettelib.h"
#include "draw/palettes/palettes.h"
#include "text/fonts/fontlist.h"
#include "text/textlib/textlib.h"

#include <string>

namespace {

class FontPalettes : public VmLibraryTest {
protected:
    void SetUp() override {
        fonttest::UseTestFontconfig();
        OpenWith([](vmstateinfo *S) {
            const int error = InitTextLibrary(S);
            return error ? error : InitPaletteLibrary(S);
        });
    }
    void TearDown() override {
        FreePaletteLibrary(L);
        FreeTextLibrary(L);
        Close();
    }
    int OpenFont(double id, const std::string &name, double size) {
        return Call("OpenFont", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, name.c_str());
            vm_PushNumber(S, size);
        });
    }
    int Extract(double newid, double source) {
        return Call("ExtractPalette", [&](vmstateinfo *S) {
            vm_PushNumber(S, newid);
            vm_PushNumber(S, KS_TYPE_FONT);
            vm_PushNumber(S, source);
        });
    }
};

TEST_F(FontPalettes, ColourFontsHandOutTheirPens) {
    const std::string dir = fonttest::FreshFolder("fontpalette");
    fonttest::bitmapfontrecipe colour;
    colour.colour = true; // depth 2: 0x000 0xF80 0x0F0 0x00F
    fonttest::WriteBitmapFont(dir, "colourpens", colour, {{6, ""}});
    fonttest::WriteBitmapFont(dir, "plainpens", fonttest::bitmapfontrecipe{}, {{6, ""}});
    ASSERT_EQ(AddFontFolder(dir.c_str()), 0);
    ASSERT_EQ(OpenFont(1, "colourpens", 6), 0);
    ASSERT_EQ(OpenFont(2, "plainpens", 6), 0);
    const struct {
        const char *what;
        double source;
        int error;
    } cases[] = {
        {"a colour font", 1, 0},
        {"a one-colour font", 2, ERR_NEEDPALETTEIMAGE},
        {"a font object that does not exist", 9, ERR_FINDFONT2},
    };
    double newid = 5; // each case its own: a failing extract frees its numbered palette first
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Extract(newid++, c.source), c.error);
    }
    EXPECT_EQ(GetErrorNumber(), 9) << "the message names the missing font";
    palettearrayinfo *p = nullptr;
    const ksidinfo made{5, nullptr};
    ASSERT_EQ(FindPalette(&made, &p), 0);
    EXPECT_EQ(p->depth, 2u);
    EXPECT_EQ(p->transparentpen, 0);
    const uint32_t want[4] = {0x000000, 0xFF8800, 0x00FF00, 0x0000FF};
    for (int pen = 0; pen < 4; pen++) EXPECT_EQ(p->colours[pen] & 0xFFFFFFu, want[pen]) << pen;
    // A closed font object is gone.
    ASSERT_EQ(Call("CloseFont", [](vmstateinfo *S) { vm_PushNumber(S, 1); }), 0);
    EXPECT_EQ(Extract(6, 1), ERR_FINDFONT2);
}

} // namespace
