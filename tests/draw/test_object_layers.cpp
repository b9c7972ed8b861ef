// Objects drawn with layers on become layers: DisplayBrush and DisplayBrushPart insert a brush or
// brush-part layer that carries the drawing options (transform, transparency, filters, shadow,
// border, insert position), the layer shows in the window and the background picture's own
// pixels stay as they were. With layers off the same options' filters run on a copy of the drawn
// rectangle and never change the brush. GetAttribute reads the layers' rows. Parts of background
// pictures go the same way: drawn with the options, or as a layer of their own.
#include "draw/drawlibs_fixture.h"

#include "core/attrquery.h"

#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "gfx/fills.h"
#include "image/brush.h"

#include <string>
#include <vector>

namespace {

constexpr uint32_t kBack = 0x202020, kRed = 0xFF0000, kCyan = 0x00FFFF;

// One drawing option: a number, or a filter list of names.
struct option {
    const char *key;
    double number;
    std::vector<const char *> filters = {};
};

class ObjectLayers : public DrawLibrariesTest {
protected:
    void Open(bool layers) {
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        ASSERT_EQ(
            Create(1,
                   {{"width", 80}, {"height", 60}, {"color", double(kBack)}, {"layers", layers ? 1. : 0.}}),
            0);
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        // Brush 9: 10 x 10 red.
        ASSERT_EQ(Numbers("CreateBrush", {9, 10, 10, double(kRed)}), 0);
    }
    void TearDown() override {
        DrawLibrariesTest::TearDown();
        FreeLayersLibrary(nullptr);
    }
    // DisplayBrush(9, x, y, options).
    int Show(double x, double y, const std::vector<option> &options) {
        return Call("DisplayBrush", [&](vmstateinfo *S) {
            vm_PushNumber(S, 9), vm_PushNumber(S, x), vm_PushNumber(S, y);
            vm_NewTable(S);
            for (const option &o : options) {
                vm_PushString(S, o.key);
                if (o.filters.empty()) {
                    vm_PushNumber(S, o.number);
                } else {
                    vm_NewTable(S);
                    for (size_t i = 0; i < o.filters.size(); i++) {
                        vm_NewTable(S);
                        vm_PushString(S, "name");
                        vm_PushString(S, o.filters[i]);
                        vm_SetTable(S, -3);
                        vm_RawSetIndex(S, -2, int(i));
                    }
                }
                vm_SetTable(S, -3);
            }
        });
    }
    bgpicarrayinfo *Target() { return CurrentDrawTarget(); }
    ksLayer *Layer(int position) { return GetLayerByIndex(Target(), position); }
    int Count() { return CountLayers(Target()); }
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }
    uint32_t Picture(int x, int y) { return Pixel(Target()->base.rgb, x, y); }
    uint32_t BrushPixel(int x, int y) {
        ksidinfo id{9, nullptr};
        brusharrayinfo *b = nullptr;
        return FindBrush(L, &id, &b, 0) == 0 ? Pixel(b->rgb, x, y) : 0xDEAD;
    }

    // BGPic 2: 20 x 20, its left half red and its right half cyan.
    void MakeHalvesBGPic() {
        ASSERT_EQ(CreateBGPic(2, 20, 20, kRed), 0);
        FillRGBRect(BGPic(2)->base.rgb, 10, 0, 10, 20, kCyan);
    }
    // DisplayBGPicPart(id, srcx, srcy, width, height, x, y, options).
    int ShowPart(double id, std::vector<double> numbers, const std::vector<option> &options) {
        return Call("DisplayBGPicPart", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            for (double n : numbers) vm_PushNumber(S, n);
            vm_NewTable(S);
            for (const option &o : options) SetFieldNumber(S, o.key, o.number);
        });
    }

    displayarrayinfo *d = nullptr;
};

