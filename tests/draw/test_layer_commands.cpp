// The layer commands with the display, bgpic, graphics, brush and layers libraries in one machine on
// the dummy video driver: brushes become layers, and the layer list and the window are checked.
#include "drawlibs_fixture.h"

#include "display/layers/layerslib.h"
#include "display/layers/layerstyle.h"
#include "display/sprites/spritelib.h"
#include "draw/palettes/palettes.h"
#include "image/brush.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Four colours that differ from one another, so a single window pixel tells whether a brush or the
// bare background shows.
constexpr uint32_t kBack = 0x202020, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
// Special values in place of real numbers: kCenter centres a coordinate on the display, and
// kKeepAspect lets ScaleLayer work out the other side from the proportions.
constexpr double kCenter = -100000, kKeepAspect = 100000;

// Common ground of the layer tests: an open 64 x 48 display with layers on and three solid 8 x 8
// brushes, red, green and blue as numbers 1 to 3. The helpers return the error code of a command;
// its effect is then read from the layer list and from the pixels of the window.
class LayerCommands : public DrawLibrariesTest {
protected:
    void SetUp() override {
        DrawLibrariesTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      // The table of globals is put on the stack for the library's set-up, which
                      // runs inside Run so that a failure comes back as an error code.
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitLayersLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        ASSERT_EQ(Create(1, {{"width", 64}, {"height", 48}, {"color", double(kBack)}, {"layers", 1}}), 0);
        // Opened because the pixel checks read the display's window bitmap.
        ASSERT_EQ(WithId("OpenDisplay", 1), 0);
        d = Display(1);
        ASSERT_NE(d, nullptr);
        Brush(1, kRed);
        Brush(2, kGreen);
        Brush(3, kBlue);
    }
    void TearDown() override {
        // Taken back first, so that closing the display below does not call into a test's
        // recorder.
        SetLayerVideoLinks(nullptr);
        DrawLibrariesTest::TearDown();
        FreeLayersLibrary(nullptr); // the machine is closed: the engine needs none
    }
    void Brush(int number, uint32_t colour, int w = 8, int h = 8) {
        ksidinfo id{number, nullptr};
        brushallocinfo shape{};
        // A transparent colour of 0xFFFFFFFF means none, so the whole brush is solid.
        shape.width = w, shape.height = h, shape.fill = colour, shape.transparent = 0xFFFFFFFF;
        ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
    }
    // InsertLayer(position, BRUSH, brush, x, y).
    int Insert(double position, int brush, double x, double y, double hidden = -1) {
        std::vector<double> args{position, KS_TYPE_BRUSH, double(brush), x, y};
        // A negative value leaves the argument out, so the command applies its own default. 0 and
        // 1 are passed on.
        if (hidden >= 0) args.push_back(hidden);
        return Numbers("InsertLayer", args);
    }
    // Follows the selection: after SelectBGPic, Layer and Count refer to the selected picture and
    // no longer to the display's own.
    bgpicarrayinfo *Target() { return CurrentDrawTarget(); }
    // Positions count from 1 at the bottom.
    ksLayer *Layer(int position) { return GetLayerByIndex(Target(), position); }
    int Count() { return CountLayers(Target()); }
    // Reads what has been composed for the window, not the layer itself, so it also shows whether
    // a refresh took place.
    uint32_t Window(int x, int y) { return Pixel(d->windowbitmap, x, y); }
    // The x of every layer from the bottom, as "x1,x2,...".
    std::string Xs() {
        std::string s;
        // asset->x is the position as the script set it. It does not move with the anchor, unlike
        // drawn->left.
        for (int i = 1; i <= Count(); i++) s += (i > 1 ? "," : "") + std::to_string(Layer(i)->asset->x);
        return s;
    }
    int Named(const char *command, const char *name, std::vector<double> rest = {}) {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushString(S, name);
            for (double a : rest) vm_PushNumber(S, a);
        });
    }
    // Position 0 stands for the topmost layer, as NamesAndLookUps shows.
    int NameLayer(double position, const char *name) {
        return Call("SetLayerName", [&](vmstateinfo *S) {
            vm_PushNumber(S, position);
            vm_PushString(S, name);
        });
    }
    displayarrayinfo *d = nullptr;
};

// ---- Switching, removal and undo ----

struct undocase {
    // Becomes part of the test's name, so it may hold letters, digits and underscores but no
    // spaces.
    const char *name;
    // Which match to remove, counted from the top and starting at 1.
    int level;
    const char *left; // the x positions of what remains
};

class UndoLevels : public LayerCommands, public ::testing::WithParamInterface<undocase> {};

// From the bottom the layers are red at 0, green at 40, red at 10 and red at 20. Level 1 removes
// the red one at 20 and level 3 the one at 0; green is not counted. There is no fourth match, so
// level 4 changes nothing and is still no error.
TEST_P(UndoLevels, CountsMatchesFromTheTop) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 40, 0), 0);
    ASSERT_EQ(Insert(0, 1, 10, 0), 0);
    ASSERT_EQ(Insert(0, 1, 20, 0), 0);
    EXPECT_EQ(Numbers("Undo", {KS_TYPE_BRUSH, 1, double(GetParam().level)}), 0);
    EXPECT_EQ(Xs(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Table, UndoLevels,
                         ::testing::Values(undocase{"Topmost", 1, "0,40,10"},
                                           undocase{"Bottom", 3, "40,10,20"},
                                           undocase{"BeyondTheMatches", 4, "0,40,10,20"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, UndoFindsALayerWhoseBrushWasCopiedByTheIdTheScriptGave) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    // A change of the brush gives the layer a private copy.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  ksidinfo id{1, nullptr};
                  brusharrayinfo *b = nullptr;
                  if (FindBrush(S, &id, &b, FINDBRUSH_MODIFY)) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    // Makes sure that the copy was made: the layer's source no longer matches brush 1, so the Undo
    // below has to go by the id that was given at insertion.
    ASSERT_FALSE(SameObjectId(Layer(1)->source, ksidinfo{1, nullptr}));
    EXPECT_EQ(Numbers("Undo", {KS_TYPE_BRUSH, 1}), 0);
    EXPECT_EQ(Count(), 0);
    // The area of the removed layer is composed anew, so the background shows.
    EXPECT_EQ(Window(2, 2), kBack);
}

TEST_F(LayerCommands, RemoveLayerByNameRemovesThatLayerAndRefreshesItsArea) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 20, 0), 0);
    ASSERT_EQ(NameLayer(1, "Red"), 0);
    ASSERT_EQ(Window(2, 2), kRed);
    // The layer was named "Red", so this also shows that names are matched without regard to case.
    EXPECT_EQ(Named("RemoveLayer", "RED"), 0);
    EXPECT_EQ(Xs(), "20");
    EXPECT_EQ(Window(2, 2), kBack);
    EXPECT_EQ(Window(22, 2), kGreen);
}

