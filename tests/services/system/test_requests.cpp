// The requester commands of the system library through the real platform requesters, with a fake
// dialog program first on PATH: a script that records its arguments and prints the answer the
// test gave it. SDL runs on a private X server, so the requesters have a screen.
#include "display/requesters/requesters.h"
#include "platform/linux/ksos_linux.h"
#include "platform/linux/ksos_piped.h"
#include "services/system/system.h"
#include "support/sdl_on_xvfb.h"
#include "text/fonts/fontconfigsetup.h"
#include "text/fonts/fontlist.h"
#include "vmlib_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The fake dialog: call n (from 0) writes its arguments, each ended by a zero byte, to argv.n,
// prints answer.n and exits with status.n (0 when absent).
constexpr const char *kFakeDialog = R"(#!/bin/sh
dir=$(dirname "$0")
n=$(cat "$dir/count" 2>/dev/null || echo 0)
echo $((n + 1)) > "$dir/count"
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/argv.$n"
[ -f "$dir/answer.$n" ] && cat "$dir/answer.$n"
exit $(cat "$dir/status.$n" 2>/dev/null || echo 0)
)";

// Shared base of the requester fixtures below. It works on whichever screen SDL already has, so
// Requests and RealDialogs wrap it in SdlOnXvfb, while NoScreen uses it bare.
class RequestLib : public VmLibraryTest {
protected:
    std::string Text(int i) { return ResultText(i); }
    void SetUp() override {
        // A failed assertion returns from SetUp here, so the library is not registered on a
        // platform that did not start.
        ASSERT_EQ(ksos_InitPlatform(), 0);
        OpenWith(InitSystemLibrary);
    }
    void TearDown() override {
        // This call takes L, so it has to come before Close.
        FreeSystemLibrary(L);
        Close();
        // The font requester read the font list, which started fontconfig.
        FreeFontList();
        // The font list goes first and fontconfig after it, the reverse of the order in which they
        // came up.
        StopFontconfig();
    }
};

// Puts a fresh directory holding the fake zenity at the front of PATH for each test. The script's
// call counter lives in that directory, so the numbering starts at 0 again in each test.
class Requests : public SdlOnXvfb<RequestLib> {
protected:
    // An empty dir means that SetUp never got as far as changing PATH, and TearDown relies on
    // that.
    std::string dir, savedpath;
    void SetUp() override {
        SdlOnXvfb::SetUp();
        if (!sdl) return;
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ks_requests_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The stream is a temporary that closes at the end of the statement. The script is
        // therefore complete, and no longer open for writing, before it is run.
        std::ofstream(dir + "/zenity") << kFakeDialog;
        chmod((dir + "/zenity").c_str(), 0755);
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        savedpath = getenv("PATH") ? getenv("PATH") : "";
        // The old PATH stays behind the new directory because the script itself needs cat and
        // dirname.
        setenv("PATH", (dir + ":" + savedpath).c_str(), 1);
    }
    void TearDown() override {
        if (!dir.empty()) {
            // PATH is put back before the shell below has to find rm on it.
            setenv("PATH", savedpath.c_str(), 1);
            std::system(("rm -rf " + dir).c_str());
        }
        SdlOnXvfb::TearDown();
    }
    // The answer and exit status of the dialog's call n.
    void Answer(int n, const std::string &text, int status = 0) {
        // The script prints this text as it stands, so callers supply the line end themselves.
        // Both files must exist before the command is called, because the dialog runs during that
        // call.
        std::ofstream(dir + "/answer." + std::to_string(n)) << text;
        std::ofstream(dir + "/status." + std::to_string(n)) << status;
    }
    // The arguments of the dialog's call n.
    std::vector<std::string> Arguments(int n) {
        // If call n never happened the file is absent, the stream fails and the list comes back
        // empty, so Has gives false. Splitting at zero bytes keeps spaces and line feeds inside an
        // argument intact.
        std::ifstream in(dir + "/argv." + std::to_string(n));
        std::vector<std::string> out;
        std::string a;
        while (std::getline(in, a, '\0')) out.push_back(a);
        return out;
    }
    // Compares whole arguments, so a match also proves that the text was neither split nor joined
    // with another one.
    bool Has(int n, const std::string &argument) {
        for (const std::string &a : Arguments(n))
            if (a == argument) return true;
        return false;
    }
    int Calls() {
        // Without a count file the read fails and n is 0, which is right when no dialog was
        // opened.
        std::ifstream in(dir + "/count");
        int n = 0;
        in >> n;
        return n;
    }
};

