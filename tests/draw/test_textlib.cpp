// The "text" library's commands on a display (dummy video driver): the style and encoding settings,
// the text cursor and tab stops, Print and NPrint at the cursor, measuring, font objects and the
// font list, text objects with their layers, copies, scaling and shadows, and the commands' errors.
#include "drawlibs_fixture.h"
#include "support/xvfb.h"
#include "text/fonts/fontfixtures.h"

#include "core/attrquery.h"
#include "core/events/eventqueue.h"
#include "core/shownobjects.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "display/sprites/movelib.h"
#include "display/sprites/spritelib.h"
#include "display/sprites/sprites.h"
#include "draw/palettes/palettelib.h"
#include "text/fonts/fontlist.h"
#include "text/fonts/fonts.h"
#include "text/textlib/textlib.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// A coordinate the commands read as a special value instead of a pixel position. Locate refuses it
// with ERR_NOCOORDCST, while CreateTextObject takes it as an ordinary argument in the error table
// further down.
constexpr double kCenter = -100000;

// Fixture for the text commands: it adds the layers and text libraries to the base fixture's state
// and wraps command calls so that a test passes plain values and gets back the error code, 0 for
// success. Tests call Open first, since the pixel helpers read the display in d.
class TextLibrary : public DrawLibrariesTest {
protected:
    // The test font configuration is chosen before the base class sets anything up, so the fonts
    // found do not depend on the machine. The libraries are initialised inside Run with the
    // globals table pushed first; a failed initialisation throws there and comes back as a
    // non-zero result that stops the test.
    void SetUp() override {
        fonttest::UseTestFontconfig();
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0 || InitTextLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    // The order mirrors what each call needs: the text library is freed with L, so it goes before
    // the base class's TearDown, while the layers library is freed with no state after it.
    void TearDown() override {
        FreeTextLibrary(L);
        DrawLibrariesTest::TearDown();
        FreeLayersLibrary(nullptr);
    }
    // Opens a 320 by 200 display with background 0 and points d at it. The layers tag is added
    // only on request, because it decides which bitmap Window reads. A test that opens several
    // displays must give each its own id, and d then follows the newest one.
    void Open(bool layers, int id = 1) {
        std::vector<tagvalue> tags{{"width", 320}, {"height", 200}, {"color", 0}};
        if (layers) tags.push_back({"layers", 1});
        ASSERT_EQ(Create(id, tags), 0);
        ASSERT_EQ(WithId("OpenDisplay", id), 0);
        d = CurrentDisplay();
        ASSERT_NE(d, nullptr);
    }
    int Numbers(const char *command, const std::vector<double> &args) {
        return DrawLibrariesTest::Numbers(command, args);
    }
    // A command whose first argument is a text, followed by numbers.
    int Text(const char *command, const std::string &text, const std::vector<double> &more = {}) {
        // Arguments are pushed in call order, the text first, so more[0] becomes the command's
        // second argument.
        return Call(command, [&](vmstateinfo *S) {
            vm_PushString(S, text.c_str());
            for (double a : more) vm_PushNumber(S, a);
        });
    }
    // A command whose arguments are a number, a text and numbers.
    int IdText(const char *command, double id, const std::string &text,
               const std::vector<double> &more = {}) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, text.c_str());
            for (double a : more) vm_PushNumber(S, a);
        });
    }
    // What the display shows: its picture with layers off, the composed window with layers on.
    uint32_t Window(int x, int y) { return Pixel(d->layers ? d->windowbitmap : d->bgpic->bitmaps.rgb, x, y); }
    // Lit pixels of the window in a rectangle (right and bottom exclusive).
    int Lit(int x0, int y0, int x1, int y1) {
        // Lit means different from 0, which is the background colour Open gives. Text drawn in
        // black would therefore count as nothing.
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += Window(x, y) != 0;
        return n;
    }
    // The leftmost and topmost lit pixel of the window.
    std::pair<int, int> TopLeftLit() {
        // Both minimums start far outside the window. They are found independently, so the pair
        // need not be a lit pixel itself, and a window with nothing lit returns 1 << 30 twice,
        // which no expected position equals.
        int left = 1 << 30, top = 1 << 30;
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++)
                if (Window(x, y)) left = std::min(left, x), top = std::min(top, y);
        return {left, top};
    }
    // Looks an object up by number, not by handle, and turns any lookup error into a null pointer.
    // Tests call it again after commands that change an object instead of relying on an earlier
    // pointer.
    textobjectinfo *Object(int number, uint32_t flags = 0) {
        textobjectinfo *n = nullptr;
        return FindTextObject(L, ksidinfo{number, nullptr}, &n, flags) == 0 ? n : nullptr;
    }
    // TextOut(0, 0, "x", {field = value}).
    int TextOutWith(const char *field, int value) {
        // The options table is the fourth argument and holds this single field, so an error that
        // comes back can be pinned on it.
        return Call("TextOut", [&](vmstateinfo *S) {
            vm_PushNumber(S, 0);
            vm_PushNumber(S, 0);
            vm_PushString(S, "x");
            vm_NewTable(S);
            SetFieldInt(S, field, value);
        });
    }
    // The colour bitmap font "cfont" of size 6 (depth 2, baseline 4, pens 1 to 3 orange, green and
    // blue) in a fresh font folder that AddFontPath adds.
    void AddColourFont(const char *folder) {
        const std::string dir = fonttest::FreshFolder(folder);
        fonttest::bitmapfontrecipe recipe;
        // A height of 6 with the baseline at 4 leaves 6 - 4 = 2 rows below it; the attribute test
        // expects exactly this ascender of 4 and descender of 2.
        recipe.colour = true, recipe.ysize = 6, recipe.baseline = 4;
        fonttest::WriteBitmapFont(dir, "cfont", recipe, {{6, ""}});
        ASSERT_EQ(Text("AddFontPath", dir), 0);
    }
    // The window's pixels saved as a PNG in the build folder, for a look.
    void SaveWindow(const std::string &name) {
        xvfb::shot shot;
        shot.width = d->width, shot.height = d->height;
        // Pixels are appended row by row from the top, the order the shot's width and height
        // imply, and the mask drops the byte above the 24 colour bits.
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++) shot.rgb.push_back(Window(x, y) & 0xFFFFFF);
        EXPECT_TRUE(xvfb::SaveShot(shot, name));
    }
    // A failed TextWidth gives -1, which is no possible width, so a comparison with a measured
    // size fails instead of passing by accident.
    double Width(const std::string &text) { return Text("TextWidth", text) == 0 ? Result() : -1; }
    // The display that Window, Lit and the cursor checks read. It is null until Open has run.
    displayarrayinfo *d = nullptr;
};

TEST_F(TextLibrary, StylesCombineAndClamp) {
    Open(false);
    struct row {
        std::vector<double> args;
        double style;              // GetFontStyle afterwards
        int shadowsize, shadowdir; // -1: not checked
    };
    // The rows are one sequence and cannot be reordered: styles add to what is set, so 2 followed
    // by 4 reads 2 | 4 = 6, and only the NORMAL rows start afresh. Shadow sizes end up between 1
    // and 64, as 0 becomes 1 and 500 becomes 64.
    const row rows[] = {
        {{2}, 2, -1, -1},                 // BOLD
        {{4}, 6, -1, -1},                 // then ITALIC: bold italic
        {{1}, 0, -1, -1},                 // NORMAL clears both
        {{32, 0xFF0000, 0}, 32, 1, -1},   // SHADOW with size 0 stores 1
        {{32, 0xFF0000, 4, 9}, 32, 4, 3}, // direction 9 becomes south-east
        {{32, 0xFF0000, 500, 7}, 32, 64, 7},
        {{1}, 0, -1, -1},
    };
    for (const row &r : rows) {
        ASSERT_EQ(Numbers("SetFontStyle", r.args), 0);
        ASSERT_EQ(Call("GetFontStyle"), 0);
        EXPECT_EQ(Result(), r.style) << r.args[0];
        // GetFontStyle's first result carries just the style bits, so the stored size and
        // direction are read from the text state itself.
        if (r.shadowsize >= 0) {
            EXPECT_EQ(GetTextState()->shadowsize, r.shadowsize);
        }
        if (r.shadowdir >= 0) {
            EXPECT_EQ(GetTextState()->shadowdir, r.shadowdir);
        }
    }
    // The table form reads the shadow and edge fields; GetFontStyle gives them back.
    ASSERT_EQ(Call("SetFontStyle",
                   [](vmstateinfo *S) {
                       // SHADOW and EDGE together. The last row above cleared the style, so the
                       // sum read back is exactly 32 + 64 = 96.
                       vm_PushNumber(S, 32 | 64);
                       vm_NewTable(S);
                       SetFieldInt(S, "shadowsize", 5);
                       SetFieldInt(S, "bordersize", 2);
                       SetFieldUInt(S, "bordercolor", 0x00FF00);
                   }),
              0);
    ASSERT_EQ(Call("GetFontStyle"), 0);
    ASSERT_EQ(results, 2);
    EXPECT_EQ(Result(), 96);
    // Both start at 0, which differs from the expected 5 and 2, so the checks cannot pass on
    // untouched variables.
    int size = 0, border = 0;
    // The results of the last command are still on the stack here: index 1 is the style number and
    // index 2 the table with the shadow and edge fields.
    Run([&](vmstateinfo *S) {
        GetFieldInt(S, 2, "shadowsize", &size, nullptr);
        GetFieldInt(S, 2, "bordersize", &border, nullptr);
    });
    EXPECT_EQ(size, 5);
    EXPECT_EQ(border, 2);
    ASSERT_EQ(Numbers("SetFontColor", {0x123456}), 0);
    ASSERT_EQ(Call("GetBulletColor"), 0);
    EXPECT_EQ(Result(), 0x123456) << "SetFontColor sets the bullet colour too";
    // The link goes one way: a bullet colour set by itself leaves the font colour at 0x123456.
    ASSERT_EQ(Numbers("SetBulletColor", {0xABCDEF}), 0);
    ASSERT_EQ(Call("GetFontColor"), 0);
    EXPECT_EQ(Result(), 0x123456);
}

