// Direct boxes: when a plain box goes straight into the target's planes, what it writes there, and
// that every case gives the same pixels as the general way through shape masks.
#include "draw/shapes/directbox.h"

#include "draw/shapes/shapepens.h"
#include "gfx/drivers.h"
#include "gfx/fills.h"
#include "gfx/kernels/planes.h"
#include "gfx/raster/shapemask.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 40 pixels fill exactly (40 + 7) / 8 = 5 mask bytes a row, so a mask row has no spare bits that
// could differ between two targets.
constexpr int32_t kW = 40, kH = 30;

// The kind decides which planes testtarget makes: colour alone, colour with mask, colour with
// alpha, or pens without any colour plane.
enum targetkind { RGBONLY, MASKED, ALPHA, PALETTE };

// One target: its planes, made fresh with a known background.
struct testtarget {
    boxtargetinfo info{};
    uint32_t palette[256];
    // Planes a kind does not have stay null from info's value initialisation, and Snapshot goes by
    // those nulls. info.palette points into this object and the destructor deletes the planes, so
    // a testtarget is built in place and must not be copied.
    explicit testtarget(targetkind kind) {
        for (int i = 0; i < 256; i++) palette[i] = static_cast<uint32_t>(i * 0x010203);
        info.kind = kind == ALPHA ? KS_TYPE_ALPHACHANNEL : KS_TYPE_BRUSH;
        info.width = kW, info.height = kH;
        info.runtimeplanevalue = -1;
        if (kind == PALETTE) {
            info.pens = CreateChunkyBitmap(kW, kH, 1);
            FillPlaneRect(info.pens, 0, 0, kW, kH, 9);
            info.palette = palette, info.depth = 8;
            return;
        }
        info.rgb = CreateRGBBitmap(kW, kH, 0, nullptr);
        FillRGBRect(info.rgb, 0, 0, kW, kH, 0x203040);
        if (kind == MASKED) info.mask = CreateMaskBitmap(info.rgb, kW, kH, 1, nullptr, 0);
        if (kind == ALPHA) {
            info.alpha = CreateAlphaBitmap(kW, kH, 1, nullptr, 0);
            // 17 is neither 0 nor 255, so a write of fully clear or fully opaque alpha shows
            // against the background.
            FillPlaneRect(info.alpha, 0, 0, kW, kH, 17);
        }
    }
    ~testtarget() { DeleteBitmapSet(&info.rgb, &info.mask, &info.alpha, &info.pens, nullptr); }

    // A failed lock gives 0xDEADBEEF, which cannot equal a real pixel because those are masked to
    // 24 bits. The row length counts 32-bit pixels here, not bytes. It needs a colour plane, so it
    // is not for PALETTE targets.
    uint32_t Pixel(int32_t x, int32_t y) {
        bitmaplockinfo lk{};
        if (!LockBitmapPixels(info.rgb, LOCKF_READONLY, &lk)) return 0xDEADBEEF;
        uint32_t v = reinterpret_cast<uint32_t *>(lk.pixels)[y * lk.rowlength + x] & 0xFFFFFF;
        UnlockBitmapPixels(&lk);
        return v;
    }
    // Copies just the first rowbytes of each row, because a row may be padded up to bpr and the
    // padding may hold anything. A failed lock gives an empty vector.
    static std::vector<uint8_t> PlaneBytes(bitmapinfo *plane, uint32_t rowbytes) {
        std::vector<uint8_t> out;
        uint8_t *p = nullptr;
        uint32_t bpr = 0;
        uintptr_t lock = LockPlanePixels(plane, &p, &bpr, 0);
        if (!lock) return out;
        for (int32_t y = 0; y < kH; y++) out.insert(out.end(), p + y * bpr, p + y * bpr + rowbytes);
        UnlockPlanePixels(lock);
        return out;
    }
    // Every plane's visible bytes, for comparison.
    std::vector<uint8_t> Snapshot() {
        // The order is colour, mask, alpha, pens, so two snapshots can be compared as long as both
        // targets are of the same kind. A MASKED target gives 40 * 30 * 4 + 5 * 30 = 4950 bytes.
        std::vector<uint8_t> out;
        if (info.rgb)
            for (int32_t y = 0; y < kH; y++)
                for (int32_t x = 0; x < kW; x++) {
                    uint32_t v = Pixel(x, y);
                    out.insert(out.end(), reinterpret_cast<uint8_t *>(&v),
                               reinterpret_cast<uint8_t *>(&v) + 4);
                }
        if (info.mask) {
            auto m = PlaneBytes(info.mask, (kW + 7) / 8);
            out.insert(out.end(), m.begin(), m.end());
        }
        for (bitmapinfo *plane : {info.alpha, info.pens})
            if (plane) {
                auto m = PlaneBytes(plane, kW);
                out.insert(out.end(), m.begin(), m.end());
            }
        return out;
    }
};

