// Compiled chunks: write/load round trips in every byte order and string width, header checks,
// truncated and hostile chunks, and the field errors of the loader.
#include "chunk_test_util.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace chunk_test;

namespace {

// Exercises every field: lines, locals, upvalue names, all constant kinds (an embedded zero byte,
// negative zero, a duplicate), two levels of nesting and the three source cases (own, inherited, other).
const char *const kRichProgram = R"(
.function main
  .source "main.ks"
  .params 2
  .vararg
  .maxstack 8
  .local a start done
  .local b 1 3
  .const "dup"
  .const "dup"
  .const -0.0
  .const nil
  .line 3
start:
  LOADCONST r2 "a\0b\n"
  LOADCONST r3 1e300
  .line 4
  GETGLOBAL r4 "print"
  CLOSURE r5 f1
  MOVE 0 r2
  CLOSURE r6 f2
  .line 5
  EQ 1 r2 K(0)
  JUMP start
  CALL r4 3 1
done:
  RETURN r0 1
  .function f1
    .upvalue cap
    .linedefined 4
    .params 1
    GETUPV r1 0
    RETURN r1 2
  .end
  .function f2
    .source "other.ks"
    .linedefined 7
    CLOSURE r0 g
    RETURN r0 2
    .function g
      .linedefined 8
      .const 3.25
      RETURN r0 1
    .end
  .end
.end
)";

// Tests each offset on its own, so overlapping matches all count: "aa" is found twice in "aaa". An
// empty needle would match at every offset and give hay.size() + 1.
size_t CountOccurrences(const Bytes &hay, const std::string &needle) {
    size_t n = 0;
    // Adding the needle's size to i, instead of subtracting it from hay.size(), keeps the unsigned
    // arithmetic from wrapping when the needle is longer than the chunk; the loop then simply does
    // not run.
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (memcmp(hay.data() + i, needle.data(), needle.size()) == 0) n++;
    return n;
}

// The defaults, little-endian with 8-byte lengths, are the form the writer produces, so the result
// can be compared byte for byte with written output. The header mutations also rely on this
// layout.
Bytes MinimalChunk(bool big = false, int sizeT = 8) {
    return ChunkBuilder(big, sizeT).Header().MinimalFunction().bytes;
}

// Holds the rich program in two forms: the prototype made straight from the text, and the bytes
// written from it. Tests load the bytes, or a converted copy, and compare the result with the
// prototype, so builder, writer and loader check one another.
class ChunkRoundTrip : public ChunkTest {
protected:
    void SetUp() override {
        ChunkTest::SetUp();
        built = Build(ParseOrDie(kRichProgram));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use built
        // without checking it again.
        ASSERT_NE(built, nullptr);
        written = Write(built);
    }
    vmprotoinfo *built = nullptr;
    Bytes written;
};

TEST_F(ChunkRoundTrip, LoadGivesIdenticalPrototypesAndWritesTheSameBytes) {
    vmprotoinfo *loaded = LoadProto(written);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SameProto(built, loaded));
    EXPECT_EQ(Write(loaded), written);

    // Spot checks against the text, so that a fault shared by builder and loader shows too.
    EXPECT_EQ(Text(loaded->source), "main.ks");
    // Four constants are declared, the repeated "dup" included, and the code adds the string with
    // the zero byte, 1e300 and "print": 4 + 3 = 7. Indexes 0 to 4 below follow that order.
    ASSERT_EQ(loaded->sizek, 7);
    // This compares string objects, not text: the two entries stay separate in the constant table
    // but must share one string.
    EXPECT_EQ(tsvalue(&loaded->k[0]), tsvalue(&loaded->k[1]));
    // Negative zero compares equal to zero, so only the sign bit shows that the number survived
    // bit for bit.
    EXPECT_TRUE(std::signbit(loaded->k[2].value.n));
    EXPECT_TRUE(ttisnil(&loaded->k[3]));
    // The length is given explicitly on both sides because a plain C string would end at the
    // embedded zero after "a".
    EXPECT_EQ(std::string(tsvalue(&loaded->k[4])->data(), tsvalue(&loaded->k[4])->len()),
              std::string("a\0b\n", 4));
    ASSERT_EQ(loaded->sizelineinfo, loaded->sizecode);
    EXPECT_EQ(loaded->lineinfo[0], 3);
    EXPECT_EQ(loaded->lineinfo[loaded->sizecode - 1], 5);
    ASSERT_EQ(loaded->sizelocvars, 2);
    EXPECT_EQ(Text(loaded->locvars[0].varname), "a");
    EXPECT_EQ(loaded->locvars[0].startpc, 0);
    // The label "done" stands before the tenth instruction. The MOVE after the first CLOSURE and
    // the JUMP after EQ each take a slot too, so its index is 9.
    EXPECT_EQ(loaded->locvars[0].endpc, 9);
    ASSERT_EQ(loaded->sizep, 2);
    const vmprotoinfo *f1 = loaded->p[0], *f2 = loaded->p[1];
    EXPECT_EQ(f1->nups, 1);
    ASSERT_EQ(f1->sizeupvalues, 1);
    EXPECT_EQ(Text(f1->upvalues[0]), "cap");
    EXPECT_EQ(f1->linedefined, 4);
    // f1 has no ".line" of its own, and its parent's line information is not passed down to it,
    // unlike the source name.
    EXPECT_EQ(f1->sizelineinfo, 0);
    ASSERT_EQ(f2->sizep, 1);
    EXPECT_EQ(f2->p[0]->k[0].value.n, 3.25);
}

