// The standard drawing options: the option-table reader's cases, the output size and the
// transparency as an alpha plane.
#include "draw/drawoptions.h"

#include "display/display_fixture.h"
#include "gfx/drivers.h"

#include <cmath>
#include <string>

namespace {

// Checks how a table of drawing tags, passed as the last argument of a VM call, becomes a
// transformation and an attribute record, and how a global transparency level ends up in an alpha
// plane. Parse builds the arguments on the VM stack, runs ParseDrawTags and leaves its results in
// tf and at, which the tests read afterwards. Both records are shared by the parses within a test,
// so expectations must follow the parse they belong to. Cases that need a nested table or another
// stack layout call Run themselves. The transparency test at the end works on planes directly,
// without the fixture.
class DrawOptionsTest : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith([](vmstateinfo *) { return 0; });
        // The defaults live outside the fixture. Without this reset the transparency of 40 set by
        // ChangedDefaultsApplyToLaterCalls could leak into tests that run after it.
        ResetDrawDefaults();
    }
    void TearDown() override { Close(); }

    // Runs ParseDrawTags on the tags pushed as the last (second) argument of a call of an object of
    // the given size. Returns the reader's code (or the raised one).
    int Parse(const std::vector<tagvalue> &tags, uint32_t flags = DRAWTAGS_DEFAULTS, int32_t w = 100,
              int32_t h = 40, bool lastarg = true) {
        int code = 0;
        int status = Run([&](vmstateinfo *S) {
            // An empty stack fixes the positions: the number becomes argument 1 and the tags
            // argument 2, the index given to ParseDrawTags.
            vm_SetTop(S, 0);
            vm_PushNumber(S, 1);
            PushTags(S, tags);
            // A number on top of the table means that the tags are no longer the last argument.
            if (!lastarg) vm_PushNumber(S, 0);
            code = ParseDrawTags(S, 2, w, h, 0, 0, 0, &tf, &at, flags);
        });
        // The reader can fail by raising or by returning a code. When it raises, code is still 0,
        // so the status from Run has to be looked at first.
        return status ? status : code;
    }

    drawtransforminfo tf{};
    drawattrinfo at{};
};

// One geometry case: the tags for a 100 x 40 object and the four matrix elements expected from
// them.
struct matrixcase {
    const char *name;
    std::vector<tagvalue> tags;
    double a, b, c, d;
};

// Sizes become scales by dividing by the object's own: width 50 gives 50 / 100 = 0.5 and height 80
// gives 80 / 40 = 2. With scalex 2 and width 50 together the result stays 2, and an axis without a
// tag keeps 1.
TEST_F(DrawOptionsTest, GeometryBuildsTheMatrix) {
    const matrixcase cases[] = {
        {"scale wins over width", {{"scalex", 2}, {"width", 50}}, 2, 0, 0, 1},
        {"width alone", {{"width", 50}}, 0.5, 0, 0, 1},
        {"height alone", {{"height", 80}}, 1, 0, 0, 2},
        {"nothing", {}, 1, 0, 0, 1},
        {"explicit transform", {{"transform", 0}}, 2, 0.5, 0.25, 3},
    };
    for (const matrixcase &c : cases) {
        SCOPED_TRACE(c.name);
        // This row is picked by its name because its value is a nested table, built by hand below.
        // The tag in the row is only a placeholder and is not parsed.
        if (std::string(c.name) == "explicit transform") {
            int code = Run([&](vmstateinfo *S) {
                vm_SetTop(S, 0);
                vm_NewTable(S);
                vm_PushString(S, "transform");
                vm_NewTable(S);
                const double v[4] = {2, 0.5, 0.25, 3};
                for (int i = 0; i < 4; i++) {
                    vm_PushNumber(S, v[i]);
                    // The pushed value is on top, so the inner table sits at -2. Keys run from 0
                    // to 3, in the order a, b, c, d.
                    vm_RawSetIndex(S, -2, i);
                }
                vm_SetTable(S, -3);
                // A failing ASSERT here leaves only the lambda, not the test. The status checked
                // after Run covers raised errors.
                ASSERT_EQ(ParseDrawTags(S, 1, 100, 40, 0, 0, 0, &tf, &at, DRAWTAGS_DEFAULTS), 0);
            });
            ASSERT_EQ(code, 0);
            EXPECT_EQ(tf.explicitmatrix, 1);
        } else {
            ASSERT_EQ(Parse(c.tags), 0);
        }
        EXPECT_DOUBLE_EQ(tf.matrix.a, c.a);
        EXPECT_DOUBLE_EQ(tf.matrix.b, c.b);
        EXPECT_DOUBLE_EQ(tf.matrix.c, c.c);
        EXPECT_DOUBLE_EQ(tf.matrix.d, c.d);
    }
    ASSERT_EQ(Parse({{"width", 50}}), 0);
    int32_t w = 0, h = 0;
    GetTransformedSize(&tf, 100, 40, &w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 40);
}

