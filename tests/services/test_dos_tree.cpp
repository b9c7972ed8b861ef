// Wildcard patterns and the operations on file trees: deleting (with filters, protection, links
// and step by step), copying and moving.
#include "dos_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

class DosTreeTest : public DosTest {
protected:
    void MakeDir(const char *name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0) << name; }
    bool Exists(const char *name) { return TempDir::Exists(Path(name)); }
    bool LinkExists(const char *name) {
        struct stat st;
        return lstat(Path(name).c_str(), &st) == 0;
    }
};

TEST_F(DosTreeTest, MatchPatternLists) {
    struct Case {
        const char *text, *patterns;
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
    for (const Case &c : cases)
        EXPECT_EQ(CallNum("matchpattern", {c.text, c.patterns}), c.match) << c.text << " " << c.patterns;
}

TEST_F(DosTreeTest, DeletingMissingFilesSucceedsUnlessTheyMustExist) {
    EXPECT_EQ(Call("deletefile", {Path("none")}), 0);
    EXPECT_EQ(
        CallWithOptions("deletefile", {Path("none")}, [](vmstateinfo *S) { SetFieldInt(S, "mustexist", 1); }),
        ERR_LOCK2);
    EXPECT_EQ(Call("deletefile", {""}), ERR_WRONGUSAGE);
    File("f.txt", "x");
    EXPECT_EQ(Call("deletefile", {Path("f.txt"), nullptr, nullptr, "*.txt"}), ERR_NODIRPATTERN);
}

TEST_F(DosTreeTest, TrailingSeparatorEmptiesTheFolderAndKeepsIt) {
    MakeDir("dir");
    MakeDir("dir/sub");
    File("dir/a.txt", "a");
    File("dir/sub/b.txt", "b");
    ASSERT_EQ(Call("deletefile", {Path("dir/")}), 0);
    EXPECT_TRUE(Exists("dir"));
    EXPECT_FALSE(Exists("dir/a.txt"));
    EXPECT_FALSE(Exists("dir/sub"));
    ASSERT_EQ(Call("deletefile", {Path("dir")}), 0);
    EXPECT_FALSE(Exists("dir"));
}

TEST_F(DosTreeTest, PatternsFilterFilesAndFolders) {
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
        EXPECT_TRUE(Exists("dir/sub"));
        EXPECT_EQ(Exists("dir/sub/b.txt"), matchdir == 1) << matchdir;
        ASSERT_EQ(Call("deletefile", {Path("dir")}), 0);
    }
}

TEST_F(DosTreeTest, ProtectedFilesNeedForce) {
    File("p.txt", "x");
    ASSERT_EQ(chmod(Path("p.txt").c_str(), 0444), 0);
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
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("outside/keep.txt").c_str(), Path("tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("tree/dangling").c_str()), 0);
    ASSERT_EQ(Call("deletefile", {Path("tree/")}), 0);
    EXPECT_FALSE(LinkExists("tree/link"));
    EXPECT_FALSE(LinkExists("tree/filelink"));
    EXPECT_TRUE(Exists("outside/keep.txt"));
    // A link named as the path is deleted itself, even with a trailing separator.
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("top").c_str()), 0);
    ASSERT_EQ(Call("deletefile", {Path("top") + "/"}), 0);
    EXPECT_FALSE(LinkExists("top"));
    EXPECT_TRUE(Exists("outside/keep.txt"));
}

TEST_F(DosTreeTest, AsynchronousDeleteStepsToItsEndThenTheHandleIsGone) {
    MakeDir("dir");
    for (const char *name : {"dir/1", "dir/2", "dir/3"}) File(name, "x");
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("dir")}, [](vmstateinfo *S) { SetFieldInt(S, "async", 1); }), 0);
    ASSERT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    void *handle = vm_ToUserdata(L, 1);
    EXPECT_TRUE(Exists("dir/1"));
    int steps = 0;
    while (CallNum("continueasyncoperation", {handle}) == 0) ASSERT_LT(++steps, 20);
    EXPECT_GE(steps, 3);
    EXPECT_FALSE(Exists("dir"));
    EXPECT_EQ(Call("continueasyncoperation", {handle}), ERR_FINDARRAY);
    EXPECT_EQ(Call("continueasyncoperation", {5}), ERR_FINDASYNCOBJ);
    EXPECT_EQ(GetErrorNumber(), 5);

    // Cancelled in the middle, it stops and frees its streams.
    MakeDir("dir");
    for (const char *name : {"dir/1", "dir/2"}) File(name, "x");
    ASSERT_EQ(
        CallWithOptions("deletefile", {Path("dir")}, [](vmstateinfo *S) { SetFieldInt(S, "async", 1); }), 0);
    handle = vm_ToUserdata(L, 1);
    ASSERT_EQ(CallNum("continueasyncoperation", {handle}), 0);
    ASSERT_EQ(Call("cancelasyncoperation", {handle}), 0);
    EXPECT_TRUE(Exists("dir"));
}
