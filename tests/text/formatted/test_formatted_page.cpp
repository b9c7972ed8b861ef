// A formatted page drawn by TextOut into a real bitmap and written as formatted_page.png in the
// build folder: styles, colours, a shadow, an edge, tab stops, a two-level list with roman and
// lettered bullets, justified and centred paragraphs, in topaz and in Vera.
#include "formattedfixture.h"

#include <set>

using namespace ftest;

namespace {

// Six blocks go one after another into a single canvas, each through a request of its own. The
// test then looks only at which colours occur in the picture, so the shapes and positions of the
// glyphs are not asserted.
TEST_F(Formatted, FormattedPageRendersEveryFeature) {
    constexpr int32_t kWidth = 640, kHeight = 560;
    fonttest::canvas page(kWidth, kHeight);
    // The background is none of the colours looked for at the end, so finding one of those means
    // that a block drew it.
    page.FillRGB(0x203040);
    fontinfo *vera = Vera(16), *topaz = Topaz();
    // The align and wrap values go unchanged into the request's align and rightmargin, while
    // listmode only decides whether the list fields are filled in.
    struct block {
        const char *text;
        fontinfo *font;
        int32_t y;
        uint32_t style;
        int32_t align, wrap;
        int listmode;
    };
    const block blocks[] = {
        {"[b]Bold[/b], [i]italic[/i], [u]underlined[/u] and [b][i][u]all three[/u][/i][/b] in topaz.", topaz,
         10, TEXTSTYLE_NORMAL, TEXTALIGN_LEFT, 0, 0},
        {"[color=$FF4040]Red[/color], [color=$40FF40]green[/color] and [color=$4080FF]blue[/color] words, "
         "[shadow=$90A0B0,3,3]a shadow[/shadow] and [edge=$FFC000,2]an edge[/edge].",
         vera, 30, TEXTSTYLE_ANTIALIAS, TEXTALIGN_LEFT, 0, 0},
        {"Name\tSize\tKind\nTopaz\t8\tbitmap\nVera Sans\t16\tscalable", vera, 70, TEXTSTYLE_ANTIALIAS,
         TEXTALIGN_LEFT, 0, 0},
        {"Fonts\n\tBitmap fonts\n\tScalable fonts\n\t\tVera Sans\n\t\tVera Serif\nStyles\n\tEmulated", vera,
         150, TEXTSTYLE_ANTIALIAS, TEXTALIGN_LEFT, 0, 1},
        {"Justified text fills every line to the right edge by widening the gaps between its words, "
         "except the last line of the paragraph, which keeps its natural gaps when they would grow too "
         "wide, as they would for this short line.",
         vera, 340, TEXTSTYLE_ANTIALIAS, TEXTALIGN_JUSTIFIED, 600, 0},
        {"A centred paragraph in topaz: each of its lines stands in the middle of the widest line of the "
         "block.",
         topaz, 450, TEXTSTYLE_NORMAL, TEXTALIGN_CENTER, 400, 0},
    };
    for (const block &b : blocks) {
        textlayoutinfo r = Request(b.text);
        r.style.font = b.font, r.style.style = b.style;
        r.align = b.align, r.rightmargin = b.wrap;
        // For the centred block 120 is (640 - 400) / 2, half of what its wrap of 400 leaves of the
        // page width.
        r.x = b.align == TEXTALIGN_CENTER ? 120 : 20, r.y = b.y;
        if (b.font == vera) r.tabcount = 2, r.tabs[0] = 140, r.tabs[1] = 220;
        if (b.listmode) {
            // The list text indents its lines by zero, one or two tabs, so bullets are set for
            // three levels.
            r.listmode = 1, r.listbullet[0] = BULLET_UROMAN, r.listbullet[1] = BULLET_LALPHASINGLE;
            r.listbullet[2] = BULLET_CIRCLE, r.listspacing[0] = 6, r.listindent[1] = 3;
            r.style.bulletcolor = 0xFFD040;
        }
        texttargetinfo t;
        t.rgb = page.bitmap, t.clip = {0, 0, kWidth, kHeight};
        ASSERT_EQ(RenderFormattedText(nullptr, &t, &r, KS_TYPE_TEXTOUT, 0, 0, nullptr), 0) << b.text;
    }
    // Saving comes before the colour checks, so the picture is there to look at when one of them
    // fails.
    ASSERT_TRUE(page.Save("formatted_page.png"));
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) colours.insert(page.At(x, y));
    // The match is exact: a blended edge pixel does not count, so at least one pixel must carry
    // the full colour.
    for (uint32_t c : {0xFF4040u, 0x40FF40u, 0x4080FFu, 0xFFC000u, 0xFFD040u, 0x90A0B0u, 0xFFFFFFu})
        EXPECT_TRUE(colours.count(c)) << std::hex << c;
}

} // namespace
