// The formatted-text engine: the tag language, line layout (wrap, soft hyphens, tabs, alignment),
// lists and bullets, styled runs with their emulated styles, shadows and borders, and the direct
// path against the general path, all rendered through the real fonts into real bitmaps.
#include "formattedfixture.h"

#include <algorithm>

#include "text/formatted/texttags.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ftest;

namespace {

// ---- Tags ----

struct tagcase {
    const char *text;
    int raw;
    int error;
    const char *same; // when set: the text renders the same pixels as this one with raw 1
};

TEST_F(Formatted, TagsParseOrFailWithTheirCodes) {
    const tagcase cases[] = {
        {"[[b]]", 0, 0, "[b]"},
        {"a]b", 0, ERR_TEXTSYNTAX, nullptr},
        {"a]b", 1, 0, "a]b"},
        {"[[b]]", 1, 0, "[[b]]"},
        {"[bold]", 0, ERR_UNKTEXTFMT, nullptr},
        {"[b x]", 0, ERR_SQBRACKETCLOSE, nullptr},
        {"[x]", 0, ERR_UNKTEXTFMT, nullptr},
        {"[ix]", 0, ERR_UNKTEXTFMT, nullptr},
        {"[colorful=1]", 0, ERR_TEXTARG, nullptr},
        {"[color]", 0, ERR_TEXTARG, nullptr},
        {"[color=\"1\"]a", 0, ERR_VALUEEXPECTED, nullptr},
        {"[color=zz]a", 0, ERR_VALUEEXPECTED, nullptr},
        {"[edge=$FF0000,9]a", 0, ERR_WRONGUSAGE, nullptr},
        {"[shadow=0,65]a", 0, ERR_WRONGUSAGE, nullptr},
        {"[shadow=0,0]a", 0, ERR_WRONGUSAGE, nullptr},
        {"[/color]a", 0, ERR_TEXTSYNTAX, nullptr},
        {"[bulletcolor=1][/bulletcolor]", 0, ERR_TEXTSYNTAX, nullptr},
        {"[/bulletcolor]", 0, ERR_TEXTSYNTAX, nullptr},
        {"[pen=1]a", 0, ERR_PALETTEMODE, nullptr},
        {"[bulletpen=1]a", 0, ERR_PALETTEMODE, nullptr},
        {"[exx]a", 0, ERR_UNKTEXTFMT, nullptr},
        {"[color=1", 0, ERR_SQBRACKETCLOSE, nullptr},
        {"[b]a[ / b ]", 0, 0, nullptr},
        {"[shadow]a", 0, 0, nullptr},
        {"[shadow=$000000 , 3 , 5]a", 0, 0, nullptr},
        {"[border=$FF,8]a", 0, 0, nullptr},
        {"[COLOR=%101]a[/Color]", 0, 0, nullptr},
    };
    for (const tagcase &c : cases) {
        textlayoutinfo r = Request(c.text);
        picture p;
        EXPECT_EQ(Object(r, &p, c.raw), c.error) << c.text << " raw " << c.raw;
        if (!c.same || c.error) continue;
        textlayoutinfo plain = Request(c.same);
        picture q;
        ASSERT_EQ(Object(plain, &q, 1), 0);
        EXPECT_EQ(p.width, q.width) << c.text;
        EXPECT_EQ(p.alpha, q.alpha) << c.text;
    }
}

struct stylecase {
    const char *tag;
    uint32_t style;
    uint32_t shadowcolor;
    int32_t shadowsize, shadowdir, bordersize;
    uint32_t bordercolor;
};

TEST_F(Formatted, TagsSetTheStyleAndKeepWhatTheyDoNotName) {
    // The base style: shadow 0x000000 size 4 south-east, border 0x0093DD size 2.
    const stylecase cases[] = {
        {"[b]", TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD, 0, 4, 3, 2, 0x0093DD},
        {"[B]", TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD, 0, 4, 3, 2, 0x0093DD},
        {"[ u ]", TEXTSTYLE_NORMAL | TEXTSTYLE_UNDERLINED, 0, 4, 3, 2, 0x0093DD},
        {"[/ i]", TEXTSTYLE_NORMAL, 0, 4, 3, 2, 0x0093DD},
        {"[shadow]", TEXTSTYLE_NORMAL | TEXTSTYLE_SHADOW, 0, 4, 3, 2, 0x0093DD},
        {"[shadow=$112233,3]", TEXTSTYLE_NORMAL | TEXTSTYLE_SHADOW, 0x112233, 3, 3, 2, 0x0093DD},
        {"[shadow=$000000 , 3 , 5]", TEXTSTYLE_NORMAL | TEXTSTYLE_SHADOW, 0, 3, 5, 2, 0x0093DD},
        {"[shadow=1,2,$107]", TEXTSTYLE_NORMAL | TEXTSTYLE_SHADOW, 1, 2, 7, 2, 0x0093DD},
        {"[edge=$FF0000]", TEXTSTYLE_NORMAL | TEXTSTYLE_EDGE, 0, 4, 3, 2, 0xFF0000},
        {"[border=$FF0000,8]", TEXTSTYLE_NORMAL | TEXTSTYLE_EDGE, 0, 4, 3, 8, 0xFF0000},
        {"[/shadow]", TEXTSTYLE_NORMAL, 0, 4, 3, 2, 0x0093DD},
    };
    for (const stylecase &c : cases) {
        textstateinfo s = Request("").style;
        textcolorstack stack;
        int32_t seen = 0;
        size_t used = 0;
        ASSERT_EQ(ParseTextTag(nullptr, c.tag, &s, &stack, 0, &seen, &used), 0) << c.tag;
        EXPECT_EQ(used, strlen(c.tag)) << c.tag;
        EXPECT_EQ(s.style, c.style) << c.tag;
        EXPECT_EQ(s.shadowcolor, c.shadowcolor) << c.tag;
        EXPECT_EQ(s.shadowsize, c.shadowsize) << c.tag;
        EXPECT_EQ(s.shadowdir, c.shadowdir) << c.tag;
        EXPECT_EQ(s.bordersize, c.bordersize) << c.tag;
        EXPECT_EQ(s.bordercolor, c.bordercolor) << c.tag;
    }
}

TEST_F(Formatted, NestedColoursReturnToTheEnclosingColour) {
    // Any nesting depth: the stack grows with the text.
    std::string text;
    for (int i = 0; i < 200; i++) text += "[color=" + std::to_string(i + 1) + "]";
    text += "a";
    for (int i = 0; i < 199; i++) text += "[/color]";
    text += "x[color=$FF0000]b[color=$00FF00]c[/color]d[/color]e";
    textlayoutinfo r = Request(text.c_str());
    picture p;
    ASSERT_EQ(Object(r, &p), 0);
    ASSERT_FALSE(p.coverageonly);
    // Each character of topaz is 8 pixels wide; find a lit pixel of each cell.
    auto cellcolour = [&](int cell) {
        for (int32_t y = 0; y < p.height; y++)
            for (int32_t x = cell * 8; x < cell * 8 + 8; x++)
                if (p.A(x, y)) return p.C(x, y);
        return 0xDEADu;
    };
    EXPECT_EQ(cellcolour(0), 200u);      // a in the innermost colour
    EXPECT_EQ(cellcolour(1), 1u);        // x after 199 closings
    EXPECT_EQ(cellcolour(2), 0xFF0000u); // b
    EXPECT_EQ(cellcolour(3), 0x00FF00u); // c
    EXPECT_EQ(cellcolour(4), 0xFF0000u); // d back in red
    EXPECT_EQ(cellcolour(5), 1u);        // e back in the colour around the red one
    EXPECT_EQ(r.tagsseen, 1);
}

TEST_F(Formatted, BoldTagDrawsTheSmearedGlyph) {
    textlayoutinfo plain = Request("x"), bold = Request("[B]x[/b]");
    picture p, b;
    ASSERT_EQ(Object(plain, &p), 0);
    ASSERT_EQ(Object(bold, &b), 0);
    for (int32_t y = 0; y < p.height; y++)
        for (int32_t x = 0; x < b.width; x++) {
            bool lit = (x < p.width && p.A(x, y)) || (x > 0 && x - 1 < p.width && p.A(x - 1, y));
            EXPECT_EQ(b.A(x, y) != 0, lit) << x << "," << y;
        }
}

// ---- Layout ----

// The texts of the runs line by line, lines separated by '|'.
std::string Lines(const textblockinfo &b) {
    std::string out;
    int32_t y = b.runs.empty() ? 0 : b.runs[0].y;
    for (const textruninfo &r : b.runs) {
        if (r.y != y) out += '|', y = r.y;
        out += r.text;
    }
    return out;
}

struct wrapcase {
    const char *text;
    int32_t encoding;
    int32_t wrap;
    int32_t align;
    const char *lines;
};

TEST_F(Formatted, WordsWrapAtTheWrapWidth) {
    const wrapcase cases[] = {
        // A word longer than the wrap width stands alone; the next word starts a new line.
        {"ab abcdefghij cd", ENCODING_ISO8859_1, 40, TEXTALIGN_LEFT, "ab |abcdefghij |cd"},
        {"abcdefghij cd", ENCODING_ISO8859_1, 40, TEXTALIGN_LEFT, "abcdefghij |cd"},
        {"abcdefghij cd", ENCODING_ISO8859_1, 40, TEXTALIGN_CENTER, "abcdefghij|cd"},
        {"aa bb cc", ENCODING_ISO8859_1, 0, TEXTALIGN_LEFT, "aa bb cc"},
        {"aa bb cc", ENCODING_ISO8859_1, 48, TEXTALIGN_LEFT, "aa bb |cc"},
        // Trailing blanks go when the line is not left-aligned.
        {"aa bb cc", ENCODING_ISO8859_1, 48, TEXTALIGN_RIGHT, "aa bb|cc"},
        // A soft hyphen breaks inside the word and shows its hyphen only at the break.
        {"abc\xC2\xAD"
         "def",
         ENCODING_UTF8, 0, TEXTALIGN_LEFT, "abcdef"},
        {"abc\xC2\xAD"
         "def",
         ENCODING_UTF8, 40, TEXTALIGN_LEFT, "abc-|def"},
        {"abc\xE2\x80\x8B"
         "def",
         ENCODING_UTF8, 40, TEXTALIGN_LEFT, "abc|def"},
        // Without tab stops TextOut takes a TAB as a blank.
        {"a\tb", ENCODING_ISO8859_1, 0, TEXTALIGN_LEFT, "a b"},
        {"a\nb\r\nc", ENCODING_ISO8859_1, 0, TEXTALIGN_LEFT, "a|b|c"},
    };
    for (const wrapcase &c : cases) {
        textlayoutinfo r = Request(c.text, c.encoding);
        r.rightmargin = c.wrap;
        r.align = c.align;
        textblockinfo b;
        ASSERT_EQ(Layout(r, &b), 0) << c.text;
        EXPECT_EQ(Lines(b), c.lines) << c.text << " wrap " << c.wrap;
    }
}

TEST_F(Formatted, WrapTableReplaysRecordedBreaks) {
    textlayoutinfo r = Request("aa bb cc dd ee");
    r.rightmargin = 48;
    textblockinfo b;
    ASSERT_EQ(LayoutFormattedText(nullptr, &r, 0, 0, 0, 1, &b), 0);
    EXPECT_EQ(Lines(b), "aa bb |cc dd |ee");
    EXPECT_EQ(r.wraptable, (std::vector<int32_t>{2, 4}));
    // Replayed without a wrap width: the same breaks, and none elsewhere.
    r.rightmargin = 0;
    ASSERT_EQ(LayoutFormattedText(nullptr, &r, 0, 0, 0, 0, &b), 0);
    EXPECT_EQ(Lines(b), "aa bb |cc dd |ee");
}

TEST_F(Formatted, TabStopsMoveToTheNextStopOrBreakTheLine) {
    textlayoutinfo r = Request("a\tb\tc\td");
    r.tabcount = 2, r.tabs[0] = 40, r.tabs[1] = 80;
    textblockinfo b;
    ASSERT_EQ(LayoutFormattedText(nullptr, &r, 0, 0, 0, 1, &b), 0);
    ASSERT_EQ(b.runs.size(), 4u);
    EXPECT_EQ(b.runs[1].x, 40);
    EXPECT_EQ(b.runs[2].x, 80);
    EXPECT_EQ(b.runs[3].x, 0); // no stop right of 88: a new line
    EXPECT_EQ(b.runs[3].y, 8);
    EXPECT_EQ(r.recordedtabs, (std::vector<int32_t>{0, 1, -1}));
    // Print with no stop to the right of the cursor starts a new line.
    textlayoutinfo p = Request("a\tb");
    ASSERT_EQ(LayoutFormattedText(nullptr, &p, 0, 0, 1, 0, &b), 0);
    EXPECT_EQ(Lines(b), "a|b");
}

TEST_F(Formatted, JustifiedLinesStretchExceptARaggedLastLine) {
    // Lines "aaa bbb c " / "dddd e c " / "gggggggg": the widest line sets the right edge (the
    // block width less 2, 70); the second line's 7 pixels go to its two word starts, 4 and 3; one
    // word is never stretched.
    textlayoutinfo r = Request("aaa bbb c dddd e c gggggggg");
    r.rightmargin = 80, r.align = TEXTALIGN_JUSTIFIED;
    textblockinfo b;
    ASSERT_EQ(Layout(r, &b), 0);
    ASSERT_EQ(Lines(b), "aaabbbc|ddddec|gggggggg");
    ASSERT_EQ(b.runs.size(), 7u);
    EXPECT_EQ(b.runs[1].x, 32);
    EXPECT_EQ(b.runs[2].x, 64);
    EXPECT_EQ(b.runs[3].x, 0);
    EXPECT_EQ(b.runs[4].x, 44);
    EXPECT_EQ(b.runs[5].x, 63);
    EXPECT_EQ(b.runs[6].x, 0);
    // A last line whose gaps would exceed twice a blank stays ragged; a short last line is filled.
    struct lastcase {
        const char *text;
        int32_t x;
    };
    const lastcase cases[] = {{"aaaaaaaa b\na b", 16}, {"aaaa b\naa b", 39}};
    for (const lastcase &c : cases) {
        textlayoutinfo last = Request(c.text);
        last.align = TEXTALIGN_JUSTIFIED;
        ASSERT_EQ(Layout(last, &b), 0);
        ASSERT_EQ(b.runs.size(), 4u);
        EXPECT_EQ(b.runs[3].x, c.x) << c.text;
    }
}

TEST_F(Formatted, EmptyAndBlankTextsAndEntryChecks) {
    fonttest::canvas c(64, 16);
    texttargetinfo t;
    t.rgb = c.bitmap, t.clip = {0, 0, 64, 16};
    textlayoutinfo r = Request("");
    EXPECT_EQ(RenderFormattedText(nullptr, &t, &r, KS_TYPE_TEXTOUT, 0, 0, nullptr), 0);
    EXPECT_EQ(c.Lit(), 0);
    picture p;
    ASSERT_EQ(Object(r, &p), 0);
    EXPECT_EQ(p.width, 8); // one blank wide
    textlayoutinfo blanks = Request("    ");
    blanks.align = TEXTALIGN_CENTER;
    ASSERT_EQ(Object(blanks, &p), 0);
    EXPECT_EQ(p.width, 1);
    EXPECT_EQ(p.height, 8); // 1 x the font height

    struct errcase {
        const char *text;
        int32_t encoding;
        uint32_t style;
        int error;
    };
    const errcase cases[] = {
        {"abc", ENCODING_ISO8859_1, TEXTSTYLE_ANTIALIAS, ERR_ANTIALIAS},
        {"a\xC3", ENCODING_UTF8, 0, ERR_INVALIDUTF8},
        {"a\xED\xA0\x80", ENCODING_UTF8, 0, ERR_INVALIDUTF8},
        {"a\xC3", ENCODING_ISO8859_1, 0, 0},
    };
    for (const errcase &e : cases) {
        textlayoutinfo q = Request(e.text, e.encoding);
        q.style.style |= e.style;
        EXPECT_EQ(Object(q, &p), e.error) << e.text;
        EXPECT_EQ(RenderFormattedText(nullptr, &t, &q, KS_TYPE_TEXTOUT, 0, 0, nullptr), e.error) << e.text;
    }
    textlayoutinfo usage = Request("a");
    usage.linespacing = -9;
    EXPECT_EQ(Object(usage, &p), ERR_WRONGUSAGE);
    usage = Request("a");
    usage.listmode = 1, usage.align = TEXTALIGN_CENTER;
    EXPECT_EQ(Object(usage, &p), ERR_WRONGUSAGE);
}

TEST_F(Formatted, HugeTextsFailWithMemBeforeAllocating) {
    // 5000 characters of 8 pixels on one line are wider than any bitmap may be.
    std::string text(5000, 'x');
    textlayoutinfo r = Request(text.c_str());
    picture p;
    EXPECT_EQ(Object(r, &p), ERR_MEM);
    std::string tall;
    for (int i = 0; i < 5000; i++) tall += "x\n";
    textlayoutinfo t = Request(tall.c_str());
    EXPECT_EQ(Object(t, &p), ERR_MEM);
}

// ---- Lists ----

TEST_F(Formatted, ListLevelsAreCheckedBeforeLayout) {
    struct listcase {
        const char *text;
        int error;
    };
    const listcase cases[] = {
        {"a\n\tb\n\t\tc\n\td\ne", 0},
        {"a\n\tb\n\t\t\tc", ERR_WRONGUSAGE},
        {"\ta\n\t\tb", 0},
        {"a\tb", ERR_WRONGUSAGE},
    };
    for (const listcase &c : cases) {
        textlayoutinfo r = Request(c.text);
        r.listmode = 1;
        picture p;
        EXPECT_EQ(Object(r, &p), c.error) << c.text;
    }
}

TEST_F(Formatted, NumberedItemsAlignAtTheWidestLabel) {
    std::string text;
    for (int i = 1; i <= 10; i++) text += "x" + std::string(i < 10 ? "\n" : "");
    textlayoutinfo r = Request(text.c_str());
    r.listmode = 1, r.listbullet[0] = BULLET_NUMERIC;
    textblockinfo b;
    ASSERT_EQ(Layout(r, &b), 0);
    int items = 0;
    for (const textruninfo &run : b.runs) {
        if (run.bullet) continue;
        EXPECT_EQ(run.x, 32) << "\"10. \" is four cells"; // every text at the widest label
        items++;
    }
    EXPECT_EQ(items, 10);
    EXPECT_EQ(b.runs[0].text, "1. ");
    EXPECT_EQ(b.runs[18].text, "10. ");
}

TEST_F(Formatted, SubListsRestartAndTakeTheirOwnLevel) {
    const char *text = "a\n\tb\n\tc\nd\n\te";
    for (int simple : {0, 1}) {
        textlayoutinfo r = Request(text);
        r.listmode = 1, r.simplelist = simple;
        r.listbullet[1] = BULLET_NUMERIC, r.listoffset[1] = 4;
        r.listbullet[2] = BULLET_LROMAN, r.listoffset[2] = 0;
        textblockinfo b;
        ASSERT_EQ(Layout(r, &b), 0);
        std::vector<std::string> bullets;
        for (const textruninfo &run : b.runs)
            if (run.bullet) bullets.push_back(run.text);
        if (simple)
            EXPECT_EQ(bullets, (std::vector<std::string>{"- ", "5. ", "6. ", "- ", "5. "}));
        else
            EXPECT_EQ(bullets, (std::vector<std::string>{"- ", "5. ", "6. ", "- ", "i. "}));
    }
}

TEST_F(Formatted, BulletLabels) {
    struct labelcase {
        int32_t kind;
        uint32_t index;
        const char *label;
    };
    const labelcase cases[] = {
        {BULLET_NUMERIC, 0, "1. "},
        {BULLET_NUMERICSINGLE, 9, "10) "},
        {BULLET_NUMERICDOUBLE, 1, "(2) "},
        {BULLET_LALPHA, 26, "aa. "},
        {BULLET_UALPHASINGLE, 27, "BB) "},
        {BULLET_UROMANDOUBLE, 3, "(IV) "},
        {BULLET_LROMAN, 3999, "mmmm. "},
        {BULLET_LROMAN, 1943, "mcmxliv. "},
        {BULLET_DASH, 0, ""},
        {BULLET_HOLLOWCIRCLE, 0, ""},
        {BULLET_UALPHA, 26 * 70, nullptr}, // 71 letters: cut
    };
    for (const labelcase &c : cases) {
        std::string label = FormatBulletLabel(c.kind, c.index);
        if (c.label)
            EXPECT_EQ(label, c.label) << c.kind << " " << c.index;
        else
            EXPECT_EQ(label.size(), 63u);
    }
    // A code point above the kinds is the bullet itself and a blank.
    textlayoutinfo r = Request("x", ENCODING_UTF8);
    r.listmode = 1, r.listbullet[0] = 0x2022;
    textblockinfo b;
    ASSERT_EQ(Layout(r, &b), 0);
    EXPECT_EQ(b.runs[0].text, "\xE2\x80\xA2 ");
}

TEST_F(Formatted, ListFramesShowItemsOnTheSameBitmapSize) {
    textlayoutinfo base = Request("aa\nbb\ncc");
    base.listmode = 1, base.framemode = FRAMEMODE_SINGLE;
    picture all;
    ASSERT_EQ(Object(base, &all), 0);
    for (int32_t frame : {1, 2, 3}) {
        textlayoutinfo r = Request("aa\nbb\ncc");
        r.listmode = 1, r.framemode = FRAMEMODE_SINGLE, r.frame = frame;
        picture p;
        ASSERT_EQ(Object(r, &p), 0) << frame;
        EXPECT_EQ(p.width, all.width);
        EXPECT_EQ(p.height, all.height);
        std::vector<int32_t> rows = p.LitRows();
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(rows.front(), (frame - 1) * 8) << frame;
        EXPECT_LT(rows.back(), frame * 8) << frame;
    }
    textlayoutinfo r = Request("aa\nbb\ncc");
    r.listmode = 1, r.framemode = FRAMEMODE_SINGLE, r.frame = 4;
    picture p;
    EXPECT_EQ(Object(r, &p), ERR_ANIMFRAME);
    // A text ending in LF has a bulleted empty last item.
    textlayoutinfo lf = Request("aa\n");
    lf.listmode = 1;
    textblockinfo b;
    ASSERT_EQ(Layout(lf, &b), 0);
    ASSERT_EQ(b.runs.size(), 3u);
    EXPECT_TRUE(b.runs[2].bullet);
    EXPECT_EQ(b.runs[2].itemindex, 1u);
    EXPECT_EQ(lf.framecount, 2);
}

// ---- Styled runs ----

TEST_F(Formatted, EmulatedStylesWidenAndUnderline) {
    fontinfo *topaz = Topaz();
    textstateinfo s = Request("").style;
    textextentinfo plain, bold;
    ASSERT_EQ(MeasureStyledText("Hi", 2, 0, &plain, &s), 0);
    s.style |= TEXTSTYLE_BOLD;
    ASSERT_EQ(MeasureStyledText("Hi", 2, 0, &bold, &s), 0);
    EXPECT_EQ(bold.right, plain.right + 1);
    // Anti-aliased bold is the font's business.
    textstateinfo v = s;
    v.font = Vera(14);
    v.style = TEXTSTYLE_ANTIALIAS;
    textextentinfo aa, aabold;
    ASSERT_EQ(MeasureStyledText("Hi", 2, 0, &aa, &v), 0);
    v.style |= TEXTSTYLE_BOLD;
    ASSERT_EQ(MeasureStyledText("Hi", 2, 0, &aabold, &v), 0);
    textextentinfo font{};
    ASSERT_EQ(MeasureFontText(v.font, "Hi", 2, v.style, 0, &font), 0);
    EXPECT_EQ(aabold.right, font.right) << "no extra pixel is added here";
    (void)topaz;
    // An outline font drawn without anti-aliasing gets emulated bold too: the run keeps the plain
    // advances it is drawn with (measured with the font's emboldened ones, a word left a gap of a
    // space behind it at 26 pixels).
    textstateinfo o = s;
    o.font = Vera(26);
    o.style = TEXTSTYLE_NORMAL;
    textextentinfo outline, outlinebold;
    ASSERT_EQ(MeasureStyledText("applets", 7, 0, &outline, &o), 0);
    o.style |= TEXTSTYLE_BOLD;
    ASSERT_EQ(MeasureStyledText("applets", 7, 0, &outlinebold, &o), 0);
    EXPECT_EQ(outlinebold.width, outline.width);
    EXPECT_EQ(outlinebold.right, outline.right + 1);

    // Underline bars: (height, baseline) -> first row and thickness.
    struct underlinecase {
        uint32_t height, baseline;
        int32_t row, thickness;
    };
    const underlinecase cases[] = {{8, 6, 7, 1}, {16, 12, 13, 1}, {18, 9, 12, 3}};
    for (const underlinecase &c : cases) {
        textlayoutinfo r = Request("AB");
        r.style.font = c.height == 8 ? Topaz() : BitmapFont(c.height, c.baseline);
        if (c.height == 8) r.text = "  ."; // only the bar fills a row
        r.style.style |= TEXTSTYLE_UNDERLINED;
        picture p;
        ASSERT_EQ(Object(r, &p), 0);
        std::vector<int32_t> full;
        for (int32_t y = 0; y < p.height; y++)
            if (p.RowCount(y) >= p.width - 1) full.push_back(y);
        std::vector<int32_t> want;
        for (int32_t k = 0; k < c.thickness; k++) want.push_back(c.row + k);
        EXPECT_EQ(full, want) << c.height << "/" << c.baseline;
    }
}

TEST_F(Formatted, ShadowsAndBordersGrowTheBitmaps) {
    picture plain, shadow, border;
    textlayoutinfo r = Request("H");
    ASSERT_EQ(Object(r, &plain), 0);
    textlayoutinfo s = Request("H");
    s.style.style |= TEXTSTYLE_SHADOW, s.style.shadowdir = 7 /* north-west */, s.style.shadowsize = 4;
    s.style.shadowcolor = 0x102030;
    ASSERT_EQ(Object(s, &shadow), 0);
    EXPECT_EQ(shadow.width, plain.width + 4);
    EXPECT_EQ(shadow.height, plain.height + 4);
    EXPECT_EQ(shadow.left, -4);
    EXPECT_EQ(shadow.top, -4);
    // The shadow is the glyph moved 4 up and left, under the text.
    for (int32_t y = 0; y < plain.height; y++)
        for (int32_t x = 0; x < plain.width; x++) {
            if (plain.A(x, y)) {
                EXPECT_EQ(shadow.C(x + 4, y + 4), 0xFFFFFFu);
            }
            if (plain.A(x, y) && !(x >= 4 && y >= 4 && plain.A(x - 4, y - 4))) {
                EXPECT_EQ(shadow.C(x, y), 0x102030u) << x << "," << y;
            }
        }
    textlayoutinfo b = Request("H");
    b.style.style |= TEXTSTYLE_EDGE, b.style.bordersize = 2, b.style.bordercolor = 0xFF0000;
    ASSERT_EQ(Object(b, &border), 0);
    EXPECT_EQ(border.width, plain.width + 4);
    EXPECT_EQ(border.left, -2);
    std::vector<int32_t> pc = plain.LitColumns(), bc = border.LitColumns();
    std::vector<int32_t> pr = plain.LitRows(), br = border.LitRows();
    ASSERT_FALSE(pc.empty());
    EXPECT_EQ(bc.front(), pc.front());   // block moved by 2, glyph grown by 2
    EXPECT_EQ(bc.back(), pc.back() + 4); // 2 on each side
    EXPECT_EQ(br.front(), pr.front());
    EXPECT_EQ(br.back(), pr.back() + 4);
}

TEST_F(Formatted, ColourBitmapFontsDrawTheirOwnPens) {
    // Glyph g lights column g of its cell in every row, in pen 1 + g % 3: "AB" lights columns 0 and
    // 6 of 12. A one-colour font draws in the text colour; a colour font keeps its glyphs' pens and
    // hands its palette along, whatever the text colour.
    for (bool colour : {false, true}) {
        textlayoutinfo r = Request("AB");
        fontinfo *font = BitmapFont(6, 4, colour);
        r.style.font = font;
        r.style.color = 0x30C060;
        picture p;
        ASSERT_EQ(Object(r, &p), 0) << colour;
        EXPECT_EQ(p.LitColumns(), (std::vector<int32_t>{0, 6})) << colour;
        EXPECT_EQ(p.LitRows().size(), 6u) << colour;
        if (!colour) {
            EXPECT_EQ(p.C(0, 0), 0x30C060u);
            EXPECT_TRUE(p.pens.empty());
            continue;
        }
        ASSERT_FALSE(p.pens.empty());
        const uint8_t a = p.P(0, 0), b = p.P(6, 0);
        EXPECT_GE(a, 1);
        EXPECT_LE(a, 3);
        EXPECT_EQ(b, 1 + a % 3) << "consecutive glyphs take consecutive pens";
        EXPECT_EQ(p.C(0, 3), font->palette[a] & 0xFFFFFF);
        EXPECT_EQ(p.C(6, 3), font->palette[b] & 0xFFFFFF);
        EXPECT_NE(p.C(0, 3), p.C(6, 3));
        // Italic shears the pens with the shape; underline is drawn in the text pen.
        r.text = "[i][u]AB[/u][/i]";
        ASSERT_EQ(Object(r, &p), 0);
        int32_t first = 0;
        while (first < p.width && !p.A(first, 0)) first++;
        ASSERT_LT(first, p.width);
        EXPECT_EQ(p.P(first, 0), a) << "the top row moved right with its pens";
        EXPECT_GT(first, 0);
        const int32_t bar = p.LitRows().back();
        EXPECT_EQ(p.P(p.width / 2, bar), uint8_t(r.style.pen));
    }
}

TEST_F(Formatted, PaletteTargetsDrawInPens) {
    struct pencase {
        const char *text;
        uint32_t style;
        int error;
        std::vector<uint8_t> pens; // the pens the bitmaps hold besides 0 under the mask
    };
    const pencase cases[] = {
        {"Pen", TEXTSTYLE_NORMAL, 0, {1}},
        {"[pen=5]P[/pen]en", TEXTSTYLE_NORMAL, 0, {1, 5}},
        {"[bulletpen=7]Pen", TEXTSTYLE_NORMAL, 0, {1}},
        {"Shadow", TEXTSTYLE_SHADOW, 0, {1, 2}},
        {"Edge", TEXTSTYLE_EDGE, 0, {1, 3}},
        {"[shadow=4]Shadow pen", TEXTSTYLE_NORMAL, 0, {1, 4}},
        {"Smooth", TEXTSTYLE_ANTIALIAS, 0, {1}}, // no blending in pens: ANTIALIAS goes
        {"[color=$FF0000]x", TEXTSTYLE_NORMAL, ERR_NOPALETTEMODE, {}},
        {"[bulletcolor=$FF0000]x", TEXTSTYLE_NORMAL, ERR_NOPALETTEMODE, {}},
    };
    for (const pencase &c : cases) {
        textlayoutinfo r = Request(c.text);
        r.palettemode = 1;
        r.style.style = c.style;
        if (c.style & TEXTSTYLE_ANTIALIAS) r.style.font = Vera(12);
        textbitmapsinfo bm;
        ASSERT_EQ(RenderFormattedText(nullptr, nullptr, &r, KS_TYPE_TEXTOBJECT, 0, 0, &bm), c.error)
            << c.text;
        if (c.error) continue;
        ASSERT_NE(bm.set.chunky, nullptr) << c.text;
        EXPECT_EQ(bm.set.rgb, nullptr) << c.text;
        EXPECT_EQ(bm.set.palette, nullptr) << c.text << ": the target's palette is the caller's";
        picture p = ReadBitmaps(bm);
        FreeTextBitmaps(&bm);
        std::vector<uint8_t> seen;
        for (size_t i = 0; i < p.pens.size(); i++)
            if (p.alpha[i]) {
                EXPECT_EQ(p.alpha[i], 255) << c.text;
                if (std::find(seen.begin(), seen.end(), p.pens[i]) == seen.end()) seen.push_back(p.pens[i]);
            }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.pens) << c.text;
    }
    // Outside palette mode pen tags are refused.
    textlayoutinfo r = Request("[pen=5]x");
    picture p;
    EXPECT_EQ(Object(r, &p), ERR_PALETTEMODE);
}

