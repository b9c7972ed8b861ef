// A virtual machine with the dos library registered, for tests that call its commands as a script
// does and look at the files they leave behind.
#pragma once

#include "core/args.h"
#include "core/attrs.h"
#include "core/objects.h"
#include "core/vmstate_fixture.h"
#include "platform/tempdir.h"
#include "services/dos/dos.h"
#include "vm/vm_aux.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// One argument of a command call.
struct DosArg {
    enum Kind { Number, String, Nil, Handle, Boolean } kind;
    double number = 0;
    std::string text;
    void *handle = nullptr;
    DosArg(double n) : kind(Number), number(n) {}
    DosArg(int n) : kind(Number), number(n) {}
    DosArg(const char *s) : kind(String), text(s) {}
    DosArg(const std::string &s) : kind(String), text(s) {}
    DosArg(std::nullptr_t) : kind(Nil) {}
    DosArg(void *p) : kind(Handle), handle(p) {}
    static DosArg Bool(bool b) {
        DosArg a(0);
        a.kind = Boolean;
        a.number = b;
        return a;
    }
};

class DosTest : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitDosLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                      SetRuntimeAttr(S, RTATTR_QUIET, 1);
                  }),
                  0);
    }
    void TearDown() override {
        FreeDosLibrary(L);
        FreeCommandTables();
        FreeObjectTypeRegistry();
        VmStateTest::TearDown();
    }

    static void PushArg(vmstateinfo *S, const DosArg &a) {
        switch (a.kind) {
        case DosArg::Number: vm_PushNumber(S, a.number); break;
        case DosArg::String: vm_PushStringLen(S, a.text.data(), a.text.size()); break;
        case DosArg::Nil: vm_PushNil(S); break;
        case DosArg::Handle: vm_PushLightUserdata(S, a.handle); break;
        case DosArg::Boolean: vm_PushBoolean(S, a.number != 0); break;
        }
    }

    // Calls a global command; its results stay on the stack from index 1. Returns the error code
    // (0 on success). more, when given, pushes further arguments after args.
    int Call(const char *name, std::initializer_list<DosArg> args = {},
             const std::function<void(vmstateinfo *)> &more = nullptr) {
        int code = -999;
        int status = Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            vm_PushString(S, name);
            vm_GetTable(S, VM_GLOBALSINDEX);
            for (const DosArg &a : args) PushArg(S, a);
            if (more) more(S);
            code = vm_Call(S, vm_GetTop(S) - 1, -1);
            results = vm_GetTop(S);
        });
        return status != 0 ? status : code;
    }
    // The same with a last argument that is an options table that fill completes.
    int CallWithOptions(const char *name, std::initializer_list<DosArg> args,
                        const std::function<void(vmstateinfo *)> &fill) {
        return Call(name, args, [&](vmstateinfo *S) {
            vm_NewTable(S);
            fill(S);
        });
    }

    std::string Str(int i) {
        size_t n = vm_GetStringLength(L, i);
        return vm_GetType(L, i) == VMT_STRING ? std::string(vm_ToString(L, i), n) : "<not a string>";
    }
    double Num(int i) { return vm_ToNumber(L, i); }

    // Calls a command that must succeed and returns its first result as text.
    std::string CallStr(const char *name, std::initializer_list<DosArg> args) {
        EXPECT_EQ(Call(name, args), 0) << name;
        return results ? Str(1) : "<no result>";
    }
    double CallNum(const char *name, std::initializer_list<DosArg> args) {
        EXPECT_EQ(Call(name, args), 0) << name;
        return results ? Num(1) : -999;
    }

    std::string File(const char *name, const std::string &contents) {
        std::string path = dir / name;
        TempDir::Write(path, contents);
        return path;
    }
    std::string Path(const char *name) { return dir / name; }

    TempDir dir;
    int results = 0;
};
