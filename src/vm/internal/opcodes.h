// The machine's 32-bit instructions: field layout, encoders and decoders, the opcode numbers (made
// from the one list in opcodes.inc), the operand-mode table that drives verification and the debug
// interface, and the verifier.
//
//   bits 0-5 OP | 6-14 C | 15-23 B | 24-31 A          (ABC)
//   bits 0-5 OP | 6-23 Bx (or sBx = Bx - 131071) | A   (ABx, AsBx)
//   bits 0-5 OP | 6-29 J (offset J - 8388607) | 30-31 G (JUMP; G = 2 marks a GOSUB)
#pragma once

#include "vm/internal/object.h"

#include <cstdint>

enum vmopcode : int {
#define VM_OPCODE(name, mode, flags) OP_##name,
#include "vm/internal/opcodes.inc"
};

// Opcodes from VM_NUM_OPCODES up to 63 are legal encodings without a meaning.
constexpr int VM_NUM_OPCODES = 0
#define VM_OPCODE(name, mode, flags) +1
#include "vm/internal/opcodes.inc"
    ;
static_assert(VM_NUM_OPCODES <= 64, "the opcode field has six bits");

constexpr int VM_MAXREGS = 250; // registers of one function; RK values from here up are constants
constexpr int VM_RK_CONSTBASE = 250;

// Field geometry.
constexpr int VM_SIZE_OP = 6, VM_SIZE_A = 8, VM_SIZE_B = 9, VM_SIZE_C = 9, VM_SIZE_BX = 18, VM_SIZE_J = 24;
constexpr int VM_POS_OP = 0, VM_POS_C = 6, VM_POS_B = 15, VM_POS_A = 24, VM_POS_BX = 6, VM_POS_J = 6,
              VM_POS_G = 30;
constexpr uint32_t VM_MAXARG_A = (1u << VM_SIZE_A) - 1;
constexpr uint32_t VM_MAXARG_B = (1u << VM_SIZE_B) - 1;
constexpr uint32_t VM_MAXARG_C = (1u << VM_SIZE_C) - 1;
constexpr uint32_t VM_MAXARG_BX = (1u << VM_SIZE_BX) - 1;
constexpr int32_t VM_MAXARG_SBX = 131071;
constexpr uint32_t VM_MAXARG_J = (1u << VM_SIZE_J) - 1;
constexpr int32_t VM_JUMP_BIAS = 8388607;
constexpr uint32_t VM_JUMP_GOSUB = 2;

inline int GET_OPCODE(vminstruction i) { return int(i & 0x3Fu); }
inline int GETARG_A(vminstruction i) { return int(i >> VM_POS_A); }
inline int GETARG_B(vminstruction i) { return int((i >> VM_POS_B) & VM_MAXARG_B); }
inline int GETARG_C(vminstruction i) { return int((i >> VM_POS_C) & VM_MAXARG_C); }
inline int GETARG_Bx(vminstruction i) { return int((i >> VM_POS_BX) & VM_MAXARG_BX); }
inline int GETARG_sBx(vminstruction i) { return GETARG_Bx(i) - VM_MAXARG_SBX; }
inline int GETARG_J(vminstruction i) { return int((i >> VM_POS_J) & VM_MAXARG_J) - VM_JUMP_BIAS; }
inline int GETARG_G(vminstruction i) { return int(i >> VM_POS_G); }
inline bool ISGOSUB(vminstruction i) { return GET_OPCODE(i) == OP_JUMP && GETARG_G(i) == int(VM_JUMP_GOSUB); }

// Encoders take field values already in range; excess bits are masked off.
inline vminstruction CREATE_ABC(int op, int a, int b, int c) {
    return (uint32_t(op) & 0x3Fu) | ((uint32_t(c) & VM_MAXARG_C) << VM_POS_C) |
           ((uint32_t(b) & VM_MAXARG_B) << VM_POS_B) | ((uint32_t(a) & VM_MAXARG_A) << VM_POS_A);
}
inline vminstruction CREATE_ABx(int op, int a, int bx) {
    return (uint32_t(op) & 0x3Fu) | ((uint32_t(bx) & VM_MAXARG_BX) << VM_POS_BX) |
           ((uint32_t(a) & VM_MAXARG_A) << VM_POS_A);
}
inline vminstruction CREATE_AsBx(int op, int a, int sbx) { return CREATE_ABx(op, a, sbx + VM_MAXARG_SBX); }
// A JUMP by offset (pc of the next instruction + offset); gosub sets the GOSUB marker.
inline vminstruction CREATE_J(int offset, bool gosub = false) {
    return uint32_t(OP_JUMP) | ((uint32_t(offset + VM_JUMP_BIAS) & VM_MAXARG_J) << VM_POS_J) |
           (gosub ? (VM_JUMP_GOSUB << VM_POS_G) : 0u);
}

