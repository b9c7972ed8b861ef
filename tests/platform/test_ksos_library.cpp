// Dynamic libraries: the safe-to-load check on real files and folders, loading, symbols and the
// loader's error text.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/os/ksos.h"
#include "platform/tempdir.h"

namespace {

// The bytes of a real shared library of this system (the maths library this program uses).
std::string RealLibrary() {
    Dl_info info{};
    double (*function)(double) = std::cos;
    if (!dladdr(reinterpret_cast<void *>(function), &info) || !info.dli_fname) return "";
    return TempDir::Read(info.dli_fname);
}

// Where the file bytes of the library's last segment end.
size_t SegmentsEnd(const std::string &library) {
    const auto &h = *reinterpret_cast<const ElfW(Ehdr) *>(library.data());
    size_t end = 0;
    for (int i = 0; i < h.e_phnum; i++) {
        const auto &p =
            *reinterpret_cast<const ElfW(Phdr) *>(library.data() + h.e_phoff + i * sizeof(ElfW(Phdr)));
        end = std::max(end, size_t(p.p_offset + p.p_filesz));
    }
    return end;
}

class KsosLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        folder = dir / "lib";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        file = folder + "/x.so";
        library = RealLibrary();
        ASSERT_GT(library.size(), 4096u);
        TempDir::Write(file, library);
        chmod(file.c_str(), 0644);
    }

    bool Safe(const std::string &path) {
        reason = "untouched";
        return ksos_IsSafeToLoad(path.c_str(), &reason) != 0;
    }

    TempDir dir;
    std::string folder, file, library;
    const char *reason = nullptr;
};

constexpr const char *kIncomplete = "is no complete library for this system";

TEST_F(KsosLibrary, FilesAndFoldersThatOtherUsersCouldWriteAreNotSafe) {
    struct Case {
        mode_t filemode, foldermode;
        bool safe;
    } cases[] = {
        {0644, 0755, true},   {0755, 0700, true},  {0664, 0755, false},
        {0646, 0755, false},  {0644, 0775, false}, {0644, 0757, false},
        {0666, 01777, false}, {0644, 01777, true}, // in a sticky folder only the owner replaces the file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.filemode << " in " << c.foldermode);
        chmod(file.c_str(), c.filemode);
        chmod(folder.c_str(), c.foldermode);
        EXPECT_EQ(Safe(file), c.safe);
        if (c.safe)
            EXPECT_EQ(reason, nullptr);
        else
            EXPECT_STREQ(reason, "is writable by other users");
    }
}

// A truncated library would be mapped past its end: the dynamic loader's first touch of a missing
// page would kill the process. Every cut of the real library's first pages is refused.
TEST_F(KsosLibrary, TruncatedOrDamagedLibrariesAreNotSafe) {
    const auto &header = *reinterpret_cast<const ElfW(Ehdr) *>(library.data());
    std::string farHeaders = library;
    reinterpret_cast<ElfW(Ehdr) *>(farHeaders.data())->e_phoff = library.size() - 8;
    std::string otherClass = library;
    otherClass[EI_CLASS] = sizeof(void *) == 8 ? ELFCLASS32 : ELFCLASS64;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"inside the ELF header", library.substr(0, 20)},
        {"the ELF header alone", library.substr(0, sizeof(ElfW(Ehdr)))},
        {"inside the program headers", library.substr(0, header.e_phoff + sizeof(ElfW(Phdr)) + 3)},
        {"the first 5000 bytes", library.substr(0, 5000)},
        {"the last segment one byte short", library.substr(0, SegmentsEnd(library) - 1)},
        {"program headers beyond the end", farHeaders},
        {"another class", otherClass},
        {"text", "not a library at all, but long enough to hold an ELF header's bytes"},
    };
    for (const Case &c : cases) {
        TempDir::Write(file, c.bytes);
        EXPECT_FALSE(Safe(file)) << c.what;
        EXPECT_STREQ(reason, kIncomplete) << c.what;
    }
    TempDir::Write(file, library);
    EXPECT_TRUE(Safe(file));
}

// A FIFO or a folder is no library; the check does not wait for a FIFO's writer.
TEST_F(KsosLibrary, OnlyRegularFilesAreLibraries) {
    std::string fifo = folder + "/fifo.so", sub = folder + "/sub.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    for (const std::string &path : {fifo, sub}) {
        EXPECT_FALSE(Safe(path)) << path;
        EXPECT_STREQ(reason, kIncomplete) << path;
    }
}

// A symbolic link is judged by the folder that holds it as well as by its target: anyone could
// replace a link in a folder that everyone can write.
TEST_F(KsosLibrary, ALinkInAFolderThatOthersCanWriteIsNotSafe) {
    std::string open = dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    std::string link = open + "/x.so";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(Safe(link));
    chmod(open.c_str(), 0777);
    EXPECT_FALSE(Safe(link));
    EXPECT_STREQ(reason, "is writable by other users");
    chmod(open.c_str(), 01777);
    EXPECT_TRUE(Safe(link));
    // The target's own folder still counts.
    chmod(open.c_str(), 0755);
    chmod(folder.c_str(), 0777);
    EXPECT_FALSE(Safe(link));
}

TEST_F(KsosLibrary, AMissingFilePassesTheCheckAndTheLoaderReportsIt) {
    std::string missing = dir / "missing.so";
    EXPECT_TRUE(Safe(missing));
    const char *error = nullptr;
    EXPECT_EQ(ksos_OpenLibrary(missing.c_str(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("missing.so"), std::string::npos);
}

TEST_F(KsosLibrary, AFileThatIsNoLibraryDoesNotLoad) {
    TempDir::Write(file, "not a library");
    const char *error = nullptr;
    EXPECT_EQ(ksos_OpenLibrary(file.c_str(), &error), nullptr);
    EXPECT_NE(error, nullptr);
}

TEST(KsosLibraryLoad, ASystemLibraryLoadsAndGivesItsSymbols) {
    const char *error = "untouched";
    oslibraryinfo *library = ksos_OpenLibrary("libm.so.6", &error);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_NE(ksos_GetLibrarySymbol(library, "cos"), nullptr);
    EXPECT_EQ(ksos_GetLibrarySymbol(library, "no_such_symbol_here"), nullptr);
    ksos_CloseLibrary(library);
    ksos_CloseLibrary(nullptr);
}

} // namespace
