// The pixel plotter: blending per pixel format, clipping, mask and alpha planes, and the three
// drivers' positions and coverages. An alpha plane records what was plotted: with one, a pixel is
// stored unblended and its coverage goes to the plane.
#include "gfx/kernels/pixelformat.h"
#include "gfx/kernels/planes.h"
#include "gfx/raster/plotter.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Marks alpha bytes that nothing has plotted. A coverage of exactly 238 would look untouched, so
// expected values must avoid it.
constexpr uint8_t kUntouched = 0xEE;

// A 4-byte target of w x h pixels whose row 0 is `above` rows down in memory, so that rows
// -above.. exist; an alpha plane of the same shape records coverages.
struct canvas {
    int32_t w, h, above;
    // px is declared before alpha because alpha takes its size from px in the initialiser list.
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha;
    // Points into px and alpha of this object, so a copied canvas would still draw into the
    // original's buffers.
    plotpixelinfo info{};

    // The colour fields stay 0, so a pixel stored at full strength becomes 0 and differs from the
    // background 0x11223344.
    canvas(int32_t width, int32_t height, int32_t rowsabove = 0, bool clip = false)
        : w(width), h(height), above(rowsabove),
          px(static_cast<size_t>(width * (height + rowsabove)), 0x11223344), alpha(px.size(), kUntouched) {
        // Points at row 0, not at the start of the buffer: with 2 rows above, row -1 begins w
        // pixels into px.
        info.pixels = reinterpret_cast<uint8_t *>(px.data() + above * w);
        info.rowlength = w;
        info.bytesperpixel = 4;
        info.pixelformat = PIXFMT_ARGB32;
        info.alphaplane = alpha.data() + above * w;
        info.alpharowbytes = w;
        info.opacity = 255;
        info.coverage = 255;
        info.linewidth = 1;
        if (clip) {
            info.clipon = 1;
            // The rectangle starts at -above, so the extra rows count as visible too.
            info.clipx = 0, info.clipy = -above, info.clipwidth = w, info.clipheight = h + above;
        }
    }
    // Plotted positions and their coverages.
    std::map<std::pair<int, int>, int> Plotted() const {
        std::map<std::pair<int, int>, int> out;
        for (int y = -above; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Adding above turns a target row into a buffer row. A pixel plotted with coverage
                // 0 is still listed, unlike one that was skipped.
                uint8_t a = alpha[static_cast<size_t>((y + above) * w + x)];
                if (a != kUntouched) out[{x, y}] = a;
            }
        return out;
    }
};

using plotted = std::map<std::pair<int, int>, int>;

TEST(Plotter, AntialiasedLineSplitsEachStepBetweenTwoPixels) {
    canvas c(8, 4);
    // The line rises a quarter pixel per column. At x = 1 it lies at y = 0.25, so row 0 gets 191
    // and row 1 gets 64; each pair adds up to 255. The ends also plot a second pixel, with
    // coverage 0.
    DrawLinePixels(&c.info, 0, 0, 4, 1);
    EXPECT_EQ(c.Plotted(), (plotted{{{0, 0}, 255},
                                    {{0, 1}, 0},
                                    {{1, 0}, 191},
                                    {{1, 1}, 64},
                                    {{2, 0}, 127},
                                    {{2, 1}, 128},
                                    {{3, 0}, 63},
                                    {{3, 1}, 192},
                                    {{4, 1}, 255},
                                    {{4, 2}, 0}}));
    // The same line given backwards, and a y-major one.
    canvas back(8, 4);
    DrawLinePixels(&back.info, 4, 1, 0, 0);
    EXPECT_EQ(back.Plotted(), c.Plotted());
    canvas steep(4, 8);
    // Here y is the long direction, so the second pixel of each step lies one column to the right
    // instead of one row down.
    DrawLinePixels(&steep.info, 1, 4, 0, 0);
    EXPECT_EQ(steep.Plotted(), (plotted{{{0, 0}, 255},
                                        {{1, 0}, 0},
                                        {{0, 1}, 191},
                                        {{1, 1}, 64},
                                        {{0, 2}, 127},
                                        {{1, 2}, 128},
                                        {{0, 3}, 63},
                                        {{1, 3}, 192},
                                        {{1, 4}, 255},
                                        {{2, 4}, 0}}));
}

