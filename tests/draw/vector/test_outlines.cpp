// The built-in vector engine and the shape rasteriser: which sub-paths fill and stroke, arcs and
// rounded corners, fill rules, text items, transforms, degenerate and non-finite input, and a sheet
// of everything saved as a PNG to look at.
#include "core/objecttypes.h"
#include "draw/vector/inbuiltvector.h"
#include "draw/vector/outlinebuilder.h"
#include "draw/vector/pathrecords.h"
#include "gfx/picture_files.h"
#include "support/test_files.h"
#include "text/fonts/embeddedfonts.h"
#include "text/fonts/freetypefont.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

pathvalueinfo I(int32_t v) { return {PATHVALUE_INT, v, 0, nullptr, 0}; }
pathvalueinfo D(double v) { return {PATHVALUE_DOUBLE, 0, v, nullptr, 0}; }

// A coverage plane.
struct plane {
    int32_t width, height;
    std::vector<uint8_t> pixels;
    plane(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    double sum() const {
        double s = 0;
        for (uint8_t p : pixels) s += p;
        return s / 255.0;
    }
};

class OutlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitFreeType(), 0);
        ASSERT_EQ(InitDrawStyle(), 0);
        Reset();
    }
    void TearDown() override {
        FreeAllPaths();
        FreeDrawBuffers();
    }
    void Reset() {
        FreeAllPaths();
        ASSERT_EQ(NewPath(&id, 0, &path), 0);
        style = vectorstyleinfo{};
        style.antialias = 1;
        style.miterlimit = 10;
    }
    void Move(double x, double y) { Add(PATHITEM_MOVETO, {I(0), D(x), D(y)}); }
    void Line(double x, double y, int rel = 0) { Add(PATHITEM_LINETO, {I(rel), D(x), D(y)}); }
    void Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
        Add(PATHITEM_CURVETO, {I(0), D(x1), D(y1), D(x2), D(y2), D(x3), D(y3)});
    }
    void Close() { Add(PATHITEM_CLOSEPATH, {}); }
    void Arc(double xc, double yc, double ra, double rb, double a0, double a1, int cw) {
        Add(PATHITEM_ARC, {D(xc), D(yc), D(ra), D(rb), D(a0), D(a1), I(cw)});
    }
    void Box(double x, double y, double w, double h, std::array<int32_t, 4> c) {
        Add(PATHITEM_BOX, {D(x), D(y), D(w), D(h), I(c[0]), I(c[1]), I(c[2]), I(c[3])});
    }
    void Add(uint32_t kind, std::vector<pathvalueinfo> v) {
        ASSERT_EQ(AppendPathItem(&id, kind, v.data(), static_cast<int32_t>(v.size())), 0);
    }
    // Draws the path into a plane; the engine puts its bounding box at the plane's top-left.
    plane Draw(bool fill, uint32_t linewidth = 1, int32_t w = 120, int32_t h = 120,
               const double *matrix = nullptr) {
        plane p(w, h);
        vectordrawinfo rq{};
        rq.items = path->items;
        rq.style = &style;
        rq.fill = fill;
        rq.linewidth = linewidth;
        rq.plane = p.pixels.data();
        rq.bytesperrow = w;
        rq.width = static_cast<uint32_t>(w), rq.height = static_cast<uint32_t>(h);
        rq.matrix = matrix;
        drawresult = DrawPathInbuilt(&rq);
        return p;
    }
    vectorextentsinfo Extents(bool fill, uint32_t linewidth = 1) {
        vectorextentsinfo rq{};
        rq.items = path->items;
        rq.style = &style;
        rq.fill = fill;
        rq.linewidth = linewidth;
        rq.x1 = rq.y1 = rq.x2 = rq.y2 = -999;
        GetPathExtentsInbuilt(&rq);
        return rq;
    }
    ksidinfo id{1, nullptr};
    patharrayinfo *path = nullptr;
    vectorstyleinfo style{};
    int drawresult = -1;
};

