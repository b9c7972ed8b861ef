// Path records: the item buffer's layout and growth, text padding, finding paths, style copies.
#include "draw/vector/pathrecords.h"

#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each of these four helpers sets the tag and the one field that goes with it, leaving the rest
// zero. S keeps only the pointer, so the string has to live until the append has run.
pathvalueinfo I(int32_t v) { return {PATHVALUE_INT, v, 0, nullptr, 0}; }
pathvalueinfo D(double v) { return {PATHVALUE_DOUBLE, 0, v, nullptr, 0}; }
pathvalueinfo S(const char *s) { return {PATHVALUE_STRING, 0, 0, s, 0}; }
pathvalueinfo U(uint64_t v) { return {PATHVALUE_U64, 0, 0, nullptr, v}; }

class PathRecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitDrawStyle(), 0);
        ASSERT_EQ(NewPath(&id, 0, &path), 0);
    }
    void TearDown() override {
        FreeAllPaths();
        FreeDrawBuffers();
    }
    // An empty list passes a count of 0, and data() may then be null; the kinds that carry no
    // values are appended this way.
    int Append(uint32_t kind, std::vector<pathvalueinfo> v) {
        return AppendPathItem(&id, kind, v.data(), static_cast<int32_t>(v.size()));
    }
    ksidinfo id{7, nullptr};
    patharrayinfo *path = nullptr;
};

// The padding is never empty: the length plus the NUL goes up to the next multiple of 4 above it,
// even when it is one already. "ab" needs 3 bytes and takes 4, but "abc" needs exactly 4 and takes
// 8.
TEST_F(PathRecordsTest, TextTakesItsNulAndOneToFourPaddingBytes) {
    struct tcase {
        const char *text;
        uint32_t bytes;
    };
    for (auto c : {tcase{"", 4}, tcase{"a", 4}, tcase{"ab", 4}, tcase{"abc", 8}, tcase{"abcd", 8},
                   tcase{"abcdefg", 12}, tcase{"abcdefgh", 12}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PathTextBytes(std::strlen(c.text)), c.bytes);
        // Emptying the path puts each text at the start of the buffer, so the used bytes are those
        // of this one item.
        ClearPath(path);
        ASSERT_EQ(Append(PATHITEM_TEXT, {U(0x1122334455667788ull), I(20), S(c.text)}), 0);
        ASSERT_EQ(PathUsedBytes(path), kPathItemTextHeader + c.bytes);
        EXPECT_EQ(PathItemSize(path->items, path->cursor), kPathItemTextHeader + c.bytes);
        // The text, its NUL, zero padding, then the end marker.
        const uint8_t *t = path->items + kPathItemTextHeader;
        EXPECT_EQ(std::memcmp(t, c.text, std::strlen(c.text)), 0);
        for (size_t i = std::strlen(c.text); i < c.bytes; i++) EXPECT_EQ(t[i], 0) << i;
        // The cursor stands on the end marker, which the used bytes leave out. The next item
        // starts at that same place.
        EXPECT_EQ(ReadPathU32(path->cursor), PATHITEM_END);
    }
}

TEST_F(PathRecordsTest, FixedItemSizesByKind) {
    struct kcase {
        uint32_t kind;
        std::vector<pathvalueinfo> values;
        size_t size;
    };
    // A size is the 4-byte kind plus 4 per integer and 8 per double, with no alignment gaps: the
    // curve takes 4 + 4 + 6 * 8 = 56, the box 4 + 4 * 8 + 4 * 4 = 52.
    const kcase cases[] = {
        {PATHITEM_MOVETO, {I(0), D(1.5), D(2.5)}, 24},
        {PATHITEM_LINETO, {I(1), D(-3), D(4)}, 24},
        {PATHITEM_CURVETO, {I(0), D(1), D(2), D(3), D(4), D(5), D(6)}, 56},
        {PATHITEM_NEWSUBPATH, {}, 4},
        {PATHITEM_CLOSEPATH, {}, 4},
        {PATHITEM_ARC, {D(10), D(20), D(5), D(6), D(0), D(90), I(1)}, 56},
        {PATHITEM_BOX, {D(1), D(2), D(30), D(40), I(0), I(50), I(100), I(1)}, 52},
    };
    size_t used = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_EQ(Append(c.kind, c.values), 0);
        EXPECT_EQ(PathUsedBytes(path) - used, c.size);
        // The item's address is worked out afresh from its offset, because an append may move the
        // buffer.
        EXPECT_EQ(PathItemSize(path->items + used, path->cursor), c.size);
        used = PathUsedBytes(path);
    }
    // The doubles sit at 4-byte offsets: the arc's centre lies 4 bytes into its item.
    const uint8_t *arc = path->items + 24 + 24 + 56 + 4 + 4;
    EXPECT_EQ(ReadPathU32(arc), PATHITEM_ARC);
    EXPECT_EQ(ReadPathDouble(arc + 4), 10.0);
    // The sixth double follows the kind and five doubles: 4 + 5 * 8 = 44. The integer after it is
    // at 52.
    EXPECT_EQ(ReadPathDouble(arc + 44), 90.0);
    EXPECT_EQ(ReadPathU32(arc + 52), 1u);
    const uint8_t *box = arc + 56;
    EXPECT_EQ(ReadPathDouble(box + 28), 40.0);
    EXPECT_EQ(ReadPathU32(box + 40), 50u);
    // Unknown kinds and kind 4 are stepped over as 4-byte items; a tag outside 0..3 is skipped.
    ASSERT_EQ(Append(4, {{77, 1, 0, nullptr, 0}}), 0);
    // Only the kind's own word was written; the value with tag 77 added nothing.
    EXPECT_EQ(PathUsedBytes(path) - used, 4u);
    EXPECT_EQ(PathItemSize(path->items + used, path->cursor), 4u);
}

