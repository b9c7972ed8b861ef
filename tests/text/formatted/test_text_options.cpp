// The option readers of the text commands, on real script tables in a machine of their own: the
// "tabs" option and the list options with their "def" defaults; and the request's set-up and
// the clamp of the effect sizes.
#include "core/errors/errors.h"
#include "text/charset.h"
#include "text/formatted/textoptions.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// One option table built by a small script of fields: numbers, strings and number lists.
struct field {
    std::string name;
    // The kind picks the member that is used: number for NUMBER and list for LIST. A STRING uses
    // neither, its value is the fixed text "x".
    enum { NUMBER, STRING, LIST } kind;
    double number;
    std::vector<double> list;
};

// Leaves the finished table on top of the stack, where the tests pass it on as index -1. Its
// position is kept in t, because the keys and values pushed above it would shift a relative index.
void PushOptions(vmstateinfo *L, const std::vector<field> &fields) {
    vm_NewTable(L);
    int t = vm_GetTop(L);
    for (const field &f : fields) {
        vm_PushString(L, f.name.c_str());
        if (f.kind == field::NUMBER) {
            vm_PushNumber(L, f.number);
        } else if (f.kind == field::STRING) {
            vm_PushString(L, "x");
        } else {
            vm_NewTable(L);
            for (size_t i = 0; i < f.list.size(); i++) {
                vm_PushNumber(L, f.list[i]);
                // The number just pushed is at -1, which puts the list at -2. Entries are numbered
                // from 0, not from 1.
                vm_RawSetIndex(L, -2, int(i));
            }
        }
        vm_SetTable(L, t);
    }
}

// The machine is opened and closed around each test, so nothing left on its stack or in its tables
// reaches the next one.
class TextOptions : public ::testing::Test {
protected:
    void SetUp() override { L = vm_OpenState(); }
    void TearDown() override { vm_CloseState(L); }
    vmstateinfo *L = nullptr;
};