TEST_F(TextLibrary, TabStopsCursorAndMargins) {
    Open(false);
    // Stops are kept in ascending order whatever order they come in, and a duplicate takes a place
    // of its own: 100, 50, 100 is stored as 50, 100, 100.
    ASSERT_EQ(Numbers("AddTab", {100, 50, 100}), 0);
    ASSERT_EQ(d->tabcount, 3);
    EXPECT_EQ(d->tabstops[0], 50);
    EXPECT_EQ(d->tabstops[1], 100);
    EXPECT_EQ(d->tabstops[2], 100);
    EXPECT_EQ(Numbers("AddTab", {-1}), ERR_NEGCOORDS);
    ASSERT_EQ(Call("ResetTabs"), 0);
    EXPECT_EQ(d->tabcount, 0);
    // Starting from the empty list that ResetTabs left, positions 0 to 31 fill the 32 places, so
    // the next stop must be refused even though its position 5 is valid and already present.
    for (int i = 0; i < 32; i++) ASSERT_EQ(Numbers("AddTab", {double(i)}), 0);
    EXPECT_EQ(Numbers("AddTab", {5}), ERR_INTERNAL) << "the 33rd stop";

    struct row {
        const char *command;
        std::vector<double> args;
        int error;
        int cursorx, cursory; // afterwards, when no error
    };
    const row rows[] = {
        {"SetMargins", {-20, 5000}, 0, 0, 0}, // cut to 0..319
        {"Locate", {500, 10}, 0, 0, 10},
        {"Locate", {319, 12}, 0, 319, 12},
        {"Locate", {kCenter, 0}, ERR_NOCOORDCST, 319, 12},
        {"Locate", {0, -90000}, ERR_NOCOORDCST, 319, 12},
        {"SetMargins", {50, 50}, ERR_WRONGUSAGE, 319, 12},
        {"SetMargins", {20, 100}, 0, 20, 0},
        {"Locate", {10, 30}, 0, 20, 30},
        {"SetMargins", {-5, 1000, 1}, 0, -5, 0}, // raw: taken as given
    };
    // The cursor is compared after refused commands too. Their rows repeat the position 319, 12
    // from the last good Locate, which shows that an error moves nothing.
    for (const row &r : rows) {
        EXPECT_EQ(Numbers(r.command, r.args), r.error) << r.command << " " << r.args[0];
        EXPECT_EQ(d->cursorx, r.cursorx) << r.command << " " << r.args[0];
        EXPECT_EQ(d->cursory, r.cursory) << r.command << " " << r.args[0];
    }
    EXPECT_EQ(d->leftmargin, -5);
    EXPECT_EQ(d->rightmargin, 1000);
}

TEST_F(TextLibrary, PrintAndNPrintMoveTheCursor) {
    Open(false);
    // Besides the margins this puts the cursor at 0, 0, so the positions expected below can be
    // written as plain widths.
    ASSERT_EQ(Numbers("SetMargins", {0, 319}), 0);
    // Print joins its arguments with one space, so the text to measure for "Hello" and 1 is "Hello
    // 1", space included.
    const double w = Width("Hello 1");
    ASSERT_GT(w, 0);
    ASSERT_EQ(Call("Print",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Hello");
                       vm_PushNumber(S, 1);
                   }),
              0);
    EXPECT_EQ(d->cursorx, int(w)) << "Print leaves the cursor behind the 1";
    EXPECT_EQ(d->cursory, 0);
    EXPECT_GT(Lit(0, 0, int(w), 8), 20) << "the text is in the picture";
    // The area right of the text must stay empty over 20 lines, which would also catch a line that
    // had wrapped.
    EXPECT_EQ(Lit(int(w) + 1, 0, 319, 20), 0);
    ASSERT_EQ(Numbers("Locate", {0, 40}), 0);
    ASSERT_EQ(Call("NPrint",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Hello");
                       vm_PushNumber(S, 1);
                   }),
              0);
    EXPECT_EQ(d->cursorx, 0) << "NPrint goes to the next line";
    EXPECT_EQ(d->cursory, 40 + GetCurrentFont()->height);
    // The same pixels as the Print above: text, one space and the 1.
    for (int y = 0; y < GetCurrentFont()->height; y++)
        for (int x = 0; x < int(w); x++) ASSERT_EQ(Window(x, y), Window(x, y + 40)) << x << "," << y;
}

TEST_F(TextLibrary, MeasuringAndEncodings) {
    Open(false);
    // Taking the font away makes it visible whether a command opens one: after measuring the empty
    // text the pointer must still be null.
    GetTextState()->font = nullptr;
    EXPECT_EQ(Width(""), 0);
    EXPECT_EQ(GetTextState()->font, nullptr) << "an empty text does not touch the font";
    ASSERT_EQ(Text("TextExtent", ""), 0);
    // This text does need a font. With none set, the call brings in the default one, which the
    // checks that follow expect to be topaz with a height of 8.
    EXPECT_GT(Width("abc"), 0);
    EXPECT_EQ(Width("abcabc"), 2 * Width("abc")) << "topaz is fixed width";
    ASSERT_EQ(Text("TextHeight", "x"), 0);
    EXPECT_EQ(Result(), 8);
    ASSERT_EQ(Text("TextExtent", "abc"), 0);
    int width = 0, maxx = 0;
    Run([&](vmstateinfo *S) {
        GetFieldInt(S, 1, "width", &width, nullptr);
        GetFieldInt(S, 1, "maxx", &maxx, nullptr);
    });
    EXPECT_EQ(width, Width("abc"));
    EXPECT_GT(maxx, 0);
    // A shadow widens the extent by its size but not the advance.
    ASSERT_EQ(Numbers("SetFontStyle", {32, 0, 3, 3}), 0);
    ASSERT_EQ(Text("TextExtent", "abc"), 0);
    int shadowed = 0;
    Run([&](vmstateinfo *S) { GetFieldInt(S, 1, "maxx", &shadowed, nullptr); });
    // Direction 3 is south-east, so a shadow of size 3 adds its 3 pixels on the right edge, where
    // maxx is measured.
    EXPECT_EQ(shadowed, maxx + 3);

    struct row {
        const char *command;
        std::vector<double> args;
        int error;
    };
    // The number after the text is its encoding: 1 is accepted, while 2 and -1 lie outside the
    // valid values and are refused.
    const row rows[] = {
        {"TextWidth", {2}, ERR_WRONGUSAGE},
        {"TextExtent", {-1}, ERR_WRONGUSAGE},
        {"TextWidth", {1}, 0},
    };
    for (const row &r : rows) EXPECT_EQ(Text(r.command, "x", r.args), r.error) << r.command;
    // The text encoding is set before the string encoding is refused.
    EXPECT_EQ(Numbers("SetDefaultEncoding", {0}), 0);
    EXPECT_EQ(Numbers("SetDefaultEncoding", {1, 5}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("GetDefaultEncoding"), 0);
    // The 1 can only come from the call that failed on its second argument, because the successful
    // call before it had set 0.
    EXPECT_EQ(Result(1), 1);
    // Here the first argument itself is invalid. The next call sets both values anew, so what is
    // read afterwards does not depend on this one.
    EXPECT_EQ(Numbers("SetDefaultEncoding", {2}), ERR_WRONGUSAGE);
    EXPECT_EQ(Numbers("SetDefaultEncoding", {0, 1}), 0);
    ASSERT_EQ(Call("GetDefaultEncoding"), 0);
    EXPECT_EQ(Result(1), 0);
    EXPECT_EQ(Result(2), 1);
}

TEST_F(TextLibrary, FontObjectsKeepTheCachedFont) {
    Open(false);
    ASSERT_EQ(Call("OpenFont",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, ":::default_sans");
                       vm_PushNumber(S, 14);
                   }),
              0);
    // BOLD is set before UseFont on purpose. Without it the check for a normal style would hold
    // even if UseFont left the style alone.
    ASSERT_EQ(Numbers("SetFontStyle", {2}), 0);
    ASSERT_EQ(Numbers("UseFont", {1}), 0);
    // The pointer is kept to compare identity later: after CloseFont the current font must be this
    // very structure, not merely one of the same name.
    fontinfo *sans = GetTextState()->font;
    ASSERT_NE(sans, nullptr);
    EXPECT_STREQ(sans->name, "Bitstream Vera Sans");
    EXPECT_EQ(GetTextState()->style, TEXTSTYLE_NORMAL) << "UseFont resets the style";
    // Closing removes the object with number 1, which is why the UseFont below fails, but the text
    // state and the font cache go on using the font.
    ASSERT_EQ(Numbers("CloseFont", {1}), 0);
    EXPECT_EQ(GetTextState()->font, sans) << "the font stays open in the cache";
    EXPECT_GT(Width("abc"), 0);
    bool cached = false;
    for (fontcacheinfo *n = GetFontCache(); n; n = n->next) cached |= n->font == sans;
    EXPECT_TRUE(cached);
    EXPECT_EQ(Numbers("UseFont", {1}), ERR_FINDFONT2);
    // The error number holds the id that was not found, so a script can name it in its message.
    EXPECT_EQ(GetErrorNumber(), 1);
    EXPECT_EQ(Numbers("CloseFont", {7}), ERR_FINDFONT2);
    // SetFont of the bitmap default and a font that does not exist.
    ASSERT_EQ(Call("SetFont",
                   [](vmstateinfo *S) {
                       vm_PushString(S, ":::default_bitmap");
                       vm_PushNumber(S, 8);
                   }),
              0);
    EXPECT_STREQ(GetTextState()->font->name, "topaz");
    // Any error will do here. What matters is that the failure leaves the current font as it was.
    EXPECT_NE(Call("SetFont",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "No Such Font Anywhere");
                       vm_PushNumber(S, 8);
                   }),
              0);
    EXPECT_STREQ(GetTextState()->font->name, "topaz") << "a failed SetFont keeps the font";
    // A handle from OpenFont(Nil, ...).
    ASSERT_EQ(Call("OpenFont",
                   [](vmstateinfo *S) {
                       vm_PushNil(S);
                       vm_PushString(S, ":::default_serif");
                       vm_PushNumber(S, 12);
                   }),
              0);
    ASSERT_EQ(results, 1);
    // The handle is the command's single result and would be lost with the next call, so it is
    // stored under a global name that the UseFont call then pushes.
    KeepResult("serif");
    ASSERT_EQ(Call("UseFont", [](vmstateinfo *S) { PushGlobal(S, "serif"); }), 0);
    EXPECT_STREQ(GetTextState()->font->name, "Bitstream Vera Serif");
}

