// The geometry of move paths: curves, Bresenham tables, bounce and damping, and the limits on
// speeds that cannot make a sane path.
#include "display/sprites/moveobject.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Runs whole moves step by step and checks the positions they pass through. Walk resolves the
// speed, prepares the path, advances it until the move reports that it is done, and returns one
// point per step, so the start position is not in the list. Turns reduces such a path to the x
// values where the direction flips. The tests compare both with numbers that follow from distance,
// speed and effect, and check separately how speeds and frame intervals are resolved.
struct point {
    int32_t x, y;
};

// Prepares a move and runs it to its end (at most `limit` steps), returning every position.
std::vector<point> Walk(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t effect,
                        int *error = nullptr, int limit = 10000) {
    moveobjectinfo r{};
    r.drivenbycaller = 1;
    r.x = x1, r.y = y1, r.destx = x2, r.desty = y2;
    r.effect = effect;
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(ResolveMoveSpeed(speed, &r.unit), 0);
    std::vector<point> out;
    const int err = PrepareMovePath(&r);
    if (error) *error = err;
    // A refused move yields an empty path. The request is released on this way out too, so both
    // exits pair the preparation with FreeMoveRequest.
    if (err) {
        FreeMoveRequest(&r);
        return out;
    }
    uint32_t done = 0;
    // The limit ends the loop for a path that never sets done; the caller then gets exactly
    // `limit` points.
    for (int i = 0; i < limit && !done; i++) {
        AdvanceMovePath(&r, &done);
        out.push_back(point{r.x, r.y});
    }
    FreeMoveRequest(&r);
    return out;
}

// The positions where the main coordinate turns back.
std::vector<int32_t> Turns(const std::vector<point> &path) {
    std::vector<int32_t> turns;
    // Written as i + 1 < size so that an empty path does not wrap the unsigned size. A step of
    // zero counts as no direction: 250, 260, 250 gives a turn at 260, but 250, 260, 260, 250 gives
    // none.
    for (size_t i = 1; i + 1 < path.size(); i++) {
        const int32_t a = path[i].x - path[i - 1].x, b = path[i + 1].x - path[i].x;
        if ((a > 0 && b < 0) || (a < 0 && b > 0)) turns.push_back(path[i].x);
    }
    return turns;
}

TEST(MovePath, SpeedsAndFrameIntervals) {
    struct row {
        int32_t given, pixels, error;
    };
    // Positive speeds pass through unchanged, -1 to -3 name fixed speeds, and 0 and anything
    // unnamed such as -4 are refused. The pixels of a refused row are only filler and are not
    // compared.
    const row rows[] = {
        {-1, 10, 0}, {-2, 15, 0}, {-3, 5, 0}, {7, 7, 0}, {0, 0, ERR_WRONGUSAGE}, {-4, 0, ERR_WRONGUSAGE}};
    for (const row &r : rows) {
        int32_t pixels = 0;
        EXPECT_EQ(ResolveMoveSpeed(r.given, &pixels), r.error) << r.given;
        if (!r.error) {
            EXPECT_EQ(pixels, r.pixels) << r.given;
        }
    }
    EXPECT_EQ(ResolveFrameInterval(-1, KS_TYPE_SPRITE), 60);
    EXPECT_EQ(ResolveFrameInterval(-2, KS_TYPE_SPRITE), 0);
    EXPECT_EQ(ResolveFrameInterval(-3, KS_TYPE_SPRITE), 160);
    // -4 depends on the type: a sprite gets the same 60 as for -1, while an anim keeps the -4
    // itself.
    EXPECT_EQ(ResolveFrameInterval(-4, KS_TYPE_SPRITE), 60);
    EXPECT_EQ(ResolveFrameInterval(-4, KS_TYPE_ANIM), -4);
    EXPECT_EQ(ResolveFrameInterval(5, KS_TYPE_SPRITE), 100);
    EXPECT_EQ(ResolveFrameInterval(-9, KS_TYPE_SPRITE), 0);
}

// 100 pixels at 15 a step are six full steps to 90 and a seventh cut to 10, so the move lands on
// 100 and not on 105.
TEST(MovePath, FastSpeedMovesFifteenPixelsAStep) {
    const auto path = Walk(0, 0, 100, 0, -2, 0);
    ASSERT_EQ(path.size(), 7u);
    for (size_t i = 0; i + 1 < path.size(); i++) EXPECT_EQ(path[i].x, int32_t(15 * (i + 1)));
    EXPECT_EQ(path.back().x, 100);
}

TEST(MovePath, BigSineSwingsAndEndsOnTheDestination) {
    const auto path = Walk(0, 300, 400, 300, 10, 5);
    // 400 / 10 = 40 steps along x, and one more that stays at x = 400 and puts y exactly on 300.
    ASSERT_EQ(path.size(), 41u);
    int32_t swing = 0;
    for (size_t i = 0; i < 40; i++) {
        EXPECT_EQ(path[i].x, int32_t(10 * (i + 1)));
        swing = std::max(swing, std::abs(path[i].y - 300));
    }
    EXPECT_GE(swing, 195);
    EXPECT_LE(swing, 200);
    EXPECT_EQ(path[40].x, 400);
    EXPECT_EQ(path[40].y, 300);
}

