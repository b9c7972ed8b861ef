// Wildcard patterns and the operations on file trees: deleting (with filters, protection, links
// and step by step), copying and moving.
#include "dos_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

class DosTreeTest : public DosTest {
protected:
    // mkdir creates one level only, so parents have to be made first, as with "dir" and "dir/sub".
    void MakeDir(const char *name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0) << name; }
    bool Exists(const char *name) { return TempDir::Exists(Path(name)); }
    // lstat examines the link itself, so a link whose target is missing still counts as present. A
    // check that follows links would call it gone.
    bool LinkExists(const char *name) {
        struct stat st;
        return lstat(Path(name).c_str(), &st) == 0;
    }
};

// A # stands for one digit, ? for one character, and a semicolon separates alternatives. Matching
// is case-sensitive. An empty pattern list matches nothing, while * matches even an empty text.
TEST_F(DosTreeTest, MatchPatternLists) {
    struct Case {
        const char *text, *patterns;
        // In "a*?c" the ? needs a character of its own, so "ac" fails. A ] directly after the
        // opening bracket is an ordinary member of the set, the reversed range z-a contains
        // nothing, and a [ without its end stands for itself.
        int match;
    } cases[] = {
        {"file7.txt", "*.txt", 1},
        {"file7.txt", "file#.txt", 1},
        {"file7.txt", "file?.txt", 1},
        {"file7.txt", "[a-f]ile7.txt", 1},
        {"file7.txt", "[!f]ile7.txt", 0},
        {"file7.txt", "*.jpg;*.txt", 1},
        {"file7.txt", "", 0},
        {"file7.txt", "*.TXT", 0},
        {"filex.txt", "file#.txt", 0},
        {"abc", "a*?c", 1},
        {"ac", "a*?c", 0},
        {"a]b", "a[]]b", 1},
        {"aXb", "a[z-a]b", 0},
        {"a[b", "a[b", 1},
        {"", "*", 1},
        {"xaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*c", 0},
    };
    // The last case guards the running time: a matcher that retries each star against each
    // position would try a huge number of splits of the a's before giving up on the missing c.
    for (const Case &c : cases)
        EXPECT_EQ(CallNum("matchpattern", {c.text, c.patterns}), c.match) << c.text << " " << c.patterns;
}

// By default the goal is that the file is gone, so a missing one is no error. An empty path is
// refused in either case, since it names nothing.
TEST_F(DosTreeTest, DeletingMissingFilesSucceedsUnlessTheyMustExist) {
    EXPECT_EQ(Call("deletefile", {Path("none")}), 0);
    EXPECT_EQ(
        CallWithOptions("deletefile", {Path("none")}, [](vmstateinfo *S) { SetFieldInt(S, "mustexist", 1); }),
        ERR_LOCK2);
    EXPECT_EQ(Call("deletefile", {""}), ERR_WRONGUSAGE);
    File("f.txt", "x");
    // The nullptr arguments only hold the places before the pattern, which is the fourth. A
    // pattern selects entries of a folder, so one given with a single file is an error.
    EXPECT_EQ(Call("deletefile", {Path("f.txt"), nullptr, nullptr, "*.txt"}), ERR_NODIRPATTERN);
}

TEST_F(DosTreeTest, TrailingSeparatorEmptiesTheFolderAndKeepsIt) {
    MakeDir("dir");
    MakeDir("dir/sub");
    File("dir/a.txt", "a");
    File("dir/sub/b.txt", "b");
    // The folder's contents go, subfolders included, but the folder named by the path remains. The
    // same call without the separator then removes it too.
    ASSERT_EQ(Call("deletefile", {Path("dir/")}), 0);
    EXPECT_TRUE(Exists("dir"));
    EXPECT_FALSE(Exists("dir/a.txt"));
    EXPECT_FALSE(Exists("dir/sub"));
    ASSERT_EQ(Call("deletefile", {Path("dir")}), 0);
    EXPECT_FALSE(Exists("dir"));
}

TEST_F(DosTreeTest, PatternsFilterFilesAndFolders) {
    // With matchdir 1 the pattern is applied to folder names as well: "sub" does not match
    // "*.txt", so it is not entered and b.txt survives. With 0 the folder is entered regardless
    // and b.txt is deleted.
    for (int matchdir : {1, 0}) {
        MakeDir("dir");
        MakeDir("dir/sub");
        File("dir/a.txt", "a");
        File("dir/a.jpg", "a");
        File("dir/sub/b.txt", "b");
        ASSERT_EQ(CallWithOptions("deletefile", {Path("dir")},
                                  [&](vmstateinfo *S) {
                                      SetFieldString(S, "pattern", "*.txt");
                                      SetFieldInt(S, "matchdir", matchdir);
                                  }),
                  0);
        EXPECT_FALSE(Exists("dir/a.txt"));
        EXPECT_TRUE(Exists("dir/a.jpg"));
        // The folder stays in both passes, even when matchdir 0 has emptied it, because its name
        // does not match the pattern.
        EXPECT_TRUE(Exists("dir/sub"));
        EXPECT_EQ(Exists("dir/sub/b.txt"), matchdir == 1) << matchdir;
        // Deletes what the filter left, without a pattern, so that the next pass can create "dir"
        // again.
        ASSERT_EQ(Call("deletefile", {Path("dir")}), 0);
    }
}