TEST_F(PathRecordsTest, BufferGrowsByAtLeastAKilobyte) {
    // A new path has no buffer at all; the first append allocates it.
    EXPECT_EQ(path->items, nullptr);
    EXPECT_EQ(path->capacity, 0);
    ASSERT_EQ(Append(PATHITEM_MOVETO, {I(0), D(1), D(2)}), 0);
    EXPECT_EQ(path->capacity, 1024);
    // A long text needs more than a kilobyte: the buffer grows by exactly what it needs.
    std::string text(3000, 'x');
    // 3000 characters and the NUL round up to 3004 bytes. With the slack this is above 1024, so it
    // is the growth itself and not the minimum step that is added.
    uint64_t need = PathTextBytes(text.size()) + kPathItemSlack;
    ASSERT_EQ(Append(PATHITEM_TEXT, {U(0), I(12), S(text.c_str())}), 0);
    EXPECT_EQ(static_cast<uint64_t>(path->capacity), 1024 + need);
    // Many small items keep every earlier one.
    for (int i = 0; i < 500; i++) ASSERT_EQ(Append(PATHITEM_LINETO, {I(0), D(i), D(-i)}), 0);
    // Taken only after the appends: 500 lines of 24 bytes make 12000, which outgrows the buffer,
    // so an earlier pointer could be stale.
    const uint8_t *at = path->items;
    int lines = 0;
    // The limit lies 4 bytes past the cursor so that the end marker is within reach. Its size of 0
    // ends the walk, which must then stand exactly on the cursor.
    while (size_t size = PathItemSize(at, path->cursor + 4)) {
        if (ReadPathU32(at) == PATHITEM_LINETO) {
            // The x value sits after the kind and the integer, at 4 + 4 = 8. It was set to the
            // loop count, so this checks the order as well as the contents.
            EXPECT_EQ(ReadPathDouble(at + 8), lines++);
        }
        at += size;
    }
    EXPECT_EQ(lines, 500);
    EXPECT_EQ(at, path->cursor);
}

TEST_F(PathRecordsTest, FindingPathsAndCopyingStyles) {
    patharrayinfo *found = nullptr;
    // The two ids fail differently: an unknown number gives ERR_FINDPATH, an unknown handle
    // ERR_FINDARRAY.
    ksidinfo missing{8, nullptr}, handle{0, reinterpret_cast<void *>(0x1234)};
    EXPECT_EQ(FindPath(&missing, &found), ERR_FINDPATH);
    EXPECT_EQ(FindPath(&handle, &found), ERR_FINDARRAY);
    EXPECT_EQ(AppendPathItem(&missing, PATHITEM_CLOSEPATH, nullptr, 0), ERR_FINDPATH);
    ASSERT_EQ(FindPath(&id, &found), 0);
    EXPECT_EQ(found, path);
    patharrayinfo *automatic = nullptr;
    ksidinfo none{0, nullptr};
    ASSERT_EQ(NewPath(&none, 1, &automatic), 0);
    // With automatic ids the record's own address becomes its handle.
    EXPECT_EQ(automatic->header.id.handle, automatic);
    EXPECT_EQ(path->next, automatic); // appended at the tail
    EXPECT_EQ(path->style->miterlimit, 10.0);

    double dashes[3] = {4, 2, 1};
    // This copy is shallow and shares whatever the path's style points to, so it must not be
    // passed to FreePathStyle.
    pathstyleinfo s = *path->style;
    s.dashes = dashes, s.dashcount = 3;
    pathstyleinfo *copy = ClonePathStyle(&s);
    ASSERT_NE(copy, nullptr);
    // The clone needs a dash array of its own: the source's is on the stack, while the clone is
    // freed as a whole.
    EXPECT_NE(copy->dashes, dashes);
    EXPECT_EQ(copy->dashes[2], 1.0);
    FreePathStyle(copy);
}

} // namespace
