// Position constants, edge clipping, the trigonometric tables and ellipse outlines.
#include "gfx/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(GfxGeometry, ResolvePositions) {
    const struct {
        int32_t x, size, area;
        double anchor;
        int32_t result;
    } cases[] = {
        {kPosCenter, 100, 640, 0, 270},
        {kPosCenter + 10, 100, 640, 0, 280},
        {kPosRight, 100, 640, 0, 540},
        {kPosLeftOut, 100, 640, 0, -100},
        {kPosRightOut, 100, 640, 0, 640},
        {kPosCenter, 100, 640, 0.5, 320},
        {kPosLeft - 20, 100, 640, 0, -20},
        {-95000, 100, 640, 0, -95000},
        {kPosCenter - 4999, 0, 10, 0, -4994},
        {kPosCenter - 5000, 0, 10, 0, -105000},
        {123, 100, 640, 0.5, 123},
    };
    for (const auto &c : cases) EXPECT_EQ(ResolveXPosition(c.x, c.size, c.area, c.anchor), c.result) << c.x;
    EXPECT_EQ(ResolveYPosition(kPosBottom, 20, 480, 0), 460);
    EXPECT_EQ(ResolveYPosition(kPosTopOut, 20, 480, 0), -20);
    EXPECT_EQ(ResolveYPosition(kPosBottomOut + 3, 20, 480, 0), 483);
    EXPECT_EQ(ResolveYPosition(kPosTop, 20, 480, 0), 0);
}

TEST(GfxGeometry, AreaOfTheDrawingTarget) {
    SetPositionAreaHook([](int vertical) { return positionareainfo{vertical ? 5 : 10, 200}; });
    EXPECT_EQ(ResolveXPosition(kPosCenter, 100, 0, 0), 60);
    EXPECT_EQ(ResolveYPosition(kPosBottom, 100, 0, 0), 105);
    EXPECT_EQ(ResolveXPosition(kPosCenter, 100, 300, 0), 100); // an explicit area has offset 0
    SetPositionAreaHook(nullptr);
}

TEST(GfxGeometry, ClipTriangleAgainstOneEdge) {
    kspoint in[4] = {{0, 0}, {10, 0}, {0, 10}};
    kspoint out[8];
    int n = ClipPolygonEdge(3, in, out, 5, 2);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n; i++) got.push_back({out[i].x, out[i].y});
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {5, 0}, {5, 5}, {0, 10}}));
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 5, 4), 0);
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 20, 0), 0); // wholly outside
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 0, 1), 3);  // wholly inside
}

TEST(GfxGeometry, TablesAreExactAtSpecialAngles) {
    const struct {
        int32_t degree, cosine, sine;
    } cases[] = {{0, 1024, 0},     {30, 886, 512},  {45, 724, 724},    {60, 512, 886},  {90, 0, 1024},
                 {120, -512, 886}, {180, -1024, 0}, {240, -512, -886}, {270, 0, -1024}, {300, 512, -886},
                 {359, 1023, -17}, {360, 1024, 0},  {-90, 0, -1024}};
    for (const auto &c : cases) {
        EXPECT_EQ(CosDegrees(c.degree), c.cosine) << c.degree;
        EXPECT_EQ(SinDegrees(c.degree), c.sine) << c.degree;
    }
    for (int d = 0; d < 360; d++) EXPECT_EQ(SinDegrees(d), CosDegrees((d + 270) % 360));
}

TEST(GfxGeometry, EllipsePointCounts) {
    const struct {
        int32_t start, end;
        int count;
    } cases[] = {{0, 360, 361}, {0, 90, 93}, {90, 360, 273}, {10, 10, 3}};
    std::vector<kspoint> points(400);
    for (const auto &c : cases)
        EXPECT_EQ(ComputeEllipseArcPoints(points.data(), 50, 30, c.start, c.end), c.count) << c.start;

    int n = ComputeEllipseArcPoints(points.data(), 50, 30, 0, 90);
    EXPECT_EQ(points[0].x, 100); // 1024 * 101 / 2048 = 50 (+ 50)
    EXPECT_EQ(points[0].y, 30);
    EXPECT_EQ(points[90].x, 50);
    EXPECT_EQ(points[90].y, 60);
    EXPECT_EQ(points[n - 2].x, 50); // the centre
    EXPECT_EQ(points[n - 2].y, 30);
    EXPECT_EQ(points[n - 1].x, points[0].x);
}

TEST(GfxGeometry, IdentityMatrix) {
    matrix2dinfo m{9, 9, 9, 9};
    InitIdentityMatrix(&m);
    EXPECT_EQ(m.a, 1.0);
    EXPECT_EQ(m.b, 0.0);
    EXPECT_EQ(m.c, 0.0);
    EXPECT_EQ(m.d, 1.0);
}

} // namespace