// A macro because the return has to leave the test body itself; a helper function could only leave
// itself. The semicolon comes from the place of use.
#define NEEDS_X                                                                                              \
    if (!sdl) return

// The title holds characters that a shell would act on. It must arrive unsplit and unexpanded,
// which would fail if the command line went through a shell without quoting.
TEST_F(Requests, TitlesAndTextsArriveAsSingleArguments) {
    NEEDS_X;
    Answer(0, "typed\n");
    ASSERT_EQ(Call("StringRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "a;b $(id) \"q\"");
                       vm_PushString(S, "<b>body</b> & more");
                   }),
              0);
    EXPECT_EQ(Text(1), "typed");
    EXPECT_EQ(Result(2), 1);
    EXPECT_TRUE(Has(0, "--title=a;b $(id) \"q\""));
    // Only the body text is escaped as markup; the title above keeps its characters as they are.
    EXPECT_TRUE(Has(0, "--text=&lt;b&gt;body&lt;/b&gt; &amp; more"));
    EXPECT_TRUE(Has(0, "--entry"));
}

TEST_F(Requests, StringRequestChecksItsDefaultAndAnswer) {
    NEEDS_X;
    // One call with a default text, a type and a maximum length. A null shown marks a row that
    // must fail before a dialog opens.
    struct row {
        const char *what;
        const char *text;
        int type, maxlen;
        int error;
        const char *shown; // --entry-text
    } rows[] = {
        {"numerical with letters", "12a", 3, 0, ERR_WRONGUSAGE, nullptr},
        {"numerical", "12.5", 3, 0, 0, "12.5"},
        {"maxlen cuts the default", "abcdef", 0, 3, 0, "abc"},
        {"other types", "x", 1, 0, ERR_WRONGUSAGE, nullptr},
        {"negative maxlen", "x", 0, -1, ERR_WRONGUSAGE, nullptr},
    };
    // Number of the next dialog call. Refused rows do not advance it, because the fake's own
    // counter stands still too. The first row is refused at 0, the second opens call 0, the third
    // opens call 1, and the loop ends with 2.
    int call = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The answer 1 is valid as a number and as text, so no row makes the dialog open a second
        // time. A refused row leaves its file unread, and the next Answer for that number
        // overwrites it.
        Answer(call, "1\n");
        const int err = Call("StringRequest", [&](vmstateinfo *S) {
            vm_PushString(S, "T");
            vm_PushString(S, "B");
            vm_PushString(S, r.text);
            vm_PushNumber(S, r.type);
            vm_PushNumber(S, r.maxlen);
        });
        EXPECT_EQ(err, r.error);
        if (!r.shown) continue;
        EXPECT_TRUE(Has(call, std::string("--entry-text=") + r.shown));
        call++;
    }
    // A numerical answer that is no number opens the dialog again with the text.
    Answer(call, "abc\n");
    // One command uses up two dialog calls here, 2 and 3, so the next answers are numbered from
    // call + 2.
    Answer(call + 1, "-4.25\n");
    ASSERT_EQ(Call("StringRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "T");
                       vm_PushString(S, "B");
                       vm_PushString(S, "1");
                       vm_PushNumber(S, 3);
                   }),
              0);
    EXPECT_EQ(Text(1), "-4.25");
    // The rejected text is offered for correction, not the original default 1.
    EXPECT_TRUE(Has(call + 1, "--entry-text=abc"));
    // A longer answer keeps what fits; a password hides the input; cancelling gives "" and 0.
    Answer(call + 2, "abcdefgh\n");
    ASSERT_EQ(Call("StringRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "T");
                       vm_PushString(S, "B");
                       vm_PushString(S, "");
                       vm_PushNumber(S, 0);
                       // With a limit of 5 the eight letters of the answer come back as the first
                       // five.
                       vm_PushNumber(S, 5);
                       vm_PushBoolean(S, 1);
                   }),
              0);
    EXPECT_EQ(Text(1), "abcde");
    EXPECT_TRUE(Has(call + 2, "--hide-text"));
    // Exit status 1 is how the fake reports a cancelled dialog.
    Answer(call + 3, "", 1);
    ASSERT_EQ(Call("StringRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "T");
                       vm_PushString(S, "B");
                   }),
              0);
    EXPECT_EQ(Text(1), "");
    // The second result tells a cancelled dialog from an empty text that was confirmed.
    EXPECT_EQ(Result(2), 0);
}