TEST(MovePath, LowerCurveArchesBelowTheLine) {
    const auto path = Walk(0, 100, 300, 100, 10, 6);
    ASSERT_GE(path.size(), 15u);
    // Index 14 is the fifteenth step, 15 * 10 = 150, the middle of the line. The arch is 149 high
    // there: 100 + 149 = 249 for effect 6, and 100 - 149 = -49 for its mirror image, effect 7.
    EXPECT_EQ(path[14].x, 150);
    EXPECT_EQ(path[14].y, 249);
    EXPECT_EQ(path.back().x, 300);
    EXPECT_EQ(path.back().y, 100);
    const auto upper = Walk(0, 100, 300, 100, 10, 7);
    EXPECT_EQ(upper[14].y, -49);
}

TEST(MovePath, BounceAndDampedOvershootAndComeHome) {
    struct row {
        const char *what;
        int32_t x1, x2, speed, effect;
        std::vector<int32_t> turns;
    };
    // The bounce passes the destination by 160, 80, 40, 20 and 10 pixels on alternating sides: 100
    // + 160 = 260, 100 - 80 = 20, and so on. Backwards the same distances are mirrored around 300.
    // The damped move turns once, 96 pixels beyond 100.
    const row rows[] = {
        {"bounce", 0, 100, 10, 1, {260, 20, 140, 80, 110}},
        {"bounce backwards", 400, 300, 10, 1, {140, 380, 260, 320, 290}},
        {"damped", 0, 100, 12, 3, {196}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const auto path = Walk(r.x1, 50, r.x2, 50, r.speed, r.effect);
        EXPECT_EQ(Turns(path), r.turns);
        EXPECT_EQ(path.back().x, r.x2);
        EXPECT_EQ(path.back().y, 50);
        for (const point &p : path) EXPECT_EQ(p.y, 50);
    }
    // Damped: out at speed 9 after the first overshoot, back at 5.
    const auto damped = Walk(0, 0, 100, 0, 12, 3);
    size_t top = 0;
    while (damped[top].x != 196) top++;
    // The step before the last one is measured, since the step that reaches 196 may be cut short;
    // the next line only requires that it is no longer than 9.
    EXPECT_EQ(damped[top - 1].x - damped[top - 2].x, 9); // out at 9 after the first overshoot
    EXPECT_GE(damped[top - 1].x + 9, 196);
    EXPECT_EQ(damped[top].x - damped[top + 1].x, 5);
}

TEST(MovePath, DiagonalsFollowBresenhamAndVerticalSinesGoStraight) {
    const auto diagonal = Walk(0, 0, 100, 50, 1, 0);
    // One pixel a step along the longer axis gives 100 steps, with y advancing half as fast: 50,
    // 25 after the fiftieth.
    ASSERT_EQ(diagonal.size(), 100u);
    EXPECT_EQ(diagonal[49].x, 50);
    EXPECT_EQ(diagonal[49].y, 25);
    EXPECT_EQ(diagonal.back().y, 50);
    const auto vertical = Walk(40, 0, 40, 200, 10, 4);
    for (const point &p : vertical) EXPECT_EQ(p.x, 40);
    EXPECT_EQ(vertical.back().y, 200);
    const auto smooth = Walk(0, 0, 300, 0, 10, 2);
    EXPECT_EQ(smooth.back().x, 300);
    EXPECT_LT(smooth.back().x - smooth[smooth.size() - 2].x, 10); // slowed down at the end
}

TEST(MovePath, SpeedsThatCannotMakeASanePathAreRefused) {
    struct row {
        int32_t x2, speed, effect, error;
    };
    // The same huge speed is refused only where the effect travels beyond the destination. Without
    // one, the first step is simply cut to the end. The last row fails on distance instead:
    // 2000000000 pixels at 10 a step.
    const row rows[] = {
        {100, 1000000000, 1, ERR_WRONGUSAGE}, // a bounce reach of 24 x 10^9 pixels
        {100, 1000000000, 3, ERR_WRONGUSAGE},
        {100, 1000000000, 0, 0},      // no reach: one step
        {2000000000, 10, 0, ERR_MEM}, // a table beyond the cap
    };
    for (const row &r : rows) {
        // Starts at a value no row expects, so a Walk that reported nothing would fail the
        // comparison.
        int error = -1;
        const auto path = Walk(0, 0, r.x2, 1, r.speed, r.effect, &error);
        EXPECT_EQ(error, r.error) << r.speed << " " << r.effect;
        if (!r.error) {
            EXPECT_EQ(path.size(), 1u);
        }
    }
}

} // namespace