TEST_F(TextLibrary, AvailableFontsListEachFaceOnce) {
    Open(false);
    ASSERT_EQ(Call("GetAvailableFonts"), 0);
    std::vector<std::string> names;
    // The result is a table of tables counted from 0, read until the first nil entry. SetTop(1)
    // drops the entry and its name but keeps the list for the next round; the name is copied into
    // a std::string before that.
    Run([&](vmstateinfo *S) {
        for (int i = 0;; i++) {
            vm_RawGetIndex(S, 1, i);
            if (vm_GetType(S, -1) == VMT_NIL) break;
            vm_PushString(S, "name");
            vm_GetTable(S, -2);
            names.push_back(vm_ToString(S, -1));
            vm_SetTop(S, 1);
        }
    });
    // A multiset keeps duplicates, so count can tell a face listed twice from one listed once,
    // which a plain set would hide.
    std::multiset<std::string> seen(names.begin(), names.end());
    EXPECT_EQ(names.size(), 4u);
    for (const char *face : {"Bitstream Vera Sans Roman", "Bitstream Vera Serif Roman",
                             "Bitstream Vera Sans Mono Roman", "Bitstream Vera Sans Bold"})
        EXPECT_EQ(seen.count(face), 1u) << face;
    EXPECT_EQ(GetFontList(), nullptr) << "the list is dropped afterwards";
    EXPECT_EQ(Text("AddFontPath", "/nonexistent/kestrel/fonts"), ERR_LOCK2);
    // The error string is the folder as given, so the message can show which path was refused.
    EXPECT_STREQ(GetErrorString(), "/nonexistent/kestrel/fonts");
    const std::string folder = fonttest::FreshFolder("textlib_fonts");
    ASSERT_EQ(Text("AddFontPath", folder), 0);
    ASSERT_EQ(Text("AddFontPath", folder), 0) << "a folder given twice is accepted";
    // The second call succeeded without adding an entry, and the missing folder above was not
    // counted either.
    EXPECT_EQ(FontFolderCount(), 1u);
}

TEST_F(TextLibrary, TextObjectsReplaceCopyAndScale) {
    Open(false);
    ASSERT_EQ(IdText("CreateTextObject", 1, "first"), 0);
    ASSERT_EQ(IdText("CreateTextObject", 1, "second one"), 0);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_TEXTOBJECT), 1) << "the number replaces the first object";
    // The width must be that of "second one". The object count alone would not show which of the
    // two texts survived.
    textobjectinfo *one = Object(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->width, Width("second one"));
    EXPECT_GE(one->height, 8);
    ASSERT_EQ(Numbers("CopyTextObject", {1, 2}), 0);
    // An object cannot be copied onto its own number.
    EXPECT_EQ(Numbers("CopyTextObject", {1, 1}), ERR_WRONGUSAGE);
    // The original and its copy are scaled separately to the same size. Equal sizes and equal
    // pixels afterwards show that the copy carries what is needed to draw the text again, not just
    // a finished picture.
    ASSERT_EQ(Numbers("ScaleTextObject", {1, 200, 32}), 0);
    ASSERT_EQ(Numbers("ScaleTextObject", {2, 200, 32}), 0);
    textobjectinfo *two = Object(2);
    ASSERT_NE(two, nullptr);
    // Fetched again because the earlier pointer dates from before the scaling.
    one = Object(1);
    EXPECT_EQ(two->width, 200);
    EXPECT_EQ(two->height, 32);
    EXPECT_EQ(one->width, two->width);
    EXPECT_EQ(one->height, two->height);
    // Both draw the same pixels.
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 0, 0}), 0);
    // The second object is drawn 100 lines lower; with a height of 32 the two do not touch.
    ASSERT_EQ(Numbers("DisplayTextObject", {2, 0, 100}), 0);
    int lit = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 200; x++) {
            ASSERT_EQ(Window(x, y), Window(x, y + 100)) << x << "," << y;
            lit += Window(x, y) != 0;
        }
    // Two empty areas would also compare as equal, so a minimum number of lit pixels is asked for.
    EXPECT_GT(lit, 200);
    // Percentages of the unscaled size, and a rotation by a right angle swaps the sides.
    ASSERT_EQ(Call("ScaleTextObject",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, "50%");
                       vm_PushString(S, "200%");
                   }),
              0);
    // Percentages refer to basewidth and baseheight, not to the current size. The object is 200
    // wide at this point, and half of that would be 100 whatever the text's own width is.
    two = Object(2);
    EXPECT_EQ(two->width, two->basewidth / 2);
    EXPECT_EQ(two->height, two->baseheight * 2);
    // A wide, flat shape of known size makes the swap of sides by the following rotation easy to
    // see.
    ASSERT_EQ(Numbers("ScaleTextObject", {2, double(two->basewidth), 8}), 0);
    // 450 degrees is one full turn and 90 more, and the angle is stored reduced to 90. The sides
    // are compared with a tolerance of one pixel for rounding.
    ASSERT_EQ(Numbers("RotateTextObject", {2, 450}), 0);
    two = Object(2);
    EXPECT_EQ(two->transform.rotate, 90);
    EXPECT_NEAR(two->width, 8, 1);
    EXPECT_NEAR(two->height, two->basewidth, 1);
    // A million by a million pixels is refused with an error, and the object must keep its
    // previous transformation, as the next check shows.
    EXPECT_EQ(Numbers("ScaleTextObject", {2, 1e6, 1e6}), ERR_MEM) << "no bitmap this large is made";
    EXPECT_EQ(Object(2)->transform.rotate, 90) << "a refused scale keeps the object";
}

TEST_F(TextLibrary, NorthWestShadowLiesLeftAndAbove) {
    Open(false);
    // Style 32 is SHADOW, followed by green as its colour, size 3 and direction 7, which is
    // north-west. Such a shadow makes the picture begin 3 pixels left of and above the text's
    // origin, hence the offsets of -3.
    ASSERT_EQ(Numbers("SetFontStyle", {32, 0x00FF00, 3, 7}), 0);
    ASSERT_EQ(IdText("CreateTextObject", 1, "MMM"), 0);
    textobjectinfo *n = Object(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->offsetx, -3);
    EXPECT_EQ(n->offsety, -3);
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 50, 60}), 0);
    // The origin is drawn at 50, 60, so the shadow starts at 50 - 3 = 47 and 60 - 3 = 57. The
    // letter M reaches into the corner of its cell, so the leftmost column and the topmost row
    // meet in a pixel that is really lit.
    const auto corner = TopLeftLit();
    EXPECT_EQ(corner.first, 47);
    EXPECT_EQ(corner.second, 57);
    EXPECT_EQ(Window(corner.first, corner.second), 0x00FF00u) << "the shadow's colour";
}

