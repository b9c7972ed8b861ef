// Software double buffering on a real display (dummy video driver, fake clock): the refusals of
// BeginDoubleBuffer in their order, drawing into the drawing picture, Flip copying the changed
// rectangles (or everything after an overflow), vsync, selections in between, and the end.
#include "sprite_fixture.h"

#include "display/refresh/bgpicselect.h"

#include <functional>

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBackground = 0x000040;

class DoubleBuffer : public SpriteTest {};

TEST_F(DoubleBuffer, DrawingGoesOffScreenUntilFlip) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    EXPECT_EQ(d->doublebuffer, 1u);
    EXPECT_EQ(Command("BeginDoubleBuffer", {}), ERR_ENDDOUBLEBUFFER);
    ASSERT_EQ(Command("DisplayBrush", {1, 20, 20}), 0);
    ASSERT_EQ(Command("Flip", {}), 0);
    EXPECT_EQ(LastFlipPixels(), 100);
    EXPECT_EQ(Shown(25, 25), kRed);
    // The drawing picture starts black: only what was drawn reached the window.
    EXPECT_EQ(Shown(100, 100), kBackground);
    ASSERT_EQ(Command("Flip", {}), 0);
    EXPECT_EQ(LastFlipPixels(), 0);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
    EXPECT_EQ(d->doublebuffer, 0u);
    EXPECT_EQ(d->targetkind, KS_TYPE_DISPLAY);
    EXPECT_EQ(PixelOf(d, 25, 25), kRed);
    EXPECT_EQ(PixelOf(d, 100, 100), 0u); // the drawing picture went into the display's picture
    EXPECT_EQ(Command("EndDoubleBuffer", {}), ERR_NODOUBLEBUFFER);
    EXPECT_EQ(Command("Flip", {}), ERR_NODOUBLEBUFFER);
}

