// The brush commands' particular cases: palettes through the palette view, level readings, which
// look-ups refuse palette brushes, flood fills, transparency kinds, colour reduction, shadow and
// border brushes, distortions, pixel tables, single pixels and the geometry commands.
#include "brush_commands_fixture.h"

#include "core/attrs.h"
#include "gfx/geometry.h"

#include <algorithm>

namespace {

using Cases = BrushCommands;

// Passed to MakeRgb to choose what the top byte of the given pixels becomes, a mask bit or an
// alpha value.
constexpr int kMask = KS_TYPE_MASK, kAlpha = KS_TYPE_ALPHACHANNEL;

// Channel p moved toward c by floor((c - p) * level / 256), as the tint kernel does.
uint32_t Tinted(uint32_t p, uint32_t c, int level) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const int a = int(p >> shift & 0xFF), b = int(c >> shift & 0xFF);
        // Integer division cuts toward zero, so falling channels add 255 first to get the floor.
        // With d = -3 and level 127 the product is -381: (381 + 255) / 256 = 2 gives a step of -2,
        // where plain division would give -1.
        const int d = b - a, step = d >= 0 ? d * level / 256 : -((-d * level + 255) / 256);
        out |= uint32_t(a + step) << shift;
    }
    return out;
}

// Arguments are written as text: a leading $ passes a string, a leading @ passes the global of
// that name, and plain digits pass a number.
TEST_F(Cases, TintOfAPaletteBrushChangesThePaletteThroughOneView) {
    ASSERT_EQ(MakePens(1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}), 0);
    brusharrayinfo *b = Find(1);
    const std::vector<uint32_t> pens = Pens(1);
    // Copied by value, because the command rewrites the palette in place and Tinted needs the old
    // entry.
    const uint32_t before = b->palette[1];
    ASSERT_EQ(Run2("TintBrush", {"1", "16711680", "$50%"}), 0);
    EXPECT_EQ(b->palette[1], Tinted(before, 0xFF0000, 127)) << "50% of 255 is 127";
    EXPECT_EQ(Pens(1), pens) << "the pens stay";
    bitmapinfo *view = b->paletteview;
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(Run2("TintBrush", {"1", "255", "300"}), 0);
    EXPECT_EQ(b->paletteview, view) << "the view is made once";
    // A literal and not Tinted, whose formula can stop one short when a channel rises: from 0 to
    // 255 at level 255 the step is 255 * 255 / 256 = 254. The full level has to land on the colour
    // itself.
    EXPECT_EQ(b->palette[1], 0x0000FFu) << "level 300 acts as 255";
    EXPECT_EQ(b->palette[200], 0u) << "entries past 2^depth stay";
}

TEST_F(Cases, TheProcessingLookUpRefusesPaletteBrushes) {
    ASSERT_EQ(MakePens(1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}), 0);
    // ReplaceColors needs a real pair here. With an empty table it returns 0 before it looks up
    // the brush, and the refusal would not show.
    MakeNumbers("pairs", {1, 2});
    const std::vector<std::vector<std::string>> calls = {
        {"BlurBrush", "1"},
        {"EmbossBrush", "1"},
        {"EdgeBrush", "1"},
        {"SharpenBrush", "1"},
        {"CharcoalBrush", "1", "1"},
        {"OilPaintBrush", "1", "1"},
        {"SepiaToneBrush", "1", "9"},
        {"BrushToMonochrome", "1"},
        {"ReplaceColors", "1", "@pairs"},
        {"ChangeBrushTransparency", "1", "28"},
        {"InvertMask", "1"},
        {"InvertAlphaChannel", "1"},
        {"DeleteMask", "1"},
        {"DeleteAlphaChannel", "1"},
        {"ReduceAlphaChannel", "1", "9"},
    };
    // The first string is the command and the rest are its arguments. The brush exists throughout,
    // so the error is about its kind and not about a failed look-up.
    for (const auto &c : calls)
        EXPECT_EQ(Run2(c[0].c_str(), {c.begin() + 1, c.end()}), ERR_NOPALETTEIMAGE) << c[0];
    // The counter-example: inverting works on a palette brush, so the refusal belongs to the
    // commands listed and not to palette brushes as such.
    EXPECT_EQ(Run2("InvertBrush", {"1"}), 0);
}

