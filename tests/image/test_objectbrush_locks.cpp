// A conversion onto the number of a locked brush (a running move list holds it) fails with
// ERR_LOCKEDOBJ before anything is made: the locked brush stays as it was and the list keeps its
// length; once unlocked the same call replaces it.
#include "brush_commands_fixture.h"

namespace {

using ObjectBrushLocks = BrushCommands;

int CountBrushes() {
    int n = 0;
    for (brusharrayinfo *b = *BrushListHead(); b; b = b->next) n++;
    return n;
}

TEST_F(ObjectBrushLocks, ALockedTargetNumberFailsAndKeepsItsBrush) {
    ASSERT_EQ(MakeRgb(1, 3, 2, Ramp(3, 2)), 0);
    ASSERT_EQ(MakeRgb(2, 5, 4, Ramp(5, 4)), 0);
    brusharrayinfo *locked = Find(2);
    ASSERT_NE(locked, nullptr);
    locked->lockcount = 1;
    const int before = CountBrushes();
    const std::vector<std::vector<std::string>> calls = {
        {"ConvertToBrush", "3", "1", "2"},
        {"GetBrushLink", "2", "3", "1"},
    };
    for (const auto &c : calls) {
        EXPECT_EQ(Run2(c[0].c_str(), {c.begin() + 1, c.end()}), ERR_LOCKEDOBJ) << c[0];
        EXPECT_EQ(Find(2), locked) << c[0];
        EXPECT_EQ(locked->width, 5) << c[0];
        EXPECT_EQ(CountBrushes(), before) << c[0] << ": nothing is made";
    }
    locked->lockcount = 0;
    ASSERT_EQ(Run2("ConvertToBrush", {"3", "1", "2"}), 0);
    ASSERT_NE(Find(2), nullptr);
    EXPECT_EQ(Find(2)->width, 3);
    EXPECT_EQ(Pixels(2), Pixels(1));
    EXPECT_EQ(CountBrushes(), before);
}

} // namespace
