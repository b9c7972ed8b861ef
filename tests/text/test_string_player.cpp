// The string library end to end: applets assembled from text run by the real executable, in both
// string encodings, with their console output and their error lines.
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Prints the first result of command(args) on the console.
std::string Print(const std::string &command, const std::vector<std::string> &args) {
    // Emits register code with the command in r1 and its arguments from r2 on. Three arguments, as
    // for formatstr, give r2 to r4 and CALL r1 4 2.
    std::string text = "  GETGLOBAL r1 \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 2) + " " + args[i] + "\n";
    // Both counts are one more than what they stand for: the arguments given and the single result
    // kept, which lands in r1.
    text += "  CALL r1 " + std::to_string(args.size() + 1) + " 2\n";
    // With consoleprint in r0, the result in r1 is already in the place of its first argument.
    // CALL r0 2 1 passes one value and keeps none.
    return text + "  GETGLOBAL r0 \"consoleprint\"\n  CALL r0 2 1\n";
}

RunResult RunApplet(const std::string &path) {
    // Input comes from /dev/null, so a run cannot wait for someone to type.
    return RunCommand(std::string(KS_PLAYER_PATH) + " " + path + " -QUIET -PRINTERROR </dev/null");
}

} // namespace

TEST(StringPlayer, CommandsRunInUtf8Applets) {
    TempDir dir;
    const std::string path = AssembleApplet(
        dir, "utf8.ksa",
        ".include 1 9 0 \"s.kss\"\n.function main\n.line 1\n" + Print("upperstr", {"\"caf\\xc3\\xa9\""}) +
            Print("strlen", {"\"caf\\xc3\\xa9\""}) + Print("eval", {"\"2 ^ 3 ^ 2\""}) +
            Print("formatstr", {"\"%5.2f|%-4d|\"", "3.14159", "42"}) +
            Print("patternreplacestr", {"\"hello world\"", "\"(%w+)\"", "\"<%1>\""}) +
            Print("tostring", {"nil"}) + ".line 2\n" + Print("strlen", {"\"\\xff\""}) +
            "  RETURN r0 1\n.end\n");
    RunResult r = RunApplet(path);
    // The word has five bytes but four characters, and %5.2f pads 3.14 to five places. The count
    // from patternreplacestr does not appear, as Print keeps only the first result.
    EXPECT_EQ(r.out, "CAF\xC3\x89\n4\n512\n 3.14|42  |\n<hello> <world>\nNil\n\n"
                     "s.kss:2: Invalid UTF-8 string in argument 1!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(StringPlayer, CommandsRunInLatin1Applets) {
    TempDir dir;
    // In ISO-8859-1 mode a character is a byte; the console shows the text as UTF-8.
    const std::string path =
        AssembleApplet(dir, "latin1.ksa",
                       ".encoding iso8859_1\n.include 1 9 0 \"s.kss\"\n.function main\n.line 1\n" +
                           Print("upperstr", {"\"caf\\xe9\""}) + Print("strlen", {"\"caf\\xc3\\xa9\""}) +
                           Print("comparestr", {"\"a\"", "\"B\"", "0"}) + ".line 3\n" +
                           Print("patternfindstrshort",
                                 {"\"a\"", "\"" + std::string(33, '(') + "a" + std::string(33, ')') + "\""}) +
                           "  RETURN r0 1\n.end\n");
    RunResult r = RunApplet(path);
    // The five bytes are now five characters. comparestr gives -1 because its last argument, 0,
    // ignores letter case: by code, a (97) would come after B (66). The 33 brackets are one more
    // than the captures allowed.
    EXPECT_EQ(r.out, "CAF\xC3\x89\n5\n-1\n\ns.kss:3: Too many captures!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(StringPlayer, HashesEncodingsAndTablesUseTheServices) {
    TempDir dir;
    // A table serialised in the inbuilt format and read back: its element 0 is printed.
    const std::string table =
        "  NEWTABLE r2 0 0\n  SETINDEX r2 0 \"x\"\n"
        "  GETGLOBAL r1 \"serializetable\"\n  LOADCONST r3 \"inbuilt\"\n  CALL r1 3 2\n"
        "  MOVE r2 r1\n  GETGLOBAL r1 \"deserializetable\"\n  LOADCONST r3 \"inbuilt\"\n"
        "  CALL r1 3 2\n  GETINDEX r1 r1 0\n  GETGLOBAL r0 \"consoleprint\"\n  CALL r0 2 1\n";
    // In the table part, r1 receives the serialised text and MOVE puts it into r2, where the
    // second call expects its first argument; r1 and r3 are loaded anew for that call.
    const std::string path = AssembleApplet(
        dir, "services.ksa",
        ".include 1 9 0 \"s.kss\"\n.function main\n.line 1\n" + Print("md5str", {"\"abc\""}) +
            Print("base64str", {"\"abc\"", "0"}) + Print("base64str", {"\"YWI=\"", "1"}) + table +
            ".line 2\n" + Print("base64str", {"\"a!b\"", "1"}) + "  RETURN r0 1\n.end\n");
    RunResult r = RunApplet(path);
    EXPECT_EQ(r.out, "900150983cd24fb0d6963f7d28e17f72\nYWJj\nab\nx\n\ns.kss:2: Invalid Base64 encoding!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(StringPlayer, TypedValuesUseTheMemoryBlockServices) {
    TempDir dir;
    const std::string path =
        AssembleApplet(dir, "typed.ksa",
                       ".include 1 9 0 \"s.kss\"\n.function main\n.line 1\n" +
                           Print("byteval", {"\"\\x01\\x02\\x03\\x04\""}) +
                           Print("byteval", {"\"\\x01\\x02\"", "6", "2"}) + Print("bytelen", {"258"}) +
                           ".line 2\n" + Print("byteval", {"\"\"", "7"}) + "  RETURN r0 1\n.end\n");
    RunResult r = RunApplet(path);
    // Without a type the bytes 1, 2, 3, 4 are read high byte first: 1 * 16777216 + 2 * 65536 + 3 *
    // 256 + 4 = 16909060. The last argument 2 turns the order round, so 1, 2 is 2 * 256 + 1 = 513.
    // The number 258 is measured as text, three bytes.
    EXPECT_EQ(r.out, "16909060\n513\n3\n\ns.kss:2: Specified offset is out of range!\n");
    EXPECT_EQ(r.status, 1);
}
