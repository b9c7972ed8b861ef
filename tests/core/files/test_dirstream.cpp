// Directory streams over real folders, linked files and adapters; examining; copying; whole-file
// loading; temporary names with an extension; the bounded string and path helpers.
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- Strings and paths ----

TEST(PathHelpers, PathAddPartJoinsWithOneSlash) {
    // size is the bound handed to PathAddPart, not the real buffer, which stays 64 bytes. It
    // counts the terminator: with 6, "dir" takes 3 bytes, the slash 1 and the terminator 1, which
    // leaves one byte for the "f" of "file".
    struct {
        const char *path;
        const char *part;
        size_t size;
        int result;
        const char *joined;
    } cases[] = {
        {"dir", "file", 64, 1, "dir/file"},
        {"dir/", "file", 64, 1, "dir/file"},
        {"dir\\", "file", 64, 1, "dir\\file"},
        {"", "file", 64, 1, "file"}, // an empty path gives the part alone
        {"dir", "", 64, 1, "dir/"},
        {"dir", "file", 6, 1, "dir/f"}, // the part is cut at the buffer's end
        {"dir", "file", 4, 0, "dir"},   // no room for the separator
        {"dir/", "file", 5, 1, "dir/"}, // nothing of the part fits, but no separator was needed
        {"dirx", "file", 4, 0, "dirx"}, // a full buffer does not fit
    };
    // PathAddPart edits the buffer in place, so each case starts from a fresh copy of its path.
    for (const auto &c : cases) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%s", c.path);
        EXPECT_EQ(PathAddPart(buffer, c.part, c.size), c.result) << c.path << " + " << c.part;
        EXPECT_STREQ(buffer, c.joined) << c.path << " + " << c.part;
    }
}

// Both helpers return 1 when the whole text fitted and 0 when it was cut, and a cut text still
// ends in a terminator. Four bytes therefore hold "abc" completely but only "012" of the digits.
// The buffer starts full of 'x', so the terminator must come from the call itself.
TEST(PathHelpers, BoundedCopyAndAppendReportWhetherAllFitted) {
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(StrLCopy(buffer, sizeof buffer, "0123456789"), 0);
    EXPECT_STREQ(buffer, "012");
    EXPECT_EQ(StrLCopy(buffer, sizeof buffer, "abc"), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(StrLCat(buffer, sizeof buffer, "d"), 0); // full buffer
    EXPECT_STREQ(buffer, "abc");
    // A size of 0 leaves no room even for the terminator, so the single byte must keep its value.
    char unchanged = 'q';
    EXPECT_EQ(StrLCopy(&unchanged, 0, "a"), 0);
    EXPECT_EQ(unchanged, 'q');

    char text[8] = "ab";
    EXPECT_EQ(StrLCat(text, sizeof text, "cde"), 1);
    EXPECT_STREQ(text, "abcde");
    // "abcde" and its terminator use 6 of the 8 bytes, so two more characters fit: "fg" is
    // appended and "hij" is dropped.
    EXPECT_EQ(StrLCat(text, sizeof text, "fghij"), 0);
    EXPECT_STREQ(text, "abcdefg");
}

// end is the offset where the directory part stops. A slash between directory and file is left out
// ("dir/file" gives 3), but leading slashes and a volume's colon belong to the directory: "/file"
// gives 1 and "PROGDIR:pic.png" gives 8, just past the colon.
TEST(PathHelpers, FindPathPartEndLeavesTheDirectory) {
    struct {
        const char *path;
        size_t end;
    } cases[] = {
        {"dir/file", 3},        {"a/b/c.txt", 3},    {"file", 0},      {"/file", 1}, {"//x", 2},
        {"PROGDIR:pic.png", 8}, {"vol:dir/file", 7}, {"dir/vol:x", 8}, {"a\\b", 1},  {"", 0},
    };
    for (const auto &c : cases) {
        // The result points into the string that was passed in, so subtracting the path gives an
        // offset. For an empty path it is the start of the string.
        char *end = FindPathPartEnd(c.path);
        EXPECT_EQ(size_t(end - c.path), c.end) << c.path;
    }
}

TEST(PathHelpers, SmallServices) {
    char hex[16];
    // The fraction is dropped before formatting (4096.9 becomes 4096, hex 1000), a negative number
    // gives "0", and the last row is the largest value of 32 bits.
    struct {
        double number;
        const char *text;
    } hexcases[] = {{0, "0"}, {255, "FF"}, {4096.9, "1000"}, {-5, "0"}, {4294967295.0, "FFFFFFFF"}};
    for (const auto &c : hexcases) {
        FormatHex(hex, c.number);
        EXPECT_STREQ(hex, c.text) << c.number;
    }
    // The result is the position of the set bit, counted from 0: 0x8000 is 1 shifted left by 15.
    // With no bit set there is no index, hence -1.
    EXPECT_EQ(GetCapBitIndex(0x8000), 15);
    EXPECT_EQ(GetCapBitIndex(0), -1);
    EXPECT_EQ(GetCapBitIndex(0x80000000u), 31);
    // 0x10000 times 0x10000 is 2 to the power of 32, whose low 32 bits are 0, so just the added 5
    // remains.
    EXPECT_EQ(MulAdd(0x10000, 0x10000, 5), 5u); // wraps in 32 bits
    EXPECT_TRUE(IsPathAbsolute("/x"));
    EXPECT_FALSE(IsPathAbsolute("x/y"));
}

// ---- Directory streams ----

class DirStreams : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files written by one test do not
    // show up in another's listing.
    TempDir dir;
};

