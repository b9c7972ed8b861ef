// The "draw" library's commands on a display (dummy video driver): what shapes and lines put into
// the display's picture, the errors of each command, the style commands and the clamps a drawn
// shape applies, Plot and ReadPixel at and beyond the picture's edge, polygon tables.
#include "../drawlibs_fixture.h"

#include "core/errors/errors.h"
#include "display/layers/layerfilters.h"
#include "display/layers/layers.h"
#include "display/layers/layerslib.h"
#include "display/layers/layertypedata.h"
#include "draw/objectdisplay.h"
#include "draw/palettes/palettes.h"
#include "draw/shapes/drawlib.h"
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapedirect.h"
#include "draw/shapes/shapelayers.h"
#include "draw/shapes/shapeline.h"
#include "draw/shapes/shaperender.h"
#include "gfx/drawmodes.h"
#include "gfx/drivers.h"
#include "gfx/raster/shapemask.h"
#include "image/brush.h"
#include "platform/os/ksos.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Fixture with the draw library set up in the VM and a display whose picture starts black, so
// tests can count pixels of a colour exactly. Commands go through the VM as a script's would,
// while the tests read and write the picture's pixels directly. The layers flag decides in SetUp
// whether shapes are drawn into the picture or become layers.
class DrawLibrary : public DrawLibrariesTest {
protected:
    void SetUp() override {
        SetShapeMaskModuleFolder(KS_TEST_BINARY_DIR);
        DrawLibrariesTest::SetUp();
        // InitDrawLibrary runs with the globals table pushed on the stack. Its failure is thrown,
        // so that Run returns non-zero and the assertion ends the set-up.
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      if (InitDrawLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
                  }),
                  0);
        OpenDisplay1(layers);
        d = CurrentDisplay();
        ASSERT_NE(d, nullptr);
        Clear(0x000000);
    }
    void TearDown() override {
        // The library is freed while the VM state still exists, before the base class takes its
        // own set-up down.
        Run([](vmstateinfo *S) { FreeDrawLibrary(S); });
        DrawLibrariesTest::TearDown();
    }
    void Clear(uint32_t colour) {
        for (int y = 0; y < d->bgpic->height; y++)
            for (int x = 0; x < d->bgpic->width; x++) SetPixel(d->bgpic->bitmaps.rgb, x, y, colour);
    }
    uint32_t At(int x, int y) { return Pixel(d->bgpic->bitmaps.rgb, x, y); }
    // Pixels of a colour in a rectangle.
    int Count(uint32_t colour, int x0, int y0, int x1, int y1) {
        // The rectangle is half-open: x1 and y1 are left out. Nothing is clipped here, so it must
        // lie within the picture.
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += At(x, y) == colour;
        return n;
    }
    // Calls a command whose last argument is a table of number fields.
    int WithTable(const char *command, const std::vector<double> &args,
                  const std::vector<std::pair<const char *, double>> &fields) {
        // The positional arguments go first and the table last. With key and value on top of the
        // stack the table sits at -3, and vm_SetTable takes both off again, so the table is back
        // on top for the next field.
        return Call(command, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
            vm_NewTable(S);
            for (auto &[k, v] : fields) {
                vm_PushString(S, k);
                vm_PushNumber(S, v);
                vm_SetTable(S, -3);
            }
        });
    }
    int PolygonWith(const std::vector<double> &points, double count, bool stringpoint = false) {
        // Pushes position (0, 0), the table of points, the count and the colour white. The points
        // are stored as x, y pairs from index 0, not 1. With stringpoint, index 3, the y of the
        // second point, becomes a string, to provoke the table's type error.
        return Call("Polygon", [&](vmstateinfo *S) {
            vm_PushNumber(S, 0);
            vm_PushNumber(S, 0);
            vm_NewTable(S);
            for (size_t i = 0; i < points.size(); i++) {
                if (stringpoint && i == 3)
                    vm_PushString(S, "x");
                else
                    vm_PushNumber(S, points[i]);
                vm_RawSetIndex(S, -2, static_cast<int>(i));
            }
            vm_PushNumber(S, count);
            vm_PushNumber(S, 0xFFFFFF);
        });
    }
    // Reads what the last command left on the VM's stack, so it has to be used before the next
    // call.
    double Result(int i = 1) { return vm_ToNumber(L, i); }
    // A reference to the draw state the commands themselves use: a change here affects the
    // commands that follow. Tests that want a private style copy it into a drawstyleinfo.
    drawstyleinfo &Style() { return *GetDrawState(); }
    displayarrayinfo *d = nullptr;
    // Read once, in SetUp, so a derived fixture has to set it in its constructor.
    bool layers = false;
};

TEST_F(DrawLibrary, FilledShapesCoverTheirGeometry) {
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("Box", {10, 10, 100, 50, 0xFF0000}), 0);
    // The box covers x 10 to 109 and y 10 to 59, so (109, 59) is its last pixel and (110, 60) the
    // first one past it.
    EXPECT_EQ(Count(0xFF0000, 0, 0, 200, 100), 100 * 50);
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(109, 59), 0xFF0000u);
    EXPECT_EQ(At(110, 60), 0u);
    Clear(0);
    ASSERT_EQ(Numbers("Circle", {100, 100, 20, 0x00FF00}), 0);
    // The disc of radius 20 about (120, 120): close to pi r^2 pixels.
    const int disc = Count(0x00FF00, 0, 0, 300, 300);
    // The position is the corner of the circle's box, so the centre is (120, 120). pi * 20 * 20 is
    // about 1257 and pi * 20.5 * 20.5 about 1320; the bounds admit either way of counting the rim,
    // but not a filled square of 41 * 41 = 1681.
    EXPECT_GT(disc, 1150);
    EXPECT_LT(disc, 1400);
    EXPECT_EQ(At(120, 120), 0x00FF00u);
    EXPECT_EQ(At(100, 100), 0u);
}

TEST_F(DrawLibrary, UnfilledBoxIsAFrame) {
    Style().fillstyle = FILLNONE;
    ASSERT_EQ(Numbers("Box", {10, 10, 20, 10, 0xFFFFFF}), 0);
    // Two full rows of 20, and two columns of 8 because the rows already hold the corners: 56
    // pixels.
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 100, 100), 2 * 20 + 2 * 8);
    EXPECT_EQ(At(15, 15), 0u);
}