TEST_F(TextLibrary, FreedObjectKeepsItsLayer) {
    Open(true);
    ASSERT_EQ(IdText("CreateTextObject", 1, "layered"), 0);
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 10, 20}), 0);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    // The number of lit pixels serves as a fingerprint of the first text and is compared again
    // after the redraw.
    const int before = Lit(0, 0, 320, 200);
    EXPECT_GT(before, 20);
    // Freeing takes the number away at once, but the layer still draws from the object, so the
    // object itself lives on without a number and stays in the count.
    ASSERT_EQ(Numbers("FreeTextObject", {1}), 0);
    EXPECT_EQ(Object(1), nullptr);
    EXPECT_EQ(Numbers("FreeTextObject", {1}), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(GetErrorNumber(), 1);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_TEXTOBJECT), 1) << "kept for the layer";
    // The number is free again, and the layer still draws the old text.
    ASSERT_EQ(IdText("CreateTextObject", 1, "X"), 0);
    // Layers are counted from 1. Redrawing this one must bring back "layered" although number 1
    // now belongs to the object "X".
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), 1);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(RerenderLayer(L, layer), 0);
    EXPECT_EQ(Lit(0, 0, 320, 200), before);
    // Changing an object that a layer shows gives the layer its own copy first.
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 10, 100}), 0);
    ASSERT_EQ(Numbers("ScaleTextObject", {1, 80, 40}), 0);
    // The three are the freed object kept for the first layer, the copy of the unscaled "X" made
    // for the second layer, and object 1 itself, now scaled.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_TEXTOBJECT), 3);
    ASSERT_EQ(Call("FreeLayers"), 0);
    // Run before counting, so that objects which stayed alive just for the freed layers are gone
    // by then.
    PurgePendingObjects(L, SHOWN_ALLKINDS);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_TEXTOBJECT), 1) << "the copies go with their layers";
    EXPECT_EQ(Object(1)->width, 80);
}

// The extent of the lit pixels of the window: left, top, right and bottom (exclusive).
struct litbox {
    // The box starts inside out, so the first lit pixel sets all four edges. If nothing is lit,
    // width() is -1 - (1 << 30), which is negative and still fits an int, so checks for a minimum
    // size fail.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Follows text objects through three ways onto a layer: InsertLayer, a direct move and a move
// list. Each must place the text's origin, not the picture's corner, at the given position, and
// must reuse a layer that already shows the object.
TEST_F(TextLibrary, InsertLayerAndMovesFindTextObjects) {
    Open(true);
    ASSERT_EQ(Numbers("SetFontStyle", {32, 0x00FF00, 3, 7}), 0); // a north-west shadow: offsets -3
    ASSERT_EQ(IdText("CreateTextObject", 1, "MMM"), 0);
    // The style belongs to the object from its creation, so going back to normal here affects only
    // object 2.
    ASSERT_EQ(Numbers("SetFontStyle", {1}), 0);
    ASSERT_EQ(IdText("CreateTextObject", 2, "plain"), 0);
    // InsertLayer(position, #TEXTOBJECT, id, x, y): the text's origin goes to (x, y), as for
    // DisplayTextObject, so the shadow reaches left of and above it.
    ASSERT_EQ(Numbers("InsertLayer", {1, KS_TYPE_TEXTOBJECT, 1, 50, 60}), 0);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), 1);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->type, KS_TYPE_TEXTOBJECT);
    // The origin at 50, 60 less the shadow's 3 pixels on both axes, the same result as with
    // DisplayTextObject.
    EXPECT_EQ(TopLeftLit(), std::make_pair(47, 57));
    EXPECT_EQ(Numbers("InsertLayer", {1, KS_TYPE_TEXTOBJECT, 9, 0, 0}), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(GetErrorNumber(), 9);
    // Hidden, below the first: nothing more is lit.
    const int lit = Lit(0, 0, 320, 200);
    // The last argument 1 inserts the layer hidden. Taking position 1 pushes the earlier layer up
    // to position 2.
    ASSERT_EQ(Numbers("InsertLayer", {1, KS_TYPE_TEXTOBJECT, 2, 0, 0, 1}), 0);
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 2);
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 2), layer) << "inserted below";
    EXPECT_EQ(Lit(0, 0, 320, 200), lit);

    // The move commands are not part of the fixture, so the tests that use them initialise their
    // library themselves.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitMoveObjectLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    // With layers on the move takes the layer that shows the object, or makes one.
    ASSERT_EQ(Numbers("MoveTextObject", {1, 50, 60, 150, 100, 40}), 0);
    // Still two layers: the move found the one showing object 1 and did not add another. It ends
    // at 150, 100, which puts the shadow's corner at 147, 97.
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 2);
    EXPECT_EQ(TopLeftLit(), std::make_pair(147, 97));
    ASSERT_EQ(Call("FreeLayers"), 0);
    // No layer shows object 2 any more, so this move has to create one.
    ASSERT_EQ(Numbers("MoveTextObject", {2, 0, 0, 40, 20, 40}), 0);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 1)->type, KS_TYPE_TEXTOBJECT) << "a new layer shows it";
    EXPECT_EQ(Numbers("MoveTextObject", {9, 0, 0, 40, 20}), ERR_FINDTEXTOBJECT);
    // A move list's entry moves the layer that shows the object, or shows it on top first.
    ASSERT_EQ(Call("RemoveLayers"), 0);
    // The entry goes into list 3 and is carried out by DoMove. With no layer showing the object,
    // it first appears at 50, 60.
    ASSERT_EQ(Numbers("AddMove", {3, KS_TYPE_TEXTOBJECT, 1, 50, 60}), 0);
    ASSERT_EQ(Numbers("DoMove", {3}), 0);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 1)->type, KS_TYPE_TEXTOBJECT);
    EXPECT_EQ(TopLeftLit(), std::make_pair(47, 57));
    // Empties the list, so the second DoMove runs just the new entry and not the first one again.
    ASSERT_EQ(Numbers("ClearMove", {3}), 0);
    ASSERT_EQ(Numbers("AddMove", {3, KS_TYPE_TEXTOBJECT, 1, 100, 80}), 0);
    ASSERT_EQ(Numbers("DoMove", {3}), 0);
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 1) << "the shown object's layer moves";
    // The layer stores the origin, so its x is the plain 100, without the shadow's offset that the
    // pixel checks have to subtract.
    EXPECT_EQ(GetLayerByIndex(CurrentDrawTarget(), 1)->asset->x, 100);
    // Adding an entry does not look the object up; the missing number 9 is noticed when the list
    // runs.
    ASSERT_EQ(Numbers("AddMove", {4, KS_TYPE_TEXTOBJECT, 9, 0, 0}), 0);
    EXPECT_EQ(Numbers("DoMove", {4}), ERR_FINDTEXTOBJECT);
    // Nothing stays locked.
    EXPECT_EQ(Numbers("ScaleTextObject", {1, 40, 20}), 0);
    // The objects' locks are tested through a command that changes them. Both must accept it after
    // the moves above, including the failed ones.
    EXPECT_EQ(Numbers("ScaleTextObject", {2, 40, 20}), 0);
}

// The same kind of move with layers off, where the text is drawn straight onto the display and the
// background behind it has to be put back at each step.
TEST_F(TextLibrary, DirectMovesDrawTheTextObject) {
    Open(false);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitMoveObjectLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    ASSERT_EQ(Numbers("SetFontStyle", {32, 0x00FF00, 3, 7}), 0);
    ASSERT_EQ(IdText("CreateTextObject", 1, "MMM"), 0);
    ASSERT_EQ(Numbers("MoveTextObject", {1, 0, 0, 100, 50, 40}), 0);
    // TopLeftLit searches the whole window, so a pixel left behind anywhere on the way would give
    // a smaller position than 97, 47.
    EXPECT_EQ(TopLeftLit(), std::make_pair(97, 47)) << "the offsets go with the move";
    EXPECT_EQ(Window(97, 47), 0x00FF00u);
    EXPECT_EQ(Lit(0, 0, 90, 40), 0) << "the trail is restored";
    EXPECT_EQ(Numbers("FreeTextObject", {1}), 0) << "the move's lock is gone";
}