struct boxcase {
    const char *name;
    int32_t x, y, w, h;
    int32_t fillstyle;
    uint32_t colour; // top byte: transparency
    bool edge, shadow;
    bool clip; // clip rectangle (10, 5, 20, 20)
};

// The clip covers x 10 to 29 and y 5 to 24, so a box at (2, 8) of 16 x 8 keeps columns 10 to 17.
// The box at (30, 22) keeps 10 x 8 of its 20 x 20 pixels, and the one at (-5, -4) keeps 7 x 6. The
// frames one pixel high or wide have opposite sides that coincide, which would tint twice if each
// side were blended by itself.
const boxcase kBoxes[] = {
    {"filled", 5, 4, 12, 9, FILLCOLOR, 0xFF0000, false, false, false},
    {"unfilled", 5, 4, 12, 9, FILLNONE, 0x00FF00, false, false, false},
    {"translucent fill", 3, 3, 20, 10, FILLCOLOR, 0x800000FF, false, false, false},
    {"translucent frame", 3, 3, 20, 10, FILLNONE, 0x40FFFF00, false, false, false},
    {"translucent frame one pixel high", 3, 3, 20, 1, FILLNONE, 0x40FFFF00, false, false, false},
    {"translucent frame one pixel wide", 3, 3, 1, 7, FILLNONE, 0x40FFFF00, false, false, false},
    {"unfilled half outside the clip", 2, 8, 16, 8, FILLNONE, 0xFFFFFF, false, false, true},
    {"filled half outside the clip", 2, 8, 16, 8, FILLCOLOR, 0x123456, false, false, true},
    {"past the bottom right", 30, 22, 20, 20, FILLCOLOR, 0xABCDEF, false, false, false},
    {"past the top left, unfilled", -5, -4, 12, 10, FILLNONE, 0xABCDEF, false, false, false},
    {"edge and shadow", 6, 5, 10, 8, FILLCOLOR, 0x00FF00, true, true, false},
    {"edge, unfilled", 6, 5, 10, 8, FILLNONE, 0x00FF00, true, false, false},
    {"one pixel", 7, 7, 1, 1, FILLCOLOR, 0xFF00FF, false, false, false},
};

// The returned request points at the caller's style, which therefore has to outlive it. Defaults
// are set first so that the case's own values replace them; border and shadow sizes are filled in
// even when their form style bits are off.
shapedrawinfo MakeRequest(const boxcase &c, drawstyleinfo *style) {
    shapedrawinfo rq{};
    SetBoxRequest(&rq, c.w, c.h, nullptr);
    SetDefaultDrawStyle(style);
    style->drawpen = 5;
    style->formstyle =
        1u | (c.edge ? uint32_t{FORMSTYLE_EDGE} : 0u) | (c.shadow ? uint32_t{FORMSTYLE_SHADOW} : 0u);
    style->fillstyle = c.fillstyle;
    style->bordercolor = 0x112233, style->bordersize = 2;
    style->shadowcolor = 0x445566, style->shadowsize = 3, style->shadowdir = SHDWSOUTHEAST;
    ApplyRequestStyle(&rq, style, c.colour);
    rq.style = style;
    rq.palettemode = PALETTEMODE_PEN;
    rq.bitmapx = c.x, rq.bitmapy = c.y;
    return rq;
}

class DirectBoxTest : public ::testing::Test {
protected:
    void SetUp() override { SetShapeMaskModuleFolder(KS_TEST_BINARY_DIR); }
};

