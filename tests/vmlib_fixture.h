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

    vmstateinfo *L = nullptr;
    int results = 0;
};