TEST_F(DosTreeTest, ProtectedFilesNeedForce) {
    File("p.txt", "x");
    // Removing a file on POSIX takes write permission on its folder, not on the file. The system
    // would allow this deletion, so the command has to look at the mode itself.
    ASSERT_EQ(chmod(Path("p.txt").c_str(), 0444), 0);
    // A protected file is passed over without an error; the result is 0 although the file is still
    // there.
    ASSERT_EQ(Call("deletefile", {Path("p.txt")}), 0);
    EXPECT_TRUE(Exists("p.txt"));
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("p.txt")}, [](vmstateinfo *S) { SetFieldInt(S, "force", 1); }),
        0);
    EXPECT_FALSE(Exists("p.txt"));
}

TEST_F(DosTreeTest, SymbolicLinksAreDeletedAsLinksNeverFollowed) {
    MakeDir("outside");
    File("outside/keep.txt", "k");
    MakeDir("tree");
    // One link to a folder, one to a file and one to nothing. Following either of the first two
    // would cost outside/keep.txt.
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("tree/dangling").c_str()), 0);
    ASSERT_EQ(Call("deletefile", {Path("tree/")}), 0);
    // LinkExists is needed for these checks: for the dangling link, a test through the target
    // could not tell a deleted link from one left behind.
    EXPECT_FALSE(LinkExists("tree/link"));
    EXPECT_FALSE(LinkExists("tree/filelink"));
    EXPECT_FALSE(LinkExists("tree/dangling"));
    EXPECT_TRUE(Exists("outside/keep.txt"));
    // A link whose target is gone does not keep its folder alive.
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("tree/dangling").c_str()), 0);
    ASSERT_EQ(Call("deletefile", {Path("tree")}), 0);
    EXPECT_FALSE(LinkExists("tree"));
    // A link named as the path is deleted itself, even with a trailing separator.
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("top").c_str()), 0);
    // The system resolves "top/" to the folder behind the link, so the separator has to be taken
    // off before the path is examined. Otherwise the contents of "outside" would be emptied.
    ASSERT_EQ(Call("deletefile", {Path("top") + "/"}), 0);
    EXPECT_FALSE(LinkExists("top"));
    EXPECT_TRUE(Exists("outside/keep.txt"));
}

TEST_F(DosTreeTest, AsynchronousDeleteStepsToItsEndThenTheHandleIsGone) {
    MakeDir("dir");
    for (const char *name : {"dir/1", "dir/2", "dir/3"}) File(name, "x");
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("dir")}, [](vmstateinfo *S) { SetFieldInt(S, "async", 1); }), 0);
    // With async set the command returns a handle instead of doing the work, which is why dir/1
    // still exists below.
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    void *handle = vm_ToUserdata(L, 1);
    EXPECT_TRUE(Exists("dir/1"));
    // continueasyncoperation gives 0 while there is work left. The limit of 20 turns an operation
    // that does not end into a failure instead of a hang.
    int steps = 0;
    while (CallNum("continueasyncoperation", {handle}) == 0) ASSERT_LT(++steps, 20);
    // Three files must take at least three steps, so the work is really split up and not done in
    // one call.
    EXPECT_GE(steps, 3);
    EXPECT_FALSE(Exists("dir"));
    // The call that reports the end also releases the handle, so using it again is an error.
    EXPECT_EQ(Call("continueasyncoperation", {handle}), ERR_FINDARRAY);
    // A number is looked up as an identifier, unlike a handle, and gets a different error. The
    // number that was not found is kept and can be asked for afterwards.
    EXPECT_EQ(Call("continueasyncoperation", {5}), ERR_FINDASYNCOBJ);
    EXPECT_EQ(GetErrorNumber(), 5);

    // Cancelled in the middle, it stops and frees its streams.
    MakeDir("dir");
    for (const char *name : {"dir/1", "dir/2"}) File(name, "x");
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("dir")}, [](vmstateinfo *S) { SetFieldInt(S, "async", 1); }), 0);
    // The handle must be fetched before the next Call, which leaves its own result at index 1.
    handle = vm_ToUserdata(L, 1);
    ASSERT_EQ(CallNum("continueasyncoperation", {handle}), 0);
    ASSERT_EQ(Call("cancelasyncoperation", {handle}), 0);
    EXPECT_TRUE(Exists("dir"));
}

