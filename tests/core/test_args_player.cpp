// Every library reads its arguments by one rule: the same values given to one command of each library,
// through the real executable, read back as the same value. Integers are shown by commands that store a
// value and give it back (or compute with its bits); identifiers by the lookup error that names the number
// read.
#include "platform/tempdir.h"

#include "assemble_applet.h"
#include "run_command.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The values under test, placed in register r10 before the command runs ("absent": not passed).
struct Value {
    const char *name;
    const char *setup;
};
const Value kValues[] = {
    {"NaN", "  GETGLOBAL r10 \"rawdiv\"\n  LOADCONST r11 0\n  LOADCONST r12 0\n  CALL r10 3 2\n"},
    {"-1", "  LOADCONST r10 -1\n"},
    {"2^31", "  LOADCONST r10 2147483648\n"},
    {"3e9", "  LOADCONST r10 3000000000\n"},
    {"-3e9", "  LOADCONST r10 -3000000000\n"},
    {"nil", "  LOADCONST r10 nil\n"},
    {"absent", ""},
};
constexpr size_t kAbsent = 6;

// Calls command with args, its first result in r1. An argument is a literal, "#NAME" (the constant, looked
// up with GetConstant) or "V" (the value under test, left out with all after it when absent). The call
// sits in r20 and up, above the value in r10: a call's registers and all above them are the callee's,
// and a collection during the call clears them.
std::string Call(const std::string &command, const std::vector<std::string> &args, bool absent) {
    std::string text = "  GETGLOBAL r20 \"" + command + "\"\n";
    int reg = 21;
    for (const std::string &arg : args) {
        const std::string r = "r" + std::to_string(reg);
        if (arg == "V") {
            if (absent) break; // the arguments after it go too, so that it is really missing
            text += "  MOVE " + r + " r10\n";
        } else if (arg[0] == '#') {
            text += "  GETGLOBAL " + r + " \"getconstant\"\n  LOADCONST r" + std::to_string(reg + 1) + " \"" +
                    arg + "\"\n  CALL " + r + " 2 2\n";
        } else {
            text += "  LOADCONST " + r + " " + arg + "\n";
        }
        reg++;
    }
    return text + "  CALL r20 " + std::to_string(reg - 20) + " 2\n  MOVE r1 r20\n";
}

const char *const kPrint = "  GETGLOBAL r0 \"consoleprint\"\n  CALL r0 2 1\n";

// The applet made of body with the value set up first.
std::string Applet(const std::string &body, const Value &value) {
    return ".include 1 9 0 \"a.kss\"\n.function main\n.line 1\n" + std::string(value.setup) + body +
           "  RETURN r0 1\n.end\n";
}

// Runs the applets through the player, a few at a time, and gives each one's console output without the
// last line break; an error gives its message without the "file:line: " in front.
std::vector<std::string> RunAll(const TempDir &dir, const std::vector<std::string> &applets) {
    std::vector<std::string> paths, outs(applets.size());
    for (size_t i = 0; i < applets.size(); i++)
        paths.push_back(AssembleApplet(dir, ("args" + std::to_string(i) + ".ksa").c_str(), applets[i]));
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < paths.size();) {
            RunResult r =
                RunCommand(std::string(KS_PLAYER_PATH) + " " + paths[i] + " -QUIET -PRINTERROR </dev/null");
            std::string out = r.out;
            while (!out.empty() && out.back() == '\n') out.pop_back();
            const size_t at = out.rfind("a.kss:1: ");
            outs[i] = at == std::string::npos ? out : out.substr(at + 9);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; i++) workers.emplace_back(worker);
    for (std::thread &t : workers) t.join();
    return outs;
}

// The 32-bit word that a printed answer stands for, as an unsigned number; other answers as given.
std::string Word(const std::string &printed, int base) {
    char *end = nullptr;
    const long long n = std::strtoll(printed.c_str(), &end, base);
    if (printed.empty() || *end != '\0') return printed;
    return std::to_string(static_cast<uint32_t>(n));
}