// f1 takes its source from main and g takes its source from f2, so a function inherits from its
// direct parent and not from the outermost function. A second copy of either name in the bytes
// would mean that an inherited source had been written out.
TEST_F(ChunkRoundTrip, NestedSourcesFollowTheNoneRule) {
    // Only the two distinct source names are written; the inheriting functions carry "none".
    EXPECT_EQ(CountOccurrences(written, "main.ks"), 1u);
    EXPECT_EQ(CountOccurrences(written, "other.ks"), 1u);
    vmprotoinfo *loaded = LoadProto(written);
    ASSERT_NE(loaded, nullptr);
    // Pointers are compared here: the nested function must refer to the parent's string itself.
    EXPECT_EQ(loaded->p[0]->source, loaded->source);
    EXPECT_EQ(Text(loaded->p[1]->source), "other.ks");
    EXPECT_EQ(loaded->p[1]->p[0]->source, loaded->p[1]->source);
}

// With no source at the top there is nothing to inherit, so the null source has to pass down to
// the nested function as well.
TEST_F(ChunkRoundTrip, MainFunctionWithoutSourceLoadsWithNone) {
    vmprotoinfo *loaded = LoadProto(
        Write(Build(ParseOrDie(".function\n RETURN r0 1\n .function\n RETURN r0 1\n .end\n.end\n"))));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->source, nullptr);
    EXPECT_EQ(loaded->p[0]->source, nullptr);
}

// Converts the written bytes to each combination of byte order and length width. Comparing
// prototypes shows that the loader undoes the conversion, and writing again shows that the form of
// the input leaves no trace in the loaded function.
TEST_F(ChunkRoundTrip, EveryByteOrderAndLengthWidthLoadsTheSame) {
    struct Form {
        bool big;
        int sizeT;
    };
    for (Form form : {Form{false, 8}, Form{false, 4}, Form{true, 8}, Form{true, 4}}) {
        SCOPED_TRACE(::testing::Message() << "big-endian " << form.big << ", size_t " << form.sizeT);
        const Bytes converted = ConvertChunk(written, form.big, form.sizeT);
        if (!form.big && form.sizeT == 8) {
            EXPECT_EQ(converted, written); // the converter itself is faithful
        }
        vmprotoinfo *loaded = LoadProto(converted);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(SameProto(built, loaded));
        EXPECT_EQ(Write(loaded), written); // the writer always writes little-endian, 8-byte lengths
    }
}

TEST_F(ChunkRoundTrip, AnyByteOrderOtherThanOneMeansBigEndian) {
    Bytes big = ConvertChunk(written, true, 4);
    // Byte 4 follows the four signature bytes and selects the byte order. The rest of the chunk
    // stays big-endian, so the load succeeds only if 7 is treated as big-endian too.
    big[4] = 7;
    vmprotoinfo *loaded = LoadProto(big);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SameProto(built, loaded));
}

