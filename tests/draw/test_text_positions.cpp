// TextOut at the position constants: CENTER, RIGHT and BOTTOM place the text in the drawing target,
// with layers off (drawn into the display's picture) and on (a text layer), never about the origin.
#include "../display/layers/layer_fixture.h"

#include "display/textlayers/textlayers.h"
#include "draw/textdisplay.h"
#include "text/charset.h"
#include "text/fonts/fonts.h"

namespace {

class TextPositions : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        InstallTextLayers(1);
    }
    void TearDown() override {
        InstallTextLayers(0);
        LayerTest::TearDown();
        FreeFontCache();
        ShutdownFontLayer();
    }
};

constexpr int32_t kCenter = -100000, kRight = -80000, kBottom = -60000;

TEST_F(TextPositions, ConstantsPlaceTheTextInTheDisplay) {
    constexpr int32_t kWidth = 200, kHeight = 80;
    const struct {
        int32_t x, y;
        const char *where;
    } cases[] = {{kCenter, 10, "centred"}, {kRight, kBottom, "bottom right"}, {kCenter, kCenter, "middle"}};
    int id = 0;
    for (int layers : {0, 1}) {
        for (const auto &c : cases) {
            id++; // a new display each time
            SCOPED_TRACE(std::string(c.where) + (layers ? " on a layer" : ""));
            ASSERT_EQ(
                Create(id,
                       {{"width", double(kWidth)}, {"height", double(kHeight)}, {"layers", double(layers)}}),
                0);
            ASSERT_EQ(WithId("OpenDisplay", id), 0);
            ASSERT_EQ(WithId("SelectDisplay", id), 0);
            textlayoutinfo r{};
            InitTextOptions(&r, ENCODING_UTF8);
            r.style.style = TEXTSTYLE_NORMAL;
            r.style.color = 0xF0E040;
            ASSERT_EQ(GetDefaultFont(&r.style.font), 0);
            r.text = "Placed";
            r.x = c.x, r.y = c.y;
            textdrawinfo info;
            ASSERT_EQ(DrawFormattedText(L, &r, &info), 0);
            EXPECT_EQ(info.layer != nullptr, layers == 1);
            ASSERT_GT(info.width, 0);
            if (c.x == kCenter) {
                EXPECT_EQ(info.x, (kWidth - info.width) / 2);
            }
            if (c.x == kRight) {
                EXPECT_EQ(info.x + info.width, kWidth);
            }
            if (c.y == kCenter) {
                EXPECT_EQ(info.y, (kHeight - info.height) / 2);
            }
            if (c.y == kBottom) {
                EXPECT_EQ(info.y + info.height, kHeight);
            }
            if (c.y >= 0) {
                EXPECT_GE(info.y, c.y);
            }
        }
    }
}

} // namespace

namespace {

// With layers on, a text without shadow or border is a layer that shows in the window at once (it
// was composed only when something else redrew its area, and a layer moved over it restored the
// picture as it was before the text).
TEST_F(TextPositions, ATextLayerShowsInTheWindowAtOnce) {
    OpenLayerDisplay(200, 80, 0x102030);
    textlayoutinfo r{};
    InitTextOptions(&r, ENCODING_UTF8);
    r.style.style = TEXTSTYLE_NORMAL;
    r.style.color = 0xF0E040;
    ASSERT_EQ(GetDefaultFont(&r.style.font), 0);
    r.text = "Shown";
    r.x = 10, r.y = 10;
    textdrawinfo info;
    ASSERT_EQ(DrawFormattedText(L, &r, &info), 0);
    ASSERT_NE(info.layer, nullptr);
    int lit = 0;
    for (int32_t y = info.y; y < info.y + info.height; y++)
        for (int32_t x = info.x; x < info.x + info.width; x++) lit += (Window(x, y) & 0xFFFFFF) == 0xF0E040;
    EXPECT_GT(lit, 20);
}

} // namespace
