// Value semantics below the instructions: text to number and number to text (also under a locale
// whose decimal point is a comma), the checked conversions of numbers to integers, string ordering
// with embedded zero bytes, and the machine's formatter.
#include "exec_test_util.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <unistd.h>
#include <vector>

using namespace exec_test;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ValueConversion, TextToNumber) {
    struct Case {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"10", true, 10},
        {" 12 ", true, 12},
        {"\t-3.5\n", true, -3.5},
        {"1e3", true, 1000},
        {".5", true, 0.5},
        {"0x10", true, 16},
        {"0xff", true, 255},
        {"0xFF", true, 255},
        {"0x-10", true, -16}, // the hexadecimal reader takes a sign
        {"0x 10", true, 16},  // ... and leading white space
        {"0x1p4", false, 0},  // an integer only after "0x"
        {"0x", false, 0},     // too short for the prefix: read as a decimal, which stops at 'x'
        {"0xg", false, 0},
        {"$ff", true, 255},
        {"$", false, 0},
        {"$-ff", true, -255},
        {"$7fffffffffffffffff", true, 9223372036854775807.0}, // clamped
        {"0X10", true, 16}, // upper-case X: the decimal reader's hexadecimal form
        {"0X1p4", true, 16},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"inf", true, kInf},
        {"-infinity", true, -kInf},
    };
    for (const Case &c : cases) {
        double v = -12345;
        EXPECT_EQ(vm_StringToNumber(c.text, &v), c.ok ? 1 : 0) << "\"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << "\"" << c.text << "\"";
        }
    }
    double v;
    ASSERT_EQ(vm_StringToNumber("nan", &v), 1);
    EXPECT_TRUE(std::isnan(v));
}

// Integers below 1e14 take a formatter of their own: every digit count, both signs, the numbers
// around each power of ten and a spread of others read as "%.14g" writes them.
TEST(ValueConversion, IntegerTextsMatchTheGeneralFormat) {
    std::vector<double> numbers;
    double power = 1;
    for (int k = 0; k <= 14; k++, power *= 10) {
        for (double d : {-1.0, 0.0, 1.0}) numbers.push_back(power + d);
        numbers.push_back(power / 2);
    }
    uint64_t x = 88172645463325252ull; // xorshift: a fixed spread of magnitudes
    for (int i = 0; i < 2000; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        numbers.push_back(double(x % 100000000000000ull >> (x % 47)));
    }
    char buf[32], expected[64];
    for (double n : numbers) {
        for (double s : {n, -n}) {
            snprintf(expected, sizeof expected, "%.14g", s);
            const int len = vm_NumberToText(s, buf);
            EXPECT_STREQ(buf, expected);
            EXPECT_EQ(len, int(strlen(expected)));
        }
    }
}

