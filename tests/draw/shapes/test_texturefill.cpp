// Texture fills: the style's brush tiled over a rectangle, scaled first under a pure scale; a scale
// that leaves less than a pixel draws nothing and succeeds; a missing brush is the brush error.
#include "draw/shapes/shapepens.h"
#include "gfx/fills.h"
#include "image/brush.h"
#include "vm/vm_errcodes.h"

#include "../../vmlib_fixture.h"

#include <vector>

namespace {

// Fills part of a blue 16 x 16 target with a solid green 4 x 4 brush and counts the pixels that
// turned green. SetUp opens the state, allocates the brush, points the default style at it and
// creates the target, so a test only has to call PrepareTextureFill. TearDown frees the brushes
// through L and therefore closes the state last.
int InitNothing(vmstateinfo *) { return 0; }

class TextureFill : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith(InitNothing);
        brushallocinfo shape{};
        shape.width = 4, shape.height = 4, shape.fill = 0x00FF00;
        ASSERT_EQ(AllocBrush(&brush, 0, &shape), 0);
        SetDefaultDrawStyle(&style);
        style.fillstyle = FILLTEXTURE;
        style.texture = brush;
        target = CreateRGBBitmap(16, 16, 0, nullptr);
        FillRGBRect(target, 0, 0, 16, 16, 0x000080);
    }
    void TearDown() override {
        DeleteRGBBitmap(target);
        FreeAllBrushes(L);
        Close();
    }
    // How many pixels of the target the texture coloured.
    int Textured() {
        bitmaplockinfo lk{};
        // A failed lock gives -1, which no expected count can match.
        if (!LockBitmapPixels(target, LOCKF_READONLY, &lk)) return -1;
        int n = 0;
        for (uint32_t y = 0; y < 16; y++)
            for (uint32_t x = 0; x < 16; x++)
                n += (reinterpret_cast<uint32_t *>(lk.pixels)[y * lk.rowlength + x] & 0xFFFFFF) == 0x00FF00;
        UnlockBitmapPixels(&lk);
        return n;
    }
    ksidinfo brush{5, nullptr};
    drawstyleinfo style{};
    bitmapinfo *target = nullptr;
};

TEST_F(TextureFill, ScalesAndTiny) {
    struct tcase {
        const char *name;
        double sx, sy;
        bool transform;
        int wantpixels;
    };
    // The 8 x 8 rectangle has 64 pixels, and the texture stops at its edge at scale 2 as well. At
    // 0.001 the 4 pixel brush would measure 0.004 pixels; the third row shrinks only the height
    // that way, which is enough to draw nothing.
    const tcase cases[] = {
        {"no transform", 1, 1, false, 64},
        {"scale 0.001 draws nothing", 0.001, 0.001, true, 0},
        {"scale 0.001 across only", 1, 0.001, true, 0},
        {"scale 2", 2, 2, true, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Green left by the previous row would otherwise be counted again.
        FillRGBRect(target, 0, 0, 16, 16, 0x000080);
        drawtransforminfo t{};
        t.matrix = {c.sx, 0, 0, c.sy};
        EXPECT_EQ(PrepareTextureFill(L, target, nullptr, 2, 3, 8, 8, &style, c.transform ? &t : nullptr, 0),
                  0);
        EXPECT_EQ(Textured(), c.wantpixels);
    }
}

TEST_F(TextureFill, AMissingBrushIsTheBrushError) {
    style.texture = ksidinfo{99, nullptr};
    EXPECT_EQ(PrepareTextureFill(L, target, nullptr, 0, 0, 8, 8, &style, nullptr, 0), ERR_FINDBRUSH);
    shapepeninfo pens{};
    pens.width = pens.height = 8;
    pens.fillstyle = FILLTEXTURE;
    pens.texture = &style.texture;
    shapetargetinfo rgb{nullptr, 0, 0};
    EXPECT_EQ(PrepareShapePens(L, &rgb, &pens), ERR_FINDBRUSH);
    // No plane is left behind on the error, so no FreeShapePens follows.
    EXPECT_EQ(pens.chunky, nullptr);
}

} // namespace
