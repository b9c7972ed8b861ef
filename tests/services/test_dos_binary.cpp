// Binary numbers on file objects and the FileLines iterator.
#include "dos_fixture.h"

namespace {
// Checks how numbers are laid out in files by writing through the commands and reading the raw
// bytes back, and by preparing raw bytes and reading them through the commands. Both directions
// are driven by case tables, with the flags choosing byte order, signedness and the 8-byte integer
// form. Further tests cover refused flag and size combinations, short files, and the function that
// filelines returns, which gives one line per call and then nil.
struct WriteCase {
    const char *command;
    double value;
    int flags;
    int size; // for WriteFloat, else 0
    std::string bytes;
};
// Here bytes is the content of the file and value the number expected from it. A size of 0 means
// that the command takes no size argument.
struct ReadCase {
    const char *command;
    std::string bytes;
    int flags;
    int size;
    double value;
};
} // namespace

TEST_F(DosTest, BinaryWritesStoreBigEndianUnlessAsked) {
    // Strings with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero. Shorts keep the low 16 bits: 70000 is 0x11170, so 0x1170 is stored, and -2
    // becomes 0xFFFE. As a 4-byte float 1 is 0x3F800000, and as an 8-byte one 0x3FF0000000000000.
    const WriteCase cases[] = {
        {"writeint", 1, 0, 0, std::string("\0\0\0\1", 4)},
        {"writeint", 1, IO_LITTLEENDIAN, 0, std::string("\1\0\0\0", 4)},
        {"writeint", 1, IO_FAKE64, 0, std::string("\0\0\0\0\0\0\0\1", 8)},
        {"writeint", -2, IO_FAKE64 | IO_LITTLEENDIAN, 0, std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
        {"writeint", 4294967295.0, IO_UNSIGNED, 0, "\xFF\xFF\xFF\xFF"},
        {"writeint", -1, 0, 0, "\xFF\xFF\xFF\xFF"},
        {"writeshort", 70000, 0, 0, "\x11\x70"},
        {"writeshort", -2, IO_SIGNED, 0, "\xFF\xFE"},
        {"writeshort", 0x1234, IO_LITTLEENDIAN, 0, "\x34\x12"},
        {"writefloat", 1, 0, 4, std::string("\x3F\x80\0\0", 4)},
        {"writefloat", 1, 0, 8, std::string("\x3F\xF0\0\0\0\0\0\0", 8)},
        {"writefloat", -2, IO_LITTLEENDIAN, 4, std::string("\0\0\0\xC0", 4)},
    };
    // Every case writes to the same path, so MODE_WRITE has to empty the file: a 4-byte case that
    // follows an 8-byte one would otherwise find old bytes at the end.
    const std::string path = Path("values.bin");
    for (const WriteCase &c : cases) {
        ASSERT_EQ(Call("openfile", {1, path, MODE_WRITE}), 0);
        // The float command takes its size between the value and the flags, so a nonzero size also
        // selects the longer argument list.
        int err =
            c.size ? Call(c.command, {1, c.value, c.size, c.flags}) : Call(c.command, {1, c.value, c.flags});
        ASSERT_EQ(err, 0) << c.command << " " << c.value;
        // Closing comes before the comparison so that everything written has reached the file when
        // it is read from outside.
        ASSERT_EQ(Call("closefile", {1}), 0);
        EXPECT_EQ(TempDir::Read(path), c.bytes) << c.command << " " << c.value << " flags " << c.flags;
    }
}

TEST_F(DosTest, BinaryReadsConvertFromTheStoredOrder) {
    // The defaults differ: readshort is unsigned unless IO_SIGNED is given, readint is signed
    // unless IO_UNSIGNED is given. The bytes FF FE are therefore 65534, or -2 when signed, or
    // 0xFEFF in little-endian order. The eight bytes with a 1 in the fourth place give 2 to the
    // power of 32, which needs both halves.
    const ReadCase cases[] = {
        {"readshort", "\xFF\xFE", 0, 0, 65534},
        {"readshort", "\xFF\xFE", IO_SIGNED, 0, -2},
        {"readshort", "\xFF\xFE", IO_LITTLEENDIAN, 0, 0xFEFF},
        {"readint", "\xFF\xFF\xFF\xFF", 0, 0, -1},
        {"readint", "\xFF\xFF\xFF\xFF", IO_UNSIGNED, 0, 4294967295.0},
        {"readint", std::string("\0\0\0\1\0\0\0\0", 8), IO_FAKE64, 0, 4294967296.0},
        {"readint", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", IO_FAKE64, 0, -2},
        {"readfloat", std::string("\x3F\x80\0\0", 4), 0, 4, 1},
        {"readfloat", std::string("\0\0\0\0\0\0\xF0\x3F", 8), IO_LITTLEENDIAN, 8, 1},
    };
    for (const ReadCase &c : cases) {
        // Number 1 is opened again in each round without being closed, so openfile has to accept a
        // number that is already in use.
        ASSERT_EQ(Call("openfile", {1, File("in.bin", c.bytes)}), 0);
        int err = c.size ? Call(c.command, {1, c.size, c.flags}) : Call(c.command, {1, c.flags});
        ASSERT_EQ(err, 0) << c.command;
        EXPECT_EQ(Num(1), c.value) << c.command << " flags " << c.flags;
    }
}

TEST_F(DosTest, BinaryMisuseAndShortReads) {
    ASSERT_EQ(Call("openfile", {1, File("short.bin", "\1\2\3")}), 0);
    // The 8-byte form can't be combined with IO_UNSIGNED. The combination has to be refused before
    // any byte is consumed, which the position check after it confirms.
    EXPECT_EQ(Call("readint", {1, IO_FAKE64 | IO_UNSIGNED}), ERR_WRONGUSAGE);
    EXPECT_EQ(CallNum("filepos", {1}), 0); // nothing was read
    EXPECT_EQ(Call("readfloat", {1, 2}), ERR_WRONGUSAGE);
    // The file holds three bytes and an integer needs four, so this is a read error and not a
    // usage error.
    EXPECT_EQ(Call("readint", {1}), ERR_READ);
    ASSERT_EQ(Call("openfile", {2, Path("out.bin"), MODE_WRITE}), 0);
    EXPECT_EQ(Call("writeint", {2, 1, IO_FAKE64 | IO_UNSIGNED}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("writefloat", {2, 1, 16}), ERR_WRONGUSAGE);
}

// Lines are cut into pieces of 1024 bytes, so 1500 characters give 1024 and 476. Carriage returns
// are dropped after the cut: 1023 characters and two returns give a first piece of 1023 characters
// and a second that is empty. After a zero byte the rest of the line is lost, but the next line is
// still read. A final newline adds no empty line.
TEST_F(DosTest, FileLinesSplitsLongLinesDropsCarriageReturnsAndCutsAtZero) {
    struct Case {
        std::string contents;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\n\n", {"a", "b", ""}},
        {"", {}},
        {"x\ry", {"xy"}},
        {std::string("ab\0cd\nz", 7), {"ab", "z"}},
        {std::string(1500, 'q'), {std::string(1024, 'q'), std::string(476, 'q')}},
        {std::string(1023, 'q') + "\r\r", {std::string(1023, 'q'), ""}},
    };
    for (const Case &c : cases) {
        const std::string path = File("lines.txt", c.contents);
        std::vector<std::string> lines;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_SetTop(S, 0);
                      vm_PushString(S, "filelines");
                      vm_GetTable(S, VM_GLOBALSINDEX);
                      vm_PushString(S, path.c_str());
                      vm_Call(S, 1, 1);
                      // The iterator stays at index 1 and a copy is called each time. The limit of
                      // ten rounds ends the test even if nil never comes.
                      for (int i = 0; i < 10; i++) {
                          vm_PushValue(S, 1);
                          vm_Call(S, 0, 1);
                          if (vm_GetType(S, -1) == VMT_NIL) break;
                          // Building the string with its reported length makes a zero byte inside
                          // a line show up in the comparison.
                          lines.emplace_back(vm_ToString(S, -1), vm_GetStringLength(S, -1));
                          vm_SetTop(S, 1);
                      }
                  }),
                  0);
        EXPECT_EQ(lines, c.lines) << c.contents.substr(0, 20);
    }
    // A missing file fails in the call to filelines itself, before there is an iterator.
    EXPECT_EQ(Call("filelines", {Path("missing")}), ERR_READFILE);
}

TEST_F(DosTest, FileLinesStreamIsClosedByTheCollectorWhenTheLoopIsLeftEarly) {
    const std::string path = File("early.txt", "1\n2\n3\n");
    ASSERT_EQ(Call("filelines", {path}), 0);
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, 1);
                  vm_Call(S, 0, 1);
                  // Clearing the stack drops the iterator after one of three lines, so the open
                  // stream can be reached only by the collector.
                  vm_SetTop(S, 0);
              }),
              0);
    // The address sanitizer reports the stream as leaked unless the finaliser closes it.
    vm_SetGCThreshold(L, 0);
}
