// The "palette" library's commands as scripts call them: creating palettes from standard palettes,
// colour tables and options; the palette file written byte for byte and read back through the
// picture loaders (also from PNG files and refused for JPEGs); a full device and a missing folder;
// cycling, copying pens, effects, gradients and standard palettes on palette objects; extraction
// from brushes; the selected target's pen operations; and the pens of the draw style and the text
// settings.
#include "palette_fixture.h"

#include "../../gfx/picture_files.h"
#include "core/applet/declarations.h"
#include "core/applet/preprocessor.h"
#include "core/appletinfo.h"
#include "core/clargs.h"
#include "draw/palettes/palettes.h"
#include "draw/shapes/drawstyle.h"
#include "gfx/drawmodes.h"
#include "image/brush.h"
#include "text/fonts/fonts.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using picturefiles::ReadBytes;
using picturefiles::TempPath;
using pusher = std::function<void(vmstateinfo *)>;

// Argument builders.
pusher Num(double v) {
    // The value is captured by copy, so a pusher can wait in a case table and push its argument
    // later, when Call runs it with the VM state.
    return [v](vmstateinfo *S) { vm_PushNumber(S, v); };
}
pusher Nil() {
    return [](vmstateinfo *S) { vm_PushNil(S); };
}
pusher Str(std::string s) {
    // The closure owns its copy of the text. Capturing a pointer or reference instead would leave
    // it dangling once Str has returned.
    return [s](vmstateinfo *S) { vm_PushString(S, s.c_str()); };
}
pusher List(std::vector<double> items) {
    return [items](vmstateinfo *S) {
        // The table becomes the pusher's single argument. Items are stored from index 0, not 1,
        // because the commands read pen 0 from index 0: List({0xFF0000, 0x00FF00}) gives pen 0 red
        // and pen 1 green.
        vm_NewTable(S);
        for (size_t i = 0; i < items.size(); i++) {
            vm_PushNumber(S, items[i]);
            // With the value on top of the stack, the table sits one below it at -2.
            vm_RawSetIndex(S, -2, int(i));
        }
    };
}
pusher Fields(std::vector<std::pair<std::string, double>> fields) {
    return [fields](vmstateinfo *S) {
        vm_NewTable(S);
        // The new table stays on top of the stack during the loop, which is where SetFieldNumber
        // finds it, and it is left there as one argument.
        for (const auto &[name, v] : fields) SetFieldNumber(S, name.c_str(), v);
    };
}
pusher All(std::vector<pusher> args) {
    return [args](vmstateinfo *S) {
        // Pushers run from left to right, so the first one in the list becomes the command's first
        // argument. Each must leave exactly one value on the stack, or the arguments after it
        // shift.
        for (const auto &a : args) a(S);
    };
}

// Fixture for running palette commands and then looking at the palette objects directly. Do goes
// through the script interface, while Make and Numbered use the C++ functions AllocPalette and
// FindPalette, so a test can set up or check a palette without relying on the command under test.
class PaletteLibrary : public BrushAndPaletteLibraries {
protected:
    int Do(const char *command, std::vector<pusher> args) { return Call(command, All(std::move(args))); }

    // Gives null when no palette has that number, which tests also use to prove that a failed
    // command left nothing behind. The pointer refers to the library's own object, so it shows
    // later in-place changes, but it must be fetched again after the number has been given to a
    // new palette.
    palettearrayinfo *Numbered(int number) {
        palettearrayinfo *p = nullptr;
        const ksidinfo id{number, nullptr};
        return FindPalette(&id, &p) == 0 ? p : nullptr;
    }
    // Palette 3, extracted from an object made of palette 1 (depth 2, transparent pen 2).
    void ExpectExtractedFromPalette1(uint32_t cycles) {
        const palettearrayinfo *x = Numbered(3);
        // ASSERT leaves just this helper, not the calling test. It is still needed here, as the
        // lines below dereference the pointer.
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->depth, 2u);
        // Palette 1 must still hold what the extracted object was made from, because the expected
        // colours are read from it now and not from constants.
        EXPECT_EQ(Pens(x, 4), Pens(Numbered(1), 4));
        EXPECT_EQ(x->transparentpen, 2);
        EXPECT_EQ(x->cyclecount, cycles);
    }
    // Palette object `number` with the given colours in its first pens.
    palettearrayinfo *Make(int number, uint32_t depth, std::vector<uint32_t> colours,
                           int32_t transparentpen = -1, std::vector<cyclerangeinfo> cycles = {}) {
        // AllocPalette is handed a full table of 256 colours, so the pens without a given colour
        // are 0. Tests rely on this when they expect zeros behind the listed colours. At most 256
        // colours may be passed.
        uint32_t all[256] = {};
        for (size_t k = 0; k < colours.size(); k++) all[k] = colours[k];
        ksidinfo id{number, nullptr};
        // EXPECT is used since the ASSERT macros return without a value and so do not compile in a
        // function that returns a pointer. On failure the result comes from Numbered and may be
        // null.
        EXPECT_EQ(
            AllocPalette(&id, all, depth, transparentpen, cycles.data(), uint32_t(cycles.size()), nullptr),
            0);
        return Numbered(number);
    }
    // Returns a copy, so the result compares by value and prints in full when a test fails. The
    // count may go past the palette's depth, up to the 256 entries of the table, to look at pens
    // that are not in use.
    static std::vector<uint32_t> Pens(const palettearrayinfo *p, uint32_t count) {
        return std::vector<uint32_t>(p->colours, p->colours + count);
    }
};

// Six different colours with a zero top byte, so a moved or copied pen can be recognised by its
// value and compares equal after a command has masked its colours.
constexpr uint32_t A = 0x111111, B = 0x222222, C = 0x333333, D = 0x444444, E = 0x555555, F = 0x666666;

