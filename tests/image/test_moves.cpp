// The moveobject library on a real display (dummy video driver, fake clock): direct moves of
// brushes, moves of sprites with frame changes, moves of layers, asynchronous moves and the locks
// they hold, and the refusals.
#include "sprite_fixture.h"

#include "gfx/asyncdraw.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kBackground = 0x000040;

// Commands run through Call, which hands back their error code, 0 for success, so a refusal is
// compared directly with an ERR_ constant.
class Moves : public SpriteTest {
protected:
    // Pushes the numbers in order, and the tags only if there are options. With empty options the
    // command sees just the numbers, which the too-few-arguments row depends on.
    int Move(const char *command, const std::vector<double> &args,
             const std::vector<tagvalue> &options = {}) {
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            if (!options.empty()) PushTags(S, options);
        });
    }
    // An asynchronous move keeps its object locked even after its last step, until this release,
    // so it has to come before the brush or sprite is freed.
    void Finish(asyncdrawarrayinfo *o) { ReleaseAsyncDraw(L, o, 1); }
};

TEST_F(Moves, NothingToDoAndBadSpeeds) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 20, 20, {kRed}), 0);
    // Start and destination are both (0, 0), so the call succeeds without drawing: (5, 5) would
    // lie inside the 20 x 20 brush.
    EXPECT_EQ(Move("MoveBrush", {1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(Shown(5, 5), kBackground);
    struct row {
        const char *what;
        std::vector<double> args;
        int error;
    };
    // The numbers are the id, the start, the destination, then the speed. A negative speed is not
    // wrong in itself: -2 is accepted in the next test, -5 is refused here.
    const row rows[] = {
        {"speed 0", {1, 0, 0, 50, 0, 0}, ERR_WRONGUSAGE},
        {"speed below slow", {1, 0, 0, 50, 0, -5}, ERR_WRONGUSAGE},
        {"bounce beyond any path", {1, 0, 0, 50, 0, 1e9, 1}, ERR_WRONGUSAGE},
        {"missing brush", {2, 0, 0, 50, 0}, ERR_FINDBRUSH},
        {"too few arguments", {1, 0, 0, 50}, ERR_MISSINGPARAMTR},
    };
    for (const row &r : rows) EXPECT_EQ(Move("MoveBrush", r.args), r.error) << r.what;
    // Brush 1 exists but no anim or text object does, so the number is looked up among objects of
    // the command's own kind.
    EXPECT_EQ(Move("MoveAnim", {1, 0, 0, 50, 0}), ERR_FINDANIM);
    EXPECT_EQ(Move("MoveTextObject", {1, 0, 0, 50, 0}), ERR_FINDTEXTOBJECT);
    // No failed move left the brush locked.
    EXPECT_EQ(Command("FreeBrush", {1}), 0);
}

TEST_F(Moves, ABlockingBrushMoveEndsDrawnAtTheDestination) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 20, 20, {kRed}), 0);
    // 100 pixels at 15 a step need 7 steps; the check asks for six frame waits, 96000
    // microseconds, so one step may pass without a wait.
    const int64_t start = g_fakeMicros;
    ASSERT_EQ(Move("MoveBrush", {1, 0, 0, 100, 50, -2}), 0);
    EXPECT_EQ(Shown(110, 60), kRed);
    EXPECT_EQ(Shown(5, 5), kBackground);   // the trail is restored
    EXPECT_EQ(Shown(55, 30), kBackground); // half way
    EXPECT_EQ(PixelOf(d, 110, 60), kRed);  // it stays in the picture
    // Seven steps of 15 pixels, each waiting for the next frame of the fake clock.
    EXPECT_GE(g_fakeMicros - start, 6 * 16000);
    EXPECT_EQ(Command("FreeBrush", {1}), 0);
}

