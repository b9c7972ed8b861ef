// Layer filters, borders and shadows, z-order, the style keys of SetLayerStyle and GetLayerStyle, and
// the update each style table causes.
#include "display/layers/layerfilters.h"
#include "display/refresh/bgpicselect.h"
#include "gfx/drawmodes.h"
#include "gfx/effects/convolve.h"
#include "style_fixture.h"

#include <tuple>

namespace {

// ---- Filters ----

// Reads the "filters" field of a literal option table.
int Parse(vmstateinfo *L, const std::string &options, filterinfo *filters) {
    int error = 0;
    // The callback below captures nothing, so it can be passed as a plain function; its inputs and
    // the place for the parser's error travel through this tuple of pointers instead.
    std::tuple<const std::string *, filterinfo *, int *> args(&options, filters, &error);
    const int status = vm_RunProtected(
        L,
        [](vmstateinfo *S, void *data) {
            auto *args = static_cast<std::tuple<const std::string *, filterinfo *, int *> *>(data);
            // Emptying the stack first puts the table pushed next at index 1, which is the index
            // ParseFilterTable is told to read.
            vm_SetTop(S, 0);
            PushLiteral(S, *std::get<0>(*args));
            ParseFilterTable(S, 1, std::get<1>(*args), nullptr, std::get<2>(*args));
        },
        &args);
    // An error raised inside the protected call comes back as the status and wins over the error
    // the parser stored. Zero therefore means that the call ended normally and the parser found
    // nothing wrong.
    return status ? status : error;
}

// Read fills the filters array and Filtered applies whatever it holds, so a test calls Read first.
// The parser's result stays in the array until the next Read.
class FilterTest : public LayerStyleTest {
protected:
    int Read(const std::string &options) {
        // Tests read several tables one after another into the same array. Without this reset a
        // filter enabled by an earlier table would still run with a later one.
        for (filterinfo &f : filters) f = filterinfo{};
        return Parse(L, options, filters);
    }
    // One pixel of a 1x1 picture of the colour after the filters.
    uint32_t Filtered(uint32_t colour, int32_t w = 1, int32_t h = 1) {
        bitmapset s = Solid(w, h, colour);
        ApplyFilters(filters, s.rgb, nullptr, nullptr, nullptr, nullptr, w, h, FILTERMODE_ALL);
        const uint32_t p = Pixel(s.rgb, 0, 0);
        DeleteBitmapSet(&s);
        return p;
    }
    filterinfo filters[kFilterCount];
};

// A filter's slot depends on its name and not on its place in the table: blur lands in slot 0,
// sepiatone in 12 and waterripple in 17, although each stands first in its own table.
TEST_F(FilterTest, TablesReadIntoTheFilterArray) {
    ASSERT_EQ(Read(R"({filters = {{name = "blur"}}})"), 0);
    EXPECT_EQ(filters[0].enabled, 1);
    EXPECT_FLOAT_EQ(filters[0].reals[0], 5.0f);
    // The name is matched whatever its case. A disabled filter's args are not looked at, so the
    // string here, where a table belongs, raises no error.
    ASSERT_EQ(Read(R"({filters = {{name = "TINT", disable = 1, args = "not read"}}})"), 0);
    EXPECT_EQ(filters[kFilterTint].enabled, 0);
    // Two arguments are given and the rest keep their defaults. The arguments go into separate
    // integer and real arrays, so an index in ints or reals is not the argument's position in the
    // table.
    ASSERT_EQ(Read(R"({filters = {{name = "waterripple", priority = 7, args = {10, 2}}}})"), 0);
    EXPECT_EQ(filters[17].priority, 7);
    EXPECT_EQ(filters[17].ints[0], 10);
    EXPECT_EQ(filters[17].ints[1], 2);
    EXPECT_EQ(filters[17].ints[2], 0);           // default
    EXPECT_FLOAT_EQ(filters[17].reals[1], 0.5f); // default
    // A percentage is taken of 255: half of it is 127.5, and the fraction is dropped, giving 127.
    ASSERT_EQ(Read(R"({filters = {{name = "sepiatone", args = {"50%"}}}})"), 0);
    EXPECT_EQ(filters[12].ints[0], 127);
    ASSERT_EQ(Read(R"({filters = {{name = "tint", args = {0xFF0000, 64}}}})"), 0);
    EXPECT_EQ(filters[kFilterTint].color, 0xFF0000u);
    EXPECT_EQ(filters[kFilterTint].level, 64);
}

TEST_F(FilterTest, BadFilterTablesGiveTheirErrors) {
    const struct {
        const char *table;
        int error;
    } cases[] = {
        {R"({filters = 5})", ERR_TABEXPECTED2},
        {R"({filters = {5}})", ERR_TABEXPECTED2},
        {R"({filters = {{priority = 1}}})", ERR_NOFILTERNAME},
        {R"({filters = {{name = 3}}})", ERR_STRTABLEARG},
        {R"({filters = {{name = "glow"}}})", ERR_UNKNOWNFILTER},
        {R"({filters = {{name = "blur", disable = "yes"}}})", ERR_NUMTABLEARG},
        {R"({filters = {{name = "blur", priority = "high"}}})", ERR_NUMTABLEARG},
        {R"({filters = {{name = "blur", args = {"wide"}}}})", ERR_NUMTABLEARG},
    };
    // The cases go from the outside in: the list itself, an entry of it, the entry's name, then
    // disable, priority and args. A name that is missing, not a string or unknown gives three
    // different errors.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(Read(c.table), c.error);
    }
    // The loop ended on a different bad table, so the unknown name is read once more before the
    // error text is checked. That text is the offending name itself.
    Read(R"({filters = {{name = "glow"}}})");
    EXPECT_STREQ(GetErrorString(), "glow");
}

