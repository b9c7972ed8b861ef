// Shape outlines in 16.16: arc steps by radius, arc sweeps with and without clockwise, rounded box
// corners, polygon edges (mitred offsets for either winding, a rectangle for collinear vertices),
// thick arrows, and clipping segments to a range.
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapeline.h"
#include "draw/shapes/shapeoutline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr double kOne = 65536.0;

class ShapeOutline : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitDrawStyle(), 0); }
    void TearDown() override { FreeDrawBuffers(); }

    static shapedrawinfo Request(int32_t type, int32_t width, int32_t height) {
        shapedrawinfo s{};
        s.type = type, s.width = width, s.height = height, s.linebased = 1;
        return s;
    }
    // Vertices in whole pixels.
    static std::vector<std::pair<double, double>> Pixels(const double *v, int32_t n) {
        std::vector<std::pair<double, double>> out;
        for (int32_t i = 0; i < n; i++) out.emplace_back(v[2 * i] / kOne, v[2 * i + 1] / kOne);
        return out;
    }
};

// The angle step shows as the number of distinct vertices of a full circle.
TEST_F(ShapeOutline, CircleStepFallsWithTheRadius) {
    struct row {
        int32_t radius;
        int32_t step;
    };
    const row rows[] = {{2, 90}, {3, 30}, {8, 30}, {9, 18}, {14, 18}, {15, 5}, {40, 5}};
    for (const row &r : rows) {
        double v[2 * 1001];
        shapedrawinfo s = Request(KS_TYPE_CIRCLE, 2 * r.radius + 1, 2 * r.radius + 1);
        int32_t n = BuildShapePolygon(&s, s.width, s.height, v);
        // 0 .. 360 inclusive, the last equal to the first.
        EXPECT_EQ(n, 360 / r.step + 1) << "radius " << r.radius;
        EXPECT_EQ(v[0], v[2 * (n - 1)]);
        EXPECT_EQ(v[1], v[2 * (n - 1) + 1]);
    }
}

TEST_F(ShapeOutline, RadiusTwoIsADiamond) {
    double v[64];
    shapedrawinfo s = Request(KS_TYPE_CIRCLE, 5, 5);
    int32_t n = BuildShapePolygon(&s, 5, 5, v);
    const std::vector<std::pair<double, double>> want = {{4, 2}, {2, 0}, {0, 2}, {2, 4}, {4, 2}};
    EXPECT_EQ(Pixels(v, n), want);
}

// Arc vertices lie in the quarters the sweep covers; the pie's centre is among them.
TEST_F(ShapeOutline, ArcSweepsByDirection) {
    struct row {
        int32_t clockwise;
        bool quarters[4]; // right-bottom, bottom-left, left-top, top-right (screen)
    };
    const row rows[] = {{1, {true, false, false, false}}, {0, {false, true, true, true}}};
    for (const row &r : rows) {
        double v[2 * 1001];
        shapedrawinfo s = Request(KS_TYPE_ARC, 41, 41);
        s.startangle = 0, s.endangle = 90, s.clockwise = r.clockwise;
        int32_t n = BuildShapePolygon(&s, 41, 41, v);
        ASSERT_GT(n, 3);
        bool centre = false, seen[4] = {false, false, false, false};
        for (auto [x, y] : Pixels(v + 4, n - 2)) { // past the two bounds entries
            const double dx = x - 20, dy = y - 20;
            if (dx == 0 && dy == 0) {
                centre = true;
                continue;
            }
            if (dx > 0 && dy > 0) seen[0] = true;
            if (dx < 0 && dy > 0) seen[1] = true;
            if (dx < 0 && dy < 0) seen[2] = true;
            if (dx > 0 && dy < 0) seen[3] = true;
        }
        EXPECT_TRUE(centre) << "a pie passes through its centre";
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(seen[q], r.quarters[q]) << "clockwise " << r.clockwise << " q " << q;
    }
}

// Level 0 beside a non-zero level still rounds by 1 % of half the shorter side: on a 200 x 100 box
// corners b, c and d get radius 0.5, each a two-vertex quarter arc, and corner c's pixel is cut.
TEST_F(ShapeOutline, ZeroCornerBesideARoundedOneStillRounds) {
    double v[2 * 1001];
    shapedrawinfo s = Request(KS_TYPE_BOX, 200, 100);
    s.corners[0] = 50;
    int32_t n = BuildShapePolygon(&s, 200, 100, v);
    // Corner a (radius 25) in 5-degree steps from 90 to 180: 19 vertices; then 2 for each other.
    EXPECT_EQ(n, 19 + 3 * 2);
    std::set<std::pair<double, double>> points;
    for (auto p : Pixels(v, n)) points.insert(p);
    EXPECT_FALSE(points.count({0, 0})) << "corner a rounds";
    EXPECT_TRUE(points.count({25, 0})) << "corner a's arc meets the top edge 25 pixels in";
    EXPECT_FALSE(points.count({199, 99})) << "corner c rounds";
    EXPECT_TRUE(points.count({198, 99}));
    EXPECT_TRUE(points.count({199, 98}));
    // All four corners at level 0 stay a plain five-vertex box.
    s.corners[0] = 0;
    EXPECT_EQ(BuildShapePolygon(&s, 200, 100, v), 5);
}

