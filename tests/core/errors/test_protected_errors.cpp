// Errors raised inside a function that the script reaches through a protected entry point (a
// coroutine's resume, nested resumes, a resume after a yield, ForEach, an event handler, Sort's
// order function), through the real player: with the entry point called as a caught call the
// script gets the error's code and message and goes on; called plainly, the run ends with status 1
// and the raising function's own file and line. A later error is reported where it happens.
#include "assemble_applet.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The raising function lives in "body.kss" (lines 20-29), the main program in "main.kss".
struct Raise {
    const char *name;
    const char *code; // instructions at line 21
    const char *number;
    const char *message;
};

const Raise kRaises[] = {
    {"failing command",
     "  GETGLOBAL r0 \"loadbrush\"\n  LOADCONST r1 1\n  LOADCONST r2 \"missing.png\"\n  CALL r0 3 1\n",
     "1045", "Cannot read file missing.png !"},
    {"Error with a text", "  GETGLOBAL r0 \"error\"\n  LOADCONST r1 \"boom\"\n  CALL r0 2 1\n", "1239",
     "boom"},
    {"indexing nil", "  GETGLOBAL r0 \"nothing\"\n  GETINDEX r1 r0 \"field\"\n", "1132",
     "Table nothing{} not found!"},
};

// How main reaches the raising function (the global "raiser"): instructions that leave the entry
// point in r1 and its arguments from r2 on, and the count of those arguments.
struct Entry {
    const char *name;
    const char *setup;
    int nargs;
    bool yieldsFirst; // the raiser yields once before it raises
    bool catchable;   // a caught call of the entry point sees the error as its code
};

const Entry kEntries[] = {
    {"coroutine",
     "  GETGLOBAL r1 \"createcoroutine\"\n  GETGLOBAL r2 \"raiser\"\n  CALL r1 2 2\n  MOVE r2 r1\n"
     "  GETGLOBAL r1 \"resumecoroutine\"\n",
     1, false, true},
    {"nested coroutines",
     "  GETGLOBAL r1 \"createcoroutine\"\n  GETGLOBAL r2 \"outer\"\n  CALL r1 2 2\n  MOVE r2 r1\n"
     "  GETGLOBAL r1 \"resumecoroutine\"\n",
     1, false, true},
    {"coroutine after a yield",
     "  GETGLOBAL r1 \"createcoroutine\"\n  GETGLOBAL r2 \"raiser\"\n  CALL r1 2 2\n"
     "  GETGLOBAL r3 \"resumecoroutine\"\n  MOVE r4 r1\n  CALL r3 2 1\n  MOVE r2 r1\n"
     "  GETGLOBAL r1 \"resumecoroutine\"\n",
     1, true, true},
    {"ForEach",
     "  NEWTABLE r2 0 0\n  LOADCONST r3 0\n  LOADCONST r4 7\n  SETINDEX r2 r3 r4\n  GETGLOBAL r3 \"raiser\"\n"
     "  GETGLOBAL r1 \"foreach\"\n",
     2, false, true},
    {"event handler",
     "  GETGLOBAL r1 \"runcallback\"\n  GETGLOBAL r2 \"raiser\"\n  CALL r1 2 1\n  GETGLOBAL r1 "
     "\"waitevent\"\n",
     0, false, true},
    // The order function runs in Sort's own call: its error is raised past a caught call.
    {"Sort's order function",
     "  NEWTABLE r2 0 0\n  LOADCONST r3 0\n  LOADCONST r4 2\n  SETINDEX r2 r3 r4\n  LOADCONST r3 1\n"
     "  LOADCONST r4 1\n  SETINDEX r2 r3 r4\n  GETGLOBAL r3 \"raiser\"\n  GETGLOBAL r1 \"sort\"\n",
     2, false, false},
};

std::string Program(const Entry &entry, const Raise &raise, bool caught) {
    const std::string call = std::string(caught ? "  CALLCATCH r1 " : "  CALL r1 ") +
                             std::to_string(entry.nargs + 1) + (caught ? " 2\n" : " 1\n");
    std::string text = ".displayhidden\n"
                       ".include 1 9 0 \"main.kss\" \"m\"\n"
                       ".include 20 39 0 \"body.kss\" \"b\"\n"
                       ".function main\n"
                       ".source \"m\"\n"
                       ".line 1\n"
                       "  CLOSURE r0 body\n  SETGLOBAL r0 \"raiser\"\n"
                       "  CLOSURE r0 outer\n  SETGLOBAL r0 \"outer\"\n";
    text += entry.setup;
    text += ".line 2\n" + call;
    text += ".line 3\n"
            "  GETGLOBAL r3 \"consoleprint\"\n  MOVE r4 r1\n  CALL r3 2 1\n"
            "  GETGLOBAL r3 \"consoleprint\"\n  GETGLOBAL r4 \"geterrorname\"\n  MOVE r5 r1\n  CALL r4 2 2\n"
            "  CALL r3 2 1\n"
            ".line 4\n"
            "  GETGLOBAL r3 \"consoleprint\"\n  LOADCONST r4 \"after\"\n  CALL r3 2 1\n"
            ".line 5\n"
            "  GETGLOBAL r3 \"error\"\n  LOADCONST r4 \"second\"\n  CALL r3 2 1\n"
            "  RETURN r0 1\n"
            ".function body\n"
            ".source \"b\"\n"
            ".vararg\n";
    if (entry.yieldsFirst) text += ".line 20\n  GETGLOBAL r0 \"yieldcoroutine\"\n  CALL r0 1 1\n";
    text += ".line 21\n";
    text += raise.code;
    text += "  RETURN r0 1\n"
            ".end\n"
            // Resumes the raiser in a coroutine of its own, plainly.
            ".function outer\n"
            ".source \"b\"\n"
            ".line 30\n"
            "  GETGLOBAL r0 \"createcoroutine\"\n  GETGLOBAL r1 \"raiser\"\n  CALL r0 2 2\n"
            "  GETGLOBAL r1 \"resumecoroutine\"\n  MOVE r2 r0\n  CALL r1 2 1\n"
            "  RETURN r0 1\n"
            ".end\n"
            ".end\n";
    return text;
}

} // namespace

// One entry point per test: each case is a run of the player.
class ProtectedErrors : public ::testing::TestWithParam<Entry> {};

TEST_P(ProtectedErrors, AnErrorReachesTheCallerOfTheEntryPoint) {
    const Entry &entry = GetParam();
    TempDir dir;
    for (const Raise &raise : kRaises) {
        for (bool caught : {true, false}) {
            SCOPED_TRACE(std::string(entry.name) + ", " + raise.name + (caught ? ", caught" : ", plain"));
            const std::string applet = AssembleApplet(dir, "errors.ksa", Program(entry, raise, caught));
            RunResult r = RunCommand(std::string(KS_PLAYER_PATH) + " " + applet + " -QUIET -PRINTERROR");
            const std::string inBody = std::string("\nbody.kss:2: ") + raise.message + "\n";
            const std::string expected =
                caught && entry.catchable
                    ? std::string(raise.number) + "\n" + raise.message + "\nafter\n\nmain.kss:5: second\n"
                    : inBody;
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.status, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, ProtectedErrors, ::testing::ValuesIn(kEntries),
                         [](const ::testing::TestParamInfo<Entry> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; c++)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });
