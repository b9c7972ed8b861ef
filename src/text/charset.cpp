// Character sets: ISO-8859-1 tables, ISO-8859-1 <-> UTF-8 conversions, UTF-8 validation, decoding,
// encoding and positions, case-insensitive and collating comparisons, in-place case mapping.
#include "text/charset.h"

#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_links.h"

#include <cstring>
#include <string>

namespace {

// ---- ISO-8859-1 tables ----

enum : uint8_t { kGraph = 1, kLetter = 2, kLower = 4, kUpper = 8 };

// Three parallel tables indexed by a byte: cls holds the k... bits combined, lower and upper hold
// the mapped byte, which is the byte itself where there is no mapping.
struct latin1tables {
    uint8_t cls[256];
    uint8_t lower[256];
    uint8_t upper[256];
};

constexpr bool In(int c, int lo, int hi) { return c >= lo && c <= hi; }

// Runs at compile time, so the tables need no start-up step and can be used from other static
// initialisers.
constexpr latin1tables MakeLatin1Tables() {
    latin1tables t{};
    for (int c = 0; c < 256; c++) {
        uint8_t bits = 0;
        if (In(c, 0x21, 0x7E) || In(c, 0xA1, 0xFF)) bits |= kGraph;
        if (In(c, 0x41, 0x5A) || In(c, 0x61, 0x7A) || In(c, 0xC0, 0xF6) || In(c, 0xF8, 0xFF)) bits |= kLetter;
        // The case bits are set apart from the letter bit: 0xB5 gets kLower without kLetter, so a
        // test for lower case does not imply a letter.
        if (In(c, 0x61, 0x7A) || c == 0xA8 || c == 0xB5 || c == 0xB8 || c == 0xBD || In(c, 0xDF, 0xF6) ||
            In(c, 0xF8, 0xFF))
            bits |= kLower;
        if (In(c, 0x41, 0x5A) || c == 0xA6 || c == 0xB4 || c == 0xBC || c == 0xBE || In(c, 0xC0, 0xD6) ||
            In(c, 0xD8, 0xDE))
            bits |= kUpper;
        t.cls[c] = bits;
        // The maps cover less than the case classes. 0xC9 becomes 0xE9 by adding 0x20, but 0xDF is
        // kLower and still maps to itself, and the signs 0xD7 and 0xF7 lie outside the ranges.
        bool tolower = In(c, 0x41, 0x5A) || In(c, 0xC0, 0xD6) || In(c, 0xD8, 0xDD);
        bool toupper = In(c, 0x61, 0x7A) || In(c, 0xE0, 0xF6) || In(c, 0xF8, 0xFD);
        t.lower[c] = static_cast<uint8_t>(tolower ? c + 0x20 : c);
        t.upper[c] = static_cast<uint8_t>(toupper ? c - 0x20 : c);
    }
    return t;
}

constexpr latin1tables kLatin1 = MakeLatin1Tables();

// Keeps a table index within 0 to 255, also for a negative char that was widened to int: -23
// becomes 0xE9.
inline uint8_t Byte(int c) { return static_cast<uint8_t>(c); }
// Plain char may be signed, so bytes are read through this before they are compared with values
// such as 0x80.
inline unsigned char UByte(const char *p) { return static_cast<unsigned char>(*p); }
// Tests for the bit pattern 10xxxxxx. Zero does not match, which is why scans over continuation
// bytes stop at a text's end.
inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// ---- UTF-8 tables ----

// Trailing bytes announced by a lead byte.
inline int TrailCount(unsigned char lead) {
    // ASCII and stray continuation bytes both give 0, so a caller that adds 1 for the lead moves
    // on by at least one byte.
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// What the lead byte and k continuation bytes add up to beyond the code point (value * 64 + byte).
constexpr uint32_t kUtf8Offsets[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};

// Lenient sequence at p, at most n bytes (stops at a zero byte too): the lead plus every following
// continuation byte. Sets *len; returns the value, or '?' when it has more than 5 trailing bytes.
uint32_t LenientSequence(const unsigned char *p, size_t n, size_t *len) {
    // The marker bits are summed along with the payload and taken off once at the end. For C3 A9:
    // 0xC3 * 64 + 0xA9 = 0x3169, less 0x3080 gives 0xE9. The unsigned sum may wrap for long
    // sequences, and the subtraction wraps back the same way.
    uint32_t value = p[0];
    size_t k = 0;
    while (1 + k < n && IsCont(p[1 + k])) {
        value = value * 64 + p[1 + k];
        k++;
    }
    *len = 1 + k;
    // Must come before the table is read, since kUtf8Offsets has entries for 0 to 5 trailing
    // bytes. *len is already set, so the caller still steps over the whole run.
    if (k > 5) return '?';
    return value - kUtf8Offsets[k];
}

// Moves p past the character it reads. The caller must make sure that p is before end, as at the
// end the decoder returns length 0 and p would stand still.
uint32_t FoldedChar(const char *&p, const char *end) {
    uint32_t c;
    int len = DecodeUtf8CharBounded(p, end, &c);
    p += len;
    return FoldCaseUnicode(c);
}

using UnicodeMap = uint32_t (*)(uint32_t);

// Replaces a character when its mapped form has the same byte length; otherwise the old bytes
// stay, so later text does not shift and the buffer cannot overflow.
void MapUtf8InPlace(char *s, UnicodeMap map) {
    auto *p = reinterpret_cast<unsigned char *>(s);
    size_t i = 0;
    while (p[i]) {
        size_t len = 1;
        while (IsCont(p[i + len])) len++;
        // A run of more than 6 bytes is not decoded. An encoded form has at most 4 bytes, so it
        // cannot match such a length and the run stays unchanged.
        uint32_t c = len > 6 ? '?' : LenientSequence(p + i, len, &len);
        // The encoder adds a zero byte, so it writes here first; written straight into the text,
        // that zero would destroy the next character.
        char form[5];
        int n = EncodeUtf8Char(form, map(c));
        if (n > 0 && static_cast<size_t>(n) == len) memcpy(p + i, form, len);
        i += len;
    }
}

} // namespace

// Any platform encoding other than UTF-8 counts as ISO-8859-1.
int GetCharsetMode() { return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? 1 : 0; }

void ShutdownCharset() {}

// ---- ISO-8859-1 ----

int IsGraphLatin1(int c) { return kLatin1.cls[Byte(c)] & kGraph ? 1 : 0; }
int IsAlphaLatin1(int c) { return kLatin1.cls[Byte(c)] & kLetter ? 1 : 0; }
int IsAlnumLatin1(int c) { return IsDigitLatin1(c) || IsAlphaLatin1(c); }
int IsLowerLatin1(int c) { return kLatin1.cls[Byte(c)] & kLower ? 1 : 0; }
int IsUpperLatin1(int c) { return kLatin1.cls[Byte(c)] & kUpper ? 1 : 0; }
int ToLowerLatin1(int c) { return kLatin1.lower[Byte(c)]; }
int ToUpperLatin1(int c) { return kLatin1.upper[Byte(c)]; }
int IsCntrlLatin1(int c) { return Byte(c) < 0x20 || Byte(c) == 0x7F; }
int IsDigitLatin1(int c) { return In(Byte(c), '0', '9'); }
int IsXDigitLatin1(int c) {
    uint8_t b = Byte(c);
    return In(b, '0', '9') || In(b, 'A', 'F') || In(b, 'a', 'f');
}
// The four ranges are the graphic ASCII characters without digits and letters. Graphic bytes above
// 0x7F, such as 0xA1, are not punctuation here.
int IsPunctLatin1(int c) {
    uint8_t b = Byte(c);
    return In(b, 0x21, 0x2F) || In(b, 0x3A, 0x40) || In(b, 0x5B, 0x60) || In(b, 0x7B, 0x7E);
}
int IsSpaceLatin1(int c) { return In(Byte(c), 0x09, 0x0D) || Byte(c) == 0x20; }
// The no-break space 0xA0 has no graphic bit, so it does not count as printable.
int IsPrintLatin1(int c) { return Byte(c) == 0x20 || IsGraphLatin1(c); }

// ---- Mode-dependent characters ----

uint32_t ToUpperChar(uint32_t c) {
    // In ISO-8859-1 mode just the low byte counts and the rest is dropped: 0x1E9 is treated as
    // 0xE9 and gives 0xC9.
    return GetCharsetMode() ? ToUpperUnicode(c) : uint32_t(ToUpperLatin1(int(c)));
}
uint32_t ToLowerChar(uint32_t c) {
    return GetCharsetMode() ? ToLowerUnicode(c) : uint32_t(ToLowerLatin1(int(c)));
}
int IsGraphChar(uint32_t c) { return GetCharsetMode() ? IsGraphUnicode(c) : IsGraphLatin1(int(c)); }
int IsAlphaChar(uint32_t c) { return GetCharsetMode() ? IsAlphaUnicode(c) : IsAlphaLatin1(int(c)); }
int IsAlnumChar(uint32_t c) { return GetCharsetMode() ? IsAlnumUnicode(c) : IsAlnumLatin1(int(c)); }

void EncodeChar(char *buffer, uint32_t c) {
    // Below 0x80 both encodings agree, so one branch serves both modes. In ISO-8859-1 mode a
    // larger value is cut to its low byte.
    if (!GetCharsetMode() || c < 0x80) {
        buffer[0] = static_cast<char>(c);
        buffer[1] = 0;
        return;
    }
    EncodeUtf8Char(buffer, c);
}

// ---- Conversions ----

void ConvertLatin1ToUtf8Buf(const char *source, char *dest, size_t length) {
    if (length == 0) length = strlen(source);
    char *out = dest;
    for (size_t i = 0; i < length; i++) {
        // Bytes from 0x80 become two: 0xA9 gives C2 A9, and 0xE9 gives C3 A9, where taking off
        // 0x40 brings the second byte back into the continuation range.
        unsigned char b = UByte(source + i);
        if (b < 0x80) {
            *out++ = static_cast<char>(b);
        } else {
            *out++ = static_cast<char>(b < 0xC0 ? 0xC2 : 0xC3);
            *out++ = static_cast<char>(b < 0xC0 ? b : b - 0x40);
        }
    }
    *out = 0;
}

char *ConvertLatin1ToUtf8(const char *source, size_t length) {
    if (length == 0) length = strlen(source);
    size_t high = 0;
    // A byte from 0x80 up needs one byte more in UTF-8, so this count makes the allocation exact.
    for (size_t i = 0; i < length; i++) high += UByte(source + i) >= 0x80;
    auto *dest = static_cast<char *>(ksos_AllocMem(length + high + 1, 0));
    if (!dest) return nullptr;
    // A length that is still 0 means an empty text. It is finished here because the converter
    // reads 0 as a request to measure the source.
    if (length == 0)
        dest[0] = 0;
    else
        ConvertLatin1ToUtf8Buf(source, dest, length);
    return dest;
}

void ConvertUtf8ToLatin1Buf(const char *source, char *dest, size_t length) {
    if (length == 0) length = strlen(source);
    const auto *p = reinterpret_cast<const unsigned char *>(source);
    size_t i = 0, o = 0;
    // Stops at a zero byte even within the given length, whereas the opposite conversion carries
    // zero bytes through.
    while (i < length && p[i]) {
        size_t len;
        uint32_t value = LenientSequence(p + i, length - i, &len);
        // A sequence of one or more bytes yields one byte, so the output index does not overtake
        // the input index.
        dest[o++] = static_cast<char>(value < 256 ? value : '?');
        i += len;
    }
    dest[o] = 0;
}

char *ConvertUtf8ToLatin1(const char *source, size_t length) {
    if (length == 0) length = strlen(source);
    // The result cannot be longer than the source, so its length and a terminator suffice; the
    // memory may be larger than the finished text.
    auto *dest = static_cast<char *>(ksos_AllocMem(length + 1, 0));
    if (!dest) return nullptr;
    if (length == 0)
        dest[0] = 0;
    else
        ConvertUtf8ToLatin1Buf(source, dest, length);
    return dest;
}

char *ConvertStringEncoding(const char *source, int from, int to, const converttaginfo *tags) {
    size_t length = 0;
    // A null list is accepted and the last length item wins. Without one the length stays 0, which
    // the converters take as the whole text.
    for (const converttaginfo *t = tags; t && t->tag != CONVERTTAG_END; t++)
        if (t->tag == CONVERTTAG_LENGTH) length = static_cast<size_t>(t->value);
    // ENCODING_RAW has the same value as ENCODING_ISO8859_1, so raw text is converted as
    // ISO-8859-1 too.
    if (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8) return ConvertLatin1ToUtf8(source, length);
    if (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1) return ConvertUtf8ToLatin1(source, length);
    return nullptr;
}

void FreeConvertedString(char *text) { ksos_FreeMem(text); }

// ---- UTF-8 ----

int IsValidUtf8Sequence(const unsigned char *p, size_t len) {
    if (len < 1 || len > 4) return 0;
    if (len == 1) return p[0] < 0x80;
    unsigned char lead = p[0];
    // C0 and C1 could start only over-long forms, and leads above F4 only values beyond U+10FFFF.
    // The announced length must also equal len, so a caller cannot pass part of a sequence.
    if (lead < 0xC2 || lead > 0xF4 || size_t(TrailCount(lead)) + 1 != len) return 0;
    for (size_t i = 1; i < len; i++)
        if (!IsCont(p[i])) return 0;
    unsigned char second = p[1];
    // For four leads the second byte decides. E0 9F BF would be an over-long U+07FF, ED A0 80 the
    // surrogate U+D800, F0 8F BF BF an over-long U+FFFF, and F4 90 80 80 would be U+110000.
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return 1;
}

int ValidateUtf8(const char *p, size_t n, size_t *count) {
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    size_t i = 0, chars = 0;
    int valid = 1;
    while (i < n) {
        size_t len = size_t(TrailCount(s[i])) + 1;
        // The length test comes first so that a sequence cut off by the end of the buffer is not
        // read beyond it.
        if (len > n - i || !IsValidUtf8Sequence(s + i, len)) {
            valid = 0;
            break;
        }
        chars++;
        i += len;
    }
    if (count) *count = chars;
    return valid;
}

size_t CountUtf8CharsN(const char *p, size_t n, int *invalid) {
    size_t count = 0;
    int ok = ValidateUtf8(p, n, &count);
    if (invalid) *invalid = !ok;
    // An empty text also gives 0, so a caller that must tell it from a malformed one needs the
    // invalid flag.
    return ok ? count : 0;
}

size_t CountUtf8Chars(const char *s, int *invalid) { return CountUtf8CharsN(s, strlen(s), invalid); }

size_t GetUtf8ByteOffsetN(const char *p, size_t len, int64_t n) {
    size_t off = 0;
    // Steps over bytes without validating them. In C3 A9 41, n = 1 gives offset 2 and n = 2 gives
    // 3; a larger n stays at len.
    for (int64_t i = 0; i < n && off < len; i++) {
        off++;
        for (int k = 0; k < 3 && off < len && IsCont(UByte(p + off)); k++) off++;
    }
    return off;
}

size_t GetUtf8ByteOffset(const char *s, int64_t n) { return GetUtf8ByteOffsetN(s, strlen(s), n); }

size_t GetUtf8CharIndexN(const char *p, int64_t n) {
    size_t off = 0, count = 0;
    // A character that n cuts through still counts, because it begins before n: C3 A9 with n = 1
    // gives 1.
    while (int64_t(off) < n) {
        off++;
        for (int k = 0; k < 3 && int64_t(off) < n && IsCont(UByte(p + off)); k++) off++;
        count++;
    }
    return count;
}

size_t GetUtf8CharIndex(const char *s, int64_t n) {
    size_t len = strlen(s);
    // The counted version does not look for a zero byte, so n is limited to the text's length
    // first.
    return GetUtf8CharIndexN(s, n < int64_t(len) ? n : int64_t(len));
}

uint32_t DecodeUtf8Char(const char *s, size_t *pos) {
    // At the terminating zero this returns 0 and still moves the position by one, so a loop has to
    // stop on that result and not read on.
    const auto *p = reinterpret_cast<const unsigned char *>(s) + *pos;
    size_t len;
    // A zero byte is no continuation byte, so the sequence never runs past the text's end.
    uint32_t value = p[0] ? LenientSequence(p, SIZE_MAX, &len) : (len = 1, 0u);
    *pos += len;
    return value;
}

// The lead byte takes the top bits and the following bytes six bits apiece: U+20AC becomes E2 82
// AC.
int EncodeUtf8Char(char *buffer, uint32_t c) {
    auto *b = reinterpret_cast<unsigned char *>(buffer);
    int n;
    if (c < 0x80) {
        b[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else if (c < 0x110000) {
        b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    } else {
        // With n at 0 the buffer ends up as an empty string. Callers must test for a result above
        // 0 before they use the bytes.
        n = 0;
    }
    // The terminator follows up to four bytes, hence the five-byte buffers of the callers.
    b[n] = 0;
    return n;
}

// Checks the structure of a sequence but not whether it is well-formed; IsValidUtf8Sequence makes
// the stricter test. Any p before end gives a length of at least 1, which keeps the loops built on
// it moving.
int DecodeUtf8CharBounded(const char *p, const char *end, uint32_t *code) {
    if (p >= end) {
        *code = 0;
        return 0;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    const size_t avail = static_cast<size_t>(end - p);
    // The lead's own value is stored as the result right away, so the early returns of 1 below
    // need not set it again.
    unsigned char lead = s[0];
    *code = lead;
    if (lead < 0xC0) return 1;
    if (lead < 0xF0) {
        int k = lead < 0xE0 ? 1 : 2;
        // A sequence needs k bytes after the lead, so avail must be at least k + 1 before any of
        // them is read.
        if (avail <= size_t(k)) return 1;
        uint32_t value = lead & (lead < 0xE0 ? 0x1F : 0x0F);
        for (int i = 1; i <= k; i++) {
            if (!IsCont(s[i])) return 1;
            value = (value << 6) | (s[i] & 0x3F);
        }
        *code = value;
        return 1 + k;
    }
    // Longer forms: one continuation byte per further set bit of the lead after its top bit. A
    // missing byte (the end of the buffer included) or more than five make the lead one character
    // of its own value, as every byte that begins no sequence is.
    int k = 0;
    // Counts set bits from 0x40 downwards: F0 gives 3 and F8 gives 4. For FF the mask itself runs
    // out to 0, which ends the loop with 7.
    for (unsigned bit = 0x40; lead & bit; bit >>= 1) k++;
    if (k > 5 || avail <= size_t(k)) return 1;
    // Keeps the payload bits of the lead. For F0 9F 98 80, k is 3 and the mask is 7, so the lead
    // adds 0 and the three bytes build 0x1F600.
    uint32_t value = lead & ((1u << (6 - k)) - 1);
    for (int i = 1; i <= k; i++) {
        if (!IsCont(s[i])) return 1;
        value = (value << 6) | (s[i] & 0x3F);
    }
    *code = value;
    return 1 + k;
}

// At end the pointer does not move, so loops must test for p < end themselves.
const char *NextUtf8Char(const char *p, const char *end) {
    uint32_t c;
    return p + DecodeUtf8CharBounded(p, end, &c);
}

// Steps back over the whole run of continuation bytes without checking the lead. On broken text it
// can differ from NextUtf8Char: from the end of 41 80 80 it goes back to 41, while stepping
// forward finds three characters.
const char *PrevUtf8Char(const char *start, const char *p) {
    if (p <= start) return start;
    const char *q = p - 1;
    while (q > start && IsCont(UByte(q))) q--;
    return q;
}

size_t CountUtf8CharsRange(const char *start, const char *end) {
    size_t count = 0;
    while (start < end) {
        // Bytes below 0xC0 are one character in the decoder as well, so this shortcut saves the
        // call without changing the count.
        start = UByte(start) < 0xC0 ? start + 1 : NextUtf8Char(start, end);
        count++;
    }
    return count;
}

void SanitizeUtf8(const char *source, char *dest) {
    const auto *s = reinterpret_cast<const unsigned char *>(source);
    size_t n = strlen(source), i = 0;
    while (i < n) {
        size_t len = size_t(TrailCount(s[i])) + 1;
        if (len > n - i || !IsValidUtf8Sequence(s + i, len)) {
            dest[i++] = '?';
            continue;
        }
        memcpy(dest + i, s + i, len);
        i += len;
    }
    dest[n] = 0;
}

// ---- Comparisons ----

int CompareLatin1NoCaseN(const char *a, const char *b, size_t n) {
    if (n == 0 || a == b) return 0;
    for (size_t i = 0; i < n; i++) {
        int ca = ToUpperLatin1(UByte(a + i)), cb = ToUpperLatin1(UByte(b + i));
        // Comparing the mapped bytes also handles unequal lengths, since the shorter text's zero
        // differs from the other byte. If both end together the difference is 0, and nothing is
        // read past the terminators.
        if (ca != cb || !a[i]) return ca - cb;
    }
    return 0;
}

// The largest count leaves the terminating zero as the practical end of the comparison.
int CompareLatin1NoCase(const char *a, const char *b) { return CompareLatin1NoCaseN(a, b, SIZE_MAX); }

int CompareUtf8RangesNoCase(const char *a, const char *aend, const char *b, const char *bend) {
    while (a < aend && b < bend) {
        // The two sides move on separately, so characters that fold to the same code point match
        // even when their byte lengths differ.
        uint32_t ca = FoldedChar(a, aend), cb = FoldedChar(b, bend);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a < aend) return 1;
    if (b < bend) return -1;
    return 0;
}

int CompareUtf8NoCase(const char *a, const char *b) {
    if (a == b) return 0;
    return CompareUtf8RangesNoCase(a, a + strlen(a), b, b + strlen(b));
}

int CompareUtf8NoCaseN(const char *a, const char *b, size_t n) {
    if (a == b) return 0;
    // n counts bytes, not characters. A character cut by the limit is compared by its lead byte's
    // value, so C3 A9 and C3 A8 are equal for n = 1.
    return CompareUtf8RangesNoCase(a, a + strnlen(a, n), b, b + strnlen(b, n));
}

int CompareCharsetNoCase(const char *a, const char *b) {
    return GetCharsetMode() ? CompareUtf8NoCase(a, b) : CompareLatin1NoCase(a, b);
}

int CompareCharsetNoCaseN(const char *a, const char *b, size_t n) {
    return GetCharsetMode() ? CompareUtf8NoCaseN(a, b, n) : CompareLatin1NoCaseN(a, b, n);
}

namespace {

// The text with every character through the case-fold table; a character whose folded form cannot
// be encoded keeps its bytes.
std::string FoldUtf8(const char *s) {
    // The text is built anew because a folded character may have another byte length, which the
    // in-place mapping could not store.
    std::string out;
    const char *end = s + strlen(s);
    while (s < end) {
        uint32_t c;
        const int len = DecodeUtf8CharBounded(s, end, &c);
        char form[5];
        const int n = EncodeUtf8Char(form, FoldCaseUnicode(c));
        if (n > 0)
            out.append(form, size_t(n));
        else
            out.append(s, size_t(len));
        s += len;
    }
    return out;
}

} // namespace

// The sign of the result is what counts, as its size depends on the branch taken. In the last case
// the folded strings are temporaries that live until the platform's comparison has returned.
int CompareCollated(const char *a, const char *b, int casesensitive) {
    if (!GetCharsetMode()) return casesensitive ? strcmp(a, b) : CompareLatin1NoCase(a, b);
    if (casesensitive) return ksos_CompareLocale(a, b, 1);
    // Case is folded here by the same table as every other comparison; the platform then orders the
    // folded texts by the user's locale.
    return ksos_CompareLocale(FoldUtf8(a).c_str(), FoldUtf8(b).c_str(), 1);
}

void InstallCharsetLinks() {
    // Static because its address is handed over; the table has to remain valid after this function
    // returns.
    static const textcaselinks links = {CompareCharsetNoCase, CompareCharsetNoCaseN, MakeLowerCase,
                                        CompareCollated};
    SetTextCaseLinks(&links);
    // The machine gets the collating compare through its own link, apart from the core's table.
    vm_SetCollationLink(CompareCollated);
}

// ---- Case mapping ----

void LowerUtf8InPlace(char *s) { MapUtf8InPlace(s, ToLowerUnicode); }
void UpperUtf8InPlace(char *s) { MapUtf8InPlace(s, ToUpperUnicode); }

// Changes the caller's buffer, which must be writable, and returns the same pointer, so the call
// can be used within an expression.
char *MakeLowerCase(char *s) {
    if (GetCharsetMode()) {
        LowerUtf8InPlace(s);
    } else {
        for (char *p = s; *p; p++) *p = static_cast<char>(ToLowerLatin1(UByte(p)));
    }
    return s;
}

char *MakeUpperCase(char *s) {
    if (GetCharsetMode()) {
        UpperUtf8InPlace(s);
    } else {
        // Works byte by byte, and a nonzero byte does not map to zero, so the text keeps its
        // length.
        for (char *p = s; *p; p++) *p = static_cast<char>(ToUpperLatin1(UByte(p)));
    }
    return s;
}
