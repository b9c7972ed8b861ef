// The code verifier: a table of small functions that each break one rule (refused by the check and by
// the loader with ERR_BADBYTECODE), valid functions at the edges of the rules, and the register walk.
#include "chunk_test_util.h"

using namespace chunk_test;

namespace {

// The name only labels a failure through SCOPED_TRACE. The body is assembler text that Program()
// wraps, so it must not close the main function itself.
struct CodeCase {
    const char *name;
    const char *body; // the lines of a main function
};

// The bounds follow from how operands count. B of CALL covers the function and its arguments,
// while C of CALL and B of RETURN are one more than the number of values, with 0 for an open
// count. With two registers, CALL r0 3 1 needs r0 to r2 and is refused, as is RETURN r0 4. Jumps
// count from the following instruction: JUMP 1 at pc 0 targets pc 2, one past a body of two
// instructions, and JUMP -2 targets pc -1.
const CodeCase kBadCode[] = {
    {"more than 250 registers", ".maxstack 251\n RETURN r0 1"},
    {"no code", ".maxstack 1"},
    {"last instruction is not RETURN", "MOVE r0 r0"},
    {"A beyond the registers", ".maxstack 2\n MOVE r2 r0\n RETURN r0 1"},
    {"LOADCONST beyond the constants", "LOADCONST r0 K(0)\n RETURN r0 1"},
    {"register B beyond the registers", ".maxstack 2\n MOVE r0 r2\n RETURN r0 1"},
    {"RK B register beyond", ".maxstack 2\n ADD r0 r2 r0\n RETURN r0 1"},
    {"RK B constant beyond", ".maxstack 2\n .const 1\n ADD r0 K(1) r0\n RETURN r0 1"},
    {"RK C constant beyond", ".maxstack 2\n SETINDEX r0 1 K(3)\n RETURN r0 1"},
    {"RK C register above 249 names a missing constant", ".maxstack 2\n GETINDEX r0 r0 r255\n RETURN r0 1"},
    {"test not followed by JUMP", ".maxstack 2\n EQ 1 r0 r0\n MOVE r0 r0\n RETURN r0 1"},
    {"test among the last two", ".maxstack 1\n LT 0 r0 r0\n RETURN r0 1"},
    {"TEST register B beyond", ".maxstack 1\n TEST r0 r1 0\n JUMP 0\n RETURN r0 1"},
    {"FORCALL not followed by JUMP", ".maxstack 4\n FORCALL r0 0 0\n MOVE r0 r0\n RETURN r0 1"},
    {"LOADFLAG skip past the end", "LOADFLAG r0 1 1\n RETURN r0 1"},
    {"GETUPV beyond the upvalues", ".upvalues 1\n GETUPV r0 1\n RETURN r0 1"},
    {"SETUPV without upvalues", "SETUPV r0 0\n RETURN r0 1"},
    {"GETGLOBAL with a number name", "GETGLOBAL r0 5\n RETURN r0 1"},
    {"SETGLOBAL with a nil name", "SETGLOBAL r0 nil\n RETURN r0 1"},
    {"CONCAT C above 249", ".maxstack 2\n .const \"x\"\n CONCAT r0 r0 K(0)\n RETURN r0 1"},
    {"CONCAT B equal to C", ".maxstack 3\n CONCAT r0 r1 r1\n RETURN r0 1"},
    {"CONCAT B above C", ".maxstack 3\n CONCAT r0 r2 r1\n RETURN r0 1"},
    {"JUMP past the end", "JUMP 1\n RETURN r0 1"},
    {"JUMP before the start", "JUMP -2\n RETURN r0 1"},
    {"GOSUB past the end", "GOSUB 5\n RETURN r0 1"},
    {"CALL arguments beyond", ".maxstack 2\n CALL r0 3 1\n RETURN r0 1"},
    {"CALL results beyond", ".maxstack 2\n CALL r0 1 4\n RETURN r0 1"},
    {"TAILCALL arguments beyond", ".maxstack 2\n TAILCALL r1 2 0\n RETURN r0 0"},
    {"CALLCATCH results beyond", ".maxstack 2\n CALLCATCH r1 1 3\n RETURN r0 1"},
    {"TAILCALLCATCH arguments beyond", ".maxstack 1\n TAILCALLCATCH r0 2 1\n RETURN r0 1"},
    {"open results not taken", ".maxstack 1\n CALL r0 1 0\n MOVE r0 r0\n RETURN r0 1"},
    {"open results into a fixed RETURN", ".maxstack 1\n CALL r0 1 0\n RETURN r0 2"},
    {"open results into a fixed CALL", ".maxstack 2\n CALL r0 1 0\n CALL r0 2 1\n RETURN r0 1"},
    {"RETURN beyond the registers", ".maxstack 2\n RETURN r0 4"},
    // Not in the rule as stated (it names C = 0 only): a return with any C but the GOSUB return of 1
    // returns R(A) ... and must stay inside the registers as well.
    {"RETURN with C 2 beyond the registers", ".maxstack 2\n RETURN r0 4 2"},
    {"SETITEMS beyond the registers", ".maxstack 3\n SETITEMS r0 2\n RETURN r0 1"},
    {"SETITEMS count from the low bits", ".maxstack 3\n SETITEMS r0 34\n RETURN r0 1"},
    {"CLOSURE without nested function", "CLOSURE r0 0\n RETURN r0 1"},
    {"CLOSURE pseudo-instructions past the end",
     "CLOSURE r0 f\n MOVE r0 r0\n RETURN r0 1\n .function f\n .upvalues 3\n RETURN r0 1\n .end"},
    {"CLOSURE pseudo-instruction of the wrong kind",
     "CLOSURE r0 f\n LOADFLAG r0 0 0\n RETURN r0 1\n .function f\n .upvalues 1\n RETURN r0 1\n .end"},
    {"CLOSURE pseudo MOVE beyond the registers", ".maxstack 1\n CLOSURE r0 f\n MOVE r0 r3\n RETURN r0 1\n "
                                                 ".function f\n .upvalues 1\n RETURN r0 1\n .end"},
    {"CLOSURE pseudo GETUPV beyond the upvalues",
     "CLOSURE r0 f\n GETUPV r0 0\n RETURN r0 1\n .function f\n .upvalues 1\n RETURN r0 1\n .end"},
    {"METHOD A + 1 beyond", ".maxstack 2\n METHOD r1 r0 \"x\"\n RETURN r0 1"},
    // Loop jumps are not named by the rules; a target outside the code would run off the code array.
    {"FORSTEP target past the end", ".maxstack 3\n FORSTEP r0 5\n RETURN r0 1"},
    {"FORTABLE target before the start", ".maxstack 3\n FORTABLE r0 -3\n RETURN r0 1"},
};

// Many entries are the accepted neighbours of refused ones. An open CALL (C = 0) passes when the
// next instruction takes the open count, as RETURN r0 0 does. With three registers SETITEMS r0 33
// passes where 2 and 34 are refused, since the count comes from the low bits and not from the
// whole operand. RETURN r0 200 1 passes with a single register because C = 1 marks the return from
// a GOSUB, which hands back no registers.
const CodeCase kGoodCode[] = {
    {"250 registers", ".maxstack 250\n MOVE r249 r0\n RETURN r249 2"},
    {"CONCAT", ".maxstack 2\n CONCAT r0 r0 r1\n RETURN r0 1"},
    {"open results into RETURN", ".maxstack 1\n CALL r0 1 0\n RETURN r0 0"},
    {"open results into CALL", ".maxstack 1\n CALL r0 1 0\n CALL r0 0 1\n RETURN r0 1"},
    {"open results into TAILCALLCATCH",
     ".maxstack 1\n CALLCATCH r0 1 0\n TAILCALLCATCH r0 0 0\n RETURN r0 0"},
    {"open results into SETITEMSTOP",
     ".maxstack 2\n NEWTABLE r0 0 0\n CALL r1 1 0\n SETITEMSTOP r0 0\n RETURN r0 2"},
    {"test, jump, return", ".maxstack 2\n EQ 1 r0 r0\n JUMP 0\n RETURN r0 1"},
    {"LOADFLAG skip onto the last", ".maxstack 1\n LOADFLAG r0 1 1\n LOADFLAG r0 0 0\n RETURN r0 1"},
    {"GOSUB backwards and GOSUB return", ".maxstack 1\nsub: LOADFLAG r0 1 0\n GOSUB sub\n RETURN r0 200 1"},
    {"CLOSURE with both pseudo kinds",
     ".upvalues 1\n .maxstack 2\n CLOSURE r0 f\n MOVE r0 r1\n GETUPV r0 0\n RETURN r0 2\n"
     " .function f\n .upvalues 2\n GETUPV r0 1\n RETURN r0 2\n .end"},
    {"SETITEMS", ".maxstack 3\n SETITEMS r0 33\n RETURN r0 1"},
    {"loop jumps inside the code",
     ".maxstack 3\nbody: MOVE r0 r0\n FORSTEP r0 body\n FORTABLE r0 body\n RETURN r0 1"},
    {"RK register and constant", ".maxstack 2\n ADD r0 r1 \"k\"\n SETINDEX r0 K(0) r1\n RETURN r0 1"},
    {"global names", "GETGLOBAL r0 \"print\"\n SETGLOBAL r0 \"x\"\n RETURN r0 1"},
};

// The newlines keep the body's first and last lines apart from the directives. A body with a
// nested function ends that one itself, so the .end added here closes main.
std::string Program(const char *body) { return std::string(".function\n") + body + "\n.end\n"; }

class VerifyTest : public ChunkTest {};

TEST_F(VerifyTest, EachBrokenRuleIsRefused) {
    for (const CodeCase &c : kBadCode) {
        SCOPED_TRACE(c.name);
        const ksasm::Function f = ParseOrDie(Program(c.body));
        vmprotoinfo *p = Build(f);
        ASSERT_NE(p, nullptr);
        // Asks the verifier directly first. The load below then shows that the loader applies the
        // same rules to the written chunk.
        EXPECT_EQ(vm_CheckCode(p), 0);
        // Read after Build, so that the comparison covers only the writing and loading: a refused
        // chunk must leave the stack height as it was.
        const int top = vm_GetTop(L);
        EXPECT_EQ(Load(Write(p)), ERR_BADBYTECODE);
        EXPECT_EQ(vm_GetTop(L), top);
    }
}

TEST_F(VerifyTest, CodeAtTheEdgesOfTheRulesIsAccepted) {
    for (const CodeCase &c : kGoodCode) {
        SCOPED_TRACE(c.name);
        vmprotoinfo *p = Build(ParseOrDie(Program(c.body)));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(vm_CheckCode(p), 1);
        // Valid code must also survive the round trip through the written form, or the loader
        // would be stricter than the check.
        EXPECT_NE(LoadProto(Write(p)), nullptr);
    }
}

// Operands 0 to 249 name registers and higher ones name constants, so K(261) is 250 + 261 = 511,
// the largest value a nine-bit operand holds.
TEST_F(VerifyTest, RKOperandsReachConstant261) {
    std::string body = ".maxstack 1\n";
    // Declares constants 0 to 261, each equal to its own index, which makes K(261) the last one.
    for (int i = 0; i < 262; i++) body += ".const " + std::to_string(i) + "\n";
    vmprotoinfo *ok = Build(ParseOrDie(Program((body + "ADD r0 K(261) K(0)\n RETURN r0 1").c_str())));
    EXPECT_EQ(vm_CheckCode(ok), 1);
    // With one constant fewer the same operand is refused.
    ksasm::Function f = ParseOrDie(Program((body + "ADD r0 K(261) K(0)\n RETURN r0 1").c_str()));
    // Leaves constants 0 to 260 while the instruction still names 261, one past the end.
    f.constants.pop_back();
    EXPECT_EQ(vm_CheckCode(Build(f)), 0);
}

TEST_F(VerifyTest, LineInformationIsEmptyOrOnePerInstruction) {
    ksasm::Function f = ParseOrDie(Program(".line 1\n MOVE r0 r0\n RETURN r0 1"));
    // The cases below depend on starting with one line entry for each of the two instructions.
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(vm_CheckCode(Build(f)), 1);
    // One entry for two instructions is neither empty nor complete, so both the check and the
    // loader refuse it.
    f.lines.pop_back();
    EXPECT_EQ(vm_CheckCode(Build(f)), 0);
    EXPECT_EQ(Load(Write(Build(f))), ERR_BADBYTECODE);
    // Having no line entries at all is the other accepted form.
    f.lines.clear();
    EXPECT_EQ(vm_CheckCode(Build(f)), 1);
}

TEST_F(VerifyTest, OpcodesWithoutMeaningPassTheGeneralRulesOnly) {
    ksasm::Function f = ParseOrDie(Program(".maxstack 2\n RETURN r0 1"));
    // Inserted at the front so that RETURN stays the last instruction. A = 1 is a valid register
    // of the two, while 511 in B or C would name constant 261, which this function lacks, if those
    // operands were checked.
    f.code.insert(f.code.begin(), CREATE_ABC(50, 1, 511, 511)); // B and C are not checked
    EXPECT_EQ(vm_CheckCode(Build(f)), 1);
    f.code[0] = CREATE_ABC(63, 2, 0, 0); // A must still be a register
    EXPECT_EQ(vm_CheckCode(Build(f)), 0);
}

TEST_F(VerifyTest, ABadNestedFunctionRefusesTheWholeChunk) {
    // The nested function breaks a rule by ending in MOVE instead of RETURN.
    const char *body = "CLOSURE r0 f\n RETURN r0 1\n .function f\n .maxstack 1\n MOVE r0 r0\n .end";
    vmprotoinfo *p = Build(ParseOrDie(Program(body)));
    // The check looks at the given function alone and does not descend into nested ones. Code that
    // calls it directly has to check those separately, as loading the chunk does.
    EXPECT_EQ(vm_CheckCode(p), 1); // the main function itself is fine
    EXPECT_EQ(Load(Write(p)), ERR_BADBYTECODE);
}

TEST_F(VerifyTest, RegisterWalkFindsTheLastSetter) {
    // The numbers in the listing are pcs. A label takes none, so the CALL after "over:" is pc 4.
    vmprotoinfo *p = Build(ParseOrDie(Program(R"(
  .maxstack 3
  LOADCONST r1 1      ; 0
  MOVE r2 r1          ; 1
  JUMP over           ; 2
  LOADFLAG r2 0 0     ; 3: jumped over
over:
  CALL r0 1 2         ; 4: sets r0 and up
  SETNIL r1 r2        ; 5
  METHOD r0 r0 "m"    ; 6: sets r0 and r1
  RETURN r0 1         ; 7
)")));
    ASSERT_NE(p, nullptr);
    // The setter is the pc of the last instruction before lastpc that writes the register, or -1
    // if none does.
    struct Query {
        int lastpc, reg, setter;
    };
    // For r2 before pc 4 the walk follows the jump at 2 past the LOADFLAG at 3, so the MOVE at 1
    // is the answer. Before pc 5 it is the CALL at 4, which counts as setting every register from
    // r0 up although it asks for one result. METHOD at 6 sets r0 and r1 only, so before pc 7 r2
    // still belongs to the SETNIL at 5.
    for (Query q : {Query{4, 2, 1}, Query{4, 1, 0}, Query{4, 0, -1}, Query{3, 2, 1}, Query{5, 2, 4},
                    Query{6, 2, 5}, Query{7, 1, 6}, Query{7, 2, 5}}) {
        // No query expects -2, so a walk that leaves the result unwritten fails. Finding no setter
        // still returns 1 and is reported as -1.
        int setpc = -2;
        EXPECT_EQ(vm_SymbolicExecute(p, q.lastpc, q.reg, &setpc), 1);
        EXPECT_EQ(setpc, q.setter) << "register " << q.reg << " before pc " << q.lastpc;
    }
}

TEST(Opcodes, EncodingPlacesEveryField) {
    const vminstruction i = CREATE_ABC(OP_ADD, 200, 300, 511);
    // From the low end the fields are the opcode in 6 bits, C in 9, B in 9 and A in 8, which fill
    // the 32 bits. Different values in each operand expose swapped fields.
    EXPECT_EQ(i, (200u << 24) | (300u << 15) | (511u << 6) | 11u);
    EXPECT_EQ(GET_OPCODE(i), OP_ADD);
    EXPECT_EQ(GETARG_A(i), 200);
    EXPECT_EQ(GETARG_B(i), 300);
    EXPECT_EQ(GETARG_C(i), 511);
    // Signed offsets are stored with 131071 added: -131071 becomes 0, and 131072 becomes 262143,
    // the largest value of 18 bits.
    const vminstruction k = CREATE_AsBx(OP_FORSTEP, 3, -131071);
    EXPECT_EQ(GETARG_Bx(k), 0);
    EXPECT_EQ(GETARG_sBx(k), -131071);
    EXPECT_EQ(GETARG_sBx(CREATE_AsBx(OP_FORSTEP, 3, 131072)), 131072);
    const vminstruction j = CREATE_J(-8388607, true);
    // The jump offset has 24 bits above the opcode and a bias of 8388607, so the smallest offset
    // is stored as 0 and only the GOSUB mark in the top two bits and the opcode remain.
    EXPECT_EQ(j, (2u << 30) | uint32_t(OP_JUMP));
    EXPECT_TRUE(ISGOSUB(j));
    EXPECT_EQ(GETARG_J(j), -8388607);
    EXPECT_EQ(GETARG_J(CREATE_J(8388608)), 8388608);
    EXPECT_FALSE(ISGOSUB(CREATE_J(0)));
    // G values other than 2 are plain jumps.
    EXPECT_FALSE(ISGOSUB(CREATE_J(0) | (3u << 30)));
    EXPECT_STREQ(vm_OpcodeName(OP_TAILCALLCATCH), "TAILCALLCATCH");
    // A number without an instruction gives null, so callers must test the name before printing
    // it.
    EXPECT_EQ(vm_OpcodeName(45), nullptr);
}

} // namespace
