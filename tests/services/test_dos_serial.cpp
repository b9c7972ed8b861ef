// Tables and functions stored in files: the inbuilt image byte for byte, its base64 text form,
// function dumps, and images that are broken or crafted.
#include "dos_fixture.h"

#include "ksasm/ksasm.h"
#include "services/dos/kstable.h"

#include <functional>

namespace {
// A chunk whose main function returns a closure that adds 1 to its argument.
std::vector<uint8_t> IncrementChunk() {
    // Main does nothing but return the closure, so whoever loads the chunk must call it once to
    // get inc.
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a void function and this one
    // returns the chunk.
    EXPECT_TRUE(ksasm::Assemble(".function main\n  CLOSURE r0 inc\n  RETURN r0 2\n"
                                "  .function inc\n  .params 1\n  ADD r1 r0 1\n  RETURN r1 2\n  .end\n.end\n",
                                &chunk, &error))
        << error.message;
    return chunk;
}

// The length is passed because the images hold zero bytes, at which a string built from a plain
// char pointer would end. "KST0\0" needs 5, its own zero included and the literal's terminator
// left out.
std::string Bytes(const char *text, size_t n) { return std::string(text, n); }
} // namespace

class DosSerialTest : public DosTest {
protected:
    // Pushes the increment function.
    static void PushIncrement(vmstateinfo *S) {
        // A static void helper, so ASSERT can be used here and Run's lambdas can call it with
        // their own S. If loading fails it returns with nothing called.
        const std::vector<uint8_t> chunk = IncrementChunk();
        ASSERT_EQ(LoadFunctionDump(S, chunk.data(), chunk.size()), 0);
        // Runs the chunk's main with no arguments and keeps one result, the closure inc, on top of
        // the stack.
        vm_Call(S, 0, 1);
    }

    // Writes the table that build pushes with WriteTable (extra arguments after it) and returns the
    // file's bytes; the error code goes to *err.
    std::string WriteImage(const std::function<void(vmstateinfo *)> &build, int *err,
                           const std::function<void(vmstateinfo *)> &options = nullptr) {
        const std::string path = Path("table.kst");
        EXPECT_EQ(Call("openfile", {1, path, MODE_WRITE}), 0);
        *err = -1;
        EXPECT_EQ(Run([&](vmstateinfo *S) {
                      // The stack must start empty, because the argument count of the call is
                      // taken from its height.
                      vm_SetTop(S, 0);
                      vm_PushString(S, "writetable");
                      vm_GetTable(S, VM_GLOBALSINDEX);
                      vm_PushNumber(S, 1);
                      // build must leave exactly one value, the table. With two more values from
                      // options the height is 5: the function and 4 arguments, which is what
                      // vm_GetTop(S) - 1 gives.
                      build(S);
                      if (options) options(S);
                      *err = vm_ProtectedCall(S, vm_GetTop(S) - 1, 0, 0);
                  }),
                  0);
        // Closed before the bytes are read back, also when the write failed, so that the next
        // WriteImage can open number 1 again.
        EXPECT_EQ(Call("closefile", {1}), 0);
        return TempDir::Read(path);
    }

    // ReadTable of a file holding the bytes; the table is left at index 1.
    int ReadImage(const std::string &bytes) {
        // File 1 is not closed afterwards. The next ReadImage opens the same number again and
        // expects that to succeed.
        EXPECT_EQ(Call("openfile", {1, File("in.kst", bytes)}), 0);
        return Call("readtable", {1});
    }

    // Works on index 1 of L, so it must follow a successful ReadImage. The value replaces the
    // pushed key and is then popped, so the table stays at index 1 for further calls.
    double Field(const char *key) {
        vm_PushString(L, key);
        vm_RawGet(L, 1);
        double n = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        return n;
    }
};