TEST_F(Moves, AnAsyncMoveLocksTheBrushUntilItEnds) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kGreen}), 0);
    ASSERT_EQ(Move("MoveBrush", {1, 0, 0, 60, 0}, {{"async", 1}, {"speed", 20}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Command("FreeBrush", {1}), ERR_LOCKEDOBJ);
    int steps = 0;
    // 60 pixels at 20 a step take three steps. The limit of 10 makes the count check fail, instead
    // of the test hanging, if done is never set.
    while (!o->done && steps < 10) {
        ASSERT_EQ(o->draw(o->user, &o->done), 0);
        steps++;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(PixelOf(d, 65, 5), kGreen); // the window takes it at its next present
    EXPECT_EQ(Command("FreeBrush", {1}), ERR_LOCKEDOBJ);
    Finish(o);
    EXPECT_EQ(Command("FreeBrush", {1}), 0);
}

TEST_F(Moves, ASpriteChangesFramesByTheClockNotByTheStep) {
    OpenSpriteDisplay(400, 100);
    ASSERT_EQ(MakeBrush(9, 96, 32, {kRed, kGreen, kBlue}), 0);
    ASSERT_EQ(Command("CreateSprite", {1, KS_TYPE_BRUSH, 9, 32, 32, 3, 3}), 0);
    ASSERT_EQ(Move("MoveSprite", {1, 0, 0, 300, 0}, {{"async", 1}, {"speed", 2}, {"animspeed", 5}}), 0);
    asyncdrawarrayinfo *o = AsyncResult();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Command("FreeSprite", {1}), ERR_LOCKEDOBJ);
    std::vector<int64_t> changes;
    int frame = Node(1)->frame;
    while (!o->done) {
        // The clock moves before the draw, so the step sees the new time. 300 pixels at 2 a step
        // give 150 steps, 1.5 seconds, enough for well over five changes.
        g_fakeMicros += 10000; // 10 ms a step
        ASSERT_EQ(o->draw(o->user, &o->done), 0);
        if (Node(1)->frame != frame) changes.push_back(g_fakeMicros / 1000), frame = Node(1)->frame;
    }
    ASSERT_GE(changes.size(), 5u);
    // animspeed 5 has to hold a frame for at least 100 ms. A change can only show at a step, so it
    // may come one 10 ms step later.
    for (size_t i = 1; i < changes.size(); i++) {
        EXPECT_GE(changes[i] - changes[i - 1], 100);
        EXPECT_LE(changes[i] - changes[i - 1], 110);
    }
    EXPECT_EQ(Node(1)->x, 300);
    Finish(o);
    EXPECT_EQ(Command("FreeSprite", {1}), 0);
}

TEST_F(Moves, ABouncingSpriteEndsOnItsDestination) {
    OpenSpriteDisplay(400, 100);
    ASSERT_EQ(MakeBrush(9, 32, 32, {kBlue}), 0);
    ASSERT_EQ(Command("CreateSprite", {1, KS_TYPE_BRUSH, 9}), 0);
    ASSERT_EQ(Move("MoveSprite", {1, 0, 10, 100, 10, 10, -1, 1}), 0);
    EXPECT_EQ(Node(1)->x, 100);
    EXPECT_EQ(Shown(110, 20), kBlue);
    EXPECT_EQ(Shown(300, 20), kBackground); // where it bounced out to
}

TEST_F(Moves, LayersMoveRelativeToWhereTheyAreOrArePlacedAtOnce) {
    OpenSpriteDisplay(200, 150, true);
    ASSERT_EQ(Add(20, 30, 10, 10, kRed), 0);
    ksLayer *layer = GetLayerByIndex(d->bgpic, 1);
    // 100000 stands for the layer's current coordinate and 100010 for 10 more, so the layer goes
    // from (20, 30) to (30, 30).
    ASSERT_EQ(Move("MoveLayer", {1, 100000, 100000, 100010, 100000}), 0);
    EXPECT_EQ(layer->asset->x, 30);
    EXPECT_EQ(layer->asset->y, 30);
    ASSERT_EQ(Move("MoveLayer", {1, 50, 60}), 0);
    EXPECT_EQ(layer->asset->x, 50);
    EXPECT_EQ(layer->asset->y, 60);
    EXPECT_EQ(Window(55, 65), kRed);
    EXPECT_EQ(Move("MoveLayer", {2, 0, 0, 10, 10}), ERR_LAYERRANGE);
    // Sprites need layers to be off, so this is refused before the missing sprite 1 matters.
    EXPECT_EQ(Move("MoveSprite", {1, 0, 0, 10, 10}), ERR_LAYERSOFF);
}

TEST_F(Moves, WithLayersOnABrushBecomesTheTopLayerAndStays) {
    OpenSpriteDisplay(200, 150, true);
    ASSERT_EQ(Add(0, 0, 10, 10, kRed), 0);
    ASSERT_EQ(MakeBrush(5, 16, 16, {kGreen}), 0);
    ASSERT_EQ(Move("MoveBrush", {5, 0, 0, 40, 20}), 0);
    ASSERT_EQ(CountLayers(d->bgpic), 2);
    // The pointer is kept across the second move: its asset must change in place, with no new
    // layer made.
    ksLayer *top = GetLayerByIndex(d->bgpic, 2);
    EXPECT_EQ(top->type, KS_TYPE_BRUSH);
    EXPECT_EQ(top->asset->x, 40);
    EXPECT_EQ(top->asset->y, 20);
    EXPECT_EQ(Window(45, 25), kGreen);
    // A second move moves the same layer.
    ASSERT_EQ(Move("MoveBrush", {5, 40, 20, 80, 20}), 0);
    EXPECT_EQ(CountLayers(d->bgpic), 2);
    EXPECT_EQ(top->asset->x, 80);
}

TEST_F(Moves, DoubleBufferingRefusesMoves) {
    OpenSpriteDisplay();
    ASSERT_EQ(MakeBrush(1, 10, 10, {kRed}), 0);
    ASSERT_EQ(Command("BeginDoubleBuffer", {}), 0);
    EXPECT_EQ(Move("MoveBrush", {1, 0, 0, 50, 0}), ERR_ENDDOUBLEBUFFER);
    EXPECT_EQ(Command("FreeBrush", {1}), 0);
    ASSERT_EQ(Command("EndDoubleBuffer", {}), 0);
}

} // namespace