TEST_F(Cases, ReplaceColorsIgnoresAlphaAndAnEmptyTableLooksNothingUp) {
    // Brush 99 is never made, so a look-up would fail; the 0 proves that the table is read first.
    MakeList("none", {});
    EXPECT_EQ(Run2("ReplaceColors", {"99", "@none"}), 0) << "returns before the look-up";
    // A -1 in the first place ends the list, so this table counts as empty although it has two
    // entries.
    MakeList("stop", {"-1", "5"});
    EXPECT_EQ(Run2("ReplaceColors", {"99", "@stop"}), 0);
    ASSERT_EQ(MakeRgb(1, 2, 1, {0xFF112233, 0xFF445566}), 0);
    // An alpha byte in the pixel word itself must not stop the match.
    bitmaplockinfo lock{};
    ASSERT_NE(LockBitmapPixels(Find(1)->rgb, 0, &lock), 0u);
    ASSERT_EQ(lock.bytesperpixel, 4u);
    // The byte outside the colour is the top one in ARGB32 and the lowest one otherwise. Setting
    // bits there leaves red, green and blue as they were, and the lock is given back before the
    // command needs the bitmap.
    reinterpret_cast<uint32_t *>(lock.pixels)[0] |= lock.pixelformat == PIXFMT_ARGB32 ? 0xAB000000u : 0xABu;
    UnlockBitmapPixels(&lock);
    // The numbers go in pairs of old and new colour: 0x112233 becomes green and 0x445566 becomes
    // blue.
    MakeNumbers("pairs", {0x112233, 0x00FF00, 0x445566, 0x0000FF});
    ASSERT_EQ(Run2("ReplaceColors", {"1", "@pairs"}), 0);
    EXPECT_EQ(Pixels(1), (std::vector<uint32_t>{0xFF00FF00, 0xFF0000FF}));
}

TEST_F(Cases, FloodFills) {
    // 5 x 3 white with a black column at x = 2.
    std::vector<uint32_t> p(15, 0xFFFFFFFF);
    for (int y = 0; y < 3; y++) p[size_t(y) * 5 + 2] = 0xFF000000;
    ASSERT_EQ(MakeRgb(1, 5, 3, p), 0);
    // With -1 as the border the fill spreads over pixels of the start pixel's own colour. From (0,
    // 0) it takes columns 0 and 1, and the black column keeps it from columns 3 and 4.
    ASSERT_EQ(Run2("FloodFill", {"1", "0", "0", "-1", "16711680"}), 0);
    const std::vector<uint32_t> filled = Pixels(1);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(filled[size_t(y) * 5 + 1], 0xFFFF0000u);
        EXPECT_EQ(filled[size_t(y) * 5 + 2], 0xFF000000u);
        EXPECT_EQ(filled[size_t(y) * 5 + 4], 0xFFFFFFFFu) << "beyond the start colour's area";
    }
    // A border colour: everything reached up to the black column, from the right.
    ASSERT_EQ(Run2("FloodFill", {"1", "4", "1", "0", "255"}), 0);
    EXPECT_EQ(Pixels(1)[4], 0xFF0000FFu);
    EXPECT_EQ(Pixels(1)[0], 0xFFFF0000u);

    Run([](vmstateinfo *S) {
        vm_PushString(S, "alphaopts");
        vm_NewTable(S);
        SetFieldInt(S, "alphachannel", 1);
        vm_SetTable(S, VM_GLOBALSINDEX);
        vm_PushString(S, "sourceopts");
        vm_NewTable(S);
        SetFieldInt(S, "alphachannel", 1);
        SetFieldInt(S, "colorsource", 1);
        vm_SetTable(S, VM_GLOBALSINDEX);
    });
    // Brush 1 was made without an alpha channel, so a fill aimed at one is a usage error.
    EXPECT_EQ(Run2("FloodFill", {"1", "0", "0", "-1", "9", "@alphaopts"}), ERR_WRONGUSAGE);

    // colorsource: the region of the RGB pixels goes into the alpha channel; the colours stay.
    std::vector<uint32_t> q(15, 0x00FFFFFF);
    for (int y = 0; y < 3; y++) q[size_t(y) * 5 + 2] = 0x00000000;
    ASSERT_EQ(MakeRgb(2, 5, 3, q, kAlpha), 0);
    ASSERT_EQ(Run2("FloodFill", {"2", "0", "0", "-1", "200", "@sourceopts"}), 0);
    const std::vector<uint32_t> a = Pixels(2);
    // 0xC8 is the fill value 200, expected in columns 0 and 1 alone; the low 24 bits must match
    // the source everywhere.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(a[size_t(y) * 5 + size_t(x)],
                      (x < 2 ? 0xC8000000u : 0u) | (q[size_t(y) * 5 + x] & 0xFFFFFF))
                << x << "," << y;
    // The fill value is an alpha level here, so 256 is one past the largest that fits a byte.
    EXPECT_EQ(Run2("FloodFill", {"2", "0", "0", "-1", "256", "@sourceopts"}), ERR_PENRANGE);
}