TEST_F(DrawLibrary, EdgeAndShadowSurroundTheFill) {
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_EDGE, 0x0000FF, 3}), 0);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_SHADOW, 0x00FF00, 5, SHDWSOUTHEAST}), 0);
    ASSERT_EQ(Numbers("Box", {50, 50, 40, 20, 0xFF0000}), 0);
    // The full count shows that neither the edge nor the shadow covers any of the fill.
    EXPECT_EQ(Count(0xFF0000, 0, 0, 200, 200), 40 * 20);
    EXPECT_EQ(At(47, 47), 0x0000FFu) << "edge 3 pixels around";
    EXPECT_EQ(At(46, 46), 0u);
    // With its edge the box ends at x = 50 + 40 + 3 - 1 = 92 and y = 72. The shadow is that
    // outline moved by 5 both ways, so (97, 77) is its last corner pixel.
    EXPECT_EQ(At(93 + 4, 73 + 4), 0x00FF00u) << "shadow 5 pixels to the south-east";
    // A fill of transparency 255 leaves a hole of its shape in the edge.
    Clear(0);
    // Form styles add up from call to call, so the shadow has to be cleared with FORMSTYLE_NORMAL
    // before the edge is set alone.
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_NORMAL}), 0);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_EDGE, 0x0000FF, 3}), 0);
    ASSERT_EQ(Numbers("Box", {50, 50, 40, 20, 0xFFFF0000u}), 0);
    EXPECT_EQ(At(60, 60), 0u) << "the hole shows what lay below";
    EXPECT_EQ(At(48, 60), 0x0000FFu);
}

TEST_F(DrawLibrary, ShapeErrorsAndClamps) {
    struct row {
        const char *command;
        std::vector<double> args;
        int error;
    };
    // Sizes of zero or less and negative angles are refused, while an arc of equal angles is valid
    // and empty. The picture's columns run from 0 to 639, so x = 640 is an error for ReadPixel,
    // whereas Plot ignores positions outside without an error.
    const row rows[] = {
        {"Box", {0, 0, 0, 10}, ERR_WRONGUSAGE},
        {"Box", {0, 0, 10, -1}, ERR_WRONGUSAGE},
        {"Ellipse", {10, 10, 0, 5}, ERR_WRONGUSAGE},
        {"Circle", {10, 10, -3}, ERR_WRONGUSAGE},
        {"Arc", {50, 50, 20, 20, 40, 40}, 0},
        {"Arc", {50, 50, 20, 20, -10, 40}, ERR_WRONGUSAGE},
        {"Arc", {50, 50, 20, 20, 10, -40}, ERR_WRONGUSAGE},
        {"Line", {0, 0, 10, 10, 0xFFFFFF, 1, 0}, 0},
        {"SetLineWidth", {0}, ERR_WRONGUSAGE},
        {"SetFillStyle", {4}, ERR_WRONGUSAGE},
        {"SetFormStyle", {FORMSTYLE_EDGE | FORMSTYLE_SHADOW, 1}, ERR_TOOMANYARGS},
        {"ReadPixel", {640, 0}, ERR_PIXELRANGE},
        {"ReadPixel", {-1, 10}, ERR_PIXELRANGE},
        {"Plot", {640, 480, 0xFFFFFF}, 0},
        {"Plot", {-5, 3, 0xFFFFFF}, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(Numbers(r.command, r.args), r.error) << r.command << " " << r.args.size();
    // An arc with equal angles drew nothing; Plot outside wrote nothing.
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 640, 480) - Count(0xFFFFFF, 0, 0, 11, 11), 0);
}

TEST_F(DrawLibrary, LineArrowheadErrorsAndThickness) {
    EXPECT_EQ(WithTable("Line", {0, 0, 10, 10, 0xFFFFFF}, {{"arrowhead", 3}}), ERR_WRONGUSAGE);
    struct row {
        double thickness;
        int rows; // pixels a horizontal line covers in one column
    };
    // Thickness is clamped to 1 to 64, and a horizontal line of thickness n covers n rows. Column
    // 250 lies well away from the ends at 100 and 400.
    const row rows[] = {{0, 1}, {-4, 1}, {1, 1}, {5, 5}, {100, 64}};
    for (const row &r : rows) {
        Clear(0);
        ASSERT_EQ(Numbers("Line", {100, 200, 400, 200, 0xFFFFFF, r.thickness}), 0);
        EXPECT_EQ(Count(0xFFFFFF, 250, 0, 251, 480), r.rows) << "thickness " << r.thickness;
    }
    // A scale-2 transform draws thickness 3 as 6 (layers off).
    Clear(0);
    ASSERT_EQ(
        WithTable("Line", {100, 200, 400, 200, 0xFFFFFF}, {{"thickness", 3}, {"scalex", 2}, {"scaley", 2}}),
        0);
    // The scale applies to the thickness and not just to the end points: 3 * 2 = 6 rows.
    EXPECT_EQ(Count(0xFFFFFF, 250, 0, 251, 480), 6);
}

TEST_F(DrawLibrary, ThinArrowheadsSitAtTheirEnds) {
    struct row {
        double mode;
        bool start, end;
    };
    const row rows[] = {
        {ARROWHEAD_NONE, false, false}, {ARROWHEAD_SINGLE, false, true}, {ARROWHEAD_DOUBLE, true, true}};
    for (const row &r : rows) {
        Clear(0);
        ASSERT_EQ(WithTable("Line", {100, 200, 300, 200, 0xFFFFFF}, {{"arrowhead", r.mode}}), 0);
        // A head 6 pixels wide: pixels 3 rows off the line near the end.
        EXPECT_EQ(Count(0xFFFFFF, 280, 196, 300, 198) > 0, r.end) << r.mode;
        EXPECT_EQ(Count(0xFFFFFF, 100, 196, 120, 198) > 0, r.start) << r.mode;
    }
}

TEST_F(DrawLibrary, FarLinesDrawTheirVisiblePart) {
    // The end points lie a million pixels out on both sides, yet row 100 must be filled over its
    // whole width of 640.
    ASSERT_EQ(Numbers("Line", {-1000000, 100, 1000000, 100, 0xFFFFFF}), 0);
    EXPECT_EQ(Count(0xFFFFFF, 0, 100, 640, 101), 640);
    Clear(0);
    // This line stays at x = -10 or less along its whole length, so even with thickness 3 no pixel
    // reaches column 0. It must still succeed.
    ASSERT_EQ(Numbers("Line", {-500, -500, -10, 300, 0xFFFFFF, 3}), 0);
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 640, 480), 0);
}

TEST_F(DrawLibrary, ThickArrowLeavesTheFillStyle) {
    // The arrow has to come out solid although the current style is FILLNONE, and the style must
    // read FILLNONE again afterwards.
    Style().fillstyle = FILLNONE;
    ASSERT_EQ(WithTable("Line", {100, 200, 300, 200, 0xFFFFFF}, {{"thickness", 4}, {"arrowhead", 1}}), 0);
    EXPECT_EQ(Style().fillstyle, FILLNONE);
    // The base 24 wide a little behind the tip; the shaft's edges lie 8 apart, and the fill
    // covers the pixels of both edges.
    EXPECT_GE(Count(0xFFFFFF, 265, 0, 266, 480), 20);
    // The shaft is twice the thickness of 4. Column 200 is halfway along it, clear of the head,
    // and edges 8 apart with both included cover 9 rows.
    EXPECT_EQ(Count(0xFFFFFF, 200, 0, 201, 480), 8 + 1);
}

