// The "string" script library: case, length and conversion, numbers and characters, substrings and
// editing, searching and comparing, classification, hashes, formatting, binary values and tables, in
// the order of its command table. Patterns, Eval and FormatStr's formatter live beside it
// (pattern.cpp, eval.cpp, strformat.cpp); the character sets in charset.cpp.
#include "text/stringlib.h"

#include "core/args.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "text/charset.h"
#include "text/eval.h"
#include "text/pattern.h"
#include "text/strformat.h"
#include "text/strsearch.h"
#include "text/textbuilder.h"
#include "text/textplugin.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Helpers ----

int ignoreCase = 0;
// Filled in as a whole by SetStringServices. Until then every pointer is null, so the commands
// that depend on a service test its pointer first and return ERR_UNIMPLCMD instead of calling
// through it.
stringservicesinfo services = {};

// Type codes of the binary value commands. BinStr handles only the first three, as 32, 16 and 8
// bits; ByteVal and ByteStrStr take 1 to 12 and ask services.memtypesize for the width.
enum { MEMTYPE_INTEGER = 1, MEMTYPE_SHORT = 6, MEMTYPE_BYTE = 7, MEMTYPE_FLOAT = 11, MEMTYPE_DOUBLE = 12 };
// The default byte order. The services get a flag that is true for any other value, not the value
// itself.
enum { ENDIAN_BIG = 0 };

// The string encoding of the string commands starts as the charset mode.
int DefaultEncoding() { return GetCharsetMode(); }

// Any encoding value other than ENCODING_UTF8 selects byte mode; it is not reported as an error.
bool OptUtf8(vmstateinfo *L, int idx) { return OptArgInt(L, idx, DefaultEncoding()) == ENCODING_UTF8; }

// The case-sensitivity argument: its default follows the ignore-case flag.
int OptCase(vmstateinfo *L, int idx) { return OptArgFlag(L, idx, !ignoreCase); }

// A string argument: its bytes, its byte length and its length in characters of the encoding.
struct strarg {
    // The commands only read these bytes and never free them.
    const char *s;
    size_t len;
    // In UTF-8 mode this is smaller than len as soon as one character takes more than one byte.
    // Script positions are checked against n, memory offsets against len; mixing the two goes
    // wrong only on non-ASCII text.
    size_t n;
};

// Goes through the checked read of the argument, so the UTF-8 helpers below can walk a.s without
// testing for malformed sequences. ValidateStr must accept such sequences and therefore does not
// use it.
strarg CheckText(vmstateinfo *L, int idx, bool utf8) {
    strarg a;
    a.s = CheckStringArgChars(L, idx, &a.n, utf8 ? ENCODING_UTF8 : ENCODING_ISO8859_1, &a.len);
    return a;
}

// Byte offset of character pos (pos <= n).
size_t ByteAt(const strarg &a, bool utf8, size_t pos) {
    // A position past the end gives len, so the result can always serve as the end of a range.
    if (!utf8) return pos < a.len ? pos : a.len;
    return GetUtf8ByteOffsetN(a.s, a.len, int64_t(pos));
}

// The inverse of ByteAt. In UTF-8 mode off has to be the first byte of a character; CharOffset
// steps back to one before it makes the same conversion.
size_t CharAtByte(const strarg &a, bool utf8, size_t off) {
    return utf8 ? GetUtf8CharIndexN(a.s, int64_t(off)) : off;
}

// Limits v to 0..hi: with hi 5, -3 gives 0 and 9 gives 5. The test for v <= 0 comes before the
// cast, which would turn a negative number into a huge one.
size_t Clamp(int64_t v, size_t hi) { return v <= 0 ? 0 : size_t(v) < hi ? size_t(v) : hi; }

// Takes an explicit length, so zero bytes inside the text are kept. Returns 1, the result count,
// so that a command can end with it.
int PushBytes(vmstateinfo *L, const char *s, size_t len) {
    vm_PushStringLen(L, s, len);
    return 1;
}

// What is known of the string argument at idx (VM_STRING_*): the facts a long text keeps, or those of a
// short one, which keeps none and is looked at now.
int KnownFacts(vmstateinfo *L, int idx) {
    // Below this size a scan on each call is cheap. From this size on only the stored facts count,
    // and a result of 0 means that nothing is known, not that the text is malformed.
    constexpr size_t kShort = 4096;
    const int facts = vm_GetStringFacts(L, idx);
    const size_t len = vm_GetStringLength(L, idx);
    if (facts || len >= kShort) return facts;
    const char *s = vm_ToString(L, idx);
    size_t i = 0;
    while (i < len && static_cast<unsigned char>(s[i]) < 0x80) i++;
    // ASCII text is valid UTF-8 as well, so both bits are set. The empty string ends here too,
    // with i and len both 0.
    if (i == len) return VM_STRING_ASCII | VM_STRING_UTF8;
    return IsValidUtf8(s, len) ? VM_STRING_UTF8 : 0;
}

// Facts of a text that a command read as UTF-8 (and so checked): ASCII when every byte is a character.
int CheckedFacts(const strarg &a) { return a.n == a.len ? VM_STRING_ASCII | VM_STRING_UTF8 : VM_STRING_UTF8; }

// Pushes the built text; facts are what the command knows of it (VM_STRING_*), kept on the string so
// that the next command taking it as UTF-8 need not check it again.
int PushBuilt(vmstateinfo *L, TextBuilder &b, int facts = 0) {
    // Facts go onto the string at the top of the stack, so they can be added only once the push
    // has succeeded. An error code goes back to the script in place of the result count.
    if (int err = b.Push(L)) return err;
    if (facts) vm_AddStringFacts(L, -1, facts);
    return 1;
}

int PushNumber(vmstateinfo *L, double v) {
    vm_PushNumber(L, v);
    return 1;
}

// Characters [from, from + count) of a, count cut at the end.
int PushChars(vmstateinfo *L, const strarg &a, bool utf8, size_t from, size_t count) {
    // Needs from <= n. For "aéb" (3 characters, 4 bytes), from 1 and count 1 give b0 = 1 and b1 =
    // 3, the two bytes of "é". A range that reaches the end takes a.len directly and saves the
    // second walk through the text.
    const size_t b0 = ByteAt(a, utf8, from);
    const size_t b1 = from + count >= a.n ? a.len : ByteAt(a, utf8, from + count);
    return PushBytes(L, a.s + b0, b1 - b0);
}

// The character code at character position pos (pos < n).
uint32_t CodeAt(const strarg &a, bool utf8, size_t pos) {
    // The cast keeps bytes from 0x80 up as 128..255; a signed char would give negative codes.
    if (!utf8) return static_cast<unsigned char>(a.s[pos]);
    uint32_t c;
    const size_t off = ByteAt(a, utf8, pos);
    // Decoding is bounded by the end of the text. The caller must have checked pos < n, since at
    // the end there is no character to decode.
    DecodeUtf8CharBounded(a.s + off, a.s + a.len, &c);
    return c;
}

