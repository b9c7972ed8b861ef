// The layer list: names, insert positions, replacement, Undo, look-ups, and the state blocks that
// transforms and display scaling make.
#include "core/events/buttons.h"
#include "layer_fixture.h"
#include "vm/vm_errcodes.h"

#include <cmath>
#include <string>

namespace {

// Checks the layer list of display 1 by adding solid rectangles and then comparing indices, layer
// pointers and window pixels. Positions count from 1 at the bottom, and an insert position of -1
// appends on top. Tests of replacement, target checks and scaling write fields of the live display
// or its layers directly, so they set them up before the call under test and, where teardown would
// meet them, put them back.
struct namecase {
    const char *label;
    std::string first, second;
    int expected; // creating the second layer
};

class LayerNames : public LayerTest, public ::testing::WithParamInterface<namecase> {};

TEST_P(LayerNames, AreUniqueAndLimited) {
    // A refused second layer must leave the list as it was, hence a count of 1 whenever an error
    // is expected.
    const namecase &c = GetParam();
    OpenLayerDisplay();
    ASSERT_EQ(Add(0, 0, 4, 4, 0xFF0000, nullptr, -1, c.first.c_str()), 0);
    EXPECT_EQ(Add(4, 0, 4, 4, 0x00FF00, nullptr, -1, c.second.c_str()), c.expected);
    EXPECT_EQ(CountLayers(Target()), c.expected ? 1 : 2);
}

// Names are compared without regard to case, and the limit lies between 255 characters, accepted,
// and 256, refused. The labels become part of the test names, so they have to be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(Table, LayerNames,
                         ::testing::Values(namecase{"CaseDiffers", "Player", "pLAYER", ERR_NAMEUSED},
                                           namecase{"Different", "a", "b", 0},
                                           namecase{"Longest", "a", std::string(255, 'x'), 0},
                                           namecase{"TooLong", "a", std::string(256, 'x'), ERR_NAMETOOLONG}),
                         [](const auto &info) { return info.param.label; });

TEST_F(LayerTest, InsertPositionsPastTheEndLandOnTop) {
    OpenLayerDisplay();
    ksLayer *a = nullptr, *b = nullptr, *c = nullptr, *bottom = nullptr;
    ASSERT_EQ(Add(0, 0, 4, 4, 1, &a), 0);
    ASSERT_EQ(Add(0, 0, 4, 4, 2, &b), 0);
    // Only two layers exist, so position 5 is cut down to the next free one, 3.
    ASSERT_EQ(Add(0, 0, 4, 4, 3, &c, 5), 0);
    EXPECT_EQ(GetLayerIndex(c), 3);
    EXPECT_EQ(GetLayerIndex(a), 1);
    // Inserting at 1 pushes the others up: the order is now bottom, a, b, c, so a is found at 2,
    // and 0 and 5 lie just outside the valid range of 1 to 4.
    ASSERT_EQ(Add(0, 0, 4, 4, 4, &bottom, 1), 0);
    EXPECT_EQ(GetLayerIndex(bottom), 1);
    EXPECT_EQ(GetLayerByIndex(Target(), 2), a);
    EXPECT_EQ(GetLayerByIndex(Target(), 0), nullptr);
    EXPECT_EQ(GetLayerByIndex(Target(), 5), nullptr);
    // 0 can stand for "not found" because no layer has that index.
    EXPECT_EQ(FindLayerIndexByName(Target(), "none"), 0);
}

// A layer placed at an explicit position, or with effects, is redrawn at once unless the insert is
// quiet: then its caller refreshes, and the window keeps what it showed.
struct insertredraw {
    const char *name;
    // With one layer present, 1 goes beneath it, 2 goes above it and -1 appends.
    int32_t position;
    uint32_t flags;
    int alpha; // -1: opaque
    // Whether the window has changed before the test asks for a refresh.
    bool shown;
};

class InsertRedraw : public LayerTest, public ::testing::WithParamInterface<insertredraw> {};