// An image is the signature, then pairs of tagged key and tagged value, then a zero byte where the
// next key tag would be. Numbers are tag 2 and eight bytes, strings tag 3, a four-byte length and
// the text, nested tables tag 4 and their own pairs up to their own zero. For x="ab" that makes 4
// + (1+4+1) + (1+4+2) + 1 = 18 bytes.
TEST_F(DosSerialTest, InbuiltImagesByteForByte) {
    struct Case {
        const char *name;
        std::function<void(vmstateinfo *)> build;
        std::string image;
    } cases[] = {
        {"empty", [](vmstateinfo *S) { vm_NewTable(S); }, Bytes("KST0\0", 5)},
        {"{1}",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             // The key is 0, not 1: the first element of a list has index 0 here, so the eight key
             // bytes in the image are zero.
             vm_PushNumber(S, 0);
             vm_PushNumber(S, 1);
             vm_RawSet(S, -3);
         },
         Bytes("KST0\2\0\0\0\0\0\0\0\0\2\x3F\xF0\0\0\0\0\0\0\0", 23)},
        {"{x=\"ab\"}",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushString(S, "x");
             vm_PushString(S, "ab");
             vm_RawSet(S, -3);
         },
         Bytes("KST0\3\0\0\0\1x\3\0\0\0\2ab\0", 18)},
        {"nested and userdata",
         [](vmstateinfo *S) {
             vm_NewTable(S);
             vm_PushString(S, "t");
             vm_NewTable(S);
             vm_PushString(S, "u");
             // The pointer differs from run to run, yet the expected image is fixed: userdata is
             // written as the number 0.
             vm_PushLightUserdata(S, S);
             vm_RawSet(S, -3);
             vm_RawSet(S, -3);
         },
         Bytes("KST0\3\0\0\0\1t\4\3\0\0\0\1u\2\0\0\0\0\0\0\0\0\0\0", 28)},
    };
    for (const Case &c : cases) {
        int err;
        EXPECT_EQ(WriteImage(c.build, &err), c.image) << c.name;
        EXPECT_EQ(err, 0) << c.name;
    }
}

// The error is raised inside the protected call in WriteImage, so it arrives in err while Run
// itself still returns 0 and the file is closed as usual.
TEST_F(DosSerialTest, ValuesTheFormatCannotHold) {
    int err;
    WriteImage(
        [](vmstateinfo *S) {
            vm_NewTable(S);
            vm_PushString(S, "b");
            vm_PushBoolean(S, 1);
            vm_RawSet(S, -3);
        },
        &err);
    EXPECT_EQ(err, ERR_WRONGUSAGE);
    WriteImage(
        [](vmstateinfo *S) {
            vm_NewTable(S);
            vm_PushString(S, "f");
            // Any native function would do here; the first DOS command is simply at hand. It has
            // no bytecode to dump, hence the error.
            vm_PushNativeClosure(S, GetDosCommandTable()[0].fn, 0);
            vm_RawSet(S, -3);
        },
        &err);
    EXPECT_EQ(err, ERR_NOKSFUNC);
    // A table that holds itself ends with the stack error instead of running away.
    WriteImage(
        [](vmstateinfo *S) {
            vm_NewTable(S);
            vm_PushString(S, "self");
            // At this point the table lies below the key, at -2, so this pushes the table itself
            // as its own value.
            vm_PushValue(S, -2);
            vm_RawSet(S, -3);
        },
        &err);
    EXPECT_EQ(err, ERR_STACK);
}

