// Command argument readers: the argument-count check, identifiers, percentages, constant references
// and option-table fields, read the way commands read them (inside a native call).
#include "core/args.h"
#include "core/errors/errors.h"
#include "core/objecttypes.h"
#include "core/vmstate_fixture.h"
#include "ksasm/ksasm.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Body = void (*)(vmstateinfo *L);
// Holds the body for the command about to run. RunBody is the one native function ever pushed and
// it takes nothing but L, so the body has to reach it through this global, set before the call.
Body g_body;
int RunBody(vmstateinfo *L) {
    g_body(L);
    return 0;
}

// Command runs a body as a native call with its own arguments, so a reader's position 1 is the
// first value pushed. A raised error ends the body at once, so code after the failing reader does
// not run.
class ArgsTest : public VmStateTest {
protected:
    // Calls body as a command with the arguments that push() leaves; 0 or the raised code.
    int Command(Body body, void (*push)(vmstateinfo *) = nullptr) {
        // The stack is emptied first, which also drops whatever an earlier call left. The height
        // is noted after the closure is pushed, so the difference is the argument count: with two
        // pushed values, the closure is at 1, the top is 3 and 3 - 1 = 2 arguments are passed.
        // Without push the count is 0.
        g_body = body;
        vm_SetTop(L, 0);
        vm_PushNativeClosure(L, RunBody, 0);
        int before = vm_GetTop(L);
        if (push) push(L);
        return vm_ProtectedCall(L, vm_GetTop(L) - before, 0, 0);
    }
};

// 17 significant digits tell any two doubles apart and keep 3e9 as "3000000000" without an
// exponent. std::to_string would add six decimals and cut the rest.
std::string Format(double n) {
    char text[32];
    snprintf(text, sizeof text, "%.17g", n);
    return text;
}

// Pushes 0 to n - 1, and nothing at all for n = 0. Only the count matters to the caller.
void PushNumbers(vmstateinfo *L, int n) {
    for (int i = 0; i < n; i++) vm_PushNumber(L, i);
}

} // namespace