TEST_F(DrawLibrary, StyleCommandsTable) {
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_SHADOW}), 0);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_EDGE}), 0);
    // The second call adds its bit to the first one's instead of replacing it; FORMSTYLE_NORMAL
    // below is what clears both.
    EXPECT_EQ(Style().formstyle & (FORMSTYLE_SHADOW | FORMSTYLE_EDGE), FORMSTYLE_SHADOW | FORMSTYLE_EDGE);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_NORMAL}), 0);
    EXPECT_EQ(Style().formstyle, FORMSTYLE_NORMAL);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_SHADOW, 0xFF0000, 100}), 0);
    // A shadow size of 100 is cut to the limit of 64.
    EXPECT_EQ(Style().shadowsize, 64);
    EXPECT_EQ(Style().shadowcolor, 0xFF0000u);
    ASSERT_EQ(Numbers("SetFillStyle", {FILLNONE, 0}), 0);
    // The number after FILLNONE is the line width, and 0 is raised to 1. SetLineWidth itself
    // refuses 0 with an error instead.
    EXPECT_EQ(Style().linewidth, 1);
    ASSERT_EQ(Numbers("SetLineWidth", {7}), 0);
    ASSERT_EQ(Numbers("GetLineWidth", {}), 0);
    EXPECT_EQ(Result(), 7);
    ASSERT_EQ(Numbers("GetFormStyle", {}), 0);
    // Just the shadow remains, since FORMSTYLE_NORMAL cleared the edge before the shadow was set
    // again.
    EXPECT_EQ(Result(), FORMSTYLE_SHADOW);
    ASSERT_EQ(WithTable("SetFormStyle", {FORMSTYLE_EDGE}, {{"bordersize", 0}, {"bordercolor", 0x00FF00}}), 0);
    EXPECT_EQ(Style().bordersize, 1) << "border size 0 becomes 1";
    EXPECT_EQ(Style().bordercolor, 0x00FF00u);
}

// Corner levels are clamped and the caller sees the clamped values; the shape's own clamps leave
// the global style alone; PEN mode on a palette target clears ANTIALIAS in the style passed.
TEST_F(DrawLibrary, EntryPointClamps) {
    int32_t corners[4] = {-5, 150, 20, 100};
    Style().fillstyle = FILLCOLOR;
    Style().shadowdir = 9;
    // Starting at -1 keeps a call that ended early from passing as a success: the lambda has to
    // run to its assignment for err to become 0.
    int err = -1;
    ASSERT_EQ(Run([&](vmstateinfo *S) {
                  err = DrawBoxShape(S, nullptr, nullptr, GetDrawState(), 0, 0, 50, 40, 0xFFFFFF, corners,
                                     PALETTEMODE_PEN, nullptr, nullptr, 0);
              }),
              0);
    EXPECT_EQ(err, 0);
    // Levels are held to 0 to 100, so -5 becomes 0 and 150 becomes 100, written back into the
    // caller's array. 20 and 100 are in range and stay.
    const int32_t want[4] = {0, 100, 20, 100};
    EXPECT_EQ(std::memcmp(corners, want, sizeof want), 0);
    EXPECT_EQ(Style().shadowdir, 9) << "the request clamps its own copy";
}

TEST_F(DrawLibrary, BoxRoundLevelsPositionalAndByTable) {
    Style().fillstyle = FILLCOLOR;
    // A sixth positional value rounds all four corners, whereas cornera in a table rounds the top
    // left one alone. The points checked are the extreme pixels of the 100 x 50 box.
    ASSERT_EQ(Numbers("Box", {0, 0, 100, 50, 0xFF0000, 20}), 0);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 49}, {99, 49}})
        EXPECT_EQ(At(x, y), 0u) << x << "," << y;
    Clear(0);
    ASSERT_EQ(WithTable("Box", {0, 0, 100, 50, 0xFF0000}, {{"cornera", 20}}), 0);
    EXPECT_EQ(At(0, 0), 0u);
    for (auto [x, y] : {std::pair{99, 0}, {0, 49}, {99, 49}}) EXPECT_EQ(At(x, y), 0xFF0000u) << x << "," << y;
}

TEST_F(DrawLibrary, EllipseRotatesPositionallyAndCircleIgnoresRotate) {
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("Ellipse", {100, 100, 50, 30, 0xFFFFFF, 45}), 0);
    // Turned by 45 degrees counter-clockwise: about its centre the long axis runs up and to the
    // right, the short one down and to the right.
    double cx = 0, cy = 0;
    const int n = Count(0xFFFFFF, 0, 0, 400, 400);
    // The full ellipse has about pi * 50 * 30 = 4712 pixels. The check also keeps the division by
    // n below from being one by zero.
    ASSERT_GT(n, 4000);
    for (int y = 0; y < 400; y++)
        for (int x = 0; x < 400; x++)
            if (At(x, y) == 0xFFFFFFu) cx += x, cy += y;
    // The centre is measured from the drawn pixels, so the test does not depend on where the
    // turned ellipse is placed.
    cx /= n, cy /= n;
    // Points 40 from the centre on the two diagonals, about 28 pixels off in x and y. 40 is inside
    // the long half-axis of 50 but outside the short one of 30, so the points tell the axes apart.
    // Rows grow downwards, hence the minus for up and to the right.
    const double r = 40 * std::sqrt(0.5);
    EXPECT_EQ(At(int(cx + r), int(cy - r)), 0xFFFFFFu);
    EXPECT_EQ(At(int(cx - r), int(cy + r)), 0xFFFFFFu);
    EXPECT_EQ(At(int(cx + r), int(cy + r)), 0u);
    EXPECT_EQ(At(int(cx - r), int(cy - r)), 0u);
    Clear(0);
    ASSERT_EQ(WithTable("Circle", {100, 100, 20, 0xFFFFFF}, {{"rotate", 45}}), 0);
    const int turned = Count(0xFFFFFF, 0, 0, 300, 300);
    Clear(0);
    ASSERT_EQ(Numbers("Circle", {100, 100, 20, 0xFFFFFF}), 0);
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 300, 300), turned);
    // (100, 120) is the leftmost pixel of a circle of radius 20 about (120, 120), so a shifted
    // image would miss it.
    EXPECT_EQ(At(100, 120), 0xFFFFFFu) << "not moved by a rotation";
}

TEST_F(DrawLibrary, ArcTruncatesItsAngles) {
    Style().fillstyle = FILLCOLOR;
    // 10.7 and 90.2 must act as 10 and 90; rounding would start the arc at 11 instead. The last
    // check rules out two empty arcs being equal.
    ASSERT_EQ(Numbers("Arc", {100, 100, 40, 40, 10.7, 90.2, 0xFFFFFF}), 0);
    const int a = Count(0xFFFFFF, 0, 0, 300, 300);
    Clear(0);
    ASSERT_EQ(Numbers("Arc", {100, 100, 40, 40, 10, 90, 0xFFFFFF}), 0);
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 300, 300), a);
    EXPECT_GT(a, 0);
}

