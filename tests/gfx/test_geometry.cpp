// Position constants, edge clipping, the trigonometric tables and ellipse outlines.
#include "gfx/geometry.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A position constant also stands for the values around it, which act as offsets. The cases put
// kPosCenter at -100000 with a reach of 4999 either way: kPosCenter - 4999 in an area of 10 gives
// 5 - 4999 = -4994, while kPosCenter - 5000 and -95000 come back as ordinary coordinates.
TEST(GfxGeometry, ResolvePositions) {
    const struct {
        int32_t x, size, area;
        // A share of the size added to a resolved constant: centred, 270 + 0.5 * 100 = 320. An
        // ordinary coordinate such as 123 ignores it.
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
    // Bottom is 480 - 20 = 460. The "out" positions lie just beyond the area: -20 above it, and
    // 480 + 3 below it.
    EXPECT_EQ(ResolveYPosition(kPosBottom, 20, 480, 0), 460);
    EXPECT_EQ(ResolveYPosition(kPosTopOut, 20, 480, 0), -20);
    EXPECT_EQ(ResolveYPosition(kPosBottomOut + 3, 20, 480, 0), 483);
    EXPECT_EQ(ResolveYPosition(kPosTop, 20, 480, 0), 0);
}

TEST(GfxGeometry, AreaOfTheDrawingTarget) {
    // The hook returns an offset and a size, and is asked when the area argument is 0.
    // Horizontally that gives 10 + (200 - 100) / 2 = 60, vertically 5 + 200 - 100 = 105.
    SetPositionAreaHook([](int vertical) { return positionareainfo{vertical ? 5 : 10, 200}; });
    EXPECT_EQ(ResolveXPosition(kPosCenter, 100, 0, 0), 60);
    EXPECT_EQ(ResolveYPosition(kPosBottom, 100, 0, 0), 105);
    EXPECT_EQ(ResolveXPosition(kPosCenter, 100, 300, 0), 100); // an explicit area has offset 0
    // The hook is global, so it is removed before other tests resolve positions.
    SetPositionAreaHook(nullptr);
}

TEST(GfxGeometry, ClipTriangleAgainstOneEdge) {
    kspoint in[4] = {{0, 0}, {10, 0}, {0, 10}};
    kspoint out[8];
    // Edge 2 keeps x up to 5. The side from (0,0) to (10,0) is cut at (5,0) and the side from
    // (10,0) to (0,10) at (5,5), so three corners become four. The output needs room for such
    // growth.
    int n = ClipPolygonEdge(3, in, out, 5, 2);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < n; i++) got.push_back({out[i].x, out[i].y});
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {5, 0}, {5, 5}, {0, 10}}));
    // 4 is not an edge number, and the result is an empty polygon rather than an unclipped one.
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 5, 4), 0);
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 20, 0), 0); // wholly outside
    EXPECT_EQ(ClipPolygonEdge(3, in, out, 0, 1), 3);  // wholly inside
}

// Values are scaled by 1024 and cut towards zero: the cosine of 359 degrees is 1023.8 and reads
// 1023, the sine -17.9 and reads -17. At 30 degrees the sine in double arithmetic falls just under
// 0.5, so plain truncation would give 511 instead of 512.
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
    // sin(d) equals cos(d - 90). Adding 270 instead of subtracting 90 keeps the angle from going
    // negative before the modulo.
    for (int d = 0; d < 360; d++) EXPECT_EQ(SinDegrees(d), CosDegrees((d + 270) % 360));
}

// There is one point per degree with both ends included, so a full turn gives 361. A partial arc
// adds two points that close the wedge: 0 to 90 gives 91 + 2 = 93, and the empty arc 10 to 10
// gives 1 + 2 = 3.
TEST(GfxGeometry, EllipsePointCounts) {
    const struct {
        int32_t start, end;
        int count;
    } cases[] = {{0, 360, 361}, {0, 90, 93}, {90, 360, 273}, {10, 10, 3}};
    // The caller supplies the room. 400 covers the largest count here, 361.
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
    // The last point repeats the first, so the outline runs from the arc to the centre and back to
    // its start.
    EXPECT_EQ(points[n - 1].x, points[0].x);
}

TEST(GfxGeometry, IdentityMatrix) {
    // Starting from nines shows that each of the four fields is really written.
    matrix2dinfo m{9, 9, 9, 9};
    InitIdentityMatrix(&m);
    EXPECT_EQ(m.a, 1.0);
    EXPECT_EQ(m.b, 0.0);
    EXPECT_EQ(m.c, 0.0);
    EXPECT_EQ(m.d, 1.0);
}

} // namespace

