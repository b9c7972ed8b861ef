// GetAttribute in the real player, with assembled applets: intervals and timeouts (the duration each
// was made with, its function and its user data, and the errors of a missing object and of
// ATTRCOUNT, which these two kinds do not answer), and the rows that the libraries above and below
// the graphics library register for their own objects: memory blocks, files, directories, timers and
// brushes.
#include "assemble_applet.h"
#include "core/objecttypes.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Interval 1 (1000 ms, user data "ud") and timeout 2 (5000 ms, no user data), both with the
// function "handler"; then the body.
std::string Program(const std::string &body) {
    return R"(.function main
  CLOSURE r0 handler
  SETGLOBAL r0 "handler"
  GETGLOBAL r0 "setinterval"
  LOADCONST r1 1
  GETGLOBAL r2 "handler"
  LOADCONST r3 1000
  LOADCONST r4 "ud"
  CALL r0 5 1
  GETGLOBAL r0 "settimeout"
  LOADCONST r1 2
  GETGLOBAL r2 "handler"
  LOADCONST r3 5000
  CALL r0 4 1
)" + body + R"(  RETURN r0 1
  .function handler
    RETURN r0 1
  .end
.end
)";
}

// Prints GetAttribute(type, id, attribute).
std::string PrintAttribute(int type, int id, int attribute) {
    return "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"getattribute\"\n  LOADCONST r2 " +
           std::to_string(type) + "\n  LOADCONST r3 " + std::to_string(id) + "\n  LOADCONST r4 " +
           std::to_string(attribute) + "\n  CALL r1 4 2\n  CALL r0 2 1\n";
}

constexpr int kDuration = 14, kUserdata = 59, kCount = 60;

RunResult RunApplet(const TempDir &dir, const std::string &body) {
    const std::string applet = AssembleApplet(dir, "attributes.ksa", Program(body));
    return RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
}

TEST(GetAttributePlayer, IntervalsAndTimeoutsAnswerDurationFunctionAndUserdata) {
    TempDir dir;
    // The function is the very one installed: "same" when GetAttribute's result equals it.
    const std::string sameFunction = R"(  GETGLOBAL r1 "getattribute"
  LOADCONST r2 41
  LOADCONST r3 1
  LOADCONST r4 58
  CALL r1 4 2
  GETGLOBAL r5 "handler"
  GETGLOBAL r0 "consoleprint"
  LOADCONST r6 "other"
  EQ 0 r1 r5
  JUMP print
  LOADCONST r6 "same"
print:
  MOVE r1 r6
  CALL r0 2 1
)";
    RunResult r = RunApplet(dir, PrintAttribute(KS_TYPE_INTERVAL, 1, kDuration) +
                                     PrintAttribute(KS_TYPE_TIMEOUT, 2, kDuration) +
                                     PrintAttribute(KS_TYPE_INTERVAL, 1, kUserdata) +
                                     PrintAttribute(KS_TYPE_TIMEOUT, 2, kUserdata) + sameFunction);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1000\n5000\nud\n0\nsame\n");
}

TEST(GetAttributePlayer, MissingIntervalsAndTheirCountFailWithTheirErrors) {
    TempDir dir;
    const struct {
        int type, id, attribute;
        const char *message;
    } cases[] = {
        {KS_TYPE_INTERVAL, 9, kDuration, "Could not find interval function 9!"},
        {KS_TYPE_TIMEOUT, 9, kDuration, "Could not find timeout function 9!"},
        {KS_TYPE_INTERVAL, 1, kCount, "Unknown attribute"},
    };
    for (const auto &c : cases) {
        RunResult r = RunApplet(dir, PrintAttribute(c.type, c.id, c.attribute));
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

// One command call whose results are dropped: arguments are numbers or quoted strings as written.
std::string CallCommand(const std::string &name, const std::vector<std::string> &args) {
    std::string text = "  GETGLOBAL r0 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    return text + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

RunResult RunBody(const TempDir &dir, const std::string &body) {
    const std::string applet =
        AssembleApplet(dir, "rows.ksa", ".function main\n" + body + "  RETURN r0 1\n.end\n");
    return RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -quiet -printerror");
}

constexpr int kWidth = 0, kMode = 42, kSize = 57, kDisplay = 85, kAdapter = 87, kLoader = 91, kElapse = 110,
              kEncoding = 122;

TEST(GetAttributePlayer, LibrariesAnswerForTheirOwnObjects) {
    TempDir dir;
    const std::string quoted = "\"" + dir.path() + "\"";
    const std::string setup = CallCommand("allocmem", {"1", "64"}) +
                              CallCommand("openfile", {"1", "\"" + (dir / "out.txt") + "\"", "1006"}) +
                              CallCommand("opendirectory", {"1", quoted}) +
                              CallCommand("starttimer", {"1", "750"}) +
                              CallCommand("createbrush", {"1", "10", "20"});
    const struct {
        int type, attribute;
        const char *printed;
    } rows[] = {
        {KS_TYPE_MEMORY, kSize, "64"},
        {KS_TYPE_FILE, kMode, "1006"},
        {KS_TYPE_FILE, kEncoding, "-1"},
        {KS_TYPE_FILE, kAdapter, "inbuilt"},
        {KS_TYPE_DIRECTORY, kAdapter, "inbuilt"},
        {KS_TYPE_TIMER, kElapse, "750"},
        {KS_TYPE_BRUSH, kWidth, "10"},
        {KS_TYPE_BRUSH, kLoader, "inbuilt"},
        {KS_TYPE_BRUSH, kDisplay, "-1"},
    };
    std::string body = setup, expected;
    for (const auto &r : rows) {
        body += PrintAttribute(r.type, 1, r.attribute);
        expected += std::string(r.printed) + "\n";
    }
    // ATTRCOUNT counts without looking the identifier up.
    for (int type : {KS_TYPE_MEMORY, KS_TYPE_FILE, KS_TYPE_DIRECTORY, KS_TYPE_TIMER, KS_TYPE_BRUSH}) {
        body += PrintAttribute(type, 99, kCount);
        expected += "1\n";
    }
    RunResult r = RunBody(dir, body);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);
}

TEST(GetAttributePlayer, LibraryRowsLookUpFirstThenRefuseUnknownAttributes) {
    TempDir dir;
    const struct {
        std::string setup;
        int type, id, attribute;
        const char *message;
    } cases[] = {
        {"", KS_TYPE_TIMER, 9, kElapse, "Could not find timer 9!"},
        {"", KS_TYPE_MEMORY, 9, kWidth, "Could not find memory block 9!"},
        {"", KS_TYPE_FILE, 9, kWidth, "Could not find file handle 9!"},
        {CallCommand("starttimer", {"1", "5"}), KS_TYPE_TIMER, 1, kWidth, "Unknown attribute"},
        {CallCommand("allocmem", {"1", "8"}), KS_TYPE_MEMORY, 1, kWidth, "Unknown attribute"},
        {CallCommand("createbrush", {"1", "4", "4"}), KS_TYPE_BRUSH, 1, 11 /* ATTRNUMFRAMES */,
         "Unknown attribute"},
    };
    for (const auto &c : cases) {
        RunResult r = RunBody(dir, c.setup + PrintAttribute(c.type, c.id, c.attribute));
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

} // namespace