TEST_F(FilterTest, BlurIsTheConvolutionWithSigmaAThirdOfTheRadius) {
    ASSERT_EQ(Read(R"({filters = {{name = "blur"}}})"), 0);
    // Rows of rising green, from 0 to 15 * 16 = 240, with a white 4 x 4 square at 6, 6. Both
    // pictures get this same content, so any differing pixel afterwards comes from the blur.
    auto checker = [](bitmapset &s) {
        for (int y = 0; y < 16; y++) FillRGBRect(s.rgb, 0, y, 16, 1, 0xFF000000u | uint32_t(y * 16) << 8);
        FillRGBRect(s.rgb, 6, 6, 4, 4, 0xFFFFFFFFu);
    };
    bitmapset ours = Solid(16, 16, 0), theirs = Solid(16, 16, 0);
    checker(ours), checker(theirs);
    ApplyFilters(filters, ours.rgb, nullptr, nullptr, nullptr, nullptr, 16, 16, FILTERMODE_ALL);
    // The expected picture is made by calling the convolution directly with radius 5, the default
    // that an argument-less blur gets, and sigma 5 / 3. The comparison below is exact, with no
    // tolerance for rounding.
    ASSERT_EQ(ConvolveBitmap('b', theirs.rgb, nullptr, 16, 16, nullptr, 5.0, 5.0 / 3), 0);
    int differ = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) differ += Pixel(ours.rgb, x, y) != Pixel(theirs.rgb, x, y);
    EXPECT_EQ(differ, 0);
    EXPECT_NE(Pixel(ours.rgb, 5, 8), 0xFFFFFFu); // it did blur
    DeleteBitmapSet(&ours);
    DeleteBitmapSet(&theirs);
}

TEST_F(FilterTest, FiltersRunByPriorityThenInTableOrder) {
    // A full tint paints the colour; invert then complements it. The later one decides.
    const struct {
        const char *table;
        uint32_t pixel;
    } cases[] = {
        {R"({filters = {{name = "tint", args = {0x102030, 255}}, {name = "invert", priority = 10}}})",
         0x102030},
        {R"({filters = {{name = "tint", priority = 10, args = {0x102030, 255}}, {name = "invert"}}})",
         0xEFDFCF},
        {R"({filters = {{name = "tint", args = {0x102030, 255}}, {name = "invert"}}})", 0x102030},
    };
    // The higher priority runs first, so in the first case invert runs before the tint and the
    // tint's 0x102030 stays. In the second the tint runs first and is complemented to 0xEFDFCF.
    // With equal priorities the tint still ends last although it is written first: ties do not
    // follow the order in the options.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_EQ(Read(c.table), 0);
        EXPECT_EQ(Filtered(0x00FF00) & 0xFFFFFF, c.pixel);
    }
}

// 100 means unchanged, so the default arguments return the colour as it was. The third value turns
// the hue: 200 carries red to the opposite side of the colour circle, cyan, with green ending at
// 0xFE, one short of full.
TEST_F(FilterTest, ModulateTakesPercentages) {
    ASSERT_EQ(Read(R"({filters = {{name = "modulate"}}})"), 0);
    EXPECT_EQ(Filtered(0xC83214), 0xC83214u);
    ASSERT_EQ(Read(R"({filters = {{name = "modulate", args = {100, 100, 200}}}})"), 0);
    EXPECT_EQ(Filtered(0xFF0000) & 0xFFFFFF, 0x00FEFFu);
}

TEST_F(FilterTest, APenImageSkipsBlurAndInvertsItsPalette) {
    ASSERT_EQ(Read(R"({filters = {{name = "blur"}, {name = "invert"}}})"), 0);
    bitmapinfo *pens = CreateChunkyBitmap(8, 8, 1);
    FillPlaneRect(pens, 2, 2, 3, 3, 1);
    auto *palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
    palette[0] = 0x000000, palette[1] = 0x123456;
    // No RGB picture is passed, only pens and their palette, and both are changed in place. Colour
    // filters can work on the palette entries, but blurring would mix pen numbers, which are not
    // colours, so blur has to leave the pens alone.
    ApplyFilters(filters, nullptr, nullptr, nullptr, pens, palette, 8, 8, FILTERMODE_ALL);
    EXPECT_EQ(palette[0], 0xFFFFFFu);
    EXPECT_EQ(palette[1], 0xEDCBA9u);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(pens, &bits, &bpr, 0);
    // The filled square is 3 x 3, so nine cells must still hold pen 1. Rows are stepped by bpr,
    // which need not equal the width of 8.
    int ones = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) ones += bits[size_t(y) * bpr + size_t(x)] == 1;
    UnlockPlanePixels(lock);
    EXPECT_EQ(ones, 9); // the pens did not move
    DeleteChunkyBitmap(pens);
    ksos_FreeMem(palette);
}

// ---- Borders and shadows ----

TEST_F(LayerStyleTest, ABorderAroundAnOpaqueBrushIsASolidPlane) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(20, 20, 10, 10, 0x0000FF, &layer), 0);
    layer->border = drawborderinfo{1, 0xFFFF00, 2, 0};
    // The rectangle grows by the border size on each side: 20 - 2 = 18 for the corner and 10 + 2 +
    // 2 = 14 for the size. The call also leaves the plane on the drawn state, where the next
    // checks read it.
    const ksrect r = PrepareLayerBorder(L, layer, layer->drawn);
    EXPECT_EQ(r.x, 18);
    EXPECT_EQ(r.y, 18);
    EXPECT_EQ(r.width, 14);
    EXPECT_EQ(r.height, 14);
    ASSERT_NE(layer->drawn->borderalpha, nullptr);
    EXPECT_EQ(layer->drawn->borderalpha->width, 14u);
    EXPECT_EQ(layer->drawn->borderalpha->height, 14u);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(layer->drawn->borderalpha, &bits, &bpr, 0);
    int solid = 0;
    for (int y = 0; y < 14; y++)
        for (int x = 0; x < 14; x++) solid += bits[size_t(y) * bpr + size_t(x)] == 255;
    UnlockPlanePixels(lock);
    // The plane is filled under the image as well and is not a hollow frame. The image is drawn
    // over it, which is why the pixel at 25, 25 below is still blue.
    EXPECT_EQ(solid, 14 * 14);
    // Composed: the border shows around the image.
    RedrawLayer(L, layer, 0);
    EXPECT_EQ(Window(18, 18), 0xFFFF00u);
    EXPECT_EQ(Window(25, 25), 0x0000FFu);
    EXPECT_EQ(Window(17, 17), 0x202020u);
}