TEST(Plotter, OpacityScalesEveryCoverage) {
    canvas dot(4, 4);
    dot.info.opacity = 77;
    // A line of length 0 plots a single pixel, with no second one beside it, and its coverage is
    // the opacity.
    DrawLinePixels(&dot.info, 2, 1, 2, 1);
    EXPECT_EQ(dot.Plotted(), (plotted{{{2, 1}, 77}}));

    canvas c(4, 2);
    c.info.opacity = 100;
    const uint8_t plane[] = {200, 0, 255, 1};
    // 200 * 100 / 255 gives 78, and 255 gives 100. The byte 0 is skipped altogether, while the
    // byte 1 scales down to 0 but is still plotted.
    PlotPlanePixels(plane, 0, 1, &c.info, 4, 1, 4, 0);
    EXPECT_EQ(c.Plotted(), (plotted{{{0, 1}, 78}, {{2, 1}, 100}, {{3, 1}, 0}}));
    // On/off planes plot with the caller's coverage.
    canvas o(4, 2);
    o.info.coverage = 33;
    // With the last argument 1, each nonzero byte counts as on, so 200, 255 and 1 all plot with
    // 33.
    PlotPlanePixels(plane, 0, 0, &o.info, 4, 1, 4, 1);
    EXPECT_EQ(o.Plotted(), (plotted{{{0, 0}, 33}, {{2, 0}, 33}, {{3, 0}, 33}}));
}

TEST(Plotter, BlendsEveryFormatChannelByChannel) {
    // Channels 200 under a colour of 100: 150 at coverage 128, 199 at 1; the alpha byte ends 0.
    struct row {
        uint32_t format;
        int r, g, b, a; // bit positions
    } rows[] = {{PIXFMT_ARGB32, 16, 8, 0, 24},
                {PIXFMT_BGRA32, 8, 16, 24, 0},
                {PIXFMT_RGBA32, 24, 16, 8, 0},
                {PIXFMT_ABGR32, 0, 8, 16, 24},
                {PIXFMT_RGB24, 16, 8, 0, 24}}; // any other code: as ARGB32
    for (const auto &f : rows) {
        // The wanted values agree with old + ((new - old) * coverage >> 8), rounded down: -100 *
        // 128 / 256 is -50, giving 150, and -100 / 256 rounds to -1, giving 199.
        for (auto [k, want] : {std::pair{128, 150}, std::pair{1, 199}, std::pair{0, 200}}) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << " coverage " << k);
            auto pack = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
                return r << f.r | g << f.g | b << f.b | a << f.a;
            };
            // The alpha byte starts at 0xFF so that its clearing shows, even at coverage 0, where
            // the colour channels stay as they are.
            uint32_t px = pack(200, 210, 220, 0xFF);
            // There is no alpha plane here, so the pixel itself is blended. The opacity stays 0
            // and does not matter: PlotPixel takes the coverage as given.
            plotpixelinfo info{};
            info.pixels = reinterpret_cast<uint8_t *>(&px);
            info.rowlength = 1;
            info.bytesperpixel = 4;
            info.pixelformat = static_cast<int32_t>(f.format);
            info.red = 100, info.green = 110, info.blue = 120;
            info.coverage = k;
            PlotPixel(&info, 0, 0);
            // One wanted value serves all three channels because each starts exactly 100 above its
            // colour: 200 over 100, 210 over 110, 220 over 120.
            EXPECT_EQ(px, pack(want, want + 10, want + 20, 0));
        }
    }
    uint32_t black = 0xFF000000;
    plotpixelinfo info{};
    info.pixels = reinterpret_cast<uint8_t *>(&black);
    info.rowlength = info.fillrowlength = 1;
    info.bytesperpixel = 4;
    info.pixelformat = PIXFMT_ARGB32;
    info.red = 255;
    info.coverage = 128;
    // 255 * 128 / 256 rounds down to 127, which is 0x7F in the red byte.
    PlotPixel(&info, 0, 0);
    EXPECT_EQ(black, 0x007F0000u);
    // Coverage 255 stores the colour pixel as it is.
    info.colourpixel = 0xAB123456;
    // At full coverage the result comes from colourpixel, including its top byte 0xAB, and not
    // from the red, green and blue fields.
    info.coverage = 255;
    PlotPixel(&info, 0, 0);
    EXPECT_EQ(black, 0xAB123456u);
    // A fill raster gives the colour per pixel, and its channels end in the record.
    uint32_t fill = 0x00FF8040, target = 0x00000000;
    info.pixels = reinterpret_cast<uint8_t *>(&target);
    info.fillraster = reinterpret_cast<const uint8_t *>(&fill);
    info.coverage = 128;
    // Over a black target the fill's channels are halved: FF, 80 and 40 become 7F, 40 and 20. The
    // call overwrites red, green and blue, so a caller that needs its own colour later must set it
    // again.
    PlotPixel(&info, 0, 0);
    EXPECT_EQ(target, 0x007F4020u);
    EXPECT_EQ(info.red, 255);
    EXPECT_EQ(info.green, 128);
    EXPECT_EQ(info.blue, 64);
}

