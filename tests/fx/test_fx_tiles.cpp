// The tile and strip wipes (puzzle, diagonal, up-and-down, split, quad-rectangle, swiss, spiral):
// steps, frame counts and the pieces of chosen frames, recorded through the piece observer with a
// request that has no source; the puzzle's order against the plain search it stands for; replays;
// every effect at the largest speed a script can give.
#include "fx/fx_fixture.h"
#include "fx/renderers/fxrenderers.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <set>
#include <vector>

namespace {

using piece = std::array<int32_t, 4>;
using framepieces = std::vector<std::vector<piece>>; // per frame, from frame 1

constexpr int32_t kTileEffects[] = {FX_PUZZLE,   FX_DIAGONAL, FX_SPIRAL, FX_SWISS,
                                    FX_QUADRECT, FX_HSPLIT,   FX_VSPLIT, FX_UPNDOWN};

std::vector<piece> *g_record = nullptr; // the running frame's pieces (main thread)

void Record(const transitionfxinfo *, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    if (g_record) g_record->push_back({sx, sy, w, h});
}

// One renderer driven frame by frame on a request without a source: phase 0 at construction, then
// Next() or Until(), and Replay() to start again at frame 0 as a redraw does.
class tilerun {
public:
    tilerun(int32_t effect, int32_t w, int32_t h, int32_t speed) {
        ctx.effect = effect, ctx.width = w, ctx.height = h, ctx.speed = ctx.givenspeed = speed;
        ctx.parameter = -1, ctx.transpen = -1;
        pair = GetFxRenderer(effect);
        ctx.renderer = pair.renderer;
        SetFxPieceObserver(Record);
        ctx.phase = FXPHASE_SETUP;
        setup = pair.renderer ? pair.renderer(&ctx, nullptr) : -1;
        ctx.phase = FXPHASE_NEXT;
    }
    ~tilerun() {
        SetFxPieceObserver(nullptr);
        if (pair.freefn) pair.freefn(&ctx, 1);
        ksos_FreeMem(ctx.priv);
    }
    tilerun(const tilerun &) = delete;
    tilerun &operator=(const tilerun &) = delete;

    // The pieces of the next frame; done tells whether it ended the effect.
    std::vector<piece> Next() {
        std::vector<piece> pieces;
        g_record = &pieces;
        int finished = 0;
        ctx.renderer(&ctx, &finished);
        g_record = nullptr;
        done = finished != 0;
        return pieces;
    }
    // Frames until done, at most the frame count + 5: each frame's pieces.
    framepieces Until() {
        framepieces out;
        while (setup == 0 && !done && ctx.frame < ctx.framecount + 5) out.push_back(Next());
        return out;
    }
    framepieces Replay() {
        ctx.frame = 0, done = false;
        return Until();
    }