TEST_F(DoubleBuffer, AnOverflowOfTheRefreshListCopiesEverything) {
    OpenSpriteDisplay(200, 150);
    ASSERT_EQ(MakeBrush(1, 1, 1, {kGreen}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    int drawn = 0;
    for (int y = 0; y < 150 && drawn <= 1030; y += 3)
        for (int x = 0; x < 200 && drawn <= 1030; x += 3, drawn++)
            ASSERT_EQ(Command("DisplayBrush", {1, double(x), double(y)}), 0);
    ASSERT_EQ(Command("Flip", {0}), 0);
    EXPECT_EQ(LastFlipPixels(), 200 * 150);
    EXPECT_EQ(Shown(0, 0), kGreen);
    EXPECT_EQ(Shown(1, 0), 0u);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
}

// Flip copies a display shown one to one straight from the drawing picture into the window, and the
// shown picture takes the frames it missed before Flip shows from it again (a satellite that batches
// refreshes has the whole shown picture shown at every Flip).
TEST_F(DoubleBuffer, FramesShownStraightIntoTheWindowReachTheShownPictureBeforeItIsShown) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    ASSERT_EQ(MakeBrush(2, 10, 10, {kGreen}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    ASSERT_EQ(Command("DisplayBrush", {1, 20, 20}), 0);
    ASSERT_EQ(Command("Flip", {0}), 0);
    EXPECT_EQ(LastFlipPixels(), 100);
    EXPECT_EQ(Shown(25, 25), kRed);
    EXPECT_EQ(d->dbuffer.shownbehind, 1u);
    d->blit.batchneeded = 1;
    ASSERT_EQ(Command("DisplayBrush", {2, 60, 20}), 0);
    ASSERT_EQ(Command("Flip", {0}), 0);
    EXPECT_EQ(d->dbuffer.shownbehind, 0u);
    EXPECT_EQ(Shown(65, 25), kGreen);
    EXPECT_EQ(Shown(25, 25), kRed) << "the whole shown picture went to the window without the first frame";
    EXPECT_EQ(Shown(100, 100), kBackground);
    d->blit.batchneeded = 0;
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
}

TEST_F(DoubleBuffer, FlipWaitsForTheFrameOnlyWithVsync) {
    OpenSpriteDisplay();
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    ASSERT_EQ(Command("Flip", {1}), 0);
    const int64_t before = g_fakeMicros;
    ASSERT_EQ(Command("Flip", {0}), 0);
    EXPECT_EQ(g_fakeMicros, before); // no wait, not even a fake one
    ASSERT_EQ(Command("Flip", {1}), 0);
    EXPECT_GE(g_fakeMicros - before, 16000);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
}

TEST_F(DoubleBuffer, ASelectionInBetweenComesBackToTheDrawingPicture) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    ASSERT_EQ(MakeBrush(2, 30, 30, {kGreen}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {1}), 0); // hardware asked for: software without an error
    EXPECT_EQ(d->hwdoublebuffer, 0u);
    bgpicarrayinfo *drawing = CurrentDrawTarget();
    ASSERT_EQ(Command("SelectBrush", {2}), 0);
    EXPECT_EQ(d->doublebuffer, 0u);
    ASSERT_EQ(Command("DisplayBrush", {1, 0, 0}), 0); // into brush 2
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    EXPECT_EQ(d->doublebuffer, 1u);
    EXPECT_EQ(CurrentDrawTarget(), drawing);
    ASSERT_EQ(Command("DisplayBrush", {2, 50, 50}), 0);
    ASSERT_EQ(Command("Flip", {0}), 0);
    EXPECT_EQ(Shown(55, 55), kRed);
    EXPECT_EQ(Shown(75, 75), kGreen);
    // EndDoubleBuffer in the middle of a selection ends the selection first.
    ASSERT_EQ(Command("SelectBrush", {2}), 0);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
    EXPECT_EQ(d->targetkind, KS_TYPE_DISPLAY);
    EXPECT_EQ(d->doublebuffer, 0u);
}

TEST_F(DoubleBuffer, BeginRefusesInItsOrder) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    ASSERT_EQ(Command("CreateSprite", {1, KS_TYPE_BRUSH, 1}), 0);
    ASSERT_EQ(Command("DisplaySprite", {1, 0, 0}), 0);
    EXPECT_EQ(Command("BeginDoubleBuffer", {}), ERR_NOSPRITES);
    ASSERT_EQ(Command("SelectBrush", {1}), 0);
    EXPECT_EQ(Command("BeginDoubleBuffer", {}), ERR_SELECTBRUSH); // the target comes first
    ASSERT_EQ(EndSelectTarget(L, 0), 0);
    d->blit.refreshbatch = 1;
    EXPECT_EQ(Command("BeginDoubleBuffer", {}), ERR_BEGINREFRESH); // before the sprites
    d->blit.refreshbatch = 0;
    ASSERT_EQ(Command("RemoveSprites", {}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    EXPECT_EQ(Command("DisplaySprite", {1, 0, 0}), ERR_ENDDOUBLEBUFFER);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
}

TEST_F(DoubleBuffer, LayersOnAreRefused) {
    OpenSpriteDisplay(200, 150, true);
    EXPECT_EQ(Command("BeginDoubleBuffer", {}), ERR_LAYERSOFF);
    EXPECT_EQ(d->doublebuffer, 0u);
}

TEST_F(DoubleBuffer, AFailedBeginLeavesNoBuffersAndNoDoubleBuffering) {
    OpenSpriteDisplay();
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
    // A display scaled in software beyond any bitmap: the shown picture cannot be made.
    d->autoscale = 1, d->scalewidth = 40000, d->scaleheight = 100;
    EXPECT_NE(Command("BeginDoubleBuffer", {}), 0);
    d->autoscale = 0, d->scalewidth = d->scaleheight = 0;
    EXPECT_EQ(d->doublebuffer, 0u);
    EXPECT_EQ(d->dbuffer.shownrgb, nullptr);
    EXPECT_EQ(d->dbuffer.drawrgb, nullptr);
    EXPECT_EQ(d->dbuffer.target, nullptr);
    EXPECT_EQ(d->targetkind, KS_TYPE_DISPLAY);
    EXPECT_EQ(Command("Flip", {}), ERR_NODOUBLEBUFFER);
}

// A display change that the double buffer's pictures cannot follow ends double buffering first, as
// EndDoubleBuffer ends it (a selection made meanwhile ends too); other changes keep it.
TEST_F(DoubleBuffer, ADisplayChangeEndsDoubleBufferingFirst) {
    struct changecase {
        const char *what;
        bool selectfirst;
        std::function<int()> change;
        bool ends;
    };
    auto attributes = [this](const char *key, double number, const char *text) {
        return [=, this]() {
            return Call("SetDisplayAttributes", [&](vmstateinfo *S) {
                vm_NewTable(S);
                if (text)
                    SetFieldString(S, key, text);
                else
                    SetFieldNumber(S, key, number);
            });
        };
    };
    auto newbgpic = [this]() {
        static int id = 7;
        id++;
        if (int err = Command("CreateBGPic", {double(id), 200, 150, 0x004000})) return err;
        return Command("DisplayBGPic", {double(id)});
    };
    const changecase cases[] = {
        {"a new title keeps it", false, attributes("title", 0, "another"), false},
        {"a new width ends it", false, attributes("width", 240, nullptr), true},
        {"a new BGPic ends it", false, newbgpic, true},
        {"a new BGPic during a selection ends both", true, newbgpic, true},
    };
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    for (const changecase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
        ASSERT_EQ(Command("DisplayBrush", {1, 20, 20}), 0);
        if (c.selectfirst) {
            ASSERT_EQ(Command("SelectBrush", {1}), 0);
        }
        ASSERT_EQ(c.change(), 0);
        EXPECT_EQ(d->doublebuffer, c.ends ? 0u : 1u);
        EXPECT_EQ(d->dbuffer.suspended, 0u);
        if (c.ends) {
            EXPECT_EQ(d->targetkind, KS_TYPE_DISPLAY);
            EXPECT_EQ(d->dbuffer.drawrgb, nullptr);
            EXPECT_EQ(Command("Flip", {0}), ERR_NODOUBLEBUFFER);
        } else {
            ASSERT_EQ(Command("Flip", {0}), 0);
            EXPECT_EQ(Shown(25, 25), kRed);
            ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
        }
    }
}

} // namespace