// Appends one character code; false when the code has no form in the encoding.
bool AppendCode(TextBuilder *b, uint32_t code, bool utf8) {
    if (!utf8) {
        // Byte mode refuses nothing and keeps the low eight bits: 321 becomes 65, "A". Commands
        // that want a range error, such as Chr, test the code before they call.
        b->Append(static_cast<char>(code & 0xFF));
        return true;
    }
    // Surrogates and codes above 0x10FFFF have no valid UTF-8 form. Callers pass 0x110000 for any
    // larger code, which ends up here.
    if (code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF)) return false;
    char form[5];
    b->Append(form, size_t(EncodeUtf8Char(form, code)));
    return true;
}

using CodeMap = uint32_t (*)(uint32_t);

// Maps n bytes through the table into the builder.
void AppendMapped(TextBuilder *b, const unsigned char *s, size_t n, const char *map) {
    // Extend hands out room for n bytes that counts as text only after Commit, so the loop can
    // write straight into the builder without an append per byte.
    char *out = b->Extend(n);
    if (!out) return;
    for (size_t i = 0; i < n; i++) out[i] = map[s[i]];
    b->Commit(n);
}

// The common body of LowerStr and UpperStr, which differ only in the two mapping functions. ASCII
// runs go through a byte table; in UTF-8 mode the other characters are decoded, mapped and encoded
// one by one.
int MapCase(vmstateinfo *L, CodeMap unicode, int (*latin1)(int)) {
    CheckArgs(L, 1, 2, 0, 0);
    const bool utf8 = OptUtf8(L, 2);
    const strarg a = CheckText(L, 1, utf8);
    // The single-byte characters map through a table made from the mapping itself: every byte in
    // byte mode, the ASCII bytes in UTF-8 mode.
    char map[256];
    // In UTF-8 mode the entries from 0x80 up are filled with 0 and never read, because only runs
    // of bytes below 0x80 are passed to AppendMapped.
    for (int c = 0; c < 256; c++)
        map[c] = static_cast<char>(utf8 ? (c < 0x80 ? unicode(uint32_t(c)) : 0) : latin1(c));
    const auto *p = reinterpret_cast<const unsigned char *>(a.s), *end = p + a.len;
    TextBuilder b(a.len);
    // ASCII maps to ASCII both ways; in UTF-8 mode every character is written in a valid form.
    if (!utf8) {
        AppendMapped(&b, p, a.len, map);
        // Only the ASCII fact survives in byte mode. Mapping single bytes can change part of a
        // UTF-8 sequence, as when 0xC3 becomes 0xE3, so the text may no longer be valid UTF-8.
        return PushBuilt(L, b, KnownFacts(L, 1) & VM_STRING_ASCII);
    }
    // Each round copies an ASCII run, possibly empty, and then one longer character. The mapped
    // character may need a different number of bytes, so the result can be longer or shorter than
    // a.len, which only sizes the builder.
    while (p < end) {
        const unsigned char *run = p;
        while (p < end && *p < 0x80) p++;
        AppendMapped(&b, run, size_t(p - run), map);
        if (p == end) break;
        uint32_t c;
        p +=
            DecodeUtf8CharBounded(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(end), &c);
        AppendCode(&b, unicode(c), true);
    }
    return PushBuilt(L, b, CheckedFacts(a));
}

// The classification commands: s [, pos] [, enc].
int Classify(vmstateinfo *L, int (*unicode)(uint32_t), int (*latin1)(int)) {
    CheckArgs(L, 1, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t pos = OptArgInt(L, 2, 0);
    // An empty string has no position 0, so it gives ERR_WRONGUSAGE even when the position is left
    // out.
    if (pos < 0 || uint64_t(pos) >= a.n) return ERR_WRONGUSAGE;
    const uint32_t c = CodeAt(a, utf8, size_t(pos));
    // The position is counted in characters, and the code found there goes to the Unicode or the
    // ISO-8859-1 classifier to match the mode. The classifier's number is returned as it is.
    return PushNumber(L, utf8 ? unicode(c) : latin1(int(c)));
}

// The integer text of FormatHex: upper-case digits without leading zeros; a negative number gives
// '-' and the digits of its magnitude, which Val reads back.
void FormatHex(char *buffer, size_t size, double x) {
    const int64_t v = vm_NumberToInt64(x);
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t would
    // overflow. -255 gives "-FF", and the smallest value gives "-8000000000000000".
    if (v < 0)
        snprintf(buffer, size, "-%" PRIX64, uint64_t(0) - uint64_t(v));
    else
        snprintf(buffer, size, "%" PRIX64, uint64_t(v));
}

// Tab to carriage return, and space. It does not depend on the C locale, and bytes of multi-byte
// UTF-8 characters never match, so StripStr and EmptyStr can work bytewise in either encoding.
bool IsBlank(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Negative numbers go through int64_t and keep their two's complement bits, so -1 gives all bits
// set.
uint64_t NumberToUInt64(double x) {
    // Only NaN differs from itself. It has to go first, since it fails both comparisons below and
    // would reach the cast.
    if (!(x == x)) return 0;
    if (x < 0) return uint64_t(vm_NumberToInt64(x));
    // The constant is 2^64. Converting a double from there up to uint64_t is undefined, so it is
    // clamped before the cast.
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(x);
}

// A signed integer in base 2..36 with leading white space, a sign and for base 16 "0x"; false when
// no digit was read or anything but white space follows.
bool ParseInBase(const char *s, size_t len, int base, double *out) {
    // The first byte that is not a digit of the base ends the number. After trailing white space
    // the whole text must be used up, so "12x" fails in base 16, while "12 " gives 18.
    const char *p = s, *end = s + len;
    while (p < end && IsBlank(*p)) p++;
    bool negative = false;
    // At most one sign is taken; a second one is no digit and makes the parse fail.
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    // The prefix alone does not count as a digit, so "0x" returns false. In base 34 and up "x" is
    // an ordinary digit, which is why the skip is tied to base 16.
    if (base == 16 && end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t value = 0;
    bool any = false, overflow = false;
    for (; p < end; p++) {
        int d = -1;
        const char c = *p;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        if (d < 0 || d >= base) break;
        any = true;
        // Tested before the multiplication, as unsigned arithmetic would wrap without notice. In
        // base 16 the largest value that can still take a digit is 0x0FFFFFFFFFFFFFFF. The loop
        // reads on after an overflow, so that bad text behind the digits still fails the parse.
        if (value > (UINT64_MAX - uint64_t(d)) / uint64_t(base))
            overflow = true;
        else
            value = value * uint64_t(base) + uint64_t(d);
    }
    while (p < end && IsBlank(*p)) p++;
    if (!any || p != end) return false;
    // As a signed 64-bit integer: out-of-range values clamp.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    // The negative side reaches one further, to 2^63. As a double the positive limit 2^63 - 1
    // rounds to 2^63 too, so both clamps have the same magnitude.
    if (overflow || value > limit) value = limit;
    *out = negative ? -double(value) : double(value);
    return true;
}

// Every occurrence of sub at or after byte from (non-overlapping).
int64_t CountOccurrences(const strarg &s, const strarg &sub, size_t from, int cs, bool utf8) {
    // sub must not be empty, because a match of no length would not move from forward; CountStr
    // returns before the call in that case. "aa" in "aaaa" is found at 0 and 2, giving 2.
    int64_t count = 0;
    size_t matched;
    for (int64_t hit; (hit = SearchText(s.s, s.len, from, sub.s, sub.len, cs, utf8, &matched)) >= 0;) {
        count++;
        // Steps by the bytes matched in s, not by sub.len: without case sensitivity the two forms
        // of a character can differ in byte length.
        from = size_t(hit) + matched;
    }
    return count;
}

// The shared answer of the commands whose service is not set; the state is not needed.
int MissingService(vmstateinfo *) { return ERR_UNIMPLCMD; }

// The largest array part a command makes ahead of filling it; a longer list grows as it fills.
constexpr int kMaxPresized = 1 << 24;

// ---- Commands, in table order ----

int LowerStr(vmstateinfo *L) { return MapCase(L, ToLowerUnicode, ToLowerLatin1); }

int UpperStr(vmstateinfo *L) { return MapCase(L, ToUpperUnicode, ToUpperLatin1); }

// Returns two values, the number and how much of the text ParseNumber used. If it reports an error
// both are 0, so a script can tell a parsed "0" from a failure by the second value.
int Val(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *s = ArgString(L, 1);
    int used = 0, err = 0;
    const double v = ParseNumber(s, &used, &err);
    vm_PushNumber(L, err ? 0 : v);
    vm_PushNumber(L, err ? 0 : used);
    return 2;
}

int StrStr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const double x = ArgNumber(L, 1);
    const int64_t digits = OptArgInt(L, 2, 2);
    char text[64];
    // Fourteen significant digits at most, with an exponent for very large or small numbers.
    snprintf(text, sizeof text, "%.14g", x);
    char *point = strchr(text, '.');
    // Without a point there is nothing to cut. No zeros are added either, so 3 stays "3" whatever
    // the digit count.
    if (!point) return PushBytes(L, text, strlen(text));
    // Cut the fraction's digits, not rounded; an exponent behind them stays.
    char *frac = point + 1;
    size_t ndigits = 0;
    while (frac[ndigits] >= '0' && frac[ndigits] <= '9') ndigits++;
    const size_t keep = digits < 0 ? 0 : size_t(digits) < ndigits ? size_t(digits) : ndigits;
    // With 0 digits the cut starts at the point itself, so that no bare "." is left behind.
    char *cut = digits == 0 ? point : frac + keep;
    // Moves whatever follows the fraction, with its terminator, up to the cut: 1.23456e+20 with
    // two digits becomes "1.23e+20". The ranges can overlap, hence memmove.
    memmove(cut, frac + ndigits, strlen(frac + ndigits) + 1);
    return PushBytes(L, text, strlen(text));
}

// Drops the first k characters and returns the rest. k at or past the length gives an empty
// string; a negative k is an error, unlike in LeftStr and RightStr.
int UnrightStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t k = ArgInt(L, 2);
    if (k < 0) return ERR_WRONGUSAGE;
    const size_t cut = Clamp(k, a.n);
    return PushChars(L, a, utf8, cut, a.n - cut);
}

// Drops the last k characters: "hello" with 2 gives "hel". Clamp keeps the subtraction from going
// below zero when k exceeds the length.
int UnleftStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t k = ArgInt(L, 2);
    if (k < 0) return ERR_WRONGUSAGE;
    return PushChars(L, a, utf8, 0, a.n - Clamp(k, a.n));
}