// Runs the reader on a table of options per row and compares the error, the present flag, the
// count and the first stops, then builds by hand a list that PushOptions cannot make.
TEST_F(TextOptions, TabsAreReadSortedAndLimited) {
    std::vector<double> many(31), toomany(32);
    // The list many gets 200 down to 170, so its sorted form must begin with 170, 171. In the last
    // round, i = 31, the first target is toomany[0] instead. For toomany only the length of 32
    // matters, one more than the accepted 31.
    for (int i = 0; i < 32; i++) (i < 31 ? many[size_t(i)] : toomany[0]) = 200 - i, toomany[size_t(i)] = i;
    struct tabcase {
        std::vector<field> fields;
        int error, present, count;
        std::vector<int32_t> first;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The fraction of 10.9 is dropped, giving 10. NaN becomes 0 and -1e300 is held at INT32_MIN,
    // so this pair sorts to INT32_MIN, 0.
    const tabcase cases[] = {
        {{}, 0, 0, 7, {}},
        {{{"tabs", field::LIST, 0, {90, 10.9, 50}}}, 0, 1, 3, {10, 50, 90}},
        {{{"tabs", field::LIST, 0, many}}, 0, 1, 31, {170, 171}},
        {{{"tabs", field::LIST, 0, toomany}}, ERR_INTERNAL, 0, 7, {}},
        {{{"tabs", field::NUMBER, 5, {}}}, ERR_TABEXPECTED3, 0, 7, {}},
        {{{"tabs", field::LIST, 0, {nan, -1e300}}}, 0, 1, 2, {INT32_MIN, 0}},
    };
    for (const tabcase &c : cases) {
        textlayoutinfo r{};
        // The count of 7 is a marker: rows that expect 7 prove that a missing option or a failure
        // leaves the count alone.
        r.tabcount = 7;
        PushOptions(L, c.fields);
        // Starting present at -1 shows that the reader writes the flag even when it fails, as the
        // error rows expect 0.
        int top = vm_GetTop(L), present = -1;
        EXPECT_EQ(ParseTabsOption(L, -1, &r, &present), c.error);
        EXPECT_EQ(vm_GetTop(L), top) << "the stack is left as it was";
        vm_SetTop(L, 0);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(r.tabcount, c.count);
        for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(r.tabs[i], c.first[i]);
    }
    // A stop that is not a number names the option.
    PushOptions(L, {});
    vm_PushString(L, "tabs");
    vm_NewTable(L);
    vm_PushString(L, "x");
    vm_RawSetIndex(L, -2, 0);
    // The stack holds the options table, the key and the list from the bottom up, so the options
    // are at -3.
    vm_SetTable(L, -3);
    textlayoutinfo r{};
    int present = 0;
    EXPECT_EQ(ParseTabsOption(L, -1, &r, &present), ERR_NUMTABLEARG);
    EXPECT_STREQ(GetErrorString(), "tabs");
}

TEST_F(TextOptions, ListOptionsTakeDefaultsAndSingleLevels) {
    struct listcase {
        std::vector<field> fields;
        int force, error, present;
        // Level 0 and level 5 are sampled because a short list reaches only the first levels,
        // while a default must reach the later ones too.
        int32_t bullet0, bullet5, indent0, spacing1;
    };
    // A 77 means untouched. With force set and no options, the levels get a dash, an indent of 4
    // and a spacing of 0. With {11, 12} for the bullets and force set, level 0 takes 11 and level
    // 5 falls back to the dash. A negative spacing is accepted in the listspacing list but refused
    // as deflistspacing.
    const listcase cases[] = {
        {{}, 0, 0, 0, 77, 77, 77, 77},
        {{}, 1, 0, 0, BULLET_DASH, BULLET_DASH, 4, 0},
        {{{"deflistbullet", field::NUMBER, 8, {}}}, 0, 0, 1, 8, 8, 77, 77},
        {{{"listbullet", field::LIST, 0, {11, 12}}}, 1, 0, 1, 11, BULLET_DASH, 4, 0},
        {{{"listspacing", field::LIST, 0, {0, -3}}}, 0, 0, 1, 77, 77, 77, -3},
        {{{"listindent", field::LIST, 0, {-1}}}, 0, ERR_WRONGUSAGE, 0, 77, 77, 77, 77},
        {{{"deflistspacing", field::NUMBER, -2, {}}}, 0, ERR_WRONGUSAGE, 0, 77, 77, 77, 77},
        {{{"listoffset", field::NUMBER, 3, {}}}, 0, ERR_TABEXPECTED3, 0, 77, 77, 77, 77},
        {{{"deflistindent", field::STRING, 0, {}}}, 0, ERR_NUMTABLEARG, 0, 77, 77, 77, 77},
    };
    for (const listcase &c : cases) {
        textlayoutinfo r{};
        for (int i = 0; i < kTextLevels; i++)
            r.listbullet[i] = r.listindent[i] = r.listoffset[i] = r.listspacing[i] = 77;
        PushOptions(L, c.fields);
        int top = vm_GetTop(L), present = -1;
        EXPECT_EQ(ParseListOptions(L, -1, &r, c.force, &present), c.error);
        EXPECT_EQ(vm_GetTop(L), top);
        vm_SetTop(L, 0);
        // After a failure only the error code and the stack height count, so the present flag and
        // the 77s in the error rows are not compared.
        if (c.error) continue;
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(r.listbullet[0], c.bullet0);
        EXPECT_EQ(r.listbullet[5], c.bullet5);
        EXPECT_EQ(r.listindent[0], c.indent0);
        EXPECT_EQ(r.listspacing[1], c.spacing1);
    }
}

TEST_F(TextOptions, RequestSetUpAndEffectClamp) {
    textlayoutinfo r{};
    InitTextOptions(&r, ENCODING_UTF8);
    EXPECT_EQ(r.encoding, ENCODING_UTF8);
    EXPECT_EQ(r.align, TEXTALIGN_LEFT);
    EXPECT_EQ(r.framecount, 1);
    struct clampcase {
        int32_t shadow, border, dir;
        int32_t wantshadow, wantborder, wantdir;
    };
    // Sizes are held within 1 to 64, so 0 becomes 1 and 100 becomes 64. A direction outside 0 to 7
    // is not moved to the nearest end but replaced by 3, for 8 as well as for -1.
    const clampcase cases[] = {
        {0, 0, 7, 1, 1, 7}, {65, 100, 8, 64, 64, 3}, {4, 2, -1, 4, 2, 3}, {64, 64, 0, 64, 64, 0}};
    for (const clampcase &c : cases) {
        textstateinfo s{};
        s.shadowsize = c.shadow, s.bordersize = c.border, s.shadowdir = c.dir;
        ClampFontStyle(&s);
        EXPECT_EQ(s.shadowsize, c.wantshadow);
        EXPECT_EQ(s.bordersize, c.wantborder);
        EXPECT_EQ(s.shadowdir, c.wantdir);
    }
}

} // namespace
