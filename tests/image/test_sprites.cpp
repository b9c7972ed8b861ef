// The sprite library on a real display (dummy video driver): building sprites from brush grids and
// other sprites, showing frames with minimal redraw, linked sprites, z-order, removal and the
// refusals of each command.
#include "sprite_fixture.h"

#include "core/attrquery.h"
#include "gfx/clipregion.h"
#include "support/test_files.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;
constexpr int kBrush = KS_TYPE_BRUSH, kSprite = KS_TYPE_SPRITE;

// Tests here send commands with numeric arguments through Command and compare three things: the
// colour on the display (Shown), the library's records (Sprite, Node, Order) and the rectangles it
// asked to redraw, gathered in g_spriteRefreshes.
class SpriteLib : public SpriteTest {
protected:
    // Sprite 1: three 32x32 frames red, green, blue cut from brush 1.
    void ThreeFrames(int id = 1) {
        // The strip is brush 9: 96 pixels in three colours make stripes of 32, one for each frame.
        // A failed assertion in this helper leaves the helper, not the test that called it.
        ASSERT_EQ(MakeBrush(9, 96, 32, {kRed, kGreen, kBlue}), 0);
        ASSERT_EQ(Command("CreateSprite", {double(id), kBrush, 9, 32, 32, 3, 3}), 0);
        // The sprite has pixels of its own, so it goes on working without the brush.
        ASSERT_EQ(Command("FreeBrush", {9}), 0);
    }
};

TEST_F(SpriteLib, FrameZeroShowsTheNextFrameAndTheSameFrameRedrawsNothing) {
    OpenSpriteDisplay();
    ThreeFrames();
    ASSERT_EQ(Command("DisplaySprite", {1, 10, 10, 3}), 0);
    EXPECT_EQ(Shown(20, 20), kBlue);
    EXPECT_EQ(Node(1)->frame, 3);
    // Frame 0 steps on from the frame shown last and wraps round: after 3 of 3 comes 1.
    ASSERT_EQ(Command("DisplaySprite", {1, 10, 10, 0}), 0);
    EXPECT_EQ(Node(1)->frame, 1);
    EXPECT_EQ(Shown(20, 20), kRed);
    // The calls above have already filled the list, so it is emptied to catch what the next
    // command alone redraws.
    g_spriteRefreshes.clear();
    ASSERT_EQ(Command("DisplaySprite", {1, 10, 10, 1}), 0);
    EXPECT_TRUE(g_spriteRefreshes.empty());
    // One past the last frame is an error; it does not wrap round as frame 0 does.
    EXPECT_EQ(Command("DisplaySprite", {1, 10, 10, 4}), ERR_ANIMFRAME);
    EXPECT_EQ(Command("DisplaySprite", {7, 10, 10}), ERR_FINDSPRITE);
    // Away again: the picture comes back where the sprite was.
    ASSERT_EQ(Command("RemoveSprite", {1}), 0);
    // 0x000040 is the colour of the background picture throughout these tests.
    EXPECT_EQ(Shown(20, 20), 0x000040u);
    // The sprite still exists but is no longer shown, and that is an error of its own.
    EXPECT_EQ(Command("RemoveSprite", {1}), ERR_SPRITEONSCREEN);
}

