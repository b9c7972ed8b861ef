// Conversions between brushes and BGPics and textured BGPics, through the brush links against a
// small fake brush store that keeps what it is given, as the brush library does.
#include "bgpic_fixture.h"
#include "display/bgpic/bgpicbrush.h"
#include "gfx/fills.h"

#include <map>

namespace {

// Stands in for the brush library with a map from brush number to view, and checks the pictures
// that conversions in both directions leave behind. Commands reach the map through the find, free
// and add links that SetUp installs, while the tests also write to it directly to prepare sources.
// The map owns the bitmaps and cycle ranges in its views, so each removal has to free them
// explicitly. Pixels that encode their own coordinates let the tests tell copied, shared and
// shifted pictures apart.
struct fakebrush {
    brushviewinfo view{};
};

std::map<int32_t, fakebrush> g_brushes;
// Makes the next adds fail; TearDown clears it so that the setting cannot reach a later test.
bool g_failadd = false;

void FreeView(brushviewinfo *v) {
    DeleteBitmapSet(&v->bitmaps);
    ksos_FreeMem(v->cycleranges);
    v->cycleranges = nullptr;
}

// Gives out a shallow copy: the pointers in the result still belong to the store, so a caller must
// copy the planes it wants to keep. Ids with a handle are not found, because the map knows numbers
// alone.
int FakeFind(vmstateinfo *, ksidinfo id, brushviewinfo *out) {
    auto it = g_brushes.find(id.number);
    if (id.handle || it == g_brushes.end()) return ERR_FINDBRUSH;
    *out = it->second.view;
    return 0;
}

// An unknown number counts as success, which lets FakeAdd call this without looking first.
int FakeFree(vmstateinfo *, ksidinfo id) {
    auto it = g_brushes.find(id.number);
    if (it == g_brushes.end()) return 0;
    FreeView(&it->second.view);
    g_brushes.erase(it);
    return 0;
}

// Takes everything, also when it fails; pictures are not used by these tests.
int FakeAdd(vmstateinfo *, ksidinfo *id, const brushviewinfo *brush) {
    brushviewinfo view = *brush;
    // The parts are freed on failure as well, so the caller has given them up whatever the result
    // and must not free them again.
    if (g_failadd || id->handle) {
        FreeView(&view);
        return ERR_MEM;
    }
    // The old view must go first: the assignment below replaces raw pointers and would leak the
    // bitmaps of a brush already stored under this number.
    FakeFree(nullptr, *id);
    g_brushes[id->number].view = view;
    return 0;
}

class BGPicBrushTest : public BGPicTest {
protected:
    void SetUp() override {
        BGPicTest::SetUp();
        bgpicbrushlinks links{FakeFind, FakeFree, FakeAdd, nullptr};
        SetBGPicBrushLinks(&links);
    }
    void TearDown() override {
        // Clearing the map runs no cleanup for the raw pointers in the views, so they are freed by
        // hand before it.
        for (auto &[number, brush] : g_brushes) FreeView(&brush.view);
        g_brushes.clear();
        g_failadd = false;
        SetBGPicBrushLinks(nullptr);
        BGPicTest::TearDown();
    }
    // An RGB brush whose pixel (x, y) is 0x10000 * x + y, with a mask when asked.
    static void MakeBrush(int32_t number, int32_t width, int32_t height, bool mask = false) {
        // The number must not be in use yet, since the planes of an existing entry would be
        // overwritten without being freed.
        brushviewinfo &v = g_brushes[number].view;
        v.bitmaps.rgb = CreateRGBBitmap(uint32_t(width), uint32_t(height), 0, nullptr);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) SetPixel(v.bitmaps.rgb, x, y, uint32_t(0x10000 * x + y));
        if (mask)
            v.bitmaps.mask =
                CreateMaskBitmap(v.bitmaps.rgb, uint32_t(width), uint32_t(height), 1, nullptr, 0);
        v.width = width, v.height = height;
        v.depth = mask ? 32 : 24;
        v.transparentpen = KS_NOPEN;
    }
    // The first number is the source and the second the destination, for both conversion commands.
    int TwoIds(const char *command, double a, double b) {
        return Call(command, [=](vmstateinfo *S) {
            vm_PushNumber(S, a);
            vm_PushNumber(S, b);
        });
    }
};

TEST_F(BGPicBrushTest, BrushToBGPicCopiesEveryPlane) {
    MakeBrush(1, 8, 4, true);
    ASSERT_EQ(TwoIds("BrushToBGPic", 1, 2), 0);
    bgpicarrayinfo *r = BGPic(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 8);
    EXPECT_EQ(r->height, 4);
    EXPECT_EQ(r->depth, 32u);
    ASSERT_NE(r->master.mask, nullptr);
    EXPECT_NE(r->master.rgb, g_brushes[1].view.bitmaps.rgb);
    EXPECT_NE(r->master.mask, g_brushes[1].view.bitmaps.mask);
    EXPECT_EQ(Pixel(r->base.rgb, 7, 3), 0x70003u);
    // Changing the source after the conversion shows that no pixels are shared: the master keeps
    // 0, the value the pattern gives at (0, 0).
    SetPixel(g_brushes[1].view.bitmaps.rgb, 0, 0, 0xFFFFFF);
    EXPECT_EQ(Pixel(r->master.rgb, 0, 0), 0u);
}