TEST_F(LayerCommands, SwitchingKeepsTheLayers) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    EXPECT_EQ(Call("EnableLayers"), 0) << "a second time without checks";
    EXPECT_EQ(Call("DisableLayers"), 0);
    // With layers off the insertion is refused, but the list stays. Once layers are back, the old
    // layer is the only one in it.
    EXPECT_EQ(Insert(0, 1, 0, 0), ERR_NOLAYERS);
    EXPECT_EQ(Call("EnableLayers"), 0);
    EXPECT_EQ(Xs(), "0");
    EXPECT_EQ(Window(2, 2), kRed);
}

struct freecase {
    const char *name;
    const char *command;
    std::vector<double> args;
    // FreeLayers without arguments leaves the layer's pixels in the picture, so red stays. With 0
    // it behaves like RemoveLayers and the background returns.
    uint32_t shown; // where the layer was
};

class FreeAll : public LayerCommands, public ::testing::WithParamInterface<freecase> {};

TEST_P(FreeAll, EmptiesTheList) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    EXPECT_EQ(Numbers(GetParam().command, GetParam().args), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Window(2, 2), GetParam().shown);
    // The window agrees with a recomposition of what is left.
    ASSERT_EQ(Call("DisableLayers"), 0);
    ASSERT_EQ(Call("EnableLayers"), 0);
    RefreshDisplayRect(L, 0, 0, 64, 48, 0);
    EXPECT_EQ(Window(2, 2), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, FreeAll,
                         ::testing::Values(freecase{"FreeLayersKeeps", "FreeLayers", {}, kRed},
                                           freecase{"FreeLayersZero", "FreeLayers", {0}, kBack},
                                           freecase{"RemoveLayers", "RemoveLayers", {}, kBack}),
                         [](const auto &info) { return std::string(info.param.name); });

// On a palette display the layers FreeLayers keeps become pens of the display's own picture, which
// a later recomposition without them shows.
TEST_F(LayerCommands, FreeLayersKeepsThePensOfAPaletteDisplay) {
    // Pens 1 and 2 are red and green; the entries left out are zero, or black.
    uint32_t palette[256] = {0x000000, kRed, kGreen};
    for (const auto &[number, pen] : {std::pair{7, 1u}, std::pair{8, 2u}}) {
        ksidinfo id{number, nullptr};
        brushallocinfo shape{};
        // With a depth of 8 the fill is a pen number and not a colour: brush 7 is solid pen 1,
        // brush 8 solid pen 2.
        shape.width = shape.height = 8, shape.fill = pen, shape.transparent = 0xFFFFFFFF;
        shape.depth = 8, shape.palette = palette;
        ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
    }
    // The background is textured with brush 7, so the picture consists of pen 1 and a later pen 2
    // can come from nothing but the layer.
    ASSERT_EQ(
        Create(2, {{"width", 32}, {"height", 16}, {"fillstyle", 3}, {"texturebrush", 7}, {"layers", 1}}), 0);
    ASSERT_EQ(WithId("OpenDisplay", 2), 0);
    displayarrayinfo *pens = Display(2);
    // Opening made display 2 the current one, so Insert and Count work on it from here on.
    ASSERT_EQ(CurrentDisplay(), pens);
    // These two checks secure the premise: the background is held as pens, with no RGB version
    // that could supply the colours instead.
    ASSERT_NE(pens->bgcopychunky, nullptr);
    ASSERT_EQ(pens->backrgb, nullptr);
    ASSERT_EQ(Insert(0, 8, 0, 0), 0);
    EXPECT_EQ(Pixel(pens->windowbitmap, 2, 2), kGreen);
    ASSERT_EQ(Call("FreeLayers"), 0);
    EXPECT_EQ(Count(), 0);
    auto *raster = static_cast<rasterinfo *>(pens->bgcopychunky->raster);
    // One byte for each pixel, so row 2 begins at 2 * bytesperrow and column 2 follows at +2.
    // Column 12 in the next check lies outside the 8 pixel wide layer and keeps the background's
    // pen 1.
    EXPECT_EQ(raster->pixels[2 * raster->bytesperrow + 2], 2) << "the layer's pens are in the picture";
    EXPECT_EQ(raster->pixels[2 * raster->bytesperrow + 12], 1);
    // The list is empty by now, so the green pixel after this refresh comes from the picture.
    RefreshDisplayRect(L, 0, 0, 32, 16, 0);
    EXPECT_EQ(Pixel(pens->windowbitmap, 2, 2), kGreen);
    EXPECT_EQ(Pixel(pens->windowbitmap, 12, 2), kRed);
}

TEST_F(LayerCommands, OnAnotherSelectedBGPicRemoveLayersEmptiesItsListAndFreeLayersRefuses) {
    ASSERT_EQ(CreateBGPic(2, 32, 32, kBlue), 0);
    // Moves Target() to picture 2, whose layer list starts empty.
    ASSERT_EQ(Numbers("SelectBGPic", {2}), 0);
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Count(), 1);
    // FreeLayers works on the display's own picture alone and leaves this list as it was, while
    // RemoveLayers empties it.
    EXPECT_EQ(Call("FreeLayers"), ERR_WRONGUSAGE);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Call("RemoveLayers"), 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Window(2, 2), kBack) << "nothing of the other picture reaches the window";
    // Ends the selection before TearDown, so the display's own picture is the target again.
    ASSERT_EQ(Call("EndSelect"), 0);
}

// ---- Insertion and copies ----

struct insertcase {
    const char *name;
    double position;
    const char *xs;
};

class InsertAt : public LayerCommands, public ::testing::WithParamInterface<insertcase> {};

// Two red layers at 0 and 10 are there first. Position 1 or 2 puts the new layer below the one
// that stood there; 0 and a position past the end both put it on top.
TEST_P(InsertAt, PutsTheLayerThere) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 1, 10, 0), 0);
    ASSERT_EQ(Insert(GetParam().position, 2, 30, 0), 0);
    EXPECT_EQ(Xs(), GetParam().xs);
    // x = 32 lies clear of both red layers, so the pixel is green at whatever depth the layer
    // ended up.
    EXPECT_EQ(Window(32, 2), kGreen);
}

