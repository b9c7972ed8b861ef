// The memblock library, called as the interpreter calls it: typed access in each byte order,
// bounds at the end of a block, fills, copies, table conversions, text reads and the hex dump.
#include "services/memblock/memblock.h"

#include "core/objecttypes.h"
#include "platform/tempdir.h"
#include "services/dos/dos.h"

#include "../core/attribute_command.h"
#include "syslib_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Type codes for the commands' type argument. A short takes 2 bytes, an integer or float 4, a
// double 8.
constexpr double kInteger = 1, kString = 3, kShort = 6, kByte = 7, kFloat = 11, kDouble = 12;
// Byte order codes, passed right after the type. The cases below expect the native order to store
// the low byte first, so they hold on a little-endian machine.
constexpr double kBig = 0, kNative = 1, kLittle = 2;

class Memblock : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitMemblockLibrary); }
    // The blocks are released through the interpreter state, so this must come before Close.
    void TearDown() override {
        FreeMemoryLibrary(L);
        Close();
    }
    int Num(const char *command, const std::vector<double> &args) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
    double Value(const char *command, const std::vector<double> &args) {
        EXPECT_EQ(Num(command, args), 0) << command;
        return results ? vm_ToNumber(L, 1) : -12345;
    }
    // Reading byte by byte shows the stored layout whatever byte order a wider access used. Each
    // value comes back as 0 to 255.
    std::vector<int> Bytes(int id, int count) {
        std::vector<int> bytes;
        for (int i = 0; i < count; i++) bytes.push_back(int(Value("Peek", {double(id), double(i), kByte})));
        return bytes;
    }
};