TEST_F(DrawLibrary, PolygonCountsAndTables) {
    const std::vector<double> square = {0, 0, 20, 0, 20, 20, 0, 20};
    // One point is too few and 1000 are too many for the count argument, even though the table
    // itself is fine.
    EXPECT_EQ(PolygonWith(square, 1), ERR_WRONGUSAGE);
    EXPECT_EQ(PolygonWith(square, 1000), ERR_WRONGUSAGE);
    EXPECT_EQ(PolygonWith(square, 4, true), ERR_NUMTABLEARG);
    // The error text carries the name of the table that held the wrong value.
    EXPECT_STREQ(GetErrorString(), "polygon");
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(PolygonWith(square, 4), 0);
    // A fill covers both outer edges: coordinates 0 to 20 are 21 pixels each way.
    EXPECT_EQ(Count(0xFFFFFF, 0, 0, 100, 100), 21 * 21);
}

// A table read until nil: 999 vertices are the most.
TEST_F(DrawLibrary, PolygonTableReadUntilNil) {
    struct row {
        int vertices;
        int error;
    };
    for (const row &r : {row{999, 0}, row{1000, ERR_INTERNAL}, row{1200, ERR_INTERNAL}}) {
        int err = -1, count = 0;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      // The stack is emptied first so that the table is at index 1, the position
                      // that vm_RawSetIndex and ReadPolygonTable are given.
                      vm_SetTop(S, 0);
                      vm_NewTable(S);
                      // Two numbers a vertex, stored from index 0; the first index not set ends
                      // the list.
                      for (int i = 0; i < 2 * r.vertices; i++) {
                          vm_PushNumber(S, i % 7);
                          vm_RawSetIndex(S, 1, i);
                      }
                      double *pts = nullptr;
                      err = ReadPolygonTable(S, 1, 0, &count, &pts, nullptr, nullptr, nullptr, nullptr);
                      // On success the points belong to the caller, who frees them with
                      // ksos_FreeMem. On an error there is nothing to free.
                      if (!err) ksos_FreeMem(pts);
                  }),
                  0);
        EXPECT_EQ(err, r.error) << r.vertices;
    }
}

TEST_F(DrawLibrary, PlotAndReadPixel) {
    ASSERT_EQ(Numbers("Plot", {5, 6, 0x123456}), 0);
    EXPECT_EQ(At(5, 6), 0x123456u);
    ASSERT_EQ(Numbers("ReadPixel", {5, 6}), 0);
    EXPECT_EQ(Result(), 0x123456);
}

// Both families cover a disc of radius 20 with about pi r^2 of coverage, anti-aliased.
TEST_F(DrawLibrary, AnalyticAndLineBasedDiscsAgree) {
    for (uint32_t linebased : {0u, 1u}) {
        // A copy, so anti-aliasing and fill are changed for this request alone. The request keeps
        // a pointer to it, so it must live until rendering is done.
        drawstyleinfo style = Style();
        style.fillstyle = FILLCOLOR;
        style.formstyle = FORMSTYLE_ANTIALIAS;
        shapedrawinfo s{};
        s.style = &style;
        SetEllipseRequest(&s, KS_TYPE_CIRCLE, 20, 20, 0, 360, 1);
        s.linebased = linebased;
        s.color = 0xFFFFFF;
        bitmapset set{};
        int err = -1;
        ASSERT_EQ(Run([&](vmstateinfo *S) { err = RenderShapeBitmaps(S, &s, 0, &set, nullptr); }), 0);
        ASSERT_EQ(err, 0);
        ASSERT_NE(set.alpha, nullptr);
        uint8_t *px = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(set.alpha, &px, &bpr, 0);
        ASSERT_NE(lock, 0u);
        // Each pixel adds its share of coverage, 255 counting as one whole pixel, so the soft rim
        // is measured as area. A radius of 20 makes an image 41 pixels across, hence 20.5 in the
        // expected 1320.
        double total = 0;
        for (uint32_t y = 0; y < set.alpha->height; y++)
            for (uint32_t x = 0; x < set.alpha->width; x++) total += px[y * bpr + x] / 255.0;
        const uint8_t centre = px[(set.alpha->height / 2) * bpr + set.alpha->width / 2];
        UnlockPlanePixels(lock);
        // RenderShapeBitmaps hands the planes over to the caller, and the centre pixel has to be
        // read before they are unlocked and deleted.
        DeleteBitmapSet(&set);
        EXPECT_NEAR(total, 3.14159 * 20.5 * 20.5, 60) << "linebased " << linebased;
        EXPECT_EQ(centre, 255) << "linebased " << linebased;
    }
}