TEST_F(ObjectLayers, DisplayBrushAndItsPartBecomeLayersOverAnUntouchedPicture) {
    Open(true);
    ASSERT_EQ(Numbers("DisplayBrush", {9, 5, 5}), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Layer(1)->type, KS_TYPE_BRUSH);
    EXPECT_EQ(Window(5, 5), kRed);
    EXPECT_EQ(Window(14, 14), kRed);
    EXPECT_EQ(Window(15, 15), kBack);
    EXPECT_EQ(Picture(7, 7), kBack) << "the brush went into the picture instead of a layer";
    // The part 4 x 4 from (2, 2) at (30, 30).
    ASSERT_EQ(Numbers("DisplayBrushPart", {9, 2, 2, 30, 30, 4, 4}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Layer(2)->type, KS_TYPE_BRUSHPART);
    EXPECT_EQ(Layer(2)->asset->width, 4);
    EXPECT_EQ(Layer(2)->asset->partx, 2);
    EXPECT_EQ(Window(30, 30), kRed);
    EXPECT_EQ(Window(33, 33), kRed);
    EXPECT_EQ(Window(34, 34), kBack);
    // Removing the layers gives the picture back; Undo finds the layer by the brush.
    ASSERT_EQ(Numbers("RemoveLayer", {2}), 0);
    EXPECT_EQ(Window(31, 31), kBack);
    ASSERT_EQ(Numbers("Undo", {KS_TYPE_BRUSH, 9}), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Window(7, 7), kBack);
}

TEST_F(ObjectLayers, TheDrawingOptionsBecomeTheLayersAttributes) {
    Open(true);
    // Scaled 2x: 20 x 20 from (40, 10).
    ASSERT_EQ(Show(40, 10, {{"scalex", 2}, {"scaley", 2}}), 0);
    EXPECT_EQ(Window(40, 10), kRed);
    EXPECT_EQ(Window(59, 29), kRed);
    EXPECT_EQ(Window(60, 30), kBack);
    // Inverted by a filter: the layer has it, the brush does not.
    ASSERT_EQ(Show(5, 40, {{"filters", 0, {"invert"}}}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Window(7, 42), kCyan);
    EXPECT_EQ(BrushPixel(2, 2), kRed);
    // Half transparent, named, with a shadow and a border.
    ASSERT_EQ(Show(5, 5, {{"transparency", 128}, {"shadow", 1}, {"border", 1}, {"bordersize", 2}}), 0);
    ksLayer *l = Layer(3);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->transparency, 128u);
    EXPECT_TRUE(l->shadow.enabled);
    EXPECT_TRUE(l->border.enabled);
    const uint32_t mixed = Window(8, 8);
    EXPECT_NE(mixed, kRed);
    EXPECT_NE(mixed, kBack);
    // An insert position puts the layer below the others.
    ASSERT_EQ(Show(60, 45, {{"insertpos", 1}}), 0);
    EXPECT_EQ(Count(), 4);
    EXPECT_EQ(Layer(1)->asset->x, 60);
    EXPECT_EQ(Window(62, 47), kRed);
}

TEST_F(ObjectLayers, FiltersWithLayersOffChangeTheDrawNotTheBrush) {
    Open(false);
    // With layers off the draw goes into the display's picture.
    ASSERT_EQ(Show(0, 0, {{"filters", 0, {"invert"}}}), 0);
    EXPECT_EQ(PixelOf(d, 3, 3), kCyan);
    EXPECT_EQ(BrushPixel(3, 3), kRed);
    ASSERT_EQ(Show(20, 0, {}), 0);
    EXPECT_EQ(PixelOf(d, 23, 3), kRed);
    // A filter the system does not have is refused before anything is drawn.
    EXPECT_EQ(Show(40, 0, {{"filters", 0, {"nosuchfilter"}}}), ERR_UNKNOWNFILTER);
    EXPECT_EQ(PixelOf(d, 43, 3), kBack);
}

// GetAttribute(#LAYER, position or name, attribute): a table of rows of a brush layer and of a scaled
// one, the lookups by name, and the refusals of the layer kinds and of the list.
TEST_F(ObjectLayers, GetAttributeReadsTheLayersRows) {
    Open(true);
    ASSERT_EQ(Numbers("InsertLayer", {0, KS_TYPE_BRUSH, 9, 5, 6}), 0);
    ASSERT_EQ(Show(40, 10, {{"scalex", 2}, {"scaley", 3}}), 0);
    auto attribute = [&](double layer, int32_t attr) {
        const int err = Numbers("GetAttribute", {KS_TYPE_LAYER, layer, double(attr)});
        return err ? -double(err) : Result();
    };
    const struct {
        double layer;
        int32_t attribute;
        double value;
    } rows[] = {
        {1, ATTRWIDTH, 10},
        {1, ATTRHEIGHT, 10},
        {1, ATTRXPOS, 5},
        {1, ATTRYPOS, 6},
        {1, ATTRRAWXPOS, 5},
        {1, ATTRTYPE, KS_TYPE_BRUSH},
        {1, ATTRVISIBLE, 1},
        {1, ATTRLAYERID, 1},
        {1, ATTRID, 9},
        {1, ATTRDEPTH, 32},
        {1, ATTRTRANSPARENTPEN, 4294967295.0},
        {2, ATTRWIDTH, 20},
        {2, ATTRHEIGHT, 30},
        {2, ATTRZPOS, 2},
        {2, ATTRLAYERS, 2},
        {1, ATTRNUMFRAMES, -ERR_BADLAYERTYPE},
        {1, ATTRTEXT, -ERR_NOTXTLAYER},
        {1, ATTRCOUNT, -ERR_UNKNOWNATTR},
        {1, 200, -ERR_UNKNOWNATTR},
        {3, ATTRWIDTH, -ERR_LAYERRANGE},
    };
    for (const auto &r : rows)
        EXPECT_EQ(attribute(r.layer, r.attribute), r.value) << r.layer << " " << r.attribute;
    // By name; hidden layers say so; a layer without a button has none.
    ASSERT_EQ(Call("SetLayerName",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, "tall");
                   }),
              0);
    ASSERT_EQ(Call("GetAttribute",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, KS_TYPE_LAYER);
                       vm_PushString(S, "tall");
                       vm_PushNumber(S, ATTRHEIGHT);
                   }),
              0);
    EXPECT_EQ(Result(), 30);
    ASSERT_EQ(Numbers("HideLayer", {1}), 0);
    EXPECT_EQ(attribute(1, ATTRVISIBLE), 0);
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRBUTTON}), 0);
    EXPECT_EQ(vm_GetType(L, 1), VMT_NIL);
    ASSERT_EQ(Call("DisableLayers"), 0);
    EXPECT_EQ(attribute(1, ATTRWIDTH), -ERR_NOLAYERS);
}