TEST_F(LayerStyleTest, AShadowMovesByItsSizeInItsDirection) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(20, 20, 10, 10, 0x0000FF, &layer), 0);
    const struct {
        int32_t direction, dx, dy;
    } cases[] = {
        {SHDWSOUTHEAST, 4, 4},
        {SHDWNORTH, 0, -4},
        {SHDWWEST, -4, 0},
        {SHDWNORTHEAST, 4, -4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.direction);
        // The size is applied in full on both axes of a diagonal: south-east with size 4 moves by
        // 4, 4. The radius is 0 here, so the rectangle keeps the image's 10 pixels and gains no
        // blur margin.
        layer->shadow = drawshadowinfo{1, 0, 0, 4, c.direction, 0, 1};
        const ksrect r = GetLayerShadowRect(layer, layer->drawn);
        EXPECT_EQ(r.x, 20 + c.dx);
        EXPECT_EQ(r.y, 20 + c.dy);
        EXPECT_EQ(r.width, 10);
    }
    // Drawn below the image in the shadow colour.
    layer->shadow = drawshadowinfo{1, 0x00FF00, 0, 4, SHDWSOUTHEAST, 0, 1};
    RedrawLayer(L, layer, 0);
    // The image covers 20 to 29 and the shadow 24 to 33. The pixel at 32, 32 is therefore shadow
    // alone, while 25, 25 lies in both and shows the image.
    EXPECT_EQ(Window(32, 32), 0x00FF00u);
    EXPECT_EQ(Window(25, 25), 0x0000FFu);
}

// ---- Z-order ----

TEST_F(LayerStyleTest, LayersMoveWithinTheList) {
    // The order strings list the layers from back to front. SetLayerZPos moves a layer and shifts
    // those between; position 0 or one past the end means the front. LayerToFront and LayerToBack
    // without a second argument trade places with the end layer, so 2 to the front gives 15342,
    // while a second argument of 0 moves it and gives 13452.
    const struct {
        const char *command;
        std::vector<double> args;
        const char *order;
    } cases[] = {
        {"SetLayerZPos", {2, 4}, "13425"}, {"SetLayerZPos", {4, 2}, "14235"},
        {"SetLayerZPos", {2, 9}, "13452"}, {"SetLayerZPos", {2, 0}, "13452"},
        {"SetLayerZPos", {3, 3}, "12345"}, {"LayerToFront", {2}, "15342"},
        {"LayerToFront", {2, 0}, "13452"}, {"LayerToBack", {4}, "42315"},
        {"LayerToBack", {4, 0}, "41235"},  {"SwapLayers", {2, 3}, "13245"},
        {"SwapLayers", {3, 2}, "13245"},   {"SwapLayers", {1, 5}, "52341"},
    };
    OpenLayerDisplay();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.args[0]));
        // Each case starts from a fresh 12345, because a successful command leaves the list
        // reordered and the next expected order would no longer fit.
        FreeAllLayers(L, Target(), 1, 1);
        AddNumbered(5);
        ASSERT_EQ(Command(c.command, c.args), 0);
        EXPECT_EQ(Order(), c.order);
    }
    const struct {
        const char *command;
        std::vector<double> args;
        int error;
    } errors[] = {
        {"SwapLayers", {2, 2}, ERR_WRONGUSAGE},    {"SwapLayers", {2, 6}, ERR_LAYERRANGE},
        {"SetLayerZPos", {-1, 2}, ERR_WRONGUSAGE}, {"SetLayerZPos", {7, 2}, ERR_LAYERRANGE},
        {"LayerToFront", {0}, ERR_LAYERRANGE},
    };
    FreeAllLayers(L, Target(), 1, 1);
    AddNumbered(5);
    for (const auto &c : errors) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Command(c.command, c.args), c.error);
        // A refused command must leave the list as it was. This also lets the error cases share
        // one set of layers.
        EXPECT_EQ(Order(), "12345");
    }
    // The same layer by number and by name.
    EXPECT_EQ(Call("SwapLayers",
                   [](vmstateinfo *S) {
                       // The refusal depends on the layers found, not on comparing the arguments,
                       // since a number and a string differ in type yet lead to the same layer
                       // here.
                       vm_PushNumber(S, 3);
                       vm_PushString(S, "3");
                   }),
              ERR_WRONGUSAGE);
    // The position may be given as a string too: layer "5" takes the place of "1" at the back, and
    // the other four move up by one.
    EXPECT_EQ(Call("SetLayerZPos",
                   [](vmstateinfo *S) {
                       vm_PushString(S, "5");
                       vm_PushString(S, "1");
                   }),
              0);
    EXPECT_EQ(Order(), "51234");
}

TEST_F(LayerStyleTest, SwappingLayersOutsideThePictureRefreshesNothing) {
    OpenLayerDisplay();
    AddNumbered(3);
    // Layers 1 and 3 are placed left and right of the picture while layer 2 stays inside, so the
    // first swap touches nothing visible and the second touches one visible layer.
    ASSERT_EQ(ShowHideLayer(L, GetLayerByIndex(Target(), 1), -100, -100, 0), 0);
    ASSERT_EQ(ShowHideLayer(L, GetLayerByIndex(Target(), 3), 200, 5, 0), 0);
    ASSERT_EQ(SelectBGPicTarget(L, nullptr, SELMODE_LAYERS), 0);
    // The list is emptied after the select so that the counts below come from the swaps alone.
    d->refresh.count = 0;
    ASSERT_EQ(Command("SwapLayers", {1, 3}), 0);
    EXPECT_EQ(Order(), "321");
    EXPECT_EQ(d->refresh.count, 0);
    // One of them inside: its bounds are refreshed, cut to the picture.
    ASSERT_EQ(Command("SwapLayers", {1, 2}), 0);
    // After the first swap the order is 321, so positions 1 and 2 now hold layer 3, which is
    // outside, and layer 2, which is inside. Only layer 2 adds an area. The right edge is
    // inclusive: 12 to 15 is four pixels.
    ASSERT_EQ(d->refresh.count, 1);
    EXPECT_EQ(d->refresh.rects[0].x1, 12);
    EXPECT_EQ(d->refresh.rects[0].x2, 15);
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
}

