// Running programs with small shell-script fixtures: argument splitting without a shell, quoted
// program paths, output files, working folders, and the watcher's output and end messages.
#include "core/args.h"
#include "core/events/callbacks.h"
#include "core/events/dispatch.h"
#include "dos_fixture.h"
#include "services/dos/doslib.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

// Starts real programs through execute and run and checks their effects by way of files, return
// codes and messages. Scripts written into the temporary folder record what they were given. For
// run, installed handler slots decide whether a program is watched; its output and its end then
// arrive in the message queue, which Collect empties in place of an event loop. The slots and the
// queue are shared by the whole process, so SetUp and TearDown create and reset them around each
// test.
class DosRunTest : public DosTest {
protected:
    void SetUp() override {
        DosTest::SetUp();
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
    }
    void TearDown() override {
        // The slots outlive the test, and a handler left in place would make later runs keep
        // records.
        GlobalEventSlots[GSLOT_RUNFINISHED].handler = KS_NOREF;
        GlobalEventSlots[GSLOT_RUNOUTPUT].handler = KS_NOREF;
        // The library goes first, while the queue its programs report to still exists.
        FreeDosLibrary(L);
        ksos_FreeMessageQueue();
        DosTest::TearDown();
    }
    std::string Script(const char *name, const std::string &body) {
        const std::string path = File(name, "#!/bin/sh\n" + body);
        // The program is started directly, so the script must be executable; its first line names
        // the shell that runs it.
        EXPECT_EQ(chmod(path.c_str(), 0700), 0);
        return path;
    }
    // Writes each argument after the first as "[arg]" lines into the file named by the first.
    std::string ArgsScript(const char *name = "args.sh") {
        // One bracketed line per argument makes the word boundaries visible: "x y" as one argument
        // prints [x y], as two it would print two lines.
        return Script(name, "out=$1; shift; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out\"\n");
    }

    struct runresult {
        std::string output;
        int outputs = 0, finished = 0;
        std::string fields; // "returncode" of the end message's fields, "<none>" without
    };
    // Collects the messages of started programs until one has ended (at most 30 seconds: a busy
    // machine may take long to start a program; a correct run ends the wait at once).
    runresult Collect() {
        // Stops at the first end message and leaves anything behind it in the queue, which
        // OutputArrivesBeforeOneEndMessage uses to check that nothing follows.
        runresult r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!r.finished && std::chrono::steady_clock::now() < deadline) {
            uint32_t type, v1, v2;
            ksidinfo id;
            if (!ksos_GetMessage(&type, &id, &v1, &v2)) {
                // Reading the queue does not wait, so an empty queue is polled every two
                // milliseconds until the deadline.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            callbackeventinfo event{};
            event.id = id;
            if (type == KSOS_MSG_RUNOUTPUT) {
                // The output message carries an allocated block in its handle, and whoever takes
                // the message must free it.
                auto *out = static_cast<osrunoutputinfo *>(id.handle);
                // Added by length, so the text needs no terminator and several pieces join without
                // loss.
                r.output.append(out->text, out->length);
                r.outputs++;
                ksos_FreeMem(out);
            } else if (type == KSOS_MSG_RUNFINISHED) {
                r.finished++;
                event.kind = CBK_RUNFINISHED;
                // Lets the library fill an empty table at index 1 with the fields of the end
                // message, as it would for a handler.
                EXPECT_EQ(Run([&](vmstateinfo *S) {
                              vm_SetTop(S, 0);
                              vm_NewTable(S);
                              GetCallbackLinks().pushrunfields(S, &event);
                          }),
                          0);
                vm_PushString(L, "returncode");
                vm_RawGet(L, 1);
                r.fields =
                    vm_GetType(L, -1) == VMT_NUMBER ? std::to_string(int(vm_ToNumber(L, -1))) : "<none>";
                vm_SetTop(L, 0);
                // The record of the ended program belongs to the receiver of this message; once
                // freed, it no longer counts in CountRunProcesses.
                GetCallbackLinks().freerunprocess(L, id.handle);
            }
        }
        return r;
    }
    void InstallHandlers(bool finished, bool output) {
        // The value 1 only has to differ from KS_NOREF, since Collect takes the messages itself
        // and no handler is called.
        GlobalEventSlots[GSLOT_RUNFINISHED].handler = finished ? 1 : KS_NOREF;
        GlobalEventSlots[GSLOT_RUNOUTPUT].handler = output ? 1 : KS_NOREF;
    }
};

