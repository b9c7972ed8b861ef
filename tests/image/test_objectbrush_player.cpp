// Brushes made from other objects in the real player, with assembled applets: a text object, a
// BGPic and a part of a layer become brushes that show the very pixels the objects show; sprite,
// anim and icon frames give the frame's pixels; out-of-range frames, missing objects and wrong uses
// fail with the system's messages; a conversion onto a selected or locked brush number fails and
// keeps the old brush.
#include "assemble_applet.h"
#include "core/objecttypes.h"
#include "run_command.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// An operand into register reg: "rN" is moved from register N, anything else (a number or a
// quoted string) loaded as written.
std::string Load(int reg, const std::string &v) {
    const std::string r = "r" + std::to_string(reg);
    // Only an r followed by a digit counts as a register. A quoted string starts with its quote
    // mark, so text beginning with r is not mistaken for one. The cast is needed because isdigit
    // is undefined for negative char values.
    if (v.size() > 1 && v[0] == 'r' && std::isdigit(static_cast<unsigned char>(v[1])))
        return "  MOVE " + r + " " + v + "\n";
    return "  LOADCONST " + r + " " + v + "\n";
}

// name(args), its results dropped.
std::string Call(const std::string &name, const std::vector<std::string> &args) {
    // The function goes into r0 and the arguments into r1 upwards. CALL takes the argument count
    // plus one and the result count plus one, so two arguments give "CALL r0 3 1". Operands that
    // are registers must lie above the ones filled here, or they would be overwritten before they
    // are moved; the tests keep theirs at r30 and up.
    std::string s = "  GETGLOBAL r0 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); i++) s += Load(int(i) + 1, args[i]);
    return s + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

// ConsolePrint(name(args)).
std::string Print(const std::string &name, const std::vector<std::string> &args) {
    // The printing function waits in r0 while the inner one is called from r1 with its arguments
    // from r2. The inner call leaves its single result in r1, which is just where the outer call,
    // "CALL r0 2 1", expects its one argument.
    std::string s = "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); i++) s += Load(int(i) + 2, args[i]);
    return s + "  CALL r1 " + std::to_string(args.size() + 1) + " 2\n  CALL r0 2 1\n";
}

// A table in register reg with the fields (values as Load takes them, registers excepted).
std::string Table(int reg, const std::vector<std::pair<std::string, std::string>> &fields) {
    const std::string r = "r" + std::to_string(reg);
    std::string s = "  NEWTABLE " + r + " 0 0\n";
    for (const auto &[key, value] : fields) s += "  SETINDEX " + r + " \"" + key + "\" " + value + "\n";
    return s;
}

// The text is not escaped, so it must not hold a quote mark itself.
std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Object types reach the applet's commands as plain numbers, so the constant is written out in
// decimal.
std::string Type(int type) { return std::to_string(type); }

// A 400 x 300 display; then the body. The global function "mismatches"(x1, y1, x2, y2, w, h)
// counts the pixels of the display's rectangle at x1, y1 that differ from those at x2, y2, and
// "brushmismatches"(brush, x, y, w, h) those of the brush's top-left w x h pixels that differ from
// the display's at x, y.
std::string Program(const std::string &body) {
    // The helpers become globals before the body runs, so Print can reach them by name. In both,
    // r6 counts the differences, r7 is the row and r8 the column. LT 0 skips the JUMP after it
    // while the index is below its limit, so the JUMP is what leaves the loop; EQ 1 lets the JUMP
    // over the increment run when the two pixels are equal. An empty rectangle gives 0. The
    // display colour 1056816 is 0x102030, which later tests expect wherever nothing was drawn.
    return R"(.function main
  CLOSURE r0 mismatches
  SETGLOBAL r0 "mismatches"
  CLOSURE r0 brushmismatches
  SETGLOBAL r0 "brushmismatches"
)" + Call("closedisplay", {"1"}) +
           Table(30, {{"width", "400"}, {"height", "300"}, {"color", "1056816"}}) +
           Call("createdisplay", {"2", "r30"}) + Call("opendisplay", {"2"}) + Call("selectdisplay", {"2"}) +
           body +
           R"(  RETURN r0 1
  .function mismatches
  .params 6
    LOADCONST r6 0
    LOADCONST r7 0
  mrow:
    LT 0 r7 r5
    JUMP mdone
    LOADCONST r8 0
  mcol:
    LT 0 r8 r4
    JUMP mnextrow
    GETGLOBAL r10 "readpixel"
    ADD r11 r0 r8
    ADD r12 r1 r7
    CALL r10 3 2
    GETGLOBAL r13 "readpixel"
    ADD r14 r2 r8
    ADD r15 r3 r7
    CALL r13 3 2
    EQ 1 r10 r13
    JUMP msame
    ADD r6 r6 1
  msame:
    ADD r8 r8 1
    JUMP mcol
  mnextrow:
    ADD r7 r7 1
    JUMP mrow
  mdone:
    RETURN r6 2
  .end
  .function brushmismatches
  .params 5
    LOADCONST r6 0
    LOADCONST r7 0
  brow:
    LT 0 r7 r4
    JUMP bdone
    LOADCONST r8 0
  bcol:
    LT 0 r8 r3
    JUMP bnextrow
    GETGLOBAL r10 "readbrushpixel"
    MOVE r11 r0
    MOVE r12 r8
    MOVE r13 r7
    CALL r10 4 2
    GETGLOBAL r14 "readpixel"
    ADD r15 r1 r8
    ADD r16 r2 r7
    CALL r14 3 2
    EQ 1 r10 r14
    JUMP bsame
    ADD r6 r6 1
  bsame:
    ADD r8 r8 1
    JUMP bcol
  bnextrow:
    ADD r7 r7 1
    JUMP brow
  bdone:
    RETURN r6 2
  .end
.end
)";
}