int Chr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int64_t code = ArgInt(L, 1);
    const bool utf8 = OptUtf8(L, 2);
    if (utf8) {
        // Code 0 is an error in UTF-8 mode, while byte mode accepts it and returns an empty
        // string.
        if (code < 1) return ERR_WRONGUSAGE;
        TextBuilder b;
        // Every code past the Unicode range becomes 0x110000, which AppendCode refuses, so
        // narrowing to 32 bits cannot turn a bad code into a good one.
        if (!AppendCode(&b, uint32_t(code < 0x110000 ? code : 0x110000), true)) return ERR_WRONGUSAGE;
        return PushBuilt(L, b);
    }
    if (code < 0 || code > 255) return ERR_WRONGUSAGE;
    const char c = static_cast<char>(code);
    // The length is explicit because c has no terminator. ByteChr is the command that returns a
    // real zero byte for code 0.
    return PushBytes(L, &c, code == 0 ? 0 : 1);
}

int MidStr(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t start = ArgInt(L, 2);
    // A count of -1, also the default, means the rest of the string. Other counts below 1 give an
    // empty string.
    const int64_t count = OptArgInt(L, 3, -1);
    if (start < 0) return ERR_WRONGUSAGE;
    // A start at or past the end gives an empty string, not an error. It also guarantees start < n
    // for the subtraction that follows.
    if (uint64_t(start) >= a.n || (count < 1 && count != -1)) return PushBytes(L, "", 0);
    const size_t rest = a.n - size_t(start);
    return PushChars(L, a, utf8, size_t(start), count == -1 ? rest : Clamp(count, rest));
}

int RightStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    // A negative count clamps to 0 and gives an empty string; one beyond the length gives the
    // whole string. LeftStr treats its count the same way.
    const size_t k = Clamp(ArgInt(L, 2), a.n);
    return PushChars(L, a, utf8, a.n - k, k);
}

int LeftStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    return PushChars(L, a, utf8, 0, Clamp(ArgInt(L, 2), a.n));
}

int FindStr(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const bool utf8 = OptUtf8(L, 5);
    const strarg s = CheckText(L, 1, utf8), sub = CheckText(L, 2, utf8);
    const int cs = OptCase(L, 3);
    const int64_t start = OptArgInt(L, 4, 0);
    if (start < 0) return ERR_WRONGUSAGE;
    // An empty text or search string counts as not found. The test also makes sure that start is
    // an existing character before it is turned into a byte offset.
    if (uint64_t(start) >= s.n || s.len == 0 || sub.len == 0) return PushNumber(L, -1);
    size_t matched;
    const int64_t hit =
        SearchText(s.s, s.len, ByteAt(s, utf8, size_t(start)), sub.s, sub.len, cs, utf8, &matched);
    // The search works in bytes and the script counts characters: in "éa" the "a" is found at byte
    // 2 and reported as position 1.
    return PushNumber(L, hit < 0 ? -1 : double(CharAtByte(s, utf8, size_t(hit))));
}

int AddStr(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    size_t la, lb;
    const char *a = ArgString(L, 1, &la);
    const char *b = ArgString(L, 2, &lb);
    TextBuilder t(la + lb);
    t.Append(a, la);
    t.Append(b, lb);
    // A fact holds for the joined text only if it holds for both parts, hence the AND: ASCII
    // joined to other valid UTF-8 keeps only the UTF-8 fact.
    return PushBuilt(L, t, KnownFacts(L, 1) & KnownFacts(L, 2));
}

int HexStr(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    char text[32] = "$";
    // FormatHex writes behind the "$", so the sign of a negative number follows it: 255 gives
    // "$FF", -255 gives "$-FF".
    FormatHex(text + 1, sizeof text - 1, ArgNumber(L, 1));
    return PushBytes(L, text, strlen(text));
}