// The number that an error message names (the last one in it), or the message when it names none.
std::string NamedNumber(const std::string &message) {
    size_t end = message.find_last_of("0123456789");
    if (end == std::string::npos) return message;
    size_t begin = message.find_last_not_of("0123456789", end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (begin > 0 && message[begin - 1] == '-') begin--;
    return message.substr(begin, end + 1 - begin);
}

// One command of a library that gives an integer argument back (or computes with its bits).
struct IntegerRow {
    const char *library;
    std::string (*body)(bool absent, const std::string &file, const std::string &picture);
    int base;                 // of the printed answer
    const char *absentAnswer; // when the value is left out
};
const IntegerRow kIntegerRows[] = {
    {"math",
     [](bool a, const std::string &, const std::string &) {
         return Call("bitxor", {"0", "V"}, a);
     },
     10, "Not enough arguments!"},
    {"graphics",
     [](bool a, const std::string &, const std::string &) {
         return Call("argb", {"0", "V"}, a);
     },
     10, "Not enough arguments!"},
    {"string", [](bool a, const std::string &, const std::string &) { return Call("binstr", {"V"}, a); }, 2,
     "Not enough arguments!"},
    {"memblock",
     [](bool a, const std::string &, const std::string &) {
         return Call("allocmem", {"1", "4"}, a) + Call("poke", {"1", "0", "V"}, a) +
                Call("peek", {"1", "0"}, a);
     },
     10, "Not enough arguments!"},
    {"dos",
     [](bool a, const std::string &f, const std::string &) {
         // IO_UNSIGNED: without it WriteInt clamps its value, as its description asks.
         return Call("openfile", {"1", "\"" + f + "\"", "#MODE_WRITE"}, a) +
                Call("writeint", {"1", "V", "#IO_UNSIGNED"}, a) + Call("closefile", {"1"}, a) +
                Call("openfile", {"1", "\"" + f + "\""}, a) + Call("readint", {"1", "#IO_UNSIGNED"}, a);
     },
     10, "Not enough arguments!"},
    {"brush",
     [](bool a, const std::string &, const std::string &) {
         return Call("createbrush", {"1", "4", "4"}, a) + Call("setbrushtransparency", {"1", "V"}, a) +
                Call("getattribute", {"#BRUSH", "1", "#ATTRTRANSPARENTCOLOR"}, a);
     },
     10, "Not enough arguments!"},
    {"bgpic",
     [](bool a, const std::string &, const std::string &p) {
         return Call("loadbgpic", {"1", "\"" + p + "\"", "V"}, a) +
                Call("getattribute", {"#BGPIC", "1", "#ATTRTRANSPARENTCOLOR"}, a);
     },
     10, "4294967295"}, // absent: no transparent colour
};

// One command of a library that looks an object up by its identifier.
struct IdentifierRow {
    const char *library, *command;
};
const IdentifierRow kIdentifierRows[] = {
    {"display", "freedisplay"}, {"bgpic", "freebgpic"},  {"brush", "freebrush"},  {"graphics", "freepointer"},
    {"event", "clearinterval"}, {"system", "stoptimer"}, {"memblock", "freemem"}, {"dos", "closefile"},
};

template <typename Row>
std::string LibraryName(const testing::TestParamInfo<Row> &info) {
    return info.param.library;
}

} // namespace

// An integer argument keeps its low 32 bits from 0 up, clamps below -2^31, and Nil reads as 0, in every
// library: each library's command gives the same word back (printed signed, unsigned or in binary).
class IntegerArgs : public testing::TestWithParam<IntegerRow> {};

TEST_P(IntegerArgs, ReadByTheMachinesIntegerRule) {
    const IntegerRow &row = GetParam();
    TempDir dir;
    const std::string picture = testfiles::Example("picture.png");
    std::vector<std::string> applets;
    for (size_t v = 0; v < std::size(kValues); v++) {
        const std::string file = dir / ("int" + std::to_string(v) + ".bin");
        applets.push_back(Applet(row.body(v == kAbsent, file, picture) + kPrint, kValues[v]));
    }
    const std::vector<std::string> outs = RunAll(dir, applets);
    const char *const words[] = {"0", "4294967295", "2147483648", "3000000000", "2147483648", "0"};
    for (size_t v = 0; v < std::size(kValues); v++)
        EXPECT_EQ(Word(outs[v], row.base), v == kAbsent ? row.absentAnswer : words[v]) << kValues[v].name;
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, IntegerArgs, testing::ValuesIn(kIntegerRows), LibraryName<IntegerRow>);

// An identifier is a number truncated to a signed 32-bit integer and clamped (or a handle): every
// library's lookup of an object that does not exist names the same number.
class IdentifierArgs : public testing::TestWithParam<IdentifierRow> {};

TEST_P(IdentifierArgs, ReadAsClampedSigned32BitNumbers) {
    TempDir dir;
    std::vector<std::string> applets;
    for (size_t v = 0; v < std::size(kValues); v++)
        applets.push_back(Applet(Call(GetParam().command, {"V"}, v == kAbsent), kValues[v]));
    const std::vector<std::string> outs = RunAll(dir, applets);
    const char *const numbers[] = {"0",           "-1", "2147483647",           "2147483647",
                                   "-2147483648", "0",  "Not enough arguments!"};
    for (size_t v = 0; v < std::size(kValues); v++)
        EXPECT_EQ(NamedNumber(outs[v]), numbers[v]) << kValues[v].name << ": " << outs[v];
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, IdentifierArgs, testing::ValuesIn(kIdentifierRows),
                         LibraryName<IdentifierRow>);
