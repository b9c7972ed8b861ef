// The character-set module: ISO-8859-1 tables, conversions, UTF-8 validation and decoding, positions,
// case mapping and comparisons, in both charset modes.
#include "core/objects.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a string from raw byte values, so the tests can hold zero bytes and sequences that are
// not valid UTF-8.
std::string S(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Runs a test body in one charset mode and restores UTF-8 mode afterwards.
class CharsetMode : public ::testing::Test {
protected:
    // The mode is global and stays in force until the next call, so a test may switch it several
    // times. TearDown puts UTF-8 back even when an assertion ended the test early.
    void Use(int mode) { ksos_SetStringEncoding(mode); }
    void TearDown() override { ksos_SetStringEncoding(KSOS_ENCODING_UTF8); }
};

} // namespace

TEST(Charset, Latin1ToUtf8AllocatesExactly) {
    const std::string in = S({0x41, 0xE9, 0xA0});
    // The length is given as 0 and yet all three bytes are converted, so 0 means up to the
    // terminating zero.
    char *out = ConvertLatin1ToUtf8(in.c_str(), 0);
    ASSERT_NE(out, nullptr);
    // 3 bytes + 2 high bytes + NUL: an allocation of 6 bytes, so the sanitizer catches a wider write.
    EXPECT_EQ(S({0x41, 0xC3, 0xA9, 0xC2, 0xA0}), out);
#if defined(__SANITIZE_ADDRESS__)
    // The allocation ends just after the terminating zero.
    EXPECT_FALSE(__asan_address_is_poisoned(out + 5));
    // The sanitizer records how many leading bytes of each eight-byte unit are usable, so it can
    // tell the sixth byte from the seventh even though 6 is not a multiple of eight.
    EXPECT_TRUE(__asan_address_is_poisoned(out + 6));
#endif
    ksos_FreeMem(out);
}

// U+20AC lies above 0xFF and becomes a question mark, while C3 A9 shrinks to the single byte E9.
// Bytes that form no sequence are copied as they are: E9 followed by 78 comes out unchanged.
TEST(Charset, Utf8ToLatin1IsLenient) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0xE2, 0x82, 0xAC}, {'?'}},
        {{0xC3, 0xA9}, {0xE9}},
        {{0xE9, 0x78}, {0xE9, 0x78}},
        {{'a', 0xC3}, {'a', 0xC3}}, // a lead byte cut by the end passes through
    };
    for (const Case &c : cases) {
        const std::string in = S(c.in);
        char *out = ConvertUtf8ToLatin1(in.c_str(), in.size());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(S(c.out), out) << in;
        ksos_FreeMem(out);
    }
}

TEST(Charset, ValidateUtf8RejectsIllFormedSequences) {
    struct Case {
        Bytes in;
        int valid;
        // For a broken text this is the number of good characters before the first bad sequence:
        // 61 ED A0 80 gives 1, for the letter in front of the surrogate.
        size_t count;
    } cases[] = {
        {{}, 1, 0},
        {{0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, 1, 3},
        {{0xF0, 0x9F, 0x98, 0x80}, 1, 1},
        {{0xC0, 0x80}, 0, 0},             // over-long
        {{0xE0, 0x80, 0x80}, 0, 0},       // over-long
        {{0x61, 0xED, 0xA0, 0x80}, 0, 1}, // surrogate
        {{0xF4, 0x90, 0x80, 0x80}, 0, 0}, // above U+10FFFF
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 0, 0},
        {{0x61, 0xE2, 0x82}, 0, 1}, // cut by the end of the buffer
    };
    for (const Case &c : cases) {
        // An exact-size heap copy: reading one byte past it is a sanitizer error.
        std::vector<char> buf(c.in.begin(), c.in.end());
        // Neither 99 here nor the -1 for invalid below is an expected result, so both functions
        // have to write their output in every row, the empty text included.
        size_t count = 99;
        EXPECT_EQ(ValidateUtf8(buf.data(), buf.size(), &count), c.valid) << S(c.in);
        EXPECT_EQ(count, c.count) << S(c.in);
        int invalid = -1;
        // Unlike ValidateUtf8, this one gives 0 for a broken text instead of the characters before
        // the fault: 61 E2 82 counts 1 above and 0 here.
        EXPECT_EQ(CountUtf8CharsN(buf.data(), buf.size(), &invalid), c.valid ? c.count : 0);
        EXPECT_EQ(invalid, !c.valid);
    }
}

