// Full-screen backfills whose brush comes from a picture file ("brushfile"), loaded through the
// brush library's link, on the dummy video driver: shown at its position, scaled over the backdrop
// ("scalepicture") or tiled as a texture; the brush made for it is gone once the backdrop is painted,
// and a file that does not load is the open's error, with no backdrop and no brush left behind.
#include "../gfx/picture_files.h"
#include "brush_display_fixture.h"

#include "display/bgpic/bgpicbrush.h"
#include "image/brush.h"

using namespace picturefiles;

namespace {

// 4x2: red, green, blue, white over black, grey, yellow, cyan.
const std::vector<uint32_t> kPicture = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                                        0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF};
constexpr uint32_t kBackfillColour = 0x204060;

class BackfillBrushFile : public BrushDisplayTest {
protected:
    void SetUp() override {
        BrushDisplayTest::SetUp();
        // A file of each test's own: ctest runs them side by side.
        picture = TempPath(std::string("backfill_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        ASSERT_TRUE(WriteRgbaPng(picture, 4, 2, kPicture));
    }
    // Display 1, 320x200, full screen, with a backfill table of these options and the colour.
    int CreateFullScreen(std::vector<tagvalue> backfill) {
        backfill.push_back({"startcolor", kBackfillColour});
        return Call("CreateDisplay", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            PushTags(S, {{"width", 320}, {"height", 200}, {"mode", 0, "fullscreen"}});
            vm_PushString(S, "backfill");
            PushTags(S, backfill);
            vm_SetTable(S, -3);
        });
    }
    static int CountBrushes() {
        int n = 0;
        for (brusharrayinfo *b = *BrushListHead(); b; b = b->next) n++;
        return n;
    }
    std::string picture;
};

struct pixelcase {
    int x, y;
    uint32_t colour;
};

TEST_F(BackfillBrushFile, APictureFileShowsOnTheBackdrop) {
    ASSERT_EQ(
        CreateFullScreen({{"type", 0, "picture"}, {"brushfile", 0, picture.c_str()}, {"x", 0}, {"y", 0}}), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    displayarrayinfo *b = Backdrop();
    ASSERT_NE(b, nullptr);
    for (const pixelcase &p :
         {pixelcase{0, 0, 0xFF0000}, pixelcase{3, 0, 0xFFFFFF}, pixelcase{1, 1, 0x808080},
          pixelcase{3, 1, 0x00FFFF}, pixelcase{4, 0, kBackfillColour}, pixelcase{0, 2, kBackfillColour}})
        EXPECT_EQ(PixelOf(b, p.x, p.y), p.colour) << p.x << "," << p.y;
    EXPECT_EQ(CountBrushes(), 0) << "the brush loaded for the backdrop is freed once it is painted";
}

TEST_F(BackfillBrushFile, ScalePictureStretchesItOverTheWholeBackdrop) {
    ASSERT_EQ(
        CreateFullScreen({{"type", 0, "picture"}, {"brushfile", 0, picture.c_str()}, {"scalepicture", 1}}),
        0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    displayarrayinfo *b = Backdrop();
    ASSERT_NE(b, nullptr);
    // Each picture pixel covers a quarter of the width and half of the height.
    const int qw = b->width / 4, hh = b->height / 2;
    for (int i = 0; i < 8; i++) {
        const int x = (i % 4) * qw + qw / 2, y = (i / 4) * hh + hh / 2;
        EXPECT_EQ(PixelOf(b, x, y), kPicture[size_t(i)] & 0xFFFFFF) << x << "," << y;
    }
    EXPECT_EQ(PixelOf(b, b->width - 1, b->height - 1), 0x00FFFFu);
    EXPECT_EQ(CountBrushes(), 0);
}

TEST_F(BackfillBrushFile, ATextureFileIsTiled) {
    ASSERT_EQ(CreateFullScreen({{"type", 0, "texture"}, {"brushfile", 0, picture.c_str()}}), 0);
    if (!OpenFullScreen()) GTEST_SKIP() << "this video driver has no full-screen modes";
    displayarrayinfo *b = Backdrop();
    ASSERT_NE(b, nullptr);
    for (const pixelcase &p : {pixelcase{0, 0, 0xFF0000}, pixelcase{4, 0, 0xFF0000},
                               pixelcase{5, 3, 0x808080}, pixelcase{b->width - 1, 1, 0x00FFFF}})
        EXPECT_EQ(PixelOf(b, p.x, p.y), p.colour) << p.x << "," << p.y;
    EXPECT_EQ(CountBrushes(), 0);
}

// A file that does not load: the loaders' error ends the open; neither the backdrop nor a brush stays.
TEST_F(BackfillBrushFile, AFileThatDoesNotLoadIsTheOpensError) {
    const std::string broken = TempPath("backfill_broken.png");
    std::vector<uint8_t> bytes = ReadBytes(picture);
    ASSERT_GT(bytes.size(), 60u);
    bytes.resize(bytes.size() - 30); // the image data and the end are cut off
    WriteBytes(broken, bytes);
    const struct {
        const char *name;
        std::string file;
        int error;
    } cases[] = {{"missing", TempPath("backfill_missing.png"), ERR_READFILE},
                 {"broken", broken, ERR_LOADPICTURE2}};
    for (const auto &c : cases) {
        ASSERT_EQ(CreateFullScreen({{"type", 0, "picture"}, {"brushfile", 0, c.file.c_str()}}), 0) << c.name;
        const int err = WithId("OpenDisplay", 1);
        if (err == ERR_SCREEN) GTEST_SKIP() << "this video driver has no full-screen modes";
        EXPECT_EQ(err, c.error) << c.name;
        EXPECT_EQ(Backdrop(), nullptr) << c.name;
        EXPECT_NE(Display(1)->state, DISPSTATE_OPEN) << c.name;
        EXPECT_EQ(CountBrushes(), 0) << c.name;
        // LoadBrush reports the same file with the same error.
        EXPECT_EQ(
            Call("LoadBrush", [&](vmstateinfo *S) { vm_PushNumber(S, 9), vm_PushString(S, c.file.c_str()); }),
            c.error)
            << c.name;
    }
}

} // namespace