TEST_F(DosRunTest, ArgumentTextsSplitIntoWordsWithoutAShell) {
    // The name after '>' may follow with or without a blank, and words behind it still count as
    // arguments. Shell characters such as ';' and '`' are ordinary text, and a quote left open is
    // an error.
    struct Case {
        const char *text;
        int err;
        std::vector<std::string> words;
        const char *output;
    } cases[] = {
        {"a \"b c\" > out.txt", 0, {"a", "b c"}, "out.txt"},
        {"  x  >y.txt z", 0, {"x", "z"}, "y.txt"},
        {"; $(id) `id` &&", 0, {";", "$(id)", "`id`", "&&"}, ""},
        {"\"open", ERR_WRONGUSAGE, {}, ""},
        {"a \"b\" \"c", ERR_WRONGUSAGE, {}, ""},
        {"", 0, {}, ""},
    };
    for (const Case &c : cases) {
        char **words = nullptr;
        int count = 0;
        // Filled with "?" first, so that a text without '>' is seen to set the name to empty.
        char output[256] = "?";
        EXPECT_EQ(ksos_SplitArguments(c.text, &words, &count, output, sizeof output), c.err) << c.text;
        if (c.err) continue;
        EXPECT_EQ(std::vector<std::string>(words, words + count), c.words) << c.text;
        EXPECT_STREQ(output, c.output) << c.text;
        // The caller owns the words after a successful split.
        ksos_FreeArguments(words, count);
    }
    std::string many;
    // Makes 128 words, more than one text may hold.
    for (int i = 0; i < 128; i++) many += "w ";
    char **words;
    int count;
    char output[256];
    EXPECT_EQ(ksos_SplitArguments(many.c_str(), &words, &count, output, sizeof output), ERR_WRONGUSAGE);
    // A name of 300 characters does not fit the buffer of 256 and is refused rather than
    // shortened.
    const std::string longname = "> " + std::string(300, 'n');
    EXPECT_EQ(ksos_SplitArguments(longname.c_str(), &words, &count, output, sizeof output), ERR_WRONGUSAGE);
}

