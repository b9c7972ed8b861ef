// The display library with the brush library registered on top of it (the dummy video driver):
// brushes and displays together, as the player has them.
#pragma once

#include "../display/display_fixture.h"

#include "image/brushlib.h"

class BrushDisplayTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitBrushLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        FreeBrushLibrary(L);
        DisplayLibTest::TearDown();
    }
};