TEST_F(OutlineTest, OnlyClosedSubPathsFillAndStrokesCapOpenOnes) {
    struct tcase {
        const char *name;
        bool close, fill;
        int32_t cap;
        bool wantpixels, wantclosingside;
    };
    const tcase cases[] = {
        {"open, filled", false, true, CAPBUTT, false, false},
        {"closed, filled", true, true, CAPBUTT, true, true},
        {"open, stroked", false, false, CAPBUTT, true, false},
        {"closed, stroked", true, false, CAPBUTT, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        style.cap = c.cap;
        Move(10, 10);
        Line(70, 10);
        Line(10, 70);
        if (c.close) Close();
        plane p = Draw(c.fill, 4);
        EXPECT_EQ(drawresult, 1);
        EXPECT_EQ(p.sum() > 10, c.wantpixels) << p.sum();
        if (c.fill && c.close) {
            EXPECT_NEAR(p.sum(), 1800, 40);
        }
        // The stroke's box starts 2 px up and left of the triangle; its third side runs through
        // (40, 40) of the triangle, deep inside neither leg.
        // The closing side runs down x = 10; the plane starts at the stroke's box.
        vectorextentsinfo e = Extents(c.fill, 4);
        int32_t hx = static_cast<int32_t>(10 - e.x1), hy = static_cast<int32_t>(40 - e.y1);
        if (!c.fill) {
            EXPECT_EQ(p.at(hx, hy) > 128, c.wantclosingside);
        }
    }
    // Round caps reach half the line width beyond the open ends; butt caps do not.
    Reset();
    Move(10, 10);
    Line(70, 10);
    Line(10, 70);
    vectorextentsinfo butt = Extents(false, 4);
    style.cap = CAPROUND;
    vectorextentsinfo round = Extents(false, 4);
    EXPECT_NEAR(butt.y2, 70 + std::sqrt(2.0), 0.05); // the cap's corner, across the diagonal
    EXPECT_NEAR(round.y2, 72, 0.05);
}

TEST_F(OutlineTest, CirclePathFillsOnlyWhenClosed) {
    for (bool close : {false, true}) {
        Reset();
        Arc(50, 50, 30, 30, 0, 360, 1);
        if (close) Close();
        plane p = Draw(true);
        if (close)
            EXPECT_NEAR(p.sum(), M_PI * 900, M_PI * 900 * 0.02); // a cubic per half turn bulges a little
        else
            EXPECT_EQ(p.sum(), 0);
    }
}

TEST_F(OutlineTest, BoxCornerLevels) {
    // 100 x 60: half the smaller side is 30; levels 0, 50, 100, 1 give radii 0, 15, 30, 0.3.
    Box(0, 0, 100, 60, {0, 50, 100, 1});
    plane p = Draw(true, 1, 100, 60);
    auto covered = [&](double x, double y) {
        return p.at(static_cast<int32_t>(x), static_cast<int32_t>(y)) > 128;
    };
    EXPECT_EQ(p.at(0, 0), 255); // corner a: square
    // A corner of radius r about its centre: covered just inside r along the diagonal, empty just outside.
    struct ccase {
        double cx, cy, r, dx, dy;
    };
    for (auto c : {ccase{15, 45, 15, -1, 1}, ccase{70, 30, 30, 1, 1}}) {
        double d = std::sqrt(0.5);
        EXPECT_TRUE(covered(c.cx + c.dx * d * (c.r - 1.5), c.cy + c.dy * d * (c.r - 1.5))) << c.r;
        EXPECT_FALSE(covered(c.cx + c.dx * d * (c.r + 1.5), c.cy + c.dy * d * (c.r + 1.5))) << c.r;
    }
    EXPECT_GT(p.at(99, 0), 200); // corner d: 0.3 px radius, nearly square
    EXPECT_EQ(p.at(99, 59), 0);  // corner c: round
    // Each corner rounds on its own: a level at a alone takes only the top-left corner.
    Reset();
    Box(0, 0, 100, 60, {30, 0, 0, 0});
    plane q = Draw(true, 1, 100, 60);
    EXPECT_EQ(q.at(0, 0), 0);
    EXPECT_EQ(q.at(99, 0) + q.at(0, 59) + q.at(99, 59), 3 * 255);
}

TEST_F(OutlineTest, FillRules) {
    struct fcase {
        int32_t rule;
        int circleclockwise;
        bool wantfilled;
    };
    for (auto c : {fcase{FILLRULEWINDING, 1, false}, fcase{FILLRULEWINDING, 0, true},
                   fcase{FILLRULEEVENODD, 1, false}, fcase{FILLRULEEVENODD, 0, false}}) {
        Reset();
        style.fillrule = c.rule;
        Box(0, 0, 100, 100, {0, 0, 0, 0});
        Arc(50, 50, 20, 20, 0, 360, c.circleclockwise);
        Close();
        plane p = Draw(true, 1, 100, 100);
        EXPECT_EQ(p.at(50, 50) == 255, c.wantfilled) << c.rule << " " << c.circleclockwise;
        EXPECT_EQ(p.at(5, 5), 255);
    }
}

TEST_F(OutlineTest, TextStartsOnTheBaselineAndAdvancesByEachGlyph) {
    const embeddedfontinfo *vera = FindEmbeddedFont("Bitstream Vera Sans");
    ASSERT_NE(vera, nullptr);
    auto face = static_cast<FT_Face>(OpenFontInbuilt(vera->data, vera->size));
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(FT_Set_Char_Size(face, 0, 20 * 64, 72, 72), 0);
    auto advance = [&](char ch) {
        EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, ch), FT_LOAD_NO_BITMAP), 0);
        return face->glyph->advance.x / 64.0;
    };
    double a = advance('A'), b = advance('B');
    struct tcase {
        const char *text;
        double wantx;
    };
    // A malformed byte ends the text just as a glyph that cannot be loaded does.
    for (auto c : {tcase{"AB", 10 + a + b}, tcase{"A", 10 + a},
                   tcase{"A\xFF"
                         "B",
                         10 + a}}) {
        SCOPED_TRACE(c.text);
        Reset();
        Move(10, 30);
        pathvalueinfo v[3] = {
            {PATHVALUE_U64, 0, 0, nullptr, reinterpret_cast<uintptr_t>(CreateVectorFontInbuilt(face))},
            I(20),
            {PATHVALUE_STRING, 0, 0, c.text, 0}};
        ASSERT_EQ(AppendPathItem(&id, PATHITEM_TEXT, v, 3), 0);
        double x = -1, y = -1;
        GetCurrentPointInbuilt(path->items, &style, &x, &y);
        EXPECT_DOUBLE_EQ(x, c.wantx);
        EXPECT_DOUBLE_EQ(y, 30);
        vectorextentsinfo e = Extents(true);
        EXPECT_NEAR(e.y2, 30, 0.05); // A and B stand on the baseline
        EXPECT_GT(e.y1, 30 - 20);
        EXPECT_GE(e.x1, 10);
        EXPECT_LT(e.x1, 11);
        EXPECT_LE(e.x2, c.wantx);
    }
    CloseFontInbuilt(face);
}