// ---- Style keys ----

TEST_F(LayerStyleTest, StyleKeysAreCheckedAndCauseTheirUpdate) {
    struct counts {
        int32_t queued, moved, retransformed, rebuilt;
    };
    // Both refused matrices have determinant 0, for instance 1 * 1 - 1 * 1, and would flatten the
    // layer. A change of shape or place queues two areas, the old and the new; transparency alone
    // queues one. A scale or transparency equal to the current value queues nothing, but an
    // explicit matrix re-transforms even when it is the identity.
    const struct {
        const char *table;
        int error;
        counts want;
    } cases[] = {
        {"{transform = {0, 0, 0, 1}}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{transform = {1, 1, 1, 1}}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{transform = {1, 0, 0, 1}}", 0, {2, 0, 1, 0}},
        {"{scalex = 1}", 0, {0, 0, 0, 0}},
        {"{width = 20}", 0, {2, 0, 1, 0}},
        {"{width = 10}", 0, {2, 0, 1, 0}}, // a target width re-transforms even when it is the width
        {"{transparency = 100}", 0, {1, 0, 0, 0}},
        {"{transparency = 0}", 0, {0, 0, 0, 0}},
        {"{x = 100010}", 0, {2, 1, 0, 0}},
        {"{anchorx = 1.5}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{smoothscale = 1}", 0, {0, 0, 0, 0}},
        {"{type = 50}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{shadow = 1, shadowradius = 0}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{border = 1, bordersize = 0}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
        {"{drawpen = 2}", ERR_NEEDPALETTEIMAGE, {0, 0, 0, 0}},
        {"{width = 0}", ERR_BADDIMENSIONS, {0, 0, 0, 0}},
        {"{width = 100000, height = 100000}", ERR_WRONGUSAGE, {0, 0, 0, 0}},
    };
    OpenLayerDisplay();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        FreeAllLayers(L, Target(), 1, 1);
        ksLayer *layer = nullptr;
        ASSERT_EQ(Add(10, 10, 10, 10, 0x808080, &layer), 0);
        *LayerStyleCounts() = layerstylecounts{};
        // The counters were cleared after the layer was added, so they show the work of this one
        // style call and nothing from creating the layer.
        EXPECT_EQ(Style(1, c.table), c.error);
        const layerstylecounts &n = *LayerStyleCounts();
        EXPECT_EQ(n.queued, c.want.queued);
        EXPECT_EQ(n.moved, c.want.moved);
        EXPECT_EQ(n.retransformed, c.want.retransformed);
        EXPECT_EQ(n.rebuilt, c.want.rebuilt);
        // A refused table must not move the layer, so the position is checked only for the failing
        // cases; a successful one may have changed it.
        if (c.error) {
            EXPECT_EQ(layer->asset->x, 10);
        }
    }
}

TEST_F(LayerStyleTest, SizesAnchorsPositionsAndVisibility) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 20, 10, 0x808080, &layer), 0);
    // A percentage is stored as a scale and not as a target width: transform.width stays 0, scalex
    // becomes 0.5, and the 20 pixel picture comes out 10 wide.
    ASSERT_EQ(Style(1, R"({width = "50%"})"), 0);
    EXPECT_DOUBLE_EQ(layer->transform.scalex, 0.5);
    EXPECT_EQ(layer->transform.width, 0);
    EXPECT_EQ(layer->transformed->width, 10);
    // A height of 100000 asks for the one that keeps the proportions: 10 * 10 / 20 = 5. One real
    // size is needed to work from, so giving 100000 for both is refused in the table of the test
    // above.
    ASSERT_EQ(Style(1, "{width = 10, height = 100000}"), 0);
    EXPECT_EQ(layer->transform.width, 10);
    EXPECT_EQ(layer->transform.height, 5);
    // Back to the full 20 pixels, which the anchor arithmetic below relies on.
    ASSERT_EQ(Style(1, "{width = 20, height = 10}"), 0);
    // The anchor moves the picture, not the position.
    ASSERT_EQ(Style(1, "{anchorx = 1}"), 0);
    EXPECT_EQ(layer->asset->x, 10);
    // An anchor of 1 puts the picture's right edge at the position: 10 - 1 * 20 = -10. The stored
    // x remains 10, so code that needs the visible place must read the drawn state.
    EXPECT_EQ(layer->drawn->left, -10);
    // Values around 100000 are relative to the current position, so 100010 means ten to the right:
    // 10 + 10 = 20. With the anchor back at 0 the picture starts exactly there.
    ASSERT_EQ(Style(1, "{anchorx = 0, x = 100010}"), 0);
    EXPECT_EQ(layer->asset->x, 20);
    EXPECT_EQ(layer->drawn->left, 20);
    EXPECT_EQ(Window(21, 11), 0x808080u);
    // The two keys contradict each other here, and hidden wins: the layer stays visible. On its
    // own, visible = 0 hides it, as the next call shows.
    ASSERT_EQ(Style(1, "{hidden = 0, visible = 0}"), 0);
    EXPECT_EQ(layer->hidden, 0u);
    ASSERT_EQ(Style(1, "{visible = 0}"), 0);
    EXPECT_EQ(layer->hidden, 1u);
    EXPECT_EQ(Window(21, 11), 0x202020u);
}

TEST_F(LayerStyleTest, IgnoreAnchorScalesAboutTheTopLeftCorner) {
    OpenLayerDisplay();
    drawtransforminfo tf{};
    InitIdentityMatrix(&tf.matrix);
    tf.scalex = tf.scaley = 1, tf.anchorx = tf.anchory = 0.5;
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(30, 20, 10, 10, 0x808080, &layer, -1, nullptr, 0, -1, nullptr, KS_TYPE_BRUSH, &tf), 0);
    ASSERT_EQ(layer->drawn->left, 25);
    // With the anchor at 0.5 the 10 pixel layer at 30 starts at 25. Doubling the width about the
    // anchor would move the left edge to 30 - 10 = 20; ignoreanchor keeps it at 25 and lets the
    // layer grow to the right.
    ASSERT_EQ(Style(1, "{ignoreanchor = 1, width = 20}"), 0);
    EXPECT_EQ(layer->drawn->left, 25);
    EXPECT_EQ(layer->drawn->top, 15);
    EXPECT_EQ(layer->drawn->width, 20);
}