// GetAttribute's rows of sprites: the sprite's own, per frame and, while shown, its place;
// ATTRONSCREEN answers whether or not it is shown, the others of the shown sprite fail while it is
// not. The rows are asked of the handler the sprite library registers, with the arguments as
// GetAttribute hands them on.
TEST_F(SpriteLib, GetAttributeReadsTheSpritesRows) {
    OpenSpriteDisplay();
    ThreeFrames();
    const attributehandler rows = FindAttributeHandler(kSprite);
    ASSERT_NE(rows, nullptr);
    auto attribute = [&](std::vector<double> args) {
        double value = 0;
        int err = 0;
        EXPECT_EQ(Run([&](vmstateinfo *S) {
                      // Clears the stack so that the type lands at index 1 and the id, the
                      // attribute and an optional frame follow it.
                      vm_SetTop(S, 0);
                      vm_PushNumber(S, kSprite);
                      for (double a : args) vm_PushNumber(S, a); // type, id, attribute, frame
                      // args[0] is the sprite's id and args[1] the attribute, which the handler
                      // gets both on the stack and as a parameter.
                      err = rows(S, kSprite, int32_t(args[1]));
                      // Results from 1000 up are error codes; below that the call succeeded and
                      // its value is on top of the stack.
                      if (err < 1000) value = vm_ToNumber(S, -1);
                  }),
                  0);
        // Errors come back negated so that one column of the tables can hold both kinds of
        // outcome. That works because the expected values themselves are not negative.
        return err >= 1000 ? -double(err) : value;
    };
    // These rows are asked before the sprite is shown. The transparent pen of a sprite without one
    // reads as 4294967295, which is 32 set bits taken as an unsigned number, not as -1.
    const struct {
        std::vector<double> args; // id, attribute, [frame]
        double value;
    } before[] = {
        {{1, ATTRWIDTH}, 32},
        {{1, ATTRNUMFRAMES}, 3},
        {{1, ATTRHASMASK}, 0},
        {{1, ATTRDEPTH, 2}, 24},
        {{1, ATTRTRANSPARENTPEN}, 4294967295.0},
        {{1, ATTRDEPTH, 4}, -ERR_ANIMFRAME},
        {{1, ATTRONSCREEN}, 0},
        {{1, ATTRXPOS}, -ERR_SPRITEONSCREEN},
        {{1, ATTRTEXT}, -ERR_UNKNOWNATTR},
        {{7, ATTRWIDTH}, -ERR_FINDSPRITE},
    };
    for (const auto &r : before) EXPECT_EQ(attribute(r.args), r.value) << r.args[1];
    // x and y differ so that exchanged coordinates would be noticed.
    ASSERT_EQ(Command("DisplaySprite", {1, 10, 12, 2}), 0);
    const struct {
        int32_t attribute;
        double value;
    } shown[] = {{ATTRONSCREEN, 1}, {ATTRXPOS, 10}, {ATTRYPOS, 12}, {ATTRCURFRAME, 2}, {ATTRZPOS, 1}};
    for (const auto &r : shown) EXPECT_EQ(attribute({1, double(r.attribute)}), r.value) << r.attribute;
}

TEST_F(SpriteLib, AMoveRefreshesTheUnionOrBothRectangles) {
    struct step {
        int32_t dx;
        std::vector<ksrect> expected;
    };
    // The sprite is 32 wide and starts at x 10. Moved by 10 it covers 20 to 51, which overlaps the
    // old 10 to 41, so one rectangle of width 42 covers both. Moved by 100 it no longer touches
    // the old place, and two rectangles come, the old one first.
    const step cases[] = {
        {10, {{10, 10, 42, 32}}},
        {100, {{10, 10, 32, 32}, {110, 10, 32, 32}}},
    };
    OpenSpriteDisplay();
    ThreeFrames();
    for (const step &c : cases) {
        SCOPED_TRACE(c.dx);
        // Brings the sprite back to the starting place, since the round before left it elsewhere.
        // The list is emptied after this move so that it is not counted.
        ASSERT_EQ(Command("DisplaySprite", {1, 10, 10, 1}), 0);
        g_spriteRefreshes.clear();
        ASSERT_EQ(Command("DisplaySprite", {1, double(10 + c.dx), 10, 1}), 0);
        // Stops on a wrong count, because the loop below indexes both lists up to the expected
        // size.
        ASSERT_EQ(g_spriteRefreshes.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(g_spriteRefreshes[i].x, c.expected[i].x);
            EXPECT_EQ(g_spriteRefreshes[i].y, c.expected[i].y);
            EXPECT_EQ(g_spriteRefreshes[i].width, c.expected[i].width);
            EXPECT_EQ(g_spriteRefreshes[i].height, c.expected[i].height);
        }
        EXPECT_EQ(Shown(10 + c.dx + 5, 15), kRed);
        EXPECT_EQ(Shown(5, 15), 0x000040u);
    }
}