// The text form is a 12-byte header, "KST1" and eight hexadecimal digits, followed by the base64
// text of a whole binary image with its own signature.
TEST_F(DosSerialTest, TextFormRoundTripsWithLinesOf72Characters) {
    int err;
    const std::string image = WriteImage(
        [](vmstateinfo *S) {
            vm_NewTable(S);
            // Ten entries of 18 bytes and ten of 19, with signature and end byte, make 375 bytes.
            // That is 500 base64 characters: six full lines of 72 and a last one of 68, so both
            // kinds of line occur.
            for (int i = 0; i < 20; i++) {
                vm_PushString(S, ("key" + std::to_string(i)).c_str());
                vm_PushNumber(S, i * 1.5);
                vm_RawSet(S, -3);
            }
        },
        &err,
        [](vmstateinfo *S) {
            vm_NewTable(S);
            SetFieldInt(S, "textmode", 1);
        });
    ASSERT_EQ(err, 0);
    // Guards the substr calls and text.back() below, which need at least one character after the
    // header.
    ASSERT_GT(image.size(), 12u);
    EXPECT_EQ(image.substr(0, 4), "KST1");
    // The digits count the text as stored, line breaks included, not the decoded bytes. Here that
    // is 500 characters and 6 breaks, 506.
    EXPECT_EQ(std::stoul(image.substr(4, 8), nullptr, 16), image.size() - 12);
    const std::string text = image.substr(12);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            EXPECT_LE(text.size() - start, 72u);
            break;
        }
        // A line that ends in a break must be full; only the last one may be shorter.
        EXPECT_EQ(end - start, 72u);
        start = end + 1;
    }
    EXPECT_NE(text.back(), '\n');
    ASSERT_EQ(ReadImage(image), 0);
    EXPECT_EQ(Field("key0"), 0);
    // 19 * 1.5 has an exact binary value, so comparing doubles for equality is sound.
    EXPECT_EQ(Field("key19"), 28.5);

    // Without line breaks the text is one line; with the carriage-return flag breaks are CR LF.
    const auto build = [](vmstateinfo *S) {
        vm_NewTable(S);
        // The long key makes a 119-byte image, thus 160 base64 characters, enough for line breaks
        // to appear when they are switched on.
        vm_PushString(S, std::string(100, 'v').c_str());
        vm_PushNumber(S, 1);
        vm_RawSet(S, -3);
    };
    // Here the options are plain arguments instead of a table: the first 1 selects the text form,
    // the second suppresses the line breaks.
    std::string oneLine = WriteImage(build, &err, [](vmstateinfo *S) {
        vm_PushNumber(S, 1);
        vm_PushNumber(S, 1);
    });
    EXPECT_EQ(oneLine.find('\n'), std::string::npos);
    ASSERT_EQ(Call("usecarriagereturn", {1}), 0);
    std::string crlf = WriteImage(build, &err, [](vmstateinfo *S) { vm_PushNumber(S, 1); });
    // Skips the 12-byte header and the first full line, so the break must start exactly here.
    EXPECT_EQ(crlf.substr(12 + 72, 2), "\r\n");
    // The decoder has to skip the carriage returns as well as the line feeds.
    ASSERT_EQ(ReadImage(crlf), 0);
    EXPECT_EQ(Field(std::string(100, 'v').c_str()), 1);
}

TEST_F(DosSerialTest, FunctionsRoundTripInBothForms) {
    for (int textmode : {0, 1}) {
        const std::string path = Path("func.ksf");
        ASSERT_EQ(Call("openfile", {1, path, MODE_WRITE}), 0);
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_SetTop(S, 0);
                      vm_PushString(S, "writefunction");
                      vm_GetTable(S, VM_GLOBALSINDEX);
                      vm_PushNumber(S, 1);
                      PushIncrement(S);
                      vm_PushNumber(S, textmode);
                      // A plain call, not a protected one: an error from writefunction makes Run
                      // return it and fails the assertion around it.
                      vm_Call(S, 3, 0);
                  }),
                  0);
        ASSERT_EQ(Call("closefile", {1}), 0);
        EXPECT_EQ(TempDir::Read(path).substr(0, 4), textmode ? "KSF1" : "KSF0");
        ASSERT_EQ(Call("openfile", {1, path}), 0);
        ASSERT_EQ(Call("readfunction", {1}), 0);
        ASSERT_EQ(vm_GetType(L, 1), VMT_FUNCTION);
        double result = 0;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      // The call consumes the function it finds on the stack, so a copy is pushed
                      // and the original stays at index 1.
                      vm_PushValue(S, 1);
                      vm_PushNumber(S, 41);
                      vm_Call(S, 1, 1);
                      result = vm_ToNumber(S, -1);
                  }),
                  0);
        EXPECT_EQ(result, 42);
    }
    // A table file is no function file, and a function file no table file.
    ASSERT_EQ(Call("openfile", {1, File("t.kst", Bytes("KST0\0", 5))}), 0);
    EXPECT_EQ(Call("readfunction", {1}), ERR_READFUNC);
    EXPECT_EQ(ReadImage("KSF0xxxx"), ERR_READTABLE);
}