TEST_F(LayerStyleTest, TypeChangesNeedTheirKeys) {
    OpenLayerDisplay();
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, nullptr, -1, nullptr, LAYERF_QUIET, -1, nullptr, KS_TYPE_TEXTOUT),
              0);
    // Type 3 gets far enough to miss the keys it needs, while 50 is refused outright. Both fail
    // before the layer's type is touched.
    EXPECT_EQ(Style(1, "{type = 3}"), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Style(1, "{type = 50}"), ERR_WRONGUSAGE);
    EXPECT_EQ(GetLayerByIndex(Target(), 1)->type, KS_TYPE_TEXTOUT);
}

int32_t g_frames = 3; // the stub anim's frame count (main thread)

TEST_F(LayerStyleTest, AnimFramesWrapAndCountFromOne) {
    OpenLayerDisplay();
    SetLayerAnimFrameHook([](vmstateinfo *, const ksLayer *) { return g_frames; });
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, &layer, -1, nullptr, LAYERF_QUIET, -1, nullptr, KS_TYPE_ANIM), 0);
    const struct {
        // The style key counts frames from 1, with 0 for the next frame and -1 for the previous
        // one; the stored frame counts from 0. With three frames, next from the last wraps to 0,
        // previous from the first wraps to 2, and 3 selects index 2. 4 and -2 are out of range and
        // leave the frame alone.
        int32_t from, frame, shown; // 0-based current and shown frame
        int error;
    } cases[] = {
        {2, 0, 0, 0},
        {0, 0, 1, 0},
        {0, -1, 2, 0},
        {0, 3, 2, 0},
        {0, 4, 0, ERR_ANIMFRAME},
        {1, -2, 1, ERR_ANIMFRAME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        layer->asset->frame = c.from;
        EXPECT_EQ(Style(1, "{frame = " + std::to_string(c.frame) + "}"), c.error);
        // The layer is looked up again by index, so the check does not rely on the old pointer
        // outliving the style update.
        layer = GetLayerByIndex(Target(), 1);
        EXPECT_EQ(layer->asset->frame, c.error ? c.from : c.shown);
    }
    // The frame argument counts from 1 here too, so 2 is stored as 1. The x argument is the
    // keep-position value plus 3, which makes 10 + 3 = 13.
    ASSERT_EQ(SetLayerPosFrame(L, layer, KS_USELAYERPOSITION + 3, KS_USELAYERPOSITION, 2, 0), 0);
    EXPECT_EQ(layer->asset->frame, 1);
    EXPECT_EQ(layer->asset->x, 13);
    // The hook is not tied to this display or test, so it is taken out again before other tests
    // run.
    SetLayerAnimFrameHook(nullptr);
}

TEST_F(LayerStyleTest, GetLayerStyleReportsWhatSetLayerStyleSet) {
    OpenLayerDisplay();
    ASSERT_EQ(Add(10, 12, 8, 8, 0x808080, nullptr, -1, "first"), 0);
    ASSERT_EQ(Add(1, 1, 8, 8, 0x808080), 0);
    ASSERT_EQ(
        Style(1,
              R"({transparency = 40, rotate = 90, filters = {{name = "pixelate", priority = 3, args = {4}}},
                         shadow = 1, shadowsize = 3, shadowradius = 2, shadowsigma = 1, tint = 10})"),
        0);
    ASSERT_EQ(Call("GetLayerStyle", [](vmstateinfo *S) { vm_PushString(S, "first"); }), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(Field("type"), KS_TYPE_BRUSH);
    EXPECT_EQ(Field("x"), 10);
    EXPECT_EQ(Field("y"), 12);
    EXPECT_EQ(Field("z"), 1);
    EXPECT_EQ(Field("transparency"), 40);
    EXPECT_EQ(Field("rotate"), 90);
    EXPECT_EQ(Field("shadowsize"), 3);
    // The tint was set with its own key, not in the filters list. It is reported both here as a
    // field and below as an entry of that list.
    EXPECT_EQ(Field("tint"), 10);
    EXPECT_EQ(Field("clipregion"), -1);
    // The filters: pixelate and the tint, in slot order.
    vm_PushString(L, "filters");
    vm_GetTable(L, 1);
    // The returned list counts from 0, unlike the layers, which count from 1. Disabled slots are
    // not listed, so pixelate and the tint are neighbours at 0 and 1.
    vm_RawGetIndex(L, -1, 0);
    vm_PushString(L, "name");
    vm_GetTable(L, -2);
    EXPECT_STREQ(vm_ToString(L, -1), "pixelate");
    // Drops the entry and its name but keeps the filters table on top for the next lookup by -1.
    vm_SetTop(L, 2);
    vm_RawGetIndex(L, -1, 1);
    vm_PushString(L, "name");
    vm_GetTable(L, -2);
    EXPECT_STREQ(vm_ToString(L, -1), "tint");
    vm_SetTop(L, 1);
    EXPECT_EQ(Command("GetLayerStyle", {3}), ERR_LAYERRANGE);
}

// ---- Cheapest update ----

TEST_F(LayerStyleTest, ATransparencyChangeQueuesTheAreaOnce) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 10, 10, 0x808080, &layer), 0);
    ASSERT_EQ(Style(1, "{transparency = 128}"), 0);
    const layerstylecounts n = *LayerStyleCounts();
    EXPECT_EQ(n.queued, 1);
    // The layer keeps its shape and place, so its old and new areas are the same and one queued
    // area is enough, with nothing moved, transformed or rebuilt.
    EXPECT_EQ(n.moved + n.retransformed + n.rebuilt, 0);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].x, 10);
    EXPECT_EQ(refreshed[0].width, 10);
    // 0x80 over 0x20 at 127 / 255.
    EXPECT_EQ(Window(12, 12), 0x4F4F4Fu);
}