// Whole turns are dropped and the sign of the given angle stays: 450 - 360 = 90, while -450 + 360
// = -90 and not 270.
TEST_F(DrawOptionsTest, RotationIsReducedKeepingItsSign) {
    const struct { double given, kept; } cases[] = {{450, 90}, {-90, -90}, {720, 0}, {-450, -90}};
    for (const auto &c : cases) {
        ASSERT_EQ(Parse({{"rotate", c.given}}), 0);
        EXPECT_DOUBLE_EQ(tf.rotate, c.kept) << c.given;
    }
    // A quarter turn: (c sx, s sx, -s sy, c sy) with the angle 360 - 90.
    ASSERT_EQ(Parse({{"rotate", 90}}), 0);
    // The cosine of 270 degrees is not exactly 0 in floating point, hence a tolerance here, while
    // the sine elements can be compared as doubles.
    EXPECT_NEAR(tf.matrix.a, 0, 1e-12);
    EXPECT_DOUBLE_EQ(tf.matrix.b, -1);
    EXPECT_DOUBLE_EQ(tf.matrix.c, 1);
    int32_t w = 0, h = 0;
    GetTransformedSize(&tf, 100, 40, &w, &h);
    // The quarter turn swaps the sides of the 100 x 40 object.
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 100);
    ASSERT_EQ(Parse({{"rotate", 30}, {"scalex", 2}}), 0);
    EXPECT_EQ(tf.rotatedandscaled, 1);
}

// Rows come in pairs with valid neighbours where a limit matters: anchor 1.01 is refused but
// exactly 1.0 passes, so the upper bound is inclusive. A third element in a tag passes text
// instead of a number.
TEST_F(DrawOptionsTest, RefusedValues) {
    const struct {
        const char *name;
        std::vector<tagvalue> tags;
        int code;
    } cases[] = {
        {"scalex 0", {{"scalex", 0}}, ERR_WRONGUSAGE},
        {"scaley 0", {{"scaley", 0}}, ERR_WRONGUSAGE},
        {"anchor above 1", {{"anchorx", 1.01}}, ERR_WRONGUSAGE},
        {"anchor below 0", {{"anchory", -0.5}}, ERR_WRONGUSAGE},
        {"anchor 1", {{"anchorx", 1.0}}, 0},
        {"negative insert position", {{"insertpos", -1}}, ERR_INVINSERT},
        {"border without size", {{"border", 1}, {"bordersize", 0}}, ERR_WRONGUSAGE},
        {"shadow radius below 1", {{"shadow", 1}, {"shadowradius", 0.5}}, ERR_WRONGUSAGE},
        {"shadow sigma 0", {{"shadow", 1}, {"shadowsigma", 0}}, ERR_WRONGUSAGE},
        {"bad percentage", {{"transparency", 0, "120%"}}, ERR_PERCENTFORMATSTR},
        {"width as text", {{"width", 0, "wide"}}, ERR_NUMTABLEARG},
    };
    for (const auto &c : cases) EXPECT_EQ(Parse(c.tags), c.code) << c.name;
}