// Each case is drawn into two fresh targets of one kind, by DrawDirectBox and by
// ComposeBoxRequest, and whole snapshots are compared, so a stray write outside the box fails as
// well.
TEST_F(DirectBoxTest, BothPathsGiveIdenticalPixels) {
    for (targetkind kind : {RGBONLY, MASKED, ALPHA, PALETTE}) {
        for (const auto &c : kBoxes) {
            SCOPED_TRACE(std::string(c.name) + " on target " + std::to_string(kind));
            drawstyleinfo style;
            shapedrawinfo rq = MakeRequest(c, &style);
            testtarget direct(kind), general(kind);
            for (testtarget *t : {&direct, &general})
                if (c.clip)
                    t->info.clipon = 1, t->info.clipx = 10, t->info.clipy = 5, t->info.clipwidth = 20,
                    t->info.clipheight = 20;
            int r = DrawDirectBox(nullptr, &rq, &direct.info);
            // Pens take no edge or shadow directly: the direct call has to hand these back, and
            // there is then no direct picture to compare.
            bool general_only = kind == PALETTE && (c.edge || c.shadow);
            if (general_only) {
                EXPECT_EQ(r, kDirectBoxGeneral);
                continue;
            }
            ASSERT_EQ(r, 0);
            ASSERT_EQ(ComposeBoxRequest(&rq, &general.info), 0);
            EXPECT_EQ(direct.Snapshot(), general.Snapshot());
        }
    }
}

TEST_F(DirectBoxTest, RedBoxIntoAMaskedBrushSetsTheMaskWithVanillaCopy) {
    testtarget t(MASKED);
    // Bits already set elsewhere stay; the runtime's mask mode is not asked for a colour target.
    ApplyMaskModeRect(t.info.mask, 0, 0, 2, 2, MASKVISIBLE);
    t.info.runtimemaskmode = MASKINVISIBLE;
    drawstyleinfo style;
    shapedrawinfo rq = MakeRequest({"red", 4, 6, 10, 5, FILLCOLOR, 0xFF0000, false, false, false}, &style);
    ASSERT_EQ(DrawDirectBox(nullptr, &rq, &t.info), 0);
    auto mask = testtarget::PlaneBytes(t.info.mask, (kW + 7) / 8);
    // The leftmost pixel is the highest bit of its byte: x = 4 is bit 3 of byte 0, and x = 13 is
    // bit 2 of byte 1.
    auto bit = [&](int x, int y) { return (mask[y * ((kW + 7) / 8) + x / 8] >> (7 - x % 8)) & 1; };
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            bool inbox = x >= 4 && x < 14 && y >= 6 && y < 11;
            EXPECT_EQ(bit(x, y), (inbox || (x < 2 && y < 2)) ? 1 : 0) << x << "," << y;
            EXPECT_EQ(t.Pixel(x, y), inbox ? 0xFF0000u : 0x203040u) << x << "," << y;
        }
    // The target also reports the rectangle that was drawn, which for a box wholly inside is the
    // box itself.
    EXPECT_EQ((std::array<int32_t, 4>{t.info.drawnx, t.info.drawny, t.info.drawnwidth, t.info.drawnheight}),
              (std::array<int32_t, 4>{4, 6, 10, 5}));
}

TEST_F(DirectBoxTest, UnfilledBoxHalfOutsideTheClipDrawsOnlyItsVisibleSides) {
    testtarget t(RGBONLY);
    // The frame spans x 4 to 15 and y 4 to 11, and the clip starts at x = 10. Column 10 is the
    // first visible one but not a side of the box, so it may hold just the top and bottom rows; a
    // frame built from the clipped rectangle would wrongly paint all of it.
    t.info.clipon = 1, t.info.clipx = 10, t.info.clipy = 0, t.info.clipwidth = 30, t.info.clipheight = 30;
    drawstyleinfo style;
    shapedrawinfo rq = MakeRequest({"frame", 4, 4, 12, 8, FILLNONE, 0xFFFFFF, false, false, false}, &style);
    ASSERT_EQ(DrawDirectBox(nullptr, &rq, &t.info), 0);
    for (int y = 4; y < 12; y++) EXPECT_EQ(t.Pixel(10, y), (y == 4 || y == 11) ? 0xFFFFFFu : 0x203040u) << y;
    EXPECT_EQ(t.Pixel(15, 8), 0xFFFFFFu); // right side
    EXPECT_EQ(t.Pixel(9, 4), 0x203040u);  // clipped away
}

TEST_F(DirectBoxTest, TranslucentFrameTintsEachPixelOnce) {
    testtarget t(RGBONLY);
    drawstyleinfo style;
    shapedrawinfo rq = MakeRequest({"frame", 2, 2, 6, 5, FILLNONE, 0x80FFFFFF, false, false, false}, &style);
    ASSERT_EQ(DrawDirectBox(nullptr, &rq, &t.info), 0);
    // The middle of the top side belongs to one side alone, so it shows a single blend. The four
    // corners, where two sides meet, must have that same colour.
    uint32_t once = t.Pixel(4, 2);
    EXPECT_NE(once, 0x203040u);
    for (auto [x, y] : {std::pair{2, 2}, {7, 2}, {2, 6}, {7, 6}, {2, 4}, {7, 4}, {4, 6}})
        EXPECT_EQ(t.Pixel(x, y), once) << x << "," << y;
    EXPECT_EQ(t.Pixel(4, 4), 0x203040u);
}

