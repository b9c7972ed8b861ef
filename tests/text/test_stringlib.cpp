// The string library's commands: every command with its main path and its error path, in table
// order, then the cases that need more than one call.
#include "string_fixture.h"

#include "vm/vm_errcodes.h"

#include <set>

namespace {

// Two bytes for one character, so a row can tell counting in bytes from counting in characters:
// StrLen of aé is 2, or 3 with encoding 0.
const std::string kE = "\xC3\xA9";          // é
const std::string kEu = "\xC3\x89";         // É
// Three bytes whose lower case is a single byte. Searches without letter case therefore have to
// measure the text found and not the text sought: with this sign on both sides of an a, replacing
// k by x takes out six bytes and gives xax.
const std::string kKelvin = "\xE2\x84\xAA"; // U+212A, lower case k

// These rows run without any services, which is why MD5Str of abc ends in ERR_UNIMPLCMD here.
// Strings are expected in quotes, numbers bare, and a table only as the word table, so its
// elements are checked in other tests. Val returns the number and how many characters it used:
// -1.5e2x gives -150 and 6. An empty match has its end before its start: x* at offset 2 of ab
// gives 2 and 1. Each command needs a row that fails, and also one that works unless
// kMainPathElsewhere names it.
const CommandCase kCases[] = {
    {"LowerStr", {S("HeLLo " + kEu)}, {"\"hello " + kE + "\""}},
    {"LowerStr", {S("A\xC9"), N(0)}, {"\"a\xE9\""}},
    {"LowerStr", {S("\xC3\x28")}, {}, ERR_INVALIDUTF8ARG},
    {"LowerStr", {}, {}, ERR_MISSINGPARAMTR},
    {"UpperStr",
     {S("stra\xC3\x9F"
        "e " +
        kE)},
     {"\"STRA\xC3\x9F"
      "E " +
      kEu + "\""}},
    {"UpperStr", {S("a\xFF"), N(0)}, {"\"A\xFF\""}},
    {"UpperStr", {S("a"), N(1), N(2)}, {}, ERR_TOOMANYARGS},
    {"Val", {S("42abc")}, {"42", "2"}},
    {"Val", {S("$ff")}, {"255", "3"}},
    {"Val", {S("%101")}, {"5", "4"}},
    {"Val", {S("-1.5e2x")}, {"-150", "6"}},
    {"Val", {S("abc")}, {"0", "0"}},
    {"Val", {}, {}, ERR_MISSINGPARAMTR},
    {"StrStr", {N(3.14159)}, {"\"3.14\""}},
    {"StrStr", {N(3.14159), N(0)}, {"\"3\""}},
    {"StrStr", {N(3.14159), N(-1)}, {"\"3.\""}},
    {"StrStr", {N(1e20)}, {"\"1e+20\""}},
    {"StrStr", {N(1.5e20), N(0)}, {"\"1e+20\""}},
    {"StrStr", {S("x")}, {}, ERR_NUMEXPECTED},
    {"UnrightStr", {S("Hello"), N(2)}, {"\"llo\""}},
    {"UnrightStr", {S("Hello"), N(9)}, {"\"\""}},
    {"UnrightStr", {S("Hello"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"UnleftStr", {S("Hello"), N(2)}, {"\"Hel\""}},
    {"UnleftStr", {S(kE + kE + "x"), N(1)}, {"\"" + kE + kE + "\""}},
    {"UnleftStr", {S("Hello"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"Chr", {N(65)}, {"\"A\""}},
    {"Chr", {N(0xE9)}, {"\"" + kE + "\""}},
    {"Chr", {N(0xE9), N(0)}, {"\"\xE9\""}},
    {"Chr", {N(0), N(0)}, {"\"\""}},
    {"Chr", {N(0)}, {}, ERR_WRONGUSAGE},
    {"Chr", {N(0x110000)}, {}, ERR_WRONGUSAGE},
    {"Chr", {N(0xD800)}, {}, ERR_WRONGUSAGE},
    {"Chr", {N(256), N(0)}, {}, ERR_WRONGUSAGE},
    {"MidStr", {S("Hello"), N(1), N(3)}, {"\"ell\""}},
    {"MidStr", {S("Hello"), N(5)}, {"\"\""}},
    {"MidStr", {S("Hello"), N(2), N(-1)}, {"\"llo\""}},
    {"MidStr", {S("Hello"), N(2), N(99)}, {"\"llo\""}},
    {"MidStr", {S("Hello"), N(1), N(0)}, {"\"\""}},
    {"MidStr", {S("a" + kE + "b"), N(1), N(1)}, {"\"" + kE + "\""}},
    {"MidStr", {S("Hello"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"RightStr", {S("Hello"), N(3)}, {"\"llo\""}},
    {"RightStr", {S("Hello"), N(0)}, {"\"\""}},
    {"RightStr", {S("Hello"), N(9)}, {"\"Hello\""}},
    {"RightStr", {S("Hello")}, {}, ERR_MISSINGPARAMTR},
    {"LeftStr", {S(kE + "abc"), N(2)}, {"\"" + kE + "a\""}},
    {"LeftStr", {S("Hello"), N(-3)}, {"\"\""}},
    {"LeftStr", {S("Hello"), S("x")}, {}, ERR_NUMEXPECTED},
    {"FindStr", {S("aXbx"), S("x")}, {"3"}},
    {"FindStr", {S("aXbx"), S("x"), N(0)}, {"1"}},
    {"FindStr", {S("aXbx"), S("x"), N(1), N(4)}, {"-1"}},
    {"FindStr", {S(kE + "a" + kE), S(kEu), N(0), N(1)}, {"2"}},
    {"FindStr", {S(kE + "a" + kE), S(kEu), N(0), N(1), N(0)}, {"-1"}},
    {"FindStr", {S(""), S("a")}, {"-1"}},
    {"FindStr", {S("abc"), S("")}, {"-1"}},
    {"FindStr", {S("abc"), S("a"), N(1), N(-1)}, {}, ERR_WRONGUSAGE},
    {"AddStr", {S("ab"), S("cd")}, {"\"abcd\""}},
    {"AddStr", {S("ab"), N(3)}, {"\"ab3\""}},
    {"AddStr", {S("ab")}, {}, ERR_MISSINGPARAMTR},
    {"HexStr", {N(255)}, {"\"$FF\""}},
    {"HexStr", {N(0)}, {"\"$0\""}},
    {"HexStr", {N(-26)}, {"\"$-1A\""}},
    {"HexStr", {S("z")}, {}, ERR_NUMEXPECTED},
    {"Asc", {S("A")}, {"65"}},
    {"Asc", {S("a" + kE), N(1)}, {"233"}},
    {"Asc", {S("a" + kE), N(2), N(0)}, {"169"}},
    {"Asc", {S(""), N(7)}, {"0"}},
    {"Asc", {S("ab"), N(2)}, {}, ERR_WRONGUSAGE},
    {"StrLen", {S("a" + kE)}, {"2"}},
    {"StrLen", {S("a" + kE), N(0)}, {"3"}},
    {"StrLen", {S("\xFF")}, {}, ERR_INVALIDUTF8ARG},
    // Long ASCII runs are checked and counted eight bytes at a time; the rest byte by byte.
    {"StrLen", {S("abcdefghijklmnop" + kE + "abcdefgh" + kE + "xyz")}, {"29"}},
    {"StrLen", {S("abcdefghijklmnopqrstuvw\xC3")}, {}, ERR_INVALIDUTF8ARG},
    {"StrLen",
     {S("abcdefghijklmnop\xED\xA0\x80"
        "abcdefgh")},
     {},
     ERR_INVALIDUTF8ARG},
    {"ReplaceStr", {S("aaa"), S("aa"), S("b")}, {"\"ba\""}},
    {"ReplaceStr", {S("aXax"), S("x"), S("-"), N(0)}, {"\"a-a-\""}},
    {"ReplaceStr", {S("xaxa"), S("x"), S("-"), N(1), N(1)}, {"\"xa-a\""}},
    {"ReplaceStr", {S("abc"), S(""), S("-")}, {"\"abc\""}},
    // Without letter case an occurrence may be longer than what is sought (the Kelvin sign is k):
    // the whole character is replaced, never some of its bytes.
    {"ReplaceStr", {S(kKelvin + "a" + kKelvin), S("k"), S("x"), N(0)}, {"\"xax\""}},
    {"ReplaceStr", {S("a" + kKelvin + "b"), S("AK"), S("-"), N(0)}, {"\"-b\""}},
    {"ReplaceStr", {S("abc"), S("b"), S("-"), N(1), N(-2)}, {}, ERR_WRONGUSAGE},
    {"BinStr", {N(5), N(7)}, {"\"00000101\""}},
    {"BinStr", {N(-1), N(6)}, {"\"1111111111111111\""}},
    {"BinStr", {N(5)}, {"\"00000000000000000000000000000101\""}},
    {"BinStr", {N(5), N(12)}, {"\"\""}},
    {"BinStr", {}, {}, ERR_MISSINGPARAMTR},
    {"SplitStr", {S(",a,,b,"), S(",")}, {"table", "5"}},
    {"SplitStr", {S(",a,,b,"), S(","), N(1)}, {"table", "4"}},
    {"SplitStr", {S("ab"), S("abc")}, {"table", "1"}},
    {"SplitStr", {S("abc"), S("")}, {}, ERR_WRONGUSAGE},
    {"PadNum", {N(7), N(3)}, {"\"007\""}},
    {"PadNum", {N(1234), N(2)}, {"\"1234\""}},
    {"PadNum", {N(-7), N(3)}, {}, ERR_WRONGUSAGE},
    {"PadNum", {N(7), N(0)}, {}, ERR_WRONGUSAGE},
    {"StrToArray", {S("ab")}, {"table"}},
    {"StrToArray", {S("\xFF")}, {}, ERR_INVALIDUTF8ARG},
    {"TrimStr", {S("xxabxx"), S("x"), N(0)}, {"\"abxx\""}},
    {"TrimStr", {S("xxabxx"), S("x"), N(1)}, {"\"xxab\""}},
    {"TrimStr", {S(kE + kE + "a" + kE), S(kE), N(1)}, {"\"" + kE + kE + "a\""}},
    {"TrimStr", {S("ab"), S("xy"), N(0)}, {}, ERR_WRONGUSAGE},
    {"ToString", {Nil()}, {"\"Nil\""}},
    {"ToString", {B(true)}, {"\"true\""}},
    {"ToString", {N(0.1)}, {"\"0.1\""}},
    {"ToString", {S("x")}, {"\"x\""}},
    {"ToString", {}, {}, ERR_MISSINGPARAMTR},
    {"ToNumber", {S("ff"), N(16)}, {"255"}},
    {"ToNumber", {S("0x1F"), N(16)}, {"31"}},
    {"ToNumber", {S("12abc")}, {"0"}},
    {"ToNumber", {S(" 12 ")}, {"12"}},
    {"ToNumber", {S(" z "), N(36)}, {"35"}},
    {"ToNumber", {S("-101"), N(2)}, {"-5"}},
    {"ToNumber", {S("12x"), N(16)}, {"0"}},
    {"ToNumber", {S("1"), N(37)}, {}, ERR_WRONGUSAGE},
    {"UnmidStr", {S("Hello"), N(1), N(3)}, {"\"Ho\""}},
    {"UnmidStr", {S("Hello"), N(3), N(99)}, {"\"Hel\""}},
    {"UnmidStr", {S("Hello"), N(9), N(1)}, {"\"Hello\""}},
    {"UnmidStr", {S("Hello"), N(1), N(-1)}, {}, ERR_WRONGUSAGE},
    {"CountStr", {S("abcabcab"), S("ab")}, {"3"}},
    {"CountStr", {S("aaaa"), S("aa")}, {"2"}},
    {"CountStr", {S("AbAB"), S("ab"), N(0), N(1)}, {"1"}},
    {"CountStr", {S("ab"), S("")}, {"0"}},
    {"CountStr", {S("k" + kKelvin + "k" + kKelvin), S("kk"), N(0)}, {"2"}},
    {"CountStr", {S("ab"), S("a"), N(1), N(-1)}, {}, ERR_WRONGUSAGE},
    {"InsertStr", {S("Hello"), S("XY"), N(1)}, {"\"HXYello\""}},
    {"InsertStr", {S("Hello"), S("XY"), N(1), N(1)}, {"\"HXYlo\""}},
    {"InsertStr", {S("Hello"), S("XY"), N(99)}, {"\"HelloXY\""}},
    {"InsertStr", {S("Hello"), S("XYZ"), N(4), N(1)}, {"\"HellXYZ\""}},
    {"InsertStr", {S(""), S("XY"), N(0)}, {"\"XY\""}},
    {"InsertStr", {S("Hello"), S("XY"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"RepeatStr", {S("ab"), N(3)}, {"\"ababab\""}},
    {"RepeatStr", {S("ab"), N(0)}, {"\"\""}},
    {"RepeatStr", {S("ab"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"RepeatStr", {S("abcd"), N(2147483647)}, {}, ERR_MEM},
    {"RepeatStr", {S("ab"), N(3e9)}, {}, ERR_WRONGUSAGE}, // 3e9 keeps its 32 bits: a negative count
    {"MD5Str", {S("")}, {}, ERR_WRONGUSAGE},
    {"MD5Str", {S("abc")}, {}, ERR_UNIMPLCMD},
    {"CRC32Str", {S("123456789")}, {"3421780262"}},
    {"CRC32Str", {S("")}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%5.2f|%-4d|"), N(3.14159), N(42)}, {"\" 3.14|42  |\""}},
    {"FormatStr", {S("%x %X %o %u %c %%"), N(255), N(-1), N(8), N(7), N(65)}, {"\"ff FFFFFFFF 10 7 A %\""}},
    {"FormatStr", {S("%s|%5s|%.2s"), S("abc"), S("ab"), S("xyz")}, {"\"abc|   ab|xy\""}},
    {"FormatStr", {S("%q"), S(std::string("a\"b\n\\c\0d\r", 9))}, {"\"\"a\\\"b\\\n\\\\c\\000d\r\"\""}},
    {"FormatStr", {S("%d"), N(1e300)}, {"\"-1\""}}, // all 32 bits set, as every integer argument reads it
    {"FormatStr", {S("%d %d"), N(3e9), N(-3e9)}, {"\"-1294967296 -2147483648\""}},
    {"FormatStr", {S("%d"), N(0.0 / 0.0)}, {"\"0\""}},
    {"FormatStr", {S("%n"), N(1)}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("abc%")}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%100d"), N(1)}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%1.100f"), N(1)}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%a"), N(1)}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%ls"), S("x")}, {}, ERR_WRONGUSAGE},
    {"FormatStr", {S("%d")}, {}, ERR_NUMEXPECTED},
    {"PatternFindStr", {S("one two"), S("%a+")}, {"function"}},
    {"PatternFindStr", {S("x")}, {}, ERR_MISSINGPARAMTR},
    {"PatternReplaceStr", {S("hello"), S("l"), S("L")}, {"\"heLLo\"", "2"}},
    {"PatternReplaceStr", {S("hello"), S("l"), S("L"), N(1)}, {"\"heLlo\"", "1"}},
    {"PatternReplaceStr", {S("hello"), S("^h"), S("J")}, {"\"Jello\"", "1"}},
    {"PatternReplaceStr", {S("abc"), S("%w"), S("%0%0")}, {"\"aabbcc\"", "3"}},
    {"PatternReplaceStr", {S("abc"), S("%w"), S("%1-")}, {"\"a-b-c-\"", "3"}},
    {"PatternReplaceStr", {S("abc"), S("%w"), S("%2")}, {}, ERR_INVCAPIDX},
    {"PatternReplaceStr", {S("abc"), S("%w"), S("%q")}, {}, ERR_ESCREPLACE},
    {"PatternReplaceStr", {S("abc"), S("%w"), B(true)}, {}, ERR_WRONGUSAGE},
    {"Eval", {S("1 + 2 * 3")}, {"7"}},
    {"Eval", {S("(1 + 2) * 3")}, {"9"}},
    {"Eval", {S("2 ^ 3 ^ 2")}, {"512"}},
    {"Eval", {S("-2 ^ 2")}, {"-4"}},
    {"Eval", {S("7 \\ 0")}, {}, ERR_ZERODIVISION},
    {"Eval", {S("1 .. 2")}, {}, ERR_WRONGOPCST},
    {"PatternFindStrDirect", {S("hello world"), S("o w")}, {"4", "6"}},
    {"PatternFindStrDirect", {S("hello world"), S("(%a+)"), N(6)}, {"6", "10", "\"world\""}},
    {"PatternFindStrDirect", {S("hello world"), S("^w")}, {"-1"}},
    {"PatternFindStrDirect", {S("hello world"), S("^w"), N(6)}, {"6", "6"}},
    {"PatternFindStrDirect", {S(kE + "x"), S(".x")}, {"0", "1"}},
    {"PatternFindStrDirect", {S("ab"), S("x*"), N(2)}, {"2", "1"}},
    {"PatternFindStrDirect", {S("ab"), S("a"), N(3)}, {}, ERR_WRONGUSAGE},
    {"PatternFindStrDirect", {S("ab"), S("\xFF")}, {}, ERR_INVALIDUTF8ARG},
    {"PatternFindStrShort", {S("key=val"), S("(%w+)=(%w+)")}, {"\"key\"", "\"val\""}},
    {"PatternFindStrShort", {S("key=val"), S("%d")}, {"-1"}},
    {"PatternFindStrShort", {S("key=val"), S("%a+"), N(4)}, {"\"val\""}},
    {"PatternFindStrShort", {S("ab"), S("a"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"ArrayToStr", {N(1)}, {}, ERR_TABEXPECTED},
    {"Base64Str", {S("abc"), N(0)}, {}, ERR_UNIMPLCMD},
    {"Base64Str", {S("abc")}, {}, ERR_MISSINGPARAMTR},
    {"ToUserData", {N(1234)}, {"lightuserdata"}},
    {"ToUserData", {S("x")}, {}, ERR_NUMEXPECTED},
    {"ByteOffset", {S("a" + kE + "b"), N(2)}, {"3"}},
    {"ByteOffset", {S("a" + kE + "b"), N(2), N(0)}, {"2"}},
    {"ByteOffset", {S("abc"), N(3)}, {}, ERR_WRONGUSAGE},
    {"CharOffset", {S("a" + kE + "b"), N(2)}, {"1"}},
    {"CharOffset", {S("a" + kE + "b"), N(3)}, {"2"}},
    {"CharOffset", {S("a" + kE + "b"), N(2), N(0)}, {"2"}},
    {"CharOffset", {S("abc"), N(3)}, {}, ERR_WRONGUSAGE},
    {"CharWidth", {S("a" + kE + "\xE2\x82\xAC"), N(2)}, {"3"}},
    {"CharWidth", {S("a" + kE), N(1), N(0)}, {"1"}},
    {"CharWidth", {S("a")}, {"1"}},
    {"CharWidth", {S(""), N(0)}, {}, ERR_WRONGUSAGE},
    {"ValidateStr", {S("\xC3\x28"), N(1)}, {"0", "0"}},
    {"ValidateStr", {S("a" + kE)}, {"1", "2"}},
    {"ValidateStr", {S("\xC3\x28"), N(0)}, {"1", "-1"}},
    {"ValidateStr", {}, {}, ERR_MISSINGPARAMTR},
    {"ConvertStr", {S("a\xE9"), N(0), N(1)}, {"\"a" + kE + "\""}},
    {"ConvertStr", {S("a" + kE + "\xE2\x82\xAC"), N(1), N(0)}, {"\"a\xE9?\""}},
    {"ConvertStr", {S("abc"), N(2), N(2)}, {"\"abc\""}},
    {"ConvertStr", {S("abc"), N(0), N(2)}, {}, ERR_TEXTCONVERT},
    {"ReverseStr", {S("a" + kE + "b")}, {"\"b" + kE + "a\""}},
    {"ReverseStr", {S("abc"), N(0)}, {"\"cba\""}},
    {"ReverseStr", {S("\xE9")}, {}, ERR_INVALIDUTF8ARG},
    {"ByteLen", {S("a" + kE)}, {"3"}},
    {"ByteLen", {}, {}, ERR_MISSINGPARAMTR},
    {"IsAlNum", {S("a1_"), N(1)}, {"1"}},
    {"IsAlNum", {S("_")}, {"0"}},
    {"IsAlNum", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsAlpha", {S(kE)}, {"1"}},
    {"IsAlpha", {S("\xE9"), N(0), N(0)}, {"1"}},
    {"IsAlpha", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsCntrl", {S("\t")}, {"1"}},
    {"IsCntrl", {S("a"), N(1)}, {}, ERR_WRONGUSAGE},
    {"IsDigit", {S("\xD9\xA3")}, {"1"}},
    {"IsDigit", {S("\xD9\xA3"), N(0), N(0)}, {"0"}},
    {"IsDigit", {S("1"), N(-1)}, {}, ERR_WRONGUSAGE},
    {"IsGraph", {S(" ")}, {"0"}},
    {"IsGraph", {S("x")}, {"1"}},
    {"IsGraph", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsLower", {S(kE)}, {"1"}},
    {"IsLower", {S(kEu)}, {"0"}},
    {"IsLower", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsPrint", {S(" ")}, {"1"}},
    {"IsPrint", {S("\x7F"), N(0), N(0)}, {"0"}},
    {"IsPrint", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsPunct", {S("!")}, {"1"}},
    {"IsPunct", {S("\xA1"), N(0), N(0)}, {"0"}},
    {"IsPunct", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsSpace", {S("\xA0"), N(0), N(0)}, {"0"}},
    {"IsSpace", {S("\xC2\xA0"), N(0), N(1)}, {"1"}},
    {"IsSpace", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsUpper", {S(kEu)}, {"1"}},
    {"IsUpper", {S("\xC9"), N(0), N(0)}, {"1"}},
    {"IsUpper", {S("")}, {}, ERR_WRONGUSAGE},
    {"IsXDigit", {S("f")}, {"1"}},
    {"IsXDigit", {S("g")}, {"0"}},
    {"IsXDigit", {S("")}, {}, ERR_WRONGUSAGE},
    {"CompareStr", {S("abc"), S("abd")}, {"-1"}},
    {"CompareStr", {S("abc"), S("ABC"), N(0)}, {"0"}},
    {"CompareStr", {S("a"), S("\xFF")}, {}, ERR_INVALIDUTF8ARG},
    {"ByteAsc", {S("a" + kE), N(1)}, {"195"}},
    {"ByteAsc", {S("a")}, {"97"}},
    {"ByteAsc", {S("a"), N(1)}, {}, ERR_WRONGUSAGE},
    {"ByteChr", {N(0)}, {std::string("\"") + '\0' + "\""}},
    {"ByteChr", {N(255)}, {"\"\xFF\""}},
    {"ByteChr", {N(256)}, {}, ERR_WRONGUSAGE},
    {"StartsWith", {S("Hello"), S("He")}, {"1"}},
    {"StartsWith", {S("Hello"), S("he"), N(0)}, {"1"}},
    {"StartsWith", {S("Hello"), S("")}, {"0"}},
    {"StartsWith", {S("He"), S("Hello")}, {"0"}},
    {"StartsWith", {S("Hello")}, {}, ERR_MISSINGPARAMTR},
    {"EndsWith", {S("ABC"), S("bc"), N(0)}, {"1"}},
    {"EndsWith", {S("ABC"), S("bc"), N(0), N(0)}, {"1"}},
    {"EndsWith", {S("ABC"), S("bc")}, {"0"}},
    {"EndsWith", {S("x" + kEu), S(kE), N(0)}, {"1"}},
    {"EndsWith", {S("ABC"), S("\xFF")}, {}, ERR_INVALIDUTF8ARG},
    {"StripStr", {S(" \t ab c \n")}, {"\"ab c\""}},
    {"StripStr", {S("   ")}, {"\"\""}},
    {"StripStr", {}, {}, ERR_MISSINGPARAMTR},
    {"EmptyStr", {S(" \t\r\n")}, {"1"}},
    {"EmptyStr", {S(" x ")}, {"0"}},
    {"EmptyStr", {S("")}, {"1"}},
    {"EmptyStr", {S("a"), S("b")}, {}, ERR_TOOMANYARGS},
    {"ByteVal", {S("abcd"), N(99)}, {}, ERR_WRONGUSAGE},
    {"ByteVal", {S("abcd")}, {}, ERR_UNIMPLCMD},
    {"ByteStrStr", {N(1)}, {}, ERR_UNIMPLCMD},
    {"ByteStrStr", {S("x")}, {}, ERR_NUMEXPECTED},
    {"ReverseFindStr", {S("abcabc"), S("bc")}, {"4"}},
    {"ReverseFindStr", {S("abcabc"), S("bc"), N(1), N(3)}, {"1"}},
    {"ReverseFindStr", {S("abcABC"), S("bc"), N(0)}, {"4"}},
    {"ReverseFindStr", {S(kE + "a" + kE + "a"), S(kEu + "a"), N(0)}, {"2"}},
    {"ReverseFindStr", {S("ab" + kKelvin + "x"), S("bk"), N(0)}, {"1"}},
    {"ReverseFindStr", {S("a" + kKelvin), S("k"), N(0)}, {"1"}},
    {"ReverseFindStr", {S("abc"), S("")}, {"-1"}},
    {"ReverseFindStr", {S("abc"), S("x"), N(1), N(3)}, {}, ERR_WRONGUSAGE},
    {"ReverseFindStr", {S(""), S("x")}, {}, ERR_WRONGUSAGE},
    {"SerializeTable", {N(1)}, {}, ERR_TABEXPECTED},
    {"DeserializeTable", {S("KST0")}, {}, ERR_UNIMPLCMD},
    {"DeserializeTable", {}, {}, ERR_MISSINGPARAMTR},
    {"IgnoreCase", {N(0)}, {}},
    {"IgnoreCase", {}, {}, ERR_MISSINGPARAMTR},
};

// Commands whose main path needs more than one call or a table; the tests below cover them.
const std::set<std::string> kMainPathElsewhere = {
    "ArrayToStr", "SerializeTable", "DeserializeTable", "MD5Str", "Base64Str", "ByteVal", "ByteStrStr"};

// Stand-ins for the services layer that check what the commands hand over.
void FakeMd5(const void *data, size_t length, uint8_t digest[16]) {
    // The digest depends on the length, the place and the first byte, so a wrong value handed over
    // shows. For "a" it starts at 1 + 0 + 97 = 98, hex 62, and ends at hex 71. It reads data[0],
    // so the text must not be empty; MD5Str turns an empty one away with ERR_WRONGUSAGE.
    for (int i = 0; i < 16; i++) digest[i] = uint8_t(length + i + static_cast<const uint8_t *>(data)[0]);
}
// The text is passed on unchanged behind a word that shows which way decode pointed, so encoding
// abc yields encoded:abc. Returns 0 or the error code that the command is to raise; on an error
// nothing has been added to b.
int FakeBase64(const char *data, size_t length, int decode, vmbufferinfo *b) {
    // Base64 text comes in groups of four characters, so abc is refused when decoding and abcd is
    // taken.
    if (decode && length % 4) return ERR_BADBASE64;
    vm_AddBufferString(b, decode ? "decoded:" : "encoded:");
    vm_AddBufferBytes(b, data, length);
    return 0;
}
// Sizes in bytes for four type numbers, and 0 for the rest. Type 3 thus has no size, and both
// ByteVal and ByteStrStr are expected to answer it with ERR_WRONGUSAGE.
int FakeTypeSize(int type) { return type == 1 ? 4 : type == 6 ? 2 : type == 7 ? 1 : type == 12 ? 8 : 0; }
int FakePeek(vmstateinfo *L, const void *data, size_t size, int type, size_t offset, int little) {
    const auto *p = static_cast<const uint8_t *>(data) + offset;
    // Knows only the two-byte type. The ERR_MEMRANGE expected for an empty text with type 7 can
    // therefore not come from here: the command has to find that out itself.
    if (type != 6) return ERR_WRONGUSAGE;
    // Both bytes have to lie inside the data. A single byte at offset 0 gives 1 < 0 + 2 and so
    // ERR_MEMRANGE, with nothing pushed.
    if (size < offset + 2) return ERR_MEMRANGE;
    // Shifts bind tighter than |. The bytes 1, 2 give 1 << 8 | 2 = 258 with the high byte first
    // and 1 | 2 << 8 = 513 with the low byte first. The number is left on the stack as the result.
    vm_PushNumber(L, little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    return 0;
}
int FakePoke(void *buffer, size_t size, int type, size_t offset, double value, int little) {
    auto *p = static_cast<uint8_t *>(buffer) + offset;
    if (type == 12) {
        memcpy(p, &value, 8);
        return 0;
    }
    if (type != 6 || size < offset + 2) return ERR_WRONGUSAGE;
    const auto ivalue = uint32_t(value);
    // 258 is 1 * 256 + 2. The low byte 2 goes to place 0 when little is set and to place 1
    // otherwise, the mirror image of FakePeek.
    p[little ? 0 : 1] = uint8_t(ivalue);
    p[little ? 1 : 0] = uint8_t(ivalue >> 8);
    return 0;
}

int FakeSerialize(vmstateinfo *L, int idx, const char *adapter, void **data, size_t *length) {
    // Only the name default is accepted, which is also what the command hands over when the script
    // gives no adapter. On this path data and length are left unset and nothing is pushed.
    if (strcmp(adapter, "default") != 0) return ERR_SERIALIZE;
    vm_RawGetIndex(L, idx, 0);
    // Copies the text of element 0 before the value is popped, so the copy no longer depends on
    // the string in the VM.
    std::string text = "T:" + std::string(vm_ToString(L, -1));
    vm_SetTop(L, -2);
    *data = ksos_AllocMem(text.size(), 0);
    // The block comes from ksos_AllocMem and is not released here: it passes to the caller
    // together with its length. No zero is written behind the text, so the length has to be used.
    memcpy(*data, text.data(), text.size());
    *length = text.size();
    return 0;
}
int FakeDeserialize(vmstateinfo *L, const char *, const void *data, size_t length) {
    // Two bytes are skipped below, so with a shorter text length - 2 would wrap round to a huge
    // number. T alone ends here with ERR_READTABLE.
    if (length < 2) return ERR_READTABLE;
    // Reverses FakeSerialize: T:x becomes a new table with x at element 0. Storing the string
    // takes it off the stack, and the table stays on top as the result.
    vm_NewTable(L);
    vm_PushStringLen(L, static_cast<const char *>(data) + 2, length - 2);
    vm_RawSetIndex(L, -2, 0);
    return 0;
}

// Runs its tests with the fakes above installed, so that commands which give ERR_UNIMPLCMD under
// StringLibTest reach a service here.
class StringServicesTest : public StringLibTest {
protected:
    void SetUp() override {
        StringLibTest::SetUp();
        // Filled by position, so the order has to follow the members of stringservicesinfo.
        const stringservicesinfo s = {FakeMd5,  FakeBase64,    FakeTypeSize,   FakePeek,
                                      FakePoke, FakeSerialize, FakeDeserialize};
        SetStringServices(&s);
    }
    void TearDown() override {
        // SetStringServices takes no VM, so the setting is not tied to L. Without this line a
        // later test could still find the fakes where it expects ERR_UNIMPLCMD. The order is the
        // reverse of SetUp.
        SetStringServices(nullptr);
        StringLibTest::TearDown();
    }
};

} // namespace

TEST_F(StringServicesTest, CommandsHandTheirValuesToTheServices) {
    // ByteVal reads the bytes 1, 2 as 258 when no byte order is given and as 513 with order 1 or
    // 2. The last row stops at the type check: 1 is not a table, so the adapter json, which
    // FakeSerialize would refuse with another code, is not tried.
    const CommandCase cases[] = {
        {"MD5Str", {S("a")}, {"\"62636465666768696a6b6c6d6e6f7071\""}},
        {"Base64Str", {S("abc"), N(0)}, {"\"encoded:abc\""}},
        {"Base64Str", {S("abcd"), N(1)}, {"\"decoded:abcd\""}},
        {"Base64Str", {S("abc"), N(1)}, {}, ERR_BADBASE64},
        {"ByteVal", {S("\x01\x02"), N(6)}, {"258"}},
        {"ByteVal", {S("\x01\x02"), N(6), N(2)}, {"513"}},
        {"ByteVal", {S("\x01\x02"), N(6), N(1)}, {"513"}},
        {"ByteVal", {S("\x01"), N(6)}, {}, ERR_MEMRANGE},
        {"ByteVal", {S(""), N(7)}, {}, ERR_MEMRANGE},
        {"ByteVal", {S("abcd"), N(3)}, {}, ERR_WRONGUSAGE},
        {"ByteStrStr", {N(258), N(6)}, {"\"\x01\x02\""}},
        {"ByteStrStr", {N(258), N(6), N(2)}, {"\"\x02\x01\""}},
        {"ByteStrStr", {N(1), N(3)}, {}, ERR_WRONGUSAGE},
        {"ByteStrStr", {N(1), N(99)}, {}, ERR_WRONGUSAGE},
        {"DeserializeTable", {S("T:x")}, {"table"}},
        {"DeserializeTable", {S("T")}, {}, ERR_READTABLE},
        {"SerializeTable", {N(1), S("json")}, {}, ERR_TABEXPECTED},
    };
    for (const CommandCase &c : cases) {
        CallResult r = Call(c.command, c.args);
        EXPECT_EQ(r.error, c.error) << c.command << " " << Join(c.results);
        if (c.error == 0) {
            EXPECT_EQ(Join(r.values), Join(c.results)) << c.command;
        }
    }
    // A table goes to the serializer and back.
    vm_NewTable(L);
    vm_PushString(L, "abc");
    vm_RawSetIndex(L, -2, 0);
    // The table stays in slot t for both calls. Each call gets its own reference from
    // vm_PushValue, because a call uses up its arguments.
    const int t = vm_GetTop(L);
    vm_PushNativeClosure(L, Find("SerializeTable"), 0);
    vm_PushValue(L, t);
    CallResult r = CallPushed(t);
    EXPECT_EQ(Join(r.values), "\"T:abc\"");
    vm_PushNativeClosure(L, Find("SerializeTable"), 0);
    vm_PushValue(L, t);
    // A name other than default makes FakeSerialize fail, and its code has to come out of the
    // command unchanged.
    vm_PushString(L, "other");
    EXPECT_EQ(CallPushed(t).error, ERR_SERIALIZE);
}

TEST_F(StringLibTest, ArraysOfCharacterCodes) {
    // A text, its encoding and the codes expected, one for each character: the bytes E2 82 AC are
    // the single code 8364 with encoding 1, and the byte E9 is 233 with encoding 0.
    struct Case {
        std::string text;
        int enc;
        std::vector<double> codes;
    } cases[] = {
        {"a" + kE + "\xE2\x82\xAC", 1, {97, 233, 8364}},
        {"a\xE9", 0, {97, 233}},
        {"", 1, {}},
    };
    for (const Case &c : cases) {
        CallResult r = Call("StrToArray", {S(c.text), N(c.enc)});
        ASSERT_EQ(r.error, 0);
        // Called a second time by hand, because Call describes a table only by the word table and
        // the elements are needed here.
        vm_PushNativeClosure(L, Find("StrToArray"), 0);
        vm_PushStringLen(L, c.text.data(), c.text.size());
        vm_PushNumber(L, c.enc);
        ASSERT_EQ(vm_ProtectedCall(L, 2, 1, 0), 0);
        const int t = vm_GetTop(L);
        // Goes one step past the last code, where the array has to read as 0. For the empty text
        // that is the only step.
        for (size_t i = 0; i <= c.codes.size(); i++) {
            vm_RawGetIndex(L, t, int(i));
            EXPECT_EQ(vm_ToNumber(L, -1), i < c.codes.size() ? c.codes[i] : 0) << c.text << " " << i;
            vm_SetTop(L, -2);
        }
        // And back.
        vm_PushNativeClosure(L, Find("ArrayToStr"), 0);
        vm_PushValue(L, t);
        // The way back needs the same encoding: 233 becomes one byte with 0 and two bytes with 1.
        vm_PushNumber(L, c.enc);
        r = CallPushed(t);
        EXPECT_EQ(Join(r.values), "\"" + c.text + "\"");
        vm_SetTop(L, 0);
    }
    // A code without a UTF-8 form is an error; 0 or a non-number ends the array.
    vm_NewTable(L);
    // One past 0x10FFFF, the last code point of Unicode.
    vm_PushNumber(L, 0x110000);
    vm_RawSetIndex(L, -2, 0);
    vm_PushNativeClosure(L, Find("ArrayToStr"), 0);
    vm_PushValue(L, 1);
    EXPECT_EQ(CallPushed(1).error, ERR_WRONGUSAGE);
    vm_PushNumber(L, 65);
    // The same table, still in slot 1, gets 65 in place of the bad code and then a string behind
    // it. The string ends the array, so only A comes out.
    vm_RawSetIndex(L, 1, 0);
    vm_PushString(L, "x");
    vm_RawSetIndex(L, 1, 1);
    vm_PushNativeClosure(L, Find("ArrayToStr"), 0);
    vm_PushValue(L, 1);
    EXPECT_EQ(Join(CallPushed(1).values), "\"A\"");
}

TEST_F(StringLibTest, SplitStrPieces) {
    // multi is the third argument of SplitStr. With 1 the two commas between a and b count as one,
    // which takes the 5 pieces down to 4; the empty pieces at either end remain. An empty text
    // still gives one empty piece.
    struct Case {
        const char *text;
        int multi;
        std::vector<std::string> pieces;
    } cases[] = {
        {",a,,b,", 0, {"", "a", "", "b", ""}},
        {",a,,b,", 1, {"", "a", "b", ""}},
        {"abc", 0, {"abc"}},
        {"", 0, {""}},
    };
    for (const Case &c : cases) {
        vm_PushNativeClosure(L, Find("SplitStr"), 0);
        vm_PushString(L, c.text);
        vm_PushString(L, ",");
        vm_PushNumber(L, c.multi);
        // The two results, the table and the number of pieces, end up in slots 1 and 2, as the
        // stack was empty before.
        ASSERT_EQ(vm_ProtectedCall(L, 3, 2, 0), 0);
        EXPECT_EQ(vm_ToNumber(L, -1), double(c.pieces.size())) << c.text;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            vm_RawGetIndex(L, 1, int(i));
            EXPECT_EQ(Describe(L, -1), "\"" + c.pieces[i] + "\"") << c.text << " " << i;
            vm_SetTop(L, -2);
        }
        // Clears both results, since the next round reads its table from slot 1 again.
        vm_SetTop(L, 0);
    }
}

TEST_F(StringLibTest, IgnoreCaseChangesTheDefault) {
    // With letter case the first x of aXbx is at offset 3; without it the X at offset 1 is found.
    EXPECT_EQ(Join(Call("FindStr", {S("aXbx"), S("x")}).values), "3");
    EXPECT_EQ(Call("IgnoreCase", {N(1)}).error, 0);
    EXPECT_EQ(Join(Call("FindStr", {S("aXbx"), S("x")}).values), "1");
    // A mode given in the call wins over the changed default.
    EXPECT_EQ(Join(Call("FindStr", {S("aXbx"), S("x"), N(1)}).values), "3");
    // The default is shared with other commands and not kept for FindStr alone: X and x are both
    // counted.
    EXPECT_EQ(Join(Call("CountStr", {S("aXbx"), S("x")}).values), "2");
}

TEST_F(StringLibTest, ModeSetsTheDefaultEncoding) {
    // Sets what a command assumes when no encoding is passed. The two bytes of é are then two
    // characters, and the lone byte E9, which is broken UTF-8, can be put in upper case.
    ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
    EXPECT_EQ(Join(Call("StrLen", {S(kE)}).values), "2");
    EXPECT_EQ(Join(Call("UpperStr", {S("\xE9")}).values), "\"\xC9\"");
    // Puts UTF-8 back, which turns the same two bytes into one character again and keeps the
    // changed mode from reaching later tests.
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    EXPECT_EQ(Join(Call("StrLen", {S(kE)}).values), "1");
}

TEST_F(StringLibTest, UserDataIsOnlyANumber) {
    // ToNumber is pushed first and waits below, so the user data made by the second function lands
    // right where its argument belongs.
    vm_PushNativeClosure(L, Find("ToNumber"), 0);
    vm_PushNativeClosure(L, Find("ToUserData"), 0);
    vm_PushNumber(L, 1234);
    ASSERT_EQ(vm_ProtectedCall(L, 1, 1, 0), 0);
    EXPECT_EQ(Join(CallPushed(0).values), "1234");
    // Only the type of the argument is judged: a negative number and NaN make user data as well.
    EXPECT_EQ(Join(Call("ToUserData", {N(-1)}).values), "lightuserdata");
    EXPECT_EQ(Join(Call("ToUserData", {N(0.0 / 0.0)}).values), "lightuserdata");
}

// A text long enough to keep facts (VM_STRING_*): the text and 4096 dots.
std::string Long(const std::string &text) { return text + std::string(4096, '.'); }

// The facts a command leaves on its result: a long text checked as UTF-8 once is not checked again,
// so a result must never claim more than its bytes hold.
TEST_F(StringLibTest, ResultsKeepOnlyWhatIsTrueOfTheirText) {
    // ASCII text is valid UTF-8 too, so a text known to be ASCII has to carry both bits.
    const int utf8 = VM_STRING_UTF8, ascii = VM_STRING_ASCII | VM_STRING_UTF8;
    // The arguments at the positions in checked go through StrLen first; every text is used by one
    // row only. Short texts keep no facts: the commands look at them when they need to know.
    const struct Case {
        const char *what;
        const char *command;
        std::vector<Arg> args;
        // Places in args, counted from 0. They show that a fact comes from an earlier check and is
        // not assumed: repeating a long text gives utf8 with {0} and no facts with an empty list.
        std::vector<int> checked;
        // The exact bits expected on the result, so a fact that is missing fails the row just as
        // one too many does.
        int facts;
    } cases[] = {
        {"upper case of UTF-8", "UpperStr", {S(Long("up " + kE))}, {}, utf8},
        {"upper case of ASCII", "UpperStr", {S(Long("up only"))}, {}, ascii},
        {"lower case of bytes", "LowerStr", {S(Long("LO \xC9")), N(0)}, {}, 0},
        {"repeat of an unchecked text", "RepeatStr", {S(Long("rep " + kE)), N(3)}, {}, 0},
        {"repeat of a checked text", "RepeatStr", {S(Long("rep2 " + kE)), N(3)}, {0}, utf8},
        {"repeat of a short text", "RepeatStr", {S("rep3 " + kE), N(1000)}, {}, utf8},
        {"repeat of a short broken text", "RepeatStr", {S("rep4 \xFF"), N(1000)}, {}, 0},
        {"join of checked texts", "AddStr", {S(Long("join " + kE)), S("join")}, {0}, utf8},
        {"join of unchecked texts", "AddStr", {S(Long("j1")), S(Long("j2"))}, {}, 0},
        {"join with a broken text", "AddStr", {S(Long("j3")), S("\xFF")}, {0}, 0},
        {"replace with letter case", "ReplaceStr", {S(Long("one " + kE)), S("one"), S("two")}, {}, utf8},
        {"replace of ASCII by ASCII", "ReplaceStr", {S(Long("one two")), S("one"), S("1")}, {}, ascii},
        {"replace without letter case",
         "ReplaceStr",
         {S(Long("ONE " + kE)), S("one"), S("zwei"), N(0)},
         {},
         utf8},
        // In byte mode the search may cut a character in two.
        {"replace in byte mode",
         "ReplaceStr",
         {S(Long("uno " + kE)), S("\xC3"), S("x"), N(1), N(0), N(0)},
         {0, 2},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments stay on the stack while they are checked, so the collector keeps them.
        vm_PushNativeClosure(L, Find(c.command), 0);
        for (const Arg &a : c.args) PushArg(a);
        for (int i : c.checked) {
            vm_PushNativeClosure(L, Find("StrLen"), 0);
            // Slot 1 holds the command, so argument i lies in slot 2 + i.
            vm_PushValue(L, 2 + i);
            // No result is kept: the call is made only for the fact it leaves on the string, which
            // the argument waiting in its slot shares.
            ASSERT_EQ(vm_ProtectedCall(L, 1, 0, 0), 0);
        }
        ASSERT_EQ(vm_ProtectedCall(L, int(c.args.size()), 1, 0), 0);
        EXPECT_EQ(vm_GetStringFacts(L, -1), c.facts);
        vm_SetTop(L, 0);
    }
    // The cut text is still found invalid when it is next read as UTF-8.
    EXPECT_EQ(Call("StrLen", {S(Long("uno x\xA9"))}).error, ERR_INVALIDUTF8ARG);
}

TEST_F(StringLibTest, ATextIsCheckedOnceAndCountedTheSameEveryTime) {
    // Lengths count characters: abcdefghij, é, klm, é and 4096 dots make 10 + 1 + 3 + 1 + 4096 =
    // 4111. The broken text has no length to compare, and neither it nor the short text keeps any
    // facts.
    const struct {
        std::string text;
        int error;
        std::string length;
        int facts;
    } cases[] = {
        {Long("abcdefghij"), 0, "4106", VM_STRING_ASCII | VM_STRING_UTF8},
        {Long("abcdefghij" + kE + "klm" + kE), 0, "4111", VM_STRING_UTF8},
        {Long("abcdefghij\xC3"), ERR_INVALIDUTF8ARG, "", 0},
        {"short " + kE, 0, "7", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16));
        // Held on the stack, so that the collector keeps the string and what was found of it.
        vm_PushStringLen(L, c.text.data(), c.text.size());
        // The first round has to look at the whole text, while the second may rely on a fact left
        // on it. Both have to give the same answer, errors included.
        for (int round = 0; round < 2; round++) {
            CallResult r = Call("StrLen", {S(c.text)});
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(Join(r.values), c.length);
        }
        // Call is given the text anew, yet the fact is read from the string in slot 1, so this
        // relies on equal texts being one string in the VM.
        EXPECT_EQ(vm_GetStringFacts(L, 1), c.facts);
        vm_SetTop(L, 0);
    }
    // A byte-mode command learns nothing of a text; a UTF-8 command then checks it itself.
    EXPECT_EQ(Join(Call("StrLen", {S(Long("bytes \xE9")), N(0)}).values), "4103");
    // Had the byte-mode call above marked this text as UTF-8, the check would be skipped here and
    // the lone byte E9 missed.
    EXPECT_EQ(Call("StrLen", {S(Long("bytes \xE9"))}).error, ERR_INVALIDUTF8ARG);
}

TEST_F(StringLibTest, EveryCommandInTheTable) {
    // The rows share one VM, so a row must not leave a changed setting behind: the IgnoreCase row
    // passes 0, which keeps letter case significant.
    for (const CommandCase &c : kCases) {
        CallResult r = Call(c.command, c.args);
        EXPECT_EQ(r.error, c.error) << c.command << " " << Join(c.results);
        if (c.error == 0) {
            EXPECT_EQ(Join(r.values), Join(c.results)) << c.command;
        }
    }
}

TEST_F(StringLibTest, EveryCommandHasAMainAndAnErrorCase) {
    std::set<std::string> ok, failed;
    // A row with an error code goes to failed and another one to ok. The sets keep a name once,
    // however many rows it has.
    for (const CommandCase &c : kCases) (c.error ? failed : ok).insert(c.command);
    int count = 0;
    // The table ends at an entry with a null name, which is not counted.
    for (const commandinfo *cmd = GetStringCommandTable(); cmd->name; cmd++, count++) {
        // Names are compared with their letter case, so a row has to spell a command just as the
        // table does.
        EXPECT_TRUE(ok.count(cmd->name) || kMainPathElsewhere.count(cmd->name))
            << cmd->name << " has no main path";
        // There is no exemption here: a command named in kMainPathElsewhere still needs a failing
        // row in kCases.
        EXPECT_TRUE(failed.count(cmd->name)) << cmd->name << " has no error path";
    }
    // A fixed number, so adding or removing a command has to be matched here. It also catches a
    // table cut short by an early null name, which the loop would take for the end.
    EXPECT_EQ(count, 69);
}