TEST(Plotter, BlendsTwoBytePixelsAsRGB565) {
    // 200 -> 200 & 0xF8 = 200 red and blue, 200 & 0xFC = 200 green; blended toward 100 at 128: 150,
    // stored as 144 / 148 / 144.
    auto rgb565 = [](uint32_t r, uint32_t g, uint32_t b) {
        // Red goes to bits 11 to 15, green to 5 to 10 and blue to 0 to 4; the masks drop the low
        // bits that do not fit.
        return (r & 0xF8) << 8 | (g & 0xFC) << 3 | b >> 3;
    };
    for (uint32_t format : {PIXFMT_RGB16, PIXFMT_BGR16, PIXFMT_RGB15, PIXFMT_RGB16PC}) {
        SCOPED_TRACE(format);
        // Starting from a converted pixel gives each format the same colour in its own layout.
        auto px = static_cast<uint16_t>(ConvertRGB565ToPixel16(format, rgb565(200, 200, 200)));
        plotpixelinfo info{};
        info.pixels = reinterpret_cast<uint8_t *>(&px);
        info.rowlength = 1;
        info.bytesperpixel = 2;
        info.pixelformat = static_cast<int32_t>(format);
        info.red = info.green = info.blue = 100;
        info.coverage = 128;
        PlotPixel(&info, 0, 0);
        uint32_t want = rgb565(150, 150, 150);
        // The wanted colour makes the same trip into the 15-bit format and back, so that what the
        // format drops is missing on both sides.
        if (format == PIXFMT_RGB15)
            want = ConvertPixel16ToRGB565(format, ConvertRGB565ToPixel16(format, want));
        EXPECT_EQ(ConvertPixel16ToRGB565(format, px), want);
    }
}