// With layers off a picture's part is drawn with the drawing options into the display's picture:
// scaled, half transparent over what is there, or as it is when a number stands for the options;
// the part's own picture keeps its pixels.
TEST_F(ObjectLayers, BGPicPartsWithLayersOffAreDrawnWithTheOptions) {
    Open(false);
    MakeHalvesBGPic();
    ASSERT_EQ(ShowPart(2, {0, 0, 20, 20, 10, 10}, {{"scalex", 2}, {"scaley", 2}}), 0);
    const struct {
        int x, y;
        uint32_t colour;
    } scaled[] = {{10, 10, kRed},  {29, 49, kRed},  {30, 10, kCyan},
                  {49, 49, kCyan}, {50, 30, kBack}, {9, 9, kBack}};
    for (const auto &p : scaled) EXPECT_EQ(PixelOf(d, p.x, p.y), p.colour) << p.x << ", " << p.y;
    ASSERT_EQ(ShowPart(2, {0, 0, 4, 4, 60, 0}, {{"transparency", 128}}), 0);
    const uint32_t mixed = PixelOf(d, 61, 1);
    EXPECT_NEAR(double(mixed >> 16), (0xFF * 127 + 0x20 * 128) / 255.0, 1.5);
    EXPECT_NEAR(double(mixed & 0xFF), 0x20 * 128 / 255.0, 1.5);
    EXPECT_EQ(PixelOf(d, 64, 1), kBack);
    ASSERT_EQ(Numbers("DisplayBGPicPart", {2, 12, 0, 4, 4, 70, 50, 0}), 0);
    EXPECT_EQ(PixelOf(d, 70, 50), kCyan);
    EXPECT_EQ(PixelOf(d, 73, 53), kCyan);
    EXPECT_EQ(PixelOf(d, 74, 54), kBack);
    EXPECT_EQ(Pixel(BGPic(2)->base.rgb, 0, 0), kRed);
    EXPECT_EQ(BGPic(2)->base.alpha, nullptr) << "the transparency changed the picture itself";
    // A part of the display's own picture moved 5 pixels down and right within it: every pixel
    // comes from the picture as it was before the call.
    ASSERT_EQ(ShowPart(-1, {10, 10, 30, 30, 15, 15}, {}), 0);
    const struct {
        int x, y;
        uint32_t colour;
    } moved[] = {{15, 15, kRed}, {34, 15, kRed},  {35, 15, kCyan}, {35, 20, kCyan},
                 {34, 44, kRed}, {44, 44, kCyan}, {12, 12, kRed}};
    for (const auto &p : moved) EXPECT_EQ(PixelOf(d, p.x, p.y), p.colour) << p.x << ", " << p.y;
}

