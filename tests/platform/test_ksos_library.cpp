// Dynamic libraries: the safe-to-load check on real files and folders, loading, symbols and the
// loader's error text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/os/ksos.h"
#include "platform/tempdir.h"

namespace {

class KsosLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        folder = dir / "lib";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        file = folder + "/x.so";
        TempDir::Write(file, "not a library");
        chmod(file.c_str(), 0644);
    }

    bool Safe(const std::string &path) {
        reason = "untouched";
        return ksos_IsSafeToLoad(path.c_str(), &reason) != 0;
    }

    TempDir dir;
    std::string folder, file;
    const char *reason = nullptr;
};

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

TEST_F(KsosLibrary, AMissingFilePassesTheCheckAndTheLoaderReportsIt) {
    std::string missing = dir / "missing.so";
    EXPECT_TRUE(Safe(missing));
    const char *error = nullptr;
    EXPECT_EQ(ksos_OpenLibrary(missing.c_str(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error).find("missing.so"), std::string::npos);
}

TEST_F(KsosLibrary, AFileThatIsNoLibraryDoesNotLoad) {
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