INSTANTIATE_TEST_SUITE_P(Table, InsertAt,
                         ::testing::Values(insertcase{"One", 1, "30,0,10"}, insertcase{"Two", 2, "0,30,10"},
                                           insertcase{"Zero", 0, "0,10,30"},
                                           insertcase{"PastTheEnd", 9, "0,10,30"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, InsertLayerCases) {
    EXPECT_EQ(Insert(3, 1, 0, 0), 0) << "past the end of an empty list: on top";
    EXPECT_EQ(Count(), 1);
    // Neither a layer nor a box can be the source of an inserted layer.
    EXPECT_EQ(Numbers("InsertLayer", {0, KS_TYPE_LAYER, 1, 0, 0}), ERR_WRONGUSAGE);
    EXPECT_EQ(Numbers("InsertLayer", {0, KS_TYPE_BOX, 1, 0, 0}), ERR_WRONGUSAGE);
    // Positions past the end are tolerated, negative ones are not, and the count below shows that
    // nothing was inserted.
    EXPECT_EQ(Insert(-1, 1, 0, 0), ERR_INVINSERT);
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(Insert(0, 2, kCenter, kCenter), 0);
    // The centre is worked out at insertion and stored as a plain position: (64 - 8) / 2 = 28 and
    // (48 - 8) / 2 = 20.
    EXPECT_EQ(Layer(2)->asset->x, 28);
    EXPECT_EQ(Layer(2)->asset->y, 20);
    EXPECT_EQ(Window(32, 24), kGreen);
    ASSERT_EQ(Insert(0, 3, 40, 40, 1), 0);
    EXPECT_EQ(Layer(3)->hidden, 1u);
    EXPECT_EQ(Window(42, 42), kBack) << "a hidden layer draws nothing";
}

struct copycase {
    const char *name;
    bool sourcehidden;
    // With -1 the options table is not pushed at all, which differs from passing hidden = 0.
    int hidden; // -1: no options
    bool copyhidden;
};

class CopyHidden : public LayerCommands, public ::testing::WithParamInterface<copycase> {};

// Without options the copy takes over the hidden flag of its source; a hidden tag overrides it in
// both directions.
TEST_P(CopyHidden, FollowsTheOptionsOrTheSource) {
    const copycase &c = GetParam();
    ASSERT_EQ(Insert(0, 1, 0, 0, c.sourcehidden ? 1 : 0), 0);
    ASSERT_EQ(Call("CopyLayer",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       // The destination 0 puts the copy on top, so it is layer 2 in the checks.
                       vm_PushNumber(S, 0);
                       if (c.hidden >= 0) PushTags(S, {{"hidden", double(c.hidden)}});
                   }),
              0);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Layer(2)->hidden, c.copyhidden ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CopyHidden,
                         ::testing::Values(copycase{"HiddenWithoutOptions", true, -1, true},
                                           copycase{"HiddenMadeVisible", true, 0, false},
                                           copycase{"VisibleMadeHidden", false, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, CopyLayerNamesAndOutlivesItsSource) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(NameLayer(1, "Ship"), 0);
    ASSERT_EQ(Numbers("SetLayerShadow", {1, 1}), 0);
    auto copy = [&](const char *name, double at) {
        return Call("CopyLayer", [&](vmstateinfo *S) {
            vm_PushNumber(S, 1);
            vm_PushNumber(S, at);
            PushTags(S, {{"name", 0, name}});
        });
    };
    // The name differs from "Ship" in case alone and counts as used. The refusal comes before a
    // copy is left in the list.
    EXPECT_EQ(copy("sHIP", 0), ERR_NAMEUSED);
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(copy("Boat", 0), 0);
    ASSERT_EQ(Count(), 2);
    EXPECT_STREQ(Layer(2)->name, "Boat");
    // The shadow was set on the source, so it has been copied along.
    EXPECT_EQ(Layer(2)->shadow.enabled, 1);
    // The copy lies exactly over its source. Moved 30 to the right, it leaves the pixel at (2, 2)
    // free to show that the source is gone.
    ASSERT_EQ(Numbers("TranslateLayer", {2, 30, 0}), 0);
    ASSERT_EQ(Named("RemoveLayer", "Ship"), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Window(32, 2), kRed);
    EXPECT_EQ(Window(2, 2), kBack);
}

// ---- Appearance and geometry ----

TEST_F(LayerCommands, ShadowCases) {
    ASSERT_EQ(Insert(0, 1, 10, 10), 0);
    // Cleared by hand, so that a refresh requested by the next command could be told from an
    // earlier one.
    Target()->needsrefresh = 0;
    EXPECT_EQ(Numbers("SetLayerShadow", {1, 0}), 0);
    EXPECT_EQ(Target()->needsrefresh, 0u) << "no shadow, nothing to switch off";
    const ksrect before = GetLayerBounds(Layer(1), Layer(1)->drawn);
    // Given without further arguments, so the defaults apply: black at half opacity, radius 5,
    // size 4, to the south-east. The sigma is a third of the radius, 5 / 3.
    ASSERT_EQ(Numbers("SetLayerShadow", {1, 1}), 0);
    const drawshadowinfo &s = Layer(1)->shadow;
    EXPECT_EQ(s.color, 0x80000000u);
    EXPECT_EQ(s.radius, 5);
    EXPECT_EQ(s.size, 4);
    EXPECT_EQ(s.direction, SHDWSOUTHEAST);
    EXPECT_DOUBLE_EQ(s.sigma, 5.0 / 3);
    // The bounds include the shadow, and it is this larger area that has to be refreshed when the
    // shadow goes.
    const ksrect with = GetLayerBounds(Layer(1), Layer(1)->drawn);
    EXPECT_GT(with.width, before.width);
    // The layer covers 10 to 17 on both axes, so pixel (20, 20) lies outside it and can be tinted
    // by the shadow alone.
    EXPECT_NE(Window(10 + 8 + 2, 10 + 8 + 2), kBack) << "the shadow is drawn south-east";
    ASSERT_EQ(Numbers("SetLayerShadow", {1, 0}), 0);
    EXPECT_EQ(Window(10 + 8 + 2, 10 + 8 + 2), kBack) << "the area with the shadow was refreshed";
    ASSERT_EQ(Call("DisableLayers"), 0);
    // Layers are off, yet the bad argument is reported. With good arguments the next call gets as
    // far as the layers check.
    EXPECT_EQ(Numbers("SetLayerShadow", {1, 1, 0, 0.5}), ERR_WRONGUSAGE) << "before the target check";
    EXPECT_EQ(Numbers("SetLayerShadow", {1, 1}), ERR_NOLAYERS);
}

struct refusalcase {
    const char *name;
    const char *command;
    std::vector<double> args;
    // 0 marks a call that must be accepted, so the table also holds the harmless neighbours of the
    // refused cases.
    int error;
};

class Refusals : public LayerCommands, public ::testing::WithParamInterface<refusalcase> {};

TEST_P(Refusals, GiveTheSystemsError) {
    // The one layer is a red RGB brush. Hence layer 2 is out of range, the pen and depth commands
    // ask for a palette image, and PlayLayer finds the wrong type.
    ASSERT_EQ(Insert(0, 1, 10, 10), 0);
    EXPECT_EQ(Numbers(GetParam().command, GetParam().args), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(refusalcase{"BorderSizeZero", "SetLayerBorder", {1, 1, 0, 0}, ERR_WRONGUSAGE},
                      refusalcase{"BorderSizeZeroOff", "SetLayerBorder", {1, 0, 0, 0}, ERR_WRONGUSAGE},
                      refusalcase{"FilterOne", "SetLayerFilter", {1, 1}, ERR_WRONGUSAGE},
                      refusalcase{"FilterZero", "SetLayerFilter", {1, 0}, 0},
                      refusalcase{"HideIgnoresSecond", "HideLayer", {1, 77}, 0},
                      refusalcase{"SingularTransform", "TransformLayer", {1, 0, 1, 1, 1}, ERR_WRONGUSAGE},
                      refusalcase{"IdentityTransform", "TransformLayer", {1, 1, 0, 0, 1}, 0},
                      refusalcase{"LayerOutOfRange", "TranslateLayer", {2, 1, 1}, ERR_LAYERRANGE},
                      refusalcase{"CollisionKind99", "Collision", {99, 1, 2}, ERR_WRONGUSAGE},
                      refusalcase{"TooFewShadowArgs", "SetLayerShadow", {1}, ERR_MISSINGPARAMTR},
                      refusalcase{"TooManyHideArgs", "HideLayer", {1, 2, 3}, ERR_TOOMANYARGS},
                      refusalcase{"PenOfRGBLayer", "GetLayerPen", {1, 1}, ERR_NEEDPALETTEIMAGE},
                      refusalcase{"SetPenOfRGBLayer", "SetLayerPen", {1, 1, 0}, ERR_NEEDPALETTEIMAGE},
                      refusalcase{"DepthOfRGBLayer", "SetLayerDepth", {1, 4}, ERR_NEEDPALETTEIMAGE},
                      refusalcase{"KeyOfRGBLayer", "SetLayerTransparentPen", {1, 0}, ERR_NEEDPALETTEIMAGE},
                      refusalcase{"PlayBrushLayer", "PlayLayer", {1}, ERR_BADLAYERTYPE},
                      refusalcase{"CreateLayerPlain", "CreateLayer", {0, 0, 4, 4}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, TintAndLightAreOneCommand) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 1, 20, 0), 0);
    ASSERT_EQ(Numbers("SetLayerTint", {1, 0x0000FF, 128}), 0);
    ASSERT_EQ(Numbers("SetLayerLight", {2, 0x0000FF, 128}), 0);
    // The filter settings are compared byte for byte, which shows that both names store the same
    // thing and do not just look alike in one pixel.
    EXPECT_EQ(std::memcmp(Layer(1)->filters, Layer(2)->filters, sizeof Layer(1)->filters), 0);
    EXPECT_EQ(Window(2, 2), Window(22, 2));
    // Rules out that the two pixels agree because neither command did anything.
    EXPECT_NE(Window(2, 2), kRed);
}

TEST_F(LayerCommands, GeometryShorthands) {
    // Unequal sides of 20 x 10, so that a mix-up of width and height or a wrong proportion would
    // show.
    Brush(4, kBlue, 20, 10);
    ASSERT_EQ(Insert(0, 4, 4, 4), 0);
    ASSERT_EQ(Call("ScaleLayer",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       // Percentages refer to the size of the brush: half of 20 x 10 is 10 x 5.
                       vm_PushString(S, "50%");
                       vm_PushString(S, "50%");
                   }),
              0);
    EXPECT_EQ(Layer(1)->drawn->width, 10);
    EXPECT_EQ(Layer(1)->drawn->height, 5);
    // The brush is twice as wide as it is high, so a width of 40 gives a height of 20.
    ASSERT_EQ(Numbers("ScaleLayer", {1, 40, kKeepAspect}), 0);
    EXPECT_EQ(Layer(1)->drawn->width, 40);
    EXPECT_EQ(Layer(1)->drawn->height, 20);
    ASSERT_EQ(Numbers("ScaleLayer", {1, 20, 10}), 0);
    ASSERT_EQ(Numbers("RotateLayer", {1, 400}), 0);
    // Angles are brought below a full turn: 400 - 360 = 40.
    EXPECT_DOUBLE_EQ(Layer(1)->transform.rotate, 40);
    // The identity matrix also takes back the rotation, so the layer is drawn 20 wide again.
    ASSERT_EQ(Numbers("TransformLayer", {1, 1, 0, 0, 1}), 0);
    EXPECT_EQ(Layer(1)->drawn->width, 20);
    EXPECT_EQ(Window(5, 5), kBlue);
    // The two numbers are an offset and not a position. With 0, 0 the layer stays at 4 instead of
    // going to the corner.
    ASSERT_EQ(Numbers("TranslateLayer", {1, 0, 0}), 0);
    EXPECT_EQ(Layer(1)->asset->x, 4);
    ASSERT_EQ(Numbers("SetLayerAnchor", {1, 0.5, 0.5}), 0);
    EXPECT_EQ(Layer(1)->asset->x, 4) << "the position stays";
    // The anchor moves to the centre while the position stays, so the drawn area shifts by half
    // the size: 10 to the left and 5 up.
    EXPECT_EQ(Layer(1)->drawn->left, 4 - 10);
    EXPECT_EQ(Layer(1)->drawn->top, 4 - 5);
    // The offset is added to the position of 4, 4, giving 14, 24.
    ASSERT_EQ(Numbers("TranslateLayer", {1, 10, 20}), 0);
    EXPECT_EQ(Layer(1)->asset->x, 14);
    EXPECT_EQ(Layer(1)->asset->y, 24);
}

// ---- Queries ----

TEST_F(LayerCommands, NamesAndLookUps) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 4, 4), 0);
    ASSERT_EQ(NameLayer(0, "Top"), 0);
    EXPECT_STREQ(Layer(2)->name, "Top");
    // A layer does not clash with itself, so its own name may be given again in another case. The
    // new spelling is kept: GetLayerAtPos returns "top" below.
    EXPECT_EQ(NameLayer(2, "top"), 0) << "its own name again";
    ASSERT_EQ(NameLayer(1, "Bottom"), 0);
    EXPECT_EQ(NameLayer(1, "TOP"), ERR_NAMEUSED);
    EXPECT_STREQ(Layer(1)->name, "Bottom") << "a refused name keeps the old one";
    // 256 characters are too many. The name is refused and not cut, and the old one stays.
    EXPECT_EQ(NameLayer(1, std::string(256, 'n').c_str()), ERR_NAMETOOLONG);
    EXPECT_STREQ(Layer(1)->name, "Bottom");
    EXPECT_EQ(NameLayer(5, "x"), ERR_LAYERRANGE);
    // An empty name takes the old one away, after which LayerExists no longer finds "bottom".
    ASSERT_EQ(NameLayer(1, ""), 0);
    // A missing name is answered with 0 as the result; the call itself succeeds.
    EXPECT_EQ(Named("LayerExists", "bottom"), 0);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Named("LayerExists", "TOP"), 0);
    EXPECT_EQ(Result(), 1);
    // The upper of two overlapping layers, also hidden.
    ASSERT_EQ(Numbers("HideLayer", {2}), 0);
    // Layer 1 covers 0 to 7 and layer 2 covers 4 to 11, so (5, 5) lies in both and the upper one
    // is reported.
    ASSERT_EQ(Numbers("GetLayerAtPos", {5, 5}), 0);
    EXPECT_EQ(Result(1), 2);
    EXPECT_EQ(ResultText(2), "top");
    ASSERT_EQ(Numbers("GetLayerAtPos", {1, 1}), 0);
    EXPECT_EQ(Result(1), 1);
    EXPECT_EQ(ResultText(2), "");
    // Where no layer lies the answer is position 0, and no error is raised.
    ASSERT_EQ(Numbers("GetLayerAtPos", {60, 40}), 0);
    EXPECT_EQ(Result(1), 0);
}