TEST_F(Requests, FileRequestFiltersAndRemembersTheLastChoice) {
    NEEDS_X;
    Answer(0, "/data/pics/one.png\n");
    ASSERT_EQ(Call("FileRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Open");
                       // Builds an options table whose field filters is a list of two tables, each
                       // with a description and a filter. The list counts from 0.
                       vm_NewTable(S);
                       vm_NewTable(S);
                       for (int i = 0; i < 2; i++) {
                           vm_NewTable(S);
                           SetFieldString(S, "description", i ? "All" : "Pictures");
                           SetFieldString(S, "filter", i ? "*" : "png|jpg");
                           // The finished entry is on top and the list just below it, hence -2.
                           vm_RawSetIndex(S, -2, i);
                       }
                       vm_PushString(S, "filters");
                       // The stack is now options, list, key. Copying the list above the key gives
                       // vm_SetTable its key and value pair, with the options table at -4. The
                       // original list is then still on top and is dropped, so that the options
                       // table is the last argument.
                       vm_PushValue(S, -2);
                       vm_SetTable(S, -4);
                       vm_SetTop(S, -2);
                   }),
              0);
    EXPECT_EQ(Text(1), "/data/pics/one.png");
    // Each suffix between bars becomes a pattern of its own, and both share one argument: png|jpg
    // turns into *.png *.jpg.
    EXPECT_TRUE(Has(0, "--file-filter=*.png *.jpg"));
    // The second opens where the first chose, with that file preselected.
    Answer(1, "", 1);
    ASSERT_EQ(Call("FileRequest", [](vmstateinfo *S) { vm_PushString(S, "Again"); }), 0);
    EXPECT_EQ(Text(1), "");
    EXPECT_TRUE(Has(1, "--filename=/data/pics/one.png"));
    // Several files: a table of paths ended by "".
    Answer(2, "/d/a.txt\x1f/d/b.txt\n");
    ASSERT_EQ(Call("FileRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Many");
                       // This pattern matches every file, so no filter argument may be passed at
                       // all, as the loop over the arguments checks.
                       vm_PushString(S, "#?");
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "C:\\dir");
                   }),
              0);
    EXPECT_TRUE(Has(2, "--multiple"));
    // The folder that was passed replaces the remembered file. Its backslash becomes a slash, and
    // a slash is added at the end so that it is taken as a folder.
    EXPECT_TRUE(Has(2, "--filename=C:/dir/"));
    // rfind with position 0 can match only at the start, so a result of 0 means that the argument
    // begins with this prefix.
    for (const std::string &a : Arguments(2)) EXPECT_NE(a.rfind("--file-filter", 0), 0u) << a;
    std::vector<std::string> paths;
    // Reads one entry past the two files to check the end marker. A missing entry is noted as a
    // question mark, so it cannot pass for the empty string.
    for (int i = 0; i < 3; i++) {
        vm_RawGetIndex(L, 1, i);
        paths.push_back(vm_IsString(L, -1) ? vm_ToString(L, -1) : "?");
        vm_SetTop(L, -2);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/d/a.txt", "/d/b.txt", ""}));
    // A name holding the separator cannot be split: the choice counts as cancelled.
    Answer(3, "/d/a\x1f"
              "b.txt\n");
    // The answer above is written as two literals because a hex escape takes in all hex digits
    // that follow, and the b of b.txt would be one of them.
    ASSERT_EQ(Call("FileRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Broken");
                       vm_PushString(S, "");
                       vm_PushNumber(S, 1);
                   }),
              0);
    vm_RawGetIndex(L, 1, 0);
    // A cancelled choice of several files still gives a table, with the end marker as its first
    // entry.
    EXPECT_STREQ(vm_ToString(L, -1), "");
    // Save mode asks before overwriting; mode 3 is refused.
    Answer(4, "/d/new.txt\n");
    ASSERT_EQ(Call("FileRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Save");
                       vm_PushString(S, "txt");
                       // Mode 2 is saving, and 65536 is a separate bit set on top of it.
                       vm_PushNumber(S, 2 + 65536);
                   }),
              0);
    EXPECT_TRUE(Has(4, "--save"));
    EXPECT_TRUE(Has(4, "--confirm-overwrite"));
    EXPECT_EQ(Call("FileRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "Bad");
                       vm_PushString(S, "");
                       vm_PushNumber(S, 3);
                   }),
              ERR_WRONGUSAGE);
}