TEST_F(Cases, TransparencyKinds) {
    ASSERT_EQ(MakeRgb(1, 3, 1, {0xFF000001, 0x00000002, 0xFF000003}, kMask), 0);
    // Kept to show that asking for the kind a brush already has leaves the mask bitmap itself in
    // place, not an equal copy.
    bitmapinfo *mask = Find(1)->mask;
    const std::vector<uint32_t> before = Pixels(1);
    ASSERT_EQ(Run2("ChangeBrushTransparency", {"1", "28"}), 0);
    EXPECT_EQ(Find(1)->mask, mask);
    EXPECT_EQ(Pixels(1), before);
    // Here 28 asks for a mask and 30 for an alpha channel. The old kind is dropped when the new
    // one is made, so a brush does not end up with both.
    ASSERT_EQ(Run2("ChangeBrushTransparency", {"1", "30"}), 0);
    EXPECT_EQ(Find(1)->mask, nullptr);
    EXPECT_NE(Find(1)->alpha, nullptr);
    EXPECT_EQ(Pixels(1), before) << "set bits 255, clear bits 0";
    ASSERT_EQ(Run2("ChangeBrushTransparency", {"1", "28"}), 0);
    EXPECT_EQ(Pixels(1), before) << "alpha 255 gives a set bit";
    // This value asks for no transparency at all. Pixel 1 was hidden and now reads opaque with its
    // colour 2, so colours under hidden pixels survive the conversions.
    ASSERT_EQ(Run2("ChangeBrushTransparency", {"1", "4294967295"}), 0);
    EXPECT_EQ(Find(1)->mask, nullptr);
    EXPECT_EQ(Find(1)->depth, 24u);
    EXPECT_EQ(Pixels(1)[1], 0xFF000002u);
}

TEST_F(Cases, QuantizeKeepsAPaletteBrushThatFits) {
    ASSERT_EQ(MakePens(1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 15}), 0);
    brusharrayinfo *b = Find(1);
    ASSERT_EQ(b->depth, 4u);
    bitmapinfo *pens = b->pens;
    // Sixteen colours fit depth 4, which the brush already has, so even the pen bitmap stays the
    // same object.
    ASSERT_EQ(Run2("QuantizeBrush", {"1", "16"}), 0);
    EXPECT_EQ(b->pens, pens);
    EXPECT_EQ(b->depth, 4u);
    // Fewer colours: a palette brush again, of the depth that holds them.
    ASSERT_EQ(Run2("QuantizeBrush", {"1", "4"}), 0);
    EXPECT_NE(b->pens, nullptr);
    EXPECT_EQ(b->depth, 2u);
    // An RGB brush asked for a palette becomes a palette brush.
    ASSERT_EQ(MakeRgb(2, 8, 6, Ramp(8, 6)), 0);
    Run([](vmstateinfo *S) {
        vm_PushString(S, "opts");
        vm_NewTable(S);
        SetFieldInt(S, "colors", 8);
        SetFieldInt(S, "palette", 1);
        vm_SetTable(S, VM_GLOBALSINDEX);
    });
    // Eight colours need 3 bits. The RGB bitmap gives way to pens, so code that holds the old rgb
    // pointer must fetch it again.
    ASSERT_EQ(Run2("QuantizeBrush", {"2", "@opts"}), 0);
    EXPECT_NE(Find(2)->pens, nullptr);
    EXPECT_EQ(Find(2)->rgb, nullptr);
    EXPECT_EQ(Find(2)->depth, 3u);
}

