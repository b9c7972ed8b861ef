// The display, bgpic, graphics and brush libraries in one machine on the dummy video driver, as the
// player has them.
#pragma once

#include "display/bgpic_fixture.h"
#include "display/layers/layers.h"
#include "draw/graphics/graphicslib.h"
#include "image/brush.h"
#include "image/brushlib.h"

#include <cstdint>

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

// The value of a brush's plane at (x, y): its pen, its mask bit (0 or 1) or its alpha.
inline int BrushPlaneAt(vmstateinfo *L, int id, int which, int x, int y) {
    brusharrayinfo *b = nullptr;
    const ksidinfo brush{id, nullptr};
    if (FindBrush(L, &brush, &b, 0) != 0) return -1;
    bitmapinfo *plane = which == 0 ? b->pens : which == 1 ? b->mask : b->alpha;
    uint8_t *px = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = plane ? LockPlanePixels(plane, &px, &bpr, 0) : 0;
    if (!lock) return -1;
    const uint8_t *row = px + size_t(y) * bpr;
    const int v = which == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
    UnlockPlanePixels(lock);
    return v;
}

// The value of a layer block's border plane at (x, y) from the layer image's top-left corner; -1
// when the plane is missing or cannot be locked.
inline int BorderPlaneAt(const layerstateinfo *block, int x, int y) {
    uint8_t *px = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = block->borderalpha ? LockPlanePixels(block->borderalpha, &px, &bpr, 0) : 0;
    if (!lock) return -1;
    const int v = px[size_t(y + block->bordery) * bpr + size_t(x + block->borderx)];
    UnlockPlanePixels(lock);
    return v;
}
