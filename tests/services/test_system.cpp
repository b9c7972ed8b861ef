// The system library's error and console commands, run end to end: applets assembled from text are
// started with the real executable, and their console output and exit status are checked. The
// player is built with the sanitizers, so a leak at exit shows up as extra output and a failed
// status.
#include "ksasm/ksapplet.h"
#include "platform/tempdir.h"

#include "assemble_applet.h"
#include "run_command.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
// Runs the player through the shell with the given arguments. Non-empty input reaches it through a
// pipe; otherwise its standard input is /dev/null, so a script that prompts gets end of file at
// once and does not wait on the terminal of whoever runs the tests.
RunResult RunPlayer(const std::string &args, const std::string &input = "") {
    std::string cmd = std::string(KS_PLAYER_PATH) + " " + args;
    // The text becomes printf's format inside single quotes, so printf expands backslash escapes
    // such as \n. A single quote or a percent sign in it would change the command. In a pipeline
    // the shell reports the status of the last command, which here is the player's.
    if (!input.empty())
        cmd = "printf '" + input + "' | " + cmd;
    else
        cmd += " </dev/null";
    return RunCommand(cmd);
}

// One call of a global command with constant arguments, as the compiler emits it.
std::string Call(const std::string &command, const std::vector<std::string> &args) {
    // The function goes into r0 and the arguments into r1 upward, so a value that a test keeps in
    // those registers does not survive a Call. Call("end", {"3"}) gives GETGLOBAL r0 "end",
    // LOADCONST r1 3, CALL r0 2 1.
    std::string text = "  GETGLOBAL r0 \"" + command + "\"\n";
    // Arguments are pasted in as assembler text: a string has to bring its own quotes, as in
    // "\"boom\"", while numbers and nil stand bare.
    for (size_t i = 0; i < args.size(); i++)
        text += "  LOADCONST r" + std::to_string(i + 1) + " " + args[i] + "\n";
    // Both operands of CALL are one more than what they count: the arguments, then the results.
    // The closing 1 therefore means that no result is kept. Handwritten calls below that end in 2
    // keep one result.
    return text + "  CALL r0 " + std::to_string(args.size() + 1) + " 1\n";
}

} // namespace