// Shapes drawn now with layers off are composed straight into the picture, span by span; the
// pixels must equal those of the bitmap set blitted over the same background, for every mix of
// shadow, edge, translucency, anti-aliasing, fill colours and clipping at the picture's edges.
TEST_F(DrawLibrary, DirectCompositionEqualsTheBitmapSet) {
    struct row {
        const char *name;
        // The meaning of w and h depends on the type: size for a box, radii for a circle or
        // ellipse, star radius and number of points for a polygon.
        int32_t type, x, y, w, h, corners;
        uint32_t formstyle;
        int32_t fillstyle;
        uint32_t colour, shadowcolour; // top bytes: transparency
        bool analytic;
    };
    const uint32_t aa = FORMSTYLE_ANTIALIAS, edge = FORMSTYLE_EDGE, shadow = FORMSTYLE_SHADOW;
    const row rows[] = {
        {"plain box", KS_TYPE_BOX, 20, 30, 60, 40, 0, 0, FILLCOLOR, 0x336699, 0, false},
        {"plain frame", KS_TYPE_BOX, 25, 35, 50, 30, 0, 0, FILLNONE, 0xABCDEF, 0, false},
        {"plain gradient box", KS_TYPE_BOX, 200, 100, 90, 60, 0, 0, FILLGRADIENT, 0, 0, false},
        {"plain box cut at the left", KS_TYPE_BOX, -20, 300, 60, 40, 0, 0, FILLCOLOR, 0x10FEDCBA, 0, false},
        {"rounded box, edge, shadow", KS_TYPE_BOX, 20, 30, 100, 60, 20, edge | shadow, FILLCOLOR, 0x336699,
         0x202020, false},
        {"translucent fill over an edge", KS_TYPE_BOX, 10, 10, 80, 50, 30, edge | shadow, FILLCOLOR,
         0x80FF8000, 0x40000000, false},
        {"anti-aliased rounded box", KS_TYPE_BOX, 5, 5, 90, 70, 50, aa | edge | shadow, FILLCOLOR, 0x10FF00FF,
         0x60102030, true},
        {"anti-aliased circle, translucent shadow", KS_TYPE_CIRCLE, 40, 40, 30, 30, 0, aa | shadow, FILLCOLOR,
         0x00FFFF, 0x80000000, true},
        {"gradient ellipse with edge", KS_TYPE_ELLIPSE, 30, 20, 50, 25, 0, aa | edge, FILLGRADIENT, 0xFFFFFF,
         0, true},
        {"outline circle", KS_TYPE_CIRCLE, 60, 60, 25, 25, 0, 0, FILLNONE, 0xC0C0C0, 0, false},
        {"cut at the left and top", KS_TYPE_BOX, -40, -25, 100, 60, 20, edge | shadow, FILLCOLOR, 0x40123456,
         0x30000000, false},
        {"cut at the right and bottom", KS_TYPE_CIRCLE, 600, 440, 40, 40, 0, aa | edge | shadow, FILLCOLOR,
         0x654321, 0x202020, true},
        {"entirely outside", KS_TYPE_BOX, 5000, 5000, 10, 10, 10, edge, FILLCOLOR, 0xFFFFFF, 0, false},
        // Opaque one-colour polygons are filled straight into the picture's pixels.
        {"line-based disc", KS_TYPE_CIRCLE, 100, 100, 30, 30, 0, 0, FILLCOLOR, 0x123456, 0, false},
        {"line-based disc cut at the left and top", KS_TYPE_CIRCLE, -20, -15, 30, 30, 0, 0, FILLCOLOR,
         0x654321, 0, false},
        // Polygons: w is the radius of a star of h points.
        {"star", KS_TYPE_POLYGON, 300, 200, 40, 20, 0, 0, FILLCOLOR, 0xFF00FF, 0, false},
        {"star cut at the right and bottom", KS_TYPE_POLYGON, 610, 450, 40, 20, 0, 0, FILLCOLOR, 0x00FF80, 0,
         false},
        {"star with a translucent fill", KS_TYPE_POLYGON, 100, 300, 40, 11, 0, 0, FILLCOLOR, 0x60FF00FF, 0,
         false},
        // Rows wide enough for whole steps of set, clear and mixed coverage in the row writer.
        {"wide star", KS_TYPE_POLYGON, 150, 120, 110, 14, 0, 0, FILLCOLOR, 0x2040C0, 0, false},
        {"wide star cut at the left", KS_TYPE_POLYGON, -37, 20, 110, 9, 0, 0, FILLCOLOR, 0xC04020, 0, false},
    };
    // The comparison means something just when the first drawing really goes straight into the
    // picture, so this is made certain first.
    ASSERT_TRUE(CanComposeToTarget()) << "the display's picture takes shapes directly";
    const int width = d->bgpic->width, height = d->bgpic->height;
    // No two neighbouring pixels are alike, so a blend with the wrong background pixel, or a shape
    // one pixel off, changes the result. Pixel (1, 0), for example, is 5 * 0x010203 = 0x050A0F.
    auto background = [&] {
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                SetPixel(d->bgpic->bitmaps.rgb, x, y, (x * 5 + y * 3) * 0x010203u & 0xFFFFFFu);
    };
    // Pixels are stored row by row, so index i is x = i % width and y = i / width, which the
    // failure message relies on.
    auto snapshot = [&] {
        std::vector<uint32_t> v;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) v.push_back(At(x, y));
        return v;
    };
    std::vector<double> star;
    for (const row &r : rows) {
        drawstyleinfo style = Style();
        style.fillstyle = r.fillstyle, style.formstyle = r.formstyle;
        style.bordersize = 3, style.bordercolor = 0xE0E0E0;
        style.shadowsize = 5, style.shadowdir = SHDWSOUTHEAST, style.shadowcolor = r.shadowcolour;
        style.gradient.startcolor = 0xFF0000, style.gradient.endcolor = 0x0000FF, style.gradient.angle = 30;
        // Builds the request anew for each of the two drawings, because rendering takes it by
        // pointer and leaves the bitmap's position and size in it. A star's request points into
        // the shared vector, which the next call refills, so one request has to be finished with
        // before another is made.
        auto request = [&] {
            shapedrawinfo s{};
            s.style = &style, s.x = r.x, s.y = r.y, s.color = r.colour, s.insertpos = -1;
            s.palettemode = PALETTEMODE_REMAP;
            if (r.type == KS_TYPE_BOX) {
                const int32_t corners[4] = {r.corners, r.corners, r.corners, r.corners};
                SetBoxRequest(&s, r.w, r.h, corners);
                s.type = KS_TYPE_BOX;
            } else if (r.type == KS_TYPE_POLYGON) {
                // A star of h points alternating between radius w and w / 2.5, closed.
                star.clear();
                for (int i = 0; i <= r.h; i++) {
                    // The first angle is a quarter turn, so the star starts at its top: with w =
                    // 40, point 0 rounds to (40, 0). The sine is subtracted because rows grow
                    // downwards.
                    const double a = 1.5708 + (i % r.h) * 6.28318 / r.h, radius = i % 2 ? r.w / 2.5 : r.w;
                    star.push_back(std::round(r.w + radius * std::cos(a)));
                    star.push_back(std::round(r.w - radius * std::sin(a)));
                }
                // Coordinates run from 0 to 2 * w with both ends included, so a radius of 40 gives
                // 81 pixels. The count has one vertex more than h because the loop comes back to
                // the first angle.
                s.type = KS_TYPE_POLYGON, s.width = 2 * r.w + 1, s.height = 2 * r.w + 1;
                s.points = star.data(), s.count = r.h + 1;
            } else {
                SetEllipseRequest(&s, r.type, r.w, r.h, 0, 360, 1);
            }
            s.linebased = r.analytic ? 0 : 1;
            // A box without rounded corners goes without the line-based way even when its row is
            // not marked analytic.
            if (r.type == KS_TYPE_BOX && !r.corners) s.linebased = 0;
            return s;
        };
        background();
        int err = -1;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      shapedrawinfo s = request();
                      err = RenderShape(S, &s, 0);
                  }),
                  0);
        ASSERT_EQ(err, 0) << r.name;
        const std::vector<uint32_t> direct = snapshot();
        // The same background is painted again, since the first drawing has changed it and
        // translucent colours depend on what lies below.
        background();
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      shapedrawinfo s = request();
                      bitmapset set{};
                      err = RenderShapeBitmaps(S, &s, 0, &set, nullptr);
                      // A set without colour and alpha planes has nothing to blit. The position
                      // comes from the request, where rendering put it: with an edge or shadow the
                      // bitmap is larger than the shape.
                      if (!err && (set.rgb || set.alpha))
                          err = DrawBitmapSetToTarget(S, &set, s.color, s.bitmapx, s.bitmapy, s.bitmapwidth,
                                                      s.bitmapheight);
                      DeleteBitmapSet(&set);
                  }),
                  0);
        ASSERT_EQ(err, 0) << r.name;
        const std::vector<uint32_t> blitted = snapshot();
        int differ = 0, first = -1;
        for (size_t i = 0; i < direct.size(); i++)
            if (direct[i] != blitted[i]) differ++, first = first < 0 ? static_cast<int>(i) : first;
        // first stays -1 while nothing differs, so it is raised to 0 before it is used as an
        // index.
        EXPECT_EQ(differ, 0) << r.name << ": first at (" << first % width << ", " << first / width << ") "
                             << std::hex << direct[std::max(first, 0)] << " against "
                             << blitted[std::max(first, 0)];
    }
}

