// Look-ups in the Unicode tables: one bisection over the rows of a table per query.
#include "text/unicode.h"

namespace {

// The row whose range holds c, or NULL.
template <typename Row>
const Row *FindRow(const Row *rows, size_t count, uint32_t c) {
    // The rows must be sorted by range and must not overlap. The search keeps the half-open span
    // lo to hi: a row that ends before c moves lo past it, one that starts after c becomes the new
    // hi, and an empty span means that no row holds c.
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (rows[mid].last < c)
            lo = mid + 1;
        else if (rows[mid].first > c)
            hi = mid;
        else
            return &rows[mid];
    }
    return nullptr;
}

template <typename Row>
bool IsMember(const Row &row, uint32_t c) {
    // A row can cover every step-th character of its range. With first 0x100 and step 2, 0x102
    // belongs to it and 0x101 does not. A row of one character is accepted first, so its step is
    // never used as a divisor.
    return row.first == row.last || (c - row.first) % row.step == 0;
}

} // namespace

int InClass(const unirangeinfo *rows, size_t count, uint32_t c) {
    const unirangeinfo *row = FindRow(rows, count, c);
    return row && IsMember(*row, c) ? 1 : 0;
}

// A character without a row, or one skipped by the row's step, comes back unchanged. The delta may
// be negative: the cast makes the sum wrap modulo 2^32, so 0xE0 with a delta of -32 gives 0xC0.
uint32_t Convert(const uniconvinfo *rows, size_t count, uint32_t c) {
    const uniconvinfo *row = FindRow(rows, count, c);
    return row && IsMember(*row, c) ? c + static_cast<uint32_t>(row->delta) : c;
}

namespace {

// The classes of the ASCII range, which most text is made of, without a search: the same answers as
// the tables give (a test compares them).
enum : uint8_t {
    // Each class has its own bit and the highest is 128, so a set of classes fits one byte and a
    // query can test several at once.
    A_ALPHA = 1,
    A_LOWER = 2,
    A_UPPER = 4,
    A_CNTRL = 8,
    A_DIGIT = 16,
    A_XDIGIT = 32,
    A_PUNCT = 64,
    A_SPACE = 128
};

// Classes overlap: 'a' gets 1 + 2 + 32 = 35, '5' gets 16 + 32 = 48, and a tab is both control and
// space, 8 + 128 = 136.
constexpr uint8_t AsciiClass(uint32_t c) {
    uint8_t bits = 0;
    if (c >= 'a' && c <= 'z') bits |= A_ALPHA | A_LOWER;
    if (c >= 'A' && c <= 'Z') bits |= A_ALPHA | A_UPPER;
    if (c < 0x20 || c == 0x7F) bits |= A_CNTRL;
    if (c >= '0' && c <= '9') bits |= A_DIGIT | A_XDIGIT;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= A_XDIGIT;
    // Punctuation is whatever visible character is left over, so this test must come after the
    // letter and digit bits are set.
    if (c > 0x20 && c < 0x7F && !(bits & (A_ALPHA | A_DIGIT))) bits |= A_PUNCT;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) bits |= A_SPACE;
    return bits;
}

// The array is wrapped in a struct because a function cannot return a bare array.
struct asciitable {
    uint8_t bits[128];
};

constexpr asciitable MakeAsciiTable() {
    asciitable t{};
    for (uint32_t c = 0; c < 128; c++) t.bits[c] = AsciiClass(c);
    return t;
}

constexpr asciitable kAscii = MakeAsciiTable();

// The caller must have checked that c is below 128, the size of the table. The mask may hold
// several classes, and one match is enough for 1.
inline int Ascii(uint32_t c, uint8_t bit) { return kAscii.bits[c] & bit ? 1 : 0; }

} // namespace

int IsAlphaUnicode(uint32_t c) {
    return c < 128 ? Ascii(c, A_ALPHA) : InClass(kUniLetter, kUniLetterRows, c);
}
int IsLowerUnicode(uint32_t c) { return c < 128 ? Ascii(c, A_LOWER) : InClass(kUniLower, kUniLowerRows, c); }
int IsUpperUnicode(uint32_t c) { return c < 128 ? Ascii(c, A_UPPER) : InClass(kUniUpper, kUniUpperRows, c); }
int IsCntrlUnicode(uint32_t c) {
    return c < 128 ? Ascii(c, A_CNTRL) : InClass(kUniControl, kUniControlRows, c);
}
int IsDigitUnicode(uint32_t c) { return c < 128 ? Ascii(c, A_DIGIT) : InClass(kUniDigit, kUniDigitRows, c); }
int IsXDigitUnicode(uint32_t c) {
    return c < 128 ? Ascii(c, A_XDIGIT) : InClass(kUniHexDigit, kUniHexDigitRows, c);
}
int IsPunctUnicode(uint32_t c) { return c < 128 ? Ascii(c, A_PUNCT) : InClass(kUniPunct, kUniPunctRows, c); }
int IsSpaceUnicode(uint32_t c) { return c < 128 ? Ascii(c, A_SPACE) : InClass(kUniSpace, kUniSpaceRows, c); }

int IsAlnumUnicode(uint32_t c) {
    if (c < 128) return Ascii(c, A_ALPHA | A_DIGIT);
    // Beyond ASCII the number table is asked instead of the digit table that IsDigitUnicode uses.
    return IsAlphaUnicode(c) || InClass(kUniNumber, kUniNumberRows, c) ? 1 : 0;
}

int IsGraphUnicode(uint32_t c) {
    if (c < 128) return c > 0x20 && c < 0x7F;
    // Spaces are ruled out first, so a space that also had a row in one of the two tables below
    // would still not count as graphic.
    if (IsSpaceUnicode(c)) return 0;
    return InClass(kUniGraph, kUniGraphRows, c) || InClass(kUniExtend, kUniExtendRows, c) ? 1 : 0;
}

// The plain space is the only character added to the graphic ones; a tab, for example, gives 0.
int IsPrintUnicode(uint32_t c) { return c == 0x20 ? 1 : IsGraphUnicode(c); }

uint32_t ToLowerUnicode(uint32_t c) {
    if (c < 128) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return Convert(kUniToLower, kUniToLowerRows, c);
}
uint32_t ToUpperUnicode(uint32_t c) {
    if (c < 128) return c >= 'a' && c <= 'z' ? c - 32 : c;
    return Convert(kUniToUpper, kUniToUpperRows, c);
}
// Within ASCII folding equals lowering, but above it folding has a table of its own, so the two
// functions are not interchangeable.
uint32_t FoldCaseUnicode(uint32_t c) {
    if (c < 128) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return Convert(kUniCaseFold, kUniCaseFoldRows, c);
}
