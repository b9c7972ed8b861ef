// Opcode names and operand modes, and the walk over a function's code that verifies it (the loader
// refuses any function that fails) and that finds the instruction that last set a register.
#include "vm/internal/opcodes.h"

const vmopcodeinfo vm_OpcodeTable[VM_NUM_OPCODES] = {
#define VM_OPCODE(name, mode, flags) {#name, mode, flags},
#include "vm/internal/opcodes.inc"
};

static bool IsCall(int op) {
    return op == OP_CALL || op == OP_TAILCALL || op == OP_CALLCATCH || op == OP_TAILCALLCATCH;
}

// An RK operand names a register of the function or one of its constants.
static bool CheckRK(const vmprotoinfo *pt, int x) {
    return x < pt->maxstacksize || (ISK(x) && INDEXK(x) < pt->sizek);
}

int vm_SymbolicExecute(const vmprotoinfo *pt, int lastpc, int reg, int *setpc) {
    *setpc = -1;
    const int n = pt->sizecode;
    const int registers = pt->maxstacksize;
    if (registers > VM_MAXREGS) return 0;
    if (pt->sizelineinfo != 0 && pt->sizelineinfo != n) return 0;
    if (n <= 0 || !pt->code || vm_FileOpcode(pt, pt->code[n - 1]) != OP_RETURN) return 0;
    if (reg != VM_NO_REG && (reg < 0 || reg >= registers)) return 0;

    const int limit = (reg == VM_NO_REG || lastpc > n) ? n : lastpc;
    int last = -1;
    for (int pc = 0; pc < limit; pc++) {
        const vminstruction i = pt->code[pc];
        const int op = vm_FileOpcode(pt, i);
        const int a = GETARG_A(i);
        const int flags = vm_OpcodeFlags(op);
        if (op != OP_JUMP && a >= registers) return 0;

        int b = 0, c = 0, bx = 0;
        switch (vm_OpcodeMode(op)) {
        case VM_iABC:
            b = GETARG_B(i);
            c = GETARG_C(i);
            if ((flags & VM_OPF_BREG) && b >= registers) return 0;
            if ((flags & VM_OPF_BRK) && !CheckRK(pt, b)) return 0;
            if ((flags & VM_OPF_CRK) && !CheckRK(pt, c)) return 0;
            break;
        case VM_iABx:
            bx = GETARG_Bx(i);
            if ((flags & VM_OPF_KBX) && bx >= pt->sizek) return 0;
            break;
        case VM_iAsBx: {
            // The loop instructions jump too: their targets must lie inside the code.
            const int64_t dest = int64_t(pc) + 1 + GETARG_sBx(i);
            if (dest < 0 || dest >= n) return 0;
            break;
        }
        case VM_iJ: break;
        }
        if (flags & VM_OPF_TEST) {
            if (pc + 2 >= n) return 0;
            if (GET_OPCODE(pt->code[pc + 1]) != OP_JUMP) return 0;
        }
        if ((flags & VM_OPF_SETSA) && a == reg) last = pc;

        switch (op) {
        case OP_LOADFLAG:
            if (c != 0 && pc + 2 >= n) return 0;
            break;
        case OP_GETUPV:
        case OP_SETUPV:
            if (b >= pt->nups) return 0;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            if (!ttisstring(&pt->k[bx])) return 0;
            break;
        case OP_CONCAT:
            if (c > VM_MAXREGS - 1 || b >= c) return 0;
            break;
        case OP_SETNIL:
            if (a <= reg && reg <= b) last = pc;
            break;
        case OP_JUMP: {
            const int offset = GETARG_J(i);
            const int64_t dest = int64_t(pc) + 1 + offset;
            if (dest < 0 || dest >= n) return 0;
            // Code jumped over cannot have set the register on this path.
            if (reg != VM_NO_REG && pc < dest && dest <= lastpc) pc += offset;
            break;
        }
        case OP_CALL:
        case OP_TAILCALL:
        case OP_CALLCATCH:
        case OP_TAILCALLCATCH:
            if (b != 0 && a + b > registers) return 0;
            if (c >= 2 && a + c - 1 > registers) return 0;
            if (c == 0) {
                // Open results: the next instruction must take them up to the top.
                if (pc + 1 >= n) return 0;
                const vminstruction next = pt->code[pc + 1];
                const int nop = vm_FileOpcode(pt, next);
                const bool takesTop =
                    ((IsCall(nop) || nop == OP_RETURN) && GETARG_B(next) == 0) || nop == OP_SETITEMSTOP;
                if (!takesTop) return 0;
            }
            if (reg != VM_NO_REG && reg >= a) last = pc;
            break;
        case OP_RETURN:
            // Every value return (C other than the GOSUB return) must stay inside the registers.
            if (c != 1 && b >= 2 && a + b - 1 > registers) return 0;
            break;
        case OP_SETITEMS:
            if (a + (bx & 31) + 1 >= registers) return 0;
            break;
        case OP_CLOSURE: {
            if (bx >= pt->sizep || !pt->p || !pt->p[bx]) return 0;
            const int nup = pt->p[bx]->nups;
            if (pc + nup >= n) return 0;
            for (int j = 1; j <= nup; j++) {
                const int pop = GET_OPCODE(pt->code[pc + j]);
                if (pop != OP_MOVE && pop != OP_GETUPV) return 0;
            }
            // The pseudo-instructions are not executed; when only checking, the walk still checks
            // them as instructions, since nothing stops a jump from landing on one.
            if (reg != VM_NO_REG) pc += nup;
            break;
        }
        case OP_METHOD:
            if (a + 1 >= registers) return 0;
            if (reg == a + 1) last = pc;
            break;
        default: break;
        }
    }
    *setpc = last;
    return 1;
}