TEST_F(Cases, ShadowAndBorderBrushes) {
    ASSERT_EQ(MakeRgb(1, 6, 4, Ramp(6, 4)), 0);
    ASSERT_EQ(Run2("CreateBorderBrush", {"2", "1", "65280", "3"}), 0);
    brusharrayinfo *border = Find(2);
    // The border of 3 is added on both sides: 6 + 2 * 3 = 12 wide and 4 + 2 * 3 = 10 high.
    EXPECT_EQ(border->width, 12);
    EXPECT_EQ(border->height, 10);
    EXPECT_EQ(border->alpha, nullptr) << "an opaque source gives a plain rectangle";
    const std::vector<uint32_t> all = Pixels(2);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint32_t v) { return v == 0xFF00FF00; }));

    // With nil in place of a number the new brush is known by a handle, which comes back as the
    // one result. The colour 2130706432 is 0x7F000000, black with 0x7F in the top byte.
    ASSERT_EQ(Run2("CreateShadowBrush", {"nil", "1", "2130706432", "2"}), 0);
    ASSERT_EQ(results, 1);
    EXPECT_EQ(vm_GetType(L, 1), VMT_LIGHTUSERDATA);
    ASSERT_EQ(Run2("CreateShadowBrush", {"1", "1", "0"}), ERR_WRONGUSAGE);
    // A size past the bitmap cap is refused before anything is made.
    EXPECT_EQ(Run2("CreateShadowBrush", {"3", "1", "0", "2000000000"}), ERR_MEM);
    EXPECT_EQ(Find(3), nullptr);
}

TEST_F(Cases, PerspectiveOntoTheOwnCornersChangesNothing) {
    ASSERT_EQ(MakeRgb(1, 8, 6, Ramp(8, 6)), 0);
    const std::vector<uint32_t> before = Pixels(1);
    // The four corners go round the brush: (0, 0), (8, 0), (8, 6), (0, 6). They are edges and not
    // pixel centres, hence 8 and 6 instead of 7 and 5.
    ASSERT_EQ(Run2("PerspectiveDistortBrush", {"1", "0", "0", "8", "0", "8", "6", "0", "6"}), 0);
    // The result's box has a transparent frame of one pixel around the unchanged picture.
    ASSERT_EQ(Find(1)->width, 10);
    ASSERT_EQ(Find(1)->height, 8);
    const std::vector<uint32_t> after = Pixels(1);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 10; x++) {
            // The picture starts at (1, 1) in the 10 x 8 result, so (x, y) maps back to (x - 1, y
            // - 1). In the frame just the alpha is checked; its colours are left open.
            const bool inside = x >= 1 && x <= 8 && y >= 1 && y <= 6;
            const uint32_t v = after[size_t(y) * 10 + size_t(x)];
            if (inside)
                EXPECT_EQ(v, before[size_t(y - 1) * 8 + size_t(x - 1)]) << x << "," << y;
            else
                EXPECT_EQ(v >> 24, 0u) << x << "," << y;
        }
}

