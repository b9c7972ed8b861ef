// Clip regions and the layers that show them: a layer made while a region is current keeps that
// region alive after the script frees it, until the last such layer goes; a region about to change
// leaves its layers a copy; library cleanup takes every region out of the layers first.
#include "layers/layer_fixture.h"

#include "gfx/clipregion.h"

namespace {

class LayerClipRegions : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        OpenLayerDisplay(64, 48);
    }
    void TearDown() override {
        FreeAllClipRegions(L);
        LayerTest::TearDown();
    }
    // Box region `number` made current: the record.
    clipregionarrayinfo *Current(int32_t number, int32_t x, int32_t y, int32_t w, int32_t h) {
        clipregionarrayinfo *region = nullptr;
        EXPECT_EQ(CreateClipRegionObject(L, number, 0, KS_TYPE_BOX, x, y, w, h, nullptr, &region), 0);
        EXPECT_EQ(SetClipRegionObject(ksidinfo{number, nullptr}), 0);
        return region;
    }
    static bool Listed(const clipregionarrayinfo *region) {
        for (clipregionarrayinfo *r = *ClipRegionList(); r; r = r->next)
            if (r == region) return true;
        return false;
    }
    static int Found(int32_t number) {
        clipregionarrayinfo *r = nullptr;
        return FindClipRegion(ksidinfo{number, nullptr}, &r, 0);
    }
};

TEST_F(LayerClipRegions, AFreedRegionLivesUntilItsLastLayerGoes) {
    clipregionarrayinfo *region = Current(1, 4, 4, 16, 16);
    ksLayer *first = nullptr, *second = nullptr;
    ASSERT_EQ(Add(0, 0, 8, 8, 0xFF0000, &first), 0);
    ASSERT_EQ(Add(8, 8, 8, 8, 0x00FF00, &second), 0);
    ASSERT_EQ(first->asset->clipregion, region);

    // Freed by the script: the number is free at once, the record stays for the layers.
    ASSERT_EQ(FreeClipRegionObject(L, ksidinfo{1, nullptr}, 1), 0);
    EXPECT_EQ(Found(1), ERR_FINDCLIPREGION);
    ASSERT_TRUE(Listed(region));
    EXPECT_EQ(region->freed, 1u);
    EXPECT_EQ(Target()->clipregion, nullptr);
    clipregionarrayinfo *again = nullptr;
    ASSERT_EQ(CreateClipRegionObject(L, 1, 0, KS_TYPE_BOX, 0, 0, 4, 4, nullptr, &again), 0);
    EXPECT_EQ(Found(1), 0);

    DeleteLayer(L, first, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(Listed(region)) << "the second layer still shows it";
    DeleteLayer(L, second, 0, nullptr, nullptr, 0);
    EXPECT_FALSE(Listed(region));
    EXPECT_TRUE(Listed(again));
}

TEST_F(LayerClipRegions, ARegionNoLayerShowsGoesAtOnce) {
    clipregionarrayinfo *region = Current(2, 0, 0, 8, 8);
    ASSERT_EQ(SetClipRegionObject(ksidinfo{0, nullptr}), 0);
    ASSERT_EQ(Add(0, 0, 8, 8, 0xFF0000), 0); // made without a current region
    ASSERT_EQ(FreeClipRegionObject(L, ksidinfo{2, nullptr}, 1), 0);
    EXPECT_FALSE(Listed(region));
}

TEST_F(LayerClipRegions, ChangingARegionLeavesItsLayersACopy) {
    clipregionarrayinfo *region = Current(3, 2, 2, 10, 10);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(0, 0, 8, 8, 0xFF0000, &layer), 0);
    clipregionarrayinfo *found = nullptr;
    ASSERT_EQ(FindClipRegion(ksidinfo{3, nullptr}, &found, FINDCLIP_MODIFY), 0);
    ASSERT_EQ(found, region);
    clipregionarrayinfo *copy = layer->asset->clipregion;
    ASSERT_NE(copy, region);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->freed, 1u);
    EXPECT_EQ(copy->x, 2);
    EXPECT_EQ(copy->width, 10);
    // The script's region changes freely; the layer's copy goes with the layer.
    region->width = 4;
    EXPECT_EQ(copy->width, 10);
    DeleteLayer(L, layer, 0, nullptr, nullptr, 0);
    EXPECT_FALSE(Listed(copy));
    EXPECT_TRUE(Listed(region));
}

TEST_F(LayerClipRegions, CleanupTakesRegionsOutOfTheLayers) {
    Current(4, 0, 0, 16, 16);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(0, 0, 8, 8, 0xFF0000, &layer), 0);
    ASSERT_NE(layer->asset->clipregion, nullptr);
    FreeAllClipRegions(L);
    EXPECT_EQ(*ClipRegionList(), nullptr);
    EXPECT_EQ(layer->asset->clipregion, nullptr);
}

} // namespace