TEST_F(LayerStyleTest, TwoOverlappingMovesRefreshOneMergedArea) {
    OpenLayerDisplay();
    ASSERT_EQ(Add(10, 10, 10, 10, 0x808080), 0);
    ASSERT_EQ(Add(14, 14, 10, 10, 0x404040), 0);
    // Both changes go through one call, so their areas can be merged before anything is refreshed.
    // The first layer covers x 10 to 22 with its move, the second y 14 to 26; together they span
    // 10 to 24 by 10 to 26, which is 14 x 16.
    ASSERT_EQ(Style({{1, "{translatex = 2}"}, {2, "{translatey = 2}"}}), 0);
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].x, 10);
    EXPECT_EQ(refreshed[0].y, 10);
    EXPECT_EQ(refreshed[0].width, 14);
    EXPECT_EQ(refreshed[0].height, 16);
}

TEST_F(LayerStyleTest, ARunningTransitionRefreshesNothing) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 10, 10, 0x808080, &layer), 0);
    layer->transitionbusy = 1;
    ASSERT_EQ(Style(1, "{x = 30}"), 0);
    // The new position is stored at once, but the window goes on showing the layer at its old
    // place, since the refresh is held back while the flag is set.
    EXPECT_EQ(layer->asset->x, 30);
    EXPECT_TRUE(refreshed.empty());
    EXPECT_EQ(Window(12, 12), 0x808080u);
    layer->transitionbusy = 0;
}

// A box layer of pens: pen 1 inside, the transparent pen 0 around it.
ksLayer *AddPenBox(vmstateinfo *L) {
    newlayerinfo r{};
    r.type = KS_TYPE_BOX;
    r.x = r.imagex = 10, r.y = r.imagey = 10;
    r.width = r.height = 6;
    r.bitmaps.chunky = CreateChunkyBitmap(6, 6, 1);
    // The 4 x 4 fill at 1, 1 leaves a rim one pixel wide of pen 0. Tests read 2, 2 for the shape
    // and 0, 0 for the transparent rim.
    FillPlaneRect(r.bitmaps.chunky, 1, 1, 4, 4, 1);
    r.bitmaps.palette = static_cast<uint32_t *>(ksos_AllocMem(256 * sizeof(uint32_t), 1));
    r.bitmaps.palette[1] = 0xFF0000, r.bitmaps.palette[2] = 0x00FF00;
    r.insertpos = -1;
    r.flags = LAYERF_QUIET;
    r.depth = 8, r.key = 0;
    ksLayer *layer = nullptr;
    if (CreateLayerItem(L, &r, &layer)) return nullptr;
    layer->palettemode = PALETTEMODE_PEN;
    layer->drawpen = 1;
    return layer;
}

// Reads the layer's own pen image, not the window, so it shows changes whether or not they were
// refreshed. The layer must have a pen image, and x and y must lie inside it, as nothing is
// checked here.
uint8_t PenAt(ksLayer *layer, int x, int y) {
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(layer->asset->content.chunky, &bits, &bpr, 0);
    const uint8_t p = bits[size_t(y) * bpr + size_t(x)];
    UnlockPlanePixels(lock);
    return p;
}

TEST_F(LayerStyleTest, ANewDrawPenIsSwappedIntoAPenLayer) {
    OpenLayerDisplay();
    ksLayer *layer = AddPenBox(L);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(Style(1, "{drawpen = 2}"), 0);
    EXPECT_EQ(PenAt(layer, 2, 2), 2);
    EXPECT_EQ(PenAt(layer, 0, 0), 0);
    EXPECT_EQ(LayerStyleCounts()->penswaps, 1);
    // The transparent pen as the new pen: the two trade places.
    ASSERT_EQ(Style(1, "{drawpen = 0}"), 0);
    EXPECT_EQ(PenAt(layer, 2, 2), 0);
    EXPECT_EQ(PenAt(layer, 0, 0), 2);
    // The shape now uses pen 0, which used to be the transparent one, so the rim takes pen 2 and
    // the key follows it. If the key stayed at 0, the shape would vanish and the rim would show.
    EXPECT_EQ(layer->key, 2);
    // With a move: both.
    *LayerStyleCounts() = layerstylecounts{};
    ASSERT_EQ(Style(1, "{drawpen = 1, x = 20}"), 0);
    EXPECT_EQ(LayerStyleCounts()->penswaps, 1);
    EXPECT_EQ(LayerStyleCounts()->moved, 1);
    EXPECT_EQ(layer->asset->x, 20);
    EXPECT_EQ(PenAt(layer, 2, 2), 1);
    // Pen 1 is not the transparent pen, so this is a plain replacement: the shape changes and the
    // rim keeps pen 2.
    EXPECT_EQ(PenAt(layer, 0, 0), 2);
}

// A shape style reader: "color" asks for a recolour.
const layerstylelinks kColourKey = {
    [](vmstateinfo *L, const ksLayer *, layerstateinfo *, int t, uint32_t *update, uint32_t *colour) {
        unsigned c = 0;
        int found = 0;
        GetFieldUInt(L, t, "color", &c, &found);
        // The found flag tells a missing key from color = 0, which is black and a valid request.
        // Without the key neither the update bits nor the colour is written.
        if (found) *update |= LSTYLE_RECOLOUR, *colour = c;
        return 0;
    },
    nullptr, nullptr};

TEST_F(LayerStyleTest, AColourOnAnRGBShapeRebuildsAndOnPensRecolours) {
    OpenLayerDisplay();
    SetLayerStyleLinks(KS_TYPE_BOX, &kColourKey);
    ASSERT_EQ(Add(10, 10, 6, 6, 0x808080, nullptr, -1, nullptr, LAYERF_QUIET, -1, nullptr, KS_TYPE_BOX), 0);
    // An RGB image has no pen whose palette entry could be changed, so a new colour means building
    // the shape again. The pen box below needs only its drawing pen's entry, number 1, rewritten.
    ASSERT_EQ(Style(1, "{color = 0x00FF00}"), 0);
    EXPECT_EQ(LayerStyleCounts()->rebuilt, 1);
    EXPECT_EQ(LayerStyleCounts()->recolours, 0);
    FreeAllLayers(L, Target(), 1, 1);
    *LayerStyleCounts() = layerstylecounts{};
    ksLayer *layer = AddPenBox(L);
    ASSERT_EQ(Style(1, "{color = 0x0000FF}"), 0);
    EXPECT_EQ(LayerStyleCounts()->rebuilt, 0);
    EXPECT_EQ(LayerStyleCounts()->recolours, 1);
    EXPECT_EQ(layer->asset->content.palette[1], 0x0000FFu);
    // The links are registered for the layer type and not for one layer, so they must be removed
    // or later tests with box layers would use this reader.
    SetLayerStyleLinks(KS_TYPE_BOX, nullptr);
}

} // namespace