TEST_F(Memblock, PokeAndPeekInEachByteOrder) {
    ASSERT_EQ(Num("AllocMem", {1, 16}), 0);
    struct Case {
        double type, order, value;
        std::vector<int> bytes;
    } cases[] = {
        {kInteger, kBig, 1, {0, 0, 0, 1}},
        {kInteger, kLittle, 1, {1, 0, 0, 0}},
        {kInteger, kNative, 0x01020304, {4, 3, 2, 1}},
        {kInteger, kBig, -1, {255, 255, 255, 255}},
        {kShort, kBig, 0x1234, {0x12, 0x34}},
        {kShort, kLittle, 0x1234, {0x34, 0x12}},
        {kByte, kBig, 300, {44}},
        {kFloat, kBig, 1.0, {0x3f, 0x80, 0, 0}},
        {kDouble, kLittle, 1.0, {0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
    };
    for (const Case &c : cases) {
        // The block is zeroed before each case, so bytes left by a wider value cannot make a later
        // case pass.
        ASSERT_EQ(Num("FillMem", {1, 0, 16}), 0);
        ASSERT_EQ(Num("Poke", {1, 0, c.value, c.type, c.order}), 0) << c.value;
        EXPECT_EQ(Bytes(1, int(c.bytes.size())), c.bytes) << c.type << " " << c.order;
        const double back = Value("Peek", {1, 0, c.type, c.order});
        // Reads are unsigned, so -1 comes back as 4294967295. A byte keeps the low 8 bits: 300
        // minus 256 is 44.
        const double expected = c.type == kInteger && c.value < 0 ? 4294967295.0
                                : c.type == kByte                 ? 44
                                                                  : c.value;
        EXPECT_EQ(back, expected) << c.type << " " << c.order;
    }
    // The bytes 00 00 00 01 read little-endian.
    ASSERT_EQ(Num("Poke", {1, 0, 1}), 0);
    // The Poke before named neither type nor order and stored a big-endian integer. Reading it the
    // other way round gives 0x01000000.
    EXPECT_EQ(Value("Peek", {1, 0, kInteger, kLittle}), 16777216);
}

TEST_F(Memblock, AccessesStopAtTheEndOfTheBlock) {
    ASSERT_EQ(Num("AllocMem", {1, 10}), 0);
    ASSERT_EQ(Num("AllocMem", {2, 10}), 0);
    // An access fits if offset plus size is at most 10: an integer at 6 ends at 10, at 7 it would
    // end at 11. FillMem takes value, length, offset and type, and for integers both length and
    // offset must be multiples of 4. A length of 0 is accepted even at offset 99. CopyMem refuses
    // the same block as source and target.
    struct Case {
        const char *command;
        std::vector<double> args;
        int error;
    } cases[] = {
        {"Poke", {1, 7, 1}, ERR_MEMRANGE},
        {"Poke", {1, 6, 1}, 0},
        {"Peek", {1, 7}, ERR_MEMRANGE},
        {"Peek", {1, -1}, ERR_MEMRANGE},
        {"Poke", {1, 9, 1, kShort}, ERR_MEMRANGE},
        {"Poke", {1, 0, 1, 99}, ERR_WRONGUSAGE},
        {"Peek", {1, 0, 5}, ERR_WRONGUSAGE},
        {"FillMem", {1, 0, 6, 0, kInteger}, ERR_WRONGUSAGE},
        {"FillMem", {1, 0, 4, 4, kInteger}, 0},
        {"FillMem", {1, 0, 11}, ERR_MEMRANGE},
        {"FillMem", {1, 0, 4, 2, kInteger}, ERR_WRONGUSAGE},
        {"FillMem", {1, 0, 0, 99}, 0},
        {"CopyMem", {1, 1, 4}, ERR_WRONGUSAGE},
        {"CopyMem", {1, 2, 4, 7}, ERR_MEMRANGE},
        {"CopyMem", {1, 2, 10}, 0},
        {"GetMemPointer", {1, 10}, ERR_WRONGUSAGE},
        {"GetMemString", {1, 4, 7}, ERR_WRONGUSAGE},
        {"FreeMem", {3}, ERR_FINDMEMBLK},
        {"AllocMem", {3, 0}, ERR_MEM},
        {"DumpMem", {1, 11}, ERR_MEMRANGE},
    };
    for (const Case &c : cases) EXPECT_EQ(Num(c.command, c.args), c.error) << c.command << " " << c.args[1];
    // A string with its terminating zero must fit.
    EXPECT_EQ(Call("Poke",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       // Four characters and the zero take 5 bytes, so from offset 6 they would
                       // end at 11.
                       vm_PushNumber(S, 6);
                       vm_PushString(S, "abcd");
                       vm_PushNumber(S, kString);
                   }),
              ERR_MEMRANGE);
    EXPECT_EQ(Call("Poke",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       // One byte earlier the string ends exactly at 10 and fits.
                       vm_PushNumber(S, 5);
                       vm_PushString(S, "abcd");
                       vm_PushNumber(S, kString);
                   }),
              0);
}