TEST_P(InsertRedraw, FollowsTheQuietFlag) {
    const insertredraw &c = GetParam();
    OpenLayerDisplay(64, 48, 0x202020);
    // Covers 20 to 23 both ways and so never touches the second layer at 2 to 9; pixel (4, 4)
    // shows either the background or the new layer.
    ASSERT_EQ(Add(20, 20, 4, 4, 0x0000FF), 0);
    // Add paints by itself only for position -1 without the quiet flag, so at positions 1 and 2 a
    // change in the window comes from the creation call.
    ASSERT_EQ(Add(2, 2, 8, 8, 0xFF0000, nullptr, c.position, nullptr, c.flags, c.alpha), 0);
    EXPECT_EQ(CountLayers(Target()), 2);
    // Only a difference from the background is tested, since alpha 128 blends the red instead of
    // showing it pure.
    EXPECT_EQ(Window(4, 4) != 0x202020u, c.shown);
    // Whatever the window shows now, a refresh shows the new layer.
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    EXPECT_NE(Window(4, 4), 0x202020u);
}

INSTANTIATE_TEST_SUITE_P(Table, InsertRedraw,
                         ::testing::Values(insertredraw{"AtTheBottom", 1, 0, -1, true},
                                           insertredraw{"AtTheBottomQuietly", 1, LAYERF_QUIET, -1, false},
                                           insertredraw{"AtTheTopPosition", 2, 0, 128, true},
                                           insertredraw{"AtTheTopPositionQuietly", 2, LAYERF_QUIET, 128,
                                                        false},
                                           insertredraw{"OnTopQuietly", -1, LAYERF_QUIET, -1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerTest, ReplacingKeepsTheCountAndMovesButtonAndData) {
    OpenLayerDisplay();
    ksLayer *old = nullptr, *fresh = nullptr;
    ASSERT_EQ(Add(0, 0, 8, 8, 0x111111), 0);
    ASSERT_EQ(Add(10, 10, 8, 8, 0x222222, &old), 0);
    ASSERT_EQ(Add(20, 20, 8, 8, 0x333333), 0);
    ksBGPicButton button{};
    // Button and layer point at each other, and a replacement has to redirect both ends.
    button.layer = old;
    old->button = &button;
    Target()->buttons = &button;
    auto *data = reinterpret_cast<objectdatainfo *>(&button); // only moved, never read here
    old->data = data;
    // The old layer's area must not be erased: the window keeps its colour there.
    ASSERT_EQ(Add(30, 30, 4, 4, 0x444444, &fresh, 2, nullptr, LAYERF_REPLACE | LAYERF_KEEPPOSITIONS), 0);
    EXPECT_EQ(CountLayers(Target()), 3);
    EXPECT_EQ(GetLayerByIndex(Target(), 2), fresh);
    EXPECT_EQ(fresh->button, &button);
    EXPECT_EQ(button.layer, fresh);
    EXPECT_EQ(fresh->data, data);
    // The new layer was requested at 30; 10 is the old layer's place.
    EXPECT_EQ(fresh->asset->x, 10); // positions kept
    // Inside the replaced area of 10 to 17. Add does not redraw at an explicit position, so the
    // old colour shows that the replacement did not either.
    EXPECT_EQ(Window(12, 12), 0x222222u);
    // The button lives on this function's stack and data points to it too, so both are unlinked
    // before teardown releases the layers.
    fresh->data = nullptr, fresh->button = nullptr;
    Target()->buttons = nullptr;
}

TEST_F(LayerTest, UndoRemovesTheLevelthLayerOfThatObjectFromTheTop) {
    OpenLayerDisplay();
    const ksidinfo seven{7, nullptr}, eight{8, nullptr};
    ksLayer *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(Add(0, 0, 4, 4, 1, &first, -1, nullptr, 0, -1, &seven), 0);
    ASSERT_EQ(Add(0, 0, 4, 4, 2, &second, -1, nullptr, 0, -1, &seven), 0);
    ASSERT_EQ(Add(0, 0, 4, 4, 3, nullptr, -1, nullptr, 0, -1, &eight), 0);
    ASSERT_EQ(Add(0, 0, 4, 4, 4, &third, -1, nullptr, 0, -1, &seven), 0);
    // No match: nothing happens and no error.
    EXPECT_EQ(FindUndoLayer(L, KS_TYPE_BRUSH, ksidinfo{9, nullptr}, 1, 0, nullptr), 0);
    EXPECT_EQ(FindUndoLayer(L, KS_TYPE_ANIM, seven, 1, 0, nullptr), 0);
    EXPECT_EQ(FindUndoLayer(L, KS_TYPE_BRUSH, seven, 5, 0, nullptr), 0);
    EXPECT_EQ(CountLayers(Target()), 4);
    // From the top, the layers of object 7 are third and then second, with object 8's layer
    // skipped. Level 2 therefore removes second, and third drops from index 4 to 3.
    EXPECT_EQ(FindUndoLayer(L, KS_TYPE_BRUSH, seven, 2, 0, nullptr), 0);
    EXPECT_EQ(CountLayers(Target()), 3);
    EXPECT_EQ(GetLayerIndex(first), 1);
    EXPECT_EQ(GetLayerIndex(third), 3);
}

TEST_F(LayerTest, LayerCommandsNeedLayersAndTheDisplayAsTarget) {
    OpenLayerDisplay();
    struct row {
        int32_t kind;
        uint32_t layers;
        int expected;
    };
    for (const row &r :
         {row{KS_TYPE_DISPLAY, 1, 0}, row{KS_TYPE_DISPLAY, 0, ERR_NOLAYERS},
          row{KS_TYPE_ALPHACHANNEL, 1, ERR_SELECTALPHACHANNEL}, row{KS_TYPE_MASK, 1, ERR_SELECTMASK},
          row{KS_TYPE_BRUSH, 1, ERR_SELECTBRUSH}, row{KS_TYPE_ANIM, 1, ERR_SELECTANIM}}) {
        // The display is shared by all rows and still needed by teardown, so each row puts its
        // fields back. EXPECT, unlike ASSERT, lets a failing row reach that step.
        const int32_t kind = d->targetkind;
        d->targetkind = r.kind, d->layers = r.layers;
        EXPECT_EQ(CheckLayerTarget(), r.expected) << r.kind;
        d->targetkind = kind, d->layers = 1;
    }
}

// A rotation by 90 degrees with scale 2: the matrix the drawing options make.
drawtransforminfo Rotated(double angle, double scale) {
    drawtransforminfo tf{};
    tf.scalex = tf.scaley = scale;
    tf.rotate = angle;
    InitTransformMatrix(&tf.matrix, 0, 0, 1, 1, scale, scale, angle);
    return tf;
}

TEST_F(LayerTest, ATransformedLayerHasItsOwnTransformedBlockAndDrawsFromIt) {
    OpenLayerDisplay();
    const drawtransforminfo tf = Rotated(90, 2);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(20, 30, 8, 4, 0xAA0000, &layer, -1, nullptr, 0, -1, nullptr, KS_TYPE_BRUSH, &tf), 0);
    EXPECT_NE(layer->transformed, layer->asset);
    EXPECT_EQ(layer->drawn, layer->transformed);
    // 8x4 scaled by 2 is 16x8, and the quarter turn swaps the sides to 8x16.
    EXPECT_EQ(layer->transformed->width, 8);
    EXPECT_EQ(layer->transformed->height, 16);
    // Fatal checks, because the pixel read below uses these values as coordinates into the window
    // bitmap.
    ASSERT_GE(layer->drawn->left, 0);
    ASSERT_GE(layer->drawn->top, 0);
    EXPECT_EQ(Window(layer->drawn->left + 1, layer->drawn->top + 1), 0xAA0000u);
}

// What the stub text renderer was asked to draw.
drawtransforminfo g_lastTextTransform;
uint32_t g_lastTextFlags;

// Records its arguments, then gives the layer a fixed 6x6 image at its drawn position, so creation
// can finish without real text or fonts.
int RenderTextStub(vmstateinfo *L, ksLayer *layer, layerstateinfo *, layerrenderrectinfo *rect,
                   const drawtransforminfo *tf, uint32_t flags) {
    g_lastTextTransform = *tf, g_lastTextFlags = flags;
    bitmapset image{};
    image.rgb = CreateRGBBitmap(6, 6, 1, nullptr);
    UpdateLayerImage(L, layer, rect, layer->drawn->x, layer->drawn->y, 6, 6, &image, 0, -1, flags);
    return 0;
}
const layerrendererinfo kTextStub = {RenderTextStub, nullptr};

TEST_F(LayerTest, ATextLayerIsRenderedRotatedByItsRendererNotAsABitmap) {
    OpenLayerDisplay();
    // Must precede Add, whose creation of a transformed text layer calls the renderer.
    SetLayerRenderer(KS_TYPE_TEXTOUT, &kTextStub);
    g_lastTextTransform = {};
    const drawtransforminfo tf = Rotated(30, 1.5);
    ksLayer *layer = nullptr;
    ASSERT_EQ(Add(10, 10, 8, 4, 0xFFFFFF, &layer, -1, nullptr, 0, -1, nullptr, KS_TYPE_TEXTOUT, &tf), 0);
    EXPECT_NEAR(g_lastTextTransform.scalex, 1.5, 1e-9);
    EXPECT_NEAR(g_lastTextTransform.scaley, 1.5, 1e-9);
    EXPECT_EQ(g_lastTextTransform.rotate, 30);
    // Rotated leaves this field 0, so the 1 was set on the way to the renderer.
    EXPECT_EQ(g_lastTextTransform.rotatedandscaled, 1);
    EXPECT_TRUE(g_lastTextFlags & LRENDER_INTOLAYER);
    // The registration belongs to the layer type and not to this fixture, so it would outlast the
    // test.
    SetLayerRenderer(KS_TYPE_TEXTOUT, nullptr);
}

TEST_F(LayerTest, ChangingTheLayerScaleFactorToOneDropsEveryDrawnBlock) {
    OpenLayerDisplay();
    // Display scaling is set by hand: 64x48 doubled is 128x96.
    d->layerscale = 1, d->scalewidth = 128, d->scaleheight = 96, d->scalex = d->scaley = 2;
    ksLayer *a = nullptr, *b = nullptr;
    ASSERT_EQ(Add(1, 1, 4, 4, 0x123456, &a, -1, nullptr, LAYERF_DRAWNSTATE | LAYERF_QUIET), 0);
    const drawtransforminfo tf = Rotated(90, 2);
    ASSERT_EQ(Add(10, 10, 4, 4, 0x654321, &b, -1, nullptr, LAYERF_DRAWNSTATE | LAYERF_QUIET, -1, nullptr,
                  KS_TYPE_BRUSH, &tf),
              0);
    EXPECT_NE(a->drawn, a->transformed);
    // Width 4 and left edge 1, both doubled by the display scale.
    EXPECT_EQ(a->drawn->width, 8);
    EXPECT_EQ(a->drawn->left, 2);
    // This layer has three separate blocks: the asset as given, the transformed one with rotation
    // and scale, and the drawn one with the display scale on top.
    EXPECT_NE(b->drawn, b->transformed);
    EXPECT_NE(b->transformed, b->asset);
    // The scale is reset first, so that the blocks are dropped for a display that no longer needs
    // them.
    d->scalex = d->scaley = 1, d->layerscale = 0;
    DropDrawnStates(L, Target());
    // Drawn points at the transformed block again, as it does for layers made without display
    // scaling.
    EXPECT_EQ(a->drawn, a->transformed);
    EXPECT_EQ(b->drawn, b->transformed);
}

} // namespace