int Asc(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t pos = OptArgInt(L, 2, 0);
    // An empty string gives 0 whatever the position, so this has to precede the range check, which
    // would refuse even position 0.
    if (a.len == 0) return PushNumber(L, 0);
    if (pos < 0 || uint64_t(pos) >= a.n) return ERR_WRONGUSAGE;
    return PushNumber(L, CodeAt(a, utf8, size_t(pos)));
}

int StrLen(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const bool utf8 = OptUtf8(L, 2);
    // Counts characters of the encoding; ByteLen gives the size in bytes.
    return PushNumber(L, double(CheckText(L, 1, utf8).n));
}

int ReplaceStr(vmstateinfo *L) {
    CheckArgs(L, 3, 6, 0, 0);
    const bool utf8 = OptUtf8(L, 6);
    const strarg s = CheckText(L, 1, utf8), find = CheckText(L, 2, utf8), repl = CheckText(L, 3, utf8);
    const int cs = OptCase(L, 4);
    const int64_t start = OptArgInt(L, 5, 0);
    if (start < 0) return ERR_WRONGUSAGE;
    // An empty search string leaves the text unchanged; in the loop below it could match without
    // moving forward.
    if (find.len == 0) return PushBytes(L, s.s, s.len);
    TextBuilder b(s.len);
    // Text before the start position is copied as it is. A start past the end clamps to the end,
    // so the whole string is copied and nothing is replaced.
    size_t from = ByteAt(s, utf8, Clamp(start, s.n));
    b.Append(s.s, from);
    size_t matched;
    for (int64_t hit; (hit = SearchText(s.s, s.len, from, find.s, find.len, cs, utf8, &matched)) >= 0;) {
        b.Append(s.s + from, size_t(hit) - from);
        b.Append(repl.s, repl.len);
        // The search goes on in s behind the match and never looks at the inserted text. Replacing
        // "a" by "aa" in "aa" gives "aaaa" and ends.
        from = size_t(hit) + matched;
    }
    b.Append(s.s + from, s.len - from);
    // Whole characters of valid text replaced by valid text stay valid text, and ASCII with ASCII
    // replacements stays ASCII.
    const int facts =
        utf8 ? CheckedFacts(s) & CheckedFacts(repl) : KnownFacts(L, 1) & KnownFacts(L, 3) & VM_STRING_ASCII;
    return PushBuilt(L, b, facts);
}

int BinStr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const uint32_t x = ArgUInt(L, 1);
    const int64_t type = OptArgInt(L, 2, MEMTYPE_INTEGER);
    // An unknown type gives width 0 and so an empty string, not an error.
    const int bits = type == MEMTYPE_INTEGER ? 32 : type == MEMTYPE_SHORT ? 16 : type == MEMTYPE_BYTE ? 8 : 0;
    char text[33];
    // Writes the highest bit first. As a byte, 5 gives "00000101", and 261 gives the same because
    // bits above the width are ignored. The text has no terminator; its length is passed on
    // instead.
    for (int i = 0; i < bits; i++) text[i] = (x >> (bits - 1 - i)) & 1 ? '1' : '0';
    return PushBytes(L, text, size_t(bits));
}

// Calls piece(start, length) for every piece of s between separators (with multi, a run of
// separators counts as one) and returns the number of pieces.
template <typename Piece>
size_t ForEachPiece(const char *s, size_t len, const char *sep, size_t seplen, bool multi, Piece piece) {
    // seplen must be above 0: an empty separator would be found at the same place for ever.
    // SplitStr checks this before its first pass.
    size_t count = 0, start = 0;
    for (size_t from = 0;;) {
        const void *hit = from + seplen <= len ? memmem(s + from, len - from, sep, seplen) : nullptr;
        if (!hit) break;
        const size_t at = size_t(static_cast<const char *>(hit) - s);
        piece(start, at - start);
        count++;
        from = at + seplen;
        // Further separators are skipped only behind one that already ended a piece, so a leading
        // run still gives an empty first piece: ",,a" with multi yields "" and "a".
        if (multi)
            while (from + seplen <= len && memcmp(s + from, sep, seplen) == 0) from += seplen;
        start = from;
    }
    // The text behind the last separator is always a piece, even when empty. "a," has two pieces,
    // and an empty text has one.
    piece(start, len - start);
    return count + 1;
}

int SplitStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    size_t len, seplen;
    const char *s = ArgString(L, 1, &len);
    const char *sep = ArgString(L, 2, &seplen);
    const bool multi = OptArgFlag(L, 3, false);
    if (seplen == 0) return ERR_WRONGUSAGE;
    // The pieces are counted first so that the table is made at its size: keys 1 on in the array
    // part, key 0 in the hash part (two nodes, so that filling one is not a full part to rehash).
    const size_t pieces = ForEachPiece(s, len, sep, seplen, multi, [](size_t, size_t) {});
    // The count becomes an int and is also the range of the table keys, so a larger number is
    // refused before the cast.
    if (pieces > size_t(INT32_MAX)) return ERR_TABLEOVERFLOW;
    const int count = int(pieces);
    // Key 0 is not part of the array, so that part needs one entry less than there are pieces.
    vm_NewTableSized(L, count - 1 <= kMaxPresized ? count - 1 : kMaxPresized, 2);
    const int t = vm_GetTop(L);
    int key = 0;
    // The second pass gets the same arguments as the first, so it finds exactly the pieces counted
    // there, stored under keys 0 to count - 1.
    ForEachPiece(s, len, sep, seplen, multi, [&](size_t start, size_t n) {
        vm_PushStringLen(L, s + start, n);
        vm_RawSetIndex(L, t, key++);
    });
    vm_PushNumber(L, count);
    return 2;
}

int PadNum(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    const int32_t x = ArgInt(L, 1);
    const int64_t digits = ArgInt(L, 2);
    if (x < 0 || digits < 1) return ERR_WRONGUSAGE;
    char text[16];
    const int n = snprintf(text, sizeof text, "%d", int(x));
    TextBuilder b;
    // Only adds zeros and never cuts digits: 7 with three digits gives "007", 1234 with two stays
    // "1234".
    for (int64_t i = n; i < digits; i++) b.Append('0');
    b.Append(text, size_t(n));
    return PushBuilt(L, b);
}

int StrToArray(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const bool utf8 = OptUtf8(L, 2);
    const strarg a = CheckText(L, 1, utf8);
    // The keys run from 0 to n: 1 to n fill the array part, with the closing zero at n, and key 0
    // takes the one hash node. For very long texts the size is capped and the table grows as it
    // fills.
    vm_NewTableSized(L, a.n < 0x7FFFFFF ? int(a.n) : 0x7FFFFFF, 1);
    const int t = vm_GetTop(L);
    const char *p = a.s, *end = a.s + a.len;
    int i = 0;
    while (p < end) {
        // In byte mode this is the final code; in UTF-8 mode the decoder overwrites it and returns
        // how many bytes to advance.
        uint32_t c = static_cast<unsigned char>(*p);
        p += utf8 ? DecodeUtf8CharBounded(p, end, &c) : 1;
        vm_PushNumber(L, c);
        vm_RawSetIndex(L, t, i++);
    }
    // The closing zero is where ArrayToStr stops, so a table made here converts back without a
    // length.
    vm_PushNumber(L, 0);
    vm_RawSetIndex(L, t, i);
    return 1;
}