// The fake's calls are numbered through the whole test: 0 and 1 for paths, 2 and 3 for lists, 4
// and 5 for colours, 6 for the font. The refused commands in between must not use up a number.
TEST_F(Requests, PathListColourAndFontRequests) {
    NEEDS_X;
    EXPECT_EQ(Call("PathRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "P");
                       vm_PushNumber(S, 1);
                   }),
              ERR_WRONGUSAGE);
    Answer(0, "/home/x/\n");
    ASSERT_EQ(Call("PathRequest", [](vmstateinfo *S) { vm_PushString(S, "P"); }), 0);
    // The slash at the end of the answer is removed for the script, but it is added again when the
    // folder is handed to the next dialog.
    EXPECT_EQ(Text(1), "/home/x");
    EXPECT_TRUE(Has(0, "--directory"));
    Answer(1, "", 1);
    ASSERT_EQ(Call("PathRequest", [](vmstateinfo *S) { vm_PushString(S, "P"); }), 0);
    EXPECT_EQ(Text(1), "");
    EXPECT_TRUE(Has(1, "--filename=/home/x/")); // the folder chosen last
    // List: an empty choice shows as a space, an initial index outside the list selects nothing.
    Answer(2, "2\n");
    ASSERT_EQ(Call("ListRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "L");
                       vm_PushString(S, "Pick");
                       vm_NewTable(S);
                       const char *choices[] = {"a", "", "c"};
                       for (int i = 0; i < 3; i++) {
                           vm_PushString(S, choices[i]);
                           vm_RawSetIndex(S, -2, i);
                       }
                       // Valid indices are 0 to 2, so 7 leaves all three rows marked FALSE below.
                       vm_PushNumber(S, 7);
                   }),
              0);
    EXPECT_EQ(Result(), 2);
    std::vector<std::string> args = Arguments(2);
    // The last nine arguments are three rows of three columns: whether the row is selected, its
    // label and its index. The index column is what the dialog prints, so the answer 2 stands for
    // the third choice.
    std::vector<std::string> rows(args.end() - 9, args.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"FALSE", "a", "0", "FALSE", " ", "1", "FALSE", "c", "2"}));
    Answer(3, "", 1);
    ASSERT_EQ(Call("ListRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "L");
                       vm_PushString(S, "Pick");
                       vm_NewTable(S);
                       vm_PushString(S, "only");
                       vm_RawSetIndex(S, -2, 0);
                       vm_PushNumber(S, 0);
                   }),
              0);
    // Index 0 is a valid choice, so cancelling needs a value outside the list.
    EXPECT_EQ(Result(), -1);
    // The list has a single row, and its initial index 0 marks that row as selected.
    EXPECT_TRUE(Has(3, "TRUE"));
    // A list without choices is refused and opens no dialog.
    EXPECT_EQ(Call("ListRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "L");
                       vm_PushString(S, "Pick");
                       vm_NewTable(S);
                   }),
              ERR_WRONGUSAGE);
    // Colour: the answer's rgb() form; cancelling gives -1.
    Answer(4, "rgb(255,128,0)\n");
    ASSERT_EQ(Call("ColorRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "C");
                       vm_PushNumber(S, 0x102030);
                   }),
              0);
    // The three decimal parts are packed as red, green and blue bytes: 255 is FF, 128 is 80 and 0
    // is 00.
    EXPECT_EQ(Result(), 0xFF8000);
    EXPECT_TRUE(Has(4, "--color=#102030"));
    Answer(5, "", 1);
    ASSERT_EQ(Call("ColorRequest", [](vmstateinfo *S) { vm_PushString(S, "C"); }), 0);
    EXPECT_EQ(Result(), -1);
    // Font: the form's family, size, style and colour.
    Answer(6, "Foo|12|Bold Italic|#ff0000\n");
    ASSERT_EQ(Call("FontRequest", [](vmstateinfo *S) { vm_PushString(S, "F"); }), 0);
    // The result is a table at index 1. Its name field joins the family Foo with the style Bold
    // Italic.
    vm_PushString(L, "name");
    vm_GetTable(L, 1);
    EXPECT_STREQ(vm_ToString(L, -1), "Foo Bold Italic");
    // Drops the name again so that only the result table is left.
    vm_SetTop(L, 1);
    int size = 0, colour = 0;
    GetFieldInt(L, 1, "size", &size, nullptr);
    GetFieldInt(L, 1, "color", &colour, nullptr);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(colour, 0xFF0000);
    // Seven dialogs in all, which proves that the refused path and list requests opened none.
    EXPECT_EQ(Calls(), 7);
}

