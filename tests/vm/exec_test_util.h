// Helpers of the interpreter, call, coroutine and value tests: a fresh machine per test with the
// runtime links reset, assembling and running programs, pushing arguments, reading results, and
// building tables, metatables and native functions that stay reachable (the tests also run with a
// collection at every check point).
#pragma once

#include "ksasm/ksasm.h"
#include "vm/internal/call.h"
#include "vm/internal/chunk.h"
#include "vm/internal/object.h"
#include "vm/internal/opcodes.h"
#include "vm/internal/value.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace exec_test {

// An argument or expected value: nil, a number or a string.
struct Val {
    enum Kind { Nil, Num, Str } kind = Nil;
    double n = 0;
    std::string s;
    Val() = default;
    Val(double v) : kind(Num), n(v) {}
    Val(int v) : kind(Num), n(v) {}
    Val(const char *v) : kind(Str), s(v) {}
    Val(const std::string &v) : kind(Str), s(v) {}
};
inline const Val kNil{};

struct ChunkSource {
    const std::vector<uint8_t> *bytes;
    bool done;
};

inline const char *ChunkReader(vmstateinfo *, void *data, size_t *size) {
    auto *s = static_cast<ChunkSource *>(data);
    if (s->done) {
        *size = 0;
        return nullptr;
    }
    s->done = true;
    *size = s->bytes->size();
    return reinterpret_cast<const char *>(s->bytes->data());
}

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLinks();
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) vm_CloseState(L);
        ResetLinks();
    }
    static void ResetLinks() {
        vm_Runtime = vmruntimeinfo{};
        vm_UserAbort = 0;
        vm_GosubDepth = 0;
    }

    // Assembles text, loads it (with the loader's verification) and pushes the main function.
    ::testing::AssertionResult Load(const std::string &text) {
        std::vector<uint8_t> chunk;
        ksasm::Error e;
        if (!ksasm::Assemble(text, &chunk, &e))
            return ::testing::AssertionFailure() << "assembler: " << e.line << ": " << e.message;
        ChunkSource src = {&chunk, false};
        const int status = vm_Load(L, ChunkReader, &src, "test");
        if (status != 0) return ::testing::AssertionFailure() << "load failed with " << status;
        return ::testing::AssertionSuccess();
    }

    void Push(const Val &v) {
        switch (v.kind) {
        case Val::Nil: vm_PushNil(L); break;
        case Val::Num: vm_PushNumber(L, v.n); break;
        case Val::Str: vm_PushStringLen(L, v.s.data(), v.s.size()); break;
        }
    }

    // Runs a program with arguments; all its results stay on the stack (Result(0) is the first).
    // Returns 0 or the error code.
    int Run(const std::string &text, const std::vector<Val> &args = {}) {
        vm_SetTop(L, 0);
        if (::testing::AssertionResult r = Load(text); !r) {
            ADD_FAILURE() << "program did not load: " << r.message();
            return -1;
        }
        for (const Val &a : args) Push(a);
        const int status = vm_ProtectedCall(L, int(args.size()), -1, 0);
        results = vm_GetTop(L);
        return status;
    }

    // Calls the global function name with arguments, keeping all results.
    int CallGlobal(const char *name, const std::vector<Val> &args = {}) {
        vm_SetTop(L, 0);
        PushGlobal(name);
        for (const Val &a : args) Push(a);
        const int status = vm_ProtectedCall(L, int(args.size()), -1, 0);
        results = vm_GetTop(L);
        return status;
    }

    vmvalueinfo *Result(int n) { return L->base + n; }
    double Num(int n) {
        EXPECT_LT(n, results);
        EXPECT_EQ(Result(n)->tt, VMT_NUMBER);
        return Result(n)->value.n;
    }
    std::string Str(int n) {
        EXPECT_LT(n, results);
        if (Result(n)->tt != VMT_STRING) {
            ADD_FAILURE() << "result " << n << " has type " << Result(n)->tt;
            return "";
        }
        return std::string(tsvalue(Result(n))->data(), tsvalue(Result(n))->len());
    }
    ::testing::AssertionResult Is(int n, const Val &v) {
        if (n >= results) return ::testing::AssertionFailure() << "only " << results << " results";
        const vmvalueinfo *o = Result(n);
        switch (v.kind) {
        case Val::Nil:
            if (o->tt == VMT_NIL) return ::testing::AssertionSuccess();
            break;
        case Val::Num:
            if (o->tt == VMT_NUMBER && (o->value.n == v.n || (o->value.n != o->value.n && v.n != v.n)))
                return ::testing::AssertionSuccess();
            break;
        case Val::Str:
            if (o->tt == VMT_STRING && std::string(tsvalue(o)->data(), tsvalue(o)->len()) == v.s)
                return ::testing::AssertionSuccess();
            break;
        }
        return ::testing::AssertionFailure() << "result " << n << " is " << Describe(o);
    }
    static std::string Describe(const vmvalueinfo *o) {
        switch (o->tt) {
        case VMT_NIL: return "nil";
        case VMT_NUMBER: return "number " + std::to_string(o->value.n);
        case VMT_STRING: return "string \"" + std::string(tsvalue(o)->data()) + "\"";
        default: return "type " + std::to_string(o->tt);
        }
    }

    // ---- building values; everything made here is anchored on the stack or in the globals ----

    vmvalueinfo *At(int idx) { return idx > 0 ? L->base + (idx - 1) : L->top + idx; }

    vmtableinfo *PushTable() {
        vm_NewTable(L);
        return hvalue(L->top - 1);
    }
    // Pops the top value into t[key] of the table at idx (no metamethods).
    void SetField(int idx, const char *key) {
        vmvalueinfo *t = idx == VM_GLOBALSINDEX ? &L->globals : At(idx);
        vmvalueinfo k;
        setsvalue(&k, vm_InternText(L, key));
        setobj(vm_TableSet(L, hvalue(t), &k), L->top - 1);
        L->top--;
    }
    void SetIndex(int idx, int key) {
        setobj(vm_TableSetIndex(L, hvalue(At(idx)), key), L->top - 1);
        L->top--;
    }
    // Makes the table at mtidx the metatable of the table or userdata at idx.
    void SetMeta(int idx, int mtidx) {
        vmvalueinfo *o = At(idx);
        vmtableinfo *mt = hvalue(At(mtidx));
        if (ttistable(o))
            vm_SetTableMetatable(hvalue(o), mt);
        else
            uvalue(o)->metatable = mt;
    }
    void SetGlobal(const char *name) { SetField(VM_GLOBALSINDEX, name); }
    void PushGlobal(const char *name) {
        vmvalueinfo k;
        setsvalue(&k, vm_InternText(L, name));
        vm_CheckStack(L, 1);
        setobj(L->top, vm_TableGet(hvalue(&L->globals), &k));
        L->top++;
    }
    void SetGlobalNative(const char *name, vmnativefunc f) {
        vm_PushNativeClosure(L, f, 0);
        SetGlobal(name);
    }
    void SetGlobalValue(const char *name, const Val &v) {
        Push(v);
        SetGlobal(name);
    }
    // Loads a program and stores its main function as a global.
    void DefineGlobalProgram(const char *name, const std::string &text) {
        ASSERT_TRUE(Load(text));
        SetGlobal(name);
    }
    // Reads t[key] of a table value without metamethods.
    static const vmvalueinfo *Field(vmstateinfo *L, const vmvalueinfo *t, const char *key) {
        vmvalueinfo k;
        setsvalue(&k, vm_InternText(L, key));
        return vm_TableGet(hvalue(t), &k);
    }

    vmstateinfo *L = nullptr;
    int results = 0;
};

} // namespace exec_test
