// A machine with the string library registered, and calls of its commands with plain values:
// results come back as text ("3", "\"abc\"", "nil", "table", ...) and failures as their error code.
#pragma once

#include "core/args.h"
#include "core/errors/errors.h"
#include "platform/os/ksos.h"
#include "text/stringlib.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// An argument value.
struct Arg {
    enum Kind { Number, String, Nil, Bool } kind;
    // Also carries a Bool, as 1.0 or 0.0, which PushArg turns back by comparing with 0.
    double n = 0;
    std::string s;
};
inline Arg N(double n) { return {Arg::Number, n, {}}; }
inline Arg S(std::string s) { return {Arg::String, 0, std::move(s)}; }
inline Arg Nil() { return {Arg::Nil, 0, {}}; }
inline Arg B(bool b) { return {Arg::Bool, b ? 1.0 : 0.0, {}}; }

// The values stay empty when error is not 0, so a failed call and a call without results are told
// apart by error alone.
struct CallResult {
    int error = 0;
    std::vector<std::string> values;
};

class StringLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_SetCurrentState(L);
        ConnectErrorArguments();
        // The library is set up with the globals table on top of the stack, and the stack is
        // emptied afterwards so that each test starts at height 0.
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(InitStringLibrary(L), 0);
        vm_SetTop(L, 0);
        // The encoding and the ignore-case switch do not belong to the machine, so a new one would
        // not reset them. They are set here and again in TearDown, which keeps one test's choice
        // from reaching the next.
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        SetIgnoreCase(0);
    }
    void TearDown() override {
        SetIgnoreCase(0);
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        FreeCommandTables();
        vm_CloseState(L);
        vm_SetCurrentState(nullptr);
    }

    // Walks the table up to the entry whose name is null. The match is exact, case included, and
    // an unknown name gives null.
    static vmnativefunc Find(const char *name) {
        for (const commandinfo *c = GetStringCommandTable(); c->name; c++)
            if (strcmp(c->name, name) == 0) return c->fn;
        return nullptr;
    }

    // Strings get quotes around them, so the number 3 and the string "3" give different texts.
    static std::string Describe(vmstateinfo *L, int idx) {
        switch (vm_GetType(L, idx)) {
        case VMT_NIL: return "nil";
        case VMT_BOOLEAN: return vm_ToBoolean(L, idx) ? "true" : "false";
        case VMT_NUMBER: {
            char text[64];
            snprintf(text, sizeof text, "%.14g", vm_ToNumber(L, idx));
            return text;
        }
        // The length is passed explicitly, so a string with zero bytes inside is not cut at the
        // first one.
        case VMT_STRING: return "\"" + std::string(vm_ToString(L, idx), vm_GetStringLength(L, idx)) + "\"";
        case VMT_TABLE: return "table";
        case VMT_FUNCTION: return "function";
        case VMT_LIGHTUSERDATA: return "lightuserdata";
        default: return "?";
        }
    }

    void PushArg(const Arg &a) {
        switch (a.kind) {
        case Arg::Number: vm_PushNumber(L, a.n); break;
        case Arg::String: vm_PushStringLen(L, a.s.data(), a.s.size()); break;
        case Arg::Nil: vm_PushNil(L); break;
        case Arg::Bool: vm_PushBoolean(L, a.n != 0); break;
        }
    }

    // Calls the command with the values that are on the stack above the function at base.
    CallResult CallPushed(int base) {
        CallResult r;
        // The function sits at base + 1. With base 0 and two arguments the top is 3, which gives 3
        // - 0 - 1 = 2.
        const int nargs = vm_GetTop(L) - base - 1;
        r.error = vm_ProtectedCall(L, nargs, -1, 0);
        if (r.error == 0)
            for (int i = base + 1; i <= vm_GetTop(L); i++) r.values.push_back(Describe(L, i));
        // Dropping everything above base removes the results, or whatever a failure left, so calls
        // can follow one another without the stack growing.
        vm_SetTop(L, base);
        return r;
    }

    // The base is taken before the function is pushed, as CallPushed expects, and the arguments go
    // on in order, the last one on top.
    CallResult Call(const char *name, const std::vector<Arg> &args) {
        const int base = vm_GetTop(L);
        vmnativefunc fn = Find(name);
        EXPECT_NE(fn, nullptr) << name;
        vm_PushNativeClosure(L, fn, 0);
        for (const Arg &a : args) PushArg(a);
        return CallPushed(base);
    }

    vmstateinfo *L = nullptr;
};

// One row of a command table: the results as text, or the error code.
struct CommandCase {
    const char *command;
    std::vector<Arg> args;
    std::vector<std::string> results;
    int error = 0;
};

// Puts ", " between the texts: "1" and "nil" give "1, nil", and an empty list gives an empty
// string.
inline std::string Join(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
}