TEST(SystemLibrary, TheExamplesRunEndToEnd) {
    // QUIET drops the loading message, which lets the output be compared as a whole. The next run
    // leaves QUIET out and has to search for its text, because other output may surround it.
    RunResult r = RunPlayer(testfiles::Example("hello.ksa") + " -QUIET");
    EXPECT_EQ(r.out, "Hello from Kestrelle!\n");
    EXPECT_EQ(r.status, 0);

    r = RunPlayer(testfiles::Example("hello.ksa"));
    EXPECT_NE(r.out.find("Loading applet hello.ksa...done\nHello from Kestrelle!\n"), std::string::npos)
        << r.out;

    // PRINTERROR gives a blank line and then file:line: message. With FORMATERROR, in the run
    // after this one, the same error becomes one marked line that holds the line number, the file
    // and the message.
    r = RunPlayer(testfiles::Example("error.ksa") + " -QUIET -PRINTERROR");
    EXPECT_EQ(r.out, "About to fail...\n\nerror.kss:3: Something went wrong!\n");
    EXPECT_EQ(r.status, 1);

    r = RunPlayer(testfiles::Example("error.ksa") + " -QUIET -PRINTERROR -FORMATERROR");
    EXPECT_EQ(r.out, "About to fail...\n\n@_kserror3:error.kss*Something went wrong!\n");
    EXPECT_EQ(r.status, 1);

    // Without PRINTERROR the requester's text names the command too.
    r = RunPlayer(testfiles::Example("error.ksa") + " -QUIET");
    // This text is wrapped in more output than the PRINTERROR form, so the part that matters is
    // searched for: message, file, line and the name of the failed command.
    EXPECT_NE(r.out.find("Something went wrong!\nFile: error.kss (current line: 3 - In function: Error)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);

    // A script that ends itself with a code prints nothing, even under PRINTERROR, and its code
    // becomes the process status.
    r = RunPlayer(testfiles::Example("end3.ksa") + " -QUIET -PRINTERROR");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 3);
}

TEST(SystemLibrary, DebugCommandsFollowDebugOutputAndNoDebug) {
    TempDir dir;
    // One applet serves all four option sets. The percent sign in its first text shows that the
    // debug output does not treat a value as a format, and debugprintnr adds no line end, so "no
    // end" runs straight into the "always" of the next command.
    std::string path =
        AssembleApplet(dir, "debug.ksa",
                       ".function main\n" + Call("debugprint", {"\"100%\"", "5"}) +
                           Call("debugstr", {"\"str\""}) + Call("debugprintnr", {"\"no end\""}) +
                           Call("consoleprint", {"\"always\""}) + "  RETURN r0 1\n.end\n");
    // The third row gives both options: NODEBUG wins over DEBUGOUTPUT. In all four rows the
    // console command prints, since it is no debug command.
    struct Case {
        const char *options;
        const char *out;
    } cases[] = {
        {"", "always\n"},
        {"-DEBUGOUTPUT", "100% 5\nstr\nno endalways\n"},
        {"-DEBUGOUTPUT -NODEBUG", "always\n"},
        {"-NODEBUG", "always\n"},
    };
    for (const Case &c : cases) {
        RunResult r = RunPlayer(path + " -QUIET -PRINTERROR " + c.options);
        EXPECT_EQ(r.out, c.out) << c.options;
        EXPECT_EQ(r.status, 0) << c.options;
    }

    // The applet's own option word can switch debugging off (bit 4).
    path = AssembleApplet(dir, "nodebug.ksa",
                          ".optionword 16\n.function main\n" + Call("debugprint", {"\"x\""}) +
                              Call("assert", {"0"}) + "  RETURN r0 1\n.end\n");
    // DEBUGOUTPUT is given, yet the option word 16, which is 1 shifted left by 4, wins. The empty
    // output shows that debugprint was skipped, and status 0 that assert with the argument 0 did
    // not end the script.
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR -DEBUGOUTPUT");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

TEST(SystemLibrary, PrintingJoinsValuesAsTheyStand) {
    TempDir dir;
    // consoleprintnr leaves the line open, so "a" and "b" share one. The third print has format
    // marks in its first value, which must come out unchanged, with the other values joined after
    // it by single spaces.
    std::string path = AssembleApplet(
        dir, "print.ksa",
        ".function main\n" + Call("consoleprintnr", {"\"a\""}) + Call("consoleprint", {"\"b\""}) +
            Call("consoleprint", {"\"%d %s %%\"", "nil", "2.5", "1e300"}) +
            "  GETGLOBAL r0 \"consoleprint\"\n  NEWTABLE r1 0 0\n  CALL r0 2 1\n"
            "  RETURN r0 1\n.end\n");
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR");
    // Stops here on a failed run, since the comparisons below would then only repeat the failure
    // with less to go on.
    ASSERT_EQ(r.status, 0) << r.out;
    // A table prints as an address that differs from run to run, so the exact comparison stops in
    // front of it. If "Table: " were missing, find would give npos and substr the whole output,
    // and the comparison would still be made without an exception.
    EXPECT_EQ(r.out.substr(0, r.out.find("Table: ")), "ab\n%d %s %% Nil 2.5 1e+300\n");
    EXPECT_NE(r.out.find("Table: 0x"), std::string::npos) << r.out;

    // A script's own global "tostring" converts every argument.
    path = AssembleApplet(
        dir, "tostring.ksa",
        ".function main\n  CLOSURE r0 conv\n  SETGLOBAL r0 \"tostring\"\n" +
            Call("consoleprint", {"1", "\"x\""}) +
            "  RETURN r0 1\n  .function conv\n  .params 1\n  LOADCONST r1 \"<v>\"\n  RETURN r1 2\n"
            "  .end\n.end\n");
    // conv ignores its parameter and returns "<v>", so the number 1 and the string "x" both come
    // out as "<v>". The script sets the global before it prints, so the print command has to pick
    // up the replacement at run time.
    r = RunPlayer(path + " -QUIET -PRINTERROR");
    EXPECT_EQ(r.out, "<v> <v>\n");
    EXPECT_EQ(r.status, 0);
}

TEST(SystemLibrary, PromptsReadOneLineWithoutItsEnd) {
    TempDir dir;
    // Three prompts in a row. The first result is dropped, the second is printed followed by "|",
    // which would show up on a new line if the line end were still part of the text, and the third
    // comes from debugprompt and is printed alone.
    std::string body =
        ".function main\n" + Call("consoleprompt", {"\"Name? \""}) +
        "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"consoleprompt\"\n  LOADCONST r2 \"\"\n"
        "  CALL r1 2 2\n  LOADCONST r2 \"|\"\n  CALL r0 3 1\n" +
        "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"debugprompt\"\n  LOADCONST r2 \"D? \"\n"
        "  CALL r1 2 2\n  CALL r0 2 1\n  RETURN r0 1\n.end\n";
    std::string path = AssembleApplet(dir, "prompt.ksa", body);
    // The doubled backslashes leave \r and \n as escapes for printf to expand. The first prompt
    // takes "ann", the second "bob" and the debug prompt the empty line; "rest" stays unread. The
    // last line of the output is thus the prompt "D? " followed by an empty text.
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR", "ann\\r\\nbob\\n\\nrest");
    EXPECT_EQ(r.out, "Name? bob |\nD? \n");
    EXPECT_EQ(r.status, 0);
    // Under NODEBUG the debug prompt reads nothing and gives the empty text.
    r = RunPlayer(path + " -QUIET -PRINTERROR -NODEBUG", "ann\\nbob\\nrest\\n");
    // The two console prompts still take "ann" and "bob". The debug prompt leaves "rest" alone and
    // does not show "D? " either, so its empty result adds just a line end.
    EXPECT_EQ(r.out, "Name? bob |\n\n");
}

TEST(SystemLibrary, TheScriptsErrorHandlerTakesTheError) {
    TempDir dir;
    // The handler prints its four arguments; the failed command counts as returning nothing and the
    // script goes on after it.
    const std::string handler =
        "  .function handler\n  .params 4\n" + std::string("  GETGLOBAL r4 \"consoleprint\"\n") +
        "  LOADCONST r5 \"caught\"\n  MOVE r6 r0\n  MOVE r7 r1\n  MOVE r8 r2\n  MOVE r9 r3\n  CALL r4 6 1\n"
        "  RETURN r0 1\n  .end\n";
    std::string path =
        AssembleApplet(dir, "handler.ksa",
                       ".include 1 9 20 \"main.kss\"\n.function main\n.line 1\n"
                       "  GETGLOBAL r0 \"raiseonerror\"\n  CLOSURE r1 handler\n  CALL r0 2 1\n.line 4\n" +
                           Call("error", {"\"boom\""}) + ".line 5\n" + Call("consoleprint", {"\"after\""}) +
                           ".line 6\n" + Call("raiseonerror", {"nil"}) + ".line 7\n" +
                           Call("error", {"\"unhandled\""}) + "  RETURN r0 1\n" + handler + ".end\n");
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR");
    // The handler's arguments are, in order, the error code, the message, the command's name and
    // the line in the script file. The second error finds no handler any more and takes the normal
    // way out through PRINTERROR.
    EXPECT_EQ(r.out, "caught 1239 boom Error 24\nafter\n\nmain.kss:27: unhandled\n");
    EXPECT_EQ(r.status, 1);

    // A handler that fails itself is not called again: its own error is reported.
    const std::string failing = "  .function handler\n  .params 4\n  .line 9\n" +
                                Call("error", {"\"in handler\""}) + "  RETURN r0 1\n  .end\n";
    path = AssembleApplet(dir, "failing.ksa",
                          ".include 1 9 0 \"f.kss\"\n.function main\n.line 1\n"
                          "  GETGLOBAL r0 \"raiseonerror\"\n  CLOSURE r1 handler\n  CALL r0 2 1\n.line 2\n" +
                              Call("error", {"\"first\""}) + Call("consoleprint", {"\"not reached\""}) +
                              "  RETURN r0 1\n" + failing + ".end\n");
    r = RunPlayer(path + " -QUIET -PRINTERROR");
    EXPECT_EQ(r.out, "\nf.kss:9: in handler\n");
    EXPECT_EQ(r.status, 1);
}

TEST(SystemLibrary, ExitOnErrorOffLetsTheScriptGoOn) {
    TempDir dir;
    std::string path =
        AssembleApplet(dir, "goon.ksa",
                       ".function main\n" + Call("exitonerror", {"0"}) + Call("error", {"\"x\""}) +
                           "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"getlasterror\"\n  CALL r1 1 2\n"
                           "  GETGLOBAL r2 \"getlasterror\"\n  CALL r2 1 2\n  CALL r0 3 1\n" +
                           Call("error", {"\"y\""}) + Call("consoleprint", {"\"z\""}) +
                           "  GETGLOBAL r0 \"consoleprint\"\n  GETGLOBAL r1 \"getlasterror\"\n  CALL r1 1 2\n"
                           "  CALL r0 2 1\n" +
                           Call("exitonerror", {"1"}) + Call("assert", {"nil"}) + "  RETURN r0 1\n.end\n");
    // In order: the error "x" is passed over and two getlasterror calls both give 1239; after the
    // error "y", printing "z" resets the code, so the next query gives 0; then exitonerror is
    // switched on again and the failed assert ends the script. With no include entry the place
    // reads ---:-1.
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR");
    // GetLastError keeps the code for the next GetLastError; any other command resets it.
    EXPECT_EQ(r.out, "1239 1239\nz\n0\n\n---:-1: Assertion failed!\n");
    // Comes from the assert alone, since the two errors before it were passed over.
    EXPECT_EQ(r.status, 1);
}

TEST(SystemLibrary, ErrorsOfCommandsAndOfTheInterpreterNameTheirPlace) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string body;
        const char *out;
    } cases[] = {
        // A command's argument check raises inside the command: the caller's line.
        {"args.ksa", ".line 2\n" + Call("geterrorname", {}), "\n@_kserror12:inc.kss*Not enough arguments!\n"},
        // The interpreter itself raises (calling a number): its own line.
        {"call.ksa", ".line 3\n  LOADCONST r0 7\n  CALL r0 1 1\n",
         "\n@_kserror13:inc.kss*Function ?\?() not found!\n"},
        // In a script function: the function's line.
        {"func.ksa",
         ".line 4\n  CLOSURE r0 f\n  CALL r0 1 1\n  .function f\n  .linedefined 4\n  .line 5\n" +
             Call("error", {"\"deep\""}) + "  RETURN r0 1\n  .end\n",
         "\n@_kserror15:inc.kss*deep\n"},
        // A line that no include entry covers.
        {"outside.ksa", ".line 40\n" + Call("error", {"\"far\""}), "\n@_kserror-1:---*far\n"},
    };
    for (const Case &c : cases) {
        // Puts the body inside main, with the return after it. A body that defines a function must
        // therefore close it with its own .end, as func.ksa does.
        std::string path = AssembleApplet(
            dir, c.name, ".include 1 9 10 \"inc.kss\"\n.function main\n" + c.body + "  RETURN r0 1\n.end\n");
        RunResult r = RunPlayer(path + " -QUIET -PRINTERROR -FORMATERROR");
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(SystemLibrary, EndAndErrorsLeaveNoTemporaryCopyOfAPackedApplet) {
    TempDir dir;
    // A directory of its own for the player's temporary files. The applets are written one level
    // up, so they cannot spoil the check that this one is empty.
    ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::string body;
        // Without the limit 256 would reach the parent as 0 and 257 as 1, which looks like an
        // ordinary script error. Both must arrive as 255, and so must -1.
        int status;
    } cases[] = {
        {"end.ksa", Call("end", {"3"}), 3},
        // The process status keeps 8 bits: codes outside 0..255 must not wrap to success.
        {"end255.ksa", Call("end", {"255"}), 255},
        {"end256.ksa", Call("end", {"256"}), 255},
        {"end257.ksa", Call("end", {"257"}), 255},
        {"endneg.ksa", Call("end", {"-1"}), 255},
        {"fail.ksa", Call("error", {"\"e\""}), 1},
        {"plain.ksa", Call("consoleprint", {"\"ok\""}), 0},
    };
    for (const Case &c : cases) {
        std::string path =
            AssembleApplet(dir, c.name, ".packed\n.function main\n" + c.body + "  RETURN r0 1\n.end\n");
        RunResult r = RunPlayer(path + " -QUIET -PRINTERROR -TEMPDIR " + (dir / "tmp"));
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
        // The -A option lists hidden names too, so empty output means that nothing at all was
        // left. The check follows each run directly, so a leftover is blamed on the applet that
        // caused it.
        EXPECT_EQ(RunCommand("ls -A " + (dir / "tmp")).out, "") << c.name;
    }
}

TEST(SystemLibrary, TheCallTraceNamesEveryCommandCall) {
    TempDir dir;
    // The trace is switched on and off by the script itself. The call that switches it on is not
    // listed, because tracing is still off when it starts; the call that switches it off is
    // listed, because tracing is still on then.
    std::string path = AssembleApplet(dir, "trace.ksa",
                                      ".function main\n" + Call("debugoutput", {"1"}) +
                                          Call("consoleprint", {"\"x\"", "2"}) + Call("debugoutput", {"0"}) +
                                          Call("consoleprint", {"\"y\""}) + "  RETURN r0 1\n.end\n");
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR");
    // ConsolePrint turns its values into text through the string library's ToString, whose calls are
    // command calls too.
    EXPECT_EQ(r.out, "Now calling consoleprint() with arguments #1=(STRING)\"x\" #2=(NUMBER)2 \n"
                     "Now calling tostring() with arguments #1=(STRING)\"x\" \n"
                     "Now calling tostring() with arguments #1=(NUMBER)2 \nx 2\n"
                     "Now calling debugoutput() with arguments #1=(NUMBER)0 \ny\n");
    // NODEBUG keeps debugoutput(1) from starting the trace, which leaves just the two printed
    // lines.
    EXPECT_EQ(RunPlayer(path + " -QUIET -PRINTERROR -NODEBUG").out, "x 2\ny\n");
}

TEST(SystemLibrary, ScriptCoroutinesYieldAndEnd) {
    TempDir dir;
    // The first resume passes 10, and the body yields 10 + 1 = 11. The second passes 5, which
    // becomes the result of the yield, and the body returns "done" and 5 * 2 = 10. The status is
    // then 2, and a third resume must fail.
    const std::string body = R"(
.function main
  GETGLOBAL r0 "createcoroutine"
  CLOSURE r1 body
  CALL r0 2 2
  GETGLOBAL r1 "resumecoroutine"
  MOVE r2 r0
  LOADCONST r3 10
  CALL r1 3 2
  GETGLOBAL r2 "resumecoroutine"
  MOVE r3 r0
  LOADCONST r4 5
  CALL r2 3 3
  GETGLOBAL r4 "getcoroutinestatus"
  MOVE r5 r0
  CALL r4 2 2
  GETGLOBAL r5 "consoleprint"
  MOVE r6 r1
  MOVE r7 r2
  MOVE r8 r3
  MOVE r9 r4
  CALL r5 5 1
  GETGLOBAL r1 "resumecoroutine"
  MOVE r2 r0
  CALL r1 2 1
  RETURN r0 1
  .function body
  .params 1
  GETGLOBAL r1 "yieldcoroutine"
  ADD r2 r0 1
  CALL r1 2 2
  LOADCONST r2 "done"
  MUL r3 r1 2
  RETURN r2 3
  .end
.end
)";
    std::string path = AssembleApplet(dir, "co.ksa", body);
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR -FORMATERROR");
    // The printed line proves that everything up to the status query worked. The error after it is
    // the third resume, and its place is unknown because the applet has no include entry.
    EXPECT_EQ(r.out, "11 done 10 2\n\n@_kserror-1:---*Cannot resume dead coroutine!\n") << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(SystemLibrary, SortCallsTheScriptsOrderFunction) {
    TempDir dir;
    // The list is 3, 1, 2 at indices 0 to 2. The order function returns 1 when its second
    // parameter is less than its first, so larger items come first. Since it is a script function,
    // the native sort command has to call back into the interpreter for its comparisons.
    const std::string body = R"(
.function main
  NEWTABLE r0 0 0
  LOADCONST r1 0
  LOADCONST r2 3
  SETINDEX r0 r1 r2
  LOADCONST r1 1
  LOADCONST r2 1
  SETINDEX r0 r1 r2
  LOADCONST r1 2
  LOADCONST r2 2
  SETINDEX r0 r1 r2
  GETGLOBAL r1 "sort"
  MOVE r2 r0
  CLOSURE r3 greater
  CALL r1 3 1
  GETGLOBAL r1 "consoleprint"
  GETGLOBAL r2 "concat"
  MOVE r3 r0
  LOADCONST r4 ","
  CALL r2 3 2
  CALL r1 2 1
  GETGLOBAL r1 "wait"
  LOADCONST r2 1
  CALL r1 2 1
  RETURN r0 1
  .function greater
  .params 2
  LT 1 r1 r0
  JUMP yes
  LOADCONST r2 0
  RETURN r2 2
yes:
  LOADCONST r2 1
  RETURN r2 2
  .end
.end
)";
    std::string path = AssembleApplet(dir, "sort.ksa", body);
    RunResult r = RunPlayer(path + " -QUIET -PRINTERROR");
    EXPECT_EQ(r.out, "3,2,1\n");
    EXPECT_EQ(r.status, 0);
}
