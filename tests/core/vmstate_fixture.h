// A virtual machine state for tests of runtime functions that use the native stack API; test
// bodies run inside a protected run, as commands do.
#pragma once

#include "core/errors/errors.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <functional>

class VmStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
        vm_SetCurrentState(L);
        ConnectErrorArguments();
    }
    void TearDown() override {
        vm_CloseState(L);
        vm_SetCurrentState(nullptr);
    }
    // Runs the body protected; returns 0 or the error code that ended it.
    int Run(const std::function<void(vmstateinfo *)> &body) {
        return vm_RunProtected(
            L,
            [](vmstateinfo *S, void *data) {
                (*static_cast<const std::function<void(vmstateinfo *)> *>(data))(S);
            },
            const_cast<std::function<void(vmstateinfo *)> *>(&body));
    }
    vmstateinfo *L = nullptr;
};
