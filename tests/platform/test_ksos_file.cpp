// The operating-system file layer on real files: containers, standard streams, "PROGDIR:", update
// opens, seeking limits, protection bits, name encoding, locks and directory scans, file
// operations, dates and the environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

namespace {

// The error-argument handler is a plain function pointer and cannot capture a fixture, so the text
// it receives is kept here. SetUp clears it, and tests that expect a failure compare it with the
// path they passed in or the name of the lock.
std::string g_errorArgument;
void CatchArgument(const char *text) { g_errorArgument = text; }

class KsosFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ksos_SetErrorArgumentHandler(CatchArgument);
        g_errorArgument.clear();
    }
    // Encoding, handler and resource folder are set through global calls rather than on an object,
    // so each test has to hand them back in their default state for the next one.
    void TearDown() override {
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        ksos_SetErrorArgumentHandler(nullptr);
        ksos_SetResourcesDir(nullptr);
    }
    // Reads in 64-byte pieces from the current position until a call gives zero or less; a read
    // error therefore looks the same as the end of the file.
    std::string ReadAll(osfilehandleinfo *f) {
        std::string out;
        char buf[64];
        int64_t n;
        while ((n = ksos_ReadFile(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    TempDir dir;
};

TEST_F(KsosFile, ChunkReadsOnlyItsBytesAndSeeksStayInside) {
    const std::string data = BytePattern(300);
    TempDir::Write(dir / "container.dat", data);
    // The name carries a start offset (100), a length (10), a label between "*" and "?", and then
    // the container's path. The open file covers container bytes 100 to 109 only.
    std::string name = ":::chunk100:10*pic.png?" + (dir / "container.dat");
    osfilehandleinfo *f = ksos_OpenFile(name.c_str(), KSOS_FILE_READ);
    ASSERT_NE(f, nullptr);

    char buf[64];
    // The buffer has room for 64 bytes, yet only the chunk's 10 may arrive even though the
    // container goes on for another 190.
    ASSERT_EQ(ksos_ReadFile(f, buf, sizeof buf), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(100, 10));
    EXPECT_EQ(ksos_ReadFile(f, buf, sizeof buf), 0);
    EXPECT_EQ(ksos_ReadFileByte(f), -1);
    EXPECT_TRUE(ksos_IsFileEOF(f));

    // Mode 1 counts from the chunk's first byte. Offset 50 lies past the end, so the position is
    // held at 10, which is also the old position returned.
    EXPECT_EQ(ksos_SeekFile(f, 50, 1), 10); // returns the old position
    EXPECT_EQ(f->position, 10);
    ksos_SeekFile(f, -50, 1);
    EXPECT_EQ(f->position, 0); // never before the chunk's first byte
    ksos_SeekFile(f, 3, 1);
    EXPECT_EQ(ksos_ReadFileByte(f), 103);
    // Mode 2 counts from the chunk's end: 10 - 3 = 7, so the read starts at container byte 107.
    ksos_SeekFile(f, -3, 2);
    ASSERT_EQ(ksos_ReadFile(f, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), data.substr(107, 3));
    // Offset 105 minus the chunk's start at 100 gives position 5.
    ksos_SeekFile(f, 105, 9); // any other mode: absolute inside the container
    EXPECT_EQ(f->position, 5);
    // The extreme offsets must stop at the chunk's ends; adding them to a position or start offset
    // without a check could overflow and wrap to the wrong side.
    ksos_SeekFile(f, INT64_MAX, 0);
    EXPECT_EQ(f->position, 10);
    ksos_SeekFile(f, INT64_MIN, 0);
    EXPECT_EQ(f->position, 0);

    fileexamineinfo info;
    ksos_ExamineFile(f, &info);
    EXPECT_EQ(info.size, 10);
    EXPECT_STREQ(info.path, name.c_str());
    EXPECT_EQ(ksos_CloseFile(f), 1);
}

TEST_F(KsosFile, ChunkNamesAreNeverOpenedForWriting) {
    const std::string data = BytePattern(300);
    TempDir::Write(dir / "app.dat", data);
    std::string name = ":::chunk100:10*x?" + (dir / "app.dat");
    // Even a mode that includes reading is refused once a write or update bit is present. The
    // final comparison shows that the refusal comes before anything touches the container.
    for (uint32_t mode : {KSOS_FILE_WRITE, KSOS_FILE_UPDATE, KSOS_FILE_READ | KSOS_FILE_UPDATE})
        EXPECT_EQ(ksos_OpenFile(name.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(TempDir::Read(dir / "app.dat"), data);
}

TEST_F(KsosFile, MalformedChunkNamesFail) {
    TempDir::Write(dir / "c", "0123456789");
    std::string c = dir / "c";
    // The cases cut the name short after each part, drop the "*" label, and give offsets that are
    // not a number, negative or too large for 64 bits. The last offset is exactly the 64-bit
    // maximum: it parses, but adding the length 1 would overflow.
    for (const std::string &name : std::vector<std::string>{
             ":::chunk", ":::chunk10", ":::chunk10:", ":::chunk10:5", ":::chunk10:5?" + c,
             ":::chunkx:5*a?" + c, ":::chunk-1:5*a?" + c, ":::chunk99999999999999999999:1*a?" + c,
             ":::chunkS3:0*a?", ":::chunk9223372036854775807:1*a?" + c})
        EXPECT_EQ(ksos_OpenFile(name.c_str(), KSOS_FILE_READ), nullptr) << name;
    EXPECT_EQ(ksos_OpenFile((":::chunk0:1*a?" + (dir / "missing")).c_str(), KSOS_FILE_READ), nullptr);

    // Without a container the record has no stream and reads nothing.
    osfilehandleinfo *f = ksos_OpenFile(":::chunk0:5*a?", KSOS_FILE_READ);
    // An empty container path still opens, unlike the path of a missing container just above, so
    // callers can get a record that gives end-of-file answers at once.
    ASSERT_NE(f, nullptr);
    char buf[8];
    EXPECT_EQ(ksos_ReadFile(f, buf, sizeof buf), 0);
    EXPECT_EQ(ksos_ReadFileByte(f), -1);
    ksos_CloseFile(f);
}

TEST_F(KsosFile, StandardStreamsNeedTheirDirection) {
    struct {
        const char *name;
        uint32_t mode;
        bool opens;
    } cases[] = {
        {"::stdin", KSOS_FILE_WRITE, false}, {"::stdin", KSOS_FILE_READ, true},
        {"::stdout", KSOS_FILE_WRITE, true}, {"::stdout", KSOS_FILE_READ, false},
        {"::stderr", KSOS_FILE_WRITE, true}, {"::stdfoo", KSOS_FILE_READ | KSOS_FILE_WRITE, false},
    };
    // A stream opens only if the mode asks for the direction it has. An unknown name such as
    // "::stdfoo" fails even when both directions are requested.
    for (const auto &c : cases) {
        osfilehandleinfo *f = ksos_OpenFile(c.name, c.mode);
        EXPECT_EQ(f != nullptr, c.opens) << c.name << " " << c.mode;
        if (f) {
            // This mark sets the record apart from one that owns its stream, and closing it must
            // still report success.
            EXPECT_EQ(f->stdstream, 1u);
            EXPECT_EQ(ksos_CloseFile(f), 1);
        }
    }
    // Closing the record leaves the process's stream open.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
    EXPECT_EQ(std::fflush(stdout), 0);
}

TEST_F(KsosFile, ProgdirNamesOpenInTheResourceFolder) {
    char defaultDir[KSOS_PATH_MAX], exe[KSOS_PATH_MAX];
    ksos_GetResourcesDir(defaultDir, sizeof defaultDir, 1);
    ksos_GetExecutablePath(exe, sizeof exe, 1);
    // Without a folder set, the default is the executable's path cut at its last slash.
    EXPECT_EQ(std::string(exe).substr(0, std::string(exe).rfind('/')), defaultDir);

    mkdir((dir / "data").c_str(), 0755);
    TempDir::Write(dir / "data/x.txt", "hello");
    ksos_SetResourcesDir(dir.path().c_str());
    // Both spellings must reach the same file, since backslashes in the name count as path
    // separators.
    for (const char *name : {"PROGDIR:data/x.txt", "PROGDIR:data\\x.txt"}) {
        osfilehandleinfo *f = ksos_OpenFile(name, KSOS_FILE_READ);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(ReadAll(f), "hello");
        ksos_CloseFile(f);
    }
}

TEST_F(KsosFile, UpdateOpenCreatesAMissingFile) {
    std::string path = dir / "new.bin";
    osfilehandleinfo *f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ | KSOS_FILE_UPDATE);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(TempDir::Exists(path));
    EXPECT_EQ(ksos_GetFileSize(f), 0);
    EXPECT_EQ(ksos_WriteFile(f, "abc", 3), 3);
    // The write left the position at 3; without going back to the start, ReadAll would find
    // nothing.
    ksos_SeekFile(f, 0, 1);
    EXPECT_EQ(ReadAll(f), "abc");
    ksos_CloseFile(f);
    char real[KSOS_PATH_MAX];
    // The record holds the resolved path, which differs from the given one when the temporary
    // folder is reached through a symbolic link, so the comparison uses the resolved form.
    ASSERT_NE(ksos_RealPath(path.c_str(), real, 0), nullptr);
    f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, real);
    ksos_CloseFile(f);
}

// A file that can be written but not read: the update open fails and must not truncate it.
TEST_F(KsosFile, UpdateOpenNeverTruncatesAnExistingFile) {
    std::string path = dir / "writeonly.txt";
    TempDir::Write(path, "precious");
    // Mode 0200 makes a read-and-write open fail although the file exists. Creating the file is
    // right only when it is missing; doing so after this failure would empty it.
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    if (getuid() == 0) {
        // The superuser reads anything: check from an unprivileged child.
        ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group has to change first, because after setuid the process no longer has the
            // right to change it.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            osfilehandleinfo *f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ | KSOS_FILE_UPDATE);
            // _exit leaves out the exit handlers and stdio buffers copied from the parent. Status
            // 0 means the open was refused, 1 that it succeeded, and 2 that the privileges could
            // not be dropped.
            _exit(f ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        EXPECT_EQ(ksos_OpenFile(path.c_str(), KSOS_FILE_READ | KSOS_FILE_UPDATE), nullptr);
    }
    // Read permission must return before the content can be checked by a user other than root.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(TempDir::Read(path), "precious");
}

TEST_F(KsosFile, ReadsAndWritesMixWithoutExplicitSeeks) {
    std::string path = dir / "mix.txt";
    TempDir::Write(path, "0123456789");
    osfilehandleinfo *f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ | KSOS_FILE_UPDATE);
    ASSERT_NE(f, nullptr);
    char buf[4];
    // C streams need a seek or flush between reading and writing, which the layer has to supply
    // here. Reading "01" leaves position 2, "XY" replaces "23", the next byte read is '4', and 'Z'
    // replaces '5'.
    ASSERT_EQ(ksos_ReadFile(f, buf, 2), 2);
    EXPECT_EQ(ksos_WriteFile(f, "XY", 2), 2);
    EXPECT_EQ(ksos_ReadFileByte(f), '4');
    EXPECT_EQ(ksos_WriteFileByte(f, 'Z'), 1);
    EXPECT_EQ(ksos_GetFileSize(f), 10);
    ksos_SeekFile(f, 100, 1); // an update file never seeks past its end
    EXPECT_EQ(f->position, 10);
    // Because the seek to 100 stopped at 10, this byte lands directly after the old end and leaves
    // no gap of zero bytes.
    EXPECT_EQ(ksos_WriteFile(f, "!", 1), 1);
    EXPECT_EQ(ksos_GetFileSize(f), 11);
    ksos_CloseFile(f);
    EXPECT_EQ(TempDir::Read(path), "01XY4Z6789!");

    // A plain file opened for reading seeks anywhere.
    f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ);
    ASSERT_NE(f, nullptr);
    // The file has 11 bytes, but the position is still taken as 1000; reading there gives nothing
    // and counts as the end of the file.
    ksos_SeekFile(f, 1000, 1);
    EXPECT_EQ(f->position, 1000);
    EXPECT_TRUE(ksos_IsFileEOF(f));
    EXPECT_EQ(ksos_ReadFile(f, buf, sizeof buf), 0);
    ksos_CloseFile(f);
}

TEST_F(KsosFile, ProtectionBitsMapToPermissions) {
    std::string path = dir / "p";
    TempDir::Write(path, "x");
    // Bits 0x1, 0x2 and 0x8 are the owner's read, write and execute; 0x200, 0x400 and 0x800 the
    // group's; 0x1000, 0x2000 and 0x4000 the others'. So 0x5A0B gives 0755. Bit 0x10000 overrides
    // the rest and gives 0644.
    struct {
        uint32_t bits;
        mode_t mode;
    } cases[] = {
        {0x1 | 0x2 | 0x8, 0700},
        {0x5A0B, 0755},
        {0x10000, 0644},
        {0x10000 | 0x5A0B, 0644},
        {0x1 | 0x200 | 0x1000, 0444},
        {0x4 | 0x2 | 0x400 | 0x2000, 0222}, // bit 4 has no permission of its own
        {0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ksos_SetProtection(path.c_str(), c.bits), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << std::hex << c.bits;
    }
    chmod(path.c_str(), 0754);
    osfilehandleinfo *f = ksos_OpenFile(path.c_str(), KSOS_FILE_READ);
    ASSERT_NE(f, nullptr);
    fileexamineinfo info;
    ksos_ExamineFile(f, &info);
    // The reverse mapping of 0754: 7 gives 0x1, 0x2 and 0x8, 5 gives 0x200 and 0x800, and 4 gives
    // 0x1000.
    EXPECT_EQ(info.protection, 0x1u | 0x2 | 0x8 | 0x200 | 0x800 | 0x1000);
    EXPECT_EQ(info.size, 1);
    EXPECT_EQ(info.directory, 0u);
    EXPECT_STREQ(info.comment, "");
    ksos_CloseFile(f);
    EXPECT_EQ(ksos_SetProtection((dir / "missing").c_str(), 0x5A0B), 0);
}

TEST_F(KsosFile, Latin1NamesBecomeUtf8OnDiskAndComeBack) {
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    std::string latin1 = dir / "\xE9t\xE9.txt";
    osfilehandleinfo *f = ksos_OpenFile(latin1.c_str(), KSOS_FILE_WRITE);
    ASSERT_NE(f, nullptr);
    ksos_WriteFile(f, "x", 1);
    EXPECT_EQ(std::string(f->path), latin1); // reported in the runtime's encoding
    ksos_CloseFile(f);
    // Each Latin-1 byte E9 is stored as the two bytes C3 A9, so the name on disk is longer than
    // the one passed in.
    EXPECT_TRUE(TempDir::Exists(dir / "\xC3\xA9t\xC3\xA9.txt"));

    char full[KSOS_PATH_MAX];
    ksos_GetFullPath(latin1.c_str(), full, sizeof full);
    EXPECT_EQ(std::string(full), latin1);

    oslockinfo *lock = ksos_Lock(dir.path().c_str(), KSOS_LOCK_READ);
    ASSERT_NE(lock, nullptr);
    const char *name = nullptr;
    // The file just written is the folder's only entry, so the first step must return it. Outputs
    // that are not wanted may be null.
    ASSERT_EQ(ksos_NextDirEntry(lock, nullptr, &name, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "\xE9t\xE9.txt");
    ksos_UnLock(lock);

    // A raw name is taken as UTF-8 as it stands.
    f = ksos_OpenFile((dir / "\xC3\xA9t\xC3\xA9.txt").c_str(), KSOS_FILE_READ | KSOS_FILE_RAW);
    ASSERT_NE(f, nullptr);
    ksos_CloseFile(f);
    // With 1 as the second argument no copy is made and null comes back; with 0 the caller
    // receives a converted copy and must release it with ksos_FreeMem.
    EXPECT_EQ(ksos_NativeNameCopy("a", 1), nullptr);
    char *copy = ksos_NativeNameCopy("\xE9", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "\xC3\xA9");
    ksos_FreeMem(copy);

    char native[8];
    // The result takes 5 bytes plus the terminator and fits into 8. The longer path below needs 11
    // plus the terminator, so the call gives null instead of a shortened path that might name
    // another file.
    EXPECT_EQ(ksos_NativePath("a\\b\xE9", native, sizeof native, 1), native);
    EXPECT_STREQ(native, "a/b\xC3\xA9");
    EXPECT_EQ(ksos_NativePath("a\\bcdefghij", native, sizeof native, 1), nullptr); // no silent cut
}

TEST_F(KsosFile, DirectoryScanListsEntriesWithoutDotEntries) {
    TempDir::Write(dir / "a", "1");
    TempDir::Write(dir / "b", "22");
    mkdir((dir / "sub").c_str(), 0755);
    oslockinfo *lock = ksos_Lock(dir.path().c_str(), KSOS_LOCK_READ);
    ASSERT_NE(lock, nullptr);
    void *scan = nullptr;
    EXPECT_EQ(ksos_AllocDirScan(lock, &scan), 0);
    EXPECT_NE(scan, nullptr);

    // The second pass sees all entries again only because ksos_RewindDir restarts the scan after
    // the first one has run to its end.
    for (int pass = 0; pass < 2; pass++) {
        std::set<std::string> names;
        const char *name;
        uint32_t isdir;
        fileexamineinfo info;
        while (ksos_NextDirEntry(lock, nullptr, &name, &isdir, &info)) {
            names.insert(name);
            EXPECT_EQ(isdir, std::string(name) == "sub" ? 1u : 0u) << name;
            EXPECT_EQ(info.directory, isdir);
            if (std::string(name) == "b") {
                EXPECT_EQ(info.size, 2);
            }
        }
        // The order of directory entries is unspecified, hence the comparison as sets.
        EXPECT_EQ(names, (std::set<std::string>{"a", "b", "sub"})) << pass;
        EXPECT_EQ(ksos_RewindDir(lock), 1);
    }
    fileexamineinfo info;
    EXPECT_EQ(ksos_ExamineLock(lock, &info), 0);
    EXPECT_EQ(info.directory, 1u);
    char name[KSOS_PATH_MAX];
    ksos_GetLockName(lock, name, sizeof name);
    EXPECT_STREQ(info.path, name);
    ksos_FreeDirScan(scan);
    ksos_UnLock(lock);
}

TEST_F(KsosFile, LocksOnFilesAreNoDirectories) {
    TempDir::Write(dir / "f", "123");
    oslockinfo *lock = ksos_Lock((dir / "f").c_str(), KSOS_LOCK_READ);
    ASSERT_NE(lock, nullptr);
    void *scan = nullptr;
    EXPECT_EQ(ksos_AllocDirScan(lock, &scan), ERR_NOTADIR);
    char name[KSOS_PATH_MAX];
    ksos_GetLockName(lock, name, sizeof name);
    // A refused scan reports the lock's own name to the handler, so that name is the reference
    // here and not the path passed to ksos_Lock.
    EXPECT_EQ(g_errorArgument, std::string(name));
    EXPECT_EQ(ksos_IsLockDirectory(lock), 0);
    // Stepping through a file's lock ends at once, even with every output null.
    EXPECT_EQ(ksos_NextDirEntry(lock, nullptr, nullptr, nullptr, nullptr), 0);
    fileexamineinfo info;
    ksos_ExamineLock(lock, &info);
    EXPECT_EQ(info.size, 3);
    ksos_UnLock(lock);

    EXPECT_EQ(ksos_Lock((dir / "missing").c_str(), KSOS_LOCK_READ), nullptr);
    EXPECT_EQ(ksos_Lock("/dev/null", KSOS_LOCK_READ), nullptr); // neither file nor directory
    std::fflush(stdout);
    EXPECT_EQ(ksos_Lock(dir.path().c_str(), KSOS_LOCK_WRITE), nullptr);
}

TEST_F(KsosFile, FileOperations) {
    TempDir::Write(dir / "a", "data");
    // Success values differ between these calls: ksos_MoveFile and ksos_MakeDir give 0 or an error
    // code, while ksos_Rename, ksos_DeleteFile and ksos_SetFileDate give 1 for success and 0 for
    // failure.
    EXPECT_EQ(ksos_MoveFile((dir / "a").c_str(), (dir / "b").c_str()), 0);
    EXPECT_EQ(TempDir::Read(dir / "b"), "data");
    EXPECT_EQ(ksos_MoveFile((dir / "a").c_str(), (dir / "c").c_str()), ERR_MOVEFILE);
    EXPECT_EQ(ksos_MoveFile((dir / "b").c_str(), (dir / "nodir/c").c_str()), ERR_MOVEFILE);

    EXPECT_EQ(ksos_Rename((dir / "b").c_str(), (dir / "c").c_str()), 1);
    EXPECT_EQ(ksos_Rename((dir / "b").c_str(), (dir / "d").c_str()), 0);

    EXPECT_EQ(ksos_MakeDir((dir / "sub").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
    // Group and other write bits are left out of the comparison; the remaining bits must be those
    // of 0755.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
    EXPECT_EQ(ksos_MakeDir((dir / "sub").c_str()), ERR_CREATEDIR);
    TempDir::Write(dir / "sub/x", "");
    // Folders are deleted by the same call as files, but only once they are empty.
    EXPECT_EQ(ksos_DeleteFile((dir / "sub").c_str()), 0); // not empty
    EXPECT_EQ(ksos_DeleteFile((dir / "sub/x").c_str()), 1);
    EXPECT_EQ(ksos_DeleteFile((dir / "sub").c_str()), 1);
    EXPECT_EQ(ksos_DeleteFile((dir / "sub").c_str()), 0);

    EXPECT_EQ(ksos_IsVolumeRoot("/"), 1);
    EXPECT_EQ(ksos_IsVolumeRoot(dir.path().c_str()), 0);
    // A path that does not exist also counts as a root, so a result of 1 does not prove that a
    // volume is there.
    EXPECT_EQ(ksos_IsVolumeRoot((dir / "missing").c_str()), 1);

    // The first entry is the access time and the second the modification time, in seconds.
    int64_t times[2] = {1000000000, 1200000000};
    ASSERT_EQ(ksos_SetFileDate((dir / "c").c_str(), times), 1);
    ASSERT_EQ(stat((dir / "c").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(ksos_SetFileDate((dir / "missing").c_str(), times), 0);

    EXPECT_EQ(ksos_SetComment((dir / "c").c_str(), "note"), 0);
    char volume[32];
    EXPECT_EQ(ksos_GetVolumeName("/", volume), 0);
    EXPECT_STREQ(volume, "unimplemented");
    // Starting from 7 shows that the call overwrites both values with zero even though it has no
    // figures to give.
    uint64_t a = 7, b = 7;
    EXPECT_EQ(ksos_GetVolumeInfo("/", &a, &b), 0);
    EXPECT_EQ(a + b, 0u);
}

TEST_F(KsosFile, MovingAcrossFileSystemsAsksTheCallerToCopy) {
    struct stat tmp, shm;
    // A rename works only within one file system, so the test needs two different devices and is
    // skipped when both folders share one.
    if (stat(dir.path().c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    TempDir::Write(dir / "a", "data");
    // The process id keeps runs at the same time from using the same target in this shared folder.
    std::string target = "/dev/shm/kstest-move-" + std::to_string(getpid());
    EXPECT_EQ(ksos_MoveFile((dir / "a").c_str(), target.c_str()), ERR_WRONGUSAGE);
    // The refusal must leave the source whole and no partial target, so that the caller can still
    // copy and then delete.
    EXPECT_EQ(TempDir::Read(dir / "a"), "data");
    EXPECT_FALSE(TempDir::Exists(target));
    EXPECT_EQ(ksos_IsVolumeRoot("/dev/shm"), 1);
}

TEST_F(KsosFile, ChangeDirReturnsThePreviousFolder) {
    char *old = nullptr;
    ASSERT_EQ(ksos_ChangeDir(dir.path().c_str(), &old), 0);
    ASSERT_NE(old, nullptr);
    char cwd[KSOS_PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    char real[KSOS_PATH_MAX];
    // getcwd reports a path without symbolic links, so the temporary folder is resolved before
    // comparing.
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_STREQ(cwd, real);
    // The process has to leave the temporary folder again, as the working directory is shared by
    // all tests. The previous folder is not wanted this time, so null is passed.
    EXPECT_EQ(ksos_ChangeDir(old, nullptr), 0);
    ksos_FreeMem(old);

    // A non-null dummy pointer shows that a failed change sets the output to null; a caller who
    // frees it later would otherwise free garbage.
    old = reinterpret_cast<char *>(1);
    EXPECT_EQ(ksos_ChangeDir((dir / "missing").c_str(), &old), ERR_CHANGEDIR);
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(g_errorArgument, dir / "missing");
}

TEST_F(KsosFile, DatesRoundTripThroughLocalTime) {
    int64_t times[2] = {0, 1037439000};
    ksdateinfo date;
    // The last argument is an index into the array: the time is read from times[1] here, and
    // ksos_MakeTime stores its result in back[2].
    ksos_LocalTime(times, &date, 1);
    EXPECT_EQ(date.year, 2002);
    // Months count from 0. The moment lies in the middle of the month, so every time zone agrees
    // on month and year.
    EXPECT_EQ(date.month, 10); // November
    int64_t back[3] = {};
    ASSERT_EQ(ksos_MakeTime(&date, back, 2), 1);
    EXPECT_EQ(back[2], times[1]);

    // INT_MIN in the last field cannot give a representable time, so the conversion reports 0.
    ksdateinfo bad = {0, 0, 0, 1, 0, INT_MIN};
    EXPECT_EQ(ksos_MakeTime(&bad, back, 0), 0);
    // So many seconds lead to a year too large for the date record; the year comes back as 0 and
    // does not keep 2002 from the earlier call.
    int64_t huge[1] = {INT64_MAX};
    ksos_LocalTime(huge, &date, 0);
    EXPECT_EQ(date.year, 0);
}

TEST_F(KsosFile, EnvironmentVariables) {
    const char *name = "KSTEST_ENV_VARIABLE";
    EXPECT_EQ(ksos_GetEnv(name), nullptr);
    EXPECT_EQ(ksos_SetEnv(name, "one"), 0);
    EXPECT_EQ(ksos_SetEnv(name, "two"), 0);
    // The value is handed over as memory for the caller to free, and it shows that the second
    // ksos_SetEnv replaced the first.
    char *value = ksos_GetEnv(name);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "two");
    ksos_FreeMem(value);
    // An equals sign separates name and value in the environment, so it cannot be part of a name.
    EXPECT_EQ(ksos_SetEnv("A=B", "x"), ERR_SETENV);
    EXPECT_EQ(ksos_UnsetEnv(name), 0);
    EXPECT_EQ(ksos_GetEnv(name), nullptr);
}

} // namespace

TEST_F(KsosFile, NamesAndDescriptorsAreExaminedWithoutSystemRecords) {
    TempDir::Write(dir / "f", "12345");
    chmod((dir / "f").c_str(), 0640);
    fileexamineinfo byname, bydescriptor;
    ASSERT_EQ(ksos_ExamineName((dir / "f").c_str(), &byname), 0);
    EXPECT_EQ(byname.directory, 0u);
    EXPECT_EQ(byname.size, 5);
    // Mode 0640 sets read and write for the owner and read for the group, with no bit for others.
    EXPECT_EQ(byname.protection,
              uint32_t(KSOS_PROT_OWNER_READ | KSOS_PROT_OWNER_WRITE | KSOS_PROT_GROUP_READ));
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ksos_ExamineDescriptor(fd, &bydescriptor), 0);
    close(fd);
    EXPECT_EQ(bydescriptor.size, 5);
    // Examining by name and by descriptor must agree on the modification time of the same file.
    EXPECT_EQ(bydescriptor.times[1], byname.times[1]);

    ASSERT_EQ(ksos_ExamineName(dir.path().c_str(), &byname), 0);
    EXPECT_EQ(byname.directory, 1u);
    // Cleared first so that ENOENT can only come from the call below, whose failure callers tell
    // apart through errno.
    errno = 0;
    EXPECT_EQ(ksos_ExamineName((dir / "missing").c_str(), &byname), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ksos_ExamineDescriptor(-1, &bydescriptor), -1);

    oslockinfo *lock = ksos_Lock(dir.path().c_str(), KSOS_LOCK_READ);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(ksos_IsLockDirectory(lock), 1);
    ksos_UnLock(lock);
}

TEST(KsosFileNames, TheCurrentDirectoryIsTheSystems) {
    char expected[PATH_MAX];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    char *cwd = ksos_GetCurrentDir();
    ASSERT_NE(cwd, nullptr);
    EXPECT_STREQ(cwd, expected);
    ksos_FreeMem(cwd);

    // The start value -1 makes the range check fail if the call leaves the microseconds unset.
    int64_t seconds = 0, microseconds = -1;
    ksos_GetSysTime(&seconds, &microseconds);
    EXPECT_GT(seconds, 1600000000);
    EXPECT_GE(microseconds, 0);
    EXPECT_LT(microseconds, 1000000);
}
