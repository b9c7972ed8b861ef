// Error messages: argument substitution, custom errors, unknown codes and the fatal-error forms.
#include "core/attrs.h"
#include "core/errors/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// Works on the argument last stored by SetErrorString or SetErrorNumber, so tests set it first.
// The text is copied out before the local buffer ends.
std::string Message(int code) {
    char buf[1024];
    FormatErrorMessage(code, buf, sizeof buf);
    return buf;
}
} // namespace

TEST(ErrorMessages, SubstituteTheArgumentByHand) {
    SetErrorString("pic.png");
    EXPECT_EQ(Message(ERR_FILEEXIST), "File pic.png does not exist!");
    // A translated text with printf directives is never used as a format.
    EXPECT_EQ(SubstituteArgument("%s %s %n %x", "a"), "a %s %n %x");
    // "%%" shrinks to one percent sign, and "%d" takes the argument as text just as "%s" does.
    EXPECT_EQ(SubstituteArgument("100%% of %d", "7"), "100% of 7");
    // The number replaces the string set above, since both fill the same argument.
    SetErrorNumber(42);
    EXPECT_EQ(Message(ERR_FINDPALETTE), "Could not find palette 42!");
}

TEST(ErrorMessages, CodeZeroUnknownCodesAndGaps) {
    EXPECT_EQ(Message(0), "No error occurred!");
    // Covers numbers never assigned inside the built-in range as well as codes below and above it.
    for (int code : {999, 1249, 1406, 1407, 1408, 1603, 1606, 5000, -7})
        EXPECT_EQ(Message(code), "Unknown error code!") << code;
}

TEST(ErrorMessages, CustomErrorsAreNumberedFrom1671) {
    // Custom errors last for the whole process. Clearing them first makes the numbering start at
    // 1671 whatever ran before.
    FreeCustomErrors();
    EXPECT_EQ(Message(1671), "Unknown error code!");
    EXPECT_EQ(AddCustomError("Plugin failed: %s"), 1671);
    EXPECT_EQ(AddCustomError("Second"), 1672);
    // "Second" has no directive, so the argument must leave no trace in the message.
    SetErrorString("ignored");
    EXPECT_EQ(Message(1672), "Second");
    EXPECT_EQ(Message(1673), "Unknown error code!");
    FreeCustomErrors();
}

// These codes have no catalogue id, so the stored argument is the entire message.
TEST(ErrorMessages, CodesWithoutCatalogueTextUseTheArgument) {
    SetErrorString("Cannot open font Foo with size 12!");
    EXPECT_EQ(Message(ERR_OPENFONT), "Cannot open font Foo with size 12!");
    SetErrorString("The script said so");
    EXPECT_EQ(Message(ERR_ERRORCALLED), "The script said so");
}

TEST(ErrorMessages, LinkedFileNamesShowTheirDisplayName) {
    SetErrorString(":::chunk1234:500*gfx/title.png?/apps/game");
    EXPECT_EQ(Message(ERR_READFILE).find("title.png") != std::string::npos, true);
    EXPECT_EQ(Message(ERR_READFILE).find(":::chunk"), std::string::npos);
    // Media-file messages show the file name without its folders.
    SetErrorString("/home/u/pics/sky.jpg");
    EXPECT_NE(Message(1044).find("sky.jpg"), std::string::npos);
    EXPECT_EQ(Message(1044).find("/home/u"), std::string::npos);
}

TEST(ErrorMessages, ArgumentIsCutAt1023Bytes) {
    std::string longText(5000, 'x');
    SetErrorString(longText.c_str());
    // 1023 bytes and the terminator fill 1024.
    EXPECT_EQ(std::string(GetErrorString()).size(), 1023u);
    char small[16];
    FormatErrorMessage(ERR_FILEEXIST, small, sizeof small);
    // A small buffer cuts the message and still terminates it: "File " takes 5 bytes, ten letters
    // follow and the zero is the sixteenth.
    EXPECT_EQ(std::string(small), "File xxxxxxxxxx");
}

TEST(ErrorForms, ConsoleLines) {
    // The tool form puts the line before the file and writes "" when there is none, while the
    // plain form then falls back to "Error". A name like "---" with line -1 is printed as given.
    struct Case {
        bool tool;
        const char *file;
        int line;
        const char *expected;
    } cases[] = {
        {false, "main.kss", 7, "\nmain.kss:7: Boom!\n"},
        {false, nullptr, 0, "\nError: Boom!\n"},
        {true, "main.kss", 12, "\n@_kserror12:main.kss*Boom!\n"},
        {true, nullptr, 0, "\n@_kserror0:\"\"*Boom!\n"},
        {false, "---", -1, "\n---:-1: Boom!\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(FormatConsoleError(c.tool, c.file, c.line, "Boom!"), c.expected);
}

TEST(ErrorForms, RequesterText) {
    // Without a file only the message remains. The function name "----" adds no function part, as
    // the next case shows, and folders are dropped from the file name.
    EXPECT_EQ(FormatRequesterText("Boom!", nullptr, 0, "----"), "Boom!");
    EXPECT_EQ(FormatRequesterText("Boom!", "/src/main.kss", 3, "----"),
              "Boom!\nFile: main.kss (current line: 3)");
    EXPECT_EQ(FormatRequesterText("Boom!", "main.kss", 3, "DrawAll"),
              "Boom!\nFile: main.kss (current line: 3 - In function: DrawAll)");
}

TEST(RuntimeAttrs, CallbackDepthCountsUpAndDown) {
    // The value is a direction and not a depth: 1 goes one level in and 0 one level out, so 1, 1,
    // 0 leaves 1. The last call restores the starting depth for other tests.
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 1);
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 1);
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 0);
    EXPECT_EQ(GetRuntimeAttr(RTATTR_CALLBACKDEPTH), 1);
    SetRuntimeAttr(nullptr, RTATTR_CALLBACKDEPTH, 0);
}

TEST(RuntimeAttrs, OtherTagsGoToHandlersInOrder) {
    // The handlers capture nothing, so they share the value through a static variable.
    static int seen = 0;
    AddAttrSetHandler([](vmstateinfo *, int tag, int value) { return tag == 4 ? (seen = value, 1) : 0; });
    AddAttrGetHandler([](vmstateinfo *, int tag, int *value) { return tag == 4 ? (*value = seen, 1) : 0; });
    // Tag 0 ends the list. No handler accepts 99, which must not disturb the other tags.
    rtattrpair set[] = {{4, 77}, {99, 1}, {0, 0}};
    SetRuntimeAttrs(nullptr, set);
    int v4 = 0, v99 = -1, quiet = -1;
    rtattrquery get[] = {{4, &v4}, {99, &v99}, {RTATTR_QUIET, &quiet}, {0, nullptr}};
    // Counts the answered tags: 4 by the handler and RTATTR_QUIET by the runtime. The variable for
    // 99 keeps its -1.
    EXPECT_EQ(GetRuntimeAttrs(nullptr, get), 2);
    EXPECT_EQ(v4, 77);
    EXPECT_EQ(v99, -1);
    // Handlers are global and would otherwise still answer in later tests.
    FreeAttrHandlers();
}