TEST_F(TextLibrary, TextOutTakesTheDrawingOptions) {
    // The sign of widthfactor picks the size check: a positive value scales the plain text's width
    // and height, 0 stands for a quarter turn with the sides swapped, and a negative one only asks
    // for a wider picture, as a shadow makes it.
    struct row {
        const char *what;
        bool layers;
        std::vector<tagvalue> options;
        // Expected lit extent relative to the plain text's: factors of width and height, and where
        // the text lies (exact left and top, -1: not checked).
        double widthfactor, heightfactor;
        int left, top;
        bool red; // whether a pixel of the shadow's red shows (red alone, of any strength)
    };
    // The row without options has to stay first, because its extent is the measure for the later
    // rows.
    const row rows[] = {
        {"no options", false, {}, 1, 1, 100, -1, false},
        {"scaled twice as wide", false, {{"scalex", 2}}, 2, 1, 100, -1, false},
        {"scaled on a layer", true, {{"scalex", 2}, {"scaley", 2}}, 2, 2, 100, -1, false},
        {"rotated a quarter", false, {{"rotate", 90}}, 0, 0, -1, -1, false},
        {"rotated on a layer", true, {{"rotate", 90}}, 0, 0, -1, -1, false},
        {"anchored right", false, {{"anchorx", 1}}, 1, 1, -1, -1, false},
        // A shadow is the layer's: with layers off the options' shadow draws nothing.
        {"a shadow with layers off",
         false,
         {{"shadow", 1}, {"shadowcolor", 0xFF0000}, {"shadowsize", 4}},
         1,
         1,
         100,
         -1,
         false},
        {"a red shadow on a layer",
         true,
         {{"shadow", 1}, {"shadowcolor", 0xFF0000}, {"shadowsize", 4}},
         -1,
         -1,
         100,
         -1,
         true},
    };
    auto extent = [&] {
        litbox b;
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++)
                if (Window(x, y))
                    b.left = std::min(b.left, x), b.top = std::min(b.top, y),
                    b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
        return b;
    };
    // Looks for a pixel with red but neither green nor blue. The text is white, so its smoothed
    // edges are greys such as 0x808080 and do not match, while a faint shadow pixel such as
    // 0x400000 does.
    auto hasred = [&] {
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++)
                if (const uint32_t c = Window(x, y); (c & 0xFFFF) == 0 && (c & 0xFF0000)) return true;
        return false;
    };
    litbox plain;
    int display = 1;
    for (const row &r : rows) {
        Open(r.layers, display++); // a fresh display for each
        // Font and colour are set again for each display, so that each row draws under the same
        // conditions as the plain one.
        ASSERT_EQ(Text("SetFont", ":::default_sans", {20}), 0);
        ASSERT_EQ(Numbers("SetFontColor", {0xFFFFFF}), 0);
        ASSERT_EQ(Call("TextOut",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, 100);
                           vm_PushNumber(S, 40);
                           vm_PushString(S, "Wide");
                           // Without options the fourth argument is left out altogether, not
                           // passed as an empty table.
                           if (!r.options.empty()) PushTags(S, r.options);
                       }),
                  0)
            << r.what;
        const litbox b = extent();
        if (r.layers) {
            EXPECT_EQ(CountLayers(CurrentDrawTarget()), 1) << r.what;
        }
        if (r.options.empty()) plain = b;
        // Guards the comparisons below: with an empty or tiny plain text, the tolerance of 3
        // pixels would let nearly anything pass.
        ASSERT_GT(plain.width(), 10);
        if (r.widthfactor < 0) {
            EXPECT_GT(b.width(), plain.width()) << r.what;
        } else if (r.widthfactor > 0) {
            // The tolerance grows with the factor, since scaling also enlarges the rounding at the
            // edges: 3 pixels at the plain size, 6 at twice the size.
            EXPECT_NEAR(b.width(), plain.width() * r.widthfactor, 3 * r.widthfactor) << r.what;
            EXPECT_NEAR(b.height(), plain.height() * r.heightfactor, 3 * r.heightfactor) << r.what;
        } else {
            // A quarter turn: the sides swap.
            EXPECT_NEAR(b.width(), plain.height(), 3) << r.what;
            EXPECT_NEAR(b.height(), plain.width(), 3) << r.what;
        }
        if (r.left >= 0) {
            EXPECT_NEAR(b.left, plain.left, 1) << r.what;
        }
        if (std::string(r.what) == "anchored right") {
            // An anchor of 1 puts the text's right end at x = 100. The box's right edge is
            // exclusive, so 100 is the exact value; one pixel more is allowed, and up to 4 less
            // for space after the last letter.
            EXPECT_LE(b.right, 101) << "the text ends at its position";
            EXPECT_GE(b.right, 100 - 4);
        }
        EXPECT_EQ(hasred(), r.red) << r.what;
    }
    // Options that cannot be: the errors of the options reader, and a size no bitmap can have.
    struct bad {
        std::vector<tagvalue> options;
        int error;
    };
    // These run on the last display opened above. A scale of 0 and an anchor beyond 1 are refused
    // as wrong usage, while a huge scale is valid as a number and fails when the bitmap is to be
    // made.
    const bad bads[] = {
        {{{"scalex", 0}}, ERR_WRONGUSAGE},
        {{{"anchorx", 2}}, ERR_WRONGUSAGE},
        {{{"scalex", 1e6}, {"scaley", 1e6}}, ERR_BITMAP},
    };
    for (const bad &r : bads)
        EXPECT_EQ(Call("TextOut",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, 0);
                           vm_PushNumber(S, 0);
                           vm_PushString(S, "x");
                           PushTags(S, r.options);
                       }),
                  r.error)
            << r.options[0].key;
}

TEST_F(TextLibrary, AttributesOfTextObjectsFontsAndDisplays) {
    Open(false);
    // A colour bitmap font: depth 2, pens 1 to 3 orange, green and blue.
    AddColourFont("textattrcolour");
    ASSERT_EQ(IdText("OpenFont", 1, ":::default_sans", {14}), 0);
    ASSERT_EQ(IdText("OpenFont", 2, "cfont", {6}), 0);
    // Makes the scalable font current before the object is created. The object's font rows and the
    // display rows in the table below rely on it.
    ASSERT_EQ(Numbers("UseFont", {1}), 0);
    ASSERT_EQ(IdText("CreateTextObject", 5, "Attr"), 0);
    const textobjectinfo *object = Object(5);
    ASSERT_NE(object, nullptr);
    // 2 to the power of 32 less 1, the number reported as transparent pen where there is none. It
    // has to be told apart from 0, which is a real pen and the colour font's answer.
    constexpr double kNone = 4294967295.0;
    struct row {
        int32_t type;
        double id;
        int32_t attribute;
        double number; // expected number (when text is NULL)
        const char *text;
        int error;
    };
    // The object's width and height are read while the table is built, so the first two rows
    // compare GetAttribute with the structure itself. Asking a font for its width or a text object
    // for its x position is an unknown attribute, whereas a missing id gives the find error of its
    // kind.
    const row rows[] = {
        {KS_TYPE_TEXTOBJECT, 5, ATTRWIDTH, double(object->width), nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRHEIGHT, double(object->height), nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRTEXT, 0, "Attr", 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRFONTNAME, 0, "Bitstream Vera Sans", 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRFONTSIZE, 14, nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRFONTSCALABLE, 1, nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRFONTTYPE, 2, nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRDEPTH, 32, nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRTRANSPARENTPEN, kNone, nullptr, 0},
        {KS_TYPE_TEXTOBJECT, 5, ATTRXPOS, 0, nullptr, ERR_UNKNOWNATTR},
        {KS_TYPE_TEXTOBJECT, 9, ATTRWIDTH, 0, nullptr, ERR_FINDTEXTOBJECT},
        {KS_TYPE_FONT, 1, ATTRFONTNAME, 0, "Bitstream Vera Sans", 0},
        {KS_TYPE_FONT, 1, ATTRFONTTRANSPARENTPEN, kNone, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTTYPE, 1, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTSCALABLE, 0, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTSIZE, 6, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTASCENDER, 4, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTDESCENDER, 2, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTDEPTH, 2, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRFONTTRANSPARENTPEN, 0, nullptr, 0},
        {KS_TYPE_FONT, 2, ATTRWIDTH, 0, nullptr, ERR_UNKNOWNATTR},
        {KS_TYPE_FONT, 7, ATTRFONTSIZE, 0, nullptr, ERR_FINDFONT2},
        // Displays answer with the current font, whichever display is named.
        {KS_TYPE_DISPLAY, 1, ATTRFONTNAME, 0, "Bitstream Vera Sans", 0},
        {KS_TYPE_DISPLAY, 1, ATTRFONTSIZE, 14, nullptr, 0},
    };
    for (const row &r : rows) {
        const int err = Call("GetAttribute", [&](vmstateinfo *S) {
            vm_PushNumber(S, r.type);
            vm_PushNumber(S, r.id);
            vm_PushNumber(S, r.attribute);
        });
        ASSERT_EQ(err, r.error) << r.type << " " << r.id << " " << r.attribute;
        // A refused query has no result to compare.
        if (r.error) continue;
        if (r.text)
            EXPECT_EQ(ResultText(), r.text) << r.type << " " << r.attribute;
        else
            EXPECT_EQ(Result(), r.number) << r.type << " " << r.attribute;
    }
    // The colour font's palette: four pens.
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_FONT, 2, ATTRFONTPALETTE}), 0);
    std::vector<double> palette;
    Run([&](vmstateinfo *S) {
        // Reads one index more than the font has pens, so a surplus fifth entry would make the
        // list too long and fail the comparison.
        for (int i = 0; i < 5; i++) {
            vm_RawGetIndex(S, 1, i);
            if (vm_GetType(S, -1) == VMT_NUMBER) palette.push_back(vm_ToNumber(S, -1));
            vm_SetTop(S, 1);
        }
    });
    EXPECT_EQ(palette, (std::vector<double>{0x000000, 0xFF8800, 0x00FF00, 0x0000FF}));
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_FONT, 1, ATTRFONTPALETTE}), 0);
    Run([&](vmstateinfo *S) {
        // The command succeeds for a font without pens and answers with a table whose entry 0 is
        // nil, so a script can index the result in both cases.
        vm_RawGetIndex(S, 1, 0);
        EXPECT_EQ(vm_GetType(S, -1), VMT_NIL) << "no palette for other fonts";
        vm_SetTop(S, 1);
    });
}

