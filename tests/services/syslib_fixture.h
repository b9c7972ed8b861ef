// Virtual machines with the system library registered, for tests that call its commands the way the
// interpreter calls them (arguments pushed, results left on the stack). Values that must live from
// one call to the next are kept as globals.
#pragma once

#include "services/system/system.h"
#include "vmlib_fixture.h"

class SystemLibTest : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitSystemLibrary); }
    void TearDown() override {
        FreeSystemLibrary(L);
        Close();
    }
};