TEST_F(DosRunTest, ExecuteRunsTheProgramWithLiteralArguments) {
    const std::string script = ArgsScript();
    ASSERT_EQ(Call("execute", {script, Path("o.txt") + " ; $(id) \"x y\""}), 0);
    // The first word named the output file and was shifted off by the script. The rest arrived
    // literally: ';' started no second command and $(id) was not run.
    EXPECT_EQ(TempDir::Read(Path("o.txt")), "[;]\n[$(id)]\n[x y]\n");
    // A quoted program path with a space, then its arguments, in one text.
    ASSERT_EQ(mkdir(Path("my dir").c_str(), 0700), 0);
    const std::string spaced = ArgsScript("my dir/args.sh");
    ASSERT_EQ(Call("execute", {"\"" + spaced + "\" " + Path("q.txt") + " -x"}), 0);
    EXPECT_EQ(TempDir::Read(Path("q.txt")), "[-x]\n");
    // The quote before the program path never closes, so there is no telling where the path ends.
    EXPECT_EQ(Call("execute", {"\"" + spaced + " -x"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("execute", {""}), ERR_WRONGUSAGE);
    // Standard output to a file named by a '>' word.
    ASSERT_EQ(Call("execute", {"/bin/echo", "hello > " + Path("echo.txt")}), 0);
    // echo received only "hello"; the '>' and the file name were taken out of its arguments.
    EXPECT_EQ(TempDir::Read(Path("echo.txt")), "hello\n");
    // The working folder is the child's own.
    const std::string pwd = Script("pwd.sh", "pwd > \"$1\"\n");
    ASSERT_EQ(
        CallWithOptions("execute", {pwd, Path("pwd.txt")},
                        [&](vmstateinfo *S) { SetFieldString(S, "directory", Path("my dir").c_str()); }),
        0);
    EXPECT_EQ(TempDir::Read(Path("pwd.txt")), Path("my dir") + "\n");
    EXPECT_EQ(
        CallWithOptions("execute", {pwd, Path("none.txt")},
                        [&](vmstateinfo *S) { SetFieldString(S, "directory", Path("missing").c_str()); }),
        ERR_LOCK2);
    // With a missing working folder the program must not start at all, so its file never appears.
    EXPECT_FALSE(TempDir::Exists(Path("none.txt")));
    EXPECT_EQ(Call("execute", {Path("no-such-program")}), ERR_EXECUTE);
}

TEST_F(DosRunTest, WithoutHandlersNoRecordIsKept) {
    const std::string script = ArgsScript();
    ASSERT_EQ(Call("run", {script, Path("r.txt") + " a"}), 0);
    // Nobody waits for the output or the end, so the program is let go without a record.
    EXPECT_EQ(CountRunProcesses(), 0);
    InstallHandlers(true, true);
    // Handlers are installed now, but the option names both of them, joined by '|' and without
    // regard to case, which has the same effect as having none.
    ASSERT_EQ(
        CallWithOptions("run", {script, Path("s.txt") + " b"},
                        [](vmstateinfo *S) { SetFieldString(S, "ignorehandlers", "RunFinished|runoutput"); }),
        0);
    EXPECT_EQ(CountRunProcesses(), 0);
    for (const char *name : {"r.txt", "s.txt"}) {
        // The programs run on by themselves: their files appear within moments, or seconds on a busy
        // machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits for contents, not for mere existence, because the script's shell creates the file
        // before it prints into it.
        while (TempDir::Read(Path(name)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_FALSE(TempDir::Read(Path(name)).empty()) << name;
    }
}

TEST_F(DosRunTest, OutputArrivesBeforeOneEndMessage) {
    // Turns 3000 zero bytes into letters, then ends with code 3, so text and return code can both
    // be recognised.
    const std::string script = Script("out.sh", "head -c 3000 /dev/zero | tr '\\000' a\nexit 3\n");
    InstallHandlers(true, true);
    ASSERT_EQ(
        CallWithOptions("run", {script, nullptr}, [](vmstateinfo *S) { SetFieldInt(S, "returncode", 1); }),
        0);
    // The record stays until the end message is handled, even if the program has already ended.
    EXPECT_EQ(CountRunProcesses(), 1);
    const runresult r = Collect();
    EXPECT_EQ(r.output, std::string(3000, 'a'));
    // How many pieces the output comes in depends on timing, so only the joined text is exact.
    EXPECT_GE(r.outputs, 1);
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(r.fields, "3");
    EXPECT_EQ(CountRunProcesses(), 0);
    uint32_t type, v1, v2;
    ksidinfo id;
    // The end message was the last one: no output follows it and there is no second end.
    EXPECT_FALSE(ksos_GetMessage(&type, &id, &v1, &v2));
}

TEST_F(DosRunTest, AProgramKilledByASignalStillEnds) {
    const std::string script = Script("kill.sh", "kill -9 $$\n");
    InstallHandlers(true, false);
    ASSERT_EQ(
        CallWithOptions("run", {script, nullptr}, [](vmstateinfo *S) { SetFieldInt(S, "returncode", 1); }),
        0);
    const runresult r = Collect();
    EXPECT_EQ(r.finished, 1);
    // A program ended by a signal reports 128 plus the signal number, so signal 9 gives 137.
    EXPECT_EQ(r.fields, "137");
    // Without the option the field is absent.
    ASSERT_EQ(Call("run", {script}), 0);
    EXPECT_EQ(Collect().fields, "<none>");
}

// Keys and buttons held when a program takes over are let go, unless "resetkeys" is 0.
TEST_F(DosRunTest, ExecuteLetsGoOfHeldKeysUnlessTold) {
    // The links below are plain functions without captures, so they can only reach static
    // variables.
    static displayinputinfo input;
    static int display;
    dispatchlinks links{};
    // Only the address of this variable is used, as a display that is present.
    links.currentdisplay = [] { return reinterpret_cast<displayarrayinfo *>(&display); };
    links.displayinput = [](displayarrayinfo *) { return &input; };
    SetDispatchLinks(&links);
    // Starts from a cleared state each time, then holds one key, one raw key and the left button.
    auto hold = [] {
        InitDisplayInput(&input);
        input.keys[5] = 1;
        input.rawkeys[7] = 1;
        input.leftbutton = 1;
    };
    hold();
    ASSERT_EQ(Call("execute", {"/bin/true"}), 0);
    // The sum is 0 only if all three were let go.
    EXPECT_EQ(input.keys[5].load() + input.rawkeys[7].load() + input.leftbutton.load(), 0u);
    hold();
    ASSERT_EQ(CallWithOptions("execute", {"/bin/true", ""},
                              [](vmstateinfo *S) { SetFieldNumber(S, "resetkeys", 0); }),
              0);
    // Both are still 1, so the sum is 2: with "resetkeys" at 0 the held state survives the
    // program.
    EXPECT_EQ(input.keys[5].load() + input.leftbutton.load(), 2u);
    // Takes the links away again, so that later tests do not reach this test's input.
    SetDispatchLinks(nullptr);
}