// Assembles the whole program and runs it in a player process of its own, so cases can reuse
// object numbers. The applet has the same name in dir on every call, so the runs of one test must
// follow one another. The tests read both printed values and error messages from the result's out.
RunResult RunApplet(const TempDir &dir, const std::string &body) {
    const std::string applet = AssembleApplet(dir, "objectbrush.ksa", Program(body));
    return RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
}

// Only text ended by a newline counts as a line: "160\n120\n" gives two entries, and a rest
// without a newline is dropped. Empty lines are kept, so the indices match the order of the Print
// calls.
std::vector<std::string> Lines(const std::string &out) {
    std::vector<std::string> lines;
    for (size_t at = 0, next; (next = out.find('\n', at)) != std::string::npos; at = next + 1)
        lines.push_back(out.substr(at, next - at));
    return lines;
}

// The alpha value ReadBrushPixel gives as its second result.
std::string Alpha(const std::string &brush, int x, int y) {
    // The call asks for two results, hence the 3 in "CALL r1 4 3": the colour lands in r1 and the
    // alpha in r2. Moving r2 over r1 leaves the alpha as the one argument of the print.
    return "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"readbrushpixel\"\n" + Load(2, brush) +
           Load(3, std::to_string(x)) + Load(4, std::to_string(y)) +
           "  CALL r1 4 3\n  MOVE r1 r2\n  CALL r0 2 1\n";
}

// Attribute 0 is read as the width and attribute 1, in Height, as the height, for whichever object
// type is passed.
std::string Width(int type, const std::string &id) { return Print("getattribute", {Type(type), id, "0"}); }
std::string Height(int type, const std::string &id) { return Print("getattribute", {Type(type), id, "1"}); }
// The colour is printed in decimal, so green, 0x00FF00, reads as 65280 and red, 0xFF0000, as
// 16711680.
std::string Pixel(const std::string &brush, int x, int y) {
    return Print("readbrushpixel", {brush, std::to_string(x), std::to_string(y)});
}