// A square of edge 2 with an edge of 2: every corner moves 2 sqrt(2) out along its diagonal,
// whichever way the vertices run.
TEST_F(ShapeOutline, SquareEdgeIsMitredOutwardForEitherWinding) {
    const std::vector<double> windings[2] = {{0, 0, 2, 0, 2, 2, 0, 2, 0, 0}, {0, 0, 0, 2, 2, 2, 2, 0, 0, 0}};
    for (const auto &w : windings) {
        std::vector<double> pts = w;
        shapedrawinfo s = Request(KS_TYPE_POLYGON, 3, 3);
        s.points = pts.data(), s.count = 5;
        s.edgeon = 1, s.edgesize = 2;
        shapeoutlineresult out{};
        ASSERT_EQ(FillOutline(&s, nullptr, &out), 0);
        ASSERT_NE(out.edge, nullptr);
        std::set<std::pair<double, double>> edge;
        for (auto p : Pixels(out.edge, out.edgecount)) edge.insert(p);
        // The square sits at (2, 2) in the edge box; its corners (0,0)..(2,2) move to (-2,-2)..(4,4).
        const std::set<std::pair<double, double>> want = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
        EXPECT_EQ(edge, want);
        EXPECT_EQ(out.edgewidth, 7);
        EXPECT_EQ(s.fillx, 2);
        EXPECT_EQ(s.filly, 2);
    }
}

TEST_F(ShapeOutline, CollinearVerticesGiveARectangularEdge) {
    std::vector<double> pts = {0, 0, 5, 5, 10, 10, 0, 0};
    shapedrawinfo s = Request(KS_TYPE_POLYGON, 11, 11);
    s.points = pts.data(), s.count = 4;
    s.edgeon = 1, s.edgesize = 3;
    shapeoutlineresult out{};
    ASSERT_EQ(FillOutline(&s, nullptr, &out), 0);
    std::set<std::pair<double, double>> edge;
    for (auto p : Pixels(out.edge, out.edgecount)) edge.insert(p);
    const std::set<std::pair<double, double>> want = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    EXPECT_EQ(edge, want);
}

TEST_F(ShapeOutline, ThickArrowHasItsBaseAndShaftWidths) {
    double v[24];
    // Horizontal line to the right, thickness 4.
    int32_t n = BuildArrowPolygon(0, 100, 200, 100, 4, ARROWHEAD_SINGLE, v);
    ASSERT_EQ(n, 8);
    // Order: shaft start +, shaft end +, wing, tip, wing, shaft end -, shaft start -, closing.
    EXPECT_EQ(v[4], std::trunc(200 - 12 / std::sin(0.3) * std::cos(0.3))); // the wings' x
    EXPECT_NEAR(v[9] - v[5], 24, 1.0) << "head base 6 w wide";
    EXPECT_EQ(v[3] - v[1], 0);
    EXPECT_EQ(v[13] - v[1], 8) << "shaft 2 w wide";
    EXPECT_EQ(v[2], v[4]) << "the shaft stops at the base";
    EXPECT_EQ(v[6], 200);
    EXPECT_EQ(v[7], 100) << "tip at the end point";
    // A line shorter than its head keeps its shaft between its own ends.
    n = BuildArrowPolygon(0, 0, 10, 0, 4, ARROWHEAD_SINGLE, v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[2], 10);
}

TEST_F(ShapeOutline, ClipLineToRangeTable) {
    struct row {
        int32_t a1, b1, a2, b2;
        int32_t lo, hi;
        int result;
        int32_t ra1, rb1, ra2, rb2;
    };
    const row rows[] = {
        {10, 10, 50, 90, 0, 100, 1, 10, 10, 50, 90},                       // inside
        {-50, 0, 50, 100, 0, 100, 1, 0, 50, 50, 100},                      // crosses lo
        {50, 0, 150, 100, 0, 100, 1, 50, 0, 100, 50},                      // crosses hi
        {150, 0, 50, 100, 0, 100, 1, 100, 50, 50, 100},                    // first end above hi
        {-10, 5, -1, 7, 0, 100, 0, -10, 5, -1, 7},                         // both below
        {101, 5, 300, 7, 0, 100, 0, 101, 5, 300, 7},                       // both above
        {-1000000, 0, 1000000, 0, -32768, 32767, 1, -32768, 0, 32767, 0},  // horizontal, far ends
        {-1000000, -1000000, 1000000, 1000000, 0, 639, 1, 0, 0, 639, 639}, // diagonal, far ends
        {20, -1000000, 20, 1000000, 0, 100, 1, 20, -1000000, 20, 1000000}, // vertical: a inside
    };
    for (const row &r : rows) {
        int32_t a1 = r.a1, b1 = r.b1, a2 = r.a2, b2 = r.b2;
        EXPECT_EQ(ClipLineToRange(&a1, &b1, &a2, &b2, r.lo, r.hi), r.result);
        if (!r.result) continue;
        EXPECT_EQ(a1, r.ra1);
        EXPECT_EQ(b1, r.rb1);
        EXPECT_EQ(a2, r.ra2);
        EXPECT_EQ(b2, r.rb2);
    }
}

} // namespace
