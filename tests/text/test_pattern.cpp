// The pattern matcher through its four commands, in byte mode and in UTF-8 mode.
#include "string_fixture.h"

#include "vm/vm_errcodes.h"

namespace {

// Lower and upper form of one letter, two bytes each in UTF-8. In byte mode such a literal is two
// characters, so the byte-mode rows for letter classes use the single byte \xC9 instead.
const std::string kE = "\xC3\xA9";  // é
const std::string kEu = "\xC3\x89"; // É

std::string Repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

class PatternTest : public StringLibTest {
protected:
    // Every result of calling the iterator of PatternFindStr until it returns nothing, one line per
    // call.
    std::vector<std::string> Iterate(const std::string &s, const std::string &p, int enc) {
        std::vector<std::string> calls;
        // The stack has to be empty on entry: the function and its three arguments are replaced by
        // one result, the iterator, which then sits in slot 1.
        vm_PushNativeClosure(L, Find("PatternFindStr"), 0);
        vm_PushStringLen(L, s.data(), s.size());
        vm_PushStringLen(L, p.data(), p.size());
        vm_PushNumber(L, enc);
        EXPECT_EQ(vm_ProtectedCall(L, 3, 1, 0), 0);
        // An iterator that does not finish is stopped after 100 calls and yields too long a list,
        // so the comparison fails instead of the test hanging.
        for (int guard = 0; guard < 100; guard++) {
            // A call uses up the function it is given, so a copy is called and the iterator stays
            // in slot 1.
            vm_PushValue(L, 1);
            CallResult r = CallPushed(1);
            EXPECT_EQ(r.error, 0);
            if (r.values.empty()) break;
            calls.push_back(Join(r.values));
        }
        // Removes the iterator so that the next use of this helper finds slot 1 free.
        vm_SetTop(L, 0);
        return calls;
    }
};

// Offsets from PatternFindStrDirect start at 0 and include the last character, while position
// captures start at 1: ll in hello gives 3 and 5. A start offset does not hide what lies before
// it: from offset 1 of "the cat", %f[%w] still sees the t before the h and moves on to cat.
// Captures are tested on both sides of their limit, where 32 pass and 33 fail. Where a row ends in
// two numbers, the second selects the encoding, 0 for bytes: .b in aéb is found at 1 to 2 in
// characters but at 2 to 3 in bytes.
const CommandCase kCases[] = {
    // Items, sets and repetitions.
    {"PatternFindStrShort", {S("x = 42;"), S("%d+")}, {"\"42\""}},
    {"PatternFindStrShort", {S("abc]d"), S("[]]")}, {"\"]\""}},
    {"PatternFindStrShort", {S("a-b"), S("[%-]")}, {"\"-\""}},
    {"PatternFindStrShort", {S("hello"), S("[^hel]")}, {"\"o\""}},
    {"PatternFindStrShort", {S("hex 1aF!"), S("[0-9a-fA-F]+")}, {"\"e\""}},
    {"PatternFindStrShort", {S("hex 1aF!"), S("%x%x+")}, {"\"1aF\""}},
    {"PatternFindStrShort", {S("<a><b>"), S("<.->")}, {"\"<a>\""}},
    {"PatternFindStrShort", {S("<a><b>"), S("<.*>")}, {"\"<a><b>\""}},
    {"PatternFindStrShort", {S("color colour"), S("colou?r"), N(1)}, {"\"colour\""}},
    {"PatternFindStrShort", {S("100%"), S("%d+%%")}, {"\"100%\""}},
    {"PatternFindStrShort", {S("a.b"), S("%.")}, {"\".\""}},
    {"PatternFindStrShort", {S("  x"), S("%S")}, {"\"x\""}},
    {"PatternFindStrShort", {S("end"), S("d$")}, {"\"d\""}},
    {"PatternFindStrShort", {S("a$b"), S("$b")}, {"\"$b\""}},
    {"PatternFindStrShort", {S("abab"), S("(ab)%1")}, {"\"ab\""}},
    {"PatternFindStrShort", {S("hello"), S("()ll()")}, {"3", "5"}},
    {"PatternFindStrShort", {S("hello"), S("()")}, {"1"}},
    {"PatternFindStrShort", {S("a(b(c)d)e"), S("%b()")}, {"\"(b(c)d)\""}},
    {"PatternFindStrShort", {S("the cat"), S("%f[%w]%w+"), N(1)}, {"\"cat\""}},
    {"PatternFindStrShort", {S("THE (quick) fox"), S("%f[%a]%a+%f[%A]")}, {"\"THE\""}},
    {"PatternFindStrShort",
     {S(std::string("a\0b", 3)), S("%z")},
     {std::string("\"") + std::string(1, 0) + "\""}},
    // Errors of the pattern.
    {"PatternFindStrShort", {S("abc"), S("a%")}, {}, ERR_MALFORMPAT1},
    {"PatternFindStrShort", {S("abc"), S("[a")}, {}, ERR_MALFORMPAT2},
    {"PatternFindStrShort", {S("abc"), S("[a%")}, {}, ERR_MALFORMPAT2},
    {"PatternFindStrShort", {S("abc"), S("%b(")}, {}, ERR_UNBALANCEDPAT},
    {"PatternFindStrShort", {S("abc"), S("%fa")}, {}, ERR_MISSINGOPBRACK},
    {"PatternFindStrShort", {S("abc"), S("a)")}, {}, ERR_INVPATCAP},
    {"PatternFindStrShort", {S("abc"), S("(a%1)")}, {}, ERR_INVCAPIDX},
    {"PatternFindStrShort", {S("abc"), S("%2")}, {}, ERR_INVCAPIDX},
    {"PatternFindStrShort", {S("abc"), S("(a")}, {}, ERR_UNFINISHEDCAPTURE},
    {"PatternFindStrShort", {S("a"), S(Repeat("(", 33) + "a" + Repeat(")", 33))}, {}, ERR_TOOMANYCAPTURES},
    {"PatternFindStrShort", {S(Repeat("a", 250)), S(Repeat("a?", 250))}, {}, ERR_COMPLEXPATTERN},
    {"PatternFindStrShort",
     {S("a"), S(Repeat("(", 32) + "a" + Repeat(")", 32))},
     {Join(std::vector<std::string>(32, "\"a\""))}},
    // UTF-8 and byte mode.
    {"PatternFindStrDirect", {S("a" + kE + "b"), S(".b")}, {"1", "2"}},
    {"PatternFindStrDirect", {S("a" + kE + "b"), S(".b"), N(0), N(0)}, {"2", "3"}},
    {"PatternFindStrShort", {S("x" + kEu + "y"), S("%u")}, {"\"" + kEu + "\""}},
    {"PatternFindStrShort", {S("x\xC9y"), S("%u"), N(0), N(0)}, {"\"\xC9\""}},
    {"PatternFindStrShort", {S("a" + kE + "b"), S("[" + kE + "]")}, {"\"" + kE + "\""}},
    {"PatternFindStrShort", {S("a" + kE + "b"), S("[^a]")}, {"\"" + kE + "\""}},
    {"PatternFindStrShort", {S("\xCE\xB1\xCE\xB2 x"), S("%a+")}, {"\"\xCE\xB1\xCE\xB2\""}},
    {"PatternFindStrShort", {S("na" + kE + "ve"), S("()" + kE + "()")}, {"3", "4"}},
    {"PatternFindStrShort", {S(kE + kE + "x"), S(kE + "*x")}, {"\"" + kE + kE + "x\""}},
    {"PatternFindStrShort", {S(kE + kE + kE), S("(" + kE + "-)" + kE + "$")}, {"\"" + kE + kE + "\""}},
    // Replacements.
    {"PatternReplaceStr", {S("hello world"), S("(%w+)"), S("<%1>")}, {"\"<hello> <world>\"", "2"}},
    {"PatternReplaceStr", {S("abc"), S(""), S("-")}, {"\"-a-b-c-\"", "4"}},
    {"PatternReplaceStr", {S("abc"), S("x*"), S("-"), N(2)}, {"\"-a-bc\"", "2"}},
    {"PatternReplaceStr", {S("a b"), S(" "), S("%%")}, {"\"a%b\"", "1"}},
    {"PatternReplaceStr", {S("a b"), S(" "), N(5)}, {"\"a5b\"", "1"}},
    {"PatternReplaceStr", {S("abc"), S("b"), S("%")}, {}, ERR_ESCREPLACE},
    {"PatternReplaceStr", {S("\xE9x"), S("x"), S("y"), N(-1), N(1)}, {"\"" + kE + "x\"", "0"}},
    {"PatternReplaceStr", {S("\xE9x"), S("x"), S("y"), N(9), N(1)}, {"\"" + kE + "y\"", "1"}},
};

} // namespace