TEST_F(DrawOptionsTest, TransformWithAZeroDiagonalIsRefused) {
    // The two rounds give {0, 1, 1, 1} and {1, 1, 1, 0}. Both have the determinant -1, so they are
    // refused for the zero on the diagonal and not for being singular.
    for (const double first : {0.0, 1.0}) {
        int code = Run([&](vmstateinfo *S) {
            vm_SetTop(S, 0);
            vm_NewTable(S);
            vm_PushString(S, "transform");
            vm_NewTable(S);
            const double v[4] = {first, 1, 1, first == 0 ? 1.0 : 0.0};
            for (int i = 0; i < 4; i++) {
                vm_PushNumber(S, v[i]);
                vm_RawSetIndex(S, -2, i);
            }
            vm_SetTable(S, -3);
            // Throwing the returned code makes it the result of Run, so returned and raised errors
            // are checked alike.
            vm_Throw(S, ParseDrawTags(S, 1, 10, 10, 0, 0, 0, &tf, &at, DRAWTAGS_DEFAULTS));
        });
        EXPECT_EQ(code, ERR_WRONGUSAGE) << first; // a = 0, then d = 0
    }
}

// Levels end up in 0 to 255: 50% of 255 is 127.5 and is cut to 127, while 300 is limited to 255.
// The active flag is separate from the level: hidden sets it with transparency 0, but a tint of 0
// or an insert position of 0 does not.
TEST_F(DrawOptionsTest, LevelsAndAttributes) {
    const struct {
        const char *name;
        std::vector<tagvalue> tags;
        int32_t transparency;
        int32_t active;
    } cases[] = {
        {"half as a percentage", {{"transparency", 0, "50%"}}, 127, 1},
        {"above 255", {{"transparency", 300}}, 255, 1},
        {"none", {}, 0, 0},
        {"tint 0 stays off", {{"tint", 0}, {"tintcolor", 0xFF0000}}, 0, 0},
        {"hidden", {{"hidden", 1}}, 0, 1},
        {"insert position 0", {{"insertpos", 0}}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Parse(c.tags), 0);
        EXPECT_EQ(at.transparency, c.transparency);
        EXPECT_EQ(at.attributesactive, c.active);
        EXPECT_EQ(at.filters[kFilterTint].enabled, 0);
    }
    ASSERT_EQ(Parse({{"tint", 0, "50%"}, {"tintcolor", 0xFF0000}}), 0);
    EXPECT_EQ(at.filters[kFilterTint].enabled, 1);
    EXPECT_EQ(at.filters[kFilterTint].level, 127);
    EXPECT_EQ(at.filters[kFilterTint].color, 0xFF0000u);
    // The shadow keys count only with the shadow on.
    ASSERT_EQ(Parse({{"shadowcolor", 0xFF0000}}), 0);
    EXPECT_EQ(at.shadow.enabled, 0);
    // The given colour is ignored and the default one remains, since the shadow was not switched
    // on.
    EXPECT_EQ(at.shadow.color, 0x80000000u);
    ASSERT_EQ(Parse({{"shadow", 1}, {"shadowcolor", 0xFF0000}, {"shadowsize", 7}}), 0);
    EXPECT_EQ(at.shadow.color, 0xFF0000u);
    EXPECT_EQ(at.shadow.size, 7);
    EXPECT_EQ(at.attributesactive, 1);
    // Without layers an insert position stays as given.
    ASSERT_EQ(Parse({{"insertpos", 99}}), 0);
    EXPECT_EQ(at.insertpos, 99);
}

TEST_F(DrawOptionsTest, NamesUpTo255Bytes) {
    // 255 bytes is the longest name accepted, and one byte more is an error rather than a
    // shortened name.
    const std::string ok(255, 'n'), tooLong(256, 'n');
    ASSERT_EQ(Parse({{"name", 0, ok.c_str()}}), 0);
    EXPECT_EQ(std::string(at.name), ok);
    EXPECT_EQ(Parse({{"name", 0, tooLong.c_str()}}), ERR_NAMETOOLONG);
}

TEST_F(DrawOptionsTest, OnlyTheLastArgumentIsRead) {
    // A scalex of 0 would give ERR_WRONGUSAGE if it were read, so the result 0 proves that the
    // table was skipped.
    ASSERT_EQ(Parse({{"scalex", 0}}, DRAWTAGS_DEFAULTS, 100, 40, false), 0); // not last: ignored
    EXPECT_TRUE(IsIdentityMatrix(tf.matrix));
    int code = Run([&](vmstateinfo *S) {
        vm_SetTop(S, 0);
        vm_PushNumber(S, 5);
        vm_Throw(S, ParseDrawTags(S, 1, 10, 10, 0, 0, 0, &tf, &at, DRAWTAGS_DEFAULTS | DRAWTAGS_NEEDTABLE));
    });
    EXPECT_EQ(code, ERR_TABEXPECTED);
    // Without flag 2 a number there is no table and no error.
    code = Run([&](vmstateinfo *S) {
        vm_SetTop(S, 0);
        vm_PushNumber(S, 5);
        vm_Throw(S, ParseDrawTags(S, 1, 10, 10, 0, 0, 0, &tf, &at, DRAWTAGS_DEFAULTS));
    });
    EXPECT_EQ(code, 0);
}

