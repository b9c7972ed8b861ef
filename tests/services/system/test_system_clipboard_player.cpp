// The system library's clipboard commands in an applet run by the player on a private X server:
// a text with CR LF line ends comes back with single line feeds, and a brush with an alpha channel
// copied as a picture (PNG through xclip) comes back as a new brush of the same size with its alpha.
#include "assemble_applet.h"
#include "support/xvfb_player_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Prints the value in r1 (clobbers r0).
const char *const kPrintR1 = "  GETGLOBAL r0 \"consoleprint\"\n  CALL r0 2 1\n";

std::string PrintAttribute(int attribute) {
    return "  GETGLOBAL r1 \"getattribute\"\n  LOADCONST r2 3\n  MOVE r3 r7\n  LOADCONST r4 " +
           std::to_string(attribute) + "\n  CALL r1 4 2\n" + kPrintR1;
}

using ClipboardPlayer = XvfbPlayerTest;

TEST_F(ClipboardPlayer, TextsAndBrushesRoundTrip) {
    if (!xserver.Running()) return;
    TempDir dir;
    const std::string program = std::string(R"(.function main
  GETGLOBAL r0 "setclipboard"
  LOADCONST r1 1
  LOADCONST r2 "one\r\ntwo"
  CALL r0 3 1
  GETGLOBAL r0 "getclipboard"
  CALL r0 1 3
  MOVE r6 r0
  MOVE r7 r1
  MOVE r1 r6
)") + kPrintR1 + R"(  MOVE r1 r7
)" + kPrintR1 + R"(  GETGLOBAL r0 "createbrush"
  LOADCONST r1 1
  LOADCONST r2 5
  LOADCONST r3 3
  LOADCONST r4 16711680
  NEWTABLE r5 0 0
  SETINDEX r5 "alphachannel" 1
  CALL r0 6 1
  GETGLOBAL r0 "setclipboard"
  LOADCONST r1 2
  LOADCONST r2 1
  CALL r0 3 1
  GETGLOBAL r1 "peekclipboard"
  CALL r1 1 2
)" + kPrintR1 + R"(  GETGLOBAL r0 "getclipboard"
  CALL r0 1 3
  MOVE r6 r0
  MOVE r7 r1
  MOVE r1 r6
)" + kPrintR1 + PrintAttribute(0) +
                                PrintAttribute(1) + PrintAttribute(17) +
                                R"(  LOADCONST r1 "end"
)" + kPrintR1 + R"(  RETURN r0 1
.end
)";
    ASSERT_TRUE(StartPlayer(AssembleApplet(dir, "clipboard.ksa", program)));
    EXPECT_TRUE(player.ReadUntil("end\n", xvfb::kPatience)) << player.text;
    player.Finish(xvfb::kPatience);
    // Text kind and text; picture kind (peek, then read); the new brush's width, height and alpha.
    EXPECT_EQ(player.text, "1\none\ntwo\n2\n2\n5\n3\n1\nend\n");
}

} // namespace