struct collisioncase {
    const char *name;
    std::vector<double> args;
    int hit;
};

class Collisions : public LayerCommands, public ::testing::WithParamInterface<collisioncase> {};

// The layers cover 0 to 7, 6 to 13 and 30 to 37 on both axes, so 1 and 2 share two pixels a side
// and 3 stands apart. Touching edges do not count: a box at 37 hits layer 3, one at 38 misses it.
TEST_P(Collisions, AnswerOverlaps) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 6, 6), 0);
    ASSERT_EQ(Insert(0, 3, 30, 30), 0);
    // No overlap is a result of 0 and not an error code.
    ASSERT_EQ(Numbers("Collision", GetParam().args), 0);
    EXPECT_EQ(Result(), GetParam().hit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Collisions,
    ::testing::Values(collisioncase{"BoxesTouching", {KS_TYPE_BOX, 0, 0, 10, 10, 10, 0, 10, 10}, 0},
                      collisioncase{"BoxesOverlapping", {KS_TYPE_BOX, 0, 0, 10, 10, 9, 9, 10, 10}, 1},
                      collisioncase{"LayersOverlapping", {KS_TYPE_LAYER, 1, 2}, 1},
                      collisioncase{"LayersApart", {KS_TYPE_LAYER, 1, 3}, 0},
                      collisioncase{"LayerVsBox", {KS_TYPE_LAYER_VS_BOX, 3, 37, 37, 4, 4}, 1},
                      collisioncase{"LayerVsBoxBeside", {KS_TYPE_LAYER_VS_BOX, 3, 38, 30, 4, 4}, 0},
                      collisioncase{"Brushes", {KS_TYPE_BRUSH, 1, 0, 0, 2, 7, 7}, 1},
                      collisioncase{"BrushesApart", {KS_TYPE_BRUSH, 1, 0, 0, 2, 8, 0}, 0},
                      collisioncase{"BrushVsBox", {KS_TYPE_BRUSH_VS_BOX, 1, 5, 5, 12, 12, 2, 2}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, LayerVsBoxOnADisplayScaledTwiceComparesTheBoxDoubled) {
    // The scale is set on the record by hand: 128 x 96 is twice 64 x 48. It must be in place
    // before the insertion, so that the layer is drawn scaled, from 20 to 35.
    d->layerscale = 1, d->scalewidth = 128, d->scaleheight = 96, d->scalex = d->scaley = 2;
    ASSERT_EQ(Insert(0, 1, 10, 10), 0);
    EXPECT_EQ(Layer(1)->drawn->left, 20);
    EXPECT_EQ(Layer(1)->drawn->width, 16);
    const struct {
        double x, y;
        int hit;
    } boxes[] = {{12, 12, 1}, {17, 12, 1}, {19, 12, 0}, {4, 4, 0}};
    // A 2 x 2 box is doubled in place and size. At x = 17 it covers 34 to 37 and still meets the
    // layer, at 19 it starts at 38 and misses, and at 4 it ends at 11, before the layer begins.
    for (const auto &b : boxes) {
        ASSERT_EQ(Numbers("Collision", {KS_TYPE_LAYER_VS_BOX, 1, b.x, b.y, 2, 2}), 0);
        EXPECT_EQ(Result(), b.hit) << b.x << "," << b.y;
    }
    // The point of GetLayerAtPos is scaled the same way.
    ASSERT_EQ(Numbers("GetLayerAtPos", {11, 11}), 0);
    EXPECT_EQ(Result(), 1);
    ASSERT_EQ(Numbers("GetLayerAtPos", {19, 11}), 0);
    EXPECT_EQ(Result(), 0);
    // Puts the unscaled state back before the display is closed.
    d->layerscale = 0, d->scalewidth = d->scaleheight = 0, d->scalex = d->scaley = 1;
}

// Adds the sprite library to the fixture and shows two sprites, 1 over 0 to 7 and 2 over 4 to 11
// on both axes. Layers stay off for the whole test.
class SpriteCollisions : public LayerCommands {
protected:
    void SetUp() override {
        LayerCommands::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitSpriteLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        // Sprites are shown with layers off.
        ASSERT_EQ(Call("DisableLayers"), 0);
        for (int id : {1, 2})
            ASSERT_EQ(Numbers("CreateSprite", {double(id), KS_TYPE_BRUSH, double(id), 8, 8, 1, 1}), 0);
        ASSERT_EQ(Numbers("DisplaySprite", {1, 0, 0, 1}), 0);
        ASSERT_EQ(Numbers("DisplaySprite", {2, 4, 4, 1}), 0);
    }
    void TearDown() override {
        // Needs the machine, so it must run before the base fixture closes it.
        FreeSpriteLibrary(L);
        LayerCommands::TearDown();
    }
};

TEST_F(SpriteCollisions, TestShownSprites) {
    // The rows sit on the edges: sprite 2 ends at 11, so a box or brush at 11, 11 shares one
    // corner pixel and a brush at 12, 12 none. Sprite 1 ends at 7, so the box at 8 misses it.
    const struct {
        std::vector<double> args;
        int hit;
    } cases[] = {
        {{KS_TYPE_SPRITE, 1, 2}, 1},
        {{KS_TYPE_SPRITE_VS_BOX, 1, 8, 0, 4, 4}, 0},
        {{KS_TYPE_SPRITE_VS_BOX, 2, 11, 11, 4, 4}, 1},
        {{KS_TYPE_SPRITE_VS_BRUSH, 2, 3, 12, 12}, 0},
        {{KS_TYPE_SPRITE_VS_BRUSH, 2, 3, 11, 11}, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Numbers("Collision", c.args), 0) << c.args[0];
        EXPECT_EQ(Result(), c.hit) << c.args[0] << " " << c.args[2];
    }
    EXPECT_NE(Numbers("Collision", {KS_TYPE_SPRITE, 1, 3}), 0) << "sprite 3 is not shown";
    // Layers are off here, and the layer kinds of Collision need them, unlike the sprite kinds.
    EXPECT_EQ(Numbers("Collision", {KS_TYPE_LAYER, 1, 2}), ERR_NOLAYERS);
}

TEST_F(LayerCommands, DumpLayersPrintsEachStateBlock) {
    ASSERT_EQ(Insert(0, 1, 3, 4), 0);
    ASSERT_EQ(NameLayer(1, "A"), 0);
    // Scaling makes the blocks differ, so printing the wrong one would be noticed.
    ASSERT_EQ(Numbers("ScaleLayer", {1, 16, 8}), 0);
    for (int state = 0; state <= 2; state++) {
        // The argument of DumpLayers picks the block: 0 the layer as set, 1 after its
        // transformation, 2 as drawn.
        const layerstateinfo *b = state == 0   ? Layer(1)->asset
                                  : state == 1 ? Layer(1)->transformed
                                               : Layer(1)->drawn;
        char expected[512];
        // The expected text is built from the live records, since handles and the structure's size
        // differ between runs and platforms. In each pair the plain value comes first and the
        // effective one in brackets.
        std::snprintf(expected, sizeof expected,
                      "LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(ksLayer): %d\nLayers: 1\n(1) BRUSH #1 (%p "
                      "/ \"A\") - X: "
                      "%d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - Visible: 1\n",
                      Target()->header.id.number, Target()->header.id.handle, int(sizeof(ksLayer)),
                      Layer(1)->source.handle, b->x, b->left, b->y, b->top, b->sourcewidth, b->width,
                      b->sourceheight, b->height);
        testing::internal::CaptureStdout();
        // The code is kept and checked after the capture has ended, so that a failure message
        // cannot end up in the captured text.
        const int error = Numbers("DumpLayers", {double(state)});
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, 0);
        EXPECT_EQ(printed, expected) << "state " << state;
    }
    EXPECT_EQ(Layer(1)->transformed->width, 16);
}

TEST_F(LayerCommands, CreateLayerMakesABrushThatGoesWithIt) {
    EXPECT_EQ(Call("CreateLayer",
                   [](vmstateinfo *S) {
                       for (double v : {0.0, 0.0, 4.0, 4.0}) vm_PushNumber(S, v);
                       // A brush cannot have a mask and an alpha channel at once, so asking for
                       // both is refused.
                       PushTags(S, {{"mask", 1}, {"alphachannel", 1}});
                   }),
              ERR_WRONGUSAGE);
    ASSERT_EQ(Call("CreateLayer",
                   [](vmstateinfo *S) {
                       // At 5, 6 with a size of 4 x 3 the layer covers pixel (6, 7), which is
                       // checked below.
                       for (double v : {5.0, 6.0, 4.0, 3.0}) vm_PushNumber(S, v);
                       PushTags(S, {{"color", double(kGreen)}});
                   }),
              0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Window(6, 7), kGreen);
    // The new brush has no number of its own to ask for, so its handle is noted before the layer
    // goes.
    void *brush = Layer(1)->source.handle;
    ASSERT_NE(brush, nullptr);
    ASSERT_EQ(Numbers("RemoveLayer", {1}), 0);
    brusharrayinfo *found = nullptr;
    // The brush is looked up by handle alone. After the removal the pointer is just a key and must
    // not be read through.
    ksidinfo id{0, brush};
    Run([&](vmstateinfo *S) { EXPECT_NE(FindBrush(S, &id, &found, FINDBRUSH_PENDING), 0); });
}

// ---- Move lists ----

TEST_F(LayerCommands, AddMoveMakesAndFillsLists) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Call("AddMove",
                   [](vmstateinfo *S) {
                       // nil in place of a list id makes a new list, whose handle is the one
                       // result. The second AddMove passes that handle, adds to the same list and
                       // returns nothing.
                       vm_PushNil(S);
                       vm_PushNumber(S, KS_TYPE_LAYER);
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 10);
                       vm_PushNumber(S, 10);
                   }),
              0);
    ASSERT_EQ(results, 1);
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Call("AddMove",
                   [&](vmstateinfo *S) {
                       vm_PushLightUserdata(S, handle);
                       vm_PushNumber(S, KS_TYPE_LAYER);
                       vm_PushNumber(S, 1);
                       vm_PushNumber(S, 20);
                       vm_PushNumber(S, 10);
                   }),
              0);
    EXPECT_EQ(results, 0);
    // The entries hold positions and not offsets: the layer goes to 10, 10 and then to 20, 10,
    // where it stays.
    ASSERT_EQ(Call("DoMove", [&](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    EXPECT_EQ(Xs(), "20");
    EXPECT_EQ(Window(22, 12), kRed);
    EXPECT_EQ(Window(2, 2), kBack);
    // A numbered list that does not exist is made; 512 entries fit.
    for (int i = 0; i < 512; i++) ASSERT_EQ(Numbers("AddMove", {5, KS_TYPE_LAYER, 1, 0, 0}), 0) << i;
    EXPECT_EQ(Numbers("AddMove", {5, KS_TYPE_LAYER, 1, 0, 0}), ERR_INTERNAL);
    EXPECT_EQ(Numbers("ClearMove", {5}), 0);
    // Clearing removes the list itself and not just its entries, so the second call no longer
    // finds it.
    EXPECT_EQ(Numbers("ClearMove", {5}), ERR_FINDMOVE);
    EXPECT_EQ(Numbers("DoMove", {6}), ERR_FINDMOVE);
}

// Both entries for brush 1 move the lower red layer, to 10, 20 and then 20, 30, while the upper
// one stays at 40. Brush 2 has no layer yet, so its entry makes one at 50, 30 on top.
TEST_F(LayerCommands, BrushEntriesActOnTheLowestLayerInListOrder) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 1, 40, 0), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_BRUSH, 1, 10, 20}), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_BRUSH, 1, 20, 30}), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_BRUSH, 2, 50, 30}), 0) << "brush 2 is not shown";
    ASSERT_EQ(Numbers("DoMove", {1}), 0);
    EXPECT_EQ(Xs(), "20,40,50");
    EXPECT_EQ(Layer(1)->asset->y, 30);
    EXPECT_EQ(Window(22, 32), kRed);
    EXPECT_EQ(Window(52, 32), kGreen);
    EXPECT_EQ(Window(2, 2), kBack);
    // Run again: the same operations; brush 2 is shown now and moves.
    ASSERT_EQ(Numbers("DoMove", {1}), 0);
    EXPECT_EQ(Xs(), "20,40,50");
}

