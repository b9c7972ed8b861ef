// The style and z-order commands in the real player with assembled applets: they are reached by
// scripts under their names and refuse with the system's messages what they cannot do yet.
#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps a fragment into a whole program. The tail follows body directly, so a fragment must end
// with a newline, and it loads r0 and r1 afresh, so nothing is carried over from the fragment's
// registers.
std::string Program(const std::string &body) {
    return ".function main\n" + body + R"(  GETGLOBAL r0 "consoleprint"
  LOADCONST r1 "done"
  CALL r0 2 1
  RETURN r0 1
.end
)";
}

// command(1, {}) or command(a, b) with numbers.
std::string WithTable(const char *command) {
    // The first number after CALL r0 counts the function together with its arguments: 3 here for
    // the number and the table, 2 in WithOne for a single number.
    return std::string("  GETGLOBAL r0 \"") + command + "\"\n  LOADCONST r1 1\n  NEWTABLE r2 0 0\n" +
           "  SETINDEX r2 \"x\" 5\n  CALL r0 3 1\n";
}
std::string WithNumbers(const char *command, int a, int b) {
    return std::string("  GETGLOBAL r0 \"") + command + "\"\n  LOADCONST r1 " + std::to_string(a) +
           "\n  LOADCONST r2 " + std::to_string(b) + "\n  CALL r0 3 1\n";
}
// With setlayerstyle this leaves the table out. Layers are not enabled in that run either, yet the
// expected message is the one about arguments, so the argument count has to be tested before the
// layers.
std::string WithOne(const char *command) {
    return std::string("  GETGLOBAL r0 \"") + command + "\"\n  LOADCONST r1 1\n  CALL r0 2 1\n";
}

TEST(LayerStylePlayer, TheCommandsAnswerScripts) {
    TempDir dir;
    const struct {
        const char *what;
        // Held as a string because the helpers return temporaries; a plain pointer would dangle
        // once the array is built.
        std::string body;
        const char *out;
        int status;
    } cases[] = {
        {"SetLayerStyle without layers", WithTable("setlayerstyle"), "This function requires enabled layers!",
         1},
        {"SetLayerStyle with one argument", WithOne("setlayerstyle"), "Not enough arguments!", 1},
        {"GetLayerStyle without layers", WithOne("getlayerstyle"), "This function requires enabled layers!",
         1},
        {"SwapLayers without layers", WithNumbers("swaplayers", 1, 2),
         "This function requires enabled layers!", 1},
        {"SetLayerZPos without layers", WithNumbers("setlayerzpos", 1, 2),
         "This function requires enabled layers!", 1},
        {"LayerToFront without layers", WithOne("layertofront"), "This function requires enabled layers!", 1},
        {"LayerToBack without layers", WithOne("layertoback"), "This function requires enabled layers!", 1},
    };
    for (const auto &c : cases) {
        const std::string applet = AssembleApplet(dir, "style.ksa", Program(c.body));
        // The applet is assembled under the same name for each case, so the player has to finish
        // with it before the next round.
        const RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
    }
}

} // namespace