// ---- Scaled fonts ----

TEST_F(Formatted, ScaledTextRendersAtTheFinalSizeAndKeepsItsBreaks) {
    fontinfo *vera = Vera(14);
    textlayoutinfo r = Request("aa bb cc dd ee ff gg", ENCODING_UTF8);
    r.style.font = vera, r.style.style = TEXTSTYLE_ANTIALIAS;
    r.rightmargin = 60;
    picture one, two, half;
    ASSERT_EQ(Object(r, &one), 0);
    std::vector<int32_t> breaks = r.wraptable;
    ASSERT_FALSE(breaks.empty());
    struct scalecase {
        double factor;
        picture *out;
    };
    for (const scalecase &c : {scalecase{2.0, &two}, scalecase{0.5, &half}}) {
        drawtransforminfo tf{};
        tf.matrix = {c.factor, 0, 0, c.factor};
        tf.scalex = tf.scaley = c.factor;
        textbitmapsinfo bm;
        ASSERT_EQ(RenderFormattedText(nullptr, nullptr, &r, KS_TYPE_TEXTOBJECT, 0, 0, &bm, &tf), 0);
        *c.out = ReadBitmaps(bm);
        FreeTextBitmaps(&bm);
        // The recorded breaks are replayed at every scale, and the font is back at its size.
        EXPECT_EQ(r.wraptable, breaks) << c.factor;
        EXPECT_EQ(vera->xscale, 1.0);
        EXPECT_EQ(vera->height, 14);
        int32_t lines = int32_t(breaks.size()) + 1;
        EXPECT_EQ(c.out->height, lines * int32_t(std::ceil(14 * c.factor)) + 1) << c.factor;
    }
    EXPECT_NEAR(two.width, 2 * one.width, 6);
    EXPECT_NEAR(half.width, one.width / 2, 4);
    // A rotation without scaling is left to the bitmaps: the text renders at its own size.
    drawtransforminfo turn{};
    turn.matrix = {0, -1, 1, 0};
    textbitmapsinfo bm;
    ASSERT_EQ(RenderFormattedText(nullptr, nullptr, &r, KS_TYPE_TEXTOBJECT, 0, 0, &bm, &turn), 0);
    EXPECT_EQ(bm.height, one.height);
    FreeTextBitmaps(&bm);
}