struct extracase {
    const char *name;
    // 0 shows the layer, 1 hides it and 2 leaves the flag as it was.
    double extra;
    bool wasHidden;
    bool hidden;
};

class LayerEntryExtra : public LayerCommands, public ::testing::WithParamInterface<extracase> {};

TEST_P(LayerEntryExtra, SetsOrKeepsTheHiddenFlag) {
    ASSERT_EQ(Insert(0, 1, 0, 0, GetParam().wasHidden ? 1 : 0), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_LAYER, 1, 10, 10, GetParam().extra}), 0);
    ASSERT_EQ(Numbers("DoMove", {1}), 0);
    EXPECT_EQ(Layer(1)->hidden, GetParam().hidden ? 1u : 0u);
    EXPECT_EQ(Window(12, 12), GetParam().hidden ? kBack : kRed);
    // The old place is cleared in every case, as the layer moves whether it is hidden or not.
    EXPECT_EQ(Window(2, 2), kBack);
}

INSTANTIATE_TEST_SUITE_P(Table, LayerEntryExtra,
                         ::testing::Values(extracase{"TwoKeepsVisible", 2, false, false},
                                           extracase{"TwoKeepsHidden", 2, true, true},
                                           extracase{"OneHides", 1, false, true},
                                           extracase{"ZeroShows", 0, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LayerCommands, OverlappingMovesRefreshOnce) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 4, 0), 0);
    std::vector<ksrect> areas;
    // The recorder lambda captures nothing and reaches the local list through this pointer, which
    // therefore has to be set before the recorder is installed.
    static std::vector<ksrect> *g_areas = nullptr; // the running test's list (main thread)
    g_areas = &areas;
    SetLayerRefreshRecorder([](const ksrect &r) { g_areas->push_back(r); });
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_LAYER, 1, 2, 2}), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_LAYER, 2, 6, 2}), 0);
    ASSERT_EQ(Numbers("DoMove", {1}), 0);
    // Taken out before areas goes out of scope, as later refreshes would otherwise write to a dead
    // list.
    SetLayerRefreshRecorder(nullptr);
    // The old and new places of both layers overlap and are joined into one area. Layer 2 reaches
    // furthest, from 6 to 14 across and 2 to 10 down, so together with the old corner at 0, 0 the
    // area is 14 x 10.
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].x, 0);
    EXPECT_EQ(areas[0].y, 0);
    EXPECT_EQ(areas[0].width, 14);
    EXPECT_EQ(areas[0].height, 10);
}