// On an off-screen RGB target the colour's top byte is its transparency: 255 leaves the pixel,
// 0 replaces it. Shapes drawn there stay off the display.
TEST_F(DrawLibrary, PlotIntoABrushBlendsByTheTopByte) {
    ASSERT_EQ(Numbers("CreateBrush", {1, 8, 8, 0x112233}), 0);
    ASSERT_EQ(Numbers("SelectBrush", {1}), 0);
    struct row {
        double colour;
        uint32_t want;
    };
    // The first row's transparency of 255 leaves the brush's 0x112233. The other two have a top
    // byte of 0 and replace the pixel. Each row plots into a column of its own, so no result
    // builds on another.
    const row rows[] = {
        {double(0xFF00FF00u), 0x112233}, {double(0x0000FF00u), 0x00FF00}, {0xFF0000, 0xFF0000}};
    int x = 0;
    for (const row &r : rows) {
        ASSERT_EQ(Numbers("Plot", {double(x), 2, r.colour}), 0);
        ASSERT_EQ(Numbers("ReadPixel", {double(x), 2}), 0);
        EXPECT_EQ(uint32_t(Result()), r.want) << x;
        x++;
    }
    // The bounds are now those of the selected 8 x 8 brush, whose last column is 7, and not those
    // of the display.
    EXPECT_EQ(Numbers("ReadPixel", {8, 2}), ERR_PIXELRANGE);
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("Box", {0, 4, 8, 4, 0x0000FF}), 0);
    ASSERT_EQ(Numbers("ReadPixel", {7, 7}), 0);
    EXPECT_EQ(uint32_t(Result()), 0x0000FFu);
    ASSERT_EQ(Numbers("EndSelect", {}), 0);
    EXPECT_EQ(Count(0x0000FF, 0, 0, 640, 480), 0);
}

// What a draw writes into a selected alpha channel: the alpha intensity setting.
int AlphaDrawn() {
    const int32_t intensity = GetAlphaIntensitySetting();
    // kVanillaCopy stands for no intensity of its own, and opaque drawing then writes 255.
    return intensity == kVanillaCopy ? 255 : intensity;
}

// Shapes drawn with layers off into a selected palette brush, mask or alpha channel land in that
// plane, in the draw pen for pens, and never in the display's picture.
TEST_F(DrawLibrary, ShapesReachOnlyTheSelectedPlane) {
    const struct {
        const char *select;
        const char *option;
        double value;
        // plane is the number BrushPlaneAt takes: 0 for pens, 1 for the mask, 2 for alpha. The
        // drawn value 5 is the pen set below; a mask gets 1.
        int plane, untouched, drawn;
    } targets[] = {{"SelectBrush", "palette", PALETTE_CGA, 0, 0, 5},
                   {"SelectMask", "mask", 1, 1, 0, 1},
                   {"SelectAlphaChannel", "alphachannel", 1, 2, 0, AlphaDrawn()}};
    const struct {
        const char *what;
        std::function<int()> draw;
        int x, y; // a pixel inside the shape
    } shapes[] = {
        {"circle",
         [this] {
             return Numbers("Circle", {10, 10, 15, 0xFF0000});
         },
         25, 25},
        {"box with an edge",
         [this] {
             // The point checked, (9, 25), is in the 2 pixels of edge left of the box at x = 10,
             // so the edge itself has to reach the plane. The form style is reset afterwards so
             // that the next shapes have no edge.
             Numbers("SetFormStyle", {FORMSTYLE_EDGE, 0x00FF00, 2});
             const int err = Numbers("Box", {10, 10, 30, 30, 0xFF0000});
             Numbers("SetFormStyle", {FORMSTYLE_NORMAL});
             return err;
         },
         9, 25},
        {"rounded box",
         [this] {
             return Numbers("Box", {10, 10, 30, 30, 0xFF0000, 30});
         },
         25, 25},
        {"polygon",
         [this] {
             return PolygonWith({10, 10, 50, 10, 30, 50}, 3);
         },
         30, 20},
        {"thick line",
         [this] {
             return Numbers("Line", {5, 25, 55, 25, 0xFF0000, 5});
         },
         30, 26},
    };
    Style().fillstyle = FILLCOLOR;
    // The edge is drawn in the border pen and the rest in the draw pen. Both are 5, so one
    // expected value serves for every shape, whatever colour its command was given.
    Style().drawpen = 5, Style().borderpen = 5;
    for (const auto &t : targets)
        for (const auto &sh : shapes) {
            SCOPED_TRACE(std::string(t.select) + ", " + sh.what);
            Clear(0);
            // A new black brush each time; a palette brush starts in pen 0.
            if (t.plane == 0)
                ASSERT_EQ(WithTable("CreateBrush", {1, 60, 60}, {{t.option, t.value}}), 0);
            else
                ASSERT_EQ(WithTable("CreateBrush", {1, 60, 60, 0}, {{t.option, t.value}, {"clear", 1}}), 0);
            ASSERT_EQ(Numbers(t.select, {1}), 0);
            Style().formstyle &= ~FORMSTYLE_ANTIALIAS;
            ASSERT_EQ(sh.draw(), 0);
            ASSERT_EQ(Numbers("EndSelect", {}), 0);
            EXPECT_EQ(BrushPlaneAt(L, 1, t.plane, sh.x, sh.y), t.drawn);
            // (58, 2) is inside the 60 x 60 brush but beyond all five shapes, the widest of which,
            // the thick line, ends near x = 55.
            EXPECT_EQ(BrushPlaneAt(L, 1, t.plane, 58, 2), t.untouched) << "outside the shape";
            EXPECT_EQ(Count(0, 0, 0, 100, 100), 100 * 100) << "the display's picture stays black";
        }
}