plane Shape(int32_t type, int32_t rx, int32_t ry, int32_t a0, int32_t a1, uint32_t cw, bool fill,
            int32_t linewidth = 1, const double *matrix = nullptr, int *result = nullptr,
            shapeoutlineinfo *out = nullptr) {
    shapeoutlineinfo rq{};
    rq.type = type, rq.rx = rx, rq.ry = ry, rq.startangle = a0, rq.endangle = a1, rq.clockwise = cw;
    rq.fill = fill, rq.linewidth = linewidth, rq.matrix = matrix;
    rq.width = 2 * rx + 1, rq.height = 2 * ry + 1;
    shapeoutlineinfo measure = rq;
    int r = RasterizeShapeOutline(&measure);
    if (result) *result = r;
    if (out) *out = measure;
    plane p(std::max(measure.planewidth, 1), std::max(measure.planeheight, 1));
    rq.pixels = p.pixels.data();
    rq.bytesperrow = p.width;
    rq.planewidth = measure.planewidth, rq.planeheight = measure.planeheight;
    if (rq.planewidth > 0) RasterizeShapeOutline(&rq);
    return p;
}

TEST_F(OutlineTest, ArcDirectionsAreNormalised) {
    shapeoutlineinfo seen{};
    plane a = Shape(KS_TYPE_ARC, 30, 20, 270, 90, 1, true, 1, nullptr, nullptr, &seen);
    EXPECT_EQ(seen.startangle, 90);
    EXPECT_EQ(seen.endangle, 270);
    EXPECT_EQ(seen.clockwise, 0u);
    plane b = Shape(KS_TYPE_ARC, 30, 20, 90, 270, 0, true);
    plane other = Shape(KS_TYPE_ARC, 30, 20, 90, 270, 1, true);
    // The same half of the ellipse (the curves run in opposite directions: edges may differ by a
    // rounding step); the clockwise 90 to 270 is the other half.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int most = 0, mostother = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        most = std::max(most, std::abs(a.pixels[i] - b.pixels[i]));
        mostother = std::max(mostother, std::abs(a.pixels[i] - other.pixels[i]));
    }
    EXPECT_LE(most, 4);
    EXPECT_EQ(mostother, 255);
    EXPECT_NEAR(a.sum(), M_PI * 600 / 2, 20);
    // The slice keeps its place in the whole ellipse: the plane is the ellipse's.
    EXPECT_EQ(a.width, 60);
    EXPECT_EQ(a.height, 40);
}