TEST_F(LayerCommands, AFailingEntryLeavesTheEarlierOnesShown) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 20, 0), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_LAYER, 1, 0, 30}), 0);
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_LAYER, 2, 20, 30}), 0);
    // Hiding a brush that has no layer fails when the list is run, not when the entry is added.
    ASSERT_EQ(Numbers("AddMove", {1, KS_TYPE_HIDEBRUSH, 3}), 0);
    EXPECT_EQ(Numbers("DoMove", {1}), ERR_WRONGUSAGE) << "brush 3 is not shown";
    // The two moves before the failing entry are kept and also refreshed: the new places show the
    // layers and the old place is clear.
    EXPECT_EQ(Window(2, 32), kRed);
    EXPECT_EQ(Window(22, 32), kGreen);
    EXPECT_EQ(Window(2, 2), kBack);
    ASSERT_EQ(Call("DisableLayers"), 0);
    EXPECT_EQ(Numbers("DoMove", {99}), ERR_NOLAYERS) << "before the list is looked for";
}

// ---- Palette and video layers ----

TEST_F(LayerCommands, PaletteCommandsReadTheirArgumentsBeforeTheLayersCheck) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Call("DisableLayers"), 0);
    EXPECT_EQ(Numbers("GetLayerPen", {1, 1}), ERR_NOLAYERS);
    // Layers are off in this call as well, yet the wrong argument type is what gets reported.
    EXPECT_EQ(Call("GetLayerPen",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, "x");
                   }),
              ERR_NUMEXPECTED);
}