TEST_F(Cases, PixelTablesRoundTrip) {
    std::vector<uint32_t> p = Ramp(4, 3);
    // Each pixel gets its own alpha, from 0 to 11 * 20 = 220, so a swapped or shifted pixel would
    // show up in the comparison.
    for (size_t i = 0; i < p.size(); i++) p[i] = (p[i] & 0xFFFFFF) | uint32_t(i * 20) << 24;
    ASSERT_EQ(MakeRgb(1, 4, 3, p, kAlpha), 0);
    const std::vector<uint32_t> out = Pixels(1);
    EXPECT_EQ(out, p);
    // Transparency mode: 255 minus the alpha value.
    ASSERT_EQ(Run2("BrushToRGBArray", {"1", "1"}), 0);
    Run([&](vmstateinfo *S) {
        // The table counts from 0, so entry 5 is pixel 5 with alpha 100, and transparency mode
        // gives 155.
        vm_RawGetIndex(S, 1, 5);
        EXPECT_EQ(uint32_t(vm_ToNumber(S, -1)) >> 24, 255u - 100u);
    });
    // Built from the pixels read before the transparency call, so the values hold alpha as the 30
    // in the next call expects.
    MakeNumbers("again", out);
    ASSERT_EQ(Run2("RGBArrayToBrush", {"2", "@again", "4", "3", "30"}), 0);
    EXPECT_EQ(Pixels(2), p);

    // One entry short: the error, and no brush of that number (the old one freed first).
    ASSERT_EQ(MakeRgb(3, 2, 2, {1, 2, 3, 4}), 0);
    MakeNumbers("short", {1, 2, 3});
    EXPECT_EQ(Run2("RGBArrayToBrush", {"3", "@short", "2", "2"}), ERR_NOTENOUGHPIXELS);
    EXPECT_EQ(Find(3), nullptr);
    // A string among the numbers is refused with its own error, again without leaving a brush
    // behind.
    MakeList("text", {"1", "$x", "3", "4"});
    EXPECT_EQ(Run2("RGBArrayToBrush", {"3", "@text", "2", "2"}), ERR_NUMCALLBACK);
    EXPECT_EQ(Find(3), nullptr);
}

TEST_F(Cases, SinglePixels) {
    ASSERT_EQ(MakeRgb(1, 4, 2, Ramp(4, 2), kMask), 0);
    const struct {
        std::vector<std::string> at;
        // The first three lie just outside a 4 x 2 brush and read as -1 twice, with no error. The
        // last is pixel 1 * 4 + 1 = 5, and its 1 means the mask shows it.
        double colour, transparency;
    } reads[] = {
        {{"4", "0"}, -1, -1},
        {{"0", "2"}, -1, -1},
        {{"-1", "0"}, -1, -1},
        {{"1", "1"}, double(Ramp(4, 2)[5] & 0xFFFFFF), 1},
    };
    for (const auto &r : reads) {
        ASSERT_EQ(Run2("ReadBrushPixel", {"1", r.at[0], r.at[1]}), 0);
        ASSERT_EQ(results, 2);
        EXPECT_EQ(Result(1), r.colour) << r.at[0] << "," << r.at[1];
        EXPECT_EQ(Result(2), r.transparency);
    }
    const std::vector<uint32_t> before = Pixels(1);
    EXPECT_EQ(Run2("WriteBrushPixel", {"1", "4", "0", "255"}), 0);
    EXPECT_EQ(Run2("WriteBrushPixel", {"1", "0", "-1", "255"}), 0);
    EXPECT_EQ(Pixels(1), before) << "outside writes nothing";
    // The colour is stored even though the pixel is hidden, which is why the read below still
    // gives 255.
    ASSERT_EQ(Run2("WriteBrushPixel", {"1", "2", "0", "255", "255"}), 0);
    ASSERT_EQ(Run2("ReadBrushPixel", {"1", "2", "0"}), 0);
    EXPECT_EQ(Result(1), 255);
    EXPECT_EQ(Result(2), 0) << "transparency 255 hides the pixel";
    ASSERT_EQ(Run2("WriteBrushPixel", {"1", "2", "0", "255", "0"}), 0);
    ASSERT_EQ(Run2("ReadBrushPixel", {"1", "2", "0"}), 0);
    EXPECT_EQ(Result(2), 1) << "transparency 0 shows it";
    // Position constants: CENTER of a 4 x 2 brush for an object of size 1.
    ASSERT_EQ(Run2("ReadBrushPixel", {"1", std::to_string(kPosCenter), "0"}), 0);
    // The centre is (4 - 1) / 2 = 1.5, cut to 1.
    EXPECT_EQ(Result(1), double(Ramp(4, 2)[1] & 0xFFFFFF));
    // Palette brushes: the pen and whether it is the transparent one.
    ASSERT_EQ(MakePens(2, 2, 1, {3, 4}, 4), 0);
    ASSERT_EQ(Run2("ReadBrushPixel", {"2", "1", "0"}), 0);
    EXPECT_EQ(Result(1), 4);
    // A 1 here marks the transparent pen, whereas for the mask brush above a 1 marks a visible
    // pixel.
    EXPECT_EQ(Result(2), 1);
}