// PEN mode on a palette target clears the ANTIALIAS bit of the global draw state for every box,
// ellipse or arc call; REMAP mode and colour targets keep it.
TEST_F(DrawLibrary, PenModeOnPensClearsAntialias) {
    ASSERT_EQ(WithTable("CreateBrush", {1, 60, 60}, {{"palette", PALETTE_CGA}}), 0);
    ASSERT_EQ(Numbers("CreateBrush", {2, 60, 60}), 0);
    Style().fillstyle = FILLCOLOR;
    const struct {
        const char *command;
        std::vector<double> args;
        int brush;
        int32_t mode;
        bool kept;
    } rows[] = {
        {"Box", {5, 5, 20, 20, 0xFF0000, 10}, 1, PALETTEMODE_PEN, false},
        {"Circle", {5, 5, 10, 0xFF0000}, 1, PALETTEMODE_PEN, false},
        {"Ellipse", {5, 5, 10, 6, 0xFF0000}, 1, PALETTEMODE_PEN, false},
        {"Arc", {5, 5, 10, 10, 0, 90, 0xFF0000}, 1, PALETTEMODE_PEN, false},
        {"Box", {5, 5, 20, 20, 0xFF0000, 10}, 1, PALETTEMODE_REMAP, true},
        {"Circle", {5, 5, 10, 0xFF0000}, 2, PALETTEMODE_PEN, true},
    };
    // The palette mode is shared state that outlives a single command, so the old value is put
    // back after the rows.
    const int32_t saved = DrawModes().palettemode;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.command) + (r.mode == PALETTEMODE_PEN ? " pen" : " remap"));
        ASSERT_EQ(Numbers("SelectBrush", {double(r.brush)}), 0);
        DrawModes().palettemode = r.mode;
        // Set again for each row, because the row before may have cleared it.
        Style().formstyle |= FORMSTYLE_ANTIALIAS;
        EXPECT_EQ(Numbers(r.command, r.args), 0);
        EXPECT_EQ((Style().formstyle & FORMSTYLE_ANTIALIAS) != 0, r.kept);
        ASSERT_EQ(Numbers("EndSelect", {}), 0);
    }
    DrawModes().palettemode = saved;
}

// A line wholly left of the clip region draws nothing and succeeds; one across it draws only
// inside.
TEST_F(DrawLibrary, LinesKeepToTheClipRegion) {
    // The region covers columns and rows 100 to 299.
    ASSERT_EQ(Numbers("CreateClipRegion", {1, KS_TYPE_BOX, 100, 100, 200, 200}), 0);
    ASSERT_EQ(Numbers("SetClipRegion", {1}), 0);
    for (double thickness : {1.0, 3.0}) {
        Clear(0);
        EXPECT_EQ(Numbers("Line", {10, 150, 90, 150, 0xFFFFFF, thickness}), 0);
        EXPECT_EQ(Count(0xFFFFFF, 0, 0, 640, 480), 0) << thickness;
        EXPECT_EQ(Numbers("Line", {0, 200, 639, 200, 0xFFFFFF, thickness}), 0);
        // Nothing may reach columns left of 100 or from 300 on, although the line runs across the
        // whole display.
        EXPECT_EQ(Count(0xFFFFFF, 0, 0, 100, 480) + Count(0xFFFFFF, 300, 0, 640, 480), 0) << thickness;
        // Rows 199 to 201 hold a line of thickness 3 centred on row 200, giving 600 pixels, and
        // one of thickness 1 gives 200.
        EXPECT_EQ(Count(0xFFFFFF, 100, 199, 300, 202), 200 * int(thickness)) << thickness;
    }
}

// Cls on the display shows the background picture again and does not use its colour.
TEST_F(DrawLibrary, ClsOnTheDisplayShowsThePictureAndIgnoresItsColour) {
    for (int y = 0; y < d->bgpic->height; y++)
        for (int x = 0; x < d->bgpic->width; x++)
            SetPixel(d->bgpic->bitmaps.rgb, x, y, uint32_t(x ^ y) & 0xFF);
    ASSERT_EQ(Numbers("Cls", {0xFF0000}), 0);
    EXPECT_EQ(Count(0xFF0000, 0, 0, 640, 480), 0);
    for (const auto &[x, y] : {std::pair{0, 0}, {17, 230}, {639, 479}}) {
        EXPECT_EQ(At(x, y), uint32_t(x ^ y) & 0xFF) << x << ", " << y;
        // The pattern was written to the picture alone, so finding it in the window's bitmap shows
        // that Cls repainted the window.
        EXPECT_EQ(Pixel(d->windowbitmap, x, y), uint32_t(x ^ y) & 0xFF) << "the window, " << x << ", " << y;
    }
}

// The same fixture with layers switched on, where shapes and lines are added as layers above a
// picture that stays as it is.
class DrawLayers : public DrawLibrary {
protected:
    // The flag has to be set here, because SetUp reads it when it opens the display.
    DrawLayers() { layers = true; }
    // Layers are numbered from 1, so the count is also the index of the topmost one, the last
    // shape drawn. Without layers the result is null.
    ksLayer *Top() {
        bgpicarrayinfo *b = d->bgpic;
        const int32_t n = CountLayers(b);
        return n > 0 ? GetLayerByIndex(b, n) : nullptr;
    }
};

TEST_F(DrawLayers, ShapesAndLinesBecomeLayers) {
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("Box", {10, 10, 40, 30, 0xFF0000}), 0);
    ASSERT_EQ(Numbers("Circle", {100, 100, 10, 0x00FF00}), 0);
    ASSERT_EQ(Numbers("Line", {0, 0, 50, 50, 0xFFFFFF}), 0);
    ASSERT_EQ(WithTable("Line", {0, 100, 50, 100, 0xFFFFFF}, {{"thickness", 4}, {"arrowhead", 2}}), 0);
    // Each command makes exactly one layer, and so does the thick line with two arrowheads.
    EXPECT_EQ(CountLayers(d->bgpic), 4);
    ksLayer *box = GetLayerByIndex(d->bgpic, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->type, KS_TYPE_BOX);
    EXPECT_NE(box->asset->content.rgb, nullptr);
    EXPECT_EQ(box->asset->width, 40);
    // The picture itself is not drawn into.
    EXPECT_EQ(At(20, 20), 0u);
    // Plot refuses layers.
    EXPECT_EQ(Numbers("Plot", {1, 1, 0xFFFFFF}), ERR_LAYERSUPPORT2);
}

