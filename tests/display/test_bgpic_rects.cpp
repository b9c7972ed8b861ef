// Refresh lists: the merge of neighbouring rectangles, growth, and the rectangle arithmetic.
#include "display/refresh/rects.h"

#include <gtest/gtest.h>

namespace {

// Exercises the refresh list from creation through appending and merging to release, then the
// stand-alone rectangle helpers. Two conventions meet here: ksrect2 stores inclusive corners,
// while AppendRect and ksrect take an origin plus a size. Each list test pairs InitRectList with
// FreeRectList.
struct mergecase {
    const char *name;
    ksrect2 a, b;
    bool merged;
    ksrect2 result;
};

class MergeCases : public ::testing::TestWithParam<mergecase> {};

TEST_P(MergeCases, MergeWithinOnePixel) {
    const mergecase &c = GetParam();
    rectctrlinfo list{};
    ASSERT_EQ(InitRectList(&list), 0);
    // Inclusive corners need the + 1 to become a size: 0 to 9 is 10 pixels wide.
    AppendRect(&list, c.a.x1, c.a.y1, c.a.x2 - c.a.x1 + 1, c.a.y2 - c.a.y1 + 1, 0);
    AppendRect(&list, c.b.x1, c.b.y1, c.b.x2 - c.b.x1 + 1, c.b.y2 - c.b.y1 + 1, 0);
    MergeRectList(&list);
    EXPECT_EQ(list.count, 2); // a merge never removes entries
    // An absorbed entry keeps its slot and is marked only through x1, so code walking the list
    // must check for the mark.
    EXPECT_EQ(list.rects[1].x1 == KS_RECT_ABSORBED, c.merged);
    const ksrect2 &r = list.rects[0];
    EXPECT_EQ(r.x1, c.result.x1);
    EXPECT_EQ(r.y1, c.result.y1);
    EXPECT_EQ(r.x2, c.result.x2);
    EXPECT_EQ(r.y2, c.result.y2);
    FreeRectList(&list);
}

// Corners 9 and 10 differ by one and merge; 9 and 11 leave pixel 10 uncovered and stay apart. The
// result is the bounding box, so the diagonal pair also covers corners neither had.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeCases,
    ::testing::Values(mergecase{"DiagonalNeighbours", {0, 0, 9, 9}, {10, 10, 19, 19}, true, {0, 0, 19, 19}},
                      mergecase{"TwoPixelGap", {0, 0, 9, 9}, {11, 0, 20, 9}, false, {0, 0, 9, 9}},
                      mergecase{"EdgeAdjacent", {0, 0, 9, 9}, {10, 0, 19, 9}, true, {0, 0, 19, 9}},
                      mergecase{"Overlapping", {0, 0, 9, 9}, {5, 5, 14, 14}, true, {0, 0, 14, 14}},
                      mergecase{"GapBelow", {0, 0, 9, 9}, {0, 11, 9, 20}, false, {0, 0, 9, 9}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RectList, GrowsBy1024AndKeepsTheEntries) {
    rectctrlinfo list{};
    ASSERT_EQ(InitRectList(&list), 0);
    for (int i = 0; i < 1024; i++) AppendRect(&list, i, 0, 1, 1, 0);
    EXPECT_EQ(list.capacity, 1024);
    // Full without grow: nothing more is taken.
    EXPECT_EQ(AppendRect(&list, 5000, 0, 1, 1, 0), 1024);
    // The last argument permits growth; the return value is the resulting count, unchanged at 1024
    // when the append was refused.
    EXPECT_EQ(AppendRect(&list, 5000, 0, 1, 1, 1), 1025);
    EXPECT_EQ(list.capacity, 2048);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(list.rects[i].x1, i);
    EXPECT_EQ(list.rects[1024].x1, 5000);
    FreeRectList(&list);
}

TEST(RectList, LaterEntriesMeetTheGrownRectangle) {
    rectctrlinfo list{};
    ASSERT_EQ(InitRectList(&list), 0);
    AppendRect(&list, 0, 0, 10, 10, 0);   // A
    AppendRect(&list, 10, 0, 10, 10, 0);  // touches A
    AppendRect(&list, 20, 0, 10, 10, 0);  // touches A only after A took the second in
    AppendRect(&list, 100, 0, 10, 10, 0); // far away
    MergeRectList(&list);
    // A grows from 0..9 to 0..19, which then touches 20..29.
    EXPECT_EQ(list.rects[0].x2, 29);
    EXPECT_EQ(list.rects[1].x1, KS_RECT_ABSORBED);
    EXPECT_EQ(list.rects[2].x1, KS_RECT_ABSORBED);
    EXPECT_EQ(list.rects[3].x1, 100);
    FreeRectList(&list);
}

TEST(Rects, Arithmetic) {
    ksrect r{-5, 0, 10, 10};
    // The left edge moves from -5 to 0 while the right edge stays at 5, leaving width 5.
    ClipRectToBounds(ksrect{0, 0, 100, 100}, &r);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.width, 5);
    EXPECT_FALSE(RectsOverlap(ksrect{0, 0, 10, 10}, ksrect{10, 0, 10, 10})); // touching only
    EXPECT_TRUE(RectsOverlap(ksrect{0, 0, 10, 10}, ksrect{9, 9, 10, 10}));
    // Boxes are given by inclusive corners, so sharing the single pixel (9, 9) counts.
    EXPECT_TRUE(BoxesOverlap(0, 0, 9, 9, 9, 9, 20, 20));
    const ksrect i = IntersectRect(ksrect{0, 0, 10, 10}, ksrect{20, 0, 5, 5});
    // A width of zero or less means no intersection.
    EXPECT_LE(i.width, 0);
    ksrect u{0, 0, 10, 10};
    UnionRect(&u, ksrect{20, 30, 5, 5});
    EXPECT_EQ(u.width, 25);
    EXPECT_EQ(u.height, 35);
    const ksrect s = ScaleRectCorners(ksrect{10, 10, 10, 10}, 0.5, 2.0);
    EXPECT_EQ(s.x, 5);
    EXPECT_EQ(s.width, 6); // lrint(19 * 0.5) = 10 (to even): 10 + 1 - 5
    EXPECT_EQ(s.y, 20);
    EXPECT_EQ(s.height, 19); // lrint(19 * 2) + 1 - 20
}

} // namespace
