// Virtual files: windows of files (and of windows), script strings read and written as files, and
// memory blocks over a string file, which never outlive it.
#include "dos_fixture.h"
#include "services/memblock/memblock.h"

class DosVirtualTest : public DosTest {
protected:
    // The base SetUp comes first because Run needs its virtual machine. The globals table is
    // pushed for the library to find on the stack.
    void SetUp() override {
        DosTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitMemblockLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    // Both libraries are freed while L still exists, before the base class takes its turn.
    void TearDown() override {
        FreeDosLibrary(L);
        FreeMemoryLibrary(L);
        DosTest::TearDown();
    }
    // The whole contents of a file through OpenFile and ReadString.
    std::string ReadAll(const std::string &name) {
        // Uses number 9 so as not to disturb file 1, which the tests open themselves. A failed
        // open gives a marker text, so a test can expect it.
        if (Call("openfile", {9, name}) != 0) return "<cannot open>";
        const std::string text = CallStr("readstring", {9});
        EXPECT_EQ(Call("closefile", {9}), 0);
        return text;
    }
};

TEST_F(DosVirtualTest, WindowsReadTheirBytesAndWindowsOfWindowsStayInside) {
    File("data.bin", "0123456789abcdefghijklmnopqrstuvwxyz");
    const std::string window = CallStr("definevirtualfile", {Path("data.bin"), 10, 20, "w.txt"});
    EXPECT_EQ(ReadAll(window), "abcdefghijklmnopqrst");
    // Offsets count from the start of the window: 5 in a window that begins at 10 is byte 15 of
    // data.bin, the letter f.
    const std::string inner = CallStr("definevirtualfile", {window, 5, 10, "inner.txt"});
    EXPECT_EQ(ReadAll(inner), "fghijklmno");
    // Offset plus size must stay inside the parent: 5 + 16 = 21 exceeds the window's 20 bytes,
    // although data.bin itself goes on. Empty windows, negative offsets and fractions are refused
    // too, hence the double fields.
    struct Case {
        std::string file;
        double offset, size;
    } refused[] = {
        {window, 5, 16}, {window, 21, 1},           {Path("data.bin"), 0, 0},
        {"", 0, 4},      {Path("data.bin"), -1, 4}, {Path("data.bin"), 0.5, 4},
    };
    for (const Case &c : refused)
        EXPECT_EQ(Call("definevirtualfile", {c.file, c.offset, c.size, "x"}), ERR_WRONGUSAGE) << c.offset;
}

TEST_F(DosVirtualTest, StringFilesReadAndWriteAsFiles) {
    // Built with a length so that the zero byte in the middle is part of the contents. Without a
    // third argument the file is read-only.
    const std::string readonly = CallStr("definevirtualfilefromstring", {std::string("ab\0cd", 5), "r.bin"});
    EXPECT_EQ(ReadAll(readonly), std::string("ab\0cd", 5));
    EXPECT_NE(Call("openfile", {1, readonly, MODE_WRITE}), 0);

    const std::string writable = CallStr("definevirtualfilefromstring", {"", "w.txt", 1});
    ASSERT_EQ(Call("openfile", {1, writable, MODE_WRITE}), 0);
    // Far more than the empty string the file began with, so its buffer has to grow; 70000 + 3
    // bytes must come back.
    ASSERT_EQ(Call("writestring", {1, std::string(70000, 'x') + "end"}), 0);
    // An open file keeps its string file.
    EXPECT_EQ(Call("undefinevirtualstringfile", {writable}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("closefile", {1}), 0);
    EXPECT_EQ(ReadAll(writable).size(), 70003u);

    ASSERT_EQ(Call("undefinevirtualstringfile", {writable}), 0);
    EXPECT_EQ(ReadAll(writable), "<cannot open>");
    EXPECT_EQ(Call("undefinevirtualstringfile", {writable}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("undefinevirtualstringfile", {Path("data.bin")}), ERR_WRONGUSAGE);
    // The name argument may not be empty.
    EXPECT_EQ(Call("definevirtualfilefromstring", {"x", ""}), ERR_WRONGUSAGE);
}

TEST_F(DosVirtualTest, MemoryBlocksFollowTheirFileAndGoWithIt) {
    const std::string file = CallStr("definevirtualfilefromstring", {"hello", "m.bin", 1});
    ASSERT_EQ(Call("allocmemfromvirtualfile", {nullptr, file}), 0);
    // Allocated with nullptr in place of a number, the block is known only by the handle returned
    // at index 1. The second block has the number 2, so both ways of naming one are tested.
    void *block = vm_ToUserdata(L, 1);
    ASSERT_EQ(Call("allocmemfromvirtualfile", {2, file}), 0);
    EXPECT_EQ(CallNum("peek", {block, 1, 7}), 'e');
    // "hello" has offsets 0 to 4, so 5 is the first one outside.
    EXPECT_EQ(Call("peek", {block, 5, 7}), ERR_MEMRANGE);
    // A write that moves the buffer: the block reads the new one.
    ASSERT_EQ(Call("openfile", {1, file, MODE_READWRITE}), 0);
    // Writing starts at the beginning of the file, so offset 1 changes from e to z.
    ASSERT_EQ(Call("writestring", {1, std::string(200000, 'z')}), 0);
    ASSERT_EQ(Call("closefile", {1}), 0);
    EXPECT_EQ(CallNum("peek", {block, 1, 7}), 'z');
    // Freeing the file frees the blocks over it: they are refused, never read.
    ASSERT_EQ(Call("undefinevirtualstringfile", {file}), 0);
    EXPECT_EQ(Call("peek", {block, 0, 7}), ERR_FINDARRAY);
    // A block looked up by number reports a different error from one given by its handle.
    EXPECT_EQ(Call("peek", {2, 0, 7}), ERR_FINDMEMBLK);
    EXPECT_EQ(Call("allocmemfromvirtualfile", {3, file}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("allocmemfromvirtualfile", {3, Path("none")}), ERR_WRONGUSAGE);
    // A string file without contents has no bytes to lay a block over, so it is refused like an
    // unknown file.
    const std::string empty = CallStr("definevirtualfilefromstring", {"", "e.bin", 1});
    EXPECT_EQ(Call("allocmemfromvirtualfile", {3, empty}), ERR_WRONGUSAGE);
}
