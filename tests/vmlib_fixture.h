// A virtual machine with one script library registered, for tests that call its commands the way
// the interpreter calls them (arguments pushed, results left on the stack).
#pragma once

#include "core/args.h"
#include "core/errors/errors.h"
#include "core/objects.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

// A machine with one library registered through its init (the globals table pushed), and calls of
// its commands.
class VmLibraryTest : public ::testing::Test {
protected:
    void OpenWith(int (*init)(vmstateinfo *)) {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_SetCurrentState(L);
        ConnectErrorArguments();
        ASSERT_EQ(Run([init](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (init(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void Close() {
        FreeObjectTypeRegistry();
        FreeCommandTables();
        vm_CloseState(L);
        vm_SetCurrentState(nullptr);
    }

    int Run(const std::function<void(vmstateinfo *)> &body) {
        return vm_RunProtected(
            L,
            [](vmstateinfo *S, void *data) {
                (*static_cast<const std::function<void(vmstateinfo *)> *>(data))(S);
            },
            const_cast<std::function<void(vmstateinfo *)> *>(&body));
    }

    // Calls a global command with the arguments that push pushes; its results stay on the stack
    // (results holds their count). Returns the command's error code, 0 on success.
    int Call(const char *name, const std::function<void(vmstateinfo *)> &push = nullptr) {
        int code = -999;
        results = 0;
        const int status = Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            std::string lower = name; // commands are registered in lower case
            for (char &ch : lower) ch = char(tolower(static_cast<unsigned char>(ch)));
            vm_PushString(S, lower.c_str());
            vm_GetTable(S, VM_GLOBALSINDEX);
            if (push) push(S);
            code = vm_Call(S, vm_GetTop(S) - 1, -1);
            results = vm_GetTop(S);
        });
        return status != 0 ? status : code;
    }

    // The first result as a number (0 when there is none).
    double Result(int i = 1) { return results >= i ? vm_ToNumber(L, i) : 0; }
    std::string ResultText(int i = 1) {
        return results >= i && vm_IsString(L, i) ? std::string(vm_ToString(L, i), vm_GetStringLength(L, i))
                                                 : "";
    }

    static void PushGlobal(vmstateinfo *S, const char *name) {
        vm_PushString(S, name);
        vm_GetTable(S, VM_GLOBALSINDEX);
    }
    // Stores the first result as a global.
    void KeepResult(const char *name) {
        Run([&](vmstateinfo *S) {
            vm_PushString(S, name);
            vm_PushValue(S, 1);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    }
    // A list global of numbers and strings at indices 0.. (a string starting with '$' is text).
    void MakeList(const char *name, const std::vector<std::string> &items) {
        Run([&](vmstateinfo *S) {
            vm_PushString(S, name);
            vm_NewTable(S);
            for (size_t i = 0; i < items.size(); i++) {
                if (!items[i].empty() && items[i][0] == '$')
                    vm_PushString(S, items[i].c_str() + 1);
                else
                    vm_PushNumber(S, std::stod(items[i]));
                vm_RawSetIndex(S, -2, int(i));
            }
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
    }
    // The items 0..n-1 of a list global, numbers printed as integers, joined by blanks.
    std::string ListText(const char *name, int n) {
        std::string text;
        Run([&](vmstateinfo *S) {
            PushGlobal(S, name);
            for (int i = 0; i < n; i++) {
                vm_RawGetIndex(S, -1, i);
                if (i) text += ' ';
                if (vm_GetType(S, -1) == VMT_NUMBER)
                    text += std::to_string(int64_t(vm_ToNumber(S, -1)));
                else if (vm_GetType(S, -1) == VMT_STRING)
                    text += vm_ToString(S, -1);
                else
                    text += "nil";
                vm_SetTop(S, -2);
            }
            vm_SetTop(S, -2);
        });
        return text;
    }

    vmstateinfo *L = nullptr;
    int results = 0;
};