// ---- The direct path against the general path ----

TEST_F(Formatted, DirectPathGivesTheGeneralPathsPixels) {
    struct directcase {
        const char *font;
        uint32_t style;
        uint32_t colour;
        fontcliprect clip;
        int32_t kind;
        const char *text;
    };
    const directcase cases[] = {
        {"topaz", TEXTSTYLE_NORMAL, 0xFFFFFF, {0, 0, 160, 60}, KS_TYPE_TEXTOUT, "Hello, world"},
        {"topaz", TEXTSTYLE_NORMAL, 0x3366CC, {10, 5, 40, 12}, KS_TYPE_TEXTOUT, "clipped text"},
        {"topaz", TEXTSTYLE_NORMAL, 0xFF8000, {0, 0, 160, 60}, KS_TYPE_PRINT, "one\ntwo [[x]]"},
        {"vera", TEXTSTYLE_NORMAL, 0xFFFFFF, {0, 0, 160, 60}, KS_TYPE_TEXTOUT, "Vera plain"},
        {"vera", TEXTSTYLE_NORMAL, 0x00C000, {20, 10, 50, 20}, KS_TYPE_PRINT, "Print\nlines"},
        {"vera", TEXTSTYLE_ANTIALIAS, 0xFFFFFF, {0, 0, 160, 60}, KS_TYPE_TEXTOUT, "Smooth Vera"},
        {"vera", TEXTSTYLE_ANTIALIAS, 0xC04020, {5, 3, 100, 30}, KS_TYPE_PRINT, "Anti\naliased"},
    };
    for (const directcase &c : cases) {
        fonttest::canvas direct(160, 60), general(160, 60);
        direct.FillRGB(0x202020), general.FillRGB(0x202020);
        int32_t lastx[2] = {}, lasty[2] = {};
        for (int path = 0; path < 2; path++) {
            textlayoutinfo r = Request(c.text);
            r.style.font = std::string(c.font) == "vera" ? Vera(14) : Topaz();
            r.style.style = c.style, r.style.color = c.colour;
            r.x = 3, r.y = 4;
            texttargetinfo t;
            t.rgb = path ? general.bitmap : direct.bitmap;
            t.clip = c.clip;
            t.cursorx = 7, t.cursory = 2;
            t.nodirect = path;
            ASSERT_EQ(RenderFormattedText(nullptr, &t, &r, c.kind, 0, 0, nullptr), 0) << c.text;
            EXPECT_EQ(t.lastdirect, path ? 0 : 1) << c.text;
            lastx[path] = t.cursorx, lasty[path] = t.cursory;
        }
        EXPECT_GT(direct.Lit(), 0) << c.text;
        int differ = 0;
        for (int32_t y = 0; y < 60; y++)
            for (int32_t x = 0; x < 160; x++) differ += direct.At(x, y) != general.At(x, y);
        EXPECT_EQ(differ, 0) << c.font << " " << c.text;
        EXPECT_EQ(lastx[0], lastx[1]) << c.text;
        EXPECT_EQ(lasty[0], lasty[1]) << c.text;
    }
}

} // namespace