TEST_F(ChunkRoundTrip, ReaderBlocksOfAnySizeGiveTheSameResult) {
    // One-byte blocks split every multi-byte field. Steps of 3 and 7 do not divide 4 or 8, so the
    // block ends fall at shifting places inside the fields, while with 64 many fields arrive
    // whole.
    for (size_t step : {size_t(1), size_t(3), size_t(7), size_t(64)}) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        vmprotoinfo *loaded = LoadProto(written, step);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(SameProto(built, loaded));
    }
}

TEST_F(ChunkRoundTrip, ReaderIsCalledWithoutAState) {
    // The reader hands out blocks of 16 bytes, fewer than the chunk holds, so a complete load
    // needs more than one call. The chunk name passed below is null, which the load has to accept.
    BlockSource src = {&written, 0, 16, 0, false};
    ASSERT_EQ(vm_Load(L, BlockReader, &src, nullptr), 0);
    EXPECT_FALSE(src.sawState);
    EXPECT_GT(src.calls, 1);
}

// Every proper prefix must fail with the same code, from the empty one to the one that lacks only
// the last byte. That holds only while the loader reports missing bytes before it judges an
// incomplete function. The big-endian form with 4-byte lengths puts the cuts at other places
// within the fields.
TEST_F(ChunkRoundTrip, TruncationAtEveryOffsetIsAnUnexpectedEnd) {
    for (const Bytes &whole : {written, ConvertChunk(written, true, 4)}) {
        for (size_t len = 0; len < whole.size(); len++) {
            const Bytes prefix(whole.begin(), whole.begin() + long(len)); // exact size: overreads show
            const int top = vm_GetTop(L);
            // The fatal form stops at the first bad length, where a non-fatal check could report
            // once per byte of the chunk. A failed load must also leave the stack height as it
            // was, which the next line checks.
            ASSERT_EQ(Load(prefix, 5), ERR_UNEXPECTEDEOF) << "prefix of " << len << " bytes";
            ASSERT_EQ(vm_GetTop(L), top);
        }
    }
    // The machine is still usable.
    EXPECT_NE(LoadProto(written), nullptr);
}

// The function to write is named by stack index and stays on the stack, whether the write succeeds
// or is refused.
TEST_F(ChunkRoundTrip, WriteBytecodeWritesScriptFunctionsOnly) {
    ASSERT_EQ(Load(written), 0);
    const int top = vm_GetTop(L);
    Bytes out;
    EXPECT_EQ(vm_WriteBytecode(L, -1, AppendWriter, &out), 0);
    EXPECT_EQ(out, written);
    EXPECT_EQ(vm_GetTop(L), top);

    vmclosureinfo *native = vm_NewNativeClosure(L, 0);
    native->c.f = [](vmstateinfo *) { return 0; };
    // vm_NewNativeClosure does not push its result, so the closure is stored in the free slot and
    // top is moved by hand.
    setclvalue(L->top, native);
    L->top++;
    // The buffer is emptied here and not again, so the later emptiness check covers both refusals:
    // neither the native closure nor the number may produce even a header.
    out.clear();
    EXPECT_EQ(vm_WriteBytecode(L, -1, AppendWriter, &out), ERR_NOKSFUNC);
    vm_PushNumber(L, 1);
    EXPECT_EQ(vm_WriteBytecode(L, -1, AppendWriter, &out), ERR_NOKSFUNC);
    EXPECT_TRUE(out.empty());
    // The two extra values are the closure and the number pushed above; a refused write pops
    // nothing.
    EXPECT_EQ(vm_GetTop(L), top + 2);
}

TEST_F(ChunkTest, WriterWritesTheHeaderOfTheFormat) {
    const Bytes w = Write(Build(ParseOrDie(".function\n RETURN r0 1\n.end\n")));
    const Bytes expected = {0x1b, 'K', 'S',  'B',  1,    4,    8,    4,    6,    8,   9,
                            9,    8,   0xB6, 0x09, 0x93, 0x68, 0xE7, 0xF5, 0x7D, 0x41};
    // The size is checked fatally first because the next line builds a range of 21 bytes, which
    // would run past the end of a shorter result.
    ASSERT_GE(w.size(), expected.size());
    EXPECT_EQ(Bytes(w.begin(), w.begin() + 21), expected);
    // The builder puts its chunk together without the writer, so equality here checks the function
    // part as well as the header.
    EXPECT_EQ(w, MinimalChunk());
}