// The values that tell integer rules apart, each given as argument 1 (or no argument at all), and
// what every positional reader makes of them. "E<code>" is the error the reader raised.
TEST_F(ArgsTest, EveryReaderReadsTheSameValuesByOneRule) {
    // The order is shared by kGiven, each row's expect and the numbers array of the push function.
    // The numeric cases must come first, since only they index that array; kNil and kAbsent lie
    // past its end.
    enum { kNaN, kMinusOne, kTwo31, k3e9, kMinus3e9, kNil, kAbsent, kValues };
    static const char *const kGiven[kValues] = {"NaN", "-1", "2^31", "3e9", "-3e9", "nil", "absent"};
    using Reader = std::string (*)(vmstateinfo * L);
    struct Row {
        const char *reader;
        Reader read;
        const char *expect[kValues];
    };
    // The columns show where the rules part. For 3e9 ArgInt keeps the low 32 bits, 3000000000 -
    // 4294967296 = -1294967296, while ArgIntClamped stops at 2147483647. For -3e9 ArgInt gives the
    // lowest int, and ArgUInt shows the same bits as 2147483648. Nil reads as 0, false or empty
    // text even where a default exists, except in OptArgIntNilDefault, which gives its 7; a
    // missing argument raises an error or takes the default.
    static const Row rows[] = {
        {"ArgInt",
         [](vmstateinfo *L) { return std::to_string(ArgInt(L, 1)); },
         {"0", "-1", "-2147483648", "-1294967296", "-2147483648", "0", "E1138"}},
        {"ArgUInt",
         [](vmstateinfo *L) { return std::to_string(ArgUInt(L, 1)); },
         {"0", "4294967295", "2147483648", "3000000000", "2147483648", "0", "E1138"}},
        {"ArgNumber",
         [](vmstateinfo *L) { return Format(ArgNumber(L, 1)); },
         {"nan", "-1", "2147483648", "3000000000", "-3000000000", "0", "E1138"}},
        {"ArgFlag",
         [](vmstateinfo *L) { return std::string(ArgFlag(L, 1) ? "true" : "false"); },
         {"true", "true", "true", "true", "true", "false", "E1138"}},
        {"ArgString",
         [](vmstateinfo *L) { return "'" + std::string(ArgString(L, 1)) + "'"; },
         {"'nan'", "'-1'", "'2147483648'", "'3000000000'", "'-3000000000'", "''", "E1139"}},
        {"ArgIntClamped",
         [](vmstateinfo *L) { return std::to_string(ArgIntClamped(L, 1)); },
         {"0", "-1", "2147483647", "2147483647", "-2147483648", "0", "E1138"}},
        {"ArgInt64",
         [](vmstateinfo *L) { return std::to_string(ArgInt64(L, 1)); },
         {"0", "-1", "2147483648", "3000000000", "-3000000000", "0", "E1138"}},
        {"OptArgInt",
         [](vmstateinfo *L) { return std::to_string(OptArgInt(L, 1, 7)); },
         {"0", "-1", "-2147483648", "-1294967296", "-2147483648", "0", "7"}},
        {"OptArgUInt",
         [](vmstateinfo *L) { return std::to_string(OptArgUInt(L, 1, 7)); },
         {"0", "4294967295", "2147483648", "3000000000", "2147483648", "0", "7"}},
        {"OptArgNumber",
         [](vmstateinfo *L) { return Format(OptArgNumber(L, 1, 7.5)); },
         {"nan", "-1", "2147483648", "3000000000", "-3000000000", "0", "7.5"}},
        {"OptArgFlag",
         [](vmstateinfo *L) { return std::string(OptArgFlag(L, 1, true) ? "true" : "false"); },
         {"true", "true", "true", "true", "true", "false", "true"}},
        {"OptArgString",
         [](vmstateinfo *L) { return "'" + std::string(OptArgString(L, 1, "def")) + "'"; },
         {"'nan'", "'-1'", "'2147483648'", "'3000000000'", "'-3000000000'", "''", "'def'"}},
        {"OptArgIntNilDefault",
         [](vmstateinfo *L) { return std::to_string(OptArgIntNilDefault(L, 1, 7)); },
         {"0", "-1", "-2147483648", "-1294967296", "-2147483648", "7", "7"}},
        {"CheckObjectId",
         [](vmstateinfo *L) { return std::to_string(CheckObjectId(L, 1).number); },
         {"0", "-1", "2147483647", "2147483647", "-2147483648", "0", "E1138"}},
        {"CheckNewObjectId",
         [](vmstateinfo *L) {
             // The suffix keeps an automatic identifier apart from a plain 0, because nil also
             // leaves number at 0.
             const newobjectidinfo id = CheckNewObjectId(L, 1);
             return std::to_string(id.number) + (id.automatic ? " auto" : "");
         },
         {"0", "-1", "2147483647", "2147483647", "-2147483648", "0 auto", "E1138"}},
    };
    // The lambdas must convert to plain function pointers and so cannot capture. What they share
    // with the loop, including the loop counter itself, is therefore static.
    static const Row *row;
    static int value;
    static std::string got;
    for (const Row &r : rows) {
        row = &r;
        for (value = 0; value < kValues; value++) {
            // Without this, a reader that stored nothing could pass with the text of the previous
            // column.
            got.clear();
            const int rc =
                Command([](vmstateinfo *L) { got = row->read(L); },
                        [](vmstateinfo *L) {
                            // kNil and kAbsent have no entry here, so both are ruled out before
                            // the array is indexed. For kAbsent nothing is pushed, and the command
                            // runs with zero arguments.
                            static const double numbers[] = {std::numeric_limits<double>::quiet_NaN(), -1,
                                                             2147483648.0, 3e9, -3e9};
                            if (value == kNil)
                                vm_PushNil(L);
                            else if (value != kAbsent)
                                vm_PushNumber(L, numbers[value]);
                        });
            // A raised code replaces the text, so errors and values are compared in the same
            // table. The error number must also name argument 1, the only position these readers
            // look at.
            if (rc != 0) {
                got = "E" + std::to_string(rc);
                EXPECT_EQ(GetErrorNumber(), 1) << r.reader << " " << kGiven[value];
            }
            EXPECT_EQ(got, r.expect[value]) << r.reader << "(" << kGiven[value] << ")";
        }
    }
}

