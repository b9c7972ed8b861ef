// GetAttribute of intervals and timeouts in the real player, with assembled applets: the duration
// each was made with, its function and its user data, and the errors of a missing object and of
// ATTRCOUNT, which these two kinds do not answer.
#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <string>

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

constexpr int kInterval = 41, kTimeout = 42, kDuration = 14, kUserdata = 59, kCount = 60;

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
    RunResult r =
        RunApplet(dir, PrintAttribute(kInterval, 1, kDuration) + PrintAttribute(kTimeout, 2, kDuration) +
                           PrintAttribute(kInterval, 1, kUserdata) + PrintAttribute(kTimeout, 2, kUserdata) +
                           sameFunction);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "1000\n5000\nud\n0\nsame\n");
}

TEST(GetAttributePlayer, MissingIntervalsAndTheirCountFailWithTheirErrors) {
    TempDir dir;
    const struct {
        int type, id, attribute;
        const char *message;
    } cases[] = {
        {kInterval, 9, kDuration, "Could not find interval function 9!"},
        {kTimeout, 9, kDuration, "Could not find timeout function 9!"},
        {kInterval, 1, kCount, "Unknown attribute"},
    };
    for (const auto &c : cases) {
        RunResult r = RunApplet(dir, PrintAttribute(c.type, c.id, c.attribute));
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1) << r.out;
    }
}

} // namespace