TEST_F(TextLibrary, ColourFontObjectsShowTheirPensColours) {
    Open(false);
    AddColourFont("textobjcolour");
    ASSERT_EQ(Text("SetFont", "cfont", {6}), 0);
    // White is none of the font's pens, so a glyph wrongly drawn in the text colour would show up
    // in the pixel checks.
    ASSERT_EQ(Numbers("SetFontColor", {0xFFFFFF}), 0);
    // Glyph A lights its column 0 in pen 1, B column 1 in pen 2, C column 2 in pen 3.
    ASSERT_EQ(IdText("CreateTextObject", 1, "ABC"), 0);
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 10, 10}), 0);
    const uint32_t expected[] = {0xFF8800, 0x00FF00, 0x0000FF};
    for (int g = 0; g < 3; g++) {
        EXPECT_EQ(Window(10 + 5 * g + g, 12), expected[g]) << "glyph " << g;
    }
    EXPECT_EQ(Lit(0, 0, 320, 200), 3 * 6) << "three columns of six pens, nothing in the text colour";
    // Turned half round, the rotation is exact: every pixel lands on its mirror in both axes.
    ASSERT_EQ(Numbers("CopyTextObject", {1, 2}), 0);
    // The copy is turned and the original stays upright, so both can be drawn and compared.
    ASSERT_EQ(Numbers("RotateTextObject", {2, 180}), 0);
    const textobjectinfo *one = Object(1), *two = Object(2);
    ASSERT_TRUE(one && two);
    // The loop below uses the first object's size for both pictures, so the sizes have to match
    // before any pixel is compared.
    ASSERT_EQ(two->width, one->width);
    ASSERT_EQ(two->height, one->height);
    ASSERT_EQ(Numbers("DisplayTextObject", {2, 10, 100}), 0);
    // A half turn sends pixel x, y to width - 1 - x, height - 1 - y: the top left corner of the
    // upright text is compared with the bottom right corner of the turned one.
    for (int y = 0; y < one->height; y++)
        for (int x = 0; x < one->width; x++)
            ASSERT_EQ(Window(10 + x, 10 + y), Window(10 + one->width - 1 - x, 100 + one->height - 1 - y))
                << x << "," << y;
}

// GetAttribute of a text layer: its text and the font it was drawn with; other layers have neither.
TEST_F(TextLibrary, TextLayersAnswerTheirTextAndFontRows) {
    Open(true);
    ASSERT_EQ(Call("TextOut",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 4);
                       vm_PushNumber(S, 5);
                       vm_PushString(S, "Hello");
                   }),
              0);
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_DISPLAY, 1, ATTRFONTSIZE}), 0);
    // The current font's size is asked for instead of written down, so the test does not depend on
    // which size is the default.
    const double size = Result();
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRTEXT}), 0);
    EXPECT_EQ(ResultText(), "Hello");
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRFONTSIZE}), 0);
    EXPECT_EQ(Result(), size);
    EXPECT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRTYPE}), 0);
    EXPECT_EQ(Result(), KS_TYPE_TEXTOUT);
    ASSERT_EQ(IdText("CreateTextObject", 1, "obj"), 0);
    // Position 0 puts the new layer on top, where it gets number 2 and leaves the text layer at 1.
    ASSERT_EQ(Numbers("InsertLayer", {0, KS_TYPE_TEXTOBJECT, 1, 0, 50}), 0);
    // A layer that shows a text object does not count as a text layer for this attribute, although
    // its picture is text. Its id attribute gives the object's number instead.
    EXPECT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 2, ATTRTEXT}), ERR_NOTXTLAYER);
    EXPECT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 2, ATTRID}), 0);
    EXPECT_EQ(Result(), 1);
}

TEST_F(TextLibrary, TextLayersGetTheTextEffectBorder) {
    struct row {
        const char *font;
        int fontsize, style; // style: EDGE (64), with ANTIALIAS (16) for a coverage image
        int border;
        int grow; // how much wider and higher the border image is than the layer image
    };
    // Up to a border of 7 the image grows by 2s + 1: 1 gives 3, 2 gives 5, 3 gives 7 and 7 gives
    // 15. A border of 9 uses the other method and grows by 2 * 9 = 18.
    const row rows[] = {
        {":::default_bitmap", 8, 64, 1, 3},      {":::default_bitmap", 8, 64, 3, 7},
        {":::default_sans", 20, 64 | 16, 2, 5},  {":::default_sans", 20, 64 | 16, 7, 15},
        {":::default_sans", 20, 64 | 16, 9, 18}, // from 8 on the general border: 2s
    };
    int display = 1;
    for (const row &r : rows) {
        Open(true, display++);
        ASSERT_EQ(Text("SetFont", r.font, {double(r.fontsize)}), 0);
        // Styles accumulate, so the style is cleared first. ANTIALIAS and EDGE are then added one
        // after the other, the latter with its colour and width.
        ASSERT_EQ(Numbers("SetFontStyle", {1}), 0);
        if (r.style & 16) {
            ASSERT_EQ(Numbers("SetFontStyle", {16}), 0);
        }
        ASSERT_EQ(Numbers("SetFontStyle", {64, 0xFF0000, double(r.border)}), 0);
        ASSERT_EQ(Call("TextOut",
                       [](vmstateinfo *S) {
                           vm_PushNumber(S, 40);
                           vm_PushNumber(S, 40);
                           vm_PushString(S, "Edge");
                       }),
                  0);
        ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), 1);
        ASSERT_NE(layer, nullptr);
        // The checks read the state the layer was last drawn with, which holds the border's
        // coverage image and its size.
        const layerstateinfo *b = layer->drawn;
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->borderalpha, nullptr) << r.font << " " << r.border;
        EXPECT_EQ(b->borderwidth, b->width + r.grow) << r.font << " " << r.border;
        EXPECT_EQ(b->borderheight, b->height + r.grow) << r.font << " " << r.border;
        // The dilated border is crisp: beside the letters lie runs of full border colour as wide
        // as the border, where the general border fades.
        int solid = 0;
        // Finds the longest horizontal run of pure border colour. The run starts at 0 on each line
        // and again after any other pixel, and the scan reaches one border width beyond the layer
        // on both sides.
        for (int y = b->top; y < b->top + b->height; y++)
            for (int x = b->left - r.border, run = 0; x <= b->left + b->width + r.border; x++) {
                run = Window(x, y) == 0xFF0000u ? run + 1 : 0;
                solid = std::max(solid, run);
            }
        if (r.border < 8) {
            EXPECT_GE(solid, r.border) << r.font << " " << r.border;
        }
        // The counter has already moved on to the next display, so 1 is taken off: the pictures
        // are numbered from 1 in the order of the rows.
        SaveWindow("text_border_" + std::to_string(display - 1) + ".png");
    }
}

// Text objects keep RGB pictures: a layer that shows one is no palette target, and text objects are
// none of the palette commands' target kinds.
TEST_F(TextLibrary, PaletteTargetsSeeTextObjectLayersWithoutPens) {
    Open(true);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitPaletteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    ASSERT_EQ(IdText("CreateTextObject", 1, "pens"), 0);
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 10, 10}), 0);
    ASSERT_EQ(CountLayers(CurrentDrawTarget()), 1);
    struct row {
        const char *what;
        const char *command;
        std::vector<double> args;
        int32_t type;
        int error;
    };
    // The first three rows address the layer and the last the text object itself. Both have the
    // number 1, so the type tag alone decides which error comes back.
    const row rows[] = {
        {"read a pen of the layer", "GetPen", {0}, KS_TYPE_LAYER, ERR_NEEDPALETTEIMAGE},
        {"read a pixel's pen of the layer", "ReadPen", {1, 1}, KS_TYPE_LAYER, ERR_NEEDPALETTEIMAGE},
        {"change a pen of the layer", "SetPalettePen", {1, 0, 0xFF0000}, KS_TYPE_LAYER, ERR_NEEDPALETTEIMAGE},
        {"a text object as target", "GetPen", {0}, KS_TYPE_TEXTOBJECT, ERR_WRONGUSAGE},
    };
    for (const row &r : rows) {
        EXPECT_EQ(Call(r.command,
                       [&](vmstateinfo *S) {
                           // The command's own numbers come first, and the target's type and id
                           // follow in a table as the last argument.
                           for (double a : r.args) vm_PushNumber(S, a);
                           PushTags(S, {{"type", double(r.type)}, {"id", 1}});
                       }),
                  r.error)
            << r.what;
    }
    // Changing an object that a layer shows can make a copy of it, so a rising count would reveal
    // that SetPalettePen had begun its work before refusing.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_TEXTOBJECT), 1) << "no copy was made for a change that failed";
    Run([](vmstateinfo *S) { FreePaletteLibrary(S); });
}