// The text case compares twice: the object at (4, 4) against its brush at (4, 150) must give 0,
// and against the area 50 pixels higher must not, which proves that the text left visible pixels.
// In the layer case the part starts at (20, 10), so pixel (29, 19) of the new brush is (49, 29) of
// the source. In the last case the part from (150, 100) is cut at the 160 x 120 edge to 10 x 20.
TEST(ObjectBrushPlayer, BrushesOfObjectsShowThePixelsTheObjectsShow) {
    TempDir dir;
    const std::string picture = Quoted(testfiles::Example("picture.png")); // 160 x 120
    const struct {
        const char *what;
        std::string body;
        std::vector<std::string> fixed; // the lines as they must read; "" for any, "!0" for not 0
        std::vector<int> pairs;         // lines that must be equal, as index pairs
    } cases[] = {
        {"a text object, shown and then drawn as its brush",
         Call("setfont", {Quoted(":::default_sans"), "24"}) + Call("setfontcolor", {"16776960"}) +
             Call("createtextobject", {"1", Quoted("Kes")}) + Call("displaytextobject", {"1", "4", "4"}) +
             Call("converttobrush", {Type(KS_TYPE_TEXTOBJECT), "1", "5"}) +
             Call("displaybrush", {"5", "4", "150"}) +
             Print("mismatches", {"4", "4", "4", "150", "80", "40"}) +
             Print("mismatches", {"4", "4", "4", "100", "80", "40"}),
         {"0", "!0"},
         {}},
        {"a BGPic's picture, shown as a part and drawn as its brush",
         Call("loadbgpic", {"3", picture}) + Call("converttobrush", {Type(KS_TYPE_BGPIC), "3", "6"}) +
             Width(KS_TYPE_BRUSH, "6") + Height(KS_TYPE_BRUSH, "6") +
             Call("displaybgpicpart", {"3", "0", "0", "160", "120", "0", "0"}) +
             Call("displaybrush", {"6", "200", "0"}) +
             Print("mismatches", {"0", "0", "200", "0", "160", "120"}),
         {"160", "120", "0"},
         {}},
        {"the shown part of a brush layer",
         Call("enablelayers", {}) + Call("loadbrush", {"7", picture}) +
             Call("insertlayer", {"0", Type(KS_TYPE_BRUSH), "7", "10", "150"}) +
             Table(31, {{"partx", "20"}, {"party", "10"}, {"partwidth", "30"}, {"partheight", "20"}}) +
             Call("setlayerstyle", {"1", "r31"}) + Call("converttobrush", {Type(KS_TYPE_LAYER), "1", "8"}) +
             Width(KS_TYPE_BRUSH, "8") + Height(KS_TYPE_BRUSH, "8") +
             Print("brushmismatches", {"8", "10", "150", "30", "20"}) + Pixel("8", 0, 0) +
             Pixel("7", 20, 10) + Pixel("8", 29, 19) + Pixel("7", 49, 29),
         {"30", "20", "0", "", "", "", ""},
         {3, 4, 5, 6}},
        {"a layer part reaching past its brush is cut to the brush",
         Call("enablelayers", {}) + Call("loadbrush", {"7", picture}) +
             Call("insertlayer", {"0", Type(KS_TYPE_BRUSH), "7", "10", "150"}) +
             Table(31, {{"partx", "150"}, {"party", "100"}, {"partwidth", "30"}, {"partheight", "40"}}) +
             Call("setlayerstyle", {"1", "r31"}) + Call("converttobrush", {Type(KS_TYPE_LAYER), "1", "8"}) +
             Width(KS_TYPE_BRUSH, "8") + Height(KS_TYPE_BRUSH, "8") + Pixel("8", 9, 19) +
             Pixel("7", 159, 119),
         {"10", "20", "", ""},
         {2, 3}},
    };
    for (const auto &c : cases) {
        const RunResult r = RunApplet(dir, c.body);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
        const std::vector<std::string> lines = Lines(r.out);
        // Has to be an ASSERT: the loops below index lines by positions taken from the case, which
        // would run past the end if a line were missing.
        ASSERT_EQ(lines.size(), c.fixed.size()) << c.what << ": " << r.out;
        // Three kinds of expectation: "!0" wants a value other than 0, an empty string leaves the
        // line to the pairs, and other text must match exactly.
        for (size_t i = 0; i < lines.size(); i++)
            if (c.fixed[i] == "!0") {
                EXPECT_NE(lines[i], "0") << c.what << " line " << i << ": the object shows nothing";
            } else if (!c.fixed[i].empty()) {
                EXPECT_EQ(lines[i], c.fixed[i]) << c.what << " line " << i;
            }
        for (size_t i = 0; i + 1 < c.pairs.size(); i += 2)
            EXPECT_EQ(lines[size_t(c.pairs[i])], lines[size_t(c.pairs[i + 1])])
                << c.what << " line " << c.pairs[i];
    }
}

