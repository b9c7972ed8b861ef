// The draw style and its validation, shape requests, pens and colour keys, the layer attributes the
// form style becomes, and the shadow geometry.
#include "draw/shapes/drawstyle.h"
#include "draw/shapes/shapepens.h"
#include "draw/shapes/shaperequest.h"
#include "gfx/drivers.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Checks the style, pen and geometry helpers, mostly with tables of rows that fill in a request,
// run it and compare the fields that come back. The fixture brackets its tests with InitDrawStyle
// and FreeDrawBuffers for the shared style, the angle tables and the work buffers; the other tests
// build plain structures on the stack. A pen request goes with a target description through
// PrepareShapePens, and FreeShapePens releases the result only where pens were used.
class DrawStyleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitDrawStyle(), 0); }
    void TearDown() override { FreeDrawBuffers(); }
};

TEST_F(DrawStyleTest, ValidationBringsEveryFieldIntoRange) {
    struct vcase {
        int32_t shadowdir, bordersize, shadowsize, fillstyle, linewidth;
        int32_t wantdir, wantborder, wantshadow, wantfill, wantline;
    };
    // Directions run from 0 to 7 and fill styles from 0 to 3; a value outside falls back to 3 or
    // 0, not to the nearest limit, so directions 8 and -1 both give 3. Sizes are clamped instead:
    // a border, shadow or line width below 1 becomes 1, and a shadow of 65 becomes 64.
    const vcase cases[] = {
        {9, 0, 4, 5, 1, 3, 1, 4, 0, 1},     // the out-of-range trio
        {7, 64, 65, 3, 0, 7, 64, 64, 3, 1}, // upper limits kept / clamped
        {8, -5, 0, 4, -3, 3, 1, 1, 0, 1},   // the first value past each range
        {-1, 2, 2, -1, 9, 3, 2, 2, 0, 9},   // negative direction and fill style
    };
    for (const auto &c : cases) {
        drawstyleinfo s;
        SetDefaultDrawStyle(&s);
        s.shadowdir = c.shadowdir, s.bordersize = c.bordersize, s.shadowsize = c.shadowsize;
        s.fillstyle = c.fillstyle, s.linewidth = c.linewidth;
        ValidateDrawStyle(&s);
        EXPECT_EQ(s.shadowdir, c.wantdir);
        EXPECT_EQ(s.bordersize, c.wantborder);
        EXPECT_EQ(s.shadowsize, c.wantshadow);
        EXPECT_EQ(s.fillstyle, c.wantfill);
        EXPECT_EQ(s.linewidth, c.wantline);
    }
}

TEST_F(DrawStyleTest, DefaultsAndTablesAreExactAtQuarterTurns) {
    const drawstyleinfo *s = GetDrawState();
    EXPECT_EQ(s->fillstyle, FILLNONE);
    EXPECT_EQ(s->formstyle, 1u);
    EXPECT_EQ(s->bordercolor, 37853u);
    EXPECT_EQ(s->shadowcolor, 0x80000000u);
    EXPECT_EQ(s->gradient.startcolor, 0x0000FFu);
    EXPECT_EQ(s->shadowdir, SHDWSOUTHEAST);
    const double *sine = GetDrawSineTable(), *cosine = GetDrawCosineTable();
    ASSERT_NE(sine, nullptr);
    struct tcase {
        int i;
        double s, c;
    };
    // The index is in degrees, but entry i belongs to the angle 360 - i: sine[90] is sin 270 = -1.
    // The comparison is exact, so plain library results would not pass, as the sine of a double
    // near pi is about 1e-16 and not 0. Index 360 must be valid too.
    for (auto c : {tcase{0, 0, 1}, tcase{90, -1, 0}, tcase{180, 0, -1}, tcase{270, 1, 0}, tcase{360, 0, 1}}) {
        EXPECT_EQ(sine[c.i], c.s) << c.i;
        EXPECT_EQ(cosine[c.i], c.c) << c.i;
    }
    EXPECT_NEAR(sine[30], -0.5, 1e-15); // sin 330
    for (int i = 0; i < kDrawWorkBuffers; i++) EXPECT_NE(GetDrawWorkBuffer(i), nullptr);
    EXPECT_EQ(GetDrawWorkBuffer(kDrawWorkBuffers), nullptr);
}