int TrimStr(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg s = CheckText(L, 1, utf8), c = CheckText(L, 2, utf8);
    const int64_t side = ArgInt(L, 3);
    // Exactly one character, of any byte length. This also rules out an empty one, with which the
    // trimming loops would never end.
    if (c.n != 1) return ERR_WRONGUSAGE;
    size_t from = 0, to = s.len;
    // Side 0 trims the start, any other value the end; both compare whole characters, bytewise and
    // with case. "xxaxx" with "x" and 0 gives "axx".
    if (side == 0) {
        while (to - from >= c.len && memcmp(s.s + from, c.s, c.len) == 0) from += c.len;
    } else {
        while (to - from >= c.len && memcmp(s.s + to - c.len, c.s, c.len) == 0) to -= c.len;
    }
    return PushBytes(L, s.s + from, to - from);
}

int ToString(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // A "__tostring" metamethod takes precedence over all the type rules below, and its result is
    // what the command returns.
    if (vm_CallMetaMethod(L, 1, "__tostring")) return 1;
    const char *kind = nullptr;
    switch (vm_GetType(L, 1)) {
    case VMT_NIL: return PushBytes(L, "Nil", 3);
    case VMT_BOOLEAN: return vm_ToBoolean(L, 1) ? PushBytes(L, "true", 4) : PushBytes(L, "false", 5);
    case VMT_NUMBER:
    case VMT_STRING:
        // The conversion is done on a copy at the top of the stack, which then is the result.
        vm_PushValue(L, 1);
        vm_ToString(L, -1);
        return 1;
    case VMT_TABLE: kind = "Table"; break;
    case VMT_FUNCTION: kind = "Function"; break;
    case VMT_THREAD: kind = "Thread"; break;
    default: kind = "UserData"; break;
    }
    char text[64];
    // Values without a text form give their kind and address. Everything not named in the switch,
    // light user data included, is called "UserData".
    snprintf(text, sizeof text, "%s: %p", kind, vm_ToPointer(L, 1));
    return PushBytes(L, text, strlen(text));
}

int ToNumber(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const int64_t base = OptArgInt(L, 2, 10);
    const int type = vm_GetType(L, 1);
    if (type == VMT_LIGHTUSERDATA)
        return PushNumber(L, double(reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 1))));
    // Base 10 uses the machine's own number conversion, so fractions work there, whereas the other
    // bases accept whole numbers only. What is no number gives 0.
    if (base == 10) return PushNumber(L, vm_IsNumber(L, 1) ? vm_ToNumber(L, 1) : 0);
    if (base < 2 || base > 36) return ERR_WRONGUSAGE;
    double v = 0;
    // A number is read through its text: 11 in base 2 gives 3. Other types, and text that does not
    // parse completely, give 0.
    if (type == VMT_STRING || type == VMT_NUMBER) {
        size_t len;
        const char *s = ArgString(L, 1, &len);
        if (!ParseInBase(s, len, int(base), &v)) v = 0;
    }
    return PushNumber(L, v);
}