TEST(Plotter, WideLinesPlotRunsAcrossTheirDirection) {
    canvas diag(8, 8);
    DrawWideLinePixels(&diag.info, 0, 0, 3, 3);
    EXPECT_EQ(diag.Plotted(), (plotted{{{0, 0}, 255}, {{1, 1}, 255}, {{2, 2}, 255}, {{3, 3}, 255}}));

    // Width 3 around row 0 reaches row -1, which exists only because the canvas has rows above.
    canvas band(8, 4, 2, true);
    band.info.linewidth = 3;
    DrawWideLinePixels(&band.info, 5, 0, 0, 0);
    plotted want;
    for (int x = 0; x <= 5; x++)
        for (int y = -1; y <= 1; y++) want[{x, y}] = 255;
    EXPECT_EQ(band.Plotted(), want);

    canvas tall(6, 8, 0, true);
    // An even width has no middle: for width 2 at x = 3 the run covers columns 2 and 3, so the
    // extra pixel falls on the lower side.
    tall.info.linewidth = 2;
    tall.info.coverage = 90;
    DrawWideLinePixels(&tall.info, 3, 1, 3, 3);
    EXPECT_EQ(tall.Plotted(),
              (plotted{{{2, 1}, 90}, {{3, 1}, 90}, {{2, 2}, 90}, {{3, 2}, 90}, {{2, 3}, 90}, {{3, 3}, 90}}));

    canvas dot(4, 4);
    // A wide line of length 0 plots one pixel, whatever its width.
    dot.info.linewidth = 7;
    DrawWideLinePixels(&dot.info, 1, 2, 1, 2);
    EXPECT_EQ(dot.Plotted(), (plotted{{{1, 2}, 255}}));
}

TEST(Plotter, ClipRectangleAndClipMaskSkipPixelsEntirely) {
    canvas c(8, 3, 0, true);
    c.info.clipx = 2, c.info.clipy = 0, c.info.clipwidth = 4, c.info.clipheight = 3;
    // Mask bits count from the clip rectangle's left edge, high bit first. 0xA0 has its first and
    // third bits set, and with clipx = 2 these are target columns 2 and 4.
    const uint8_t clipmask[3] = {0xA0, 0xF0, 0x00}; // row 0: columns 2 and 4; row 1: 2..5; row 2: none
    c.info.clipmask = clipmask;
    c.info.clipmaskrowbytes = 1;
    std::vector<uint8_t> mask(3, 0);
    c.info.maskplane = mask.data();
    c.info.maskrowbytes = 1;
    std::vector<uint32_t> before = c.px;
    for (int y = 0; y < 3; y++) DrawWideLinePixels(&c.info, 0, y, 7, y);
    EXPECT_EQ(
        c.Plotted(),
        (plotted{{{2, 0}, 255}, {{4, 0}, 255}, {{2, 1}, 255}, {{3, 1}, 255}, {{4, 1}, 255}, {{5, 1}, 255}}));
    // The mask plane, by contrast, counts columns from the target's own left edge: columns 2 and 4
    // are 0x28, columns 2 to 5 are 0x3C.
    EXPECT_EQ(mask, (std::vector<uint8_t>{0x28, 0x3C, 0x00}));
    for (int i = 0; i < 24; i++) {
        bool hit = c.Plotted().count({i % 8, i / 8});
        // A plotted pixel now holds 0 instead of the background, so an unchanged value means that
        // the pixel was skipped in the colour buffer as well.
        EXPECT_EQ(c.px[static_cast<size_t>(i)] == before[static_cast<size_t>(i)], !hit) << i;
    }
}

TEST(Plotter, MaskModesChangeTheMaskPlaneAsTheyName) {
    struct row {
        int32_t mode;
        // Columns 0 to 3 are the high four bits, 1010 at the start: setting them gives F, clearing
        // gives 0 and inverting gives 5. The low four bits stay 0101 in each row, and modes 9 and
        // -1 change nothing.
        uint8_t after; // of 0b10100101 after plotting columns 0..3
    } rows[] = {{MASKVISIBLE, 0xF5},
                {MASKINVISIBLE, 0x05},
                {MASKVANILLACOPY, 0xF5},
                {MASKXOR, 0x55},
                {MASKAND, 0xA5},
                {MASKOR, 0xF5},
                {9, 0xA5},
                {-1, 0xA5}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        canvas c(8, 1);
        uint8_t mask = 0xA5;
        c.info.maskplane = &mask;
        c.info.maskrowbytes = 1;
        c.info.maskmode = r.mode;
        DrawWideLinePixels(&c.info, 0, 0, 3, 0);
        EXPECT_EQ(mask, r.after);
        // Plotting the same pixels a second time inverts them back to the starting mask.
        if (r.mode == MASKXOR) {
            DrawWideLinePixels(&c.info, 0, 0, 3, 0);
            EXPECT_EQ(mask, 0xA5);
        }
    }
}

