// The strange pushes on real displays: steps rounded up to even numbers, frame counts, and the two
// interlaced combs of each frame, in direct and real-time layer mode.
#include "fx/fx_sized_scene.h"

#include <array>

namespace {

class FxStrangePush : public FxSizedTest {};

TEST_F(FxStrangePush, StepsAndFrameCounts) {
    const countrow rows[] = {
        {"HSTRANGEPUSH 100 wide, NORMALSPEED: 1 rounded up", FX_HSTRANGEPUSH, 100, 20, FXSPEED_NORMAL, 2, 50,
         50, false},
        {"HSTRANGEPUSH 90 wide, FASTSPEED: 3 rounded up", FX_HSTRANGEPUSH, 90, 20, FXSPEED_FAST, 4, 23, 23,
         false},
        {"VSTRANGEPUSH 120 high, SLOWSPEED", FX_VSTRANGEPUSH, 30, 120, FXSPEED_SLOW, 2, 60, 60, false},
        {"HSTRANGEPUSH at 7: 8", FX_HSTRANGEPUSH, 100, 20, 7, 8, 13, 13, false},
        {"HSTRANGEPUSH at 2147483647: one frame", FX_HSTRANGEPUSH, 100, 20, 2147483647, 102, 1, 1, false},
    };
    for (const countrow &r : rows) ExpectCounts(r);
}

// At position p the odd rows show the new picture's right p columns at the left edge, the even
// rows its left p columns at the right edge; where they overlap each row keeps its own comb.
fxtest::frame Combs(int32_t w, int32_t h, int32_t p, bool horizontal) {
    return fxscene::Expected(w, h, [&](int32_t x, int32_t y) {
        const bool odd = y % 2 == 1;
        if (horizontal) {
            if (odd && x < p) return fxscene::Ramp(x + w - p, y);
            if (!odd && x >= w - p) return fxscene::Ramp(x - (w - p), y);
        } else {
            // The combs are rows of the source: source row r lands on r - (h - p) or r + (h - p).
            const int32_t fromtop = y + h - p, frombottom = y - (h - p);
            if (y < p && fromtop % 2 == 1) return fxscene::Ramp(x, fromtop);
            if (y >= h - p && frombottom % 2 == 0) return fxscene::Ramp(x, frombottom);
        }
        return fxscene::Flat(x, y);
    });
}

TEST_F(FxStrangePush, CombsOfTheFrames) {
    struct row {
        const char *what;
        int32_t effect, w, h;
        std::vector<std::array<int32_t, 2>> frames; // frame, position
    };
    const row rows[] = {
        {"HSTRANGEPUSH 100 x 20: combs 2 wide, crossing past half-way",
         FX_HSTRANGEPUSH,
         100,
         20,
         {{1, 2}, {10, 20}, {30, 60}, {49, 98}, {50, 100}}},
        {"VSTRANGEPUSH 20 x 100", FX_VSTRANGEPUSH, 20, 100, {{1, 2}, {30, 60}, {50, 100}}},
    };
    for (const row &r : rows) {
        for (int layers = 0; layers < 2; layers++) {
            SCOPED_TRACE(std::string(r.what) + (layers ? ", layer mode" : ", direct mode"));
            TearDown();
            SetUp();
            OpenSized(r.w, r.h, layers != 0, fxscene::Flat, fxscene::Ramp);
            for (const auto &f : r.frames) fxscene::Keep().push_back(f[0]);
            ASSERT_EQ(ShowBrush(r.effect, FXSPEED_NORMAL), 0);
            for (const auto &f : r.frames)
                EXPECT_EQ(fxtest::Differences(fxscene::Frames()[f[0]],
                                              Combs(r.w, r.h, f[1], r.effect == FX_HSTRANGEPUSH)),
                          0u)
                    << "frame " << f[0];
        }
    }
}

} // namespace
