// SelectBrush, SelectMask and SelectAlphaChannel in the real player with assembled applets: a
// palette brush is selected as its pens and refuses its mask and alpha channel with the system's
// message, and the selected brush cannot be freed.
#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Brush 1: 8 x 8 with the CGA palette (pen brush); brush 2: 8 x 8 RGB with a mask. Then the body,
// then "done".
std::string Program(const std::string &body) {
    return R"(.function main
  NEWTABLE r4 0 0
  SETINDEX r4 "palette" -999
  GETGLOBAL r0 "createbrush"
  LOADCONST r1 1
  LOADCONST r2 8
  LOADCONST r3 8
  CALL r0 5 1
  NEWTABLE r4 0 0
  SETINDEX r4 "mask" 1
  GETGLOBAL r0 "createbrush"
  LOADCONST r1 2
  LOADCONST r2 8
  LOADCONST r3 8
  CALL r0 5 1
)" + body + R"(  GETGLOBAL r0 "consoleprint"
  LOADCONST r1 "done"
  CALL r0 2 1
  RETURN r0 1
.end
)";
}

std::string Call(const char *command, int id) {
    return std::string("  GETGLOBAL r0 \"") + command + "\"\n  LOADCONST r1 " + std::to_string(id) +
           "\n  CALL r0 2 1\n";
}

TEST(DrawTargetsPlayer, SelectionsAndTheirErrors) {
    TempDir dir;
    const struct {
        const char *what;
        std::string body;
        const char *out;
        int status;
    } cases[] = {
        {"a palette brush selected twice, then the masked one",
         Call("selectbrush", 1) + Call("selectbrush", 1) + Call("selectalphachannel", 2) +
             Call("freebrush", 1),
         "done\n", 0},
        {"the mask of a palette brush", Call("selectmask", 1),
         "This function cannot be used with palette images!", 1},
        {"the alpha channel of a palette brush", Call("selectalphachannel", 1),
         "This function cannot be used with palette images!", 1},
        {"freeing the selected brush", Call("selectmask", 2) + Call("freebrush", 2),
         "Attempt to modify the active brush!", 1},
        {"a missing brush", Call("selectbrush", 9), "Could not find brush 9!", 1},
    };
    for (const auto &c : cases) {
        const std::string applet = AssembleApplet(dir, "targets.ksa", Program(c.body));
        const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
    }
}

} // namespace