TEST(ShapeRequest, EllipseSizesAreTwiceTheRadiusPlusOne) {
    struct rcase {
        int32_t type, rx, ry, w, h;
    };
    // A radius of 10 gives 2 * 10 + 1 = 21, the centre pixel being counted once. Radius -4 gives
    // 1, the size of radius 0, and INT32_MAX stays INT32_MAX because the doubled value no longer
    // fits.
    for (auto c : {rcase{KS_TYPE_CIRCLE, 10, 10, 21, 21}, rcase{KS_TYPE_ELLIPSE, 3, 7, 7, 15},
                   rcase{KS_TYPE_CIRCLE, 0, 0, 1, 1}, rcase{KS_TYPE_ARC, -4, 2, 1, 5},
                   rcase{KS_TYPE_CIRCLE, INT32_MAX, 1, INT32_MAX, 3}}) {
        shapedrawinfo r{};
        SetEllipseRequest(&r, c.type, c.rx, c.ry, 10, 20, 0);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        // Only an arc keeps the angles 10 and 20 passed in; circles and ellipses get the full
        // turn.
        EXPECT_EQ(r.startangle, c.type == KS_TYPE_ARC ? 10 : 0);
        EXPECT_EQ(r.endangle, c.type == KS_TYPE_ARC ? 20 : 360);
    }
}

// ---- Pens and colour keys ----

struct pencase {
    const char *name;
    bool palette;   // the target has a palette
    uint32_t depth; // of the target palette
    int32_t mode;   // palette mode
    int32_t draw, shadow, border;
    uint32_t shadowon, borderon, antialias, filltransparency;
    int32_t fillstyle;
    int wanterr;
    uint32_t wantpens, wantkey;
};