// ---- the interpreter's own forms ----
// The loader gives an instruction whose operand kinds it can decide once a form of its own, so that
// the interpreter does not decide them at every run. The forms take the highest encodings, which
// have no meaning in a file: the loader turns those numbers in a file into the first encoding without
// a meaning before it verifies the code, and marks the function (ownforms). Everything that reads
// code for its meaning (the verifier's walk, names of variables, the chunk writer) reads it through
// vm_FileOpcode.
constexpr int OP_ADDRR = 55;       // ADD of two registers
constexpr int OP_SUBRR = 56;       // SUB of two registers
constexpr int OP_LTK = 57;         // LT with B a register and C a number constant
constexpr int OP_SUBK = 58;        // SUB with B a register and C a number constant
constexpr int OP_ADDK = 59;        // ADD with B a register and C a number constant
constexpr int OP_GOSUBRETURN = 60; // RETURN with C = 1: the return from a GOSUB subroutine
constexpr int OP_GETMETHOD = 61;   // METHOD with C a string constant
constexpr int OP_SETFIELD = 62;    // SETINDEX with B a string constant
constexpr int OP_GETFIELD = 63;    // GETINDEX with C a string constant
constexpr int VM_FIRST_OWN_OPCODE = OP_ADDRR;
static_assert(VM_NUM_OPCODES <= VM_FIRST_OWN_OPCODE, "the interpreter's own forms lie above the list");
// The opcode that an own form stands for in a file; any other opcode is its own.
constexpr int vm_FileOpcode(int op) {
    switch (op) {
    case OP_ADDRR: return OP_ADD;
    case OP_SUBRR: return OP_SUB;
    case OP_LTK: return OP_LT;
    case OP_SUBK: return OP_SUB;
    case OP_ADDK: return OP_ADD;
    case OP_GOSUBRETURN: return OP_RETURN;
    case OP_GETMETHOD: return OP_METHOD;
    case OP_SETFIELD: return OP_SETINDEX;
    case OP_GETFIELD: return OP_GETINDEX;
    default: return op;
    }
}
// The opcode and the instruction that a file has for instruction i of function p.
inline int vm_FileOpcode(const vmprotoinfo *p, vminstruction i) {
    return p->ownforms ? vm_FileOpcode(int(i & 0x3Fu)) : int(i & 0x3Fu);
}
inline vminstruction vm_FileInstruction(const vmprotoinfo *p, vminstruction i) {
    return (i & ~0x3Fu) | uint32_t(vm_FileOpcode(p, i));
}

// RK operands: values from VM_RK_CONSTBASE up name constants.
inline bool ISK(int x) { return x >= VM_RK_CONSTBASE; }
inline int INDEXK(int x) { return x - VM_RK_CONSTBASE; }
inline int RKASK(int k) { return k + VM_RK_CONSTBASE; }

// Operand modes and flags.
enum vmopmode : uint8_t { VM_iABC, VM_iABx, VM_iAsBx, VM_iJ };
enum : uint8_t {
    VM_OPF_BREG = 1,  // B is a register
    VM_OPF_BRK = 2,   // B is a register or a constant
    VM_OPF_CRK = 4,   // C is a register or a constant
    VM_OPF_SETSA = 8, // the instruction sets R(A)
    VM_OPF_KBX = 16,  // Bx is a constant index
    VM_OPF_TEST = 32, // the next instruction is a JUMP taken when the test succeeds
    VM_OPF_ARITH = VM_OPF_BRK | VM_OPF_CRK | VM_OPF_SETSA,
};

struct vmopcodeinfo {
    const char *name;
    uint8_t mode;  // vmopmode
    uint8_t flags; // VM_OPF_ bits
};

// One row per opcode, made from the opcode list.
extern const vmopcodeinfo vm_OpcodeTable[VM_NUM_OPCODES];

// Name of an opcode, or NULL for the encodings without a meaning.
inline const char *vm_OpcodeName(int op) {
    return op >= 0 && op < VM_NUM_OPCODES ? vm_OpcodeTable[op].name : nullptr;
}
// Mode and flags; opcodes without a row are ABC without flags.
inline int vm_OpcodeMode(int op) {
    return op >= 0 && op < VM_NUM_OPCODES ? int(vm_OpcodeTable[op].mode) : int(VM_iABC);
}
inline int vm_OpcodeFlags(int op) { return op >= 0 && op < VM_NUM_OPCODES ? vm_OpcodeTable[op].flags : 0; }

// Walks the code of pt checking every rule of well-formed code. With reg = VM_NO_REG the whole code is
// checked. With a register, the walk stops before lastpc and reports in *setpc the pc of the
// instruction that last set reg there (-1 when none), following forward jumps that stay before lastpc.
// Returns 1 when the code passed, 0 when it breaks a rule.
constexpr int VM_NO_REG = VM_MAXREGS;
int vm_SymbolicExecute(const vmprotoinfo *pt, int lastpc, int reg, int *setpc);

// 1 when the code of pt (not its nested functions) is well formed, else 0.
int vm_CheckCode(const vmprotoinfo *pt);

// The loader's two steps around vm_CheckCode for code read from a file: before it, the encodings of
// the interpreter's own forms become the first encoding without a meaning; after it, the
// instructions whose operand kinds are known take the interpreter's own forms.
void vm_ClearOwnOpcodes(vmprotoinfo *pt);
void vm_ChooseOwnOpcodes(vmprotoinfo *pt);