namespace {

// ---- Renderer keys, raised errors, re-rendering and rebuilding in place ----

// A text style reader that knows "fontstyle" and its SHADOW (32) and BORDER (64) bits.
const layerstylelinks kFontStyle = {
    [](vmstateinfo *L, const ksLayer *, layerstateinfo *, int t, uint32_t *update, uint32_t *) {
        int style = 0, found = 0;
        GetFieldInt(L, t, "fontstyle", &style, &found);
        if (!found) return 0;
        if (style & 32) *update |= LSTYLE_SHADOWON;
        if (style & 64) *update |= LSTYLE_BORDERON;
        // Shadow and border can be switched on without touching the text image, but any other
        // style bit changes the image itself. So 32 asks for the shadow alone, while 33 asks for
        // the shadow and a rebuild.
        if (style & ~(32 | 64)) *update |= LSTYLE_REBUILD;
        return 0;
    },
    nullptr, nullptr};

TEST_F(LayerStyleTest, ARendererStyleBitSwitchesTheShadowOnWithoutARebuild) {
    OpenLayerDisplay();
    SetLayerStyleLinks(KS_TYPE_TEXTOUT, &kFontStyle);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, &layer, -1, nullptr, 0, -1, nullptr, KS_TYPE_TEXTOUT), 0);
    ASSERT_EQ(Style(1, "{fontstyle = 32}"), 0);
    EXPECT_EQ(layer->shadow.enabled, 1);
    EXPECT_EQ(LayerStyleCounts()->rebuilt, 0);
    // The shadow must still reach the window, so at least one area is queued even though the text
    // is not rendered again.
    EXPECT_GE(LayerStyleCounts()->queued, 1);
    SetLayerStyleLinks(KS_TYPE_TEXTOUT, nullptr);
}

TEST_F(LayerStyleTest, AReaderThatRaisesLeavesTheLayerAndLeaksNothing) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, &layer), 0);
    // The matrix has three numbers where four are needed. The valid transparency in the same table
    // must not be applied either: a table takes effect as a whole or not at all, as the checks
    // below show.
    EXPECT_EQ(Style(1, "{transparency = 9, transform = {1, 0, 0}}"), ERR_MISSINGPARAMTR);
    EXPECT_EQ(Style(1, R"({transform = {1, 0, "x", 1}})"), ERR_NUMTABLEARG);
    EXPECT_EQ(layer->transparency, 0u);
    EXPECT_EQ(layer->transform.explicitmatrix, 0);
    ASSERT_EQ(Style(1, "{transparency = 9}"), 0); // the next application frees what the last one left
    EXPECT_EQ(layer->transparency, 9u);
}

TEST_F(LayerStyleTest, UpdateLayerScalingDropsTheCachedEffects) {
    OpenLayerDisplay();
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, &layer), 0);
    ASSERT_EQ(Style(1, "{border = 1, bordersize = 2, shadow = 1, shadowradius = 1, shadowsigma = 1}"), 0);
    ASSERT_NE(layer->drawn->borderalpha, nullptr);
    ASSERT_NE(layer->drawn->shadowalpha, nullptr);
    // The redraw composes at once and makes what was dropped again.
    const bitmapinfo *shadow = layer->drawn->shadowalpha;
    const bitmapinfo *border = layer->drawn->borderalpha;
    // With 0 the shadow plane survives, seen by its unchanged address, while the border plane is
    // made anew. With 1, further down, the shadow is remade as well.
    ASSERT_EQ(UpdateLayerScaling(L, layer, 0), 0);
    EXPECT_EQ(layer->drawn->shadowalpha, shadow);
    EXPECT_NE(layer->drawn->borderalpha, border);
    ASSERT_NE(layer->drawn->borderalpha, nullptr);
    ASSERT_EQ(UpdateLayerScaling(L, layer, 1), 0);
    EXPECT_NE(layer->drawn->shadowalpha, shadow);
    EXPECT_NE(layer->drawn->shadowalpha, nullptr);
    // A transformed layer renders anew instead.
    ASSERT_EQ(Style(1, "{scalex = 2}"), 0);
    // Kept only to compare addresses. The update replaces the transformed state, so this pointer
    // must not be read through afterwards.
    layerstateinfo *before = layer->transformed;
    ASSERT_EQ(UpdateLayerScaling(L, layer, 1), 0);
    EXPECT_NE(layer->transformed, before);
    EXPECT_EQ(layer->transformed->width, 16);
}

TEST_F(LayerStyleTest, AVideoFrameRebuildsTheLayerInPlace) {
    OpenLayerDisplay();
    ksLayer *video = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0xFF0000, &video, -1, "video", 0, -1, nullptr, KS_TYPE_VIDEO), 0);
    // A second layer above the video makes the checks below meaningful: index 1 and a count of 2
    // show that the rebuilt layer took the old one's place and was not appended.
    ASSERT_EQ(Add(40, 10, 4, 4, 0x00FF00), 0);
    ASSERT_EQ(Style(1, "{transparency = 0, x = 12, border = 1, bordersize = 1, bordercolor = 0xFFFFFF}"), 0);
    bitmapset frame = Solid(8, 8, 0x0000FF);
    ksLayer *layer = video;
    // The layer pointer is passed by address because rebuilding can replace the layer. From here
    // on the test uses layer and no longer video.
    ASSERT_EQ(RecreateLayerInPlace(L, d, &layer, frame.rgb), 0);
    EXPECT_NE(layer, nullptr);
    EXPECT_EQ(GetLayerIndex(layer), 1);
    EXPECT_EQ(CountLayers(Target()), 2);
    EXPECT_STREQ(layer->name, "video");
    EXPECT_EQ(layer->border.enabled, 1);
    EXPECT_EQ(layer->asset->x, 12);
    EXPECT_EQ(Window(13, 11), 0x0000FFu);
    // The layer starts at 12, 10, so with a border of 1 the pixel at 11, 9 is the border's corner.
    // It shows that the border is drawn again and not just copied as a setting.
    EXPECT_EQ(Window(11, 9), 0xFFFFFFu);
}