int UnmidStr(vmstateinfo *L) {
    CheckArgs(L, 3, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t start = ArgInt(L, 2), count = ArgInt(L, 3);
    if (start < 0 || count < 0) return ERR_WRONGUSAGE;
    // Nothing to remove: the string comes back unchanged when the start is at or past the end.
    if (uint64_t(start) >= a.n || count == 0) return PushBytes(L, a.s, a.len);
    const size_t b0 = ByteAt(a, utf8, size_t(start));
    // The count is limited to what is left behind start before it is added, so the sum never
    // passes n. "hello" with start 1 and count 3 gives "ho".
    const size_t b1 = ByteAt(a, utf8, size_t(start) + Clamp(count, a.n - size_t(start)));
    TextBuilder b(a.len);
    b.Append(a.s, b0);
    b.Append(a.s + b1, a.len - b1);
    return PushBuilt(L, b);
}

int CountStr(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const bool utf8 = OptUtf8(L, 5);
    const strarg s = CheckText(L, 1, utf8), sub = CheckText(L, 2, utf8);
    const int cs = OptCase(L, 3);
    const int64_t start = OptArgInt(L, 4, 0);
    if (start < 0) return ERR_WRONGUSAGE;
    // A start past the end or an empty search string counts as no occurrence. CountOccurrences
    // depends on the second test to finish.
    if (uint64_t(start) >= s.n || sub.len == 0) return PushNumber(L, 0);
    return PushNumber(L, double(CountOccurrences(s, sub, ByteAt(s, utf8, size_t(start)), cs, utf8)));
}

int InsertStr(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const bool utf8 = OptUtf8(L, 5);
    const strarg s = CheckText(L, 1, utf8), ins = CheckText(L, 2, utf8);
    const int64_t pos = ArgInt(L, 3);
    const int64_t overwrite = OptArgInt(L, 4, 0);
    if (pos < 0) return ERR_WRONGUSAGE;
    // A position past the end is moved to the end, so the text is appended.
    const size_t p = Clamp(pos, s.n);
    const size_t at = ByteAt(s, utf8, p);
    // Overwriting skips as many characters as are inserted, counted in characters and not bytes.
    // "XY" into "abcdef" at 2 gives "abXYef", or "abXYcdef" without overwriting. Past the end it
    // simply lengthens the string.
    const size_t resume = overwrite ? (p + ins.n >= s.n ? s.len : ByteAt(s, utf8, p + ins.n)) : at;
    TextBuilder b(s.len + ins.len);
    b.Append(s.s, at);
    b.Append(ins.s, ins.len);
    b.Append(s.s + resume, s.len - resume);
    return PushBuilt(L, b);
}

int RepeatStr(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const int64_t k = ArgInt(L, 2);
    if (k < 0) return ERR_WRONGUSAGE;
    // Divides instead of multiplying, because len * k could overflow before it is compared. The
    // test for len != 0 keeps an empty string from dividing by zero.
    if (len != 0 && uint64_t(k) > TextBuilder::kMaxSize / len) return ERR_MEM;
    const size_t total = len * size_t(k);
    TextBuilder b(total);
    char *out = b.Extend(total);
    if (!out) return ERR_MEM;
    // One copy of s, doubled into a block of a few kilobytes (whole copies), which is then repeated
    // from the cache.
    size_t made = total < len ? total : len;
    if (made) memcpy(out, s, made);
    size_t block = made;
    while (made < total) {
        // The block follows made until it reaches 4096 and then stays. With 3 bytes it doubles up
        // to 6144, and all later copies take those first 6144 bytes.
        if (block < 4096) block = made;
        // The last copy is cut to the room left; as total is a multiple of len, it still ends on a
        // whole copy of s. n never exceeds made, so source and target do not overlap.
        const size_t n = block < total - made ? block : total - made;
        memcpy(out + made, out, n);
        made += n;
    }
    b.Commit(total);
    // Repeating a text any number of times, also zero, keeps it ASCII or valid UTF-8, so its facts
    // carry over.
    return PushBuilt(L, b, KnownFacts(L, 1));
}

int MD5Str(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    if (len == 0) return ERR_WRONGUSAGE;
    if (!services.md5) return MissingService(L);
    uint8_t digest[16];
    services.md5(s, len, digest);
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last
    // terminator takes the 33rd byte and is not part of the result.
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return PushBytes(L, hex, 32);
}

int CRC32Str(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    if (len == 0) return ERR_WRONGUSAGE;
    return PushNumber(L, ComputeCrc32(s, int64_t(len)));
}

int FormatStr(vmstateinfo *L) {
    CheckArgs(L, 1, -1, 0, 0);
    TextBuilder b;
    // A bad directive ends the command with the error code, and what was formatted up to then is
    // not pushed.
    if (int err = FormatValues(L, &b)) return err;
    return PushBuilt(L, b);
}

int PatternFindStr(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    // These calls only check the argument types. The iterator takes the string and the pattern
    // from their stack indexes, not from pointers passed here.
    ArgString(L, 1);
    ArgString(L, 2);
    return PatternPushIterator(L, utf8);
}

int PatternReplaceStr(vmstateinfo *L) {
    CheckArgs(L, 3, 5, 0, 0);
    const bool utf8 = OptUtf8(L, 5);
    size_t len;
    ArgString(L, 1, &len);
    ArgString(L, 2);
    // The default is the highest possible number of matches: one at each byte and an empty one at
    // the end, so 4 for "abc".
    const int64_t max = OptArgInt(L, 4, static_cast<int>(len) + 1);
    const int rt = vm_GetType(L, 3);
    if (rt != VMT_STRING && rt != VMT_NUMBER && rt != VMT_TABLE && rt != VMT_FUNCTION) return ERR_WRONGUSAGE;
    // Drops the optional arguments, so PatternReplace starts with exactly string, pattern and
    // replacement on the stack.
    vm_SetTop(L, 3);
    return PatternReplace(L, max, utf8);
}

int Eval(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const char *text = ArgString(L, 1);
    double value = 0;
    // Passes the stack index of the optional second argument, or 0 when there is none.
    if (int err = EvalText(L, text, vm_GetTop(L) >= 2 ? 2 : 0, &value)) return err;
    return PushNumber(L, value);
}

// PatternFindStrDirect and PatternFindStrShort: s, pattern [, start] [, enc].
int PatternFindFromCommand(vmstateinfo *L, int direct) {
    CheckArgs(L, 2, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg s = CheckText(L, 1, utf8), p = CheckText(L, 2, utf8);
    const int64_t start = OptArgInt(L, 3, 0);
    // A start equal to the length is allowed, unlike in the commands that need a character there,
    // because a pattern can match the empty text at the end.
    if (start < 0 || uint64_t(start) > s.n) return ERR_WRONGUSAGE;
    return PatternFindFrom(L, s.s, s.len, p.s, p.len, size_t(start), utf8, direct);
}

int PatternFindStrDirect(vmstateinfo *L) { return PatternFindFromCommand(L, 1); }

int PatternFindStrShort(vmstateinfo *L) { return PatternFindFromCommand(L, 0); }

int ArrayToStr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    const bool utf8 = OptUtf8(L, 2);
    TextBuilder b;
    for (int i = 0; i < INT32_MAX; i++) {
        vm_RawGetIndex(L, 1, i);
        // The first value that is not a number ends the list, so a table without a closing zero
        // works too. That value stays on the stack below the result.
        if (vm_GetType(L, -1) != VMT_NUMBER) break;
        const double v = vm_ToNumber(L, -1);
        // Takes the value off again; otherwise the stack would grow by one for every element.
        vm_SetTop(L, -2);
        if (v == 0) break;
        const int64_t code = vm_NumberToInt64(v);
        // UTF-8 mode refuses codes below 1 and those AppendCode rejects, after mapping too large
        // ones to 0x110000. Byte mode takes any code and keeps its low eight bits.
        if (utf8 ? code < 1 || !AppendCode(&b, uint32_t(code < 0x110000 ? code : 0x110000), true)
                 : !AppendCode(&b, uint32_t(code), false))
            return ERR_WRONGUSAGE;
    }
    return PushBuilt(L, b);
}

int Base64Str(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const int64_t decode = ArgInt(L, 2);
    if (!services.base64) return MissingService(L);
    vmbufferinfo b;
    vm_InitBuffer(L, &b);
    // One service does both directions; any nonzero second argument means decoding. The buffer
    // becomes the result only if the service reports no error.
    if (int err = services.base64(s, len, decode != 0, &b)) return err;
    vm_PushBufferResult(&b);
    return 1;
}

// The pointer is only ever compared (object look-ups match handles against their records), so a
// script-made value cannot reach memory.
int ToUserData(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The counterpart of ToNumber, which gives a light user data as a number. A double holds whole
    // numbers exactly only up to 2^53, so larger values may not survive the round trip.
    const uint64_t bits = NumberToUInt64(ArgNumber(L, 1));
    vm_PushLightUserdata(L, reinterpret_cast<void *>(uintptr_t(bits)));
    return 1;
}

int ByteOffset(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t pos = ArgInt(L, 2);
    // The position must be an existing character, so the length itself is refused. In "éa",
    // position 1 gives byte offset 2.
    if (pos < 0 || uint64_t(pos) >= a.n) return ERR_WRONGUSAGE;
    return PushNumber(L, double(ByteAt(a, utf8, size_t(pos))));
}

int CharOffset(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t pos = ArgInt(L, 2);
    if (pos < 0 || uint64_t(pos) >= a.len) return ERR_WRONGUSAGE;
    if (!utf8) return PushNumber(L, double(pos));
    // An offset inside a character is moved back over the continuation bytes (10xxxxxx) to its
    // first byte. In "éa" the offsets 0 and 1 both give 0, and 2 gives 1.
    size_t off = size_t(pos);
    while (off > 0 && (static_cast<unsigned char>(a.s[off]) & 0xC0) == 0x80) off--;
    return PushNumber(L, double(GetUtf8CharIndexN(a.s, int64_t(off))));
}

int CharWidth(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const bool utf8 = OptUtf8(L, 3);
    const strarg a = CheckText(L, 1, utf8);
    const int64_t pos = OptArgInt(L, 2, 0);
    if (pos < 0 || uint64_t(pos) >= a.n) return ERR_WRONGUSAGE;
    if (!utf8) return PushNumber(L, 1);
    const size_t off = ByteAt(a, true, size_t(pos));
    uint32_t c;
    // Only the number of bytes the decoder used matters here; the code itself is dropped. "é"
    // gives 2.
    return PushNumber(L, DecodeUtf8CharBounded(a.s + off, a.s + a.len, &c));
}

int ValidateStr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    // In byte mode every string is valid, and -1 stands in place of the character count.
    if (!OptUtf8(L, 2)) {
        vm_PushNumber(L, 1);
        vm_PushNumber(L, -1);
        return 2;
    }
    size_t count = 0;
    // Works on the raw argument, so that malformed text leads to a result and not to an argument
    // error.
    vm_PushNumber(L, ValidateUtf8(s, len, &count));
    vm_PushNumber(L, double(count));
    return 2;
}