// Frames count from 1, row by row. With two 20 x 20 frames a row, frame 4 starts at (20, 20), so
// its pixel (3, 5) is (23, 25) of brush 9; frame 3 starts at (0, 20), so its (5, 5) is (5, 25).
// For the icon the last argument chooses the image: 1 gives the selected one, brush 14, and 0 the
// normal one, brush 9.
TEST(ObjectBrushPlayer, FramesOfSpritesAnimsAndIconsGiveThatFrame) {
    TempDir dir;
    const std::string sprite = Quoted(testfiles::Example("sprite.png"));   // 40 x 40
    const std::string picture = Quoted(testfiles::Example("picture.png")); // 160 x 120
    // Brush 9: the 40 x 40 picture cut into four 20 x 20 frames, two a row; brush 14: its 40 x 40
    // middle part of the larger picture.
    const std::string setup = Call("loadbrush", {"9", sprite}) + Call("loadbrush", {"14", picture}) +
                              Call("cropbrush", {"14", "60", "40", "40", "40"});
    const struct {
        const char *what;
        std::string body;
        std::vector<int> pairs; // lines that must be equal, as index pairs
        // Checked before any pair is looked up, so the pair indices of a case must stay below this
        // number.
        size_t lines;
        const char *width; // the first line
    } cases[] = {
        {"sprite frame 4 is the bottom-right quarter",
         Call("createsprite", {"1", Type(KS_TYPE_BRUSH), "9", "20", "20", "4", "2"}) +
             Call("converttobrush", {Type(KS_TYPE_SPRITE), "1", "10", "4"}) + Width(KS_TYPE_BRUSH, "10") +
             Print("getattribute", {Type(KS_TYPE_BRUSH), "10", "1"}) + Pixel("10", 3, 5) +
             Pixel("9", 23, 25) + Pixel("10", 19, 19) + Pixel("9", 39, 39),
         {2, 3, 4, 5},
         6,
         "20"},
        {"anim frame 3 is the bottom-left quarter",
         Call("createanim", {"1", "9", "20", "20", "4", "2"}) +
             Call("converttobrush", {Type(KS_TYPE_ANIM), "1", "11", "3"}) + Width(KS_TYPE_BRUSH, "11") +
             Pixel("11", 5, 5) + Pixel("9", 5, 25) + Pixel("11", 19, 0) + Pixel("9", 19, 20),
         {1, 2, 3, 4},
         5,
         "20"},
        {"the selected image of icon image 1",
         Table(31, {{"type", Type(KS_TYPE_BRUSH)}, {"image", "9"}, {"selimage", "14"}}) +
             "  NEWTABLE r32 0 0\n" + "  SETINDEX r32 0 r31\n" + Call("createicon", {"1", "r32"}) +
             Call("converttobrush", {Type(KS_TYPE_ICON), "1", "12", "1", "1"}) + Width(KS_TYPE_BRUSH, "12") +
             Pixel("12", 3, 3) + Pixel("14", 3, 3) + Pixel("12", 30, 20) + Pixel("14", 30, 20) +
             Call("converttobrush", {Type(KS_TYPE_ICON), "1", "13", "1", "0"}) + Pixel("13", 30, 20) +
             Pixel("9", 30, 20),
         {1, 2, 3, 4, 5, 6},
         7,
         "40"},
    };
    // The setup runs anew for each case, so brushes 9 and 14 are there in every body.
    for (const auto &c : cases) {
        const RunResult r = RunApplet(dir, setup + c.body);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), c.lines) << c.what << ": " << r.out;
        EXPECT_EQ(lines[0], c.width) << c.what;
        for (size_t i = 0; i + 1 < c.pairs.size(); i += 2)
            EXPECT_EQ(lines[size_t(c.pairs[i])], lines[size_t(c.pairs[i + 1])])
                << c.what << " line " << c.pairs[i];
    }
}