TEST_F(OutlineTest, StrokesKeepTheirWidthUnderRotationAndFillsTurnWhole) {
    double c = std::cos(0.5), s = std::sin(0.5);
    const double rotate[4] = {c, s, -s, c};
    plane straight = Shape(KS_TYPE_ELLIPSE, 40, 20, 0, 360, 1, false, 4);
    plane turned = Shape(KS_TYPE_ELLIPSE, 40, 20, 0, 360, 1, false, 4, rotate);
    EXPECT_NEAR(turned.sum(), straight.sum(), straight.sum() * 0.02);
    EXPECT_NEAR(straight.sum() / 4, 2 * M_PI * std::sqrt((40.0 * 40 + 20 * 20) / 2), 12); // perimeter x width
    plane filled = Shape(KS_TYPE_ELLIPSE, 40, 20, 0, 360, 1, true, 1, rotate);
    EXPECT_NEAR(filled.sum(), M_PI * 800, M_PI * 800 * 0.02);
    EXPECT_GT(filled.height, 50); // turned: taller than the upright ellipse's 40
}

TEST_F(OutlineTest, ArcsAreOneCubicPerHalfTurn) {
    struct acase {
        double span;
        int cubics;
    };
    for (auto c : {acase{M_PI / 2, 1}, acase{M_PI, 1}, acase{2 * M_PI, 2}, acase{3 * M_PI, 4},
                   acase{-M_PI, 1}, acase{9 * M_PI, 4}}) {
        contourbuilder b;
        b.Begin(10, 0);
        EXPECT_EQ(AddArcBeziers(&b, 0, 0, 10, 10, 0, c.span, nullptr, nullptr), c.cubics) << c.span;
    }
}

TEST_F(OutlineTest, DegenerateAndNonFiniteInput) {
    // A zero radius draws and measures nothing and succeeds.
    int result = -1;
    shapeoutlineinfo seen{};
    plane p = Shape(KS_TYPE_ELLIPSE, 0, 10, 0, 360, 1, true, 1, nullptr, &result, &seen);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.planewidth, 0);
    EXPECT_EQ(p.sum(), 0);
    // Arcs of radius 0 in a path add no curve and no NaN.
    Arc(10, 10, 0, 5, 0, 180, 1);
    Line(30, 30);
    EXPECT_EQ(Draw(false, 2).sum() > 0, true);
    EXPECT_EQ(drawresult, 1);
    // A value that cannot become 26.6 ends the drawing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, std::numeric_limits<double>::infinity(), 1e300}) {
        Reset();
        Move(0, 0);
        Line(bad, 10);
        Line(10, 10);
        Close();
        plane q = Draw(true);
        EXPECT_EQ(drawresult, 0);
        EXPECT_EQ(q.sum(), 0);
        ftoutline o;
        EXPECT_EQ(
            BuildPathOutline(GetFreeTypeLibrary(), path->items, &style, 1, true, 0, 0, &o, nullptr, nullptr),
            ERR_WRONGUSAGE);
    }
    const double badmatrix[4] = {nan, 0, 0, 1};
    Shape(KS_TYPE_CIRCLE, 10, 10, 0, 360, 1, true, 1, badmatrix, &result);
    EXPECT_EQ(result, ERR_WRONGUSAGE);
}

TEST_F(OutlineTest, DashesChangeNothing) {
    Move(5, 5);
    Curve(40, 0, 60, 80, 100, 50);
    plane solid = Draw(false, 3);
    double dashes[2] = {5, 5};
    style.dashes = dashes, style.dashcount = 2;
    EXPECT_EQ(Draw(false, 3).pixels, solid.pixels);
}