    transitionfxinfo ctx{};
    fxrendererinfo pair{};
    int setup = -1;
    bool done = false;
};

TEST(FxTiles, StepsAndFrameCounts) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        int32_t step, frames;
    };
    const row rows[] = {
        {"PUZZLE 320 x 200, NORMALSPEED: 21 x 13 tiles", FX_PUZZLE, 320, 200, FXSPEED_NORMAL, 16, 273},
        {"PUZZLE 40 wide, FASTSPEED: the tile is at least 5", FX_PUZZLE, 40, 20, FXSPEED_FAST, 5, 45},
        {"PUZZLE of a single tile", FX_PUZZLE, 4, 4, 5, 5, 1},
        {"PUZZLE 1920 x 1080 at 5: 385 x 217 tiles", FX_PUZZLE, 1920, 1080, 5, 5, 83545},
        {"DIAGONAL at 100 on 200 pixels: above a quarter, step 1", FX_DIAGONAL, 200, 50, 100, 1, 250},
        {"DIAGONAL 100 x 60 at 10", FX_DIAGONAL, 100, 60, 10, 10, 16},
        {"UPNDOWN 640 x 480, NORMALSPEED", FX_UPNDOWN, 640, 480, FXSPEED_NORMAL, 10, 193},
        {"UPNDOWN on 10 rows at 30", FX_UPNDOWN, 80, 10, 30, 30, 3},
        {"UPNDOWN at 500: the step is at most 30", FX_UPNDOWN, 640, 480, 500, 30, 65},
        {"HSPLIT 640 x 480, NORMALSPEED", FX_HSPLIT, 640, 480, FXSPEED_NORMAL, 5, 33},
        {"VSPLIT 640 x 481, NORMALSPEED", FX_VSPLIT, 640, 481, FXSPEED_NORMAL, 5, 25},
        {"QUADRECT 640 x 480, NORMALSPEED", FX_QUADRECT, 640, 480, FXSPEED_NORMAL, 5, 128},
        {"QUADRECT 480 x 640, SLOWSPEED", FX_QUADRECT, 480, 640, FXSPEED_SLOW, 2, 320},
        {"SWISS 400 x 300 at 10", FX_SWISS, 400, 300, 10, 10, 20},
        {"SWISS at 0: step 1", FX_SWISS, 40, 30, 0, 1, 20},
        {"SPIRAL 700 x 600, NORMALSPEED", FX_SPIRAL, 700, 600, FXSPEED_NORMAL, 10, -1},
        {"SPIRAL at FASTSPEED", FX_SPIRAL, 700, 600, FXSPEED_FAST, 15, -1},
        {"SPIRAL at SLOWSPEED", FX_SPIRAL, 700, 600, FXSPEED_SLOW, 5, -1},
        {"SPIRAL at 50: at most 30", FX_SPIRAL, 700, 600, 50, 30, -1},
        {"SPIRAL at 0", FX_SPIRAL, 70, 60, 0, 1, -1},
        {"SPIRAL at -7", FX_SPIRAL, 70, 60, -7, 1, -1},
        {"SPIRAL 5 x 5: the inner legs start past their ends", FX_SPIRAL, 5, 5, FXSPEED_NORMAL, 10, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tilerun run(r.effect, r.w, r.h, r.speed);
        ASSERT_EQ(run.setup, 0);
        EXPECT_EQ(run.ctx.speed, r.step);
        if (r.frames >= 0) {
            EXPECT_EQ(run.ctx.framecount, r.frames);
        }
        EXPECT_EQ(run.ctx.frame, 0) << "set-up leaves frame at 0";
        const int32_t count = run.ctx.framecount;
        const framepieces frames = run.Until();
        EXPECT_TRUE(run.done);
        EXPECT_EQ(int32_t(frames.size()), count) << "done on the last counted frame";
    }
}

// The spiral's dry run counts exactly the frames it takes, whatever the size and speed.
TEST(FxTiles, SpiralCountsItsFramesAtEverySize) {
    for (const std::array<int32_t, 2> size :
         {std::array<int32_t, 2>{5, 5}, {6, 5}, {7, 6}, {13, 2}, {1, 40}, {64, 64}, {333, 97}, {700, 600}})
        for (const int32_t speed :
             {int32_t(FXSPEED_NORMAL), int32_t(FXSPEED_FAST), int32_t(FXSPEED_SLOW), 1, 7, 30}) {
            SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1] << " at " << speed);
            tilerun run(FX_SPIRAL, size[0], size[1], speed);
            ASSERT_EQ(run.setup, 0);
            const int32_t count = run.ctx.framecount;
            EXPECT_EQ(int32_t(run.Until().size()), count);
            EXPECT_TRUE(run.done);
        }
}

