// The math library's commands, called as the interpreter calls them: rounding half to even, the
// one-step Wrap, 32- and 64-bit shifts, rotations within their width, bit numbers, casts, byte
// swaps, errors, and the seeded generator's repeatable sequence.
#include "services/math/mathlib.h"

#include "syslib_fixture.h"

#include <cmath>
#include <vector>

namespace {

// Type codes that the commands take as ordinary arguments. They are doubles because every argument
// here travels in a vector of doubles.
constexpr double kInteger = 1, kString = 3, kShort = 6, kByte = 7;
const double kNan = std::nan("");

class MathLib : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitMathLibrary); }
    void TearDown() override { Close(); }

    // Calls a command with number arguments: the error code, the results in out.
    int Call(const char *name, const std::vector<double> &args, std::vector<double> *out = nullptr) {
        const int err = VmLibraryTest::Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
        // Results sit on the stack from index 1 up to the fixture's count. The vector is cleared
        // first, so values of an earlier call cannot pass for new ones.
        if (out) {
            out->clear();
            for (int i = 1; i <= results; i++) out->push_back(vm_ToNumber(L, i));
        }
        return err;
    }
    // A function that returns a value cannot use ASSERT, so a failing command is recorded and the
    // call goes on. The odd number stands in for a missing result and avoids reading an empty
    // vector.
    double Value(const char *name, const std::vector<double> &args) {
        std::vector<double> out;
        EXPECT_EQ(Call(name, args, &out), 0) << name;
        return out.empty() ? -12345 : out[0];
    }
};

TEST_F(MathLib, Results) {
    // Wrap moves a value by one range length at most, so 25 in 0 to 10 gives 15, and the upper
    // bound itself wraps to 0. A third argument of 1 makes a shift 64 bits wide: Shl of 1 by 32
    // gives 1 in 32 bits, while by 64 in 64 bits it gives 0. A negative count shifts the other
    // way, so 8 by -2 gives 2.
    struct Case {
        const char *command;
        std::vector<double> args;
        // Numbers come back unsigned unless a case asks for a sign: Shr sees -8 as 0xFFFFFFF8 and
        // gives 0x7FFFFFFC, which is 2147483644, while Sar keeps the sign and gives -4.
        double result;
    } cases[] = {
        {"Round", {0.5}, 0},
        {"Round", {1.5}, 2},
        {"Round", {2.5}, 2},
        {"Round", {3.5}, 4},
        {"Round", {-2.5}, -2},
        {"Round", {-2.6}, -3},
        {"Round", {kNan}, 0},
        {"Round", {1e300}, 9223372036854775807.0},
        {"Wrap", {-1, 0, 10}, 9},
        {"Wrap", {10, 0, 10}, 0},
        {"Wrap", {25, 0, 10}, 15},
        {"Wrap", {5, 0, 10}, 5},
        {"Limit", {11, 0, 10}, 10},
        {"Shr", {-8, 1}, 2147483644},
        {"Sar", {-8, 1}, -4},
        {"Shl", {1, 32}, 1},
        {"Shl", {1, 31}, 2147483648.0},
        {"Shl", {1, 64, 1}, 0},
        {"Shl", {1, 62, 1}, 4611686018427387904.0},
        {"Shl", {8, -2, 1}, 2},
        {"Shr", {1, -3, 1}, 8},
        {"Sar", {-8, 1, 1}, -4},
        {"Shr", {-8, 1, 1}, 9223372036854775804.0},
        {"Ror", {1, 1}, 2147483648.0},
        {"Ror", {1, 33}, 2147483648.0},
        {"Rol", {1, -1}, 2147483648.0},
        {"Ror", {1, 1, kShort}, 32768},
        {"Rol", {128, 1, kByte}, 1},
        {"Rol", {0x8001, 1, kShort}, 3},
        {"Ror", {0x12345, 0, kShort}, 0x2345},
        {"BitSet", {0, 31}, 2147483648.0},
        {"BitClear", {255, 0}, 254},
        {"BitTest", {4, 2}, 1},
        {"BitXor", {-1, 1}, 4294967294.0},
        {"BitComplement", {0}, 4294967295.0},
        {"Cast", {255, 1, kByte}, -1},
        {"Cast", {65535, 0, kShort}, 65535},
        {"Cast", {4294967295.0, 1, kInteger}, -1},
        {"EndianSwap", {0x1234, 16}, 0x3412},
        {"EndianSwap", {0x11223344, 32}, 0x44332211},
        {"Mod", {-7, 3}, -1},
        {"Rnd", {1}, 0},
        {"Rnd", {0}, 0},
        {"RndStrong", {kInteger, 0}, 0},
        {"Min", {3, 1, 2}, 1},
        {"Max", {3, 1, 7, 2}, 7},
        {"Sgn", {kNan}, 0},
        {"Sgn", {-0.5}, -1},
        {"Frac", {-2.25}, -0.25},
        {"Int", {-2.75}, -2},
        {"Ld", {8}, 3},
        {"Log", {100, 10}, 2},
        {"Rt", {27, 3}, 3},
        {"LdExp", {3, 2.9}, 12},
        {"IsInf", {-INFINITY}, 1},
        {"IsFinite", {kNan}, 0},
    };
    // The comparison is exact, without a tolerance, so roots and logarithms must hit their whole
    // numbers. The message prints the first argument, so each row needs at least one.
    for (const Case &c : cases)
        EXPECT_EQ(Value(c.command, c.args), c.result) << c.command << " " << c.args[0];
    std::vector<double> out;
    // FrExp has two results and so does not fit the table, which checks the first one. 8 is 0.5
    // times 2 to the power 4.
    ASSERT_EQ(Call("FrExp", {8}, &out), 0);
    EXPECT_EQ(out, (std::vector<double>{0.5, 4}));
}

