// The dos library's commands on names: path arithmetic, existence and sizes, folders, renaming,
// attributes and dates, temporary files, the environment, whole files and patches.
#include "dos_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// Checks the commands that take names instead of open files, comparing what they return with what
// the file system shows through stat, realpath and direct reads. Names come from the fixture's
// temporary folder, so a test can create, rename and remove freely. Commands with an options table
// or a callback are called by hand inside Run. The patch test collects progress values in this
// global, because a native callback has no other link to the test; it must be cleared before each
// use.
std::vector<double> g_progress;

// The callback gets a table as its first argument and reads the field "progress" from it;
// returning 0 means it hands back no results.
int RecordProgress(vmstateinfo *S) {
    vm_PushString(S, "progress");
    vm_RawGet(S, 1);
    g_progress.push_back(vm_ToNumber(S, -1));
    return 0;
}
} // namespace

TEST_F(DosTest, PathAndFileParts) {
    // In each case the directory and the file joined together give the path again. The separator
    // stays with the directory, be it a slash, a backslash or the colon of "vol:".
    struct Case {
        const char *path, *directory, *file;
    } cases[] = {
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"vol:c.txt", "vol:", "c.txt"},
        {"c.txt", "", "c.txt"},
        {"/c.txt", "/", "c.txt"},
        {"a\\b\\c.txt", "a\\b\\", "c.txt"},
        {"a/b/", "a/b/", ""},
        {"vol:dir/c.txt", "vol:dir/", "c.txt"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CallStr("pathpart", {c.path}), c.directory) << c.path;
        EXPECT_EQ(CallStr("filepart", {c.path}), c.file) << c.path;
    }
    EXPECT_EQ(Call("pathpart", {":::chunk0:4*x.txt?"}), ERR_WRONGUSAGE);
    // A slash is added after "a" but not doubled after "b/".
    EXPECT_EQ(CallStr("fullpath", {"a", "b/", "c.txt"}), "a/b/c.txt");
    // Two parts of 600 characters make a path of about 1200, which is reported as an error instead
    // of being cut off.
    EXPECT_EQ(Call("fullpath", {std::string(600, 'a'), std::string(600, 'b')}), ERR_MEM);
    // Backslashes become the slashes of the host, and slashes already there stay.
    EXPECT_EQ(CallStr("makehostpath", {"a\\b/c"}), "a/b/c");
    EXPECT_EQ(CallNum("isabsolutepath", {"/x"}), 1);
    EXPECT_EQ(CallNum("isabsolutepath", {"x/y"}), 0);
    EXPECT_EQ(Call("isabsolutepath", {""}), ERR_WRONGUSAGE);
}

TEST_F(DosTest, CanonizePathResolvesTheLongestExistingPart) {
    ASSERT_EQ(mkdir(Path("existing").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("existing/dir").c_str(), 0700), 0);
    char real[KSOS_PATH_MAX];
    // The temporary folder may itself lie behind a symbolic link, so the expected results are
    // built on its resolved path.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    const std::string root = real;
    // existing/dir is resolved, and the two missing names behind it are added as they are.
    EXPECT_EQ(CallStr("canonizepath", {Path("existing/dir/missing/sub.txt")}),
              root + "/existing/dir/missing/sub.txt");
    EXPECT_EQ(CallStr("canonizepath", {Path("existing/./dir")}), root + "/existing/dir");
    // Nothing but the root exists here, so the path comes back unchanged.
    EXPECT_EQ(CallStr("canonizepath", {"/no-such-root-folder/x"}), "/no-such-root-folder/x");
    EXPECT_EQ(Call("canonizepath", {""}), ERR_WRONGUSAGE);
}