TEST_F(LayerCommands, ALayersPenChangesLeaveTheBrushItShows) {
    uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00};
    ksidinfo id{7, nullptr};
    brushallocinfo shape{};
    shape.width = shape.height = 8, shape.fill = 1, shape.transparent = 0xFFFFFFFF;
    shape.depth = 8, shape.palette = palette;
    ASSERT_EQ(AllocBrush(&id, 0, &shape), 0);
    ASSERT_EQ(Insert(0, 7, 0, 0), 0);
    ASSERT_EQ(Insert(0, 7, 20, 0), 0);
    EXPECT_EQ(Window(2, 2), kRed);
    // Layers 1 and 2 show the same palette brush. Changing pen 1 gives layer 1 a copy of its own,
    // so layer 2 and the script's brush stay red.
    ASSERT_EQ(Numbers("SetLayerPen", {1, 1, double(kBlue)}), 0);
    ASSERT_EQ(Numbers("GetLayerPen", {1, 1}), 0);
    EXPECT_EQ(uint32_t(Result()), kBlue);
    ASSERT_EQ(Numbers("GetLayerPen", {2, 1}), 0);
    EXPECT_EQ(uint32_t(Result()), kRed) << "the other layer shows the script's brush";
    EXPECT_EQ(Window(2, 2), kBlue);
    EXPECT_EQ(Window(22, 2), kRed);
    brusharrayinfo *b = nullptr;
    // Looked up by its number, this is the script's brush and not the copy the layer now shows.
    Run([&](vmstateinfo *S) { ASSERT_EQ(FindBrush(S, &id, &b, 0), 0); });
    EXPECT_EQ(b->palette[1], kRed);
}

