// The desktop's folders, the physical memory, the hardware address (from an interface folder laid
// out as the kernel's), notifications through a stand-in notify-send, and the piped runner that the
// clipboard and the notifications use.
#include "platform/linux/ksos_piped.h"
#include "platform/os/ksos.h"
#include "support/xvfb.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// The buffer starts with a marker text, so a call that left it alone would return "unchanged". The
// refused kinds in the table expect "" with answer 0, which shows that the buffer is emptied for
// them too.
std::string Folder(int kind, int *answer = nullptr) {
    char buffer[KSOS_PATH_MAX] = "unchanged";
    const int known = ksos_GetSystemFolder(kind, buffer, sizeof buffer);
    if (answer) *answer = known;
    return buffer;
}

TEST(SystemFolders, FollowTheDesktopsVariables) {
    TempDir dir;
    mkdir((dir / "config").c_str(), 0700);
    // The C++ literal keeps $HOME as text; the code under test has to expand it. With HOME=/h/u
    // the documents case then gives /h/u/Papers.
    TempDir::Write(dir / "config/user-dirs.dirs", "# made by a test\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    const struct {
        const char *name;
        xvfb::variables env;
        int kind;
        // The call's return value: 1 for a kind it answers, 0 for one it leaves to the caller or
        // does not have, and then the folder is empty.
        int answer;
        std::string folder;
    } cases[] = {
        {"windows", {}, KSOS_FOLDER_WINDOWS, 0, ""},
        {"program files", {}, KSOS_FOLDER_PROGRAMFILES, 0, ""},
        {"sd card", {}, KSOS_FOLDER_SDCARD, 0, ""},
        {"bundle (the caller's)", {}, KSOS_FOLDER_APPBUNDLE, 0, ""},
        {"preferences (the caller's)", {}, KSOS_FOLDER_PREFERENCES, 0, ""},
        {"data home", {{"XDG_DATA_HOME", "/data/home"}}, KSOS_FOLDER_APPDATA, 1, "/data/home"},
        {"data home default",
         {{"XDG_DATA_HOME", ""}, {"HOME", "/h/u"}},
         KSOS_FOLDER_APPDATA,
         1,
         "/h/u/.local/share"},
        {"relative data home",
         {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h/u"}},
         KSOS_FOLDER_APPDATA,
         1,
         "/h/u/.local/share"},
        {"common data",
         {{"XDG_DATA_DIRS", "/opt/share/:/usr/share"}},
         KSOS_FOLDER_COMMONAPPDATA,
         1,
         "/opt/share"},
        {"local data",
         {{"XDG_DATA_DIRS", "/opt/share/:/usr/share"}},
         KSOS_FOLDER_LOCALAPPDATA,
         1,
         "/opt/share"},
        {"documents",
         {{"XDG_CONFIG_HOME", dir / "config"}, {"HOME", "/h/u"}},
         KSOS_FOLDER_MYDOCUMENTS,
         1,
         "/h/u/Papers"},
        {"documents without user-dirs",
         {{"XDG_CONFIG_HOME", dir / "none"}, {"HOME", "/h/u"}},
         KSOS_FOLDER_MYDOCUMENTS,
         1,
         "/h/u"},
        {"home", {{"HOME", "/h/u"}}, KSOS_FOLDER_USERHOME, 1, "/h/u"},
        {"temporary files", {{"TMPDIR", "/var/tmp/x"}}, KSOS_FOLDER_TEMPFILES, 1, "/var/tmp/x"},
        {"temporary files default", {{"TMPDIR", ""}}, KSOS_FOLDER_TEMPFILES, 1, "/tmp"},
    };
    for (const auto &c : cases) {
        // Must exist before Folder runs, and as a local of the loop body it is destroyed before
        // the next case sets its own variables.
        xvfb::scopedenv env(c.env);
        int answer = -1;
        EXPECT_EQ(Folder(c.kind, &answer), c.folder) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
    }
    const passwd *pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(Folder(KSOS_FOLDER_USERNAME), pw->pw_name);
    // Even the default "/tmp" needs five bytes with its terminator, one more than there are here.
    // The answer stays 1 because the kind is known, so a caller must also check for an empty text.
    char tiny[4] = "abc";
    EXPECT_EQ(ksos_GetSystemFolder(KSOS_FOLDER_TEMPFILES, tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "") << "a folder that does not fit is not cut";
}

TEST(SystemServices, MemoryIsPagesTimesPageSize) {
    // Each factor is widened before the multiplication: 1048576 pages of 4096 bytes are 2^32, too
    // much for a 32-bit long.
    const uint64_t expected = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(ksos_GetPhysicalMemory(), expected);
    // Guards against a match of two failures: if both sysconf calls gave -1, the unsigned product
    // would wrap to 1 and the line above could still pass.
    EXPECT_GT(ksos_GetPhysicalMemory(), uint64_t{1} << 20);
}

TEST(SystemServices, HardwareAddressOfTheFirstEthernetInterface) {
    const struct {
        const char *name;
        std::vector<std::tuple<const char *, const char *, const char *>> interfaces; // name, type, address
        // The address comes back in upper case. "unchanged" means that no interface qualified and
        // the buffer was not written. In "first by name", eth0 wins although wlan0 is created
        // before it.
        const char *address;
    } cases[] = {
        {"none", {}, "unchanged"},
        {"loopback only", {{"lo", "772", "00:00:00:00:00:00"}}, "unchanged"},
        {"first by name",
         {{"lo", "772", "00:00:00:00:00:00"},
          {"wlan0", "1", "aa:bb:cc:dd:ee:01"},
          {"eth0", "1", "02:1a:2b:3c:4d:5e"}},
         "02:1A:2B:3C:4D:5E"},
        {"zero address skipped",
         {{"a0", "1", "00:00:00:00:00:00"}, {"b0", "1", "0a:0b:0c:0d:0e:0f"}},
         "0A:0B:0C:0D:0E:0F"},
        {"other types skipped", {{"a0", "776", "01:02:03:04:05:06"}}, "unchanged"},
        {"malformed address", {{"a0", "1", "01:02:03"}, {"a1", "1", "zz:02:03:04:05:06"}}, "unchanged"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        for (const auto &[name, type, address] : c.interfaces) {
            mkdir((dir / name).c_str(), 0700);
            // The values end in a newline, as in the kernel's own attribute files, so the reader
            // has to cope with it.
            TempDir::Write(dir / name + "/type", std::string(type) + "\n");
            TempDir::Write(dir / name + "/address", std::string(address) + "\n");
        }
        // Six pairs of digits, five colons and the terminator make 18. The call gets no size, so
        // the buffer must not be smaller.
        char buffer[18] = "unchanged";
        ksos_GetMACAddressFrom(dir.path().c_str(), buffer);
        EXPECT_STREQ(buffer, c.address) << c.name;
    }
}

// A stand-in notify-send that writes each of its arguments on a line of its own.
class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        TempDir::Write(dir / "notify-send",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$NOTIFY_OUT\"\n");
        chmod((dir / "notify-send").c_str(), 0755);
    }
    // Each test gets a new fixture and so its own folder; an output file of one test cannot show
    // up in another.
    TempDir dir;
};

TEST_F(Notifications, ArgumentsArriveSeparatelyAndLiterally) {
    xvfb::scopedenv env(
        xvfb::variables{{"PATH", dir.path() + ":/usr/bin:/bin"}, {"NOTIFY_OUT", dir / "out"}});
    // A shell would expand $(id) and the backquotes and split at the semicolon. The output is read
    // straight after the call, so the call must return only once the script has ended.
    ASSERT_EQ(ksos_ShowNotification("a;b $(id)", "two\nlines `id`", 2000, 1), 0);
    EXPECT_EQ(TempDir::Read(dir / "out"),
              "--expire-time\n2000\n--hint=boolean:suppress-sound:true\n--\na;b $(id)\ntwo\nlines `id`\n");
    // Zero for the time and for the silent flag leaves both options out, but the "--" is still
    // passed.
    ASSERT_EQ(ksos_ShowNotification("-t", "x", 0, 0), 0);
    EXPECT_EQ(TempDir::Read(dir / "out"), "--\n-t\nx\n") << "a title cannot pass for an option";
}

TEST_F(Notifications, NothingHappensWithoutNotifySend) {
    xvfb::scopedenv env(xvfb::variables{{"PATH", "/nonexistent"}, {"NOTIFY_OUT", dir / "out"}});
    EXPECT_EQ(ksos_ShowNotification("title", "text", 0, 0), 0);
    EXPECT_FALSE(TempDir::Exists(dir / "out"));
}

TEST(PipedPrograms, InputOutputCapAndDeadline) {
    std::string out;
    const std::string input = "hello piped world";
    kslinux::pipedrun run;
    // The run holds pointers to the two strings, so they must outlive it.
    run.input = &input, run.output = &out, run.cap = 1024;
    EXPECT_EQ(kslinux::RunPiped({"cat"}, run), 0);
    EXPECT_EQ(out, input);
    // The input has 17 characters, so cat's echo passes a cap of 5.
    run.cap = 5;
    EXPECT_EQ(kslinux::RunPiped({"cat"}, run), -1) << "more output than the cap";
    kslinux::pipedrun slow;
    slow.seconds = 0.2;
    EXPECT_EQ(kslinux::RunPiped({"sleep", "30"}, slow), -1) << "killed at the deadline";
    // A program that cannot be started gives -1, while one that ran gives its own exit status, as
    // false does with 1.
    EXPECT_EQ(kslinux::RunPiped({"/nonexistent/program"}, kslinux::pipedrun{}), -1);
    EXPECT_EQ(kslinux::RunPiped({"false"}, kslinux::pipedrun{}), 1);
    EXPECT_TRUE(kslinux::ProgramOnPath("sh"));
    EXPECT_FALSE(kslinux::ProgramOnPath("no-such-program-here"));
}

// A program that stays silent with no deadline in sight (a dialog waiting for its answer) still
// gets the caller's tick every few milliseconds, so that a quit request stops it.
TEST(PipedPrograms, TheTickKeepsComingWithoutADeadline) {
    struct ticks {
        int calls = 0;
        // True means carry on: calls 1 and 2 return true, and call 3 returns false (3 < 3) and
        // stops the run.
        static bool Third(void *data) { return ++static_cast<ticks *>(data)->calls < 3; }
    } counted;
    std::string out;
    kslinux::pipedrun run;
    run.output = &out, run.cap = 1024;
    run.seconds = 1e9;
    run.tick = ticks::Third, run.tickdata = &counted;
    // The program ends by itself after 20 s: a run that waited for it without ticking answers its
    // status instead of stopping it.
    EXPECT_EQ(kslinux::RunPiped({"sleep", "20"}, run), kslinux::kPipedStopped);
    // Exactly three: after the tick that asks for the stop, no further one may come.
    EXPECT_EQ(counted.calls, 3);
}

} // namespace