// ---- Header ----

struct HeaderCase {
    const char *name;
    // Changes a valid minimal chunk in place, so whatever the load reports comes from this one
    // change.
    void (*mutate)(Bytes &);
    // The code the load must return; 0 means that the changed chunk is still accepted.
    int expected;
};

// Overwrites header bytes 13 to 20 with the number's bits, lowest byte first. Shifting the bits
// makes the result independent of the host's byte order. The chunk must be little-endian and at
// least 21 bytes long.
void SetTestNumber(Bytes &b, double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; i++) b[13 + size_t(i)] = uint8_t(bits >> (8 * i));
}

const HeaderCase kHeaderCases[] = {
    {"empty stream", [](Bytes &b) { b.clear(); }, ERR_UNEXPECTEDEOF},
    {"source text",
     [](Bytes &b) {
         b = Bytes{'-', '-', ' ', 'x', '\n'};
     },
     ERR_BADSIGNATURE},
    {"two dashes",
     [](Bytes &b) {
         // Shorter than the signature, yet no unexpected end: the first byte already differs, and
         // that decides. A lone escape byte, in contrast, matches as far as it goes and counts as
         // cut short.
         b = Bytes{'-', '-'};
     },
     ERR_BADSIGNATURE},
    {"other text",
     [](Bytes &b) {
         b = Bytes{'p', 'r', 'i', 'n', 't'};
     },
     ERR_BADSIGNATURE},
    {"escape only", [](Bytes &b) { b.resize(1); }, ERR_UNEXPECTEDEOF},
    {"signature byte 1", [](Bytes &b) { b[1] = 'L'; }, ERR_BADSIGNATURE},
    {"signature byte 3", [](Bytes &b) { b[3] = 'C'; }, ERR_BADSIGNATURE},
    {"size of int", [](Bytes &b) { b[5] = 8; }, ERR_VMMISMATCH},
    {"size of size_t 2", [](Bytes &b) { b[6] = 2; }, ERR_VMMISMATCH},
    {"size of size_t 16", [](Bytes &b) { b[6] = 16; }, ERR_VMMISMATCH},
    {"size of instruction", [](Bytes &b) { b[7] = 8; }, ERR_VMMISMATCH},
    {"opcode bits", [](Bytes &b) { b[8] = 7; }, ERR_VMMISMATCH},
    {"A bits", [](Bytes &b) { b[9] = 9; }, ERR_VMMISMATCH},
    {"B bits", [](Bytes &b) { b[10] = 8; }, ERR_VMMISMATCH},
    {"C bits", [](Bytes &b) { b[11] = 10; }, ERR_VMMISMATCH},
    {"size of number", [](Bytes &b) { b[12] = 4; }, ERR_VMMISMATCH},
    {"test number 31415927", [](Bytes &b) { SetTestNumber(b, 31415927.0); }, ERR_UNKNUMFMT},
    {"test number negative", [](Bytes &b) { SetTestNumber(b, -31415926.5); }, ERR_UNKNUMFMT},
    {"test number NaN", [](Bytes &b) { SetTestNumber(b, std::numeric_limits<double>::quiet_NaN()); },
     ERR_UNKNUMFMT},
    {"test number infinite", [](Bytes &b) { SetTestNumber(b, HUGE_VAL); }, ERR_UNKNUMFMT},
    {"test number cut short", [](Bytes &b) { b.resize(17); }, ERR_UNEXPECTEDEOF},
    {"test number 31415926.0 truncates right", [](Bytes &b) { SetTestNumber(b, 31415926.0); }, 0},
    {"test number 31415926.99 truncates right", [](Bytes &b) { SetTestNumber(b, 31415926.99); }, 0},
};

TEST_F(ChunkTest, HeaderFieldsAreCheckedInOrder) {
    for (const HeaderCase &c : kHeaderCases) {
        Bytes b = MinimalChunk();
        c.mutate(b);
        const int top = vm_GetTop(L);
        EXPECT_EQ(Load(b), c.expected) << c.name;
        // Accepted cases leave a function on the stack; resetting the height gives the next case
        // the same start.
        vm_SetTop(L, top);
    }
}

