// Objects drawn with layers on become layers: DisplayBrush and DisplayBrushPart insert a brush or
// brush-part layer that carries the drawing options (transform, transparency, filters, shadow,
// border, insert position), the layer shows in the window and the background picture's own
// pixels stay as they were. With layers off the same options' filters run on a copy of the drawn
// rectangle and never change the brush. GetAttribute reads the layers' rows.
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

} // namespace