// A layer rebuilt in place keeps its pixel filters working: the new layer has the old one's filter
// marks with its filters, so composition, which asks the marks, still tints the new frame.
TEST_F(LayerStyleTest, ALayerRebuiltInPlaceKeepsItsFilters) {
    OpenLayerDisplay();
    ksLayer *video = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0xFF0000, &video, -1, "video", 0, -1, nullptr, KS_TYPE_VIDEO), 0);
    ASSERT_EQ(Style(1, "{tint = 128, tintcolor = 0xFFFFFF}"), 0);
    ASSERT_TRUE(LayerHasFilters(video));
    bitmapset frame = Solid(8, 8, 0x0000FF);
    ksLayer *layer = video;
    ASSERT_EQ(RecreateLayerInPlace(L, d, &layer, frame.rgb), 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->pixelfilter, 1u);
    EXPECT_TRUE(LayerHasFilters(layer));
    // Composes the picture anew, so the pixels checked next come from composition with the new
    // layer's marks and not from whatever the rebuild drew.
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    EXPECT_NE(Window(13, 11), 0x0000FFu); // tinted towards white
    // The new frame is pure blue with no red at all, so any red in the window must come from the
    // white tint.
    EXPECT_NE(Window(13, 11) & 0xFF0000u, 0u);
}

TEST_F(LayerStyleTest, ABGPicPartLayerGivesItsOwnImageOrAPrivateBGPic) {
    OpenLayerDisplay();
    ksLayer *own = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 8, 0x808080, &own, -1, nullptr, 0, -1, nullptr, KS_TYPE_BGPICPART), 0);
    layerimageinfo image{};
    ASSERT_EQ(RebuildLayerFromSource(L, own, -1, &image), 0);
    // The image handed out is the layer's own bitmap and not a copy, so whoever asks for it must
    // not free it.
    EXPECT_EQ(image.bitmaps.rgb, own->asset->content.rgb);
    EXPECT_EQ(image.width, 8);
    // Without an image of its own: a copy of the BGPic shown, kept only for this layer.
    ASSERT_EQ(CreateBGPic(5, 16, 12, 0x123456), 0);
    const ksidinfo id{5, nullptr};
    newlayerinfo r{};
    r.type = KS_TYPE_BGPICPART;
    // The source is a pointer to the local id, which therefore has to live until CreateLayerItem
    // has run.
    r.source = &id;
    r.x = r.imagex = 1, r.y = r.imagey = 1;
    r.width = 16, r.height = 12;
    r.insertpos = -1;
    r.flags = LAYERF_QUIET;
    r.key = -1;
    ksLayer *part = nullptr;
    ASSERT_EQ(CreateLayerItem(L, &r, &part), 0);
    ASSERT_EQ(RebuildLayerFromSource(L, part, -1, &image), 0);
    EXPECT_NE(part->source.handle, nullptr); // an automatic handle
    bgpicarrayinfo *copy = nullptr;
    // The private copy is already marked freepending, as checked below, and the lookup passes
    // FINDBGPIC_PENDING to find it. After the rebuild the layer's source names this copy and no
    // longer BGPic 5.
    ASSERT_EQ(FindBGPic(L, part->source, &copy, FINDBGPIC_PENDING), 0);
    EXPECT_NE(copy, BGPic(5));
    EXPECT_EQ(copy->shown.freepending, 1u);
    EXPECT_EQ(image.bitmaps.rgb, copy->master.rgb);
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(Pixel(image.bitmaps.rgb, 3, 3), 0x123456u);
}

} // namespace

namespace {

TEST_F(LayerStyleTest, APenShapeCastsAKeyedPenShadowOnPens) {
    OpenLayerDisplay();
    ksLayer *layer = AddPenBox(L);
    ASSERT_NE(layer, nullptr);
    // Shadow pen 3, size 2 to the south-east, blur radius 4. The same settings serve both halves
    // of the test; the last argument of PrepareLayerShadow decides between pens and alpha.
    layer->shadow = drawshadowinfo{1, 0, 3, 2, SHDWSOUTHEAST, 4, 1};
    bitmapinfo *plane = PrepareLayerShadow(L, layer, layer->drawn, true);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane, layer->drawn->shadowpens);
    EXPECT_EQ(layer->drawn->shadowalpha, nullptr);
    uint8_t *bits = nullptr;
    uint32_t bpr = 0;
    const uintptr_t lock = LockPlanePixels(plane, &bits, &bpr, 0);
    EXPECT_EQ(bits[2 * bpr + 2], 3); // the shape's pixels take the shadow pen
    EXPECT_EQ(bits[0], 0);           // the transparent ones the pen that is not the shadow's
    UnlockPlanePixels(lock);
    // Not blurred: no margin.
    const ksrect r = GetLayerShadowRect(layer, layer->drawn);
    // The layer's 10 plus the shadow size of 2. The radius is ignored for a pen shadow, so the
    // width stays 6.
    EXPECT_EQ(r.x, 12);
    EXPECT_EQ(r.width, 6);
    // On a true-colour display the same layer's shadow is a blurred alpha plane.
    FreeLayerCachedImages(layer, LAYERCACHE_SHADOW);
    ASSERT_NE(PrepareLayerShadow(L, layer, layer->drawn, false), nullptr);
    EXPECT_NE(layer->drawn->shadowalpha, nullptr);
    // The blurred plane has a margin of its radius on each side: 10 + 2 - 4 = 8. The rectangle
    // thus depends on which kind of plane is cached, so it has to be asked for after the shadow is
    // prepared.
    EXPECT_EQ(GetLayerShadowRect(layer, layer->drawn).x, 8);
}

} // namespace