TEST_F(Memblock, TextReadsAndTables) {
    ASSERT_EQ(Num("AllocMem", {1, 10}), 0);
    // The zero at index 2 separates the two kinds of text read, and the four 0xFF bytes show
    // signed against unsigned reads.
    const std::vector<double> bytes = {0x41, 0x42, 0, 0x43, 0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x45};
    for (size_t i = 0; i < bytes.size(); i++) ASSERT_EQ(Num("Poke", {1, double(i), bytes[i], kByte}), 0);
    ASSERT_EQ(Num("Peek", {1, 0, kString}), 0);
    EXPECT_EQ(ResultText(), "AB");
    // An explicit length reads on through the zero, where the read without one stopped after "AB".
    ASSERT_EQ(Num("Peek", {1, 0, kString, 4}), 0);
    // The expected string needs its length spelled out, or the literal would end at its zero.
    EXPECT_EQ(ResultText(), std::string("AB\0C", 4));
    // Without a length the read runs to the end of the block: 10 minus 4 is 6 bytes, none of them
    // treated as a terminator.
    ASSERT_EQ(Num("GetMemString", {1, 4}), 0);
    EXPECT_EQ(ResultText().size(), 6u);
    EXPECT_EQ(Value("Peek", {1, 4}), 4294967295.0);

    ASSERT_EQ(Call("MemToTable",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, kShort);
                       vm_NewTable(S);
                       // The offset counts bytes while items counts elements, so two shorts from
                       // offset 4 cover the bytes 4 to 7.
                       SetFieldInt(S, "offset", 4);
                       SetFieldInt(S, "items", 2);
                       SetFieldInt(S, "signed", 1);
                   }),
              0);
    KeepResult("t");
    // The third entry is asked for to prove that the table stops after two items.
    EXPECT_EQ(ListText("t", 3), "-1 -1 nil");
    EXPECT_EQ(Num("MemToTable", {1, kString}), ERR_WRONGUSAGE);

    // TableToMem writes in the machine's order and keeps what it wrote before a failing element.
    MakeList("v", {"258", "772", "1286", "1800", "2314", "2828"});
    // Six shorts need 12 bytes and the block has 10, so the sixth one fails after five were
    // stored.
    EXPECT_EQ(Call("TableToMem",
                   [](vmstateinfo *S) {
                       PushGlobal(S, "v");
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, kShort);
                   }),
              ERR_MEMRANGE);
    // 258 is 0x0102 and is stored as 2, 1. The fifth value, 2314 or 0x090A, fills the last two
    // bytes with 10, 9.
    EXPECT_EQ(Bytes(1, 10), (std::vector<int>{2, 1, 4, 3, 6, 5, 8, 7, 10, 9}));
}

TEST_F(Memblock, DumpMemPrintsSixteenBytesALine) {
    ASSERT_EQ(Num("AllocMem", {1, 20}), 0);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Num("Poke", {1, double(i), double(0x3e + i), kByte}), 0);
    // Text still waiting in the buffer is pushed out first, so it does not land in the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Num("DumpMem", {1}), 0);
    fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    // Each byte takes three columns. The second line has 4 of 16 bytes, so 12 times 3, or 36,
    // spaces keep its text column under the first one.
    EXPECT_EQ(out, "00000000: 3e 3f 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d >?@ABCDEFGHIJKLM\n"
                   "00000010: 4e 4f 50 51 " +
                       std::string(36, ' ') + "NOPQ\n");
}