// Flags are True/False as scripts write them: numbers, booleans and numeric texts.
TEST_F(ArgsTest, FlagsReadNumbersBooleansAndNumericTexts) {
    // 0.5 is true, so the number is compared with zero and not first cut to an integer. A text
    // counts by its numeric value, so "0" is false, while "yes" has none and raises the same code
    // as a table.
    struct Case {
        void (*push)(vmstateinfo *L);
        const char *given;
        const char *expect;
    } cases[] = {
        {[](vmstateinfo *L) { vm_PushNumber(L, 0); }, "0", "false"},
        {[](vmstateinfo *L) { vm_PushNumber(L, 0.5); }, "0.5", "true"},
        {[](vmstateinfo *L) { vm_PushBoolean(L, 0); }, "boolean false", "false"},
        {[](vmstateinfo *L) { vm_PushBoolean(L, 1); }, "boolean true", "true"},
        {[](vmstateinfo *L) { vm_PushString(L, "0"); }, "text 0", "false"},
        {[](vmstateinfo *L) { vm_PushString(L, "yes"); }, "text yes", "E1138"},
        {[](vmstateinfo *L) { vm_NewTable(L); }, "table", "E1138"},
    };
    static const Case *current;
    static std::string got;
    for (const Case &c : cases) {
        current = &c;
        const int rc = Command([](vmstateinfo *L) { got = ArgFlag(L, 1) ? "true" : "false"; },
                               [](vmstateinfo *L) { current->push(L); });
        // The code is looked at first, since after an error got still holds the answer of an
        // earlier case.
        EXPECT_EQ(rc ? "E" + std::to_string(rc) : got, c.expect) << c.given;
    }
}

TEST_F(ArgsTest, CheckArgsMatrix) {
    // The upper bound has two special readings: 0 with min 0 allows no argument, while -1 with min
    // 0 allows any number, as the case with 7 shows. A command with only optional arguments and no
    // limit needs the -1.
    struct Case {
        int min, max, given, code;
    } cases[] = {
        {0, 0, 0, 0}, {0, 0, 1, ERR_TOOMANYARGS}, {2, 0, 1, ERR_MISSINGPARAMTR}, {2, 0, 2, 0},
        {2, 0, 9, 0}, // max 0 with min > 0: no upper bound
        {1, 3, 3, 0}, {1, 3, 4, ERR_TOOMANYARGS}, {1, 3, 0, ERR_MISSINGPARAMTR}, {0, -1, 7, 0},
    };
    static Case current;
    static int given;
    for (const Case &c : cases) {
        current = c;
        given = c.given;
        EXPECT_EQ(Command([](vmstateinfo *L) { CheckArgs(L, current.min, current.max, 0, 0); },
                          [](vmstateinfo *L) { PushNumbers(L, given); }),
                  c.code)
            << c.min << " " << c.max << " " << c.given;
    }
}