TEST(Plotter, AlphaUnionCombinesCoverageWithTheExistingAlpha) {
    struct row {
        uint8_t m, existing;
        int want;
    } rows[] = {{128, 128, 192}, {255, 0, 255}, {1, 0, 1}, {100, 255, 255}, {128, 0, 128}, {0, 50, 50}};
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.m) << " over " << int(r.existing));
        canvas c(1, 1);
        c.alpha[0] = r.existing;
        c.info.alphaunion = 1;
        PlotPlanePixels(&r.m, 0, 0, &c.info, 1, 1, 1, 0);
        EXPECT_EQ(c.alpha[0], r.want);
    }
    // A fill alpha goes to the plane instead of the coverage.
    canvas f(2, 1);
    const uint8_t fillalpha[2] = {9, 10};
    // Alpha union is off here, so each fill alpha byte is stored whole; the coverages 200 and 100
    // do not scale it.
    f.info.fillalpha = fillalpha;
    f.info.fillalpharowbytes = 2;
    const uint8_t plane[2] = {200, 100};
    PlotPlanePixels(plane, 0, 0, &f.info, 2, 1, 2, 0);
    EXPECT_EQ(f.alpha, (std::vector<uint8_t>{9, 10}));
}

TEST(Plotter, OtherPixelWidthsKeepTheirPixelsButPlanesChange) {
    // Two rows of four 3-byte pixels. The colour 0xFFFFFF differs from the 0x5A filling, so a
    // pixel write would show.
    std::vector<uint8_t> rgb(4 * 3 * 2, 0x5A), mask(2, 0), alpha(8, kUntouched);
    plotpixelinfo info{};
    info.pixels = rgb.data();
    info.rowlength = 4;
    info.bytesperpixel = 3;
    info.pixelformat = PIXFMT_RGB24;
    info.colourpixel = 0xFFFFFF;
    info.opacity = 255;
    info.maskplane = mask.data();
    info.maskrowbytes = 1;
    info.alphaplane = alpha.data();
    info.alpharowbytes = 4;
    DrawLinePixels(&info, 0, 0, 3, 0);
    EXPECT_EQ(rgb, std::vector<uint8_t>(24, 0x5A));
    EXPECT_EQ(mask, (std::vector<uint8_t>{0xF0, 0xF0})); // also the coverage-0 pixels below
    EXPECT_EQ(alpha, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 0}));
}

