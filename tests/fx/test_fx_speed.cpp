// The speed rules every renderer derives its step and frame count from.
#include "fx/fxrequest.h"

#include <gtest/gtest.h>

namespace {

TEST(FxSpeed, StepFromSpeedAndSize) {
    struct row {
        int32_t speed, size;
        int expected;
    };
    const row rows[] = {
        {-1, 640, 9},  // NORMALSPEED: 640 / 70
        {-2, 640, 21}, // FASTSPEED: 640 / 30
        {-3, 100, 1},  // SLOWSPEED: 100 / 200 is 0, raised to 1
        {0, 640, 1},   // no speed: one pixel
        {-7, 640, 1},  // other negative values: one pixel
        {25, 640, 25}, // pixels per frame
    };
    for (const row &r : rows) EXPECT_EQ(GetFxStep(r.speed, r.size, 70, 30, 200), r.expected) << r.speed;
}

TEST(FxSpeed, FrameCountFromDistanceAndStep) {
    struct row {
        int32_t distance, step;
        int noextra, expected;
    };
    const row rows[] = {
        {90, 10, 0, 10},
        {95, 10, 0, 11},
        {90, 10, 1, 9},
        {0, 10, 0, 1},
        {-5, 10, 0, 1},
        {255, 120, 1, 3},
        {501, 10, 0, 52},
        {255, 10, 1, 26},
        // A step of 0 would divide by zero: it counts as 1.
        {5, 0, 0, 6},
    };
    for (const row &r : rows)
        EXPECT_EQ(GetFxFrameCount(r.distance, r.step, r.noextra), r.expected) << r.distance << "/" << r.step;
}

} // namespace