namespace {

TEST(GfxTransform, MatrixScalesAndAngles) {
    matrix2dinfo m;
    InitTransformMatrix(&m, 0, 0, 50, 40, 2, 3, 0);
    EXPECT_EQ(m.a, 2.0);
    EXPECT_EQ(m.d, 3.0);
    EXPECT_EQ(m.b, 0.0);
    // A given size wins over the scale factor: 100 / 50 = 2, and the 9 is ignored. In the call
    // above both sizes are 0, so the factors 2 and 3 apply.
    InitTransformMatrix(&m, 100, 0, 50, 40, 9, 9, 0); // the height counts as unchanged
    EXPECT_EQ(m.a, 2.0);
    EXPECT_EQ(m.d, 1.0);
    for (double angle : {90.0, -270.0, 450.0}) {
        InitTransformMatrix(&m, 0, 0, 10, 10, 1, 1, angle);
        // The cosine of 90 degrees is about 6e-17 in double arithmetic, so the diagonal is
        // compared with a tolerance, while the sine comes out as 1.
        EXPECT_NEAR(m.a, 0.0, 1e-12) << angle;
        EXPECT_DOUBLE_EQ(m.b, -1.0) << angle;
        EXPECT_DOUBLE_EQ(m.c, 1.0) << angle;
        EXPECT_NEAR(m.d, 0.0, 1e-12) << angle;
    }
}

// The cache must be filled before the first look-up. -90 and 270 describe the same turn but are
// found as separate entries, since their cosines leave different tiny residues. 0 means not found,
// as for a scaled or slightly different angle.
TEST(GfxTransform, RightAngleCacheMatchesBitForBit) {
    InitRightAngleMatrices();
    const struct {
        double angle, scale;
        int32_t found;
    } cases[] = {{90, 1, 90}, {-90, 1, -90},   {270, 1, 270}, {180, 1, 180},
                 {90, 2, 0},  {90.0001, 1, 0}, {45, 1, 0}};
    for (const auto &c : cases) {
        matrix2dinfo m;
        InitTransformMatrix(&m, 0, 0, 10, 10, c.scale, c.scale, c.angle);
        EXPECT_EQ(FindRightAngleMatrix(&m), c.found) << c.angle;
    }
    matrix2dinfo identity;
    InitIdentityMatrix(&identity);
    EXPECT_EQ(FindRightAngleMatrix(&identity), 0); // 360 carries the sine's residue
}

TEST(GfxTransform, BoundsOfARotatedSquare) {
    matrix2dinfo m;
    InitTransformMatrix(&m, 0, 0, 10, 10, 1, 1, 90);
    int32_t x, y, w, h;
    // Turned by 90 degrees about its middle, the square covers itself again; the tiny residues in
    // the matrix must not widen the bounds to 11.
    GetTransformedBounds(0, 0, 10, 10, &m, &x, &y, &w, &h, 0.5, 0.5);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    InitTransformMatrix(&m, 20, 5, 10, 10, 1, 1, 0);
    GetTransformedBounds(3, 4, 10, 10, &m, &x, &y, &w, &h, 0, 0);
    EXPECT_EQ(x, 3);
    // The bounds run between the outer pixels: columns 0 to 9 scaled by 2 end at 18, which makes
    // 19 columns, not 20.
    EXPECT_EQ(w, 19);
    EXPECT_EQ(h, 5);
}

// The missing side follows the 640 x 480 source with rounding: 101 * 480 / 640 = 75.75 becomes 76.
// At least one side has to be given, and a zero or negative size is an error of its own.
TEST(GfxTransform, KeepAspectSizes) {
    const struct {
        int32_t w, h;
        int error;
        int32_t rw, rh;
    } cases[] = {
        {100, kKeepAspectRatio, 0, 100, 75},
        {101, kKeepAspectRatio, 0, 101, 76},
        {kKeepAspectRatio, 75, 0, 100, 75},
        {kKeepAspectRatio, kKeepAspectRatio, ERR_WRONGUSAGE, 0, 0},
        {0, 10, ERR_BADDIMENSIONS, 0, 0},
        {10, -1, ERR_BADDIMENSIONS, 0, 0},
        {30, 40, 0, 30, 40},
    };
    for (const auto &c : cases) {
        int32_t w = c.w, h = c.h;
        EXPECT_EQ(ResolveKeepAspectSize(640, 480, &w, &h), c.error) << c.w << "x" << c.h;
        // The sizes are compared on success alone; in the error rows rw and rh are just fillers.
        if (c.error == 0) {
            EXPECT_EQ(w, c.rw);
            EXPECT_EQ(h, c.rh);
        }
    }
}

TEST(GfxTransform, ClipBlitRects) {
    const struct {
        bool region;
        int32_t sx, sy, dx, dy, w, h;
        int32_t rsx, rsy, rdx, rdy, rw, rh;
    } cases[] = {
        {false, 0, 0, -5, 0, 10, 10, 5, 0, 0, 0, 5, 10},      // destination -5 with width 10
        {false, -3, 0, 0, 0, 10, 10, 0, 0, 3, 0, 7, 10},      // negative source x
        {false, 0, 0, 95, 95, 10, 10, 0, 0, 95, 95, 5, 5},    // right and bottom edges
        {false, 15, 0, 0, 0, 10, 10, 15, 0, 0, 0, 5, 10},     // the source ends first
        {true, 0, 0, 0, 0, 100, 100, 10, 20, 10, 20, 10, 30}, // region (10, 20, 30, 30), source 20 wide
        {false, 0, 0, 200, 0, 10, 10, 0, 0, 200, 0, -100, 10},
    };
    const cliprectinfo region{10, 20, 30, 30};
    for (const auto &c : cases) {
        int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
        // Source and destination move together. In the region case the left edge goes from 0 to
        // 10, so the source also starts at 10 and has 20 - 10 = 10 columns left. A rectangle
        // entirely outside comes back with a negative width (100 - 200 = -100), so a caller has to
        // test for sizes of 0 or below.
        ClipBlitRect(&region, &sx, &sy, &dx, &dy, &w, &h, 20, 200, 100, 100, c.region);
        EXPECT_EQ(std::vector<int32_t>({sx, sy, dx, dy, w, h}),
                  std::vector<int32_t>({c.rsx, c.rsy, c.rdx, c.rdy, c.rw, c.rh}))
            << c.sx << "," << c.dx;
    }
}

} // namespace
