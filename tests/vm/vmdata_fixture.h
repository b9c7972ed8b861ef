// A fresh machine per test for the tests of strings, tables and function objects, plus small helpers
// to build values and to run code inside a protected frame.
#pragma once

#include "vm/internal/object.h"

#include <gtest/gtest.h>

namespace vmdata_test {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = vm_OpenState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) vm_CloseState(L);
    }

    vmvalueinfo Num(double n) const {
        vmvalueinfo v;
        setnvalue(&v, n);
        return v;
    }
    vmvalueinfo Str(const char *s) const {
        vmvalueinfo v;
        setsvalue(&v, vm_InternText(L, s));
        return v;
    }
    vmvalueinfo Nil() const {
        vmvalueinfo v;
        setnilvalue(&v);
        return v;
    }

    // Runs f() in a protected frame and returns 0 or the error code it raised.
    template <class F>
    int Protect(F f) {
        return vm_RunProtected(
            L, [](vmstateinfo *, void *d) { (*static_cast<F *>(d))(); }, &f);
    }

    vmstateinfo *L = nullptr;
};

} // namespace vmdata_test