TEST_F(MathLib, Errors) {
    // Bit numbers run from 0 to 31, so 32 and -1 are refused rather than wrapped. A root of degree
    // 0 counts as a division by zero, a negative degree as wrong usage.
    struct Case {
        const char *command;
        std::vector<double> args;
        int error;
    } cases[] = {
        {"Rnd", {-1}, ERR_WRONGUSAGE},
        {"Mod", {1, 0}, ERR_ZERODIVISION},
        {"Div", {1, 0}, ERR_ZERODIVISION},
        {"Rt", {8, 0}, ERR_ZERODIVISION},
        {"Rt", {8, -3}, ERR_WRONGUSAGE},
        {"BitTest", {1, 32}, ERR_WRONGUSAGE},
        {"BitSet", {1, -1}, ERR_WRONGUSAGE},
        {"Cast", {1, 0, kString}, ERR_WRONGUSAGE},
        {"Ror", {1, 1, kString}, ERR_WRONGUSAGE},
        {"EndianSwap", {1, 8}, ERR_WRONGUSAGE},
        {"RndStrong", {9, 1}, ERR_WRONGUSAGE},
        {"Min", {1}, ERR_MISSINGPARAMTR},
        {"Abs", {1, 2}, ERR_TOOMANYARGS},
    };
    for (const Case &c : cases) EXPECT_EQ(Call(c.command, c.args), c.error) << c.command;
    std::vector<double> out;
    // RawDiv takes the same arguments that make Div fail, but succeeds and hands back infinity.
    ASSERT_EQ(Call("RawDiv", {1, 0}, &out), 0);
    EXPECT_TRUE(std::isinf(out[0]));
}

TEST_F(MathLib, TheSameSeedGivesTheSameSequence) {
    // Each draw advances the generator, so the order of these nine calls is part of what is
    // compared.
    auto sequence = [&] {
        std::vector<double> values;
        for (int i = 0; i < 8; i++) values.push_back(Value("Rnd", {1000000}));
        values.push_back(Value("RndF", {}));
        return values;
    };
    SeedMathRandom(42);
    const std::vector<double> first = sequence();
    // The first run has moved the generator on, so it must be seeded again before the second.
    SeedMathRandom(42);
    EXPECT_EQ(sequence(), first);
    SeedMathRandom(43);
    EXPECT_NE(sequence(), first);
    // The limit given to Rnd is itself excluded. The RndF value at the end passes through the same
    // check.
    for (double v : first) EXPECT_LT(v, 1000000);
}

TEST_F(MathLib, ConstantsAndStrongStrings) {
    double number = 0;
    // ASSERT is needed because the same variable serves all three constants, and a failed look-up
    // could leave the previous value in it.
    ASSERT_TRUE(vm_FindConstant(L, "NAN", nullptr, &number));
    // NaN is unequal even to itself, so an equality check could not succeed here.
    EXPECT_TRUE(std::isnan(number));
    ASSERT_TRUE(vm_FindConstant(L, "INF", nullptr, &number));
    // The sign is checked too, since isinf also accepts negative infinity.
    EXPECT_TRUE(std::isinf(number) && number > 0);
    ASSERT_TRUE(vm_FindConstant(L, "PI", nullptr, &number));
    EXPECT_EQ(number, 3.141592653589793);
    size_t length = 0;
    // With the string type, the second argument is the length of the result.
    ASSERT_EQ(Call("RndStrong", {kString, 33}), 0);
    length = vm_GetStringLength(L, 1);
    EXPECT_EQ(length, 33u);
}

} // namespace