TEST_F(DirStreams, ListsARealFolder) {
    TempDir::Write(dir / "a.txt", "12345");
    TempDir::Write(dir / "b.bin", "");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);

    dirstreaminfo *s = OpenDirStream(dir.path().c_str(), DSMODE_READ | DSMODE_ADAPTERS, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetDirStreamAdapterName(s), nullptr);
    // The scan handed out here belongs to the caller, who frees it with ksos_FreeDirScan. Freeing
    // it leaves the stream usable: the listing below still runs on s.
    void *scan = nullptr;
    ASSERT_EQ(GetDirStreamLock(s, &scan), 0);
    EXPECT_NE(scan, nullptr);
    ksos_FreeDirScan(scan);

    // A folder's entries come in no fixed order, so they are gathered in a set as "name:size",
    // with a slash after a directory's name.
    std::set<std::string> names;
    const char *name;
    uint32_t isdir;
    fileexamineinfo info;
    while (NextDirStreamEntry(s, nullptr, &name, &isdir, &info)) {
        names.insert(std::string(name) + (isdir ? "/" : "") + ":" + std::to_string(info.size));
    }
    EXPECT_EQ(names.count("a.txt:5"), 1u);
    EXPECT_EQ(names.count("b.bin:0"), 1u);
    // The size reported for a directory depends on the file system, so "sub" is matched by its
    // prefix and not by a full "name:size" text.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string &n) { return n.rfind("sub/", 0) == 0; }),
              1);
    // Exactly three entries also means that "." and ".." are not handed out.
    EXPECT_EQ(names.size(), 3u);

    // Rewound, the listing starts again.
    EXPECT_EQ(RewindDirStream(s, 0), 0);
    // Every output pointer may be null when just the number of entries matters.
    int again = 0;
    while (NextDirStreamEntry(s, nullptr, nullptr, nullptr, nullptr)) again++;
    EXPECT_EQ(again, 3);

    char path[1024];
    EXPECT_EQ(GetDirStreamPath(s, path, sizeof path), 1);
    char real[1024];
    // The stream reports the resolved path. The temporary folder may itself be reached through a
    // symbolic link, so the expected text has to go through realpath as well.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_STREQ(path, real);
    fileexamineinfo self;
    EXPECT_EQ(ExamineDirStream(s, &self), 0);
    EXPECT_EQ(self.directory, 1u);
    CloseDirStream(s);

    EXPECT_EQ(OpenDirStream((dir / "missing").c_str(), DSMODE_READ, nullptr), nullptr);
}