int ConvertStr(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const int64_t from = ArgInt(L, 2), to = ArgInt(L, 3);
    // Equal encodings need no conversion, and since this precedes the check for known pairs, it
    // also holds for encoding values that check would refuse.
    if (from == to) return PushBytes(L, s, len);
    const bool known = (from == ENCODING_ISO8859_1 && to == ENCODING_UTF8) ||
                       (from == ENCODING_UTF8 && to == ENCODING_ISO8859_1);
    if (!known) return ERR_TEXTCONVERT;
    if (len == 0) return PushBytes(L, "", 0);
    // The length is passed as a tag, so the converter need not look for the end of the text; the
    // END tag closes the list.
    const converttaginfo tags[] = {{CONVERTTAG_LENGTH, len}, {CONVERTTAG_END, 0}};
    char *converted = ConvertStringEncoding(s, int(from), int(to), tags);
    if (!converted) return ERR_MEM;
    vm_PushString(L, converted);
    FreeConvertedString(converted);
    return 1;
}

int ReverseStr(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    const bool utf8 = OptUtf8(L, 2);
    const strarg a = CheckText(L, 1, utf8);
    TextBuilder b(a.len);
    if (!utf8) {
        for (size_t i = a.len; i > 0; i--) b.Append(a.s[i - 1]);
        return PushBuilt(L, b);
    }
    // Walks back one character at a time and appends its bytes in their original order, since
    // reversing single bytes would break multi-byte characters. "aé" gives "éa".
    for (const char *end = a.s + a.len; end > a.s;) {
        const char *start = PrevUtf8Char(a.s, end);
        b.Append(start, size_t(end - start));
        end = start;
    }
    return PushBuilt(L, b);
}

int ByteLen(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len;
    ArgString(L, 1, &len);
    return PushNumber(L, double(len));
}

int IsAlNum(vmstateinfo *L) { return Classify(L, IsAlnumUnicode, IsAlnumLatin1); }
int IsAlpha(vmstateinfo *L) { return Classify(L, IsAlphaUnicode, IsAlphaLatin1); }
int IsCntrl(vmstateinfo *L) { return Classify(L, IsCntrlUnicode, IsCntrlLatin1); }
int IsDigit(vmstateinfo *L) { return Classify(L, IsDigitUnicode, IsDigitLatin1); }
int IsGraph(vmstateinfo *L) { return Classify(L, IsGraphUnicode, IsGraphLatin1); }
int IsLower(vmstateinfo *L) { return Classify(L, IsLowerUnicode, IsLowerLatin1); }
int IsPrint(vmstateinfo *L) { return Classify(L, IsPrintUnicode, IsPrintLatin1); }
int IsPunct(vmstateinfo *L) { return Classify(L, IsPunctUnicode, IsPunctLatin1); }
int IsSpace(vmstateinfo *L) { return Classify(L, IsSpaceUnicode, IsSpaceLatin1); }
int IsUpper(vmstateinfo *L) { return Classify(L, IsUpperUnicode, IsUpperLatin1); }
int IsXDigit(vmstateinfo *L) { return Classify(L, IsXDigitUnicode, IsXDigitLatin1); }