TEST_F(DrawOptionsTest, SizeOptionsCanBeLeftOut) {
    // Both tags are present in the table, yet the flags keep them from having an effect, which
    // leaves the identity matrix and no rotation.
    ASSERT_EQ(Parse({{"width", 50}, {"rotate", 90}}, DRAWTAGS_DEFAULTS | DRAWTAGS_NOSIZE | DRAWTAGS_NOROTATE),
              0);
    EXPECT_TRUE(IsIdentityMatrix(tf.matrix));
    EXPECT_EQ(tf.rotate, 0);
}

TEST_F(DrawOptionsTest, ChangedDefaultsApplyToLaterCalls) {
    drawtransforminfo t;
    drawattrinfo a;
    // Starting from the current defaults means that only the transparency and the name differ when
    // they are set again.
    GetDefaultTransform(&t);
    GetDefaultDrawAttrs(&a);
    a.transparency = 40;
    std::snprintf(a.name, sizeof a.name, "kept?");
    SetDrawDefaults(&t, &a);
    ASSERT_EQ(Parse({}), 0);
    EXPECT_EQ(at.transparency, 40);
    EXPECT_STREQ(at.name, ""); // a name never becomes a default
}

// Transparency as alpha: an existing plane is scaled, a mask becomes the level where set, no plane
// at all becomes the level everywhere.
TEST(GlobalTransparency, BuildsOrScalesTheAlphaPlane) {
    bitmapinfo *alpha = CreateAlphaBitmap(4, 2, 1, nullptr, 0);
    ASSERT_NE(alpha, nullptr);
    // Every pixel starts at 255, so scaling by 128 / 255 gives exactly 128.
    FillPlaneRect(alpha, 0, 0, 4, 2, 255);
    bitmapinfo *mask = nullptr;
    ASSERT_EQ(ApplyGlobalTransparency(&alpha, &mask, 4, 2, 128), 0);
    uint8_t *p = nullptr;
    uint32_t bpr = 0;
    uintptr_t lock = LockPlanePixels(alpha, &p, &bpr, 0);
    EXPECT_EQ(p[0], 128);
    UnlockPlanePixels(lock);
    DeleteAlphaBitmap(alpha);

    mask = CreateMaskBitmap(nullptr, 16, 1, 1, nullptr, 0);
    ASSERT_NE(mask, nullptr);
    lock = LockPlanePixels(mask, &p, &bpr, 1);
    // The highest bit is the leftmost pixel. The alpha plane uses a whole byte per pixel, so this
    // bit decides p[0] and the next one p[1] below.
    p[0] = 0x80; // only the first pixel
    UnlockPlanePixels(lock);
    alpha = nullptr;
    ASSERT_EQ(ApplyGlobalTransparency(&alpha, &mask, 16, 1, 155), 0);
    // The mask is used up by the conversion and its pointer cleared. The test therefore deletes
    // only the alpha plane, and the next call can pass the same null mask.
    EXPECT_EQ(mask, nullptr);
    lock = LockPlanePixels(alpha, &p, &bpr, 0);
    EXPECT_EQ(p[0], 155);
    EXPECT_EQ(p[1], 0);
    UnlockPlanePixels(lock);
    DeleteAlphaBitmap(alpha);

    alpha = nullptr;
    ASSERT_EQ(ApplyGlobalTransparency(&alpha, &mask, 3, 3, 155), 0);
    lock = LockPlanePixels(alpha, &p, &bpr, 0);
    // The last pixel of the 3 x 3 plane, at row 2 and column 2. Rows are stepped by bpr because
    // they may be longer than the width.
    EXPECT_EQ(p[2 * bpr + 2], 155);
    UnlockPlanePixels(lock);
    DeleteAlphaBitmap(alpha);
}

} // namespace