TEST_F(DirStreams, PlainFilesAndLinkedFilesAreNoDirectories) {
    TempDir::Write(dir / "app.dat", BytePattern(200));
    // Opening a plain file as a directory stream succeeds. The refusal comes later, from the calls
    // that need a directory, so callers cannot take a non-null stream as proof of a folder.
    dirstreaminfo *file = OpenDirStream((dir / "app.dat").c_str(), DSMODE_READ, nullptr);
    ASSERT_NE(file, nullptr);
    void *scan = nullptr;
    EXPECT_EQ(GetDirStreamLock(file, &scan), ERR_NOTADIR);
    EXPECT_EQ(RewindDirStream(file, 0), ERR_REWINDDIR);
    CloseDirStream(file);

    // The name reads as offset 10, length 20, a display name, and after the question mark the
    // container that holds the bytes.
    std::string chunk = ":::chunk10:20*gfx/pic.png?" + (dir / "app.dat");
    dirstreaminfo *linked = OpenDirStream(chunk.c_str(), DSMODE_READ | DSMODE_ADAPTERS, nullptr);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(GetDirStreamLock(linked, &scan), ERR_NOTADIR);
    EXPECT_STREQ(GetErrorString(), chunk.c_str());
    EXPECT_EQ(NextDirStreamEntry(linked, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RewindDirStream(linked, 0), ERR_REWINDDIR);
    char path[1024], cwd[1024];
    ASSERT_EQ(GetDirStreamPath(linked, path, sizeof path), 1);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The path of a linked file is made from the current directory and the last part of its
    // display name; "gfx/" is dropped and the container does not appear.
    EXPECT_EQ(std::string(path), std::string(cwd) + "/pic.png");
    CloseDirStream(linked);
}

// A linked file has no date of its own: 4 November 2002, 10:30:00 local time, protection 15.
TEST_F(DirStreams, ExaminingALinkedFile) {
    const std::string data = BytePattern(300);
    TempDir::Write(dir / "app.dat", data);
    // An old date on the container shows which date the open file reports.
    struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    // The first time is the access date and the second the modification date. Both differ from the
    // fixed date of 2002, so the checks below can tell the two sources apart.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "app.dat").c_str(), times, 0), 0);
    std::string chunk = ":::chunk100:20*data/pic.png?" + (dir / "app.dat");

    // By name: the fixed date for all three dates, protection 15, the chunk's length.
    nameexamineinfo byname;
    // The last argument says whether adapters are asked; 0 keeps them out. The call returns 1 on
    // success and 0 on failure.
    ASSERT_EQ(ExamineByName(chunk.c_str(), &byname, 0), 1);
    EXPECT_EQ(byname.type, 0u);
    EXPECT_EQ(byname.size, 20);
    EXPECT_EQ(byname.flags, 15u);
    for (const ksdateinfo &d : byname.dates) {
        EXPECT_EQ(d.year, 2002);
        // Months count from 0, so 10 is November, while days count from 1.
        EXPECT_EQ(d.month, 10);
        EXPECT_EQ(d.day, 4);
        EXPECT_EQ(d.hours, 10);
        EXPECT_EQ(d.minutes, 30);
        EXPECT_EQ(d.seconds, 0);
    }

    // The open file: the container's own dates, the chunk's length.
    filestreaminfo *s = OpenFileStream(chunk.c_str(), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    fileexamineinfo info;
    // Success is 1 here, as with ExamineByName, whereas ExamineDirStream returns 0 for success.
    // Mixing the two conventions up turns a check around.
    ASSERT_EQ(ExamineFileStream(s, &info), 1);
    EXPECT_EQ(info.size, 20);
    EXPECT_EQ(info.times[1], 1100000000); // modification time
    char path[1024];
    EXPECT_NE(GetFileStreamPath(s, path, sizeof path), 0);
    CloseFileStream(s);

    EXPECT_EQ(ExamineByName((dir / "nothing").c_str(), &byname, 1), 0);
    ASSERT_EQ(ExamineByName(dir.path().c_str(), &byname, 1), 1);
    // A type of 1 marks a directory; the linked file above had 0.
    EXPECT_EQ(byname.type, 1u);
}

TEST_F(DirStreams, MemoryFilesExamineAsTheirData) {
    const char data[] = "in memory";
    memorynameinfo name;
    // The length 9 leaves out the literal's terminator. The filled record is then passed where a
    // file name is expected, by casting its address.
    MakeMemoryName(&name, data, 9);
    filestreaminfo *s = OpenFileStream(reinterpret_cast<const char *>(&name), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    fileexamineinfo info;
    ASSERT_EQ(ExamineFileStream(s, &info), 1);
    EXPECT_EQ(info.size, 9);
    EXPECT_EQ(info.protection, 15u);
    EXPECT_STREQ(info.path, "Unnamed");
    CloseFileStream(s);
}

// ---- Adapters ----

// A file adapter that serves "pipe:" names whose size it does not know, and "bad:" names that it
// cannot examine; and a directory adapter that serves "zip:" folders with two entries.
struct FakeFile {
    std::string data;
    size_t position = 0;
    bool failstat = false;
};

// Returning null declines the name. The data length depends on the name, so "pipe:x" with its 6
// characters gives 40006 bytes, and the tests work out the same number for their expected text.
void *FOpen(const char *name, int32_t, const fileadaptertag *) {
    bool pipe = strncmp(name, "pipe:", 5) == 0;
    if (!pipe && strncmp(name, "bad:", 4) != 0) return nullptr;
    auto *f = new FakeFile;
    f->data = BytePattern(40000 + strlen(name));
    f->failstat = !pipe;
    return f;
}
int FClose(void *h) {
    delete static_cast<FakeFile *>(h);
    return 1;
}
int64_t FRead(void *h, void *buffer, int64_t count) {
    auto *f = static_cast<FakeFile *>(h);
    // The subtraction cannot wrap, because reads and FSeek both keep position at or below the data
    // size. At the end n is 0, which tells the reader that nothing is left.
    size_t n = std::min(size_t(count), f->data.size() - f->position);
    memcpy(buffer, f->data.data() + f->position, n);
    f->position += n;
    return int64_t(n);
}
// This turns true as soon as the last byte is consumed, without a failed read first, unlike feof
// of the C library.
int FEof(void *h) {
    auto *f = static_cast<FakeFile *>(h);
    return f->position >= f->data.size();
}
// The old position is returned. Only mode 1, an offset from the start, moves; modes 0 and 2 leave
// the position alone, so the size cannot be found by seeking to the end.
int64_t FSeek(void *h, int64_t offset, int mode) {
    auto *f = static_cast<FakeFile *>(h);
    int64_t old = int64_t(f->position);
    if (mode == 1) f->position = std::min(size_t(offset), f->data.size());
    return old;
}
// The size is unknown (-1); a "bad:" file cannot be examined at all.
int FStat(void *h, uint32_t, adapterstatinfo *record, void *) {
    auto *f = static_cast<FakeFile *>(h);
    if (f->failstat) return 0;
    record->size = -1;
    record->fullpath = "pipe:full";
    return 1;
}
// "bad:" names are declined here too. The flags value 7 differs from the 15 that linked and memory
// files report, so a test can see that it came from the adapter.
int Stat(const char *name, uint32_t, adapterstatinfo *record, void *) {
    if (strncmp(name, "pipe:", 5) != 0) return 0;
    record->size = -1;
    record->flags = 7;
    record->fullpath = "pipe:stat";
    record->comment = "a comment";
    return 1;
}

// The entries are positional and must follow the field order of fileadapterinfo. Null entries are
// operations that this adapter does not offer.
fileadapterinfo g_fileAdapter = {"fakepipe", 0,       0,     FOpen,   FClose, FRead, nullptr,
                                 nullptr,    nullptr, FSeek, nullptr, FEof,   FStat, Stat};

// The cursor is set before the loader list is checked, so the walk ends on the next call even when
// the adapter was refused.
fileadapterinfo *WalkFiles(fileadapteriterator *it) {
    if (it->cursor) return nullptr;
    it->cursor = &g_fileAdapter;
    return CheckLoaderAllowed(it->loaders, g_fileAdapter.name, 1) ? &g_fileAdapter : nullptr;
}

struct FakeDir {
    int next = 0;
};
void *OpenDir(const char *name, uint32_t, void *) {
    return strncmp(name, "zip:", 4) == 0 ? new FakeDir : nullptr;
}
int CloseDir(void *h) {
    delete static_cast<FakeDir *>(h);
    return 1;
}
int NextDir(void *h, adapterstatinfo *record, void *) {
    auto *d = static_cast<FakeDir *>(h);
    static const char *const names[] = {"one.txt", "two"};
    if (d->next >= 2) return 0;
    // The type has to be chosen before next is advanced in the line that fills fullpath. The first
    // call gives "one.txt" as type 0, the second "two" as type 1, and the third returns 0 for the
    // end.
    record->type = d->next == 1 ? 1 : 0;
    record->size = 11;
    record->fullpath = names[d->next++];
    return 1;
}
int StatDir(void *, uint32_t, adapterstatinfo *record, void *) {
    record->fullpath = "zip:/full/path";
    return 1;
}

// No operation for rewinding is supplied, which is why RewindDirStream answers ERR_PLUGINSUPPORT
// for these folders.
diradapterinfo g_dirAdapter = {"fakezip", 0, OpenDir, CloseDir, NextDir, nullptr, StatDir};

diradapterinfo *WalkDirs(diradapteriterator *it) {
    if (it->cursor) return nullptr;
    it->cursor = &g_dirAdapter;
    return &g_dirAdapter;
}

class AdapterStreams : public DirStreams {
protected:
    void SetUp() override {
        SetFileAdapterWalker(WalkFiles);
        SetDirAdapterWalker(WalkDirs);
    }
    // The walkers are set outside the fixture object and outlive it, so they are taken out again;
    // otherwise later tests would meet the fake adapters.
    void TearDown() override {
        SetFileAdapterWalker(nullptr);
        SetDirAdapterWalker(nullptr);
    }
};

TEST_F(AdapterStreams, AFileOfUnknownSizeLoadsWhole) {
    void *buffer = nullptr;
    int64_t size = 0;
    // With a size of -1 from FStat the length cannot be known beforehand, so size must come from
    // what was actually read. The buffer passes to the caller, who frees it with ksos_FreeMem.
    ASSERT_EQ(LoadWholeFile("pipe:x", nullptr, nullptr, &buffer, &size, 1, 1), 0);
    const std::string expected = BytePattern(40000 + strlen("pipe:x"));
    ASSERT_EQ(size, int64_t(expected.size()));
    EXPECT_EQ(memcmp(buffer, expected.data(), expected.size()), 0);
    ksos_FreeMem(buffer);

    // Without adapters the name is no file.
    EXPECT_EQ(LoadWholeFile("pipe:x", nullptr, nullptr, &buffer, &size, 0, 1), ERR_READFILE);
    // The variable still held the freed address from the first load, so null here shows that a
    // failed load resets the caller's pointer.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_STREQ(GetErrorString(), "pipe:x");
}

TEST_F(AdapterStreams, CopiesOfUnknownAndUnexaminableSize) {
    std::string out = dir / "copy.bin";
    ASSERT_EQ(CopyFileByName("pipe:y", nullptr, out.c_str(), nullptr), 0);
    EXPECT_EQ(TempDir::Read(out), BytePattern(40000 + strlen("pipe:y")));
    // FStat fails: the size counts as 0, so the copy is empty and succeeds.
    ASSERT_EQ(CopyFileByName("bad:x", nullptr, out.c_str(), nullptr), 0);
    // The same target held 40006 bytes a moment ago, so an empty result also shows that copying
    // truncates an existing file.
    EXPECT_EQ(TempDir::Read(out), "");
    EXPECT_EQ(CopyFileByName("pipe:y", nullptr, (dir / "no/such/dir").c_str(), nullptr), ERR_WRITEFILE);
}

TEST_F(AdapterStreams, NamesAndDirectoriesOfAdapters) {
    nameexamineinfo record;
    ASSERT_EQ(ExamineByName("pipe:q", &record, 1), 1);
    EXPECT_EQ(record.size, -1);
    EXPECT_EQ(record.flags, 7u);
    EXPECT_STREQ(record.fullpath, "pipe:stat");
    EXPECT_STREQ(record.comment, "a comment");
    EXPECT_EQ(ExamineByName("pipe:q", &record, 0), 0);

    dirstreaminfo *s = OpenDirStream("zip:archive", DSMODE_READ | DSMODE_ADAPTERS, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(GetDirStreamAdapterName(s), "fakezip");
    // The pointer starts out non-null, so the null afterwards was written by the call. An
    // adapter's directory has no system scan to hand out, yet the call still succeeds.
    void *scan = &record;
    EXPECT_EQ(GetDirStreamLock(s, &scan), 0);
    EXPECT_EQ(scan, nullptr);
    std::vector<std::string> names;
    const char *name;
    uint32_t isdir;
    while (NextDirStreamEntry(s, nullptr, &name, &isdir, nullptr))
        names.push_back(std::string(name) + (isdir ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two/"}));
    EXPECT_EQ(RewindDirStream(s, 0), ERR_PLUGINSUPPORT);
    char path[1024];
    GetDirStreamPath(s, path, sizeof path);
    EXPECT_STREQ(path, "zip:/full/path");
    CloseDirStream(s);

    // A name that only a file adapter knows is a file.
    s = OpenDirStream("pipe:z", DSMODE_READ | DSMODE_ADAPTERS, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(GetDirStreamAdapterName(s), "fakepipe");
    void *none;
    EXPECT_EQ(GetDirStreamLock(s, &none), ERR_NOTADIR);
    CloseDirStream(s);
}

// ---- Copying, loading, temporary names ----

TEST_F(DirStreams, CopyAndLoadRealFiles) {
    // The lengths cover an empty file, a single byte, exactly 16384 bytes, one byte more, and a
    // file several times that size.
    for (size_t length : {size_t(0), size_t(1), size_t(16384), size_t(16385), size_t(70000)}) {
        const std::string data = BytePattern(length);
        TempDir::Write(dir / "in.bin", data);
        ASSERT_EQ(CopyFileByName((dir / "in.bin").c_str(), nullptr, (dir / "out.bin").c_str(), nullptr), 0);
        EXPECT_EQ(TempDir::Read(dir / "out.bin"), data) << length;

        void *buffer = nullptr;
        // No file has a size of -7, so the 0 expected for the empty file must have been stored by
        // the call.
        int64_t size = -7;
        ASSERT_EQ(LoadWholeFile((dir / "in.bin").c_str(), nullptr, nullptr, &buffer, &size, 0, 1), 0);
        ASSERT_EQ(size, int64_t(length));
        // This index is one past the file's bytes, so the buffer must have at least length + 1
        // bytes. For the empty file that is byte 0, so a real buffer is needed even then.
        static_cast<char *>(buffer)[length] = 0; // the extra byte is the caller's
        EXPECT_EQ(std::string(static_cast<char *>(buffer), length), data);
        ksos_FreeMem(buffer);
    }
    EXPECT_EQ(CopyFileByName((dir / "none").c_str(), nullptr, (dir / "out.bin").c_str(), nullptr),
              ERR_READFILE);
    EXPECT_STREQ(GetErrorString(), (dir / "none").c_str());

    // An open stream is read from its start and stays open.
    TempDir::Write(dir / "in.bin", "stream data");
    filestreaminfo *s = OpenFileStream((dir / "in.bin").c_str(), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    // Moving away from the start first makes the check below meaningful: without a rewind in
    // LoadWholeFile the data would begin at "am data".
    SeekFileStream(s, 4, 1);
    void *buffer = nullptr;
    ASSERT_EQ(LoadWholeFile(nullptr, nullptr, s, &buffer, nullptr, 0, 0), 0);
    EXPECT_EQ(memcmp(buffer, "stream data", 11), 0);
    ksos_FreeMem(buffer);
    // With a stream given, the source name is not opened. The previous load has read the stream to
    // its end, so the copy must rewind it too.
    ASSERT_EQ(CopyFileByName("ignored", nullptr, (dir / "copy2").c_str(), s), 0);
    EXPECT_EQ(TempDir::Read(dir / "copy2"), "stream data");
    CloseFileStream(s);
}

TEST_F(DirStreams, TemporaryNamesKeepTheExtensionAndAreCreatedExclusively) {
    // The temporary folder is a setting shared with other tests, so the old value is kept here and
    // put back at the end.
    char saved[1024];
    ksos_GetTempDir(saved, sizeof saved);
    ksos_SetTempDir(dir.path().c_str());
    // The extension runs from the last dot of the file part: "sound.tar.gz" gives ".gz", and the
    // dot in "a.b/" does not count. For a linked file the display name decides, not the container,
    // so ".mov" is expected and not ".ksa".
    struct {
        const char *name;
        const char *extension;
    } cases[] = {
        {"movie.mp4", ".mp4"},
        {"a.b/noext", ""},
        {"/x/y/sound.tar.gz", ".gz"},
        {":::chunk0:10*clips/intro.mov?/apps/a.ksa", ".mov"},
        {"README", ""},
        {":::chunk0:10*odd.b\\c?/apps/a.ksa", ""}, // an "extension" with a separator is left off
    };
    std::set<std::string> made;
    for (const auto &c : cases) {
        char name[1024];
        ASSERT_EQ(MakeTempFileNameFor(name, sizeof name, c.name), 1) << c.name;
        std::string s = name;
        EXPECT_EQ(s.rfind(dir.path() + "/kestrelle.", 0), 0u) << s;
        EXPECT_EQ(s.substr(s.size() - strlen(c.extension)), c.extension) << s;
        struct stat st;
        ASSERT_EQ(stat(name, &st), 0) << "the file exists, made by this call";
        // Only the owner may read and write the new file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_TRUE(made.insert(s).second);
    }
    // A name that cannot hold the whole extension gets as much of it as fits.
    char shortbuf[1024];
    // fixed is the length of the folder, a slash, and the prefix with its six varying characters.
    // Three bytes more leave room for two characters and the terminator, so ".webm" shrinks to
    // ".w".
    size_t fixed = dir.path().size() + 1 + strlen("kestrelle.XXXXXX");
    ASSERT_EQ(MakeTempFileNameFor(shortbuf, fixed + 3, "clip.webm"), 1);
    EXPECT_EQ(std::string(shortbuf).substr(fixed), ".w");
    ksos_SetTempDir(saved);
}

} // namespace