TEST_F(Requests, AMissingDialogProgramIsUnsupported) {
    NEEDS_X;
    // PATH changes after the library was set up, so this also shows that the program is looked for
    // when the command runs.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(Call("PathRequest", [](vmstateinfo *S) { vm_PushString(S, "P"); }), ERR_UNSUPPORTEDFEAT);
    setenv("PATH", (dir + ":" + savedpath).c_str(), 1);
}

// Weight and slant names come from the style table; a platform table stands in for the dialog.
TEST(FontRequestNames, WeightAndSlantNamesFollowTheFamily) {
    // A weight of 80 and a slant of 0 are the regular style and add nothing, so the second row
    // keeps the bare family name.
    struct row {
        int32_t weight, slant;
        const char *name;
    } rows[] = {{180, 100, "Foo Semibold Italic"}, {80, 0, "Foo"}, {215, 110, "Foo Extrablack Oblique"}};
    // Static because the callback below is a lambda without captures, as a plain function pointer
    // needs, and can still reach these.
    static int32_t s_weight, s_slant;
    requesterplatforminfo table{};
    table.FontRequest = [](vmstateinfo *, displaywindowinfo *, const char *, const char *, int, const char *,
                           ksos_fontrequestinfo *r) {
        std::snprintf(r->name, sizeof r->name, "Foo");
        r->weight = s_weight;
        r->slant = s_slant;
        return 0;
    };
    SetRequesterPlatform(&table);
    // Gives a plain TEST the fixture's virtual machine without the fake dialog. TestBody is pure
    // virtual in the base and needs a body before an object can be made, and the using lines make
    // the protected members callable from outside.
    class Lib : public RequestLib {
    public:
        void TestBody() override {}
        using RequestLib::Call;
        using RequestLib::SetUp;
        using RequestLib::TearDown;
        vmstateinfo *State() { return L; }
    } lib;
    // The test framework does not run this object, so its set-up and tear-down are called by hand.
    lib.SetUp();
    for (const row &r : rows) {
        // The callback reads both values during the command, so they are set before the call.
        s_weight = r.weight, s_slant = r.slant;
        ASSERT_EQ(lib.Call("FontRequest", [](vmstateinfo *S) { vm_PushString(S, "F"); }), 0);
        vm_PushString(lib.State(), "name");
        vm_GetTable(lib.State(), 1);
        EXPECT_STREQ(vm_ToString(lib.State(), -1), r.name);
    }
    lib.TearDown();
    SetRequesterPlatform(nullptr);
}

} // namespace