int vm_CheckCode(const vmprotoinfo *pt) {
    int setpc;
    return vm_SymbolicExecute(pt, pt->sizecode, VM_NO_REG, &setpc);
}

void vm_ClearOwnOpcodes(vmprotoinfo *pt) {
    for (int pc = 0; pc < pt->sizecode; pc++) {
        vminstruction &i = pt->code[pc];
        if (GET_OPCODE(i) >= VM_FIRST_OWN_OPCODE) i = (i & ~0x3Fu) | uint32_t(VM_NUM_OPCODES);
    }
}

// The own form of instruction i of pt, or its opcode when it has none.
static int OwnForm(const vmprotoinfo *pt, vminstruction i) {
    const auto isConstant = [pt](int x, int type) { return ISK(x) && pt->k[INDEXK(x)].tt == type; };
    const int b = GETARG_B(i), c = GETARG_C(i);
    switch (GET_OPCODE(i)) {
    case OP_GETINDEX: return isConstant(c, VMT_STRING) ? OP_GETFIELD : OP_GETINDEX;
    case OP_SETINDEX: return isConstant(b, VMT_STRING) ? OP_SETFIELD : OP_SETINDEX;
    case OP_METHOD: return isConstant(c, VMT_STRING) ? OP_GETMETHOD : OP_METHOD;
    case OP_RETURN: return c == 1 ? OP_GOSUBRETURN : OP_RETURN;
    case OP_ADD: return ISK(b) ? OP_ADD : isConstant(c, VMT_NUMBER) ? OP_ADDK : !ISK(c) ? OP_ADDRR : OP_ADD;
    case OP_SUB: return ISK(b) ? OP_SUB : isConstant(c, VMT_NUMBER) ? OP_SUBK : !ISK(c) ? OP_SUBRR : OP_SUB;
    case OP_LT: return !ISK(b) && isConstant(c, VMT_NUMBER) ? OP_LTK : OP_LT;
    default: return GET_OPCODE(i);
    }
}

void vm_ChooseOwnOpcodes(vmprotoinfo *pt) {
    for (int pc = 0; pc < pt->sizecode; pc++) {
        vminstruction &i = pt->code[pc];
        i = (i & ~0x3Fu) | uint32_t(OwnForm(pt, i));
    }
    pt->ownforms = 1;
}