TEST_F(DirectBoxTest, WhichBoxesGoTheGeneralWay) {
    struct gcase {
        const char *name;
        boxcase box;
        int corner;
        bool antialias;
        int want;
    };
    // The gradient at x = 5 starts left of the clip at 10 and is handed back, while the one at
    // (12, 6) ends at (23, 14), inside the clip. A box entirely outside is a success with nothing
    // to draw, not a case for the general way.
    const gcase cases[] = {
        {"gradient clipped on the left",
         {"", 5, 4, 12, 9, FILLGRADIENT, 0, false, false, true},
         0,
         false,
         kDirectBoxGeneral},
        {"gradient inside", {"", 12, 6, 12, 9, FILLGRADIENT, 0, false, false, true}, 0, false, 0},
        {"rounded corner",
         {"", 5, 4, 12, 9, FILLCOLOR, 0, false, false, false},
         30,
         false,
         kDirectBoxGeneral},
        {"anti-aliased", {"", 5, 4, 12, 9, FILLCOLOR, 0, false, false, false}, 0, true, kDirectBoxGeneral},
        {"translucent with an edge",
         {"", 5, 4, 12, 9, FILLCOLOR, 0x40000000, true, false, false},
         0,
         false,
         kDirectBoxGeneral},
        {"entirely outside", {"", 200, 300, 12, 9, FILLCOLOR, 0, false, false, false}, 0, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testtarget t(RGBONLY);
        if (c.box.clip)
            t.info.clipon = 1, t.info.clipx = 10, t.info.clipy = 5, t.info.clipwidth = 20,
            t.info.clipheight = 20;
        auto before = t.Snapshot();
        drawstyleinfo style;
        shapedrawinfo rq = MakeRequest(c.box, &style);
        // One non-zero corner is enough to make the box a rounded one.
        rq.corners[1] = c.corner;
        rq.antialias = c.antialias;
        EXPECT_EQ(DrawDirectBox(nullptr, &rq, &t.info), c.want);
        // A box handed back must leave the target untouched, since the caller then draws it the
        // general way over the same pixels. The inside gradient is the one case here that does
        // write.
        if (c.want != 0 || c.box.x >= kW) {
            EXPECT_EQ(t.Snapshot(), before); // nothing written
        }
    }
}

TEST_F(DirectBoxTest, AGradientCutOnTheLeftKeepsItsOriginAtTheBoxEdge) {
    drawstyleinfo style;
    shapedrawinfo rq = MakeRequest({"", 4, 4, 24, 10, FILLGRADIENT, 0, false, false, false}, &style);
    // These are set after MakeRequest, which resets the style to defaults, and reach the request
    // through its style pointer.
    style.gradient.startcolor = 0xFF0000, style.gradient.endcolor = 0x0000FF;
    style.gradient.angle = 90; // across the box, so that a cut on the left would show
    testtarget whole(RGBONLY), cut(RGBONLY);
    ASSERT_EQ(DrawDirectBox(nullptr, &rq, &whole.info), 0); // inside: drawn directly
    cut.info.clipon = 1, cut.info.clipx = 12, cut.info.clipy = 0, cut.info.clipwidth = 28,
    cut.info.clipheight = 30;
    // The refusal leaves the target as it was, so the same target can be composed into next.
    ASSERT_EQ(DrawDirectBox(nullptr, &rq, &cut.info), kDirectBoxGeneral);
    ASSERT_EQ(ComposeBoxRequest(&rq, &cut.info), 0);
    for (int y = 4; y < 14; y++) {
        EXPECT_EQ(cut.Pixel(11, y), 0x203040u) << y; // clipped away
        for (int x = 12; x < 28; x++) EXPECT_EQ(cut.Pixel(x, y), whole.Pixel(x, y)) << x << "," << y;
    }
    // Without a real change of colour across the box, the comparison above would hold for a
    // wrongly placed gradient too.
    EXPECT_NE(whole.Pixel(12, 8), whole.Pixel(27, 8)); // a gradient across the box
}

} // namespace