TEST(FxTiles, PiecesOfTheFrames) {
    struct row {
        const char *what;
        int32_t effect, w, h, speed;
        std::vector<std::pair<int32_t, std::vector<piece>>> frames; // frame number (1-based) -> pieces
    };
    const row rows[] = {
        {"DIAGONAL 100 x 60 at 10: a staircase, 7 rows from frame 7",
         FX_DIAGONAL,
         100,
         60,
         10,
         {{1, {{0, 0, 10, 10}}},
          {2, {{10, 0, 10, 10}, {0, 10, 10, 10}}},
          {7,
           {{60, 0, 10, 10},
            {50, 10, 10, 10},
            {40, 20, 10, 10},
            {30, 30, 10, 10},
            {20, 40, 10, 10},
            {10, 50, 10, 10},
            {0, 60, 10, 10}}},
          {16,
           {{150, 0, 10, 10},
            {140, 10, 10, 10},
            {130, 20, 10, 10},
            {120, 30, 10, 10},
            {110, 40, 10, 10},
            {100, 50, 10, 10},
            {90, 60, 10, 10}}}}},
        {"UPNDOWN 640 x 480: rows 0-11 of column 0 and 469-480 of column 1, then columns 3 and 2",
         FX_UPNDOWN,
         640,
         480,
         FXSPEED_NORMAL,
         {{1, {{0, 0, 81, 12}, {81, 469, 81, 12}}},
          {2, {{0, 10, 81, 12}, {81, 459, 81, 12}}},
          // progress 480 reaches the height: the first bands of columns 3 and 2 as well.
          {49,
           {{0, 0, 81, 12},
            {81, 0, 81, 12},
            {243, 0, 81, 12},
            {162, 469, 81, 12},
            {243, 0, 81, 12},
            {162, 469, 81, 12}}},
          // progress 1920: the whole picture, and the first pair's bands.
          {193, {{0, 0, 81, 12}, {81, 0, 81, 12}, {0, 0, 640, 480}, {0, 0, 81, 12}, {81, 469, 81, 12}}}}},
        {"HSPLIT 640 x 480: strips at 160 and 480, the last frame whole",
         FX_HSPLIT,
         640,
         480,
         FXSPEED_NORMAL,
         {{1, {{160, 0, 5, 480}, {160, 0, 5, 480}, {480, 0, 5, 480}, {480, 0, 5, 480}}},
          {2, {{155, 0, 5, 480}, {165, 0, 5, 480}, {475, 0, 5, 480}, {485, 0, 5, 480}}},
          {33, {{0, 0, 5, 480}, {320, 0, 5, 480}, {320, 0, 5, 480}, {640, 0, 5, 480}, {0, 0, 640, 480}}}}},
        {"VSPLIT 640 x 481: the second half starts at 241",
         FX_VSPLIT,
         640,
         481,
         FXSPEED_NORMAL,
         {{1, {{0, 120, 640, 5}, {0, 120, 640, 5}, {0, 361, 640, 5}, {0, 361, 640, 5}}}}},
        {"QUADRECT 640 x 480: top left and bottom right, from 320 top right and bottom left",
         FX_QUADRECT,
         640,
         480,
         FXSPEED_NORMAL,
         {{1, {{157, 118, 3, 4}, {159, 118, 3, 4}, {477, 358, 3, 4}, {479, 358, 3, 4}}},
          {2,
           {{155, 116, 3, 8},
            {158, 116, 5, 3},
            {162, 116, 3, 8},
            {158, 121, 5, 3},
            {475, 356, 3, 8},
            {478, 356, 5, 3},
            {482, 356, 3, 8},
            {478, 361, 5, 3}}},
          {65, {{477, 118, 3, 4}, {479, 118, 3, 4}, {157, 358, 3, 4}, {159, 358, 3, 4}}}}},
        {"QUADRECT 641 x 481: the second quadrant of each diagonal at w2 + 1, h2 + 1",
         FX_QUADRECT,
         641,
         481,
         FXSPEED_NORMAL,
         {{1, {{157, 118, 3, 4}, {159, 118, 3, 4}, {478, 359, 3, 4}, {480, 359, 3, 4}}},
          {65, {{478, 118, 3, 4}, {480, 118, 3, 4}, {157, 359, 3, 4}, {159, 359, 3, 4}}}}},
        {"SWISS 400 x 300 at 10: four 10 x 8 corners",
         FX_SWISS,
         400,
         300,
         10,
         {{1,
           {{0, 0, 10, 8},
            {0, 0, 10, 8},
            {0, 292, 10, 8},
            {390, 292, 10, 8},
            {390, 0, 10, 8},
            {390, 0, 10, 8}}},
          {20, {{0, 0, 400, 300}}}}},
        {"SPIRAL 700 x 600: leg 0 at x 599 reaches y 599 after 60 advances, then the bottom row",
         FX_SPIRAL,
         700,
         600,
         FXSPEED_NORMAL,
         {{1, {{599, 0, 101, 10}}},
          {60, {{599, 590, 101, 10}}},
          {61, {{599, 599, 101, 10}}},
          {62, {{589, 499, 10, 101}}}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tilerun run(r.effect, r.w, r.h, r.speed);
        ASSERT_EQ(run.setup, 0);
        const framepieces frames = run.Until();
        for (const auto &[n, pieces] : r.frames) {
            ASSERT_LE(size_t(n), frames.size());
            EXPECT_EQ(frames[size_t(n) - 1], pieces) << "frame " << n;
        }
    }
}

// The order search as plainly stated: every probe scans the whole order (unfilled entries hold -1);
// a hit walks down from the drawn tile, and once 0 is taken up from the drawn tile + 1.
std::vector<int32_t> PlainPuzzleOrder(int32_t tiles) {
    std::vector<int32_t> order(size_t(tiles), -1);
    auto found = [&](int32_t c) {
        for (int32_t v : order)
            if (v == c) return true;
        return false;
    };
    for (int32_t i = 0; i < tiles; i++) {
        const double r = drand48();
        const int32_t drawn = int32_t(std::trunc(double(tiles) * r));
        int32_t c = drawn;
        bool up = false;
        while (found(c)) {
            if (!up && c <= 0)
                up = true, c = drawn + 1;
            else
                c += up ? 1 : -1;
        }
        order[size_t(i)] = c;
    }
    return order;
}

TEST(FxTiles, PuzzleOrderIsThePlainSearchsPermutation) {
    struct row {
        int32_t w, h, speed;
        long seed;
    };
    for (const row &r : {row{20, 20, 5, 1}, row{47, 23, 5, 12345}, row{12, 40, 6, 777}, row{320, 200, -1, 99},
                         row{5, 5, 5, 3}}) {
        SCOPED_TRACE(::testing::Message() << r.w << " x " << r.h << " at " << r.speed << ", seed " << r.seed);
        srand48(r.seed);
        tilerun run(FX_PUZZLE, r.w, r.h, r.speed);
        ASSERT_EQ(run.setup, 0);
        const int32_t t = run.ctx.speed, columns = r.w / t + 1, tiles = columns * (r.h / t + 1);
        srand48(r.seed);
        const std::vector<int32_t> plain = PlainPuzzleOrder(tiles);
        const framepieces frames = run.Until();
        ASSERT_EQ(int32_t(frames.size()), tiles);
        std::vector<int32_t> shown;
        for (const std::vector<piece> &f : frames) {
            ASSERT_EQ(f.size(), 1u) << "one tile a frame";
            EXPECT_EQ(f[0][2], t);
            EXPECT_EQ(f[0][3], t);
            shown.push_back(f[0][1] / t * columns + f[0][0] / t);
        }
        EXPECT_EQ(shown, plain);
        EXPECT_EQ(std::set<int32_t>(shown.begin(), shown.end()).size(), size_t(tiles)) << "each tile once";
        EXPECT_EQ(run.Replay(), frames) << "a replay shows the same order";
    }
}

// PUZZLE on 320 x 200: column 20 lies at x 320, wholly outside, and row 12 keeps 8 rows.
TEST(FxTiles, PuzzleTilesOfTheLastColumnAndRow) {
    srand48(5);
    tilerun run(FX_PUZZLE, 320, 200, FXSPEED_NORMAL);
    ASSERT_EQ(run.setup, 0);
    int outside = 0, cut = 0;
    for (const std::vector<piece> &f : run.Until()) {
        outside += f[0][0] == 320;
        if (f[0][1] == 192) cut += std::min(f[0][1] + f[0][3], 200) - f[0][1] == 8;
    }
    EXPECT_EQ(outside, 13);
    EXPECT_EQ(cut, 21);
}

// Frame 0 again starts every effect anew: the replay draws the pieces of the first run.
TEST(FxTiles, AReplayFromFrameZeroDrawsTheFirstRunAgain) {
    for (const int32_t effect : kTileEffects) {
        SCOPED_TRACE(effect);
        srand48(11);
        tilerun run(effect, 123, 77, 7);
        ASSERT_EQ(run.setup, 0);
        const framepieces first = run.Until();
        EXPECT_EQ(run.Replay(), first);
        // A replay from the middle, as a redraw of an earlier frame does.
        run.ctx.frame = 0, run.done = false;
        for (size_t i = 0; i < first.size() / 2; i++) run.Next();
        run.ctx.frame = 0, run.done = false;
        EXPECT_EQ(run.Until(), first);
    }
}

// A script's largest speed: every step stays in its range, nothing overflows (UBSan) and every
// effect ends, on sizes down to one pixel.
TEST(FxTiles, EveryEffectAtTheLargestSpeed) {
    for (const int32_t effect : kTileEffects)
        for (const std::array<int32_t, 2> size :
             {std::array<int32_t, 2>{1, 1}, {2, 3}, {5, 5}, {31, 7}, {320, 240}, {1920, 1080}}) {
            SCOPED_TRACE(::testing::Message() << effect << " on " << size[0] << " x " << size[1]);
            srand48(1);
            tilerun run(effect, size[0], size[1], INT_MAX);
            ASSERT_EQ(run.setup, 0);
            EXPECT_GE(run.ctx.speed, 1);
            run.Until();
            EXPECT_TRUE(run.done);
            EXPECT_LE(run.ctx.frame, std::max(run.ctx.framecount, 2));
        }
}

// A size whose tile count has no room in memory fails the set-up with ERR_MEM, and the free
// function copes with the order never made.
TEST(FxTiles, PuzzleOfTooManyTilesFailsItsSetUp) {
    tilerun run(FX_PUZZLE, INT_MAX, INT_MAX, 5);
    EXPECT_EQ(run.setup, ERR_MEM);
}

} // namespace