TEST_F(Memblock, ForeignMemoryIsNeverFreedWithItsBlock) {
    // The array is static so that the lambda can use it without capturing it.
    static uint8_t outside[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Call("AllocMemFromPointer",
                   [](vmstateinfo *S) {
                       // Nil in place of a number asks for an automatic handle, which comes back
                       // as the result.
                       vm_PushNil(S);
                       vm_PushLightUserdata(S, outside);
                       vm_PushNumber(S, 8);
                   }),
              0);
    // The handle is fetched now because the next call replaces the results.
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_EQ(Call("Peek",
                   [=](vmstateinfo *S) {
                       vm_PushLightUserdata(S, handle);
                       vm_PushNumber(S, 4);
                   }),
              0);
    // The bytes 5, 6, 7, 8 at offset 4 are read in the default big-endian order.
    EXPECT_EQ(vm_ToNumber(L, 1), 0x05060708);
    ASSERT_EQ(Call("FreeMem", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    // A handle that no longer exists gives another code than an unknown block number, which gives
    // ERR_FINDMEMBLK.
    EXPECT_EQ(Call("FreeMem", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), ERR_FINDARRAY);
    EXPECT_EQ(outside[0], 1);
}

TEST_F(Memblock, BlocksMoveThroughOpenFiles) {
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  // The library is set up with the globals table on top of the stack. A failed
                  // setup is thrown, so Run reports it as an error.
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitDosLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    TempDir dir;
    const std::string path = dir / "block.bin";
    // Both passes use file number 1, so the file must be closed before it is opened in the other
    // mode.
    auto open = [&](int mode) {
        return Call("OpenFile", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            vm_PushString(S, path.c_str());
            vm_PushNumber(S, mode);
        });
    };
    ASSERT_EQ(Num("AllocMem", {1, 8}), 0);
    // The default order stores 41 42 43 44 at offsets 2 to 5, the very range written to the file
    // below.
    ASSERT_EQ(Num("Poke", {1, 2, 0x41424344}), 0);
    ASSERT_EQ(open(MODE_WRITE), 0);
    EXPECT_EQ(Num("ReadMem", {1, 1, 4}), ERR_WRITEONLY);
    // The last two arguments are length and offset: 6 plus 4 is 10, beyond the 8 bytes of the
    // block. The refused call must write nothing, since the later read expects the good bytes
    // first.
    EXPECT_EQ(Num("WriteMem", {1, 1, 4, 6}), ERR_MEMRANGE);
    ASSERT_EQ(Num("WriteMem", {1, 1, 4, 2}), 0);
    ASSERT_EQ(Num("CloseFile", {1}), 0);

    // A second block receives the data, so the value can have come from nowhere but the file.
    ASSERT_EQ(Num("AllocMem", {2, 8}), 0);
    ASSERT_EQ(open(MODE_READ), 0);
    EXPECT_EQ(Num("WriteMem", {1, 2, 4}), ERR_READONLY);
    ASSERT_EQ(Num("ReadMem", {1, 2, 4, 4}), 0);
    EXPECT_EQ(Value("Peek", {2, 4}), 0x41424344);
    EXPECT_EQ(Num("ReadMem", {1, 2, 1}), ERR_READ); // nothing is left
    ASSERT_EQ(Num("CloseFile", {1}), 0);
    // The dos library is freed while the state is still open, since TearDown takes care of the
    // memory blocks alone.
    FreeDosLibrary(L);
}

// GetAttribute's row of memory blocks: the size in bytes, after the block's look-up.
TEST_F(Memblock, GetAttributeReadsTheSize) {
    ASSERT_EQ(Run(InstallAskAttributeRow), 0);
    ASSERT_EQ(Num("AllocMem", {1, 16}), 0);
    ASSERT_EQ(Call("AllocMem", [](vmstateinfo *S) { vm_PushNil(S), vm_PushNumber(S, 3); }), 0);
    // The handle is kept in a global, because the calls in the loop replace the results.
    KeepResult("block");
    const struct {
        const char *name;
        const char *id; // a global's name, or NULL for block 1
        double number;
        int attribute, code;
        double size;
    } cases[] = {
        {"size", nullptr, 1, ATTRSIZE, 0, 16},
        {"automatic handle", "block", 0, ATTRSIZE, 0, 3},
        {"not a memory attribute", nullptr, 1, ATTRWIDTH, ERR_UNKNOWNATTR, 0},
        {"no block 2", nullptr, 2, ATTRSIZE, ERR_FINDMEMBLK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Call("GetAttribute",
                       [&](vmstateinfo *S) {
                           vm_PushNumber(S, KS_TYPE_MEMORY);
                           // The id is pushed between type and attribute, either as the stored
                           // handle or as a number.
                           if (c.id)
                               PushGlobal(S, c.id);
                           else
                               vm_PushNumber(S, c.number);
                           vm_PushNumber(S, c.attribute);
                       }),
                  c.code);
        // A failed call has no size to compare, so the size column counts for successful rows
        // only.
        if (c.code == 0) {
            EXPECT_EQ(Result(), c.size);
        }
    }
    ASSERT_EQ(Num("FreeMem", {1}), 0);
    // The same query worked before the block was freed, so the look-up must notice that it is
    // gone.
    EXPECT_EQ(Num("GetAttribute", {KS_TYPE_MEMORY, 1, ATTRSIZE}), ERR_FINDMEMBLK);
}

} // namespace
