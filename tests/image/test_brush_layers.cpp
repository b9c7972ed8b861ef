// Brush layers: a layer shows its brush; the brush freed meanwhile keeps drawing under its layer,
// its number is free at once, and it goes with the last layer that shows it.
#include "../display/layers/layer_fixture.h"
#include "image/brush.h"
#include "image/brushlib.h"

namespace {

class BrushLayerTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      if (InitBrushLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
    }
    void TearDown() override {
        FreeDisplayLibraryAtShutdown(L);
        FreeBGPicLibrary(L);
        FreeBrushLibrary(L);
        Close();
        StopLayerEngine();
    }
    int CreateBrush(int id, int size, uint32_t color) {
        return Call("CreateBrush", [=](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushNumber(S, size);
            vm_PushNumber(S, size);
            vm_PushNumber(S, color);
        });
    }
    // A layer that shows brush id (no bitmaps of its own).
    ksLayer *ShowBrush(int id, int32_t x, int32_t y, int32_t size) {
        const ksidinfo source{id, nullptr};
        newlayerinfo r{};
        r.type = KS_TYPE_BRUSH;
        r.source = &source;
        r.x = r.imagex = x, r.y = r.imagey = y;
        r.width = r.height = size;
        r.insertpos = 1; // an explicit position: the layer is drawn at once
        r.key = -1;
        ksLayer *layer = nullptr;
        return CreateLayerItem(L, &r, &layer) == 0 ? layer : nullptr;
    }
    static bool Listed(const brusharrayinfo *b) {
        for (const brusharrayinfo *n = *BrushListHead(); n; n = n->next)
            if (n == b) return true;
        return false;
    }
};

TEST_F(BrushLayerTest, AFreedBrushKeepsDrawingUntilItsLastLayerGoes) {
    OpenLayerDisplay();
    ASSERT_EQ(CreateBrush(5, 6, 0xC01020), 0);
    brusharrayinfo *first = nullptr;
    ksidinfo five{5, nullptr};
    ASSERT_EQ(FindBrush(L, &five, &first, 0), 0);
    ksLayer *a = ShowBrush(5, 2, 2, 6);
    ksLayer *b = ShowBrush(5, 20, 2, 6);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Window(3, 3), 0xC01020u);

    ASSERT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), 0);
    EXPECT_TRUE(Listed(first));
    EXPECT_EQ(first->shown.freepending, 1u);
    // The number is free again at once; the layers still show the old brush.
    ASSERT_EQ(CreateBrush(5, 6, 0x00FF00), 0);
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    EXPECT_EQ(Window(3, 3), 0xC01020u);
    EXPECT_EQ(Window(21, 3), 0xC01020u);

    DeleteLayer(L, a, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(Listed(first)); // b still shows it
    EXPECT_EQ(Window(3, 3), 0x202020u);
    DeleteLayer(L, b, 0, nullptr, nullptr, 0);
    EXPECT_FALSE(Listed(first));
    EXPECT_EQ(Window(21, 3), 0x202020u);
}

TEST_F(BrushLayerTest, ABrushPartLayerShowsItsPart) {
    OpenLayerDisplay();
    ASSERT_EQ(CreateBrush(3, 8, 0x3050F0), 0);
    const ksidinfo three{3, nullptr};
    newlayerinfo r{};
    r.type = KS_TYPE_BRUSHPART;
    r.source = &three;
    r.x = r.imagex = 30, r.y = r.imagey = 30;
    r.width = r.height = 4;
    r.insertpos = 1;
    r.key = -1;
    layerstateinfo *block = CopyLayerState(nullptr);
    ASSERT_NE(block, nullptr);
    block->partx = block->party = 2;
    r.block = block;
    ksLayer *layer = nullptr;
    ASSERT_EQ(CreateLayerItem(L, &r, &layer), 0);
    EXPECT_EQ(Window(30, 30), 0x3050F0u);
    EXPECT_EQ(Window(33, 33), 0x3050F0u);
    EXPECT_EQ(Window(34, 34), 0x202020u);
}

} // namespace