namespace {
struct CopyReport {
    double action, copied, filesize;
};
// Shared between the tests and RecordCopy, which is a plain function and cannot capture anything.
// Each test clears the list and sets the answer before it starts a copy.
std::vector<CopyReport> g_reports;
double g_answer = 0;

double FieldOf(vmstateinfo *S, const char *name) {
    vm_PushString(S, name);
    vm_RawGet(S, 1);
    // -99 marks a field that is missing or not a number. None of the expected values is negative,
    // so it cannot pass for a real one.
    double n = vm_GetType(S, -1) == VMT_NUMBER ? vm_ToNumber(S, -1) : -99;
    vm_SetTop(S, -2);
    return n;
}

int RecordCopy(vmstateinfo *S) {
    g_reports.push_back({FieldOf(S, "action"), FieldOf(S, "copied"), FieldOf(S, "filesize")});
    // What the answer means depends on the question: for a progress report (action 0) 1 aborts,
    // for the overwrite question (action 1) 0 skips the file.
    vm_PushNumber(S, g_answer);
    return 1;
}

// Expects the options table on top of the stack and leaves it there. buffersize sets how many
// bytes are copied between two reports.
void CopyOptions(vmstateinfo *S, int buffersize, bool async) {
    SetFieldInt(S, "buffersize", buffersize);
    SetFieldInt(S, "async", async);
    vm_PushString(S, "callback");
    vm_PushNativeClosure(S, RecordCopy, 0);
    vm_RawSet(S, -3);
}
} // namespace

TEST_F(DosTreeTest, CopyReportsEveryPieceAndAnAbortRemovesThePartialFile) {
    File("ten.bin", "0123456789");
    g_reports.clear();
    g_answer = 0;
    // The folders new and new/dir do not exist yet; the copy creates them.
    ASSERT_EQ(CallWithOptions("copyfile", {Path("ten.bin"), Path("new/dir")},
                              [](vmstateinfo *S) { CopyOptions(S, 4, false); }),
              0);
    EXPECT_EQ(TempDir::Read(Path("new/dir/ten.bin")), "0123456789");
    ASSERT_EQ(g_reports.size(), 3u);
    // Ten bytes in pieces of four: the counts are running totals, and the last piece has only two
    // bytes.
    const double copied[] = {4, 8, 10};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(g_reports[i].action, 0);
        EXPECT_EQ(g_reports[i].copied, copied[i]);
        EXPECT_EQ(g_reports[i].filesize, 10);
    }

    // True from the status callback aborts: the command succeeds and the partial file is gone.
    g_reports.clear();
    g_answer = 1;
    ASSERT_EQ(CallWithOptions("copyfile", {Path("ten.bin"), Path("other")},
                              [](vmstateinfo *S) { CopyOptions(S, 4, false); }),
              0);
    EXPECT_EQ(g_reports.size(), 1u);
    EXPECT_FALSE(Exists("other/ten.bin"));
    // Only the file is taken back on an abort. The destination folder made for it remains.
    EXPECT_TRUE(Exists("other"));

    // An existing destination: the overwrite question, False skips.
    g_reports.clear();
    g_answer = 0;
    File("new/dir/ten.bin", "old");
    ASSERT_EQ(CallWithOptions("copyfile", {Path("ten.bin"), Path("new/dir")},
                              [](vmstateinfo *S) { CopyOptions(S, 4, false); }),
              0);
    // The single report is the question itself. No progress report follows, so nothing was copied.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].action, 1);
    EXPECT_EQ(TempDir::Read(Path("new/dir/ten.bin")), "old");
    // A new name.
    ASSERT_EQ(Call("copyfile", {Path("ten.bin"), Path("new"), "renamed.bin"}), 0);
    EXPECT_EQ(TempDir::Read(Path("new/renamed.bin")), "0123456789");
}