TEST_F(Cases, PensAndMasks) {
    MakeNumbers("pens", {0, 5, 2, 1});
    ASSERT_EQ(Run2("PenArrayToBrush", {"1", "@pens", "2", "2"}), 0);
    EXPECT_EQ(Find(1)->depth, 3u) << "pens up to 5 need depth 3";
    // Pens have at most 8 bits, so 256 is the first value refused, and no brush is made.
    MakeNumbers("wide", {0, 256, 2, 1});
    EXPECT_EQ(Run2("PenArrayToBrush", {"2", "@wide", "2", "2"}), ERR_PENRANGE);
    EXPECT_EQ(Find(2), nullptr);
    ASSERT_EQ(Run2("SetBrushPen", {"1", "5", "1193046"}), 0);
    ASSERT_EQ(Run2("GetBrushPen", {"1", "5"}), 0);
    EXPECT_EQ(Result(), 0x123456);

    ASSERT_EQ(MakeRgb(3, 2, 1, {0xFF000001, 0xFF000002}), 0);
    // The key is set straight in the record without a mask being made, so DeleteMask has nothing
    // to delete but must still clear the key.
    Find(3)->transparent = 0x000002;
    ASSERT_EQ(Run2("DeleteMask", {"3"}), 0);
    EXPECT_EQ(Find(3)->transparent, 0xFFFFFFFFu) << "reset even without a mask";
}