// The layer style's shape keys and the drawn shape's record are one: GetLayerStyle reports what the
// Box command drew, and SetLayerStyle's colour, corners and size are what the layer renders again.
TEST_F(DrawLayers, StyleKeysReachDrawnShapes) {
    // This test needs the layer commands as well as the draw library, so it sets that library up
    // itself and frees it at its end.
    ASSERT_EQ(Run([](vmstateinfo *S) {
                  vm_PushValue(S, VM_GLOBALSINDEX);
                  if (InitLayersLibrary(S) != 0) vm_Throw(S, ERR_INTERNAL);
              }),
              0);
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("Box", {10, 10, 60, 40, 0xFF0000, 50}), 0);
    ksLayer *box = Top();
    ASSERT_NE(box, nullptr);
    // Looks a key up in the table the last command returned at stack index 1, then takes the value
    // off so that the next lookup finds the table in place. A missing or non-numeric value gives
    // -1, which keeps it apart from the 0 expected of roundlevel later.
    auto field = [&](const char *key) {
        double v = -1;
        Run([&](vmstateinfo *S) {
            vm_PushString(S, key);
            vm_GetTable(S, 1);
            v = vm_GetType(S, -1) == VMT_NUMBER ? vm_ToNumber(S, -1) : -1;
            vm_SetTop(S, -2);
        });
        return v;
    };
    // The corner pixel of the layer's image: rounded away, or the colour.
    auto corner = [&] {
        // A transformed layer is shown from its transformed block, otherwise from its own one.
        const layerstateinfo *shown = box->transformed ? box->transformed : box->asset;
        // An image without an alpha plane is opaque all over, so its corner counts as 255. 999,
        // for a failed lock, is no possible alpha value.
        if (!shown->content.alpha) return 255u;
        uint8_t *px = nullptr;
        uint32_t bpr = 0;
        const uintptr_t lock = LockPlanePixels(shown->content.alpha, &px, &bpr, 0);
        const uint32_t v = lock ? px[0] : 999u;
        UnlockPlanePixels(lock);
        return v;
    };
    auto centre = [&] {
        const layerstateinfo *shown = box->transformed ? box->transformed : box->asset;
        return Pixel(shown->content.rgb, 20, 20) & 0xFFFFFFu;
    };
    ASSERT_EQ(Numbers("GetLayerStyle", {1}), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(field("roundlevel"), 50);
    EXPECT_EQ(field("color"), 0xFF0000);
    EXPECT_EQ(field("sizex"), 60);
    EXPECT_EQ(field("fillstyle"), FILLCOLOR);
    EXPECT_EQ(corner(), 0u) << "a rounded corner leaves the image's corner clear";
    EXPECT_EQ(centre(), 0xFF0000u);
    ASSERT_EQ(WithTable("SetLayerStyle", {1}, {{"roundlevel", 0}, {"color", 0x00FF00}}), 0);
    // The layer is fetched again because the style change may have replaced it. The two lambdas
    // hold the variable by reference and so follow the new pointer.
    box = Top();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(corner(), 255u) << "square corners after roundlevel 0";
    EXPECT_EQ(centre(), 0x00FF00u);
    ASSERT_EQ(Numbers("GetLayerStyle", {1}), 0);
    EXPECT_EQ(field("roundlevel"), 0);
    EXPECT_EQ(field("color"), 0x00FF00);
    Run([](vmstateinfo *S) { FreeLayersLibrary(S); });
}

// Under a rotation the layer keeps the untransformed shape: its own block has no image, and the
// engine renders the turned shape from the description into the layer's transformed block.
TEST_F(DrawLayers, RotatedShapeKeepsItsDescription) {
    Style().fillstyle = FILLCOLOR;
    // After the colour come the round level, 0, and the rotation, 90.
    ASSERT_EQ(Numbers("Box", {100, 100, 80, 20, 0xFF0000, 0, 90}), 0);
    ksLayer *layer = Top();
    ASSERT_NE(layer, nullptr);
    const layerstateinfo *asset = layer->asset;
    EXPECT_EQ(asset->content.rgb, nullptr);
    EXPECT_EQ(asset->content.alpha, nullptr);
    const shapelayerdata *keys = nullptr;
    // Finds the shape's description in the layer's block and also hands back its style keys. Both
    // must still hold 80 x 20, the size before the turn.
    const shapelayerstateinfo *state = FindShapeLayerState(asset, &keys);
    ASSERT_NE(state, nullptr);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->sizex, 80);
    EXPECT_EQ(state->width, 80);
    EXPECT_EQ(state->height, 20);
    ASSERT_NE(layer->transformed, nullptr);
    ASSERT_NE(layer->transformed, asset);
    EXPECT_NE(layer->transformed->content.rgb, nullptr);
    EXPECT_EQ(layer->transformed->width, 20) << "a quarter turn swaps the sides";
    EXPECT_EQ(layer->transformed->height, 80);
}

// With layers on, EDGE and SHADOW become the layer's border and shadow, and the border plane follows
// the shape's outline: a band of the border size around a circle, not the circle's box.
TEST_F(DrawLayers, FormStyleBecomesTheLayersBorderAlongTheOutline) {
    Style().fillstyle = FILLCOLOR;
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_EDGE, 0x0000FF, 4}), 0);
    ASSERT_EQ(Numbers("SetFormStyle", {FORMSTYLE_SHADOW, 0x00FF00, 6, SHDWSOUTH}), 0);
    // An outx of -99 marks a shape without an outside point: a box with square corners has a
    // border that fills its rectangle up to the corners.
    const struct {
        const char *what;
        std::vector<double> args;
        int32_t width;  // of the image without the edge
        int inx, iny;   // in the band, relative to the image's top-left corner
        int outx, outy; // in the border plane's box but outside the band
    } shapes[] = {
        // Circle of radius 20: the image is 41 x 41; the band runs 4 pixels beyond its edge.
        {"Circle", {100, 100, 20, 0xFF0000}, 41, 20, -3, -3, -3},
        {"Box", {100, 100, 40, 20, 0xFF0000}, 40, -4, -4, -99, -99}, // square corners
        {"Ellipse", {100, 100, 30, 10, 0xFF0000}, 61, 30, -3, -3, -3},
    };
    for (const auto &c : shapes) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Numbers(c.what, c.args), 0);
        ksLayer *layer = Top();
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->border.enabled, 1u);
        EXPECT_EQ(layer->border.size, 4);
        EXPECT_EQ(layer->border.color & 0xFFFFFFu, 0x0000FFu);
        EXPECT_EQ(layer->shadow.enabled, 1u);
        EXPECT_EQ(layer->shadow.size, 6);
        EXPECT_EQ(layer->shadow.direction, SHDWSOUTH);
        layerstateinfo *block = layer->asset;
        EXPECT_EQ(block->width, c.width) << "the image has no edge of its own";
        // Any border plane already made is dropped first, so that PrepareLayerBorder builds the
        // one examined here.
        FreeLayerBorderImage(block);
        PrepareLayerBorder(L, layer, block);
        ASSERT_NE(block->borderalpha, nullptr);
        EXPECT_EQ(block->borderx, 4);
        EXPECT_EQ(block->bordery, 4);
        // The plane extends the image by the border size on both sides: 41 + 2 * 4 = 49 for the
        // circle, with the image starting 4 pixels in.
        EXPECT_EQ(block->borderwidth, c.width + 8);
        EXPECT_EQ(BorderPlaneAt(block, c.inx, c.iny), 255) << "in the band";
        if (c.outx > -99) {
            EXPECT_EQ(BorderPlaneAt(block, c.outx, c.outy), 0) << "outside the outline's band";
        }
    }
    // The global style keeps both.
    EXPECT_EQ(Style().formstyle & (FORMSTYLE_EDGE | FORMSTYLE_SHADOW), FORMSTYLE_EDGE | FORMSTYLE_SHADOW);
}

} // namespace