TEST_F(PatternTest, Cases) {
    for (const CommandCase &c : kCases) {
        CallResult r = Call(c.command, c.args);
        // The message names the pattern, with a guard for a row that has fewer than two arguments.
        EXPECT_EQ(r.error, c.error) << c.command << " " << (c.args.size() > 1 ? c.args[1].s : "");
        if (c.error == 0) {
            EXPECT_EQ(Join(r.values), Join(c.results)) << c.command << " " << c.args[1].s;
        }
    }
}

TEST_F(PatternTest, IteratorsVisitEveryMatch) {
    EXPECT_EQ(Iterate("one two", "%a+", 0), (std::vector<std::string>{"\"one\"", "\"two\""}));
    // Empty matches are found before a, before b and at the end. The iterator has to step on after
    // each, or it would return the same one for ever.
    EXPECT_EQ(Iterate("ab", "x*", 0), (std::vector<std::string>{"\"\"", "\"\"", "\"\""}));
    EXPECT_EQ(Iterate("k=v, a=b", "(%w+)=(%w+)", 0),
              (std::vector<std::string>{"\"k\", \"v\"", "\"a\", \"b\""}));
    // Here ^ is an ordinary character, so both pieces are found; in PatternFindStrDirect it ties
    // the match to the start offset.
    EXPECT_EQ(Iterate("^a^a", "^a", 0), (std::vector<std::string>{"\"^a\"", "\"^a\""}));
    EXPECT_EQ(Iterate(kE + "x" + kE, ".", 1),
              (std::vector<std::string>{"\"" + kE + "\"", "\"x\"", "\"" + kE + "\""}));
    // éx is three bytes but two characters, so there are three positions: 1, 2 and the end at 3.
    EXPECT_EQ(Iterate(kE + "x", "()", 1), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(PatternTest, ReplacementsByTableAndFunction) {
    // A table: the first capture is the key; nil keeps the match.
    vm_NewTable(L);
    vm_PushString(L, "hi");
    vm_PushString(L, "HELLO");
    vm_RawSet(L, 1);
    vm_PushNativeClosure(L, Find("PatternReplaceStr"), 0);
    vm_PushString(L, "hi there");
    vm_PushString(L, "%a+");
    vm_PushValue(L, 1);
    CallResult r = CallPushed(1);
    // hi has a replacement, while there has none and stays as it is; both still count as matches,
    // hence the 2.
    EXPECT_EQ(Join(r.values), "\"HELLO there\", 2");

    // A function that returns a number; then one that returns a table (an error).
    vm_PushNativeClosure(
        L,
        [](vmstateinfo *S) -> int {
            // The match arrives as the first argument and its length goes back as a number: 2 for
            // ab, 3 for cde.
            vm_PushNumber(S, double(vm_GetStringLength(S, 1)));
            return 1;
        },
        0);
    // The function stays on the stack below the call, so f serves both as its index and as the
    // height handed to CallPushed.
    const int f = vm_GetTop(L);
    vm_PushNativeClosure(L, Find("PatternReplaceStr"), 0);
    vm_PushString(L, "ab cde");
    vm_PushString(L, "%a+");
    vm_PushValue(L, f);
    EXPECT_EQ(Join(CallPushed(f).values), "\"2 3\", 2");
    vm_PushNativeClosure(
        L,
        [](vmstateinfo *S) -> int {
            // A table cannot be put into the text, so the whole replacement ends with
            // ERR_INVREPLACE.
            vm_NewTable(S);
            return 1;
        },
        0);
    const int g = vm_GetTop(L);
    vm_PushNativeClosure(L, Find("PatternReplaceStr"), 0);
    vm_PushString(L, "ab");
    vm_PushString(L, "a");
    vm_PushValue(L, g);
    EXPECT_EQ(CallPushed(g).error, ERR_INVREPLACE);
}

TEST_F(PatternTest, ErrorsInsideTheIteratorAreRaised) {
    vm_PushNativeClosure(L, Find("PatternFindStr"), 0);
    vm_PushString(L, "abc");
    vm_PushString(L, "[a");
    // Creating the iterator succeeds even with the unfinished set; the error comes only when the
    // iterator runs.
    ASSERT_EQ(vm_ProtectedCall(L, 2, 1, 0), 0);
    vm_PushValue(L, 1);
    EXPECT_EQ(CallPushed(1).error, ERR_MALFORMPAT2);
}

TEST_F(PatternTest, LongSubjectsDoNotNest) {
    // A run of 100000 characters under one repetition is a loop, not a recursion.
    const std::string s(100000, 'a');
    // The end offset is inclusive: the b stands at 100000, after the letters at 0 to 99999.
    EXPECT_EQ(Join(Call("PatternFindStrDirect", {S(s + "b"), S("a*b")}).values), "0, 100000");
    // The short repetition starts with nothing and has to grow by one character 100000 times
    // before $ holds.
    EXPECT_EQ(Join(Call("PatternFindStrDirect", {S(s), S("a-$")}).values), "0, 99999");
    // Here the pattern itself is long, 100000 single items between two frontiers. The second
    // frontier holds at the end of the text, which counts as a zero character.
    EXPECT_EQ(Join(Call("PatternFindStrDirect", {S(s), S("%f[a]" + s + "%f[%z]")}).values), "0, 99999");
}

// Searches over long subjects pass over the characters at which the pattern's first item cannot
// match without trying them; what they find must not change. Each subject is a long run of a filler
// at which no match starts, then the interesting part.
TEST_F(PatternTest, LongSubjectsSkipOnlyWhatCannotMatch) {
    const std::string x1000 = Repeat("x", 1000);
    const std::string e600 = Repeat(kE, 600); // 600 characters, 1200 bytes
    // The offsets follow from the filler: after 1000 x and "ab " the 4 stands at 1003. After 600
    // two-byte letters and an x, the 5 stands at 601 in characters and at 1201 in bytes. x*5 may
    // start with no x at all, so its search cannot wait for an x; it matches the lone 5 at 1001.
    // The pattern a) is an error only once an a has matched: without one the result is -1, as the
    // stray bracket is not reached.
    const CommandCase cases[] = {
        {"PatternFindStrDirect", {S(x1000 + "ab 42 c"), S("%d+")}, {"1003", "1004"}},
        {"PatternFindStrDirect", {S(e600 + "x5"), S("%d")}, {"601", "601"}},
        {"PatternFindStrDirect", {S(e600 + "x5"), S("%d"), N(0), N(0)}, {"1201", "1201"}},
        {"PatternFindStrDirect", {S(x1000 + kE + "_"), S("[%d_]")}, {"1001", "1001"}},
        {"PatternFindStrDirect", {S(x1000 + "\xC9"), S("%u"), N(0), N(0)}, {"1000", "1000"}},
        {"PatternFindStrDirect", {S(x1000 + kEu), S("%u")}, {"1000", "1000"}},
        {"PatternFindStrDirect", {S(x1000 + "a5"), S("x*5")}, {"1001", "1001"}},
        {"PatternFindStrDirect", {S(x1000), S("a)")}, {"-1"}},
        {"PatternFindStrDirect", {S(x1000 + "a"), S("a)")}, {}, ERR_INVPATCAP},
        {"PatternFindStrDirect", {S(x1000 + "a"), S("%")}, {}, ERR_MALFORMPAT1},
        {"PatternFindStrShort", {S(Repeat("-", 1000) + "a1"), S("((%a)%d)")}, {"\"a1\"", "\"a\""}},
        {"PatternFindStrShort", {S(Repeat("-", 1000) + "a1"), S("()%a")}, {"1001"}},
        {"PatternFindStrShort", {S(x1000 + "(a(b))"), S("%b()")}, {"\"(a(b))\""}},
        {"PatternFindStrShort", {S(x1000 + "y."), S("%.")}, {"\".\""}},
        {"PatternReplaceStr", {S(x1000 + "a1b22"), S("%d+"), S("#")}, {"\"" + x1000 + "a#b#\"", "2"}},
        {"PatternReplaceStr",
         {S(e600 + "1" + kE), S("%d"), S("<%0>")},
         {"\"" + e600 + "<1>" + kE + "\"", "1"}},
        {"PatternReplaceStr",
         {S(x1000 + "\xE9"
                    "1"),
          S("%d"), S("#"), N(9), N(1)},
         {"\"" + x1000 + kE + "#\"", "1"}},
        // The lenient decoder reads C1 BA as 'z': a byte from 0x80 on is always tried.
        {"PatternReplaceStr",
         {S(Repeat("a", 1000) + "\xC1\xBA"), S("z"), S("#")},
         {"\"" + Repeat("a", 1000) + "#\"", "1"}},
    };
    for (const CommandCase &c : cases) {
        CallResult r = Call(c.command, c.args);
        EXPECT_EQ(r.error, c.error) << c.command << " " << c.args[1].s;
        if (c.error == 0) {
            EXPECT_EQ(Join(r.values), Join(c.results)) << c.command << " " << c.args[1].s;
        }
    }
    // 800 characters of filler go before the letters and 600 after them. The search has to pass
    // over both, and after cd it has to end without another match.
    const std::string ones = Repeat("1 ", 400), threes = Repeat(" 3", 300);
    EXPECT_EQ(Iterate(ones + "ab 12 cd" + threes, "%a+", 1), (std::vector<std::string>{"\"ab\"", "\"cd\""}));
    // The first item is the literal ^, so that is what the search has to look for behind the 1000
    // dashes.
    EXPECT_EQ(Iterate(Repeat("-", 1000) + "^a", "^a", 1), (std::vector<std::string>{"\"^a\""}));
}