TEST_F(Cases, PaletteBrushesMoveTheirPens) {
    // 4 x 4 pens in rows 1 2 3 4; pixelate 2: each 2 x 2 block takes its corner's pen.
    ASSERT_EQ(MakePens(1, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}), 0);
    ASSERT_EQ(Run2("PixelateBrush", {"1", "2"}), 0);
    EXPECT_EQ(Pens(1), (std::vector<uint32_t>{1, 1, 3, 3, 1, 1, 3, 3, 9, 9, 11, 11, 9, 9, 11, 11}));
    // A transparent corner keeps its block's pens.
    ASSERT_EQ(MakePens(2, 2, 2, {5, 6, 7, 8}, 5), 0);
    // The block's corner holds pen 5, the transparent one, so it is not spread over the other
    // three pixels.
    ASSERT_EQ(Run2("PixelateBrush", {"2", "2"}), 0);
    EXPECT_EQ(Pens(2), (std::vector<uint32_t>{5, 6, 7, 8}));
    // A swirl only moves pens: every pen it shows was in the brush.
    ASSERT_EQ(MakePens(3, 8, 8, std::vector<uint32_t>(64, 7)), 0);
    // A single 9 among 7s: blended or invented pens would show as some other number.
    ASSERT_EQ(Run2("WriteBrushPixel", {"3", "0", "0", "9"}), 0);
    ASSERT_EQ(Run2("SwirlBrush", {"3", "90"}), 0);
    for (uint32_t pen : Pens(3)) EXPECT_TRUE(pen == 7 || pen == 9) << pen;
    // A horizontal flip mirrors the rows.
    ASSERT_EQ(MakePens(4, 3, 1, {1, 2, 3}), 0);
    ASSERT_EQ(Run2("FlipBrush", {"4", "1"}), 0);
    EXPECT_EQ(Pens(4), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(Cases, ScaleBrush) {
    ASSERT_EQ(MakeRgb(1, 10, 5, Ramp(10, 5)), 0);
    brusharrayinfo *b = Find(1);
    bitmapinfo *rgb = b->rgb;
    ASSERT_EQ(Run2("ScaleBrush", {"1", "10", "5"}), 0);
    EXPECT_EQ(b->rgb, rgb) << "the same size keeps the bitmaps";
    // The size asked for is the current one, so this shows that the lock is checked before the
    // shortcut for equal sizes.
    b->lockcount = 1;
    EXPECT_EQ(Run2("ScaleBrush", {"1", "10", "5"}), ERR_LOCKEDOBJ);
    b->lockcount = 0;
    // Half of 10 is 5, and the height follows as 5 * 5 / 10 = 2.5.
    ASSERT_EQ(Run2("ScaleBrush", {"1", "$50%", std::to_string(kKeepAspectRatio)}), 0);
    EXPECT_EQ(b->width, 5);
    EXPECT_EQ(b->height, 3) << "2.5 rounds up";
    // The refusal comes before the brush is touched, so it keeps its size of 5.
    EXPECT_EQ(Run2("ScaleBrush", {"1", "40000", "40000"}), ERR_MEM);
    EXPECT_EQ(b->width, 5);
}

TEST_F(Cases, CropTrimAndRotate) {
    ASSERT_EQ(MakeRgb(1, 8, 6, Ramp(8, 6)), 0);
    ASSERT_EQ(Run2("CropBrush", {"1", std::to_string(kPosCenter), std::to_string(kPosCenter), "4", "2"}), 0);
    std::vector<uint32_t> centre;
    // Centring gives (8 - 4) / 2 = 2 across and (6 - 2) / 2 = 2 down, so columns 2 to 5 and rows 2
    // to 3 remain.
    for (int y = 2; y < 4; y++)
        for (int x = 2; x < 6; x++) centre.push_back(Ramp(8, 6)[size_t(y) * 8 + size_t(x)]);
    EXPECT_EQ(Pixels(1), centre);

    // A mask with every bit set: nothing to trim.
    ASSERT_EQ(MakeRgb(2, 5, 4, Ramp(5, 4), kMask), 0);
    // The two results are the offset of the kept part within the old brush, so nothing trimmed
    // reads as 0, 0.
    ASSERT_EQ(Run2("TrimBrush", {"2"}), 0);
    EXPECT_EQ(Result(1), 0);
    EXPECT_EQ(Result(2), 0);
    EXPECT_EQ(Find(2)->width, 5);
    // Only the pixel at (3, 2) visible.
    std::vector<uint32_t> one(20, 0);
    one[2 * 5 + 3] = 0xFF123456;
    ASSERT_EQ(MakeRgb(3, 5, 4, one, kAlpha), 0);
    ASSERT_EQ(Run2("TrimBrush", {"3"}), 0);
    EXPECT_EQ(Result(1), 3);
    EXPECT_EQ(Result(2), 2);
    EXPECT_EQ(Pixels(3), (std::vector<uint32_t>{0xFF123456}));
    // White but with alpha 0 throughout: visibility decides, not colour, and a brush with nothing
    // visible is an error instead of an empty result.
    ASSERT_EQ(MakeRgb(4, 5, 4, std::vector<uint32_t>(20, 0x00FFFFFF), kAlpha), 0);
    EXPECT_EQ(Run2("TrimBrush", {"4"}), ERR_TRANSBRUSH);

    // A quarter turn, even asked smooth, only moves pixels.
    ASSERT_EQ(MakeRgb(5, 8, 6, Ramp(8, 6)), 0);
    ASSERT_EQ(Run2("RotateBrush", {"5", "90", "1", "1", "1"}), 0);
    EXPECT_EQ(Find(5)->width, 6);
    EXPECT_EQ(Find(5)->height, 8);
    std::vector<uint32_t> turned = Pixels(5), original = Ramp(8, 6);
    // Sorting drops the positions, so this proves that the same pixels are all there, without
    // blending or loss; it does not pin down the direction of the turn.
    std::sort(turned.begin(), turned.end());
    std::sort(original.begin(), original.end());
    EXPECT_EQ(turned, original);
}

} // namespace