// ConvertToBrush takes the source type, the source number, the new number and then the frame,
// while GetBrushLink takes the new number first. That is why the frame 0 case lists its arguments
// in another order.
TEST(ObjectBrushPlayer, BadSourcesFailWithTheSystemsMessages) {
    TempDir dir;
    const std::string sprite = Quoted(testfiles::Example("sprite.png"));
    // The sprite has four frames, so 5 is the first number past the end and 0 the last one before
    // the start; together the two cases fix both limits of the range.
    const std::string setup = Call("loadbrush", {"9", sprite}) +
                              Call("createsprite", {"1", Type(KS_TYPE_BRUSH), "9", "20", "20", "4", "2"});
    const struct {
        const char *what;
        std::string body;
        const char *message;
    } cases[] = {
        {"a brush into itself", Call("converttobrush", {Type(KS_TYPE_BRUSH), "9", "9"}),
         "Wrong usage/parameters for this command!"},
        {"an unknown source type", Call("converttobrush", {"99", "9", "2"}),
         "Wrong usage/parameters for this command!"},
        {"a missing brush", Call("converttobrush", {Type(KS_TYPE_BRUSH), "4", "2"}),
         "Could not find brush 4!"},
        {"sprite frame 5 of 4", Call("converttobrush", {Type(KS_TYPE_SPRITE), "1", "2", "5"}),
         "Specified animation frame is out of range!"},
        {"sprite frame 0", Call("getbrushlink", {"2", Type(KS_TYPE_SPRITE), "1", "0"}),
         "Specified animation frame is out of range!"},
        {"a layer without layers", Call("converttobrush", {Type(KS_TYPE_LAYER), "1", "2"}),
         "This function requires enabled layers!"},
        {"layer 3 of none",
         Call("enablelayers", {}) + Call("converttobrush", {Type(KS_TYPE_LAYER), "3", "2"}),
         "Specified layer is out of range!"},
        {"icon image 2 of 1",
         Table(31, {{"type", Type(KS_TYPE_BRUSH)}, {"image", "9"}}) + "  NEWTABLE r32 0 0\n" +
             "  SETINDEX r32 0 r31\n" + Call("createicon", {"1", "r32"}) +
             Call("converttobrush", {Type(KS_TYPE_ICON), "1", "2", "2"}),
         "Specified icon entry is out of range!"},
        {"the missing selected image of an icon",
         Table(31, {{"type", Type(KS_TYPE_BRUSH)}, {"image", "9"}}) + "  NEWTABLE r32 0 0\n" +
             "  SETINDEX r32 0 r31\n" + Call("createicon", {"1", "r32"}) +
             Call("converttobrush", {Type(KS_TYPE_ICON), "1", "2", "1", "1"}),
         "Wrong usage/parameters for this command!"},
    };
    for (const auto &c : cases) {
        const RunResult r = RunApplet(dir, setup + c.body);
        // Searched for rather than compared whole, since the player may print more around the
        // message, such as where the error happened.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        // The error has to end the player with status 1 as well: a message alone would not show
        // that the applet stopped.
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    }
}

TEST(ObjectBrushPlayer, ASelectedTargetNumberFailsAndKeepsItsBrush) {
    TempDir dir;
    // Brush 2 (7 x 3) is selected; converting brush 9 onto number 2 fails before anything is made,
    // and after the selection ends brush 2 is still the 7 x 3 one; then the conversion succeeds.
    // With Nil as the new id the new brush's handle is returned.
    const std::string body =
        Call("loadbrush", {"9", Quoted(testfiles::Example("sprite.png"))}) +
        Call("createbrush", {"2", "7", "3"}) + Call("selectbrush", {"2"}) + Call("exitonerror", {"0"}) +
        Call("converttobrush", {Type(KS_TYPE_BRUSH), "9", "2"}) + Print("getlasterror", {}) +
        Call("endselect", {}) + Width(KS_TYPE_BRUSH, "2") + Call("exitonerror", {"1"}) +
        Call("converttobrush", {Type(KS_TYPE_BRUSH), "9", "2"}) + Width(KS_TYPE_BRUSH, "2") +
        "  GETGLOBAL r0 \"converttobrush\"\n  LOADCONST r1 3\n  LOADCONST r2 9\n  LOADCONST r3 nil\n"
        "  CALL r0 4 2\n  MOVE r40 r0\n" +
        Width(KS_TYPE_BRUSH, "r40");
    const RunResult r = RunApplet(dir, body);
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole output is compared, so an extra line, such as a second error, fails the test too.
    EXPECT_EQ(r.out, "1149\n7\n40\n40\n") << "ERR_MODIFYABR, the old width, the new width, a handle's brush";
}