TEST_F(BGPicBrushTest, BGPicToBrushCopiesTheBaseSet) {
    ASSERT_EQ(CreateBGPic(3, 16, 8, 0x336699), 0);
    ASSERT_EQ(TwoIds("BGPicToBrush", 3, 4), 0);
    ASSERT_EQ(g_brushes.count(4), 1u);
    const brushviewinfo &b = g_brushes[4].view;
    EXPECT_EQ(b.width, 16);
    EXPECT_EQ(b.depth, 24u);
    EXPECT_EQ(b.vector, 0u);
    ASSERT_NE(b.bitmaps.rgb, nullptr);
    EXPECT_NE(b.bitmaps.rgb, BGPic(3)->base.rgb);
    EXPECT_EQ(Pixel(b.bitmaps.rgb, 15, 7), 0x336699u);
    // Converting again replaces the brush of that number.
    ASSERT_EQ(TwoIds("BGPicToBrush", 3, 4), 0);
    EXPECT_EQ(g_brushes.size(), 1u);
}

TEST_F(BGPicBrushTest, FailedBrushTakesItsPartsAlong) {
    ASSERT_EQ(CreateBGPic(3, 16, 8), 0);
    g_failadd = true;
    EXPECT_EQ(TwoIds("BGPicToBrush", 3, 4), ERR_MEM); // the sanitizers see no leak and no double free
    EXPECT_EQ(g_brushes.count(4), 0u);
}

struct conversioncase {
    const char *name;
    const char *command;
    int error;
};

class BGPicBrushErrors : public BGPicBrushTest, public ::testing::WithParamInterface<conversioncase> {};

TEST_P(BGPicBrushErrors, AreReported) {
    const conversioncase &c = GetParam();
    MakeBrush(1, 4, 4);
    // Both flags are needed for the case: the brush is a vector brush and has also been
    // transformed.
    g_brushes[1].view.vector = 1, g_brushes[1].view.transformed = 1;
    ASSERT_EQ(Call("CreateGradientBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {5.0, 2.0, 0.0, 0xFFFFFF + 0.0, 10.0, 10.0}) vm_PushNumber(S, v);
                   }),
              0);
    // Scaling comes after creation so that BGPic 5 is a transformed picture, the counterpart of
    // the transformed brush 1.
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {5.0, 20.0, 20.0}) vm_PushNumber(S, v);
                   }),
              0);
    EXPECT_EQ(Call(c.command,
                   [&](vmstateinfo *S) {
                       // Picks the source: BGPic 5 for BGPicToBrush, otherwise brush 1, or number
                       // 9, which is not in the store, when a missing brush is expected.
                       // Destination 6 is the same throughout.
                       vm_PushNumber(S, std::string(c.command) == "BGPicToBrush"
                                            ? 5
                                            : (c.error == ERR_FINDBRUSH ? 9 : 1));
                       vm_PushNumber(S, 6);
                   }),
              c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BGPicBrushErrors,
    ::testing::Values(conversioncase{"TransformedVectorBrush", "BrushToBGPic", ERR_TFVBRUSHBGPIC},
                      conversioncase{"ScaledVectorBGPic", "BGPicToBrush", ERR_TFVBGPICBRUSH},
                      conversioncase{"MissingBrush", "BrushToBGPic", ERR_FINDBRUSH}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BGPicBrushTest, TexturedBGPicTilesTheBrushFromItsOffset) {
    MakeBrush(1, 3, 2);
    ASSERT_EQ(Call("CreateTexturedBGPic",
                   [](vmstateinfo *S) {
                       // BGPic 2 from brush 1, 10 x 5 pixels, with the tiling shifted by 1 in both
                       // directions.
                       for (double v : {2.0, 1.0, 10.0, 5.0, 1.0, 1.0}) vm_PushNumber(S, v);
                   }),
              0);
    bgpicarrayinfo *r = BGPic(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scalable, 1u);
    EXPECT_EQ(r->fill.style, FILL_TEXTURE);
    // The offset is added before wrapping at the 3 x 2 brush: (0, 0) shows brush pixel (1, 1),
    // which is 0x10001, and (2, 1) wraps to brush pixel (0, 0).
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 10; x++)
            ASSERT_EQ(Pixel(r->base.rgb, x, y), uint32_t(0x10000 * ((x + 1) % 3) + (y + 1) % 2))
                << x << "," << y;
    // Scaling re-tiles the texture copy at the new size; the brush may be gone by then.
    FakeFree(nullptr, ksidinfo{1, nullptr});
    ASSERT_EQ(Call("ScaleBGPic",
                   [](vmstateinfo *S) {
                       for (double v : {2.0, 12.0, 6.0}) vm_PushNumber(S, v);
                   }),
              0);
    // This corner lies outside the old 10 x 5 area. With the offset it is (12, 6), which wraps to
    // brush pixel (0, 0), so 0 is expected.
    EXPECT_EQ(Pixel(r->base.rgb, 11, 5), uint32_t(0x10000 * (12 % 3) + 6 % 2));
}

// Built on the plain fixture, so the fake links are not installed; the error is the same as for an
// unknown number.
TEST_F(BGPicTest, WithoutTheBrushLibraryNoBrushIsFound) {
    EXPECT_EQ(Call("BrushToBGPic",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 2);
                   }),
              ERR_FINDBRUSH);
}

} // namespace
