// Brush layers: a layer shows its brush; the brush freed meanwhile keeps drawing under its layer,
// its number is free at once, and it goes with the last layer that shows it.
#include "../display/layers/layer_fixture.h"
#include "display/bgpic/bgpic.h"
#include "display/layers/layerslib.h"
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
    // The number finds the new brush, and a new layer of it shows it; the old one has a handle.
    brusharrayinfo *second = nullptr;
    ASSERT_EQ(FindBrush(L, &five, &second, 0), 0);
    EXPECT_NE(second, first);
    ASSERT_NE(ShowBrush(5, 40, 2, 6), nullptr);
    EXPECT_EQ(Window(41, 3), 0x00FF00u);
    const ksidinfo kept = first->header.id;
    EXPECT_EQ(kept.handle, first);
    brusharrayinfo *found = nullptr;
    ASSERT_EQ(FindBrush(L, &kept, &found, FINDBRUSH_PENDING), 0);
    EXPECT_EQ(found, first);

    DeleteLayer(L, a, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(Listed(first)); // b still shows it
    EXPECT_EQ(Window(3, 3), 0x202020u);
    DeleteLayer(L, b, 0, nullptr, nullptr, 0);
    EXPECT_FALSE(Listed(first));
    EXPECT_EQ(Window(21, 3), 0x202020u);
    // Purged: its handle finds nothing, the number still the new brush.
    EXPECT_EQ(FindBrush(L, &kept, &found, FINDBRUSH_PENDING), ERR_FINDARRAY);
    ASSERT_EQ(FindBrush(L, &five, &found, 0), 0);
    EXPECT_EQ(found, second);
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

namespace {

// A text renderer as the text issue will put one in: a 5x3 image of one colour.
int RenderText(vmstateinfo *L, ksLayer *layer, layerstateinfo *, layerrenderrectinfo *rect,
               const drawtransforminfo *, uint32_t flags) {
    bitmapset image{};
    image.rgb = CreateRGBBitmap(5, 3, 0, nullptr);
    FillRGBRect(image.rgb, 0, 0, 5, 3, 0xFF00AA00u);
    UpdateLayerImage(L, layer, rect, layer->drawn->x, layer->drawn->y, 5, 3, &image, 0, -1, flags);
    return 0;
}
const layerrendererinfo kText = {RenderText, nullptr};

TEST_F(BrushLayerTest, ATextLayerRebuiltFromItsSourceShowsANewBrush) {
    OpenLayerDisplay();
    SetLayerRenderer(KS_TYPE_TEXTOUT, &kText);
    newlayerinfo r{};
    r.type = KS_TYPE_TEXTOUT;
    r.x = r.imagex = 4, r.y = r.imagey = 4;
    r.width = 5, r.height = 3;
    r.insertpos = 1;
    r.key = -1;
    ksLayer *layer = nullptr;
    ASSERT_EQ(CreateLayerItem(L, &r, &layer), 0);
    layerimageinfo image{};
    ASSERT_EQ(RebuildLayerFromSource(L, layer, -1, &image), 0);
    EXPECT_EQ(layer->type, KS_TYPE_BRUSH);
    EXPECT_EQ(layer->source.number, 0);
    ASSERT_NE(layer->source.handle, nullptr);
    auto *brush = static_cast<brusharrayinfo *>(layer->source.handle);
    EXPECT_TRUE(Listed(brush));
    EXPECT_EQ(brush->shown.freepending, 1u);
    EXPECT_EQ(image.bitmaps.rgb, brush->rgb);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(layer->asset, layer->drawn);
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    EXPECT_EQ(Window(5, 5), 0x00AA00u);
    // A second rebuild keeps the brush: it is this layer's alone.
    ASSERT_EQ(RebuildLayerFromSource(L, layer, -1, &image), 0);
    EXPECT_EQ(layer->source.handle, brush);
    DeleteLayer(L, layer, 0, nullptr, nullptr, 0);
    EXPECT_FALSE(Listed(brush));
    SetLayerRenderer(KS_TYPE_TEXTOUT, nullptr);
}

TEST_F(BrushLayerTest, ABrushLayerDrawnIntoGetsABrushOfItsOwn) {
    OpenLayerDisplay();
    ASSERT_EQ(CreateBrush(4, 4, 0x102030), 0);
    ksLayer *layer = ShowBrush(4, 0, 0, 4);
    ASSERT_NE(layer, nullptr);
    layerimageinfo image{};
    ASSERT_EQ(RebuildLayerFromSource(L, layer, -1, &image), 0);
    brusharrayinfo *four = nullptr;
    ksidinfo id{4, nullptr};
    ASSERT_EQ(FindBrush(L, &id, &four, 0), 0);
    EXPECT_NE(layer->source.handle, nullptr); // a copy, not brush 4
    EXPECT_NE(image.bitmaps.rgb, four->rgb);
    EXPECT_EQ(four->shown.freepending, 0u);
}

} // namespace

namespace {

// SetLayerStyle's "id" on a brush layer: the brush shown before, freed meanwhile and kept only for
// this layer, goes at the end of the command; the layer shows the new brush.
TEST_F(BrushLayerTest, ANewIdFreesTheBrushKeptOnlyForTheLayer) {
    OpenLayerDisplay();
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  vm_RegisterLibrary(S, nullptr, LayersCommands(), 0);
              }),
              0);
    ASSERT_EQ(CreateBrush(5, 6, 0xC01020), 0);
    ASSERT_EQ(CreateBrush(6, 8, 0x1040F0), 0);
    brusharrayinfo *old = nullptr;
    ksidinfo five{5, nullptr};
    ASSERT_EQ(FindBrush(L, &five, &old, 0), 0);
    ASSERT_NE(ShowBrush(5, 2, 2, 6), nullptr);
    ASSERT_EQ(Call("FreeBrush", [](vmstateinfo *S) { vm_PushNumber(S, 5); }), 0);
    EXPECT_TRUE(Listed(old));
    ASSERT_EQ(Call("SetLayerStyle",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_NewTable(S);
                       vm_PushString(S, "id");
                       vm_PushNumber(S, 6);
                       vm_SetTable(S, -3);
                   }),
              0);
    EXPECT_FALSE(Listed(old));
    ksLayer *layer = GetLayerByIndex(CurrentDrawTarget(), 1);
    EXPECT_EQ(layer->source.number, 6);
    EXPECT_EQ(layer->asset->sourcewidth, 8);
    EXPECT_EQ(Window(8, 8), 0x1040F0u);
}

} // namespace