TEST(Charset, PositionsAndCodes) {
    // Three characters in six bytes: the first at offset 0, U+00E9 at 1 and U+20AC at 3. The
    // offsets and indexes below follow from this layout.
    const std::string s = S({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC});
    EXPECT_EQ(GetUtf8ByteOffset(s.c_str(), 2), 3u);
    EXPECT_EQ(GetUtf8ByteOffset(s.c_str(), 0), 0u);
    EXPECT_EQ(GetUtf8ByteOffset(s.c_str(), 99), 6u); // stops at the end of the text
    EXPECT_EQ(GetUtf8CharIndex(s.c_str(), 6), 3u);
    EXPECT_EQ(GetUtf8CharIndex(s.c_str(), 0), 0u);
    // The position is read and written: decoding starts at byte 1, takes the two bytes of U+00E9
    // and leaves 3, the start of the next character.
    size_t pos = 1;
    EXPECT_EQ(DecodeUtf8Char(s.c_str(), &pos), 0xE9u);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(PrevUtf8Char(s.c_str(), s.c_str() + 6), s.c_str() + 3);
    // At the start of the text there is nothing to step back to, so the pointer stays where it is.
    EXPECT_EQ(PrevUtf8Char(s.c_str(), s.c_str()), s.c_str());
    EXPECT_EQ(CountUtf8CharsRange(s.c_str(), s.c_str() + s.size()), 3u);

    // Room for the longest sequence, four bytes, and the terminating zero that EncodeUtf8Char also
    // writes. A code above 0x10FFFF yields length 0 and an empty string.
    char buf[5];
    EXPECT_EQ(EncodeUtf8Char(buf, 0x110000), 0);
    EXPECT_EQ(buf[0], 0);
    // A surrogate is encoded like other three-byte codes, although ValidateUtf8 refuses the same
    // bytes ED A0 80.
    EXPECT_EQ(EncodeUtf8Char(buf, 0xD800), 3);
    EXPECT_EQ(S({0xED, 0xA0, 0x80}), buf);
}