TEST_F(DosTest, ExistenceSizesAndFolders) {
    File("five.txt", "12345");
    EXPECT_EQ(CallNum("exists", {Path("five.txt")}), 1);
    EXPECT_EQ(CallNum("exists", {Path("none")}), 0);
    // An empty name simply does not exist; makedirectory treats the same name as wrong usage.
    EXPECT_EQ(CallNum("exists", {""}), 0);
    EXPECT_EQ(CallNum("filesize", {Path("five.txt")}), 5);
    // A folder has no file size and gives -1, the same answer as a missing file, so -1 alone does
    // not tell the two apart.
    EXPECT_EQ(CallNum("filesize", {dir.path()}), -1);
    EXPECT_EQ(CallNum("filesize", {Path("none")}), -1);
    EXPECT_EQ(CallNum("isdirectory", {dir.path()}), 1);
    EXPECT_EQ(CallNum("isdirectory", {Path("five.txt")}), 0);
    // A missing name is an error here, not a 0, so 0 from isdirectory means that something other
    // than a folder exists.
    EXPECT_EQ(Call("isdirectory", {Path("none")}), ERR_STAT);

    // Creates the missing parents too, and the slash at the end does not ask for another, nameless
    // folder.
    ASSERT_EQ(Call("makedirectory", {Path("a/b/c/")}), 0);
    struct stat st;
    EXPECT_EQ(stat(Path("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(Call("makedirectory", {Path("a/b/c")}), 0); // existing folders are fine
    // A plain file now stands where a parent folder would be needed.
    File("a/file", "x");
    EXPECT_EQ(Call("makedirectory", {Path("a/file/c")}), ERR_CREATEDIR);
    // The error text is the whole path asked for, not the part a/file that stood in the way.
    EXPECT_EQ(std::string(GetErrorString()), Path("a/file/c"));
    EXPECT_EQ(Call("makedirectory", {""}), ERR_WRONGUSAGE);
}

TEST_F(DosTest, RenameStaysInsideTheFolder) {
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    File("dir/old.txt", "x");
    // Only the last part of the new name counts: "x/new.txt" becomes new.txt beside the old file,
    // and the folder x is neither needed nor created.
    ASSERT_EQ(Call("rename", {Path("dir/old.txt"), "x/new.txt"}), 0);
    EXPECT_TRUE(TempDir::Exists(Path("dir/new.txt")));
    EXPECT_FALSE(TempDir::Exists(Path("dir/old.txt")));
    EXPECT_EQ(Call("rename", {Path("dir/none"), "y"}), ERR_RENAME);
    EXPECT_EQ(Call("rename", {"", "y"}), ERR_WRONGUSAGE);
}

TEST_F(DosTest, AttributesAndDates) {
    const std::string path = File("dated.txt", "abc");
    ASSERT_EQ(Call("getfileattributes", {path}), 0);
    // The attributes table is result 1 of the call; the key pushed on top is replaced by its
    // value.
    vm_PushString(L, "size");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 3);

    ASSERT_EQ(Call("openfile", {1, path}), 0);
    // The same kind of table, but for an open file given by its number.
    ASSERT_EQ(Call("fileattributes", {1}), 0);
    vm_PushString(L, "type");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_ToNumber(L, -1), 0);
    ASSERT_EQ(Call("closefile", {1}), 0);

    // Taken right before the change, so that the earlier opening of the file cannot disturb the
    // comparison.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(Run([&](vmstateinfo *S) {
                  vm_SetTop(S, 0);
                  vm_PushString(S, "setfileattributes");
                  vm_GetTable(S, VM_GLOBALSINDEX);
                  vm_PushString(S, path.c_str());
                  vm_NewTable(S);
                  // Only the modification time is given, and it must come back below as exactly
                  // the same text.
                  SetFieldString(S, "time", "05-Mar-2021 14:03:09");
                  vm_Call(S, 2, 0);
              }),
              0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_atime, before.st_atime); // the access time is kept
    ASSERT_EQ(Call("getfileattributes", {path}), 0);
    vm_PushString(L, "time");
    vm_RawGet(L, 1);
    EXPECT_STREQ(vm_ToString(L, -1), "05-Mar-2021 14:03:09");

    // An unknown month name, an hour past 23, a day past 31 and a text that is no date at all:
    // each must be refused rather than wrapped into a neighbouring date.
    for (const char *bad : {"05-Mrz-2021 14:03:09", "05-Mar-2021 24:03:09", "32-Mar-2021 14:03:09", "bad"}) {
        // The code is taken from vm_Call inside the run; -1 would show that the call was never
        // reached.
        int err = -1;
        Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            vm_PushString(S, "setfileattributes");
            vm_GetTable(S, VM_GLOBALSINDEX);
            vm_PushString(S, path.c_str());
            vm_NewTable(S);
            SetFieldString(S, "lastaccesstime", bad);
            err = vm_Call(S, 2, 0);
        });
        EXPECT_EQ(err, ERR_INVALIDDATE) << bad;
    }
}

TEST_F(DosTest, TemporaryFilesAreExclusiveAndGoAtShutdown) {
    // The file already exists when its name is returned, so the second call cannot be given the
    // same name.
    const std::string a = CallStr("gettempfilename", {});
    const std::string b = CallStr("gettempfilename", {});
    EXPECT_NE(a, b);
    EXPECT_TRUE(TempDir::Exists(a));
    EXPECT_TRUE(TempDir::Exists(b));
    // Freeing the library is what deletes the files, so they have to be gone directly afterwards.
    FreeDosLibrary(L);
    EXPECT_FALSE(TempDir::Exists(a));
    EXPECT_FALSE(TempDir::Exists(b));
}