// Path 1: a filled 40 x 30 box that starts at (50, 20); path 2: a filled 10 x 10 box at (0, 0).
// Then a vector brush 20 of both, path 1 red at 0, 0 and path 2 green at CENTER, CENTER. A font is
// opened first: the built-in vector engine rasterises with FreeType, which the text side starts.
std::string VectorSetup() {
    // The coordinate -100000 is CENTER. The brush takes the larger box's size, 40 x 30, and the
    // box's own start at (50, 20) does not shift it. The 10 x 10 box is centred at ((40 - 10) / 2,
    // (30 - 10) / 2) = (15, 10), so green covers x 15 to 24 and y 10 to 19, with red around it.
    // The table's items count from 0, and r31 to r33 stay clear of the registers that Call fills.
    return Call("setfont", {Quoted(":::default_sans"), "14"}) + Call("setfillstyle", {"1"}) +
           Call("startpath", {"1"}) + Call("addboxtopath", {"1", "50", "20", "40", "30"}) +
           Call("startpath", {"2"}) + Call("addboxtopath", {"2", "0", "0", "10", "10"}) +
           Table(31, {{"id", "1"}, {"color", "16711680"}}) +
           Table(32, {{"id", "2"}, {"x", "-100000"}, {"y", "-100000"}, {"color", "65280"}}) +
           "  NEWTABLE r33 0 0\n  SETINDEX r33 0 r31\n  SETINDEX r33 1 r32\n" +
           Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "20", "r33"});
}

// Scaled to 80 x 60, the green box covers x 30 to 49 and y 20 to 39, so (31, 21) is green and (29,
// 19) red; a picture blown up from the 4 x 3 step could not keep that edge. A colour's top byte is
// transparency: 0xFFFF0000 gives alpha 0, and 0x7F00FF00 gives 255 - 127 = 128. At double size the
// 10.5 wide box ends at 21, so column 20 is green and column 21 still the display's colour.
TEST(ObjectBrushPlayer, VectorBrushesRenderTheirPathsAnewAtEveryScale) {
    TempDir dir;
    const struct {
        const char *what;
        std::string body;
        // Attribute 9 reads 1 for a vector brush and 0 for its raster copy; both appear among
        // these lines.
        std::vector<std::string> lines;
    } cases[] = {
        {"the larger path's size with the other centred",
         Width(KS_TYPE_BRUSH, "20") + Height(KS_TYPE_BRUSH, "20") + Pixel("20", 20, 15) + Pixel("20", 2, 2) +
             Pixel("20", 39, 29) + Print("getattribute", {Type(KS_TYPE_BRUSH), "20", "9"}),
         {"40", "30", "65280", "16711680", "16711680", "1"}},
        {"a copy renders after the brush and its paths are freed, down and up again without loss",
         Call("copybrush", {"20", "21"}) + Call("freebrush", {"20"}) + Call("freepath", {"1"}) +
             Call("freepath", {"2"}) + Call("scalebrush", {"21", "4", "3"}) +
             Call("scalebrush", {"21", "80", "60"}) + Width(KS_TYPE_BRUSH, "21") +
             Height(KS_TYPE_BRUSH, "21") + Pixel("21", 40, 30) + Pixel("21", 31, 21) + Pixel("21", 29, 19) +
             Pixel("21", 4, 4) + Alpha("21", 79, 59),
         {"80", "60", "65280", "65280", "16711680", "16711680", "255"}},
        {"a colour with top byte 255 makes its path fully transparent",
         Table(34, {{"id", "1"}, {"color", "4294901760"}}) +
             Table(35, {{"id", "2"}, {"color", "2130771712"}}) +
             "  NEWTABLE r36 0 0\n  SETINDEX r36 0 r34\n  SETINDEX r36 1 r35\n" +
             Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "22", "r36"}) + Alpha("22", 20, 20) +
             Alpha("22", 5, 5) + Pixel("22", 5, 5),
         {"0", "128", "65280"}},
        {"a raster copy of a vector brush is an ordinary brush",
         Call("converttobrush", {Type(KS_TYPE_BRUSH), "20", "23"}) +
             Print("getattribute", {Type(KS_TYPE_BRUSH), "23", "9"}) + Pixel("23", 20, 15),
         {"0", "65280"}},
        {"PathToBrush of one path", Call("pathtobrush", {"24", "1"}) + Width(KS_TYPE_BRUSH, "24"), {"40"}},
        // A box 10.5 wide: its last column is half covered at its own size, so a resampled double
        // would blend two columns; rendered anew at double size it ends whole at 21.
        {"DisplayBrush at double size renders the path anew",
         Call("setformstyle", {"16"}) + Call("startpath", {"3"}) +
             Call("addboxtopath", {"3", "0", "0", "10.5", "4"}) +
             Table(34, {{"id", "3"}, {"color", "65280"}}) + "  NEWTABLE r36 0 0\n  SETINDEX r36 0 r34\n" +
             Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "26", "r36"}) +
             Table(37, {{"scalex", "2"}, {"scaley", "2"}}) + Call("displaybrush", {"26", "0", "0", "r37"}) +
             Print("readpixel", {"20", "2"}) + Print("readpixel", {"21", "2"}) +
             Print("readpixel", {"10", "2"}),
         {"65280", "1056816", "65280"}},
        // The same as a layer; then turned, which renders it anew at a rotation.
        {"a brush layer at double size renders the path anew",
         Call("setformstyle", {"16"}) + Call("startpath", {"3"}) +
             Call("addboxtopath", {"3", "0", "0", "10.5", "4"}) +
             Table(34, {{"id", "3"}, {"color", "65280"}}) + "  NEWTABLE r36 0 0\n  SETINDEX r36 0 r34\n" +
             Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "26", "r36"}) + Call("enablelayers", {}) +
             Call("insertlayer", {"0", Type(KS_TYPE_BRUSH), "26", "0", "0"}) +
             Table(37, {{"scalex", "2"}, {"scaley", "2"}}) + Call("setlayerstyle", {"1", "r37"}) +
             Print("readpixel", {"20", "2"}) + Print("readpixel", {"21", "2"}) +
             Print("readpixel", {"10", "2"}) + Table(38, {{"rotate", "30"}}) +
             Call("setlayerstyle", {"1", "r38"}),
         {"65280", "1056816", "65280"}},
    };
    for (const auto &c : cases) {
        // The setup comes first in each run, so every body starts with paths 1 and 2 and the
        // vector brush 20, and may free or scale them without touching the next case.
        const RunResult r = RunApplet(dir, VectorSetup() + c.body);
        // For the rotated layer this is the only check: the turn prints nothing, so it must just
        // run without an error.
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out;
        // Comparing the whole vectors covers the number of lines as well as their order, so no
        // separate size check is needed before it.
        EXPECT_EQ(Lines(r.out), c.lines) << c.what << ": " << r.out;
    }
}