TEST_F(DosTreeTest, AsynchronousCopyOfATreeCopiesLinksAsLinks) {
    MakeDir("src");
    MakeDir("src/sub");
    File("src/a.txt", "a");
    File("src/sub/b.txt", "bb");
    // The target lies outside the tree and its contents must not turn up in the copy. Only the
    // link's text is of interest.
    ASSERT_EQ(symlink("/etc", Path("src/link").c_str()), 0);
    g_reports.clear();
    g_answer = 0;
    // A buffer of one byte splits b.txt into two pieces, so the operation has to resume in the
    // middle of a file as well as between files.
    ASSERT_EQ(CallWithOptions("copyfile", {Path("src"), Path("dst")},
                              [](vmstateinfo *S) { CopyOptions(S, 1, true); }),
              0);
    void *handle = vm_ToUserdata(L, 1);
    int steps = 0;
    while (CallNum("continueasyncoperation", {handle}) == 0) ASSERT_LT(++steps, 50);
    EXPECT_EQ(Call("continueasyncoperation", {handle}), ERR_FINDARRAY);
    EXPECT_EQ(TempDir::Read(Path("dst/a.txt")), "a");
    EXPECT_EQ(TempDir::Read(Path("dst/sub/b.txt")), "bb");
    char target[64] = {};
    // readlink does not terminate its result. The array is zeroed and one byte is held back, so
    // target is a valid string for the comparison.
    ASSERT_GT(readlink(Path("dst/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/etc");
    // A new name is for a single file only; with a folder as source it is refused.
    EXPECT_EQ(Call("copyfile", {Path("src"), Path("dst2"), "name"}), ERR_WRONGUSAGE);
    EXPECT_EQ(CallWithOptions("copyfile", {Path("src/a.txt"), Path("dst3")},
                              [](vmstateinfo *S) { SetFieldString(S, "pattern", "*.txt"); }),
              ERR_NODIRPATTERN);
}

TEST_F(DosTreeTest, MovingRenamesOrCopiesAcrossFileSystems) {
    File("m.txt", "move me");
    File("exists.txt", "x");
    // Unlike a copy, a move asks no overwrite question: an existing destination is an error and
    // the source stays.
    EXPECT_EQ(Call("movefile", {Path("m.txt"), Path("exists.txt")}), ERR_WRONGUSAGE);
    EXPECT_TRUE(Exists("m.txt"));
    ASSERT_EQ(Call("movefile", {Path("m.txt"), Path("moved.txt")}), 0);
    EXPECT_FALSE(Exists("m.txt"));
    EXPECT_EQ(TempDir::Read(Path("moved.txt")), "move me");
    EXPECT_EQ(Call("movefile", {Path("none"), Path("x")}), ERR_READFILE);
    // Missing folders are not created for a move, whereas copyfile makes them.
    EXPECT_EQ(Call("movefile", {Path("moved.txt"), Path("no/folder/x")}), ERR_LOCK2);

    // Another file system, where one is mounted apart (shared memory).
    struct stat here, shm;
    // rename cannot cross file systems. The copy-and-delete path is reached only if the two device
    // numbers differ, so without that the rest would just repeat the cases above.
    if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
        GTEST_SKIP() << "no second file system to move across";
    }
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char shmdir[] = "/dev/shm/kstest.XXXXXX";
    ASSERT_NE(mkdtemp(shmdir), nullptr);
    MakeDir("tree");
    File("tree/f.txt", "across");
    const std::string target = std::string(shmdir) + "/tree";
    ASSERT_EQ(Call("movefile", {Path("tree"), target}), 0);
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(TempDir::Read(target + "/f.txt"), "across");
    ASSERT_EQ(Call("movefile", {Path("moved.txt"), std::string(shmdir) + "/moved.txt"}), 0);
    EXPECT_FALSE(Exists("moved.txt"));
    EXPECT_EQ(TempDir::Read(std::string(shmdir) + "/moved.txt"), "move me");
    // This folder is not under the test's own directory, so it is removed here.
    ASSERT_EQ(Call("deletefile", {shmdir}), 0);
    EXPECT_FALSE(TempDir::Exists(shmdir));
}

TEST_F(DosTreeTest, CopyingIntoItselfIsRefusedAndNeverRecurses) {
    MakeDir("src");
    MakeDir("src/sub");
    File("src/a.txt", "a");
    // The source itself, a folder in it, one in it that does not exist yet, and a path that leads
    // back to the source through "..". Comparing the path texts alone would miss the last one.
    const std::string cases[] = {Path("src"), Path("src/sub"), Path("src/new/deeper"), Path("src/sub/..")};
    for (const std::string &destination : cases) {
        EXPECT_EQ(Call("copyfile", {Path("src"), destination}), ERR_WRONGUSAGE) << destination;
        // The first thing a copy running into its own output would leave behind: sub copied into
        // src/sub.
        EXPECT_FALSE(Exists("src/sub/sub")) << destination;
        EXPECT_FALSE(Exists("src/new/deeper/a.txt")) << destination;
    }
    // A file copied onto itself keeps its contents.
    EXPECT_EQ(Call("copyfile", {Path("src/a.txt"), Path("src")}), ERR_WRONGUSAGE);
    EXPECT_EQ(TempDir::Read(Path("src/a.txt")), "a");
    // A sibling whose name starts like the source is no part of it.
    ASSERT_EQ(Call("copyfile", {Path("src"), Path("src2")}), 0);
    EXPECT_EQ(TempDir::Read(Path("src2/a.txt")), "a");
}