TEST_F(DosTest, EnvironmentWholeFilesAndPacking) {
    ASSERT_EQ(Call("getenv", {"KS_DOS_TEST_UNSET"}), 0);
    EXPECT_EQ(Str(1), "");
    // The second result tells an unset variable from one set to an empty text, as the first result
    // is "" for both.
    EXPECT_EQ(Num(2), 0);
    ASSERT_EQ(Call("setenv", {"KS_DOS_TEST_VAR", "v1"}), 0);
    ASSERT_EQ(Call("getenv", {"KS_DOS_TEST_VAR"}), 0);
    EXPECT_EQ(Str(1), "v1");
    EXPECT_EQ(Num(2), 1);
    ASSERT_EQ(Call("unsetenv", {"KS_DOS_TEST_VAR"}), 0);

    // The length 7 keeps the zero byte inside the text. With the 40000 letters that makes 40007
    // bytes, which would come back as 3 if the data were handled as a C string.
    const std::string data = std::string("bin\0ary", 7) + std::string(40000, 'p');
    ASSERT_EQ(Call("stringtofile", {data, Path("whole.bin")}), 0);
    ASSERT_EQ(Call("filetostring", {Path("whole.bin")}), 0);
    EXPECT_EQ(Str(1), data);
    EXPECT_EQ(Num(2), double(data.size()));
    EXPECT_EQ(Call("filetostring", {Path("none")}), ERR_READFILE);
    EXPECT_EQ(Call("stringtofile", {"x", Path("no/folder/x")}), ERR_WRITEFILE);

    EXPECT_GT(CallNum("compressfile", {Path("whole.bin"), Path("packed.kspk")}), 0);
    // The packed file is recognised by its first four bytes.
    EXPECT_EQ(TempDir::Read(Path("packed.kspk")).substr(0, 4), "KSPK");
    // Returns the unpacked size, which must equal the original length.
    EXPECT_EQ(CallNum("decompressfile", {Path("packed.kspk"), Path("unpacked.bin")}), double(data.size()));
    EXPECT_EQ(TempDir::Read(Path("unpacked.bin")), data);
}

TEST_F(DosTest, ApplyPatchXorsWithThePatchThenWithFF) {
    ASSERT_EQ(Call("openfile", {1, File("src.bin", "\x01\x02\x03\x04")}), 0);
    ASSERT_EQ(Call("openfile", {2, File("patch.bin", "\x01\x01")}), 0);
    ASSERT_EQ(Call("openfile", {3, Path("dst.bin"), MODE_WRITE}), 0);
    // Values left by an earlier use would be counted as progress of this one.
    g_progress.clear();
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_SetTop(S, 0);
                  vm_PushString(S, "applypatch");
                  vm_GetTable(S, VM_GLOBALSINDEX);
                  vm_PushNumber(S, 1);
                  vm_PushNumber(S, 2);
                  vm_PushNumber(S, 3);
                  vm_PushNativeClosure(S, RecordProgress, 0);
                  vm_Call(S, 4, 0);
              }),
              0);
    // Closing brings the written bytes to disk before they are read back.
    ASSERT_EQ(Call("closefile", {3}), 0);
    // The patch covers two bytes: 01 xor 01 is 00 and 02 xor 01 is 03. From there on FF is used,
    // so 03 becomes FC and 04 becomes FB. The explicit length is needed because the result starts
    // with a zero byte.
    EXPECT_EQ(TempDir::Read(Path("dst.bin")), std::string("\x00\x03\xFC\xFB", 4));
    // With four source bytes there is one call per byte, each a quarter further, and the last one
    // reports 100.
    EXPECT_EQ(g_progress, (std::vector<double>{25, 50, 75, 100}));

    // An empty source writes nothing and calls nothing.
    ASSERT_EQ(Call("openfile", {1, File("empty.bin", "")}), 0);
    ASSERT_EQ(Call("openfile", {3, Path("dst2.bin"), MODE_WRITE}), 0);
    g_progress.clear();
    ASSERT_EQ(Call("applypatch", {1, 2, 3}), 0);
    EXPECT_TRUE(g_progress.empty());
    // Number 9 was never opened.
    EXPECT_EQ(Call("applypatch", {1, 2, 9}), ERR_FINDFILE);
}