TEST(ShapePens, SchemeAndColourKey) {
    // In pen mode the colour key is the lowest pen that no active part uses: depth 2 has pens 0 to
    // 3, so 0, 1 and 2 leave 3, while 0, 1 and 3 leave 2. With the shadow off, its pen 1 is free
    // and wins over 3. Draw pen 5 is not below 4 and gives the range error. With the temporary
    // palette the key is 0.
    const pencase cases[] = {
        {"rgb opaque circle", false, 0, PALETTEMODE_PEN, 1, 2, 3, 0, 0, 0, 0, FILLCOLOR, 0, 1, 0},
        {"pen mode depth 2", true, 2, PALETTEMODE_PEN, 0, 1, 2, 1, 1, 0, 0, FILLCOLOR, 0, 1, 3},
        {"draw pen beyond depth", true, 2, PALETTEMODE_PEN, 5, 1, 2, 1, 1, 0, 0, FILLCOLOR, ERR_PENRANGE, 0,
         0},
        {"all four pens taken", true, 2, PALETTEMODE_PEN, 0, 1, 3, 1, 1, 0, 0, FILLCOLOR, 0, 1, 2},
        {"shadow off frees its pen", true, 2, PALETTEMODE_PEN, 0, 1, 2, 0, 1, 0, 0, FILLCOLOR, 0, 1, 1},
        {"anti-aliased draws in colours", false, 0, PALETTEMODE_PEN, 1, 2, 3, 0, 0, 1, 0, FILLCOLOR, 0, 0, 0},
        {"translucent draws in colours", false, 0, PALETTEMODE_PEN, 1, 2, 3, 0, 0, 0, 80, FILLCOLOR, 0, 0, 0},
        {"gradient draws in colours", true, 8, PALETTEMODE_PEN, 1, 2, 3, 0, 0, 0, 0, FILLGRADIENT, 0, 0, 0},
        {"remap mode uses the temporary palette", true, 8, PALETTEMODE_REMAP, 1, 2, 3, 0, 0, 0, 0, FILLCOLOR,
         0, 1, 0},
    };
    uint32_t targetpalette[256];
    for (int i = 0; i < 256; i++) targetpalette[i] = static_cast<uint32_t>(i * 0x010101);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        shapetargetinfo target{c.palette ? targetpalette : nullptr, c.depth, 0};
        shapepeninfo p{};
        p.width = 21, p.height = 21, p.palettemode = c.mode;
        p.fillcolor = 0xFF0000, p.shadowcolor = 0x00FF00, p.bordercolor = 0x0000FF;
        p.drawpen = c.draw, p.shadowpen = c.shadow, p.borderpen = c.border;
        p.shadowon = c.shadowon, p.borderon = c.borderon, p.antialias = c.antialias;
        p.filltransparency = c.filltransparency, p.fillstyle = c.fillstyle;
        ASSERT_EQ(PrepareShapePens(nullptr, &target, &p), c.wanterr);
        EXPECT_EQ(p.pensused, c.wantpens);
        // The row with an error and the rows drawn in colours both end here: they hold no plane
        // and no palette, so there is nothing to free.
        if (!p.pensused) {
            EXPECT_EQ(p.chunky, nullptr);
            EXPECT_EQ(p.palette, nullptr);
            continue;
        }
        EXPECT_EQ(p.colourkey, c.wantkey);
        ASSERT_NE(p.chunky, nullptr);
        EXPECT_EQ(p.chunky->width, 21u);
        uint8_t *pixels = nullptr;
        uint32_t bpr = 0;
        uintptr_t lock = LockPlanePixels(p.chunky, &pixels, &bpr, 0);
        ASSERT_NE(lock, 0u);
        EXPECT_EQ(pixels[0], c.wantkey);
        EXPECT_EQ(pixels[20 * bpr + 20], c.wantkey);
        UnlockPlanePixels(lock);
        if (c.palette && c.mode == PALETTEMODE_PEN) {
            EXPECT_EQ(p.palette[7], targetpalette[7]); // a copy of the target's
            // A pen number travels in the transparency field as 255 minus the pen, so that the
            // opacity equals the pen: draw pen 0 gives 255. The temporary palette below uses pens
            // 1, 2 and 3, hence 254, 253 and 252.
            EXPECT_EQ(p.filltransparency, 255u - static_cast<uint32_t>(c.draw));
        } else {
            EXPECT_EQ(p.palette[0], 0u);
            EXPECT_EQ(p.palette[1], 0xFF0000u);
            EXPECT_EQ(p.palette[2], 0x00FF00u);
            EXPECT_EQ(p.palette[3], 0x0000FFu);
            EXPECT_EQ(p.filltransparency, 254u);
            EXPECT_EQ(p.shadowtransparency, 253u);
            EXPECT_EQ(p.bordertransparency, 252u);
        }
        FreeShapePens(&p);
    }
}

