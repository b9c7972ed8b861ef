// The interpreter loop: decodes and runs the instructions of script functions, calls and returns
// between script functions without nesting on the native stack, hands native calls to the call
// machinery, runs the line and count hooks, keeps the GOSUB return stack, and stops when the user-abort
// flag is raised.
//
// The hot state lives in locals: pc, the running frame, base and the constants. Calls and returns
// between script functions change only the locals and the frame records; the state's frame and base
// (L->ci, L->base) and the running frame's saved pc are brought up to date (SAVEPC) before anything
// that can call out, raise or read the position, and the frame and base are reloaded (RELOAD) after
// every such call, since the stack and the frame records may have moved.
#include "vm/internal/call.h"
#include "vm/internal/indexcache.h"
#include "vm/internal/opcodes.h"
#include "vm/internal/table.h"
#include "vm/internal/value.h"
#include "vm/vm_errcodes.h"

#include <charconv>
#include <iterator>
#include <string>

vmgosubentry vm_GosubStack[VM_GOSUB_DEPTH];
int vm_GosubDepth = 0;

#if defined(__GNUC__) && !defined(KS_VM_SWITCH_DISPATCH)
#define VM_COMPUTED_GOTO 1
#endif

#define VM_LIKELY(x)   __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

// A command's error code reaches the runtime's error exit; when that returns, the script goes on.
[[gnu::noinline]] void ExecError(vmstateinfo *L, int code) {
    if (vm_Runtime.raiseexecerror)
        vm_Runtime.raiseexecerror(L, code);
    else
        vm_RaiseError(L, code);
}

[[noreturn, gnu::noinline]] void FieldInitError(vmstateinfo *L, const vmvalueinfo *key) {
    std::string text;
    if (ttisstring(key)) {
        text = std::string("\"") + tsvalue(key)->data() + "\"";
    } else if (ttisnumber(key)) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, key->value.n, std::chars_format::general, 6);
        text.assign(buf, r.ptr);
    } else {
        text = vm_GetTypeName(L, key->tt);
    }
    vm_SetErrorArgument(text.c_str());
    vm_RaiseError(L, ERR_FIELDINIT);
}

[[gnu::noinline]] void GosubPush(vmstateinfo *L, const vmprotoinfo *p, ptrdiff_t pc) {
    if (vm_GosubDepth >= VM_GOSUB_DEPTH) vm_RaiseError(L, ERR_INTERNAL);
    vm_GosubStack[vm_GosubDepth++] = {p, int32_t(pc)};
}

// IDIV and MOD of two numbers by a divisor other than 0 and -1 (the division by zero and the one
// quotient that does not fit go to the full rules).
inline bool PlainIntegerDivisor(double c) {
    if (VM_LIKELY(c >= 1.0 && c < 2147483648.0)) return true;
    const int64_t y = vm_NumberToInt64(c);
    return y > 0 || y < -1;
}
inline double IntegerDivide(int event, double b, double c) {
    // Counters and indices by a positive divisor: the same truncated operands in 32 bits, where the
    // division is several times shorter.
    if (VM_LIKELY(b > -2147483648.0 && b < 2147483648.0 && c >= 1.0 && c < 2147483648.0)) {
        const int32_t x = int32_t(b), y = int32_t(c);
        return double(event == VM_TM_MOD ? x % y : x / y);
    }
    const int64_t x = vm_NumberToInt64(b), y = vm_NumberToInt64(c);
    return double(event == VM_TM_MOD ? x % y : x / y);
}

// The loop limit and step may be numeric strings or nil; they are stored back converted.
[[gnu::noinline]] void ForStepOperands(vmstateinfo *L, vmvalueinfo *ra) {
    if (!ttisnumber(ra)) vm_RaiseError(L, ERR_VALUEEXPECTED);
    for (int j = 1; j <= 2; j++) {
        vmvalueinfo *v = ra + j;
        if (ttisnumber(v)) continue;
        vmvalueinfo scratch;
        const vmvalueinfo *n = (ttisstring(v) || ttisnil(v)) ? vm_ValueToNumber(v, &scratch) : nullptr;
        if (!n) vm_RaiseError(L, ERR_VALUEEXPECTED);
        setnvalue(v, n->value.n);
    }
}

// Line and count hooks before an instruction; pc points past the fetched instruction. The running
// frame's saved pc is the instruction seen last, from which a line event is told. Returns true when
// the hook left the frame yielded.
[[gnu::noinline]] bool TraceExecution(vmstateinfo *L, const vminstruction *pc) {
    vmframeinfo *ci = L->ci;
    const vmprotoinfo *p = clvalue(ci->base - 1)->l.p;
    const uint8_t mask = L->hookmask;
    const bool countDue = (mask & VM_MASK_COUNT) && --L->hookcount == 0;
    if (countDue) {
        // The hook sees this instruction; the line events go on from the one seen last.
        const vminstruction *const lastseen = ci->savedpc;
        ci->savedpc = pc;
        L->hookcount = L->basehookcount;
        vm_CallHook(L, VM_HOOK_COUNT, -1);
        L->ci->savedpc = lastseen;
    } else if (mask & VM_MASK_LINE) {
        const int npc = int(pc - p->code) - 1;
        const int newline = vm_GetLine(p, npc);
        if (!L->hookinit) {
            vm_InitHooks(L);
            ci->savedpc = pc;
        } else {
            if (npc == 0) ci->savedpc = pc;
            if (pc <= ci->savedpc || newline != vm_GetLine(p, int(ci->savedpc - p->code) - 1))
                vm_CallHook(L, VM_HOOK_LINE, newline);
            ci = L->ci;
            ci->savedpc = pc;
        }
    }
    return (L->ci->state & VM_CI_YIELDED) != 0;
}

// An RK operand field as a byte offset (the field times the size of a value): one shift, one mask.
template <int pos>
inline uint32_t OperandOffset(vminstruction i) {
    static_assert(VM_MAXARG_B == VM_MAXARG_C && pos >= 4, "B and C have the same width");
    return (i >> (pos - 4)) & (VM_MAXARG_B << 4);
}

// A store of key into table h that an index cache may rely on: "__index" of a watched table. Such a
// store goes through vm_TableSet, which moves the index-cache epoch on; every other store of an
// existing key only changes a value, which the caches read through its slot.
inline bool IsWatchedIndexKey(vmstateinfo *L, const vmtableinfo *h, const vmstringinfo *key) {
    return VM_UNLIKELY(h->watched) && key == L->global->eventname[VM_TM_INDEX];
}