TEST_F(PaletteLibrary, CreatePaletteFromStandardPalettesTablesAndOptions) {
    uint32_t cga[256], cgadepth = 0, deflt[256], defdepth = 0;
    // The expected colours come from the same function that serves the standard palettes. The test
    // therefore checks that the command picks the right table and depth, not the colour values in
    // that table.
    ASSERT_TRUE(GetStandardPalette(PALETTE_CGA, cga, &cgadepth));
    ASSERT_TRUE(GetStandardPalette(PALETTE_DEFAULT, deflt, &defdepth));
    const struct {
        const char *what;
        std::vector<pusher> args;
        int error;
        uint32_t depth;
        int32_t transparentpen;
        // Holds four entries: pens 0, 1 and 2, then the last pen of the depth. At depth 8 the
        // fourth is pen 255, at depth 4 pen 15, and at depth 1 it is pen 1 again, which is why
        // that row lists 0x00FF00 twice.
        std::vector<uint32_t> first; // the first pens
        uint32_t cycles;
    } cases[] = {
        {"the default palette", {Num(1)}, 0, 8, -1, {deflt[0], deflt[1], deflt[2], deflt[255]}, 0},
        {"CGA keeps its own depth",
         {Num(1), Num(PALETTE_CGA), Fields({{"depth", 8}})},
         0,
         4,
         -1,
         {cga[0], cga[1], cga[2], cga[15]},
         0},
        {"a colour table of depth 1",
         {Num(1), List({0xFF0000, 0x00FF00}), Fields({{"depth", 1}})},
         0,
         1,
         -1,
         {0xFF0000, 0x00FF00, 0, 0x00FF00},
         0},
        {"colours lose their top byte",
         {Num(1), List({double(0xFF123456u)}), Fields({{"depth", 2}})},
         0,
         2,
         -1,
         {0x123456, 0, 0, 0},
         0},
        {"a transparent pen",
         {Num(1), List({A, B, C, D}), Fields({{"depth", 2}, {"transparentpen", 3}})},
         0,
         2,
         3,
         {A, B, C, D},
         0},
        {"NOPEN as no transparent pen",
         {Num(1), List({A}), Fields({{"depth", 2}, {"transparentpen", 4294967295.0}})},
         0,
         2,
         -1,
         {A, 0, 0, 0},
         0},
        {"depth 0", {Num(1), Nil(), Fields({{"depth", 0}})}, ERR_DEPTHRANGE, 0, 0, {}, 0},
        {"depth 9", {Num(1), Nil(), Fields({{"depth", 9}})}, ERR_DEPTHRANGE, 0, 0, {}, 0},
        {"a transparent pen past the depth",
         {Num(1), List({A}), Fields({{"depth", 2}, {"transparentpen", 4}})},
         ERR_PENRANGE,
         0,
         0,
         {},
         0},
        {"a standard palette smaller than the transparent pen",
         {Num(1), Num(PALETTE_MONOCHROME), Fields({{"transparentpen", 5}})},
         ERR_PENRANGE,
         0,
         0,
         {},
         0},
        {"an unknown standard palette", {Num(1), Num(-5000)}, ERR_UNKNOWNPALETTE, 0, 0, {}, 0},
        {"a colour that is text",
         {Num(1),
          [](vmstateinfo *S) {
              // Built by hand because List can hold numbers only.
              vm_NewTable(S);
              vm_PushString(S, "red");
              vm_RawSetIndex(S, -2, 1);
          }},
         ERR_NUMEXPECTED,
         0,
         0,
         {},
         0},
        {"options that are no table", {Num(1), Nil(), Num(3)}, ERR_TABEXPECTED, 0, 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share id 1, so a successful row replaces the palette of the row before it.
        // ASSERT stops the test on a wrong result, as the checks below would otherwise look at an
        // older palette.
        ASSERT_EQ(Do("CreatePalette", c.args), c.error);
        // Rows with an error leave the list of expected pens empty, so going on would index past
        // its end.
        if (c.error) continue;
        const palettearrayinfo *p = Numbered(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->depth, c.depth);
        EXPECT_EQ(p->transparentpen, c.transparentpen);
        EXPECT_EQ(p->colours[0], c.first[0]);
        EXPECT_EQ(p->colours[1], c.first[1]);
        EXPECT_EQ(p->colours[2], c.first[2]);
        // The last pen in use is 2 to the power of the depth, minus 1: depth 2 gives (1 << 2) - 1
        // = 3.
        EXPECT_EQ(p->colours[(1u << c.depth) - 1], c.first[3]);
        EXPECT_EQ(p->cyclecount, c.cycles);
    }
}

TEST_F(PaletteLibrary, CreatePaletteWithNilReturnsAHandleAndReadsCycleTables) {
    ASSERT_EQ(Do("CreatePalette", {Nil(), List({0xFF0000, 0x00FF00}), Fields({{"depth", 1}})}), 0);
    // With nil as id the command returns the new object as its one result, where a number would
    // have named it. The handle is then looked up through the second field of ksidinfo, with 0 in
    // the number field.
    ASSERT_EQ(results, 1);
    ASSERT_TRUE(vm_IsUserdata(L, 1));
    palettearrayinfo *p = nullptr;
    const ksidinfo handle{0, vm_ToUserdata(L, 1)};
    ASSERT_EQ(FindPalette(&handle, &p), 0);
    EXPECT_EQ(Pens(p, 2), (std::vector<uint32_t>{0xFF0000, 0x00FF00}));

    // "cycle": a table of ranges, or an error naming the field.
    const auto withCycle = [](pusher cycle) {
        // Builds the options {depth = 2, cycle = ...}. The given pusher must leave exactly one
        // value, because vm_SetTable expects the key and the value on top of the table, which is
        // then at -3.
        return [cycle](vmstateinfo *S) {
            vm_NewTable(S);
            SetFieldNumber(S, "depth", 2);
            vm_PushString(S, "cycle");
            cycle(S);
            vm_SetTable(S, -3);
        };
    };
    const pusher ranges = [](vmstateinfo *S) {
        // The outer table is the list of ranges and the inner one a single range. The inner table
        // is filled first and then stored at index 0, since the list counts from 0 like the colour
        // tables.
        vm_NewTable(S);
        vm_NewTable(S);
        SetFieldNumber(S, "low", 1), SetFieldNumber(S, "high", 3), SetFieldNumber(S, "rate", 7);
        vm_RawSetIndex(S, -2, 0);
    };
    ASSERT_EQ(Do("CreatePalette", {Num(2), Nil(), withCycle(ranges)}), 0);
    p = Numbered(2);
    ASSERT_EQ(p->cyclecount, 1u);
    EXPECT_EQ(p->cycles[0].low, 1);
    EXPECT_EQ(p->cycles[0].high, 3);
    EXPECT_EQ(p->cycles[0].rate, 7);
    EXPECT_EQ(p->depth, 8u) << "a standard palette's depth replaces the depth option";
    // The options are a table here, but their cycle field is the number 5. That gives a different
    // error from options that are no table at all, and the error string carries the field's name.
    EXPECT_EQ(Do("CreatePalette", {Num(3), Nil(), withCycle(Num(5))}), ERR_TABEXPECTED2);
    EXPECT_STREQ(GetErrorString(), "cycle");
    // A numbered id replaces the object of that number.
    ASSERT_EQ(Do("CreatePalette", {Num(2), Num(PALETTE_MONOCHROME)}), 0);
    // The palette is looked up again, because the pointer fetched earlier belonged to the object
    // that was just replaced. The cycle range of the old palette does not carry over.
    EXPECT_EQ(Numbered(2)->depth, 1u);
    EXPECT_EQ(Numbered(2)->cyclecount, 0u);
}

// Depth 2, colours A B C D, transparent pen 3, one cycle range.
std::vector<uint8_t> ExpectedDepth2File() {
    // Lengths are big-endian and leave out the eight bytes of chunk name and length. The FORM
    // length is 4 for ILBM, 28 for BMHD, 20 for CMAP and 16 for CRNG, together 68, so the file has
    // 76 bytes. CMAP holds 4 pens of 3 bytes, 12 in all. In CRNG two zero bytes come before the
    // rate 0x1234, the flags 1 and the pens 1 and 3.
    return {'F',  'O',  'R', 'M', 0,   0,   0, 68, 'I',  'L',  'B',  'M',  'B',  'M',  'H',  'D',  0,    0,
            0,    20,   0,   0,   0,   0,   0, 0,  0,    0, // width, height, x, y
            2,    2,    0,   0,                             // planes, masking, compression, pad
            0,    3,    0,   0,   0,   0,   0, 0,           // transparent pen, aspect, page size
            'C',  'M',  'A', 'P', 0,   0,   0, 12, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x44,
            0x44, 0x44, 'C', 'R', 'N', 'G', 0, 0,  0,    8,    0,    0,    0x12, 0x34, 0,    1,    1,    3};
}

TEST_F(PaletteLibrary, SavePaletteWritesTheIffLayoutAndLoadPaletteReadsItBack) {
    // The fields are rate, flags, low and high. The two bytes of the rate differ, so writing or
    // reading them in the wrong order would show.
    const cyclerangeinfo range{0x1234, 1, 1, 3};
    Make(1, 2, {A, B, C, D}, 3, {range});
    const std::string file = TempPath("depth2.iff");
    // Removes the result of an earlier run, so the bytes compared below can only come from this
    // call.
    std::remove(file.c_str());
    ASSERT_EQ(Do("SavePalette", {Num(1), Str(file)}), 0);
    const std::vector<uint8_t> bytes = ReadBytes(file);
    EXPECT_EQ(bytes.size(), 76u);
    EXPECT_EQ(bytes, ExpectedDepth2File());

    // Loads under a new number, so the checks see what the file holds and not the palette it was
    // saved from.
    ASSERT_EQ(Do("LoadPalette", {Num(2), Str(file)}), 0);
    const palettearrayinfo *p = Numbered(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 2u);
    EXPECT_EQ(Pens(p, 4), (std::vector<uint32_t>{A, B, C, D}));
    EXPECT_EQ(p->transparentpen, 3);
    ASSERT_EQ(p->cyclecount, 1u);
    EXPECT_EQ(p->cycles[0].rate, 0x1234);
    EXPECT_EQ(p->cycles[0].flags, 1);
    EXPECT_EQ(p->cycles[0].low, 1);
    EXPECT_EQ(p->cycles[0].high, 3);

    // A file without pixels serves palettes only: as a picture it is refused.
    EXPECT_NE(Do("LoadBrush", {Num(9), Str(file)}), 0);

    // Depth 8 without transparent pen or ranges, through a handle.
    uint32_t deflt[256], depth = 0;
    ASSERT_TRUE(GetStandardPalette(PALETTE_DEFAULT, deflt, &depth));
    ASSERT_EQ(Do("CreatePalette", {Num(3)}), 0);
    const std::string big = TempPath("depth8.iff");
    ASSERT_EQ(Do("SavePalette", {Num(3), Str(big)}), 0);
    // The 48 bytes are 12 for the FORM header with its type, 28 for BMHD and 8 for the CMAP
    // header. The colours take 256 times 3, or 768 bytes. With no cycle range there is no CRNG
    // chunk.
    EXPECT_EQ(ReadBytes(big).size(), 48u + 768u);
    ASSERT_EQ(Do("LoadPalette", {Nil(), Str(big)}), 0);
    ASSERT_EQ(results, 1);
    palettearrayinfo *loaded = nullptr;
    const ksidinfo handle{0, vm_ToUserdata(L, 1)};
    ASSERT_EQ(FindPalette(&handle, &loaded), 0);
    EXPECT_EQ(loaded->depth, 8u);
    EXPECT_EQ(loaded->transparentpen, -1);
    EXPECT_EQ(Pens(loaded, 256), std::vector<uint32_t>(deflt, deflt + 256));
}

TEST_F(PaletteLibrary, LoadPaletteTakesPalettesOfOtherFormatsAndRefusesFilesWithout) {
    // The two pixels use colours 0 and 1, yet the file lists three. The third must be loaded too,
    // which shows that the palette comes from the file's colour list and not from the pixels.
    picturefiles::pngimage png{
        2, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1}, {{0xFF, 0, 0}, {0, 0x80, 0}, {1, 2, 3}}, {}};
    const std::string pngfile = TempPath("palette.png");
    ASSERT_TRUE(picturefiles::WritePngFile(pngfile, png));
    ASSERT_EQ(Do("LoadPalette", {Num(1), Str(pngfile)}), 0);
    const palettearrayinfo *p = Numbered(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Pens(p, 3), (std::vector<uint32_t>{0xFF0000, 0x008000, 0x010203}));

    const std::string jpeg = TempPath("nopalette.jpg");
    ASSERT_TRUE(picturefiles::WriteJpegFile(
        jpeg, picturefiles::jpegrecipe{2, 1, false, false, 0, {1, 2, 3, 4, 5, 6}}));
    EXPECT_EQ(Do("LoadPalette", {Num(2), Str(jpeg)}), ERR_NOPALETTE);
    // A refused load must not leave a half-made palette under the requested number.
    EXPECT_EQ(Numbered(2), nullptr);
    EXPECT_EQ(Do("LoadPalette", {Num(2), Str(TempPath("missing.iff"))}), ERR_READFILE);
    // A truncated palette file is refused, never read past its end.
    const std::vector<uint8_t> whole = ExpectedDepth2File();
    // The cuts fall at different places of the layout: 10 is inside the type of the FORM header,
    // 40 comes after BMHD and just before CMAP, and 50 leaves two of the twelve colour bytes. The
    // FORM length still says 68, so the loader cannot rely on it.
    for (size_t cut : {size_t(10), size_t(40), size_t(50)}) {
        SCOPED_TRACE(cut);
        const std::string part = TempPath("cut.iff");
        picturefiles::WriteBytes(part, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        EXPECT_NE(Do("LoadPalette", {Num(3), Str(part)}), 0);
    }
}

TEST_F(PaletteLibrary, SavePaletteReportsEveryFailureToWrite) {
    Make(1, 2, {A, B, C, D});
    // The two rows fail at different moments. /dev/full can be opened but takes no data, which
    // gives ERR_WRITE. In a missing folder the file cannot be created, which gives ERR_WRITEFILE
    // with the path as error string.
    const struct {
        const char *what;
        std::string file;
        int error;
        std::string errorstring;
    } cases[] = {
        {"a full device", "/dev/full", ERR_WRITE, ""},
        {"a folder that does not exist", TempPath("no/such/folder/p.iff"), ERR_WRITEFILE,
         TempPath("no/such/folder/p.iff")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Do("SavePalette", {Num(1), Str(c.file)}), c.error);
        if (!c.errorstring.empty()) {
            EXPECT_EQ(std::string(GetErrorString()), c.errorstring);
        }
    }
    EXPECT_EQ(Do("SavePalette", {Num(9), Str(TempPath("p9.iff"))}), ERR_FINDPALETTE);
}

TEST_F(PaletteLibrary, CyclePaletteMovesTheRangeOnePenPerStep) {
    // The arguments are start pen, end pen and an optional count that defaults to 1. A start below
    // the end moves colours upwards and the last one wraps to the start; a start above the end
    // moves them down. The range here has four pens, so 5 steps equal 1, and 4e9 steps, a multiple
    // of 4, change nothing. The huge count must still finish quickly.
    const struct {
        const char *what;
        std::vector<pusher> args;
        int error;
        std::vector<uint32_t> after;
    } cases[] = {
        {"up", {Num(0), Num(3)}, 0, {D, A, B, C}},
        {"down", {Num(3), Num(0)}, 0, {B, C, D, A}},
        {"a part of the palette", {Num(1), Num(2)}, 0, {A, C, B, D}},
        {"two steps", {Num(0), Num(3), Num(2)}, 0, {C, D, A, B}},
        {"a whole turn and one", {Num(0), Num(3), Num(5)}, 0, {D, A, B, C}},
        {"a huge count ends", {Num(0), Num(3), Num(4e9)}, 0, {A, B, C, D}},
        {"count 0 does nothing", {Num(0), Num(3), Num(0)}, 0, {A, B, C, D}},
        {"start equal to end", {Num(2), Num(2)}, ERR_WRONGUSAGE, {A, B, C, D}},
        {"end past the depth", {Num(0), Num(4)}, ERR_PENRANGE, {A, B, C, D}},
        {"a negative start", {Num(-1), Num(2)}, ERR_PENRANGE, {A, B, C, D}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh palette for each row keeps the results independent. The pointer is read again
        // after the command, so the cycling has to happen in the same object.
        palettearrayinfo *p = Make(1, 2, {A, B, C, D});
        std::vector<pusher> args{Num(1)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(Do("CyclePalette", args), c.error);
        // Checked for the failing rows as well: a refused call leaves the pens as they were.
        EXPECT_EQ(Pens(p, 4), c.after);
    }
}

TEST_F(PaletteLibrary, CopyPensCopiesRangesAsTheyWereBeforeTheCall) {
    // The first row copies pens 0 to 3 onto pens 2 to 5. Copying one by one upwards would read
    // pens 2 and 3 after they were overwritten and give A B A B A B; the right result is A B A B C
    // D. Without a destination pen the source pen's number is used. Four pens from pen 5 would
    // reach pen 8, but depth 3 ends at pen 7.
    const struct {
        const char *what;
        int source, dest;
        std::vector<double> numbers; // source pen, count, [destination pen]
        int error;
        std::vector<uint32_t> after; // palette 1 (depth 3)
    } cases[] = {
        {"overlapping within one palette", 1, 1, {0, 4, 2}, 0, {A, B, A, B, C, D, 0, 0}},
        {"backwards within one palette", 1, 1, {2, 4, 0}, 0, {C, D, E, F, E, F, 0, 0}},
        {"count 0", 1, 1, {0, 0, 7}, 0, {A, B, C, D, E, F, 0, 0}},
        {"from another palette to the same pen", 2, 1, {1, 2}, 0, {A, 0xBB, 0xCC, D, E, F, 0, 0}},
        {"a negative count", 1, 1, {0, -1, 2}, ERR_WRONGUSAGE, {A, B, C, D, E, F, 0, 0}},
        {"past the destination's depth", 1, 1, {0, 4, 5}, ERR_PENRANGE, {A, B, C, D, E, F, 0, 0}},
        {"past the source's depth", 2, 1, {2, 3, 0}, ERR_PENRANGE, {A, B, C, D, E, F, 0, 0}},
        {"a negative destination", 1, 1, {0, 1, -1}, ERR_PENRANGE, {A, B, C, D, E, F, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        palettearrayinfo *p = Make(1, 3, {A, B, C, D, E, F});
        // Palette 2 has depth 2, so its last pen is 3. A copy of three pens from pen 2 would need
        // pen 4 and is refused, although the destination has room.
        Make(2, 2, {0xAA, 0xBB, 0xCC, 0xDD});
        std::vector<pusher> args{Num(c.source), Num(c.dest)};
        for (double n : c.numbers) args.push_back(Num(n));
        EXPECT_EQ(Do("CopyPens", args), c.error);
        EXPECT_EQ(Pens(p, 8), c.after);
    }
    EXPECT_EQ(Do("CopyPens", {Num(1), Num(8), Num(0), Num(1)}), ERR_FINDPALETTE);
}

TEST_F(PaletteLibrary, EffectsChangeOnlyThePensInUseAndKeepColoursPlain) {
    // At depth 1 the pens in use are 0 and 1, and the grey in pen 2 shows whether an effect goes
    // too far. Red turns into 0x4C because the grey is weighted: 0.299 times 255 is about 76,
    // where a plain average would give 0x55. SetStandardPalette does change pen 2, as
    // PALETTE_GRAY4 brings four colours. An empty list of pens means that the colours are not
    // compared in the loop.
    const struct {
        const char *what;
        const char *command;
        std::vector<pusher> args;
        int error;
        std::vector<uint32_t> after; // pens 0..2 of a depth-1 palette (pen 2 is not in use)
    } cases[] = {
        {"invert", "InvertPalette", {}, 0, {0xFFFFFF, 0x00FFFF, 0x808080}},
        {"grey", "PaletteToGray", {}, 0, {0, 0x4C4C4C, 0x808080}},
        {"tint all the way", "TintPalette", {Num(0x0000FF), Num(255)}, 0, {0x0000FF, 0x0000FF, 0x808080}},
        {"tint by a percentage",
         "TintPalette",
         {Num(0x0000FF), Str("100%")},
         0,
         {0x0000FF, 0x0000FF, 0x808080}},
        {"no tint", "TintPalette", {Num(0x0000FF), Num(-5)}, 0, {0, 0xFF0000, 0x808080}},
        {"a gradient", "SetGradientPalette", {Num(0xFF0000), Num(0x0000FF)}, 0, {}},
        {"gamma 1", "GammaPalette", {Num(1), Num(1), Num(1)}, 0, {0, 0xFF0000, 0x808080}},
        {"contrast level 0", "ContrastPalette", {Num(1), Num(0)}, ERR_WRONGUSAGE, {0, 0xFF0000, 0x808080}},
        {"a negative modulation",
         "ModulatePalette",
         {Num(100), Num(-1), Num(100)},
         ERR_WRONGUSAGE,
         {0, 0xFF0000, 0x808080}},
        {"a standard palette", "SetStandardPalette", {Num(PALETTE_GRAY4)}, 0, {0, 0x555555, 0xAAAAAA}},
        {"an unknown standard palette",
         "SetStandardPalette",
         {Num(7)},
         ERR_UNKNOWNPALETTE,
         {0, 0xFF0000, 0x808080}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        palettearrayinfo *p = Make(1, 1, {0, 0xFF0000, 0x808080});
        std::vector<pusher> args{Num(1)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Do(c.command, args), c.error);
        // Looks at the whole table, because inverting or blending a full 32-bit value could leave
        // bits in the top byte that the three compared pens would not show.
        for (uint32_t k = 0; k < 256; k++) EXPECT_EQ(p->colours[k] >> 24, 0u) << k;
        if (!c.after.empty()) {
            EXPECT_EQ(Pens(p, 3), c.after);
        }
    }
    // The gradient runs from red at pen 0 to blue at the last pen in use, red falling and blue rising.
    palettearrayinfo *g = Make(1, 3, {});
    ASSERT_EQ(Do("SetGradientPalette", {Num(1), Num(0xFF0000), Num(0x0000FF)}), 0);
    // Depth 3 has pens 0 to 7. The checks ask for a strict rise and fall and for end pens close to
    // the given colours, not for exact values, so they do not depend on how the steps are rounded.
    for (uint32_t k = 1; k < 8; k++) {
        EXPECT_LT(g->colours[k] >> 16, g->colours[k - 1] >> 16) << k;
        EXPECT_GT(g->colours[k] & 0xFF, g->colours[k - 1] & 0xFF) << k;
        EXPECT_EQ(g->colours[k] & 0x00FF00, 0u) << k;
    }
    EXPECT_GT(g->colours[0] >> 16, 0xE0u);
    EXPECT_GT(g->colours[7] & 0xFF, 0xE0u);
    EXPECT_EQ(g->colours[8], 0u) << "pens past the depth stay";
}

TEST_F(PaletteLibrary, CopyExtractAndBestPen) {
    // Pen 1 is the best match for 0xF01010: red is at most 0x10 away in each channel, while black,
    // green and white are off by 0xEF or more in at least one. The range {5, 1, 0, 3} is there to
    // show that copies and brushes carry cycle ranges along.
    Make(1, 2, {0, 0xFF0000, 0x00FF00, 0xFFFFFF}, 2, {{5, 1, 0, 3}});
    ASSERT_EQ(Do("GetBestPen", {Num(1), Num(0xF01010)}), 0);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(Do("CopyPalette", {Num(1), Num(1)}), ERR_WRONGUSAGE);
    ASSERT_EQ(Do("CopyPalette", {Num(1), Num(2)}), 0);
    const palettearrayinfo *copy = Numbered(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Pens(copy, 4), Pens(Numbered(1), 4));
    EXPECT_EQ(copy->transparentpen, 2);
    EXPECT_EQ(copy->cyclecount, 1u);

    // A pen brush made from palette 1, and an RGB brush.
    ASSERT_EQ(Do("CreateBrush", {Num(5), Num(4), Num(3), Fields({{"palette", 1}})}), 0);
    // Made without the palette option, so this brush has no pens and nothing to extract.
    ASSERT_EQ(Do("CreateBrush", {Num(6), Num(4), Num(3)}), 0);
    const struct {
        const char *what;
        int type, source;
        int error;
    } cases[] = {
        {"a pen brush", KS_TYPE_BRUSH, 5, 0},
        {"an RGB brush", KS_TYPE_BRUSH, 6, ERR_NEEDPALETTEIMAGE},
        {"a missing brush", KS_TYPE_BRUSH, 7, ERR_FINDBRUSH},
        {"a type that has no palette", KS_TYPE_DISPLAY, 1, ERR_WRONGUSAGE},
        {"a missing sprite", KS_TYPE_SPRITE, 1, ERR_FINDSPRITE},
        {"a missing anim", KS_TYPE_ANIM, 1, ERR_FINDANIM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Do("ExtractPalette", {Num(3), Num(c.type), Num(c.source)}), c.error);
        // Palette 3 is checked directly after the successful call, since the failing rows that
        // follow use the same number.
        if (!c.error) ExpectExtractedFromPalette1(1);
    }
}

TEST_F(PaletteLibrary, PenOperationsOnTheSelectedTarget) {
    // This pointer is used again after the steps, so no step may create palette 1 anew.
    palettearrayinfo *p = Make(1, 2, {A, B, C, D});
    // Without a selection the target is the current display, which does not exist here.
    EXPECT_EQ(Do("GetPen", {Num(0)}), ERR_FINDDISPLAY);
    // ReadPen with a negative position answers -1 without looking at the target.
    ASSERT_EQ(Do("ReadPen", {Num(-1), Num(0)}), 0);
    EXPECT_EQ(Result(), -1);
    // A position outside the target is ignored without an error, even though no target has been
    // selected yet.
    EXPECT_EQ(Do("WritePen", {Num(0), Num(-3), Num(1)}), 0);
    ASSERT_EQ(Do("SelectPalette", {Num(KS_TYPE_PALETTE), Num(1)}), 0);
    // The steps build on each other and must keep their order. Transparent pen 3 makes depth 1
    // fail, because that depth ends at pen 1; once NOPEN has removed it, the depth can change.
    // NOPEN arrives as 4294967295, which is -1 in 32 signed bits. The commands with Palette in
    // their name take a palette number first and leave the selected palette alone.
    const struct {
        const char *what;
        const char *command;
        std::vector<pusher> args;
        int error;
        double result; // the answer of a reading command
    } steps[] = {
        {"read pen 2", "GetPen", {Num(2)}, 0, double(C)},
        {"set pen 2", "SetPen", {Num(2), Num(double(0xFF00FF00u))}, 0, 0},
        {"read it back", "GetPen", {Num(2)}, 0, 0x00FF00},
        {"a pen past the depth", "GetPen", {Num(4)}, ERR_PENRANGE, 0},
        {"a transparent pen", "SetTransparentPen", {Num(3)}, 0, 0},
        {"a depth of 1 leaves it out", "SetDepth", {Num(1)}, ERR_PENRANGE, 0},
        {"NOPEN removes it", "SetTransparentPen", {Num(4294967295.0)}, 0, 0},
        {"depth 3", "SetDepth", {Num(3)}, 0, 0},
        {"depth 9", "SetDepth", {Num(9)}, ERR_DEPTHRANGE, 0},
        {"pens of a palette object cannot be read", "ReadPen", {Num(0), Num(0)}, ERR_WRONGUSAGE, 0},
        {"a cycle table that is no table", "SetCycleTable", {Num(1)}, ERR_TABEXPECTED, 0},
        {"the options name another object", "GetPalettePen", {Num(2), Num(0)}, 0, 0xAA},
        {"SetPalettePen", "SetPalettePen", {Num(2), Num(1), Num(0x123456)}, 0, 0},
        {"GetPalettePen", "GetPalettePen", {Num(2), Num(1)}, 0, 0x123456},
        {"SetPaletteDepth", "SetPaletteDepth", {Num(2), Num(0)}, ERR_DEPTHRANGE, 0},
        {"SetPaletteTransparentPen", "SetPaletteTransparentPen", {Num(2), Num(1)}, 0, 0},
        {"a missing palette object", "GetPalettePen", {Num(9), Num(0)}, ERR_FINDPALETTE, 0},
    };
    // Has to exist before the loop, since later steps address palette 2 by number.
    Make(2, 1, {0xAA, 0xBB});
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(Do(s.command, s.args), s.error);
        // Only commands that return one value are compared, so the 0 in the other rows is a filler
        // and not an expected answer.
        if (!s.error && results == 1) {
            EXPECT_EQ(Result(), s.result);
        }
    }
    // The refused depth 9 left depth 3 in place. Pen 4, which came into use with that depth, still
    // has the 0 that Make gave it.
    EXPECT_EQ(p->depth, 3u);
    EXPECT_EQ(p->transparentpen, -1);
    EXPECT_EQ(Pens(p, 5), (std::vector<uint32_t>{A, B, 0x00FF00, D, 0}));
    EXPECT_EQ(Numbered(2)->transparentpen, 1);

    // SetPalette copies the object's colours into the selected target.
    ASSERT_EQ(Do("SelectPalette", {Num(KS_TYPE_PALETTE), Num(2)}), 0);
    // Palette 2 had depth 1. The new colours reach pens 2 and 3, so SetPalette has to bring the
    // depth along too.
    Make(3, 2, {E, F, A, B});
    EXPECT_EQ(Do("SetPalette", {Num(3)}), 0);
    EXPECT_EQ(Pens(Numbered(2), 4), (std::vector<uint32_t>{E, F, A, B}));
    EXPECT_EQ(Numbered(2)->depth, 2u);
    // Layers need a display with layers on.
    EXPECT_EQ(Do("SelectPalette", {Num(KS_TYPE_LAYER), Num(0)}), ERR_NOLAYERS);
}

TEST_F(PaletteLibrary, PensOfASelectedBrushAndOptionsThatNameAnotherTarget) {
    Make(1, 2, {A, B, C, D});
    ASSERT_EQ(Do("CreateBrush", {Num(5), Num(4), Num(3), Fields({{"palette", 1}, {"fillpen", 2}})}), 0);
    ASSERT_EQ(Do("SelectPalette", {Num(KS_TYPE_BRUSH), Num(5)}), 0);
    // The brush is 4 by 3, so (3, 2) is its last pixel, and (4, 0) and (0, 3) lie just outside.
    // There a read gives -1 and a write does nothing, but a pen past the depth is an error on a
    // valid pixel. Options with an id and no type keep the selected type, which is why id 9 is
    // reported as a missing brush.
    const struct {
        const char *what;
        const char *command;
        std::vector<pusher> args;
        int error;
        double result;
    } steps[] = {
        {"the fill pen", "ReadPen", {Num(3), Num(2)}, 0, 2},
        {"a pen written", "WritePen", {Num(3), Num(2), Num(1)}, 0, 0},
        {"read back", "ReadPen", {Num(3), Num(2)}, 0, 1},
        {"outside the brush", "ReadPen", {Num(4), Num(0)}, 0, -1},
        {"written outside: nothing", "WritePen", {Num(0), Num(3), Num(1)}, 0, 0},
        {"a pen past the depth", "WritePen", {Num(0), Num(0), Num(4)}, ERR_PENRANGE, 0},
        {"the brush's colours", "GetPen", {Num(3)}, 0, double(D)},
        {"the options name palette 1",
         "GetPen",
         {Num(1), Fields({{"type", KS_TYPE_PALETTE}, {"id", 1}})},
         0,
         double(B)},
        {"a brush that does not exist", "GetPen", {Num(0), Fields({{"id", 9}})}, ERR_FINDBRUSH, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(Do(s.command, s.args), s.error);
        if (!s.error && results == 1) {
            EXPECT_EQ(Result(), s.result);
        }
    }
    // The brush keeps its pens; its palette follows SetPalette.
    Make(2, 2, {E, F, A, B});
    ASSERT_EQ(Do("SetPalette", {Num(2)}), 0);
    ASSERT_EQ(Do("ExtractPalette", {Num(3), Num(KS_TYPE_BRUSH), Num(5)}), 0);
    EXPECT_EQ(Pens(Numbered(3), 4), (std::vector<uint32_t>{E, F, A, B}));
    // The pixel still holds the pen 1 written in the steps. SetPalette changes what colour the pen
    // stands for and does not remap the pixels.
    ASSERT_EQ(Do("ReadPen", {Num(3), Num(2)}), 0);
    EXPECT_EQ(Result(), 1);
}

// Declared palettes are made at start: their own colours, a standard palette, and a palette file.
TEST_F(PaletteLibrary, DeclaredPalettesAreMadeAtStart) {
    // Saved first so that the declared file exists when the declarations run. Transparent pen 1
    // differs from the other declared palettes, so the result can be told apart.
    Make(9, 2, {A, B, C, D}, 1);
    const std::string file = TempPath("declared.iff");
    ASSERT_EQ(Do("SavePalette", {Num(9), Str(file)}), 0);
    appletinfo applet{};
    clargsinfo args{};
    args.quiet = 1;
    const auto declare = [&](int32_t kind, int32_t id, uint32_t type, uint32_t pen, uint32_t depth,
                             std::vector<uint32_t> colours) {
        declarationinfo *d = AppendDeclaration(&applet);
        d->kind = kind, d->id = id, d->line = id, d->value = -1;
        // A palette file is declared by its name alone and has no payload, so the type, pen, depth
        // and colours passed for it are not used.
        if (kind == DECL_PALETTEFILE) {
            d->filename = NewSharedName(file.size());
            std::memcpy(d->filename, file.data(), file.size());
            return;
        }
        // One block holds the structure followed by its colours, and colors points just behind the
        // structure. The two therefore live and die together, and the colours must never be freed
        // on their own.
        auto *p = static_cast<paletteinfo *>(
            ksos_AllocMem(sizeof(paletteinfo) + colours.size() * sizeof(uint32_t), 1));
        p->type = type, p->transparentpen = pen, p->depth = depth, p->numcolors = uint32_t(colours.size());
        p->colors = reinterpret_cast<uint32_t *>(p + 1);
        // The standard palette is declared without colours, and data() of an empty vector may be
        // null, which memcpy must not be given.
        if (!colours.empty()) std::memcpy(p->colors, colours.data(), colours.size() * sizeof(uint32_t));
        d->payload = p;
    };
    declare(DECL_PALETTE, 1, uint32_t(-984), 0xFFFFFFFF, 1, {0xFF0000, 0x0000FF});
    // The declared depth of 31 has no effect: a standard palette brings its own, so the result
    // below has depth 2. The transparent pen 2 is kept, as it fits that depth.
    declare(DECL_PALETTE, 2, uint32_t(PALETTE_GRAY4), 2, 31, {});
    declare(DECL_PALETTEFILE, 3, 0, 0, 0, {});
    ASSERT_EQ(RunPreprocessorCommands(L, &args, &applet), 0);
    // The declarations are freed before the checks, so the palettes must hold their own copies of
    // the colours.
    FreeDeclarations(&applet);
    const struct {
        int id;
        uint32_t depth;
        int32_t transparentpen;
        std::vector<uint32_t> pens;
    } cases[] = {
        {1, 1, -1, {0xFF0000, 0x0000FF}},
        {2, 2, 2, {0, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {3, 2, 1, {A, B, C, D}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const palettearrayinfo *p = Numbered(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->depth, c.depth);
        EXPECT_EQ(p->transparentpen, c.transparentpen);
        EXPECT_EQ(Pens(p, uint32_t(c.pens.size())), c.pens);
    }
}

TEST_F(PaletteLibrary, PensOfTheDrawStyleAndTheTextAndTheModes) {
    // Pens run from 0 to 255. The refused values come first and the accepted ones after them, so
    // the checks below see the last accepted value. SetBulletPen must stay behind SetDrawPen,
    // which also sets the bullet pen.
    const struct {
        const char *command;
        double value;
        int error;
    } cases[] = {
        {"SetDrawPen", 256, ERR_PENRANGE},
        {"SetDrawPen", -1, ERR_PENRANGE},
        {"SetShadowPen", 256, ERR_PENRANGE},
        {"SetBorderPen", 1000, ERR_PENRANGE},
        {"SetBulletPen", 256, ERR_PENRANGE},
        {"SetPaletteMode", 2, ERR_WRONGUSAGE},
        {"SetDitherMode", -1, ERR_WRONGUSAGE},
        {"SetTransparentThreshold", 256, ERR_WRONGUSAGE},
        {"SetDrawPen", 7, 0},
        {"SetShadowPen", 8, 0},
        {"SetBorderPen", 9, 0},
        {"SetBulletPen", 10, 0},
        {"SetPaletteMode", 1, 0},
        {"SetDitherMode", 1, 0},
        {"SetTransparentThreshold", 0, 0},
    };
    drawstyleinfo *style = GetDrawState();
    textstateinfo *text = GetTextState();
    // The draw style and the text settings outlive this test, so they are copied before the first
    // command and put back at the end. The checks in between use EXPECT, which does not leave the
    // function, so a failure cannot skip the restoring.
    const drawstyleinfo keptstyle = *style;
    const textstateinfo kepttext = *text;
    for (const auto &c : cases)
        EXPECT_EQ(Do(c.command, {Num(c.value)}), c.error) << c.command << " " << c.value;
    // One SetDrawPen call has to reach three places: the draw modes, the draw style and the text
    // settings.
    EXPECT_EQ(DrawModes().pen, 7);
    EXPECT_EQ(style->drawpen, 7);
    EXPECT_EQ(text->pen, 7);
    EXPECT_EQ(style->shadowpen, 8);
    EXPECT_EQ(text->shadowpen, 8);
    EXPECT_EQ(style->borderpen, 9);
    EXPECT_EQ(text->borderpen, 9);
    EXPECT_EQ(text->bulletpen, 10) << "the bullet pen follows SetDrawPen and is set alone after it";
    EXPECT_EQ(DrawModes().palettemode, PALETTEMODE_REMAP);
    EXPECT_EQ(DrawModes().dithermode, DITHERMODE_FLOYDSTEINBERG);
    EXPECT_EQ(DrawModes().transparentthreshold, 0);
    // The modes go back to their default values and not to a saved copy, unlike the style and the
    // text settings.
    DrawModes() = drawmodesinfo{};
    *style = keptstyle;
    *text = kepttext;
}

} // namespace