TEST(ShapePens, FormStyleBecomesLayerAttributes) {
    uint32_t pal[256] = {};
    shapetargetinfo rgb{nullptr, 0, 0}, pens4{pal, 2, 0};
    struct fcase {
        const char *name;
        uint32_t formstyle;
        int32_t fillstyle, linewidth, drawpen;
        uint32_t colour;
        const shapetargetinfo *target;
        int wanterr;
        int32_t wantborder, wantbordersize, wantshadow, wantline, wanttransparency;
        uint32_t wantcolour;
    };
    // An unfilled shape's line becomes a border of half its width, rounded down (5 / 2 = 2, 4 / 2
    // = 2), and the line width drops to 1. On an RGB target the top byte moves from the colour
    // into the transparency, 0x40FF0000 giving 0x40 and 0xFF0000; on a palette target the value
    // stays whole. Pen 9 is beyond the four pens, yet the border is already set when the error
    // returns.
    const fcase cases[] = {
        {"unfilled width 5", 1, FILLNONE, 5, 1, 0xFF0000, &rgb, 0, 1, 2, 0, 1, 0, 0xFF0000},
        {"filled width 5 stays", 1, FILLCOLOR, 5, 1, 0xFF0000, &rgb, 0, 0, 0, 0, 5, 0, 0xFF0000},
        {"edge and shadow", 1 | 32 | 64, FILLCOLOR, 1, 1, 0x00FF00, &rgb, 0, 1, 2, 1, 1, 0, 0x00FF00},
        {"translucent colour", 1, FILLCOLOR, 1, 1, 0x40FF0000, &rgb, 0, 0, 0, 0, 1, 0x40, 0xFF0000},
        {"translucent pen keeps its byte", 1, FILLCOLOR, 1, 1, 0x40000001, &pens4, 0, 0, 0, 0, 1, 0,
         0x40000001},
        {"unfilled pen beyond depth", 1, FILLNONE, 4, 9, 0, &pens4, ERR_PENRANGE, 1, 2, 0, 1, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        drawstyleinfo s;
        SetDefaultDrawStyle(&s);
        s.formstyle = c.formstyle, s.fillstyle = c.fillstyle, s.linewidth = c.linewidth,
        s.drawpen = c.drawpen;
        drawattrinfo a{};
        uint32_t colour = c.colour;
        EXPECT_EQ(MoveFormStyleToAttrs(&s, &a, PALETTEMODE_PEN, c.target, &colour), c.wanterr);
        EXPECT_EQ(a.border.enabled, c.wantborder);
        EXPECT_EQ(a.border.size, c.wantbordersize);
        EXPECT_EQ(a.shadow.enabled, c.wantshadow);
        EXPECT_EQ(s.linewidth, c.wantline);
        EXPECT_EQ(a.transparency, c.wanttransparency);
        EXPECT_EQ(colour, c.wantcolour);
        // Bits 32 and 64 ask for edge and shadow; once moved into the attributes, the style must
        // no longer carry them.
        EXPECT_EQ(s.formstyle & (32u | 64u), 0u);
    }
}

TEST(ShapePens, ShadowGeometryByDirection) {
    struct scase {
        int32_t dir, l, t, r, b, dw, dh;
    };
    // The offsets are the room the shadow takes at the left, top, right and bottom, so dw = l + r
    // and dh = t + b: northeast with size 4 has t = 4 and r = 4, and 10 x 20 becomes 14 x 24.
    // Direction 9 adds nothing.
    const scase cases[] = {
        {SHDWNORTH, 0, 4, 0, 0, 0, 4}, {SHDWNORTHEAST, 0, 4, 4, 0, 4, 4},
        {SHDWEAST, 0, 0, 4, 0, 4, 0},  {SHDWSOUTHEAST, 0, 0, 4, 4, 4, 4},
        {SHDWSOUTH, 0, 0, 0, 4, 0, 4}, {SHDWSOUTHWEST, 4, 0, 0, 4, 4, 4},
        {SHDWWEST, 4, 0, 0, 0, 4, 0},  {SHDWNORTHWEST, 4, 4, 0, 0, 4, 4},
        {9, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int32_t l, t, r, b, w = 10, h = 20;
        GetShadowOffsets(4, c.dir, &l, &t, &r, &b);
        if (c.dir < 8) {
            EXPECT_EQ((std::array<int32_t, 4>{l, t, r, b}), (std::array<int32_t, 4>{c.l, c.t, c.r, c.b}));
        }
        AddShadowExtent(c.dir, 4, &w, &h);
        EXPECT_EQ(w, 10 + c.dw) << c.dir;
        EXPECT_EQ(h, 20 + c.dh) << c.dir;
    }
    int32_t l = 1, t = 1;
    GetShadowOffsets(0, SHDWNORTHWEST, &l, &t, nullptr, nullptr);
    EXPECT_EQ(l + t, 0);
}

TEST(ShapePens, SmallDecisions) {
    drawattrinfo a{};
    EXPECT_TRUE(CanDrawDirectly(0, 0, FILLCOLOR, &a, 0));
    EXPECT_FALSE(CanDrawDirectly(1, 0, FILLCOLOR, &a, 0));
    EXPECT_FALSE(CanDrawDirectly(0, 0, FILLGRADIENT, &a, 0));
    EXPECT_FALSE(CanDrawDirectly(0, 0, FILLNONE, nullptr, SHAPERENDER_EFFECTS));
    EXPECT_FALSE(HasDrawEffects(nullptr));
    a.transparency = 3;
    EXPECT_TRUE(HasDrawEffects(&a));
    int32_t levels[4] = {-5, 0, 100, 250};
    ClampCornerLevels(levels);
    EXPECT_EQ((std::array<int32_t, 4>{levels[0], levels[1], levels[2], levels[3]}),
              (std::array<int32_t, 4>{0, 0, 100, 100}));
    uint32_t pal[256] = {};
    shapetargetinfo t{pal, 8, 0};
    EXPECT_TRUE(IsPaletteDrawTarget(&t, PALETTEMODE_PEN));
    EXPECT_FALSE(IsPaletteDrawTarget(&t, PALETTEMODE_REMAP));
}

TEST(ShapePens, PolygonAndPathPointsTurnAboutTheAnchor) {
    // A quarter turn about the centre of a 10 x 4 box.
    matrix2dinfo quarter{0, 1, -1, 0};
    int32_t v[6] = {0, 0, 9, 0, 9, 3};
    int32_t x, y, w, h;
    TransformPolygonPoints(&quarter, 10, 4, v, 3, 1, &x, &y, &w, &h, 0.5, 0.5);
    // (dx, dy) = p - (5, 2) maps to (-dy, dx) + (5, 2).
    EXPECT_EQ((std::array<int32_t, 4>{x, y, w, h}), (std::array<int32_t, 4>{4, -3, 4, 10}));
    // The corners land on (7, -3), (7, 6) and (4, 6). The least x and y are returned as the
    // position, the size counts both end pixels (7 - 4 + 1 = 4, 6 + 3 + 1 = 10), and the points
    // are stored relative to that position.
    EXPECT_EQ((std::array<int32_t, 6>{v[0], v[1], v[2], v[3], v[4], v[5]}),
              (std::array<int32_t, 6>{3, 0, 3, 9, 0, 9}));
    double d[4] = {0, 0, 10, 0};
    double mx, my, fw, fh;
    matrix2dinfo twice{2, 0, 0, 2};
    // The anchor lies at 0.5 * 10 = 5, so x = 0 goes to -5 and x = 10 to 15; the width is 20 + 1 =
    // 21.
    TransformPathPoints(&twice, d, 2, 0, 0, &mx, &my, &fw, &fh, 10, 0, 0.5, 0);
    EXPECT_EQ(mx, -5);
    EXPECT_EQ(fw, 21);
    // The points were changed in place, so this doubles a span that is already 20. With the two
    // arguments after the count set to 1, the width gains 65536 where it gained 1 before.
    TransformPathPoints(&twice, d, 2, 1, 1, &mx, &my, &fw, &fh, 10, 0, 0, 0);
    EXPECT_EQ(fw, 40 + 65536);
    EXPECT_EQ(d[0], 0);
    // Products beyond the 32-bit range are held to it.
    matrix2dinfo huge{1e300, 0, 0, 1};
    int32_t far[2] = {100, 0};
    // With 0 after the point count the point keeps its absolute position; made relative to the
    // minimum, a single point would end at 0.
    TransformPolygonPoints(&huge, 0, 0, far, 1, 0, &x, &y, &w, &h, 0, 0);
    EXPECT_EQ(far[0], INT32_MAX);
}

} // namespace