TEST_F(ArgsTest, NumbersOrPercentages) {
    // With a base the percentage is resolved at once: 50% of 640 is 320 and the percent flag stays
    // 0. With base 0 there is nothing to resolve against, so the fraction 0.5 comes back with the
    // flag set to 1. A text that merely starts with a number gives that number, as "12px" gives
    // 12, but an empty one is an error.
    struct Case {
        const char *text; // NULL: nil
        double base;
        // Non-zero admits more than 100 percent, so 150% of 100 gives 150; with 0 the same text
        // raises ERR_PERCENTFORMAT.
        int over100;
        double expected;
        int percent;
        int code;
    } cases[] = {
        {"50%", 640, 0, 320, 0, 0},
        {"50%", 0, 0, 0.5, 1, 0},
        {"150%", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {"150%", 100, 1, 150, 0, 0},
        {"-5%", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {"", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {"12px", 640, 0, 12, 0, 0},
        {nullptr, 640, 0, 0, 0, 0},
    };
    static Case current;
    static double got;
    static int gotPercent;
    for (const Case &c : cases) {
        current = c;
        // No case expects -1, so a result or flag that was never written shows up as a mismatch.
        got = -1;
        gotPercent = -1;
        int rc = Command(
            [](vmstateinfo *L) {
                got = GetNumberOrPercent(L, 1, current.base, current.over100, &gotPercent);
            },
            [](vmstateinfo *L) {
                if (current.text)
                    vm_PushString(L, current.text);
                else
                    vm_PushNil(L);
            });
        EXPECT_EQ(rc, c.code) << (c.text ? c.text : "nil");
        // The value and flag are compared only after success; an error leaves the body before got
        // is assigned.
        if (c.code == 0) {
            EXPECT_EQ(got, c.expected) << c.text;
            EXPECT_EQ(gotPercent, c.percent) << c.text;
        } else {
            EXPECT_EQ(GetErrorNumber(), 1);
        }
    }
    // Nil reads as 0, but a table is neither text nor number and is refused with its own code.
    EXPECT_EQ(Command([](vmstateinfo *L) { GetNumberOrPercent(L, 1, 0, 0, nullptr); },
                      [](vmstateinfo *L) { vm_NewTable(L); }),
              ERR_STRORNUM);
}

TEST_F(ArgsTest, ObjectIdentifiers) {
    // Only the address matters: it stands for an object handle and is compared, never read
    // through.
    static int marker;
    ASSERT_EQ(Command(
                  [](vmstateinfo *L) {
                      // An identifier is either a number or a handle, and the half not used is
                      // zero or null. The number 3.9 loses its fraction and becomes 3.
                      ksidinfo a = CheckObjectId(L, 1);
                      EXPECT_EQ(a.number, 3);
                      EXPECT_EQ(a.handle, nullptr);
                      ksidinfo b = CheckObjectId(L, 2);
                      EXPECT_EQ(b.number, 0);
                      EXPECT_EQ(b.handle, &marker);
                      // Nil asks for an automatic identifier and is marked as such; a given number
                      // such as 5 leaves the mark at 0.
                      newobjectidinfo n = CheckNewObjectId(L, 3);
                      EXPECT_EQ(n.number, 0);
                      EXPECT_EQ(n.automatic, 1);
                      n = CheckNewObjectId(L, 4);
                      EXPECT_EQ(n.number, 5);
                      EXPECT_EQ(n.automatic, 0);
                      EXPECT_EQ(CheckObjectId(L, 5).number, INT32_MAX); // clamped, never undefined
                      // An identifier with a handle goes back as the same userdata, not as its
                      // number, which is 0 here. The return value 1 matches the one value pushed.
                      EXPECT_EQ(PushObjectId(L, &b), 1);
                      EXPECT_EQ(vm_ToUserdata(L, -1), &marker);
                  },
                  [](vmstateinfo *L) {
                      vm_PushNumber(L, 3.9);
                      vm_PushLightUserdata(L, &marker);
                      vm_PushNil(L);
                      vm_PushNumber(L, 5);
                      vm_PushNumber(L, 1e300);
                  }),
              0);
    // Leaving the argument out is not the same as nil: it raises an error instead of choosing an
    // identifier.
    EXPECT_EQ(Command([](vmstateinfo *L) { CheckNewObjectId(L, 1); }), ERR_NUMEXPECTED);
}

TEST_F(ArgsTest, ConstantReferences) {
    // A constant with a text yields that text, one with a null text yields its number. The third
    // name is exactly 64 characters long, the length at which look-ups are cut, and the row of
    // nulls ends the table.
    static const constantinfo constants[] = {
        {"BRUSH", nullptr, KS_TYPE_BRUSH},
        {"GREETING", "hi", 0},
        {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCD", nullptr, 64},
        {nullptr, nullptr, 0}};
    ASSERT_EQ(Run([](vmstateinfo *L) {
                  vm_RegisterConstants(L, constants, 0);
                  // The preset text shows that a numeric constant actively sets the string to
                  // null, which is how a caller tells the two kinds apart.
                  const char *s = "unset";
                  double n = 0;
                  int used = 0;
                  EXPECT_EQ(ParseConstantRef(L, "#BRUSH", &used, &s, &n), 0);
                  EXPECT_EQ(n, KS_TYPE_BRUSH);
                  EXPECT_EQ(s, nullptr);
                  // The count includes the "#", so "#BRUSH" uses 1 + 5 = 6 characters.
                  EXPECT_EQ(used, 6);
                  // The name matches in either case and ends at the "+", so 6 characters are used
                  // and "+1" is left for the caller to parse.
                  EXPECT_EQ(ParseConstantRef(L, "#brush+1", &used, &s, &n), 0);
                  EXPECT_EQ(used, 6);
                  EXPECT_EQ(ParseConstantRef(L, "#Greeting", nullptr, &s, &n), 0);
                  EXPECT_STREQ(s, "hi");
                  // The three failures have separate codes: a name that starts with a digit, a
                  // missing "#", and a well-formed name that is not registered.
                  EXPECT_EQ(ParseConstantRef(L, "#1ABC", nullptr, &s, &n), ERR_SYNTAXERROR);
                  EXPECT_EQ(ParseConstantRef(L, "BRUSH", nullptr, &s, &n), ERR_WRONGUSAGE);
                  EXPECT_EQ(ParseConstantRef(L, "#NOSUCH", nullptr, &s, &n), ERR_FINDCST);
                  // A 70-character name is cut after 64 characters before the look-up.
                  std::string longRef =
                      "#ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDxyzxyz";
                  EXPECT_EQ(ParseConstantRef(L, longRef.c_str(), &used, &s, &n), 0);
                  EXPECT_EQ(n, 64);
                  // The whole written name is consumed, 1 + 70 = 71 characters, although only 64
                  // took part in the look-up. Otherwise the caller would go on parsing at
                  // "xyzxyz".
                  EXPECT_EQ(used, 71);
              }),
              0);
}

TEST_F(ArgsTest, OptionTableFields) {
    ASSERT_EQ(Command(
                  [](vmstateinfo *L) {
                      int i = -7, found = 0;
                      EXPECT_EQ(GetFieldInt(L, 1, "missing", &i, &found), 0);
                      EXPECT_EQ(i, -7); // untouched: callers preset defaults
                      // A field set from a null text behaves like a missing one: the reader
                      // returns 0 and reports it as not found.
                      EXPECT_EQ(GetFieldInt(L, 1, "nilfield", &i, &found), 0);
                      EXPECT_EQ(found, 0);
                      EXPECT_EQ(GetFieldInt(L, 1, "width", &i, &found), 1);
                      EXPECT_EQ(i, 12);
                      EXPECT_EQ(found, 1);
                      // A percentage comes back in the int as its negative, so "25%" gives -25
                      // while the plain width stays 12. The sign alone tells the two apart.
                      EXPECT_EQ(GetFieldIntOrPercent(L, 1, "size", 0, &i, nullptr), 1);
                      EXPECT_EQ(i, -25);
                      EXPECT_EQ(GetFieldIntOrPercent(L, 1, "width", 0, &i, nullptr), 1);
                      EXPECT_EQ(i, 12);
                      double d;
                      int pct = 0;
                      // With base 0 the percentage stays unresolved: 25% gives 0.25 and sets the
                      // percent flag.
                      EXPECT_EQ(GetFieldNumberOrPercent(L, 1, "size", 0, 0, &d, &pct, nullptr), 1);
                      EXPECT_EQ(d, 0.25);
                      EXPECT_EQ(pct, 1);
                      // Four bytes hold three characters and the terminator, so "abcdef" is cut to
                      // "abc" and the reader still reports success.
                      char buf[4];
                      EXPECT_EQ(GetFieldStringBuf(L, 1, "title", buf, sizeof buf, nullptr), 1);
                      EXPECT_STREQ(buf, "abc");
                      // The copy belongs to the caller, who releases it with ksos_FreeMem. Its
                      // length of 6 leaves out the terminator.
                      char *copy = nullptr;
                      unsigned len = 0;
                      EXPECT_EQ(GetFieldStringCopy(L, 1, "title", 0, nullptr, &copy, &len, nullptr), 1);
                      EXPECT_STREQ(copy, "abcdef");
                      EXPECT_EQ(len, 6u);
                      ksos_FreeMem(copy);
                      double four[4];
                      EXPECT_EQ(GetFieldFourNumbers(L, 1, "rect", four, nullptr), 1);
                      // The four numbers sit at keys 0 to 3, so the last is 10 * (3 + 1) = 40.
                      EXPECT_EQ(four[3], 40);
                      int ref = -1;
                      EXPECT_EQ(GetFieldRef(L, 1, "title", &ref, nullptr), 1);
                      EXPECT_GE(ref, 3);
                      EXPECT_EQ(vm_GetTop(L), 1); // every reader leaves the stack as it found it
                  },
                  [](vmstateinfo *L) {
                      vm_NewTable(L);
                      SetFieldInt(L, "width", 12);
                      SetFieldString(L, "size", "25%");
                      SetFieldString(L, "title", "abcdef");
                      SetFieldString(L, "nilfield", nullptr);
                      // The key goes on the stack before the inner table is built. In the loop,
                      // the inner table lies at -3 under each key and value; once it is filled,
                      // the same index reaches the outer table under "rect" and its value.
                      vm_PushString(L, "rect");
                      vm_NewTable(L);
                      for (int i = 0; i < 4; i++) {
                          vm_PushNumber(L, i);
                          vm_PushNumber(L, 10 * (i + 1));
                          vm_SetTable(L, -3);
                      }
                      vm_SetTable(L, -3);
                      SetFieldString(L, "bad", "%");
                  }),
              0);
    // Each failing read needs a call of its own, because the first error raised would end a body
    // that held them all.
    struct Case {
        Body read;
        int code;
    } errors[] = {
        {[](vmstateinfo *L) {
             int i;
             GetFieldIntOrPercent(L, 1, "bad", 0, &i, nullptr);
         },
         ERR_PERCENTFORMATSTR},
        {[](vmstateinfo *L) {
             int i;
             GetFieldInt(L, 1, "title", &i, nullptr);
         },
         ERR_NUMTABLEARG},
        {[](vmstateinfo *L) {
             int r;
             GetFieldFuncRef(L, 1, "title", &r, nullptr);
         },
         ERR_FUNCTABLEARG},
        {[](vmstateinfo *L) {
             double f[4];
             GetFieldFourNumbers(L, 1, "title", f, nullptr);
         },
         ERR_TABEXPECTED2},
    };
    for (const Case &c : errors) {
        // Cleared so that the check for a message below cannot pass on the text of the previous
        // case.
        SetErrorString("");
        EXPECT_EQ(Command(c.read,
                          [](vmstateinfo *L) {
                              vm_NewTable(L);
                              SetFieldString(L, "bad", "%");
                              SetFieldString(L, "title", "abcdef");
                          }),
                  c.code);
        EXPECT_STRNE(GetErrorString(), "");
    }
}

TEST_F(ArgsTest, CharacterCountsFollowTheEncoding) {
    ASSERT_EQ(Command(
                  [](vmstateinfo *L) {
                      // The text is d, é, t, é, with two bytes for each é: 4 characters when
                      // counted as UTF-8, 6 bytes. With the encoding argument 0 every byte counts
                      // as a character, so the first count becomes 6 too.
                      size_t chars = 0, bytes = 0;
                      CheckStringArgChars(L, 1, &chars, 1, &bytes);
                      EXPECT_EQ(chars, 4u);
                      EXPECT_EQ(bytes, 6u);
                      CheckStringArgChars(L, 1, &chars, 0, &bytes);
                      EXPECT_EQ(chars, 6u);
                      // The start counts from 0 and in characters: 1 skips the "d", and a length
                      // of 2 takes "é" and "t", which are three bytes.
                      PushSubStringChars(L, vm_ToString(L, 1), 1, 2, 1);
                      EXPECT_STREQ(vm_ToString(L, -1), "\xC3\xA9t");
                  },
                  [](vmstateinfo *L) { vm_PushString(L, "d\xC3\xA9t\xC3\xA9"); }),
              0);
    // The text ends in a lead byte with no continuation byte after it, which counting as UTF-8
    // refuses.
    EXPECT_EQ(Command(
                  [](vmstateinfo *L) {
                      size_t chars;
                      CheckStringArgChars(L, 1, &chars, 1, nullptr);
                  },
                  [](vmstateinfo *L) { vm_PushString(L, "bad \xC3"); }),
              ERR_INVALIDUTF8ARG);
}

// ---- a library's commands called by an assembled program ----

namespace {
// The returned 1 is the number of results on top of the stack. A non-numeric argument raises an
// error inside vm_CheckNumber, so nothing is pushed then.
int CmdAdd(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_PushNumber(L, vm_CheckNumber(L, 1) + vm_CheckNumber(L, 2));
    return 1;
}

const commandinfo kTestCommands[] = {{"TestAdd", CmdAdd}, {nullptr, nullptr}};

// The table is registered twice: with the VM, so that programs can call the commands, and by name,
// so that FindCommandName can turn a function back into its name. The result is 0 on success.
int TestLibraryInit(vmstateinfo *L) {
    vm_RegisterLibrary(L, nullptr, kTestCommands, 0);
    return RegisterCommandTable(kTestCommands, "testlib");
}

// The state of one load: Reader hands out all the bytes in a single piece, and done makes the next
// call report the end.
struct ChunkBytes {
    std::vector<uint8_t> bytes;
    bool done = false;
};
const char *Reader(vmstateinfo *, void *d, size_t *size) {
    auto *c = static_cast<ChunkBytes *>(d);
    if (c->done) {
        *size = 0;
        return nullptr;
    }
    c->done = true;
    *size = c->bytes.size();
    // The pointer leads into the vector itself, so the ChunkBytes must stay alive and unchanged
    // until vm_Load returns.
    return reinterpret_cast<const char *>(c->bytes.data());
}
} // namespace

TEST_F(ArgsTest, ACommandTravelsFromTheInterpreterToNativeCodeAndBack) {
    ASSERT_EQ(Run([](vmstateinfo *L) {
                  // The globals table is on the stack while the library registers, and the program
                  // later finds the command there with GETGLOBAL. Clearing the stack afterwards
                  // removes only the reference to it.
                  vm_PushValue(L, VM_GLOBALSINDEX);
                  ASSERT_EQ(TestLibraryInit(L), 0);
                  vm_SetTop(L, 0);
              }),
              0);
    EXPECT_STREQ(FindCommandName(CmdAdd), "TestAdd");
    // Assembles, loads and runs a program whose second operand is inserted as source text, so 2
    // becomes a number and a quoted word a string. It returns the call's code and on success
    // leaves the sum on the stack.
    auto run = [&](const char *second) {
        ChunkBytes chunk;
        ksasm::Error e;
        // The counts in CALL and RETURN are one higher than the values they stand for: CALL r0 3 2
        // passes two arguments and keeps one result, and RETURN r0 2 returns that one.
        std::string text =
            std::string(".function main\n  GETGLOBAL r0 \"testadd\"\n  LOADCONST r1 40\n  LOADCONST r2 ") +
            second + "\n  CALL r0 3 2\n  RETURN r0 2\n.end\n";
        EXPECT_TRUE(ksasm::Assemble(text, &chunk.bytes, &e)) << e.message;
        vm_SetTop(L, 0);
        EXPECT_EQ(vm_Load(L, Reader, &chunk, "test"), 0);
        return vm_ProtectedCall(L, 0, 1, 0);
    };
    ASSERT_EQ(run("2"), 0);
    EXPECT_EQ(vm_ToNumber(L, -1), 42);
    // Reset so that the 2 found below can only come from the failing call.
    SetErrorNumber(0);
    EXPECT_EQ(run("\"two\""), ERR_NUMEXPECTED);
    EXPECT_EQ(GetErrorNumber(), 2); // the message names argument 2
    // Command tables are registered without a VM state, so the test releases them itself.
    FreeCommandTables();
}
