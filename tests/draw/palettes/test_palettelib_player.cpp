// The palette library in the real player with assembled applets: a palette made from a colour
// table, cycled, saved, loaded back and read pen by pen; and the messages a user sees for a pen out
// of range, a palette written onto a full device and a missing palette.
#include "../../assemble_applet.h"
#include "../../run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Palette 1: depth 2 with the colours 1, 2, 3, 4 (as a table), then the body.
std::string Program(const std::string &body) {
    return R"(.function main
  NEWTABLE r2 0 0
  SETINDEX r2 0 1
  SETINDEX r2 1 2
  SETINDEX r2 2 3
  SETINDEX r2 3 4
  NEWTABLE r3 0 0
  SETINDEX r3 "depth" 2
  GETGLOBAL r0 "createpalette"
  LOADCONST r1 1
  CALL r0 4 1
)" + body + R"(  RETURN r0 1
.end
)";
}

// command(a, b, ...) with number or quoted text arguments.
std::string Call(const std::string &command, const std::vector<std::string> &args) {
    std::string s = "  GETGLOBAL r0 \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        s += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    return s + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

// Prints GetPalettePen(id, pen) for pens 0..3.
std::string PrintPens(int id) {
    std::string s;
    for (int pen = 0; pen < 4; pen++)
        s += "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"getpalettepen\"\n  LOADCONST r2 " +
             std::to_string(id) + "\n  LOADCONST r3 " + std::to_string(pen) +
             "\n  CALL r1 3 2\n  CALL r0 2 1\n";
    return s;
}

TEST(PaletteLibraryPlayer, PalettesRoundTheFileAndErrorsReachTheUser) {
    TempDir dir;
    const std::string file = "\"" + (dir / "cycled.iff") + "\"";
    const struct {
        const char *what;
        std::string body;
        std::string out;
        int status;
    } cases[] = {
        {"cycled, saved and loaded back",
         Call("cyclepalette", {"1", "0", "3"}) + Call("savepalette", {"1", file}) +
             Call("loadpalette", {"2", file}) + PrintPens(2),
         "4\n1\n2\n3\n", 0},
        {"a draw pen out of range", Call("setdrawpen", {"256"}), "Palette pen is out of range!", 1},
        {"a full device", Call("savepalette", {"1", "\"/dev/full\""}),
         "Could not write all characters to file!\nCheck if there is enough free space!", 1},
        {"a missing palette", Call("freepalette", {"7"}), "Could not find palette 7!", 1},
    };
    for (const auto &c : cases) {
        const std::string applet = AssembleApplet(dir, "palettes.ksa", Program(c.body));
        const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
    }
}

} // namespace