TEST_F(TextLibrary, SpritesAreMadeFromTextObjects) {
    Open(false);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitSpriteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    ASSERT_EQ(IdText("CreateTextObject", 1, "Sprite"), 0);
    const textobjectinfo *n = Object(1);
    ASSERT_NE(n, nullptr);
    struct row {
        const char *what;
        std::vector<double> args;
        int error;
    };
    // The arguments are the sprite's number, the source type and the source's number. The extra 8,
    // 8 of the last row ask for a grid of frames, which a text object does not accept.
    const row rows[] = {
        {"one frame of the object", {1, KS_TYPE_TEXTOBJECT, 1}, 0},
        {"a missing object", {2, KS_TYPE_TEXTOBJECT, 9}, ERR_FINDTEXTOBJECT},
        {"a grid is for brushes", {3, KS_TYPE_TEXTOBJECT, 1, 8, 8}, ERR_TOOMANYARGS},
    };
    for (const row &r : rows) EXPECT_EQ(Numbers("CreateSprite", r.args), r.error) << r.what;
    spritearrayinfo *sprite = nullptr;
    ASSERT_EQ(FindSprite(ksidinfo{1, nullptr}, &sprite, 0), 0);
    EXPECT_EQ(sprite->width, n->width);
    EXPECT_EQ(sprite->height, n->height);
    EXPECT_EQ(sprite->framecount, 1);
    // The sprite shows the object's pixels in the window (sprites are not in the picture).
    ASSERT_EQ(Numbers("DisplaySprite", {1, 10, 10}), 0);
    ASSERT_EQ(Numbers("DisplayTextObject", {1, 10, 100}), 0);
    int lit = 0;
    for (int y = 0; y < n->height; y++)
        for (int x = 0; x < n->width; x++) {
            // Reads the window's bitmap directly. With layers off Window would read the background
            // picture, where the sprite does not appear.
            const uint32_t shown = Pixel(d->windowbitmap, 10 + x, 10 + y);
            ASSERT_EQ(shown, Pixel(d->windowbitmap, 10 + x, 100 + y)) << x << "," << y;
            lit += shown != 0;
        }
    EXPECT_GT(lit, 20);
    // The sprite still exists at this point, so the object can be freed without the sprite being
    // removed first.
    EXPECT_EQ(Numbers("FreeTextObject", {1}), 0) << "the sprite keeps its own copy";
    Run([](vmstateinfo *S) { FreeSpriteLibrary(S); });
}

TEST_F(TextLibrary, CommandErrors) {
    Open(false);
    ASSERT_EQ(IdText("CreateTextObject", 1, "x"), 0);
    struct row {
        const char *name;
        // Stored as a function so that each command runs in the loop, in table order and after
        // object 1 exists, and not while the table is built.
        std::function<int()> call;
        int error;
    };
    const row rows[] = {
        {"free a missing number", [&] { return Numbers("FreeTextObject", {9}); }, ERR_FINDTEXTOBJECT},
        {"display a missing one",
         [&] {
             return Numbers("DisplayTextObject", {9, 0, 0});
         },
         ERR_FINDTEXTOBJECT},
        {"free a handle",
         [&] { return Call("FreeTextObject", [](vmstateinfo *S) { vm_PushLightUserdata(S, S); }); },
         ERR_FINDARRAY},
        {"create with encoding 2",
         [&] {
             return IdText("CreateTextObject", 3, "x", {kCenter, 0, 2});
         },
         ERR_WRONGUSAGE},
        {"scale below one pixel",
         [&] {
             return Numbers("ScaleTextObject", {1, 0, 10});
         },
         ERR_BADDIMENSIONS},
        {"TextOut frame 0", [&] { return TextOutWith("frame", 0); }, ERR_ANIMFRAME},
        {"TextOut wraptable not a table", [&] { return TextOutWith("wraptable", 3); }, ERR_TABEXPECTED3},
        {"TextOut encoding 2", [&] { return TextOutWith("encoding", 2); }, ERR_WRONGUSAGE},
    };
    for (const row &r : rows) EXPECT_EQ(r.call(), r.error) << r.name;
    // Called once more because the rows after the first one have raised other errors since, and
    // the error number belongs to the latest.
    EXPECT_EQ(Numbers("FreeTextObject", {9}), ERR_FINDTEXTOBJECT);
    EXPECT_EQ(GetErrorNumber(), 9);
    // TextOut draws at its position.
    ASSERT_EQ(Call("TextOut",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 100);
                       vm_PushNumber(S, 50);
                       vm_PushString(S, "TextOut");
                   }),
              0);
    const auto corner = TopLeftLit();
    // The first letter may begin a pixel or two right of its origin, so 100 to 102 is accepted.
    EXPECT_GE(corner.first, 100);
    EXPECT_LE(corner.first, 102);
    EXPECT_GE(corner.second, 50);
}

} // namespace

namespace {

// An event of the line editor's input.
struct keyevent {
    uint32_t type; // OSEV_CHARACTER, OSEV_KEY or OSEV_QUIT
    // A character for OSEV_CHARACTER and one of the key codes below for OSEV_KEY; a quit leaves it
    // at 0.
    uint32_t code;
    uint32_t qualifiers;
};
keyevent Ch(uint32_t c) { return {OSEV_CHARACTER, c, 0}; }
keyevent Key(uint32_t code, uint32_t qualifiers = 0) { return {OSEV_KEY, code, qualifiers}; }
std::vector<keyevent> Typed(const std::string &text) {
    std::vector<keyevent> out;
    // Read as unsigned char, so a byte above 127 keeps its value instead of turning into a huge
    // number when widened to 32 bits.
    for (unsigned char c : text) out.push_back(Ch(c));
    return out;
}
// Lets the tables write a line as typed text + keys + text. The left side is taken by value and
// extended, so lists used in several rows stay unchanged.
std::vector<keyevent> operator+(std::vector<keyevent> a, const std::vector<keyevent> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr uint32_t kRight = 258, kLeft = 259, kBackspace = 271, kTab = 272, kReturn = 274, kDel = 277,
                   kEscape = 275, kUp = 256, kDown = 257;

// Adds the event queue to the text fixture, so that a whole line of input can be queued before
// InKeyStr is called.
class LineInput : public TextLibrary {
protected:
    void SetUp() override {
        TextLibrary::SetUp();
        ASSERT_EQ(InitEventQueue(), 0);
    }
    void TearDown() override {
        // The abort flag outlives a test that stopped early, so it is cleared before anything is
        // freed. The queue is closed with L and thus before the parent's TearDown.
        vm_SetUserAbort(0);
        CloseEventQueue(L);
        TextLibrary::TearDown();
    }
    // Queues the events (a key is pressed and released), then calls InKeyStr with the arguments.
    int Type(const std::vector<keyevent> &events, const std::vector<double> &args) {
        // The events are all waiting when the command starts, so it needs no second thread to feed
        // it. A list therefore has to contain something that ends the line, such as return or a
        // quit, unless an abort does.
        for (const keyevent &e : events) {
            if (e.type == OSEV_KEY) {
                // The value 1 is the press and 0 the release, both with the same qualifiers.
                PostOSEvent(d, OSEV_KEY, 1, e.qualifiers, e.code, nullptr);
                PostOSEvent(d, OSEV_KEY, 0, e.qualifiers, e.code, nullptr);
            } else {
                // A quit concerns no particular display and is posted without one.
                PostOSEvent(e.type == OSEV_QUIT ? nullptr : d, e.type, 0, 0, e.code, nullptr);
            }
        }
        return Numbers("InKeyStr", args);
    }
};

TEST_F(LineInput, EditingKeysAndTypes) {
    Open(true);
    struct row {
        const char *name;
        std::vector<keyevent> events;
        // InKeyStr's arguments: the kind of characters allowed, the longest length (0 still lets
        // whole lines through), 1 for a password and 1 for a cursor that can be moved.
        std::vector<double> args;
        std::string result;
    };
    const std::vector<keyevent> enter{Key(kReturn)};
    // Refused characters are skipped and do not count: "1a2b34" with a limit of 3 keeps 1, 2 and 3
    // and drops the 4. In "del inside" two steps left put the cursor behind the a, del removes the
    // b, right steps behind the c, and d gives "acd". The "!" in "Hello 123!" falls to its kind,
    // as 9 characters are below the limit of 10.
    const row rows[] = {
        {"numbers only, the fourth refused", Typed("1a2b34") + enter, {3, 3}, "123"},
        {"password", Typed("ab c") + enter, {0, 0, 1}, "ab c"},
        {"backspace at the start, del at the end",
         std::vector<keyevent>{Key(kBackspace)} + Typed("ab") + std::vector<keyevent>{Key(kDel)} + enter,
         {0},
         "ab"},
        {"backspace", Typed("abc") + std::vector<keyevent>{Key(kBackspace)} + enter, {0}, "ab"},
        {"tab is a space", Typed("a") + std::vector<keyevent>{Key(kTab)} + Typed("b") + enter, {0}, "a b"},
        {"escape, up and down do nothing",
         Typed("a") + std::vector<keyevent>{Key(kEscape), Key(kUp), Key(kDown)} + Typed("b") + enter,
         {0},
         "ab"},
        {"left with a cursor inserts inside",
         Typed("ac") + std::vector<keyevent>{Key(kLeft)} + Typed("b") + enter,
         {0, 0, 0, 1},
         "abc"},
        {"left without a cursor does nothing",
         Typed("ac") + std::vector<keyevent>{Key(kLeft)} + Typed("b") + enter,
         {0},
         "acb"},
        {"del inside",
         Typed("abc") + std::vector<keyevent>{Key(kLeft), Key(kLeft), Key(kDel), Key(kRight)} + Typed("d") +
             enter,
         {0, 0, 0, 1},
         "acd"},
        {"hex digits", Typed("0aG9fz") + enter, {4}, "0a9f"},
        {"letters and space", Typed("a1 b!") + enter, {2}, "a b"},
        {"letters, digits and space", Typed("Hello 123!") + enter, {1, 10}, "Hello 123"},
        {"a quit request finishes the line",
         Typed("xy") + std::vector<keyevent>{{OSEV_QUIT, 0, 0}},
         {0},
         "xy"},
        {"an unknown type takes nothing", Typed("ab") + enter, {7}, ""},
    };
    for (const row &r : rows) {
        // Each line starts at the same place, whatever the row before left as the cursor position.
        ASSERT_EQ(Numbers("Locate", {0, 0}), 0);
        ASSERT_EQ(Type(r.events, r.args), 0) << r.name;
        EXPECT_EQ(ResultText(), r.result) << r.name;
        EXPECT_EQ(CountLayers(CurrentDrawTarget()), r.result.empty() ? 0 : 1)
            << r.name << ": only the finished line stays as a layer";
        // The full width of the display, 320 - 1: a margin changed during input must be back
        // afterwards.
        EXPECT_EQ(d->rightmargin, 319) << r.name;
        // Clears the finished line, so the next row's layer count starts at 0 again.
        ASSERT_EQ(Call("FreeLayers"), 0);
    }
}

TEST_F(LineInput, PasswordEchoesStars) {
    Open(false);
    ASSERT_EQ(Type(Typed("abc") + std::vector<keyevent>{Key(kReturn)}, {0, 0, 1}), 0);
    EXPECT_EQ(ResultText(), "abc");
    ASSERT_EQ(Numbers("Locate", {0, 50}), 0);
    // The reference picture is printed 50 lines lower. Comparing a strip wider than the stars also
    // shows that nothing else, such as a cursor, is left beside them.
    ASSERT_EQ(Text("Print", "***"), 0);
    int lit = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 40; x++) {
            ASSERT_EQ(Window(x, y), Window(x, y + 50)) << x << "," << y;
            lit += Window(x, y) != 0;
        }
    // Without this, two blank strips would pass as equal.
    EXPECT_GT(lit, 10);
}

TEST_F(LineInput, LayersOffLeaveTheLineInThePicture) {
    Open(false);
    ASSERT_EQ(Numbers("Locate", {10, 20}), 0);
    ASSERT_EQ(Type(Typed("line") + std::vector<keyevent>{Key(kReturn)}, {0, 0, 0, 1}), 0);
    EXPECT_EQ(ResultText(), "line");
    // Input must not leave layers switched on for a display that had them off.
    EXPECT_EQ(d->layers, 0u);
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 0);
    EXPECT_GT(Lit(10, 20, 10 + int(Width("line")), 28), 10) << "drawn into the picture";
    // The cursor stands right behind the typed line and stays on its own line, as after Print and
    // unlike NPrint.
    EXPECT_EQ(d->cursorx, 10 + int(Width("line")));
    EXPECT_EQ(d->cursory, 20);
}