// The constant index of an RK operand's byte offset; negative for a register.
inline int ConstantIndex(uint32_t offset) { return int(offset / sizeof(vmvalueinfo)) - VM_RK_CONSTBASE; }

// The register or constant at a byte offset; kb is the constant array biased by VM_RK_CONSTBASE.
inline const vmvalueinfo *RKAt(const vmvalueinfo *base, const vmvalueinfo *kb, uint32_t offset) {
    const char *from =
        reinterpret_cast<const char *>(offset >= VM_RK_CONSTBASE * sizeof(vmvalueinfo) ? kb : base);
    return reinterpret_cast<const vmvalueinfo *>(from + offset);
}

} // namespace

// Every handler keeps its own dispatch jump (no merging of the jump tails), which is what makes the
// threaded dispatch predictable.
#if defined(VM_COMPUTED_GOTO) && !defined(__clang__)
__attribute__((optimize("no-crossjumping", "no-gcse", "no-tree-loop-distribute-patterns",
                        "no-tree-slp-vectorize")))
#endif
vmvalueinfo *
vm_Execute(vmstateinfo *L) {
    const vminstruction *pc;
    vmframeinfo *ci; // the running frame: L->ci once published
    vmvalueinfo *base;
    // The constants, biased so that an RK operand x >= VM_RK_CONSTBASE addresses kb + x.
    const vmvalueinfo *kb;
    vminstruction i;

#ifdef VM_COMPUTED_GOTO
    // One entry per opcode of the list, the encodings without a meaning, then the interpreter's own
    // forms from 55 on.
#define VM_SKIP4 &&L_SKIP, &&L_SKIP, &&L_SKIP, &&L_SKIP
    static const void *const kDispatch[] = {
#define VM_OPCODE(name, mode, flags) &&L_OP_##name,
#include "vm/internal/opcodes.inc"
        VM_SKIP4,         VM_SKIP4,        &&L_SKIP,        &&L_SKIP,    &&L_OP_ADDRR,
        &&L_OP_SUBRR,     &&L_OP_LTK,      &&L_OP_SUBK,     &&L_OP_ADDK, &&L_OP_GOSUBRETURN,
        &&L_OP_GETMETHOD, &&L_OP_SETFIELD, &&L_OP_GETFIELD,
    };
#undef VM_SKIP4
    static_assert(std::size(kDispatch) == 64 && VM_NUM_OPCODES + 10 == OP_ADDRR &&
                      OP_ADDRR + 8 == OP_GETFIELD,
                  "every six-bit opcode has an entry: a new opcode takes the place of "
                  "one L_SKIP");
    // While a line or count hook is set every instruction goes through the hook first.
    static const void *const kHookDispatch[64] = {
#define VM_HOOK8 &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK, &&L_HOOK
        VM_HOOK8, VM_HOOK8, VM_HOOK8, VM_HOOK8, VM_HOOK8, VM_HOOK8, VM_HOOK8, VM_HOOK8,
#undef VM_HOOK8
    };
    const void *const *disp = kDispatch;
#define SETHOOKED()   (disp = (L->hookmask & (VM_MASK_LINE | VM_MASK_COUNT)) ? kHookDispatch : kDispatch)
#define vmdispatch(o) goto *kDispatch[o];
#define vmcase(name)  L_##name:
#define vmdefault                                                                                            \
    L_SKIP:
#define vmbreak                                                                                              \
    do {                                                                                                     \
        i = *pc++;                                                                                           \
        goto *disp[GET_OPCODE(i)];                                                                           \
    } while (0)
#else
    bool hooked = false;
#define SETHOOKED()   (hooked = (L->hookmask & (VM_MASK_LINE | VM_MASK_COUNT)) != 0)
#define vmdispatch(o) switch (o)
#define vmcase(name)  case name:
#define vmdefault     default:
#define vmbreak       break
#endif

// After an instruction that called out: the hook mask may have changed and the user may have asked
// to stop.
// (No do-while wrapper: in the switch form vmbreak is the switch's own break.)
#define vmbreak_slow                                                                                         \
    if (SETHOOKED(), VM_UNLIKELY(vm_UserAbort))                                                              \
        goto aborted;                                                                                        \
    else                                                                                                     \
        vmbreak

// The running closure lies just below the frame's base.
#define CL() (&clvalue(base - 1)->l)
// Publishes the running frame, its base and its position before a call-out.
#define PUBLISH() (L->ci = ci, L->base = base)
#define SAVEPC()  (ci->savedpc = pc, PUBLISH())
#define RELOAD()  (ci = L->ci, base = L->base)
#define RA()      (base + GETARG_A(i))
#define RB()      (base + GETARG_B(i))
#define RC()      (base + GETARG_C(i))
#define RKB()     RKAt(base, kb, OperandOffset<VM_POS_B>(i))
#define RKC()     RKAt(base, kb, OperandOffset<VM_POS_C>(i))
#define KBX()     (kb + VM_RK_CONSTBASE + GETARG_Bx(i))
// B or C of an instruction whose operand the loader found to be a constant.
#define KB() (kb + GETARG_B(i))
#define KC() (kb + GETARG_C(i))
// (Computed on the address: a function without constants may have none.)
#define SETKB(constants)                                                                                     \
    (kb = reinterpret_cast<const vmvalueinfo *>(reinterpret_cast<uintptr_t>(constants) -                     \
                                                VM_RK_CONSTBASE * sizeof(vmvalueinfo)))
#define SETK(p) SETKB((p)->k)
// A script frame calls a script function that this loop runs: what the return needs.
#define SUSPENDCALLER(caller)                                                                                \
    do {                                                                                                     \
        vmframeinfo *c_ = (caller);                                                                          \
        c_->savedpc = pc;                                                                                    \
        c_->state = VM_CI_SAVEDPC | VM_CI_CALLING;                                                           \
        c_->rkbase = kb;                                                                                     \
        c_->nresults = GETARG_C(i) - 1;                                                                      \
    } while (0)
// Counts a backward jump or a call for the event poll, and polls when the count ran out.
#define POLLTICK()                                                                                           \
    do {                                                                                                     \
        if (VM_UNLIKELY(vm_PollTickOne())) {                                                                 \
            SAVEPC();                                                                                        \
            vm_PollDue(L);                                                                                   \
            RELOAD();                                                                                        \
            SETHOOKED();                                                                                     \
        }                                                                                                    \
    } while (0)
// The JUMP after a test instruction is taken directly (it never pushes a GOSUB position); a loop
// that ends in it jumps backwards.
#define TAKEJUMP()                                                                                           \
    do {                                                                                                     \
        const int offset_ = GETARG_J(*pc) + 1;                                                               \
        pc += offset_;                                                                                       \
        if (offset_ < 0) POLLTICK();                                                                         \
    } while (0)
// A test instruction: the JUMP after it is taken when the test's outcome is A, else skipped.
#define TESTJUMP(outcome)                                                                                    \
    do {                                                                                                     \
        if (int(outcome) == GETARG_A(i))                                                                     \
            TAKEJUMP();                                                                                      \
        else                                                                                                 \
            pc++;                                                                                            \
    } while (0)

    // (Entered with L->ci the frame to run, its saved pc the instruction to run next.)
callentry:
    if (VM_UNLIKELY(L->hookmask & VM_MASK_CALL)) vm_CallHook(L, VM_HOOK_CALL, -1);
retentry:
    RELOAD();
    ci->state = VM_CI_INTERPRETED;
    if (VM_UNLIKELY(vm_UserAbort)) {
        ci->state = VM_CI_SAVEDPC;
        return nullptr;
    }
    SETK(clvalue(base - 1)->l.p);
    pc = ci->savedpc;
    SETHOOKED();

    for (;;) {
        i = *pc++;
#ifdef VM_COMPUTED_GOTO
        goto *disp[GET_OPCODE(i)];
    L_HOOK :
#else
        if (VM_UNLIKELY(hooked))
#endif
    {
        PUBLISH(); // (the saved pc stays the instruction seen last)
        if (TraceExecution(L, pc)) {
            ci = L->ci;
            ci->savedpc = pc - 1; // the instruction runs again on resume
            ci->state = VM_CI_SAVEDPC | VM_CI_YIELDED;
            return nullptr;
        }
        RELOAD();
        SETHOOKED();
    }
        vmdispatch(GET_OPCODE(i)) {
            vmcase(OP_MOVE) {
                vm_CopyValue(RA(), RB());
                vmbreak;
            }
            vmcase(OP_LOADCONST) {
                vm_CopyValue(RA(), KBX());
                vmbreak;
            }
            vmcase(OP_LOADFLAG) {
                setnvalue(RA(), double(GETARG_B(i)));
                if (GETARG_C(i) != 0) pc++;
                vmbreak;
            }
            vmcase(OP_SETNIL) {
                vmvalueinfo *r = RA();
                vmvalueinfo *last = RB();
                for (; r <= last; r++) setnilvalue(r);
                vmbreak;
            }
            vmcase(OP_GETUPV) {
                const int b = GETARG_B(i);
                if (VM_UNLIKELY(b >= CL()->h.nupvalues)) {
                    SAVEPC();
                    vm_RaiseError(L, ERR_BADBYTECODE);
                }
                vm_CopyValue(RA(), CL()->upvals[b]->v);
                vmbreak;
            }
            vmcase(OP_GETGLOBAL) {
                vmtableinfo *g = hvalue(&CL()->g);
                // The slot of the key's own constant entry while the globals gained no key, else a
                // look-up that fills the entry.
                const vmvalueinfo *v = vm_GlobalCacheLookup(CL()->p, GETARG_Bx(i), g);
                if (VM_LIKELY(!ttisnil(v))) {
                    vm_CopyValue(RA(), v);
                    vmbreak;
                }
                const vmvalueinfo *key = KBX();
                v = vm_TableGetStringInline(g, tsvalue(key));
                if (VM_LIKELY(!ttisnil(v))) {
                    SAVEPC();
                    vm_GlobalCacheFill(L, CL()->p, GETARG_Bx(i), g, v);
                    vm_CopyValue(RA(), v);
                    vmbreak;
                }
                const vmvalueinfo *tm = vm_FastEvent(L, g->metatable, VM_TM_INDEX);
                if (!tm) {
                    setnilvalue(RA());
                    vmbreak;
                }
                SAVEPC();
                vmvalueinfo r;
                if (ttisfunction(tm))
                    r = vm_CallMetaResult(L, tm, &CL()->g, key);
                else
                    r = *vm_GetTableValue(L, tm, key, 1);
                RELOAD();
                vm_CopyValue(RA(), &r);
                vmbreak_slow;
            }
            vmcase(OP_GETFIELD) {
                // GETINDEX of a string constant key: the table's own key or a class field the index
                // cache knows at once; anything else takes the general path.
                const vmvalueinfo *rb = RB();
                if (VM_LIKELY(ttistable(rb))) {
                    vmtableinfo *h = hvalue(rb);
                    const vmvalueinfo *v = vm_TableGetStringInline(h, tsvalue(KC()));
                    if (VM_LIKELY(!ttisnil(v))) {
                        vm_CopyValue(RA(), v);
                        vmbreak;
                    }
                    // A class field that the constant's index cache knows for tables of h's metatable.
                    vmindexcacheinfo *e = vm_IndexCacheEntry(CL()->p, GETARG_C(i) - VM_RK_CONSTBASE);
                    if (e && !ttisnil(v = vm_IndexCacheSameClass(e, h))) {
                        vm_CopyValue(RA(), v);
                        vmbreak;
                    }
                }
                goto getindex;
            }
            vmcase(OP_GETINDEX) getindex : {
                vmvalueinfo *rb = RB();
                const uint32_t coffset = OperandOffset<VM_POS_C>(i);
                const vmvalueinfo *rc = RKAt(base, kb, coffset);
                if (VM_LIKELY(ttistable(rb))) {
                    vmtableinfo *h = hvalue(rb);
                    const vmvalueinfo *v;
                    if (ttisstring(rc)) {
                        v = vm_TableGetStringInline(h, tsvalue(rc));
                        if (ttisnil(v)) {
                            // A class field: the constant's index cache, else a walk of the chain.
                            const int k = ConstantIndex(coffset);
                            vmindexcacheinfo *e = k >= 0 ? vm_IndexCacheEntry(CL()->p, k) : nullptr;
                            if (!e || ttisnil(v = vm_IndexCacheSameClass(e, h))) {
                                SAVEPC();
                                v = vm_IndexChainGet(L, CL()->p, k, h, tsvalue(rc));
                            }
                        }
                    } else if (ttisnumber(rc))
                        v = vm_TableGetNumberInline(h, rc);
                    else
                        v = vm_TableGet(h, rc);
                    if (VM_LIKELY(!ttisnil(v))) {
                        vm_CopyValue(RA(), v);
                        vmbreak;
                    }
                    SAVEPC();
                    const vmvalueinfo key = *rc;
                    const vmvalueinfo *tm = vm_FastEvent(L, h->metatable, VM_TM_INDEX);
                    if (!tm) FieldInitError(L, &key);
                    vmvalueinfo r;
                    if (ttisfunction(tm)) {
                        r = vm_CallMetaResult(L, tm, rb, &key);
                    } else {
                        const vmvalueinfo *x = vm_GetTableValue(L, tm, &key, 1);
                        if (x == &vm_NilObject) FieldInitError(L, &key);
                        r = *x;
                    }
                    RELOAD();
                    vm_CopyValue(RA(), &r);
                    vmbreak_slow;
                }
                SAVEPC();
                const vmvalueinfo r = *vm_GetTableValue(L, rb, rc, 0);
                RELOAD();
                vm_CopyValue(RA(), &r);
                vmbreak_slow;
            }
            vmcase(OP_SETGLOBAL) {
                const vmvalueinfo *key = KBX();
                vmtableinfo *g = hvalue(&CL()->g);
                const vmvalueinfo *v = vm_GlobalCacheLookup(CL()->p, GETARG_Bx(i), g);
                if (ttisnil(v)) v = vm_TableGetStringInline(g, tsvalue(key));
                if (VM_LIKELY(!ttisnil(v) && !IsWatchedIndexKey(L, g, tsvalue(key)))) {
                    vm_CopyValue(const_cast<vmvalueinfo *>(v), RA());
                    vmbreak;
                }
                SAVEPC();
                vm_SetTableValue(L, &CL()->g, key, RA());
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_SETUPV) {
                const int b = GETARG_B(i);
                if (VM_UNLIKELY(b >= CL()->h.nupvalues)) {
                    SAVEPC();
                    vm_RaiseError(L, ERR_BADBYTECODE);
                }
                vm_CopyValue(CL()->upvals[b]->v, RA());
                vmbreak;
            }
            vmcase(OP_SETFIELD) {
                // SETINDEX of a string constant key: a key the table has gets the value at once (unless
                // an index cache relies on it); anything else takes the general path.
                const vmvalueinfo *ra = RA();
                if (VM_LIKELY(ttistable(ra))) {
                    vmtableinfo *h = hvalue(ra);
                    vmstringinfo *key = tsvalue(KB());
                    const vmvalueinfo *v = vm_TableGetStringInline(h, key);
                    if (VM_LIKELY(!ttisnil(v) && !IsWatchedIndexKey(L, h, key))) {
                        vm_CopyValue(const_cast<vmvalueinfo *>(v), RKC());
                        vmbreak;
                    }
                }
                goto setindex;
            }
            vmcase(OP_SETINDEX) setindex : {
                vmvalueinfo *ra = RA();
                const vmvalueinfo *rb = RKB();
                const vmvalueinfo *rc = RKC();
                if (VM_LIKELY(ttistable(ra))) {
                    vmtableinfo *h = hvalue(ra);
                    if (ttisnumber(rb)) {
                        const double n = rb->value.n;
                        if (n >= 1.0 && n <= double(h->sizearray)) {
                            const int key = int(n);
                            if (double(key) == n) {
                                vmvalueinfo *slot = &h->array[key - 1];
                                if (!ttisnil(slot) || !vm_FastEvent(L, h->metatable, VM_TM_NEWINDEX)) {
                                    vm_CopyValue(slot, rc);
                                    vmbreak;
                                }
                            }
                        }
                    } else if (ttisstring(rb)) {
                        const vmvalueinfo *v = vm_TableGetStringInline(h, tsvalue(rb));
                        if (!ttisnil(v) && !IsWatchedIndexKey(L, h, tsvalue(rb))) {
                            vm_CopyValue(const_cast<vmvalueinfo *>(v), rc);
                            vmbreak;
                        }
                    }
                }
                SAVEPC();
                vm_SetTableValue(L, ra, rb, rc);
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_NEWTABLE) {
                const int b = GETARG_B(i);
                const uint64_t size = uint64_t(b & 7) << ((b >> 3) & 31);
                // Sizes beyond the array limit go on to the table's own refusal.
                const int narray = size > (uint64_t(1) << 24) ? (1 << 24) + 1 : int(size);
                SAVEPC();
                sethvalue(RA(), vm_CreateTable(L, narray, GETARG_C(i)));
                vm_CheckGC(L);
                RELOAD();
                vmbreak_slow;
            }

#define ARITH_CASE(opname, event, expr)                                                                      \
    vmcase(opname) {                                                                                         \
        const vmvalueinfo *rb = RKB();                                                                       \
        const vmvalueinfo *rc = RKC();                                                                       \
        if (VM_LIKELY(ttisnumber(rb) && ttisnumber(rc))) {                                                   \
            const double nb = rb->value.n, nc = rc->value.n;                                                 \
            setnvalue(RA(), (expr));                                                                         \
            vmbreak;                                                                                         \
        }                                                                                                    \
        SAVEPC();                                                                                            \
        vm_ArithFallback(L, RA(), rb, rc, event);                                                            \
        RELOAD();                                                                                            \
        vmbreak_slow;                                                                                        \
    }
            ARITH_CASE(OP_ADD, VM_TM_ADD, nb + nc)
            ARITH_CASE(OP_SUB, VM_TM_SUB, nb - nc)
            ARITH_CASE(OP_MUL, VM_TM_MUL, nb * nc)
            ARITH_CASE(OP_DIV, VM_TM_DIV,
                       (nc != 0 ? nb / nc : (SAVEPC(), vm_ArithNumbers(L, VM_TM_DIV, nb, nc))))
            ARITH_CASE(OP_IDIV, VM_TM_DIVINT,
                       (PlainIntegerDivisor(nc) ? IntegerDivide(VM_TM_DIVINT, nb, nc)
                                                : (SAVEPC(), vm_ArithNumbers(L, VM_TM_DIVINT, nb, nc))))
            ARITH_CASE(OP_MOD, VM_TM_MOD,
                       (PlainIntegerDivisor(nc) ? IntegerDivide(VM_TM_MOD, nb, nc)
                                                : (SAVEPC(), vm_ArithNumbers(L, VM_TM_MOD, nb, nc))))
            ARITH_CASE(OP_SHL, VM_TM_LSH,
                       double(uint32_t(vm_NumberToUInt32(nb) << (vm_NumberToInt64(nc) & 31))))
            ARITH_CASE(OP_SHR, VM_TM_RSH, double(vm_NumberToUInt32(nb) >> (vm_NumberToInt64(nc) & 31)))
            ARITH_CASE(OP_BOR, VM_TM_OR, double(vm_NumberToUInt32(nb) | vm_NumberToUInt32(nc)))
            ARITH_CASE(OP_BAND, VM_TM_AND, double(vm_NumberToUInt32(nb) & vm_NumberToUInt32(nc)))
            ARITH_CASE(OP_BXOR, VM_TM_XOR, double(vm_NumberToUInt32(nb) ^ vm_NumberToUInt32(nc)))
            ARITH_CASE(OP_POW, VM_TM_POW, vm_ArithNumbers(L, VM_TM_POW, nb, nc))
#undef ARITH_CASE

            // ADD and SUB of a register and a number constant.
#define ARITHK_CASE(opname, event, op)                                                                       \
    vmcase(opname) {                                                                                         \
        const vmvalueinfo *rb = RB();                                                                        \
        if (VM_LIKELY(ttisnumber(rb))) {                                                                     \
            setnvalue(RA(), rb->value.n op KC()->value.n);                                                   \
            vmbreak;                                                                                         \
        }                                                                                                    \
        SAVEPC();                                                                                            \
        vm_ArithFallback(L, RA(), rb, KC(), event);                                                          \
        RELOAD();                                                                                            \
        vmbreak_slow;                                                                                        \
    }
            ARITHK_CASE(OP_ADDK, VM_TM_ADD, +)
            ARITHK_CASE(OP_SUBK, VM_TM_SUB, -)
#undef ARITHK_CASE

            // ADD and SUB of two registers.
#define ARITHRR_CASE(opname, event, op)                                                                      \
    vmcase(opname) {                                                                                         \
        const vmvalueinfo *rb = RB();                                                                        \
        const vmvalueinfo *rc = RC();                                                                        \
        if (VM_LIKELY(ttisnumber(rb) && ttisnumber(rc))) {                                                   \
            setnvalue(RA(), rb->value.n op rc->value.n);                                                     \
            vmbreak;                                                                                         \
        }                                                                                                    \
        SAVEPC();                                                                                            \
        vm_ArithFallback(L, RA(), rb, rc, event);                                                            \
        RELOAD();                                                                                            \
        vmbreak_slow;                                                                                        \
    }
            ARITHRR_CASE(OP_ADDRR, VM_TM_ADD, +)
            ARITHRR_CASE(OP_SUBRR, VM_TM_SUB, -)
#undef ARITHRR_CASE

            vmcase(OP_NEG) {
                const vmvalueinfo *rb = RB();
                if (VM_LIKELY(ttisnumber(rb))) {
                    setnvalue(RA(), -rb->value.n);
                    vmbreak;
                }
                SAVEPC();
                vm_UnaryFallback(L, RA(), rb, VM_TM_UNM);
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_NOT) {
                setnvalue(RA(), vm_IsFalse(RB()) ? 1.0 : 0.0);
                vmbreak;
            }
            vmcase(OP_BNOT) {
                const vmvalueinfo *rb = RB();
                if (VM_LIKELY(ttisnumber(rb))) {
                    setnvalue(RA(), double(~vm_NumberToUInt32(rb->value.n)));
                    vmbreak;
                }
                SAVEPC();
                vm_UnaryFallback(L, RA(), rb, VM_TM_NOT);
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_CONCAT) {
                const int b = GETARG_B(i);
                const int c = GETARG_C(i);
                SAVEPC();
                vm_ConcatValues(L, c - b + 1, base + c);
                RELOAD();
                vm_CopyValue(RA(), base + b);
                vm_CheckGC(L);
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_JUMP) {
                if (GETARG_G(i) == int(VM_JUMP_GOSUB)) {
                    SAVEPC();
                    GosubPush(L, CL()->p, pc - CL()->p->code);
                }
                const int offset = GETARG_J(i);
                pc += offset;
                if (offset < 0) POLLTICK();
                vmbreak;
            }
            vmcase(OP_EQ) {
                const vmvalueinfo *rb = RKB();
                const vmvalueinfo *rc = RKC();
                if (VM_LIKELY(rb->tt == rc->tt && (rb->tt == VMT_NUMBER || rb->tt == VMT_STRING))) {
                    const bool eq =
                        rb->tt == VMT_NUMBER ? rb->value.n == rc->value.n : rb->value.gc == rc->value.gc;
                    TESTJUMP(eq);
                    vmbreak;
                }
                SAVEPC();
                const int eq = vm_EqualValues(L, rb, rc);
                RELOAD();
                TESTJUMP(eq);
                vmbreak_slow;
            }
            vmcase(OP_LTK) {
                // LT of a register and a number constant; anything but a number in the register takes
                // the general path.
                const vmvalueinfo *rb = RB();
                const vmvalueinfo *rc = KC();
                if (VM_LIKELY(ttisnumber(rb))) {
                    TESTJUMP(rb->value.n < rc->value.n);
                    vmbreak;
                }
                goto lessthan; // the general form decodes the same operands
            }
            vmcase(OP_LT) lessthan : {
                const vmvalueinfo *rb = RKB();
                const vmvalueinfo *rc = RKC();
                if (VM_LIKELY(ttisnumber(rb) && ttisnumber(rc))) {
                    TESTJUMP(rb->value.n < rc->value.n);
                    vmbreak;
                }
                SAVEPC();
                const int lt = vm_LessThanValues(L, rb, rc, 1);
                RELOAD();
                TESTJUMP(lt);
                vmbreak_slow;
            }
            vmcase(OP_LE) {
                const vmvalueinfo *rb = RKB();
                const vmvalueinfo *rc = RKC();
                if (VM_LIKELY(ttisnumber(rb) && ttisnumber(rc))) {
                    TESTJUMP(rb->value.n <= rc->value.n);
                    vmbreak;
                }
                SAVEPC();
                const int le = vm_LessEqualValues(L, rb, rc);
                RELOAD();
                TESTJUMP(le);
                vmbreak_slow;
            }
            vmcase(OP_TEST) {
                const vmvalueinfo *rb = RB();
                if (int(vm_IsFalse(rb)) == GETARG_C(i)) {
                    pc++;
                } else {
                    vm_CopyValue(RA(), rb);
                    TAKEJUMP();
                }
                vmbreak;
            }
            vmcase(OP_CALL) {
                // The common call of a script function with fixed parameters and room for its frame:
                // the callee's frame is pushed here and its first instruction runs next in this loop.
                POLLTICK();
                vmvalueinfo *ra = RA();
                const int b = GETARG_B(i);
                vmvalueinfo *top = b != 0 ? ra + b : L->top;
                const vmprotoinfo *p;
                vmvalueinfo *ntop;
                // (The frame's slots, and the one above that the clearing may touch, lie below
                // stack_last.)
                if (VM_LIKELY(ttisfunction(ra) && clvalue(ra)->h.fixedparams && ci + 1 != L->end_ci &&
                              (ntop = ra + 1 + (p = clvalue(ra)->l.p)->maxstacksize) < L->stack_last &&
                              !(L->hookmask & VM_MASK_CALL))) {
                    // Everything is read into locals before the first store (stores could alias it).
                    // The state's frame and base are published at the next call-out.
                    const vminstruction *code = p->code;
                    const vmvalueinfo *pk = p->k;
                    vmvalueinfo *nbase = ra + 1;
                    vmvalueinfo *argsend = nbase + p->numparams;
                    SUSPENDCALLER(ci);
                    vmframeinfo *nci = ci + 1;
                    nci->base = nbase;
                    nci->top = ntop;
                    nci->savedpc = code;
                    nci->state = VM_CI_INTERPRETED;
                    nci->tailcalls = 0;
                    L->top = ntop;
                    // Arguments beyond the parameters are dropped; the registers above become nil.
                    vm_ClearFrameSlots(top < argsend ? top : argsend, ntop);
                    // Enter the new frame at once: nothing has called out since the last check of the
                    // user-abort flag and the hook mask.
                    SETKB(pk);
                    pc = code;
                    ci = nci;
                    base = nbase;
                    vmbreak;
                }
                goto anycall;
            }
            vmcase(OP_TAILCALL) vmcase(OP_CALLCATCH) vmcase(OP_TAILCALLCATCH) {
                POLLTICK();
            anycall:
                const int op = GET_OPCODE(i);
                vmvalueinfo *ra = RA();
                const int b = GETARG_B(i);
                vmvalueinfo *top = b != 0 ? ra + b : L->top;
                SAVEPC();
                const vmprotoinfo *p;
                if (VM_LIKELY(ttisfunction(ra) && !clvalue(ra)->h.isnative &&
                              !(p = clvalue(ra)->l.p)->is_vararg && L->end_ci - L->ci > 1 &&
                              L->stack_last - top > p->maxstacksize)) {
                    // A script function with fixed parameters, with room for its frame: the new frame is
                    // built here (as vm_PrepareCall would build it).
                    vmframeinfo *nci = vm_PushScriptFrame(L, p, ra, top);
                    if (VM_LIKELY(op == OP_CALL || op == OP_CALLCATCH)) {
                        SUSPENDCALLER(nci - 1);
                        if (VM_LIKELY(!(L->hookmask & VM_MASK_CALL))) {
                            // Enter the new frame at once: nothing has called out since the last
                            // check of the user-abort flag and the hook mask.
                            nci->state = VM_CI_INTERPRETED;
                            SETK(p);
                            pc = nci->savedpc;
                            ci = nci;
                            base = nci->base;
                            vmbreak;
                        }
                        goto callentry;
                    }
                } else {
                    L->top = top;
                    // (The callee may move the stack: the running function is taken from it now.)
                    const vmprotoinfo *const cp = CL()->p;
                    // The runtime computes label distances from this position.
                    vm_Runtime.callposition = int(pc - cp->code);
                    int code = 0;
                    vmvalueinfo *first =
                        vm_PrepareCall(L, ra, &code, op == OP_CALLCATCH || op == OP_TAILCALLCATCH);
                    if (first != nullptr) {
                        // A native callee ran; the next backward jump or call polls when it was long.
                        vm_PollTick(VM_POLL_NATIVE_WEIGHT);
                        if (code != 0 && code != ERR_YIELD) ExecError(L, code);
                        if (vm_IsLabelMarker(first)) {
                            const ptrdiff_t here = pc - cp->code;
                            const ptrdiff_t back = first == &vm_LabelMarkerAfter ? here : here - 2;
                            const ptrdiff_t target = here + vm_Runtime.labeldistance;
                            // A label is always inside the running function's code.
                            if (back < 0 || target < 0 || target >= cp->sizecode)
                                vm_RaiseError(L, ERR_INTERNAL);
                            GosubPush(L, cp, back);
                            pc = cp->code + target;
                        } else if (first > L->top) {
                            // The command yielded: the caller continues after the call on resume.
                            vmframeinfo *caller = L->ci - 1;
                            caller->savedpc = pc;
                            caller->state = VM_CI_SAVEDPC;
                            return nullptr;
                        }
                        const int c = GETARG_C(i);
                        vm_FinishCall(L, c - 1, first);
                        if (c != 0) L->top = L->ci->top;
                        if (code == ERR_YIELD) vm_Throw(L, ERR_YIELD);
                        RELOAD();
                        vmbreak_slow;
                    }
                }
                if (op == OP_CALL || op == OP_CALLCATCH) {
                    SUSPENDCALLER(L->ci - 1);
                    goto callentry;
                }
                {
                    // Tail call: the callee replaces the running frame.
                    vmframeinfo *nci = L->ci;
                    ci = nci - 1;
                    if (L->openupval && L->openupval->v >= ci->base) vm_CloseUpvalues(L, ci->base);
                    vmvalueinfo *dst = ci->base - 1;
                    for (const vmvalueinfo *src = nci->base - 1; src < L->top;) vm_CopyValue(dst++, src++);
                    ci->top = L->top = dst;
                    ci->savedpc = nci->savedpc;
                    ci->tailcalls++;
                    ci->state = VM_CI_SAVEDPC;
                    L->ci = ci;
                    L->base = ci->base;
                    goto callentry;
                }
            }
            vmcase(OP_GOSUBRETURN) {
                // RETURN with C = 1, the return from a GOSUB subroutine: only to a position of this
                // same function.
                if (vm_GosubDepth == 0) {
                    SAVEPC();
                    vm_RaiseError(L, ERR_RETWOGOSUB);
                }
                const vmgosubentry &e = vm_GosubStack[vm_GosubDepth - 1];
                if (e.proto != CL()->p || e.pc < 0 || e.pc >= CL()->p->sizecode) {
                    SAVEPC();
                    vm_RaiseError(L, ERR_RETWOGOSUB);
                }
                vm_GosubDepth--;
                pc = CL()->p->code + e.pc;
                vmbreak;
            }
            vmcase(OP_RETURN) {
                // (C is not 1: the loader gave those returns their own form.)
                vmvalueinfo *ra = RA();
                const int b = GETARG_B(i);
                if (L->openupval && L->openupval->v >= base) vm_CloseUpvalues(L, base);
                vmframeinfo *caller = ci - 1;
                if (VM_UNLIKELY(!(caller->state & VM_CI_CALLING) || (L->hookmask & VM_MASK_RET))) {
                    if (b != 0) L->top = ra + b - 1;
                    SAVEPC();
                    ci->state = VM_CI_SAVEDPC;
                    if (!(caller->state & VM_CI_CALLING)) return ra; // entered from native code
                    const int wanted = caller->nresults;
                    vm_FinishCall(L, wanted, ra);
                    if (wanted >= 0) L->top = caller->top;
                    goto retentry;
                }
                // Back to the caller in this loop: its results go where its function was. (The caller's
                // record is read before the results are stored, which could alias it.)
                const int wanted = caller->nresults;
                vmvalueinfo *const cbase = caller->base;
                vmvalueinfo *const ctop = caller->top;
                const vminstruction *const cpc = caller->savedpc;
                kb = caller->rkbase;
                vmvalueinfo *res = base - 1;
                if (wanted == 0) {
                    L->top = ctop; // a call made for its effect
                } else if (wanted == 1 && b >= 2) {
                    vm_CopyValue(res, ra); // the usual single result
                    L->top = ctop;
                } else {
                    const int nres = b != 0 ? b - 1 : int(L->top - ra);
                    if (wanted < 0) {
                        for (int n = 0; n < nres; n++) vm_CopyValue(res + n, ra + n);
                        L->top = res + nres;
                    } else {
                        int n = 0;
                        for (; n < wanted && n < nres; n++) vm_CopyValue(res + n, ra + n);
                        for (; n < wanted; n++) setnilvalue(res + n);
                        L->top = ctop;
                    }
                }
                // Re-enter the caller: nothing has called out since the last check of the user-abort
                // flag and the hook mask. Its calling mark goes: a function that a metamethod or a
                // hook runs on top of it in a nested loop must return there, not here. (Its saved
                // pc is its position until it calls out again.)
                caller->state = VM_CI_INTERPRETED;
                ci = caller;
                base = cbase;
                pc = cpc;
                vmbreak;
            }
            vmcase(OP_FORSTEP) {
                vmvalueinfo *ra = RA();
                if (VM_UNLIKELY(!(ttisnumber(ra) && ttisnumber(ra + 1) && ttisnumber(ra + 2)))) {
                    SAVEPC();
                    ForStepOperands(L, ra);
                }
                const double step = ra[2].value.n;
                const double index = ra->value.n + step;
                const double limit = ra[1].value.n;
                // (Two plain branches: the select of one comparison costs three instructions more.)
                if (VM_LIKELY(step > 0)) {
                    if (!(index <= limit)) vmbreak;
                } else if (!(index >= limit)) {
                    vmbreak;
                }
                ra->value.n = index;
                pc += ptrdiff_t(GETARG_Bx(i)) - VM_MAXARG_SBX;
                POLLTICK();
                vmbreak;
            }
            vmcase(OP_FORCALL) {
                const int a = GETARG_A(i);
                const int c = GETARG_C(i);
                SAVEPC();
                // The call area and its results lie above the loop variables; make sure they exist even
                // for odd operands.
                const int need = a + c + 3 + (c + 1 > 3 ? c + 1 : 3);
                if (L->stack_last - base <= need) {
                    L->top = L->ci->top;
                    vm_CheckStack(L, need);
                    RELOAD();
                }
                vmvalueinfo *cb = base + a + c + 3;
                vm_CopyValue(cb, base + a);
                vm_CopyValue(cb + 1, base + a + 1);
                vm_CopyValue(cb + 2, base + a + 2);
                L->top = cb + 3;
                const int code = vm_DoCall(L, cb, c + 1);
                RELOAD();
                if (code != 0 && code != ERR_YIELD) ExecError(L, code);
                L->top = L->ci->top;
                cb = base + a + c + 3;
                vmvalueinfo *ra = base + a;
                for (int j = 0; j <= c; j++) vm_CopyValue(ra + 2 + j, cb + j);
                if (code == ERR_YIELD) vm_Throw(L, ERR_YIELD);
                if (ttisnil(ra + 2))
                    pc++;
                else
                    TAKEJUMP();
                vmbreak_slow;
            }
            vmcase(OP_FORTABLE) {
                vmvalueinfo *ra = RA();
                if (ttistable(ra)) {
                    SAVEPC();
                    vm_CopyValue(ra + 1, ra);
                    if (ttistable(&L->globals))
                        vm_CopyValue(
                            ra, vm_TableGetStringInline(hvalue(&L->globals), vm_InternString(L, "next", 4)));
                    else
                        setnilvalue(ra);
                }
                pc += GETARG_sBx(i);
                vmbreak;
            }
            vmcase(OP_SETITEMS) vmcase(OP_SETITEMSTOP) {
                vmvalueinfo *ra = RA();
                if (VM_UNLIKELY(!ttistable(ra))) goto aborted; // never produced by the compiler
                const int bx = GETARG_Bx(i);
                int n;
                if (GET_OPCODE(i) == OP_SETITEMS) {
                    n = (bx & 31) + 1;
                } else {
                    n = int(L->top - ra) - 1;
                    L->top = ci->top;
                }
                SAVEPC();
                vmtableinfo *h = hvalue(ra);
                const int first = bx & ~31;
                for (; n > 0; n--) vm_CopyValue(vm_TableSetIndex(L, h, first + n - 1), ra + n);
                vmbreak;
            }
            vmcase(OP_CLOSEUPV) {
                vmvalueinfo *ra = RA();
                if (L->openupval && L->openupval->v >= ra) vm_CloseUpvalues(L, ra);
                vmbreak;
            }
            vmcase(OP_CLOSURE) {
                SAVEPC();
                vmprotoinfo *p = CL()->p->p[GETARG_Bx(i)];
                const int nup = p->nups;
                vmclosureinfo *ncl = vm_NewScriptClosure(L, nup, &CL()->g);
                ncl->l.p = p;
                ncl->h.fixedparams = !p->is_vararg;
                for (int j = 0; j < nup; j++, pc++) {
                    const int b = GETARG_B(*pc);
                    if (GET_OPCODE(*pc) == OP_GETUPV) {
                        if (VM_UNLIKELY(b >= CL()->h.nupvalues)) vm_RaiseError(L, ERR_BADBYTECODE);
                        ncl->l.upvals[j] = CL()->upvals[b];
                    } else {
                        ncl->l.upvals[j] = vm_FindOpenUpvalue(L, base + b);
                    }
                }
                setclvalue(RA(), ncl);
                SAVEPC();
                vm_CheckGC(L);
                RELOAD();
                vmbreak_slow;
            }
            vmcase(OP_GETMETHOD) {
                // METHOD with a string constant name: the method that the name's index cache knows
                // for this very object (one tag and one epoch compare); anything else takes the
                // general path.
                const vmvalueinfo *rb = RB();
                const vmindexcacheinfo *e = vm_IndexCacheEntry(CL()->p, GETARG_C(i) - VM_RK_CONSTBASE);
                if (VM_LIKELY(e && ttistable(rb) && e->tag == hvalue(rb)->tag && e->epoch == vm_IndexEpoch)) {
                    const vmvalueinfo *v = e->slot;
                    if (VM_LIKELY(!ttisnil(v))) {
                        // Self goes first: whether RA or RA + 1 is RB, self is read before its slot
                        // is written.
                        vmvalueinfo *ra = RA();
                        vm_CopyValue(ra + 1, rb);
                        vm_CopyValue(ra, v);
                        vmbreak;
                    }
                }
                goto method;
            }
            vmcase(OP_METHOD) method : {
                vmvalueinfo *rb = RB();
                const uint32_t coffset = OperandOffset<VM_POS_C>(i);
                const int k = ConstantIndex(coffset);
                // The usual method lies in the class table that "__index" names, and its name is a
                // constant: the constant's index cache knows its slot for this very object (one tag
                // compare). Only a string key ever fills an entry.
                vmindexcacheinfo *e = k >= 0 ? vm_IndexCacheEntry(CL()->p, k) : nullptr;
                if (VM_LIKELY(e && ttistable(rb))) {
                    const vmvalueinfo *v = vm_IndexCacheSameTable(e, hvalue(rb));
                    if (VM_LIKELY(!ttisnil(v))) {
                        // The method lies in a table, never on the stack. Self goes first: whether RA
                        // or RA + 1 is RB, self is read before its slot is written.
                        vmvalueinfo *ra = RA();
                        vm_CopyValue(ra + 1, rb);
                        vm_CopyValue(ra, v);
                        vmbreak;
                    }
                }
                const vmvalueinfo *rc = RKAt(base, kb, coffset);
                if (VM_UNLIKELY(!ttisstring(rc))) goto aborted; // never produced by the compiler
                if (VM_LIKELY(ttistable(rb))) {
                    vmtableinfo *h = hvalue(rb);
                    // Else the object's own key, or the cache's slot for objects of the same
                    // metatable, or the look-up along the chain.
                    const vmvalueinfo *v = vm_TableGetStringInline(h, tsvalue(rc));
                    if (ttisnil(v) && (!e || ttisnil(v = vm_IndexCacheSameClass(e, h)))) {
                        SAVEPC();
                        v = vm_IndexChainGet(L, CL()->p, k, h, tsvalue(rc));
                    }
                    if (VM_LIKELY(!ttisnil(v))) {
                        vmvalueinfo *ra = RA();
                        vm_CopyValue(ra + 1, rb);
                        vm_CopyValue(ra, v);
                        vmbreak;
                    }
                    const vmvalueinfo self = *rb;
                    SAVEPC();
                    const vmvalueinfo key = *rc;
                    const vmvalueinfo *tm = vm_FastEvent(L, h->metatable, VM_TM_INDEX);
                    vmvalueinfo r;
                    if (!tm)
                        setnilvalue(&r);
                    else if (ttisfunction(tm))
                        r = vm_CallMetaResult(L, tm, &self, &key);
                    else
                        r = *vm_GetTableValue(L, tm, &key, 1);
                    RELOAD();
                    vmvalueinfo *ra = RA();
                    vm_CopyValue(ra, &r);
                    vm_CopyValue(ra + 1, &self);
                    vmbreak_slow;
                }
                const vmvalueinfo self = *rb;
                SAVEPC();
                const vmvalueinfo r = *vm_GetTableValue(L, rb, rc, 0);
                RELOAD();
                vmvalueinfo *ra = RA();
                vm_CopyValue(ra, &r);
                vm_CopyValue(ra + 1, &self);
                vmbreak_slow;
            }
            vmdefault {
                // Opcodes 45..63 have no meaning and are skipped.
                vmbreak;
            }
        }
    }

aborted:
    // The loop ends without results; the frame keeps a valid position.
    SAVEPC();
    ci->state = VM_CI_SAVEDPC;
    return nullptr;

#undef vmdispatch
#undef vmcase
#undef vmdefault
#undef vmbreak
#undef vmbreak_slow
#undef SETHOOKED
#undef SAVEPC
#undef PUBLISH
#undef CL
#undef RELOAD
#undef RA
#undef RB
#undef RC
#undef RKB
#undef KBX
#undef KB
#undef KC
#undef SETK
#undef SETKB
#undef RKC
#undef TAKEJUMP
#undef TESTJUMP
#undef POLLTICK
#undef SUSPENDCALLER
}
