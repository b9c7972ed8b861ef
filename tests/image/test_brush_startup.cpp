// Brushes that the declarations load before any display exists hold only their picture; display
// start-up builds their rasters once the displays are open (the dummy video driver).
#include "../gfx/picture_files.h"
#include "brush_display_fixture.h"

#include "core/attrs.h"
#include "core/clargs.h"
#include "image/brush.h"
#include "image/brushlib.h"

using namespace picturefiles;

namespace {

class BrushStartup : public BrushDisplayTest {
protected:
    // The record of brush number, found without the look-up (which would build it itself).
    static brusharrayinfo *Record(int number) {
        for (brusharrayinfo *b = *BrushListHead(); b; b = b->next)
            if (b->header.id.number == number && !b->header.id.handle) return b;
        return nullptr;
    }
};

TEST_F(BrushStartup, DeclaredBrushesAreBuiltWhenTheDisplaysOpen) {
    const std::string path = TempPath("brush_startup.png");
    std::vector<uint32_t> pixels(8 * 6);
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | uint32_t(i * 3);
    ASSERT_TRUE(WriteRgbaPng(path, 8, 6, pixels));
    ASSERT_EQ(Create(1), 0);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 1);
    ASSERT_EQ(Call("LoadBrush",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 4), vm_PushString(S, path.c_str());
                       vm_NewTable(S);
                       SetFieldInt(S, "x", 3), SetFieldInt(S, "y", 2), SetFieldInt(S, "height", 3);
                   }),
              0);
    SetRuntimeAttr(L, RTATTR_DECLARATIONS, 0);
    brusharrayinfo *b = Record(4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rgb, nullptr) << "no rasters before a display exists";
    EXPECT_NE(b->picture, nullptr);

    clargsinfo args{};
    ASSERT_EQ(OpenStartupDisplays(L, &args), 0);
    ASSERT_NE(b->rgb, nullptr);
    EXPECT_EQ(b->picture, nullptr) << "the picture is let go once the rasters exist";
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->depth, 24u);
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(b->rgb, LOCKF_READONLY, &lock), 0u);
    EXPECT_EQ(ReadLockedPixel(&lock, 0, 0) & 0xFFFFFF, uint32_t((2 * 8 + 3) * 3));
    EXPECT_EQ(ReadLockedPixel(&lock, 4, 2) & 0xFFFFFF, uint32_t((4 * 8 + 7) * 3));
    UnlockBitmapPixels(&lock);
}

} // namespace