int CompareStr(vmstateinfo *L) {
    CheckArgs(L, 2, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg a = CheckText(L, 1, utf8), b = CheckText(L, 2, utf8);
    return PushNumber(L, CompareCollated(a.s, b.s, OptCase(L, 3)));
}

int ByteAsc(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const int64_t pos = OptArgInt(L, 2, 0);
    // Unlike Asc, an empty string is an error here, as it has no byte at position 0.
    if (pos < 0 || uint64_t(pos) >= len) return ERR_WRONGUSAGE;
    return PushNumber(L, static_cast<unsigned char>(s[pos]));
}

int ByteChr(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const int64_t code = ArgInt(L, 1);
    if (code < 0 || code > 255) return ERR_WRONGUSAGE;
    const char c = static_cast<char>(code);
    // The length is always 1, so code 0 gives a string of one zero byte, where Chr gives an empty
    // one.
    return PushBytes(L, &c, 1);
}

// StartsWith (atend 0) and EndsWith (atend 1): s, part [, cs] [, enc].
int HasAffix(vmstateinfo *L, bool atend) {
    CheckArgs(L, 2, 4, 0, 0);
    const bool utf8 = OptUtf8(L, 4);
    const strarg s = CheckText(L, 1, utf8), part = CheckText(L, 2, utf8);
    const int cs = OptCase(L, 3);
    // An empty part never matches. The second test keeps s.n - part.n from going below zero.
    if (part.n == 0 || part.n > s.n) return PushNumber(L, 0);
    // Compares a window with as many characters as part has, not as many bytes, because without
    // case sensitivity equal texts can differ in byte length.
    const size_t from = atend ? ByteAt(s, utf8, s.n - part.n) : 0;
    const size_t to = atend ? s.len : ByteAt(s, utf8, part.n);
    // The byte lengths are compared first, which keeps memcmp inside the window.
    if (cs) return PushNumber(L, to - from == part.len && memcmp(s.s + from, part.s, part.len) == 0);
    return PushNumber(L, EqualNoCase(s.s + from, to - from, part.s, part.len, utf8));
}

int StartsWith(vmstateinfo *L) { return HasAffix(L, false); }

int EndsWith(vmstateinfo *L) { return HasAffix(L, true); }

int StripStr(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    // If the text is all white space, the first loop moves from up to to, the second has nothing
    // left to do, and the result is empty.
    size_t from = 0, to = len;
    while (from < to && IsBlank(s[from])) from++;
    while (to > from && IsBlank(s[to - 1])) to--;
    return PushBytes(L, s + from, to - from);
}

int EmptyStr(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    size_t i = 0;
    while (i < len && IsBlank(s[i])) i++;
    // Gives 1 for an empty string and for one of nothing but white space, otherwise 0.
    return PushNumber(L, i == len);
}

int ByteVal(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const int64_t type = OptArgInt(L, 2, MEMTYPE_INTEGER);
    const int64_t endian = OptArgInt(L, 3, ENDIAN_BIG);
    if (type < 1 || type > 12) return ERR_WRONGUSAGE;
    if (!services.peektyped || !services.memtypesize) return MissingService(L);
    const int size = services.memtypesize(int(type));
    // The length is checked here only for types with a positive size; for the rest the decision is
    // left to peektyped, which gets the length as well.
    if (size > 0 && len < size_t(size)) return ERR_MEMRANGE;
    if (int err = services.peektyped(L, s, len, int(type), 0, endian != ENDIAN_BIG)) return err;
    return 1;
}

int ByteStrStr(vmstateinfo *L) {
    CheckArgs(L, 1, 3, 0, 0);
    const double x = ArgNumber(L, 1);
    const int64_t type = OptArgInt(L, 2, MEMTYPE_INTEGER);
    const int64_t endian = OptArgInt(L, 3, ENDIAN_BIG);
    if (!services.poketyped || !services.memtypesize) return MissingService(L);
    // The size is asked for only when the type is in range; any other type counts as size 0 and is
    // refused below.
    const int size = type >= 1 && type <= 12 ? services.memtypesize(int(type)) : 0;
    // The upper bound is the size of the local buffer that poketyped writes to.
    if (size <= 0 || size > 8) return ERR_WRONGUSAGE;
    char bytes[8];
    if (int err = services.poketyped(bytes, size_t(size), int(type), 0, x, endian != ENDIAN_BIG)) return err;
    return PushBytes(L, bytes, size_t(size));
}

int ReverseFindStr(vmstateinfo *L) {
    CheckArgs(L, 2, 5, 0, 0);
    const bool utf8 = OptUtf8(L, 5);
    const strarg s = CheckText(L, 1, utf8), sub = CheckText(L, 2, utf8);
    const int cs = OptCase(L, 3);
    // Defaults to the last character. For an empty string that is -1, so the command returns
    // ERR_WRONGUSAGE where FindStr returns -1.
    const int64_t start = OptArgInt(L, 4, static_cast<int>(s.n) - 1);
    if (start < 0 || uint64_t(start) >= s.n) return ERR_WRONGUSAGE;
    if (sub.n == 0 || sub.n > s.n) return PushNumber(L, -1);
    // start is the last place where a match may begin, pulled back so that sub.n characters still
    // fit. For "abc" in "abcabc" with start 5, first is 3, which is the match.
    const size_t first = size_t(start) + sub.n > s.n ? s.n - sub.n : size_t(start);
    const char *p = s.s + ByteAt(s, utf8, first);
    size_t index = first;
    for (;;) {
        // The bytes left from p on, tested before each fixed-length comparison: equal character
        // counts do not guarantee enough bytes in UTF-8.
        const size_t room = s.len - size_t(p - s.s);
        bool equal;
        if (cs)
            equal = room >= sub.len && memcmp(p, sub.s, sub.len) == 0;
        else if (utf8)
            equal = MatchUtf8NoCase(p, s.s + s.len, sub.s, sub.len) != nullptr;
        else
            equal = room >= sub.len && EqualNoCase(p, sub.len, sub.s, sub.len, false);
        if (equal) return PushNumber(L, double(index));
        // Tested after the comparison, so position 0 is tried as well, and before the step back,
        // so p never passes the start of the text.
        if (p == s.s) return PushNumber(L, -1);
        // p and index move together, one character each, so a match can be reported without
        // counting characters again.
        p = utf8 ? PrevUtf8Char(s.s, p) : p - 1;
        index--;
    }
}

int SerializeTable(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    const char *adapter = OptArgString(L, 2, "default", nullptr);
    if (!services.serialize) return MissingService(L);
    void *data = nullptr;
    size_t length = 0;
    if (int err = services.serialize(L, 1, adapter, &data, &length)) return err;
    vm_PushStringLen(L, static_cast<const char *>(data), length);
    // The service's block belongs to this command once the call has succeeded, and it is freed as
    // soon as the text has been pushed.
    ksos_FreeMem(data);
    return 1;
}

int DeserializeTable(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    size_t len;
    const char *s = ArgString(L, 1, &len);
    const char *adapter = OptArgString(L, 2, "default", nullptr);
    if (!services.deserialize) return MissingService(L);
    // The service leaves its result on the stack itself; on success the command just reports one
    // value.
    if (int err = services.deserialize(L, adapter, s, len)) return err;
    return 1;
}

int IgnoreCase(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // Changes the default for all later calls that leave out their case argument, through OptCase.
    // An explicit argument still decides for its own call.
    ignoreCase = ArgFlag(L, 1);
    return 0;
}

// Each function returns its number of pushed results or an error code. The list is handed over
// without a length, so the null pair has to stay last.
const commandinfo kCommands[] = {
    {"LowerStr", LowerStr},
    {"UpperStr", UpperStr},
    {"Val", Val},
    {"StrStr", StrStr},
    {"UnrightStr", UnrightStr},
    {"UnleftStr", UnleftStr},
    {"Chr", Chr},
    {"MidStr", MidStr},
    {"RightStr", RightStr},
    {"LeftStr", LeftStr},
    {"FindStr", FindStr},
    {"AddStr", AddStr},
    {"HexStr", HexStr},
    {"Asc", Asc},
    {"StrLen", StrLen},
    {"ReplaceStr", ReplaceStr},
    {"BinStr", BinStr},
    {"SplitStr", SplitStr},
    {"PadNum", PadNum},
    {"StrToArray", StrToArray},
    {"TrimStr", TrimStr},
    {"ToString", ToString},
    {"ToNumber", ToNumber},
    {"UnmidStr", UnmidStr},
    {"CountStr", CountStr},
    {"InsertStr", InsertStr},
    {"RepeatStr", RepeatStr},
    {"MD5Str", MD5Str},
    {"CRC32Str", CRC32Str},
    {"FormatStr", FormatStr},
    {"PatternFindStr", PatternFindStr},
    {"PatternReplaceStr", PatternReplaceStr},
    {"Eval", Eval},
    {"PatternFindStrDirect", PatternFindStrDirect},
    {"PatternFindStrShort", PatternFindStrShort},
    {"ArrayToStr", ArrayToStr},
    {"Base64Str", Base64Str},
    {"ToUserData", ToUserData},
    {"ByteOffset", ByteOffset},
    {"CharOffset", CharOffset},
    {"CharWidth", CharWidth},
    {"ValidateStr", ValidateStr},
    {"ConvertStr", ConvertStr},
    {"ReverseStr", ReverseStr},
    {"ByteLen", ByteLen},
    {"IsAlNum", IsAlNum},
    {"IsAlpha", IsAlpha},
    {"IsCntrl", IsCntrl},
    {"IsDigit", IsDigit},
    {"IsGraph", IsGraph},
    {"IsLower", IsLower},
    {"IsPrint", IsPrint},
    {"IsPunct", IsPunct},
    {"IsSpace", IsSpace},
    {"IsUpper", IsUpper},
    {"IsXDigit", IsXDigit},
    {"CompareStr", CompareStr},
    {"ByteAsc", ByteAsc},
    {"ByteChr", ByteChr},
    {"StartsWith", StartsWith},
    {"EndsWith", EndsWith},
    {"StripStr", StripStr},
    {"EmptyStr", EmptyStr},
    {"ByteVal", ByteVal},
    {"ByteStrStr", ByteStrStr},
    {"ReverseFindStr", ReverseFindStr},
    {"SerializeTable", SerializeTable},
    {"DeserializeTable", DeserializeTable},
    {"IgnoreCase", IgnoreCase},
    {nullptr, nullptr},
};

} // namespace

// Copies the table of pointers, so the caller's structure need not outlive the call. Null clears
// all services, and their commands go back to ERR_UNIMPLCMD.
void SetStringServices(const stringservicesinfo *s) { services = s ? *s : stringservicesinfo{}; }

int GetIgnoreCase() { return ignoreCase; }

// Stores only 0 or 1, whatever nonzero value comes in. This is the same flag the IgnoreCase
// command sets.
void SetIgnoreCase(int on) { ignoreCase = on != 0; }

const commandinfo *GetStringCommandTable() { return kCommands; }

int InitStringLibrary(vmstateinfo *L) {
    // The charset links and plugin slots are set up before the commands are registered with the
    // machine. The result is that of the last registration step.
    InstallCharsetLinks();
    FillTextPluginSlots(true);
    vm_RegisterLibrary(L, nullptr, kCommands, 0);
    return RegisterCommandTable(kCommands, "string");
}