TEST_F(DosSerialTest, FunctionsInsideTablesPassTheLoadersChecks) {
    std::vector<uint8_t> chunk = IncrementChunk();
    // A table with the single key "f" and the tag 5 for a function value. The dump's length and
    // bytes must follow.
    std::string image = Bytes("KST0\3\0\0\0\1f\5", 11);
    std::string dump(chunk.begin(), chunk.end());
    auto withDump = [&](const std::string &bytes) {
        std::string out = image;
        // The length goes out high byte first, as for strings: a dump of 300 bytes gets 00 00 01
        // 2C. The final zero ends the table.
        out += char(bytes.size() >> 24), out += char(bytes.size() >> 16), out += char(bytes.size() >> 8);
        out += char(bytes.size());
        return out + bytes + std::string(1, '\0');
    };
    ASSERT_EQ(ReadImage(withDump(dump)), 0);
    vm_PushString(L, "f");
    vm_RawGet(L, 1);
    EXPECT_EQ(vm_GetType(L, -1), VMT_FUNCTION);

    // The same chunk with every byte of its last instructions set: refused, never run.
    std::string broken = dump;
    // The front half and the total size stay as they were, so the length field still fits and the
    // refusal comes from the contents of the dump.
    for (size_t i = broken.size() / 2; i < broken.size(); i++) broken[i] = '\xFF';
    const int err = ReadImage(withDump(broken));
    EXPECT_NE(err, 0);
    EXPECT_GE(err, 1000);
}

TEST_F(DosSerialTest, BrokenAndCraftedImagesFailCleanly) {
    struct Case {
        const char *name;
        std::string bytes;
        // ERR_READ stands for a file that ends too early, ERR_FILEFORMAT for bytes that are
        // present but impossible. A text form whose decoded image stops short counts as the
        // latter, since the file itself was complete.
        int error;
    } cases[] = {
        {"empty file", "", ERR_READ},
        {"other signature", "ABCD\0", ERR_READTABLE},
        {"no end byte", "KST0", ERR_READ},
        {"bad key tag", Bytes("KST0\7", 5), ERR_FILEFORMAT},
        {"table as key", Bytes("KST0\4", 5), ERR_FILEFORMAT},
        {"bad value tag", Bytes("KST0\2\0\0\0\0\0\0\0\0\1", 14), ERR_FILEFORMAT},
        {"short number", Bytes("KST0\2\0\0", 7), ERR_READ},
        {"string past the end", Bytes("KST0\3\0\0\0\5ab", 11), ERR_READ},
        {"huge string length", Bytes("KST0\2\0\0\0\0\0\0\0\0\3\xFF\xFF\xFF\xFF", 18), ERR_READ},
        {"key of 300 bytes",
         Bytes("KST0\3\0\0\1\x2C", 9) + std::string(300, 'k') + Bytes("\2\0\0\0\0\0\0\0\0\0", 10),
         ERR_WRONGUSAGE},
        {"NaN key", Bytes("KST0\2\x7F\xF8\0\0\0\0\0\0\2\0\0\0\0\0\0\0\0\0", 23), ERR_FILEFORMAT},
        {"nesting without end", "KST0" + std::string(5000, '\0'), 0},
        {"text form, short", "KST100000010YWJj", ERR_READ},
        {"text form, bad digits", "KST1zz000004YWJj", ERR_FILEFORMAT},
        {"text form, bad base64", "KST100000004YW!j", ERR_BADBASE64},
        {"text form, no image", "KST100000004YWJj", ERR_READTABLE},
        // "KST0" 02 (no more): the decoded image ends inside a number.
        {"text form, truncated image", "KST100000008S1NUMAI=", ERR_FILEFORMAT},
    };
    // The 5000 zero bytes expect success: the first one already ends the table and the rest is not
    // looked at. The string of length FFFFFFFF must fail on the missing bytes, not on reserving
    // memory for them.
    for (const Case &c : cases) EXPECT_EQ(ReadImage(c.bytes), c.error) << c.name;

    // Deep nesting: tags 2 and 4 repeated make every level a new table until the stack is full.
    std::string deep = "KST0";
    // Each round is ten bytes: the number 0 as key and the tag of a nested table, with no end
    // byte.
    for (int i = 0; i < 5000; i++) deep += Bytes("\2\0\0\0\0\0\0\0\0\4", 10);
    EXPECT_EQ(ReadImage(deep), ERR_STACK);
    // 100 levels, 1004 bytes, still fit on the stack, so this time the missing end of the file is
    // what stops the reader.
    EXPECT_EQ(ReadImage(deep.substr(0, 4 + 10 * 100)), ERR_READ);
}
