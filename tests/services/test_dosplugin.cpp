// The file slots that the dos library fills for plugins: memory and file windows saved as files, and
// virtual files that a plugin makes, writes through the file slots and reads back.
#include "core/files/filestream.h"
#include "core/plugins/pluginapi.h"
#include "dos_fixture.h"
#include "services/dos/dosplugin.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A slot is a plain data pointer, so its bytes are copied into a function pointer of type F. F
// must have the size of a void pointer, and it must match the signature of the function behind the
// slot, because the compiler cannot check either.
template <typename F>
F Slot(void *slot) {
    F f;
    std::memcpy(&f, &slot, sizeof f);
    return f;
}

using savefn = int (*)(const char *, const void *, uint64_t, uint64_t, uint32_t);
using createfn = const char *(*)(const char *);
using datafn = const void *(*)(const char *, uint32_t *);
using freefn = void (*)(const char *);

class DosPluginSlots : public DosTest {
protected:
    plugindosbase *D() { return GetPluginDosBase(); }
    // The flags decide how source is read: 1 makes it an address of bytes in memory, 0 makes it
    // the name of a file.
    int Save(const std::string &to, const void *source, uint64_t offset, uint64_t length, uint32_t flags) {
        return Slot<savefn>(D()->api_SaveMemoryFile)(to.c_str(), source, offset, length, flags);
    }
};

struct savecase {
    const char *name;
    bool memory;
    uint64_t offset, length;
    int error;
    // An empty text differs from NULL: it expects a file that exists and holds no bytes.
    const char *saved; // NULL: no file expected
};

class SaveMemoryFileCases : public DosPluginSlots, public ::testing::WithParamInterface<savecase> {};

TEST_P(SaveMemoryFileCases, WritesWhatItWasGiven) {
    const savecase &c = GetParam();
    const std::string source = File("source.bin", "0123456789");
    const std::string to = Path("saved.bin");
    const char *memory = "abcdefghij";
    // The bool c.memory becomes the flags value 1 or 0, so the pointer chosen in the same call
    // must agree with it.
    EXPECT_EQ(
        Save(to, c.memory ? static_cast<const void *>(memory) : source.c_str(), c.offset, c.length, c.memory),
        c.error);
    // A window that runs past the end must leave no partial target behind: offset 8 plus length 4
    // is 12, but the source has 10 bytes.
    if (c.saved)
        EXPECT_EQ(TempDir::Read(to), c.saved);
    else
        EXPECT_FALSE(TempDir::Exists(to));
}

INSTANTIATE_TEST_SUITE_P(Table, SaveMemoryFileCases,
                         ::testing::Values(savecase{"Memory", true, 0, 4, 0, "abcd"},
                                           savecase{"EmptyMemory", true, 0, 0, 0, ""},
                                           savecase{"WindowOfAFile", false, 3, 4, 0, "3456"},
                                           savecase{"WholeFile", false, 0, 10, 0, "0123456789"},
                                           savecase{"WindowPastTheEnd", false, 8, 4, ERR_READ, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DosPluginSlots, SaveMemoryFileIntoAMissingFolderNamesTheFile) {
    const std::string to = Path("missing/saved.bin");
    EXPECT_EQ(Save(to, "x", 0, 1, 1), ERR_WRITEFILE);
    // The folder is still missing here, yet the null source is what gets reported, so the
    // arguments are judged before the target is opened.
    EXPECT_EQ(Save(to, nullptr, 0, 1, 1), ERR_WRONGUSAGE);
}

TEST_F(DosPluginSlots, VirtualFilesAreWrittenAndReadThroughTheirNames) {
    // The slots are called inside Run, with a live interpreter state. A failing ASSERT in the
    // lambda leaves just the lambda, not the whole test.
    ASSERT_EQ(Run([&](vmstateinfo *) {
                  const char *name = Slot<createfn>(D()->api_CreateVirtualFile)("hello");
                  ASSERT_NE(name, nullptr);
                  uint32_t size = 0;
                  const void *data = Slot<datafn>(D()->api_GetVirtualFileData)(name, &size);
                  ASSERT_EQ(size, 5u);
                  EXPECT_EQ(std::string(static_cast<const char *>(data), size), "hello");

                  // The plugin opens it by its name and writes into it.
                  filestreaminfo *stream = OpenFileStream(name, FSMODE_WRITE, nullptr);
                  ASSERT_NE(stream, nullptr);
                  // Eight bytes go into a file that held five, so the virtual file has to grow.
                  EXPECT_EQ(WriteFileStream(stream, "good bye", 8), 8);
                  CloseFileStream(stream);
                  // Address and size are asked for again after the write, because the earlier pair
                  // described the five-byte content.
                  data = Slot<datafn>(D()->api_GetVirtualFileData)(name, &size);
                  EXPECT_EQ(std::string(static_cast<const char *>(data), size), "good bye");

                  // A name it did not hand out is not one of its files.
                  const std::string copy = name;
                  // The copy has the same characters at another address. The call still answers
                  // null and sets the size to 0, so the pointer itself identifies the file, not
                  // its text.
                  EXPECT_EQ(Slot<datafn>(D()->api_GetVirtualFileData)(copy.c_str(), &size), nullptr);
                  EXPECT_EQ(size, 0u);
                  Slot<freefn>(D()->api_FreeVirtualFile)(copy.c_str()); // nothing happens
                  Slot<freefn>(D()->api_FreeVirtualFile)(name);
                  // The name was just freed, so the copy supplies the text for this attempt to
                  // open it.
                  EXPECT_EQ(OpenFileStream(copy.c_str(), FSMODE_READ, nullptr), nullptr);
                  // One left for the library's cleanup.
                  EXPECT_NE(Slot<createfn>(D()->api_CreateVirtualFile)(""), nullptr);
              }),
              0);
    // A file the script undefines is gone for the plugin too.
    const char *name = nullptr;
    ASSERT_EQ(Run([&](vmstateinfo *) { name = Slot<createfn>(D()->api_CreateVirtualFile)("abc"); }), 0);
    ASSERT_NE(name, nullptr);
    // The text is copied while the file still exists, so the following steps do not depend on the
    // pointer staying valid.
    const std::string text = name;
    ASSERT_EQ(Call("undefinevirtualstringfile", {text}), 0);
    // The size starts at a nonzero value, so the 0 expected at the end must have been written by
    // the call.
    uint32_t size = 7;
    ASSERT_EQ(Run([&](vmstateinfo *) {
                  EXPECT_EQ(Slot<datafn>(D()->api_GetVirtualFileData)(text.c_str(), &size), nullptr);
              }),
              0);
    EXPECT_EQ(size, 0u);
}

} // namespace