namespace {

// Without a screen (SDL's dummy driver, as the suite runs) the requesters are not supported.
class NoScreen : public RequestLib {};

// Under any other driver a requester might really open and wait for an answer, so the test runs
// only under the dummy one.
TEST_F(NoScreen, RequestersAreUnsupported) {
    const char *driver = getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL's dummy video driver";
    EXPECT_EQ(Call("PathRequest", [](vmstateinfo *S) { vm_PushString(S, "P"); }), ERR_UNSUPPORTEDFEAT);
    // The message box needs a screen just as the dialog program does.
    EXPECT_EQ(Call("SystemRequest",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "T");
                       vm_PushString(S, "B");
                       vm_PushString(S, "OK");
                   }),
              ERR_UNSUPPORTEDFEAT);
}

} // namespace

namespace {

// The real dialogs on the private X server, answered by xdotool from a second thread while the
// requester runs on this one.
class RealDialogs : public SdlOnXvfb<RequestLib> {
protected:
    // Runs keys against the window of that title once it is there; false when it never came.
    std::thread Answer(const std::string &title, std::vector<std::vector<std::string>> steps, bool *seen) {
        // The title and the steps are copied into the thread, because the caller's arguments are
        // gone once this function returns. The flag is only pointed to, so it must outlive the
        // thread and may be read only after the join.
        return std::thread([this, title, steps, seen] {
            const xvfb::windowid w = xserver.AwaitWindowNamed(title);
            *seen = w != 0;
            if (!w) return;
            xserver.PointAt(w, 20, 20);
            // Each step is the argument list of one xdotool run, and the steps run in order.
            for (const auto &step : steps) xserver.Xdotool(step);
        });
    }
};

TEST_F(RealDialogs, TheStringRequesterTakesTypedText) {
    if (!sdl || !xvfb::XdotoolForTest(xserver)) return;
    // A missing zenity fails the test where the X tests are required and skips it elsewhere.
    if (!kslinux::ProgramOnPath("zenity")) {
        if (xvfb::Required()) FAIL() << "zenity is missing (scripts/setup installs it)";
        GTEST_SKIP() << "zenity is missing";
    }
    bool seen = false;
    // The thread starts first because the command below blocks until somebody answers the dialog.
    std::thread answer = Answer("Ask", {{"type", "--delay", "20", "hello"}, {"key", "Return"}}, &seen);
    const int err = Call("StringRequest", [](vmstateinfo *S) {
        vm_PushString(S, "Ask");
        vm_PushString(S, "Your word:");
    });
    // Joined before any assertion can leave the test, since destroying a thread that is still
    // joinable ends the program. The join also makes the flag ready to read.
    answer.join();
    ASSERT_TRUE(seen) << "no dialog window";
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Text(1), "hello");
    EXPECT_EQ(Result(2), 1);
}

TEST_F(RealDialogs, EscapeAnswersTheMessageBoxWithTheCancelValue) {
    // Unlike the test above, this one does not look for zenity.
    if (!sdl || !xvfb::XdotoolForTest(xserver)) return;
    bool seen = false;
    std::thread answer = Answer("Box", {{"key", "Escape"}}, &seen);
    const int err = Call("SystemRequest", [](vmstateinfo *S) {
        vm_PushString(S, "Box");
        vm_PushString(S, "Save the changes?");
        // The bars separate the buttons. Escape gives 0, the value of the last one, Cancel.
        vm_PushString(S, "Save|Discard|Cancel");
    });
    answer.join();
    ASSERT_TRUE(seen) << "no message box";
    EXPECT_EQ(err, 0);
    EXPECT_EQ(Result(), 0);
}

} // namespace