TEST(Plotter, LinesBeyondTheFixedPointRangeDrawTheirVisiblePart) {
    // Without a clip rectangle: cut to the target's columns.
    canvas h(64, 16);
    DrawLinePixels(&h.info, -100000, 5, 100000, 5);
    plotted want;
    // Row 6 gets the second pixel of each antialiased step, with coverage 0 because the line lies
    // exactly on row 5.
    for (int x = 0; x < 64; x++) want[{x, 5}] = 255, want[{x, 6}] = 0;
    EXPECT_EQ(h.Plotted(), want);
    canvas hw(64, 16);
    DrawWideLinePixels(&hw.info, 100000, 5, -100000, 5);
    want.clear();
    // A wide line of width 1 plots no such second pixel, so row 6 stays out of the map.
    for (int x = 0; x < 64; x++) want[{x, 5}] = 255;
    EXPECT_EQ(hw.Plotted(), want);

    // With one: cut to it, whatever the ends.
    struct row {
        int32_t x1, y1, x2, y2;
    } rows[] = {{-100000, -100000, 100000, 100000},
                {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                {100000, 100000, -100000, -100000},
                {-40000, -40000, 40000, 40000}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.x1);
        canvas d(32, 32, 0, true);
        d.info.clipx = 4, d.info.clipy = 4, d.info.clipwidth = 20, d.info.clipheight = 20;
        DrawWideLinePixels(&d.info, r.x1, r.y1, r.x2, r.y2);
        want.clear();
        // The rectangle starts at 4 and is 20 wide, so the visible part is columns 4 to 23, and
        // cutting must not move the line off the diagonal.
        for (int i = 4; i < 24; i++) want[{i, i}] = 255;
        EXPECT_EQ(d.Plotted(), want);
        canvas a(32, 32, 0, true);
        a.info.clipx = 4, a.info.clipy = 4, a.info.clipwidth = 20, a.info.clipheight = 20;
        DrawLinePixels(&a.info, r.x1, r.y1, r.x2, r.y2);
        // Only the diagonal is checked, not the second pixels next to it. A missing position reads
        // as 0 from the map and fails the comparison.
        for (int i = 4; i < 24; i++) EXPECT_EQ(a.Plotted()[std::make_pair(i, i)], 255) << i;
    }
    // Far away and out of sight: nothing.
    canvas none(16, 16, 0, true);
    // The first line passes above the clip rectangle, the second lies wholly to the right of it.
    DrawLinePixels(&none.info, -90000, -5, 90000, -5);
    DrawWideLinePixels(&none.info, 50000, 3, 90000, 8);
    EXPECT_TRUE(none.Plotted().empty());
}

TEST(Plotter, SolidLinesGiveTheSamePixelsOnEveryPath) {
    // A clip mask of all ones sends every pixel through PlotPixel; without one, solid lines into
    // 4-byte pixels take the line's own loop. Both must give the same pixels and final coverage.
    struct row {
        int32_t x1, y1, x2, y2;
    } lines[] = {{0, 0, 30, 7},   {29, 1, 2, 18}, {5, 19, 6, 0},
                 {0, 10, 31, 10}, {3, 3, 17, 17}, {-40000, 2, 40000, 9}};
    // 4 bytes a row cover the 32 columns, for 20 rows.
    std::vector<uint8_t> ones(4 * 20, 0xFF);
    for (uint32_t format : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32})
        for (int32_t opacity : {255, 170, 3})
            for (bool clip : {false, true})
                for (const auto &l : lines) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " opacity " << opacity
                                                    << " clip " << clip << " line " << l.x1 << "," << l.y1);
                    std::vector<uint32_t> px[2];
                    int32_t coverage[2];
                    for (int way = 0; way < 2; way++) {
                        px[way].assign(32 * 20, 0x80604020);
                        plotpixelinfo info{};
                        info.pixels = reinterpret_cast<uint8_t *>(px[way].data());
                        info.rowlength = 32;
                        info.bytesperpixel = 4;
                        info.pixelformat = static_cast<int32_t>(format);
                        info.colourpixel = 0x00C0D0E0;
                        // These channels differ from those of colourpixel, so a path that mixed up
                        // the two sources would give other pixels.
                        info.red = 0x11, info.green = 0xEE, info.blue = 0x77;
                        info.opacity = opacity;
                        // The masked way has clipping on in each case. When clip is false its
                        // rectangle is the whole 32 x 20 target, so both ways may still draw the
                        // same pixels.
                        info.clipon = clip || way == 1;
                        info.clipx = clip ? 2 : 0, info.clipy = clip ? 1 : 0;
                        info.clipwidth = clip ? 25 : 32, info.clipheight = clip ? 16 : 20;
                        if (way == 1) info.clipmask = ones.data(), info.clipmaskrowbytes = 4;
                        DrawLinePixels(&info, l.x1, l.y1, l.x2, l.y2);
                        // Drawing leaves its last coverage in the record, and the line's own loop
                        // must leave the same value as PlotPixel does.
                        coverage[way] = info.coverage;
                    }
                    EXPECT_EQ(px[0], px[1]);
                    EXPECT_EQ(coverage[0], coverage[1]);
                }
}

} // namespace