// ---- Field errors ----

struct FieldCase {
    const char *name;
    // A whole stream from the header on, though many cases end it directly after the field under
    // test.
    Bytes bytes;
    int expected;
};

// Returns a builder by value with the header already written, so each case extends its own copy
// and needs to state only the function's fields.
ChunkBuilder Fn() { return std::move(ChunkBuilder().Header()); }

std::vector<FieldCase> NegativeIntegerCases() {
    // B = 1 returns no results. This single instruction completes the one case that is expected to
    // load.
    const uint32_t ret = CREATE_ABC(OP_RETURN, 0, 1, 0);
    // After FunctionStart the counts come in a fixed order: lines, locals, upvalue names,
    // constants, nested functions, code. Each refused case sets the earlier counts to zero and
    // stops at the negative value. The loader must therefore refuse the value as soon as it reads
    // it; reading on would give an unexpected end instead.
    return {
        {"line defined", Fn().Str(std::nullopt).Int(-1).bytes, ERR_BADINTEGER},
        {"line count", Fn().FunctionStart().Int(-1).bytes, ERR_BADINTEGER},
        {"local count", Fn().FunctionStart().Int(0).Int(-1).bytes, ERR_BADINTEGER},
        {"local start", Fn().FunctionStart().Int(0).Int(1).Str("x").Int(-1).Int(0).bytes, ERR_BADINTEGER},
        {"local end", Fn().FunctionStart().Int(0).Int(1).Str("x").Int(0).Int(INT32_MIN).bytes,
         ERR_BADINTEGER},
        {"upvalue-name count", Fn().FunctionStart().Int(0).Int(0).Int(-1).bytes, ERR_BADINTEGER},
        {"constant count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(-1).bytes, ERR_BADINTEGER},
        {"nested count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(-1).bytes, ERR_BADINTEGER},
        {"code count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(0).Int(-1).bytes, ERR_BADINTEGER},
        // Line numbers and instructions are taken as they are.
        {"negative line number",
         Fn().FunctionStart().Int(1).Int(-5).Int(0).Int(0).Int(0).Int(0).Int(1).Word(ret, 4).bytes, 0},
    };
}

TEST_F(ChunkTest, NegativeCountsAndPositionsAreBadIntegers) {
    for (const FieldCase &c : NegativeIntegerCases()) {
        const int top = vm_GetTop(L);
        EXPECT_EQ(Load(c.bytes), c.expected) << c.name;
        vm_SetTop(L, top);
    }
}

TEST_F(ChunkTest, ConstantTagsOtherThanNilNumberAndStringAreRefused) {
    auto withConstant = [](int tag) {
        // One constant is announced and the stream ends right after its tag, so the tag has to be
        // refused before any value is read.
        return Fn().FunctionStart().Int(0).Int(0).Int(0).Int(1).Byte(tag).bytes;
    };
    for (int tag : {1, 2, 5, 6, 9, 10, 255})
        EXPECT_EQ(Load(withConstant(tag)), ERR_BADCONSTANT) << "tag " << tag;
    // A string constant of "no string" (length 0) is refused as well: it would be a string without one.
    EXPECT_EQ(Load(Fn().FunctionStart().Int(0).Int(0).Int(0).Int(1).Byte(VMT_STRING).Size(0).bytes),
              ERR_BADCONSTANT);
}

// Builds a function with nups upvalues and the given number of names. The names are debug
// information and may be missing altogether, but a partial or surplus list such as 1 or 3 names
// for 2 upvalues is an error.
TEST_F(ChunkTest, UpvalueNamesMustBeNoneOrOnePerUpvalue) {
    auto withNames = [](int nups, int names) {
        ChunkBuilder b = Fn();
        b.FunctionStart(nups).Int(0).Int(0).Int(names);
        for (int i = 0; i < names; i++) b.Str("u" + std::to_string(i));
        // No constants, no nested functions and one RETURN complete the function, so the accepted
        // combinations pass verification too.
        return b.Int(0).Int(0).Int(1).Word(CREATE_ABC(OP_RETURN, 0, 1, 0), 4).bytes;
    };
    EXPECT_EQ(Load(withNames(2, 1)), ERR_BADUPVALUES);
    EXPECT_EQ(Load(withNames(2, 3)), ERR_BADUPVALUES);
    EXPECT_EQ(Load(withNames(0, 1)), ERR_BADUPVALUES);
    vm_SetTop(L, 0);
    vmprotoinfo *none = LoadProto(withNames(2, 0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->nups, 2);
    // The upvalue count comes from the function's own field and stays 2 although the name table is
    // empty.
    EXPECT_EQ(none->sizeupvalues, 0);
    vmprotoinfo *named = LoadProto(withNames(2, 2));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Text(named->upvalues[1]), "u1");
}

// ---- Hostile counts ----

std::vector<FieldCase> HostileCountCases() {
    // The largest count that passes the check for negative values. At four bytes per entry, a line
    // table of this size would take about 8 GiB if it were allocated on the strength of the count
    // alone.
    constexpr int64_t kHuge = INT32_MAX;
    ChunkBuilder someLines = Fn();
    someLines.FunctionStart().Int(kHuge);
    // A thousand real entries take the loader well into the table before the stream ends, so the
    // way the table grows is tested, not just its first read. The 3000 instructions below do the
    // same for code.
    for (int i = 0; i < 1000; i++) someLines.Int(i);
    ChunkBuilder someCode = Fn();
    someCode.FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(0).Int(kHuge);
    for (int i = 0; i < 3000; i++) someCode.Word(CREATE_ABC(OP_MOVE, 0, 0, 0), 4);
    // The huge upvalue-name count gives a different error because it is compared with the
    // function's upvalue count before any name is read. Lengths close to 2^64 also test the
    // arithmetic: adding 1 to 2^64-1 in 64 bits wraps to 0, which must not pass for a short
    // string.
    return {
        {"line count", Fn().FunctionStart().Int(kHuge).bytes, ERR_UNEXPECTEDEOF},
        {"line count with some lines", someLines.bytes, ERR_UNEXPECTEDEOF},
        {"local count", Fn().FunctionStart().Int(0).Int(kHuge).bytes, ERR_UNEXPECTEDEOF},
        {"constant count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(kHuge).bytes, ERR_UNEXPECTEDEOF},
        {"nested count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(kHuge).bytes,
         ERR_UNEXPECTEDEOF},
        {"code count", Fn().FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(0).Int(kHuge).bytes,
         ERR_UNEXPECTEDEOF},
        {"code count with some code", someCode.bytes, ERR_UNEXPECTEDEOF},
        {"upvalue-name count", Fn().FunctionStart().Int(0).Int(0).Int(kHuge).bytes, ERR_BADUPVALUES},
        {"source length 2^64-1", Fn().Size(UINT64_MAX).Raw({'a', 'b'}).bytes, ERR_UNEXPECTEDEOF},
        {"source length 2^32-1 (4-byte)", ChunkBuilder(true, 4).Header().Size(0xFFFFFFFFu).bytes,
         ERR_UNEXPECTEDEOF},
        {"constant length 2^63",
         Fn().FunctionStart().Int(0).Int(0).Int(0).Int(1).Byte(VMT_STRING).Size(uint64_t(1) << 63).bytes,
         ERR_UNEXPECTEDEOF},
        {"local name length 2^64-2", Fn().FunctionStart().Int(0).Int(1).Size(UINT64_MAX - 1).bytes,
         ERR_UNEXPECTEDEOF},
    };
}

TEST(ChunkHostile, CountsAllocateOnlyWhatTheStreamHolds) {
    for (const FieldCase &c : HostileCountCases()) {
        // A fresh machine per case, so that no collection of earlier garbage hides an allocation.
        vmstateinfo *L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        // The difference taken below is unsigned, so a count that fell under this starting value
        // would wrap to a huge number and fail the check.
        const uint64_t before = G(L)->nblocks;
        BlockSource src = {&c.bytes, 0, 100, 0, false};
        // The checks from here on are non-fatal, so the machine is closed even when a case fails,
        // and the remaining cases still run.
        EXPECT_EQ(vm_Load(L, BlockReader, &src, "hostile"), c.expected) << c.name;
        EXPECT_EQ(vm_GetTop(L), 0);
        // What the failed load left behind (garbage until the next collection) stays small.
        EXPECT_LT(G(L)->nblocks - before, uint64_t(256 * 1024)) << c.name;
        vm_CloseState(L);
    }
}

// Functions nested depth levels deep, each holding the next.
Bytes NestedChain(int depth) {
    ChunkBuilder b = Fn();
    // Nested functions are stored before the code of the function that holds them. Each round
    // therefore writes one function up to its nested count of 1 and leaves it open; the next
    // function starts exactly there.
    for (int i = 0; i < depth; i++) b.FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(1);
    b.MinimalFunction();
    // Closes the open functions from the inside out, each with one RETURN. For depth 2 the order
    // is outer start, middle start, complete inner function, middle code, outer code, which makes
    // depth + 1 functions in all.
    for (int i = 0; i < depth; i++) b.Int(1).Word(CREATE_ABC(OP_RETURN, 0, 1, 0), 4);
    return b.bytes;
}

TEST_F(ChunkTest, DeepNestingIsRefusedWithoutExhaustingTheNativeStack) {
    vmprotoinfo *p = LoadProto(NestedChain(150));
    ASSERT_NE(p, nullptr);
    int depth = 0;
    // Follows the first nested function down to the one that has none, counting the levels below
    // the main function.
    while (p->sizep) {
        p = p->p[0];
        depth++;
    }
    EXPECT_EQ(depth, 150);
    EXPECT_EQ(Load(NestedChain(VM_MAX_FUNCTION_NESTING + 1)), ERR_BADBYTECODE);
    // The chunk is well formed apart from its depth, so the limit has to act on the way down; a
    // check made after parsing would come only once 100000 levels had been entered.
    EXPECT_EQ(Load(NestedChain(100000)), ERR_BADBYTECODE);
}

TEST_F(ChunkTest, FunctionThatFailsVerificationIsRefusedAfterParsing) {
    // Every field parses; the code's last instruction is not a RETURN.
    const Bytes b = Fn().FunctionStart()
                        .Int(0)
                        .Int(0)
                        .Int(0)
                        .Int(0)
                        .Int(0)
                        .Int(1)
                        .Word(CREATE_ABC(OP_MOVE, 0, 0, 0), 4)
                        .bytes;
    EXPECT_EQ(Load(b), ERR_BADBYTECODE);
    // Above 250 registers.
    const Bytes wide = Fn().FunctionStart(0, 0, 0, 251)
                           .Int(0)
                           .Int(0)
                           .Int(0)
                           .Int(0)
                           .Int(0)
                           .Int(1)
                           .Word(CREATE_ABC(OP_RETURN, 0, 1, 0), 4)
                           .bytes;
    // The code is a single valid RETURN, so the register count of 251 is the only reason for the
    // refusal.
    EXPECT_EQ(Load(wide), ERR_BADBYTECODE);
}

// One function holds all the cases in order, so one load checks them together. Operand kind and
// position both matter: "ADD r1 r2 1" gets the constant form, but "ADD r1 1 r2" and the string "1"
// keep the general opcode, as does MUL with a number.
TEST_F(ChunkTest, InstructionsTakeTheirOwnFormsAndAreWrittenAsRead) {
    // Each instruction with the opcode the loader must give it: only the operands named in the
    // forms decide (a string key, a string method name, a register and a number constant, two
    // registers, C = 1).
    const struct {
        const char *text;
        int op;
    } cases[] = {
        {"GETINDEX r1 r0 \"x\"", OP_GETFIELD},
        {"SETINDEX r0 \"x\" r1", OP_SETFIELD},
        {"GETINDEX r1 r0 r2", OP_GETINDEX},
        {"SETINDEX r0 r2 r1", OP_SETINDEX},
        {"GETINDEX r1 r0 1", OP_GETINDEX},
        {"SETINDEX r0 1 \"x\"", OP_SETINDEX},
        {"METHOD r1 r0 \"m\"", OP_GETMETHOD},
        {"METHOD r1 r0 r3", OP_METHOD},
        {"ADD r1 r2 1", OP_ADDK},
        {"ADD r1 r2 r3", OP_ADDRR},
        {"ADD r1 1 r2", OP_ADD},
        {"ADD r1 r2 \"1\"", OP_ADD},
        {"SUB r1 r2 1", OP_SUBK},
        {"SUB r1 1 r2", OP_SUB},
        {"SUB r1 r2 r3", OP_SUBRR},
        {"MUL r1 r2 1", OP_MUL},
        {"LT 1 r2 1", OP_LTK},
        {"LT 1 1 r2", OP_LT},
        {"LT 1 r2 \"1\"", OP_LT},
        {"LE 1 r2 1", OP_LE},
        {"RETURN r0 1 1", OP_GOSUBRETURN},
        {"RETURN r0 2", OP_RETURN},
    };
    std::string text = ".function main\n  .maxstack 4\n";
    for (const auto &c : cases) {
        text += std::string("  ") + c.text + "\n";
        // A comparison is paired with a jump in the next slot, so LT and LE cases take two
        // instructions.
        if (strncmp(c.text, "LT", 2) == 0 || strncmp(c.text, "LE", 2) == 0) text += "  JUMP 0\n";
    }
    text += "  RETURN r0 1\n.end\n";
    const Bytes written = AssembleOrDie(text);
    vmprotoinfo *loaded = LoadProto(written);
    ASSERT_NE(loaded, nullptr);
    int pc = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(GET_OPCODE(loaded->code[pc]), c.op) << c.text;
        // Must advance by the same rule that built the text: two slots for LT and LE, one
        // otherwise. If the two rules differ, the opcodes that follow are compared with the wrong
        // cases.
        pc += (strncmp(c.text, "LT", 2) == 0 || strncmp(c.text, "LE", 2) == 0) ? 2 : 1;
    }
    // Although the loaded code now holds the interpreter's own opcodes, writing it must give back
    // the opcodes of the file.
    EXPECT_EQ(Write(loaded), written);
}

TEST_F(ChunkTest, FileOpcodesOfTheInterpretersOwnFormsLoadWithoutMeaning) {
    // 55 to 63 have no meaning in a file: they must never run as the interpreter's own forms (whose
    // operands the verifier did not check as such).
    for (int op = VM_FIRST_OWN_OPCODE; op < 64; op++) {
        ksasm::Function f = ParseOrDie(".function main\n .maxstack 2\n RETURN r0 1\n.end\n");
        // The instruction goes in front so that RETURN remains last, as verification demands. B =
        // 511 is the largest value of a 9-bit operand and fits no register or constant of this
        // two-register function, so only an opcode without operand meaning can let it through.
        f.code.insert(f.code.begin(), CREATE_ABC(op, 1, 511, 0));
        vmprotoinfo *loaded = LoadProto(Write(Build(f)));
        ASSERT_NE(loaded, nullptr) << op;
        // Whatever value the file had, the loader replaces it with this single opcode.
        EXPECT_EQ(GET_OPCODE(loaded->code[0]), VM_NUM_OPCODES) << op;
    }
}

// ---- Stream primitives ----

TEST(ChunkStream, PeekFillAndReadAcrossBlocks) {
    // Seven bytes in blocks of three arrive as 3, 3 and 1, so both reads below cross a block
    // boundary.
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    BlockSource src = {&data, 0, 3, 0, false};
    vmstreaminfo z;
    vm_InitStream(&z, BlockReader, &src, "s");
    EXPECT_EQ(src.calls, 0); // nothing is read before it is wanted
    EXPECT_EQ(vm_PeekStream(&z), 1);
    // The second peek gives the same byte because peeking consumes nothing; the read that follows
    // still starts with 1.
    EXPECT_EQ(vm_PeekStream(&z), 1);
    uint8_t buf[5] = {};
    // The result is the number of bytes that could not be delivered, so 0 means success. The five
    // bytes come from the first block and part of the second.
    EXPECT_EQ(vm_ReadStream(&z, buf, 5), 0u);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(vm_ReadStream(&z, buf, 4), 2u); // 6 and 7 arrive, two bytes are missing
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(buf[1], 7);
    EXPECT_EQ(vm_PeekStream(&z), VM_STREAM_END);
    // The end is lasting: asking for another block after it was reported gives the end marker
    // again.
    EXPECT_EQ(vm_FillStream(&z), VM_STREAM_END);
}

} // namespace
