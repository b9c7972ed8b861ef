// The display, bgpic, graphics and brush libraries in one machine on the dummy video driver, as the
// player has them.
#pragma once

#include "display/bgpic_fixture.h"
#include "draw/graphics/graphicslib.h"
#include "image/brushlib.h"

class DrawLibrariesTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitGraphicsLibrary(S) != 0 || InitBrushLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        Run([](vmstateinfo *S) {
            FreeBrushLibrary(S);
            FreeGraphicsLibrary(S);
        });
        BGPicTest::TearDown();
    }
    // Calls a command with number arguments.
    int Numbers(const char *command, const std::vector<double> &args) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
};