TEST_F(SpriteLib, CreateSpriteCutsGridsAndChecksItsArguments) {
    struct row {
        const char *what;
        int brushwidth;
        std::vector<double> args;
        int error;
        int frames;
    };
    // The arguments are the sprite, the source type and its id, then frame width, frame height,
    // number of frames, frames per row and the origin. Eight frames of 32 x 32 in rows of four
    // need 128 x 64 pixels, so a brush 100 wide is too small. With no grid the whole brush is one
    // frame.
    const row rows[] = {
        {"two rows of four", 128, {1, kBrush, 2, 32, 32, 8, 4}, 0, 8},
        {"too small for the grid", 100, {1, kBrush, 2, 32, 32, 8, 4}, ERR_BRUSHSIZE, 0},
        {"grid without its count", 128, {1, kBrush, 2, 32, 32}, ERR_WRONGUSAGE, 0},
        {"zero frame width", 128, {1, kBrush, 2, 0, 32, 8, 4}, ERR_WRONGUSAGE, 0},
        {"negative origin", 128, {1, kBrush, 2, 32, 32, 1, 1, -1, 0}, ERR_NEGCOORDS, 0},
        {"whole brush", 128, {1, kBrush, 2}, 0, 1},
        {"one row", 128, {1, kBrush, 2, 32, 32, 4, 0}, 0, 4},
        {"unknown source type", 128, {1, 99, 2}, ERR_WRONGUSAGE, 0},
        {"anims come with their library", 128, {1, 4, 5}, ERR_FINDANIM, 0},
        {"missing brush", 128, {1, kBrush, 8}, ERR_FINDBRUSH, 0},
    };
    OpenSpriteDisplay();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The brush is made anew for every row because its width is part of the case.
        ASSERT_EQ(MakeBrush(2, r.brushwidth, 64, {kRed, kGreen, kBlue, kYellow}), 0);
        EXPECT_EQ(Command("CreateSprite", r.args), r.error);
        if (!r.error) {
            ASSERT_NE(Sprite(1), nullptr);
            EXPECT_EQ(Sprite(1)->framecount, r.frames);
        }
    }
    // The eight frames of the grid in order: row one red, green, blue, yellow; row two the same.
    ASSERT_EQ(MakeBrush(2, 128, 64, {kRed, kGreen, kBlue, kYellow}), 0);
    ASSERT_EQ(Command("CreateSprite", {1, kBrush, 2, 32, 32, 8, 4}), 0);
    // The stripes run down the full height of 64, so both rows of the grid have the same colours:
    // frame 6 gives (6 - 1) % 4 = 1, green.
    for (int f = 1; f <= 8; f++) {
        ASSERT_EQ(Command("DisplaySprite", {1, 0, 0, double(f)}), 0);
        EXPECT_EQ(Shown(16, 16), (std::vector<uint32_t>{kRed, kGreen, kBlue, kYellow})[size_t((f - 1) % 4)])
            << f;
    }
}

TEST_F(SpriteLib, LinkedSpritesShowTheirSourcesFramesAndGoWithThem) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(5, 64, 32, {kRed, kGreen}), 0);
    ASSERT_EQ(MakeBrush(6, 64, 32, {kBlue, kYellow}), 0);
    ASSERT_EQ(MakeBrush(7, 16, 16, {kRed}), 0);
    ASSERT_EQ(Command("CreateSprite", {1, kBrush, 5, 32, 32, 2, 2}), 0);
    ASSERT_EQ(Command("CreateSprite", {2, kBrush, 6, 32, 32, 2, 2}), 0);
    ASSERT_EQ(Command("CreateSprite", {4, kBrush, 7}), 0);
    // With a sprite as the source type, the remaining arguments are the sprites to link: the two
    // frames of sprite 1 come first, then the two of sprite 2.
    ASSERT_EQ(Command("CreateSprite", {3, kSprite, 1, 2}), 0);
    ASSERT_EQ(Sprite(3)->framecount, 4);
    const uint32_t expected[] = {kRed, kGreen, kBlue, kYellow};
    // Sprite 3 stays on the display with frame 4 after the loop, which the checks after FreeSprite
    // rely on.
    for (int f = 1; f <= 4; f++) {
        ASSERT_EQ(Command("DisplaySprite", {3, 50, 50, double(f)}), 0);
        EXPECT_EQ(Shown(60, 60), expected[f - 1]) << f;
    }
    // Sprite 3 is itself linked and cannot be a source.
    EXPECT_EQ(Command("CreateSprite", {5, kSprite, 3}), ERR_SPRITELINK);
    // Sprite 4 is 16 x 16 while sprite 1 is 32 x 32; linked sources must agree in size.
    EXPECT_EQ(Command("CreateSprite", {5, kSprite, 1, 4}), ERR_WRONGSPRITESIZE);
    // Refused while another sprite is linked to this one.
    EXPECT_EQ(Command("ScaleSprite", {1, 64, 64}), ERR_MODIFYSPRITE2);
    // Freeing a source takes the linked sprite (and its node) with it; the other source stays.
    ASSERT_EQ(Command("FreeSprite", {1}), 0);
    EXPECT_EQ(Sprite(3), nullptr);
    EXPECT_NE(Sprite(2), nullptr);
    EXPECT_EQ(Order(), "");
    EXPECT_EQ(Shown(60, 60), 0x000040u);
    EXPECT_EQ(Command("FreeSprite", {1}), ERR_FINDSPRITE);
}