TEST_F(LineInput, UserAbortRestoresTheDisplay) {
    Open(false);
    // Saved beforehand, so the check is for the margin as it was and not for a fixed number.
    const int32_t right = d->rightmargin;
    // The flag is set before the command starts and the events hold no return, so the abort is
    // what ends the input.
    vm_SetUserAbort(1);
    EXPECT_EQ(Type(Typed("abc"), {0, 0, 0, 1}), ERR_USERABORT);
    // Cleared at once, so that the later InKeyStr is refused for the refresh batch and not for the
    // abort.
    vm_SetUserAbort(0);
    EXPECT_EQ(d->layers, 0u);
    EXPECT_EQ(CountLayers(CurrentDrawTarget()), 0);
    EXPECT_EQ(d->rightmargin, right);
    EXPECT_EQ(Lit(0, 0, 320, 200), 0) << "nothing of the line stays";
    // Inside a refresh batch the command is refused.
    d->blit.refreshbatch = 1;
    EXPECT_EQ(Numbers("InKeyStr", {0}), ERR_BEGINREFRESH);
    // Set back so that closing the display finds no open batch.
    d->blit.refreshbatch = 0;
}

TEST_F(LineInput, PasteInsertsWhatFits) {
    Open(true);
    ksos_clipboardinfo clip{};
    // The structure's text pointer is not const, hence the cast of the literal.
    clip.text = const_cast<char *>("12345678");
    if (ksos_SetClipboard(KSOS_CLIP_TEXT, &clip) != 0) GTEST_SKIP() << "no clipboard on this video driver";
    // The paste arrives as the v key with the left control qualifier. One character is already
    // there and the limit is 5, so the first 4 of the 8 clipboard characters fit and the rest are
    // dropped.
    ASSERT_EQ(Type(Typed("a") + std::vector<keyevent>{Key('v', KSQUAL_LCONTROL), Key(kReturn)}, {0, 5}), 0);
    EXPECT_EQ(ResultText(), "a1234");
}

} // namespace

namespace {

// The border image of a text layer: 2s + 1 larger, the source spread over the square of offsets.
TEST(TextEffect, BorderImageIsTheImageSpreadOverTheSquare) {
    constexpr int w = 10, h = 8;
    bitmapinfo *alpha = CreateAlphaBitmap(w, h, 1, nullptr, 0);
    bitmapinfo *mask = CreateMaskBitmap(nullptr, w, h, 1, nullptr, 0);
    ASSERT_TRUE(alpha && mask);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(alpha, &bits, &bpr, 1);
    // One fully covered pixel at 3, 3 in an otherwise empty image, so whatever lies in the border
    // image can be traced back to it.
    bits[3 * bpr + 3] = 255;
    UnlockPlanePixels(lock);
    lock = LockPlanePixels(mask, &bits, &bpr, 1);
    // The mask holds one bit per pixel with the leftmost in the highest bit: 0x80 is x = 0, so
    // 0x10 is x = 3.
    bits[3 * bpr] = 0x10; // pixel (3, 3)
    UnlockPlanePixels(lock);
    struct row {
        int size;
        bool alphaimage;
        int opacity, palettemode, pen;
        int inside, outside, background; // values at (3+s, 3+s), at (2, 2) and the transparent pen
    };
    // For a coverage source the expected value is 255 / (2s + 1): 51 for size 2 and 17 for size 7,
    // and size 9 gives the same as 7. For a mask the opaque border is a pen image whose background
    // must differ from the border's pen, so pen 0 moves the background to 1. A translucent border
    // is an alpha plane instead, with no background pen.
    const row rows[] = {
        {2, true, 255, 0, 3, 255 / 5, 0, -1},  {7, true, 255, 0, 3, 255 / 15, 0, -1},
        {9, true, 255, 0, 3, 255 / 15, 0, -1},                                 // sizes above 7 are 7
        {1, false, 255, 0, 5, 5, 0, 0},        {1, false, 255, 1, 5, 1, 0, 0}, // palette mode: pen 1
        {1, false, 255, 0, 0, 0, 1, 1},    // pen 0 on a background of pen 1
        {3, false, 128, 0, 5, 255, 0, -1}, // translucent: an alpha plane
    };
    for (const row &r : rows) {
        layerimageinfo image{};
        image.width = w, image.height = h;
        // Just one of the two planes is set; the other stays null from the initialisation and so
        // tells which kind of source the image is.
        if (r.alphaimage)
            image.bitmaps.alpha = alpha;
        else
            image.bitmaps.mask = mask;
        texteffectinfo e;
        ASSERT_EQ(RenderTextEffect(image, 0xFF0000, r.pen, r.opacity, r.size, r.palettemode, &e), 0);
        // The same limit of 7 the effect applies, so the sizes and positions below hold for the
        // row with size 9 too.
        const int s = std::min(r.size, 7);
        EXPECT_EQ(e.width, w + 2 * s + 1) << r.size;
        EXPECT_EQ(e.height, h + 2 * s + 1) << r.size;
        // The result is shifted back by s. The square from 3 to 3 + 2s in the border image thus
        // lies at 3 - s to 3 + s over the text, centred on the source pixel.
        EXPECT_EQ(e.offsetx, -s);
        EXPECT_EQ(e.pen, r.background) << r.size << " " << r.pen;
        // An opaque border from a mask gives pens in chunky; the other cases give coverage in
        // alpha.
        bitmapinfo *plane = e.chunky ? e.chunky : e.alpha;
        ASSERT_NE(plane, nullptr);
        lock = LockPlanePixels(plane, &bits, &bpr, 0);
        // The source pixel (3, 3) reaches (3 .. 3 + 2s) in both directions.
        EXPECT_EQ(bits[(3 + s) * bpr + 3 + s], r.inside) << r.size << " " << r.pen;
        // The last line of the square, at its first column. The line below it, checked last, has
        // to be outside already, which fixes the lower edge exactly.
        EXPECT_EQ(bits[(3 + 2 * s) * bpr + 3], r.inside) << r.size << " " << r.pen;
        EXPECT_EQ(bits[2 * bpr + 2], r.outside) << r.size << " " << r.pen;
        EXPECT_EQ(bits[(4 + 2 * s) * bpr + 3], r.outside) << r.size << " " << r.pen;
        UnlockPlanePixels(lock);
        if (e.palette && r.palettemode) {
            // In palette mode the border was drawn with pen 1, so entry 1 must hold the border
            // colour that was passed in.
            EXPECT_EQ(e.palette[1], 0xFF0000u);
        }
        // Each round's result is released by itself, while the two source bitmaps serve the whole
        // table and are deleted after the loop.
        FreeTextEffect(&e);
    }
    DeleteAlphaBitmap(alpha);
    DeleteMaskBitmap(mask);
}

} // namespace