// With layers on, DisplayBrush adds the brush as a layer, so it is refused with the same message
// as InsertLayer once the brush has been scaled or rotated. Changing the size through the layer's
// style is different: the previous test does that and it works, because the brush itself is
// untransformed when it is inserted. The table cases go from the outside in: no items, an item of
// the wrong type, then an item without its id.
TEST(ObjectBrushPlayer, TransformedVectorBrushesAreNotLayersAndBadPathTablesFail) {
    TempDir dir;
    const struct {
        const char *what;
        std::string body;
        // Null where only the failure itself is checked, as for path 3, which is started but gets
        // nothing added.
        const char *message;
    } cases[] = {
        {"InsertLayer of a scaled vector brush",
         Call("scalebrush", {"20", "80", "60"}) + Call("enablelayers", {}) +
             Call("insertlayer", {"0", Type(KS_TYPE_BRUSH), "20", "0", "0"}),
         "Cannot insert a transformed vector brush as a layer!"},
        {"DisplayBrush of a rotated vector brush with layers on",
         Call("rotatebrush", {"20", "30"}) + Call("enablelayers", {}) +
             Call("displaybrush", {"20", "0", "0"}),
         "Cannot insert a transformed vector brush as a layer!"},
        {"cropping a vector brush", Call("cropbrush", {"20", "0", "0", "5", "5"}),
         "This operation is not supported by the specified brush type!"},
        {"an empty path table",
         "  NEWTABLE r40 0 0\n" + Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "25", "r40"}),
         "Table needs to have at least one item!"},
        {"an item that is not a table",
         "  NEWTABLE r40 0 0\n  SETINDEX r40 0 5\n" +
             Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "25", "r40"}),
         "Table expected!"},
        {"an item without an id",
         Table(41, {{"x", "3"}}) + "  NEWTABLE r40 0 0\n  SETINDEX r40 0 r41\n" +
             Call("converttobrush", {Type(KS_TYPE_VECTORPATH), "0", "25", "r40"}),
         "Table field \"id\" must be specified!"},
        {"an empty path", Call("startpath", {"3"}) + Call("pathtobrush", {"25", "3"}), nullptr},
    };
    for (const auto &c : cases) {
        const RunResult r = RunApplet(dir, VectorSetup() + c.body);
        // Passing a null pointer to find would be undefined behaviour, so the text is looked for
        // only when the case gives one.
        if (c.message) {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        }
        // Checked for every case, including the one without a message, where it is the only proof
        // that the call failed.
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    }
}

} // namespace