TEST_F(LayerCommands, SetLayerPaletteGivesTheLayerItsOwnColours) {
    // Pen 1 is red in the brush and grey in the palette, and the brush is filled with pen 1, so
    // one pixel tells which of the two is in use.
    uint32_t colours[256] = {0x000000, 0xFF0000}, grey[256] = {0x000000, 0x808080};
    ksidinfo brush{7, nullptr}, palette{5, nullptr};
    brushallocinfo shape{};
    shape.width = shape.height = 8, shape.fill = 1, shape.transparent = 0xFFFFFFFF;
    shape.depth = 8, shape.palette = colours;
    ASSERT_EQ(AllocBrush(&brush, 0, &shape), 0);
    ASSERT_EQ(AllocPalette(&palette, grey, 8, -1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(Insert(0, 7, 0, 0), 0);
    ASSERT_EQ(Insert(0, 1, 20, 0), 0);
    // The layer's image is checked first here: palette 5 exists, but layer 2 shows an RGB brush.
    EXPECT_EQ(Numbers("SetLayerPalette", {2, 5}), ERR_NEEDPALETTEIMAGE) << "an RGB layer";
    EXPECT_EQ(Numbers("SetLayerPalette", {1, 6}), ERR_FINDPALETTE);
    ASSERT_EQ(Numbers("SetLayerPalette", {1, 5}), 0);
    // The pens stay as they are; just the colours behind them change, from red to grey.
    EXPECT_EQ(Window(2, 2), 0x808080u);
    brusharrayinfo *b = nullptr;
    Run([&](vmstateinfo *S) { ASSERT_EQ(FindBrush(S, &brush, &b, 0), 0); });
    EXPECT_EQ(b->palette[1], kRed) << "the script's brush keeps its colours";
    ASSERT_EQ(Call("DisableLayers"), 0);
    EXPECT_EQ(Numbers("SetLayerPalette", {1, 6}), ERR_NOLAYERS) << "before the palette is looked up";
    // Palette 5 was made by this test and not by the fixture, so the test frees it itself.
    Run([](vmstateinfo *S) { FreeAllPalettes(S); });
}

// A video player that records what it is asked.
std::string g_videoCalls; // main thread

// Adds one entry ending in ";" and, when value is not negative, the number. The 0 it returns tells
// the command that the player succeeded.
int Record(const char *what, int32_t value = -1) {
    g_videoCalls += what;
    if (value >= 0) g_videoCalls += std::to_string(value);
    g_videoCalls += ";";
    return 0;
}

// The callbacks are matched by position, so their order has to be that of the fields: play, stop,
// pause, resume, seek, volume.
const layervideolinks kRecorder = {
    [](vmstateinfo *, ksLayer *) { return Record("play"); },
    [](vmstateinfo *, ksLayer *) { return Record("stop"); },
    [](vmstateinfo *, ksLayer *) { return Record("pause"); },
    [](vmstateinfo *, ksLayer *) { return Record("resume"); },
    [](vmstateinfo *, ksLayer *, int32_t frame) { return Record("seek", frame); },
    [](vmstateinfo *, ksLayer *, int32_t volume) { return Record("volume", volume); },
};

// The same, whose stop also turns the layer back into the brush it stands for, so that the layer
// can be freed as a brush layer afterwards.
const layervideolinks kClosingRecorder = {
    [](vmstateinfo *, ksLayer *) { return Record("play"); },
    [](vmstateinfo *, ksLayer *layer) {
        // Changed during the stop call, so that what follows in the removal already sees a brush
        // layer.
        layer->type = KS_TYPE_BRUSH;
        return Record("stop");
    },
    [](vmstateinfo *, ksLayer *) { return Record("pause"); },
    [](vmstateinfo *, ksLayer *) { return Record("resume"); },
    [](vmstateinfo *, ksLayer *, int32_t frame) { return Record("seek", frame); },
    [](vmstateinfo *, ksLayer *, int32_t volume) { return Record("volume", volume); },
};

TEST_F(LayerCommands, VideoCommandsReachThePlayer) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    // No real video is opened. The commands go by the type of the layer, so changing it is enough
    // to send them to the player.
    Layer(1)->type = KS_TYPE_VIDEO; // the brush layer stands for a video
    g_videoCalls.clear();
    SetLayerVideoLinks(&kRecorder);
    EXPECT_EQ(Numbers("PlayLayer", {1}), 0);
    EXPECT_EQ(Numbers("PauseLayer", {1}), 0);
    EXPECT_EQ(Numbers("ResumeLayer", {1}), 0);
    EXPECT_EQ(Numbers("SeekLayer", {1, 12}), 0);
    EXPECT_EQ(Call("SetLayerVolume",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       // A percentage is taken of 64, so 50% reaches the player as 32, while the
                       // plain 10 below is passed on unchanged.
                       vm_PushString(S, "50%");
                   }),
              0);
    EXPECT_EQ(Numbers("SetLayerVolume", {1, 10}), 0);
    EXPECT_EQ(Numbers("StopLayer", {1}), 0);
    // The range check comes before the player is asked, so no second "play" appears in the record.
    EXPECT_EQ(Numbers("PlayLayer", {2}), ERR_LAYERRANGE);
    // Switching layers off stops the video too, which accounts for the second "stop" at the end.
    EXPECT_EQ(Call("DisableLayers"), 0);
    EXPECT_EQ(g_videoCalls, "play;pause;resume;seek12;volume32;volume10;stop;stop;");
    // Turned back before TearDown, so that the layer is freed as the brush layer it really is.
    Layer(1)->type = KS_TYPE_BRUSH;
}

// Every way a single layer leaves the list stops the video it shows, once.
struct videoremoval {
    const char *name;
    const char *command;
    std::vector<double> args;
};

class VideoRemoval : public LayerCommands, public ::testing::WithParamInterface<videoremoval> {};

TEST_P(VideoRemoval, StopsTheVideo) {
    ASSERT_EQ(Insert(0, 1, 0, 0), 0);
    ASSERT_EQ(Insert(0, 2, 20, 0), 0);
    Layer(1)->type = KS_TYPE_VIDEO; // the lower brush layer stands for a video
    g_videoCalls.clear();
    // The recorder that turns the layer back is needed here, because the layer is freed within the
    // command and the test gets no chance to do it.
    SetLayerVideoLinks(&kClosingRecorder);
    EXPECT_EQ(Numbers(GetParam().command, GetParam().args), 0);
    // Exactly one entry: a removal that stopped the video twice would show as "stop;stop;".
    EXPECT_EQ(g_videoCalls, "stop;");
    EXPECT_EQ(Count(), 1);
    // If the removal failed, the remaining layer is still marked as a video and is turned back so
    // that it can be freed. Otherwise the green brush layer is left and nothing changes.
    if (Layer(1)->type == KS_TYPE_VIDEO) Layer(1)->type = KS_TYPE_BRUSH;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoRemoval,
    ::testing::Values(videoremoval{"Undo", "Undo", {KS_TYPE_VIDEO, 1}},
                      videoremoval{"UndoKeepingThePicture", "Undo", {KS_TYPE_VIDEO, 1, 1, 1}},
                      videoremoval{"RemoveLayer", "RemoveLayer", {1}}),
    [](const ::testing::TestParamInfo<videoremoval> &info) { return std::string(info.param.name); });

} // namespace