TEST_F(SpriteLib, SpritesGoBelowVideoOverlaysAndChangeTheirOrder) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(5, 32, 32, {kRed}), 0);
    for (int id = 1; id <= 3; id++) ASSERT_EQ(Command("CreateSprite", {double(id), kBrush, 5}), 0);
    int video = 0; // a test node standing for a video overlay
    ASSERT_EQ(
        AddShownSpriteNode(d->bgpic, 0, 0, 8, 8, 1, nullptr, &video, nullptr, ksidinfo{77, nullptr}, nullptr),
        0);
    // The overlay was put in the list first, yet every sprite shown later goes in before it.
    for (int id = 1; id <= 3; id++) ASSERT_EQ(Command("DisplaySprite", {double(id), 10.0 * id, 10}), 0);
    EXPECT_EQ(Order(), "123v");
    // The overlay is in the list but is not counted.
    EXPECT_EQ(CountShownSprites(d->bgpic), 3);
    struct zrow {
        int id, position, error;
        const char *order;
    };
    // Each row starts from the order the one before it left. Position 1 is the front of the list
    // and 0 the last place among the sprites: moving 3 to 1 turns 123 into 312. A move that would
    // change nothing is an error, and the order then stays as it was.
    const zrow rows[] = {
        {3, 1, 0, "312v"},
        {2, 0, ERR_WRONGUSAGE, "312v"}, // already last of the sprites
        {3, 5, 0, "123v"},              // beyond the end means the end
        {3, 5, ERR_WRONGUSAGE, "123v"},
        {1, -1, ERR_WRONGUSAGE, "123v"},
        {1, 1, ERR_WRONGUSAGE, "123v"},
        {2, 1, 0, "213v"},
    };
    for (const zrow &r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " to " + std::to_string(r.position));
        EXPECT_EQ(Command("SetSpriteZPos", {double(r.id), double(r.position)}), r.error);
        EXPECT_EQ(Order(), r.order);
    }
    // RemoveSprites leaves video overlays in the list.
    ASSERT_EQ(Command("RemoveSprites", {}), 0);
    EXPECT_EQ(Order(), "v");
    // Takes the overlay's node off the list before the test returns, as it was made with the
    // address of a local variable.
    FreeShownSpriteList(d->bgpic);
}

TEST_F(SpriteLib, RemoveSpritesKeepsTheImagesWhenAsked) {
    OpenSpriteDisplay();
    ThreeFrames();
    ASSERT_EQ(Command("DisplaySprite", {1, 40, 40, 2}), 0);
    // The argument 1 keeps the images: the list is emptied, but the pixels are not restored.
    ASSERT_EQ(Command("RemoveSprites", {1}), 0);
    EXPECT_EQ(Order(), "");
    EXPECT_EQ(Shown(50, 50), kGreen);
    // A later refresh of the whole picture keeps them: they are part of the picture now.
    RefreshDisplayRect(L, 0, 0, 200, 150, 0);
    EXPECT_EQ(Shown(50, 50), kGreen);
    ASSERT_EQ(Command("DisplaySprite", {1, 100, 40, 1}), 0);
    // With 0 the background comes back, as it does without an argument.
    ASSERT_EQ(Command("RemoveSprites", {0}), 0);
    EXPECT_EQ(Shown(110, 50), 0x000040u);
}

TEST_F(SpriteLib, ScalingCopyingAndFlippingSprites) {
    OpenSpriteDisplay();
    ThreeFrames();
    ASSERT_EQ(Command("DisplaySprite", {1, 0, 0, 1}), 0);
    // A sprite that is on the display can be neither scaled nor flipped; it has to be removed
    // first.
    EXPECT_EQ(Command("ScaleSprite", {1, 64, 64}), ERR_MODIFYSPRITE);
    EXPECT_EQ(Command("FlipSprite", {1, 0}), ERR_MODIFYSPRITE);
    ASSERT_EQ(Command("RemoveSprite", {1}), 0);
    // The size is that of a single frame, not of the whole strip.
    ASSERT_EQ(Command("ScaleSprite", {1, 64, 48}), 0);
    EXPECT_EQ(Sprite(1)->width, 64);
    EXPECT_EQ(Sprite(1)->height, 48);
    ASSERT_EQ(Command("CopySprite", {1, 2}), 0);
    EXPECT_EQ(Command("CopySprite", {1, 1}), ERR_WRONGUSAGE);
    // The source is freed before the copy is shown, so the copy must own its frames.
    ASSERT_EQ(Command("FreeSprite", {1}), 0);
    ASSERT_EQ(Command("DisplaySprite", {2, 0, 0, 3}), 0);
    // With its corner at 0, 0 a 64 x 48 frame ends at 63, 47; the next pixel to the right is
    // background.
    EXPECT_EQ(Shown(63, 47), kBlue);
    EXPECT_EQ(Shown(64, 47), 0x000040u);
}