TEST_F(OutlineTest, TranslateMovesOnlyAbsoluteItems) {
    Move(1, 2);
    Line(3, 4, 1);
    Arc(10, 20, 5, 5, 0, 90, 1);
    Box(7, 8, 9, 10, {0, 0, 0, 0});
    vectortranslateinfo t{path->items, 0, 100, 200};
    TranslatePathInbuilt(&t);
    EXPECT_EQ(ReadPathDouble(path->items + 8), 101);
    EXPECT_EQ(ReadPathDouble(path->items + 24 + 8), 3); // relative: unchanged
    EXPECT_EQ(ReadPathDouble(path->items + 48 + 12), 220);
    EXPECT_EQ(ReadPathDouble(path->items + 104 + 4), 107);
}

// A sheet of filled and stroked paths, rounded boxes, arcs and anti-aliased circles, saved to look at.
TEST_F(OutlineTest, SheetOfShapes) {
    const int32_t W = 480, H = 240;
    std::vector<uint32_t> argb(static_cast<size_t>(W) * H, 0xFFFFFFFF);
    auto put = [&](const plane &p, int32_t x0, int32_t y0, uint32_t colour) {
        for (int32_t y = 0; y < p.height && y0 + y < H; y++)
            for (int32_t x = 0; x < p.width && x0 + x < W; x++) {
                uint32_t k = p.at(x, y);
                uint32_t &d = argb[static_cast<size_t>(y0 + y) * W + x0 + x];
                auto mix = [&](int sh) {
                    uint32_t a = (d >> sh) & 255, b = (colour >> sh) & 255;
                    return ((a * (255 - k) + b * k) / 255) << sh;
                };
                d = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
    };
    // Row 1: a filled star, a stroked wave, a rounded box, a stroked rounded box.
    Move(50, 5);
    for (int i = 1; i <= 5; i++)
        Line(50 + 45 * std::sin(i * 4 * M_PI / 5), 50 - 45 * std::cos(i * 4 * M_PI / 5));
    Close();
    style.fillrule = FILLRULEEVENODD;
    put(Draw(true, 1, 100, 100), 10, 10, 0x2060C0);
    Reset();
    style.cap = CAPROUND, style.join = JOINROUND;
    Move(0, 50);
    Curve(30, -20, 60, 120, 100, 40);
    Curve(110, 20, 120, 80, 90, 90);
    put(Draw(false, 6, 130, 120), 120, 10, 0xC03020);
    Reset();
    Box(0, 0, 90, 70, {30, 60, 100, 0});
    put(Draw(true, 1, 91, 71), 260, 20, 0x20A040);
    Reset();
    Box(0, 0, 90, 70, {50, 50, 50, 50});
    put(Draw(false, 3, 95, 75), 370, 20, 0x806000);
    // Row 2: anti-aliased circles, a pie slice, a stroked ellipse, a rotated filled ellipse.
    put(Shape(KS_TYPE_CIRCLE, 25, 25, 0, 360, 1, true), 10, 140, 0x000000);
    put(Shape(KS_TYPE_CIRCLE, 25, 25, 0, 360, 1, false, 3), 70, 140, 0x0000C0);
    put(Shape(KS_TYPE_ARC, 40, 40, 30, 300, 1, true), 140, 130, 0xD08000);
    put(Shape(KS_TYPE_ELLIPSE, 50, 25, 0, 360, 1, false, 5), 240, 140, 0x8000A0);
    double c = std::cos(0.6), s = std::sin(0.6);
    const double rotate[4] = {c, s, -s, c};
    put(Shape(KS_TYPE_ELLIPSE, 40, 15, 0, 360, 1, true, 1, rotate), 370, 140, 0x008080);
    std::string file = testfiles::Output("vector_sheet.png");
    ASSERT_TRUE(picturefiles::WriteRgbaPng(file, W, H, argb));
    // Something of every colour was drawn.
    size_t inked = 0;
    for (uint32_t p : argb) inked += p != 0xFFFFFFFF;
    EXPECT_GT(inked, static_cast<size_t>(W * H / 8));
}

} // namespace
