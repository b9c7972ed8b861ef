// The bytecode assembler: text -> chunk -> loaded prototype, its operand forms and defaults, error
// messages with line numbers, and the ksasm command.
#include "chunk_test_util.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

using namespace chunk_test;

namespace {

// Joins the two halves under test: source text is assembled to chunk bytes, and those bytes go
// through the loader to give the prototype that the tests inspect. Tests that need only the
// assembler's own result call ParseOrDie instead and look at a ksasm::Function.
class AsmTest : public ChunkTest {
protected:
    vmprotoinfo *AssembleAndLoad(const std::string &text) { return LoadProto(AssembleOrDie(text)); }
};

TEST_F(AsmTest, ProgramLoadsAsWritten) {
    vmprotoinfo *p = AssembleAndLoad(R"(
; every kind of operand
.function main
  .source "asm.ks"
  .params 1
  .vararg
  .upvalue up
  .local x start finish
  .line 10
start:
  LOADCONST r1 "s"
  ADD r1 r1 1
  LT 1 r1 K(1)
  JUMP start
  .line 11
  GETINDEX r2 r0 "s"
  FORSTEP r0 start
  GOSUB finish
  CLOSURE r3 inner
finish: RETURN r0 1
  .function inner
    .linedefined 12
    RETURN r0 1
  .end
.end
)");
    ASSERT_NE(p, nullptr);
    // Jump operands count from the instruction after the jump. JUMP start sits at pc 3 and targets
    // 0, so its offset is 0 - 4 = -4; FORSTEP at pc 5 gives 0 - 6 = -6; GOSUB at pc 6 reaches
    // finish at pc 8 with 8 - 7 = 1. Adding or removing an instruction in the text shifts these
    // values and the pc indexes checked below.
    const std::vector<uint32_t> expected = {
        CREATE_ABx(OP_LOADCONST, 1, 0),
        CREATE_ABC(OP_ADD, 1, 1, RKASK(1)),
        CREATE_ABC(OP_LT, 1, 1, RKASK(1)),
        CREATE_J(-4),
        CREATE_ABC(OP_GETINDEX, 2, 0, RKASK(0)),
        CREATE_AsBx(OP_FORSTEP, 0, -6),
        CREATE_J(1, true),
        CREATE_ABx(OP_CLOSURE, 3, 0),
        CREATE_ABC(OP_RETURN, 0, 1, 0),
    };
    // (The loader gives the field read the interpreter's own form; its meaning is the file's.)
    std::vector<uint32_t> loaded;
    // Each instruction is turned back to its file form before comparing, because the loader may
    // have rewritten it in place. The raw opcode at pc 4 is checked separately below.
    for (int pc = 0; pc < p->sizecode; pc++) loaded.push_back(vm_FileInstruction(p, p->code[pc]));
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(GET_OPCODE(p->code[4]), OP_GETFIELD);
    // A .line holds for all following instructions until the next one: 10 covers pc 0 to 3, and 11
    // covers pc 4 to 8.
    EXPECT_EQ(std::vector<int32_t>(p->lineinfo, p->lineinfo + p->sizelineinfo),
              (std::vector<int32_t>{10, 10, 10, 10, 11, 11, 11, 11, 11}));
    // Literals enter the pool in order of first use, and equal ones share a slot: "s" is K(0) for
    // both LOADCONST and GETINDEX, and the 1 in ADD becomes K(1), which LT then names directly.
    ASSERT_EQ(p->sizek, 2);
    EXPECT_EQ(Text(tsvalue(&p->k[0])), "s");
    EXPECT_EQ(p->k[1].value.n, 1.0);
    EXPECT_EQ(Text(p->source), "asm.ks");
    EXPECT_EQ(p->numparams, 1);
    EXPECT_EQ(p->is_vararg, 1);
    EXPECT_EQ(p->nups, 1);
    ASSERT_EQ(p->sizeupvalues, 1);
    EXPECT_EQ(Text(p->upvalues[0]), "up");
    ASSERT_EQ(p->sizelocvars, 1);
    EXPECT_EQ(Text(p->locvars[0].varname), "x");
    // The range comes from the labels start and finish, which resolve to pc 0 and pc 8.
    EXPECT_EQ(p->locvars[0].startpc, 0);
    EXPECT_EQ(p->locvars[0].endpc, 8);
    EXPECT_EQ(p->maxstacksize, 4); // CLOSURE r3 is the highest register
    ASSERT_EQ(p->sizep, 1);
    EXPECT_EQ(p->p[0]->linedefined, 12);
    // The inner function has no .source, so it takes its parent's; the pointers are compared, so
    // it must be the very same string.
    EXPECT_EQ(p->p[0]->source, p->source);
}

TEST_F(AsmTest, ConstantLiteralsAndEscapes) {
    vmprotoinfo *p = AssembleAndLoad(R"(.function
  .const 7
  .const 7
  LOADCONST r0 0x10
  LOADCONST r0 -2.5e3
  LOADCONST r0 inf
  LOADCONST r0 nan
  LOADCONST r0 nil
  LOADCONST r0 "\x41\066\t\"\\\'; not a comment"
  LOADCONST r0 ""
  LOADCONST r0 7
  LOADCONST r0 K(1)
  RETURN r0 1
.end)");
    ASSERT_NE(p, nullptr);
    // The pool is the two .const entries followed by seven new literals, from 0x10 to the empty
    // string. Here \x41 is hexadecimal for 'A', while \066 is decimal 66 for 'B', and the
    // semicolon inside the quotes does not start a comment.
    ASSERT_EQ(p->sizek, 9); // .const keeps its duplicate; literal 7 reuses the first
    EXPECT_EQ(p->k[0].value.n, 7);
    EXPECT_EQ(p->k[1].value.n, 7);
    EXPECT_EQ(p->k[2].value.n, 16);
    EXPECT_EQ(p->k[3].value.n, -2500);
    EXPECT_TRUE(std::isinf(p->k[4].value.n));
    EXPECT_TRUE(std::isnan(p->k[5].value.n));
    EXPECT_TRUE(ttisnil(&p->k[6]));
    EXPECT_EQ(Text(tsvalue(&p->k[7])), "AB\t\"\\'; not a comment");
    EXPECT_EQ(tsvalue(&p->k[8])->len(), 0u);
    EXPECT_EQ(GETARG_Bx(p->code[7]), 0);
    EXPECT_EQ(GETARG_Bx(p->code[8]), 1);
}

TEST_F(AsmTest, OperandSpellings) {
    // Opcodes and the register prefix ignore case, commas are optional, and a register may be a
    // bare number. K(0) may be used before the .const that defines it. JUMP takes either a raw
    // offset or a label: again is pc 1 and the jump is at pc 3, so the offset is 1 - 4 = -3.
    vmprotoinfo *p = AssembleAndLoad(".function\n .maxstack 4\n add R1, r2, K(0)\n again: Move 3 2\n JUMP "
                                     "-1\n JUMP again\n RETURN r0 1\n .const 1\n.end\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vm_FileInstruction(p, p->code[0]), CREATE_ABC(OP_ADD, 1, 2, RKASK(0)));
    EXPECT_EQ(p->code[1], CREATE_ABC(OP_MOVE, 3, 2, 0));
    EXPECT_EQ(p->code[2], CREATE_J(-1));
    EXPECT_EQ(p->code[3], CREATE_J(-3));
}

TEST_F(AsmTest, DefaultsForRegistersUpvaluesAndLines) {
    struct Case {
        const char *body;
        int maxstack;
    };
    // Without .maxstack the size is the highest register an instruction touches plus one,
    // including registers implied by a count. CALL r1 3 covers r1 to r3, giving 4; RETURN r2 4
    // returns three values in r2 to r4, giving 5. Three parameters and .vararg need 4.
    for (Case c : {Case{"MOVE r5 r2\n RETURN r0 1", 6}, Case{"CALL r1 3 1\n RETURN r0 1", 4},
                   Case{".params 3\n .vararg\n RETURN r0 1", 4}, Case{"RETURN r2 4", 5},
                   Case{"SETITEMS r1 3\n RETURN r0 1", 6}, Case{".maxstack 9\n RETURN r0 1", 9}}) {
        const ksasm::Function f = ParseOrDie(std::string(".function\n") + c.body + "\n.end\n");
        EXPECT_EQ(f.maxstacksize, c.maxstack) << c.body;
    }
    // .upvalues sets a count without names, while each .upvalue adds a name and raises the count.
    // CLOSURE can pick a nested function by index, and it is code[1] here because nested bodies
    // add nothing to the outer function's code.
    const ksasm::Function f =
        ParseOrDie(".function\n .upvalues 2\n RETURN r0 1\n .function a\n RETURN r0 1\n .end\n"
                   " .function b\n .upvalue u\n RETURN r0 1\n .end\n CLOSURE r0 1\n RETURN r0 1\n.end\n");
    EXPECT_EQ(f.nups, 2);
    EXPECT_TRUE(f.upvalueNames.empty());
    EXPECT_TRUE(f.lines.empty());
    ASSERT_EQ(f.nested.size(), 2u);
    EXPECT_EQ(f.nested[1].nups, 1);
    EXPECT_EQ(f.code[1], CREATE_ABx(OP_CLOSURE, 0, 1));
}

struct ErrorCase {
    const char *name;
    std::string text;
    int line;
    const char *message; // a part of the message
};

std::vector<ErrorCase> ErrorCases() {
    std::string manyConstants = ".function\n";
    for (int i = 0; i < 262; i++) manyConstants += ".const " + std::to_string(i) + "\n";
    std::string deep;
    for (int i = 0; i < 201; i++) deep += ".function\n";
    return {
        {"unknown opcode", ".function\n FOO r0\n.end", 2, "unknown opcode 'FOO'"},
        {"undefined label", ".function\n JUMP nowhere\n RETURN r0 1\n.end", 2, "undefined label 'nowhere'"},
        {"too many operands", ".function\n MOVE r0 r1 r2 r3\n.end", 2, "too many operands"},
        {"A out of range", ".function\n\n MOVE r256 r0\n.end", 3, "out of range"},
        {"B out of range", ".function\n CALL r0 512 1\n.end", 2, "out of range"},
        {"unterminated string", ".function\n LOADCONST r0 \"abc\n.end", 2, "unterminated string"},
        {"unknown escape", ".function\n LOADCONST r0 \"\\q\"\n.end", 2, "unknown escape"},
        {"short hex escape", ".function\n LOADCONST r0 \"\\x4\"\n.end", 2, "two hexadecimal"},
        {"decimal escape above 255", ".function\n LOADCONST r0 \"\\300\"\n.end", 2, "above 255"},
        {".end outside", "; first\n.end", 2, "outside a function"},
        {"missing .end", ".function\n RETURN r0 1\n .function\n RETURN r0 1\n.end\n", 1, "without .end"},
        {"text after main", ".function\n RETURN r0 1\n.end\nMOVE r0 r0", 4, "after the end"},
        {"label twice", ".function\na:\na: RETURN r0 1\n.end", 3, "defined twice"},
        {"constant reference beyond RK", ".function\n ADD r0 r0 K(262)\n.end", 2, "out of range"},
        {"literal beyond RK", manyConstants + "ADD r0 r0 \"new\"\n.end", 264, "does not fit"},
        {"bad constant reference", ".function\n LOADCONST r0 K(1\n.end", 2, "bad constant reference"},
        {"unknown directive", ".function\n .foo 1\n.end", 2, "unknown directive .foo"},
        {"no function", "; nothing here\n", 0, "no .function"},
        {"instruction outside", "MOVE r0 r0", 1, "outside a function"},
        {"nested name not found", ".function\n CLOSURE r0 g\n RETURN r0 1\n.end", 2,
         "no nested function named 'g'"},
        {"bad number", ".function\n LOADCONST r0 1x\n.end", 2, "expected K(n) or a constant"},
        {"bad register operand", ".function\n ADD r0 rx 1\n.end", 2, "expected a register"},
        {"params out of range", ".function\n .params 256\n.end", 2, "out of range"},
        {"params not a number", ".function\n .params x\n.end", 2, "expected a number"},
        {"local with undefined label", ".function\n .local v a 1\n RETURN r0 1\n.end", 2,
         "undefined label 'a'"},
        {"string in place of an opcode", ".function\n \"x\"\n.end", 2, "expected a directive or an opcode"},
        {"functions nested too deeply", deep, 201, "nested too deeply"},
        {"lines counted across CRLF", ".function\r\n RETURN r0 1\r\n BAD\r\n.end\r\n", 3,
         "unknown opcode 'BAD'"},
    };
}

TEST(AsmErrors, ReportTheLineAndTheReason) {
    for (const ErrorCase &c : ErrorCases()) {
        Bytes out;
        ksasm::Error e;
        EXPECT_FALSE(ksasm::Assemble(c.text, &out, &e)) << c.name;
        EXPECT_EQ(e.line, c.line) << c.name << ": " << e.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << c.name << ": " << e.message;
    }
    EXPECT_EQ(ksasm::FormatError("in.kasm", ksasm::Error{3, "bad"}), "in.kasm:3: bad");
    // A line of 0 is left out of the formatted text.
    EXPECT_EQ(ksasm::FormatError("in.kasm", ksasm::Error{0, "bad"}), "in.kasm: bad");
}

TEST(AsmErrors, EveryPrefixOfAProgramParsesOrFailsCleanly) {
    const std::string text = R"(.function main
  .source "p\x41.ks"
  .local i from to
from: LOADCONST r0 "a;b"
  EQ 1 r0 K(0)
  JUMP from
to: CLOSURE r1 f
  RETURN r0 1
  .function f
    RETURN r0 1
  .end
.end
)";
    // Cutting at every length, from empty to the whole text, ends the input inside strings,
    // escapes, labels and nested functions. Either outcome is accepted, but a failure must carry a
    // message and a line that is not negative.
    for (size_t len = 0; len <= text.size(); len++) {
        ksasm::Function f;
        ksasm::Error e;
        if (!ksasm::Parse(text.substr(0, len), &f, &e)) {
            EXPECT_FALSE(e.message.empty()) << len;
            EXPECT_GE(e.line, 0);
        }
    }
}

// ---- The command ----

std::string ReadFile(const std::string &path) {
    // Binary mode keeps chunk bytes unchanged; a file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string &command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status rather than the exit code, so it must be unpacked; -1
    // stands for a command that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AsmCommand, WritesTheChunkOrReportsTheLine) {
    const std::string tool = std::string(KS_TEST_BINARY_DIR) + "/tools/ksasm/ksasm";
    if (!std::ifstream(tool).good()) GTEST_SKIP() << "ksasm is not built";
    // Named by process, since the suite also runs concurrently in its collector-stress variant.
    const std::string dir = ::testing::TempDir() + "ksasm_" + std::to_string(getpid()) + "_";
    const std::string in = dir + "in.kasm", out = dir + "out.ksc", err = dir + "err.txt";

    const std::string good = ".function\n .source \"cmd.ks\"\n GETGLOBAL r0 \"x\"\n RETURN r0 2\n.end\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(in, std::ios::binary) << good;
    ASSERT_EQ(RunCommand(tool + " " + in + " -o " + out + " 2>" + err), 0) << ReadFile(err);
    const std::string written = ReadFile(out);
    // The command must write exactly the bytes that the library call produces for the same text.
    EXPECT_EQ(Bytes(written.begin(), written.end()), AssembleOrDie(good));

    std::ofstream(in, std::ios::binary | std::ios::trunc) << ".function\n RETURN r0 1\n JUMP nowhere\n.end\n";
    EXPECT_EQ(RunCommand(tool + " " + in + " -o " + out + " 2>" + err), 1);
    EXPECT_EQ(ReadFile(err), in + ":3: undefined label 'nowhere'\n");

    // Exit code 2 is for wrong usage and 1 for a failed assembly. The input still holds the bad
    // program, so getting 2 shows that the missing output name takes precedence.
    EXPECT_EQ(RunCommand(tool + " " + in + " 2>" + err), 2); // no output named
    for (const std::string &f : {in, out, err}) std::remove(f.c_str());
}

} // namespace