// A byte that starts no complete sequence is returned as its own code with length 1, so a loop
// over broken text still moves forward. F0 9F 98 therefore gives 0xF0 and not an error.
TEST(Charset, BoundedDecodingStaysInsideItsBuffer) {
    struct Case {
        Bytes in;
        int len;
        uint32_t code;
    } cases[] = {
        {{0x41}, 1, 0x41},
        {{0xC3, 0xA9}, 2, 0xE9},
        {{0xC3}, 1, 0xC3},
        {{0xE2, 0x82}, 1, 0xE2},
        {{0xF0, 0x9F, 0x98, 0x80}, 4, 0x1F600},
        {{0xF0, 0x9F, 0x98}, 1, 0xF0}, // cut: never reads the missing fourth byte
        {{0xF0, 0x41, 0x41, 0x41}, 1, 0xF0},
        {{0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 1, 0xFF},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        uint32_t code = 0;
        EXPECT_EQ(DecodeUtf8CharBounded(buf.data(), buf.data() + buf.size(), &code), c.len) << S(c.in);
        EXPECT_EQ(code, c.code) << S(c.in);
    }
    // An empty range is the one case with length 0, and the code, 7 before the call, must be set
    // to 0. Loops that add the length have to test for the end themselves.
    uint32_t code = 7;
    const char *p = "x";
    EXPECT_EQ(DecodeUtf8CharBounded(p, p, &code), 0);
    EXPECT_EQ(code, 0u);
}

// C3 needs a continuation byte and 28 is none, so only C3 is replaced and 28 is kept. One byte
// goes out for each byte in here, so four bytes hold the result and its zero.
TEST(Charset, SanitizeReplacesBrokenBytes) {
    const std::string in = S({0x41, 0xC3, 0x28});
    char out[4];
    SanitizeUtf8(in.c_str(), out);
    EXPECT_EQ(S({0x41, 0x3F, 0x28}), out);
}

TEST_F(CharsetMode, CaseInsensitiveComparisons) {
    Use(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(CompareLatin1NoCase(S({0xC4, 0x58}).c_str(), S({0xE4, 0x78}).c_str()), 0);
    // The capital of 0xFF is U+0178, which does not exist in ISO-8859-1, so the byte maps to
    // itself.
    EXPECT_EQ(ToUpperChar(0xFF), 0xFFu);
    EXPECT_EQ(ToLowerChar(0xDE), 0xDEu);
    // The last argument switches case sensitivity on. With 0 the letters compare as a and b, with
    // 1 the byte 0x61 comes after 0x42 and the order turns round.
    EXPECT_LT(CompareCollated("a", "B", 0), 0);
    EXPECT_GT(CompareCollated("a", "B", 1), 0);

    Use(KSOS_ENCODING_UTF8);
    // The results are compared exactly, so the sign comes back as -1, 0 or 1. U+1E9E matches
    // U+00DF as one character against one, not as a pair of letters.
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"\u01C4", "\u01C6", 0}, {"\u1E9E", "\u00DF", 0}, {"Stra\u00DFe", "STRA\u1E9EE", 0},
        {"abc", "abcd", -1},     {"abcd", "abc", 1},      {"\u00C9t\u00E9", "\u00E9T\u00C9", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(CompareUtf8NoCase(c.a, c.b), c.result) << c.a << " " << c.b;
    // The limit of 3 stops the comparison before the X and the y, which would differ.
    EXPECT_EQ(CompareUtf8NoCaseN("abcX", "ABCy", 3), 0);
    EXPECT_LT(CompareCollated("a", "B", 0), 0);
    EXPECT_EQ(CompareCollated("abc", "ABC", 0), 0);
    EXPECT_NE(CompareCollated("abc", "ABC", 1), 0);
}

// The mapping writes into the string's own bytes, so a character changes only if its other form
// takes equally many. U+00FF and U+0178 both take two bytes, so that pair can be exchanged.
TEST_F(CharsetMode, InPlaceCaseMappingKeepsTheLength) {
    Use(KSOS_ENCODING_UTF8);
    std::string s = "\u023AX\u00C0\u00C9";
    MakeLowerCase(s.data());
    // U+023A lowers to a 3-byte form and stays; the others change.
    EXPECT_EQ(s, "\u023Ax\u00E0\u00E9");
    std::string u = "stra\u00DFe \u00FF";
    MakeUpperCase(u.data());
    EXPECT_EQ(u, "STRA\u00DFE \u0178");

    Use(KSOS_ENCODING_ISO8859_1);
    // In ISO-8859-1 mode C0 is lowered to E0, but DE stays, just as ToLowerChar leaves it.
    std::string l = S({'A', 0xC0, 0xDE, 0xDF});
    MakeLowerCase(l.data());
    EXPECT_EQ(l, S({'a', 0xE0, 0xDE, 0xDF}));
}

// Checks single codes that are easy to get wrong: the space is printable but not graphic, the
// joiner U+200D is graphic, and private-use codes count as control characters.
TEST(Charset, UnicodeClasses) {
    EXPECT_EQ(IsGraphUnicode(0x20), 0);
    EXPECT_EQ(IsGraphUnicode(0x200D), 1);
    EXPECT_EQ(IsPrintUnicode(0x20), 1);
    for (uint32_t c : {0xE000u, 0xE001u, 0xF0000u, 0x100000u}) EXPECT_EQ(IsCntrlUnicode(c), 1) << c;
    EXPECT_EQ(IsSpaceUnicode(0xA0), 1);
    EXPECT_EQ(IsAlphaUnicode(0x4E00), 1);
    // U+4E01 lies inside its block and not at the start, so this fails if only the first code of a
    // range is known. U+E001 above does the same for the private-use area.
    EXPECT_EQ(IsAlphaUnicode(0x4E01), 1);
    EXPECT_EQ(IsDigitUnicode(0x0663), 1);
    EXPECT_EQ(IsXDigitUnicode(0xFF21), 1);
    EXPECT_EQ(IsXDigitUnicode('g'), 0);
    EXPECT_EQ(IsUpperUnicode(0x100), 1);
    EXPECT_EQ(IsUpperUnicode(0x101), 0);
    EXPECT_EQ(IsLowerUnicode(0x101), 1);
    EXPECT_EQ(ToLowerUnicode(0x100), 0x101u);
    EXPECT_EQ(ToLowerUnicode(0x101), 0x101u);
    EXPECT_EQ(ToUpperUnicode(0xFF), 0x178u);
    // The lower case of U+023A is a longer sequence in UTF-8. This function works on codes and
    // returns it, while the in-place mapping leaves the character alone.
    EXPECT_EQ(ToLowerUnicode(0x23A), 0x2C65u);
    EXPECT_EQ(FoldCaseUnicode(0x1C4), 0x1C6u);
    EXPECT_EQ(FoldCaseUnicode(0x1E9E), 0xDFu);
    EXPECT_EQ(IsPunctUnicode('+'), 1);
    EXPECT_EQ(IsPunctUnicode(0x00A9), 0); // So is not punctuation
    EXPECT_EQ(IsAlnumUnicode(0x2160), 1); // a letter number
}

TEST(Charset, ConvertStringEncodingPairs) {
    // The length tag limits the input to two characters, so E9 and x are converted and yz is
    // dropped. The list must finish with CONVERTTAG_END.
    const converttaginfo tags[] = {{CONVERTTAG_LENGTH, 2}, {CONVERTTAG_END, 0}};
    char *out = ConvertStringEncoding("\xE9xyz", 0, 1, tags);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "\xC3\xA9x");
    FreeConvertedString(out);
    // Null is returned when both encodings are the same, so the caller gets no copy, and also for
    // the pair 0 and 2. Callers have to check for it.
    EXPECT_EQ(ConvertStringEncoding("abc", 1, 1, nullptr), nullptr);
    EXPECT_EQ(ConvertStringEncoding("abc", 0, 2, nullptr), nullptr);
}

// Goes through all 128 ASCII codes and compares each function with a direct lookup in the tables.
// After a change to a table or to a shortcut, this shows the first code on which they disagree.
TEST(Charset, AsciiShortcutsAgreeWithTheTables) {
    for (uint32_t c = 0; c < 128; c++) {
        EXPECT_EQ(IsAlphaUnicode(c), InClass(kUniLetter, kUniLetterRows, c)) << c;
        EXPECT_EQ(IsLowerUnicode(c), InClass(kUniLower, kUniLowerRows, c)) << c;
        EXPECT_EQ(IsUpperUnicode(c), InClass(kUniUpper, kUniUpperRows, c)) << c;
        EXPECT_EQ(IsCntrlUnicode(c), InClass(kUniControl, kUniControlRows, c)) << c;
        EXPECT_EQ(IsDigitUnicode(c), InClass(kUniDigit, kUniDigitRows, c)) << c;
        EXPECT_EQ(IsXDigitUnicode(c), InClass(kUniHexDigit, kUniHexDigitRows, c)) << c;
        EXPECT_EQ(IsPunctUnicode(c), InClass(kUniPunct, kUniPunctRows, c)) << c;
        EXPECT_EQ(IsSpaceUnicode(c), InClass(kUniSpace, kUniSpaceRows, c)) << c;
        EXPECT_EQ(IsAlnumUnicode(c),
                  InClass(kUniLetter, kUniLetterRows, c) || InClass(kUniNumber, kUniNumberRows, c))
            << c;
        // Two tables make up this class, and white space is taken out of both: a code is graphic
        // if it is no space and is in the graph or the extend table.
        EXPECT_EQ(IsGraphUnicode(c),
                  !InClass(kUniSpace, kUniSpaceRows, c) &&
                      (InClass(kUniGraph, kUniGraphRows, c) || InClass(kUniExtend, kUniExtendRows, c)))
            << c;
        EXPECT_EQ(ToLowerUnicode(c), Convert(kUniToLower, kUniToLowerRows, c)) << c;
        EXPECT_EQ(ToUpperUnicode(c), Convert(kUniToUpper, kUniToUpperRows, c)) << c;
        EXPECT_EQ(FoldCaseUnicode(c), Convert(kUniCaseFold, kUniCaseFoldRows, c)) << c;
    }
}

// Once installed, the runtime's own comparisons (object and option names, keys, plugin calls) and
// its collation are these rules, in both modes.
TEST_F(CharsetMode, TheRuntimeComparesByTheseRules) {
    // Installed once, before the modes change below, so the linked functions must look at the
    // current mode on each call and not remember the one at installation.
    InstallCharsetLinks();
    struct Case {
        int mode;
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {KSOS_ENCODING_UTF8, "\xC7\x84", "\xC7\x86", true},       // U+01C4, U+01C6
        {KSOS_ENCODING_UTF8, "\xE1\xBA\x9E", "\xC3\x9F", true},   // U+1E9E, U+00DF
        {KSOS_ENCODING_UTF8, "Caf\xC3\xA9", "CAF\xC3\x89", true}, // café, CAFÉ
        {KSOS_ENCODING_UTF8, "abc", "abcd", false},
        {KSOS_ENCODING_ISO8859_1, S({0xC4, 0x58}), S({0xE4, 0x78}), true},
        {KSOS_ENCODING_ISO8859_1, S({0xDE}), S({0xFE}), false}, // Þ and þ: the maps leave them
    };
    for (const Case &c : cases) {
        Use(c.mode);
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(CompareNoCase(c.a.c_str(), c.b.c_str()) == 0, c.equal);
        // The limit of 64 is longer than all the texts here, so the result must agree with the
        // comparison without a limit.
        EXPECT_EQ(CompareNoCaseN(c.a.c_str(), c.b.c_str(), 64) == 0, c.equal);
        EXPECT_EQ(CompareCollatedText(c.a.c_str(), c.b.c_str(), 0) == 0, c.equal);
    }
    Use(KSOS_ENCODING_UTF8);
    EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
    EXPECT_LT(CompareNoCase("abc", "abcd"), 0);
    EXPECT_EQ(LowerCaseText("\xC3\x80Z\xC8\xBA"), "\xC3\xA0z\xC8\xBA"); // U+023A keeps its length
    Use(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(LowerCaseText(S({0xC0, 0x41, 0xDE}).c_str()), S({0xE0, 0x61, 0xDE}));
}

// Object data (core) finds its names through the same rules.
TEST_F(CharsetMode, ObjectDataNamesFoldInBothEncodings) {
    InstallCharsetLinks();
    vmstateinfo *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    objectdatainfo *list = nullptr;
    vm_PushNumber(L, 1);
    ASSERT_EQ(SetObjectDataItem(L, "\xC3\x84pfel", -1, &list), 0); // UTF-8 "Äpfel"
    EXPECT_NE(FindObjectDataItem(list, "\xC3\xA4PFEL"), nullptr);
    Use(KSOS_ENCODING_ISO8859_1);
    ASSERT_EQ(SetObjectDataItem(L, "\xC4ra", -1, &list), 0); // ISO-8859-1 "Ära"
    EXPECT_NE(FindObjectDataItem(list, "\xE4RA"), nullptr);
    Use(KSOS_ENCODING_UTF8);
    // Freeing the list takes the machine as an argument, so it has to happen before the machine is
    // closed.
    FreeObjectDataList(L, list);
    vm_CloseState(L);
}