TEST(ValueConversion, NumberToTextHasFourteenSignificantDigits) {
    struct Case {
        double n;
        const char *text;
    } cases[] = {
        {10, "10"},
        {1.0 / 3, "0.33333333333333"},
        {1e15, "1e+15"},
        {1e14, "1e+14"},
        {99999999999999.0, "99999999999999"},
        {123456789012345678.0, "1.2345678901235e+17"},
        {0.1, "0.1"},
        {-0.0, "-0"},
        {1e100, "1e+100"},
        {1e-5, "1e-05"},
        {4294967295.0, "4294967295"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    char buf[32];
    for (const Case &c : cases) {
        vm_NumberToText(c.n, buf);
        EXPECT_STREQ(buf, c.text);
    }
    // The same as the C library's "%.14g" in the C locale, over a spread of magnitudes.
    char expected[64];
    for (double n = 1.2345678901234567e-30; n < 1e30; n *= 7.77) {
        for (double s : {n, -n, std::floor(n), n / 3}) {
            snprintf(expected, sizeof expected, "%.14g", s);
            vm_NumberToText(s, buf);
            EXPECT_STREQ(buf, expected);
        }
    }
}

// The edges of the integer formatter: the 32-bit boundary where its arithmetic changes, the largest
// plain integers, the values just past them and the texts that are never plain digits.
TEST(ValueConversion, NumberTextsAtTheFormattersEdges) {
    struct Case {
        double n;
        const char *text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {9, "9"},
        {-9, "-9"},
        {99, "99"},
        {100, "100"},
        {4294967295.0, "4294967295"},
        {4294967296.0, "4294967296"},
        {-4294967296.0, "-4294967296"},
        {4294967396.0, "4294967396"},
        {99999999999999.0, "99999999999999"},
        {-99999999999999.0, "-99999999999999"},
        {1e14, "1e+14"},
        {-1e14, "-1e+14"},
        {100000000000001.0, "1e+14"},
        {9007199254740993.0, "9.007199254741e+15"},
        {0.5, "0.5"},
        {-1.5, "-1.5"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {std::nan(""), "nan"},
    };
    char buf[32];
    for (const Case &c : cases) {
        EXPECT_EQ(vm_NumberToText(c.n, buf), int(strlen(c.text))) << c.text;
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(ValueConversion, CheckedIntegerConversions) {
    struct Case {
        double n;
        int64_t i64;
        uint32_t u32;
        int32_t i32;
    } cases[] = {
        {0, 0, 0, 0},
        {2.9, 2, 2, 2},
        {-2.9, -2, 4294967294u, -2},
        {-1, -1, 4294967295u, -1},
        {4294967295.0, 4294967295LL, 4294967295u, INT32_MAX},
        {4294967296.0 + 5, 4294967301LL, 5, INT32_MAX},
        {-2147483649.0, -2147483649LL, 2147483647u, INT32_MIN},
        {1e30, INT64_MAX, 4294967295u, INT32_MAX},
        {-1e30, INT64_MIN, 0, INT32_MIN},
        {kInf, INT64_MAX, 4294967295u, INT32_MAX},
        {-kInf, INT64_MIN, 0, INT32_MIN},
        {kNaN, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vm_NumberToInt64(c.n), c.i64) << c.n;
        EXPECT_EQ(vm_NumberToUInt32(c.n), c.u32) << c.n;
        EXPECT_EQ(vm_NumberToInt32(c.n), c.i32) << c.n;
    }
}

TEST_F(ExecTest, IntegerRulesAtTheEdges) {
    // The quotient of the most negative integer by -1 does not fit: no trap, no wrap.
    ASSERT_EQ(Run(".function main\n.params 2\n  IDIV r2 r0 r1\n  MOD r3 r0 r1\n  RETURN r2 3\n.end\n",
                  {-9223372036854775808.0, -1}),
              0);
    EXPECT_TRUE(Is(0, 9223372036854775808.0));
    EXPECT_TRUE(Is(1, 0));
    // NaN operands of the integer instructions count as 0.
    ASSERT_EQ(
        Run(".function main\n.params 2\n  BOR r2 r0 r1\n  SHL r3 r1 r0\n  RETURN r2 3\n.end\n", {kNaN, 1}),
        0);
    EXPECT_TRUE(Is(0, 1));
    EXPECT_TRUE(Is(1, 1));
    EXPECT_EQ(Run(".function main\n.params 2\n  IDIV r2 r0 r1\n  RETURN r2 2\n.end\n", {1, kNaN}),
              ERR_ZERODIVISION);
}

TEST_F(ExecTest, StringsOrderPieceByPieceAcrossZeroBytes) {
    struct Case {
        std::string a, b;
        int less;
    } cases[] = {
        {"a", "b", 1},
        {"b", "a", 0},
        {"a", "ab", 1},
        {"ab", "a", 0},
        {"", "a", 1},
        {std::string("a\0b", 3), std::string("a\0c", 3), 1}, // equal up to the zero byte: the rest decides
        {std::string("a\0c", 3), std::string("a\0b", 3), 0},
        {std::string("a\0", 2), std::string("a\0\0", 3), 1},
        {std::string("a", 1), std::string("a\0", 2), 1},
        {"\xe9", "z", 0}, // bytes compare unsigned
    };
    for (const Case &c : cases) {
        vm_SetTop(L, 0);
        Push(c.a);
        Push(c.b);
        const vmvalueinfo a = L->top[-2], b = L->top[-1];
        EXPECT_EQ(vm_LessThanValues(L, &a, &b, 0), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(vm_LessThanValues(L, &a, &b, 1), c.less) << c.a << " < " << c.b << " (collating)";
        EXPECT_EQ(vm_LessEqualValues(L, &a, &b), c.less || c.a == c.b) << c.a << " <= " << c.b;
    }
}

TEST_F(ExecTest, CollatingCompareIsTheRuntimes) {
    // LT on strings uses the collating compare; LE never does.
    vm_Runtime.comparecollated = [](const char *a, const char *b, int casesensitive) {
        EXPECT_EQ(casesensitive, 1);
        return -strcmp(a, b); // reversed order
    };
    ASSERT_EQ(Run(".function main\n  LT 1 \"b\" \"a\"\n  JUMP yes\n  LOADFLAG r0 0\n  RETURN r0 2\nyes:\n  "
                  "LOADFLAG r0 1\n  RETURN r0 2\n.end\n"),
              0);
    EXPECT_TRUE(Is(0, 1));
    ASSERT_EQ(Run(".function main\n  LE 1 \"b\" \"a\"\n  JUMP yes\n  LOADFLAG r0 0\n  RETURN r0 2\nyes:\n  "
                  "LOADFLAG r0 1\n  RETURN r0 2\n.end\n"),
              0);
    EXPECT_TRUE(Is(0, 0));
}

const char *Format(vmstateinfo *L, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char *s = vm_FormatPushV(L, fmt, ap);
    va_end(ap);
    return s;
}

TEST_F(ExecTest, FormatterKnowsFiveDirectives) {
    EXPECT_STREQ(Format(L, "%s=%d (%f) %c%% %x|", "n", 42, 0.25, 'z'), "n=42 (0.25) z% |");
    EXPECT_EQ(vm_GetTop(L), 1);
    EXPECT_STREQ(Format(L, "%f", 1.0 / 3), "0.33333333333333");
}

// A locale whose decimal point is a comma, built for the test when the system can build locales.
class CommaLocale : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        char dir[] = "/tmp/ks_locale_XXXXXX";
        if (!mkdtemp(dir)) GTEST_SKIP() << "no temporary folder";
        dir_ = dir;
        std::ofstream(dir_ + "/comma.src")
            << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
            << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
            << "grouping 3;3\nEND LC_NUMERIC\n";
        const std::string cmd =
            "localedef -i " + dir_ + "/comma.src -f ANSI_X3.4-1968 " + dir_ + "/xx_COMMA >/dev/null 2>&1";
        (void)std::system(cmd.c_str());
        setenv("LOCPATH", dir_.c_str(), 1);
        if (!setlocale(LC_ALL, "xx_COMMA")) GTEST_SKIP() << "cannot build a test locale here";
        char buf[16];
        snprintf(buf, sizeof buf, "%g", 1.5);
        if (strcmp(buf, "1,5") != 0) GTEST_SKIP() << "the test locale has no comma";
        active_ = true;
    }
    void TearDown() override {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!dir_.empty()) (void)std::system(("rm -rf " + dir_).c_str());
        ExecTest::TearDown();
    }
    std::string dir_;
    bool active_ = false;
};

TEST_F(CommaLocale, ConversionsIgnoreTheUsersLocale) {
    ASSERT_TRUE(active_);
    double v;
    ASSERT_EQ(vm_StringToNumber("1.5", &v), 1);
    EXPECT_EQ(v, 1.5);
    EXPECT_EQ(vm_StringToNumber("1,5", &v), 0);
    char buf[32];
    vm_NumberToText(0.25, buf);
    EXPECT_STREQ(buf, "0.25");
    ASSERT_EQ(Run(".function main\n.params 1\n  ADD r1 r0 1\n  MOVE r2 r1\n  CONCAT r3 r1 r2\n  RETURN r3 "
                  "2\n.end\n",
                  {"1.5"}),
              0);
    EXPECT_TRUE(Is(0, "2.52.5"));
}

} // namespace