TEST_F(SpriteLib, TheScreenCommandsNeedLayersOff) {
    // The last argument turns layers on. Creating sprites still works then; the commands that
    // touch the display are the ones refused.
    OpenSpriteDisplay(200, 150, true);
    ThreeFrames();
    EXPECT_EQ(Command("DisplaySprite", {1, 0, 0}), ERR_LAYERSOFF);
    EXPECT_EQ(Command("RemoveSprites", {}), ERR_LAYERSOFF);
    EXPECT_EQ(Command("SetSpriteZPos", {1, 1}), ERR_LAYERSOFF);
}

TEST_F(SpriteLib, DrawingUnderASpriteKeepsTheSpriteOnTop) {
    OpenSpriteDisplay();
    ThreeFrames();
    ASSERT_EQ(MakeBrush(8, 100, 100, {kYellow}), 0);
    ASSERT_EQ(Command("DisplaySprite", {1, 20, 20, 1}), 0);
    // Covers 0 to 99 in both directions and so the whole sprite at 20 to 51. It is drawn later but
    // must not hide the sprite.
    ASSERT_EQ(Command("DisplayBrush", {8, 0, 0}), 0);
    EXPECT_EQ(Shown(30, 30), kRed);
    EXPECT_EQ(Shown(80, 80), kYellow);
    // The brush went into the picture: it stays when the sprite goes.
    ASSERT_EQ(Command("RemoveSprite", {1}), 0);
    EXPECT_EQ(Shown(30, 30), kYellow);
}

TEST_F(SpriteLib, AFreedClipRegionRefreshesNodesFarOut) {
    // Wider than any screen: the display stays closed.
    OpenSpriteDisplay(20100, 40, false, false);
    ThreeFrames();
    clipregionarrayinfo region{};
    // The region reaches from 19990 to 20089, so the sprite at 20000 to 20031 lies wholly inside
    // it.
    region.x = 19990, region.width = 100, region.height = 40;
    ASSERT_EQ(Command("DisplaySprite", {1, 20000, 4, 1}), 0);
    // The region is hung on the node by hand and lives in this function, so the node must have let
    // go of it before the test ends.
    Node(1)->clipregion = &region;
    g_spriteRefreshes.clear();
    ClearSpriteClipRegion(L, &region);
    // One refresh at the sprite's full position and width: a coordinate this large must not be cut
    // down on the way.
    ASSERT_EQ(g_spriteRefreshes.size(), 1u);
    EXPECT_EQ(g_spriteRefreshes[0].x, 20000);
    EXPECT_EQ(g_spriteRefreshes[0].width, 32);
    EXPECT_EQ(Node(1)->clipregion, nullptr);
}

} // namespace

namespace {

TEST_F(SpriteLib, LoadSpriteCutsAPictureFileIntoFrames) {
    OpenSpriteDisplay();
    const std::string file = testfiles::Example("sprite.png"); // 40x40: red, green, blue, yellow quadrants
    ASSERT_EQ(Call("LoadSprite",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 1);
                       vm_PushString(S, file.c_str());
                       // Four frames of 20 x 20, two to a row, cut the picture into its quadrants,
                       // read from left to right and then downwards.
                       PushTags(S, {{"frames", 4}, {"width", 20}, {"height", 20}, {"fpr", 2}});
                   }),
              0);
    ASSERT_NE(Sprite(1), nullptr);
    EXPECT_EQ(Sprite(1)->framecount, 4);
    EXPECT_EQ(Sprite(1)->width, 20);
    const uint32_t expected[] = {kRed, kGreen, kBlue, kYellow};
    for (int f = 1; f <= 4; f++) {
        ASSERT_EQ(Command("DisplaySprite", {1, 0, 0, double(f)}), 0);
        EXPECT_EQ(Shown(10, 10), expected[f - 1]) << f;
    }
    // The whole picture as one frame, with an automatic handle; the brush used for loading is gone.
    ASSERT_EQ(Call("LoadSprite",
                   [&](vmstateinfo *S) {
                       // Nil in place of a number asks for the automatic handle, which comes back
                       // as the one result.
                       vm_PushNil(S);
                       vm_PushString(S, file.c_str());
                   }),
              0);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(Command("LoadSprite", {}), ERR_MISSINGPARAMTR);
    // The call must fail, whatever the code, and must not leave a sprite 2 behind.
    EXPECT_NE(Call("LoadSprite",
                   [&](vmstateinfo *S) {
                       vm_PushNumber(S, 2);
                       vm_PushString(S, "/nonexistent/sprite.png");
                   }),
              0);
    EXPECT_EQ(Sprite(2), nullptr);
}

} // namespace