// The source rectangle must start inside the picture; a part reaching beyond it is cut to it.
TEST_F(ObjectLayers, BGPicPartsOutsideThePictureAreRefused) {
    Open(false);
    MakeHalvesBGPic();
    const struct {
        double id;
        std::vector<double> numbers;
        int error;
    } cases[] = {
        {2, {-1, 0, 4, 4, 0, 0}, ERR_NEGCOORDS},    {2, {0, -1, 4, 4, 0, 0}, ERR_NEGCOORDS},
        {2, {20, 0, 4, 4, 0, 0}, ERR_COORDSRANGE},  {2, {0, 20, 4, 4, 0, 0}, ERR_COORDSRANGE},
        {2, {0, 0, 0, 4, 0, 0}, ERR_BADDIMENSIONS}, {2, {0, 0, 4, -2, 0, 0}, ERR_BADDIMENSIONS},
        {7, {0, 0, 4, 4, 0, 0}, ERR_FINDBGPIC},     {2, {16, 16, 10, 10, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.numbers[0] << ", " << c.numbers[1] << " of " << c.id);
        EXPECT_EQ(ShowPart(c.id, c.numbers, {}), c.error);
    }
    EXPECT_EQ(PixelOf(d, 3, 3), kCyan) << "the part cut to the picture";
    EXPECT_EQ(PixelOf(d, 4, 4), kBack);
    int unknown = 0;
    EXPECT_EQ(Call("DisplayBGPicPart",
                   [&](vmstateinfo *S) {
                       vm_PushLightUserdata(S, &unknown);
                       for (double n : {0, 0, 4, 4}) vm_PushNumber(S, n);
                   }),
              ERR_FINDARRAY);
}

// With layers on the part becomes a layer of its own, holding a copy of the part: the window shows
// it, the display's picture stays untouched, and removing the layer gives the picture back. Taken
// with "layers", the part is the picture as composed with its own layers.
TEST_F(ObjectLayers, BGPicPartsWithLayersOnBecomeLayersOfTheirOwn) {
    Open(true);
    MakeHalvesBGPic();
    ASSERT_EQ(ShowPart(2, {5, 0, 10, 10, 30, 30}, {}), 0);
    ASSERT_EQ(Count(), 1);
    ksLayer *layer = Layer(1);
    EXPECT_EQ(layer->type, KS_TYPE_BGPICPART);
    EXPECT_NE(layer->asset->content.rgb, nullptr);
    EXPECT_EQ(Window(30, 30), kRed);
    EXPECT_EQ(Window(34, 39), kRed);
    EXPECT_EQ(Window(35, 30), kCyan);
    EXPECT_EQ(Window(39, 39), kCyan);
    EXPECT_EQ(Window(40, 40), kBack);
    EXPECT_EQ(Picture(32, 32), kBack) << "the part went into the picture instead of a layer";
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRID}), 0);
    EXPECT_EQ(Result(), 2);
    ASSERT_EQ(Numbers("GetAttribute", {KS_TYPE_LAYER, 1, ATTRWIDTH}), 0);
    EXPECT_EQ(Result(), 10);
    // Scaled, it keeps the option as its attribute.
    ASSERT_EQ(ShowPart(2, {0, 0, 10, 10, 50, 0}, {{"scalex", 2}, {"scaley", 2}}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Window(69, 19), kRed);
    EXPECT_EQ(Window(70, 20), kBack);
    ASSERT_EQ(Numbers("RemoveLayer", {2}), 0);
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(Count(), 0);
    for (int y : {30, 35, 39})
        for (int x : {30, 35, 39, 50, 69}) EXPECT_EQ(Window(x, y), kBack) << x << ", " << y;
    EXPECT_EQ(Picture(32, 32), kBack);
    // The display's own picture with its brush layer, taken with "layers" into a layer of its own.
    ASSERT_EQ(Numbers("DisplayBrush", {9, 0, 0}), 0);
    ASSERT_EQ(ShowPart(-1, {0, 0, 10, 10, 60, 40}, {{"layers", 1}}), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Layer(2)->type, KS_TYPE_BGPICPART);
    EXPECT_EQ(Window(65, 45), kRed) << "the part lost the picture's layers";
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    EXPECT_EQ(Window(5, 5), kBack);
    EXPECT_EQ(Window(65, 45), kRed) << "the layer holds its own copy";
}

} // namespace
